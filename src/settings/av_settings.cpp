/*
 * Reads and writes av.cfg through one table, kAvFields, that ties each key to a rule and a pointer
 * to the AvSettings member it sets. parse_av_cfg looks each cfg line's key up in the table and
 * lets apply convert the value by its rule; write_av_cfg walks the same table in order and formats
 * each member back with value_text. load_av_settings and save_av_settings add the settings path,
 * with AvSettings::defaults when no path or text is found.
 */
#include "settings/av_settings.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <variant>

#include "settings/cfg_text.hpp"
#include "settings/folders.hpp"

namespace zolvak::settings {

namespace {

// How a key takes its value. A value the rule does not accept leaves the
// field as it was, except for the two TrueAnyCase booleans.
enum class AvRule : unsigned char {
    TrueAnyCase,  // "true" in any letter case, anything else false
    TrueOrFalse,  // exactly "true" or "false"
    Clamped,      // a finite number, clamped to [low, high]
    FfSpeed,      // 8 reads as 4 and 1 as 1.5, then only 1.5, 2, 3, 4
    FfAudio,      // exactly "silent", "normal" or "fast"
    Word,         // any text, lower-cased
};

using AvMember = std::variant<bool AvSettings::*, float AvSettings::*, std::string AvSettings::*>;

// low and high matter only for Clamped fields; the others leave them 0.
struct AvField {
    std::string_view key;
    AvRule rule;
    AvMember member;
    float low = 0;
    float high = 0;
};

// File order.
const std::array<AvField, 17> kAvFields = {{
    {"audio.enhanced", AvRule::TrueAnyCase, &AvSettings::audio_enhanced},
    {"audio.volume", AvRule::Clamped, &AvSettings::audio_volume, 0.0f, 1.0f},
    {"ff.speed", AvRule::FfSpeed, &AvSettings::ff_speed},
    {"ff.audio", AvRule::FfAudio, &AvSettings::ff_audio},
    {"video.brightness", AvRule::Clamped, &AvSettings::video_brightness, 0.0f, 2.0f},
    {"video.screen", AvRule::Word, &AvSettings::video_screen},
    {"video.darken", AvRule::Word, &AvSettings::video_darken},
    {"video.response", AvRule::Word, &AvSettings::video_response},
    {"video.response_keep", AvRule::Word, &AvSettings::video_response_keep},
    {"video.grid", AvRule::Word, &AvSettings::video_grid},
    {"video.scaling", AvRule::Word, &AvSettings::video_scaling},
    {"video.gamut", AvRule::Word, &AvSettings::video_gamut},
    {"video.vsync", AvRule::TrueAnyCase, &AvSettings::video_vsync},
    {"video.fullscreen", AvRule::TrueOrFalse, &AvSettings::video_fullscreen},
    {"video.aspect", AvRule::Word, &AvSettings::video_aspect},
    {"bubble.size", AvRule::Clamped, &AvSettings::bubble_size, 0.5f, 2.0f},
    {"bubble.length", AvRule::Clamped, &AvSettings::bubble_length, 1.0f, 2.0f},
}};

// Compared by exact float equality, so "2" and "2.0" both match but "2.5" does not.
constexpr std::array<float, 4> kFfSpeeds = {1.5f, 2.0f, 3.0f, 4.0f};
constexpr std::array<std::string_view, 3> kFfAudioWords = {"silent", "normal", "fast"};

// A speed outside the list returns nothing and apply leaves ff.speed unchanged: "8" gives 4, "1"
// gives 1.5, "6" keeps the old value.
std::optional<float> ff_speed_of(std::string_view value) {
    std::optional<float> speed = parse_finite_f32(value);
    if (!speed) return std::nullopt;
    // Older builds offered 8x and 1x.
    if (*speed == 8.0f) speed = 4.0f;
    if (*speed == 1.0f) speed = 1.5f;
    if (std::find(kFfSpeeds.begin(), kFfSpeeds.end(), *speed) == kFfSpeeds.end()) {
        return std::nullopt;
    }
    return speed;
}

// Each rule must match its member's type in the variant; a mismatch in the table would make
// std::get throw std::bad_variant_access.
void apply(AvSettings& settings, const AvField& field, std::string_view value) {
    switch (field.rule) {
        // Any value but a case-insensitive "true", such as "yes" or "1", sets false rather than
        // leaving the field.
        case AvRule::TrueAnyCase:
            settings.*std::get<bool AvSettings::*>(field.member) =
                equals_ascii_ignore_case(value, "true");
            return;
        case AvRule::TrueOrFalse:
            if (value == "true" || value == "false") {
                settings.*std::get<bool AvSettings::*>(field.member) = value == "true";
            }
            return;
        case AvRule::Clamped:
            // A number outside the range is clamped, not rejected: audio.volume 3 becomes 1.
            if (std::optional<float> number = parse_finite_f32(value)) {
                settings.*std::get<float AvSettings::*>(field.member) =
                    std::clamp(*number, field.low, field.high);
            }
            return;
        case AvRule::FfSpeed:
            if (std::optional<float> speed = ff_speed_of(value)) {
                settings.*std::get<float AvSettings::*>(field.member) = *speed;
            }
            return;
        case AvRule::FfAudio:
            if (std::find(kFfAudioWords.begin(), kFfAudioWords.end(), value) !=
                kFfAudioWords.end()) {
                settings.*std::get<std::string AvSettings::*>(field.member) = std::string(value);
            }
            return;
        case AvRule::Word:
            // Any text is taken, so "Frontlit" is stored as "frontlit".
            settings.*std::get<std::string AvSettings::*>(field.member) = ascii_lower(value);
            return;
    }
}

// Strings are written back as stored; floats use format_shortest_f32.
std::string value_text(const AvSettings& settings, const AvMember& member) {
    struct Visitor {
        const AvSettings& settings;
        std::string operator()(bool AvSettings::*field) const {
            return settings.*field ? "true" : "false";
        }
        std::string operator()(float AvSettings::*field) const {
            return format_shortest_f32(settings.*field);
        }
        std::string operator()(std::string AvSettings::*field) const { return settings.*field; }
    };
    return std::visit(Visitor{settings}, member);
}

}  // namespace

// Starts from default-constructed AvSettings, not defaults(); keys not in the table are ignored,
// and a key given twice ends with the later accepted value.
AvSettings parse_av_cfg(std::string_view text) {
    AvSettings settings;
    for (const CfgLine& line : cfg_lines(text)) {
        const auto field = std::find_if(kAvFields.begin(), kAvFields.end(),
                                        [&](const AvField& f) { return f.key == line.key; });
        if (field != kAvFields.end()) apply(settings, *field, line.value);
    }
    return settings;
}

// Every key is written in table order whatever its value, so a saved file lists all 17.
std::string write_av_cfg(const AvSettings& settings) {
    std::string out(kAvHeader);
    out.push_back('\n');
    for (const AvField& field : kAvFields) {
        append_setting(out, field.key, value_text(settings, field.member));
    }
    return out;
}

// A missing settings path or unreadable text gives defaults().
AvSettings load_av_settings() {
    const std::optional<std::filesystem::path> path = settings_paths();
    if (!path) return AvSettings::defaults();
    const std::optional<std::string> text = read_settings_text(*path);
    if (!text) return AvSettings::defaults();
    return parse_av_cfg(*text);
}

Status save_av_settings(const AvSettings& settings) {
    const std::optional<std::filesystem::path> path = settings_paths();
    // Without a settings path nothing is written.
    if (!path) return fail("no config directory");
    return write_settings_file(*path, write_av_cfg(settings));
}

}  // namespace zolvak::settings
