#include "translator/build.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "common/env.hpp"
#include "common/file.hpp"
#include "common/text.hpp"
#include "core/memory_map.hpp"
#include "translator/native_library.hpp"
#include "translator/process.hpp"
#include "translator/scratch.hpp"
#include "translator/tcc.hpp"

namespace zolvak::translator {

namespace {

namespace fs = std::filesystem;

constexpr u8 kLinkPercent = 97;
constexpr s64 kTccMemoryEndPercent = 98;
constexpr u8 kDonePercent = 100;
constexpr std::string_view kTccMemoryText = "compiling in memory with TinyCC";
constexpr std::size_t kMiB = 1u << 20;
constexpr u32 kBiosVectors[] = {0x00000000, 0x00000008, 0x00000018};

// A build whose stop was asked for goes no further.
Status go_on(StopFn stop) {
    if (stop_asked(stop)) return fail("{}", kBuildStoppedText);
    return {};
}

// The library a back end wrote in the build's scratch folder, checked whole
// and made durable under the output's name: a disk that filled up during
// the write leaves an error here, never a short library in the cache. The
// rename takes the place of a link of that name; nothing is written through
// it.
Status commit_library(const fs::path& written, const fs::path& output) {
    if (Status complete = check_written_elf(written); !complete) {
        return fail("{}: {}", output.string(), complete.error_text());
    }
    return commit_written_file(written, output);
}

Status link_library(const std::string& compiler, const std::vector<UnitPaths>& units,
                    const fs::path& library, StopFn stop) {
    // Blocks call each other by name across units. Bound inside the library
    // at link time, such a call is a direct one; left open to interposition,
    // every call would go through the procedure linkage table, which costs
    // call-heavy code about a fifth of its speed. The plain form of the
    // option, because TinyCC's linker knows no other.
    std::vector<std::string> argv = {compiler, "-shared", "-Wl,-Bsymbolic", "-o", library.string()};
    for (const UnitPaths& unit : units) argv.push_back(unit.object_path.string());
    const Result<bool> ran = run_program(argv, stop);
    if (!ran) return go_on(stop) ? fail("cc: {}", ran.error_text()) : ran.error();
    if (!*ran) return fail("link failed");
    return {};
}

// What a back end is handed: the program, the compiler and where the
// library goes.
struct BackEndJob {
    const CodeImage& image;
    const FindProgram& find;
    const CompilerChoice& compiler;
    const fs::path& output;
    const ProgressFn& progress;
    u8 start_percent;
    StopFn stop;
};

// The back end's word in the "wrote" line.
std::string_view back_end_note(CompilerKind kind) {
    switch (kind) {
        case CompilerKind::TinyccMemory:
            return ", tinycc-memory";
        case CompilerKind::TinyccFolder:
            return ", tinycc";
        case CompilerKind::System:
            break;
    }
    return "";
}

// A scratch file's path and where it is kept beside the output.
using KeptFile = std::pair<std::string, std::string>;

// Moves the units' C files that are still there (with `objects`, the
// objects made so far too) out of the scratch folder, which goes with the
// build, to the output's folder under the names they have in it:
// "{output stem}.{n}.c" and ".o". A rename takes the place of a link of
// that name, never writes through it. With `say_where` (C kept on request)
// a line says where the C is; a failed compile's error names its file.
Result<std::vector<KeptFile>> keep_units(const std::vector<UnitPaths>& units,
                                         const fs::path& output, bool objects, bool say_where) {
    std::vector<KeptFile> kept;
    std::vector<fs::path> c_files;
    for (const UnitPaths& unit : units) {
        for (const fs::path* from : {&unit.c_path, &unit.object_path}) {
            if (from == &unit.object_path && !objects) continue;
            struct stat info {};
            if (::lstat(from->c_str(), &info) != 0) continue;  // compiled, or never made
            const fs::path to = output.parent_path() / from->filename();
            if (::rename(from->c_str(), to.c_str()) != 0) {
                return fail("{}: {}", to.string(), os_error_text(errno));
            }
            kept.emplace_back(from->string(), to.string());
            if (from == &unit.c_path) c_files.push_back(to);
        }
    }
    if (!say_where || c_files.empty()) return kept;
    if (c_files.size() == 1) {
        print_line(stdout, "C kept: {}\n", c_files.front().string());
    } else {
        print_line(stdout, "C kept: {} \u2026 {} ({} units)\n", c_files.front().string(),
                   c_files.back().string(), c_files.size());
    }
    return kept;
}

// `error` with the scratch paths it names replaced by where they are kept.
Error naming_kept(Error error, const std::vector<KeptFile>& kept) {
    std::string text = error.text;
    for (const auto& [from, to] : kept) {
        for (std::size_t at = text.find(from); at != std::string::npos;
             at = text.find(from, at + to.size())) {
            text.replace(at, from.size(), to);
        }
    }
    return Error{std::move(text)};
}

// Compiles the units into `library` through a TinyCC folder or a system
// compiler and its link. `compile_failed` is set when a unit did not
// compile (a stop is no failure of a unit).
Status compile_units(const BackEndJob& job, const std::vector<UnitPaths>& units,
                     const fs::path& library, bool keep_c, bool& compile_failed) {
    const u8 s = job.start_percent;
    if (job.compiler.kind == CompilerKind::TinyccFolder) {
        job.progress(static_cast<u8>(s + 3), "forging native code with bundled TinyCC\u2026");
        std::vector<fs::path> c_paths;
        for (const UnitPaths& unit : units) c_paths.push_back(unit.c_path);
        const Status built = tcc_build_shared(job.compiler.path, c_paths, library);
        compile_failed = !built;
        return built;
    }
    CompileWork work;
    work.units = units;
    work.compiler = job.compiler.path;
    work.keep_c = keep_c;
    work.stop = job.stop;
    const unsigned workers = compile_worker_count(units.size());
    if (Status compiled =
            compile_units_parallel(workers, work, job.progress, static_cast<u8>(s + 3));
        !compiled) {
        compile_failed = go_on(job.stop).ok();
        return compiled;
    }
    job.progress(kLinkPercent, "linking it all together\u2026");
    return link_library(job.compiler.path, units, library, job.stop);
}

// A TinyCC folder or a system compiler: the program as C files of about
// `unit_threshold` bytes in the build's scratch folder, compiled and linked
// into the library there, which then takes the output's name. What is kept
// of the C (ZOLVAK_KEEP_C, or a failed compile's, so that the failing unit
// can be compiled by hand) leaves the folder first; a stopped build keeps
// nothing.
Result<BuildResult> build_from_units(const BackEndJob& job, std::size_t unit_threshold) {
    Result<BuildScratch> scratch = BuildScratch::make(job.output);
    if (!scratch) return scratch.error();
    BuildResult result;
    const CodeMap blocks = job.find(result);
    if (Status going = go_on(job.stop); !going) return going.error();
    const u8 s = job.start_percent;
    job.progress(static_cast<u8>(s + 2),
                 fmt::format("map drawn: {} code blocks to translate", blocks.size()));
    UnitFileSink sink{
        scratch->file(job.output.stem()), {}, job.progress, static_cast<u8>(s + 2), job.stop};
    const bool keep_c = env::is_set("ZOLVAK_KEEP_C");
    const fs::path library = scratch->file(job.output.filename());
    bool compile_failed = false;
    Status built = [&]() -> Status {
        const Result<std::size_t> units = write_c_units(blocks, job.image, unit_threshold, sink);
        if (!units) return units.error();
        result.units = *units;
        if (Status compiled = compile_units(job, sink.units, library, keep_c, compile_failed);
            !compiled) {
            return compiled;
        }
        return go_on(job.stop);
    }();
    if ((keep_c || compile_failed) && !stop_asked(job.stop)) {
        const Result<std::vector<KeptFile>> kept =
            keep_units(sink.units, job.output, compile_failed, keep_c);
        if (!built) return naming_kept(built.error(), kept ? *kept : std::vector<KeptFile>{});
        if (!kept) return kept.error();
    }
    if (built) built = commit_library(library, job.output);
    if (!built) return built.error();
    return result;
}

// Discovers the program and says what it found; the counts go into
// `result`.
CodeMap discover_program(const CodeImage& image, std::span<const u32> seeds,
                         const ProgressFn& progress, u8 s, std::string_view slow_notice,
                         StopFn stop, BuildResult& result) {
    DiscoveryStop bound;
    CodeMap blocks = discover_code(image, seeds, &bound, stop);
    if (stop_asked(stop)) return blocks;
    if (bound.decoded != 0) {
        print_line(stderr,
                   "DEGRADED: code discovery stopped early ({} instructions decoded over {} code "
                   "addresses); the code it did not reach runs on the interpreter\n",
                   bound.decoded, bound.covered);
    }
    result.blocks = blocks.size();
    for (const CodeBlock& block : blocks) result.instructions += block.insns.size();
    print_line(stdout, "blocks: {} instructions: {}\n", result.blocks, result.instructions);
    // What the C holds once every landing is an entry into the one copy.
    const TranslatedSize translated = translated_size(blocks, image);
    print_line(stderr, "translated: {} instructions over {} distinct addresses\n",
               translated.instructions, translated.distinct);
    if (!slow_notice.empty() && translated.instructions >= kSlowBuildInstructions) {
        print_line(stderr, "compiler: {}\n", slow_notice);
        progress(static_cast<u8>(s + 1), slow_notice);
    }
    return blocks;
}

// What the in-memory build hands over from its child process: the counts,
// and when the compile began there (the monotonic clock is the system's,
// the same in both processes), from which TinyCC's line counts.
std::string pack_result(const BuildResult& result, std::chrono::steady_clock::time_point begun) {
    const u64 fields[] = {result.blocks, result.instructions, result.units,
                          static_cast<u64>(begun.time_since_epoch().count())};
    return std::string(reinterpret_cast<const char*>(fields), sizeof fields);
}

Result<BuildResult> unpack_result(const std::string& packed, TccBuild& build) {
    u64 fields[4] = {};
    if (packed.size() != sizeof fields) return fail("TinyCC C compilation: no result");
    std::memcpy(fields, packed.data(), sizeof fields);
    build.started = std::chrono::steady_clock::time_point(
        std::chrono::steady_clock::duration(static_cast<s64>(fields[3])));
    return BuildResult{static_cast<std::size_t>(fields[0]), static_cast<std::size_t>(fields[1]),
                       static_cast<std::size_t>(fields[2])};
}

}  // namespace

// TinyCC compiles the whole program in one call that nothing interrupts,
// for seconds at a cartridge's size, so finding the program, its C and the
// compile run in a child process, which a stop kills at once: its memory
// (the map of the code, the C, the compiler's state) goes with it unfreed,
// and what it wrote is in the scratch folder, which goes with the build.
Result<BuildResult> build_in_memory(const CodeImage& image, const FindProgram& find,
                                    const std::string& adapter, const fs::path& output,
                                    const ProgressFn& progress, u8 start_percent, StopFn stop) {
    const u8 s = start_percent;
    // Made before the child starts, so that the child's files are in it.
    Result<BuildScratch> scratch = BuildScratch::make(output);
    if (!scratch) return scratch.error();
    const fs::path library = scratch->file(output.filename());
    // The session and its lock are taken here: the loader is not for a
    // forked child to call.
    Result<TccBuild> build = tcc_begin_build(adapter, library, TccOutput::Shared);
    if (!build) return build.error();
    const ChildWork work = [&]() -> Result<std::string> {
        BuildResult result;
        const CodeMap blocks = find(result);
        if (Status going = go_on(stop); !going) return going.error();
        const auto begun = std::chrono::steady_clock::now();
        // Writing the C and compiling it are one step here, and the
        // longest of the launch: the line says so from its start.
        progress(static_cast<u8>(s + 2), kTccMemoryText);
        const s64 total = static_cast<s64>(std::max<std::size_t>(blocks.size(), 1));
        const auto compiled = [&](std::size_t done) {
            const s64 percent = s + (kTccMemoryEndPercent - s) * static_cast<s64>(done) / total;
            progress(static_cast<u8>(percent), kTccMemoryText);
        };
        const Result<std::size_t> units =
            tcc_compile_program(*build, blocks, image, compiled, kOneStaticUnit, stop);
        if (!units) return units.error();
        result.units = *units;
        return pack_result(result, begun);
    };
    const Result<std::string> packed = run_in_child("TinyCC C compilation", work, stop);
    if (!packed) return packed.error();
    Result<BuildResult> result = unpack_result(*packed, *build);
    if (!result) return result.error();
    if (Status finished = tcc_finish_build(*build, result->blocks, result->units); !finished) {
        return finished.error();
    }
    if (Status going = go_on(stop); !going) return going.error();
    if (Status committed = commit_library(library, output); !committed) return committed.error();
    return result;
}

Result<BuildResult> build_native(const CodeImage& image, std::span<const u32> seeds,
                                 const CompilerChoice& compiler, const fs::path& output,
                                 const ProgressFn& progress, u8 start_percent,
                                 std::size_t unit_threshold, std::string_view slow_notice,
                                 StopFn stop) {
    const u8 s = start_percent;
    progress(static_cast<u8>(s + 1), "charting every reachable code path\u2026");
    const FindProgram find = [&](BuildResult& counts) {
        return discover_program(image, seeds, progress, s, slow_notice, stop, counts);
    };
    const Result<BuildResult> result =
        compiler.kind == CompilerKind::TinyccMemory
            ? build_in_memory(image, find, compiler.path, output, progress, s, stop)
            : build_from_units({image, find, compiler, output, progress, s, stop}, unit_threshold);
    if (!result) return result.error();
    progress(kDonePercent, "ready to play");
    print_line(stdout, "wrote {} ({} units{})\n", output.string(), result->units,
               back_end_note(compiler.kind));
    return result;
}

u8 profile_share(std::size_t image_bytes) {
    const std::size_t mib = std::max<std::size_t>(image_bytes / kMiB, 1);
    return static_cast<u8>(std::clamp<std::size_t>(64 / mib, 4, 20));
}

std::vector<u32> bios_seeds(std::span<const u8> bios) {
    std::vector<u32> seeds(std::begin(kBiosVectors), std::end(kBiosVectors));
    for (std::size_t offset = 0; offset + 4 <= bios.size(); offset += 4) {
        const u32 w = static_cast<u32>(bios[offset]) | static_cast<u32>(bios[offset + 1]) << 8 |
                      static_cast<u32>(bios[offset + 2]) << 16 |
                      static_cast<u32>(bios[offset + 3]) << 24;
        if (w >= 1 && w < core::kBiosSize && ((w & 1u) != 0 || (w & 3u) == 0)) seeds.push_back(w);
    }
    return seeds;
}

}  // namespace zolvak::translator
