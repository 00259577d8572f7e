#include "audio/resample.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

namespace zolvak::audio {
namespace {

constexpr double kPi = std::numbers::pi;

// |H(f)| of one table row, f as a fraction of the input rate.
double row_gain(const SincTable& table, std::size_t phase, double f) {
    std::complex<double> sum = 0.0;
    const auto row = table.row(phase);
    for (std::size_t k = 0; k < kSincTaps; ++k) {
        sum += static_cast<double>(row[k]) * std::polar(1.0, -2.0 * kPi * f * k);
    }
    return std::abs(sum);
}

struct GainRange {
    double low = 1e9;
    double high = 0.0;
};

// Gain range over the phases the resampler uses (0..127).
GainRange phase_gains(const SincTable& table, double f) {
    GainRange range;
    for (std::size_t p = 0; p < kSincPhases; ++p) {
        const double g = row_gain(table, p, f);
        range.low = std::min(range.low, g);
        range.high = std::max(range.high, g);
    }
    return range;
}

TEST(SincTable, RowsSumToOneAndOuterTapsVanish) {
    for (const double cutoff : {0.45, 0.45 * 48000 / 65536, 0.45 * 44100 / 131072, 0.05}) {
        const SincTable table = sinc_table(cutoff);
        for (std::size_t p = 0; p < kSincRows; ++p) {
            const auto row = table.row(p);
            double sum = 0.0;
            for (const float tap : row) sum += tap;
            EXPECT_NEAR(sum, 1.0, 1e-6) << "cutoff " << cutoff << " phase " << p;
        }
        EXPECT_EQ(table.row(0)[kSincTaps - 1], 0.0f);
        EXPECT_EQ(table.row(kSincPhases)[0], 0.0f);
        // Phase 0 is centred on tap 11: a symmetric filter around it.
        for (std::size_t k = 0; k < 11; ++k) {
            EXPECT_NEAR(table.row(0)[11 - k - 1], table.row(0)[11 + k + 1], 1e-7);
        }
    }
}

// A 24-tap Hann-windowed sinc has a transition band of about one main lobe
// of the window (2/24 of the rate either side of the cutoff); outside it the
// response is flat to within the window's sidelobes (about -44 dB).
TEST(SincTable, PassbandFlatStopbandQuiet) {
    constexpr double kHalfTransition = 1.0 / 12.0;
    constexpr double kRipple = 0.01;
    for (const double cutoff : {0.45, 0.45 * 48000 / 65536, 0.45 * 48000 / 262144}) {
        const SincTable table = sinc_table(cutoff);
        for (double f = 0.0; f <= 0.5; f += 1.0 / 512) {
            const GainRange g = phase_gains(table, f);
            if (f <= cutoff - kHalfTransition) {
                EXPECT_GT(g.low, 1.0 - kRipple) << "cutoff " << cutoff << " f " << f;
                EXPECT_LT(g.high, 1.0 + kRipple) << "cutoff " << cutoff << " f " << f;
            } else if (f >= cutoff + kHalfTransition) {
                EXPECT_LT(g.high, kRipple) << "cutoff " << cutoff << " f " << f;
            }
        }
    }
}

// Keeps a ring of interleaved stereo floats topped up to `pairs` pairs from a
// sine generator at the emulation rate (left = sine, right = -sine).
class SineSource {
public:
    SineSource(double hz, double amplitude) : hz_(hz), amplitude_(amplitude) {}
    void top_up(Ring<float>& ring, std::size_t pairs) {
        ring.reserve(2 * pairs + 2);
        while (ring.size() / 2 < pairs) {
            const double v = amplitude_ * std::sin(2.0 * kPi * hz_ * n_ / kEmulationRate);
            ring.push_back(static_cast<float>(v));
            ring.push_back(static_cast<float>(-v));
            ++n_;
        }
    }
    u64 produced() const { return n_; }

private:
    double hz_;
    double amplitude_;
    u64 n_ = 0;
};

struct SineCase {
    u32 rate;
    double speed;
    double hz;  // input frequency; the output carries hz x speed
};

class ResamplerSine : public ::testing::TestWithParam<SineCase> {};

// The resampler keeps a sine's frequency (scaled by the speed) and its level
// within the gains its filter has at that frequency, across the phases it
// interpolates between; above the cutoff it keeps only that filter's
// leakage. The filter is the bank's for speeds 2, 4 and 8, else the speed-1
// filter, so a wrong choice shows as a wrong level.
TEST_P(ResamplerSine, KeepsFrequencyAndLevel) {
    const SineCase c = GetParam();
    const double whole = std::trunc(c.speed);
    const double filter_speed = (whole == 2 || whole == 4 || whole == 8) ? whole : 1.0;
    const SincTable expected_filter =
        sinc_table(0.45 * std::min(c.rate / (kEmulationRate * filter_speed), 1.0));
    const GainRange gain = phase_gains(expected_filter, c.hz / kEmulationRate);

    constexpr double kAmplitude = 0.5;
    SincResampler resampler(c.rate);
    SineSource source(c.hz, kAmplitude);
    Ring<float> ring;
    const auto target = static_cast<std::size_t>(4096 * c.speed);

    const std::size_t warmup = 64;
    const std::size_t count = c.rate / 2;
    double sum_squares = 0.0;
    float peak = 0.0f;
    std::size_t crossings = 0;
    float previous = 0.0f;
    for (std::size_t i = 0; i < warmup + count; ++i) {
        source.top_up(ring, target);
        const auto [left, right] = resampler.next(ring, c.speed);
        ASSERT_FLOAT_EQ(left, -right);
        if (i < warmup) {
            previous = left;
            continue;
        }
        sum_squares += static_cast<double>(left) * left;
        peak = std::max(peak, std::fabs(left));
        if ((left >= 0.0f) != (previous >= 0.0f)) ++crossings;
        previous = left;
    }
    const double rms = std::sqrt(sum_squares / count);
    const double out_hz = c.hz * c.speed;
    const bool passes = out_hz < 0.45 * c.rate && gain.low > 0.5;
    SCOPED_TRACE(::testing::Message() << c.rate << " Hz, speed " << c.speed << ", " << c.hz
                                      << " Hz in; filter gain " << gain.low << ".." << gain.high);
    EXPECT_LE(peak, kAmplitude * gain.high + 1e-4);
    if (passes) {
        EXPECT_GE(rms, kAmplitude * gain.low / std::sqrt(2.0) * 0.99);
        // The fill stays within a pair of the target, so rate control moves
        // the rate by at most 0.02 / 4096; two crossings of slack for the
        // ends of the window.
        const double expected = 2.0 * out_hz * count / c.rate;
        EXPECT_NEAR(static_cast<double>(crossings), expected, 2.0 + expected * 1e-5);
    }
}

INSTANTIATE_TEST_SUITE_P(Rates, ResamplerSine,
                         ::testing::Values(SineCase{48000, 1, 1000}, SineCase{44100, 1, 440},
                                           SineCase{32000, 1, 3000}, SineCase{96000, 1, 12000},
                                           SineCase{48000, 1, 15000}, SineCase{48000, 2, 2000},
                                           SineCase{48000, 3, 1500}, SineCase{44100, 4, 1000},
                                           SineCase{48000, 8, 500},
                                           // stopband: only the filter's leakage is left
                                           SineCase{48000, 1, 30000}, SineCase{48000, 2, 20000},
                                           SineCase{32000, 1, 24000}));

struct RateCase {
    double speed;
    double fill_factor;  // ring fill held at this multiple of the target
    double rate_factor;  // expected consumption relative to 65536 / rate x speed
};

class ResamplerRate : public ::testing::TestWithParam<RateCase> {};

TEST_P(ResamplerRate, ConsumptionFollowsFill) {
    const RateCase c = GetParam();
    constexpr u32 kRate = 48000;
    SincResampler resampler(kRate);
    SineSource source(1000, 0.5);
    Ring<float> ring;
    const auto fill = static_cast<std::size_t>(4096 * c.speed * c.fill_factor);
    source.top_up(ring, fill);
    const u64 start = source.produced();
    const std::size_t outputs = kRate;
    for (std::size_t i = 0; i < outputs; ++i) {
        resampler.next(ring, c.speed);
        source.top_up(ring, fill);
    }
    const double consumed = static_cast<double>(source.produced() - start);
    const double expected = outputs * (65536.0 / kRate) * c.speed * c.rate_factor;
    EXPECT_NEAR(consumed, expected, 2.0) << "speed " << c.speed << " fill " << c.fill_factor;
}

INSTANTIATE_TEST_SUITE_P(Fills, ResamplerRate,
                         ::testing::Values(RateCase{1, 1.0, 1.0}, RateCase{1, 2.0, 1.02},
                                           RateCase{1, 5.0, 1.02}, RateCase{1, 0.5, 0.99},
                                           RateCase{3, 1.0, 1.0}, RateCase{2, 1.5, 1.01}));

// A producer at exactly the nominal rate: starting empty or overfull, the
// fill settles at the target. The fill error decays with a time constant of
// target / (0.02 x step) output frames.
TEST(ResamplerRate, FillSettlesAtTarget) {
    constexpr u32 kRate = 48000;
    constexpr double kTarget = 4096.0;
    const double step = 65536.0 / kRate;
    const double tau = kTarget / (0.02 * step);
    for (const double start_fill : {0.0, 3.0 * kTarget}) {
        SincResampler resampler(kRate);
        Ring<float> ring;
        const auto push_pair = [&ring] {
            if (ring.size() + 2 > ring.capacity()) ring.reserve(2 * ring.capacity() + 2);
            ring.push_back(0.1f);
            ring.push_back(0.1f);
        };
        for (std::size_t i = 0; i < static_cast<std::size_t>(start_fill); ++i) push_pair();
        double owed = 0.0;
        const auto outputs = static_cast<std::size_t>(8 * tau);
        for (std::size_t i = 0; i < outputs; ++i) {
            owed += step;
            for (; owed >= 1.0; owed -= 1.0) push_pair();
            resampler.next(ring, 1.0);
        }
        // e^-8 of the starting error, plus a few pairs of jitter.
        const double error = std::fabs(ring.size() / 2.0 - kTarget);
        EXPECT_LT(error, std::fabs(start_fill - kTarget) * std::exp(-8.0) + 4.0)
            << "start " << start_fill;
    }
}

TEST(SincResampler, DryRingHoldsLastSample) {
    SincResampler never_fed(48000);
    Ring<float> ring;
    for (int i = 0; i < 100; ++i) {
        const auto [l, r] = never_fed.next(ring, 1.0);
        ASSERT_EQ(l, 0.0f);
        ASSERT_EQ(r, 0.0f);
    }
    SincResampler fed(48000);
    ring.reserve(200);
    for (int i = 0; i < 50; ++i) {
        ring.push_back(0.25f);
        ring.push_back(-0.5f);
    }
    for (int i = 0; i < 2000; ++i) {
        const auto [l, r] = fed.next(ring, 1.0);
        if (i >= 20) {
            ASSERT_NEAR(l, 0.25f, 1e-6) << i;
            ASSERT_NEAR(r, -0.5f, 1e-6) << i;
        }
    }
    EXPECT_TRUE(ring.empty());
}

// Feeds a FIFO synth so that its queue holds `fill` events of a square wave
// (+-amplitude, each held `period` cycles).
struct SquareSource {
    s8 amplitude;
    u32 period;
    u64 produced = 0;
    void top_up(Ring<FifoEvent>& queue, std::size_t fill) {
        queue.reserve(fill + 1);
        while (queue.size() < fill) {
            const s8 v = (produced & 1) ? static_cast<s8>(-amplitude) : amplitude;
            queue.push_back(FifoEvent{v, period});
            ++produced;
        }
    }
};

TEST(FifoSynth, SingleEventStepsToItsLevelThenLeaks) {
    FifoSynth synth(48000);
    Ring<FifoEvent> queue;
    queue.reserve(1);
    queue.push_back(FifoEvent{64, 512});
    std::vector<float> out;
    for (int i = 0; i < 200; ++i) out.push_back(synth.next(queue, 1.0));
    EXPECT_TRUE(queue.empty());
    EXPECT_EQ(out[0], 0.0f);
    // The band-limited step is spread over 24 outputs around its boundary;
    // it is whole by output 26 (it may begin one output late), then leaks.
    EXPECT_NEAR(out[26], 0.125f, 0.125f * 0.005f);
    for (int i = 30; i < 199; ++i) {
        EXPECT_NEAR(out[i + 1] / out[i], 0.9999f, 1e-6) << i;
    }
}

TEST(FifoSynth, SquareWaveKeepsFrequencyAndLevel) {
    constexpr u32 kRate = 48000;
    // 16384-cycle events make a 512 Hz square; its target queue fill is
    // 16777216 / 16384 / 16 = 64 events.
    SquareSource source{64, 16384};
    FifoSynth synth(kRate);
    Ring<FifoEvent> queue;
    std::vector<double> crossings;  // in output samples, interpolated
    float previous = 0.0f;
    float peak = 0.0f;
    const std::size_t warmup = 2000;
    const std::size_t count = kRate;
    for (std::size_t i = 0; i < warmup + count; ++i) {
        source.top_up(queue, 64);
        const float v = synth.next(queue, 1.0);
        if (i >= warmup) {
            if ((v >= 0.0f) != (previous >= 0.0f)) {
                crossings.push_back(static_cast<double>(i) - 1.0 + previous / (previous - v));
            }
            peak = std::max(peak, std::fabs(v));
        }
        previous = v;
    }
    EXPECT_NEAR(static_cast<double>(crossings.size()), 2.0 * 512, 2.0);
    // Each edge is placed at its sub-sample position: the edges fall every
    // 16384 cycles = 46.875 output samples, whatever their phase against the
    // output clock. (Linear interpolation across a band-limited edge errs by
    // a few hundredths of a sample; an edge placed at the wrong phase errs by
    // up to a whole sample.)
    const double spacing = 16384.0 * kRate / 16777216.0;
    double worst = 0.0;
    for (std::size_t i = 1; i < crossings.size(); ++i) {
        worst = std::max(worst, std::fabs(crossings[i] - crossings[i - 1] - spacing));
    }
    EXPECT_LT(worst, 0.15);
    // Levels +-0.125; each 0.25 jump overshoots by at most the largest
    // overshoot of a step through the synth's table (about 13 % at cutoff
    // 0.45 and half-sample phase); the leak moves a level by up to
    // 0.125 x 1e-4 per output, 47 outputs per half period.
    const SincTable table = sinc_table(0.45);
    double overshoot = 0.0;
    for (std::size_t p = 0; p < kSincRows; ++p) {
        double sum = 0.0;
        for (const float tap : table.row(p)) overshoot = std::max(overshoot, (sum += tap) - 1.0);
    }
    EXPECT_GT(peak, 0.125f * 0.99f);
    EXPECT_LT(peak, 0.125 + 0.25 * overshoot + 0.125 * 47 * 1e-4);
}

TEST(FifoSynth, ConsumptionFollowsQueueFill) {
    constexpr u32 kRate = 48000;
    struct Case {
        std::size_t fill;  // the target for 16384-cycle events is 64
        double rate_factor;
    };
    for (const Case c : {Case{64, 1.0}, Case{128, 1.02}, Case{32, 0.99}}) {
        SquareSource source{32, 16384};
        FifoSynth synth(kRate);
        Ring<FifoEvent> queue;
        source.top_up(queue, c.fill);
        const u64 start = source.produced;
        for (std::size_t i = 0; i < kRate; ++i) {
            synth.next(queue, 1.0);
            source.top_up(queue, c.fill);
        }
        const double consumed = static_cast<double>(source.produced - start);
        EXPECT_NEAR(consumed, 16777216.0 / 16384 * c.rate_factor, 2.0) << "fill " << c.fill;
    }
}

// With one-cycle events the synth ends about (0.98 x 16777216 / rate) of them
// per output: the queue is far below its target of 2^20 events, so rate
// control slows it by 2 percent. (A zero period taken at face value would
// never end an event.)
TEST(FifoSynth, ZeroPeriodCountsAsOneCycle) {
    constexpr u32 kRate = 48000;
    FifoSynth synth(kRate);
    Ring<FifoEvent> queue;
    queue.reserve(5000);
    for (int i = 0; i < 5000; ++i) queue.push_back(FifoEvent{static_cast<s8>(i & 1 ? 8 : -8), 0});
    synth.next(queue, 1.0);
    synth.next(queue, 1.0);  // the first event ends here and sets the period
    const std::size_t before = queue.size();
    for (int i = 0; i < 10; ++i) synth.next(queue, 1.0);
    const double expected = 10 * 0.98 * 16777216.0 / kRate;
    EXPECT_NEAR(static_cast<double>(before - queue.size()), expected, 2.0);
}

}  // namespace
}  // namespace zolvak::audio
