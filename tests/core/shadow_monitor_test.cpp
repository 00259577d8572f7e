// ShadowMonitor: when a shadow's envelope counts as matching the hardware's,
// calibration of its gain, and the pauses of a proven shadow.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sound/monitor.hpp"

namespace zolvak::sound {
namespace {

constexpr u64 kSecond = u64{kMonitorTickSamples} * kMonitorWindow;  // calls per verdict
constexpr u64 kEntry = kMonitorTickSamples;

// A level that jumps between pseudo-random values every four window entries,
// so that the envelope has shape but no likeness to itself a few entries
// away. `seed` picks one of several independent patterns.
float pattern(u64 sample, u32 seed) {
    u32 x = static_cast<u32>(sample / (4 * kEntry)) * 2654435761u + seed * 0x9E3779B9u;
    x ^= x >> 15;
    x *= 0x85EBCA6Bu;
    x ^= x >> 13;
    return 0.1f + 0.8f * static_cast<float>(x & 0xFFFF) / 65535.0f;
}

// Signals fed for one verdict: the hardware lanes and the shadow lanes as
// functions of the sample number.
struct Signals {
    float (*hw_a)(u64);
    float (*hw_b)(u64);
    float (*shadow_l)(u64);
    float (*shadow_r)(u64);
};

float hw_a(u64 t) {
    return pattern(t, 1);
}
float hw_b(u64 t) {
    return pattern(t, 2);
}
float zero(u64) {
    return 0.0f;
}
float same_a(u64 t) {
    return hw_a(t);
}
float same_b(u64 t) {
    return hw_b(t);
}
float other_a(u64 t) {
    return pattern(t, 7);
}  // unrelated shape, same level
float other_b(u64 t) {
    return pattern(t, 8);
}
float loud_a(u64 t) {
    return 1.5f * hw_a(t);
}
float loud_b(u64 t) {
    return 1.5f * hw_b(t);
}
float louder_a(u64 t) {
    return 2.5f * hw_a(t);
}
float louder_b(u64 t) {
    return 2.5f * hw_b(t);
}
float quiet_other_a(u64 t) {
    return other_a(t) / 3.0f;
}
float quiet_other_b(u64 t) {
    return other_b(t) / 3.0f;
}
float late20_a(u64 t) {
    return t >= 20 * kEntry ? hw_a(t - 20 * kEntry) : 0.0f;
}
float late20_b(u64 t) {
    return t >= 20 * kEntry ? hw_b(t - 20 * kEntry) : 0.0f;
}
float late60_a(u64 t) {
    return t >= 60 * kEntry ? hw_a(t - 60 * kEntry) : 0.0f;
}
float late60_b(u64 t) {
    return t >= 60 * kEntry ? hw_b(t - 60 * kEntry) : 0.0f;
}
// As loud as both hardware lanes together (the patterns average 0.5), with
// the shape of the first.
float raised_a(u64 t) {
    return hw_a(t) + 0.5f;
}

constexpr Signals kMatching{hw_a, hw_b, same_a, same_b};
constexpr Signals kUnrelated{hw_a, hw_b, other_a, other_b};             // verdict 1
constexpr Signals kTooQuiet{quiet_other_a, quiet_other_b, hw_a, hw_b};  // verdict 0
constexpr Signals kLoud{hw_a, hw_b, loud_a, loud_b};
constexpr Signals kLouder{hw_a, hw_b, louder_a, louder_b};

// Feeds one verdict's worth of samples, the signs alternating as audio
// does, and returns the last call's verdict. Every earlier call of the
// second must give no verdict.
Verdict feed(ShadowMonitor& m, const Signals& s, u64& t) {
    Verdict last = Verdict::None;
    for (u64 k = 0; k < kSecond; ++k, ++t) {
        const float sign = (t & 1) ? -1.0f : 1.0f;
        last = m.observe({sign * s.hw_a(t), sign * s.hw_b(t)},
                         {sign * s.shadow_l(t), sign * s.shadow_r(t)});
        if (k + 1 < kSecond && last != Verdict::None) {
            ADD_FAILURE() << "verdict before the window filled, call " << k;
            return last;
        }
    }
    return last;
}

TEST(ShadowMonitor, FirstVerdictAfterOneSecondProvesAMatchingShadow) {
    ShadowMonitor m;
    u64 t = 0;
    EXPECT_EQ(feed(m, kMatching, t), Verdict::Good);
    EXPECT_GT(m.corr, 0.99f);
    EXPECT_NEAR(m.ratio, 1.0f, 1e-4);
    EXPECT_TRUE(m.level_matched);
    EXPECT_TRUE(m.proven) << "one good verdict is enough at first";
    EXPECT_FALSE(m.calibrated);
    EXPECT_EQ(m.gain, 1.0f);
    EXPECT_TRUE(m.hw_window.empty());
    EXPECT_TRUE(m.shadow_window.empty());
}

TEST(ShadowMonitor, ShapeAndLevelDecideTheVerdict) {
    struct Case {
        const char* name;
        Signals signals;
        Verdict verdict;
        bool shapes_match;
    };
    const Case cases[] = {
        {"shadow 20 entries late", {hw_a, hw_b, late20_a, late20_b}, Verdict::Good, true},
        {"shadow 60 entries late", {hw_a, hw_b, late60_a, late60_b}, Verdict::Uncorrelated, false},
        {"unrelated shape", kUnrelated, Verdict::Uncorrelated, false},
        {"unrelated and three times too quiet", kTooQuiet, Verdict::Other, false},
        // The flat second shadow lane has nothing to correlate: only the
        // first lanes count.
        {"second shadow lane silent", {hw_a, hw_b, raised_a, zero}, Verdict::Good, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ShadowMonitor m;
        m.need = 16;  // keep the monitor from proving, which would not change the verdict
        u64 t = 0;
        EXPECT_EQ(feed(m, c.signals, t), c.verdict);
        if (c.shapes_match) {
            EXPECT_GT(m.corr, 0.9f);
        } else {
            EXPECT_LT(m.corr, 0.5f);
        }
        EXPECT_EQ(m.good_run, c.verdict == Verdict::Good ? 1u : 0u);
    }
}

TEST(ShadowMonitor, FlatHardwareLevelCorrelatesFully) {
    struct Case {
        float shadow_scale;
        Verdict verdict;
    };
    for (const Case c : {Case{1.0f, Verdict::Good}, Case{3.0f, Verdict::Other}}) {
        ShadowMonitor m;
        m.need = 16;
        m.calibrated = true;        // a ratio of 3 would otherwise be a calibration sample
        m.hw_level = {0.5f, 0.5f};  // already settled: the window is exactly flat
        for (u64 t = 0; t < kSecond; ++t) {
            const float level = c.shadow_scale * other_a(t);
            const Verdict v = m.observe({0.5f, -0.5f}, {level, level});
            if (t + 1 == kSecond) {
                EXPECT_EQ(v, c.verdict) << c.shadow_scale;
            }
        }
        EXPECT_EQ(m.corr, 1.0f);
    }
}

TEST(ShadowMonitor, SilenceGivesNoVerdictAndKeepsTheRuns) {
    ShadowMonitor m;
    m.need = 4;
    m.good_run = 2;
    for (u64 t = 0; t < kSecond; ++t) {
        const float a = (t & 1) ? -0.0019f : 0.0019f;
        EXPECT_EQ(m.observe({a, a}, {0.5f, 0.5f}), Verdict::None);
    }
    EXPECT_EQ(m.good_run, 2u);
    EXPECT_TRUE(m.hw_window.empty());
    EXPECT_TRUE(m.shadow_window.empty());
    EXPECT_EQ(m.corr, 0.0f);
}

TEST(ShadowMonitor, CalibratesOnceThreeRatiosAgree) {
    struct Case {
        const char* name;
        std::vector<const Signals*> seconds;
        bool calibrated;
        float gain;
        u32 ratio_count;
        Verdict last;
    };
    const Case cases[] = {
        {"steady 1.5", {&kLoud, &kLoud, &kLoud}, true, 1.0f / 1.5f, 3, Verdict::None},
        {"1.5 1.5 2.5", {&kLoud, &kLoud, &kLouder}, false, 1.0f, 3, Verdict::None},
        // The fourth and fifth ratios replace the first two: 2.5 2.5 2.5.
        {"then 2.5 twice",
         {&kLoud, &kLoud, &kLouder, &kLouder, &kLouder},
         true,
         0.4f,
         5,
         Verdict::None},
        // Six samples that never agree: the seventh second is a plain verdict.
        {"never agreeing",
         {&kLoud, &kLouder, &kLoud, &kLouder, &kLoud, &kLouder, &kLouder},
         false,
         1.0f,
         6,
         Verdict::Other},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ShadowMonitor m;
        u64 t = 0;
        Verdict last = Verdict::None;
        for (const Signals* s : c.seconds) last = feed(m, *s, t);
        EXPECT_EQ(last, c.last);
        EXPECT_EQ(m.calibrated, c.calibrated);
        EXPECT_NEAR(m.gain, c.gain, 1e-3);
        EXPECT_EQ(m.ratio_count, c.ratio_count);
        EXPECT_FALSE(m.level_matched);
        EXPECT_FALSE(m.proven);
    }
}

TEST(ShadowMonitor, ALevelMatchBeforeCalibrationKeepsTheGain) {
    ShadowMonitor m;
    u64 t = 0;
    ASSERT_EQ(feed(m, kMatching, t), Verdict::Good);
    ASSERT_TRUE(m.level_matched);
    // Later steady ratios are no longer calibration samples: plain verdicts.
    EXPECT_EQ(feed(m, kLoud, t), Verdict::Good);
    EXPECT_EQ(feed(m, kLouder, t), Verdict::Other);
    EXPECT_EQ(m.ratio_count, 0u);
    EXPECT_EQ(m.gain, 1.0f);
}

TEST(ShadowMonitor, ThreeNetBadVerdictsPauseAProvenShadow) {
    ShadowMonitor m;
    m.proven = true;
    m.calibrated = true;
    u64 t = 0;
    struct Step {
        const Signals* signals;
        u32 bad_run;
    };
    for (const Step s :
         {Step{&kUnrelated, 1}, Step{&kMatching, 0}, Step{&kUnrelated, 1}, Step{&kTooQuiet, 2}}) {
        feed(m, *s.signals, t);
        EXPECT_EQ(m.bad_run, s.bad_run);
        EXPECT_TRUE(m.proven);
    }
    EXPECT_EQ(feed(m, kUnrelated, t), Verdict::Uncorrelated);
    EXPECT_FALSE(m.proven);
    EXPECT_EQ(m.pauses, 1u);
    EXPECT_EQ(m.need, 2u);
    EXPECT_EQ(m.bad_run, 0u);
    EXPECT_EQ(m.good_run, 0u);
    ASSERT_TRUE(m.pause_reason.has_value());
    EXPECT_EQ(*m.pause_reason,
              fmt::format("shadow/canon correlation {:.2f}, level ratio {:.2f} (driver variant "
                          "or unsupported feature)",
                          m.corr, m.ratio));

    // Back to proven only after `need` good verdicts in a row.
    EXPECT_EQ(feed(m, kMatching, t), Verdict::Good);
    EXPECT_FALSE(m.proven);
    EXPECT_EQ(feed(m, kMatching, t), Verdict::Good);
    EXPECT_TRUE(m.proven);
}

TEST(ShadowMonitor, EachPauseDoublesTheGoodRunNeededUpToSixteen) {
    struct Case {
        u32 need;
        u32 after;
    };
    for (const Case c : {Case{1, 2}, Case{2, 4}, Case{4, 8}, Case{8, 16}, Case{16, 16}}) {
        ShadowMonitor m;
        m.calibrated = true;
        m.proven = true;
        m.need = c.need;
        m.bad_run = 2;
        m.pauses = 4;
        u64 t = 0;
        feed(m, kTooQuiet, t);
        EXPECT_FALSE(m.proven);
        EXPECT_EQ(m.need, c.after) << c.need;
        EXPECT_EQ(m.pauses, 5u);
    }
}

}  // namespace
}  // namespace zolvak::sound
