// The public memory test program (mirrors, byte stores to video memory) run
// on the whole machine. Skipped when the conformance folder is absent.
#include <gtest/gtest.h>

#include "conformance_fixture.hpp"

namespace zolvak::core {
namespace {

TEST(BusConformance, MemoryProgramPassesEveryTest) {
    const auto path = test::conformance_rom("gba-tests/memory/memory.gba");
    if (!path) GTEST_SKIP() << "gba-tests/memory/memory.gba is not present";
    const auto m = test::run_to_idle_loop(*path);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->cpu.regs[12], 0u) << "first failed test";
    EXPECT_GE(m->bus.frame_count, 1u);
}

}  // namespace
}  // namespace zolvak::core
