/*
 * Checks AudioShared, the state each emulation frame is pushed into and the audio side reads, by
 * seeding fields under lock(), making one call and reading the fields back under a fresh lock.
 * push_frame is probed for ring caps, whole stereo pairs, PSG scaling, FIFO routing flags,
 * shadow-ring engagement and FIFO queue caps. set_fast_forward, append_backlog and apply_settings
 * are probed for mode, backlog and volume, and fill, device_status, forget_stream and
 * take_counters as watchdog views. Every case starts from a new AudioShared::create(), and each
 * seeding lock sits in its own block that ends before the call under test.
 */
#include "audio/shared.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "scoped_env.hpp"

namespace zolvak::audio {
namespace {

// The bus's FIFO event record: a signed period.
struct BusFifoEvent {
    s8 sample;
    s32 period;
};
// Passed for both FIFO channels when a test's frame carries no FIFO events.
const std::vector<BusFifoEvent> kNoEvents;

struct CapCase {
    double speed;
    std::size_t prefill;  // values already in the ring
    std::size_t pairs;    // pairs in the frame
    std::size_t size;     // values after the push
    // Counted in stereo pairs, not values, as the arithmetic of the cases shows.
    u64 dropped;
};

TEST(AudioShared, PushKeepsRingsUnderTheirCap) {
    // The cases fit a cap of 65536 values times the speed's whole part. For example, 65530 values
    // plus 10 pairs make 65550, which is 14 values or 7 pairs over. At speed 4 the cap is 262144,
    // and 262160 leaves 8 pairs over.
    const CapCase cases[] = {
        {0.0, 65530, 10, 65536, 7},   // the fresh record reads as speed 1
        {1.5, 65530, 10, 65536, 7},   // floor(1.5) = 1
        {2.0, 65530, 10, 65550, 0},   // two half-seconds
        {1.0, 65536, 10, 65536, 10},  // already full
        {4.0, 262140, 10, 262144, 8},
    };
    for (const CapCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << "speed " << c.speed << " prefill " << c.prefill);
        auto shared = AudioShared::create();
        {
            auto state = shared->lock();
            state->speed = c.speed;
            state->mix_ring.reserve(c.prefill);
            for (std::size_t i = 0; i < c.prefill; ++i) state->mix_ring.push_back(1);
        }
        const std::vector<s16> mix(2 * c.pairs, 5);
        FrameAudio frame;
        frame.mix = mix;
        shared->push_frame(frame, kNoEvents, kNoEvents);
        auto state = shared->lock();
        EXPECT_EQ(state->mix_ring.size(), c.size);
        EXPECT_EQ(state->dropped, c.dropped);
    }
}

TEST(AudioShared, PushTakesWholePairsAndScalesPsg) {
    auto shared = AudioShared::create();
    const std::vector<s16> mix = {1, 2, 3, 4, 5};  // the odd value goes with the buffer
    const std::vector<s16> psg = {-32768, 16384, 0};
    FrameAudio frame;
    frame.mix = mix;
    frame.psg = psg;
    shared->push_frame(frame, kNoEvents, kNoEvents);
    auto state = shared->lock();
    // The fifth mix value and the third PSG value are cut to keep whole pairs, and neither counts
    // toward dropped.
    ASSERT_EQ(state->mix_ring.size(), 4u);
    EXPECT_EQ(state->mix_ring[3], 4);
    ASSERT_EQ(state->psg_ring.size(), 2u);
    // PSG values are divided by 32768, so -32768 gives -1.0 and 16384 gives 0.5.
    EXPECT_EQ(state->psg_ring[0], -1.0f);
    EXPECT_EQ(state->psg_ring[1], 0.5f);
    EXPECT_EQ(state->dropped, 0u);
}

TEST(AudioShared, PushMirrorsFifoFlags) {
    struct Case {
        u16 soundcnt_h;
        u8 route_a, route_b;
        bool half_a, half_b;
    };
    // Route A is bits 8-9 and route B bits 12-13. Half A is true when bit 2 is clear, and half B
    // when bit 3 is clear. For 0x1204: route A is 2, route B is 1, bit 2 is set so half A is
    // false, and bit 3 is clear so half B is true.
    const Case cases[] = {
        {0x0000, 0, 0, true, true},  {0x330C, 3, 3, false, false}, {0x1204, 2, 1, false, true},
        {0x2108, 1, 2, true, false}, {0xCCF3, 0, 0, true, true},  // neighbouring bits mean nothing
                                                                  // here
    };
    for (const Case& c : cases) {
        auto shared = AudioShared::create();
        FrameAudio frame;
        frame.soundcnt_h = c.soundcnt_h;
        shared->push_frame(frame, kNoEvents, kNoEvents);
        auto state = shared->lock();
        SCOPED_TRACE(c.soundcnt_h);
        EXPECT_EQ(state->fifo_a_route, c.route_a);
        EXPECT_EQ(state->fifo_b_route, c.route_b);
        EXPECT_EQ(state->fifo_a_half, c.half_a);
        EXPECT_EQ(state->fifo_b_half, c.half_b);
    }
}

TEST(AudioShared, ShadowEngagesOnceItsRingHoldsEnough) {
    struct Case {
        bool was_engaged;
        bool shadow_engaged;
        std::size_t values;  // shadow values in the frame
        std::size_t ring;    // values after the push
        bool engaged;
    };
    // 4096 shadow values engage the ring and 4094 do not. Once engaged, the ring stays engaged on
    // a short frame, and a frame without the shadow clears it and discards its values.
    const Case cases[] = {
        {false, true, 4096, 4096, true},
        {false, true, 4094, 4094, false},
        {true, true, 4094, 4094, true},  // only a frame without the shadow clears it
        {true, false, 5000, 0, false},
    };
    for (const Case& c : cases) {
        auto shared = AudioShared::create();
        shared->lock()->hle_engaged = c.was_engaged;
        const std::vector<float> hle(c.values, 0.1f);
        FrameAudio frame;
        frame.hle = hle;
        frame.shadow_engaged = c.shadow_engaged;
        shared->push_frame(frame, kNoEvents, kNoEvents);
        auto state = shared->lock();
        EXPECT_EQ(state->hle_ring.size(), c.ring);
        EXPECT_EQ(state->hle_engaged, c.engaged) << c.values;
    }
}

TEST(AudioShared, FifoQueuesHoldHalfTheCap) {
    auto shared = AudioShared::create();
    {
        auto state = shared->lock();
        // One below the FIFO queue cap of 32768 events, half the mix ring's 65536.
        state->fifo_b_queue.reserve(32767);
        for (int i = 0; i < 32767; ++i) state->fifo_b_queue.push_back(FifoEvent{0, 1});
    }
    const std::vector<BusFifoEvent> a = {{-5, 0x1234}, {7, 64}};
    const std::vector<BusFifoEvent> b = {{1, 2}, {3, 4}, {5, 6}};
    shared->push_frame(FrameAudio{}, a, b);
    auto state = shared->lock();
    ASSERT_EQ(state->fifo_a_queue.size(), 2u);
    EXPECT_EQ(state->fifo_a_queue[0].sample, -5);
    // The period 0x1234 arrives unchanged in the queue; it is compared as unsigned.
    EXPECT_EQ(state->fifo_a_queue[0].period, 0x1234u);
    EXPECT_EQ(state->fifo_b_queue.size(), 32768u);
    // The last slot holds b's first event, so b's two later events are the ones that overflow and
    // are counted in dropped.
    EXPECT_EQ(state->fifo_b_queue[32767].sample, 1);
    EXPECT_EQ(state->dropped, 2u);
}

struct FastForwardCase {
    double speed;
    FastForwardAudio mode;
    bool muted;
    double applied_speed;
    bool backlog;
};

// Every switch empties the rings and zeroes the counters; the mode decides
// muting, the rings' speed and the backlog.
TEST(AudioShared, FastForwardSwitch) {
    // The mode matters only at a speed other than 1. Silent mutes and keeps speed 1, Fast runs the
    // rings at the speed, and Normal keeps speed 1 and opens a backlog.
    const FastForwardCase cases[] = {
        {2.0, FastForwardAudio::Silent, true, 1.0, false},
        {3.0, FastForwardAudio::Fast, false, 3.0, false},
        {1.5, FastForwardAudio::Normal, false, 1.0, true},
        {1.0, FastForwardAudio::Normal, false, 1.0, false},  // fast-forward off
        {1.0, FastForwardAudio::Silent, false, 1.0, false},
    };
    for (const FastForwardCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.speed << " mode " << static_cast<int>(c.mode));
        auto shared = AudioShared::create();
        std::filesystem::path old_backlog;
        {
            auto state = shared->lock();
            state->backlog = Backlog::create().value();
            old_backlog = state->backlog->path();
            // Seeded opposite to the expected flag, so a switch that leaves muting untouched fails
            // the check.
            state->muted = !c.muted;
            state->mix_ring.reserve(2);
            state->mix_ring.push_back(1);
            state->mix_ring.push_back(1);
            state->hle_ring.reserve(2);
            state->hle_ring.push_back(1);
            state->fifo_a_queue.reserve(1);
            state->fifo_a_queue.push_back(FifoEvent{});
            state->dropped = state->held = state->clipped = 9;
            // consumed is seeded apart from the other counters because the switch keeps it.
            state->consumed = 123;
        }
        shared->set_fast_forward(c.speed, c.mode);
        auto state = shared->lock();
        EXPECT_EQ(state->muted, c.muted);
        EXPECT_EQ(state->speed, c.applied_speed);
        EXPECT_EQ(state->backlog.has_value(), c.backlog);
        EXPECT_FALSE(std::filesystem::exists(old_backlog));
        EXPECT_TRUE(state->mix_ring.empty() && state->hle_ring.empty() &&
                    state->fifo_a_queue.empty());
        EXPECT_EQ(state->dropped + state->held + state->clipped, 0u);
        EXPECT_EQ(state->consumed, 123u);
    }
}

TEST(AudioShared, BacklogFailuresMute) {
    auto shared = AudioShared::create();
    {
        // TMPDIR points at a missing directory so the backlog cannot be created; the old value
        // returns when tmp leaves scope.
        testing::ScopedEnv tmp("TMPDIR", "/nonexistent-zolvak-audio-dir");
        ::testing::internal::CaptureStderr();
        shared->set_fast_forward(2.0, FastForwardAudio::Normal);
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(err.rfind("audio: cannot create normal-speed backlog (", 0), 0u) << err;
        // The system's error with its number, as every message shows one.
        EXPECT_THAT(err, ::testing::ContainsRegex(" \\(os error [0-9]+\\)\\); muting "
                                                  "fast-forward audio\n$"));
        EXPECT_TRUE(shared->lock()->muted);
    }
    // With TMPDIR restored the backlog opens, giving a file for the odd-length write to fail on.
    shared->set_fast_forward(2.0, FastForwardAudio::Normal);
    ASSERT_TRUE(shared->lock()->backlog.has_value());
    const std::vector<s16> odd = {1, 2, 3};
    ::testing::internal::CaptureStderr();
    // Three values are not whole stereo pairs, so the write fails, drops the backlog and mutes.
    shared->append_backlog(odd);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "audio: normal-speed backlog write failed (incomplete stereo audio pair); muting "
              "fast-forward audio\n");
    auto state = shared->lock();
    EXPECT_FALSE(state->backlog.has_value());
    EXPECT_TRUE(state->muted);
}

TEST(AudioShared, SettingsClampVolume) {
    struct Case {
        double volume;
        float attenuation;
    };
    // Attenuation is one minus the volume clamped to 0..1, so 1.2 gives 0, -0.5 gives 1 and 0.3
    // gives 0.7.
    for (const Case c : {Case{1.2, 0.0f}, Case{-0.5, 1.0f}, Case{0.3, 0.7f}, Case{1.0, 0.0f}}) {
        auto shared = AudioShared::create();
        shared->apply_settings(true, c.volume);
        auto state = shared->lock();
        EXPECT_TRUE(state->enhanced);
        EXPECT_FLOAT_EQ(state->attenuation, c.attenuation) << c.volume;
    }
}

TEST(AudioShared, WatchdogViews) {
    auto shared = AudioShared::create();
    {
        auto state = shared->lock();
        state->consumed = 77;
        state->device_errored = true;
        state->psg_ring.reserve(4);
        for (int i = 0; i < 4; ++i) state->psg_ring.push_back(0.0f);
        state->held = 5;
    }
    // Four PSG floats make two stereo pairs.
    EXPECT_EQ(shared->fill().psg_pairs, 2u);
    const auto status = shared->device_status();
    EXPECT_EQ(status.consumed, 77u);
    EXPECT_TRUE(status.errored);
    // Clears the error flag and empties the PSG ring but leaves the counters, which only
    // take_counters resets.
    shared->forget_stream();
    EXPECT_FALSE(shared->device_status().errored);
    EXPECT_EQ(shared->fill().psg_pairs, 0u);
    EXPECT_EQ(shared->take_counters().held, 5u);  // the counters stay until taken
    EXPECT_EQ(shared->take_counters().held, 0u);
}

}  // namespace
}  // namespace zolvak::audio
