// Fixture programs run on the interpreter alone until they park in their
// final self-branch, with and without the decode cache.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "common/file.hpp"
#include "core/exec.hpp"
#include "core/machine.hpp"
#include "support/fixtures.hpp"

namespace zolvak::core {
namespace {

constexpr u32 kResults = 0x02000000;  // where the programs store their results
constexpr int kStepLimit = 100000;

struct RomCase {
    const char* name;
    std::vector<std::pair<u32, u32>> regs;  // register number, value
    std::vector<u32> results;               // words from kResults on
};

const RomCase kRoms[] = {
    {"cpu_interwork",
     {{2, 55}, {4, 0x1DF4D840}, {5, 0x014B66DC}, {6, 171}, {7, 0x03007FA0}, {8, 14}, {9, 2}},
     {55, 0x1DF4D840, 0x014B66DC, 171, 0x03007FA0, 14, 2}},
    {"cpu_iwram", {{8, 17}, {9, 33}}, {17, 33}},
};

// Runs until an unconditional branch to itself has executed.
std::unique_ptr<Machine> run(const std::vector<u8>& image, bool cached) {
    auto m = Machine::create(image);
    for (int i = 0; i < kStepLimit; ++i) {
        const arm::DecodedInsn insn =
            exec_step(m->cpu, m->bus, !m->bus.real_bios, cached ? &m->cache : nullptr);
        const auto* b = insn.get_if<arm::Branch>();
        if (b && insn.cond == arm::Cond::Al && b->target == insn.addr) return m;
    }
    ADD_FAILURE() << "no final self-branch within " << kStepLimit << " steps";
    return m;
}

TEST(ExecRom, FixtureProgramsReachTheirResults) {
    for (const RomCase& c : kRoms) {
        SCOPED_TRACE(c.name);
        const std::vector<u8> image = zolvak::testing::read_rom(c.name);
        ASSERT_FALSE(image.empty());
        auto cached = run(image, true);
        auto plain = run(image, false);
        for (auto [reg, value] : c.regs) EXPECT_EQ(cached->cpu.regs[reg], value) << "r" << reg;
        for (std::size_t i = 0; i < c.results.size(); ++i) {
            EXPECT_EQ(cached->bus.read32(kResults + 4 * static_cast<u32>(i)), c.results[i]) << i;
        }
        EXPECT_EQ(cached->bus.unhandled_swi, 0u);
        // The cache only saves decoding: both runs end in the same state.
        EXPECT_EQ(std::memcmp(&cached->cpu, &plain->cpu, sizeof(Cpu)), 0);
        EXPECT_EQ(cached->bus.ewram, plain->bus.ewram);
        EXPECT_EQ(cached->bus.iwram, plain->bus.iwram);
    }
}

}  // namespace
}  // namespace zolvak::core
