// Waiting loops fast-forwarded by the interpreter end in the machine state
// and the frames that stepping every pass gives, and only loops that merely
// wait are fast-forwarded.
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "core/machine.hpp"
#include "core/state.hpp"
#include "named_case.hpp"
#include "support/fixtures.hpp"
#include "wait_cases.hpp"

namespace zolvak::core {
namespace {

using zolvak::testing::PrintTo;

using zolvak::testing::kWaitCases;
using zolvak::testing::WaitCase;
constexpr u32 kCaseWord = zolvak::testing::kWaitCaseWord;
constexpr u32 kPassCount = zolvak::testing::kWaitPassCount;
constexpr int kFrames = zolvak::testing::kWaitFrames;
// Far more than the frames need, to end a run that never makes a frame.
constexpr u64 kStepLimit = 4'000'000;

struct Outcome {
    std::unique_ptr<Machine> machine;
    std::vector<std::array<u16, kFramePixels>> frames;
    u64 steps = 0;
};

Outcome run(const std::vector<u8>& image, u32 number, bool skip) {
    Outcome r{Machine::create(image), {}, 0};
    Machine& m = *r.machine;
    m.cache.skip_waiting = skip;
    m.bus.write32(kCaseWord, number);
    while (static_cast<int>(r.frames.size()) < kFrames && r.steps < kStepLimit) {
        if (m.step_once() != nullptr) ++r.steps;
        if (m.bus.frame_ready()) {
            m.bus.begin_frame();
            r.frames.push_back(m.bus.frame);
        }
    }
    return r;
}

class WaitLoopTest : public ::testing::TestWithParam<WaitCase> {};

TEST_P(WaitLoopTest, SkippedEqualsStepped) {
    const WaitCase& c = GetParam();
    const std::vector<u8> image = zolvak::testing::read_rom("wait_loops");
    ASSERT_FALSE(image.empty());
    const Outcome skipped = run(image, c.number, true);
    const Outcome stepped = run(image, c.number, false);
    ASSERT_EQ(stepped.frames.size(), static_cast<std::size_t>(kFrames));
    ASSERT_EQ(skipped.frames.size(), stepped.frames.size());
    // The program got on with its work (so the state compared is not that
    // of a program stuck at its start).
    EXPECT_GE(stepped.machine->bus.read32(kPassCount), c.min_passes);
    for (std::size_t f = 0; f < stepped.frames.size(); ++f) {
        EXPECT_TRUE(skipped.frames[f] == stepped.frames[f]) << "frame " << f;
    }
    EXPECT_EQ(skipped.machine->bus.cycles, stepped.machine->bus.cycles);
    EXPECT_TRUE(save_state(*skipped.machine) == save_state(*stepped.machine));
    if (c.skips) {
        EXPECT_LT(skipped.steps * 4, stepped.steps) << "the wait was stepped through";
    } else {
        EXPECT_EQ(skipped.steps, stepped.steps) << "a loop that does more than wait was skipped";
    }
}

INSTANTIATE_TEST_SUITE_P(Forms, WaitLoopTest, ::testing::ValuesIn(kWaitCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zolvak::core
