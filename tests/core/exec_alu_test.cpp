// Data processing, the barrel shifter, multiplies and PSR transfers.
#include <array>

#include "exec_fixture.hpp"

namespace zolvak::core::test {
namespace {

// Flags as a nibble NZCV, so that tables stay readable.
constexpr u32 nzcv(u32 nibble) {
    return nibble << 28;
}
constexpr u32 N = 8, Z = 4, C = 2, V = 1;

enum Op : u32 { And, Eor, Sub, Rsb, Add, Adc, Sbc, Rsc, Tst, Teq, Cmp, Cmn, Orr, Mov, Bic, Mvn };

struct AluCase {
    Op op;
    u32 a, b;
    u32 flags_in;
    u32 result;  // ignored for the test operations, which must leave r0 alone
    u32 flags_out;
};

// OPS r0, r1, r2 (LSL #0, so the shifter carry is the incoming C).
constexpr std::array<AluCase, 30> kAluCases = {{
    {Sub, 5, 5, 0, 0, Z | C},
    {Sub, 3, 5, 0, 0xFFFFFFFE, N},
    {Sub, 0x80000000, 1, 0, 0x7FFFFFFF, C | V},
    {Rsb, 1, 3, 0, 2, C},
    {Rsb, 3, 1, 0, 0xFFFFFFFE, N},
    {Rsb, 1, 0x80000000, 0, 0x7FFFFFFF, C | V},
    {Add, 0xFFFFFFFF, 1, 0, 0, Z | C},
    {Add, 0x7FFFFFFF, 1, 0, 0x80000000, N | V},
    {Add, 0x80000000, 0x80000000, 0, 0, Z | C | V},
    {Adc, 0xFFFFFFFF, 0, C, 0, Z | C},
    {Adc, 1, 2, C, 4, 0},
    {Adc, 0x7FFFFFFF, 0, C, 0x80000000, N | V},
    {Adc, 0xFFFFFFFF, 0xFFFFFFFF, C, 0xFFFFFFFF, N | C},
    {Sbc, 5, 3, C, 2, C},
    {Sbc, 5, 3, 0, 1, C},
    {Sbc, 3, 3, 0, 0xFFFFFFFF, N},
    {Sbc, 0, 0, C, 0, Z | C},
    {Sbc, 0x80000000, 0, 0, 0x7FFFFFFF, C | V},
    {Rsc, 3, 5, 0, 1, C},
    {Rsc, 5, 5, C, 0, Z | C},
    {Rsc, 5, 5, 0, 0xFFFFFFFF, N},
    {Cmp, 5, 5, 0, 0, Z | C},
    {Cmn, 0xFFFFFFFF, 1, 0, 0, Z | C},
    // Logical operations: C from the shifter (here the incoming C), V kept.
    {Tst, 0xF0, 0x0F, C | V, 0, Z | C | V},
    {Teq, 0x80000000, 0, 0, 0, N},
    {And, 0xFF00FF00, 0x0F0F0F0F, V, 0x0F000F00, V},
    {Eor, 0xFFFF0000, 0xFFFFFFFF, 0, 0x0000FFFF, 0},
    {Orr, 0x80000000, 1, Z, 0x80000001, N},
    {Bic, 0xFF, 0x0F, N | C | V, 0xF0, C | V},
    {Mvn, 0, 0, 0, 0xFFFFFFFF, N},
}};

TEST(ExecAlu, ResultsAndFlags) {
    for (const AluCase& c : kAluCases) {
        SCOPED_TRACE(::testing::Message() << "op " << c.op << " a 0x" << std::hex << c.a << " b 0x"
                                          << c.b << " flags " << c.flags_in);
        ExecFixture f;
        f.arm({enc::dp_reg(c.op, true, 0, 1, 2)});
        f.r(0) = 0xDEADBEEF;
        f.r(1) = c.a;
        f.r(2) = c.b;
        f.set_flags(nzcv(c.flags_in));
        f.step();
        const bool test = c.op >= Tst && c.op <= Cmn;
        EXPECT_EQ(f.r(0), test ? 0xDEADBEEF : c.result);
        EXPECT_EQ(f.flags(), nzcv(c.flags_out));
    }
}

TEST(ExecAlu, WithoutSFlagsStay) {
    ExecFixture f;
    f.arm({enc::dp_reg(Add, false, 0, 1, 2), enc::dp_reg(Mov, false, 3, 0, 2, 1, 0)});
    f.r(1) = 0xFFFFFFFF;
    f.r(2) = 1;
    f.set_flags(nzcv(N | V));
    f.steps(2);
    EXPECT_EQ(f.r(0), 0u);
    EXPECT_EQ(f.r(3), 0u);  // LSR #32
    EXPECT_EQ(f.flags(), nzcv(N | V));
}

enum Shift : u32 { Lsl, Lsr, Asr, Ror };

struct ShiftCase {
    Shift type;
    bool by_register;
    u32 amount;  // immediate field, or the whole value of Rs
    u32 value;
    u32 carry_in;
    u32 result;
    u32 carry_out;
};

constexpr std::array<ShiftCase, 33> kShiftCases = {{
    // By immediate; amount 0 means no shift, 32, 32 and RRX.
    {Lsl, false, 0, 0x80000001, 1, 0x80000001, 1},
    {Lsl, false, 0, 0x80000001, 0, 0x80000001, 0},
    {Lsl, false, 1, 0x80000001, 0, 0x00000002, 1},
    {Lsl, false, 31, 0x00000003, 0, 0x80000000, 1},
    {Lsr, false, 0, 0x80000000, 0, 0, 1},
    {Lsr, false, 0, 0x7FFFFFFF, 1, 0, 0},
    {Lsr, false, 1, 0x00000003, 0, 1, 1},
    {Lsr, false, 31, 0x80000000, 1, 1, 0},
    {Asr, false, 0, 0x80000000, 0, 0xFFFFFFFF, 1},
    {Asr, false, 0, 0x7FFFFFFF, 1, 0, 0},
    {Asr, false, 4, 0x800000F8, 0, 0xF800000F, 1},
    {Ror, false, 0, 0x00000003, 1, 0x80000001, 1},
    {Ror, false, 0, 0x00000002, 0, 0x00000001, 0},
    {Ror, false, 8, 0x000000FF, 0, 0xFF000000, 1},
    // By register: only the low byte counts; 32 and beyond spelled out.
    {Lsl, true, 0, 0x5, 1, 0x5, 1},
    {Lsl, true, 256, 0x5, 1, 0x5, 1},
    {Lsl, true, 31, 0x3, 0, 0x80000000, 1},
    {Lsl, true, 32, 0x1, 0, 0, 1},
    {Lsl, true, 32, 0xFFFFFFFE, 1, 0, 0},
    {Lsl, true, 33, 0xFFFFFFFF, 1, 0, 0},
    {Lsr, true, 4, 0x18, 0, 1, 1},
    {Lsr, true, 32, 0x80000000, 0, 0, 1},
    {Lsr, true, 33, 0xFFFFFFFF, 1, 0, 0},
    {Lsr, true, 255, 0xFFFFFFFF, 1, 0, 0},
    {Asr, true, 1, 0x80000001, 0, 0xC0000000, 1},
    {Asr, true, 32, 0x80000000, 0, 0xFFFFFFFF, 1},
    {Asr, true, 200, 0x40000000, 1, 0, 0},
    {Ror, true, 4, 0x12345678, 0, 0x81234567, 1},
    {Ror, true, 32, 0x80000001, 0, 0x80000001, 1},
    {Ror, true, 64, 0x7FFFFFFF, 1, 0x7FFFFFFF, 0},
    {Ror, true, 33, 0x3, 0, 0x80000001, 1},
    {Ror, true, 0, 0x3, 1, 0x3, 1},
    {Ror, true, 0x120, 0x3, 0, 0x3, 0},  // low byte 0x20: ROR by 32
}};

TEST(ExecAlu, ShifterValueAndCarry) {
    for (const ShiftCase& c : kShiftCases) {
        SCOPED_TRACE(::testing::Message()
                     << "type " << c.type << " reg " << c.by_register << " amount " << c.amount
                     << std::hex << " value 0x" << c.value << " c " << c.carry_in);
        ExecFixture f;
        // MOVS r0, r1, <shift> (#amount | r2)
        f.arm({c.by_register ? enc::dp_rsh(Mov, true, 0, 0, 1, c.type, 2)
                             : enc::dp_reg(Mov, true, 0, 0, 1, c.type, c.amount)});
        f.r(1) = c.value;
        f.r(2) = c.amount;
        f.set_flags(nzcv(c.carry_in ? C | V : V));
        f.step();
        EXPECT_EQ(f.r(0), c.result);
        EXPECT_EQ((f.flags() >> 29) & 1u, c.carry_out);
        EXPECT_EQ(f.flags() & nzcv(V), nzcv(V));
    }
}

TEST(ExecAlu, ImmediateCarryOnlyWhenRotated) {
    struct Case {
        u32 imm8, rot, carry_in, result, carry_out;
    };
    for (Case c : {Case{1, 0, 1, 1, 1}, Case{1, 0, 0, 1, 0}, Case{0xFF, 4, 0, 0xFF000000, 1},
                   Case{4, 1, 1, 1, 0}}) {
        ExecFixture f;
        f.arm({enc::dp_imm(Mov, true, 0, 0, c.imm8, c.rot)});
        f.set_flags(nzcv(c.carry_in ? C : 0));
        f.step();
        EXPECT_EQ(f.r(0), c.result);
        EXPECT_EQ((f.flags() >> 29) & 1u, c.carry_out);
    }
}

TEST(ExecAlu, ProgramCounterOperandsSeeThePipeline) {
    struct Case {
        u32 word;
        u32 expect;  // r0 relative to the instruction's address
    };
    for (Case c : {
             Case{enc::dp_imm(Add, false, 0, 15, 0), 8},           // ADD r0, pc, #0
             Case{enc::dp_reg(Mov, false, 0, 0, 15), 8},           // MOV r0, pc
             Case{enc::dp_rsh(Mov, false, 0, 0, 15, Lsl, 1), 12},  // MOV r0, pc, LSL r1
             Case{enc::dp_rsh(Add, false, 0, 15, 1, Lsl, 1), 12},  // ADD r0, pc, r1, LSL r1
         }) {
        ExecFixture f;
        f.arm({c.word});
        f.r(1) = 0;
        f.step();
        EXPECT_EQ(f.r(0), kCode + c.expect) << std::hex << c.word;
    }
    ExecFixture f;
    f.thumb({0x4678});  // MOV r0, pc
    f.step();
    EXPECT_EQ(f.r(0), kCode + 4);
}

TEST(ExecAlu, DestinationPcBranches) {
    ExecFixture f;
    f.arm({enc::dp_imm(Add, false, 15, 15, 8)});  // ADD pc, pc, #8: skips two words
    f.step();
    EXPECT_EQ(f.r(15), kCode + 16);
    // MOV pc, r1 in ARM state drops the low two bits.
    f.arm({enc::dp_reg(Mov, false, 15, 0, 1)});
    f.r(1) = 0x03000043;
    f.step();
    EXPECT_EQ(f.r(15), 0x03000040u);
}

struct MulCase {
    u32 word;
    u32 rm, rs, hi_in, lo_in;  // r2, r3, r1, r0 before
    u32 lo, hi;                // r0, r1 after
    u32 flags_in, flags_out;
};

// r0/r1 are the destination (lo, hi), r2 = Rm, r3 = Rs; MUL/MLA write r0
// from r2 * r3 (+ r1).
constexpr u32 kMul = 0xE0000390 | 0 << 16 | 2;  // MUL r0, r2, r3
constexpr u32 kMuls = kMul | 1u << 20;
constexpr u32 kMla = 0xE0201392 | 0 << 16;  // MLA r0, r2, r3, r1
constexpr u32 kUmull = 0xE0810392;          // UMULL r0, r1, r2, r3
constexpr u32 kUmlal = kUmull | 1u << 21;
constexpr u32 kSmull = kUmull | 1u << 22;
constexpr u32 kSmlals = kSmull | 1u << 21 | 1u << 20;
constexpr u32 kSmulls = kSmull | 1u << 20;

constexpr std::array<MulCase, 11> kMulCases = {{
    {kMuls, 0x10000, 0x10000, 0x77, 0, 0, 0x77, nzcv(N | C | V), nzcv(Z | C | V)},
    {kMuls, 0xFFFFFFFF, 2, 0x77, 0, 0xFFFFFFFE, 0x77, 0, nzcv(N)},
    {kMul, 0xFFFFFFFF, 2, 0x77, 0, 0xFFFFFFFE, 0x77, 0, 0},
    {kMla, 3, 4, 5, 0, 17, 5, 0, 0},
    {kUmull, 0xFFFFFFFF, 0xFFFFFFFF, 0, 0, 0x00000001, 0xFFFFFFFE, 0, 0},
    {kUmlal, 0xFFFFFFFF, 1, 0, 1, 0, 1, 0, 0},
    {kSmull, 0xFFFFFFFF, 0xFFFFFFFF, 9, 9, 1, 0, 0, 0},
    {kSmull, 0x80000000, 0xFFFFFFFF, 0, 0, 0x80000000, 0, 0, 0},  // INT_MIN * -1
    {kSmulls, 0x80000000, 0x80000000, 0, 0, 0, 0x40000000, nzcv(C), nzcv(C)},
    {kSmulls, 0xFFFFFFFE, 3, 0, 0, 0xFFFFFFFA, 0xFFFFFFFF, nzcv(V), nzcv(N | V)},
    {kSmlals, 0xFFFFFFFF, 1, 0, 1, 0, 0, nzcv(C | V), nzcv(Z | C | V)},
}};

TEST(ExecAlu, Multiplies) {
    for (const MulCase& c : kMulCases) {
        SCOPED_TRACE(::testing::Message() << std::hex << c.word << " " << c.rm << " * " << c.rs);
        ExecFixture f;
        f.arm({c.word});
        f.r(0) = c.lo_in;
        f.r(1) = c.hi_in;
        f.r(2) = c.rm;
        f.r(3) = c.rs;
        f.set_flags(c.flags_in);
        f.step();
        EXPECT_EQ(f.r(0), c.lo);
        EXPECT_EQ(f.r(1), c.hi);
        EXPECT_EQ(f.flags(), c.flags_out);
    }
}

TEST(ExecAlu, LongMultiplyHighWordWinsSharedDestination) {
    ExecFixture f;
    f.arm({0xE0800392});  // UMULL r0, r0, r2, r3
    f.r(2) = 0x80000000;
    f.r(3) = 4;
    f.step();
    EXPECT_EQ(f.r(0), 2u);
}

// MRS/MSR encodings.
constexpr u32 kMrsCpsr = 0xE10F0000;  // MRS r0, CPSR
constexpr u32 kMrsSpsr = 0xE14F0000;  // MRS r0, SPSR
constexpr u32 msr_cpsr(u32 mask) {
    return 0xE120F001 | mask << 16;
}  // MSR CPSR_<mask>, r1
constexpr u32 msr_spsr(u32 mask) {
    return 0xE160F001 | mask << 16;
}  // MSR SPSR_<mask>, r1
constexpr u32 kFc = 0x9, kF = 0x8, kCtl = 0x1, kAll = 0xF;

struct PsrCase {
    const char* what;
    u32 mode_before;
    u32 word;
    u32 r1;
    u32 cpsr_after;
    u32 spsr_irq_after;  // SPSR of IRQ mode, preset to 0x00000010
};

constexpr std::array<PsrCase, 8> kPsrCases = {{
    {"user writes flags only", kModeUser, msr_cpsr(kFc), 0xF00000DF, 0xF0000010, 0x10},
    {"supervisor switches mode, never T", kModeSupervisor, msr_cpsr(kFc), 0x600000FF, 0x600000DF,
     0x10},
    {"control field alone keeps flags", kModeSystem | nzcv(Z), msr_cpsr(kCtl), 0xF0000012,
     nzcv(Z) | 0x12, 0x10},
    {"spsr takes every bit", kModeIrq, msr_spsr(kAll), 0xFFFFFFFF, kModeIrq, 0xFFFFFFFF},
    {"spsr flags field", kModeIrq, msr_spsr(kF), 0xA00000FF, kModeIrq, 0xA0000010},
    {"immediate to spsr flags", kModeIrq, 0xE368F20F, 0, kModeIrq, 0xF0000010},
    {"system has no spsr", kModeSystem, msr_spsr(kAll), 0xFFFFFFFF, kModeSystem, 0x10},
    {"user has no spsr", kModeUser, msr_spsr(kAll), 0xFFFFFFFF, kModeUser, 0x10},
}};

TEST(ExecAlu, StatusRegisterWrites) {
    for (const PsrCase& c : kPsrCases) {
        SCOPED_TRACE(c.what);
        ExecFixture f;
        f.cpu().spsr[kBankIrq] = 0x10;
        f.cpu().set_cpsr(c.mode_before);
        f.arm({c.word});
        f.r(1) = c.r1;
        f.step();
        EXPECT_EQ(f.cpu().cpsr, c.cpsr_after);
        // The SPSR slot of IRQ keeps its stale copy until we look at it from IRQ.
        EXPECT_EQ(f.cpu().spsr[kBankIrq], c.spsr_irq_after);
    }
}

TEST(ExecAlu, MsrModeChangeSwitchesBanks) {
    ExecFixture f;
    const u32 system_sp = f.r(13);
    f.cpu().set_cpsr(kModeSupervisor);
    EXPECT_EQ(f.r(13), 0x03007FE0u);
    f.arm({msr_cpsr(kCtl)});
    f.r(1) = kModeSystem;
    f.step();
    EXPECT_EQ(f.r(13), system_sp);
    EXPECT_EQ(f.cpu().banked_sp[kBankSupervisor], 0x03007FE0u);
}

TEST(ExecAlu, StatusRegisterReads) {
    ExecFixture f;
    f.cpu().spsr[kBankIrq] = 0x2000003F;
    f.cpu().set_cpsr(kModeIrq | nzcv(N));
    f.arm({kMrsCpsr, kMrsSpsr | 1u << 12});
    f.steps(2);
    EXPECT_EQ(f.r(0), kModeIrq | nzcv(N));
    EXPECT_EQ(f.r(1), 0x2000003Fu);
    // Without an SPSR the CPSR is read.
    f.cpu().set_cpsr(kModeSystem | nzcv(C));
    f.arm({kMrsSpsr});
    f.step();
    EXPECT_EQ(f.r(0), kModeSystem | nzcv(C));
}

TEST(ExecAlu, ExceptionReturnRestoresStatus) {
    struct Case {
        const char* what;
        u32 word;
        u32 mode;
        u32 spsr;
        u32 lr;
        u32 pc_after, cpsr_after;
    };
    const u32 kMovsPcLr = 0xE1B0F00E;
    const u32 kSubsPcLr4 = 0xE25EF004;
    for (Case c : {
             // Back to Thumb: the branch is aligned for the restored state.
             Case{"movs pc, lr to thumb", kMovsPcLr, kModeIrq, 0x3F | nzcv(Z), 0x03000103,
                  0x03000102, 0x3F | nzcv(Z)},
             Case{"subs pc, lr, #4 to arm", kSubsPcLr4, kModeIrq, 0x1F, 0x03000106, 0x03000100,
                  0x1F},
             // System has no SPSR: the CPSR stays as it is, flags are not computed.
             Case{"movs pc, lr in system", kMovsPcLr, kModeSystem | nzcv(V), 0, 0x03000200,
                  0x03000200, kModeSystem | nzcv(V)},
         }) {
        SCOPED_TRACE(c.what);
        ExecFixture f;
        const u32 system_sp = f.r(13);
        f.cpu().spsr[kBankIrq] = c.spsr;
        f.cpu().set_cpsr(c.mode);
        f.arm({c.word});
        f.r(14) = c.lr;
        f.step();
        EXPECT_EQ(f.r(15), c.pc_after);
        EXPECT_EQ(f.cpu().cpsr, c.cpsr_after);
        EXPECT_EQ(f.r(13), system_sp);
    }
}

}  // namespace
}  // namespace zolvak::core::test
