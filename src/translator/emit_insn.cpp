#include "translator/emit_insn.hpp"

#include <bit>
#include <iterator>
#include <span>
#include <vector>

#include <fmt/format.h>

#include "core/bytes.hpp"
#include "core/memory_map.hpp"
#include "translator/emit_text.hpp"

namespace zolvak::translator {

namespace {

using arm::DecodedInsn;
using arm::DpOp;
using arm::kPc;
using arm::ShiftType;

constexpr u32 kPcBit = 1u << kPc;
constexpr std::string_view kCarryIn = "((r16 >> 29) & 1u)";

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

namespace {

// Barrel shifter by the low byte of a register, into the locals `sh_v` (the
// value) and, with `carry`, `sh_c` (the shifter carry; an amount of 0 keeps
// C). Same cases as the interpreter's shifter, 32 and over included.
OperandText put_register_shift(std::string& out, const arm::ShiftedReg& reg, bool carry) {
    put(out, "    uint32_t sh_x = r{}; uint32_t sh_n = r{} & 0xFFu; uint32_t sh_v = sh_x;\n",
        reg.rm, reg.shift.amount);
    if (carry) out += "    uint32_t sh_c = (r16 >> 29) & 1u;\n";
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
        out += "    uint32_t sh_q = sh_n & 31u; (void)sh_q;\n";
        out += "    if (sh_q != 0u) sh_v = (sh_x >> sh_q) | (sh_x << (32u - sh_q));\n";
        if (carry) {
            out +=
                "    if (sh_n != 0u) sh_c = sh_q != 0u ? (sh_x >> (sh_q - 1u)) & 1u : sh_x >> "
                "31;\n";
        }
    } else {
        const Form& f = kForms[static_cast<u32>(reg.shift.type)];
        const std::string_view set_carry = carry ? " sh_c = " : "";
        const std::string_view end_carry = carry ? ";" : "";
        out += "    if (sh_n != 0u) {\n";
        put(out, "        if (sh_n < 32u) {{ sh_v = {};{}{}{} }}\n", f.below, set_carry,
            carry ? f.below_carry : "", end_carry);
        put(out, "        else {{ sh_v = {};{}{}{} }}\n", f.above, set_carry,
            carry ? f.above_carry : "", end_carry);
        out += "    }\n";
    }
    return {"sh_v", carry ? std::optional<std::string>("sh_c") : std::nullopt};
}

// The CPSR update for the flags in `mask`: N and Z from the 32-bit result
// `r`, C from `carry` (when the shifter produced one, else C is kept); V is
// kept. Nothing when no flag is wanted.
void put_flags_nz(std::string& out, const std::optional<std::string>& carry, u32 mask,
                  std::string_view r = "r") {
    const bool c = carry && (mask & kFlagC) != 0;
    const u32 keep = ~(mask & (kFlagN | kFlagZ)) & ~(c ? kFlagC : 0u);
    if (keep == 0xFFFFFFFFu) return;
    put(out, "    r16 = (r16 & 0x{:08X}u)", keep);
    if ((mask & kFlagN) != 0) put(out, " | ({} & 0x80000000u)", r);
    if ((mask & kFlagZ) != 0) put(out, " | ((uint32_t)({} == 0u) << 30)", r);
    if (c) put(out, " | ((uint32_t)(({}) != 0u) << 29)", *carry);
    out += ";\n";
}

}  // namespace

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

namespace {

// A word load through the PC from the cartridge image, whose word it names
// (below 0x100, the clock port, nothing is folded).
std::optional<u32> rom_literal(const DecodedInsn& insn, const CodeImage& image) {
    constexpr u32 kClockPortEnd = 0x100;
    const auto& t = insn.as<arm::SingleTransfer>();
    const auto* imm = std::get_if<arm::OffsetImm>(&t.offset);
    if (!t.load || t.size != arm::TransferSize::Word || t.rn != kPc || t.rd == kPc ||
        imm == nullptr || !t.pre_index || t.writeback) {
        return std::nullopt;
    }
    const u32 base = insn.thumb ? (insn.addr + 4u) & ~3u : insn.addr + 8u;
    const u32 at = t.up ? base + imm->value : base - imm->value;
    if (core::top_byte(at) != core::kTopCart || (at & 3u) != 0 ||
        (at & 0xFFFFFFu) < kClockPortEnd) {
        return std::nullopt;
    }
    const std::span<const u8> bytes = image.bytes_at(at);
    if (bytes.size() < 4) return std::nullopt;
    return core::load_le32(bytes, 0);
}

// Whether a block transfer's words go through a local array (see
// `put_word_run`): loads of two words or more, stores of three or more.
bool word_array(bool load, u32 words) {
    return load ? words > 1 : words > 2;
}

}  // namespace

std::optional<Statement> classify(const DecodedInsn& insn, const CodeImage& image) {
    switch (insn.kind()) {
        case arm::InsnKind::DataProc: {
            const auto& dp = insn.as<arm::DataProc>();
            if (dp.rd == kPc) return std::nullopt;
            const auto* reg = std::get_if<arm::ShiftedReg>(&dp.operand2);
            const bool by_register = reg != nullptr && reg->shift.by_register;
            // r15 reads one fetch further ahead in a shift by a register;
            // the interpreter has it.
            if (by_register && (reg->rm == kPc || reg->shift.amount == kPc || dp.rn == kPc)) {
                return std::nullopt;
            }
            return Statement{StatementForm::DataProc, false, by_register};
        }
        case arm::InsnKind::Multiply: {
            // The interpreter reads r15 as the instruction's own address
            // here, which the register view does not hold mid-block.
            const auto& mul = insn.as<arm::Multiply>();
            if (mul.rd == kPc || mul.rm == kPc || mul.rs == kPc ||
                (mul.accumulate && mul.rn == kPc)) {
                return std::nullopt;
            }
            return Statement{StatementForm::Multiply};
        }
        case arm::InsnKind::MultiplyLong: {
            // Same reason as for MUL.
            const auto& mul = insn.as<arm::MultiplyLong>();
            if (mul.rm == kPc || mul.rs == kPc ||
                (mul.accumulate && (mul.rd_hi == kPc || mul.rd_lo == kPc))) {
                return std::nullopt;
            }
            return Statement{StatementForm::MultiplyLong, false, true};
        }
        case arm::InsnKind::SingleTransfer: {
            const auto& t = insn.as<arm::SingleTransfer>();
            if (t.rd == kPc) return std::nullopt;
            // The interpreter turns a base update of r15 into a branch.
            if ((t.writeback || !t.pre_index) && t.rn == kPc) return std::nullopt;
            // An offset register of r15 reads the instruction's own address.
            const auto* reg = std::get_if<arm::ShiftedReg>(&t.offset);
            if (reg != nullptr &&
                ((reg->shift.type == ShiftType::Ror && reg->shift.amount == 0) || reg->rm == kPc)) {
                return std::nullopt;
            }
            if (const std::optional<u32> word = rom_literal(insn, image)) {
                return Statement{StatementForm::Constant, false, false, *word};
            }
            return Statement{StatementForm::SingleTransfer, true};
        }
        case arm::InsnKind::BlockTransfer: {
            const auto& b = insn.as<arm::BlockTransfer>();
            if (b.registers == 0 || b.user_or_psr || b.rn == kPc ||
                (b.load && (b.registers & kPcBit) != 0)) {
                return std::nullopt;
            }
            const auto words = static_cast<u32>(std::popcount(b.registers));
            return Statement{StatementForm::BlockTransfer, true, word_array(b.load, words)};
        }
        default:
            return std::nullopt;
    }
}

namespace {

// The second operand of a data-processing instruction whose value needs no
// lines of its own (an immediate, or a register shifted by an immediate).
OperandText dp_operand(const DecodedInsn& insn, const arm::DataProc& dp) {
    if (const auto* imm = std::get_if<arm::RotatedImm>(&dp.operand2)) {
        OperandText op2{fmt::format("0x{:08x}u", imm->value), std::nullopt};
        if (imm->rotate != 0) op2.carry = (imm->value >> 31) != 0 ? "1u" : "0u";
        return op2;
    }
    const auto& reg = std::get<arm::ShiftedReg>(dp.operand2);
    if (reg.shift.by_register) return {};
    return emit_operand(register_text(reg.rm, insn), reg.shift.type, reg.shift.amount);
}

// An adder with the `wanted` flags, its result into `rd` ("r" for a test).
// Partial flag updates are written out in place (short, and TinyCC does not
// inline); the full NZCV update is the prelude's `op_adds`, whose one copy
// keeps large programs' code within the caches under TinyCC and which the
// system compiler inlines. An adder's terms read its result, and the copies
// `x` and `y` of its operands.
void put_adder(std::string& out, const DpExpr& expr, std::string_view rd, u32 wanted) {
    if (wanted == kAllFlags) {
        put(out, "    {} = op_adds(&r16, {}, {}, {});\n", rd, expr.a, expr.b, expr.carry_in);
        return;
    }
    if ((wanted & (kFlagC | kFlagV)) == 0) {
        // Only N and Z are read later (a compare before an equality test):
        // the plain sum gives both.
        put(out, "    {} = {};\n", rd, plain_sum(expr));
    } else {
        // Some flags are read later: the 64-bit sum gives C, the operands
        // V; the others are left as they are (they are written again before
        // anything reads them).
        put(out, "    x = {}; y = {};\n", expr.a, expr.b);
        put(out, "    w = (uint64_t)x + (uint64_t)y + (uint64_t)({});\n", expr.carry_in);
        put(out, "    {} = (uint32_t)w;\n", rd);
    }
    put(out, "    r16 = (r16 & 0x{:08X}u){};\n", ~wanted, adder_flag_terms(wanted, rd));
}

void put_data_proc(std::string& out, const DecodedInsn& insn, u32 live) {
    const auto& dp = insn.as<arm::DataProc>();
    const bool test = arm::is_test_op(dp.op);
    const u32 wanted = dp.set_flags ? live & flags_written(insn) : 0u;
    OperandText op2 = dp_operand(insn, dp);
    if (const auto* reg = std::get_if<arm::ShiftedReg>(&dp.operand2);
        reg && reg->shift.by_register) {
        // Only the logical forms take C from the shifter.
        const bool logical = dp_expression(dp.op, {}, {}).form == Form::Logical;
        op2 = put_register_shift(out, *reg, logical && (wanted & kFlagC) != 0);
    }
    const DpExpr expr = dp_expression(dp.op, register_text(dp.rn, insn), op2.value);
    if (wanted == 0) {
        // Without flags the result goes straight to the register: TinyCC
        // keeps every named value in memory, so each one saved is a store
        // and a load less.
        if (test) return;
        put(out, "    r{} = {};\n", dp.rd, expr.form == Form::Adder ? plain_sum(expr) : expr.text);
        return;
    }
    // A result with flags goes straight to its register, and the flags are
    // read from there, wherever the flag terms read no operand the result
    // overwrites: the copy through the scratch `r` costs a load and a store.
    // A test keeps it in `r`.
    const std::string rd = test ? std::string("r") : local_register(dp.rd);
    if (expr.form == Form::Adder) {
        put_adder(out, expr, rd, wanted);
        if (test) out += "    (void)r;\n";
        return;
    }
    // A logical form's carry comes from the shifter's operand, which may be
    // the register the result overwrites.
    const bool reads_operand =
        op2.carry && (wanted & kFlagC) != 0 && *op2.carry != "0u" && *op2.carry != "1u";
    const std::string_view result = reads_operand ? std::string_view("r") : rd;
    put(out, "    {} = {};\n", result, expr.text);
    put_flags_nz(out, op2.carry, wanted, result);
    if (result != rd) put(out, "    {} = r;\n", rd);
}

void put_multiply(std::string& out, const DecodedInsn& insn, u32 live) {
    const auto& mul = insn.as<arm::Multiply>();
    put(out, "    r = r{} * r{};\n", mul.rm, mul.rs);
    if (mul.accumulate) put(out, "    r += r{};\n", mul.rn);
    put(out, "    r{} = r;\n", mul.rd);
    if (mul.set_flags && (live & (kFlagN | kFlagZ)) != 0) put_flags_nz(out, std::nullopt, live);
}

void put_multiply_long(std::string& out, const DecodedInsn& insn) {
    const auto& mul = insn.as<arm::MultiplyLong>();
    const std::string_view cast = mul.is_signed ? "(int64_t)(int32_t)" : "(uint64_t)";
    put(out, "    uint64_t r = (uint64_t)({}r{} * {}r{});\n", cast, mul.rm, cast, mul.rs);
    if (mul.accumulate) {
        put(out, "    r += ((uint64_t)r{} << 32) | (uint64_t)r{};\n", mul.rd_hi, mul.rd_lo);
    }
    put(out, "    r{} = (uint32_t)r;\n", mul.rd_lo);
    put(out, "    r{} = (uint32_t)(r >> 32);\n", mul.rd_hi);
    if (mul.set_flags) {
        out +=
            "    r16 = (r16 & 0x3FFFFFFFu) | ((uint32_t)(r >> 32) & 0x80000000u) | "
            "((uint32_t)(r == 0u) << 30);\n";
    }
}

// The single access forms' names end in the loop's inline form or nothing
// (see `Marks`).
std::string_view access_form(const Marks& marks) {
    return marks.loop ? "_LOOP" : "";
}

void put_load(std::string& out, const arm::SingleTransfer& t, const Marks& marks) {
    // Work RAM is read in place; everything else goes to the callbacks,
    // where the halfword and word forms choose the bus address themselves
    // (aligned, except on the backup chips' 8-bit bus), as the interpreter
    // does. The rotation uses the address computed here.
    const std::string_view form = access_form(marks);
    switch (t.size) {
        case arm::TransferSize::Byte:
            put(out, "    r{} = {}ZCG_R8{}({}u, addr);\n", t.rd,
                t.is_signed ? "(uint32_t)(int32_t)(int8_t)" : "", form, marks.due);
            break;
        case arm::TransferSize::Half:
            if (t.is_signed) {
                put(out,
                    "    r{} = (addr & 1u) ? (uint32_t)(int32_t)(int8_t)ZCG_R8{}({}u, addr) : "
                    "(uint32_t)(int32_t)(int16_t)ZCG_R16{}({}u, addr);\n",
                    t.rd, form, marks.due, form, marks.due);
            } else {
                put(out, "    v = ZCG_R16{}({}u, addr);\n", form, marks.due);
                put(out, "    r{} = (addr & 1u) ? (v >> 8) | (v << 24) : v;\n", t.rd);
            }
            break;
        case arm::TransferSize::Word:
            put(out, "    v = ZCG_R32{}({}u, addr); n = (addr & 3u) * 8u;\n", form, marks.due);
            put(out, "    r{} = n ? (v >> n) | (v << (32u - n)) : v;\n", t.rd);
            break;
    }
}

void put_single_transfer(std::string& out, const DecodedInsn& insn, const Marks& marks) {
    const auto& t = insn.as<arm::SingleTransfer>();
    const bool writeback = t.writeback || !t.pre_index;
    std::string offset;
    if (const auto* imm = std::get_if<arm::OffsetImm>(&t.offset)) {
        offset = fmt::format("0x{:x}u", imm->value);
    } else {
        const auto& reg = std::get<arm::ShiftedReg>(t.offset);
        offset = emit_operand(register_text(reg.rm, insn), reg.shift.type, reg.shift.amount).value;
    }
    const std::string base = insn.thumb && t.rn == kPc
                                 ? fmt::format("(0x{:08x}u)", (insn.addr + 4u) & ~3u)
                                 : register_text(t.rn, insn);
    // The address and the written-back base as expressions of `addr`: one
    // named value per access (TinyCC keeps each in memory).
    const std::string_view sign = t.up ? "+" : "-";
    if (t.pre_index) {
        put(out, "    addr = {} {} {};\n", base, sign, offset);
    } else {
        put(out, "    addr = {};\n", base);
    }
    const auto put_new_base = [&] {
        if (t.pre_index) {
            put(out, "    r{} = addr;\n", t.rn);
        } else {
            put(out, "    r{} = addr {} {};\n", t.rn, sign, offset);
        }
    };
    if (t.load) {
        // A post-indexed load into its own base never uses the new base.
        if (writeback && t.rn != t.rd) put_new_base();
        put_load(out, t, marks);
        return;
    }
    static constexpr std::string_view kWidth[] = {"8", "16", "32"};
    put(out, "    ZCG_W{}{}({}u, addr, r{});\n", kWidth[static_cast<u32>(t.size)],
        access_form(marks), marks.due, t.rd);
    if (writeback) put_new_base();
}

void put_block_transfer(std::string& out, const DecodedInsn& insn, const Marks& marks) {
    const auto& b = insn.as<arm::BlockTransfer>();
    const u32 list = b.registers;
    // The base register keeps its old value until the write-back after the
    // words, so the addresses and the stored base are read from it directly:
    // a temporary costs TinyCC a stack slot and two moves.
    const u32 bytes = 4u * static_cast<u32>(std::popcount(list));
    const std::string base = local_register(b.rn);
    const std::string wb = fmt::format("{} {} {}u", base, b.up ? "+" : "-", bytes);
    std::string address;
    if (b.up) {
        address =
            b.pre_index ? fmt::format("({} + 4u) & ~3u", base) : fmt::format("({}) & ~3u", base);
    } else {
        address = fmt::format("({} - {}u{}) & ~3u", base, bytes, b.pre_index ? "" : " + 4u");
    }
    const u32 base_bit = 1u << b.rn;
    std::vector<std::string> words;
    // A listed base stores its old value when it goes first or when the base
    // is not written back; only a later slot with writeback sees the new one.
    const bool base_first = (list & (base_bit - 1u)) == 0;
    for (u32 r = 0; r < 16; ++r) {
        if (((list >> r) & 1u) == 0) continue;
        if (b.load || (r != kPc && r != b.rn)) {
            words.push_back(local_register(r));
        } else if (r == kPc) {
            words.push_back(fmt::format("0x{:08x}u", stored_pc(insn)));
        } else {
            words.push_back(base_first || !b.writeback ? base : wb);
        }
    }
    put_word_run(out, b.load, words, address, "    ", marks);
    if (b.writeback && !(b.load && (list & base_bit) != 0)) put(out, "    {} = {};\n", base, wb);
}

}  // namespace

void put_statement(std::string& out, const DecodedInsn& insn, const Statement& statement,
                   const Marks& marks) {
    switch (statement.form) {
        case StatementForm::DataProc:
            return put_data_proc(out, insn, marks.live);
        case StatementForm::Multiply:
            return put_multiply(out, insn, marks.live);
        case StatementForm::MultiplyLong:
            return put_multiply_long(out, insn);
        case StatementForm::SingleTransfer:
            return put_single_transfer(out, insn, marks);
        case StatementForm::BlockTransfer:
            return put_block_transfer(out, insn, marks);
        case StatementForm::Constant:
            put(out, "    r{} = 0x{:08x}u;\n", insn.as<arm::SingleTransfer>().rd,
                statement.constant);
            return;
    }
}

void put_word_run(std::string& out, bool load, std::span<const std::string> words,
                  std::string_view address, std::string_view indent, const Marks& marks) {
    const std::size_t n = words.size();
    // One word: the single access form tests its region just the same.
    if (n == 1) {
        if (load) {
            put(out, "{}{} = ZCG_R32{}({}u, {});\n", indent, words[0], access_form(marks),
                marks.due, address);
        } else {
            put(out, "{}ZCG_W32{}({}u, {}, {});\n", indent, access_form(marks), marks.due, address,
                words[0]);
        }
        return;
    }
    if (load) {
        put(out, "{0}uint32_t zv[{1}]; const uint32_t* zw = ZCG_LDM({2}u, {3}, zv, {1}u);\n{0}",
            indent, n, marks.due, address);
        for (std::size_t k = 0; k < n; ++k)
            put(out, "{}{} = zw[{}];", k == 0 ? "" : " ", words[k], k);
        out += '\n';
        return;
    }
    if (!word_array(load, static_cast<u32>(n))) {
        put(out, "{}ZCG_ST2({}u, {}, {}, {});\n", indent, marks.due, address, words[0], words[1]);
        return;
    }
    put(out, "{}uint32_t zv[{}] = {{", indent, n);
    for (std::size_t k = 0; k < n; ++k) put(out, "{}{}", k == 0 ? "" : ", ", words[k]);
    put(out, "}}; ZCG_STM({}u, {}, zv, {}u);\n", marks.due, address, n);
}

}  // namespace zolvak::translator
