// Data processing, multiplies and the PSR transfers.
#include <array>
#include <utility>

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

// The operation on its two operands, with the flags it would set; `cpsr`
// supplies the carry in and the overflow that logical operations keep.
inline AluOut alu(DpOp op, u32 op1, Shifted op2, u32 cpsr) {
    const u32 c = (cpsr >> kFlagCShift) & 1u;
    AluOut out{0, op2.carry, (cpsr >> kFlagVShift) & 1u};
    switch (op) {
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
    return out;
}

inline void set_flags(Cpu& cpu, const AluOut& out) {
    cpu.cpsr = (cpu.cpsr & ~kFlagsMask) | nz_flags(out.value) | (out.carry << kFlagCShift) |
               (out.overflow << kFlagVShift);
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
    const AluOut out = alu(dp.op, op1, operand2(cpu, dp.operand2, pc_view), cpu.cpsr);
    if (dp.set_flags) {
        if (dp.rd == kRegPc) {
            // Exception return: the mode's SPSR comes back (User and System
            // have none and keep their CPSR), and no flags are computed.
            cpu.set_cpsr(cpu.current_spsr());
        } else {
            set_flags(cpu, out);
        }
    }
    if (!arm::is_test_op(dp.op)) cpu.write_reg(dp.rd, out.value);
}

namespace {

// The second-operand forms with a handler of their own: an immediate, a
// register as it is, a register shifted left, right or arithmetic right by
// 1-31, and a register shifted by any other immediate amount (rotations,
// the shifts by 32, RRX).
enum class Operand2Form : u8 { Immediate, Register, Lsl, Lsr, Asr, ShiftedByImmediate };
constexpr std::size_t kOperand2Forms = 6;

// The shift of a form with one kind of shift by 1-31.
constexpr arm::ShiftType shift_of(Operand2Form form) {
    switch (form) {
        case Operand2Form::Lsr:
            return arm::ShiftType::Lsr;
        case Operand2Form::Asr:
            return arm::ShiftType::Asr;
        default:
            return arm::ShiftType::Lsl;
    }
}

template <Operand2Form form>
[[gnu::always_inline]] inline Shifted operand2_as(const Cpu& cpu, const arm::Operand2& op2) {
    if constexpr (form == Operand2Form::Immediate) {
        const auto& imm = known_alternative<arm::RotatedImm>(op2);
        return {imm.value, imm.rotate == 0 ? cpu.carry() : imm.value >> 31};
    } else {
        const auto& reg = known_alternative<arm::ShiftedReg>(op2);
        if constexpr (form == Operand2Form::Register) {
            return {cpu.regs[reg.rm], cpu.carry()};
        } else if constexpr (form != Operand2Form::ShiftedByImmediate) {
            const u32 n = reg.shift.amount;
            if (n == 0 || n > 31) __builtin_unreachable();
            return shift_by_imm(shift_of(form), cpu.regs[reg.rm], n, 0);
        } else {
            return shift_by_imm(reg.shift.type, cpu.regs[reg.rm], reg.shift.amount, cpu.carry());
        }
    }
}

// `data_proc` for one operation, S bit and operand form, where neither
// operand nor the destination is r15: the operation's switch and the
// operand's variant fold away at compile time.
template <DpOp op, bool kSetFlags, Operand2Form form>
[[gnu::always_inline]] inline void data_proc_as(Cpu& cpu, Bus&, const DecodedInsn& insn, bool) {
    const auto& dp = known_operands<arm::DataProc>(insn);
    const AluOut out = alu(op, cpu.regs[dp.rn], operand2_as<form>(cpu, dp.operand2), cpu.cpsr);
    if constexpr (kSetFlags) set_flags(cpu, out);
    if constexpr (!arm::is_test_op(op)) cpu.regs[dp.rd] = out.value;
}

constexpr std::size_t kDpOps = 16;

// Handler index: operation, then S, then operand form.
constexpr std::size_t data_proc_index(DpOp op, bool set_flags, Operand2Form form) {
    return (static_cast<std::size_t>(op) * 2 + (set_flags ? 1 : 0)) * kOperand2Forms +
           static_cast<std::size_t>(form);
}

// None of these reads or writes r15, nor reaches anything but the registers.
template <std::size_t... I>
constexpr auto make_data_proc_table(std::index_sequence<I...>) {
    return std::array<InsnRoutines, sizeof...(I)>{routines_of<
        &data_proc_as<static_cast<DpOp>(I / (2 * kOperand2Forms)), (I / kOperand2Forms) % 2 != 0,
                      static_cast<Operand2Form>(I % kOperand2Forms)>,
        false, true>()...};
}

constexpr auto kDataProcHandlers =
    make_data_proc_table(std::make_index_sequence<kDpOps * 2 * kOperand2Forms>());
static_assert(kDataProcHandlers[data_proc_index(DpOp::Add, true, Operand2Form::Register)].handler ==
              &data_proc_as<DpOp::Add, true, Operand2Form::Register>);

}  // namespace

namespace {

Operand2Form operand2_form(const arm::Shift& shift) {
    if (shift.amount == 0) {
        return shift.type == arm::ShiftType::Lsl ? Operand2Form::Register
                                                 : Operand2Form::ShiftedByImmediate;
    }
    switch (shift.type) {
        case arm::ShiftType::Lsl:
            return Operand2Form::Lsl;
        case arm::ShiftType::Lsr:
            return Operand2Form::Lsr;
        case arm::ShiftType::Asr:
            return Operand2Form::Asr;
        case arm::ShiftType::Ror:
            break;
    }
    return Operand2Form::ShiftedByImmediate;
}

}  // namespace

const InsnRoutines& data_proc_routines(const arm::DataProc& dp) {
    if (dp.rn == kRegPc || dp.rd == kRegPc) return routines_of<data_proc>();
    Operand2Form form = Operand2Form::Immediate;
    if (const auto* reg = std::get_if<arm::ShiftedReg>(&dp.operand2)) {
        if (reg->shift.by_register || reg->rm == kRegPc) return routines_of<data_proc>();
        form = operand2_form(reg->shift);
    }
    return kDataProcHandlers[data_proc_index(dp.op, dp.set_flags, form)];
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
