#pragma once
// The child processes of a build, and how a build's stop reaches them.
// `run_program` runs a program (the system C compiler, its linker) with an
// argument vector, never through a shell; `run_in_child` runs work of this
// program (TinyCC's in-memory compile, which nothing interrupts from
// within) in a forked copy of the process and hands back its result as
// bytes. Both wait for their child and ask the build's `StopFn` while it
// runs; a stopped one ends with `kBuildStoppedText`.
//
// Safe from any thread; each call owns its child.
#include <functional>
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

// Work handed to a child process: its result is a string of bytes that
// the caller gives its meaning.
using ChildWork = std::function<Result<std::string>()>;

// Runs `work` in a child process forked from this one and waits for it;
// returns the work's result or error text. For work that cannot be
// interrupted from within (a library call that runs for seconds): `stop`
// is asked every 50 ms while it runs, and once it says so the child is
// killed at once, and the error is `kBuildStoppedText`. What the child had
// allocated goes with it at no cost to this process.
//
// The child is a copy of this process with only the calling thread in it:
// `work` must not need a lock another thread may have held at the fork
// (the C library's allocator and its streams are reset for the child; a
// loader call is not safe) nor another thread, and the child ends with
// `_exit`: nothing of it is destroyed or run at exit, and the streams are
// flushed before the fork so that the child prints nothing twice. A child
// whose parent dies is killed with it. SIGTERM, SIGINT and SIGHUP end the
// child at once (their default action, whatever handlers this process
// has), sent to it alone or to its group. One that dies of a signal not
// sent from here gives "{what}: the process ended by signal {n} ({name})";
// one that ends without a result gives "{what}: the process ended with
// status {n} and no result", or, with only part of it sent, "… with its
// message cut short after {bytes} bytes".
Result<std::string> run_in_child(std::string_view what, const ChildWork& work, StopFn stop);

}  // namespace zolvak::translator
