#pragma once
// The translation build: from a cartridge image and seed entries to a shared
// object of translated blocks on disk.
//
// Contract:
// - `build_native` discovers code and writes it as C units, then compiles
//   them with the chosen back end: a system C compiler on parallel compile
//   jobs followed by a link, TinyCC in memory into one shared object, or a
//   TinyCC installation folder into a shared object. The result appears at
//   the output path only when the whole build succeeded: units, objects and
//   the library are made in a scratch folder of the build's own beside it
//   (see translator/scratch.hpp) and the library is renamed into place at
//   the end, so a failed, interrupted or concurrent build never leaves a
//   partial file under the output name, and no file of the build is ever
//   opened through a link someone put in the output's folder. The scratch
//   folder goes whatever the outcome, and so do the folders above the
//   output that the build made, when they are left empty. What is kept of
//   the C leaves it first for the output's folder, as "{output stem}.{n}.c":
//   all of it when ZOLVAK_KEEP_C is set, the C and objects of a compile
//   that failed otherwise.
// - Each build first removes what builds killed outright (kill -9, a crash)
//   left beside the output: their scratch folders, recognised by name and
//   by a lock that no running build holds.
// - A build given a `StopFn` asks it between its steps (discovery, each C
//   unit, each compile, the link) and while its compilers run; once it says
//   so the build ends its compilers, removes its files (the C too) and fails
//   with `kBuildStoppedText`.
// - Progress goes only through the `ProgressFn`, called from the calling
//   thread (from the child process of the in-memory build while it runs);
//   the result lines ("blocks: …", "C kept: …", "wrote …") go to standard
//   output.
// - Runs on the calling thread; compile threads live only inside the call.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "common/types.hpp"
#include "translator/compiler.hpp"
#include "translator/discovery.hpp"
#include "translator/progress.hpp"
#include "translator/units.hpp"

namespace zolvak::translator {

struct BuildResult {
    std::size_t blocks = 0;
    std::size_t instructions = 0;
    std::size_t units = 0;
};

// Translated instructions (distinct addresses the C holds) from which a
// compile without the in-memory compiler takes minutes: a system compiler
// on a busy eight-core machine takes about two minutes for 100,000, while
// an image of a few thousand builds in about a second.
inline constexpr std::size_t kSlowBuildInstructions = 100'000;

// `start_percent` is the share of the progress range the caller has used;
// `unit_threshold` the size at which the C text is cut into another unit.
// `slow_notice`, when not empty, is what the build says (as a progress text
// and as the line "compiler: {notice}") once discovery has found at least
// kSlowBuildInstructions to translate.
Result<BuildResult> build_native(const CodeImage& image, std::span<const u32> seeds,
                                 const CompilerChoice& compiler,
                                 const std::filesystem::path& output, const ProgressFn& progress,
                                 u8 start_percent, std::size_t unit_threshold = kFileUnitThreshold,
                                 std::string_view slow_notice = {}, StopFn stop = nullptr);

// Gives a build the program it compiles, with its counts (blocks and
// instructions) put into `counts`. The in-memory build asks for it in its
// child process.
using FindProgram = std::function<CodeMap(BuildResult& counts)>;

// The in-memory back end of `build_native`: the program `find` gives,
// compiled by the TinyCC adapter `adapter` in a child process into one
// shared object at `output`. Progress from s + 2 to 98 ("compiling in
// memory with TinyCC"), with s = `start_percent`; the result line and the
// last report are `build_native`'s. Errors: those of the TinyCC back end,
// `kBuildStoppedText`, and "{path}: {reason}" for the output's folder.
Result<BuildResult> build_in_memory(const CodeImage& image, const FindProgram& find,
                                    const std::string& adapter, const std::filesystem::path& output,
                                    const ProgressFn& progress, u8 start_percent,
                                    StopFn stop = nullptr);

// Share of the progress range given to the interpreter profile of an image
// of `image_bytes` bytes: min(max(64 / MiB, 4), 20), MiB at least 1.
u8 profile_share(std::size_t image_bytes);

// BIOS seeds: the reset, software-interrupt and interrupt vectors, then
// every word of the image that is a plausible BIOS code address.
std::vector<u32> bios_seeds(std::span<const u8> bios);

}  // namespace zolvak::translator
