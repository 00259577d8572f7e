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

// The console's switches as the commands read them before a boot.
struct ClockCase {
    const char* name;
    std::optional<std::string> off;
    std::optional<std::string> epoch;
    std::optional<std::string> trace;
    core::RtcSwitches expected;
};

class ConsoleClockSwitches : public ::testing::TestWithParam<ClockCase> {};

TEST_P(ConsoleClockSwitches, ReadFromTheEnvironment) {
    const ClockCase& c = GetParam();
    ScopedEnv off("ZOLVAK_RTC_OFF", c.off);
    ScopedEnv epoch("ZOLVAK_RTC_EPOCH", c.epoch);
    ScopedEnv trace("ZOLVAK_TRACE_RTC", c.trace);
    const core::RtcSwitches got = console_switches().rtc;
    EXPECT_EQ(got.off, c.expected.off);
    EXPECT_EQ(got.epoch, c.expected.epoch);
    EXPECT_EQ(got.trace, c.expected.trace);
}

core::RtcSwitches clock(bool off, std::optional<s64> epoch, bool trace) {
    core::RtcSwitches switches;
    switches.off = off;
    switches.epoch = epoch;
    switches.trace = trace;
    return switches;
}

INSTANTIATE_TEST_SUITE_P(
    Rules, ConsoleClockSwitches,
    ::testing::Values(
        ClockCase{"Unset", std::nullopt, std::nullopt, std::nullopt, clock(false, {}, false)},
        // Presence is what counts, even empty or "0".
        ClockCase{"OffEmpty", "", std::nullopt, std::nullopt, clock(true, {}, false)},
        ClockCase{"TraceZero", std::nullopt, std::nullopt, "0", clock(false, {}, true)},
        ClockCase{"EpochSpaced", std::nullopt, " -42 ", std::nullopt, clock(false, -42, false)},
        ClockCase{"EpochNotANumber", std::nullopt, "1e9", std::nullopt, clock(false, {}, false)}),
    [](const ::testing::TestParamInfo<ClockCase>& info) { return std::string(info.param.name); });

// The console's trace switches as the dispatcher reads them at start-up.
struct TraceCase {
    const char* name;
    const char* variable;
    std::optional<std::string> value;
    core::TraceSwitches expected;
};

core::TraceSwitches traced(bool iow, bool sdma, bool oam_log, u64 from) {
    core::TraceSwitches switches;
    switches.iow = iow;
    switches.sdma = sdma;
    switches.oam_log = oam_log;
    switches.oam_log_from = from;
    return switches;
}

class ConsoleTraceSwitches : public ::testing::TestWithParam<TraceCase> {};

TEST_P(ConsoleTraceSwitches, ReadFromTheEnvironment) {
    const TraceCase& c = GetParam();
    ScopedEnv iow("ZOLVAK_TRACE_IOW", std::nullopt);
    ScopedEnv sdma("ZOLVAK_TRACE_SDMA", std::nullopt);
    ScopedEnv log("QORV_OAM_LOG", std::nullopt);
    ScopedEnv from("QORV_OAM_LOG_FROM", std::nullopt);
    ScopedEnv chosen(c.variable, c.value);
    const core::TraceSwitches got = trace_switches();
    EXPECT_EQ(got.iow, c.expected.iow);
    EXPECT_EQ(got.sdma, c.expected.sdma);
    EXPECT_EQ(got.oam_log, c.expected.oam_log);
    EXPECT_EQ(got.oam_log_from, c.expected.oam_log_from);
}

INSTANTIATE_TEST_SUITE_P(
    Rules, ConsoleTraceSwitches,
    ::testing::Values(
        TraceCase{"IowEmpty", "ZOLVAK_TRACE_IOW", "", traced(true, false, false, 0)},
        TraceCase{"SdmaZero", "ZOLVAK_TRACE_SDMA", "0", traced(false, true, false, 0)},
        // The game log wants exactly "1".
        TraceCase{"LogOne", "QORV_OAM_LOG", "1", traced(false, false, true, 0)},
        TraceCase{"LogTrue", "QORV_OAM_LOG", "true", traced(false, false, false, 0)},
        TraceCase{"LogZeroOne", "QORV_OAM_LOG", "01", traced(false, false, false, 0)},
        TraceCase{"LogZero", "QORV_OAM_LOG", "0", traced(false, false, false, 0)},
        TraceCase{"FromPlus", "QORV_OAM_LOG_FROM", "+50", traced(false, false, false, 50)},
        TraceCase{"FromWord", "QORV_OAM_LOG_FROM", "x", traced(false, false, false, 0)}),
    [](const ::testing::TestParamInfo<TraceCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zolvak::session
