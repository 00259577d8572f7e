#pragma once
// The translation build: from a cartridge image and seed entries to a shared
// object of translated blocks on disk.
//
// Contract:
// - `build_native` discovers code and writes it as C units, then compiles
//   them with the chosen back end: a system C compiler on parallel compile
//   jobs followed by a link, TinyCC in memory into one relocatable object,
//   or a TinyCC installation folder into a shared object. The result appears
//   at the output path only when the whole build succeeded: units, objects
//   and the library are made under per-process scratch names beside it and
//   renamed into place at the end, so a failed, interrupted or concurrent
//   build never leaves a partial file under the output name. The scratch
//   files are removed whatever the outcome (the C files stay when
//   ZOLVAK_KEEP_C is set).
// - A build given a `StopFn` asks it between its steps (discovery, each C
//   unit, each compile, the link) and while its compilers run; once it says
//   so the build ends its compilers, removes its scratch files (the C files
//   too) and fails with `kBuildStoppedText`.
// - Progress goes only through the `ProgressFn`, called from the calling
//   thread; the result lines ("blocks: …", "wrote …") go to standard output.
// - Runs on the calling thread; compile threads live only inside the call.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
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

// Share of the progress range given to the interpreter profile of an image
// of `image_bytes` bytes: min(max(64 / MiB, 4), 20), MiB at least 1.
u8 profile_share(std::size_t image_bytes);

// BIOS seeds: the reset, software-interrupt and interrupt vectors, then
// every word of the image that is a plausible BIOS code address.
std::vector<u32> bios_seeds(std::span<const u8> bios);

}  // namespace zolvak::translator
