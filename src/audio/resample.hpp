#pragma once
// Band-limited resampling of emulation audio to the device rate.
//
// Two kinds of source reach the output mixer: stereo sample rings at
// 65,536 Hz (PSG, engine shadow), which a SincResampler converts, and the
// Direct Sound FIFO event queues, whose held samples change at timer-driven
// moments; a FifoSynth rebuilds that staircase from band-limited steps
// instead of resampling a sampled copy of it. Both steer their input towards
// a target fill by moving their consumption rate by up to 2 percent, and
// both take a speed factor (fast-forward "fast") at which they consume that
// many times faster.
//
// Tables are made once per output stream; `next` runs once per output frame
// on the audio callback thread with the shared lock held, and never
// allocates.
#include <array>
#include <cstddef>
#include <span>
#include <vector>

#include "audio/ring.hpp"
#include "common/types.hpp"

namespace zolvak::audio {

inline constexpr u32 kEmulationRate = 65536;  // stereo pairs per emulated second
inline constexpr u32 kCpuClock = 16777216;    // FIFO timer ticks per second

inline constexpr std::size_t kSincTaps = 24;
inline constexpr std::size_t kSincPhases = 128;
inline constexpr std::size_t kSincRows = kSincPhases + 1;  // phases 0..128 inclusive

// The fill, in stereo pairs at speed 1, that the output steers each sample
// ring towards unless the session asks for more (AudioState::lead_pairs).
inline constexpr std::size_t kSteerTargetPairs = 4096;

// Rate control of a ring's consumer: the fill error as a fraction of the
// target moves consumption by up to 2 percent, too little to be heard as a
// change of pitch. Returns the factor on the consumer's nominal rate.
double steer_rate(std::size_t fill, double target);

// A ring that holds more than this many pairs (at speed 1) beyond its
// target has fallen far behind the game (a device that started late or
// whose clock runs slow); steering would take tens of seconds to make that
// up, so the oldest surplus is let go at once.
inline constexpr std::size_t kLateSlackPairs = 16384;

// Drops the oldest pairs of an interleaved ring down to `target` pairs when
// it holds more than `target` + kLateSlackPairs x speed; returns the pairs
// dropped.
template <class T>
std::size_t drop_late_pairs(Ring<T>& ring, double target, double speed) {
    const std::size_t pairs = ring.size() / 2;
    if (static_cast<double>(pairs) <= target + static_cast<double>(kLateSlackPairs) * speed) {
        return 0;
    }
    const std::size_t surplus = pairs - static_cast<std::size_t>(target);
    for (std::size_t i = 0; i < 2 * surplus; ++i) ring.pop_front();
    return surplus;
}

// One Direct Sound FIFO pop: the sample sounds until the next event; the
// period is the driving timer's period in CPU cycles.
struct FifoEvent {
    s8 sample = 0;
    u32 period = 0;
};

// Windowed-sinc low-pass filter, 129 phases of 24 taps, row after row. Row p
// is the filter centred at tap 11 + p/128; every row sums to 1.
class SincTable {
public:
    explicit SincTable(double cutoff);
    std::span<const float, kSincTaps> row(std::size_t phase) const {
        return std::span<const float, kSincTaps>(taps_.data() + phase * kSincTaps, kSincTaps);
    }

private:
    std::vector<float> taps_;
};

// Cutoff as a fraction of the input sample rate.
SincTable sinc_table(double cutoff);

// Filters for fast-forward speeds 2, 4 and 8, in that order.
using FilterBank = std::array<SincTable, 3>;
FilterBank ff_filter_bank(u32 rate);

// Cutoff of the speed-1 resampler filter for an output rate.
double resampler_cutoff(u32 rate);

class SincResampler {
public:
    explicit SincResampler(u32 rate);

    // Produces one output pair from a ring of interleaved left, right values
    // (whole pairs), popping what it consumes and steering its fill towards
    // `target` pairs. A dry ring repeats the newest input sample.
    std::array<float, 2> next(Ring<float>& ring, double speed, double target = kSteerTargetPairs);

private:
    const SincTable& filter_for(double speed) const;

    SincTable table_;
    FilterBank bank_;
    std::array<float, kSincTaps> window_left_{};
    std::array<float, kSincTaps> window_right_{};
    double step_;  // input pairs per output pair at speed 1
    double pos_ = 0.0;
};

class FifoSynth {
public:
    explicit FifoSynth(u32 rate);

    // Produces one output sample from the event queue, popping the events
    // that end within it. A dry queue holds the current level (which the
    // leaky integrator then lets fade).
    float next(Ring<FifoEvent>& queue, double speed);

private:
    static constexpr std::size_t kSlots = 48;

    SincTable table_;
    std::array<float, kSlots> acc_{};
    std::size_t index_ = 0;
    double remaining_ = 512.0;  // ticks left in the current event
    double period_ = 512.0;     // ticks of the current event, at least 1
    double step_;               // ticks per output sample at speed 1
    float out_ = 0.0f;
    float level_ = 0.0f;
};

}  // namespace zolvak::audio
