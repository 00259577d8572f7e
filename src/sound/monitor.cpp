#include "sound/monitor.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace zolvak::sound {
namespace {

// One-pole smoothing of the absolute levels, per sample.
constexpr float kSmoothing = 0.0075f;

// Below this mean hardware level the window is silence: no verdict.
constexpr double kSilence = 0.002;
// A hardware envelope flatter than this has no shape to compare.
constexpr double kFlatVariance = 1e-10;
// A lane whose segment varies less than this is left out of the correlation.
constexpr double kFlatLane = 1e-12;

// Lag search: entries kLagMax .. kWindow - kLagMax - 1 of the hardware window
// against the shadow window shifted by -kLagMax .. +kLagMax in steps of 2.
constexpr int kLagMax = 56;
constexpr int kLagStep = 2;
constexpr std::size_t kSegmentStart = kLagMax;
constexpr std::size_t kSegmentLength = kMonitorWindow - 2 * kLagMax;  // 912

// Ratio thresholds are the single-precision values compared in double, as the
// ratio itself is a double.
constexpr double as_f32(double v) {
    return static_cast<double>(static_cast<float>(v));
}
constexpr double kMatchLow = as_f32(0.85);
constexpr double kMatchHigh = as_f32(1.15);
constexpr double kCalibrateLow = as_f32(0.2);
constexpr double kCalibrateHigh = as_f32(5.0);
constexpr double kBandLow = as_f32(0.55);
constexpr double kBandHigh = as_f32(1.6);
constexpr float kShapeMatch = 0.7f;  // correlation to level-match or calibrate
constexpr float kShapeGood = 0.5f;   // correlation of a good verdict
constexpr u32 kMaxRatioSamples = 6;
constexpr double kCalibrationSpread = 0.1;
constexpr float kGainMin = 0.25f;
constexpr float kGainMax = 4.0f;
constexpr u32 kPauseAfter = 2;  // a bad run above this pauses

double mean_level(const std::vector<LanePair>& window) {
    double sum[2] = {0.0, 0.0};
    for (const LanePair& p : window) {
        sum[0] += p[0];
        sum[1] += p[1];
    }
    const double n = static_cast<double>(window.size());
    return (sum[0] / n + sum[1] / n) / 2.0;
}

double variance(const std::vector<LanePair>& window) {
    const double n = static_cast<double>(window.size());
    double total = 0.0;
    for (std::size_t lane = 0; lane < 2; ++lane) {
        double sum = 0.0;
        for (const LanePair& p : window) sum += p[lane];
        const double mean = sum / n;
        for (const LanePair& p : window) {
            const double d = p[lane] - mean;
            total += d * d;
        }
    }
    return total / n;
}

// Pearson correlation of one lane of the hardware segment with the shadow
// window shifted by `lag` entries; none when either side is flat.
std::optional<double> lane_correlation(const std::vector<LanePair>& hw,
                                       const std::vector<LanePair>& shadow, std::size_t lane,
                                       int lag) {
    const std::size_t shadow_start =
        static_cast<std::size_t>(static_cast<int>(kSegmentStart) - lag);
    double hw_sum = 0.0;
    double sh_sum = 0.0;
    for (std::size_t k = 0; k < kSegmentLength; ++k) {
        hw_sum += hw[kSegmentStart + k][lane];
        sh_sum += shadow[shadow_start + k][lane];
    }
    const double hw_mean = hw_sum / kSegmentLength;
    const double sh_mean = sh_sum / kSegmentLength;
    double sxy = 0.0;
    double sxx = 0.0;
    double syy = 0.0;
    for (std::size_t k = 0; k < kSegmentLength; ++k) {
        const double x = hw[kSegmentStart + k][lane] - hw_mean;
        const double y = shadow[shadow_start + k][lane] - sh_mean;
        sxy += x * y;
        sxx += x * x;
        syy += y * y;
    }
    if (!(sxx > kFlatLane) || !(syy > kFlatLane)) return std::nullopt;
    return sxy / std::sqrt(sxx * syy);
}

// Best correlation over the lags; 0 when no lag had a lane to compare.
float best_correlation(const std::vector<LanePair>& hw, const std::vector<LanePair>& shadow) {
    if (variance(hw) <= kFlatVariance) return 1.0f;
    std::optional<double> best;
    for (int lag = -kLagMax; lag <= kLagMax; lag += kLagStep) {
        double sum = 0.0;
        int lanes = 0;
        for (std::size_t lane = 0; lane < 2; ++lane) {
            if (const auto c = lane_correlation(hw, shadow, lane, lag)) {
                sum += *c;
                ++lanes;
            }
        }
        if (lanes == 0) continue;
        const double value = sum / lanes;
        if (std::isnan(value)) continue;
        if (!best || value > *best) best = value;
    }
    return best ? static_cast<float>(*best) : 0.0f;
}

}  // namespace

ShadowMonitor::ShadowMonitor() {
    hw_window.reserve(kMonitorWindow);
    shadow_window.reserve(kMonitorWindow);
}

Verdict ShadowMonitor::observe(LanePair hw, LanePair shadow) {
    for (std::size_t lane = 0; lane < 2; ++lane) {
        hw_level[lane] += kSmoothing * std::fabs(hw[lane]) - kSmoothing * hw_level[lane];
        shadow_level[lane] +=
            kSmoothing * std::fabs(shadow[lane]) - kSmoothing * shadow_level[lane];
    }
    if (++tick < kMonitorTickSamples) return Verdict::None;
    tick = 0;
    hw_window.push_back(hw_level);
    shadow_window.push_back(shadow_level);
    if (hw_window.size() < kMonitorWindow) return Verdict::None;
    return judge();
}

Verdict ShadowMonitor::judge() {
    const double hw_mean = mean_level(hw_window);
    if (!(hw_mean >= kSilence)) {
        // Silence says nothing about the shadow: every run stays as it was.
        hw_window.clear();
        shadow_window.clear();
        return Verdict::None;
    }
    const double shadow_mean = mean_level(shadow_window);
    const float c = best_correlation(hw_window, shadow_window);
    hw_window.clear();
    shadow_window.clear();
    const double q = shadow_mean / hw_mean;
    corr = c;
    ratio = static_cast<float>(q);

    const bool level_match = q >= kMatchLow && q <= kMatchHigh;
    if (!calibrated && c >= kShapeMatch && level_match) level_matched = true;

    if (!calibrated && !level_matched && c >= kShapeMatch && q >= kCalibrateLow && !level_match &&
        ratio_count < kMaxRatioSamples && q <= kCalibrateHigh) {
        // The shapes agree but the levels differ: collect the ratio and,
        // once three agree within 10 %, correct the gain by their mean.
        ratio_samples[ratio_count < 3 ? ratio_count : ratio_count - 3] = static_cast<float>(q);
        ++ratio_count;
        if (ratio_count >= 3) {
            const double m = (double{ratio_samples[0]} + ratio_samples[1] + ratio_samples[2]) / 3.0;
            const bool steady =
                std::all_of(ratio_samples.begin(), ratio_samples.end(),
                            [m](float s) { return std::fabs(s / m - 1.0) < kCalibrationSpread; });
            if (steady) {
                gain = std::clamp(static_cast<float>(gain / m), kGainMin, kGainMax);
                calibrated = true;
                bad_run = 0;
            }
        }
        return Verdict::None;
    }

    const bool in_band = q >= kBandLow && q <= kBandHigh;
    const bool good = c >= kShapeGood && in_band;
    if (proven) {
        if (good) {
            if (bad_run > 0) --bad_run;
        } else if (++bad_run > kPauseAfter) {
            pause_reason = fmt::format(
                "shadow/canon correlation {:.2f}, level ratio {:.2f} (driver variant or "
                "unsupported feature)",
                c, q);
            proven = false;
            good_run = 0;
            bad_run = 0;
            need = std::min(2 * need, kMonitorMaxNeed);
            ++pauses;
        }
    } else if (good) {
        if (++good_run >= need) {
            proven = true;
            bad_run = 0;
        }
    } else {
        good_run = 0;
    }
    if (good) return Verdict::Good;
    return c < kShapeGood && in_band ? Verdict::Uncorrelated : Verdict::Other;
}

}  // namespace zolvak::sound
