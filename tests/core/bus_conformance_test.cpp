// The public memory test program (mirrors, byte stores to video memory) run
// on the whole machine. Skipped when the conformance folder is absent.
#include <gtest/gtest.h>

#include <filesystem>

#include "common/file.hpp"
#include "core/machine.hpp"

namespace zolvak::core {
namespace {

constexpr long kStepLimit = 20'000'000;

TEST(BusConformance, MemoryProgramPassesEveryTest) {
    const auto path = std::filesystem::path(ZOLVAK_TESTROMS) / "gba-tests/memory/memory.gba";
    if (!std::filesystem::exists(path)) GTEST_SKIP() << path << " is not present";
    auto image = read_file(path);
    ASSERT_TRUE(image.ok()) << image.error_text();
    auto m = Machine::create(std::move(*image));
    for (long i = 0; i < kStepLimit; ++i) {
        const auto insn = m->step();
        if (!insn) continue;
        const auto* b = insn->get_if<arm::Branch>();
        if (b && insn->cond == arm::Cond::Al && b->target == insn->addr) {
            EXPECT_EQ(m->cpu.regs[12], 0u) << "first failed test";
            EXPECT_GE(m->bus.frame_count, 1u);
            return;
        }
    }
    FAIL() << "no idle loop within " << kStepLimit << " steps, pc " << std::hex << m->cpu.regs[15];
}

}  // namespace
}  // namespace zolvak::core
