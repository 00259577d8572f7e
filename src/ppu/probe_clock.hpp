#pragma once
// The clock of the picture unit's timing probe (`LineState::line_timing`):
// monotonic nanoseconds. Any thread.
#include <chrono>

#include "common/types.hpp"

namespace zolvak::ppu {

inline u64 probe_now_ns() {
    return static_cast<u64>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                std::chrono::steady_clock::now().time_since_epoch())
                                .count());
}

// Nanoseconds since `start` (a `probe_now_ns` value); 0 if the clock did not advance.
inline u64 probe_elapsed_ns(u64 start) {
    const u64 end = probe_now_ns();
    return end > start ? end - start : 0;
}

}  // namespace zolvak::ppu
