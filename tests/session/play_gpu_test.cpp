// The grid settings a session presents with, from av.cfg's words.
#include <gtest/gtest.h>

#include <string>

#include "session/play_gpu.hpp"

namespace zolvak::session {
namespace {

using screen::LcdProfile;
using screen::ScaleMode;

struct GridCase {
    const char* name;
    const char* grid;
    const char* scaling;
    LcdProfile profile;
    float strength;
    ScaleMode mode;
};

class GridSettingsTest : public ::testing::TestWithParam<GridCase> {};

TEST_P(GridSettingsTest, FollowsTheSettings) {
    settings::AvSettings av;
    av.video_grid = GetParam().grid;
    av.video_scaling = GetParam().scaling;
    const screen::GridSettings grid = grid_settings(av, GetParam().profile);
    EXPECT_EQ(grid.grid_strength, GetParam().strength);
    EXPECT_EQ(grid.scale_mode, GetParam().mode);
    // The panel's own model is the same whatever the settings say.
    EXPECT_TRUE(grid.bgr);
    EXPECT_EQ(grid.gain, 1.5f);
    EXPECT_EQ(grid.row_d, 0.63f);
}

INSTANTIATE_TEST_SUITE_P(
    Play, GridSettingsTest,
    ::testing::Values(
        GridCase{"AutoOnFrontlitIsFull", "auto", "nearest", LcdProfile::Frontlit, 1.0f,
                 ScaleMode::Nearest},
        GridCase{"AutoOnUnlitIsFull", "auto", "sharp", LcdProfile::Unlit, 1.0f, ScaleMode::Sharp},
        GridCase{"AutoOnBacklitIsFull", "auto", "off", LcdProfile::Backlit, 1.0f, ScaleMode::Off},
        GridCase{"AutoOnRawIsNone", "auto", "epx", LcdProfile::Raw, 0.0f, ScaleMode::Epx},
        GridCase{"AutoOnClassicIsNone", "auto", "nearest", LcdProfile::Classic, 0.0f,
                 ScaleMode::Nearest},
        GridCase{"NumberIsTaken", "0.25", "nearest", LcdProfile::Raw, 0.25f, ScaleMode::Nearest},
        GridCase{"AboveOneIsHeldToOne", "3", "nearest", LcdProfile::Raw, 1.0f, ScaleMode::Nearest},
        GridCase{"BelowZeroIsHeldToZero", "-0.5", "nearest", LcdProfile::Frontlit, 0.0f,
                 ScaleMode::Nearest},
        GridCase{"TrailingWordsAreUnreadable", "0.5x", "nearest", LcdProfile::Frontlit, 1.0f,
                 ScaleMode::Nearest},
        GridCase{"NotANumberIsUnreadable", "nan", "nearest", LcdProfile::Raw, 0.0f,
                 ScaleMode::Nearest},
        GridCase{"UnknownScalingIsOff", "auto", "bicubic", LcdProfile::Raw, 0.0f, ScaleMode::Off},
        GridCase{"ScalingInAnyCaseWithBlanks", "auto", " EPX ", LcdProfile::Raw, 0.0f,
                 ScaleMode::Epx}),
    [](const auto& info) { return std::string(info.param.name); });

struct CrowdCase {
    const char* name;
    const char* loadavg;
    u32 processors;
    bool crowded;
};

class ProcessorsCrowdedTest : public ::testing::TestWithParam<CrowdCase> {};

TEST_P(ProcessorsCrowdedTest, ReadsTheRunningThreads) {
    EXPECT_EQ(processors_crowded(GetParam().loadavg, GetParam().processors), GetParam().crowded);
}

INSTANTIATE_TEST_SUITE_P(
    Play, ProcessorsCrowdedTest,
    ::testing::Values(CrowdCase{"QuietDesktop", "0.52 0.58 0.59 2/467 12345\n", 8, false},
                      CrowdCase{"SixteenLoopsOnTwo", "15.8 9.1 4.0 18/512 777\n", 2, true},
                      CrowdCase{"BusyButKeepingUp", "8.0 8.0 8.0 9/300 1\n", 2, false},
                      CrowdCase{"JustPastFourPerProcessor", "8.0 8.0 8.0 10/300 1", 2, true},
                      CrowdCase{"SixteenLoopsOnEight", "16 16 16 17/300 1", 8, false},
                      CrowdCase{"NoProcessorsKnown", "1 1 1 9/300 1", 0, false},
                      CrowdCase{"TruncatedText", "1 1 1", 2, false},
                      CrowdCase{"NoTotal", "1 1 1 40", 2, false},
                      CrowdCase{"NotANumber", "1 1 1 many/300 1", 2, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zolvak::session
