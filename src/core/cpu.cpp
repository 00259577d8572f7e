#include "core/cpu.hpp"

#include <algorithm>

#include "core/memory_map.hpp"

namespace zolvak::core {

namespace {

// Where the BIOS jumps to the cartridge.
constexpr u32 kBootPc = kCartBase;
constexpr u32 kResetCpsr = kIrqDisable | kFiqDisable | kModeSupervisor;

constexpr u32 kFirstBankedReg = 8;
constexpr u32 kBankedRegCount = 5;

}  // namespace

Cpu Cpu::create() {
    Cpu cpu{};
    cpu.regs[kRegSp] = kBootSpSystem;
    cpu.regs[kRegPc] = kBootPc;
    cpu.cpsr = kModeSystem;
    cpu.banked_sp[kBankUser] = kBootSpSystem;
    cpu.banked_sp[kBankIrq] = kBootSpIrq;
    cpu.banked_sp[kBankSupervisor] = kBootSpSupervisor;
    return cpu;
}

Cpu Cpu::with_bios() {
    Cpu cpu{};
    cpu.cpsr = kResetCpsr;
    return cpu;
}

void Cpu::set_cpsr(u32 value) {
    const ModeInfo& from = mode_info(cpsr);
    const ModeInfo& to = mode_info(value);
    if (from.mode_class != to.mode_class) {
        banked_sp[from.bank] = regs[kRegSp];
        banked_lr[from.bank] = regs[kRegLr];
        // The whole group moves even between two non-FIQ modes; saving and
        // loading the same bank then leaves r8-r12 as they were.
        u32* out = from.fiq ? fiq_r8_r12 : usr_r8_r12;
        std::copy_n(regs + kFirstBankedReg, kBankedRegCount, out);
        const u32* in = to.fiq ? fiq_r8_r12 : usr_r8_r12;
        std::copy_n(in, kBankedRegCount, regs + kFirstBankedReg);
        regs[kRegSp] = banked_sp[to.bank];
        regs[kRegLr] = banked_lr[to.bank];
    }
    cpsr = value;
}

}  // namespace zolvak::core
