// The public BIOS test program run with the BIOS served in software: it calls
// the services and checks what the BIOS region reads back around them.
// Skipped when the conformance folder is absent.
#include <gtest/gtest.h>

#include <filesystem>

#include "common/file.hpp"
#include "core/machine.hpp"

namespace zolvak::core {
namespace {

constexpr long kStepLimit = 20'000'000;
constexpr u32 kResultReg = 12;  // 0 = all passed, else the first failed test

TEST(HleConformance, BiosProgramPassesEveryTest) {
    const auto path = std::filesystem::path(ZOLVAK_TESTROMS) / "gba-tests/bios/bios.gba";
    if (!std::filesystem::exists(path)) GTEST_SKIP() << path << " is not present";
    auto image = read_file(path);
    ASSERT_TRUE(image.ok()) << image.error_text();
    auto m = Machine::create(std::move(*image));
    for (long i = 0; i < kStepLimit; ++i) {
        const auto insn = m->step();
        if (!insn) continue;
        const auto* b = insn->get_if<arm::Branch>();
        if (b && insn->cond == arm::Cond::Al && b->target == insn->addr) {
            EXPECT_EQ(m->cpu.regs[kResultReg], 0u) << "first failed test";
            return;
        }
    }
    FAIL() << "no idle loop within " << kStepLimit << " steps, pc " << std::hex << m->cpu.regs[15];
}

}  // namespace
}  // namespace zolvak::core
