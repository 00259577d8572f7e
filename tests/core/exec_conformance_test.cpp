// Public instruction-set test programs run on the interpreter inside the
// whole machine (they wait for VBlank before reporting). Skipped when the
// conformance folder is absent.
#include <gtest/gtest.h>

#include "conformance_fixture.hpp"

namespace zolvak::core {
namespace {

struct ConformanceCase {
    const char* rom;
    u32 result_reg;  // 0 = all passed, else the number of the first failed test
};

class ExecConformance : public testing::TestWithParam<ConformanceCase> {};

TEST_P(ExecConformance, ReachesIdleLoopWithEveryTestPassed) {
    const auto path = test::conformance_rom(GetParam().rom);
    if (!path) GTEST_SKIP() << GetParam().rom << " is not present";
    const auto m = test::run_to_idle_loop(*path);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->cpu.regs[GetParam().result_reg], 0u) << "first failed test";
}

INSTANTIATE_TEST_SUITE_P(GbaTests, ExecConformance,
                         testing::Values(ConformanceCase{"gba-tests/arm/arm.gba", 12},
                                         ConformanceCase{"gba-tests/thumb/thumb.gba", 7},
                                         // Stores over instructions already fetched.
                                         ConformanceCase{"gba-tests/nes/nes.gba", 12}));

}  // namespace
}  // namespace zolvak::core
