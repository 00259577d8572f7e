#pragma once
// Trust in a sound-driver shadow: compares the loudness envelope of the
// shadow's own output with that of the hardware FIFOs and decides whether the
// shadow may be heard.
//
// Every shadow record holds one ShadowMonitor and its render operation calls
// `observe` once per 65,536 Hz output sample. The monitor keeps one smoothed
// level per 64 samples; every 1024 levels (once per emulated second) it
// compares the two envelopes by correlation over a range of lags and their
// loudness by ratio, reaches a verdict, calibrates `gain` once when the
// shapes match but the levels differ steadily, and raises `proven` after
// `need` good verdicts in a row. Three net bad verdicts while proven pause
// the shadow (`proven` cleared, `pause_reason` set, `need` doubled up to 16).
//
// Contract: fields are public; renderers read `gain`, the audio hand-off
// reads `proven` and takes `pause_reason`, statistics lines read the rest.
// `observe` never fails and never allocates except for the pause text; the
// two windows are reserved at construction. Emulation thread only.
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "common/types.hpp"

namespace zolvak::sound {

// Two lanes of a level or of a shadow's held output: (first, second).
using LanePair = std::array<float, 2>;

// Outcome of one `observe` call.
enum class Verdict : u8 {
    Other = 0,         // bad: level out of band (whatever the correlation)
    Uncorrelated = 1,  // level in band but the shapes do not match
    None = 2,          // no verdict in this call
    Good = 3,
};

// Levels are appended once per this many samples.
inline constexpr u32 kMonitorTickSamples = 64;
// Window entries per verdict (1024 × 64 = 65,536 samples).
inline constexpr u32 kMonitorWindow = 1024;
// `need` doubles per pause up to this.
inline constexpr u32 kMonitorMaxNeed = 16;

struct ShadowMonitor {
    std::vector<LanePair> hw_window;          // hardware levels, one per 64 samples
    std::vector<LanePair> shadow_window;      // shadow levels, one per 64 samples
    LanePair hw_level{};                      // smoothed |FIFO A|, |FIFO B|
    LanePair shadow_level{};                  // smoothed |first lane|, |second lane|
    u32 tick = 0;                             // samples since the last window entry
    u32 bad_run = 0;                          // bad verdicts counted while proven
    std::optional<std::string> pause_reason;  // until a reader takes it
    u64 pauses = 0;
    float gain = 1.0f;  // applied by the renderer to its voice mix; 0.25 to 4
    std::array<float, 3> ratio_samples{};
    u32 ratio_count = 0;  // at most 6
    u32 need = 1;         // good verdicts in a row needed to become proven
    u32 good_run = 0;     // good verdicts in a row while not proven
    float corr = 0.0f;    // correlation of the last verdict
    float ratio = 0.0f;   // level ratio (shadow / hardware) of the last verdict
    bool calibrated = false;
    bool level_matched = false;  // levels matched before any calibration
    bool proven = false;

    ShadowMonitor();

    // `hw`: FIFO A and FIFO B output as signed bytes / 128. `shadow`: the
    // shadow's two clamped lanes (0 for a missing second lane).
    Verdict observe(LanePair hw, LanePair shadow);

private:
    Verdict judge();
};

}  // namespace zolvak::sound
