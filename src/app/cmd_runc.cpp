// The runc command: runs an image headless on its translated library, with the
// interpreter wherever no translated block exists, and ends with one summary
// line (frame count, picture hash, translated blocks run, interpreter steps
// taken for want of a block) so that runs and builds can be compared. The
// harnesses of cmd_runc_*.cpp hang around its frame loop.
//
// Result lines go to standard output; probes, traces and reports of the
// harnesses to standard error, as each says. Nothing is written back to the
// image or the save file.
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/args.hpp"
#include "app/cmd_runc.hpp"
#include "app/commands.hpp"
#include "app/dump.hpp"
#include "app/frame_hash.hpp"
#include "app/headless.hpp"
#include "app/input_script.hpp"
#include "common/digest.hpp"
#include "common/env.hpp"
#include "common/file.hpp"
#include "common/text.hpp"
#include "core/cpu.hpp"
#include "core/image_file.hpp"
#include "core/machine.hpp"
#include "core/memory_map.hpp"
#include "core/trace.hpp"
#include "game/qorv_battle_keys.hpp"
#include "game/qorv_diagnostics.hpp"
#include "game/qorv_sprites.hpp"
#include "session/switches.hpp"
#include "session/widescreen_env.hpp"
#include "sound/arming.hpp"
#include "sound/mp2k.hpp"
#include "translator/cache.hpp"
#include "translator/label_recording.hpp"
#include "translator/label_session.hpp"
#include "translator/native_exec.hpp"
#include "translator/native_library.hpp"

namespace zolvak::app {
namespace {

constexpr u64 kDefaultFrames = 600;
// Dispatches (blocks or interpreter steps) one frame may take; a frame that
// needs more is taken as a run that went astray.
constexpr u64 kFrameStepLimit = 200'000'000;

struct RuncOptions {
    u64 frames = kDefaultFrames;
    std::optional<std::string> out_path;
    std::optional<std::string> save_path;
    std::optional<std::vector<u8>> bios;
    std::optional<InputScript> script;
};

Result<std::string> read_options(std::span<const std::string> args, RuncOptions& options) {
    const OptionWord words[] = {
        frames_option(options.frames),
        text_option("--out", options.out_path),
        input_option(options.script),
        text_option("--sav", options.save_path),
        bios_option(options.bios),
        {"--record-labels", false,
         [](const std::string&) -> Status {
             translator::start_label_recording();
             return {};
         }},
    };
    return read_command_args(args, words);
}

// The library the run loads: the one build writes for the image by default,
// or QORV_BENCH_LIBRARY's, so that a benchmark can time another translation.
std::string runc_library_path(std::string_view rom_path, bool with_bios) {
    if (auto chosen = text_switch("QORV_BENCH_LIBRARY")) return std::move(*chosen);
    return default_library_path(rom_path, with_bios);
}

// The end-of-run fallback census, when the fallback trace or label recording
// collected one.
void flush_fallback_trace() {
    if (trace_fallback_enabled() || translator::RECORD_LABELS.load()) {
        translator::LabelRecorder::current().print_fallback_census();
    }
}

// Nothing consumes the frame's audio headless; without this the bus's lists
// would grow for the whole run.
void drop_frame_audio(core::Bus& bus) {
    bus.clear_audio_out();
}

// The library `build` wrote for the image, checked against it.
Result<translator::NativeLibrary> load_library(const std::string& rom_path,
                                               const RuncOptions& options,
                                               std::span<const u8> image) {
    auto loaded = translator::load_checked_library(
        runc_library_path(rom_path, options.bios.has_value()), sha256_hex(image));
    if (!loaded) return loaded.error();
    fmt::print("loaded {} translated blocks\n", loaded->table().count());
    if (core::trace::oam_log()) runc::print_producer_probe(loaded->table());
    return loaded;
}

// The sound-driver shadow runs headless only on request.
void arm_sound_shadow(core::Machine& machine) {
    machine.bus.set_audio_capture(true);
    fmt::print(stderr, "hle: {}\n", sound::arm_engine_hle(machine, std::nullopt));
}

Status load_replay_save(core::Bus& bus, const std::string& path) {
    const Result<std::vector<u8>> save = read_file(path, core::kSaveFileMaxBytes);
    if (!save) return save.error();
    fmt::print("QORV_REPLAY_SAVE path={} bytes={} sha256={}\n", path, save->size(),
               sha256_hex(*save));
    bus.load_backup(*save);
    return {};
}

// What each frame hands to the captures, reports and traces asked for.
Status after_frame(core::Machine& machine, std::optional<runc::BgCapture>& capture,
                   std::optional<runc::CharacterReport>& report, bool patch_verify) {
    core::Bus& bus = machine.bus;
    if (capture) capture->sample(bus);
    game::capture_frame(bus);
    if (report) {
        if (Status s = report->after_frame(bus); !s) return s;
    }
    if (Status s = runc::movement_dump(machine); !s) return s;
    if (patch_verify) runc::print_patch_digests(bus);
    game::battle_mouse_trace(bus);
    return {};
}

// After the result line: the statistics, the recorded labels and the
// picture.
Status finish_run(core::Machine& machine, const RuncOptions& options) {
    print_shadow_statistics(machine.bus);
    if (env::is_set("ZOLVAK_TRACE_IWRAM")) {
        translator::LabelRecorder::current().print_iwram_native_census();
    }
    flush_fallback_trace();
    if (Status saved = translator::finish_label_recording(machine.bus.rom); !saved) return saved;
    return write_frame_ppm(machine, options.out_path);
}

}  // namespace

Status cmd_runc(std::span<const std::string> args) {
    const session::WidescreenChoice widescreen = session::widescreen_from_env();
    // The schedule is read before the arguments, so its errors come first.
    auto zoom = runc::ZoomSchedule::from_env(widescreen.margins);
    if (!zoom) return zoom.error();
    const bool patch_verify = runc::patch_verify_from_env();

    RuncOptions options;
    const Result<std::string> rom_path = read_options(args, options);
    if (!rom_path) return rom_path.error();
    Result<std::vector<u8>> image = core::read_cartridge_image(*rom_path);
    if (!image) return image.error();

    auto loaded = load_library(*rom_path, options, *image);
    if (!loaded) return loaded.error();
    const translator::NativeLibrary library = std::move(*loaded);
    const translator::BlockTable& table = library.table();

    std::optional<std::span<const u8>> bios;
    if (options.bios) bios = *options.bios;
    // Declared after the library so that it is released first.
    const std::unique_ptr<core::Machine> machine =
        core::boot_machine(std::move(*image), bios, command_boot_options());
    core::Bus& bus = machine->bus;
    session::apply_widescreen(bus, widescreen);

    if (options.save_path) {
        if (Status loaded = load_replay_save(bus, *options.save_path); !loaded) return loaded;
    }
    if (env::is_set("ZOLVAK_MP2K")) arm_sound_shadow(*machine);
    std::optional<runc::BgCapture> capture = runc::BgCapture::from_env(bus.margins());
    auto report = runc::CharacterReport::open_from_env();
    if (!report) return report.error();
    std::optional<runc::Benchmark> bench = runc::Benchmark::from_env(bus);
    const std::optional<u64> cost_from = frame_switch("ZOLVAK_COST_FROM");
    auto states = runc::StateHarnesses::from_env(bus);
    if (!states) return states.error();

    CostTable cost;
    u64 native_blocks = 0;
    u64 fallback_steps = 0;
    while (bus.frame_count < options.frames) {
        const u64 frame = bus.frame_count;
        if (Status s = states->before_frame(*machine); !s) return s;

        // What follows sees the counter as the harnesses left it.
        const u64 now = bus.frame_count;
        if (*report) runc::CharacterReport::before_frame(bus, now);
        if (*zoom) (*zoom)->apply(bus, now);
        if (bench) bench->before_frame(bus, now);
        if (options.script) {
            bus.set_keys(options.script->keys_at(now));
            Status replayed = replay_mouse_events(options.script->mouse, bus, now, mouse_replay());
            if (!replayed) return replayed;
        }

        const translator::NativeCounts counts = translator::run_native(
            *machine, table, kFrameStepLimit, cost_from && now >= *cost_from ? &cost : nullptr);
        native_blocks += counts.native;
        fallback_steps += counts.fallbacks;
        drop_frame_audio(bus);

        if (Status s = after_frame(*machine, capture, *report, patch_verify); !s) return s;

        if (bus.frame_count == frame) return fail("step guard exceeded");
    }

    if (!cost.empty()) print_cost_report(cost);
    if (bench) bench->print_result(bus);
    if (Status s = game::dump_bg(bus); !s) return s;
    if (capture) {
        if (Status s = capture->write_files(); !s) return s;
    }
    game::verify_patches(bus);
    fmt::print("frames: {} hash: {:016x} native_blocks: {} fallback_steps: {}\n", bus.frame_count,
               frame_hash(bus.frame), native_blocks, fallback_steps);
    std::fflush(stdout);
    return finish_run(*machine, options);
}

}  // namespace zolvak::app
