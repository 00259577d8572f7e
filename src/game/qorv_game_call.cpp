#include "game/qorv_game_call.hpp"

#include <algorithm>
#include <vector>

#include "core/bus.hpp"
#include "core/cpu.hpp"
#include "core/exec.hpp"
#include "core/memory_map.hpp"
#include "game/guest_mem.hpp"
#include "game/qorv_addresses.hpp"

namespace zolvak::game {
namespace {

// The return address: a Thumb address in the scratch area, so that the
// routine's final `pop {pc}` or `bx lr` lands on an address no game code
// uses while the scratch bytes are ours.
constexpr u32 kReturnPc = kScratchStackBase;
constexpr u32 kReturnLr = kReturnPc | 1u;
// System mode, Thumb, interrupts masked: the temporary CPU never takes one.
constexpr u32 kCallCpsr = 0xBF;

constexpr u16 kPushLrMask = 0xFF00;
constexpr u16 kPushLr = 0xB500;

core::Cpu call_cpu(const GameCall& call) {
    core::Cpu cpu{};
    std::copy(call.args.begin(), call.args.end(), cpu.regs);
    cpu.regs[core::kRegSp] = call.sp;
    cpu.regs[core::kRegLr] = kReturnLr;
    cpu.regs[core::kRegPc] = call.entry & ~1u;
    cpu.cpsr = kCallCpsr;
    // The other modes' stacks as the BIOS left them.
    cpu.banked_sp[core::kBankUser] = core::kBootSpSystem;
    cpu.banked_sp[core::kBankIrq] = core::kBootSpIrq;
    cpu.banked_sp[core::kBankSupervisor] = core::kBootSpSupervisor;
    return cpu;
}

}  // namespace

GameCall slot_routine_call(u32 entry, std::array<u32, 3> args) {
    return GameCall{entry,
                    args,
                    kSlotCallStackTop,
                    kScratchStackBase - core::kIwramBase,
                    kSlotCallStackTop - core::kIwramBase,
                    2048};
}

GameCall list_routine_call(u32 entry, std::array<u32, 3> args) {
    return GameCall{entry,
                    args,
                    kListCallStackTop,
                    kScratchStackBase - core::kIwramBase,
                    kListCallStackTop - core::kIwramBase,
                    200000};
}

bool routine_prologue_at(const core::Bus& bus, u32 entry) {
    const u32 address = entry & ~1u;
    if (address < core::kCartBase) return false;
    const std::optional<u16> first = GuestMem(bus).u16_at(address);
    return first && (*first & kPushLrMask) == kPushLr;
}

bool run_game_routine(core::Bus& bus, const GameCall& call) {
    if (call.needs_prologue && !routine_prologue_at(bus, call.entry)) return false;
    const auto scratch =
        std::span(bus.iwram).subspan(call.scratch_begin, call.scratch_end - call.scratch_begin);
    const std::vector<u8> saved(scratch.begin(), scratch.end());
    core::Cpu cpu = call_cpu(call);
    // An entry already at the return address has nothing to run.
    for (u32 step = 0; step < call.step_bound && cpu.regs[core::kRegPc] != kReturnPc; ++step) {
        core::exec_step(cpu, bus, !bus.real_bios, nullptr);
    }
    const bool returned = cpu.regs[core::kRegPc] == kReturnPc;
    std::copy(saved.begin(), saved.end(), scratch.begin());
    return returned;
}

bool call_game_routine(core::Bus& bus, u32 entry, std::array<u32, 3> args) {
    return run_game_routine(bus, list_routine_call(entry, args));
}

}  // namespace zolvak::game
