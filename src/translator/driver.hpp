#pragma once
// The translation build driver: from one cartridge image file to a translated
// library, with the seeds that code discovery starts from.
//
// Contract:
// - `build_translation` gathers the seed entries (the interpreter profile
//   run when asked for, the labels of a `SeedSource`, in-function addresses
//   when exhaustive seeding is on, the BIOS vectors and pointer words with a
//   BIOS image), the RAM contents that RAM code is translated from, chooses
//   the compiler back end and runs `build_native`, which leaves nothing under
//   the output name unless the whole build succeeded.
// - Outside input (label files, the function database, the IWRAM snapshot)
//   only adds seed entries and RAM bytes; it never changes where anything is
//   written or which programs run.
// - Report lines ("profiled …", "labels: …", "bios: …") go to standard
//   output, "compiler: …" to standard error; progress only through the
//   `ProgressFn`, from the calling thread.
// - Runs on the calling thread; only `build_native` starts worker threads.
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "common/types.hpp"
#include "core/machine.hpp"
#include "core/switches.hpp"
#include "translator/compiler.hpp"
#include "translator/labels.hpp"

namespace zolvak::translator {

// Builds the machine the profile run drives: the play session's machine
// factory, so that the profile sees the machine that play will run, with
// the game's hooks when the game accepts the image and the caller's
// switches.
using MachineFactory = std::unique_ptr<core::Machine> (*)(std::vector<u8> image,
                                                          std::optional<std::span<const u8>> bios,
                                                          const core::GameHooks& game,
                                                          const core::Switches& switches,
                                                          std::string image_sha256);

// `core::boot_machine` without the interface layer.
// `image_sha256`: the image's digest when the caller took it (the machine
// then never hashes the image).
std::unique_ptr<core::Machine> plain_machine(std::vector<u8> image,
                                             std::optional<std::span<const u8>> bios,
                                             const core::GameHooks& game = {},
                                             const core::Switches& switches = {},
                                             std::string image_sha256 = {});

struct BuildOptions {
    std::filesystem::path image_path;
    bool profile = false;                     // run the interpreter profile first
    std::optional<std::span<const u8>> bios;  // 16 KiB, when a BIOS image is used
    SeedSource* seeds = nullptr;              // required
    bool exhaustive = false;                  // seed every instruction of bounded functions
    std::filesystem::path output;
    ProgressFn progress;
    // The image bytes when the caller has them already: they are translated
    // instead of reading `image_path` again (the cache names a translation
    // by the bytes it hashed, so it must translate exactly those).
    std::optional<std::span<const u8>> image;
    MachineFactory boot = plain_machine;
    // The game the image may be: its hooks on the profile machine and the
    // ranges translated code asks it about (the empty table: no game).
    core::GameHooks game{};
    // The console's switches of the command that builds, for the profile
    // machine.
    core::Switches switches{};
    // The image's digest when the caller took it: neither the identity gate
    // nor the profile machine hashes the image again. Empty: hashed when a
    // gate needs it.
    std::string_view image_sha256{};
    // Asked all through the build, the profile run included: once it says
    // so, the build ends at once with `kBuildStoppedText` (see
    // `build_native`).
    StopFn stop = nullptr;
};

// The keypad (KEYINPUT, active low) by frames since the cartridge code
// started: nothing for the first 240 frames, then in every 180 frames Start
// for 10 frames and A for 10 frames from the 60th, so the first A is held in
// frames 240-249 and the first Start in 360-369. The profile run holds it;
// the headless commands' demo input is the same schedule by frame count.
u16 demo_keys(u64 frame);

// What the profile run saw.
struct ProfileResult {
    std::vector<u32> entries;  // ascending entry keys reached in ROM, IWRAM, EWRAM, BIOS
    std::vector<u8> ewram;
    std::vector<u8> iwram;
    u64 frames = 0;        // the machine's frame count when the run ended
    bool stopped = false;  // ended by its `stop`, its findings incomplete
};

// Runs the image on the interpreter, without drawing its picture, until it
// has played its soundtrack for a while (120 frames after it is first heard,
// at least 240 frames) or 1800 frames after the cartridge code starts (at
// most 200,000,000 steps), holding no key for 240 frames and then Start and
// A in turn every 180 frames, and notes the entry keys it lands on: the
// targets of branches, calls, returns and interrupts, not addresses reached
// by falling through. Work RAM keys keep the mirror they ran at. Reports
// progress up to `share` percent. EWRAM entries are noted only with
// `ewram_entries`, BIOS ones only with a BIOS image. `stop` is asked between
// chains of steps; once it says so the run ends where it is.
ProfileResult profile_run(std::span<const u8> image, std::optional<std::span<const u8>> bios,
                          u8 share, const ProgressFn& progress, bool ewram_entries,
                          MachineFactory boot = plain_machine, const core::GameHooks& game = {},
                          const core::Switches& switches = {}, std::string_view image_sha256 = {},
                          StopFn stop = nullptr);

// The inputs of code discovery for one build, before the compiler runs.
struct TranslationPlan {
    std::vector<u8> rom;     // the image bytes translated
    std::vector<u8> ewram;   // empty: not translated
    std::vector<u8> iwram;   // empty: not translated
    std::vector<u32> seeds;  // ascending label and profile seeds, then BIOS seeds
    u8 share = 0;            // progress used before the build pipeline
};

// Steps up to the compiler choice: reads the image, runs the profile, loads
// the seeds and forms the seed list and RAM contents. Errors: "{path}:
// {reason}" for the image, the seed source's own text, `kBuildStoppedText`.
Result<TranslationPlan> plan_translation(const BuildOptions& options);

// The whole build. Errors: those of `plan_translation` and `build_native`.
Status build_translation(const BuildOptions& options);

}  // namespace zolvak::translator
