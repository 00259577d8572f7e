#include "translator/build.hpp"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "common/env.hpp"
#include "common/file.hpp"
#include "common/text.hpp"
#include "core/memory_map.hpp"
#include "translator/c_interface.hpp"
#include "translator/native_library.hpp"
#include "translator/process.hpp"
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

// Scratch names of one build: "{output stem}.{pid}-{n}" keeps concurrent
// builds of the same output apart, within and across processes.
fs::path scratch_stem(const fs::path& output) {
    static std::atomic<u64> counter{0};
    fs::path stem = output;
    stem.replace_extension();
    stem += fmt::format(".{}-{}", static_cast<long>(::getpid()),
                        counter.fetch_add(1, std::memory_order_relaxed));
    return stem;
}

void remove_quietly(const fs::path& path) {
    std::error_code ignored;
    fs::remove(path, ignored);
}

// The text after the last '.' of `name` (which keeps what comes before).
std::string_view cut_last_part(std::string_view& name) {
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return {};
    const std::string_view part = name.substr(dot + 1);
    name = name.substr(0, dot);
    return part;
}

// What a build's scratch file in its folder is, by its name.
enum class ScratchKind { CText, Object, Marker };

// A build's file by its name: the process that named it, its kind, and for
// a unit, an object and the marker, the name of the build ("{stem}.{pid}-{n}").
struct ScratchName {
    long pid = 0;
    ScratchKind kind = ScratchKind::Object;
    std::string build;
};

// The marker a build of C files keeps beside them while it runs: files of a
// build whose process has gone and whose marker is still there were left by
// a build that never ended. Files kept on purpose (ZOLVAK_KEEP_C, the C of
// a failed compile) have none.
constexpr std::string_view kRunningMarker = "building";

// "{stem}.{pid}-{n}.{unit}.c" and ".o" (units and their objects),
// "{stem}.{pid}-{n}.building" (the marker), and "{stem}.tcc-{pid}.tmp"
// (TinyCC's library before its rename).
std::optional<ScratchName> scratch_name(std::string_view name) {
    std::string_view rest = name;
    const std::string_view extension = cut_last_part(rest);
    if (extension == "tmp") {
        const std::string_view tail = cut_last_part(rest);
        if (tail.substr(0, 4) != "tcc-") return std::nullopt;
        const std::optional<long> pid = process_id_in(tail.substr(4));
        if (!pid) return std::nullopt;
        return ScratchName{*pid, ScratchKind::Object, {}};
    }
    ScratchKind kind = ScratchKind::Marker;
    if (extension == "c" || extension == "o") {
        if (!all_decimal_digits(cut_last_part(rest))) return std::nullopt;
        kind = extension == "c" ? ScratchKind::CText : ScratchKind::Object;
    } else if (extension != kRunningMarker) {
        return std::nullopt;
    }
    const std::string build(rest);
    const std::string_view tail = cut_last_part(rest);
    const std::size_t dash = tail.find('-');
    if (dash == std::string_view::npos || !all_decimal_digits(tail.substr(dash + 1)))
        return std::nullopt;
    const std::optional<long> pid = process_id_in(tail.substr(0, dash));
    if (!pid) return std::nullopt;
    return ScratchName{*pid, kind, build};
}

// Whether the file holds what a build writes under such a name: the C
// prelude, or an ELF file (empty when its writer was killed early).
bool holds_build_output(const fs::path& path, ScratchKind kind) {
    if (kind == ScratchKind::Marker) return true;
    const std::string_view expected = kind == ScratchKind::CText
                                          ? std::string_view(c_prelude()).substr(0, 32)
                                          : "\x7f"
                                            "ELF";
    std::ifstream file(path, std::ios::binary);
    std::string head(expected.size(), '\0');
    file.read(head.data(), static_cast<std::streamsize>(head.size()));
    const std::size_t got = static_cast<std::size_t>(file.gcount());
    if (got == 0 && kind == ScratchKind::Object) return true;
    return got == expected.size() && head == expected;
}

// Removes what builds killed before they could clean up (a kill -9, a
// crash, a machine that went down) left in `folder`: the scratch files of
// builds whose process no longer runs, the C files and objects only of a
// build that left its marker. A process of that number that runs keeps its
// files (another build still under way, or a stranger that took the number
// over: rather a file left than one taken from a running build), and a
// file whose content is not what a build writes is somebody else's.
void remove_stale_scratch(const fs::path& folder) {
    remove_stale_temporaries(folder);
    std::error_code error;
    const long self = static_cast<long>(::getpid());
    std::vector<std::pair<fs::path, ScratchName>> stale;
    for (const fs::directory_entry& entry :
         fs::directory_iterator(folder.empty() ? fs::path(".") : folder, error)) {
        std::optional<ScratchName> name = scratch_name(entry.path().filename().string());
        if (!name || name->pid == self || !process_gone(name->pid)) continue;
        if (!entry.is_regular_file(error) || entry.is_symlink(error)) continue;
        stale.emplace_back(entry.path(), std::move(*name));
    }
    std::vector<std::string> unfinished;
    for (const auto& [path, name] : stale) {
        if (name.kind == ScratchKind::Marker) unfinished.push_back(name.build);
    }
    for (const auto& [path, name] : stale) {
        const bool of_unfinished =
            name.build.empty() ||
            std::find(unfinished.begin(), unfinished.end(), name.build) != unfinished.end();
        if (of_unfinished && holds_build_output(path, name.kind)) fs::remove(path, error);
    }
}

// A build whose stop was asked for goes no further.
Status go_on(StopFn stop) {
    if (stop_asked(stop)) return fail("{}", kBuildStoppedText);
    return {};
}

// Removes the scratch files of a build when it ends, however it ends,
// except what a failed compile leaves for its reader: the C units and the
// objects made so far stay, so the failing unit can be compiled by hand.
class ScratchFiles {
public:
    ScratchFiles(const std::vector<UnitPaths>& units, bool keep_c)
        : units_(units), keep_c_(keep_c) {}
    ~ScratchFiles() {
        for (const UnitPaths& unit : units_) {
            if (!keep_c_) remove_quietly(unit.c_path);
            if (!keep_objects_) remove_quietly(unit.object_path);
        }
        if (!library_.empty()) remove_quietly(library_);
        if (!marker_.empty()) remove_quietly(marker_);
    }
    ScratchFiles(const ScratchFiles&) = delete;
    ScratchFiles& operator=(const ScratchFiles&) = delete;

    void set_library(fs::path path) { library_ = std::move(path); }
    // Marks the build as running until it ends (see `kRunningMarker`).
    void set_marker(fs::path path) {
        std::ofstream made(path);
        if (made) marker_ = std::move(path);
    }
    void library_moved() { library_.clear(); }
    void compile_failed() { keep_c_ = keep_objects_ = true; }

private:
    const std::vector<UnitPaths>& units_;
    bool keep_c_;
    bool keep_objects_ = false;
    fs::path library_;
    fs::path marker_;
};

// The library a back end wrote under its scratch name, checked whole and
// made durable under its own: a disk that filled up during the write leaves
// an error here, never a short library in the cache.
Status commit_library(const fs::path& written, const fs::path& output, ScratchFiles& scratch) {
    if (Status complete = check_written_elf(written); !complete) {
        return fail("{}: {}", output.string(), complete.error_text());
    }
    if (Status committed = commit_written_file(written, output); !committed) return committed;
    scratch.library_moved();
    return {};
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
// library goes. Every back end writes the library under a scratch name
// first and renames it into place once it is whole.
struct BackEndJob {
    const CodeImage& image;
    const CodeMap& blocks;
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

// A TinyCC folder or a system compiler: the program as C files of about
// `unit_threshold` bytes, compiled and linked into the library.
Result<std::size_t> build_from_units(const BackEndJob& job, std::size_t unit_threshold) {
    const fs::path library = temporary_sibling(job.output);
    const u8 s = job.start_percent;
    job.progress(static_cast<u8>(s + 2),
                 fmt::format("map drawn: {} code blocks to translate", job.blocks.size()));
    UnitFileSink sink{scratch_stem(job.output), {}, job.progress, static_cast<u8>(s + 2), job.stop};
    const bool keep_c = env::is_set("ZOLVAK_KEEP_C");
    ScratchFiles scratch(sink.units, keep_c);
    scratch.set_library(library);
    fs::path marker = sink.stem;
    marker += fmt::format(".{}", kRunningMarker);
    scratch.set_marker(std::move(marker));
    const Result<std::size_t> units = write_c_units(job.blocks, job.image, unit_threshold, sink);
    if (!units) return units.error();

    if (job.compiler.kind == CompilerKind::TinyccFolder) {
        job.progress(static_cast<u8>(s + 3), "forging native code with bundled TinyCC\u2026");
        std::vector<fs::path> c_paths;
        for (const UnitPaths& unit : sink.units) c_paths.push_back(unit.c_path);
        if (Status built = tcc_build_shared(job.compiler.path, c_paths, library); !built) {
            scratch.compile_failed();
            return built.error();
        }
        if (Status going = go_on(job.stop); !going) return going.error();
    } else {
        CompileWork work;
        work.units = sink.units;
        work.compiler = job.compiler.path;
        work.keep_c = keep_c;
        work.stop = job.stop;
        const unsigned workers = compile_worker_count(sink.units.size());
        if (Status compiled =
                compile_units_parallel(workers, work, job.progress, static_cast<u8>(s + 3));
            !compiled) {
            // A stopped build leaves nothing: no compile failed for a
            // reader to look into.
            if (go_on(job.stop)) scratch.compile_failed();
            return compiled.error();
        }
        job.progress(kLinkPercent, "linking it all together\u2026");
        if (Status linked = link_library(job.compiler.path, sink.units, library, job.stop);
            !linked) {
            return linked.error();
        }
        if (Status going = go_on(job.stop); !going) return going.error();
    }
    if (Status committed = commit_library(library, job.output, scratch); !committed) {
        return committed.error();
    }
    return *units;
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

// TinyCC in memory: the whole program as one unit, compiled to a shared
// object without a file of C. TinyCC compiles it in one call that nothing
// interrupts, for seconds at a cartridge's size, so discovery, the C and
// the compile run in a child process, which a stop kills at once: its
// memory (the map of the code, the C, the compiler's state) goes with it
// unfreed, and the object under its temporary name is all it leaves.
Result<BuildResult> build_in_memory(const CodeImage& image, std::span<const u32> seeds,
                                    const CompilerChoice& compiler, const fs::path& output,
                                    const ProgressFn& progress, u8 s, std::string_view slow_notice,
                                    StopFn stop) {
    const fs::path library = temporary_sibling(output);
    const std::vector<UnitPaths> none;
    ScratchFiles scratch(none, false);
    scratch.set_library(library);
    // The session and its lock are taken here: the loader is not for a
    // forked child to call.
    Result<TccBuild> build = tcc_begin_build(compiler.path, library, TccOutput::Shared);
    if (!build) return build.error();
    const ChildWork work = [&]() -> Result<std::string> {
        BuildResult result;
        const CodeMap blocks =
            discover_program(image, seeds, progress, s, slow_notice, stop, result);
        if (Status going = go_on(stop); !going) return going.error();
        if (Status made = create_parent_folders(output); !made) return made.error();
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
    if (!packed) {
        remove_quietly(build->temporary);
        return packed.error();
    }
    Result<BuildResult> result = unpack_result(*packed, *build);
    if (!result) return result.error();
    if (Status finished = tcc_finish_build(*build, result->blocks, result->units); !finished) {
        return finished.error();
    }
    if (Status going = go_on(stop); !going) return going.error();
    if (Status committed = commit_library(library, output, scratch); !committed) {
        return committed.error();
    }
    return result;
}

}  // namespace

Result<BuildResult> build_native(const CodeImage& image, std::span<const u32> seeds,
                                 const CompilerChoice& compiler, const fs::path& output,
                                 const ProgressFn& progress, u8 start_percent,
                                 std::size_t unit_threshold, std::string_view slow_notice,
                                 StopFn stop) {
    const u8 s = start_percent;
    progress(static_cast<u8>(s + 1), "charting every reachable code path\u2026");
    remove_stale_scratch(output.parent_path());
    Result<BuildResult> result = BuildResult{};
    if (compiler.kind == CompilerKind::TinyccMemory) {
        result = build_in_memory(image, seeds, compiler, output, progress, s, slow_notice, stop);
    } else {
        const CodeMap blocks =
            discover_program(image, seeds, progress, s, slow_notice, stop, *result);
        if (Status going = go_on(stop); !going) return going.error();
        if (Status made = create_parent_folders(output); !made) return made.error();
        const BackEndJob job{image, blocks, compiler, output, progress, s, stop};
        const Result<std::size_t> units = build_from_units(job, unit_threshold);
        if (!units) return units.error();
        result->units = *units;
    }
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
