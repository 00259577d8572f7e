#pragma once
// The frame blender: the handheld's screen answered slowly, and games flicker
// sprites or shading on alternate frames expecting the eye to see a steady
// mix. The blender keeps the last six emulated frames and turns them into the
// RGBA8 picture through the colour table, in one of four response modes.
//
// The play session owns one blender on the main thread: the frame step
// pushes every emulated frame, the frame loop applies it before presenting,
// and the session re-creates it (empty) when the video settings or the
// widened frame size change or a save slot loads. push and apply allocate
// nothing.
#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "common/types.hpp"
#include "screen/lut.hpp"

namespace zolvak::screen {

enum class BlendMode : u8 { Off = 0, Simple = 1, Smart = 2, Persistence = 3 };

// Exactly "off", "simple", "smart" or "persistence"; nothing otherwise
// (callers fall back to smart).
std::optional<BlendMode> parse_blend_mode(std::string_view word);
std::string_view blend_mode_word(BlendMode mode);

class FrameBlender {
public:
    static constexpr std::size_t kHistory = 6;

    // `pixels` is the widened frame's width x height. `threshold` is the
    // smart mode's tolerance per 5-bit channel (0: colours must be equal);
    // `strength` is how much of the previous picture persistence keeps,
    // clamped to 0..0.9.
    static FrameBlender create(std::size_t pixels, BlendMode mode, u16 threshold, float strength);

    // Stores one frame; its length must equal pixels() (a different length
    // stops the process: re-create the blender when the frame size changes).
    void push(std::span<const u16> frame, const ColorLut& lut);

    // Writes the picture, one pixel per frame pixel. Simple and smart need
    // at least pixels() outputs; off and persistence write as many as both
    // sides hold. Changes nothing, so it may run any number of times.
    void apply(const ColorLut& lut, std::span<Rgba8> output) const;

    // The six frames, newest first.
    std::array<std::span<const u16>, kHistory> history() const;

    std::size_t pixels() const { return pixels_; }
    std::size_t filled() const { return filled_; }
    float strength() const { return strength_; }
    u16 threshold() const { return threshold_; }
    BlendMode mode() const { return mode_; }

private:
    FrameBlender(std::size_t pixels, BlendMode mode, u16 threshold, float strength);

    std::span<const u16> frame_at(std::size_t age) const;
    template <class Match>
    void apply_smart(const ColorLut& lut, std::span<Rgba8> output, Match match) const;

    std::vector<u16> ring_;           // kHistory frames of pixels_ colours, by ring slot
    std::vector<float> accumulator_;  // red, green, blue per pixel on the 0-255 scale
    std::size_t pixels_ = 0;
    std::size_t head_ = 0;  // ring slot of the newest frame
    std::size_t filled_ = 0;
    float strength_ = 0;
    u16 threshold_ = 0;
    BlendMode mode_ = BlendMode::Off;
};

}  // namespace zolvak::screen
