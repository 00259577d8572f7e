#include "game/qorv_console_hooks.hpp"

#include <atomic>
#include <memory>

#include <fmt/format.h>

#include "core/bus.hpp"
#include "core/identity.hpp"
#include "core/machine.hpp"
#include "core/runtime.hpp"
#include "core/trace.hpp"
#include "game/qorv_battle_mouse.hpp"
#include "game/qorv_diagnostics.hpp"
#include "game/qorv_log.hpp"
#include "game/qorv_movement.hpp"
#include "game/qorv_picture_hooks.hpp"
#include "game/qorv_roster_actions.hpp"
#include "game/qorv_sprites.hpp"
#include "game/qorv_stage.hpp"
#include "game/qorv_state.hpp"
#include "ppu/ppu.hpp"
#include "ppu/sprite_patch.hpp"
#include "ppu/stage.hpp"

namespace zolvak::game {
namespace {

// Destination windows that the game diagnostics report.
inline constexpr u32 kVramFirst = 0x06000000;
inline constexpr u32 kOamFirst = 0x07000000;
inline constexpr u32 kOamLast = 0x070003FF;

constexpr bool in_range(u32 value, u32 first, u32 last) {
    return value >= first && value <= last;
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
    bus.release = identity.release;
    const core::GameSwitches& switches = bus.switches.game;
    bus.bg_edge = ppu::bg_patch_mode(identity, switches);
    bus.sprite_patch = ppu::SpritePatch::create(identity, switches);
    bus.stage = ppu::StageState::create(identity, switches);
    bus.map_planes = ppu::MapPlanes{};
    core::GameState& state = qorv_state(bus);
    state.movement = MovementPatch::create(identity, switches);
    state.battle_mouse = BattleMouse::create(bus.rom, identity.release, switches);
    if (core::trace::oam_log()) {
        state.qorv_log = std::make_unique<QorvLog>();
        state.qorv_log->movement_dump = switches.movement_dump;
    }
    bus.writes_watched = state.qorv_log != nullptr;
    return identity.release != core::ImageRelease::Unsupported || state.qorv_log != nullptr;
}

u32 armed(const core::Bus& bus) noexcept {
    u32 bits = 0;
    if (core::trace::oam_log()) bits |= core::kHookOamTrace;
    if (qorv_state(bus).battle_mouse.active) bits |= core::kHookBattleMouse;
    if (bus.sprite_patch.layout) bits |= core::kHookSprites;
    if (qorv_state(bus).qorv_log) bits |= core::kHookGameLog;
    return bits;
}

void instruction(core::Machine& machine) noexcept {
    battle_pc_hook(machine);
    // The visibility answer first: it may rewrite r0 at the routine's return
    // point before the producers look at the instruction.
    ppu::qorv_sprites::on_wide_hook(machine);
    ppu::qorv_sprites::on_step(machine);
    qorv_log_hook(machine, machine.cpu.regs[core::kRegPc], false);
}

void handover(core::Machine& machine) noexcept {
    core::Bus& bus = machine.bus;
    if ((bus.hooks_armed & core::kHookSprites) != 0) ppu::qorv_sprites::on_step(machine);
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
    if ((armed & core::kHookBattleMouse) != 0 &&
        qorv_state(machine.bus).battle_mouse.needs_interpreter(pc)) {
        return true;
    }
    return (armed & core::kHookSprites) != 0 && ppu::qorv_sprites::native_guard(machine, pc);
}

// The game log's "QORVLOG2" notification, or the sprite patch's "QORVSPR1"
// guard. Without a patch layout (every image that is not a supported
// release) the sprite hook does nothing and the guard lets the translated
// block run.
u32 guard(core::Machine& machine, u32 addr, u64 tag) noexcept {
    if (tag == core::kTagGameLog) {
        qorv_log_hook(machine, addr, true);
        return 1;
    }
    ppu::qorv_sprites::on_guard_hook(machine, addr);
    return ppu::qorv_sprites::native_guard(machine, addr) ? 1u : 0u;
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
    if (in_range(t.dst_raw, kVramFirst, kOamLast)) {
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
    ppu::capture_from_dma(bus.stage, t.src, t.dst, t.units, t.unit_size, t.control, bus.ewram,
                          bus.vram);
    const bool widened = bus.margins().widened();
    ppu::qorv_sprites::track_oam_dma(bus, t.src, t.dst, u64{t.units} * t.unit_size, widened);
    if (core::trace::oam_log() && in_range(t.dst, kOamFirst, kOamLast) &&
        bus.frame_count % core::kDiagnosticFrames == 0) {
        ppu::report_host_tiles(bus);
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
// over the next frames; only their switch-driven flags survive.
void state_loaded(core::Bus& bus) {
    const core::ImageIdentity identity = identity_of(bus);
    const core::GameSwitches& switches = bus.switches.game;
    bus.sprite_patch = ppu::SpritePatch::create(identity, switches);
    core::GameState& state = qorv_state(bus);
    const u8 movement_enabled = state.movement.enabled;
    state.movement = MovementPatch::create(identity, switches);
    state.movement.enabled = movement_enabled;
    const bool stage_enabled = bus.stage.enabled;
    bus.stage = ppu::StageState::create(identity, switches);
    bus.stage.enabled = stage_enabled;
    // Nothing the mouse layer saved from the old timeline may be restored
    // into the new one.
    reset_battle_mouse_for_load(state.battle_mouse);
    state.battle_result_flag = false;
}

constexpr core::GameHooks kQorvGameHooks{
    .attach = attach,
    .armed = armed,
    .instruction = instruction,
    .handover = handover,
    .wants_interpreter = wants_interpreter,
    .guard = guard,
    .native_write = native_write,
    .bus_access = bus_access,
    .frame_sample = frame_sample,
    .dma_enabled = dma_enabled,
    .dma_begin = dma_begin,
    .dma_done = dma_done,
    .state_loaded = state_loaded,
    .picture = &ppu::kQorvPictureHooks,
    .code = {.guarded_code = ppu::qorv_sprites::kGuardedCode,
             .sprite_list_routines = kSpriteListRoutines},
};

}  // namespace

const core::GameHooks& qorv_game_hooks() {
    return kQorvGameHooks;
}

}  // namespace zolvak::game
