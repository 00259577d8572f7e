// Data processing, multiplies and the PSR transfers.
#include "core/exec_ops.hpp"

namespace zolvak::core::exec {

namespace {

using arm::DecodedInsn;
using arm::DpOp;

struct AluOut {
    u32 value;
    u32 carry;
    u32 overflow;
};

// x + y + carry_in with the carry out of bit 31 and signed overflow. Every
// subtraction runs through here as x + NOT y + carry, which gives the ARM
// "no borrow" carry directly.
constexpr AluOut add_with_carry(u32 x, u32 y, u32 carry_in) {
    const u64 wide = static_cast<u64>(x) + y + carry_in;
    const u32 r = static_cast<u32>(wide);
    return {r, static_cast<u32>(wide >> 32), (~(x ^ y) & (x ^ r)) >> 31};
}

constexpr u32 nz_flags(u32 result) {
    return (result & kFlagN) | (result == 0 ? kFlagZ : 0u);
}

// An operand shifted by a register sees r15 one fetch further ahead.
inline bool shifted_by_register(const arm::Operand2& op2) {
    const auto* reg = std::get_if<arm::ShiftedReg>(&op2);
    return reg != nullptr && reg->shift.by_register;
}

// Second operand and shifter carry; `pc_view` is what r15 reads as.
inline Shifted operand2(const Cpu& cpu, const arm::Operand2& op2, u32 pc_view) {
    const u32 c = cpu.carry();
    if (const auto* imm = std::get_if<arm::RotatedImm>(&op2)) {
        return {imm->value, imm->rotate == 0 ? c : imm->value >> 31};
    }
    const auto& reg = *std::get_if<arm::ShiftedReg>(&op2);
    const u32 v = reg_or_pc(cpu, reg.rm, pc_view);
    if (reg.shift.by_register) {
        return shift_by_reg(reg.shift.type, v, cpu.regs[reg.shift.amount], c);
    }
    return shift_by_imm(reg.shift.type, v, reg.shift.amount, c);
}

// Byte mask of an MSR field mask (c, x, s, f).
constexpr u32 field_bytes(u8 field_mask) {
    u32 m = 0;
    for (u32 i = 0; i < 4; ++i) {
        if ((field_mask >> i) & 1u) m |= 0xFFu << (8 * i);
    }
    return m;
}

void msr(Cpu& cpu, u8 field_mask, bool to_spsr, u32 value) {
    constexpr u32 kUserWritable = 0xFF000000;
    u32 m = field_bytes(field_mask);
    if (!to_spsr) {
        // Only the flags are writable in User mode, and MSR never changes
        // the T bit in any mode.
        m &= cpu.mode() == kModeUser ? kUserWritable : ~kThumbBit;
        cpu.set_cpsr((value & m) | (cpu.cpsr & ~m));
        return;
    }
    const ModeInfo& info = mode_info(cpu.cpsr);
    if (info.has_spsr) cpu.spsr[info.bank] = (value & m) | (cpu.spsr[info.bank] & ~m);
}

}  // namespace

void data_proc(Cpu& cpu, Bus&, const DecodedInsn& insn, bool) {
    const auto& dp = insn.as<arm::DataProc>();
    const u32 pc_view = shifted_by_register(dp.operand2) ? pc_ahead2(insn) : pc_ahead1(insn);
    const u32 op1 = reg_or_pc(cpu, dp.rn, pc_view);
    const Shifted op2 = operand2(cpu, dp.operand2, pc_view);
    const u32 c = cpu.carry();

    AluOut out{0, op2.carry, (cpu.cpsr >> kFlagVShift) & 1u};
    switch (dp.op) {
        case DpOp::And:
        case DpOp::Tst:
            out.value = op1 & op2.value;
            break;
        case DpOp::Eor:
        case DpOp::Teq:
            out.value = op1 ^ op2.value;
            break;
        case DpOp::Sub:
        case DpOp::Cmp:
            out = add_with_carry(op1, ~op2.value, 1);
            break;
        case DpOp::Rsb:
            out = add_with_carry(op2.value, ~op1, 1);
            break;
        case DpOp::Add:
        case DpOp::Cmn:
            out = add_with_carry(op1, op2.value, 0);
            break;
        case DpOp::Adc:
            out = add_with_carry(op1, op2.value, c);
            break;
        case DpOp::Sbc:
            out = add_with_carry(op1, ~op2.value, c);
            break;
        case DpOp::Rsc:
            out = add_with_carry(op2.value, ~op1, c);
            break;
        case DpOp::Orr:
            out.value = op1 | op2.value;
            break;
        case DpOp::Mov:
            out.value = op2.value;
            break;
        case DpOp::Bic:
            out.value = op1 & ~op2.value;
            break;
        case DpOp::Mvn:
            out.value = ~op2.value;
            break;
    }

    const bool test = arm::is_test_op(dp.op);
    if (dp.set_flags) {
        if (dp.rd == kRegPc) {
            // Exception return: the mode's SPSR comes back (User and System
            // have none and keep their CPSR), and no flags are computed.
            cpu.set_cpsr(cpu.current_spsr());
        } else {
            cpu.cpsr = (cpu.cpsr & ~kFlagsMask) | nz_flags(out.value) | (out.carry << kFlagCShift) |
                       (out.overflow << kFlagVShift);
        }
    }
    if (!test) cpu.write_reg(dp.rd, out.value);
}

void multiply(Cpu& cpu, Bus&, const DecodedInsn& insn, bool) {
    const auto& m = insn.as<arm::Multiply>();
    u32 r = cpu.regs[m.rs] * cpu.regs[m.rm];
    if (m.accumulate) r += cpu.regs[m.rn];
    if (m.set_flags) cpu.cpsr = (cpu.cpsr & ~(kFlagN | kFlagZ)) | nz_flags(r);
    cpu.write_reg(m.rd, r);
}

void multiply_long(Cpu& cpu, Bus&, const DecodedInsn& insn, bool) {
    const auto& m = insn.as<arm::MultiplyLong>();
    const u32 rm = cpu.regs[m.rm];
    const u32 rs = cpu.regs[m.rs];
    u64 r = m.is_signed ? static_cast<u64>(static_cast<s64>(static_cast<s32>(rm)) *
                                           static_cast<s64>(static_cast<s32>(rs)))
                        : static_cast<u64>(rm) * rs;
    if (m.accumulate) r += (static_cast<u64>(cpu.regs[m.rd_hi]) << 32) | cpu.regs[m.rd_lo];
    // Written directly, r15 included: a long multiply into the program
    // counter is overwritten by the step's normal advance. RdHi is written
    // last and wins when both name one register.
    cpu.regs[m.rd_lo] = static_cast<u32>(r);
    cpu.regs[m.rd_hi] = static_cast<u32>(r >> 32);
    if (m.set_flags) {
        cpu.cpsr = (cpu.cpsr & ~(kFlagN | kFlagZ)) | (static_cast<u32>(r >> 32) & kFlagN) |
                   (r == 0 ? kFlagZ : 0u);
    }
}

void mrs(Cpu& cpu, Bus&, const DecodedInsn& insn, bool) {
    const auto& m = insn.as<arm::Mrs>();
    cpu.write_reg(m.rd, m.spsr ? cpu.current_spsr() : cpu.cpsr);
}

void msr_register(Cpu& cpu, Bus&, const DecodedInsn& insn, bool) {
    const auto& m = insn.as<arm::MsrRegister>();
    msr(cpu, m.field_mask, m.spsr, reg_or_pc(cpu, m.rm, pc_ahead1(insn)));
}

void msr_immediate(Cpu& cpu, Bus&, const DecodedInsn& insn, bool) {
    const auto& m = insn.as<arm::MsrImmediate>();
    msr(cpu, m.field_mask, m.spsr, m.value);
}

}  // namespace zolvak::core::exec
