// Public instruction-set test programs run on the interpreter inside the
// whole machine (they wait for VBlank before reporting). Skipped when the
// conformance folder is absent.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "common/file.hpp"
#include "core/machine.hpp"

namespace zolvak::core {
namespace {

constexpr long kStepLimit = 20'000'000;

struct ConformanceCase {
    const char* rom;
    u32 result_reg;  // 0 = all passed, else the number of the first failed test
};

class ExecConformance : public testing::TestWithParam<ConformanceCase> {};

TEST_P(ExecConformance, ReachesIdleLoopWithEveryTestPassed) {
    const std::filesystem::path path = std::filesystem::path(ZOLVAK_TESTROMS) / GetParam().rom;
    if (!std::filesystem::exists(path)) GTEST_SKIP() << path << " is not present";
    auto image = read_file(path);
    ASSERT_TRUE(image.ok()) << image.error_text();
    auto m = Machine::create(std::move(*image));
    for (long i = 0; i < kStepLimit; ++i) {
        const auto insn = m->step();
        if (!insn) continue;
        const auto* b = insn->get_if<arm::Branch>();
        if (b && insn->cond == arm::Cond::Al && b->target == insn->addr) {
            EXPECT_EQ(m->cpu.regs[GetParam().result_reg], 0u) << "first failed test";
            return;
        }
    }
    FAIL() << "no idle loop within " << kStepLimit << " steps, pc " << std::hex << m->cpu.regs[15];
}

INSTANTIATE_TEST_SUITE_P(GbaTests, ExecConformance,
                         testing::Values(ConformanceCase{"gba-tests/arm/arm.gba", 12},
                                         ConformanceCase{"gba-tests/thumb/thumb.gba", 7}));

}  // namespace
}  // namespace zolvak::core
