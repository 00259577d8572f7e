#pragma once
// The colour table and frame-blend choices that the video settings of
// av.cfg make; built at start-up and again when the menu changes them.
#include <string_view>

#include "screen/blend.hpp"
#include "screen/lut.hpp"
#include "settings/av_settings.hpp"

namespace zolvak::session {

struct VideoChoice {
    screen::LutSpec spec;
    screen::ColorLut lut;
    screen::BlendMode blend_mode = screen::BlendMode::Smart;
    float blend_keep = 0.42f;
};

// The text read as a finite f32 number, or `fallback`.
float finite_or(std::string_view text, float fallback);

// Unknown words fall back to frontlit, auto gamut and smart blending;
// `report` prints a line on standard error for each.
VideoChoice choose_video(const settings::AvSettings& av, bool report);

}  // namespace zolvak::session
