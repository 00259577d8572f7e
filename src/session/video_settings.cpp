/*
 * Turns the video keys of AvSettings into a VideoChoice: profile, output gamut and darkness form a
 * LutSpec, the colour table is built from it and the brightness, and the blend mode and keep value
 * are chosen last.
 */
#include "session/video_settings.hpp"

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

#include <fmt/format.h>

#include "screen/gamut.hpp"

namespace zolvak::session {

float finite_or(std::string_view text, float fallback) {
    char* end = nullptr;
    // The copy gives strtof a terminated string. strtof skips leading white space, but trailing
    // text fails the end check: " 0.5" reads 0.5, while "0.5x", "" and "inf" give the fallback.
    const std::string copy(text);
    const float value = std::strtof(copy.c_str(), &end);
    if (copy.empty() || end != copy.c_str() + copy.size() || !std::isfinite(value)) {
        return fallback;
    }
    return value;
}

VideoChoice choose_video(const settings::AvSettings& av, bool report) {
    screen::LutSpec spec;
    const auto profile = screen::parse_lcd_profile(av.video_screen);
    if (!profile && report) {
        fmt::print(stderr, "av.cfg: unknown video.screen {} — using frontlit\n", av.video_screen);
    }
    spec.profile = profile.value_or(screen::LcdProfile::Frontlit);
    const auto gamut = screen::parse_gamut(av.video_gamut);
    if (!gamut && report) {
        fmt::print(stderr, "av.cfg: unknown video.gamut {} — using auto\n", av.video_gamut);
    }
    spec.target = screen::choose_output_gamut(gamut.value_or(screen::Gamut::Auto));
    // An unreadable video.darken leaves darkness NaN.
    spec.darkness = finite_or(av.video_darken, std::numeric_limits<float>::quiet_NaN());
    screen::ColorLut lut = screen::ColorLut::build(spec, av.video_brightness);
    const auto mode = screen::parse_blend_mode(av.video_response);
    if (!mode && report) {
        fmt::print(stderr, "av.cfg: unknown video.response {} — using smart\n", av.video_response);
    }
    // dim is read from the profile after its fallback, so an unknown screen word gets keep 0.42
    // unless video.response_keep holds a finite number; other profiles get 0.30.
    const bool dim =
        spec.profile == screen::LcdProfile::Unlit || spec.profile == screen::LcdProfile::Frontlit;
    return VideoChoice{spec, std::move(lut), mode.value_or(screen::BlendMode::Smart),
                       finite_or(av.video_response_keep, dim ? 0.42f : 0.30f)};
}

}  // namespace zolvak::session
