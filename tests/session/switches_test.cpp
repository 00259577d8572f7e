// Process-wide switches of the headless tools.
#include "session/switches.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "scoped_env.hpp"

namespace zolvak::session {
namespace {
using testing::ScopedEnv;

struct FlagCase {
    const char* variable;
    bool (*accessor)();
    std::optional<std::string> value;
    bool on;
};

TEST(Switches, FlagRules) {
    const FlagCase cases[] = {
        {"ZOLVAK_TRACE_FALLBACK", trace_fallback_enabled, std::nullopt, false},
        {"ZOLVAK_TRACE_FALLBACK", trace_fallback_enabled, "", true},
        {"ZOLVAK_TRACE_FALLBACK", trace_fallback_enabled, "0", true},
        {"QORV_STAGE_DUMP", stage_dump_enabled, "1", true},
        {"QORV_STAGE_DUMP", stage_dump_enabled, " 1", false},
        {"QORV_STAGE_DUMP", stage_dump_enabled, "yes", false},
        {"QORV_STAGE_DUMP", stage_dump_enabled, std::nullopt, false},
        {"QORV_VISUAL_TRACE", visual_trace_enabled, "1", true},
        {"QORV_VISUAL_TRACE", visual_trace_enabled, "true", false},
        {"QORV_FRAME_PACING", frame_pacing_audio, "audio", true},
        {"QORV_FRAME_PACING", frame_pacing_audio, "Audio", false},
        {"QORV_FRAME_PACING", frame_pacing_audio, "audio ", false},
        {"QORV_FRAME_PACING", frame_pacing_audio, std::nullopt, false},
    };
    for (const FlagCase& c : cases) {
        SCOPED_TRACE(std::string(c.variable) + "=" + c.value.value_or("<unset>"));
        ScopedEnv guard(c.variable, c.value);
        EXPECT_EQ(c.accessor(), c.on);
    }
}

TEST(Switches, MovementDumpFrames) {
    const std::pair<std::optional<std::string>, std::vector<u64>> cases[] = {
        {std::nullopt, {}}, {"", {}},       {" 12 ,x, +3,\t7\xc2\xa0,12,,", {12, 3, 7, 12}},
        {"-1,1 2,0", {0}},  {"5,\xff", {}},  // not valid UTF-8: the whole list is empty
    };
    for (const auto& [value, frames] : cases) {
        SCOPED_TRACE(value.value_or("<unset>"));
        ScopedEnv guard("QORV_MOVEMENT_DUMP_FRAMES", value);
        EXPECT_EQ(movement_dump_frames(), frames);
    }
}

TEST(Switches, ReadOnceOnFirstUse) {
    ScopedEnv guard("QORV_FRAME_PACING", "audio");
    ScopedEnv frames("QORV_MOVEMENT_DUMP_FRAMES", "4");
    EXPECT_TRUE(frame_pacing_audio());
    EXPECT_EQ(movement_dump_frames(), std::vector<u64>{4});
    ::setenv("QORV_FRAME_PACING", "wall", 1);
    ::setenv("QORV_MOVEMENT_DUMP_FRAMES", "5", 1);
    EXPECT_TRUE(frame_pacing_audio());
    EXPECT_EQ(movement_dump_frames(), std::vector<u64>{4});
}

}  // namespace
}  // namespace zolvak::session
