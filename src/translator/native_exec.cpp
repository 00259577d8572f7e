#include "translator/native_exec.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include "common/env.hpp"
#include "common/switches.hpp"
#include "core/cpu.hpp"
#include "core/memory_map.hpp"
#include "core/trace.hpp"
#include "ppu/qorv_sprites.hpp"
#include "translator/label_recording.hpp"

namespace zolvak::translator {

std::atomic<bool> FULL_TRANSLATION{false};
std::atomic<bool> RECORD_LABELS{false};

namespace {

using core::Bus;
using core::Machine;

constexpr u32 kNoAddress = 0xFFFFFFFF;
constexpr u32 kTopIwram = 0x03;

u32 entry_key(const Machine& machine) {
    return machine.cpu.regs[core::kRegPc] | (machine.cpu.thumb() ? 1u : 0u);
}

bool in_iwram(u32 pc) {
    return (pc >> 24) == kTopIwram;
}

// Situations only the interpreter's step handles: the halt wait, the return
// from the software interrupt dispatcher and an interrupt entry.
bool interpreter_due(const Machine& machine) {
    const Bus& bus = machine.bus;
    const core::Cpu& cpu = machine.cpu;
    if (bus.halted) return true;
    if (!bus.real_bios && cpu.regs[core::kRegPc] == core::kSoftIrqReturn &&
        cpu.mode() == core::kModeIrq) {
        return true;
    }
    return bus.irq_master != 0 && (bus.irq_enable & bus.irq_flags) != 0 &&
           (cpu.cpsr & core::kIrqDisable) == 0;
}

// Game hooks that observe instructions on the interpreter only: the battle
// mouse while an action is pending, and the sprite patch at its routines.
bool hooks_want_interpreter(Machine& machine, u32 pc) {
    return machine.bus.battle_mouse.needs_interpreter(pc) ||
           ppu::qorv_sprites::native_guard(machine, pc);
}

// Sound-driver entry pins, with the conditions the interpreter's step uses.
bool mp2k_pin(const Bus& bus, u32 key) {
    const sound::Mp2kHle* s = bus.mp2k_hle.get();
    if (s == nullptr || !s->active) return false;
    const auto pins = std::span(s->pins).first(std::min<std::size_t>(s->pin_count, s->pins.size()));
    return std::find(pins.begin(), pins.end(), key) != pins.end();
}

bool gax_pin(const Bus& bus, u32 key) {
    const sound::GaxHle* s = bus.gax_hle.get();
    if (s == nullptr || !s->active || !s->engaged) return false;
    return s->later_lineage ? std::find(s->pins.begin(), s->pins.end(), key) != s->pins.end()
                            : s->v1_pin == key;
}

bool rdrv_pin(const Bus& bus, u32 key) {
    const sound::RdrvHle* s = bus.rdrv_hle.get();
    if (s == nullptr || !s->active || !s->engaged) return false;
    return std::find(s->pins.begin(), s->pins.end(), key) != s->pins.end();
}

void run_engine_pins(Machine& machine, u32 key) {
    Bus& bus = machine.bus;
    if (mp2k_pin(bus, key)) bus.mp2k_hook(key);
    if (gax_pin(bus, key)) bus.gax_hook(key, machine.cpu.regs[0]);
    if (rdrv_pin(bus, key)) bus.rdrv_hook(key);
}

bool engine_pin_at(const Bus& bus, u32 key) {
    return mp2k_pin(bus, key) || gax_pin(bus, key) || rdrv_pin(bus, key);
}

extern "C" u32 dispatch_chain_gate(void* m) noexcept {
    Machine& machine = *static_cast<Machine*>(m);
    if (core::chain_gate(m) != 0 || interpreter_due(machine)) return 1;
    // The dispatcher calls the sprite entry trace at every entry.
    if (core::trace::oam_log()) return 1;
    const u32 pc = machine.cpu.regs[core::kRegPc];
    if (hooks_want_interpreter(machine, pc)) return 1;
    return engine_pin_at(machine.bus, entry_key(machine)) ? 1u : 0u;
}

[[noreturn]] void missing_block_defect(u32 pc, bool thumb) {
    fmt::print(stderr,
               "DEFECT: full zolvak missing native code at {:08x} ({}) \u2014 this code path is "
               "not covered by the package's translation. Report this address to the packager "
               "(it becomes a label; the rebuilt package covers it).\n",
               pc & ~1u, thumb ? "thumb" : "arm");
    std::fflush(stderr);
    std::exit(2);
}

}  // namespace

const core::RtApi& dispatch_api() {
    static const core::RtApi api = [] {
        core::RtApi table = core::RT_API;
        table.chain_gate = dispatch_chain_gate;
        return table;
    }();
    return api;
}

NativeCounts run_native(Machine& machine, const BlockTable& table, u64 step_limit) {
    Bus& bus = machine.bus;
    core::Cpu& cpu = machine.cpu;
    bus.frame_ready = false;
    const bool iwram_tracing = env::is_set("ZOLVAK_TRACE_IWRAM");
    NativeCounts counts;
    if (step_limit == 0) return counts;

    const core::RtApi* api = &dispatch_api();
    const bool full_translation = FULL_TRANSLATION.load(std::memory_order_relaxed);
    const bool record_labels = RECORD_LABELS.load(std::memory_order_relaxed);
    const bool note_fallbacks = record_labels || trace_fallback_enabled();
    u32 expected_next = kNoAddress;

    for (u64 steps = 1;; ++steps) {
        if (interpreter_due(machine)) {
            machine.step();
        } else {
            const u32 pc = cpu.regs[core::kRegPc];
            const u32 key = entry_key(machine);
            core::sprite_entry_trace(machine, key);
            if (hooks_want_interpreter(machine, pc)) {
                machine.step();
            } else {
                if (bus.real_bios) bus.in_bios = pc < core::kBiosSize;
                // Where no block starts the interpreter's step runs the
                // instruction and fires the pins itself: firing them here too
                // would count each driver call twice.
                const BlockFn block = table.lookup(key);
                if (block) run_engine_pins(machine, key);
                if (block) {
                    if (iwram_tracing && in_iwram(pc)) record_iwram_native(key);
                    block(api, &machine);
                    ++counts.native;
                    expected_next = kNoAddress;
                } else if (full_translation) {
                    missing_block_defect(pc, (key & 1u) != 0);
                } else if (note_fallbacks) {
                    if ((pc & ~1u) != expected_next && record_fallback(key) && in_iwram(pc) &&
                        record_labels) {
                        record_iwram_capture(bus.iwram, key);
                    }
                    const std::optional<arm::DecodedInsn> insn = machine.step();
                    expected_next = insn ? insn->addr + (insn->thumb ? 2u : 4u) : kNoAddress;
                    ++counts.fallbacks;
                } else {
                    machine.step();
                    ++counts.fallbacks;
                }
            }
        }
        if (bus.frame_ready || steps >= step_limit) return counts;
    }
}

}  // namespace zolvak::translator
