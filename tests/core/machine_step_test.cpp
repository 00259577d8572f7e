// Machine::step: halts, interrupt entry and the software dispatcher's return.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/exec.hpp"
#include "core/machine.hpp"

namespace zolvak::core {
namespace {

// Stored little-endian into the test image by irq_machine; every word except the one at offset
// 0x200 is this no-op.
constexpr u32 kArmNop = 0xE1A00000;  // mov r0, r0
// Placed at image offset 0x200, so the handler returns to whatever lr holds when it is entered.
constexpr u32 kArmBxLr = 0xE12FFF1E;
// Halfword no-op for the Thumb cycle test; each step moves the pc on by two.
constexpr u16 kThumbNop = 0x46C0;  // mov r8, r8

// ARM no-ops everywhere, a `bx lr` handler at 0x08000200, and the handler's
// address in the IRQ vector word.
std::unique_ptr<Machine> irq_machine(bool with_bios) {
    // 0x400 bytes hold 256 words, enough for the run of no-ops and the handler at 0x200.
    std::vector<u8> image(0x400);
    for (u32 i = 0; i < image.size(); i += 4) {
        // With the image mapped at 0x08000000, as the expected pc values below show, offset 0x200
        // puts the handler at 0x08000200.
        const u32 word = i == 0x200 ? kArmBxLr : kArmNop;
        // Splits each word low byte first, the order in which the bus reads it back.
        for (u32 k = 0; k < 4; ++k) image[i + k] = static_cast<u8>(word >> (8 * k));
    }
    // Without a BIOS image, taking an interrupt runs the machine's own dispatcher and jumps
    // straight to the handler. With one, the CPU goes to vector 0x18, as BiosImageTakesTheVector
    // checks.
    auto m = with_bios ? Machine::create_with_bios(std::move(image), std::vector<u8>(0x4000, 0))
                       : Machine::create(std::move(image));
    // Written through the bus after creation. SoftwareDispatcherEntryAndReturn expects 0x08000203
    // to land the pc on 0x08000200.
    m->bus.write32(0x03007FFC, 0x08000203);  // low bits are ignored
    return m;
}

void raise_irq(Machine& m) {
    m.bus.irq_enable = kIrqVBlank;
    m.bus.irq_flags = kIrqVBlank;
    m.bus.irq_master = 1;
}

// While halted, step returns no instruction and only the cycle count moves: to 1006 after the
// first wait, 1232 after the second.
TEST(MachineStep, HaltWaitsForTheNextEvent) {
    auto m = irq_machine(false);
    m->bus.halted = true;
    EXPECT_FALSE(m->step().has_value());
    EXPECT_EQ(m->bus.cycles, 1006u);
    EXPECT_TRUE(m->bus.halted);
    EXPECT_FALSE(m->step().has_value());
    EXPECT_EQ(m->bus.cycles, 1232u);

    // IE & IF wakes the CPU even with IME clear; no interrupt is taken.
    m->bus.irq_enable = kIrqVBlank;
    m->bus.irq_flags = kIrqVBlank;
    m->bus.irq_master = 0;
    // The waking step also executes the no-op at 0x08000000, so the pc ends four bytes on. Because
    // IME is clear, the mode stays System.
    const auto insn = m->step();
    EXPECT_TRUE(insn.has_value());
    EXPECT_FALSE(m->bus.halted);
    EXPECT_EQ(m->cpu.regs[15], 0x08000004u);
    EXPECT_EQ(m->cpu.mode(), kModeSystem);
}

// Without a BIOS, one step performs the whole IRQ entry. It switches to IRQ mode, pushes r0-r3,
// r12 and the return address, and jumps to the handler with lr set to 0x138. A later step at 0x138
// in IRQ mode undoes all of it.
TEST(MachineStep, SoftwareDispatcherEntryAndReturn) {
    struct Case {
        const char* name;
        u32 cpsr;
        u32 pc;
        u32 pushed_return;
    };
    // 0x3F differs from 0x1F only in the bit that makes the second case Thumb. In both cases
    // pushed_return is pc + 4: 0x08000100 gives 0x08000104, and 0x08000202 gives 0x08000206.
    for (const Case c :
         {Case{"arm", 0x1F, 0x08000100, 0x08000104}, Case{"thumb", 0x3F, 0x08000202, 0x08000206}}) {
        SCOPED_TRACE(c.name);
        auto m = irq_machine(false);
        Cpu& cpu = m->cpu;
        // kFlagZ rides along to show that the flags are saved in SPSR and restored on return.
        cpu.cpsr = c.cpsr | kFlagZ;
        cpu.regs[15] = c.pc;
        // Each of the saved registers gets a distinct value, 0x100 + r, so every pushed word can
        // be told apart.
        for (u32 r : {0u, 1u, 2u, 3u, 12u}) cpu.regs[r] = 0x100 + r;
        cpu.regs[14] = 0x0800ABCD;
        raise_irq(*m);
        const u64 start = m->bus.cycles;

        // Entry executes no instruction, so step returns empty, and it charges 24 cycles.
        EXPECT_FALSE(m->step().has_value());
        EXPECT_EQ(m->bus.cycles - start, 24u);
        EXPECT_EQ(cpu.mode(), kModeIrq);
        EXPECT_EQ(cpu.cpsr & (kIrqDisable | kThumbBit | kFlagZ), kIrqDisable | kFlagZ);
        EXPECT_EQ(cpu.spsr[kBankIrq], c.cpsr | kFlagZ);
        // Six words are pushed below the IRQ stack top 0x03007FA0: 6 * 4 = 24 bytes, with r0 at
        // the lowest address and the return address at the highest.
        const u32 sp = 0x03007FA0 - 24;
        EXPECT_EQ(cpu.regs[13], sp);
        const u32 pushed[] = {0x100, 0x101, 0x102, 0x103, 0x10C, c.pushed_return};
        for (u32 i = 0; i < 6; ++i) EXPECT_EQ(m->bus.read32(sp + 4 * i), pushed[i]) << i;
        EXPECT_EQ(cpu.regs[15], 0x08000200u);
        // r0 enters the handler as 0x04000000, and lr holds the dispatcher's return point 0x138,
        // so the handler's bx lr goes there.
        EXPECT_EQ(cpu.regs[0], 0x04000000u);
        EXPECT_EQ(cpu.regs[14], 0x138u);
        EXPECT_EQ(m->bus.bios_latch, 0xE25EF004u);

        // Clearing IF keeps the same interrupt from being taken again at once. The scratch 0xDEAD
        // values prove that the return pops the saved registers rather than leaving them.
        m->bus.irq_flags = 0;
        for (u32 r : {0u, 1u, 2u, 3u, 12u}) cpu.regs[r] = 0xDEAD;
        EXPECT_TRUE(m->step().has_value());  // the handler's bx lr
        EXPECT_EQ(cpu.regs[15], 0x138u);
        // At 0x138 in IRQ mode the return is emulated as one step with no instruction. It pops the
        // six words, restores CPSR from SPSR, and brings back the System stack pointer and lr.
        EXPECT_FALSE(m->step().has_value());  // back through the dispatcher
        EXPECT_EQ(cpu.cpsr, c.cpsr | kFlagZ);
        EXPECT_EQ(cpu.regs[15], c.pc);
        EXPECT_EQ(cpu.regs[13], 0x03007F00u);
        EXPECT_EQ(cpu.regs[14], 0x0800ABCDu);
        for (u32 r : {0u, 1u, 2u, 3u, 12u}) EXPECT_EQ(cpu.regs[r], 0x100 + r) << r;
        // The IRQ stack pointer is back at its top, so the next entry pushes at the same place.
        EXPECT_EQ(cpu.banked_sp[kBankIrq], 0x03007FA0u);
        EXPECT_EQ(m->bus.bios_latch, 0xE55EC002u);
    }
}

// Each later row changes one condition from the first: IME clear, IE 2 not matching IF 1, or CPSR
// 0x9F, which adds 0x80 to 0x1F. Only the first row takes the interrupt.
TEST(MachineStep, InterruptsWaitForImeIeIfAndTheIBit) {
    struct Case {
        u8 ime;
        u16 ie;
        u16 iflags;
        u32 cpsr;
        bool taken;
    };
    for (const Case c : {Case{1, 1, 1, 0x1F, true}, Case{0, 1, 1, 0x1F, false},
                         Case{1, 2, 1, 0x1F, false}, Case{1, 1, 1, 0x9F, false}}) {
        auto m = irq_machine(false);
        m->cpu.cpsr = c.cpsr;
        m->bus.irq_master = c.ime;
        m->bus.irq_enable = c.ie;
        m->bus.irq_flags = c.iflags;
        // A taken interrupt shows as a step with no instruction; a refused one executes the no-op
        // instead.
        EXPECT_EQ(!m->step().has_value(), c.taken);
        EXPECT_EQ(m->cpu.mode() == kModeIrq, c.taken);
    }
}

// With a BIOS image the hardware entry is used: pc goes to 0x18, and lr is pc + 4 (0x08000100
// gives 0x08000104). It costs 3 cycles, against the 24 of the emulated dispatcher.
TEST(MachineStep, BiosImageTakesTheVector) {
    auto m = irq_machine(true);
    m->cpu.set_cpsr(0x1F);
    m->cpu.regs[15] = 0x08000100;
    raise_irq(*m);
    EXPECT_FALSE(m->step().has_value());
    EXPECT_EQ(m->cpu.regs[15], 0x18u);
    EXPECT_EQ(m->cpu.regs[14], 0x08000104u);
    EXPECT_EQ(m->cpu.mode(), kModeIrq);
    EXPECT_EQ(m->bus.cycles, 3u);
}

// The emulated return at 0x138 needs both IRQ mode and no BIOS; in each other case the step
// executes an instruction.
TEST(MachineStep, DispatcherReturnOnlyInIrqModeWithoutBios) {
    // In System mode the word at 0x138 is executed like any other.
    auto m = irq_machine(false);
    m->cpu.regs[15] = 0x138;
    EXPECT_TRUE(m->step().has_value());

    // With a BIOS image the BIOS's own code returns.
    auto b = irq_machine(true);
    // 0xD2 has low five bits 0x12, IRQ mode, so only the presence of the BIOS differs from the
    // dispatcher case.
    b->cpu.set_cpsr(0xD2);
    b->cpu.regs[15] = 0x138;
    EXPECT_TRUE(b->step().has_value());
}

// Ten Thumb no-ops. Each step's charge must equal step_cycles for its pc and instruction. Ten
// two-byte steps from 0x08000000 end at 0x08000014.
TEST(MachineStep, InstructionChargesItsCycles) {
    std::vector<u8> image(0x100);
    for (u32 i = 0; i < image.size(); i += 2) {
        image[i] = static_cast<u8>(kThumbNop);
        image[i + 1] = static_cast<u8>(kThumbNop >> 8);
    }
    auto m = Machine::create(std::move(image));
    // Sets Thumb state directly, so the same image is decoded as halfwords.
    m->cpu.cpsr |= kThumbBit;
    for (int i = 0; i < 10; ++i) {
        const u64 before = m->bus.cycles;
        const u32 pc = m->cpu.regs[15];
        const auto insn = m->step();
        ASSERT_TRUE(insn.has_value());
        EXPECT_GT(m->bus.cycles, before);
        EXPECT_EQ(m->bus.cycles - before, step_cycles(pc, *insn));
    }
    EXPECT_EQ(m->cpu.regs[15], 0x08000014u);
}

// `Machine::run` sleeps through the events of a halted CPU in a loop of its
// own. It must stop where as many single steps stop, with the same count:
// at its limit, at the end of the frame, or when an interrupt line wakes the
// CPU part of the way through (then the no-ops run until the frame ends).
struct SleepCase {
    // Used as the gtest parameter name.
    const char* name;
    u64 limit;
    // Written to DISPSTAT before the machine is halted; the case names say which line event each
    // value is meant to raise.
    u16 dispstat;
    u16 ie;
    u8 ime;
    // Sound on with a FIFO output heard on both sides, so that every
    // sample counts; and a running timer, whose overflows may change it.
    bool sound = false;
    u16 timer0 = 0;
};

class RunSleepTest : public ::testing::TestWithParam<SleepCase> {};

TEST_P(RunSleepTest, StopsWhereSingleStepsStop) {
    const SleepCase c = GetParam();
    // Each call builds a fresh machine in the same state, so the run and the single steps start
    // alike.
    auto start = [&c] {
        auto m = irq_machine(false);
        m->bus.write16(kIoBase + kIoDispStat, c.dispstat);
        m->bus.irq_enable = c.ie;
        m->bus.irq_master = c.ime;
        if (c.sound) {
            m->bus.write16(kIoBase + kIoSoundCntX, 0x0080);
            m->bus.write16(kIoBase + kIoSoundCntH, 0x330C);
            m->bus.fifo_sample[0] = 0x21;
        }
        if (c.timer0 != 0) {
            // Programs timer 0 only when timer0 is non-zero, so all other cases keep it stopped.
            // SoundOnTimerWakes, which has kIrqTimer0 in IE, uses 0x00C0 instead of 0x0080.
            m->bus.write16(kIoBase + 0x100, 0xFF00);
            m->bus.write16(kIoBase + 0x102, c.timer0);
        }
        // Halted last, after every register write, so both paths start asleep.
        m->bus.halted = true;
        return m;
    };
    auto run = start();
    const u64 ran = run->run(c.limit);
    auto stepped = start();
    u64 steps = 0;
    // Reference count: single steps until the limit or the end of the frame, counting each step
    // whether it slept or executed.
    for (; steps < c.limit && !stepped->bus.frame_ready(); ++steps) stepped->step();

    EXPECT_EQ(ran, steps);
    EXPECT_EQ(run->bus.cycles, stepped->bus.cycles);
    EXPECT_EQ(run->bus.halted, stepped->bus.halted);
    EXPECT_EQ(run->bus.frame_ready(), stepped->bus.frame_ready());
    EXPECT_EQ(run->bus.irq_flags, stepped->bus.irq_flags);
    EXPECT_EQ(run->bus.current_line(), stepped->bus.current_line());
    EXPECT_EQ(run->cpu.cpsr, stepped->cpu.cpsr);
    for (u32 r = 0; r < 16; ++r) EXPECT_EQ(run->cpu.regs[r], stepped->cpu.regs[r]) << "r" << r;
    // The mixed audio is compared whole, so a sample that run's sleep loop skipped or doubled
    // would show here.
    EXPECT_EQ(run->bus.audio_out().mix, stepped->bus.audio_out().mix);
}

// Fields in order: name, limit, DISPSTAT, IE, IME, then sound and timer 0 control. Limits 1 and 7
// stop while asleep; 100000 lies beyond a frame, so the frame's end or a wake-up stops those
// cases.
INSTANTIATE_TEST_SUITE_P(
    Stops, RunSleepTest,
    ::testing::Values(SleepCase{"LimitOfOne", 1, 0, 0, 1},
                      SleepCase{"LimitInsideTheFrame", 7, 0, 0, 1},
                      SleepCase{"FrameEnds", 100000, 0, 0, 1},
                      SleepCase{"HBlankWakesAndInterrupts", 100000, 0x0010, kIrqHBlank, 1},
                      SleepCase{"LineMatchWakesWithoutIme", 100000, 0x0520, kIrqVCount, 0},
                      SleepCase{"VBlankWakesAsTheFrameEnds", 100000, 0x0008, kIrqVBlank, 1},
                      SleepCase{"DisabledLineDoesNotWake", 100000, 0x0010, kIrqVBlank, 1},
                      SleepCase{"SoundOnLimitInsideTheFrame", 7, 0, 0, 1, true},
                      SleepCase{"SoundOnFrameEnds", 100000, 0, 0, 1, true},
                      SleepCase{"SoundOnHBlankWakes", 100000, 0x0010, kIrqHBlank, 1, true},
                      SleepCase{"SoundOnTimerRuns", 100000, 0, 0, 1, true, 0x0080},
                      SleepCase{"SoundOnTimerWakes", 100000, 0, kIrqTimer0, 1, true, 0x00C0}),
    [](const auto& info) { return std::string(info.param.name); });

// `Machine::step_chain` with a landing watch that learns every landing as
// it is seen, against single steps: the same landings (any address a step
// reached other than by falling through), the same machine at the end. A
// chain that ran past a landing the watch did not know yet would lose it.
struct LandingCase {
    const char* name;
    // File name under ZOLVAK_ROM_DIR, without the .gba extension.
    const char* fixture;
    // Both machines run until frame_count reaches this value.
    u64 frames;
};

class LandingWatchTest : public ::testing::TestWithParam<LandingCase> {};

// Reads the whole file as bytes. A missing file fails through EXPECT and yields an empty image,
// which the caller's ASSERT_FALSE then stops.
std::vector<u8> rom_fixture(const std::string& name) {
    std::ifstream in(std::string(ZOLVAK_ROM_DIR) + "/" + name + ".gba", std::ios::binary);
    EXPECT_TRUE(in) << name;
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A step counts as a landing if it ran no instruction (an interrupt entry or a sleep), or if the
// pc is not just past the instruction: four bytes on in ARM, two in Thumb. For example, an ARM
// instruction at 0x08000100 that leaves pc at 0x08000104 fell through.
bool landed(const arm::DecodedInsn* insn, u32 pc) {
    return insn == nullptr || pc != insn->addr + (insn->thumb ? 2u : 4u);
}

TEST_P(LandingWatchTest, ChainsStopAtEveryNewLanding) {
    const LandingCase& c = GetParam();
    const std::vector<u8> image = rom_fixture(c.fixture);
    ASSERT_FALSE(image.empty());
    // One watch bit per image byte, so each cartridge address, with bit 0 set for Thumb, has its
    // own bit.
    const u32 cartridge_keys = static_cast<u32>(image.size());
    std::set<u32> stepped_landings, chained_landings;

    auto stepped = Machine::create(image);
    u64 stepped_steps = 0;
    // Both loops call begin_frame before each call and stop at the same frame count, so they
    // differ only in how many steps one call runs.
    while (stepped->bus.frame_count < c.frames) {
        stepped->bus.begin_frame();
        const arm::DecodedInsn* insn = stepped->step_once();
        ++stepped_steps;
        const u32 pc = stepped->cpu.regs[kRegPc];
        // Thumb pcs are even, so bit 0 is free to mark Thumb state; ARM and Thumb landings at one
        // address stay apart.
        if (landed(insn, pc)) stepped_landings.insert(pc | (stepped->cpu.thumb() ? 1u : 0u));
    }

    auto chained = Machine::create(image);
    // Rounds up to whole 64-bit words: a 0x10001-byte image needs (65537 + 63) / 64 = 1025 words.
    std::vector<u64> bits((cartridge_keys + 63) / 64);
    const DecodeCache::LandingWatch watch{bits.data(), kCartBase, cartridge_keys};
    chained->cache.landing_watch = &watch;
    u64 chained_steps = 0;
    while (chained->bus.frame_count < c.frames) {
        chained->bus.begin_frame();
        // Runs up to 256 steps and adds the number it ran to chained_steps. Like step_once, it
        // returns the last instruction or null.
        const arm::DecodedInsn* insn = chained->step_chain(256, chained_steps);
        const u32 pc = chained->cpu.regs[kRegPc];
        if (!landed(insn, pc)) continue;
        const u32 key = pc | (chained->cpu.thumb() ? 1u : 0u);
        chained_landings.insert(key);
        const u32 offset = key - kCartBase;
        // A landing is learnt only after the chain has stopped there by itself, so later chains
        // stop there as well. A key below kCartBase wraps to a large unsigned offset and, like any
        // address past the image, gets no bit.
        if (offset < cartridge_keys) bits[offset / 64] |= u64{1} << (offset % 64);
    }

    EXPECT_EQ(chained_landings, stepped_landings);
    EXPECT_EQ(chained_steps, stepped_steps);
    EXPECT_EQ(chained->bus.cycles, stepped->bus.cycles);
    for (u32 r = 0; r < 16; ++r) EXPECT_EQ(chained->cpu.regs[r], stepped->cpu.regs[r]) << "r" << r;
}

INSTANTIATE_TEST_SUITE_P(Profile, LandingWatchTest,
                         ::testing::Values(LandingCase{"CallsAndComputedJumps", "drv_seeds", 30},
                                           LandingCase{"ArmAndThumbInterwork", "cpu_interwork", 10},
                                           LandingCase{"WorkRamMirrors", "prof_mirrors", 30},
                                           LandingCase{"WaitingLoops", "wait_loops", 30},
                                           LandingCase{"InterruptsAndHalts", "run_irq_park", 30}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zolvak::core
