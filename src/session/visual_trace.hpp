#pragma once
// Visual trace: while recording is on, the play session's frames are sampled
// into "sample-NN.trace" files (every sixth frame, and every frame of a burst
// that a click into the game picture starts). A sample is the magic
// "QORVTR01", a little-endian 32-bit header length, a text header describing
// the interface state, then the machine's memory arrays and the finished
// picture, so a recording can be inspected outside the program.
//
// Threads: the play session calls the process-wide functions on its main
// thread; the recorder sits behind one process-wide mutex all the same, so
// another thread calling in can never see it half-updated. Write failures
// disable the recorder for the rest of the process with one line on
// standard error; the session goes on.
#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/types.hpp"

namespace zolvak::core {
struct Bus;
}
namespace zolvak::game {
struct Scene;
}

namespace zolvak::session {

inline constexpr char kVisualTraceMagic[] = "QORVTR01";
inline constexpr u64 kVisualTracePeriod = 6;           // frames between periodic samples
inline constexpr u64 kVisualTracePeriodicFiles = 240;  // numbers 0-239
inline constexpr u64 kVisualTraceClickFiles = 16;      // numbers 240-255
inline constexpr u64 kVisualTraceBurstDefault = 120;
inline constexpr u64 kVisualTraceBurstMax = 1200;

using PointerPos = std::optional<std::pair<double, double>>;
using TraceView = std::array<float, 4>;

// The header text of a sample (ends with a newline).
std::string visual_trace_header(const core::Bus& bus, const game::Scene& scene, PointerPos mouse,
                                const TraceView& view, bool click);
// A whole sample file: magic, header length, header, memory arrays, picture.
std::vector<u8> visual_trace_sample(const core::Bus& bus, const std::string& header);

// QORV_VISUAL_TRACE_BURST_FRAMES as the recorder reads it: 120 when unset or
// not a number, else clamped to 120-1200.
u64 visual_trace_burst_frames();

// The recorder state. The process-wide one is created on first use by
// `visual_trace_config`; tests build their own with a folder of their choice.
struct VisualTrace {
    std::filesystem::path folder;
    u64 periodic_count = 0;
    u64 burst_count = 0;
    u64 burst_end = 0;
    u64 burst_frames = kVisualTraceBurstDefault;
    bool disabled = false;

    // One capture, assuming recording is on. The caller holds the lock.
    void capture(const core::Bus& bus, const game::Scene& scene, PointerPos mouse,
                 const TraceView& view, bool click);
};

// "visual-trace" beside the executable, else "target/visual-trace"; the
// burst length from the environment.
VisualTrace visual_trace_config();

// Recording on or off right now: QORV_VISUAL_TRACE exactly "1" at first use,
// flipped by every toggle since.
bool visual_trace_recording();

// F9: flips recording and says so on standard error.
void visual_trace_toggle();

// After each frame (click false) and on a click into the game picture
// (click true). Returns at once while recording is off.
void visual_trace_capture(const core::Bus& bus, const game::Scene& scene, PointerPos mouse,
                          const TraceView& view, bool click);

}  // namespace zolvak::session
