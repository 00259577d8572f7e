// Visual trace: the sample layout, its header, file numbering, and failure.
#include "session/visual_trace.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "common/file.hpp"
#include "core/bus.hpp"
#include "game/qorv_state.hpp"
#include "game/scene.hpp"
#include "scoped_env.hpp"

namespace zolvak::session {
namespace {

namespace fs = std::filesystem;

class VisualTraceTest : public ::testing::Test {
protected:
    void SetUp() override {
        bus_ = std::make_unique<core::Bus>(std::vector<u8>{});
        dir_ = fs::temp_directory_path() /
               ("zolvak-vtrace-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Sets the bus frame, then captures with an empty scene, no mouse position and a default view.
    void capture_at(VisualTrace& trace, u64 frame, bool click) {
        bus_->frame_count = frame;
        trace.capture(*bus_, game::Scene{}, std::nullopt, TraceView{}, click);
    }

    std::unique_ptr<core::Bus> bus_;
    fs::path dir_;
};

TEST_F(VisualTraceTest, HeaderText) {
    core::Bus& bus = *bus_;
    bus.frame_count = 42;
    game::qorv_state(bus).stage.source_a = 0x02010000;
    game::qorv_state(bus).stage.origin_b = ppu::TileOrigin{3, 4};
    game::qorv_state(bus).stage.captured_b = true;
    game::qorv_state(bus).movement.trackers[1] = game::MapBlockTracker{1, -2, 5};
    // The stage values appear in array slots by index: source_a fills slot 0 of stage_bases
    // (0x02010000 = 33619968), and origin_b and captured_b fill slot 1. Tracker 1 fills slot 1 of
    // the movement arrays.
    const std::string header = visual_trace_header(bus, game::Scene{}, std::pair{120.5, 80.0},
                                                   TraceView{1.0f, 240.0f, 160.0f, 0.0f}, true);
    EXPECT_EQ(header,
              "frame=42 click=true mouse=Some((120.5, 80.0)) view=[1.0, 240.0, 160.0, 0.0]\n"
              "scene=Scene { nodes: [None, None, None, None] }\n"
              "style=DialogueStyle { scale: 1.0, length: 1.0, offset_x: 0.0, offset_y: 0.0 }\n"
              "stage_bases=[Some(33619968), None] stage_origins=[None, Some((3, 4))] "
              "stage_valid=[false, true]\n"
              "movement_origins=[None, Some((-2, 5))] movement_valid=[false, true]\n"
              "host_sprites=None\n");
}

TEST_F(VisualTraceTest, SampleLayout) {
    core::Bus& bus = *bus_;
    bus.ewram.front() = 0xA1;
    bus.iwram.back() = 0xA2;
    bus.io.front() = 0xA3;
    bus.palette.back() = 0xA4;
    bus.vram.front() = 0xA5;
    bus.oam.back() = 0xA6;
    bus.frame.front() = 0x1234;
    bus.frame.back() = 0x7FFE;
    const std::string header = "frame=0\n";
    const std::vector<u8> s = visual_trace_sample(bus, header);

    // The fixed part is 12 bytes (8-byte magic and a 4-byte header length), then 396288 bytes of
    // memory arrays, then a 76800-byte picture. 76800 bytes is 240 × 160 pixels at 2 bytes each,
    // and together these give 473100.
    ASSERT_EQ(s.size(), 473'100u + header.size());
    EXPECT_EQ(std::string(s.begin(), s.begin() + 8), "QORVTR01");
    // The header length is a little-endian u32, here 8.
    EXPECT_EQ((std::vector<u8>{s.begin() + 8, s.begin() + 12}), (std::vector<u8>{8, 0, 0, 0}));
    EXPECT_EQ(std::string(s.begin() + 12, s.begin() + 20), header);
    // Each array at its offset, in machine order, then the picture low byte first.
    struct Mark {
        size_t offset;
        u8 value;
    };
    const size_t base = 12 + header.size();
    const Mark marks[] = {
        {base, 0xA1},
        {base + 262'144 + 32'768 - 1, 0xA2},
        {base + 262'144 + 32'768, 0xA3},
        {base + 262'144 + 32'768 + 1'024 + 1'024 - 1, 0xA4},
        {base + 262'144 + 32'768 + 2'048, 0xA5},
        {base + 262'144 + 32'768 + 2'048 + 98'304 + 1'024 - 1, 0xA6},
        {base + 396'288, 0x34},
        {base + 396'288 + 1, 0x12},
        {s.size() - 2, 0xFE},
        {s.size() - 1, 0x7F},
    };
    for (const Mark& m : marks) EXPECT_EQ(s[m.offset], m.value) << "offset " << m.offset;
    size_t marked = 0;
    // Every byte after the header except the ten marks must be zero. This shows the arrays sit
    // back to back with no padding or extra data.
    for (size_t i = base; i < s.size(); ++i) marked += s[i] != 0;
    EXPECT_EQ(marked, std::size(marks));
}

TEST_F(VisualTraceTest, NumberingPeriodicAndBursts) {
    VisualTrace trace;
    trace.folder = dir_ / "deep" / "trace";  // created on first sample
    trace.burst_frames = 3;
    struct Step {
        u64 frame;
        bool click;
        const char* file;  // nullptr: no sample
    };
    // Frames 0, 6 and 12 are sampled but frame 1 is not. The click at 7 takes its own number from
    // 240 and starts a burst of burst_frames, which samples 8 and 10 but not 11. Burst samples
    // continue the periodic numbering.
    const Step steps[] = {
        {0, false, "sample-00.trace"}, {1, false, nullptr},
        {6, false, "sample-01.trace"}, {7, true, "sample-240.trace"},
        {8, false, "sample-02.trace"}, {10, false, "sample-03.trace"},
        {11, false, nullptr},          {12, false, "sample-04.trace"},
    };
    ::testing::internal::CaptureStderr();
    for (const Step& step : steps) {
        // File counts taken before and after each capture check that exactly one file is added for
        // each expected sample.
        const auto before =
            fs::exists(trace.folder) ? std::distance(fs::directory_iterator(trace.folder), {}) : 0;
        capture_at(trace, step.frame, step.click);
        const auto after = std::distance(fs::directory_iterator(trace.folder), {});
        EXPECT_EQ(after - before, step.file ? 1 : 0) << "frame " << step.frame;
        if (step.file) {
            const auto bytes = read_file(trace.folder / step.file);
            ASSERT_TRUE(bytes.ok()) << step.file;
            const std::string prefix = "frame=" + std::to_string(step.frame) +
                                       (step.click ? " click=true" : " click=false");
            // Each file's header text begins right after the 12-byte magic and length, starting
            // with the frame and click values.
            EXPECT_EQ(
                std::string(bytes.value().begin() + 12, bytes.value().begin() + 12 + prefix.size()),
                prefix);
        }
    }
    const std::string folder = trace.folder.string();
    // Only the first periodic sample and the click print a stderr line.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "QORV_VISUAL_TRACE frame=0 click=false path=" + folder + "\n" +
                  "QORV_VISUAL_TRACE frame=7 click=true path=" + folder + "\n");

    // Periodic numbers wrap after 240 files, click numbers after 16.
    trace.periodic_count = 240;
    // With both counters at their limits, the next periodic file wraps to sample-00 and the next
    // click file wraps back to sample-240.
    trace.burst_count = 16;
    fs::remove_all(trace.folder);
    ::testing::internal::CaptureStderr();
    capture_at(trace, 60, false);
    capture_at(trace, 61, true);
    ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(fs::exists(trace.folder / "sample-00.trace"));
    EXPECT_TRUE(fs::exists(trace.folder / "sample-240.trace"));
}

// A regular file blocks creating the folder. The first capture disables the trace and prints one
// line, and later captures stop early.
TEST_F(VisualTraceTest, UnwritableFolderDisablesOnce) {
    std::ofstream(dir_ / "blocker") << "x";
    VisualTrace trace;
    trace.folder = dir_ / "blocker" / "trace";
    ::testing::internal::CaptureStderr();
    capture_at(trace, 0, false);
    capture_at(trace, 6, false);
    capture_at(trace, 7, true);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(trace.disabled);
    EXPECT_EQ(err.rfind("QORV_VISUAL_TRACE disabled: ", 0), 0u) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
    // The first capture took periodic number 0 before its write failed, which leaves the count at
    // 1.
    EXPECT_EQ(trace.periodic_count, 1u);  // later captures stopped before numbering
}

TEST_F(VisualTraceTest, BurstLengthSwitch) {
    // Unset, empty, non-numeric input and a leading space give 120. A leading plus is accepted.
    // For these inputs 5 gives 120 and 5000 gives 1200.
    const std::pair<std::optional<std::string>, u64> cases[] = {
        {std::nullopt, 120}, {"", 120},     {"5", 120},    {"5000", 1200},
        {"abc", 120},        {"+300", 300}, {" 300", 120}, {"1200", 1200},
    };
    for (const auto& [value, want] : cases) {
        testing::ScopedEnv env("QORV_VISUAL_TRACE_BURST_FRAMES", value);
        EXPECT_EQ(visual_trace_burst_frames(), want) << value.value_or("(unset)");
    }
}

// Setting QORV_VISUAL_TRACE to "true" does not start recording: capture writes and prints nothing.
// Only the toggle switches recording, and it prints one status line each time.
TEST_F(VisualTraceTest, SwitchOffWritesNothingAndToggleFlips) {
    testing::ScopedEnv env("QORV_VISUAL_TRACE", "true");
    ::testing::internal::CaptureStderr();
    visual_trace_capture(*bus_, game::Scene{}, std::nullopt, TraceView{}, true);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_FALSE(visual_trace_recording());

    ::testing::internal::CaptureStderr();
    visual_trace_toggle();
    const bool on = visual_trace_recording();
    visual_trace_toggle();
    EXPECT_TRUE(on);
    EXPECT_FALSE(visual_trace_recording());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "QORV_VISUAL_TRACE recording=true (F9 toggles; local visual-trace folder)\n"
              "QORV_VISUAL_TRACE recording=false (F9 toggles; local visual-trace folder)\n");
}

}  // namespace
}  // namespace zolvak::session
