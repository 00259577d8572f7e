#pragma once
// How zolvak fails. There are three lanes, and each failure takes exactly one:
//
// 1. The guest does something odd (a write to a read-only register, a jump
//    into unmapped memory, a bad BIOS call argument): give the console's own
//    behaviour, optionally with a trace line behind a switch. Never an error.
// 2. Outside input is bad (a file, an option, a script, a state or a save):
//    return a `Result` error with the fixed text (common/result.hpp); the
//    caller reports it and nothing the user had is lost.
// 3. Our own invariant is broken (an index past an array the code sized
//    itself, a state the code cannot reach): ZOLVAK_ASSERT prints where and
//    why, and aborts. It stays on in release builds, since running on with a
//    broken invariant corrupts pictures, saves or states quietly.
//
// Nothing throws across the boundary to generated code or in hot paths, no
// library code calls exit, and no constructor throws: a type that can fail to
// build has a factory returning `Result`.
#include <cstdio>
#include <cstdlib>

namespace zolvak::detail {

[[noreturn]] [[gnu::cold]] inline void assert_failed(const char* file, int line, const char* cond,
                                                     const char* what) {
    std::fprintf(stderr, "zolvak: broken invariant at %s:%d: %s (%s)\n", file, line, what, cond);
    std::fflush(stderr);
    std::abort();
}

}  // namespace zolvak::detail

// Checks an invariant of our own code; see lane 3 above. `what` is a short
// literal saying what broke.
#define ZOLVAK_ASSERT(cond, what)                                             \
    do {                                                                      \
        if (!(cond)) [[unlikely]]                                             \
            ::zolvak::detail::assert_failed(__FILE__, __LINE__, #cond, what); \
    } while (false)
