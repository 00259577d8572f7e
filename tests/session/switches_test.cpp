// Process-wide switches of the headless tools.
#include "session/switches.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "game/qorv_switches.hpp"
#include "scoped_env.hpp"

namespace zolvak::session {
namespace {
using testing::ScopedEnv;

// One row: accessor is the zero-argument getter under test, and an empty value means the variable
// is unset.
struct FlagCase {
    const char* variable;
    bool (*accessor)();
    std::optional<std::string> value;
    bool on;
};

// The rows pin four rules. The fallback trace is on whenever its variable exists, even empty or
// "0". Stage dump and visual trace need exactly "1", so " 1", "yes" and "true" are off. Frame
// pacing needs exactly "audio", and case and a trailing space both count.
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
        // Labels each row VARIABLE=value, or <unset>, so a failed check shows which row broke.
        SCOPED_TRACE(std::string(c.variable) + "=" + c.value.value_or("<unset>"));
        // The guard sets or unsets the variable for this iteration only.
        ScopedEnv guard(c.variable, c.value);
        EXPECT_EQ(c.accessor(), c.on);
    }
}

// Pieces between commas are trimmed of spaces, tabs and a UTF-8 no-break space, and a leading "+"
// is accepted. "x", "-1", "1 2" and empty pieces are dropped, while repeats such as 12 stay in
// order. One byte that is not valid UTF-8 empties the whole list.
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

// After the first calls, changing both variables with setenv leaves both answers as they were, so
// each switch is read once and then kept.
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

// All three variables are set or unset in every row, so nothing leaks in from the environment or
// an earlier row.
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

// Builds the expected RtcSwitches field by field, which keeps each row of the table on one line.
core::RtcSwitches clock(bool off, std::optional<s64> epoch, bool trace) {
    core::RtcSwitches switches;
    switches.off = off;
    switches.epoch = epoch;
    switches.trace = trace;
    return switches;
}

// The epoch takes a signed integer inside spaces, so " -42 " gives -42. "1e9" is not accepted,
// leaving no epoch without turning the clock off.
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
    // Only one variable is set per row. expected still lists all four fields, so the other three
    // are checked to stay off or zero.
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

// All four trace variables are unset first and then only the chosen one is set, so each row proves
// one variable reaches one field and leaves the rest alone.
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

// IOW and SDMA count on presence, even "" or "0". OAM_LOG_FROM reads "+50" as 50 and falls back to
// 0 for a word.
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

// The picture unit's, the sound shadows' and the game's switches as the
// commands read them before a boot: each variable reaches its own field by
// its own rule (features on unless "0", diagnostics on at exactly "1",
// presence switches on whatever the value).
struct FlagFieldCase {
    // field picks one bool out of the switches, so a single test body covers render, sound and
    // game fields alike.
    const char* name;
    const char* variable;
    std::optional<std::string> value;
    bool (*field)(const core::Switches&);
    bool on;
};

class ConsoleFlagSwitches : public ::testing::TestWithParam<FlagFieldCase> {};

// Only the chosen variable is touched; every other variable keeps whatever the environment holds.
TEST_P(ConsoleFlagSwitches, ReadFromTheEnvironment) {
    const FlagFieldCase& c = GetParam();
    ScopedEnv chosen(c.variable, c.value);
    EXPECT_EQ(c.field(console_switches()), c.on);
}

// Render and sound flags are direct members of core::Switches.
bool asset_cache(const core::Switches& s) {
    return s.render.asset_cache;
}
bool no_margin_sprites(const core::Switches& s) {
    return s.render.no_margin_sprites;
}
bool no_margin_backgrounds(const core::Switches& s) {
    return s.render.no_margin_backgrounds;
}
bool mp2k_trace(const core::Switches& s) {
    return s.sound.mp2k_trace;
}
bool gax_trace(const core::Switches& s) {
    return s.sound.gax_trace;
}
bool rdrv_disc(const core::Switches& s) {
    return s.sound.rdrv_disc;
}
// Game flags are not direct members of core::Switches; they are reached through
// game::carried_switches.
bool patch_bg(const core::Switches& s) {
    return game::carried_switches(s).patch_bg;
}
bool patch_stage(const core::Switches& s) {
    return game::carried_switches(s).patch_stage;
}
bool patch_movement(const core::Switches& s) {
    return game::carried_switches(s).patch_movement;
}
bool patch_spr(const core::Switches& s) {
    return game::carried_switches(s).patch_spr;
}
bool patch_vis(const core::Switches& s) {
    return game::carried_switches(s).patch_vis;
}
bool patch_stats(const core::Switches& s) {
    return game::carried_switches(s).patch_stats;
}
bool patch_zoom_spr(const core::Switches& s) {
    return game::carried_switches(s).patch_zoom_spr;
}
bool dialogue_layout(const core::Switches& s) {
    return game::carried_switches(s).dialogue_layout;
}
bool mouse(const core::Switches& s) {
    return game::carried_switches(s).mouse;
}
bool stage_log(const core::Switches& s) {
    return game::carried_switches(s).stage_log;
}
bool patch_verify(const core::Switches& s) {
    return game::carried_switches(s).patch_verify;
}
bool debug(const core::Switches& s) {
    return game::carried_switches(s).debug;
}
bool mouse_verify(const core::Switches& s) {
    return game::carried_switches(s).mouse_verify;
}
bool movement_dump(const core::Switches& s) {
    return game::carried_switches(s).movement_dump;
}

// Asset cache needs exactly "1". QORV_WIDE_DEBUG takes nospr, nobg and none, case-sensitively, and
// nospr leaves backgrounds alone. The sound traces and the disc switch count on presence. Patch
// and dialogue switches are on when unset and off only at exactly "0", so "00" and "" keep them
// on. Mouse, stage log, patch verify, debug and mouse verify need exactly "1". The movement dump
// is on whenever its prefix is set, even empty.
INSTANTIATE_TEST_SUITE_P(
    Rules, ConsoleFlagSwitches,
    ::testing::Values(
        FlagFieldCase{"AssetCacheOne", "QORV_ASSET_CACHE", "1", asset_cache, true},
        FlagFieldCase{"AssetCacheYes", "QORV_ASSET_CACHE", "yes", asset_cache, false},
        FlagFieldCase{"NoSprites", "QORV_WIDE_DEBUG", "nospr", no_margin_sprites, true},
        FlagFieldCase{"NoSpritesKeepsBackgrounds", "QORV_WIDE_DEBUG", "nospr",
                      no_margin_backgrounds, false},
        FlagFieldCase{"NoBackgrounds", "QORV_WIDE_DEBUG", "nobg", no_margin_backgrounds, true},
        FlagFieldCase{"NoneLeavesOutSprites", "QORV_WIDE_DEBUG", "none", no_margin_sprites, true},
        FlagFieldCase{"NoneLeavesOutBackgrounds", "QORV_WIDE_DEBUG", "none", no_margin_backgrounds,
                      true},
        FlagFieldCase{"DebugWordCaseCounts", "QORV_WIDE_DEBUG", "NOBG", no_margin_backgrounds,
                      false},
        FlagFieldCase{"Mp2kTraceEmpty", "ZOLVAK_MP2K_TRACE", "", mp2k_trace, true},
        FlagFieldCase{"GaxTraceZero", "ZOLVAK_GAX_TRACE", "0", gax_trace, true},
        FlagFieldCase{"GaxTraceUnset", "ZOLVAK_GAX_TRACE", std::nullopt, gax_trace, false},
        FlagFieldCase{"RdrvDiscEmpty", "ZOLVAK_RDRV_DISC", "", rdrv_disc, true},
        FlagFieldCase{"PatchBgUnset", "QORV_PATCH_BG", std::nullopt, patch_bg, true},
        FlagFieldCase{"PatchBgZero", "QORV_PATCH_BG", "0", patch_bg, false},
        FlagFieldCase{"PatchStageZero", "QORV_PATCH_STAGE", "0", patch_stage, false},
        FlagFieldCase{"PatchStageZeroZero", "QORV_PATCH_STAGE", "00", patch_stage, true},
        FlagFieldCase{"PatchMovementZero", "QORV_PATCH_MOVEMENT", "0", patch_movement, false},
        FlagFieldCase{"PatchSprZero", "QORV_PATCH_SPR", "0", patch_spr, false},
        FlagFieldCase{"PatchSprEmpty", "QORV_PATCH_SPR", "", patch_spr, true},
        FlagFieldCase{"PatchVisZero", "QORV_PATCH_VIS", "0", patch_vis, false},
        FlagFieldCase{"PatchStatsZero", "QORV_PATCH_STATS", "0", patch_stats, false},
        FlagFieldCase{"PatchZoomSprZero", "QORV_PATCH_ZOOM_SPR", "0", patch_zoom_spr, false},
        FlagFieldCase{"DialogueLayoutZero", "QORV_DIALOGUE_LAYOUT", "0", dialogue_layout, false},
        FlagFieldCase{"DialogueLayoutUnset", "QORV_DIALOGUE_LAYOUT", std::nullopt, dialogue_layout,
                      true},
        FlagFieldCase{"MouseOne", "QORV_MOUSE", "1", mouse, true},
        FlagFieldCase{"MouseTrue", "QORV_MOUSE", "true", mouse, false},
        FlagFieldCase{"StageLogOne", "QORV_STAGE_LOG", "1", stage_log, true},
        FlagFieldCase{"StageLogYes", "QORV_STAGE_LOG", "yes", stage_log, false},
        FlagFieldCase{"PatchVerifyOne", "QORV_PATCH_VERIFY", "1", patch_verify, true},
        FlagFieldCase{"PatchVerifyYes", "QORV_PATCH_VERIFY", "yes", patch_verify, false},
        FlagFieldCase{"DebugOne", "QORV_DEBUG", "1", debug, true},
        FlagFieldCase{"DebugEleven", "QORV_DEBUG", "11", debug, false},
        FlagFieldCase{"MouseVerifyOne", "QORV_MOUSE_VERIFY", "1", mouse_verify, true},
        FlagFieldCase{"MouseVerifySpaced", "QORV_MOUSE_VERIFY", " 1", mouse_verify, false},
        FlagFieldCase{"MovementDumpEmpty", "QORV_MOVEMENT_DUMP_PREFIX", "", movement_dump, true},
        FlagFieldCase{"MovementDumpUnset", "QORV_MOVEMENT_DUMP_PREFIX", std::nullopt, movement_dump,
                      false}),
    [](const ::testing::TestParamInfo<FlagFieldCase>& info) {
        return std::string(info.param.name);
    });

// Text switches reach their field as the variable's text.
struct TextFieldCase {
    // field returns a reference to the stored optional text, so the comparison sees exactly what
    // was kept, including unset.
    const char* name;
    const char* variable;
    const std::optional<std::string>& (*field)(const core::Switches&);
};

class ConsoleTextSwitches : public ::testing::TestWithParam<TextFieldCase> {};

// The three values check that text is kept as given (leading space, minus, trailing comma), that
// an empty value stays set but empty, and that an unset variable stays unset.
TEST_P(ConsoleTextSwitches, KeepTheVariablesText) {
    const TextFieldCase& c = GetParam();
    for (const std::optional<std::string>& value :
         {std::optional<std::string>(" x-1,"), std::optional<std::string>(""),
          std::optional<std::string>()}) {
        ScopedEnv chosen(c.variable, value);
        EXPECT_EQ(c.field(console_switches()), value) << value.value_or("<unset>");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Fields, ConsoleTextSwitches,
    ::testing::Values(
        TextFieldCase{"RdrvTrace", "ZOLVAK_RDRV_TRACE",
                      [](const core::Switches& s) -> const std::optional<std::string>& {
                          return s.sound.rdrv_trace;
                      }},
        TextFieldCase{"BgEdge", "QORV_BG_EDGE",
                      [](const core::Switches& s) -> const std::optional<std::string>& {
                          return game::carried_switches(s).bg_edge;
                      }},
        TextFieldCase{"MouseVerifyFrom", "QORV_MOUSE_VERIFY_FROM",
                      [](const core::Switches& s) -> const std::optional<std::string>& {
                          return game::carried_switches(s).mouse_verify_from;
                      }},
        TextFieldCase{"BgDumpPrefix", "QORV_BG_DUMP_PREFIX",
                      [](const core::Switches& s) -> const std::optional<std::string>& {
                          return game::carried_switches(s).bg_dump_prefix;
                      }},
        TextFieldCase{"RamDumpPrefix", "QORV_OAM_RAM_DUMP_PREFIX",
                      [](const core::Switches& s) -> const std::optional<std::string>& {
                          return game::carried_switches(s).oam_ram_dump_prefix;
                      }},
        TextFieldCase{"CapturePrefix", "QORV_OAM_CAPTURE_PREFIX",
                      [](const core::Switches& s) -> const std::optional<std::string>& {
                          return game::carried_switches(s).oam_capture_prefix;
                      }}),
    [](const ::testing::TestParamInfo<TextFieldCase>& info) {
        return std::string(info.param.name);
    });

// The capture list keeps the pieces between commas that are strict
// decimals, untrimmed, in their order.
TEST(ConsoleSwitches, CaptureFrames) {
    // "+31" and "37" are kept, while " 33" (leading space) and "-35" are dropped. In "5,,5," the
    // empty pieces go and the repeated 5 appears twice.
    const std::pair<std::optional<std::string>, std::vector<u64>> cases[] = {
        {std::nullopt, {}},
        {"", {}},
        {"+31,x, 33,-35,37", {31, 37}},
        {"5,,5,", {5, 5}},
    };
    for (const auto& [value, frames] : cases) {
        SCOPED_TRACE(value.value_or("<unset>"));
        ScopedEnv guard("QORV_OAM_CAPTURE_FRAMES", value);
        EXPECT_EQ(game::carried_switches(console_switches()).oam_capture_frames, frames);
    }
}

// Without any variable a machine's switches are the defaults the console's
// own tests build with.
TEST(ConsoleSwitches, UnsetIsTheDefault) {
    // Every variable that feeds the render, sound or game switches, so none can leak in from the
    // environment the test runs in.
    const char* const variables[] = {
        "QORV_ASSET_CACHE",
        "QORV_WIDE_DEBUG",
        "ZOLVAK_MP2K_TRACE",
        "ZOLVAK_GAX_TRACE",
        "ZOLVAK_RDRV_TRACE",
        "ZOLVAK_RDRV_DISC",
        "QORV_PATCH_BG",
        "QORV_PATCH_STAGE",
        "QORV_PATCH_MOVEMENT",
        "QORV_PATCH_SPR",
        "QORV_PATCH_VIS",
        "QORV_PATCH_STATS",
        "QORV_PATCH_ZOOM_SPR",
        "QORV_DIALOGUE_LAYOUT",
        "QORV_BG_EDGE",
        "QORV_MOUSE",
        "QORV_STAGE_LOG",
        "QORV_PATCH_VERIFY",
        "QORV_DEBUG",
        "QORV_MOUSE_VERIFY",
        "QORV_MOUSE_VERIFY_FROM",
        "QORV_MOVEMENT_DUMP_PREFIX",
        "QORV_BG_DUMP_PREFIX",
        "QORV_OAM_RAM_DUMP_PREFIX",
        "QORV_OAM_CAPTURE_PREFIX",
        "QORV_OAM_CAPTURE_FRAMES",
    };
    // The guards stay alive in the vector until the test ends, so every variable is unset when
    // console_switches runs below.
    std::vector<std::unique_ptr<ScopedEnv>> unset;
    for (const char* variable : variables) {
        unset.push_back(std::make_unique<ScopedEnv>(variable, std::nullopt));
    }
    // Each group is compared whole with its default-constructed struct, so any field that comes
    // out of an unset variable differently from its default fails here.
    const core::Switches got = console_switches();
    EXPECT_EQ(got.render, core::RenderSwitches{});
    EXPECT_EQ(got.sound, core::SoundSwitches{});
    EXPECT_EQ(game::carried_switches(got), game::GameSwitches{});
}

}  // namespace
}  // namespace zolvak::session
