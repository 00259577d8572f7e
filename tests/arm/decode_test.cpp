// Decoder and disassembler: known encodings (cross-checked with the GNU
// assembler), Thumb-to-ARM equivalence, and whole-domain sweeps.
#include <gtest/gtest.h>

#include <array>
#include <random>
#include <string>

#include "arm/condition.hpp"
#include "arm/decoder.hpp"
#include "arm/disasm.hpp"

namespace zolvak::arm {

// Failure messages show the instruction rather than its bytes.
void PrintTo(const DecodedInsn& insn, std::ostream* os) {
    *os << "{" << disassemble(insn) << " @" << std::hex << insn.addr << " cond "
        << static_cast<int>(insn.cond) << (insn.thumb ? " thumb" : " arm") << "}";
}

namespace {

// Most cases decode at or near this ROM base, so branch and literal targets print as 0x08xxxxxx
// addresses.
constexpr u32 kRom = 0x08000000;

// Chooses the decoder by mode. Thumb words are cut to their low 16 bits, which lets both tables
// keep their encodings in a u32.
DecodedInsn decode(bool thumb, u32 word, u32 addr) {
    return thumb ? decode_thumb(static_cast<u16>(word), addr) : decode_arm(word, addr);
}

// One disassembly expectation. The address matters because PC-relative loads, address generation
// and branch targets are printed as absolute addresses computed from it.
struct TextCase {
    bool thumb;
    u32 word;
    u32 addr;
    const char* text;
};

// Gives gtest a readable name for each parameter, so a failing row shows its mode, word and
// address in hex.
void PrintTo(const TextCase& c, std::ostream* os) {
    *os << (c.thumb ? "thumb " : "arm ") << std::hex << c.word << " @" << c.addr;
}

class DisassemblyText : public testing::TestWithParam<TextCase> {};

// Besides the exact text, the decoder must carry the address and mode into the record unchanged.
TEST_P(DisassemblyText, PrintsExactly) {
    const TextCase& c = GetParam();
    const DecodedInsn insn = decode(c.thumb, c.word, c.addr);
    EXPECT_EQ(disassemble(insn), c.text);
    EXPECT_EQ(insn.addr, c.addr);
    EXPECT_EQ(insn.thumb, c.thumb);
}

// Short aliases so each table row reads as mode, word, address, text.
constexpr bool A = false;
constexpr bool T = true;

// Branch targets are the address + 8 + offset×4. For example, 0xCB00003E at 0x08000090 gives
// 0x3E×4 = 0xF8, plus 8 and 0x90, so 0x08000190. A PC literal is the address + 8 + imm, so
// 0xE59F0004 gives 0x0800000c. At 0xFFFFFFFC the sum wraps to 0x00000004.
const TextCase kArmText[] = {
    {A, 0xE3A00000, kRom, "mov r0, #0x0"},
    {A, 0xE0910002, kRom, "adds r0, r1, r2"},
    {A, 0x01500001, kRom, "cmpeq r0, r1"},
    {A, 0xE1A00080, kRom, "mov r0, r0, lsl #1"},
    {A, 0xE1A00060, kRom, "mov r0, r0, rrx"},
    {A, 0xE1A00020, kRom, "mov r0, r0, lsr #32"},
    {A, 0xE1A00110, kRom, "mov r0, r0, lsl r1"},
    {A, 0xE1A0F00E, kRom, "mov pc, lr"},
    {A, 0xE1B0F00E, kRom, "movs pc, lr"},
    {A, 0xE25434FF, kRom, "subs r3, r4, #0xff000000"},
    {A, 0x106651C7, kRom, "rsbne r5, r6, r7, asr #3"},
    {A, 0xE3310001, kRom, "teq r1, #0x1"},
    {A, 0xE1E02FE3, kRom, "mvn r2, r3, ror #31"},
    {A, 0xE1DDC93E, kRom, "bics r12, sp, lr, lsr r9"},
    {A, 0xE0000291, kRom, "mul r0, r1, r2"},
    {A, 0xE0336594, kRom, "mlas r3, r4, r5, r6"},
    {A, 0xE0810392, kRom, "umull r0, r1, r2, r3"},
    {A, 0xE0F54796, kRom, "smlals r4, r5, r6, r7"},
    {A, 0xE1020091, kRom, "swp r0, r1, [r2]"},
    {A, 0xE1420091, kRom, "swpb r0, r1, [r2]"},
    {A, 0xE12FFF1E, kRom, "bx lr"},
    {A, 0x112FFF13, kRom, "bxne r3"},
    {A, 0xEBFFFFFE, kRom, "bl 0x08000000"},
    {A, 0xCB00003E, kRom + 0x90, "blgt 0x08000190"},
    {A, 0xEAFFFFFE, kRom + 0x94, "b 0x08000094"},
    {A, 0xEA000000, 0xFFFFFFFC, "b 0x00000004"},  // the target wraps around
    {A, 0xE59F0004, kRom, "ldr r0, [pc, #0x4] ; =[0x0800000c]"},
    {A, 0xE51F0004, kRom + 0x68, "ldr r0, [pc, #-0x4] ; =[0x0800006c]"},
    {A, 0xE15F50F4, kRom + 0x58, "ldrsh r5, [pc, #-0x4] ; =[0x0800005c]"},
    {A, 0xE4910004, kRom, "ldr r0, [r1], #0x4"},
    {A, 0xE5B10004, kRom, "ldr r0, [r1, #0x4]!"},
    {A, 0xE7910102, kRom, "ldr r0, [r1, r2, lsl #2]"},
    {A, 0xE5010008, kRom, "str r0, [r1, #-0x8]"},
    {A, 0xE7510042, kRom, "ldrb r0, [r1, -r2, asr #32]"},
    {A, 0x16D323E4, kRom, "ldrbne r2, [r3], r4, ror #7"},
    {A, 0xE58F0000, kRom, "str r0, [pc]"},  // a store gets no literal note
    {A, 0xE1D101B2, kRom, "ldrh r0, [r1, #0x12]"},
    {A, 0xE00100B2, kRom, "strh r0, [r1], -r2"},
    {A, 0xE17430D1, kRom, "ldrsb r3, [r4, #-0x1]!"},
    {A, 0xE92D4001, kRom, "stmdb sp!, {r0, lr}"},
    {A, 0xE8BD8001, kRom, "ldmia sp!, {r0, pc}"},
    {A, 0xE9800001, kRom, "stmib r0, {r0}"},
    {A, 0xE871001C, kRom, "ldmda r1!, {r2, r3, r4}^"},
    {A, 0xE8FD8000, kRom, "ldmia sp!, {pc}^"},
    {A, 0xE8800000, kRom, "stmia r0, {}"},
    {A, 0xE10F0000, kRom, "mrs r0, cpsr"},
    {A, 0xE14F1000, kRom, "mrs r1, spsr"},
    {A, 0xE129F000, kRom, "msr cpsr_cf, r0"},
    {A, 0xE16FF002, kRom, "msr spsr_cxsf, r2"},
    {A, 0xE120F000, kRom, "msr cpsr_, r0"},
    {A, 0xE328F20F, kRom, "msr cpsr_f, #0xf0000000"},
    {A, 0xE361F013, kRom, "msr spsr_c, #0x13"},
    {A, 0xEF050000, kRom, "swi 0x50000"},
    {A, 0xEF123456, kRom, "swi 0x123456"},
    // Words outside the accepted encodings.
    {A, 0xF0000000, kRom, "undefined ; raw=0xf0000000"},
    {A, 0xFA000000, kRom, "undefined ; raw=0xfa000000"},  // condition NV, branch shape
    {A, 0xE10F0001, kRom, "undefined ; raw=0xe10f0001"},  // MRS with stray low bits
    {A, 0xE1000050, kRom, "undefined ; raw=0xe1000050"},  // TST space without S
    {A, 0xE1200000, kRom, "undefined ; raw=0xe1200000"},  // MSR without the ones field
    {A, 0xE3000000, kRom, "undefined ; raw=0xe3000000"},  // immediate TST space without S
    {A, 0xE1200090, kRom, "undefined ; raw=0xe1200090"},  // swap shape, SH = 0
    {A, 0xE00000D0, kRom, "undefined ; raw=0xe00000d0"},  // signed byte store
    {A, 0xE00000F0, kRom, "undefined ; raw=0xe00000f0"},  // signed halfword store
    {A, 0xE6000010, kRom, "undefined ; raw=0xe6000010"},  // register offset with bit 4
    {A, 0xEC000000, kRom, "undefined ; raw=0xec000000"},  // coprocessor transfer
    {A, 0xEE000000, kRom, "undefined ; raw=0xee000000"},  // coprocessor operation
};

// Thumb PC reads as the address + 4. Word-aligned forms clear bit 1 first: 0xA002 at 0x08000062
// reaches (0x08000066 & ~3) + 8 = 0x0800006c, printed relative to the unaligned PC as #0x6.
// Branches use offset×2: 0xE400 at 0x0800007C is −1024×2 + 4, so 0x07fff880. A BL high half adds
// offset<<12 to the address + 4.
const TextCase kThumbText[] = {
    {T, 0x0008, kRom, "movs r0, r1"},
    {T, 0x081A, kRom, "movs r2, r3, lsr #32"},
    {T, 0x11EC, kRom, "movs r4, r5, asr #7"},
    {T, 0x1888, kRom, "adds r0, r1, r2"},
    {T, 0x1FE3, kRom, "subs r3, r4, #0x7"},
    {T, 0x25FF, kRom, "movs r5, #0xff"},
    {T, 0x2E01, kRom, "cmp r6, #0x1"},
    {T, 0x3702, kRom, "adds r7, r7, #0x2"},
    {T, 0x3803, kRom, "subs r0, r0, #0x3"},
    {T, 0x4008, kRom, "ands r0, r0, r1"},
    {T, 0x405A, kRom, "eors r2, r2, r3"},
    {T, 0x40AC, kRom, "movs r4, r4, lsl r5"},
    {T, 0x40FE, kRom, "movs r6, r6, lsr r7"},
    {T, 0x4108, kRom, "movs r0, r0, asr r1"},
    {T, 0x415A, kRom, "adcs r2, r2, r3"},
    {T, 0x41AC, kRom, "sbcs r4, r4, r5"},
    {T, 0x41FE, kRom, "movs r6, r6, ror r7"},
    {T, 0x4208, kRom, "tst r0, r1"},
    {T, 0x425A, kRom, "rsbs r2, r3, #0x0"},
    {T, 0x42AC, kRom, "cmp r4, r5"},
    {T, 0x42FE, kRom, "cmn r6, r7"},
    {T, 0x4308, kRom, "orrs r0, r0, r1"},
    {T, 0x435A, kRom, "muls r2, r2, r3"},
    {T, 0x43AC, kRom, "bics r4, r4, r5"},
    {T, 0x43FE, kRom, "mvns r6, r7"},
    {T, 0x4488, kRom, "add r8, r8, r1"},
    {T, 0x4549, kRom, "cmp r1, r9"},
    {T, 0x458F, kRom, "cmp pc, r1"},
    {T, 0x46F7, kRom, "mov pc, lr"},
    {T, 0x4770, kRom, "bx lr"},
    {T, 0x4748, kRom, "bx r9"},
    {T, 0x4802, kRom + 0x3E, "ldr r0, [pc, #0x8] ; =[0x08000048]"},
    {T, 0x50D1, kRom, "str r1, [r2, r3]"},
    {T, 0x54D1, kRom, "strb r1, [r2, r3]"},
    {T, 0x58D1, kRom, "ldr r1, [r2, r3]"},
    {T, 0x5CD1, kRom, "ldrb r1, [r2, r3]"},
    {T, 0x53AC, kRom, "strh r4, [r5, r6]"},
    {T, 0x57AC, kRom, "ldrsb r4, [r5, r6]"},
    {T, 0x5BAC, kRom, "ldrh r4, [r5, r6]"},
    {T, 0x5FAC, kRom, "ldrsh r4, [r5, r6]"},
    {T, 0x67C8, kRom, "str r0, [r1, #0x7c]"},
    {T, 0x6848, kRom, "ldr r0, [r1, #0x4]"},
    {T, 0x77C8, kRom, "strb r0, [r1, #0x1f]"},
    {T, 0x7848, kRom, "ldrb r0, [r1, #0x1]"},
    {T, 0x87DA, kRom, "strh r2, [r3, #0x3e]"},
    {T, 0x885A, kRom, "ldrh r2, [r3, #0x2]"},
    {T, 0x94FF, kRom, "str r4, [sp, #0x3fc]"},
    {T, 0x9C01, kRom, "ldr r4, [sp, #0x4]"},
    {T, 0xA002, kRom + 0x60, "add r0, pc, #0x8"},
    {T, 0xA002, kRom + 0x62, "add r0, pc, #0x6"},
    {T, 0xA000, kRom + 0x02, "add r0, pc, #0xfffffffe"},
    {T, 0xA9FF, kRom, "add r1, sp, #0x3fc"},
    {T, 0xB07F, kRom, "add sp, sp, #0x1fc"},
    {T, 0xB082, kRom, "sub sp, sp, #0x8"},
    {T, 0xB501, kRom, "stmdb sp!, {r0, lr}"},
    {T, 0xB500, kRom, "stmdb sp!, {lr}"},
    {T, 0xBDFF, kRom, "ldmia sp!, {r0, r1, r2, r3, r4, r5, r6, r7, pc}"},
    {T, 0xC006, kRom, "stmia r0!, {r1, r2}"},
    {T, 0xCB08, kRom, "ldmia r3!, {r3}"},
    {T, 0xD0FE, kRom + 0x72, "beq 0x08000072"},
    {T, 0xDC7D, kRom + 0x74, "bgt 0x08000172"},
    {T, 0xD780, kRom + 0x76, "bvc 0x07ffff7a"},
    {T, 0xDF05, kRom, "swi 0x5"},
    {T, 0xE7FE, kRom + 0x7A, "b 0x0800007a"},
    {T, 0xE400, kRom + 0x7C, "b 0x07fff880"},
    {T, 0xF3FF, kRom + 0x7E, "bl.hi lr=0x083ff082"},
    {T, 0xFFFE, kRom + 0x80, "bl.lo off=0x7fe"},
    {T, 0xF400, kRom + 0x82, "bl.hi lr=0x07c00086"},
    {T, 0xF000, kRom, "bl.hi lr=0x08000004"},
    {T, 0xF808, kRom + 2, "bl.lo off=0x8"},
    {T, 0xDE00, kRom, "undefined ; raw=0x0000de00"},
    {T, 0xE800, kRom, "undefined ; raw=0x0000e800"},
    {T, 0xB100, kRom, "undefined ; raw=0x0000b100"},
    {T, 0xBF00, kRom, "undefined ; raw=0x0000bf00"},
};

// The same test body runs over both tables, with gtest naming the cases under Arm/ and Thumb/
// prefixes.
INSTANTIATE_TEST_SUITE_P(Arm, DisassemblyText, testing::ValuesIn(kArmText));
INSTANTIATE_TEST_SUITE_P(Thumb, DisassemblyText, testing::ValuesIn(kThumbText));

// Whole records where consumers depend on exact operand values.
struct RecordCase {
    bool thumb;
    u32 word;
    u32 addr;
    // The whole record is compared, including operand fields the text never shows, such as the
    // rotation stored beside an immediate.
    DecodedInsn expected;
};

// Builds an expected record with its fields in aggregate order: operands, address, condition,
// mode.
DecodedInsn rec(Operands operands, u32 addr, Cond cond, bool thumb) {
    return DecodedInsn{operands, addr, cond, thumb};
}

// A register operand with a default-constructed Shift, which is how the expected records spell an
// unshifted register.
ShiftedReg lsl0(Reg rm) {
    return ShiftedReg{rm, Shift{}};
}

TEST(DecodeRecord, MatchesExpectedOperands) {
    // For 0xE25434FF the rotate field 4 means a rotation of 8, so 0xFF rotated right by 8 gives
    // 0xFF000000, and the record keeps both. An all-zero word decodes as an AND of r0 with r0
    // under condition Eq.
    const RecordCase cases[] = {
        // The record that fills a fresh decode cache.
        {A, 0x00000000, 0, rec(DataProc{0, 0, DpOp::And, false, lsl0(0)}, 0, Cond::Eq, A)},
        {A, 0xF0000000, kRom, rec(Undefined{0xF0000000}, kRom, Cond::Nv, A)},
        {A, 0xE12FFF1E, kRom, rec(BranchExchange{kLr}, kRom, Cond::Al, A)},
        {A, 0xE1A0F00E, kRom,
         rec(DataProc{kPc, 0, DpOp::Mov, false, lsl0(kLr)}, kRom, Cond::Al, A)},
        {A, 0xEAFFFFFE, kRom, rec(Branch{false, kRom}, kRom, Cond::Al, A)},
        {A, 0xE25434FF, kRom,
         rec(DataProc{3, 4, DpOp::Sub, true, RotatedImm{8, 0xFF000000}}, kRom, Cond::Al, A)},
        {A, 0xE1DDC93E, kRom,
         rec(DataProc{12, kSp, DpOp::Bic, true, ShiftedReg{kLr, Shift{true, 9, ShiftType::Lsr}}},
             kRom, Cond::Al, A)},
        {A, 0xE0F54796, kRom, rec(MultiplyLong{5, 4, 7, 6, true, true, true}, kRom, Cond::Al, A)},
        {A, 0xE0336594, kRom, rec(Multiply{3, 6, 5, 4, true, true}, kRom, Cond::Al, A)},
        {A, 0xE1420091, kRom, rec(Swap{0, 1, 2, true}, kRom, Cond::Al, A)},
        {A, 0xE17430D1, kRom,
         rec(SingleTransfer{3, 4, TransferSize::Byte, true, true, true, false, true, OffsetImm{1}},
             kRom, Cond::Al, A)},
        {A, 0x16D323E4, kRom,
         rec(SingleTransfer{2, 3, TransferSize::Byte, true, false, false, true, false,
                            ShiftedReg{4, Shift{false, 7, ShiftType::Ror}}},
             kRom, Cond::Ne, A)},
        {A, 0xE871001C, kRom,
         rec(BlockTransfer{1, true, false, false, true, true, 0x001C}, kRom, Cond::Al, A)},
        {A, 0xE16FF002, kRom, rec(MsrRegister{0xF, 2, true}, kRom, Cond::Al, A)},
        {A, 0xE328F20F, kRom, rec(MsrImmediate{0x8, false, 0xF0000000}, kRom, Cond::Al, A)},
        {A, 0xEF123456, kRom, rec(Swi{0x123456}, kRom, Cond::Al, A)},
        // Thumb: PC-relative address generation folds the alignment into the immediate.
        {T, 0xA000, kRom + 2,
         rec(DataProc{0, kPc, DpOp::Add, false, RotatedImm{0, 0xFFFFFFFE}}, kRom + 2, Cond::Al, T)},
        {T, 0xDF05, kRom, rec(Swi{5}, kRom, Cond::Al, T)},
        {T, 0xDE00, kRom, rec(Undefined{0xDE00}, kRom, Cond::Al, T)},
        {T, 0xD780, kRom + 0x76, rec(Branch{false, 0x07FFFF7A}, kRom + 0x76, Cond::Vc, T)},
        {T, 0xB501, kRom,
         rec(BlockTransfer{kSp, false, true, false, false, true, 0x4001}, kRom, Cond::Al, T)},
        {T, 0xBD80, kRom,
         rec(BlockTransfer{kSp, true, false, true, false, true, 0x8080}, kRom, Cond::Al, T)},
        {T, 0xF000, kRom, rec(ThumbBlHigh{kRom + 4}, kRom, Cond::Al, T)},
        {T, 0xF800, kRom + 2, rec(ThumbBlLow{0}, kRom + 2, Cond::Al, T)},
        // A compare of high registers must not name r15 as its destination.
        {T, 0x458F, kRom, rec(DataProc{0, kPc, DpOp::Cmp, true, lsl0(1)}, kRom, Cond::Al, T)},
        {T, 0x4802, kRom,
         rec(SingleTransfer{0, kPc, TransferSize::Word, true, false, true, true, false,
                            OffsetImm{8}},
             kRom, Cond::Al, T)},
    };
    for (const RecordCase& c : cases) {
        // Comparing whole records needs equality on DecodedInsn; the failing word is printed in
        // hex.
        EXPECT_EQ(decode(c.thumb, c.word, c.addr), c.expected) << std::hex << c.word;
    }
}

// Thumb forms decode to exactly the operands of their ARM equivalents.
TEST(DecodeRecord, ThumbMatchesArmEquivalent) {
    // Each Thumb halfword and ARM word are decoded at the same address, so only the operands can
    // differ. The comments give the Thumb forms.
    const std::array<std::pair<u16, u32>, 13> pairs = {{
        {0x1888, 0xE0910002},  // adds r0, r1, r2
        {0x4770, 0xE12FFF1E},  // bx lr
        {0xB501, 0xE92D4001},  // push {r0, lr}
        {0xBDFF, 0xE8BD80FF},  // pop {r0-r7, pc}
        {0x5FAC, 0xE19540F6},  // ldrsh r4, [r5, r6]
        {0x53AC, 0xE18540B6},  // strh r4, [r5, r6]
        {0x40AC, 0xE1B04514},  // lsls r4, r5
        {0x435A, 0xE0120392},  // muls r2, r3
        {0x6848, 0xE5910004},  // ldr r0, [r1, #4]
        {0x425A, 0xE2732000},  // negs r2, r3
        {0x43FE, 0xE1F06007},  // mvns r6, r7
        {0xCB08, 0xE8B30008},  // ldmia r3!, {r3}
        {0xB082, 0xE24DD008},  // sub sp, #8
    }};
    for (const auto& [half, word] : pairs) {
        const DecodedInsn thumb = decode_thumb(half, kRom);
        const DecodedInsn arm = decode_arm(word, kRom);
        EXPECT_EQ(thumb.operands, arm.operands) << disassemble(thumb) << " vs " << disassemble(arm);
        // None of these Thumb forms is a conditional branch, so each must decode with the Al
        // condition.
        EXPECT_EQ(thumb.cond, Cond::Al);
    }
}

// Pass masks per condition over the flag states NZCV (bit 3 = N ... bit 0 = V).
TEST(Condition, TableMatchesFlagLogic) {
    // Bit f of each mask is set when the condition passes for flag state f. For Eq (0xF0F0) the
    // bits are states 4–7 and 12–15, where bit 2 (Z) is set. For Hi (0x0C0C) they are states 2, 3,
    // 10 and 11, where C is set and Z is clear. Nv is 0x0000 and never passes.
    constexpr std::array<u16, 16> kExpected = {
        0xF0F0, 0x0F0F, 0xCCCC, 0x3333, 0xFF00, 0x00FF, 0xAAAA, 0x5555,
        0x0C0C, 0xF3F3, 0xAA55, 0x55AA, 0x0A05, 0xF5FA, 0xFFFF, 0x0000,
    };
    for (unsigned cond = 0; cond < 16; ++cond) {
        for (u32 flags = 0; flags < 16; ++flags) {
            // The low CPSR bits (mode, T, I, F) must not matter.
            const u32 cpsr = (flags << 28) | 0x0FFFFFFFu * (flags & 1u);
            EXPECT_EQ(condition_passed(static_cast<Cond>(cond), cpsr),
                      ((kExpected[cond] >> flags) & 1u) != 0)
                << "cond " << cond << " flags " << flags;
        }
    }
}

// Every decode, undefined ones included, must print as a single non-empty line, so its text can be
// used in one-line output such as the messages above.
void expect_single_line(const DecodedInsn& insn) {
    const std::string text = disassemble(insn);
    ASSERT_FALSE(text.empty());
    ASSERT_EQ(text.find('\n'), std::string::npos) << text;
}

// Every halfword is decoded at its own address, 2 bytes apart, so the address check can catch a
// mix-up. Only 0xD0xx–0xDDxx (condition field below 14) decode as conditional branches; 0xDExx is
// counted as undefined, and every other halfword must get Al.
TEST(DecodeSweep, EveryThumbHalfword) {
    int undefined = 0;
    for (u32 half = 0; half <= 0xFFFF; ++half) {
        const u32 addr = kRom + 2 * half;
        const DecodedInsn insn = decode_thumb(static_cast<u16>(half), addr);
        ASSERT_EQ(insn.addr, addr);
        ASSERT_TRUE(insn.thumb);
        const bool conditional = (half >> 12) == 0xD && ((half >> 8) & 0xF) < 14;
        ASSERT_EQ(insn.cond, conditional ? static_cast<Cond>((half >> 8) & 0xF) : Cond::Al)
            << std::hex << half;
        if (conditional) {
            ASSERT_EQ(insn.kind(), InsnKind::Branch) << std::hex << half;
        }
        // Undefined records must keep the raw halfword, which the disassembly prints.
        if (const auto* u = insn.get_if<Undefined>()) {
            ASSERT_EQ(u->raw, half);
            ++undefined;
        }
        expect_single_line(insn);
    }
    // 0xDExx, 0xE800-0xEFFF, and the eleven unused 0xBxxx groups.
    EXPECT_EQ(undefined, 256 + 2048 + 11 * 256);
}

// The fixed seed makes the 2^20 random words and word-aligned addresses the same on every run.
TEST(DecodeSweep, ArmWordSample) {
    std::mt19937 rng(0x5A17u);
    for (int i = 0; i < 1 << 20; ++i) {
        const u32 word = rng();
        const u32 addr = rng() & ~3u;
        const DecodedInsn insn = decode_arm(word, addr);
        ASSERT_EQ(insn.addr, addr);
        ASSERT_FALSE(insn.thumb);
        // The condition comes from the top nibble for every word, undefined ones included.
        ASSERT_EQ(static_cast<u32>(insn.cond), word >> 28);
        // Under condition Nv every word decodes as undefined.
        if (insn.cond == Cond::Nv) {
            ASSERT_EQ(insn.kind(), InsnKind::Undefined);
        }
        if (const auto* u = insn.get_if<Undefined>()) {
            ASSERT_EQ(u->raw, word);
        }
        // The two halves of the Thumb long branch must never come out of the ARM decoder.
        ASSERT_NE(insn.kind(), InsnKind::ThumbBlHigh);
        ASSERT_NE(insn.kind(), InsnKind::ThumbBlLow);
        expect_single_line(insn);
    }
}

}  // namespace
}  // namespace zolvak::arm
