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
#include "translator/c_interface.hpp"
#include "translator/label_recording.hpp"

// The runtime's copies of the prelude's shared helpers, compiled from the
// prelude's text by the build (`hosted_helpers_source`).
extern "C" {
using zolvak::u32;
using zolvak::core::RtApi;
u32 zcg_r8(const RtApi* a, void* m, u32 due, u32 x) noexcept;
u32 zcg_r16(const RtApi* a, void* m, u32 due, u32 x) noexcept;
u32 zcg_r32(const RtApi* a, void* m, u32 due, u32 x) noexcept;
void zcg_w8(const RtApi* a, void* m, u32 due, u32 x, u32 v) noexcept;
void zcg_w16(const RtApi* a, void* m, u32 due, u32 x, u32 v) noexcept;
void zcg_w32(const RtApi* a, void* m, u32 due, u32 x, u32 v) noexcept;
const u32* zcg_ldm(const RtApi* a, void* m, u32 due, u32 x, u32* v, u32 n) noexcept;
void zcg_stm(const RtApi* a, void* m, u32 due, u32 x, const u32* v, u32 n) noexcept;
u32 zcg_leave(const RtApi* a, void* m, u32 due, u32 t) noexcept;
u32 zcg_bx(const RtApi* a, void* m, u32 n, u32 t) noexcept;
u32 zcg_ret(const RtApi* a, void* m, u32 due, u32 costs, u32 lists, u32 how) noexcept;
void zcg_st2(const RtApi* a, void* m, u32 due, u32 x, u32 v0, u32 v1) noexcept;
int zcg_enter(const RtApi* a, void* m, u32 n, u32 zd) noexcept;
u32 zcg_pop_pc(const RtApi* a, void* m, u32 due, u32 tail, u32 lists) noexcept;
u32 zcg_pop_bx(const RtApi* a, void* m, u32 due, u32 costs, u32 lists) noexcept;
}

namespace zolvak::translator {

namespace {

// Layout-identical to the prelude's `RtApi`: the runtime's members, then the
// shared helpers in `kHostedHelpers` order.
struct HostedApi {
    core::RtApi rt;
    decltype(&zcg_r8) r8;
    decltype(&zcg_r16) r16;
    decltype(&zcg_r32) r32;
    decltype(&zcg_w8) w8;
    decltype(&zcg_w16) w16;
    decltype(&zcg_w32) w32;
    decltype(&zcg_ldm) ldm;
    decltype(&zcg_stm) stm;
    decltype(&zcg_leave) leave;
    decltype(&zcg_bx) bx;
    decltype(&zcg_ret) ret;
    decltype(&zcg_st2) st2;
    decltype(&zcg_enter) enter;
    decltype(&zcg_pop_pc) pop_pc;
    decltype(&zcg_pop_bx) pop_bx;
};
static_assert(std::is_standard_layout_v<HostedApi>);
static_assert(offsetof(HostedApi, r8) == sizeof(core::RtApi));
static_assert(sizeof(HostedApi) == sizeof(core::RtApi) + kHostedHelpers.size() * sizeof(void*));

// The runtime's table with its copies of the shared helpers.
HostedApi hosted_api() {
    return {core::RT_API, zcg_r8,    zcg_r16, zcg_r32, zcg_w8,  zcg_w16,   zcg_w32,    zcg_ldm,
            zcg_stm,      zcg_leave, zcg_bx,  zcg_ret, zcg_st2, zcg_enter, zcg_pop_pc, zcg_pop_bx};
}

}  // namespace

std::atomic<bool> FULL_TRANSLATION{false};
std::atomic<bool> RECORD_LABELS{false};

namespace {

using core::Bus;
using core::Machine;

constexpr u32 kNoAddress = 0xFFFFFFFF;

bool in_iwram(u32 pc) {
    return (pc >> 24) == core::kTopIwram;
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
    return machine.irq_due();
}

// Game hooks that observe instructions on the interpreter only (the game
// answers for its armed hooks).
bool hooks_want_interpreter(Machine& machine, u32 pc) {
    return (machine.bus.hooks_armed & core::kHooksGame) != 0 &&
           machine.bus.game_hooks.wants_interpreter(machine, pc);
}

// At a dispatcher entry with game hooks armed: the game hears of the entry,
// and answers whether a hook must see this address on the interpreter.
bool hooks_take_entry(Machine& machine, u32 pc) {
    if ((machine.bus.hooks_armed & core::kHooksGame) == 0) return false;
    return machine.bus.game_hooks.entered(machine, pc);
}

extern "C" u32 dispatch_chain_gate(void* m) noexcept {
    Machine& machine = *static_cast<Machine*>(m);
    const Bus& bus = machine.bus;
    if (bus.frame_ready() || interpreter_due(machine)) return 1;
    const u32 armed = bus.hooks_armed;
    if (armed == 0) return 0;
    // The game hears of every entry.
    if ((armed & core::kHookGameEntries) != 0) return 1;
    if (hooks_want_interpreter(machine, machine.cpu.regs[core::kRegPc])) return 1;
    return machine.pin_at(machine.entry_key()) ? 1u : 0u;
}

}  // namespace

std::string missing_block_text(u32 key) {
    return fmt::format(
        "DEFECT: full zolvak missing native code at {:08x} ({}) \u2014 this code path is not "
        "covered by the package's translation. Report this address to the packager (it becomes "
        "a label; the rebuilt package covers it).",
        key & ~1u, (key & 1u) != 0 ? "thumb" : "arm");
}

const core::RtApi& translated_api() {
    static const HostedApi api = hosted_api();
    return api.rt;
}

const core::RtApi& dispatch_api() {
    static const HostedApi api = [] {
        HostedApi table = hosted_api();
        table.rt.chain_gate = dispatch_chain_gate;
        return table;
    }();
    return api.rt;
}

NativeCounts run_native(Machine& machine, const BlockTable& table, u64 step_limit,
                        DispatchCost* cost) {
    Bus& bus = machine.bus;
    core::Cpu& cpu = machine.cpu;
    bus.begin_frame();
    NativeCounts counts;
    if (step_limit == 0) return counts;
    bus.arm_hooks();

    const bool iwram_tracing = env::is_set("ZOLVAK_TRACE_IWRAM");
    const core::RtApi* api = &dispatch_api();
    const bool full_translation = FULL_TRANSLATION.load(std::memory_order_relaxed);
    const bool record_labels = RECORD_LABELS.load(std::memory_order_relaxed);
    const bool note_fallbacks = record_labels || trace_fallback_enabled();
    u32 expected_next = kNoAddress;

    for (u64 steps = 1;; ++steps) {
        const u32 pc = cpu.regs[core::kRegPc];
        const u64 before = bus.cycles;
        if (interpreter_due(machine) || hooks_take_entry(machine, pc)) {
            machine.step();
        } else if (const u32 key = machine.entry_key();
                   const BlockEntry block = table.lookup(key)) {
            bus.follow_pc(pc);
            // A block's entry fires the pins there, once; the interpreter's
            // step fires those of the addresses it runs.
            machine.fire_pins(key);
            if (iwram_tracing && in_iwram(pc)) record_iwram_native(key);
            machine.cache.drop_prefetch();
            machine.refresh_gate();
            machine.gate.call_budget = core::NativeGate::kNativeCallDepth;
            block(api, &machine);
            ++counts.native;
            expected_next = kNoAddress;
        } else if (full_translation) {
            counts.missing_entry = key;
            machine.catch_up_samples();
            return counts;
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
        if (cost != nullptr) (*cost)[pc] += bus.cycles - before;
        if (bus.frame_ready() || steps >= step_limit) {
            // Samples the gate let translated code pass are owed up to the
            // clock: whoever looks next (a saved state, the mixer) sees them.
            machine.catch_up_samples();
            return counts;
        }
    }
}

}  // namespace zolvak::translator
