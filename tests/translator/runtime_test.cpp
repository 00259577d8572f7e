// The runtime callback table: the interpreter hand-over, code guards, tag
// hooks and the chaining decision, and a translated IWRAM block that gives
// way to the interpreter once its code changes.
#include <gtest/gtest.h>

#include <memory>
#include <span>
#include <vector>

#include "arm_encode.hpp"
#include "core/bus.hpp"
#include "core/exec.hpp"
#include "core/machine.hpp"
#include "core/runtime.hpp"
#include "game/qorv_console_hooks.hpp"
#include "game/qorv_state.hpp"
#include "native_harness.hpp"
#include "scoped_trace.hpp"
#include "support/bus_access.hpp"
#include "translator/discovery.hpp"
#include "translator/native_exec.hpp"

namespace zolvak::translator {
namespace {

namespace enc = testing::enc;
using core::Machine;

constexpr u32 kArmNop = 0xE1A00000;

std::unique_ptr<Machine> machine_with(std::vector<u32> rom_words) {
    std::vector<u8> rom;
    for (u32 w : rom_words) {
        for (int i = 0; i < 4; ++i) rom.push_back(static_cast<u8>(w >> (8 * i)));
    }
    rom.resize(0x400, 0);
    return Machine::create(std::move(rom), game::qorv_game_hooks());
}

void put32(std::span<u8> mem, u32 offset, u32 value) {
    for (int i = 0; i < 4; ++i) mem[offset + i] = static_cast<u8>(value >> (8 * i));
}

TEST(Runtime, InterpOneReturnsTheNextAddressWithTheStateBit) {
    // ARM nop at 0x08000000; Thumb "adds r0, #1" twice at 0x08000004.
    auto m = machine_with({kArmNop, 0x30013001});
    const u64 before = m->bus.cycles;
    EXPECT_EQ(core::rt_interp_one(m.get()), 0x08000004u);
    EXPECT_EQ(m->bus.cycles - before, 4u);  // ARM fetch from the cartridge

    m->cpu.cpsr |= core::kThumbBit;
    m->cpu.regs[0] = 7;
    EXPECT_EQ(core::rt_interp_one(m.get()), 0x08000007u);
    EXPECT_EQ(m->cpu.regs[0], 8u);
    EXPECT_EQ(m->bus.cycles - before, 6u);
}

TEST(Runtime, GuardHashesLiveRam) {
    auto m = machine_with({kArmNop});
    for (u32 i = 0; i < 8; ++i) m->bus.ewram[0x100 + i] = static_cast<u8>(0x10 + i);
    const u64 hash = core::code_hash(std::span<const u8>(m->bus.ewram).subspan(0x100, 8));
    EXPECT_EQ(core::rt_guard(m.get(), 0x02000100, 8, hash), 1u);
    // Mirrors of EWRAM hash the same bytes.
    EXPECT_EQ(core::rt_guard(m.get(), 0x02040100, 8, hash), 1u);
    m->bus.ewram[0x105] ^= 1;
    EXPECT_EQ(core::rt_guard(m.get(), 0x02000100, 8, hash), 0u);

    // A range running past the end of IWRAM continues at its start.
    for (u32 i = 0; i < 4; ++i) {
        m->bus.iwram[0x7FFC + i] = static_cast<u8>(0xA0 + i);
        m->bus.iwram[i] = static_cast<u8>(0xB0 + i);
    }
    const u8 wrapped[] = {0xA0, 0xA1, 0xA2, 0xA3, 0xB0, 0xB1, 0xB2, 0xB3};
    EXPECT_EQ(core::rt_guard(m.get(), 0x03007FFC, 8, core::code_hash(wrapped)), 1u);

    // Length 0 with an unknown tag compares against the hash of nothing.
    EXPECT_EQ(core::rt_guard(m.get(), 0x02000100, 0, core::kCodeHashSeed), 1u);
    EXPECT_EQ(core::rt_guard(m.get(), 0x02000100, 0, 1234), 0u);
    // The sprite hook lets blocks of an image that is not a supported
    // release run translated.
    EXPECT_EQ(core::rt_guard(m.get(), 0x080014C8, 0, core::kTagGameGuard), 0u);
}

TEST(Runtime, GameLogGuardRunsTheHookOnceForThatInstruction) {
    zolvak::testing::ScopedTrace log(zolvak::testing::game_log_trace(true));
    auto m = machine_with({kArmNop, kArmNop});
    ASSERT_NE(game::qorv_state(m->bus).qorv_log, nullptr);
    m->cpu.regs[0] = 1;
    EXPECT_EQ(core::rt_guard(m.get(), 0x08000000, 0, core::kTagGameNotify), 1u);
    EXPECT_EQ(game::qorv_state(m->bus).qorv_log->last_insn.args[0], 1u);
    // The hand-over at the same address must not run the hook again (it
    // would record r0 = 2); the next instruction runs it as usual.
    m->cpu.regs[0] = 2;
    core::rt_interp_one(m.get());
    EXPECT_EQ(game::qorv_state(m->bus).qorv_log->last_insn.args[0], 1u);
    core::rt_interp_one(m.get());
    EXPECT_EQ(game::qorv_state(m->bus).qorv_log->last_insn.args[0], 2u);
}

TEST(Runtime, ChainGate) {
    struct Case {
        const char* name;
        bool frame_ready, halted;
        u8 ime;
        u16 ie, iflags;
        bool irq_masked;
        u32 expected;
    };
    const Case cases[] = {
        {"nothing pending", false, false, 1, 0x0001, 0x0000, false, 0},
        {"frame ready", true, false, 0, 0, 0, false, 1},
        {"halted without an interrupt", false, true, 0, 0, 0, true, 1},
        {"interrupt due", false, false, 1, 0x0005, 0x0004, false, 1},
        {"interrupt masked by CPSR.I", false, false, 1, 0x0005, 0x0004, true, 0},
        {"interrupt with IME clear", false, false, 0, 0x0005, 0x0004, false, 0},
        {"flag not enabled", false, false, 1, 0x0001, 0x0004, false, 0},
    };
    auto m = machine_with({kArmNop});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        core::BusTestAccess::frame_ready(m->bus) = c.frame_ready;
        m->bus.halted = c.halted;
        m->bus.irq_master = c.ime;
        m->bus.irq_enable = c.ie;
        m->bus.irq_flags = c.iflags;
        m->cpu.cpsr = core::kModeSystem | (c.irq_masked ? core::kIrqDisable : 0u);
        EXPECT_EQ(core::chain_gate(m.get()), c.expected);
    }
}

TEST(Runtime, TickRunsDueEvents) {
    auto m = machine_with({kArmNop});
    const u64 first_event = m->bus.next_event;
    core::rt_tick(m.get(), static_cast<u32>(first_event));
    EXPECT_EQ(m->bus.cycles, first_event);
    EXPECT_GT(m->bus.next_event, first_event);
}

TEST(Runtime, IwramBlockFallsBackOnceItsCodeChanges) {
    // mov r0, #1; add r1, r0, #1; bx lr at 0x03000100.
    const u32 code[] = {enc::dp_imm(13, false, 0, 0, 0, 1), enc::dp_imm(4, false, 1, 0, 0, 1),
                        enc::bx(14)};
    std::vector<u8> iwram(core::kIwramSize, 0);
    for (u32 i = 0; i < 3; ++i) put32(iwram, 0x100 + 4 * i, code[i]);
    const std::vector<u8> rom(0x400, 0);
    const std::vector<u32> seeds{0x03000100};
    const CodeImage image{.rom = rom, .iwram = iwram};
    const CodeMap blocks = discover_code(image, seeds);

    testing::TempDir dir;
    auto lib = testing::NativeLib::build(testing::emit_units(blocks, image, 1), dir.path(), "cc");
    ASSERT_TRUE(lib.ok()) << lib.error_text();
    const auto block = lib->find(0x03000100);
    ASSERT_TRUE(block);

    auto m = machine_with({kArmNop});
    std::copy(iwram.begin(), iwram.end(), m->bus.iwram.begin());
    m->cpu.regs[14] = 0x08000000;
    m->cpu.regs[15] = 0x03000100;
    EXPECT_EQ(block(&translated_api(), m.get()), 0x08000000u);
    EXPECT_EQ(m->cpu.regs[0], 1u);
    EXPECT_EQ(m->cpu.regs[1], 2u);
    EXPECT_EQ(m->cpu.regs[15], 0x08000000u);

    // The game rewrites the first instruction (mov r0, #5): the block hands
    // that one instruction to the interpreter and returns after it.
    put32(m->bus.iwram, 0x100, enc::dp_imm(13, false, 0, 0, 0, 5));
    m->cpu.regs[1] = 0;
    m->cpu.regs[15] = 0x03000100;
    const u64 before = m->bus.cycles;
    EXPECT_EQ(block(&translated_api(), m.get()), 0x03000104u);
    EXPECT_EQ(m->cpu.regs[0], 5u);
    EXPECT_EQ(m->cpu.regs[1], 0u);
    EXPECT_EQ(m->bus.cycles - before, 1u);  // one ARM instruction from IWRAM
}

}  // namespace
}  // namespace zolvak::translator
