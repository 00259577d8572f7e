#pragma once
// C compiler back ends of a translation build: which compiler to use, how
// many compile jobs to run, and running the compiler.
//
// Contract:
// - A compiler always runs as a child process started from an argument
//   vector, never through a shell, so image and output paths reach it as
//   plain arguments whatever characters they hold. Its standard streams are
//   the caller's, so its diagnostics reach the user.
// - `compile_units_parallel` runs on the build's own thread and reports
//   progress from that thread only; the compile threads it starts share
//   nothing with it but atomics and one mutex-guarded error slot, and they
//   have all ended when it returns.
#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "common/types.hpp"
#include "translator/process.hpp"

namespace zolvak::translator {

// The build's progress callback: a percent (0-100) and a text. Called only
// from the thread that runs the build.
using ProgressFn = std::function<void(u8 percent, std::string_view text)>;

enum class CompilerKind : u8 {
    TinyccMemory,  // `path`: the TinyCC adapter library
    System,        // `path`: a C compiler program, full path or bare name
    TinyccFolder,  // `path`: a TinyCC installation folder
};

struct CompilerChoice {
    CompilerKind kind = CompilerKind::System;
    std::string path;
};

// First match wins: GBA_ZOLVAK_CC (a system compiler, not checked); the
// TinyCC adapter (QORV_TCC_LIBRARY, else tcc/libtcc.so beside the
// executable); unless GBA_ZOLVAK_FORCE_TCC is set, cc, clang or gcc on PATH;
// the TinyCC folder (GBA_ZOLVAK_TCC_LIB, else tcc/ beside the executable);
// finally the bare name "cc".
CompilerChoice choose_compiler();

// The first directory of the colon-separated `path_list` (empty entries
// skipped) that holds a regular file `name`, joined with it. Execute
// permission is not checked.
std::optional<std::string> find_on_path(std::string_view path_list, std::string_view name);

// Compile threads for `units` units: ZOLVAK_JOBS as a strict decimal, else
// (absent, malformed or 0) the processors this process may run on, 4 when
// unknown; never more than max(units, 1).
unsigned compile_worker_count(std::size_t units);

// One C unit and the object it compiles into.
struct UnitPaths {
    std::filesystem::path c_path;
    std::filesystem::path object_path;
};

// State shared by the compile threads of one build.
struct CompileWork {
    std::span<const UnitPaths> units;
    std::string compiler;
    bool keep_c = false;    // leave the C files on disk after compiling them
    StopFn stop = nullptr;  // ends the compilers running and starts no more
    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> done{0};
    std::atomic<bool> failed{false};
    std::mutex error_mutex;
    std::string error;  // the last failure's text, under error_mutex

    void record_failure(std::string text);
};

// Compiles every unit with "-O2 -fPIC -c" on `workers` threads; returns when
// all are compiled or one has failed (the others then take no new units).
// While the threads run it reports (a + done × (96 − a) / max(n, 1),
// "forging native code on {workers} cores — {done}/{n} units") with
// a = `start_percent`. On failure the error is "cc: {reason}" (not started)
// or "cc failed on {C path}"; once `CompileWork::stop` asks, every compiler
// running is ended (see `run_program`) and the error is
// `kBuildStoppedText`.
Status compile_units_parallel(unsigned workers, CompileWork& work, const ProgressFn& progress,
                              u8 start_percent);

}  // namespace zolvak::translator
