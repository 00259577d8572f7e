#pragma once
// The audio, fast-forward, video and text-bubble settings ("av.cfg" in the
// settings folder).
//
// Contract:
// - The file is outside input. Loading never fails and never prints: a
//   missing, unreadable or non-UTF-8 file gives the defaults, and a line with
//   an unknown key or a value the key does not accept is skipped (the two
//   "true in any case" booleans turn false instead).
// - Saving writes the whole record (18 lines) through a temporary name and a
//   rename, creating the folder when needed; comments and unknown keys of the
//   old file are not kept. A failure leaves the old file and returns a text
//   for the caller's message.
// - Word values are stored lower-cased and not validated; each user maps a
//   word it does not know to its own default.
// - Main thread only (no lock); the record is plain data.
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace zolvak::settings {

inline constexpr std::string_view kAvHeader = "# gba-zolvak a/v settings";

struct AvSettings {
    bool audio_enhanced = false;
    float audio_volume = 1.0f;
    float ff_speed = 4.0f;
    std::string ff_audio = "silent";
    float video_brightness = 1.0f;
    std::string video_screen = "raw";
    std::string video_darken = "auto";
    std::string video_response = "smart";
    std::string video_response_keep = "auto";
    std::string video_grid = "auto";
    std::string video_scaling = "nearest";
    std::string video_gamut = "auto";
    bool video_vsync = false;
    bool video_fullscreen = true;
    std::string video_aspect = "16:9";
    float bubble_size = 1.0f;
    float bubble_length = 1.0f;

    static AvSettings defaults() { return AvSettings{}; }

    friend bool operator==(const AvSettings&, const AvSettings&) = default;
};

// The defaults with the text's lines applied in order (later lines win).
AvSettings parse_av_cfg(std::string_view text);
// The complete file text: the header line, then one "key = value" line per
// field.
std::string write_av_cfg(const AvSettings& settings);

// From `settings_paths`; the defaults when there is no folder or no usable
// file.
AvSettings load_av_settings();
// Errors: "no config directory", or the folder or file error.
Status save_av_settings(const AvSettings& settings);

}  // namespace zolvak::settings
