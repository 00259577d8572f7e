// Frame pacing, fast-forward and the audio watchdog against a scripted
// clock and an output device that consumes (or stops) on cue. The shared
// audio state is the real one; the device's consumption is what its
// callback would add.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "session/pacing.hpp"
#include "session/scripted_time.hpp"

namespace zolvak::session {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

using testing::ScriptedClock;

class ScriptedDevice final : public AudioDevice {
public:
    explicit ScriptedDevice(bool open) : open_(open) {}
    bool is_open() const override { return open_; }
    bool open() override {
        ++opens;
        open_ = reopen_succeeds;
        return open_;
    }
    void close() override {
        ++closes;
        open_ = false;
    }
    bool reopen_succeeds = true;
    int opens = 0;
    int closes = 0;

private:
    bool open_;
};

// One console frame's worth of samples from the emulation.
void push_frame_audio(audio::AudioShared& shared, std::size_t pairs) {
    const std::vector<s16> mix(2 * pairs, 0);
    audio::FrameAudio frame;
    frame.mix = mix;
    frame.psg = mix;
    const std::vector<audio::FifoEvent> none;
    shared.push_frame(frame, none, none);
}

struct Rig {
    explicit Rig(bool device_open, bool wall_clock = true)
        : device(device_open), pacer(clock, *shared, device, wall_clock) {}
    ScriptedClock clock;
    std::shared_ptr<audio::AudioShared> shared = audio::AudioShared::create();
    ScriptedDevice device;
    FramePacer pacer;
    u64 frames = 0;

    u64 iterate(FramePacer::Request request = {}, Nanos frame_time = Nanos(0),
                std::size_t pairs_per_frame = 0) {
        const u64 before = frames;
        pacer.iterate(request, [&] {
            ++frames;
            clock.advance(frame_time);
            if (pairs_per_frame != 0) push_frame_audio(*shared, pairs_per_frame);
        });
        return frames - before;
    }
};

// ---- Fast-forward ----------------------------------------------------------

struct SpeedCase {
    const char* name;
    float setting;
    std::vector<u64> frames;  // per iteration
};

class FastForwardTest : public ::testing::TestWithParam<SpeedCase> {};

TEST_P(FastForwardTest, RunsTheSpeedAsFramesPerIteration) {
    Rig rig(false);
    FramePacer::Request request{true, GetParam().setting, "silent"};
    std::vector<u64> got;
    for (std::size_t i = 0; i < GetParam().frames.size(); ++i) got.push_back(rig.iterate(request));
    EXPECT_EQ(got, GetParam().frames);
    EXPECT_TRUE(rig.pacer.ff_active());
}

INSTANTIATE_TEST_SUITE_P(
    Pacing, FastForwardTest,
    ::testing::Values(SpeedCase{"SettingOneMeansOneAndAHalf", 1.0f, {1, 2, 1, 2, 1, 2}},
                      SpeedCase{"OneAndAHalf", 1.5f, {1, 2, 1, 2}},
                      SpeedCase{"Double", 2.0f, {2, 2, 2}}, SpeedCase{"Triple", 3.0f, {3, 3}},
                      SpeedCase{"OtherValuesMeanFour", 7.0f, {4, 4}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Pacing, FastForwardChangeRestartsCarryAndPriming) {
    Rig rig(true);
    const FramePacer::Request fast{true, 1.0f, "fast"};
    EXPECT_EQ(rig.iterate(fast), 1u);
    EXPECT_DOUBLE_EQ(rig.pacer.ff_carry(), 0.5);
    // Changing the audio mode while fast-forwarding is a change too.
    const FramePacer::Request normal{true, 1.0f, "normal"};
    EXPECT_EQ(rig.iterate(normal), 1u);
    EXPECT_DOUBLE_EQ(rig.pacer.ff_carry(), 0.5);
    EXPECT_TRUE(rig.pacer.ff_audio_normal());
    EXPECT_FALSE(rig.pacer.audio_primed());
}

// ---- Wall clock ---------------------------------------------------------------

TEST(Pacing, WithoutDeviceOneFramePerPeriod) {
    Rig rig(false);
    const MonoTime start = rig.clock.now();
    for (int i = 0; i < 3; ++i) EXPECT_EQ(rig.iterate({}, milliseconds(5)), 1u);
    EXPECT_EQ(rig.clock.now() - start, 3 * kFramePeriod);
}

TEST(Pacing, LateIterationIsMadeUpByTheNextOne) {
    Rig rig(false);
    const MonoTime start = rig.clock.now();
    // A frame of 40 ms passes the deadline: nothing is slept ...
    EXPECT_EQ(rig.iterate({}, milliseconds(40)), 1u);
    EXPECT_TRUE(rig.clock.sleeps.empty());
    // ... and the next iteration runs the frame that fell due meanwhile, so
    // three frames take three periods.
    EXPECT_EQ(rig.iterate({}, Nanos(0)), 2u);
    EXPECT_EQ(rig.clock.now(), start + 3 * kFramePeriod);
    EXPECT_EQ(rig.pacer.take_presents_skipped(), 1u);
    EXPECT_EQ(rig.pacer.take_presents_skipped(), 0u);
}

TEST(Pacing, AStallBeyondTheCatchUpBoundIsGivenUp) {
    Rig rig(false);
    EXPECT_EQ(rig.iterate(), 1u);
    rig.clock.advance(seconds(3));
    EXPECT_EQ(rig.iterate(), kCatchUpFramesMax);
    // Back on time: one frame per period again.
    EXPECT_EQ(rig.iterate(), 1u);
}

// A present that takes `present` every iteration, with a device draining the
// rings at the console's rate and the emulation producing a frame's worth of
// sound per frame.
struct SlowPresentCase {
    const char* name;
    Nanos present;
    bool device;
};

class SlowPresentTest : public ::testing::TestWithParam<SlowPresentCase> {};

TEST_P(SlowPresentTest, FramesAndSoundKeepTheConsoleRate) {
    const SlowPresentCase& param = GetParam();
    Rig rig(param.device);
    testing::DrainingDevice device(*rig.shared);
    if (param.device) rig.clock.on_advance = [&](Nanos elapsed) { device.drain(elapsed); };
    const MonoTime start = rig.clock.now();
    u64 iterations = 0;
    u64 skipped = 0;
    u64 frames_at_warm = 0;
    MonoTime warm{};
    while (rig.clock.now() - start < seconds(10)) {
        // The sound of one console frame: 1,097.25 pairs, rounded up.
        const u64 ran = rig.iterate({}, Nanos(0), param.device ? 1098 : 0);
        if (ran != 0) {
            ++iterations;
            rig.pacer.presented(param.present);
            rig.clock.advance(param.present);
        }
        skipped += rig.pacer.take_presents_skipped();
        if (!device.counting && rig.clock.now() - start >= seconds(1)) {
            // The first slow present is a surprise; from then on the rings
            // are kept ahead of it.
            device.counting = true;
            frames_at_warm = rig.frames;
            warm = rig.clock.now();
            rig.shared->take_counters();
        }
    }
    const double periods = std::chrono::duration<double>(rig.clock.now() - warm) /
                           std::chrono::duration<double>(kFramePeriod);
    const double frames = static_cast<double>(rig.frames - frames_at_warm);
    // Frames keep the console's rate, give or take the lead kept for one
    // present.
    const double slack =
        std::chrono::duration<double>(param.present) / std::chrono::duration<double>(kFramePeriod) +
        kAudioPacedFramesMax + 1;
    EXPECT_NEAR(frames, periods, slack);
    EXPECT_GE(frames / periods, 0.99);
    // Every frame that was not presented is counted, but for those of the
    // first two iterations, which filled the rings before the clock paced:
    // one before the device took from them, one after.
    EXPECT_LE(skipped, rig.frames - iterations);
    EXPECT_GE(skipped + 2 * (kAudioPacedFramesMax - 1), rig.frames - iterations);
    if (param.present > kFramePeriod) {
        EXPECT_GT(skipped, rig.frames / 2);
    }
    // The rings neither ran dry nor overflowed.
    EXPECT_EQ(device.missing, 0u);
    const audio::AudioCounters counters = rig.shared->take_counters();
    EXPECT_EQ(counters.dropped, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Pacing, SlowPresentTest,
    ::testing::Values(SlowPresentCase{"Instant", Nanos(0), true},
                      SlowPresentCase{"FortyMs", milliseconds(40), true},
                      SlowPresentCase{"HundredMs", milliseconds(100), true},
                      SlowPresentCase{"HundredMsNoDevice", milliseconds(100), false},
                      SlowPresentCase{"JustUnderTheBound", milliseconds(190), true}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Audio pacing and priming -------------------------------------------------

TEST(Pacing, AudioFillsTheRingsThenTheWallClockPaces) {
    Rig rig(true);
    // Up to four frames per iteration while the rings are short.
    EXPECT_EQ(rig.iterate({}, Nanos(0), 1100), 4u);
    EXPECT_FALSE(rig.pacer.audio_primed());
    EXPECT_TRUE(rig.clock.sleeps.empty());
    // The device takes its first samples: the wall clock paces from the
    // next iteration on.
    rig.shared->lock()->consumed += 480;
    EXPECT_EQ(rig.iterate({}, Nanos(0), 1100), 0u);
    EXPECT_TRUE(rig.pacer.audio_primed());
    rig.clock.sleeps.clear();
    // Then one frame a period: the idle sleep of the iteration that primed
    // was part of the first period.
    EXPECT_EQ(rig.iterate({}, Nanos(0), 1100), 1u);
    ASSERT_EQ(rig.clock.sleeps.size(), 1u);
    EXPECT_EQ(rig.clock.sleeps[0] + kIdleSleep, kFramePeriod);
}

// Pictures are handed to the presenter thread, which the frame loop never
// waits for: from the first sound on every frame is presented, with no
// lead run ahead and slept off at the cost of pictures, and the device
// never goes without.
TEST(Pacing, EveryFrameIsPresentedFromTheFirstSound) {
    Rig rig(true);
    testing::DrainingDevice device(*rig.shared);
    rig.clock.on_advance = [&](Nanos elapsed) { device.drain(elapsed); };
    while (!rig.pacer.audio_primed()) {
        if (rig.iterate({}, Nanos(0), 1098) != 0) rig.pacer.presented(Nanos(0));
        rig.clock.advance(milliseconds(1));
    }
    device.counting = true;
    std::vector<u64> frames_per_present;
    const MonoTime start = rig.clock.now();
    while (rig.clock.now() - start < seconds(3)) {
        const u64 ran = rig.iterate({}, milliseconds(1), 1098);
        if (ran == 0) continue;
        frames_per_present.push_back(ran);
        rig.pacer.presented(Nanos(0));
    }
    EXPECT_EQ(frames_per_present, std::vector<u64>(frames_per_present.size(), 1));
    EXPECT_GE(frames_per_present.size(), 179u);
    EXPECT_EQ(rig.pacer.take_presents_skipped(), 0u);
    EXPECT_EQ(device.missing, 0u);
}

// A stream that took its first buffer at open and starts playing a second
// later (a sound server connecting it): the game waits with its first
// frames' sound in the rings instead of running on and overflowing them, and
// goes on as soon as the device takes from them.
TEST(Pacing, TheGameWaitsForADeviceThatStartsLate) {
    Rig rig(true);
    rig.shared->lock()->consumed = 1920;  // the stream's first buffer, taken at open
    const u64 first = rig.iterate({}, Nanos(0), 1100);
    EXPECT_EQ(first, 4u);
    // A second of the device taking nothing: no frame runs.
    u64 waiting = 0;
    for (int i = 0; i < 500; ++i) waiting += rig.iterate({}, Nanos(0), 1100);
    EXPECT_EQ(waiting, 0u);
    EXPECT_FALSE(rig.pacer.audio_primed());
    EXPECT_EQ(rig.shared->fill().mix_pairs, 4400u);

    testing::DrainingDevice device(*rig.shared);
    rig.clock.on_advance = [&](Nanos elapsed) { device.drain(elapsed); };
    device.counting = true;
    const MonoTime start = rig.clock.now();
    while (rig.clock.now() - start < seconds(3)) {
        if (rig.iterate({}, Nanos(0), 1098) != 0) rig.pacer.presented(Nanos(0));
    }
    EXPECT_TRUE(rig.pacer.audio_primed());
    // Nothing of the first frames' sound was thrown away, and the device
    // never went without.
    EXPECT_EQ(rig.shared->take_counters().dropped, 0u);
    EXPECT_EQ(device.missing, 0u);
    // The game keeps the console's rate once the device plays.
    EXPECT_NEAR(
        static_cast<double>(rig.frames),
        std::chrono::duration<double>(seconds(3)) / std::chrono::duration<double>(kFramePeriod) +
            static_cast<double>(first),
        kAudioPacedFramesMax + 16);
}

// The game held (a slow first present) while the device already played
// its first sound: the hole that followed is reported, not wiped with the
// warm-up's counts when priming completes.
TEST(Pacing, AHoleAfterTheFirstSoundOutlivesPriming) {
    Rig rig(true);
    EXPECT_EQ(rig.iterate({}, Nanos(0), 1100), 4u);
    {
        auto state = rig.shared->lock();
        state->consumed += 4800;
        state->sounding = true;
    }
    rig.shared->count_underrun();
    rig.iterate({}, Nanos(0), 1100);
    ASSERT_TRUE(rig.pacer.audio_primed());
    EXPECT_EQ(rig.shared->take_counters().underruns, 1u);
}

TEST(Pacing, AudioPacingThroughoutSleepsWhileTheRingsAreFull) {
    Rig rig(true, /*wall_clock=*/false);
    EXPECT_EQ(rig.iterate({}, Nanos(0), 1100), 4u);
    EXPECT_EQ(rig.iterate({}, Nanos(0), 1100), 0u);
    ASSERT_FALSE(rig.clock.sleeps.empty());
    EXPECT_EQ(rig.clock.sleeps.back(), kIdleSleep);
}

TEST(Pacing, DeviceThatNeverFillsTheRingsGetsTwoSeconds) {
    Rig rig(true, /*wall_clock=*/false);
    ::testing::internal::CaptureStderr();
    // Samples vanish as fast as they come: the rings never fill, and every
    // iteration runs four unpaced frames of 10 ms.
    int iterations = 0;
    while (!rig.pacer.priming_gave_up() && iterations < 1000) {
        rig.shared->lock()->consumed += 1920;  // it does take samples
        rig.iterate({}, milliseconds(10));
        ++iterations;
    }
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(rig.pacer.priming_gave_up());
    // The bound starts at the first iteration's end (40 ms) and runs out
    // two seconds later.
    EXPECT_EQ(iterations, 51);
    EXPECT_EQ(err, "DEGRADED: audio output never filled its buffer in 2 s — wall-clock pacing\n");
    // From now on one frame per period, paced by the clock.
    const MonoTime before = rig.clock.now();
    EXPECT_EQ(rig.iterate({}, Nanos(0)), 1u);
    EXPECT_EQ(rig.clock.now() - before, kFramePeriod);
}

// ---- Watchdog ------------------------------------------------------------------

TEST(Pacing, WatchdogDropsAStalledDeviceAndRestoresIt) {
    Rig rig(true);
    ::testing::internal::CaptureStderr();
    // The device never reports consumption: two whole-second checks without
    // progress drop it. (The game waits for it meanwhile, idle.)
    for (int i = 0; i < 5000 && rig.device.is_open(); ++i) rig.iterate({}, milliseconds(16), 1100);
    EXPECT_FALSE(rig.device.is_open());
    EXPECT_EQ(rig.device.closes, 1);
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err,
              "DEGRADED: audio device stopped consuming — wall-clock pacing, retrying every "
              "5 s\n");
    EXPECT_EQ(rig.shared->fill().mix_pairs, 0u);

    // Reopened five seconds later.
    ::testing::internal::CaptureStderr();
    const MonoTime dropped = rig.clock.now();
    while (!rig.device.is_open() && rig.clock.now() - dropped < seconds(10)) rig.iterate();
    err = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(rig.device.is_open());
    EXPECT_EQ(rig.device.opens, 1);
    EXPECT_GE(rig.clock.now() - dropped, seconds(5));
    EXPECT_LT(rig.clock.now() - dropped, seconds(5) + milliseconds(50));
    EXPECT_EQ(err, "audio: output device restored\n");
    EXPECT_FALSE(rig.pacer.audio_primed());
}

TEST(Pacing, WatchdogDropsAnErroredDeviceAtItsNextCheck) {
    Rig rig(true);
    rig.shared->set_device_errored();
    ::testing::internal::CaptureStderr();
    for (int i = 0; i < 100 && rig.device.is_open(); ++i) rig.iterate({}, milliseconds(16));
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "DEGRADED: audio device errored — wall-clock pacing, retrying every 5 s\n");
    EXPECT_FALSE(rig.shared->device_status().errored);
}

TEST(Pacing, WatchdogKeepsAConsumingDevice) {
    Rig rig(true);
    for (int i = 0; i < 300; ++i) {
        rig.shared->lock()->consumed += 800;
        rig.iterate({}, milliseconds(16), 1100);
    }
    EXPECT_TRUE(rig.device.is_open());
    EXPECT_EQ(rig.device.closes, 0);
}

TEST(Pacing, SilentFastForwardDoesNotWatchTheDevice) {
    Rig rig(true);
    const FramePacer::Request silent{true, 4.0f, "silent"};
    for (int i = 0; i < 300; ++i) rig.iterate(silent, milliseconds(16));
    EXPECT_TRUE(rig.device.is_open());
}

}  // namespace
}  // namespace zolvak::session
