// Value texts, option lists and the stepping of each settings row.
//
// Word settings are read leniently (an unknown word reads as the row's
// default) and written back in canonical lower case, so the first change
// repairs a hand-edited file. Numeric rows step in tenths so repeated steps
// never drift.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "menu/menu.hpp"
#include "screen/blend.hpp"
#include "screen/lut.hpp"
#include "screen/screen_grid.hpp"

namespace zolvak::menu {

namespace {

// In `screen::ScaleMode` order.
constexpr std::array<std::string_view, screen::kScaleModeCount> kScalingWords{"off", "nearest",
                                                                              "sharp", "epx"};

using K = ItemKind;

// Stepping orders of the words that have no enumeration in the screen
// library.
constexpr std::array<std::string_view, 7> kAspectWords{"auto", "3:2",  "16:10", "16:9",
                                                       "20:9", "21:9", "32:9"};
// Fast-forward audio words in stepping order. A stored word not in this list counts as "silent".
constexpr std::array<std::string_view, 3> kFfAudioWords{"silent", "fast", "normal"};
// profile_word casts indexes 0..4 back to screen::LcdProfile, so this must match that
// enumeration's size. Likewise the blend count must match screen::BlendMode.
constexpr std::size_t kProfileCount = 5;
constexpr std::size_t kBlendModeCount = 4;
// Index i above 0 stands for (i - 1) tenths, so index 11 is 1.0.
constexpr std::size_t kDarknessSteps = 12;  // "auto", then 0.0 .. 1.0

// Used both when reading an unknown aspect word and when stepping from it.
constexpr std::size_t kDefaultAspect = 3;  // "16:9"

// Wraps at both ends: right from index 3 of 4 gives 0, and left from 0 gives (0 + 4 - 1) % 4 = 3.
// count must be non-zero; every caller passes a non-empty table size.
std::size_t next_index(std::size_t index, std::size_t count, bool right) {
    return right ? (index + 1) % count : (index + count - 1) % count;
}

// An exact, case-sensitive match, so "16:9" finds index 3 while a stored "16X9" or "Auto" yields
// the fallback.
std::size_t index_in(std::span<const std::string_view> words, std::string_view word,
                     std::size_t fallback) {
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (words[i] == word) return i;
    }
    return fallback;
}

// Lenient read: a word the screen library does not parse counts as Frontlit's index.
std::size_t profile_index(std::string_view word) {
    return static_cast<std::size_t>(
        screen::parse_lcd_profile(word).value_or(screen::LcdProfile::Frontlit));
}

// Lenient read: a word the screen library does not parse counts as Smart's index.
std::size_t blend_index(std::string_view word) {
    return static_cast<std::size_t>(
        screen::parse_blend_mode(word).value_or(screen::BlendMode::Smart));
}

// Inverse of profile_index; i must be below kProfileCount so that the cast names a real profile.
std::string_view profile_word(std::size_t i) {
    return screen::lcd_profile_word(static_cast<screen::LcdProfile>(i));
}

// Inverse of blend_index; i must be below kBlendModeCount.
std::string_view blend_word(std::size_t i) {
    return screen::blend_mode_word(static_cast<screen::BlendMode>(i));
}

// round(v * 10), halves away from zero; NaN counts as 0 and the result
// saturates to 32 bits.
s32 tenths(float v) {
    // Example: 0.25f scales to 2.5, which rounds to 3; -0.25f gives -3.
    float scaled = v * 10.0f;
    if (std::isnan(scaled)) return 0;
    // Rounded and compared in double, where both s32 limits are exact; in float the maximum would
    // round up to 2^31.
    double r = std::round(static_cast<double>(scaled));
    if (r >= static_cast<double>(std::numeric_limits<s32>::max()))
        return std::numeric_limits<s32>::max();
    if (r <= static_cast<double>(std::numeric_limits<s32>::min()))
        return std::numeric_limits<s32>::min();
    return static_cast<s32>(r);
}

// Example: 0.75 is 7.5 tenths, rounds to 8, and prints as "80%". Widening to s64 keeps a saturated
// tenths value from overflowing when it is multiplied by 10.
std::string percent_text(float v) {
    return fmt::format("{}%", static_cast<s64>(tenths(v)) * 10);
}

// Steps a tenths value inside lo..hi; nothing when the stored value was
// already in range and sits at the end it was pushed against.
std::optional<SettingGroup> step_tenths(float& value, s32 lo, s32 hi, bool right,
                                        SettingGroup group) {
    // An out-of-range stored value is clamped before the step, so it snaps into range and is
    // reported as changed. Example, volume 0..10: stepping 1.3 right gives t = 13, clamps to 10,
    // adds 1 for 11, clamps back to 10; 10 != 13, so 1.0 is written. From 1.0 the same step gives
    // 10 == t, so nothing changes.
    s32 t = tenths(value);
    s32 next = std::clamp(std::clamp(t, lo, hi) + (right ? 1 : -1), lo, hi);
    if (next == t) return std::nullopt;
    value = static_cast<float>(next) / 10.0f;
    return group;
}

// Index 1 gives "0.0" and index 11 gives "1.0", always with one decimal place.
std::string darkness_step_text(std::size_t i) {
    if (i == 0) return "auto";
    return fmt::format("{:.1f}", static_cast<float>(i - 1) / 10.0f);
}

// Accepts one optional leading '+', so "+0.5" parses but "++1", "+-1" and "+" do not. The whole
// text must be consumed, so "0.5x" is rejected.
std::optional<float> parse_number(std::string_view text) {
    // A leading '+' is a valid number sign in the files; from_chars rejects it.
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (!text.empty() && (text.front() == '+' || text.front() == '-')) return std::nullopt;
    }
    if (text.empty()) return std::nullopt;
    float v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return v;
}

std::size_t darkness_position(std::string_view text) {
    std::optional<float> v = parse_number(text);
    if (!v || !std::isfinite(*v)) return 0;
    s32 t = tenths(std::clamp(*v, 0.0f, 1.0f));
    return std::min<std::size_t>(static_cast<std::size_t>(t) + 1, kDarknessSteps - 1);
}

std::string on_off(bool on) {
    return on ? "ON" : "OFF";
}

// Folds only ASCII A to Z, so all other bytes must match exactly.
bool equal_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

std::vector<std::string> strings_of(std::span<const std::string_view> words) {
    return {words.begin(), words.end()};
}

}  // namespace

// Includes MissionId and MouseKeyboard, whose values live on Menu rather than in AvSettings. Also
// includes Multiplier and AudioMode, which step but have neither a value_text nor an option list.
bool MenuItem::is_value_item() const {
    switch (kind) {
        case K::MissionId:
        case K::MouseKeyboard:
        case K::Multiplier:
        case K::AudioMode:
        case K::Size:
        case K::Length:
        case K::Volume:
        case K::EnhancedAudio:
        case K::Screen:
        case K::Brightness:
        case K::Darken:
        case K::Response:
        case K::Grid:
        case K::Scaling:
        case K::Aspect:
        case K::Vsync:
        case K::WindowMode:
            return true;
        default:
            return false;
    }
}

// Word rows are parsed and printed back in canonical form, so an unknown stored word shows as the
// row's default. Darken and Grid return the stored text unchanged. Rows not listed here,
// Multiplier and AudioMode included, give nothing.
std::optional<std::string> MenuItem::value_text(const AvSettings& av) const {
    switch (kind) {
        case K::Volume:
            return percent_text(av.audio_volume);
        case K::Brightness:
            return percent_text(av.video_brightness);
        case K::Size:
            return percent_text(av.bubble_size);
        case K::Length:
            return percent_text(av.bubble_length);
        case K::EnhancedAudio:
            return on_off(av.audio_enhanced);
        case K::Vsync:
            return on_off(av.video_vsync);
        case K::WindowMode:
            return av.video_fullscreen ? "FULLSCREEN" : "WINDOWED";
        case K::Screen:
            return std::string(profile_word(profile_index(av.video_screen)));
        case K::Response:
            return std::string(blend_word(blend_index(av.video_response)));
        case K::Scaling:
            return std::string(
                kScalingWords[static_cast<std::size_t>(screen::parse_scaling(av.video_scaling))]);
        case K::Aspect:
            return std::string(
                kAspectWords[index_in(kAspectWords, av.video_aspect, kDefaultAspect)]);
        case K::Darken:
            return av.video_darken;
        case K::Grid:
            return av.video_grid;
        default:
            return std::nullopt;
    }
}

// Returns exactly the length options() builds for each kind; 0 means the row has no list.
std::size_t MenuItem::option_count() const {
    switch (kind) {
        case K::MissionId:
            return kMissionCount;
        case K::Screen:
            return kProfileCount;
        case K::Response:
            return kBlendModeCount;
        case K::Scaling:
            return kScalingWords.size();
        case K::Aspect:
            return kAspectWords.size();
        case K::Darken:
        case K::Grid:
            return kDarknessSteps;
        case K::WindowMode:
            return 2;
        default:
            return 0;
    }
}

// Mission labels are zero padded, from "Mission ID 001" to "Mission ID 405". The Darken and Grid
// lists start with "AUTO" while the stored word is "auto"; open_options and select_option compare
// ignoring case, so the two still match.
std::vector<std::string> MenuItem::options() const {
    std::vector<std::string> out;
    switch (kind) {
        case K::MissionId:
            out.reserve(kMissionCount);
            for (u32 m = 1; m <= kMissionCount; ++m)
                out.push_back(fmt::format("Mission ID {:03}", m));
            return out;
        case K::Screen:
            for (std::size_t i = 0; i < kProfileCount; ++i) out.emplace_back(profile_word(i));
            return out;
        case K::Response:
            for (std::size_t i = 0; i < kBlendModeCount; ++i) out.emplace_back(blend_word(i));
            return out;
        case K::Scaling:
            return strings_of(kScalingWords);
        case K::Aspect:
            return strings_of(kAspectWords);
        case K::Darken:
        case K::Grid:
            out.emplace_back("AUTO");
            for (std::size_t i = 1; i < kDarknessSteps; ++i) out.push_back(darkness_step_text(i));
            return out;
        case K::WindowMode:
            return {"WINDOWED", "FULLSCREEN"};
        default:
            return out;
    }
}

// Word and toggle rows always report their group. The tenths rows report nothing once pushed
// against the end of their range.
std::optional<SettingGroup> MenuItem::change(AvSettings& av, bool right) const {
    switch (kind) {
        case K::Multiplier: {
            std::size_t i = kFastForwardSpeeds.size() - 1;  // unlisted speeds count as the fastest
            // An exact float comparison, and the four speeds are distinct. Example: 2.5 matches
            // none, so i stays 3; right then wraps to 1.5 and left gives 3.0.
            for (std::size_t j = 0; j < kFastForwardSpeeds.size(); ++j) {
                if (av.ff_speed == kFastForwardSpeeds[j]) i = j;
            }
            av.ff_speed = kFastForwardSpeeds[next_index(i, kFastForwardSpeeds.size(), right)];
            return SettingGroup::FastForward;
        }
        case K::AudioMode: {
            // An unknown word counts as "silent", so stepping right from it writes "fast".
            std::size_t i = index_in(kFfAudioWords, av.ff_audio, 0);
            av.ff_audio = kFfAudioWords[next_index(i, kFfAudioWords.size(), right)];
            return SettingGroup::FastForward;
        }
        case K::Volume:
            return step_tenths(av.audio_volume, 0, 10, right, SettingGroup::Audio);
        case K::Brightness:
            return step_tenths(av.video_brightness, 5, 15, right, SettingGroup::Video);
        case K::Size:
            return step_tenths(av.bubble_size, 5, 20, right, SettingGroup::Video);
        case K::Length:
            return step_tenths(av.bubble_length, 10, 20, right, SettingGroup::Video);
        case K::EnhancedAudio:
            av.audio_enhanced = !av.audio_enhanced;
            return SettingGroup::Audio;
        case K::Vsync:
            av.video_vsync = !av.video_vsync;
            return SettingGroup::Vsync;
        case K::WindowMode:
            av.video_fullscreen = !av.video_fullscreen;
            return SettingGroup::WindowMode;
        case K::Screen:
            av.video_screen =
                profile_word(next_index(profile_index(av.video_screen), kProfileCount, right));
            return SettingGroup::Video;
        case K::Response:
            av.video_response =
                blend_word(next_index(blend_index(av.video_response), kBlendModeCount, right));
            return SettingGroup::Video;
        case K::Scaling:
            av.video_scaling = kScalingWords[next_index(
                static_cast<std::size_t>(screen::parse_scaling(av.video_scaling)),
                kScalingWords.size(), right)];
            return SettingGroup::Video;
        case K::Aspect:
            av.video_aspect =
                kAspectWords[next_index(index_in(kAspectWords, av.video_aspect, kDefaultAspect),
                                        kAspectWords.size(), right)];
            return SettingGroup::Video;
        case K::Darken:
        case K::Grid: {
            // Both rows step the same way, through a reference to their own field. Example: "auto"
            // is index 0, so right gives index 1, "0.0"; "1.0" is index 11, so right wraps to
            // "auto".
            std::string& text = kind == K::Darken ? av.video_darken : av.video_grid;
            text = darkness_step_text(next_index(darkness_position(text), kDarknessSteps, right));
            return SettingGroup::Video;
        }
        default:
            return std::nullopt;
    }
}

// Checks the shown text before each step, for at most n + 1 checks and n + 1 steps. A match on the
// first check returns nothing. The extra pass matters for stored text outside the list: Darken
// "0.30" steps first to "0.4", and the remaining 11 steps still cover the full cycle. Example:
// Aspect "16:9" with label "21:9" steps to "20:9", then to "21:9", matches, and returns Video.
std::optional<SettingGroup> MenuItem::select_option(std::string_view label, AvSettings& av) const {
    std::optional<SettingGroup> result;
    std::size_t n = option_count();
    for (std::size_t i = 0; i <= n; ++i) {
        if (equal_ignoring_case(value_text(av).value_or(std::string()), label)) return result;
        result = change(av, true);
    }
    return result;
}

// Only the exact prefix "DInputButton" is rewritten, and the rest is copied as is, so
// "DInputButton12" shows "BUTTON 12". Other names are passed to settings::button_labels.
std::string button_caption(std::string_view pad_input) {
    constexpr std::string_view kDInput = "DInputButton";
    if (pad_input.starts_with(kDInput)) {
        return fmt::format("BUTTON {}", pad_input.substr(kDInput.size()));
    }
    return settings::button_labels(pad_input);
}

// Rows without a list leave the menu untouched. The mission row highlights the menu's own mission.
// Other rows highlight the label equal to the shown value, ignoring case, or index 0 when none is
// equal. The list scroll restarts at 0 on each opening.
void Menu::open_options(MenuItem item, const AvSettings& av) {
    std::vector<std::string> labels = item.options();
    if (labels.empty()) return;
    u32 highlight = 0;
    if (item.kind == K::MissionId) {
        // Clamped to 1..405 before subtracting one, so mission 0 highlights index 0 and mission
        // 500 highlights index 404.
        highlight = static_cast<u32>(std::clamp<u16>(mission, 1, kMissionCount) - 1);
    } else {
        std::string value = item.value_text(av).value_or(std::string());
        for (std::size_t i = 0; i < labels.size(); ++i) {
            if (equal_ignoring_case(labels[i], value)) {
                highlight = static_cast<u32>(i);
                break;
            }
        }
    }
    list_highlight = highlight;
    list_scroll = 0;
    open_list = item;
}

// Only the Enhanced Audio row changes caption, and only when enhanced_live is false.
std::string_view Menu::row_caption(MenuItem item) const {
    if (item.kind == K::EnhancedAudio && !enhanced_live) return "ENHANCED (RESTART)";
    return item.caption();
}

// Developer rows read this record on any page. Binding rows choose pad or keyboard by the page
// alone. The gamepad page reads the pad fields. The mouse-and-keyboard page reads mouse_key only
// for GBA buttons and the key_ fields otherwise. ModMenu reads key_label. Every other row falls
// through to value_text.
std::optional<std::string> Menu::row_value(MenuItem item, const AvSettings& av,
                                           const InputBindings& bindings) const {
    switch (item.kind) {
        case K::DebugTools:
            return on_off(debug_tools);
        case K::UnlockCharacters:
        case K::LoadMission:
            return "LOCKED";
        case K::MissionId:
            return fmt::format("{:03} / {}", mission, kMissionCount);
        case K::Status:
            return status;
        default:
            break;
    }
    const bool pad = page == MenuPage::Gamepad;
    std::optional<BindTarget> target;
    const std::string* name = nullptr;
    switch (item.kind) {
        case K::Bind: {
            // The button's enum value indexes the binding tables, whatever the row's place in
            // kBindingRows.
            auto b = static_cast<std::size_t>(item.button);
            target = pad ? BindTarget::PadButton : BindTarget::KeyboardButton;
            name = pad                               ? &bindings.pad[b]
                   : page == MenuPage::MouseKeyboard ? &bindings.mouse_key[b]
                                                     : &bindings.key[b];
            break;
        }
        case K::FastFwd:
            target = pad ? BindTarget::PadFastForward : BindTarget::KeyboardFastForward;
            name = pad ? &bindings.pad_ff : &bindings.key_ff;
            break;
        case K::ToggleFastFwd:
            target = pad ? BindTarget::PadFastForwardToggle : BindTarget::KeyboardFastForwardToggle;
            name = pad ? &bindings.pad_ff_toggle : &bindings.key_ff_toggle;
            break;
        case K::ZoomIn:
            target = pad ? BindTarget::PadZoomIn : BindTarget::KeyboardZoomIn;
            name = pad ? &bindings.pad_zoom_in : &bindings.key_zoom_in;
            break;
        case K::ZoomOut:
            target = pad ? BindTarget::PadZoomOut : BindTarget::KeyboardZoomOut;
            name = pad ? &bindings.pad_zoom_out : &bindings.key_zoom_out;
            break;
        case K::ModMenu:
            target = pad ? BindTarget::PadMenu : BindTarget::KeyboardMenu;
            name = &key_label;
            break;
        default:
            return item.value_text(av);
    }
    // An empty bind_target never equals an engaged target. For Bind rows the button must also
    // match, so only the button being captured shows the prompt. Example: target PadButton with
    // bind_key B marks just the B row on the gamepad page.
    bool capturing = bind_target == target && (item.kind != K::Bind || bind_key == item.button);
    if (capturing) return pad ? "PRESS BUTTON" : "PRESS KEY";
    // Pad names go through button_caption; keyboard and mouse names are shown as stored.
    return pad ? button_caption(*name) : *name;
}

}  // namespace zolvak::menu
