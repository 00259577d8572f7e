// The step itself: conditions, branches, exception entry, software
// interrupts in software, the decode cache, the BIOS latch and cycle costs.
#include <array>
#include <string>

#include "arm/decoder.hpp"
#include "core/decode_cache.hpp"
#include "exec_fixture.hpp"

namespace zolvak::core::test {
namespace {

TEST(ExecStep, FailedConditionStillReturnsAndAdvances) {
    struct Case {
        bool thumb;
        u32 code;  // a word, or a halfword in Thumb state
        u32 pc_after;
    };
    for (Case c : {Case{false, 0x03A00001, kCode + 4},  // MOVEQ r0, #1
                   Case{false, 0xF3A00001, kCode + 4},  // condition 15: never, not undefined
                   Case{true, 0xD010, kCode + 2}}) {    // BEQ
        ExecFixture f;
        f.place(c.thumb, c.code);
        const u32 cpsr = f.cpu().cpsr;
        const arm::DecodedInsn insn = f.step();
        EXPECT_EQ(insn.addr, kCode);
        EXPECT_EQ(insn.thumb, c.thumb);
        EXPECT_EQ(f.r(0), 0u);
        EXPECT_EQ(f.r(15), c.pc_after);
        EXPECT_EQ(f.cpu().cpsr, cpsr);
    }
}

TEST(ExecStep, Branches) {
    struct Case {
        const char* what;
        bool thumb;
        std::array<u32, 2> code;  // one or two instructions, run in turn
        u32 r1;
        u32 pc_after, lr_after;
        bool thumb_after;
    };
    const u32 lr0 = 0x03000200;  // LR before
    for (Case c : {
             Case{"b back to itself", false, {0xEAFFFFFE, 0}, 0, kCode, lr0, false},
             Case{"bl forward", false, {0xEB000002, 0}, 0, kCode + 16, kCode + 4, false},
             Case{"bx to thumb", false, {0xE12FFF11, 0}, 0x03000301, 0x03000300, lr0, true},
             Case{"bx to arm aligns", true, {0x4708, 0}, 0x03000302, 0x03000300, lr0, false},
             Case{"thumb bl pair", true, {0xF000, 0xF810}, 0, kCode + 0x24, kCode + 5, true},
             Case{"thumb bl second half alone uses lr",
                  true,
                  {0xF804, 0},
                  0,
                  lr0 + 8,
                  kCode + 3,
                  true},
         }) {
        SCOPED_TRACE(c.what);
        ExecFixture f;
        if (c.thumb) {
            f.thumb({static_cast<u16>(c.code[0]), static_cast<u16>(c.code[1])});
        } else {
            f.arm({c.code[0]});
        }
        f.r(1) = c.r1;
        f.r(14) = lr0;
        f.step();
        if (c.code[1] != 0) f.step();
        EXPECT_EQ(f.r(15), c.pc_after);
        EXPECT_EQ(f.r(14), c.lr_after);
        EXPECT_EQ(f.cpu().thumb(), c.thumb_after);
    }
}

TEST(ExecStep, ExceptionEntry) {
    struct Case {
        const char* what;
        bool thumb;
        u32 code;
        bool hle;
        u32 mode, vector;
    };
    for (Case c : {
             Case{"arm swi with a bios image", false, 0xEF000005, false, kModeSupervisor, 0x08},
             Case{"thumb swi with a bios image", true, 0xDF05, false, kModeSupervisor, 0x08},
             Case{"arm undefined", false, 0xE7F000F0, true, kModeUndefined, 0x04},
             Case{"thumb undefined", true, 0xDE00, true, kModeUndefined, 0x04},
             Case{"undefined with a bios image", false, 0xE7F000F0, false, kModeUndefined, 0x04},
         }) {
        SCOPED_TRACE(c.what);
        ExecFixture f;
        f.place(c.thumb, c.code);
        f.cpu().cpsr |= kFiqDisable | kFlagC;
        const u32 old = f.cpu().cpsr;
        const u32 system_sp = f.r(13);
        f.step(c.hle);
        // Mode set, IRQ masked, ARM state; F and the flags kept.
        EXPECT_EQ(f.cpu().cpsr, (old & ~0xBFu) | kIrqDisable | c.mode);
        EXPECT_EQ(f.cpu().spsr[mode_info(c.mode).bank], old);
        EXPECT_EQ(f.r(14), kCode + (c.thumb ? 2 : 4));
        EXPECT_EQ(f.r(15), c.vector);
        EXPECT_EQ(f.cpu().banked_sp[kBankUser], system_sp);
    }
}

TEST(ExecStep, SoftwareInterruptsServedInSoftware) {
    struct Case {
        const char* what;
        bool thumb;
        u32 code;
        u32 r0_after;
        u64 unhandled;
    };
    constexpr u32 kChecksum = 0xBAAE187F;  // what the BIOS checksum service returns
    for (Case c : {
             Case{"arm swi 0x0d0000", false, 0xEF0D0000, kChecksum, 0},
             Case{"arm swi uses bits 16-23", false, 0xEF0D1234, kChecksum, 0},
             Case{"thumb swi 0x0d", true, 0xDF0D, kChecksum, 0},
             Case{"unhandled 0x2a", false, 0xEF2A0000, 0x1234, u64{1} << 42},
             Case{"unhandled 0x00", true, 0xDF00, 0x1234, 1},
         }) {
        SCOPED_TRACE(c.what);
        ExecFixture f;
        f.place(c.thumb, c.code);
        f.r(0) = 0x1234;
        const u32 cpsr = f.cpu().cpsr;
        f.step(true);
        EXPECT_EQ(f.r(0), c.r0_after);
        EXPECT_EQ(f.bus().unhandled_swi, c.unhandled);
        EXPECT_EQ(f.bus().bios_latch, 0xE3A02004u);
        EXPECT_EQ(f.cpu().cpsr, cpsr);
        EXPECT_EQ(f.r(15), kCode + (c.thumb ? 2 : 4));
    }
}

TEST(ExecStep, DecodeCacheSeesRewrittenCode) {
    ExecFixture f;
    f.arm({0xE3A00001});  // MOV r0, #1
    f.step();
    EXPECT_EQ(f.r(0), 1u);
    f.arm({0xE3A00002});  // MOV r0, #2 at the same address
    f.step();
    EXPECT_EQ(f.r(0), 2u);
}

TEST(ExecStep, DecodeCacheKeepsArmAndThumbApart) {
    // The same bytes as ARM (MOV r2, #0x40000001) and, in their low half, as
    // Thumb (MOV r1, #5): one cache slot, two tags.
    ExecFixture f;
    for (int round = 0; round < 2; ++round) {
        f.arm({0xE3A02105});
        f.r(1) = f.r(2) = 0;
        f.step();
        EXPECT_EQ(f.r(1), 0u);
        EXPECT_EQ(f.r(2), 0x40000001u);
        EXPECT_EQ(f.machine().cache.entry(DecodeCache::arm_index(kCode)).tag, kCode);

        f.r(15) = kCode;
        f.cpu().cpsr |= kThumbBit;
        f.r(1) = f.r(2) = 0;
        f.step();
        EXPECT_EQ(f.r(1), 5u);
        EXPECT_EQ(f.r(2), 0u);
        EXPECT_EQ(f.machine().cache.entry(DecodeCache::thumb_index(kCode)).tag, kCode | 1);
    }
}

// A cartridge's worth of code stays decoded: two instructions as far apart
// as a large program's code spreads keep an entry each, so a program that
// runs through all of its code does not decode it again on every pass.
TEST(ExecStep, DecodeCacheHoldsACartridgesCode) {
    struct Case {
        const char* what;
        bool thumb;
        u32 first, second;
        u32 opcode;
    };
    for (const Case& c : {
             Case{"thumb 256 KB apart", true, 0x08000000, 0x08040000, 0x2105},
             Case{"thumb 512 KB apart", true, 0x08001000, 0x08081000, 0x2105},
             Case{"arm 512 KB apart", false, 0x08000000, 0x08080000, 0xE3A02105},
             Case{"arm 1 MB apart", false, 0x08002000, 0x08102000, 0xE3A02105},
         }) {
        SCOPED_TRACE(c.what);
        DecodeCache cache;
        const auto look = [&](u32 pc) -> const DecodeEntry& {
            return c.thumb ? cache.lookup_thumb(pc, static_cast<u16>(c.opcode), true)
                           : cache.lookup_arm(pc, c.opcode, true);
        };
        const DecodeEntry& first = look(c.first);
        look(c.second);
        EXPECT_EQ(first.tag, c.first | (c.thumb ? 1u : 0u));
    }
}

TEST(ExecStep, BiosLatchFollowsThePipeline) {
    // A BIOS whose word at a is 0xB0000000 | a: a "less than" condition that
    // fails with clear flags in ARM, and an SP adjust by 0 in Thumb.
    std::vector<u8> bios(0x4000);
    for (u32 a = 0; a < bios.size(); a += 4) {
        const u32 w = 0xB0000000 | a;
        for (u32 i = 0; i < 4; ++i) bios[a + i] = static_cast<u8>(w >> (8 * i));
    }
    struct Case {
        u32 pc;
        bool thumb;
        u32 latch;
    };
    // Near the end the latch would pass the array and keeps its value.
    for (Case c : {Case{0x100, false, 0xB0000108}, Case{0x102, true, 0xB0000104},
                   Case{0x3FF4, false, 0xB0003FFC}, Case{0x3FF8, false, 0xE129F000},
                   Case{kCode, false, 0xE129F000}}) {
        auto m = Machine::create_with_bios(std::vector<u8>(0x200, 0), bios);
        m->bus.write32(kCode, 0xE1A00000);
        m->cpu.cpsr = kModeSystem | (c.thumb ? kThumbBit : 0);
        m->cpu.regs[kRegPc] = c.pc;
        exec_step(m->cpu, m->bus, false, &m->cache);
        EXPECT_EQ(m->bus.bios_latch, c.latch) << std::hex << c.pc;
        EXPECT_EQ(m->bus.in_bios(), c.pc < 0x4000);
    }
}

TEST(ExecStep, CycleCostByRegionAndState) {
    // Base cost of one data-processing instruction, Thumb then ARM, by the
    // top nibble of the program counter's region.
    constexpr std::array<std::array<u32, 2>, 16> kBase = {{{1, 1},
                                                           {1, 1},
                                                           {3, 6},
                                                           {1, 1},
                                                           {1, 1},
                                                           {1, 2},
                                                           {1, 2},
                                                           {1, 1},
                                                           {2, 4},
                                                           {2, 4},
                                                           {2, 4},
                                                           {2, 4},
                                                           {2, 4},
                                                           {2, 4},
                                                           {1, 1},
                                                           {1, 1}}};
    for (u32 region = 0; region < 16; ++region) {
        const u32 pc = region << 24 | 0x100;
        EXPECT_EQ(step_cycles(pc, arm::decode_thumb(0x2001, pc)), kBase[region][0]) << region;
        EXPECT_EQ(step_cycles(pc, arm::decode_arm(0xE3A00001, pc)), kBase[region][1]) << region;
    }
    // Only the low nibble of the top byte counts: 0xF2 costs like EWRAM.
    EXPECT_EQ(step_cycles(0xF2000000, arm::decode_arm(0xE3A00001, 0xF2000000)), 6u);
}

TEST(ExecStep, CycleCostByKind) {
    constexpr u32 kRom = 0x08000000;
    struct Case {
        const char* what;
        u32 word;
        u32 cost;
    };
    for (Case c : {
             Case{"mov", 0xE3A00001, 4},
             Case{"mul", 0xE0000291, 6},
             Case{"umull", 0xE0810392, 6},
             Case{"swp", 0xE1020091, 6},
             Case{"bx", 0xE12FFF11, 6},
             Case{"b", 0xEAFFFFFE, 6},
             Case{"ldr", 0xE5910000, 6},
             Case{"ldrh", 0xE1D100B0, 6},
             Case{"ldm of three", 0xE8910007, 8},
             Case{"stm of sixteen", 0xE881FFFF, 21},
             Case{"ldm of none", 0xE8910000, 5},
             Case{"mrs", 0xE10F0000, 4},
             Case{"swi", 0xEF000005, 4},
             Case{"undefined", 0xE7F000F0, 4},
             Case{"failing condition still costs", 0x0A000000, 6},
         }) {
        EXPECT_EQ(step_cycles(kRom, arm::decode_arm(c.word, kRom)), c.cost) << c.what;
    }
    // Thumb LDMIA r0!, {r0-r2} in EWRAM: 3 + 3 + 1.
    EXPECT_EQ(step_cycles(0x02000000, arm::decode_thumb(0xC807, 0x02000000)), 7u);
    // Thumb BL halves are plain instructions.
    EXPECT_EQ(step_cycles(kRom, arm::decode_thumb(0xF000, kRom)), 2u);
}

// The processor has fetched the two instructions after the one executing:
// a store over either still runs the old instruction; a store further on
// is seen. Reached again later, the rewritten instruction runs.
struct PrefetchCase {
    const char* name;
    bool thumb;
    u32 slot;  // instructions after the store that it rewrites: 1, 2 or 3
    bool old_runs;
};

class Prefetch : public ::testing::TestWithParam<PrefetchCase> {};

TEST_P(Prefetch, StoreOverFetchedInstructions) {
    const PrefetchCase& c = GetParam();
    ExecFixture f;
    const u32 size = c.thumb ? 2 : 4;
    // Slot k holds "mov r(1+k), #1"; the store puts "mov r(1+k), #2" over it.
    if (c.thumb) {
        f.thumb({0x8001, 0x2201, 0x2301, 0x2401});  // strh r1, [r0]; movs r2-r4, #1
        f.r(1) = 0x2002u + ((1 + c.slot) << 8);
    } else {
        f.arm({0xE5801000, enc::dp_imm(13, false, 2, 0, 1), enc::dp_imm(13, false, 3, 0, 1),
               enc::dp_imm(13, false, 4, 0, 1)});  // str r1, [r0]; mov r2-r4, #1
        f.r(1) = enc::dp_imm(13, false, 1 + c.slot, 0, 2);
    }
    f.r(0) = kCode + c.slot * size;
    f.steps(4);
    EXPECT_EQ(f.r(1 + c.slot), c.old_runs ? 1u : 2u);
    EXPECT_EQ(f.r(15), kCode + 4 * size);

    f.r(15) = kCode + c.slot * size;
    f.r(1 + c.slot) = 0;
    f.step();
    EXPECT_EQ(f.r(1 + c.slot), 2u) << "the rewritten instruction when reached again";
}

constexpr PrefetchCase kPrefetchCases[] = {
    {"ArmNext", false, 1, true},  {"ArmSecond", false, 2, true},  {"ArmThird", false, 3, false},
    {"ThumbNext", true, 1, true}, {"ThumbSecond", true, 2, true}, {"ThumbThird", true, 3, false},
};

INSTANTIATE_TEST_SUITE_P(Pipeline, Prefetch, ::testing::ValuesIn(kPrefetchCases),
                         [](const ::testing::TestParamInfo<PrefetchCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace zolvak::core::test
