// The public BIOS test program run with the BIOS served in software: it calls
// the services and checks what the BIOS region reads back around them.
// Skipped when the conformance folder is absent.
#include <gtest/gtest.h>

#include "conformance_fixture.hpp"

namespace zolvak::core {
namespace {

constexpr u32 kResultReg = 12;  // 0 = all passed, else the first failed test

TEST(HleConformance, BiosProgramPassesEveryTest) {
    const auto path = test::conformance_rom("gba-tests/bios/bios.gba");
    if (!path) GTEST_SKIP() << "gba-tests/bios/bios.gba is not present";
    const auto m = test::run_to_idle_loop(*path);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->cpu.regs[kResultReg], 0u) << "first failed test";
}

}  // namespace
}  // namespace zolvak::core
