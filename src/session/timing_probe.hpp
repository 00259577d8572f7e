#pragma once
// Timing probes of the play session (QORV_UI_TIMING exactly "1"): how long
// the main thread spends per emulated frame (emulation, then interface
// preparation) and per presentation, summed over windows of 120 samples and
// reported as one line each on standard error.
//
// Owned by the play session and used on its main thread. The session takes
// the time stamps itself, and only while `enabled` is set; an absent stamp
// makes a sample do nothing. The `_at` forms take "now" from the caller and
// return the report line instead of printing it.
#include <chrono>
#include <optional>
#include <string>

#include "common/types.hpp"

namespace zolvak::session {

using Instant = std::optional<std::chrono::steady_clock::time_point>;

inline constexpr u64 kTimingWindow = 120;

struct UiTiming {
    u64 frames = 0;
    double emu_ppu_sum = 0.0;
    double emu_ppu_max = 0.0;
    double prepare_sum = 0.0;
    double prepare_max = 0.0;
    u64 presents = 0;
    double present_sum = 0.0;
    double present_max = 0.0;
    bool enabled = false;

    static UiTiming create();

    // After the frame's interface preparation: `begin` is the frame step's
    // entry, `emulated` the end of its emulated frame; `panels` the number
    // of occupied scene node slots.
    void frame_sample(Instant begin, Instant emulated, u64 frame, u64 panels);
    // After a presentation that began at `begin`.
    void present_sample(Instant begin);

    std::optional<std::string> frame_sample_at(Instant begin, Instant emulated,
                                               std::chrono::steady_clock::time_point now, u64 frame,
                                               u64 panels);
    std::optional<std::string> present_sample_at(Instant begin,
                                                 std::chrono::steady_clock::time_point now);
};

// Milliseconds from `earlier` to `later`; 0 when `later` comes first.
double elapsed_ms(std::chrono::steady_clock::time_point earlier,
                  std::chrono::steady_clock::time_point later);

}  // namespace zolvak::session
