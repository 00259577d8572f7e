/*
 * Implements the frame blender. The constructor sizes a ring of six frames and a
 * three-float-per-pixel accumulator. push writes each new frame into the ring slot just before the
 * previous newest one, and in persistence mode it also moves the accumulator toward the new frame.
 * apply reads the ring by age, newest first, and shows the plain newest frame until a mode has
 * enough history for its rule. The word table links the four modes to their option words in both
 * directions.
 */
#include "screen/blend.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "common/assert.hpp"
#include "screen/options.hpp"

namespace zolvak::screen {
namespace {

// Used by parse_blend_mode and blend_mode_word, so a word parses back to the mode it was printed
// from.
constexpr std::array<OptionWord<BlendMode>, 4> kModeWords{{
    {"off", BlendMode::Off},
    {"simple", BlendMode::Simple},
    {"smart", BlendMode::Smart},
    {"persistence", BlendMode::Persistence},
}};

// Upper bound of the persistence strength. At 0.9 each new frame still moves the accumulator by a
// tenth.
constexpr float kMaxStrength = 0.9f;
constexpr u16 kChannelMask = 0x1F;

u8 average(u8 a, u8 b) {
    // Rounds halves up, for example average(3, 4) = (3 + 4 + 1) >> 1 = 4.
    return static_cast<u8>((a + b + 1) >> 1);
}

Rgba8 mix(Rgba8 a, Rgba8 b) {
    return Rgba8{average(a.r, b.r), average(a.g, b.g), average(a.b, b.b), 255};
}

// Absolute difference of the 5-bit channel at `shift`. Smart mode calls it with shifts 0, 5 and
// 10.
u16 channel_distance(u16 a, u16 b, int shift) {
    const int ca = (a >> shift) & kChannelMask;
    const int cb = (b >> shift) & kChannelMask;
    return static_cast<u16>(ca > cb ? ca - cb : cb - ca);
}

}  // namespace

std::optional<BlendMode> parse_blend_mode(std::string_view word) {
    return parse_option_word(kModeWords, word);
}

std::string_view blend_mode_word(BlendMode mode) {
    return option_word(kModeWords, mode);
}

// NaN is mapped to 0 by hand because std::clamp passes NaN through, as both of its comparisons are
// false.
FrameBlender::FrameBlender(std::size_t pixels, BlendMode mode, u16 threshold, float strength)
    : ring_(kHistory * pixels, 0),
      accumulator_(3 * pixels, 0.0f),
      pixels_(pixels),
      strength_(std::isnan(strength) ? 0.0f : std::clamp(strength, 0.0f, kMaxStrength)),
      threshold_(threshold),
      mode_(mode) {}

FrameBlender FrameBlender::create(std::size_t pixels, BlendMode mode, u16 threshold,
                                  float strength) {
    return FrameBlender(pixels, mode, threshold, strength);
}

std::span<const u16> FrameBlender::frame_at(std::size_t age) const {
    // Age 0 is the head slot and older frames follow it, because push moves the head backward. For
    // example, head_ 5 and age 2 give slot 1.
    const std::size_t slot = (head_ + age) % kHistory;
    return std::span<const u16>(ring_).subspan(slot * pixels_, pixels_);
}

std::array<std::span<const u16>, FrameBlender::kHistory> FrameBlender::history() const {
    std::array<std::span<const u16>, kHistory> frames;
    for (std::size_t age = 0; age < kHistory; ++age) frames[age] = frame_at(age);
    return frames;
}

void FrameBlender::push(std::span<const u16> frame, const ColorLut& lut) {
    ZOLVAK_ASSERT(frame.size() == pixels_, "frame size differs from the blender's");
    const bool first = filled_ == 0;
    // Steps the head back one slot onto the oldest frame, which is then overwritten. Adding
    // kHistory keeps the unsigned value from wrapping: head 0 becomes 5.
    head_ = (head_ + kHistory - 1) % kHistory;
    std::copy(frame.begin(), frame.end(), ring_.begin() + head_ * pixels_);
    // Saturates at six, so filled_ counts the valid frames only until the ring is full.
    filled_ = std::min(filled_ + 1, kHistory);

    if (mode_ != BlendMode::Persistence) return;
    // The accumulator is the only floating-point state; keeping it current
    // here leaves apply a plain conversion.
    const float keep = first ? 1.0f : 1.0f - strength_;
    const std::size_t count = std::min(accumulator_.size() / 3, frame.size());
    for (std::size_t i = 0; i < count; ++i) {
        const Rgba8 c = lut.lookup(frame[i]);
        float* acc = &accumulator_[3 * i];
        acc[0] += (static_cast<float>(c.r) - acc[0]) * keep;
        acc[1] += (static_cast<float>(c.g) - acc[1]) * keep;
        acc[2] += (static_cast<float>(c.b) - acc[2]) * keep;
    }
}

template <class Match>
void FrameBlender::apply_smart(const ColorLut& lut, std::span<Rgba8> output, Match match) const {
    const auto h = history();
    for (std::size_t i = 0; i < pixels_; ++i) {
        // Even ages must match each other and odd ages must match each other, while the two newest
        // frames must differ.
        const u16 h0 = h[0][i], h1 = h[1][i];
        // Alternating between two colours for six frames: the game means
        // the mix of both.
        const bool flickers = match(h0, h[2][i]) && match(h[2][i], h[4][i]) && match(h1, h[3][i]) &&
                              match(h[3][i], h[5][i]) && !match(h0, h1);
        output[i] = flickers ? mix(lut.lookup(h0), lut.lookup(h1)) : lut.lookup(h0);
    }
}

void FrameBlender::apply(const ColorLut& lut, std::span<Rgba8> output) const {
    // With fewer than two frames, every mode shows the newest frame directly.
    const BlendMode mode = filled_ < 2 ? BlendMode::Off : mode_;
    const bool needs_full_output = mode == BlendMode::Simple || mode == BlendMode::Smart;
    ZOLVAK_ASSERT(!needs_full_output || output.size() >= pixels_, "output shorter than the frame");

    // Smart compares six frames, so until the ring is full it shows the newest frame unblended.
    if (mode == BlendMode::Off || (mode == BlendMode::Smart && filled_ < kHistory)) {
        const auto newest = frame_at(0);
        const std::size_t count = std::min(output.size(), newest.size());
        for (std::size_t i = 0; i < count; ++i) output[i] = lut.lookup(newest[i]);
        return;
    }
    switch (mode) {
        case BlendMode::Simple: {
            const auto h0 = frame_at(0), h1 = frame_at(1);
            for (std::size_t i = 0; i < pixels_; ++i) {
                output[i] = mix(lut.lookup(h0[i]), lut.lookup(h1[i]));
            }
            break;
        }
        case BlendMode::Persistence: {
            const std::size_t count = std::min(output.size(), accumulator_.size() / 3);
            for (std::size_t i = 0; i < count; ++i) {
                const float* acc = &accumulator_[3 * i];
                // Adding 0.5 before the truncating conversion rounds to the nearest value, and
                // saturate_trunc clamps the result to 0..255.
                output[i] =
                    Rgba8{saturate_trunc<u8>(acc[0] + 0.5f), saturate_trunc<u8>(acc[1] + 0.5f),
                          saturate_trunc<u8>(acc[2] + 0.5f), 255};
            }
            break;
        }
        case BlendMode::Smart:
            // With a tolerance of 0, the whole u16 values are compared for equality instead of
            // channel by channel.
            if (threshold_ == 0) {
                apply_smart(lut, output, [](u16 a, u16 b) { return a == b; });
            } else {
                const u16 t = threshold_;
                apply_smart(lut, output, [t](u16 a, u16 b) {
                    return channel_distance(a, b, 0) <= t && channel_distance(a, b, 5) <= t &&
                           channel_distance(a, b, 10) <= t;
                });
            }
            break;
        // Not reached, since the Off mode returned earlier.
        case BlendMode::Off:
            break;
    }
}

}  // namespace zolvak::screen
