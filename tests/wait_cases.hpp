#pragma once
// The waiting-loop fixture's cases (tests/roms/wait_loops.s), run by the
// interpreter's tests and by the translated code's alike: the program reads
// its case from a word in work RAM and records its passes in another.
#include "common/types.hpp"

namespace zolvak::testing {

inline constexpr u32 kWaitCaseWord = 0x02000000;  // where the fixture finds its case
inline constexpr u32 kWaitPassCount = 0x03000020;
inline constexpr int kWaitFrames = 4;

struct WaitCase {
    const char* name;
    u32 number;      // the fixture's case
    bool skips;      // whether its loop only waits
    u32 min_passes;  // passes (frames or lines) the program records in kWaitFrames frames
};

inline constexpr WaitCase kWaitCases[] = {
    {"VcountPoll", 0, true, kWaitFrames - 1},
    {"DispstatBit", 1, true, kWaitFrames - 1},
    {"IfBit", 2, true, 160 * (kWaitFrames - 1)},
    {"RamFlagSetByInterrupt", 3, true, kWaitFrames - 1},
    {"CountsItsPasses", 4, false, kWaitFrames - 1},
    {"Timeout", 5, true, kWaitFrames},
    {"Stores", 6, false, kWaitFrames - 1},
    {"ThumbLiteralPool", 7, true, kWaitFrames - 1},
    {"ThumbTimeout", 8, true, kWaitFrames},
    {"TimeoutReadsItsCount", 9, false, kWaitFrames},
};

}  // namespace zolvak::testing
