/*
 * Runs the emulated machine on the interpreter: it builds the machine on the heap, restarts it in
 * place and takes one fully checked step at a time. step_with_checks tests these in order: a
 * halted CPU, the software BIOS's interrupt return, a due interrupt and armed hooks. Only then
 * does it execute one instruction through the decode cache, charging each unit's cycles to the
 * bus. Without a real BIOS, interrupt entry pushes a six-word frame that the return at
 * kSoftIrqReturn pops. The pin helpers read each active sound-driver shadow's keys from the bus.
 */
#include "core/machine.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <new>
#include <span>

#include <fmt/format.h>

#include "core/exec.hpp"
#include "core/trace.hpp"

namespace zolvak::core {
namespace {

inline constexpr u32 kIrqVector = 0x18;
inline constexpr u32 kIrqHandlerPointer = 0x03007FFC;
inline constexpr u32 kIrqFrameBytes = 24;         // r0-r3, r12, return address
inline constexpr u32 kIrqEntryMask = 0xFFFFFF40;  // keeps the flags and F
inline constexpr u32 kIrqEntryBits = kIrqDisable | kModeIrq;
inline constexpr u32 kLatchAfterIrqEntry = 0xE25EF004;
inline constexpr u32 kLatchAfterIrqReturn = 0xE55EC002;
// Cycles charged for an interrupt entered through the real BIOS's vector, and for the software
// path's entry and return, which do the frame's stores and loads in one step.
inline constexpr u64 kRealBiosIrqCost = 3;
inline constexpr u64 kSoftIrqEntryCost = 24;
inline constexpr u64 kSoftIrqReturnCost = 16;

}  // namespace

Machine::Machine(const Cpu& initial_cpu, std::vector<u8> image, const GameHooks& game,
                 std::string image_sha256, const Switches& switches)
    : cpu(initial_cpu), bus(std::move(image), game, std::move(image_sha256), switches), cache() {}

// Plain new, since std::make_unique cannot reach the private constructor.
std::unique_ptr<Machine> Machine::create(std::vector<u8> image, const GameHooks& game,
                                         std::string image_sha256, const Switches& switches) {
    return std::unique_ptr<Machine>(
        new Machine(Cpu::create(), std::move(image), game, std::move(image_sha256), switches));
}

std::unique_ptr<Machine> Machine::create_with_bios(std::vector<u8> image, std::span<const u8> bios,
                                                   const GameHooks& game, std::string image_sha256,
                                                   const Switches& switches) {
    auto machine = std::unique_ptr<Machine>(
        new Machine(Cpu::with_bios(), std::move(image), game, std::move(image_sha256), switches));
    // A longer BIOS is cut to the region's size; a shorter one fills only its own bytes.
    const std::size_t n = std::min(bios.size(), machine->bus.bios.size());
    std::copy_n(bios.begin(), n, machine->bus.bios.begin());
    machine->bus.real_bios = true;
    return machine;
}

// Destroys and rebuilds the Machine in the same storage, so its address stays the same; the game
// hooks, digest and switches go back to their defaults. Because the method is noexcept, a
// constructor that throws here ends the program.
void Machine::restart(std::vector<u8> image) noexcept {
    // The image is the argument's own, never a part of this machine, so it
    // outlives the old machine's end.
    this->~Machine();
    ::new (static_cast<void*>(this)) Machine(Cpu::create(), std::move(image), {}, {}, {});
}

const arm::DecodedInsn* Machine::step_with_checks() {
    u32* r = cpu.regs;

    // A sleeping CPU only moves the clock to the next event and runs it. Once it may wake, the
    // halt ends and this same step goes on to the checks below.
    if (bus.halted) {
        if (bus.sleeping()) {
            bus.sleep_to_next_event();
            bus.run_due_events();
            return nullptr;
        }
        bus.wake();
    }

    // Pops the six words the entry path below pushed, in the same order, and restores the CPSR
    // from the IRQ bank's SPSR.
    if (!bus.real_bios && r[kRegPc] == kSoftIrqReturn && cpu.mode() == kModeIrq) {
        const u32 sp = r[kRegSp];
        r[0] = bus.read32(sp);
        r[1] = bus.read32(sp + 4);
        r[2] = bus.read32(sp + 8);
        r[3] = bus.read32(sp + 12);
        r[12] = bus.read32(sp + 16);
        const u32 ret = bus.read32(sp + 20);
        r[kRegSp] = sp + kIrqFrameBytes;
        cpu.set_cpsr(cpu.current_spsr());
        r = cpu.regs;
        // The frame holds the interrupted pc plus 4, so an interrupt taken at 0x08000100 stored
        // 0x08000104 and resumes at 0x08000100. The mask aligns that address for the restored
        // state.
        r[kRegPc] = (ret - 4) & (cpu.thumb() ? ~1u : ~3u);
        bus.bios_latch = kLatchAfterIrqReturn;
        cache.drop_prefetch();
        bus.advance(kSoftIrqReturnCost);
        return nullptr;
    }

    if (irq_due()) {
        if (trace::iow()) {
            trace::line(fmt::format("IRQDISPATCH f={} line={} if={:04x}{}", bus.frame_count,
                                    bus.current_line(), bus.irq_flags,
                                    bus.real_bios ? " (real bios)" : ""));
        }
        const u32 pc = r[kRegPc];
        const u32 old = cpu.cpsr;
        // The switch to IRQ mode comes before the writes to sp and lr below.
        cpu.set_cpsr((old & kIrqEntryMask) | kIrqEntryBits);
        cpu.spsr[kBankIrq] = old;
        u64 cost;
        if (bus.real_bios) {
            r[kRegLr] = pc + 4;
            cpu.pending_branch = PendingBranch{0, 0};
            r[kRegPc] = kIrqVector;
            cost = kRealBiosIrqCost;
        } else {
            // Six words go below sp, in the layout the return path reads back. lr points at
            // kSoftIrqReturn, so the handler's return lands on the check above.
            const u32 sp = r[kRegSp] - kIrqFrameBytes;
            r[kRegSp] = sp;
            bus.write32(sp, r[0]);
            bus.write32(sp + 4, r[1]);
            bus.write32(sp + 8, r[2]);
            bus.write32(sp + 12, r[3]);
            bus.write32(sp + 16, r[12]);
            bus.write32(sp + 20, pc + 4);
            r[0] = kIoBase;
            r[kRegLr] = kSoftIrqReturn;
            bus.bios_latch = kLatchAfterIrqEntry;
            // The game's handler always runs in ARM state.
            r[kRegPc] = bus.read32(kIrqHandlerPointer) & ~3u;
            cost = kSoftIrqEntryCost;
        }
        cache.drop_prefetch();
        bus.advance(cost);
        return nullptr;
    }

    if (bus.hooks_armed != 0) run_hooks();

    const DecodeEntry& entry = exec_step_cached(cpu, bus, !bus.real_bios, cache);
    bus.advance(entry.cycles);
    return &entry.insn;
}

void Machine::run_hooks() {
    // The game's per-instruction hooks; they may move r15.
    if ((bus.hooks_armed & kHooksGame) != 0) bus.game_hooks.instruction(*this);
    // The key is taken after the game's hook, so a hook that moves r15 decides which pins fire.
    if ((bus.hooks_armed & kHooksPins) != 0) fire_pins(entry_key());
}

namespace {

// The pin keys of each sound-driver shadow that may run; none while it may
// not.
std::span<const u32> mp2k_keys(const Bus& bus) {
    const sound::Mp2kHle* s = bus.mp2k_hle();
    if (s == nullptr || !s->active) return {};
    // The count is capped at the array's size, so a larger pin_count reads no further.
    return std::span(s->pins).first(std::min<std::size_t>(s->pin_count, s->pins.size()));
}

std::span<const u32> gax_keys(const Bus& bus) {
    const sound::GaxHle* s = bus.gax_hle();
    if (s == nullptr || !s->active || !s->engaged) return {};
    return s->later_lineage ? std::span(s->pins) : std::span(&s->v1_pin, 1);
}

std::span<const u32> rdrv_keys(const Bus& bus) {
    const sound::RdrvHle* s = bus.rdrv_hle();
    if (s == nullptr || !s->active || !s->engaged) return {};
    return s->pins;
}

bool holds_key(std::span<const u32> keys, u32 key) {
    return std::find(keys.begin(), keys.end(), key) != keys.end();
}

}  // namespace

bool Machine::pin_at(u32 key) const {
    if ((bus.hooks_armed & kHooksPins) == 0) return false;
    return holds_key(mp2k_keys(bus), key) || holds_key(gax_keys(bus), key) ||
           holds_key(rdrv_keys(bus), key);
}

void Machine::fire_pins(u32 key) {
    if ((bus.hooks_armed & kHooksPins) == 0) return;
    // Each driver is tested on its own, so one key may fire several shadows, in this order.
    if (holds_key(mp2k_keys(bus), key)) bus.mp2k_hook(key);
    if (holds_key(gax_keys(bus), key)) bus.gax_hook(key, cpu.regs[0]);
    if (holds_key(rdrv_keys(bus), key)) bus.rdrv_hook(key);
}

bool Machine::armed_chaining_watched() const {
    // A watch-chaining hook suffices; otherwise only a pin at a chained address needs the watch.
    if ((bus.hooks_armed & kHooksWatchChaining) != 0) return true;
    if ((bus.hooks_armed & kHooksPins) == 0) return false;
    return std::ranges::any_of(mp2k_keys(bus), chained_address) ||
           std::ranges::any_of(gax_keys(bus), chained_address) ||
           std::ranges::any_of(rdrv_keys(bus), chained_address);
}

}  // namespace zolvak::core
