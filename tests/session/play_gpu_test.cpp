// The grid settings a session presents with, from av.cfg's words.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "session/play_gpu.hpp"
#include "support/fixtures.hpp"

namespace zolvak::session {
namespace {

namespace fs = std::filesystem;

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

// Each case sets the two words as av.cfg would hold them and asks for the grid that
// `grid_settings` derives for the given panel profile; strength and scale mode are the only parts
// the settings may change.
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

// "auto" gives full strength on the Frontlit, Unlit and Backlit profiles and none on Raw and
// Classic. A number is clamped to the range 0 to 1, so "3" gives 1.0 and "-0.5" gives 0.0. An
// unreadable word gets the auto value for its profile: "0.5x" on Frontlit expects 1.0 and "nan" on
// Raw expects 0.0. Scaling words ignore case and surrounding blanks, and an unknown word gives
// Off.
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

// A thread's stat line with the given name, state and last processor.
std::string stat_line(const std::string& name, char state, const std::string& processor) {
    // The pid and the name in parentheses are fields 1 and 2, and the state is field 3. Each
    // filler field holds its own number, so the processor lands in field 39: stat_line("loop",
    // 'R', "7") gives "4242 (loop) R 4 5 … 38 7 0 0 0".
    std::string line = "4242 (" + name + ") " + state;
    // Fields 4 to 38 of the line, then the processor and three more.
    for (int field = 4; field <= 38; ++field) line += " " + std::to_string(field);
    return line + " " + processor + " 0 0 0\n";
}

// An empty `place` means the line must be rejected, not read with defaults.
struct PlaceCase {
    const char* name;
    std::string stat;
    std::optional<ThreadPlace> place;
};

class ThreadPlaceTest : public ::testing::TestWithParam<PlaceCase> {};

TEST_P(ThreadPlaceTest, ReadsStateAndProcessor) {
    const auto place = thread_place(GetParam().stat);
    ASSERT_EQ(place.has_value(), GetParam().place.has_value());
    if (!place) return;
    EXPECT_EQ(place->runnable, GetParam().place->runnable);
    EXPECT_EQ(place->processor, GetParam().place->processor);
}

// The name "a) R 9 (b" holds its own ") R"; expecting S and 2 means the state is read after the
// name's last closing parenthesis. A line without a parenthesised name, or one too short to reach
// field 39, gives nothing, and so does a processor that is not a number.
INSTANTIATE_TEST_SUITE_P(
    Play, ThreadPlaceTest,
    ::testing::Values(PlaceCase{"Running", stat_line("loop", 'R', "7"), ThreadPlace{true, 7}},
                      PlaceCase{"Sleeping", stat_line("loop", 'S', "3"), ThreadPlace{false, 3}},
                      // A name can make the fields after it look shifted.
                      PlaceCase{"NameWithBlanksAndParentheses", stat_line("a) R 9 (b", 'S', "2"),
                                ThreadPlace{false, 2}},
                      PlaceCase{"NoName", "4242 R 1 2 3", std::nullopt},
                      PlaceCase{"CutBeforeTheProcessor", "4242 (loop) R 4 5 6", std::nullopt},
                      PlaceCase{"ProcessorNotANumber", stat_line("loop", 'R', "x"), std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// `crowded` is what `processors_crowded` should answer for that many runnable threads of other
// processes over that many of our processors.
struct CrowdCase {
    const char* name;
    u32 runnable_others;
    u32 processors;
    bool crowded;
};

class ProcessorsCrowdedTest : public ::testing::TestWithParam<CrowdCase> {};

TEST_P(ProcessorsCrowdedTest, WeighsOthersAgainstOurProcessors) {
    EXPECT_EQ(processors_crowded(GetParam().runnable_others, GetParam().processors),
              GetParam().crowded);
}

// The cases put the bound at four per processor, with crowding only past it: 9 on 2 is over 8, so
// crowded, while 8 on 2 is not, and 16 on 8 is far below 32. With 0 processors nothing counts as
// crowded.
INSTANTIATE_TEST_SUITE_P(Play, ProcessorsCrowdedTest,
                         ::testing::Values(CrowdCase{"QuietDesktop", 1, 8, false},
                                           CrowdCase{"SixteenLoopsOnTwo", 16, 2, true},
                                           CrowdCase{"BusyButKeepingUp", 8, 2, false},
                                           CrowdCase{"JustPastFourPerProcessor", 9, 2, true},
                                           CrowdCase{"SixteenLoopsOnEight", 16, 8, false},
                                           CrowdCase{"NoProcessorsKnown", 9, 0, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Only other processes' runnable threads on our processors count: one
// process's threads spread over processors 1 and 3, our own, a sleeping
// one, and the tree's entries that are not processes.
TEST(RunnableThreadsOn, CountsOthersOnOurProcessorsOnly) {
    // A temporary folder stands in for the process tree, laid out as process/task/thread/stat.
    const ::zolvak::testing::TempDir folder;
    const fs::path& proc = folder.path();
    const auto thread = [&](const std::string& process, const std::string& task,
                            const std::string& stat) {
        folder.write(fs::path(process) / "task" / task / "stat", stat);
    };
    thread("100", "100", stat_line("loop", 'R', "1"));
    thread("100", "101", stat_line("loop", 'R', "3"));
    thread("100", "102", stat_line("loop", 'S', "1"));
    thread("200", "200", stat_line("cc1plus", 'R', "1"));
    thread("300", "300", stat_line("zolvak", 'R', "1"));
    thread("self", "300", stat_line("zolvak", 'R', "1"));
    fs::create_directories(proc / "sys");
    cpu_set_t ours;
    CPU_ZERO(&ours);
    CPU_SET(1, &ours);
    // With only processor 1 ours, threads 100 and 200 count. Thread 101 is on processor 3, thread
    // 102 sleeps, process 300 is the asker's own pid, and neither "self" nor "sys" is a process,
    // so the count is 2.
    EXPECT_EQ(runnable_threads_on(proc, ours, 300), 2u);
    CPU_SET(3, &ours);
    // Adding processor 3 brings thread 101 in, making 3.
    EXPECT_EQ(runnable_threads_on(proc, ours, 300), 3u);
    // A tree root that does not exist counts nothing rather than failing.
    EXPECT_EQ(runnable_threads_on(proc / "missing", ours, 300), 0u);
}

// Each runnable thread written is its own process, so every one counts as another process's
// thread.
struct LoadCase {
    const char* name;
    std::optional<std::string> loadavg;  // none: the tree has no load average
    u32 runnable_on_ours;                // others' runnable threads on processor 1
    u32 runnable_elsewhere;              // and on processor 5
    bool crowded;
};

class CrowdedByLoadTest : public ::testing::TestWithParam<LoadCase> {};

// Our processors are 1 and 3: more than 8 others' runnable threads on them
// crowd them.
TEST_P(CrowdedByLoadTest, WalksThreadsOnlyWhenTheMachineCouldBeCrowded) {
    const ::zolvak::testing::TempDir folder;
    const fs::path& proc = folder.path();
    if (GetParam().loadavg) folder.write("loadavg", *GetParam().loadavg);
    // Pids start at 1000 so they can never match the asking pid 300.
    u32 pid = 1000;
    const auto threads = [&](u32 count, const char* processor) {
        for (u32 i = 0; i < count; ++i, ++pid) {
            folder.write(fs::path(std::to_string(pid)) / "task" / std::to_string(pid) / "stat",
                         stat_line("loop", 'R', processor));
        }
    };
    threads(GetParam().runnable_on_ours, "1");
    threads(GetParam().runnable_elsewhere, "5");
    cpu_set_t ours;
    CPU_ZERO(&ours);
    CPU_SET(1, &ours);
    CPU_SET(3, &ours);
    // The threshold is more than 8, which is four per processor for our two processors, 1 and 3.
    EXPECT_EQ(processors_crowded(proc, ours, 300), GetParam().crowded);
}

// For "FewRunnableOnTheMachine", the load average reports 3 runnable threads; less the asking
// thread that leaves 2, too few to pass 8, so the answer is false without walking, despite the 12
// stat lines. For "AtTheBoundWithTheAsker", 9 runnable less the asker leaves 8, which is not past
// the bound. A missing or unreadable load average forces the walk, which finds 12 and reports
// crowded.
INSTANTIATE_TEST_SUITE_P(
    Play, CrowdedByLoadTest,
    ::testing::Values(
        LoadCase{"ManyRunnableOnOurs", "9.00 9.00 9.00 21/400 1234\n", 12, 8, true},
        LoadCase{"ManyRunnableElsewhere", "9.00 9.00 9.00 21/400 1234\n", 0, 20, false},
        // The thread asking is one of the machine's runnable ones.
        LoadCase{"AtTheBoundWithTheAsker", "4.00 4.00 4.00 9/400 1234\n", 8, 0, false},
        // The load average bounds what the walk could find: the walk is
        // not made (the tree's stat lines here claim more than it counts).
        LoadCase{"FewRunnableOnTheMachine", "0.10 0.20 0.30 3/400 1234\n", 12, 0, false},
        LoadCase{"NoLoadAverage", std::nullopt, 12, 0, true},
        LoadCase{"UnreadableLoadAverage", "busy\n", 12, 0, true}),
    [](const auto& info) { return std::string(info.param.name); });

// `runnable` is the number before the slash in the fourth field, or empty when that field cannot
// be read.
struct LoadavgCase {
    const char* name;
    const char* text;
    std::optional<u32> runnable;
};

class RunnableOnMachineTest : public ::testing::TestWithParam<LoadavgCase> {};

TEST_P(RunnableOnMachineTest, ReadsTheRunnableCount) {
    EXPECT_EQ(runnable_on_machine(GetParam().text), GetParam().runnable);
}

// Given "19/512" the count is 19. A field without a slash, a line with fewer than four fields, or
// a count that is not a number gives nothing.
INSTANTIATE_TEST_SUITE_P(
    Play, RunnableOnMachineTest,
    ::testing::Values(LoadavgCase{"Idle", "0.00 0.01 0.05 1/231 4242\n", 1u},
                      LoadavgCase{"Busy", "16.52 14.41 9.30 19/512 12345\n", 19u},
                      LoadavgCase{"NoSlash", "0.00 0.01 0.05 1 4242\n", std::nullopt},
                      LoadavgCase{"TooFewFields", "0.00 0.01", std::nullopt},
                      LoadavgCase{"NotANumber", "0.00 0.01 0.05 x/231 4242\n", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zolvak::session
