/*
 * Converts emulation audio to the device rate with windowed-sinc filters. SincResampler shifts
 * 65,536 Hz stereo pairs into a 24-tap window and reads it at a fractional phase, taking a
 * narrower filter at speeds 2, 4 and 8. FifoSynth turns each FIFO level change into a band-limited
 * impulse in a circular accumulator, which a leaky integrator sums back into steps. Both scale
 * their consumption by steer_rate so their input fill drifts towards a target.
 */
#include "audio/resample.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace zolvak::audio {
namespace {

constexpr double kRateSwing = 0.02;
constexpr double kFifoMinTargetEvents = 64.0;
constexpr double kFifoTargetSeconds = 1.0 / 16.0;
constexpr float kLeak = 0.9999f;
constexpr double kCutoffFraction = 0.45;
constexpr double kFifoLevelScale = 1.0 / 512.0;  // an s8 sample peaks at +-0.25

}  // namespace

// Example: fill 6144 against target 4096 gives d = 0.5 and a factor of 1.01; an empty ring gives
// 0.98, and a fill of twice the target or more gives 1.02.
double steer_rate(std::size_t fill, double target) {
    const double d = std::clamp((static_cast<double>(fill) - target) / target, -1.0, 1.0);
    return 1.0 + kRateSwing * d;
}

SincTable::SincTable(double cutoff) : taps_(kSincRows * kSincTaps) {
    constexpr double kPi = std::numbers::pi;
    constexpr double kHalfWidth = 12.0;
    for (std::size_t p = 0; p < kSincRows; ++p) {
        std::array<double, kSincTaps> raw{};
        double sum = 0.0;
        for (std::size_t k = 0; k < kSincTaps; ++k) {
            // Row 0 centres on tap 11 and row 128 on tap 12; the Hann window reaches zero 12 taps
            // from the centre.
            const double x = static_cast<double>(k) - 11.0 - static_cast<double>(p) / kSincPhases;
            const double ideal =
                std::abs(x) < 1e-9 ? 2.0 * cutoff : std::sin(2.0 * kPi * cutoff * x) / (kPi * x);
            const double window =
                std::abs(x) < kHalfWidth ? (std::cos(kPi * x / kHalfWidth) + 1.0) / 2.0 : 0.0;
            raw[k] = ideal * window;
            sum += raw[k];
        }
        // Dividing by the row's sum gives every phase a gain of 1 on a held level, so changing
        // rows does not move the DC level.
        for (std::size_t k = 0; k < kSincTaps; ++k) {
            taps_[p * kSincTaps + k] = static_cast<float>(raw[k] / sum);
        }
    }
}

SincTable sinc_table(double cutoff) {
    return SincTable(cutoff);
}

FilterBank ff_filter_bank(u32 rate) {
    const auto cutoff = [rate](double speed) {
        // At 48,000 Hz and speed 2 the input runs at 131,072 Hz, so the cutoff is 0.45 x
        // 48000/131072, about 0.165 of the input rate.
        return kCutoffFraction * std::min(rate / (kEmulationRate * speed), 1.0);
    };
    return {sinc_table(cutoff(2)), sinc_table(cutoff(4)), sinc_table(cutoff(8))};
}

double resampler_cutoff(u32 rate) {
    return kCutoffFraction * std::min(static_cast<double>(rate) / kEmulationRate, 1.0);
}

SincResampler::SincResampler(u32 rate)
    : table_(resampler_cutoff(rate)),
      bank_(ff_filter_bank(rate)),
      step_(static_cast<double>(kEmulationRate) / rate) {}

const SincTable& SincResampler::filter_for(double speed) const {
    // Clamping keeps the cast defined; only the whole part picks the filter, so speed 2.5 takes
    // the speed-2 bank and speed 3 the speed-1 table.
    const double whole = std::clamp(std::trunc(speed), 0.0, 4294967295.0);
    switch (static_cast<u32>(whole)) {
        case 2:
            return bank_[0];
        case 4:
            return bank_[1];
        case 8:
            return bank_[2];
        default:
            return table_;
    }
}

std::array<float, 2> SincResampler::next(Ring<float>& ring, double speed, double target) {
    // At 48,000 Hz and speed 1, step_ is about 1.365, so each output pair shifts in one or two
    // input pairs.
    pos_ += steer_rate(ring.size() / 2, target * speed) * step_ * speed;

    while (pos_ >= 1.0) {
        pos_ -= 1.0;
        // A dry ring repeats the newest pair, so a stalled producer holds the
        // last level instead of dropping to silence with a click.
        float left = window_left_[kSincTaps - 1];
        float right = window_right_[kSincTaps - 1];
        if (ring.size() >= 2) {
            left = ring.pop_front();
            right = ring.pop_front();
        } else if (ring.size() == 1) {
            // A single stray value is discarded so the ring stays aligned on whole pairs.
            ring.pop_front();
        }
        std::copy(window_left_.begin() + 1, window_left_.end(), window_left_.begin());
        std::copy(window_right_.begin() + 1, window_right_.end(), window_right_.begin());
        window_left_[kSincTaps - 1] = left;
        window_right_[kSincTaps - 1] = right;
    }

    const auto row = filter_for(speed).row(static_cast<std::size_t>(pos_ * kSincPhases));
    float left = 0.0f;
    float right = 0.0f;
    for (std::size_t k = 0; k < kSincTaps; ++k) {
        left += window_left_[k] * row[k];
        right += window_right_[k] * row[k];
    }
    return {left, right};
}

FifoSynth::FifoSynth(u32 rate)
    : table_(kCutoffFraction), step_(static_cast<double>(kCpuClock) / rate) {}

float FifoSynth::next(Ring<FifoEvent>& queue, double speed) {
    // Target: the events that 1/16 s of the current timer period would give.
    const double target = std::max(kCpuClock / period_ * kFifoTargetSeconds, kFifoMinTargetEvents);
    // At period 512 the target is 2048 events; periods above 16,384 ticks fall to the 64-event
    // floor.
    const double advance = steer_rate(queue.size(), target) * speed * step_;

    remaining_ -= advance;
    // Each pass ends one event and adds at least 1 tick, so the loop always ends.
    while (remaining_ <= 0.0) {
        float level = level_;
        if (!queue.empty()) {
            const FifoEvent event = queue.pop_front();
            level = static_cast<float>(event.sample * kFifoLevelScale);
            period_ = std::max<double>(event.period, 1.0);
        }
        if (level != level_) {
            // The event boundary lies at fraction q of this output sample;
            // the step is spread over the next 24 samples.
            const double q = std::clamp(remaining_ / advance + 1.0, 0.0, 1.0);
            // acc_ receives the filter's impulse, which the integrator below turns into a
            // band-limited step of `height`; the 24 taps fit in the 48 slots ahead of index_.
            const auto row = table_.row(static_cast<std::size_t>(q * kSincPhases));
            const float height = level - level_;
            for (std::size_t i = 0; i < kSincTaps; ++i) {
                acc_[(index_ + i) % kSlots] += row[i] * height;
            }
        }
        remaining_ += period_;
        level_ = level;
    }

    // A leak of 0.9999 per sample fades a held level with a time constant of 10,000 output
    // samples; the slot is zeroed so it can take impulses again 48 samples later.
    out_ = out_ * kLeak + acc_[index_];
    acc_[index_] = 0.0f;
    index_ = (index_ + 1) % kSlots;
    return out_;
}

}  // namespace zolvak::audio
