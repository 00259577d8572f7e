#include "game/qorv_console_hooks.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "core/bus.hpp"
#include "core/bytes.hpp"
#include "core/identity.hpp"
#include "core/machine.hpp"
#include "core/runtime.hpp"
#include "core/trace.hpp"
#include "game/qorv_addresses.hpp"
#include "game/qorv_battle_mouse.hpp"
#include "game/qorv_diagnostics.hpp"
#include "game/qorv_identity.hpp"
#include "game/qorv_log.hpp"
#include "game/qorv_movement.hpp"
#include "game/qorv_picture_hooks.hpp"
#include "game/qorv_roster_actions.hpp"
#include "game/qorv_sprite_patch.hpp"
#include "game/qorv_sprites.hpp"
#include "game/qorv_stage.hpp"
#include "game/qorv_stage_state.hpp"
#include "game/qorv_state.hpp"
#include "ppu/ppu.hpp"

namespace zolvak::game {
namespace {

// Destination windows that the game diagnostics report.
using core::kOamBase;
using core::kVramBase;
inline constexpr u32 kOamLast = kOamBase + core::kOamSize - 1;

constexpr bool in_range(u32 value, u32 first, u32 last) {
    return value >= first && value <= last;
}

// Thumb entry points of the game's sprite routines.
inline constexpr std::array<u32, 3> kSpriteEntryKeys{kProducerThird, kProducerFirst,
                                                     kProducerSecond};
inline constexpr u32 kStackWords = 6;
inline constexpr u32 kRegionOffsetMask = 0x00FFFFFF;

// A word of work RAM, read without mirroring; none outside the arrays.
std::optional<u32> ram_word(const core::Bus& bus, u32 address) {
    const u32 offset = address & kRegionOffsetMask;
    std::span<const u8> memory;
    switch (core::region_of(address)) {
        case core::Region::Ewram:
            memory = bus.ewram;
            break;
        case core::Region::Iwram:
            memory = bus.iwram;
            break;
        default:
            return std::nullopt;
    }
    if (std::size_t{offset} + 4 > memory.size()) return std::nullopt;
    return core::load_le32(memory, offset);
}

// Before each instruction the game hears of: with QORV_OAM_LOG on, every
// 30th frame, prints the arguments and stack of the game's sprite routines
// at their entry points. `key` is r15 with bit 0 set in Thumb state.
void sprite_entry_trace(const core::Machine& machine, u32 key) {
    const core::Bus& bus = machine.bus;
    if (!core::trace::oam_log() || bus.frame_count % core::kDiagnosticFrames != 0) return;
    if (std::find(kSpriteEntryKeys.begin(), kSpriteEntryKeys.end(), key) ==
        kSpriteEntryKeys.end()) {
        return;
    }
    const u32* r = machine.cpu.regs;
    std::string stack = "[";
    for (u32 i = 0; i < kStackWords; ++i) {
        if (i != 0) stack += ", ";
        const std::optional<u32> word = ram_word(bus, r[core::kRegSp] + 4 * i);
        stack += word ? fmt::format("Some({})", *word) : std::string("None");
    }
    stack += "]";
    core::trace::line(
        fmt::format("QORV_SPRITE_ENTRY frame={} key=0x{:08X} lr=0x{:08X} r0=0x{:08X} "
                    "r1=0x{:08X} r2=0x{:08X} r3=0x{:08X} stack={}",
                    bus.frame_count, key, r[core::kRegLr], r[0], r[1], r[2], r[3], stack));
}

// The game log, or null while it is off.
QorvLog* game_log(core::Bus& bus) {
    return qorv_state(bus).qorv_log.get();
}

// The image's identity for the game's modules. The bus keeps the digest, so
// the image is hashed at most once, and not at all when the build names no
// release it could be.
core::ImageIdentity identity_of(core::Bus& bus) {
    const core::IdentityTable& table = core::shipped_identity_table();
    if (!core::names_a_release(table)) return core::ImageIdentity::of_digest(bus.rom, {}, table);
    return core::ImageIdentity::of_digest(bus.rom, bus.image_digest(), table);
}

// The game's modules decide from the image whether they act at all; the
// image is identified once, for all of them.
bool attach(core::Bus& bus) {
    const core::ImageIdentity identity = identity_of(bus);
    core::GameState& state = qorv_state(bus);
    state.release = identity.release;
    state.switches = carried_switches(bus.switches);
    const GameSwitches& switches = state.switches;
    state.bg_edge = bg_patch_mode(identity, switches);
    state.sprite_patch = SpritePatch::create(identity, switches);
    state.stage = StageState::create(identity, switches);
    state.map_planes = MapPlanes{};
    state.movement = MovementPatch::create(identity, switches);
    state.battle_mouse = BattleMouse::create(bus.rom, identity.release, switches);
    if (core::trace::oam_log()) {
        state.qorv_log = std::make_unique<QorvLog>();
        state.qorv_log->movement_dump = switches.movement_dump;
    }
    bus.watch_writes(state.qorv_log != nullptr);
    return identity.release != core::ImageRelease::Unsupported || state.qorv_log != nullptr;
}

u32 armed(const core::Bus& bus) noexcept {
    u32 bits = 0;
    if (core::trace::oam_log()) bits |= core::kHookGameEntries;
    if (qorv_state(bus).battle_mouse.active) bits |= core::kHookGameWatch;
    if (qorv_state(bus).sprite_patch.layout) bits |= core::kHookGameGuard;
    if (qorv_state(bus).qorv_log) bits |= core::kHookGameWrites;
    return bits;
}

void instruction(core::Machine& machine) noexcept {
    sprite_entry_trace(machine, machine.entry_key());
    battle_pc_hook(machine);
    // The visibility answer first: it may rewrite r0 at the routine's return
    // point before the producers look at the instruction.
    qorv_sprites::on_wide_hook(machine);
    qorv_sprites::on_step(machine);
    qorv_log_hook(machine, machine.cpu.regs[core::kRegPc], false);
}

void handover(core::Machine& machine) noexcept {
    core::Bus& bus = machine.bus;
    if ((bus.hooks_armed & core::kHookGameGuard) != 0) qorv_sprites::on_step(machine);
    const u32 pc = machine.cpu.regs[core::kRegPc];
    // A "QORVLOG2" guard just before this hand-over already ran the game-log
    // hook for this instruction; the marker keeps it from running twice.
    if (QorvLog* log = game_log(bus); log != nullptr && !log->take_marker(pc)) {
        qorv_log_hook(machine, pc, false);
    }
}

// The battle mouse while an action is pending, and the sprite patch at its
// routines, observe instructions on the interpreter only.
bool wants_interpreter(core::Machine& machine, u32 pc) noexcept {
    const u32 armed = machine.bus.hooks_armed;
    if ((armed & core::kHookGameWatch) != 0 &&
        qorv_state(machine.bus).battle_mouse.needs_interpreter(pc)) {
        return true;
    }
    return (armed & core::kHookGameGuard) != 0 && qorv_sprites::native_guard(machine, pc);
}

// A dispatcher entry: the entry trace, then as `wants_interpreter`.
bool entered(core::Machine& machine, u32 pc) noexcept {
    sprite_entry_trace(machine, machine.entry_key());
    return wants_interpreter(machine, pc);
}

// The game log's "QORVLOG2" notification, or the sprite patch's "QORVSPR1"
// guard. Without a patch layout (every image that is not a supported
// release) the sprite hook does nothing and the guard lets the translated
// block run.
u32 guard(core::Machine& machine, u32 addr, u64 tag) noexcept {
    if (tag == core::kTagGameNotify) {
        qorv_log_hook(machine, addr, true);
        return 1;
    }
    qorv_sprites::on_guard_hook(machine, addr);
    return qorv_sprites::native_guard(machine, addr) ? 1u : 0u;
}

void native_write(core::Machine& machine, u32 addr) noexcept {
    core::Bus& bus = machine.bus;
    if (QorvLog* log = game_log(bus)) {
        log->on_native_write(bus.frame_count, addr, machine.cpu.regs, machine.cpu.cpsr);
    }
}

void dma_enabled(core::Bus& bus, u32 channel) noexcept {
    if (QorvLog* log = game_log(bus)) log->dma_callers[channel] = log->last_insn;
}

void dma_begin(core::Bus& bus, const core::DmaTransfer& t) noexcept {
    QorvLog* log = game_log(bus);
    if (log == nullptr) return;
    if (in_range(t.dst_raw, kVramBase, kOamLast)) {
        const InsnContext& who = log->dma_callers[t.channel];
        core::trace::line(fmt::format(
            "QORV_DMA_CALLER frame={} channel={} src=0x{:08X} dst=0x{:08X} count={} unit={} "
            "timing={} arm_pc=0x{:08X} arm_lr=0x{:08X} arm_mode={}",
            bus.frame_count, t.channel, t.src, t.dst, t.units, t.unit_size,
            core::dma_timing(t.control), who.pc, who.lr, who.thumb ? "Thumb" : "ARM"));
    }
    ++log->dma_depth;
}

// Map capture, movement, OAM tracking and the host-tile report look at
// every finished transfer.
void dma_done(core::Bus& bus, const core::DmaTransfer& t) noexcept {
    qorv_state(bus).movement.on_dma(t.src, t.dst, t.units, t.unit_size, t.control, bus.ewram,
                                    bus.vram);
    capture_from_dma(qorv_state(bus).stage, t.src, t.dst, t.units, t.unit_size, t.control,
                     bus.ewram, bus.vram);
    const bool widened = bus.margins().widened();
    qorv_sprites::track_oam_dma(bus, t.src, t.dst, u64{t.units} * t.unit_size, widened);
    if (core::trace::oam_log() && in_range(t.dst, kOamBase, kOamLast) &&
        bus.frame_count % core::kDiagnosticFrames == 0) {
        report_host_tiles(bus);
    }
    if (QorvLog* log = game_log(bus)) --log->dma_depth;
}

void bus_access(core::Bus& bus, u32 address, u32 size, u32 value) noexcept {
    if (QorvLog* log = game_log(bus)) log->on_bus_access(bus.frame_count, address, size, value);
}

void frame_sample(core::Bus& bus) noexcept {
    if (QorvLog* log = game_log(bus)) {
        log->sample(bus.frame_count, bus.io_regs(), bus.ewram, bus.iwram, bus.vram);
    }
}

// The game modules rebuild their per-machine data from the running image
// over the next frames; only their switch-driven flags and the player's
// text-box style survive.
void state_loaded(core::Bus& bus) {
    // The surface epoch only grows, so consumers keyed on it see a change.
    core::GameState& state = qorv_state(bus);
    state.screen.reset_for_load();
    const u64 epoch = state.map_planes.epoch;
    state.map_planes = MapPlanes{};
    state.map_planes.epoch = epoch;
    const core::ImageIdentity identity = identity_of(bus);
    const GameSwitches& switches = state.switches;
    state.sprite_patch = SpritePatch::create(identity, switches);
    const u8 movement_enabled = state.movement.enabled;
    state.movement = MovementPatch::create(identity, switches);
    state.movement.enabled = movement_enabled;
    const bool stage_enabled = state.stage.enabled;
    state.stage = StageState::create(identity, switches);
    state.stage.enabled = stage_enabled;
    // Nothing the mouse layer saved from the old timeline may be restored
    // into the new one.
    reset_battle_mouse_for_load(state.battle_mouse);
    state.battle_result_flag = false;
}

// The translator compiles the guarded blocks into a release every gate
// accepts.
bool accepts_image(std::span<const u8> image, std::string_view image_sha256) {
    return identify_image_with_digest(image, image_sha256);
}

constexpr core::GameHooks kQorvGameHooks{
    .attach = attach,
    .armed = armed,
    .instruction = instruction,
    .handover = handover,
    .wants_interpreter = wants_interpreter,
    .entered = entered,
    .guard = guard,
    .native_write = native_write,
    .bus_access = bus_access,
    .frame_sample = frame_sample,
    .dma_enabled = dma_enabled,
    .dma_begin = dma_begin,
    .dma_done = dma_done,
    .state_loaded = state_loaded,
    .accepts_image = accepts_image,
    .picture = &kQorvPictureHooks,
    .code = {.guarded_code = qorv_sprites::kGuardedCode,
             .sprite_list_routines = kSpriteListRoutines},
};

}  // namespace

const core::GameHooks& qorv_game_hooks() {
    return kQorvGameHooks;
}

}  // namespace zolvak::game
