/*
 * Turns 32-bit ARM words and 16-bit Thumb halfwords into `DecodedInsn` records holding an
 * `Operands` variant, the instruction address, its condition and a Thumb flag. `decode_arm` takes
 * the condition from the top nibble and dispatches on bits 25-27 to per-group helpers.
 * `decode_thumb` dispatches on the top three bits and recasts each Thumb form as the matching ARM
 * shape (DataProc, SingleTransfer, BlockTransfer, Multiply, Branch), so consumers handle one set
 * of shapes. Branch targets are made absolute from the address plus the pipeline offset: 8 for
 * ARM, 4 for Thumb. Encodings not handled become `Undefined` carrying the raw word; every function
 * is stateless and noexcept.
 */
#include "arm/decoder.hpp"

#include <bit>

namespace zolvak::arm {
namespace {

// `count` must stay below 32, since `1u << 32` is undefined; the widest field read here is 24
// bits.
constexpr u32 bits(u32 word, unsigned lo, unsigned count) noexcept {
    return (word >> lo) & ((1u << count) - 1u);
}
constexpr bool bit(u32 word, unsigned n) noexcept {
    return ((word >> n) & 1u) != 0;
}
constexpr Reg reg_at(u32 word, unsigned lo) noexcept {
    return static_cast<Reg>(bits(word, lo, 4));
}
constexpr Reg low_reg_at(u32 word, unsigned lo) noexcept {
    return static_cast<Reg>(bits(word, lo, 3));
}

// Sign-extends the low `width` bits of value.
constexpr u32 sign_extend(u32 value, unsigned width) noexcept {
    // Example with value 0xFFFFFE and width 24: sign is 0x800000, masking keeps 0xFFFFFE, and
    // (0xFFFFFE ^ 0x800000) - 0x800000 = 0x7FFFFE - 0x800000 = 0xFFFFFFFE, which is -2.
    const u32 sign = 1u << (width - 1);
    value &= (sign << 1) - 1u;
    return (value ^ sign) - sign;
}

constexpr ShiftedReg unshifted(Reg rm) noexcept {
    return ShiftedReg{rm, Shift{}};
}

constexpr ShiftedReg imm_shifted(Reg rm, u32 amount, u32 type) noexcept {
    // Amount and type are kept as encoded; an amount of 0 is not rewritten here.
    return ShiftedReg{rm, Shift{false, static_cast<u8>(amount), static_cast<ShiftType>(type)}};
}

// ---------------------------------------------------------------- ARM

// Data processing with a register operand, and the PSR transfers that share its space.
Operands arm_register_operand_space(u32 w) noexcept {
    // Opcodes 8-11 (the compare group) with S clear hold the PSR transfers: bit 21 clear is MRS,
    // set is MSR, and bit 22 picks SPSR over CPSR. Any other word in that space is Undefined.
    const u32 opcode = bits(w, 21, 4);
    if (opcode >= 8 && opcode <= 11 && !bit(w, 20)) {
        if (!bit(w, 21)) {
            if ((w & 0x0FAF0FFFu) == 0x010F0000u) return Mrs{reg_at(w, 12), bit(w, 22)};
        } else if ((w & 0x0FA0FFF0u) == 0x0120F000u) {
            return MsrRegister{static_cast<u8>(bits(w, 16, 4)), reg_at(w, 0), bit(w, 22)};
        }
        return Undefined{w};
    }
    ShiftedReg operand{reg_at(w, 0), Shift{}};
    operand.shift.type = static_cast<ShiftType>(bits(w, 5, 2));
    // Bit 4 set means the shift amount comes from register Rs in bits 8-11, so `amount` then holds
    // a register number rather than a count.
    if (bit(w, 4)) {
        operand.shift.by_register = true;
        operand.shift.amount = reg_at(w, 8);
    } else {
        operand.shift.amount = static_cast<u8>(bits(w, 7, 5));
    }
    // The 4-bit opcode is cast straight to DpOp, so DpOp's order must match the ARM opcode order;
    // thumb_register_alu relies on the same match.
    return DataProc{reg_at(w, 12), reg_at(w, 16), static_cast<DpOp>(opcode), bit(w, 20), operand};
}

Operands arm_halfword_transfer(u32 w) noexcept {
    SingleTransfer t;
    // The SH field in bits 5-6 is 1 for an unsigned halfword, 2 for a signed byte and 3 for a
    // signed halfword. A value of 0 belongs to multiply and swap, which arm_group0 matches first.
    switch (bits(w, 5, 2)) {
        case 1:
            t.size = TransferSize::Half;
            break;
        case 2:
            t.size = TransferSize::Byte;
            t.is_signed = true;
            break;
        case 3:
            t.size = TransferSize::Half;
            t.is_signed = true;
            break;
        default:
            return Undefined{w};
    }
    t.load = bit(w, 20);
    // Signed stores do not exist on this core.
    if (t.is_signed && !t.load) return Undefined{w};
    t.rd = reg_at(w, 12);
    t.rn = reg_at(w, 16);
    t.pre_index = bit(w, 24);
    t.up = bit(w, 23);
    t.writeback = bit(w, 21);
    // Bit 22 selects an 8-bit immediate split into a high nibble in bits 8-11 and a low nibble in
    // bits 0-3. For example, 0xA and 0x3 give offset 0xA3 = 163.
    if (bit(w, 22)) {
        t.offset = OffsetImm{static_cast<u16>((bits(w, 8, 4) << 4) | bits(w, 0, 4))};
    } else {
        t.offset = unshifted(reg_at(w, 0));
    }
    return t;
}

// These tests must run in this order. BX, the multiplies and swap all set bits 7 and 4, so the
// halfword test at 526 would otherwise catch them.
Operands arm_group0(u32 w) noexcept {
    if ((w & 0x0FFFFFF0u) == 0x012FFF10u) return BranchExchange{reg_at(w, 0)};
    if ((w & 0x0FC000F0u) == 0x00000090u) {
        return Multiply{reg_at(w, 16), reg_at(w, 12), reg_at(w, 8),
                        reg_at(w, 0),  bit(w, 21),    bit(w, 20)};
    }
    if ((w & 0x0F8000F0u) == 0x00800090u) {
        return MultiplyLong{reg_at(w, 16), reg_at(w, 12), reg_at(w, 8), reg_at(w, 0),
                            bit(w, 22),    bit(w, 21),    bit(w, 20)};
    }
    if ((w & 0x0FB00FF0u) == 0x01000090u) {
        return Swap{reg_at(w, 12), reg_at(w, 0), reg_at(w, 16), bit(w, 22)};
    }
    if (bit(w, 7) && bit(w, 4)) return arm_halfword_transfer(w);
    return arm_register_operand_space(w);
}

Operands arm_immediate_operand(u32 w) noexcept {
    // Bits 8-11 hold half the rotation. Shifting right by 7 and masking with 0x1E yields the even
    // amount 0-30 directly. For example, imm8 0xFF with field 4 rotates right by 8, giving
    // 0xFF000000.
    const u32 rotate = (w >> 7) & 0x1Eu;
    const u32 imm = std::rotr(bits(w, 0, 8), static_cast<int>(rotate));
    const u32 opcode = bits(w, 21, 4);
    if (opcode >= 8 && opcode <= 11 && !bit(w, 20)) {
        if ((w & 0x0FA0F000u) == 0x0320F000u) {
            return MsrImmediate{static_cast<u8>(bits(w, 16, 4)), bit(w, 22), imm};
        }
        return Undefined{w};
    }
    return DataProc{reg_at(w, 12), reg_at(w, 16), static_cast<DpOp>(opcode), bit(w, 20),
                    RotatedImm{static_cast<u8>(rotate), imm}};
}

Operands arm_single_transfer(u32 w) noexcept {
    const bool register_offset = bit(w, 25);
    // A register offset with bit 4 set lies outside the load/store encodings. Single transfers
    // only shift their offset by an immediate amount.
    if (register_offset && bit(w, 4)) return Undefined{w};
    SingleTransfer t;
    t.rd = reg_at(w, 12);
    t.rn = reg_at(w, 16);
    t.size = bit(w, 22) ? TransferSize::Byte : TransferSize::Word;
    t.load = bit(w, 20);
    t.pre_index = bit(w, 24);
    t.up = bit(w, 23);
    t.writeback = bit(w, 21);
    if (register_offset) {
        t.offset = imm_shifted(reg_at(w, 0), bits(w, 7, 5), bits(w, 5, 2));
    } else {
        t.offset = OffsetImm{static_cast<u16>(bits(w, 0, 12))};
    }
    return t;
}

Operands arm_operands(u32 w, u32 addr) noexcept {
    switch (bits(w, 25, 3)) {
        case 0:
            return arm_group0(w);
        case 1:
            return arm_immediate_operand(w);
        case 2:
        case 3:
            return arm_single_transfer(w);
        case 4:
            return BlockTransfer{reg_at(w, 16),
                                 bit(w, 20),
                                 bit(w, 24),
                                 bit(w, 23),
                                 bit(w, 22),
                                 bit(w, 21),
                                 static_cast<u16>(bits(w, 0, 16))};
        case 5:
            // Bit 24 is the link flag. Example: at 0x08000000 an offset field of 0xFFFFFE (-2)
            // gives 0x08000000 + 8 - 8, a branch to itself.
            return Branch{bit(w, 24), addr + 8u + (sign_extend(bits(w, 0, 24), 24) << 2)};
        case 6:
            return Undefined{w};  // coprocessor transfers
        default:
            // Bit 24 distinguishes SWI, which carries its 24-bit comment field, from coprocessor
            // operations.
            if (bit(w, 24)) return Swi{bits(w, 0, 24)};
            return Undefined{w};  // coprocessor operations
    }
}

// ---------------------------------------------------------------- Thumb

DataProc thumb_dp(DpOp op, Reg rd, Reg rn, bool set_flags, Operand2 operand2) noexcept {
    return DataProc{rd, rn, op, set_flags, operand2};
}

// Rotation 0 means the value is used as it stands, including values wider than 8 bits.
constexpr RotatedImm thumb_imm(u32 value) noexcept {
    return RotatedImm{0, value};
}

// Every Thumb single transfer is pre-indexed, adds its offset and never writes back, so a negative
// offset cannot be expressed.
SingleTransfer thumb_transfer(Reg rd, Reg rn, TransferSize size, bool load, bool is_signed,
                              TransferOffset offset) noexcept {
    SingleTransfer t;
    t.rd = rd;
    t.rn = rn;
    t.size = size;
    t.load = load;
    t.is_signed = is_signed;
    t.pre_index = true;
    t.up = true;
    t.writeback = false;
    t.offset = offset;
    return t;
}

Operands thumb_shift_or_add(u32 h) noexcept {
    const Reg rd = low_reg_at(h, 0);
    const Reg rs = low_reg_at(h, 3);
    const u32 op = bits(h, 11, 2);
    // Ops 0-2 are LSL, LSR and ASR by a 5-bit immediate, cast directly to ShiftType and expressed
    // as MOVS. Op 3 is add/subtract: bit 9 selects subtract, and bit 10 selects a 3-bit immediate
    // instead of a low register.
    if (op != 3) {
        return thumb_dp(DpOp::Mov, rd, 0, true, imm_shifted(rs, bits(h, 6, 5), op));
    }
    const DpOp dp = bit(h, 9) ? DpOp::Sub : DpOp::Add;
    const u32 field = bits(h, 6, 3);
    if (bit(h, 10)) return thumb_dp(dp, rd, rs, true, thumb_imm(field));
    return thumb_dp(dp, rd, rs, true, unshifted(static_cast<Reg>(field)));
}

Operands thumb_immediate_alu(u32 h) noexcept {
    static constexpr DpOp kOps[4] = {DpOp::Mov, DpOp::Cmp, DpOp::Add, DpOp::Sub};
    const DpOp op = kOps[bits(h, 11, 2)];
    const Reg rd = low_reg_at(h, 8);
    // MOV ignores its first operand, so rn is left at r0.
    const Reg rn = op == DpOp::Mov ? Reg{0} : rd;
    return thumb_dp(op, rd, rn, true, thumb_imm(bits(h, 0, 8)));
}

Operands thumb_register_alu(u32 h) noexcept {
    const Reg rd = low_reg_at(h, 0);
    const Reg rs = low_reg_at(h, 3);
    const u32 op = bits(h, 6, 4);
    switch (op) {
        case 2:  // LSL
        case 3:  // LSR
        case 4:  // ASR
        case 7:  // ROR
        {
            const ShiftType type = op == 2   ? ShiftType::Lsl
                                   : op == 3 ? ShiftType::Lsr
                                   : op == 4 ? ShiftType::Asr
                                             : ShiftType::Ror;
            // A register-specified shift becomes MOVS rd, rd shifted by the amount in rs.
            return thumb_dp(DpOp::Mov, rd, 0, true, ShiftedReg{rd, Shift{true, rs, type}});
        }
        case 9:  // NEG
            return thumb_dp(DpOp::Rsb, rd, rs, true, thumb_imm(0));
        case 13:  // MUL
            // Builds MULS with rd = rd * rs, no accumulate and flags set. The Rn slot is unused
            // and left at 0.
            return Multiply{rd, 0, rs, rd, false, true};
        case 15:  // MVN
            return thumb_dp(DpOp::Mvn, rd, 0, true, unshifted(rs));
        // Ops 0, 1, 5, 6, 8, 10, 11, 12 and 14 are AND, EOR, ADC, SBC, TST, CMP, CMN, ORR and BIC,
        // with rd serving as both destination and first operand.
        default:  // the remaining numbers coincide with the ARM opcodes
            return thumb_dp(static_cast<DpOp>(op), rd, rd, true, unshifted(rs));
    }
}

Operands thumb_high_register(u32 h) noexcept {
    // Bits 7 and 6 add 8 to each register number to reach r8-r15. In this format only CMP sets
    // flags.
    const Reg rd = static_cast<Reg>((bit(h, 7) ? 8 : 0) | bits(h, 0, 3));
    const Reg rs = static_cast<Reg>((bit(h, 6) ? 8 : 0) | bits(h, 3, 3));
    switch (bits(h, 8, 2)) {
        case 0:
            return thumb_dp(DpOp::Add, rd, rd, false, unshifted(rs));
        // rd stays 0: a compare naming r15 must not look like a CPSR restore.
        case 1:
            return thumb_dp(DpOp::Cmp, 0, rd, true, unshifted(rs));
        case 2:
            return thumb_dp(DpOp::Mov, rd, 0, false, unshifted(rs));
        default:
            return BranchExchange{rs};
    }
}

Operands thumb_register_offset(u32 h) noexcept {
    const Reg rd = low_reg_at(h, 0);
    const Reg rb = low_reg_at(h, 3);
    const TransferOffset offset = unshifted(low_reg_at(h, 6));
    // With bit 9 clear, bit 10 selects byte size and bit 11 selects load. With bit 9 set, bits
    // 10-11 pick one of the four halfword and sign-extending forms below.
    if (!bit(h, 9)) {
        const TransferSize size = bit(h, 10) ? TransferSize::Byte : TransferSize::Word;
        return thumb_transfer(rd, rb, size, bit(h, 11), false, offset);
    }
    switch (bits(h, 10, 2)) {
        case 0:
            return thumb_transfer(rd, rb, TransferSize::Half, false, false, offset);  // STRH
        case 1:
            return thumb_transfer(rd, rb, TransferSize::Byte, true, true, offset);  // LDRSB
        case 2:
            return thumb_transfer(rd, rb, TransferSize::Half, true, false, offset);  // LDRH
        default:
            return thumb_transfer(rd, rb, TransferSize::Half, true, true, offset);  // LDRSH
    }
}

Operands thumb_misc(u32 h) noexcept {
    if (bits(h, 8, 4) == 0) {
        const DpOp op = bit(h, 7) ? DpOp::Sub : DpOp::Add;
        // The 7-bit field counts words, so 0x10 adjusts SP by 64 bytes.
        return thumb_dp(op, kSp, kSp, false, thumb_imm(bits(h, 0, 7) * 4u));
    }
    if (bits(h, 9, 2) == 2) {
        BlockTransfer b;
        b.rn = kSp;
        b.load = bit(h, 11);
        // PUSH is a pre-decrement store and POP a post-increment load, both writing back SP. Bit 8
        // adds LR to a push or PC to a pop.
        b.pre_index = !b.load;
        b.up = b.load;
        b.writeback = true;
        b.registers = static_cast<u16>(bits(h, 0, 8));
        if (bit(h, 8)) b.registers |= b.load ? 0x8000u : 0x4000u;
        return b;
    }
    return Undefined{h};
}

// `cond` is written only by the conditional branch; every other form leaves the caller's AL in
// place.
Operands thumb_operands(u32 h, u32 addr, Cond& cond) noexcept {
    switch (h >> 13) {
        case 0:
            return thumb_shift_or_add(h);
        case 1:
            return thumb_immediate_alu(h);
        case 2:
            if (bits(h, 10, 3) == 0) return thumb_register_alu(h);
            if (bits(h, 10, 3) == 1) return thumb_high_register(h);
            if (bits(h, 11, 2) == 1) {  // PC-relative load; the interpreter aligns the base
                // The 8-bit offset counts words, so field 0xFF reaches 1020 bytes.
                return thumb_transfer(low_reg_at(h, 8), kPc, TransferSize::Word, true, false,
                                      OffsetImm{static_cast<u16>(bits(h, 0, 8) * 4u)});
            }
            return thumb_register_offset(h);
        case 3: {
            const bool byte = bit(h, 12);
            const u32 imm5 = bits(h, 6, 5);
            return thumb_transfer(low_reg_at(h, 0), low_reg_at(h, 3),
                                  byte ? TransferSize::Byte : TransferSize::Word, bit(h, 11), false,
                                  OffsetImm{static_cast<u16>(byte ? imm5 : imm5 * 4u)});
        }
        case 4:
            if (!bit(h, 12)) {
                return thumb_transfer(low_reg_at(h, 0), low_reg_at(h, 3), TransferSize::Half,
                                      bit(h, 11), false,
                                      OffsetImm{static_cast<u16>(bits(h, 6, 5) * 2u)});
            }
            return thumb_transfer(low_reg_at(h, 8), kSp, TransferSize::Word, bit(h, 11), false,
                                  OffsetImm{static_cast<u16>(bits(h, 0, 8) * 4u)});
        case 5:
            if (!bit(h, 12)) {
                const Reg rd = low_reg_at(h, 8);
                const u32 imm = bits(h, 0, 8) * 4u;
                if (bit(h, 11)) return thumb_dp(DpOp::Add, rd, kSp, false, thumb_imm(imm));
                // The PC base is (addr + 4) & ~2; folding the alignment into the
                // immediate lets every consumer read r15 as plain addr + 4.
                return thumb_dp(DpOp::Add, rd, kPc, false, thumb_imm(imm - (addr & 2u)));
            }
            return thumb_misc(h);
        case 6:
            if (!bit(h, 12)) {
                BlockTransfer b;
                b.rn = low_reg_at(h, 8);
                b.load = bit(h, 11);
                b.pre_index = false;
                b.up = true;
                b.writeback = true;
                b.registers = static_cast<u16>(bits(h, 0, 8));
                return b;
            }
            // Bits 8-11 hold the condition. Value 14 is Undefined in this format and 15 is SWI
            // with an 8-bit comment. Example: offset 0xFE is -2 halfwords, so the target is addr +
            // 4 - 4, which is addr.
            switch (bits(h, 8, 4)) {
                case 14:
                    return Undefined{h};
                case 15:
                    return Swi{bits(h, 0, 8)};
                default:
                    cond = static_cast<Cond>(bits(h, 8, 4));
                    return Branch{false, addr + 4u + (sign_extend(bits(h, 0, 8), 8) << 1)};
            }
        default:
            // Value 0 is an unconditional branch with an 11-bit halfword offset. Value 1 is not
            // decoded. Value 2 is the first BL half, whose offset is shifted by 12 and added to
            // addr + 4. Value 3 is the second half, carrying its raw low 11 bits.
            switch (bits(h, 11, 2)) {
                case 0:
                    return Branch{false, addr + 4u + (sign_extend(bits(h, 0, 11), 11) << 1)};
                case 1:
                    return Undefined{h};
                case 2:
                    return ThumbBlHigh{addr + 4u + (sign_extend(bits(h, 0, 11), 11) << 12)};
                default:
                    return ThumbBlLow{static_cast<u16>(bits(h, 0, 11))};
            }
    }
}

}  // namespace

DecodedInsn decode_arm(u32 word, u32 addr) noexcept {
    const Cond cond = static_cast<Cond>(word >> 28);
    // Condition 15 yields Undefined whatever the remaining bits are.
    if (cond == Cond::Nv) return DecodedInsn{Undefined{word}, addr, cond, false};
    return DecodedInsn{arm_operands(word, addr), addr, cond, false};
}

DecodedInsn decode_thumb(u16 half, u32 addr) noexcept {
    // Starts as AL, since only the conditional branch carries a condition in Thumb.
    Cond cond = Cond::Al;
    const Operands operands = thumb_operands(half, addr, cond);
    return DecodedInsn{operands, addr, cond, true};
}

}  // namespace zolvak::arm
