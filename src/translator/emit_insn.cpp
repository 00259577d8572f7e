#include "translator/emit_insn.hpp"

#include <bit>
#include <iterator>
#include <span>
#include <vector>

#include <fmt/format.h>

namespace zolvak::translator {

namespace {

using arm::DecodedInsn;
using arm::DpOp;
using arm::kPc;
using arm::ShiftType;

constexpr u32 kPcBit = 1u << kPc;
constexpr std::string_view kCarryIn = "((r16 >> 29) & 1u)";

template <class... Args>
void line(std::string& out, fmt::format_string<Args...> format, Args&&... args) {
    out += "    ";
    fmt::format_to(std::back_inserter(out), format, std::forward<Args>(args)...);
    out += '\n';
}

// Value of r15 stored by a transfer: one fetch further ahead than an operand.
u32 stored_pc(const DecodedInsn& insn) {
    return insn.addr + (insn.thumb ? 8u : 12u);
}

enum class Form { Logical, Adder };

struct DpExpr {
    Form form;
    std::string text;  // logical: the expression
    std::string a, b;  // adder: the two addends
    std::string_view carry_in;
    std::string subtrahend{};  // adder whose `b` is ~subtrahend
};

// The adder's sum as a plain expression, for when no flag is wanted.
std::string plain_sum(const DpExpr& e) {
    if (!e.subtrahend.empty() && e.carry_in == "1u")
        return fmt::format("{} - {}", e.a, e.subtrahend);
    if (e.carry_in == "0u") return fmt::format("{} + {}", e.a, e.b);
    return fmt::format("{} + {} + {}", e.a, e.b, e.carry_in);
}

// The CPSR terms of an adder's `wanted` flags, from its 32-bit sum `r` (and
// for C and V the 64-bit sum `w` and the operands `x`, `y`).
std::string adder_flag_terms(u32 wanted, std::string_view r) {
    std::string set;
    if ((wanted & kFlagN) != 0) set += fmt::format(" | ({} & 0x80000000u)", r);
    if ((wanted & kFlagZ) != 0) set += fmt::format(" | ((uint32_t)({} == 0u) << 30)", r);
    if ((wanted & kFlagC) != 0) set += " | ((uint32_t)(w >> 32) << 29)";
    if ((wanted & kFlagV) != 0) set += fmt::format(" | ((((~(x ^ y)) & (x ^ {})) >> 31) << 28)", r);
    return set;
}

DpExpr dp_expression(DpOp op, const std::string& rn, const std::string& op2) {
    const std::string not_op2 = "~" + op2;
    const std::string not_rn = "~" + rn;
    switch (op) {
        case DpOp::And:
        case DpOp::Tst:
            return {Form::Logical, fmt::format("({} & {})", rn, op2), {}, {}, {}};
        case DpOp::Eor:
        case DpOp::Teq:
            return {Form::Logical, fmt::format("({} ^ {})", rn, op2), {}, {}, {}};
        case DpOp::Sub:
        case DpOp::Cmp:
            return {Form::Adder, {}, rn, not_op2, "1u", op2};
        case DpOp::Rsb:
            return {Form::Adder, {}, op2, not_rn, "1u", rn};
        case DpOp::Add:
        case DpOp::Cmn:
            return {Form::Adder, {}, rn, op2, "0u"};
        case DpOp::Adc:
            return {Form::Adder, {}, rn, op2, kCarryIn};
        case DpOp::Sbc:
            return {Form::Adder, {}, rn, not_op2, kCarryIn, op2};
        case DpOp::Rsc:
            return {Form::Adder, {}, op2, not_rn, kCarryIn, rn};
        case DpOp::Orr:
            return {Form::Logical, fmt::format("({} | {})", rn, op2), {}, {}, {}};
        case DpOp::Mov:
            return {Form::Logical, op2, {}, {}, {}};
        case DpOp::Bic:
            return {Form::Logical, fmt::format("({} & ~{})", rn, op2), {}, {}, {}};
        case DpOp::Mvn:
            return {Form::Logical, fmt::format("(~{})", op2), {}, {}, {}};
    }
    return {Form::Logical, op2, {}, {}, {}};
}

}  // namespace

std::string local_register(u32 reg) {
    return fmt::format("r{}", reg);
}

RegisterUse register_use(const DecodedInsn& insn) {
    RegisterUse use;
    const auto bit = [](arm::Reg r) { return 1u << r; };
    const auto shifted = [&](const arm::ShiftedReg& reg) {
        return bit(reg.rm) | (reg.shift.by_register ? bit(reg.shift.amount) : 0u);
    };
    if (const auto* dp = insn.get_if<arm::DataProc>()) {
        if (dp->op != DpOp::Mov && dp->op != DpOp::Mvn) use.read = bit(dp->rn);
        if (const auto* reg = std::get_if<arm::ShiftedReg>(&dp->operand2))
            use.read |= shifted(*reg);
        if (!arm::is_test_op(dp->op)) use.written = bit(dp->rd);
    } else if (const auto* mul = insn.get_if<arm::Multiply>()) {
        use.read = bit(mul->rm) | bit(mul->rs) | (mul->accumulate ? bit(mul->rn) : 0u);
        use.written = bit(mul->rd);
    } else if (const auto* mul = insn.get_if<arm::MultiplyLong>()) {
        use.read = bit(mul->rm) | bit(mul->rs) |
                   (mul->accumulate ? bit(mul->rd_hi) | bit(mul->rd_lo) : 0u);
        use.written = bit(mul->rd_hi) | bit(mul->rd_lo);
    } else if (const auto* t = insn.get_if<arm::SingleTransfer>()) {
        use.read = bit(t->rn) | (t->load ? 0u : bit(t->rd));
        if (const auto* reg = std::get_if<arm::ShiftedReg>(&t->offset)) use.read |= shifted(*reg);
        use.written =
            (t->load ? bit(t->rd) : 0u) | (t->writeback || !t->pre_index ? bit(t->rn) : 0u);
    } else if (const auto* b = insn.get_if<arm::BlockTransfer>()) {
        use.read = bit(b->rn) | (b->load ? 0u : b->registers);
        use.written = (b->load ? b->registers : 0u) | (b->writeback ? bit(b->rn) : 0u);
    }
    // Flag-setting bodies update the CPSR in place; conditions, carry-ins
    // and RRX read it.
    if (flags_read(insn) != 0) use.read |= kCpsrBit;
    if (flags_written(insn) != 0) use.read |= kCpsrBit, use.written |= kCpsrBit;
    use.read &= ~kPcBit;
    use.written &= ~kPcBit;
    return use;
}

std::string pc_operand_text(const DecodedInsn& insn) {
    return fmt::format("0x{:08x}u", insn.addr + (insn.thumb ? 4u : 8u));
}

std::string register_text(arm::Reg reg, const DecodedInsn& insn) {
    if (reg == kPc) return pc_operand_text(insn);
    return local_register(reg);
}

OperandText emit_operand(std::string_view r, ShiftType type, u32 n) {
    switch (type) {
        case ShiftType::Lsl:
            if (n == 0) return {std::string(r), std::nullopt};
            return {fmt::format("({} << {}u)", r, n), fmt::format("(({} >> {}u) & 1u)", r, 32 - n)};
        case ShiftType::Lsr:
            if (n == 0) return {"0u", fmt::format("({} >> 31u)", r)};
            return {fmt::format("({} >> {}u)", r, n), fmt::format("(({} >> {}u) & 1u)", r, n - 1)};
        case ShiftType::Asr:
            if (n == 0) {
                return {fmt::format("((uint32_t)((int32_t){} >> 31))", r),
                        fmt::format("({} >> 31u)", r)};
            }
            return {fmt::format("((uint32_t)((int32_t){} >> {}))", r, n),
                    fmt::format("(({} >> {}u) & 1u)", r, n - 1)};
        case ShiftType::Ror:
            if (n == 0) {
                return {fmt::format("((((r16 >> 29) & 1u) << 31) | ({} >> 1u))", r),
                        fmt::format("({} & 1u)", r)};
            }
            return {fmt::format("(({0} >> {1}u) | ({0} << {2}u))", r, n, 32 - n),
                    fmt::format("(({} >> {}u) & 1u)", r, n - 1)};
    }
    return {std::string(r), std::nullopt};
}

// Barrel shifter by the low byte of a register, into the locals `sh_v` (the
// value) and, with `carry`, `sh_c` (the shifter carry; an amount of 0 keeps
// C). Same cases as the interpreter's shifter, 32 and over included.
OperandText emit_register_shift(std::string& out, const arm::ShiftedReg& reg, bool carry) {
    line(out, "uint32_t sh_x = {}; uint32_t sh_n = {} & 0xFFu; uint32_t sh_v = sh_x;",
         local_register(reg.rm), local_register(reg.shift.amount));
    if (carry) line(out, "uint32_t sh_c = (r16 >> 29) & 1u;");
    // Each form: the value and carry below 32, then from 32 up.
    struct Form {
        std::string_view below, below_carry, above, above_carry;
    };
    static constexpr Form kForms[] = {
        {"sh_x << sh_n", "(sh_x >> (32u - sh_n)) & 1u", "0u", "sh_n == 32u ? (sh_x & 1u) : 0u"},
        {"sh_x >> sh_n", "(sh_x >> (sh_n - 1u)) & 1u", "0u", "sh_n == 32u ? (sh_x >> 31) : 0u"},
        {"(uint32_t)((int32_t)sh_x >> sh_n)", "(sh_x >> (sh_n - 1u)) & 1u",
         "(uint32_t)((int32_t)sh_x >> 31)", "sh_x >> 31"},
    };
    if (reg.shift.type == ShiftType::Ror) {
        // Only the amount modulo 32 matters, except that a multiple of 32
        // still yields bit 31 as the carry.
        line(out, "uint32_t sh_q = sh_n & 31u; (void)sh_q;");
        line(out, "if (sh_q != 0u) sh_v = (sh_x >> sh_q) | (sh_x << (32u - sh_q));");
        if (carry) {
            line(out,
                 "if (sh_n != 0u) sh_c = sh_q != 0u ? (sh_x >> (sh_q - 1u)) & 1u : sh_x >> 31;");
        }
    } else {
        const Form& f = kForms[static_cast<u32>(reg.shift.type)];
        line(out, "if (sh_n != 0u) {{");
        line(out, "    if (sh_n < 32u) {{ sh_v = {};{} }}", f.below,
             carry ? fmt::format(" sh_c = {};", f.below_carry) : std::string());
        line(out, "    else {{ sh_v = {};{} }}", f.above,
             carry ? fmt::format(" sh_c = {};", f.above_carry) : std::string());
        line(out, "}}");
    }
    return {"sh_v", carry ? std::optional<std::string>("sh_c") : std::nullopt};
}

// The CPSR update for the flags in `mask`: N and Z from the 32-bit result
// `r`, C from `carry` (when the shifter produced one, else C is kept); V is
// kept. Empty when no flag is wanted.
std::string flags_nz(const std::optional<std::string>& carry, u32 mask = kAllFlags,
                     std::string_view r = "r") {
    u32 keep = 0xFFFFFFFFu;
    std::string set;
    if ((mask & kFlagN) != 0) {
        keep &= ~kFlagN;
        set += fmt::format(" | ({} & 0x80000000u)", r);
    }
    if ((mask & kFlagZ) != 0) {
        keep &= ~kFlagZ;
        set += fmt::format(" | ((uint32_t)({} == 0u) << 30)", r);
    }
    if (carry && (mask & kFlagC) != 0) {
        keep &= ~kFlagC;
        set += fmt::format(" | ((uint32_t)(({}) != 0u) << 29)", *carry);
    }
    if (set.empty()) return {};
    return fmt::format("r16 = (r16 & 0x{:08X}u){};", keep, set);
}

u32 flags_written(const DecodedInsn& insn) {
    if (const auto* dp = insn.get_if<arm::DataProc>()) {
        if (!dp->set_flags) return 0;
        switch (dp->op) {
            case DpOp::Sub:
            case DpOp::Cmp:
            case DpOp::Rsb:
            case DpOp::Add:
            case DpOp::Cmn:
            case DpOp::Adc:
            case DpOp::Sbc:
            case DpOp::Rsc:
                return kAllFlags;
            default:
                break;
        }
        // A logical form writes C only when the shifter yields a carry.
        if (const auto* imm = std::get_if<arm::RotatedImm>(&dp->operand2)) {
            return imm->rotate != 0 ? kFlagN | kFlagZ | kFlagC : kFlagN | kFlagZ;
        }
        const auto& reg = std::get<arm::ShiftedReg>(dp->operand2);
        const bool no_carry = reg.shift.type == ShiftType::Lsl && reg.shift.amount == 0;
        return no_carry && !reg.shift.by_register ? kFlagN | kFlagZ : kFlagN | kFlagZ | kFlagC;
    }
    if (const auto* mul = insn.get_if<arm::Multiply>()) return mul->set_flags ? kFlagN | kFlagZ : 0;
    if (const auto* mul = insn.get_if<arm::MultiplyLong>()) {
        return mul->set_flags ? kFlagN | kFlagZ : 0;
    }
    return 0;
}

namespace {

// The flags each condition tests, in condition order (EQ ... NV).
constexpr u32 kConditionFlags[16] = {
    kFlagZ,
    kFlagZ,
    kFlagC,
    kFlagC,
    kFlagN,
    kFlagN,
    kFlagV,
    kFlagV,
    kFlagC | kFlagZ,
    kFlagC | kFlagZ,
    kFlagN | kFlagV,
    kFlagN | kFlagV,
    kFlagN | kFlagZ | kFlagV,
    kFlagN | kFlagZ | kFlagV,
    0u,
    0u,
};

}  // namespace

u32 flags_read(const DecodedInsn& insn) {
    u32 read = kConditionFlags[static_cast<u32>(insn.cond) & 15u];
    if (const auto* dp = insn.get_if<arm::DataProc>()) {
        if (dp->op == DpOp::Adc || dp->op == DpOp::Sbc || dp->op == DpOp::Rsc) read |= kFlagC;
        if (const auto* reg = std::get_if<arm::ShiftedReg>(&dp->operand2)) {
            if (reg->shift.by_register) {
                // An amount of 0 keeps C as it was.
                read |= kFlagC;
            } else if (reg->shift.type == ShiftType::Ror && reg->shift.amount == 0) {
                read |= kFlagC;
            }
        }
    }
    if (const auto* t = insn.get_if<arm::SingleTransfer>()) {
        if (const auto* reg = std::get_if<arm::ShiftedReg>(&t->offset)) {
            if (reg->shift.type == ShiftType::Ror && reg->shift.amount == 0) read |= kFlagC;
        }
    }
    return read;
}

bool has_body(const DecodedInsn& insn) {
    switch (insn.kind()) {
        case arm::InsnKind::DataProc: {
            const auto& dp = insn.as<arm::DataProc>();
            if (dp.rd == kPc) return false;
            const auto* reg = std::get_if<arm::ShiftedReg>(&dp.operand2);
            // r15 reads one fetch further ahead in a shift by a register;
            // the interpreter has it.
            return reg == nullptr || !reg->shift.by_register ||
                   (reg->rm != kPc && reg->shift.amount != kPc && dp.rn != kPc);
        }
        case arm::InsnKind::Multiply: {
            // The interpreter reads r15 as the instruction's own address
            // here, which the register view does not hold mid-block.
            const auto& mul = insn.as<arm::Multiply>();
            return mul.rd != kPc && mul.rm != kPc && mul.rs != kPc &&
                   !(mul.accumulate && mul.rn == kPc);
        }
        case arm::InsnKind::MultiplyLong: {
            // Same reason as for MUL.
            const auto& mul = insn.as<arm::MultiplyLong>();
            return mul.rm != kPc && mul.rs != kPc &&
                   !(mul.accumulate && (mul.rd_hi == kPc || mul.rd_lo == kPc));
        }
        case arm::InsnKind::SingleTransfer: {
            const auto& t = insn.as<arm::SingleTransfer>();
            if (t.rd == kPc) return false;
            // The interpreter turns a base update of r15 into a branch.
            if ((t.writeback || !t.pre_index) && t.rn == kPc) return false;
            const auto* reg = std::get_if<arm::ShiftedReg>(&t.offset);
            // An offset register of r15 reads the instruction's own address.
            return reg == nullptr ||
                   (!(reg->shift.type == ShiftType::Ror && reg->shift.amount == 0) &&
                    reg->rm != kPc);
        }
        case arm::InsnKind::BlockTransfer: {
            const auto& b = insn.as<arm::BlockTransfer>();
            return b.registers != 0 && !b.user_or_psr && b.rn != kPc &&
                   !(b.load && (b.registers & kPcBit) != 0);
        }
        default:
            return false;
    }
}

Body emit_data_proc(const DecodedInsn& insn, bool, u32 live) {
    if (!has_body(insn)) return std::nullopt;
    const auto& dp = insn.as<arm::DataProc>();

    OperandText op2;
    if (const auto* imm = std::get_if<arm::RotatedImm>(&dp.operand2)) {
        op2.value = fmt::format("0x{:08x}u", imm->value);
        if (imm->rotate != 0) op2.carry = (imm->value >> 31) != 0 ? "1u" : "0u";
    } else {
        const auto& reg = std::get<arm::ShiftedReg>(dp.operand2);
        if (!reg.shift.by_register) {
            op2 = emit_operand(register_text(reg.rm, insn), reg.shift.type, reg.shift.amount);
        }
    }
    const u32 wanted = dp.set_flags ? live & flags_written(insn) : 0u;
    std::string out;
    if (const auto* reg = std::get_if<arm::ShiftedReg>(&dp.operand2);
        reg && reg->shift.by_register) {
        // Only the logical forms take C from the shifter.
        const bool logical = dp_expression(dp.op, {}, {}).form == Form::Logical;
        op2 = emit_register_shift(out, *reg, logical && (wanted & kFlagC) != 0);
    }
    const std::string rn = register_text(dp.rn, insn);
    const DpExpr expr = dp_expression(dp.op, rn, op2.value);

    // A result with flags goes straight to its register, and the flags are
    // read from there, wherever the flag terms read no operand the result
    // overwrites: TinyCC keeps every named value in memory, so the copy
    // through the scratch `r` costs a load and a store. A test keeps it
    // in `r`.
    const std::string rd = arm::is_test_op(dp.op) ? std::string("r") : local_register(dp.rd);
    // Partial flag updates are written out in place (short, and TinyCC does
    // not inline); the full NZCV update of an adder is the prelude's
    // `op_adds`, whose one copy keeps large programs' code within the
    // caches under TinyCC and which the system compiler inlines.
    // An adder's terms read its result, and the copies `x` and `y` of its
    // operands.
    if (expr.form == Form::Adder) {
        if (wanted == kAllFlags) {
            // The prelude's adder, inlined by the system compiler; TinyCC
            // calls one copy instead of repeating the long flag expression.
            line(out, "{} = op_adds(&r16, {}, {}, {});", rd, expr.a, expr.b, expr.carry_in);
        } else if ((wanted & (kFlagC | kFlagV)) == 0 && wanted != 0) {
            // Only N and Z are read later (a compare before an equality
            // test): the plain sum gives both.
            line(out, "{} = {};", rd, plain_sum(expr));
            line(out, "r16 = (r16 & 0x{:08X}u){};", ~wanted, adder_flag_terms(wanted, rd));
        } else if (wanted != 0) {
            // Some flags are read later: the 64-bit sum gives C, the operands
            // V; the others are left as they are (they are written again
            // before anything reads them).
            line(out, "x = {}; y = {};", expr.a, expr.b);
            line(out, "w = (uint64_t)x + (uint64_t)y + (uint64_t)({});", expr.carry_in);
            line(out, "{} = (uint32_t)w;", rd);
            line(out, "r16 = (r16 & 0x{:08X}u){};", ~wanted, adder_flag_terms(wanted, rd));
        } else {
            // Without flags the sum goes straight to the register: TinyCC
            // keeps every named value in memory, so each one saved is a
            // store and a load less.
            if (!arm::is_test_op(dp.op)) line(out, "r{} = {};", dp.rd, plain_sum(expr));
            return out;
        }
    } else if (wanted == 0) {
        if (!arm::is_test_op(dp.op)) line(out, "r{} = {};", dp.rd, expr.text);
        return out;
    } else {
        // A logical form's carry comes from the shifter's operand, which
        // may be the register the result overwrites.
        const bool reads_operand =
            op2.carry && (wanted & kFlagC) != 0 && *op2.carry != "0u" && *op2.carry != "1u";
        const std::string result = reads_operand ? std::string("r") : rd;
        line(out, "{} = {};", result, expr.text);
        line(out, "{}", flags_nz(op2.carry, wanted, result));
        if (result != rd) line(out, "{} = r;", rd);
        return out;
    }
    if (arm::is_test_op(dp.op)) line(out, "(void)r;");
    return out;
}

Body emit_multiply(const DecodedInsn& insn, bool, u32 live) {
    if (!has_body(insn)) return std::nullopt;
    const auto& mul = insn.as<arm::Multiply>();
    std::string out;
    line(out, "r = r{} * r{};", mul.rm, mul.rs);
    if (mul.accumulate) line(out, "r += r{};", mul.rn);
    line(out, "r{} = r;", mul.rd);
    if (mul.set_flags && (live & (kFlagN | kFlagZ)) != 0) {
        line(out, "{}", flags_nz(std::nullopt, live));
    }
    return out;
}

Body emit_multiply_long(const DecodedInsn& insn, bool) {
    if (!has_body(insn)) return std::nullopt;
    const auto& mul = insn.as<arm::MultiplyLong>();
    const std::string_view cast = mul.is_signed ? "(int64_t)(int32_t)" : "(uint64_t)";
    std::string out;
    line(out, "uint64_t r = (uint64_t)({}r{} * {}r{});", cast, mul.rm, cast, mul.rs);
    if (mul.accumulate) {
        line(out, "r += ((uint64_t)r{} << 32) | (uint64_t)r{};", mul.rd_hi, mul.rd_lo);
    }
    line(out, "r{} = (uint32_t)r;", mul.rd_lo);
    line(out, "r{} = (uint32_t)(r >> 32);", mul.rd_hi);
    if (mul.set_flags) {
        line(out,
             "r16 = (r16 & 0x3FFFFFFFu) | ((uint32_t)(r >> 32) & 0x80000000u) | "
             "((uint32_t)(r == 0u) << 30);");
    }
    return out;
}

Body emit_single_transfer(const DecodedInsn& insn, bool thumb) {
    if (!has_body(insn)) return std::nullopt;
    const auto& t = insn.as<arm::SingleTransfer>();
    const bool writeback = t.writeback || !t.pre_index;

    std::string offset;
    if (const auto* imm = std::get_if<arm::OffsetImm>(&t.offset)) {
        offset = fmt::format("0x{:x}u", imm->value);
    } else {
        const auto& reg = std::get<arm::ShiftedReg>(t.offset);
        offset = emit_operand(register_text(reg.rm, insn), reg.shift.type, reg.shift.amount).value;
    }
    const std::string base = thumb && t.rn == kPc
                                 ? fmt::format("(0x{:08x}u)", (insn.addr + 4u) & ~3u)
                                 : register_text(t.rn, insn);

    // The address and the written-back base as expressions of `addr`:
    // one named value per access (TinyCC keeps each in memory).
    const std::string moved =
        fmt::format("{} {} {}", t.pre_index ? base : std::string("addr"), t.up ? "+" : "-", offset);
    std::string out;
    line(out, "addr = {};", t.pre_index ? moved : base);
    const std::string new_base = t.pre_index ? std::string("addr") : moved;
    if (t.load) {
        // A post-indexed load into its own base never uses the new base.
        if (writeback && t.rn != t.rd) line(out, "r{} = {};", t.rn, new_base);
        // Work RAM is read in place; everything else goes to the callbacks,
        // where the halfword and word forms choose the bus address
        // themselves (aligned, except on the backup chips' 8-bit bus), as
        // the interpreter does. The rotation uses the address computed here.
        switch (t.size) {
            case arm::TransferSize::Byte:
                line(out, "r{} = {};", t.rd,
                     t.is_signed ? "(uint32_t)(int32_t)(int8_t)ZCG_R8@form(@due, addr)"
                                 : "ZCG_R8@form(@due, addr)");
                break;
            case arm::TransferSize::Half:
                if (t.is_signed) {
                    line(out,
                         "r{} = (addr & 1u) ? (uint32_t)(int32_t)(int8_t)ZCG_R8@form(@due, addr) : "
                         "(uint32_t)(int32_t)(int16_t)ZCG_R16@form(@due, addr);",
                         t.rd);
                } else {
                    line(out, "v = ZCG_R16@form(@due, addr);");
                    line(out, "r{} = (addr & 1u) ? (v >> 8) | (v << 24) : v;", t.rd);
                }
                break;
            case arm::TransferSize::Word:
                line(out, "v = ZCG_R32@form(@due, addr); n = (addr & 3u) * 8u;");
                line(out, "r{} = n ? (v >> n) | (v << (32u - n)) : v;", t.rd);
                break;
        }
    } else {
        switch (t.size) {
            case arm::TransferSize::Byte:
                line(out, "ZCG_W8@form(@due, addr, r{});", t.rd);
                break;
            case arm::TransferSize::Half:
                line(out, "ZCG_W16@form(@due, addr, r{});", t.rd);
                break;
            case arm::TransferSize::Word:
                line(out, "ZCG_W32@form(@due, addr, r{});", t.rd);
                break;
        }
        if (writeback) line(out, "r{} = {};", t.rn, new_base);
    }
    return out;
}

namespace {

void replace_all(std::string& text, std::string_view mark, std::string_view with) {
    for (std::size_t at = text.find(mark); at != std::string::npos;
         at = text.find(mark, at + with.size())) {
        text.replace(at, mark.size(), with);
    }
}

}  // namespace

void charge_due(std::string& body, u64 cycles, bool in_loop) {
    replace_all(body, kDueMark, fmt::format("{}u", cycles));
    replace_all(body, kFormMark, in_loop ? "_LOOP" : "");
}

std::string word_run(bool load, std::span<const std::string> words, std::string_view address,
                     std::string_view indent) {
    std::string out;
    const auto to = std::back_inserter(out);
    // One word: the single access form tests its region just the same.
    if (words.size() == 1) {
        if (load) {
            fmt::format_to(to, "{}{} = ZCG_R32@form(@due, {});\n", indent, words[0], address);
        } else {
            fmt::format_to(to, "{}ZCG_W32@form(@due, {}, {});\n", indent, address, words[0]);
        }
        return out;
    }
    const std::size_t n = words.size();
    if (load) {
        fmt::format_to(
            to, "{0}uint32_t zv[{1}]; const uint32_t* zw = ZCG_LDM(@due, {2}, zv, {1}u);\n{0}",
            indent, n, address);
        for (std::size_t k = 0; k < n; ++k) {
            fmt::format_to(to, "{}{} = zw[{}];", k == 0 ? "" : " ", words[k], k);
        }
        out += '\n';
        return out;
    }
    if (n == 2) {
        fmt::format_to(to, "{}ZCG_ST2(@due, {}, {}, {});\n", indent, address, words[0], words[1]);
        return out;
    }
    fmt::format_to(to, "{}uint32_t zv[{}] = {{", indent, n);
    for (std::size_t k = 0; k < n; ++k) fmt::format_to(to, "{}{}", k == 0 ? "" : ", ", words[k]);
    fmt::format_to(to, "}}; ZCG_STM(@due, {}, zv, {}u);\n", address, n);
    return out;
}

Body emit_block_transfer(const DecodedInsn& insn, bool) {
    if (!has_body(insn)) return std::nullopt;
    const auto& b = insn.as<arm::BlockTransfer>();
    const u32 list = b.registers;
    // The base register keeps its old value until the write-back after the
    // words, so the addresses and the stored base are read from it directly:
    // a temporary costs TinyCC a stack slot and two moves.
    const u32 bytes = 4u * static_cast<u32>(std::popcount(list));
    const std::string base = local_register(b.rn);
    std::string start;
    std::string wb;
    if (b.up) {
        start = b.pre_index ? fmt::format("{} + 4u", base) : base;
        wb = fmt::format("{} + {}u", base, bytes);
    } else {
        start = b.pre_index ? fmt::format("{} - {}u", base, bytes)
                            : fmt::format("{} - {}u + 4u", base, bytes);
        wb = fmt::format("{} - {}u", base, bytes);
    }
    // Every word address is the first one plus a multiple of four.
    const std::string address = fmt::format("({}) & ~3u", start);
    const u32 base_bit = 1u << b.rn;

    std::string out;
    std::vector<std::string> words;
    if (b.load) {
        for (u32 r = 0; r < 16; ++r) {
            if ((list >> r) & 1u) words.push_back(local_register(r));
        }
        out += word_run(true, words, address, "    ");
        if (b.writeback && (list & base_bit) == 0) line(out, "{} = {};", base, wb);
        return out;
    }
    // A listed base stores its old value when it goes first or when the base
    // is not written back; only a later slot with writeback sees the new one.
    const bool base_first = (list & (base_bit - 1u)) == 0;
    for (u32 r = 0; r < 16; ++r) {
        if (((list >> r) & 1u) == 0) continue;
        if (r == kPc) {
            words.push_back(fmt::format("0x{:08x}u", stored_pc(insn)));
        } else if (r == b.rn) {
            words.push_back(base_first || !b.writeback ? base : wb);
        } else {
            words.push_back(local_register(r));
        }
    }
    out += word_run(false, words, address, "    ");
    if (b.writeback) line(out, "{} = {};", base, wb);
    return out;
}

}  // namespace zolvak::translator
