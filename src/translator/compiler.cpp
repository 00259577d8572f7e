#include "translator/compiler.hpp"

#include <chrono>
#include <condition_variable>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "common/env.hpp"
#include "translator/process.hpp"
#include "translator/tcc.hpp"

namespace zolvak::translator {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kPathCompilers[] = {"cc", "clang", "gcc"};
constexpr std::string_view kFallbackCompiler = "cc";
constexpr unsigned kUnknownParallelism = 4;
constexpr u8 kCompileEndPercent = 96;
constexpr auto kProgressPeriod = std::chrono::milliseconds(200);

bool regular_file_at(const fs::path& path) {
    std::error_code error;
    return fs::is_regular_file(path, error);
}

}  // namespace

CompilerChoice choose_compiler() {
    if (auto cc = env::get("GBA_ZOLVAK_CC")) return {CompilerKind::System, std::move(*cc)};
    if (auto adapter = find_tcc_adapter()) return {CompilerKind::TinyccMemory, std::move(*adapter)};
    if (!env::is_set("GBA_ZOLVAK_FORCE_TCC")) {
        const std::string path_list = env::get("PATH").value_or("");
        for (const std::string_view name : kPathCompilers) {
            if (auto found = find_on_path(path_list, name)) {
                return {CompilerKind::System, std::move(*found)};
            }
        }
    }
    if (auto folder = find_tcc_dir()) return {CompilerKind::TinyccFolder, std::move(*folder)};
    return {CompilerKind::System, std::string(kFallbackCompiler)};
}

std::optional<std::string> find_on_path(std::string_view path_list, std::string_view name) {
    while (true) {
        const std::size_t colon = path_list.find(':');
        const std::string_view dir = path_list.substr(0, colon);
        if (!dir.empty()) {
            const fs::path candidate = fs::path(dir) / name;
            if (regular_file_at(candidate)) return candidate.string();
        }
        if (colon == std::string_view::npos) return std::nullopt;
        path_list.remove_prefix(colon + 1);
    }
}

unsigned compile_worker_count(std::size_t units) {
    u64 jobs = 0;
    if (const auto text = env::get("ZOLVAK_JOBS")) jobs = env::parse_decimal_u64(*text).value_or(0);
    if (jobs == 0) {
        // The processors this process may use, not the machine's: compilers
        // beyond those only take turns on the same cores, each holding its
        // own few hundred MB.
        jobs = env::available_processors();
        if (jobs == 0) jobs = kUnknownParallelism;
    }
    return static_cast<unsigned>(std::min<u64>(jobs, std::max<std::size_t>(units, 1)));
}

void CompileWork::record_failure(std::string text) {
    {
        std::lock_guard lock(error_mutex);
        error = std::move(text);
    }
    failed.store(true, std::memory_order_release);
}

namespace {

// The loop of one compile thread: take the next unit until none is left or
// some unit failed.
void compile_unit(CompileWork& work, std::condition_variable& wake) {
    while (!work.failed.load(std::memory_order_acquire)) {
        const std::size_t i = work.next.fetch_add(1, std::memory_order_relaxed);
        if (i >= work.units.size()) return;
        const UnitPaths& unit = work.units[i];
        // The scratch name of the C file holds the process id; the compiler
        // records the source name in the object, so it is given one that only
        // depends on the unit, and builds of the same image are identical.
        // Every block keeps an exported function, and a call to a block in
        // no group names it. A shared object's exported function may be
        // replaced at load time, so without the promise that none is the
        // compiler could not call it directly within its unit. TinyCC
        // accepts and ignores the option.
        // Translated code jumps between blocks at nearly every guest
        // branch, and its speed is bound by the instruction cache: padding
        // each target of a jump to 16 bytes made the text 2% larger and
        // none of it faster. Loops keep their alignment: without it a tight
        // guest loop ran slower.
        const std::vector<std::string> argv = {
            work.compiler,
            "-O2",
            "-falign-jumps=1",
            "-fPIC",
            "-fno-semantic-interposition",
            fmt::format("-ffile-prefix-map={}=unit{}.c", unit.c_path.string(), i),
            "-c",
            "-o",
            unit.object_path.string(),
            unit.c_path.string()};
        const Result<bool> ran = run_program(argv, work.stop);
        if (!ran) {
            work.record_failure(fmt::format("cc: {}", ran.error_text()));
        } else if (!*ran) {
            work.record_failure(fmt::format("cc failed on {}", unit.c_path.string()));
        } else {
            if (!work.keep_c) {
                std::error_code ignored;
                fs::remove(unit.c_path, ignored);
            }
            work.done.fetch_add(1, std::memory_order_release);
        }
        wake.notify_one();
    }
}

}  // namespace

Status compile_units_parallel(unsigned workers, CompileWork& work, const ProgressFn& progress,
                              u8 start_percent) {
    const std::size_t n = work.units.size();
    const s64 a = start_percent;
    std::mutex wake_mutex;
    std::condition_variable wake;
    {
        std::vector<std::jthread> threads;
        threads.reserve(workers);
        for (unsigned i = 0; i < workers; ++i) {
            threads.emplace_back([&work, &wake] { compile_unit(work, wake); });
        }
        while (true) {
            const std::size_t d = work.done.load(std::memory_order_acquire);
            const s64 percent = a + static_cast<s64>(d) * (kCompileEndPercent - a) /
                                        static_cast<s64>(std::max<std::size_t>(n, 1));
            progress(
                static_cast<u8>(percent),
                fmt::format("forging native code on {} cores \u2014 {}/{} units", workers, d, n));
            // A stop reaches the compilers running through their own waits;
            // here it keeps the threads from taking more units.
            if (stop_asked(work.stop)) work.failed.store(true, std::memory_order_release);
            if (d >= n || work.failed.load(std::memory_order_acquire)) break;
            std::unique_lock lock(wake_mutex);
            wake.wait_for(lock, kProgressPeriod, [&] {
                return work.done.load(std::memory_order_acquire) != d ||
                       work.failed.load(std::memory_order_acquire);
            });
        }
    }  // joins every compile thread
    if (work.failed.load(std::memory_order_acquire)) {
        if (stop_asked(work.stop)) return fail("{}", kBuildStoppedText);
        std::lock_guard lock(work.error_mutex);
        return Error{work.error};
    }
    return {};
}

}  // namespace zolvak::translator
