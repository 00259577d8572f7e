#pragma once
// Runs a program as a child process with an argument vector (never through a
// shell, so no argument is ever interpreted) and waits for it.
//
// Used for the system C compiler. Safe from any thread; each call owns its
// child.
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace zolvak::translator {

// Asked now and then while a build runs: whether it is to end at once (the
// session that started it was asked to stop). Null: never. It must be safe
// to call from any thread.
using StopFn = bool (*)();

// The error of a build, or of a program it ran, that ended because its
// `StopFn` asked it to.
inline constexpr std::string_view kBuildStoppedText = "translation stopped";

inline bool stop_asked(StopFn stop) {
    return stop != nullptr && stop();
}

// argv[0] is the program: a path, or a name looked up on PATH. Returns whether
// the program exited with status 0; an error with the system's text when it
// could not be started.
//
// With a `stop`, the program runs in a process group of its own (a compiler
// driver's own children, the compiler proper and the assembler, are in it
// too) and `stop` is asked while it runs: once it says so, the whole group
// is ended (SIGTERM, then SIGKILL for whatever is left after a second) and
// the error is `kBuildStoppedText`; nothing is started when it says so
// before the start.
Result<bool> run_program(const std::vector<std::string>& argv, StopFn stop = nullptr);

}  // namespace zolvak::translator
