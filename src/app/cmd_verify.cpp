// The verify command: the differential check of the translator. The same
// image runs for the same frames with the same input once on the
// interpreter and once on its translated library; the final pictures must
// hash alike.
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "app/args.hpp"
#include "app/commands.hpp"
#include "app/dump.hpp"
#include "app/frame_hash.hpp"
#include "app/input_script.hpp"
#include "common/digest.hpp"
#include "common/file.hpp"
#include "common/text.hpp"
#include "core/boot.hpp"
#include "core/image_file.hpp"
#include "core/machine.hpp"
#include "game/qorv_console_hooks.hpp"
#include "session/switches.hpp"
#include "translator/cache.hpp"
#include "translator/driver.hpp"
#include "translator/native_exec.hpp"
#include "translator/native_library.hpp"

namespace zolvak::app {
namespace {

constexpr u64 kDefaultFrames = 600;
// Dispatches per translated frame; a frame that needs more never ends.
constexpr u64 kNativeStepLimit = 200'000'000;
// Interpreter steps per frame pass; a pass that runs out simply ends.
constexpr u64 kInterpreterStepLimit = 5'000'000;

enum class Side { Interpreter, Translated };

struct SideInput {
    std::string image_path;
    u64 frames = 0;
    const InputScript* script = nullptr;
    const std::optional<std::vector<u8>>* bios = nullptr;
    std::optional<std::string> dump;
    // Read once by the command: both sides boot with the same switches.
    core::Switches switches{};
};

std::unique_ptr<core::Machine> boot(std::vector<u8> image,
                                    const std::optional<std::vector<u8>>& bios,
                                    const core::Switches& switches) {
    // Both sides compare the game's picture without the interface layer.
    std::optional<std::span<const u8>> bios_view;
    if (bios) bios_view = *bios;
    return core::boot_machine(std::move(image), bios_view,
                              core::BootOptions{&game::qorv_game_hooks(), false, {}, switches});
}

// The frame's input: the script's keys and mouse targets, else the demo keys.
Status apply_input(core::Machine& machine, const InputScript* script) {
    core::Bus& bus = machine.bus;
    const u64 frame = bus.frame_count;
    if (script == nullptr) {
        bus.set_keys(translator::demo_keys(frame));
        return {};
    }
    bus.set_keys(script->keys_at(frame));
    return replay_mouse_events(script->mouse, bus, frame, mouse_replay());
}

// Returns how the run was shared between translated blocks and the
// interpreter.
Result<translator::NativeCounts> run_translated(core::Machine& machine, const SideInput& in,
                                                const translator::NativeLibrary& library) {
    translator::NativeCounts total;
    while (machine.bus.frame_count < in.frames) {
        if (Status applied = apply_input(machine, in.script); !applied) return applied.error();
        const u64 before = machine.bus.frame_count;
        const translator::NativeCounts counts =
            translator::run_native(machine, library.table(), kNativeStepLimit);
        total.native += counts.native;
        total.fallbacks += counts.fallbacks;
        if (machine.bus.frame_count == before) return fail("step guard exceeded");
    }
    return total;
}

Status run_interpreter(core::Machine& machine, const SideInput& in) {
    for (u64 pass = 0; pass < in.frames; ++pass) {
        if (Status applied = apply_input(machine, in.script); !applied) return applied;
        machine.bus.begin_frame();
        machine.run(kInterpreterStepLimit);
    }
    return {};
}

struct SideResult {
    u64 hash = 0;
    translator::NativeCounts counts;  // the translated side's
};

Result<SideResult> verify_side(const SideInput& in, Side side) {
    Result<std::vector<u8>> image = core::read_cartridge_image(in.image_path);
    if (!image) return image.error();
    const std::string digest = sha256_hex(*image);
    const std::unique_ptr<core::Machine> machine = boot(std::move(*image), *in.bios, in.switches);
    // Declared after the machine so that it is released first.
    std::optional<translator::NativeLibrary> library;
    SideResult result;
    if (side == Side::Translated) {
        auto loaded = translator::load_checked_library(
            default_library_path(in.image_path, in.bios->has_value()), digest);
        if (!loaded) return loaded.error();
        library.emplace(std::move(*loaded));
        const Result<translator::NativeCounts> ran = run_translated(*machine, in, *library);
        if (!ran) return ran.error();
        result.counts = *ran;
    } else {
        if (Status ran = run_interpreter(*machine, in); !ran) return ran.error();
    }
    if (Status dumped = write_frame_ppm(*machine, in.dump); !dumped) return dumped.error();
    result.hash = frame_hash(machine->bus.frame);
    return result;
}

bool regular_file_at(const std::string& path) {
    std::error_code error;
    return std::filesystem::is_regular_file(path, error);
}

}  // namespace

Status cmd_verify(std::span<const std::string> args) {
    u64 frames = kDefaultFrames;
    bool reuse = false;
    std::optional<std::string> dump;
    std::optional<std::string> input;
    std::optional<std::string> bios_path;
    const OptionWord options[] = {
        frames_option(frames),
        {"--reuse", false,
         [&](const std::string&) -> Status {
             reuse = true;
             return {};
         }},
        text_option("--dump", dump),
        // The script is read after the build, and the BIOS is handed to the
        // build by its path.
        text_option("--input", input),
        text_option("--bios", bios_path),
    };
    const Result<std::string> rom = read_command_args(args, options);
    if (!rom) return rom.error();

    std::optional<std::vector<u8>> bios;
    if (bios_path) {
        auto image = read_bios_image(*bios_path);
        if (!image) return image.error();
        bios = std::move(*image);
    }

    if (!(reuse && regular_file_at(default_library_path(*rom, bios.has_value())))) {
        std::vector<std::string> build_args = {*rom};
        if (bios_path) {
            build_args.push_back("--bios");
            build_args.push_back(*bios_path);
        }
        if (Status built = cmd_build(build_args); !built) return built;
    }

    std::optional<InputScript> script;
    if (input) {
        auto parsed = read_input_script(*input);
        if (!parsed) return parsed.error();
        script = std::move(*parsed);
    }

    SideInput in{*rom,  frames,       script ? &*script : nullptr,
                 &bios, std::nullopt, session::console_switches()};
    if (dump) in.dump = *dump + ".interp.ppm";
    const Result<SideResult> interp = verify_side(in, Side::Interpreter);
    if (!interp) return interp.error();
    if (dump) in.dump = *dump + ".zolvak.ppm";
    const Result<SideResult> native = verify_side(in, Side::Translated);
    if (!native) return native.error();

    const bool match = interp->hash == native->hash;
    fmt::print("verify {} interp={:016x} zolvak={:016x}\n", match ? "MATCH" : "MISMATCH",
               interp->hash, native->hash);
    // A match says little when the translated side hardly ran translated
    // code, so the share is part of the report.
    const translator::NativeCounts& counts = native->counts;
    const u64 dispatches = counts.native + counts.fallbacks;
    fmt::print("verify translated share: {:.1f}% ({} blocks, {} interpreter steps)\n",
               dispatches == 0
                   ? 0.0
                   : 100.0 * static_cast<double>(counts.native) / static_cast<double>(dispatches),
               counts.native, counts.fallbacks);
    std::fflush(stdout);
    if (!match) return fail("differential mismatch");
    return {};
}

}  // namespace zolvak::app
