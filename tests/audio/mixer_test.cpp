#include "audio/mixer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

namespace zolvak::audio {
namespace {

using Prepare = std::function<void(AudioState&)>;

std::shared_ptr<AudioShared> shared_with(const Prepare& setup) {
    auto shared = AudioShared::create();
    if (setup) {
        auto state = shared->lock();
        setup(*state);
    }
    return shared;
}

template <class T>
void fill_ring(Ring<T>& ring, std::size_t pairs, T left, T right) {
    ring.reserve(ring.size() + 2 * pairs);
    for (std::size_t i = 0; i < pairs; ++i) {
        ring.push_back(left);
        ring.push_back(right);
    }
}

struct StereoFrame {
    float left;
    float right;
};

// Renders `frames` stereo frames in one buffer.
std::vector<StereoFrame> render(OutputMixer& mixer, std::size_t frames) {
    std::vector<float> buffer(2 * frames);
    mixer.fill(std::span<float>(buffer));
    std::vector<StereoFrame> out(frames);
    for (std::size_t i = 0; i < frames; ++i) out[i] = {buffer[2 * i], buffer[2 * i + 1]};
    return out;
}

TEST(SoftClip, CurvePoints) {
    struct Case {
        float in;
        float out;
    };
    const float bend_1 = 0.5f + 0.125f * std::tanh(4.0f);
    const Case cases[] = {
        {0.0f, 0.0f},
        {0.25f, 0.25f},
        {0.5f, 0.5f},
        {-0.5f, -0.5f},
        {1.0f, bend_1},
        {-1.0f, -bend_1},
        {0.5001f, 0.5f + 0.125f * std::tanh(0.0001f * 8.0f)},
    };
    for (const Case& c : cases) EXPECT_FLOAT_EQ(soft_clip(c.in), c.out) << c.in;
    EXPECT_NEAR(bend_1, 0.6249f, 1e-4f);
}

// Exhaustive over a fine grid: odd, monotonic, no steeper than the identity,
// never beyond +-0.625.
TEST(SoftClip, ShapeOverRange) {
    float previous = soft_clip(-8.0f);
    for (int i = -8000; i <= 8000; ++i) {
        const float x = i * 1e-3f;
        const float y = soft_clip(x);
        ASSERT_LE(std::fabs(y), 0.625f) << x;
        ASSERT_FLOAT_EQ(soft_clip(-x), -y) << x;
        ASSERT_GE(y, previous) << x;
        ASSERT_LE(y - previous, 1e-3f + 1e-6f) << x;
        previous = y;
    }
}

// The blocker is a one-pole high-pass at 10 Hz: a step decays with a time
// constant of rate / (20 pi) samples, 10 Hz passes at 1/sqrt(2), 1 kHz
// passes whole.
TEST(DcBlocker, StepDecayAndPassband) {
    for (const u32 rate : {48000u, 44100u, 96000u}) {
        SCOPED_TRACE(rate);
        DcBlocker step(rate);
        const auto tau = static_cast<std::size_t>(std::lround(rate / (20.0 * std::numbers::pi)));
        float y = 0.0f;
        EXPECT_FLOAT_EQ(step.process(1.0f), 1.0f);
        for (std::size_t i = 1; i <= tau; ++i) y = step.process(1.0f);
        EXPECT_NEAR(y, std::exp(-1.0), 0.01);

        for (const double hz : {10.0, 1000.0}) {
            DcBlocker sine(rate);
            float peak = 0.0f;
            const auto count = static_cast<std::size_t>(rate * 2);
            for (std::size_t i = 0; i < count; ++i) {
                const float out = sine.process(
                    static_cast<float>(std::sin(2.0 * std::numbers::pi * hz * i / rate)));
                if (i >= count / 2) peak = std::max(peak, std::fabs(out));
            }
            EXPECT_NEAR(peak, hz == 10.0 ? std::sqrt(0.5) : 1.0, hz == 10.0 ? 0.01 : 0.001) << hz;
        }
    }
}

enum class Smoother { Gain, Crossfade, HleWeight };

struct SmoothCase {
    const char* name;
    Prepare at_open;
    Prepare change;
    Smoother smoother;
    float start;
    float target;
};

float read(const OutputMixer& mixer, Smoother s) {
    switch (s) {
        case Smoother::Gain:
            return mixer.gain();
        case Smoother::Crossfade:
            return mixer.crossfade();
        case Smoother::HleWeight:
            return mixer.hle_weight();
    }
    return 0.0f;
}

// Every level change moves a fixed fraction of the remaining distance per
// output frame: after n frames the distance is (1 - 1 / (T x rate))^n of
// the start, about e^-1 after one time constant T (20 ms for the gain,
// 40 ms for the crossfades).
TEST(OutputMixer, LevelChangesAreSmoothed) {
    const SmoothCase cases[] = {
        {"volume down", nullptr, [](AudioState& s) { s.attenuation = 0.75f; }, Smoother::Gain, 1.0f,
         0.25f},
        {"mute", [](AudioState& s) { s.attenuation = 0.5f; }, [](AudioState& s) { s.muted = true; },
         Smoother::Gain, 0.5f, 0.0f},
        {"unmute", [](AudioState& s) { s.muted = true; }, [](AudioState& s) { s.muted = false; },
         Smoother::Gain, 0.0f, 1.0f},
        {"enhanced on", nullptr, [](AudioState& s) { s.enhanced = true; }, Smoother::Crossfade,
         0.0f, 1.0f},
        {"enhanced off", [](AudioState& s) { s.enhanced = true; },
         [](AudioState& s) { s.enhanced = false; }, Smoother::Crossfade, 1.0f, 0.0f},
        {"backlog plays plain", [](AudioState& s) { s.enhanced = true; },
         [](AudioState& s) { s.backlog = Backlog::create().value(); }, Smoother::Crossfade, 1.0f,
         0.0f},
        {"shadow engaged", nullptr, [](AudioState& s) { s.hle_engaged = true; },
         Smoother::HleWeight, 0.0f, 1.0f},
    };
    constexpr u32 kRate = 48000;
    for (const SmoothCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto shared = shared_with(c.at_open);
        OutputMixer mixer(kRate, 2, shared);
        ASSERT_EQ(read(mixer, c.smoother), c.start);
        {
            auto state = shared->lock();
            c.change(*state);
        }
        const double seconds = c.smoother == Smoother::Gain ? 0.02 : 0.04;
        const double keep = 1.0 - 1.0 / (seconds * kRate);
        const auto tau = static_cast<std::size_t>(seconds * kRate);
        for (std::size_t n = 1; n <= 3 * tau; ++n) {
            render(mixer, 1);
            const double expected = c.target + (c.start - c.target) * std::pow(keep, n);
            ASSERT_NEAR(read(mixer, c.smoother), expected, 1e-4) << "frame " << n;
            if (n == tau) {
                // One time constant in, e^-1 of the distance is left.
                const double left = (read(mixer, c.smoother) - c.target) / (c.start - c.target);
                EXPECT_NEAR(left, std::exp(-1.0), 0.005);
            }
        }
    }
}

// Enhanced off, rings full: the plain mix x 1.6 x gain after its DC blocker,
// clamped to +-1.
TEST(OutputMixer, PlainPathIsScaledBlockedMix) {
    constexpr u32 kRate = 48000;
    const s16 left = 20000;
    const s16 right = -30000;
    auto shared = shared_with([&](AudioState& s) {
        s.attenuation = 0.25f;
        fill_ring<s16>(s.mix_ring, 8192, left, right);
    });
    OutputMixer mixer(kRate, 2, shared);
    DcBlocker ref_l(kRate);
    DcBlocker ref_r(kRate);
    const auto frames = render(mixer, 2000);
    bool clamped = false;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const float want_l = std::clamp(0.75f * (ref_l.process(left / 32768.0f) * 1.6f), -1.f, 1.f);
        const float want_r =
            std::clamp(0.75f * (ref_r.process(right / 32768.0f) * 1.6f), -1.f, 1.f);
        clamped = clamped || want_r == -1.0f;
        ASSERT_NEAR(frames[i].left, want_l, 1e-6f) << i;
        ASSERT_NEAR(frames[i].right, want_r, 1e-6f) << i;
    }
    EXPECT_TRUE(clamped);
}

// A dry mix ring at speed 1 and 48 kHz: the rate control slows the pulls by
// 2 percent, and every pull is counted as held.
TEST(OutputMixer, DryRingCountsHeldPulls) {
    auto shared = AudioShared::create();
    OutputMixer mixer(48000, 2, shared);
    render(mixer, 48000);
    const double expected = 48000 * 0.98 * 65536.0 / 48000;
    EXPECT_NEAR(static_cast<double>(shared->lock()->held), expected, 1.0);
}

// What the session may call a hole a player hears: a ring that runs dry
// for a stretch after the game's sound has started, sound refused by a full
// ring, or the device running dry while the game sounds. Silence before the
// first sound, a pair held now and then, and the silence of a pause (the
// menu holds the game, and its sound with it, until it closes) are not.
enum class Pause {
    None,     // the game plays throughout
    During,   // paused before the buffers: the counters are taken still paused
    Resumed,  // paused, then the buffers, then resumed and the same again
};

struct AudibleCase {
    const char* name;
    std::size_t pairs_first;  // pairs in the ring before the first buffer (0: none)
    std::size_t dry_frames;   // 48 kHz output frames rendered after that
    bool underrun;            // the device reports an underrun at the end
    Pause pause;
    bool audible;
};

class AudibleTest : public ::testing::TestWithParam<AudibleCase> {};

TEST_P(AudibleTest, OnlyWhatAPlayerHearsCounts) {
    const AudibleCase& c = GetParam();
    auto shared = AudioShared::create();
    OutputMixer mixer(48000, 2, shared);
    {
        auto state = shared->lock();
        state->mix_ring.reserve(2 * c.pairs_first);
        for (std::size_t i = 0; i < c.pairs_first; ++i) {
            state->mix_ring.push_back(1000);
            state->mix_ring.push_back(1000);
        }
    }
    if (c.pause != Pause::None) shared->pause_sound();
    // Enough to play what the ring holds, then the dry stretch.
    render(mixer, static_cast<std::size_t>(c.pairs_first * 48000.0 / 65536.0) + c.dry_frames);
    if (c.underrun) shared->count_underrun();
    if (c.pause == Pause::Resumed) {
        // The game runs again; its first sound reaches the ring late.
        shared->resume_sound();
        render(mixer, c.dry_frames);
        if (c.underrun) shared->count_underrun();
    }
    EXPECT_EQ(shared->take_counters().audible(), c.audible);
}

INSTANTIATE_TEST_SUITE_P(
    OutputMixer, AudibleTest,
    ::testing::Values(
        AudibleCase{"SilenceBeforeTheFirstSound", 0, 48000, false, Pause::None, false},
        AudibleCase{"UnderrunBeforeTheFirstSound", 0, 4800, true, Pause::None, false},
        AudibleCase{"APairHeldNowAndThen", 4096, 4, false, Pause::None, false},
        AudibleCase{"ADryStretchAfterTheSound", 4096, 4800, false, Pause::None, true},
        AudibleCase{"AnUnderrunAfterTheSound", 4096, 0, true, Pause::None, true},
        AudibleCase{"SilenceWhilePaused", 4096, 48000 * 7, false, Pause::During, false},
        AudibleCase{"UnderrunWhilePaused", 4096, 4800, true, Pause::During, false},
        AudibleCase{"SilenceUntilTheSoundComesBack", 4096, 4800, true, Pause::Resumed, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(OutputMixer, ConsumedCountsFramesOfTheBuffer) {
    struct Case {
        u16 channels;
        std::size_t samples;
        u64 frames;
    };
    for (const Case c : {Case{2, 1024, 512}, Case{1, 1024, 1024}, Case{6, 1024, 170}}) {
        auto shared = AudioShared::create();
        OutputMixer mixer(48000, c.channels, shared);
        std::vector<s16> buffer(c.samples);
        mixer.fill(std::span<s16>(buffer));
        mixer.fill(std::span<s16>(buffer));
        EXPECT_EQ(shared->lock()->consumed, 2 * c.frames) << c.channels << " channels";
    }
}

// FIFO A routed left only: mono gets the centre, six channels get left,
// right and four centres, including in a last, shorter frame.
TEST(OutputMixer, ChannelLayouts) {
    const Prepare setup = [](AudioState& s) {
        s.enhanced = true;
        s.fifo_a_route = 2;
        s.fifo_a_queue.reserve(1);
        s.fifo_a_queue.push_back(FifoEvent{64, 512});
    };
    constexpr std::size_t kFrames = 100;
    OutputMixer stereo(48000, 2, shared_with(setup));
    const auto reference = render(stereo, kFrames);
    ASSERT_GT(reference.back().left, 0.1f);

    OutputMixer mono(48000, 1, shared_with(setup));
    std::vector<float> mono_out(kFrames);
    mono.fill(std::span<float>(mono_out));

    OutputMixer six(48000, 6, shared_with(setup));
    std::vector<float> six_out(6 * (kFrames - 1) + 4);  // the last frame is cut short
    six.fill(std::span<float>(six_out));

    for (std::size_t i = 0; i < kFrames; ++i) {
        const float l = reference[i].left;
        const float r = reference[i].right;
        EXPECT_EQ(r, 0.0f);
        EXPECT_FLOAT_EQ(mono_out[i], (l + r) * 0.5f) << i;
        for (std::size_t c = 0; c < 6 && 6 * i + c < six_out.size(); ++c) {
            const float want = c == 0 ? l : c == 1 ? r : (l + r) * 0.5f;
            EXPECT_FLOAT_EQ(six_out[6 * i + c], want) << i << "/" << c;
        }
    }
}

enum class Source { FifoA, FifoB, Shadow };

struct RouteCase {
    Source source;
    u8 route_a;
    u8 route_b;
    bool half_a;
    bool half_b;
    float left;  // relative to the source at full volume on both sides
    float right;
};

StereoFrame render_source(Source source, u8 route_a, u8 route_b, bool half_a, bool half_b) {
    OutputMixer mixer(48000, 2, shared_with([&](AudioState& s) {
                          s.enhanced = true;
                          s.fifo_a_route = route_a;
                          s.fifo_b_route = route_b;
                          s.fifo_a_half = half_a;
                          s.fifo_b_half = half_b;
                          const FifoEvent step{64, 512};
                          switch (source) {
                              case Source::FifoA:
                                  s.fifo_a_queue.reserve(1);
                                  s.fifo_a_queue.push_back(step);
                                  break;
                              case Source::FifoB:
                                  s.fifo_b_queue.reserve(1);
                                  s.fifo_b_queue.push_back(step);
                                  break;
                              case Source::Shadow:
                                  s.hle_engaged = true;
                                  fill_ring(s.hle_ring, 64, 0.2f, 0.2f);
                                  break;
                          }
                      }));
    return render(mixer, 40).back();
}

// FIFO routing (bit 1 left, bit 0 right) and halving; the shadow is gated
// by the union of both routes and halved right with FIFO A, left with
// FIFO B, whatever the routing.
TEST(OutputMixer, FifoAndShadowRouting) {
    const RouteCase cases[] = {
        {Source::FifoA, 3, 0, false, false, 1, 1},  {Source::FifoA, 2, 0, false, false, 1, 0},
        {Source::FifoA, 1, 3, false, false, 0, 1},  {Source::FifoA, 0, 3, false, false, 0, 0},
        {Source::FifoA, 3, 0, true, false, .5, .5}, {Source::FifoA, 3, 0, false, true, 1, 1},
        {Source::FifoB, 0, 2, false, false, 1, 0},  {Source::FifoB, 3, 0, false, false, 0, 0},
        {Source::FifoB, 0, 3, false, true, .5, .5}, {Source::FifoB, 0, 1, true, false, 0, 1},
        {Source::Shadow, 2, 0, false, false, 1, 0}, {Source::Shadow, 0, 1, false, false, 0, 1},
        {Source::Shadow, 0, 0, false, false, 0, 0}, {Source::Shadow, 3, 0, true, false, 1, .5},
        {Source::Shadow, 1, 2, false, true, .5, 1}, {Source::Shadow, 0, 2, true, true, .5, 0},
    };
    for (const RouteCase& c : cases) {
        const bool b_side = c.source == Source::FifoB;
        const StereoFrame full =
            render_source(c.source, b_side ? 0 : 3, b_side ? 3 : 0, false, false);
        ASSERT_GT(full.left, 0.001f);
        ASSERT_FLOAT_EQ(full.left, full.right);
        const StereoFrame got = render_source(c.source, c.route_a, c.route_b, c.half_a, c.half_b);
        SCOPED_TRACE(::testing::Message()
                     << "source " << static_cast<int>(c.source) << " routes " << int{c.route_a}
                     << "/" << int{c.route_b} << " half " << c.half_a << c.half_b);
        EXPECT_NEAR(got.left, full.left * c.left, 1e-6f);
        EXPECT_NEAR(got.right, full.right * c.right, 1e-6f);
    }
}

// Soft clipping counts frames, not channels.
TEST(OutputMixer, ClippedCountsFrames) {
    auto shared = shared_with([](AudioState& s) {
        s.enhanced = true;
        fill_ring(s.psg_ring, 2000, 0.9f, -0.9f);
    });
    OutputMixer mixer(48000, 2, shared);
    render(mixer, 1000);
    const u64 clipped = shared->lock()->clipped;
    // The resampler's window fills over the first 24 input pairs, so the
    // first few frames stay under the knee.
    EXPECT_GT(clipped, 980u);
    EXPECT_LE(clipped, 1000u);
}

// Fast-forward "normal": the plain path reads the backlog at exactly the
// device pace (no rate control), in order, then holds the last pair.
TEST(OutputMixer, BacklogPlaysAtNormalSpeed) {
    constexpr u32 kRate = 65536;  // one pull per frame when rate control is off
    std::vector<s16> samples;
    for (int i = 0; i < 1097; ++i) {
        samples.push_back(static_cast<s16>(i * 17 - 9000));
        samples.push_back(static_cast<s16>(4000 - i * 5));
    }
    auto shared = shared_with([&](AudioState& s) {
        s.backlog = Backlog::create().value();
        ASSERT_TRUE(s.backlog->append(samples).ok());
        fill_ring<s16>(s.mix_ring, 100, 30000, 30000);  // must not be read
    });
    OutputMixer mixer(kRate, 2, shared);
    DcBlocker ref_l(kRate);
    DcBlocker ref_r(kRate);
    const auto frames = render(mixer, 1100);
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const std::size_t pair = std::min<std::size_t>(i, 1096);
        const float want_l = 1.6f * ref_l.process(samples[2 * pair] / 32768.0f);
        const float want_r = 1.6f * ref_r.process(samples[2 * pair + 1] / 32768.0f);
        ASSERT_NEAR(frames[i].left, want_l, 1e-6f) << i;
        ASSERT_NEAR(frames[i].right, want_r, 1e-6f) << i;
    }
    auto state = shared->lock();
    EXPECT_EQ(state->backlog->pairs_left(), 0u);
    EXPECT_EQ(state->held, 3u);
    EXPECT_EQ(state->mix_ring.size(), 200u);
}

// A failed backlog read prints one line, drops the backlog, mutes, and the
// pulls go on from the mix ring.
TEST(OutputMixer, BacklogReadFailureMutes) {
    std::filesystem::path path;
    auto shared = shared_with([&](AudioState& s) {
        s.backlog = Backlog::create().value();
        const std::vector<s16> pair = {1, 2};
        ASSERT_TRUE(s.backlog->append(pair).ok());
        path = s.backlog->path();
        fill_ring<s16>(s.mix_ring, 10, 7, 7);
    });
    std::filesystem::resize_file(path, 0);
    OutputMixer mixer(65536, 2, shared);
    ::testing::internal::CaptureStderr();
    render(mixer, 4);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.rfind("audio: normal-speed backlog read failed (", 0), 0u) << err;
    EXPECT_NE(err.find("); muting fast-forward audio\n"), std::string::npos) << err;
    EXPECT_EQ(err.find('\n'), err.size() - 1);
    auto state = shared->lock();
    EXPECT_FALSE(state->backlog.has_value());
    EXPECT_TRUE(state->muted);
    EXPECT_FALSE(std::filesystem::exists(path));
    // The failed pull counts nothing; the three after it come from the ring.
    EXPECT_EQ(state->mix_ring.size(), 14u);
    EXPECT_EQ(state->held, 0u);
}

// Each sample ring the output steers, and how a test fills it.
struct LateRingCase {
    const char* name;
    std::function<void(AudioState&, std::size_t)> fill;
    std::function<std::size_t(const AudioState&)> pairs;
};

const LateRingCase kLateRings[] = {
    {"PlainMix", [](AudioState& s, std::size_t n) { fill_ring<s16>(s.mix_ring, n, 100, -100); },
     [](const AudioState& s) { return s.mix_ring.size() / 2; }},
    {"Tones", [](AudioState& s, std::size_t n) { fill_ring(s.psg_ring, n, 0.1f, -0.1f); },
     [](const AudioState& s) { return s.psg_ring.size() / 2; }},
    {"Shadow", [](AudioState& s, std::size_t n) { fill_ring(s.hle_ring, n, 0.1f, -0.1f); },
     [](const AudioState& s) { return s.hle_ring.size() / 2; }},
};

class LateRing : public ::testing::TestWithParam<LateRingCase> {};

// A ring half a second deep (a device that started seconds after the game)
// is brought back to the fill the output steers to in one buffer, and what
// was let go is counted; a ring within reach of its target is only steered.
TEST_P(LateRing, FarBehindIsLetGoAtOnceNearIsSteered) {
    const LateRingCase& c = GetParam();
    struct Depth {
        std::size_t pairs;
        bool let_go;
    };
    for (const Depth depth : {Depth{32768, true}, Depth{kSteerTargetPairs + 8192, false}}) {
        auto shared = shared_with([&](AudioState& s) {
            s.speed = 1.0;
            c.fill(s, depth.pairs);
        });
        OutputMixer mixer(48000, 2, shared);
        render(mixer, 480);
        auto state = shared->lock();
        const std::size_t left = c.pairs(*state);
        if (depth.let_go) {
            // The buffer itself took about 655 pairs after the cut.
            EXPECT_NEAR(static_cast<double>(left), kSteerTargetPairs - 655.0, 8.0);
            EXPECT_EQ(state->dropped, depth.pairs - kSteerTargetPairs);
        } else {
            EXPECT_GT(left, depth.pairs - 700);
            EXPECT_EQ(state->dropped, 0u);
        }
    }
}

// The session raises the fill to keep; a ring at that fill is not cut.
TEST_P(LateRing, TheSessionsLeadIsKept) {
    const LateRingCase& c = GetParam();
    const std::size_t lead = kSteerTargetPairs + 12000;
    auto shared = shared_with([&](AudioState& s) {
        s.speed = 1.0;
        s.lead_pairs = lead;
        c.fill(s, lead + kLateSlackPairs - 100);
    });
    OutputMixer mixer(48000, 2, shared);
    render(mixer, 480);
    EXPECT_EQ(shared->lock()->dropped, 0u);
}

INSTANTIATE_TEST_SUITE_P(OutputMixer, LateRing, ::testing::ValuesIn(kLateRings),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zolvak::audio
