// The play session's value parts alone: the key state's button words, the
// zoom animation's ease and layout factor, the pads' shortcut edges and the
// frame statistics' slow warning.
#include <gtest/gtest.h>

#include "session/play_parts.hpp"

namespace zolvak::session {
namespace {

using Clock = std::chrono::steady_clock;

TEST(KeyState, ATapBetweenSamplesIsSeenOnceThenForgotten) {
    KeyState keys;
    keys.press(40);
    keys.release(40);
    EXPECT_TRUE(keys.down(40));
    keys.sampled();
    EXPECT_FALSE(keys.down(40));
    EXPECT_FALSE(keys.down(settings::kNoKey));
}

TEST(KeyState, ButtonsOfAnIterationWithoutFramesReachTheNextFrame) {
    KeyState keys;
    keys.play(0x3FE);  // A pressed
    keys.played(false);
    keys.play(kNoKeys);  // released before a frame ran
    EXPECT_EQ(keys.word, 0x3FE);
    keys.played(true);
    keys.play(kNoKeys);
    EXPECT_EQ(keys.word, kNoKeys);
}

TEST(KeyState, SuppressedButtonsStayReleasedUntilLetGo) {
    KeyState keys;
    keys.suppress_pressed(0x3FE);  // A held when the menu closed
    EXPECT_EQ(keys.without_suppressed(0x3FE, 0x3FE), kNoKeys);
    EXPECT_EQ(keys.without_suppressed(0x3FE, 0x3FE), kNoKeys);
    EXPECT_EQ(keys.without_suppressed(kNoKeys, kNoKeys), kNoKeys);  // let go
    EXPECT_EQ(keys.without_suppressed(0x3FE, 0x3FE), 0x3FE);
}

struct ZoomCase {
    const char* name;
    float from;
    float target;
    double elapsed;  // seconds of a 0.2 s animation
    float factor;
    float layout;
};

class ZoomEase : public testing::TestWithParam<ZoomCase> {};

TEST_P(ZoomEase, FactorAndLayout) {
    const ZoomCase& c = GetParam();
    ZoomAnimation zoom;
    zoom.factor = c.from;
    const Clock::time_point start{};
    zoom.start(1, start);
    const auto now = start + std::chrono::duration_cast<Clock::duration>(
                                 std::chrono::duration<double>(c.elapsed));
    EXPECT_FLOAT_EQ(zoom.advance(c.target, now, 0.2), c.layout);
    EXPECT_FLOAT_EQ(zoom.factor, c.factor);
}

INSTANTIATE_TEST_SUITE_P(
    Session, ZoomEase,
    testing::Values(ZoomCase{"InStarts", 1.0f, 0.5f, 0.0, 1.0f, 1.0f},
                    ZoomCase{"InHalfwayKeepsTheWideLayout", 1.0f, 0.5f, 0.1, 0.75f, 1.0f},
                    ZoomCase{"InFinished", 1.0f, 0.5f, 0.2, 0.5f, 0.5f},
                    ZoomCase{"OutLaysOutWideAtOnce", 0.5f, 1.0f, 0.0, 0.5f, 1.0f}),
    [](const testing::TestParamInfo<ZoomCase>& info) { return std::string(info.param.name); });

TEST(ZoomAnimation, ALowerLimitHoldsTheLevel) {
    ZoomAnimation zoom;
    zoom.max_step = 4;
    zoom.step = 3;
    zoom.limit(2);
    EXPECT_EQ(zoom.step, 2);
}

TEST(PadShortcuts, OnlyNewPressesAct) {
    PadShortcuts shortcuts;
    settings::PadFrameInput input;
    input.zoom_in = true;
    input.fast_forward = true;
    const PadShortcuts first = shortcuts.pressed(input);
    EXPECT_TRUE(first.zoom_in);
    EXPECT_TRUE(shortcuts.ff_held);
    const PadShortcuts held = shortcuts.pressed(input);
    EXPECT_FALSE(held.zoom_in);
}

TEST(FrameStats, WarnsOnceWhenSlowPastTheGrace) {
    FrameStats stats;
    int warnings = 0;
    for (u64 n = 0; n < FrameStats::kSlowGrace + 10; ++n) warnings += stats.add_frame(20.0);
    EXPECT_EQ(warnings, 1);
    stats.count_steps(3, 1);
    EXPECT_DOUBLE_EQ(stats.take_native_share(), 75.0);
    EXPECT_DOUBLE_EQ(stats.take_native_share(), 0.0);
}

}  // namespace
}  // namespace zolvak::session
