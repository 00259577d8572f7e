/*
 * Turns one DecodedInsn into a single line of lower-case ARM assembly text. disassemble gives
 * append_insn a local memory buffer. append_insn switches on the instruction kind and hands the
 * operand record to a per-kind appender, which writes the mnemonic, the condition suffix and the
 * operands. Shared helpers print shifts, second operands, register lists and PSR field names.
 * Every name lookup goes through the four public vocabulary functions, which mask the enum value
 * so that it always indexes inside its table.
 */
#include "arm/disasm.hpp"

#include <array>
#include <iterator>
#include <type_traits>

#include <fmt/format.h>

namespace zolvak::arm {
namespace {

// Indexed by the Cond encoding. AL maps to the empty string, so unconditional instructions print
// the bare mnemonic, while NV prints "nv".
constexpr std::array<std::string_view, 16> kCondSuffixes = {
    "eq", "ne", "cs", "cc", "mi", "pl", "vs", "vc", "hi", "ls", "ge", "lt", "gt", "le", "", "nv"};

constexpr std::array<std::string_view, 16> kRegNames = {"r0",  "r1", "r2", "r3", "r4",  "r5",
                                                        "r6",  "r7", "r8", "r9", "r10", "r11",
                                                        "r12", "sp", "lr", "pc"};

constexpr std::array<std::string_view, 16> kDpMnemonics = {"and", "eor", "sub", "rsb", "add", "adc",
                                                           "sbc", "rsc", "tst", "teq", "cmp", "cmn",
                                                           "orr", "mov", "bic", "mvn"};

constexpr std::array<std::string_view, 4> kShiftNames = {"lsl", "lsr", "asr", "ror"};

using Out = fmt::memory_buffer;

// A register shift prints the name of Rs taken from `amount`. A non-zero immediate amount prints
// in decimal, for example ", asr #5". The zero-amount cases fall through to the switch below.
void append_shift(Out& out, const Shift& shift) {
    const std::string_view name = shift_name(shift.type);
    if (shift.by_register) {
        fmt::format_to(std::back_inserter(out), ", {} {}", name, reg_name(shift.amount));
        return;
    }
    if (shift.amount != 0) {
        fmt::format_to(std::back_inserter(out), ", {} #{}", name, shift.amount);
        return;
    }
    // An immediate amount of 0 encodes LSL #0 (no shift), LSR/ASR #32 and RRX.
    switch (shift.type) {
        // LSL #0 prints nothing, so a plain register operand reads "r3" with no shift text.
        case ShiftType::Lsl:
            break;
        case ShiftType::Ror:
            fmt::format_to(std::back_inserter(out), ", rrx");
            break;
        // LSR or ASR with amount 0 means a shift by 32, for example ", lsr #32".
        default:
            fmt::format_to(std::back_inserter(out), ", {} #32", name);
            break;
    }
}

void append_shifted_reg(Out& out, const ShiftedReg& reg) {
    fmt::format_to(std::back_inserter(out), "{}", reg_name(reg.rm));
    append_shift(out, reg.shift);
}

void append_operand2(Out& out, const Operand2& operand2) {
    if (const auto* imm = std::get_if<RotatedImm>(&operand2)) {
        // Prints the already-rotated value in hex. The `rotate` field is not shown.
        fmt::format_to(std::back_inserter(out), "#0x{:x}", imm->value);
    } else {
        append_shifted_reg(out, std::get<ShiftedReg>(operand2));
    }
}

std::string_view flag_s(bool set_flags) {
    return set_flags ? "s" : "";
}

// Mask bits 0 to 3 map to c, x, s and f in that order. For example, mask 0x9 prints "cpsr_cf", and
// mask 0 prints "cpsr_" with no letters.
void append_psr(Out& out, bool spsr, u8 field_mask) {
    fmt::format_to(std::back_inserter(out), "{}", spsr ? "spsr_" : "cpsr_");
    static constexpr char kFieldLetters[4] = {'c', 'x', 's', 'f'};
    for (unsigned i = 0; i < 4; ++i) {
        if (field_mask & (1u << i)) out.push_back(kFieldLetters[i]);
    }
}

// Registers print in ascending order, separated by ", ". For example, 0x4011 prints "{r0, r4,
// lr}", and an empty mask prints "{}".
void append_register_list(Out& out, u16 registers) {
    out.push_back('{');
    bool first = true;
    for (unsigned r = 0; r < 16; ++r) {
        if (!(registers & (1u << r))) continue;
        if (!first) fmt::format_to(std::back_inserter(out), ", ");
        fmt::format_to(std::back_inserter(out), "{}", reg_name(static_cast<Reg>(r)));
        first = false;
    }
    out.push_back('}');
}

// Word size ignores is_signed, and stores have no signed form.
std::string_view transfer_mnemonic(const SingleTransfer& t) {
    switch (t.size) {
        case TransferSize::Byte:
            return t.load ? (t.is_signed ? "ldrsb" : "ldrb") : "strb";
        case TransferSize::Half:
            return t.load ? (t.is_signed ? "ldrsh" : "ldrh") : "strh";
        default:
            return t.load ? "ldr" : "str";
    }
}

void append_single_transfer(Out& out, const DecodedInsn& insn, const SingleTransfer& t) {
    const auto it = std::back_inserter(out);
    // The condition suffix follows the whole size-qualified mnemonic, for example "ldrbeq".
    fmt::format_to(it, "{}{} {}, ", transfer_mnemonic(t), cond_suffix(insn.cond), reg_name(t.rd));
    // The minus sign from a clear U bit applies to both immediate and register offsets.
    const std::string_view sign = t.up ? "" : "-";

    // The offset text is built apart from the main line because it goes inside the brackets when
    // pre-indexed and after them when post-indexed.
    Out offset;
    if (const auto* imm = std::get_if<OffsetImm>(&t.offset)) {
        // A zero immediate offset is dropped entirely, minus sign included, giving "[r1]".
        if (imm->value != 0) {
            fmt::format_to(std::back_inserter(offset), ", #{}0x{:x}", sign, imm->value);
        }
    } else {
        fmt::format_to(std::back_inserter(offset), ", {}", sign);
        append_shifted_reg(offset, std::get<ShiftedReg>(t.offset));
    }
    const std::string_view offset_text(offset.data(), offset.size());

    // "!" is shown only for pre-indexed forms. A post-indexed transfer prints no writeback mark.
    if (t.pre_index) {
        fmt::format_to(it, "[{}{}]{}", reg_name(t.rn), offset_text, t.writeback ? "!" : "");
    } else {
        fmt::format_to(it, "[{}]{}", reg_name(t.rn), offset_text);
    }

    // Show where a PC-relative literal load reads from.
    const auto* imm = std::get_if<OffsetImm>(&t.offset);
    // Only pre-indexed immediate loads based on PC get the annotation. Register offsets and stores
    // are skipped.
    if (t.load && t.pre_index && t.rn == kPc && imm != nullptr) {
        // The PC read is addr + 8 in ARM, and word-aligned addr + 4 in Thumb. For example, Thumb
        // at 0x1002 gives 0x1000 + 4 = 0x1004, and an up offset of 0x20 then prints ";
        // =[0x00001024]". ARM at 0x8000 with a down offset of 0x10 gives 0x8008 - 0x10 = 0x7ff8.
        const u32 base = insn.thumb ? (insn.addr & ~3u) + 4u : insn.addr + 8u;
        const u32 literal = t.up ? base + imm->value : base - imm->value;
        fmt::format_to(it, " ; =[0x{:08x}]", literal);
    }
}

void append_data_proc(Out& out, std::string_view cond, const DataProc& d) {
    const auto it = std::back_inserter(out);
    const std::string_view mnemonic = dp_mnemonic(d.op);
    // The test ops print neither Rd nor an "s", even when set_flags is true.
    if (is_test_op(d.op)) {
        fmt::format_to(it, "{}{} {}, ", mnemonic, cond, reg_name(d.rn));
    } else if (d.op == DpOp::Mov || d.op == DpOp::Mvn) {
        fmt::format_to(it, "{}{}{} {}, ", mnemonic, cond, flag_s(d.set_flags), reg_name(d.rd));
    } else {
        fmt::format_to(it, "{}{}{} {}, {}, ", mnemonic, cond, flag_s(d.set_flags), reg_name(d.rd),
                       reg_name(d.rn));
    }
    append_operand2(out, d.operand2);
}

void append_multiply(Out& out, std::string_view cond, const Multiply& m) {
    const auto it = std::back_inserter(out);
    if (m.accumulate) {
        // Operands print in the order Rd, Rm, Rs, Rn, so the accumulate register comes last.
        fmt::format_to(it, "mla{}{} {}, {}, {}, {}", cond, flag_s(m.set_flags), reg_name(m.rd),
                       reg_name(m.rm), reg_name(m.rs), reg_name(m.rn));
    } else {
        fmt::format_to(it, "mul{}{} {}, {}, {}", cond, flag_s(m.set_flags), reg_name(m.rd),
                       reg_name(m.rm), reg_name(m.rs));
    }
}

void append_multiply_long(Out& out, std::string_view cond, const MultiplyLong& m) {
    const std::string_view mnemonic =
        m.is_signed ? (m.accumulate ? "smlal" : "smull") : (m.accumulate ? "umlal" : "umull");
    // RdLo is printed before RdHi.
    fmt::format_to(std::back_inserter(out), "{}{}{} {}, {}, {}, {}", mnemonic, cond,
                   flag_s(m.set_flags), reg_name(m.rd_lo), reg_name(m.rd_hi), reg_name(m.rm),
                   reg_name(m.rs));
}

void append_block_transfer(Out& out, std::string_view cond, const BlockTransfer& b) {
    // P and U choose the suffix: U set with P set gives "ib", and U clear with P clear gives "da".
    // The mode comes before the condition, for example "ldmiaeq".
    const std::string_view mode = b.up ? (b.pre_index ? "ib" : "ia") : (b.pre_index ? "db" : "da");
    fmt::format_to(std::back_inserter(out), "{}{}{} {}{}, ", b.load ? "ldm" : "stm", mode, cond,
                   reg_name(b.rn), b.writeback ? "!" : "");
    append_register_list(out, b.registers);
    // '^' marks the S bit, which means user-bank registers or a PSR restore.
    if (b.user_or_psr) out.push_back('^');
}

void append_insn(Out& out, const DecodedInsn& insn) {
    const auto it = std::back_inserter(out);
    const std::string_view cond = cond_suffix(insn.cond);
    switch (insn.kind()) {
        case InsnKind::DataProc:
            append_data_proc(out, cond, insn.as<DataProc>());
            break;
        case InsnKind::Multiply:
            append_multiply(out, cond, insn.as<Multiply>());
            break;
        case InsnKind::MultiplyLong:
            append_multiply_long(out, cond, insn.as<MultiplyLong>());
            break;
        case InsnKind::Swap: {
            const auto& s = insn.as<Swap>();
            fmt::format_to(it, "swp{}{} {}, {}, [{}]", cond, s.byte ? "b" : "", reg_name(s.rd),
                           reg_name(s.rm), reg_name(s.rn));
            break;
        }
        case InsnKind::BranchExchange:
            fmt::format_to(it, "bx{} {}", cond, reg_name(insn.as<BranchExchange>().rm));
            break;
        case InsnKind::Branch: {
            const auto& b = insn.as<Branch>();
            // The link letter goes before the condition, as in "bleq". The target is already an
            // absolute address and prints as 8 hex digits.
            fmt::format_to(it, "b{}{} 0x{:08x}", b.link ? "l" : "", cond, b.target);
            break;
        }
        // Each half of a Thumb long branch prints on its own: the high half shows the LR value it
        // sets, and the low half shows its raw 11-bit field. No combined target is computed here.
        case InsnKind::ThumbBlHigh:
            fmt::format_to(it, "bl.hi lr=0x{:08x}", insn.as<ThumbBlHigh>().lr_value);
            break;
        case InsnKind::ThumbBlLow:
            fmt::format_to(it, "bl.lo off=0x{:x}", insn.as<ThumbBlLow>().offset);
            break;
        case InsnKind::SingleTransfer:
            append_single_transfer(out, insn, insn.as<SingleTransfer>());
            break;
        case InsnKind::BlockTransfer:
            append_block_transfer(out, cond, insn.as<BlockTransfer>());
            break;
        case InsnKind::Mrs: {
            const auto& m = insn.as<Mrs>();
            fmt::format_to(it, "mrs{} {}, {}", cond, reg_name(m.rd), m.spsr ? "spsr" : "cpsr");
            break;
        }
        case InsnKind::MsrRegister: {
            const auto& m = insn.as<MsrRegister>();
            fmt::format_to(it, "msr{} ", cond);
            append_psr(out, m.spsr, m.field_mask);
            fmt::format_to(it, ", {}", reg_name(m.rm));
            break;
        }
        case InsnKind::MsrImmediate: {
            const auto& m = insn.as<MsrImmediate>();
            fmt::format_to(it, "msr{} ", cond);
            append_psr(out, m.spsr, m.field_mask);
            fmt::format_to(it, ", #0x{:x}", m.value);
            break;
        }
        case InsnKind::Swi:
            fmt::format_to(it, "swi{} 0x{:x}", cond, insn.as<Swi>().comment);
            break;
        case InsnKind::Undefined:
            // Prints the raw bits the decoder kept; a Thumb halfword is zero-extended.
            fmt::format_to(it, "undefined ; raw=0x{:08x}", insn.as<Undefined>().raw);
            break;
    }
}

}  // namespace

// The mask keeps any byte inside the 16-entry table. For example, a value of 0x1E reads entry 14
// and prints "".
std::string_view cond_suffix(Cond cond) noexcept {
    return kCondSuffixes[static_cast<unsigned>(cond) & 15u];
}

// Register numbers above 15 wrap, so 16 prints "r0".
std::string_view reg_name(Reg reg) noexcept {
    return kRegNames[reg & 15u];
}

std::string_view dp_mnemonic(DpOp op) noexcept {
    return kDpMnemonics[static_cast<unsigned>(op) & 15u];
}

// Only the low two bits select a name, matching the four shift types.
std::string_view shift_name(ShiftType type) noexcept {
    return kShiftNames[static_cast<unsigned>(type) & 3u];
}

// Each call owns its buffer, so concurrent calls share no state.
std::string disassemble(const DecodedInsn& insn) {
    Out out;
    append_insn(out, insn);
    return fmt::to_string(out);
}

}  // namespace zolvak::arm
