#pragma once
// The ARM7TDMI register file of the emulated console.
//
// Contract: `Cpu` is the first member of `Machine`, and translated code uses
// the machine pointer as its register array: 32-bit words 0-15 are r0-r15 and
// word 16 is the CPSR. The layout is therefore standard-layout, C-compatible
// (plain u32 fields only) and checked below; nothing may move in front of
// `regs` or `cpsr`.
//
// r15 holds the address of the instruction being executed (not the pipeline
// value). While the interpreter executes an instruction, a program-counter
// write goes to `pending_branch`, which the step consumes before it returns,
// so `pending_branch` is empty between steps.
//
// Every mode change goes through `Cpu::set_cpsr`, which swaps the banked
// registers; a direct write of `cpsr` is allowed only when the mode bits stay
// the same (flag updates, the T bit of BX). Emulation thread only.
#include <array>
#include <cstddef>
#include <string_view>
#include <type_traits>

#include "common/types.hpp"

namespace zolvak::core {

// CPSR bits.
inline constexpr u32 kFlagN = 1u << 31;
inline constexpr u32 kFlagZ = 1u << 30;
inline constexpr u32 kFlagC = 1u << 29;
inline constexpr u32 kFlagV = 1u << 28;
inline constexpr u32 kFlagsMask = kFlagN | kFlagZ | kFlagC | kFlagV;
inline constexpr u32 kFlagCShift = 29;
inline constexpr u32 kFlagVShift = 28;
inline constexpr u32 kIrqDisable = 1u << 7;
inline constexpr u32 kFiqDisable = 1u << 6;
inline constexpr u32 kThumbBit = 1u << 5;
inline constexpr u32 kModeMask = 0x1F;

// Mode values of CPSR bits 0-4.
inline constexpr u32 kModeUser = 0x10;
inline constexpr u32 kModeFiq = 0x11;
inline constexpr u32 kModeIrq = 0x12;
inline constexpr u32 kModeSupervisor = 0x13;
inline constexpr u32 kModeAbort = 0x17;
inline constexpr u32 kModeUndefined = 0x1B;
inline constexpr u32 kModeSystem = 0x1F;

// Bank slots of `banked_sp`, `banked_lr` and `spsr`; User and System share 0.
inline constexpr std::size_t kBankCount = 6;
inline constexpr std::size_t kBankUser = 0;
inline constexpr std::size_t kBankFiq = 1;
inline constexpr std::size_t kBankIrq = 2;
inline constexpr std::size_t kBankSupervisor = 3;
inline constexpr std::size_t kBankAbort = 4;
inline constexpr std::size_t kBankUndefined = 5;

inline constexpr u32 kRegSp = 13;
inline constexpr u32 kRegLr = 14;
inline constexpr u32 kRegPc = 15;

// Stacks the BIOS sets up before it jumps to the cartridge: System (shared
// with User), IRQ and Supervisor.
inline constexpr u32 kBootSpSystem = 0x03007F00;
inline constexpr u32 kBootSpIrq = 0x03007FA0;
inline constexpr u32 kBootSpSupervisor = 0x03007FE0;

// What a mode value means for banking. Any mode value outside the six
// exception/user modes behaves as System.
struct ModeInfo {
    u8 mode_class;          // the mode it banks as: 0x10, 0x11, 0x12, 0x13, 0x17, 0x1B or 0x1F
    u8 bank;                // slot in banked_sp / banked_lr / spsr
    bool fiq;               // uses the FIQ copy of r8-r12
    bool has_spsr;          // one of the five exception modes
    std::string_view name;  // "User", "Fiq", "Irq", "Svc", "Abt", "Und" or "Sys"
};

namespace detail {
constexpr ModeInfo mode_entry(u32 mode, std::size_t bank, bool fiq, bool has_spsr,
                              std::string_view name) {
    return ModeInfo{static_cast<u8>(mode), static_cast<u8>(bank), fiq, has_spsr, name};
}

constexpr std::array<ModeInfo, 32> make_mode_table() {
    std::array<ModeInfo, 32> table{};
    for (auto& info : table) info = mode_entry(kModeSystem, kBankUser, false, false, "Sys");
    table[kModeUser] = mode_entry(kModeUser, kBankUser, false, false, "User");
    table[kModeFiq] = mode_entry(kModeFiq, kBankFiq, true, true, "Fiq");
    table[kModeIrq] = mode_entry(kModeIrq, kBankIrq, false, true, "Irq");
    table[kModeSupervisor] = mode_entry(kModeSupervisor, kBankSupervisor, false, true, "Svc");
    table[kModeAbort] = mode_entry(kModeAbort, kBankAbort, false, true, "Abt");
    table[kModeUndefined] = mode_entry(kModeUndefined, kBankUndefined, false, true, "Und");
    return table;
}
}  // namespace detail

inline constexpr std::array<ModeInfo, 32> kModeTable = detail::make_mode_table();

constexpr const ModeInfo& mode_info(u32 cpsr) {
    return kModeTable[cpsr & kModeMask];
}

// The mode's short name for status and trace lines, from CPSR bits 0-4; a
// value with no mode of its own banks as System and is named so.
constexpr std::string_view mode_name(u32 cpsr) {
    return mode_info(cpsr).name;
}

// A program-counter write made by the instruction being executed. Two plain
// words rather than std::optional so the record stays C-compatible.
struct PendingBranch {
    u32 present;  // 0 or 1
    u32 target;
};

struct Cpu {
    u32 regs[16];
    u32 cpsr;
    PendingBranch pending_branch;
    u32 banked_sp[kBankCount];
    u32 banked_lr[kBankCount];
    u32 spsr[kBankCount];  // slot 0 exists but is never used
    u32 usr_r8_r12[5];     // r8-r12 of the other modes while FIQ is current
    u32 fiq_r8_r12[5];     // r8-r12 of FIQ while another mode is current

    // Power-on state without a BIOS image: System mode at the cartridge entry,
    // with the stacks the BIOS would have set up.
    static Cpu create();
    // Power-on state with a BIOS image: Supervisor at the reset vector,
    // IRQ and FIQ masked, everything else zero.
    static Cpu with_bios();

    // Writes the CPSR, swapping r13/r14 (and r8-r12 for FIQ) when the mode
    // class changes. All 32 bits are stored as given, even an unknown mode.
    void set_cpsr(u32 value);

    u32 mode() const { return cpsr & kModeMask; }
    bool thumb() const { return (cpsr & kThumbBit) != 0; }
    u32 carry() const { return (cpsr >> kFlagCShift) & 1u; }

    bool has_spsr() const { return mode_info(cpsr).has_spsr; }
    // The SPSR of the current mode, or the CPSR itself when the mode has none.
    u32 current_spsr() const {
        const ModeInfo& info = mode_info(cpsr);
        return info.has_spsr ? spsr[info.bank] : cpsr;
    }

    // Redirects the program counter at the end of the current step.
    void branch_to(u32 target) {
        pending_branch.present = 1;
        pending_branch.target = target;
    }
    // Register write with the program counter going through the pending branch.
    void write_reg(u32 index, u32 value) {
        if (index == kRegPc) {
            branch_to(value);
        } else {
            regs[index] = value;
        }
    }
};

static_assert(std::is_standard_layout_v<Cpu>);
static_assert(std::is_trivially_copyable_v<Cpu>);
static_assert(offsetof(Cpu, regs) == 0);
static_assert(offsetof(Cpu, cpsr) == 64);
static_assert(offsetof(Cpu, pending_branch) == 68);

}  // namespace zolvak::core
