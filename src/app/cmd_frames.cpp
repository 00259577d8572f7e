// The frames command: the headless reference run on the interpreter. Boots
// an image, runs a number of frames with fixed, demo or recorded input, and
// prints one summary line whose hash identifies the final picture, with the
// developer's probes around it (memory watch, per-PC cycle cost, audio and
// raw memory dumps, disassembly at the final PC, the picture as a PPM).
//
// Result lines ("frames: ...", "wrote ...") go to standard output; every
// other line goes to standard error.
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/args.hpp"
#include "app/commands.hpp"
#include "app/dump.hpp"
#include "app/frame_hash.hpp"
#include "app/headless.hpp"
#include "app/input_script.hpp"
#include "arm/decoder.hpp"
#include "arm/disasm.hpp"
#include "common/env.hpp"
#include "common/file.hpp"
#include "common/ppm.hpp"
#include "common/text.hpp"
#include "core/cpu.hpp"
#include "core/image_file.hpp"
#include "core/io_regs.hpp"
#include "core/machine.hpp"
#include "session/widescreen_env.hpp"
#include "sound/arming.hpp"
#include "sound/shadow.hpp"
#include "translator/driver.hpp"

namespace zolvak::app {
namespace {

constexpr u64 kDefaultFrames = 60;
// A frame that has not finished after this many steps is given up; the run
// goes on with the next one.
constexpr u64 kStepLimit = 5'000'000;
constexpr u32 kDisasmBack = 12;
constexpr u32 kDisasmLines = 8;

struct FramesOptions {
    u64 frames = kDefaultFrames;
    u32 keys = kNoKeysPressed;
    bool demo = false;
    std::optional<InputScript> script;
    std::optional<std::string> save_path;
    std::optional<std::vector<u8>> bios;
    std::optional<std::string> out_path;
};

Result<std::string> read_options(std::span<const std::string> args, FramesOptions& options) {
    const OptionWord words[] = {
        frames_option(options.frames),
        {"--keys", true,
         [&](const std::string& value) -> Status {
             auto parsed = parse_hex_u32(value);
             if (!parsed) return parsed.error();
             options.keys = *parsed;
             return {};
         }},
        {"--demo", false,
         [&](const std::string&) -> Status {
             options.demo = true;
             return {};
         }},
        input_option(options.script),
        text_option("--sav", options.save_path),
        bios_option(options.bios),
        text_option("--out", options.out_path),
    };
    return read_command_args(args, words);
}

// ZOLVAK_WATCH: one lower-case "0x" is dropped, then hexadecimal (either
// case, optional "+"). Anything else switches the watch off.
std::optional<u32> watch_address() {
    auto value = env::get("ZOLVAK_WATCH");
    if (!value) return std::nullopt;
    std::string_view text = *value;
    if (text.starts_with("0x")) text.remove_prefix(2);
    auto parsed = parse_unsigned(text, 16, 0xFFFFFFFFu);
    if (!parsed) return std::nullopt;
    return static_cast<u32>(*parsed);
}

struct Watch {
    u32 address = 0;
    std::optional<u32> last;

    void check(core::Bus& bus, u64 frame) {
        const u32 value = bus.read32(address);
        if (last && *last == value) return;
        fmt::print(stderr, "WATCH f={} [{:08x}]={:08x}\n", frame, address, value);
        last = value;
    }
};

// Runs one frame: steps until the bus reports a finished frame, at most
// kStepLimit steps. With a cost table, each step's cycles are charged to the
// PC it began at.
void run_frame(core::Machine& machine, CostTable* cost) {
    core::Bus& bus = machine.bus;
    bus.begin_frame();
    if (cost == nullptr) {
        machine.run(kStepLimit);
        return;
    }
    for (u64 steps = 0; steps < kStepLimit && !bus.frame_ready(); ++steps) {
        const u32 pc = machine.cpu.regs[15];
        const u64 before = bus.cycles;
        machine.step();
        (*cost)[pc] += bus.cycles - before;
    }
}

void print_disassembly(core::Machine& machine) {
    const u32 pc = machine.cpu.regs[15];
    const u32 start = pc < kDisasmBack ? 0 : pc - kDisasmBack;
    const bool thumb = machine.cpu.thumb();
    for (u32 k = 0; k < kDisasmLines; ++k) {
        if (thumb) {
            const u32 a = start + 2 * k;
            const u32 at = a & ~1u;
            const auto insn = arm::decode_thumb(machine.bus.read16(at), at);
            fmt::print(stderr, "  {:08x}: {}\n", a, arm::disassemble(insn));
        } else {
            const u32 a = start + 4 * k;
            const u32 at = a & ~3u;
            const auto insn = arm::decode_arm(machine.bus.read32(at), at);
            fmt::print(stderr, "  {:08x}: {}\n", a, arm::disassemble(insn));
        }
    }
}

Status write_raw(const std::string& path, std::span<const u8> bytes) {
    Status status = write_file_atomic(path, bytes);
    if (!status) return Error{error_to_string(status.error(), path)};
    return {};
}

Status dump_memory(const core::Bus& bus) {
    if (const auto path = env::get("ZOLVAK_DUMP_IWRAM")) {
        if (Status s = write_raw(*path, bus.iwram); !s) return s;
        fmt::print(stderr, "dumped iwram to {}\n", *path);
    }
    if (const auto prefix = env::get("ZOLVAK_DUMP_PPU")) {
        const std::pair<const char*, std::span<const u8>> parts[] = {
            {"oam", bus.oam}, {"vram", bus.vram}, {"pal", bus.palette}, {"io", bus.io}};
        for (const auto& [suffix, bytes] : parts) {
            if (Status s = write_raw(fmt::format("{}.{}", *prefix, suffix), bytes); !s) return s;
        }
        fmt::print(stderr, "dumped ppu state to {}.*\n", *prefix);
    }
    return {};
}

Status load_save_file(core::Bus& bus, const std::string& path) {
    auto save = read_file(path, core::kSaveFileMaxBytes);
    if (!save) return save.error();
    bus.load_backup(*save);
    fmt::print(stderr, "loaded {}\n", path);
    return {};
}

// The result line, the disassembly around the PC and, when asked, the
// picture.
Status report_frames(core::Machine& machine, const FramesOptions& options) {
    const core::Bus& bus = machine.bus;
    const u64 hash = frame_hash(bus.frame);
    fmt::print(
        "frames: {} hash: {:016x} dispcnt: {:04x} pc: {:08x} mode: {} unhandled_swis: {:x}\n",
        bus.frame_count, hash, bus.io_regs().dispcnt(), machine.cpu.regs[15],
        core::mode_name(machine.cpu.cpsr), bus.unhandled_swi);
    std::fflush(stdout);
    print_disassembly(machine);

    if (options.out_path) {
        const PictureView picture = current_picture(bus);
        Status written = write_file_atomic(
            *options.out_path, encode_ppm(picture.pixels, picture.width, core::kScreenHeight));
        if (!written) return written;
        fmt::print("wrote {}\n", *options.out_path);
    }
    return {};
}

}  // namespace

Status cmd_frames(std::span<const std::string> args) {
    const session::WidescreenChoice widescreen = session::widescreen_from_env();

    FramesOptions options;
    const auto rom_path = read_options(args, options);
    if (!rom_path) return rom_path.error();
    auto image = core::read_cartridge_image(*rom_path);
    if (!image) return image.error();

    std::optional<std::span<const u8>> bios;
    if (options.bios) bios = *options.bios;
    auto machine = core::boot_machine(std::move(*image), bios, command_boot_options());
    core::Bus& bus = machine->bus;
    session::apply_widescreen(bus, widescreen);
    bus.set_keys(static_cast<u16>(options.keys));

    if (options.save_path) {
        if (Status loaded = load_save_file(bus, *options.save_path); !loaded) return loaded;
    }

    const std::optional<std::string> audio_prefix = text_switch("ZOLVAK_DUMP_AUDIO");
    if (audio_prefix) bus.set_audio_capture(true);
    // The sound-driver shadow runs headless only on request; its output is
    // collected (and dumped as .hle.wav) only then.
    const bool hle_armed = env::is_set("ZOLVAK_MP2K");
    if (hle_armed) {
        bus.set_audio_capture(true);
        fmt::print(stderr, "hle: {}\n", sound::arm_engine_hle(*machine, std::nullopt));
    }
    const std::optional<u64> cost_from = frame_switch("ZOLVAK_COST_FROM");
    std::optional<Watch> watch;
    if (const auto address = watch_address()) watch = Watch{*address, std::nullopt};

    CostTable cost;
    AudioCollection audio;
    for (u64 n = 0; n < options.frames; ++n) {
        const u64 f = bus.frame_count;
        if (options.demo) bus.set_keys(translator::demo_keys(f));
        if (options.script) {
            bus.set_keys(options.script->keys_at(f));
            if (Status s = replay_mouse_events(options.script->mouse, bus, f, mouse_replay()); !s) {
                return s;
            }
        }
        if (watch) watch->check(bus, f);
        run_frame(*machine, cost_from && f >= *cost_from ? &cost : nullptr);
        if (audio_prefix || hle_armed) {
            if (Status kept = audio.take_frame(bus, audio_prefix.has_value(), hle_armed); !kept) {
                return kept;
            }
        }
    }

    if (!cost.empty()) print_cost_report(cost);
    print_shadow_statistics(bus);
    if (const sound::RdrvHle* rdrv = bus.rdrv_hle(); rdrv && rdrv->disc_on) {
        fmt::print(stderr, "{}\n", rdrv->print_disc_report());
    }
    if (audio_prefix) {
        if (Status s = write_audio_dump(*audio_prefix, audio, bus); !s) return s;
    }
    if (Status s = dump_memory(bus); !s) return s;

    return report_frames(*machine, options);
}

}  // namespace zolvak::app
