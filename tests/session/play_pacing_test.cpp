// A whole play session (SDL's offscreen video driver) on a scripted clock,
// with presenters that take a set time per present and a sound device that
// drains the shared rings at the console's rate as that clock moves: late
// presents cost pictures, never emulated frames or sound, and a CPU
// rasteriser that cannot keep up gives way to the software presenter.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <string>

#include "common/file.hpp"
#include "core/machine.hpp"
#include "ppu/ppu.hpp"
#include "scoped_env.hpp"
#include "session/play_session.hpp"
#include "session/scripted_time.hpp"
#include "session/session_driver.hpp"
#include "session/widescreen_env.hpp"
#include "support/fixtures.hpp"

namespace zolvak::session {
namespace {
namespace fs = std::filesystem;
using std::chrono::milliseconds;
using testing::DrainingDevice;
using testing::ScriptedClock;

// Each present moves the session's clock by `cost`.
class TimedGpu final : public GpuPresenter {
public:
    TimedGpu(ScriptedClock& clock, Nanos cost, bool cpu, int& presents)
        : clock_(clock), cost_(cost), cpu_(cpu), presents_(presents) {}
    Status present(const PresentInput&) override {
        clock_.advance(cost_);
        ++presents_;
        return {};
    }
    bool cpu_rasteriser() const override { return cpu_; }

private:
    ScriptedClock& clock_;
    Nanos cost_;
    bool cpu_;
    int& presents_;
};

// A playing output stream; what it takes is DrainingDevice's part.
class OpenDevice final : public AudioDevice {
public:
    bool is_open() const override { return true; }
    bool open() override { return true; }
    void close() override {}
};

class PlayPacing : public ::testing::Test {
protected:
    PlayPacing()
        : video_("SDL_VIDEODRIVER", "offscreen"),
          dir_(fs::temp_directory_path() / fmt::format("zolvak-pacing-{}", ::getpid())) {
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    ~PlayPacing() override { fs::remove_all(dir_); }

    // The demo image, which plays a tone throughout.
    PlaySession::Parts parts(Nanos cost, bool cpu) {
        auto image = read_file(fs::path(ZOLVAK_ROM_DIR) / "demo.gba");
        EXPECT_TRUE(image.ok());
        PlaySession::Parts p = testing::session_parts(
            ::zolvak::testing::play_machine(std::move(*image)), dir_ / "demo.sav",
            std::string(64, '0'),
            [this, cost, cpu](const screen::WindowHandle&, u32, u32,
                              bool) -> Result<std::unique_ptr<GpuPresenter>> {
                return std::unique_ptr<GpuPresenter>(
                    std::make_unique<TimedGpu>(clock_, cost, cpu, presents_));
            });
        p.clock = &clock_;
        p.stats = true;
        return p;
    }

    ::zolvak::testing::ScopedEnv video_;
    fs::path dir_;
    ScriptedClock clock_;
    int presents_ = 0;
};

u64 skipped_reported(const std::string& err, int& lines) {
    static const std::regex line("video: (\\d+) presents skipped in the last 5 s\n");
    u64 sum = 0;
    lines = 0;
    for (std::sregex_iterator it(err.begin(), err.end(), line), end; it != end; ++it) {
        sum += std::stoull((*it)[1].str());
        ++lines;
    }
    return sum;
}

TEST_F(PlayPacing, PresentsOfAHundredMillisecondsCostPicturesNotFramesOrSound) {
    PlaySession::Parts p = parts(milliseconds(100), false);
    p.audio_device = std::make_unique<OpenDevice>();
    std::shared_ptr<audio::AudioShared> shared = p.audio_shared;
    DrainingDevice device(*shared);
    clock_.on_advance = [&](Nanos elapsed) { device.drain(elapsed); };
    PlaySession session(std::move(p));
    // As play does: the tone channels reach their ring too.
    session.machine().bus.audio_capture = true;

    u64 frames_at_warm = 0;
    MonoTime warm{};
    const std::string err =
        testing::run_session(session, 110, [&](screen::EventLoop&, PlaySession& s, int i) {
            // The first slow present is a surprise; from then on the rings are
            // kept ahead of it.
            if (i != 10) return;
            frames_at_warm = s.machine().bus.frame_count;
            warm = clock_.now();
            device.counting = true;
            shared->take_counters();
        });
    const double periods = std::chrono::duration<double>(clock_.now() - warm) /
                           std::chrono::duration<double>(kFramePeriod);
    const double frames = static_cast<double>(session.machine().bus.frame_count - frames_at_warm);
    ASSERT_GT(periods, 500.0);
    // The console's rate, give or take the lead of one present.
    EXPECT_NEAR(frames / periods, 1.0, 12.0 / periods);
    int lines = 0;
    const u64 skipped = skipped_reported(err, lines);
    EXPECT_GE(lines, 1) << err;
    // About five frames in six are never shown.
    EXPECT_GT(skipped, 200u * static_cast<u64>(lines)) << err;
    EXPECT_EQ(device.missing, 0u) << "the rings ran dry";
    EXPECT_EQ(shared->take_counters().dropped, 0u) << "the rings overflowed";
    EXPECT_EQ(err.find("DEGRADED: audio"), std::string::npos) << err;
}

struct RasteriserCase {
    const char* name;
    bool cpu;
    Nanos cost;
    bool switches;
};

class PlayRasteriser : public PlayPacing, public ::testing::WithParamInterface<RasteriserCase> {};

TEST_P(PlayRasteriser, ASlowCpuRasteriserGivesWayToTheSoftwarePresenter) {
    const RasteriserCase& c = GetParam();
    PlaySession session(parts(c.cost, c.cpu));
    const std::string err = testing::run_session(session, 120, {});
    const std::string line = fmt::format(
        "video: GPU presenter on a CPU rasteriser takes {:.1f} ms a present; CPU scaling "
        "active\n",
        std::chrono::duration<double, std::milli>(c.cost).count());
    if (c.switches) {
        EXPECT_NE(err.find(line), std::string::npos) << err;
        EXPECT_NE(err.find("video: software presenter active"), std::string::npos) << err;
        // Warm-up and one judged window on the GPU presenter, no more.
        EXPECT_EQ(presents_, 90);
    } else {
        EXPECT_EQ(err.find("CPU scaling"), std::string::npos) << err;
        EXPECT_EQ(presents_, 120);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Play, PlayRasteriser,
    ::testing::Values(RasteriserCase{"SlowCpuRasteriser", true, milliseconds(30), true},
                      RasteriserCase{"QuickCpuRasteriser", true, milliseconds(4), false},
                      RasteriserCase{"SlowRealGpu", false, milliseconds(30), false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zolvak::session
