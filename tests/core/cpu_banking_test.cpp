#include <gtest/gtest.h>

#include <array>
#include <string_view>

#include "core/cpu.hpp"

namespace zolvak::core {
namespace {

// Mode values including ones the hardware does not define; those bank as System.
constexpr std::array<u32, 10> kModes = {
    kModeUser, kModeFiq, kModeIrq, kModeSupervisor, kModeAbort, kModeUndefined, kModeSystem,
    0x00,      0x14,     0x1E};

// Which physical copy of register `reg` a mode sees: r8-r12 are FIQ's own or
// shared; r13/r14 are per exception mode, User and System (and undefined
// values) share one.
u32 owner(u32 mode, u32 reg) {
    const bool fiq = mode == kModeFiq;
    if (reg < 13) return fiq ? 1 : 0;
    switch (mode) {
        case kModeFiq:
            return 1;
        case kModeIrq:
            return 2;
        case kModeSupervisor:
            return 3;
        case kModeAbort:
            return 4;
        case kModeUndefined:
            return 5;
        default:
            return 0;
    }
}

u32 tag(u32 mode, u32 reg) {
    return 0xA0000000u | (owner(mode, reg) << 8) | reg;
}

// Gives every physical copy of r8-r14 a distinct value by visiting all modes.
Cpu tagged_cpu() {
    Cpu cpu = Cpu::create();
    for (u32 r = 0; r < 8; ++r) cpu.regs[r] = 0x100 + r;
    cpu.regs[15] = 0x08000400;
    for (u32 mode : kModes) {
        cpu.set_cpsr(mode);
        for (u32 r = 8; r < 15; ++r) cpu.regs[r] = tag(mode, r);
    }
    return cpu;
}

void expect_view(const Cpu& cpu, u32 mode, const char* when) {
    SCOPED_TRACE(when);
    for (u32 r = 0; r < 8; ++r) EXPECT_EQ(cpu.regs[r], 0x100 + r) << "r" << r;
    for (u32 r = 8; r < 15; ++r) EXPECT_EQ(cpu.regs[r], tag(mode, r)) << "r" << r;
    EXPECT_EQ(cpu.regs[15], 0x08000400u);
}

TEST(CpuBanking, EveryModePairSeesItsOwnRegisters) {
    for (u32 from : kModes) {
        for (u32 to : kModes) {
            SCOPED_TRACE(testing::Message() << std::hex << "from 0x" << from << " to 0x" << to);
            Cpu cpu = tagged_cpu();
            cpu.set_cpsr(from | kFlagZ);
            expect_view(cpu, from, "first");
            const u32 value = to | kFlagN | kFlagC | kThumbBit | kIrqDisable;
            cpu.set_cpsr(value);
            EXPECT_EQ(cpu.cpsr, value);
            expect_view(cpu, to, "after switch");
            cpu.set_cpsr(from);
            expect_view(cpu, from, "after switching back");
        }
    }
}

TEST(CpuBanking, SameModeClassLeavesBanksAlone) {
    struct Case {
        u32 from, to;
    };
    // Flags-only changes, and two undefined mode values that both bank as System.
    for (Case c : {Case{kModeIrq, kModeIrq | kFlagsMask | kThumbBit}, Case{kModeSystem, 0x14},
                   Case{0x00, kModeSystem}}) {
        Cpu cpu = tagged_cpu();
        cpu.set_cpsr(c.from);
        const Cpu before = cpu;
        cpu.regs[13] = 0x1234;  // not yet saved to its slot
        cpu.set_cpsr(c.to);
        EXPECT_EQ(cpu.regs[13], 0x1234u);
        for (std::size_t b = 0; b < kBankCount; ++b)
            EXPECT_EQ(cpu.banked_sp[b], before.banked_sp[b]);
        EXPECT_EQ(cpu.cpsr, c.to);
    }
}

TEST(CpuBanking, SpsrOnlyInExceptionModes) {
    Cpu cpu = Cpu::create();
    for (std::size_t b = 0; b < kBankCount; ++b) cpu.spsr[b] = 0x50 + static_cast<u32>(b);
    struct Case {
        u32 mode, spsr;
    };
    for (Case c : {Case{kModeUser, 0}, Case{kModeSystem, 0}, Case{0x14, 0}, Case{kModeFiq, 0x51},
                   Case{kModeIrq, 0x52}, Case{kModeSupervisor, 0x53}, Case{kModeAbort, 0x54},
                   Case{kModeUndefined, 0x55}}) {
        cpu.set_cpsr(c.mode);
        // Without an SPSR the CPSR stands in for it.
        EXPECT_EQ(cpu.current_spsr(), c.spsr ? c.spsr : cpu.cpsr) << std::hex << c.mode;
        EXPECT_EQ(cpu.has_spsr(), c.spsr != 0);
    }
}

// Every value of the five mode bits, with flags and state bits around them
// that must not change the name.
TEST(CpuModes, NameOfEveryModeValue) {
    struct Named {
        u32 mode;
        std::string_view name;
    };
    constexpr Named kNamed[] = {{0x10, "User"}, {0x11, "Fiq"}, {0x12, "Irq"},
                                {0x13, "Svc"},  {0x17, "Abt"}, {0x1B, "Und"}};
    for (u32 mode = 0; mode < 32; ++mode) {
        std::string_view expected = "Sys";
        for (const Named& n : kNamed) {
            if (n.mode == mode) expected = n.name;
        }
        EXPECT_EQ(mode_name(mode | kFlagsMask | kThumbBit | kIrqDisable), expected) << mode;
    }
}

}  // namespace
}  // namespace zolvak::core
