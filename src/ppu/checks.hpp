#pragma once
// Broken invariants of the picture unit (an index past a console array, a
// line wider than the buffers) stop the process; release builds included.
#include <cstdio>
#include <cstdlib>

namespace zolvak::ppu {

[[noreturn]] inline void invariant_failed(const char* what) {
    std::fprintf(stderr, "ppu: broken invariant: %s\n", what);
    std::abort();
}

inline void require(bool ok, const char* what) {
    if (!ok) [[unlikely]]
        invariant_failed(what);
}

}  // namespace zolvak::ppu
