// A whole play session (SDL's offscreen video driver) on a scripted clock,
// with presenters that take a set time per present and a sound device that
// drains the shared rings at the console's rate as that clock moves: late
// presents cost pictures, never emulated frames or sound, and a CPU
// rasteriser that cannot keep up gives way to the software presenter. Then
// a session on the system clock whose presents stall for a second each,
// shown on the presenter thread while the game and its sound play on.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <thread>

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
using testing::MixerDevice;
using testing::ScriptedClock;

// Each present moves the session's clock by `cost`; the first by
// `first_cost` (a presenter building its shaders).
class TimedGpu final : public GpuPresenter {
public:
    TimedGpu(ScriptedClock& clock, Nanos cost, bool cpu, int& presents, Nanos first_cost)
        : clock_(clock), cost_(cost), first_cost_(first_cost), cpu_(cpu), presents_(presents) {}
    Status present(const PresentInput&) override {
        clock_.advance(presents_ == 0 ? first_cost_ : cost_);
        ++presents_;
        return {};
    }
    bool cpu_rasteriser() const override { return cpu_; }

private:
    ScriptedClock& clock_;
    Nanos cost_;
    Nanos first_cost_;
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
    PlaySession::Parts parts(Nanos cost, bool cpu, std::optional<Nanos> first_cost = {}) {
        auto image = read_file(fs::path(ZOLVAK_ROM_DIR) / "demo.gba");
        EXPECT_TRUE(image.ok());
        PlaySession::Parts p = testing::session_parts(
            ::zolvak::testing::play_machine(std::move(*image)), dir_ / "demo.sav",
            std::string(64, '0'),
            [this, cost, cpu, first_cost](const screen::WindowHandle&, u32, u32,
                                          bool) -> Result<std::unique_ptr<GpuPresenter>> {
                return std::unique_ptr<GpuPresenter>(std::make_unique<TimedGpu>(
                    clock_, cost, cpu, presents_, first_cost.value_or(cost)));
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

// Who drains the rings: a device taking exactly the console's rate, or the
// output stream's own mixer for a 48 kHz device, which steers its
// consumption by the rings' fill.
enum class Drain { ConsoleRate, OutputMixer };

struct SlowPresentCase {
    const char* name;
    Drain drain;
};

class PlaySlowPresents : public PlayPacing,
                         public ::testing::WithParamInterface<SlowPresentCase> {};

TEST_P(PlaySlowPresents, PresentsOfAHundredMillisecondsCostPicturesNotFramesOrSound) {
    PlaySession::Parts p = parts(milliseconds(100), false);
    p.audio_device = std::make_unique<OpenDevice>();
    std::shared_ptr<audio::AudioShared> shared = p.audio_shared;
    DrainingDevice device(*shared);
    MixerDevice mixer(shared);
    const bool through_mixer = GetParam().drain == Drain::OutputMixer;
    clock_.on_advance = [&](Nanos elapsed) {
        if (through_mixer) {
            mixer.drain(elapsed);
        } else {
            device.drain(elapsed);
        }
    };
    PlaySession session(std::move(p));
    // As play does: the tone channels reach their ring too.
    session.machine().bus.set_audio_capture(true);

    u64 frames_at_warm = 0;
    MonoTime warm{};
    std::size_t fullest = 0;
    const std::string err =
        testing::run_session(session, 110, [&](screen::EventLoop&, PlaySession& s, int i) {
            if (i > 10) {
                const audio::AudioShared::Fill fill = shared->fill();
                fullest = std::max({fullest, fill.mix_pairs, fill.psg_pairs});
            }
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
    const audio::AudioCounters counters = shared->take_counters();
    EXPECT_EQ(device.missing, 0u) << "the rings ran dry";
    EXPECT_EQ(counters.held, 0u) << "the rings ran dry";
    EXPECT_EQ(counters.dropped, 0u) << "the rings overflowed";
    // The lead is a present and a frame or two, not the rings' half second.
    EXPECT_LT(fullest, 16384u);
    EXPECT_EQ(err.find("DEGRADED: audio"), std::string::npos) << err;
}

INSTANTIATE_TEST_SUITE_P(Play, PlaySlowPresents,
                         ::testing::Values(SlowPresentCase{"ConsoleRateDrain", Drain::ConsoleRate},
                                           SlowPresentCase{"OutputMixerDrain", Drain::OutputMixer}),
                         [](const auto& info) { return std::string(info.param.name); });

// The first present (a presenter building its shaders) is made when the
// window opens, before the game makes a sound: it costs no hole, and the
// rings never climb towards their cap.
TEST_F(PlayPacing, AFirstPresentOfNearlyASecondLeavesNoHoleAndNoLateSound) {
    PlaySession::Parts p = parts(milliseconds(5), false, milliseconds(900));
    p.audio_device = std::make_unique<OpenDevice>();
    std::shared_ptr<audio::AudioShared> shared = p.audio_shared;
    MixerDevice mixer(shared);
    clock_.on_advance = [&](Nanos elapsed) { mixer.drain(elapsed); };
    PlaySession session(std::move(p));
    session.machine().bus.set_audio_capture(true);

    u64 dropped = 0;
    u64 held = 0;
    std::size_t fullest = 0;
    audio::AudioShared::Fill last;
    const std::string err =
        testing::run_session(session, 600, [&](screen::EventLoop&, PlaySession& s, int i) {
            if (i == 0) {
                EXPECT_EQ(presents_, 1);
                EXPECT_EQ(s.machine().bus.frame_count, 0u);
            }
            if (i < 2) {
                // Priming: the rings fill from nothing.
                shared->take_counters();
                return;
            }
            const audio::AudioCounters counters = shared->take_counters();
            dropped += counters.dropped;
            held += counters.held;
            last = shared->fill();
            fullest = std::max({fullest, last.mix_pairs, last.psg_pairs});
        });
    EXPECT_EQ(dropped, 0u) << "the rings overflowed";
    EXPECT_EQ(held, 0u) << "the rings ran dry";
    // Neither ring sits near its half-second cap; by the end both are back
    // to a few frames of sound.
    EXPECT_LT(fullest, 16384u);
    EXPECT_LT(last.mix_pairs, 8192u);
    EXPECT_LT(last.psg_pairs, 8192u) << err;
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
        // The window's first present, warm-up and one judged window on the
        // GPU presenter, no more.
        EXPECT_EQ(presents_, 1 + 90);
    } else {
        EXPECT_EQ(err.find("CPU scaling"), std::string::npos) << err;
        EXPECT_EQ(presents_, 1 + 120);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Play, PlayRasteriser,
    ::testing::Values(RasteriserCase{"SlowCpuRasteriser", true, milliseconds(30), true},
                      RasteriserCase{"QuickCpuRasteriser", true, milliseconds(4), false},
                      RasteriserCase{"SlowRealGpu", false, milliseconds(30), false}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Presents on their own thread, on the system clock ----------------------

// A GPU presenter on a display server that answers late: after the window's
// first picture, every present takes a second.
class StalledGpu final : public GpuPresenter {
public:
    explicit StalledGpu(std::atomic<int>& shown) : shown_(shown) {}
    Status present(const PresentInput&) override {
        if (shown_.load() > 0) std::this_thread::sleep_for(std::chrono::seconds(1));
        shown_.fetch_add(1);
        return {};
    }

private:
    std::atomic<int>& shown_;
};

// The output stream's mixer pulled by a thread of its own as a sound card
// pulls it, every few milliseconds of real time.
class PullingDevice {
public:
    explicit PullingDevice(std::shared_ptr<audio::AudioShared> shared)
        : mixer_(std::move(shared)), thread_([this] { pull(); }) {}
    ~PullingDevice() {
        stop_.store(true);
        thread_.join();
    }

private:
    void pull() {
        auto last = std::chrono::steady_clock::now();
        while (!stop_.load()) {
            std::this_thread::sleep_for(milliseconds(5));
            const auto now = std::chrono::steady_clock::now();
            mixer_.drain(now - last);
            last = now;
        }
    }

    MixerDevice mixer_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Threads of this process named `name`.
int threads_named(std::string_view name) {
    int count = 0;
    for (const auto& task : fs::directory_iterator("/proc/self/task")) {
        const auto comm = read_text_file(task.path() / "comm", 64);
        if (comm && *comm == std::string(name) + "\n") ++count;
    }
    return count;
}

// Presents that wait a whole second on the display server stop neither the
// game nor its sound: the frame loop hands its pictures to the presenter
// thread and plays on, and the pictures the presenter had no time for are
// replaced by later ones. Read from the session's own counts: the frames
// it ran per picture shown, and the longest run of sound the output found
// missing. Waiting on each present, the loop could run at most its
// catch-up of frames per picture and would leave the sound a second dry.
TEST(PlayPresentThread, PresentsOfASecondStopNeitherTheGameNorItsSound) {
    const ::zolvak::testing::ScopedEnv video("SDL_VIDEODRIVER", "offscreen");
    const ::zolvak::testing::TempDir dir;
    auto image = read_file(fs::path(ZOLVAK_ROM_DIR) / "demo.gba");
    ASSERT_TRUE(image.ok());
    std::atomic<int> shown{0};
    PlaySession::Parts p = testing::session_parts(
        ::zolvak::testing::play_machine(std::move(*image)), dir.path() / "demo.sav",
        std::string(64, '0'),
        [&shown](const screen::WindowHandle&, u32, u32,
                 bool) -> Result<std::unique_ptr<GpuPresenter>> {
            return std::unique_ptr<GpuPresenter>(std::make_unique<StalledGpu>(shown));
        });
    p.audio_device = std::make_unique<OpenDevice>();
    std::shared_ptr<audio::AudioShared> shared = p.audio_shared;
    // Threads a library started from an earlier session's presenter thread
    // carry its name too; this session's own must be gone at its end.
    const int named_before = threads_named("QORV-present");
    PlaySession session(std::move(p));
    session.machine().bus.set_audio_capture(true);

    // From the end of the first slow present (the rings primed long
    // before) to three slow presents later.
    constexpr int kFirstCounted = 2;
    constexpr int kLastCounted = kFirstCounted + 3;
    u64 frames_from = 0;
    u64 frames_to = 0;
    audio::AudioCounters sound;
    {
        PullingDevice device(shared);
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        testing::run_session(
            session, 100'000'000,
            [&](screen::EventLoop& loop, PlaySession& s, int) {
                const int now_shown = shown.load();
                if (frames_from == 0 && now_shown >= kFirstCounted) {
                    frames_from = s.machine().bus.frame_count;
                    shared->take_counters();
                } else if (frames_from != 0 && now_shown >= kLastCounted) {
                    frames_to = s.machine().bus.frame_count;
                    sound = shared->take_counters();
                    loop.exit();
                }
                if (std::chrono::steady_clock::now() > give_up) loop.exit();
            },
            false);
    }
    ASSERT_NE(frames_to, 0u) << "the presents never came";
    EXPECT_EQ(threads_named("QORV-present"), named_before)
        << "the presenter thread outlived the session";
    const double per_picture = static_cast<double>(frames_to - frames_from) /
                               static_cast<double>(kLastCounted - kFirstCounted);
    // About sixty a second; waiting on the presents, at most sixteen.
    EXPECT_GT(per_picture, 24.0);
    // A hole of a second stands out of any scheduling noise.
    EXPECT_LT(sound.longest_dry, 65536u / 4) << "held " << sound.held << " pairs";
}

}  // namespace
}  // namespace zolvak::session
