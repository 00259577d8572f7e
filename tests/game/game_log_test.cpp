// The game diagnostics log on a fixture that scrolls a stage background,
// calls the first sprite-list routine each frame and writes OBJ tiles.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/run_binary.hpp"
#include "named_case.hpp"
#include "scoped_env.hpp"

namespace zolvak::game {
namespace {

using ::testing::Contains;
using ::testing::IsEmpty;
using zolvak::testing::PrintTo;
using zolvak::testing::RunResult;
using zolvak::testing::ScopedEnv;

const std::string kGameLog = ZOLVAK_ROM_DIR "/game_log.gba";

// Lines of text that begin with prefix; rfind from position 0 only tests the start, without
// searching the rest of the line.
std::vector<std::string> lines_starting(const std::string& text, const std::string& prefix) {
    std::vector<std::string> out;
    for (const std::string& line : zolvak::testing::lines_of(text))
        if (line.rfind(prefix, 0) == 0) out.push_back(line);
    return out;
}

// Runs the built binary's frames command on the fixture for count frames and returns its status
// and both output streams.
RunResult frames(const char* count) {
    return zolvak::testing::run_binary(ZOLVAK_BINARY, {"frames", kGameLog, "--frames", count});
}

// An unset variable is nullopt, kept apart from the empty string.
struct SwitchCase {
    const char* name;
    std::optional<std::string> value;
    bool on;
};

class GameLogSwitch : public ::testing::TestWithParam<SwitchCase> {};

TEST_P(GameLogSwitch, OnlyExactlyOneTurnsItOn) {
    const SwitchCase& c = GetParam();
    ScopedEnv log("QORV_OAM_LOG", c.value);
    ScopedEnv dump("QORV_MOVEMENT_DUMP_PREFIX", "/nonexistent/prefix");
    // 31 frames reach exactly one 30-frame sample, which yields two sprite-count lines, one per
    // routine, and one OBJ write line.
    const RunResult run = frames("31");
    ASSERT_EQ(run.status, 0) << run.err;
    // Standard output and error are joined so a log line counts on either stream.
    const std::string both = run.out + run.err;
    EXPECT_EQ(lines_starting(both, "QORV_SPRITE_COUNTS ").size(), c.on ? 2u : 0u);
    EXPECT_EQ(lines_starting(both, "QORV_OBJ_WRITES ").size(), c.on ? 1u : 0u);
    if (!c.on) {
        // With the log off no QORV_ line appears at all, not only the two kinds counted above.
        EXPECT_THAT(lines_starting(both, "QORV_"), IsEmpty());
    }
    // The result line stays parseable with the log on.
    EXPECT_THAT(zolvak::testing::lines_of(run.out), Contains(::testing::StartsWith("frames: 31 ")));
}

// Only the exact value 1 turns the log on; empty, 0 and true all leave it off.
const SwitchCase kSwitches[] = {
    {"unset", std::nullopt, false}, {"empty", "", false}, {"zero", "0", false},
    {"true_word", "true", false},   {"one", "1", true},
};

INSTANTIATE_TEST_SUITE_P(Values, GameLogSwitch, ::testing::ValuesIn(kSwitches),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(GameLog, CountsWritesAndFindsTheScrollVariable) {
    ScopedEnv log("QORV_OAM_LOG", "1");
    const RunResult run = frames("240");
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<std::string> counts = lines_starting(run.err, "QORV_SPRITE_COUNTS frame=30 ");
    // Each sample yields two lines, one per sprite-list routine; received sums the scroll values
    // handed over, 1 + 2 + ... + 29 = 435.
    ASSERT_EQ(counts.size(), 2u);
    // 29 calls before the sample, each handed the scroll 1 ... 29.
    EXPECT_EQ(counts[0],
              "QORV_SPRITE_COUNTS frame=30 pc=0x080014c8 interval=30 calls=29 received=435 "
              "examined=0 emitted=0 reject_x_gt239=0 reject_y_gt159=0 negative_x_evaluated=0 "
              "negative_y_evaluated=0 reject_negative_x=0 reject_negative_y=0 limit_hits=0");
    // The second routine at 0x080016d4 is never called; in the frame-60 sample the first routine's
    // 30 calls receive 30 + 31 + ... + 59 = 1335.
    EXPECT_THAT(counts[1], ::testing::HasSubstr("pc=0x080016d4 interval=30 calls=0 "));
    // Counters start again after each sample.
    EXPECT_THAT(lines_starting(run.err, "QORV_SPRITE_COUNTS frame=60 pc=0x080014c8 "),
                Contains(::testing::HasSubstr(" calls=30 received=1335 ")));
    // Halfword writes count with their span; byte writes apart, spanless.
    EXPECT_THAT(lines_starting(run.err, "QORV_OBJ_WRITES "),
                Contains("QORV_OBJ_WRITES frame=60 cpu_calls=30 dma_calls=0 ignored8_calls=30 "
                         "first=Some(100728864) last=0x06010021 f3de_write_calls=0"));
    // The camera search needs eight samples and a varying axis: only HOFS.
    EXPECT_EQ(lines_starting(run.err, "QORV_CAMERA_CANDIDATE "),
              std::vector<std::string>{"QORV_CAMERA_CANDIDATE frame=240 axis=HOFS addr=0x02000200 "
                                       "value=239 r=1.000000 samples=8 status=SUPOSICION"});
    // The eight samples are frames 30, 60, ..., 240; by frame 240 the horizontal scroll has
    // reached 239 and only one halfword in RAM changed.
    EXPECT_THAT(lines_starting(run.err, "QORV_RAM_SUMMARY "),
                Contains("QORV_RAM_SUMMARY frame=240 changed_halfwords=1 samples=8 hofs=239 vofs=0 "
                         "encoding=i16 correlation=Pearson_raw_registers status=SUPOSICION"));
    // The map endpoints are reported once, when the machine goes.
    EXPECT_EQ(lines_starting(run.err, "QORV_MAP_SNAPSHOT "),
              (std::vector<std::string>{
                  "QORV_MAP_SNAPSHOT endpoint=min frame=30 bg=0 cnt=0x4c03 hofs=29 vofs=0 "
                  "width_tiles=64 height_tiles=32 visible_cols=3..33 visible_rows=0..19 "
                  "status=CONTENTS_ONLY",
                  "QORV_MAP_SNAPSHOT endpoint=max frame=240 bg=0 cnt=0x4c03 hofs=239 vofs=0 "
                  "width_tiles=64 height_tiles=32 visible_cols=29..59 visible_rows=0..19 "
                  "status=CONTENTS_ONLY"}));
    // Each endpoint's visible columns follow from its scroll over 8-pixel tiles: hofs 239 spans
    // pixels 239 to 478, columns 29 to 59, and hofs 29 gives 3 to 33.
    const std::vector<std::string> columns =
        lines_starting(run.err, "QORV_MAP_COLUMN endpoint=max ");
    // One line for each of the 64 columns of the map at the max endpoint.
    ASSERT_EQ(columns.size(), 64u);
    // Visible 29..59; 28 and 60 adjacent; nothing wraps past column 63.
    EXPECT_THAT(columns[28], ::testing::HasSubstr(" column=28 zone=adjacent_left "));
    EXPECT_THAT(columns[29], ::testing::HasSubstr(" column=29 zone=visible "));
    EXPECT_THAT(columns[60], ::testing::HasSubstr(" column=60 zone=adjacent_right "));
    // Column 0 is neither visible nor adjacent to the visible range.
    EXPECT_THAT(columns[0], ::testing::HasSubstr(" column=0 zone=outside "));
}

}  // namespace
}  // namespace zolvak::game
