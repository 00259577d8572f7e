// Value texts, option lists, stepping and option selection of the rows.
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "menu/menu.hpp"

namespace zolvak::menu {
namespace {

using K = ItemKind;
using Edit = void (*)(AvSettings&);

// One row of the change table: the edit that prepares default settings, the direction (right is
// true), the fields the change must write and the group it must report, with nothing when the
// settings stay as they were.
struct ChangeCase {
    const char* name;
    K item;
    Edit before;
    bool right;
    Edit after;  // what the change must write on top of `before`
    std::optional<SettingGroup> group;
};

class MenuChange : public testing::TestWithParam<ChangeCase> {};

// The expected settings are the prepared ones plus `after`. Comparing whole structs means a change
// that writes any other field fails the case, not only one that misses its own.
TEST_P(MenuChange, WritesOnlyItsField) {
    const ChangeCase& c = GetParam();
    AvSettings av;
    c.before(av);
    AvSettings expected = av;
    c.after(expected);
    EXPECT_EQ(MenuItem{c.item}.change(av, c.right), c.group);
    EXPECT_EQ(av, expected);
}

// The group for cases where the change must leave every field alone.
constexpr std::optional<SettingGroup> kNoGroup;
// Fast-forward cases: the speed list starts at 1.5, ends at 4.0 and has 3.0 right after 2.0, and
// both ends wrap. An unlisted 1.0 counts as 4.0, so stepping right gives 1.5. The audio modes run
// normal, silent, fast. Right from normal gives silent and left wraps to fast. The unlisted "Fast"
// counts as silent, so stepping right gives "fast".
constexpr auto kFf = SettingGroup::FastForward;
// Video cases: brightness moves in tenths between 0.5 and 1.5, and its default rises to 1.1.
// Darken parses its text. "abc" and "nan" count as auto, so right gives "0.0". "0.50" and "+0.3"
// are read as numbers and written back as "0.6" and "0.4". "7" clamps to 1.0 before stepping left
// to "0.9", and "-2" clamps to 0.0 before stepping right to "0.1".
constexpr auto kVideo = SettingGroup::Video;
// Audio cases: volume moves in tenths up to 1.0. 1.7 stepped right becomes 1.0 and still reports
// the audio group, because the field changed. NaN is read as 0, so right gives 0.1. The enhanced
// switch flips in either direction.
constexpr auto kAudio = SettingGroup::Audio;
// An edit that does nothing: as `before` it keeps the defaults, as `after` it expects no field to
// change.
void same(AvSettings&) {}

// The cases that use `same` rest on the defaults they imply. Volume starts at the top, bubble
// length at its floor, darken at auto (right gives "0.0", left wraps to "1.0"), screen at "raw"
// (left wraps to "classic") and the window at fullscreen. An unknown option text counts as one
// fixed entry: screen "RAW" as frontlit, response "x" as smart, scaling "linear" as off and aspect
// "4:3" as 16:9. Resume and mouse-keyboard rows change nothing.
INSTANTIATE_TEST_SUITE_P(
    Tables, MenuChange,
    testing::Values(
        ChangeCase{"SpeedUnlistedCountsAsFour", K::Multiplier,
                   [](AvSettings& a) { a.ff_speed = 1.0f; }, true,
                   [](AvSettings& a) { a.ff_speed = 1.5f; }, kFf},
        ChangeCase{"SpeedWrapsRight", K::Multiplier, [](AvSettings& a) { a.ff_speed = 4.0f; }, true,
                   [](AvSettings& a) { a.ff_speed = 1.5f; }, kFf},
        ChangeCase{"SpeedWrapsLeft", K::Multiplier, [](AvSettings& a) { a.ff_speed = 1.5f; }, false,
                   [](AvSettings& a) { a.ff_speed = 4.0f; }, kFf},
        ChangeCase{"SpeedSteps", K::Multiplier, [](AvSettings& a) { a.ff_speed = 2.0f; }, true,
                   [](AvSettings& a) { a.ff_speed = 3.0f; }, kFf},
        ChangeCase{"FfAudioNormalRight", K::AudioMode, [](AvSettings& a) { a.ff_audio = "normal"; },
                   true, [](AvSettings& a) { a.ff_audio = "silent"; }, kFf},
        ChangeCase{"FfAudioNormalLeft", K::AudioMode, [](AvSettings& a) { a.ff_audio = "normal"; },
                   false, [](AvSettings& a) { a.ff_audio = "fast"; }, kFf},
        ChangeCase{"FfAudioUnknownIsSilent", K::AudioMode,
                   [](AvSettings& a) { a.ff_audio = "Fast"; }, true,
                   [](AvSettings& a) { a.ff_audio = "fast"; }, kFf},
        ChangeCase{"VolumeAtTopStays", K::Volume, same, true, same, kNoGroup},
        ChangeCase{"VolumeDown", K::Volume, same, false,
                   [](AvSettings& a) { a.audio_volume = 0.9f; }, kAudio},
        ChangeCase{"VolumeOutOfRangeCounts", K::Volume,
                   [](AvSettings& a) { a.audio_volume = 1.7f; }, true,
                   [](AvSettings& a) { a.audio_volume = 1.0f; }, kAudio},
        ChangeCase{"VolumeNanIsZero", K::Volume,
                   [](AvSettings& a) { a.audio_volume = std::numeric_limits<float>::quiet_NaN(); },
                   true, [](AvSettings& a) { a.audio_volume = 0.1f; }, kAudio},
        ChangeCase{"BrightnessFloor", K::Brightness,
                   [](AvSettings& a) { a.video_brightness = 0.5f; }, false, same, kNoGroup},
        ChangeCase{"BrightnessCeiling", K::Brightness,
                   [](AvSettings& a) { a.video_brightness = 1.5f; }, true, same, kNoGroup},
        ChangeCase{"BrightnessUp", K::Brightness, same, true,
                   [](AvSettings& a) { a.video_brightness = 1.1f; }, kVideo},
        ChangeCase{"BubbleSizeCeiling", K::Size, [](AvSettings& a) { a.bubble_size = 2.0f; }, true,
                   same, kNoGroup},
        ChangeCase{"BubbleSizeDown", K::Size, same, false,
                   [](AvSettings& a) { a.bubble_size = 0.9f; }, kVideo},
        ChangeCase{"BubbleLengthFloor", K::Length, same, false, same, kNoGroup},
        ChangeCase{"BubbleLengthUp", K::Length, same, true,
                   [](AvSettings& a) { a.bubble_length = 1.1f; }, kVideo},
        ChangeCase{"EnhancedToggles", K::EnhancedAudio, same, false,
                   [](AvSettings& a) { a.audio_enhanced = true; }, kAudio},
        ChangeCase{"VsyncToggles", K::Vsync, same, true,
                   [](AvSettings& a) { a.video_vsync = true; }, SettingGroup::Vsync},
        ChangeCase{"WindowModeToggles", K::WindowMode, same, true,
                   [](AvSettings& a) { a.video_fullscreen = false; }, SettingGroup::WindowMode},
        ChangeCase{"ScreenRight", K::Screen, same, true,
                   [](AvSettings& a) { a.video_screen = "unlit"; }, kVideo},
        ChangeCase{"ScreenWrapsLeft", K::Screen, same, false,
                   [](AvSettings& a) { a.video_screen = "classic"; }, kVideo},
        ChangeCase{"ScreenUnknownIsFrontlit", K::Screen,
                   [](AvSettings& a) { a.video_screen = "RAW"; }, true,
                   [](AvSettings& a) { a.video_screen = "backlit"; }, kVideo},
        ChangeCase{"ResponseWraps", K::Response,
                   [](AvSettings& a) { a.video_response = "persistence"; }, true,
                   [](AvSettings& a) { a.video_response = "off"; }, kVideo},
        ChangeCase{"ResponseUnknownIsSmart", K::Response,
                   [](AvSettings& a) { a.video_response = "x"; }, false,
                   [](AvSettings& a) { a.video_response = "simple"; }, kVideo},
        ChangeCase{"ScalingWraps", K::Scaling, [](AvSettings& a) { a.video_scaling = "epx"; }, true,
                   [](AvSettings& a) { a.video_scaling = "off"; }, kVideo},
        ChangeCase{"ScalingUnknownIsOff", K::Scaling,
                   [](AvSettings& a) { a.video_scaling = "linear"; }, true,
                   [](AvSettings& a) { a.video_scaling = "nearest"; }, kVideo},
        ChangeCase{"AspectUnknownIsSixteenNine", K::Aspect,
                   [](AvSettings& a) { a.video_aspect = "4:3"; }, true,
                   [](AvSettings& a) { a.video_aspect = "20:9"; }, kVideo},
        ChangeCase{"AspectWrapsLeft", K::Aspect, [](AvSettings& a) { a.video_aspect = "auto"; },
                   false, [](AvSettings& a) { a.video_aspect = "32:9"; }, kVideo},
        ChangeCase{"DarkenAutoRight", K::Darken, same, true,
                   [](AvSettings& a) { a.video_darken = "0.0"; }, kVideo},
        ChangeCase{"DarkenAutoLeft", K::Darken, same, false,
                   [](AvSettings& a) { a.video_darken = "1.0"; }, kVideo},
        ChangeCase{"DarkenTopWraps", K::Darken, [](AvSettings& a) { a.video_darken = "1.0"; }, true,
                   [](AvSettings& a) { a.video_darken = "auto"; }, kVideo},
        ChangeCase{"DarkenTextIsAuto", K::Darken, [](AvSettings& a) { a.video_darken = "abc"; },
                   true, [](AvSettings& a) { a.video_darken = "0.0"; }, kVideo},
        ChangeCase{"DarkenNormalises", K::Darken, [](AvSettings& a) { a.video_darken = "0.50"; },
                   true, [](AvSettings& a) { a.video_darken = "0.6"; }, kVideo},
        ChangeCase{"DarkenPlusSign", K::Darken, [](AvSettings& a) { a.video_darken = "+0.3"; },
                   true, [](AvSettings& a) { a.video_darken = "0.4"; }, kVideo},
        ChangeCase{"DarkenNanIsAuto", K::Darken, [](AvSettings& a) { a.video_darken = "nan"; },
                   true, [](AvSettings& a) { a.video_darken = "0.0"; }, kVideo},
        ChangeCase{"DarkenAboveOneClamps", K::Darken, [](AvSettings& a) { a.video_darken = "7"; },
                   false, [](AvSettings& a) { a.video_darken = "0.9"; }, kVideo},
        ChangeCase{"DarkenBelowZeroClamps", K::Darken, [](AvSettings& a) { a.video_darken = "-2"; },
                   true, [](AvSettings& a) { a.video_darken = "0.1"; }, kVideo},
        ChangeCase{"GridLeft", K::Grid, [](AvSettings& a) { a.video_grid = "0.2"; }, false,
                   [](AvSettings& a) { a.video_grid = "0.1"; }, kVideo},
        ChangeCase{"ResumeHasNoSetting", K::Resume, same, true, same, kNoGroup},
        ChangeCase{"MouseKeyboardHasNoSetting", K::MouseKeyboard, same, true, same, kNoGroup}),
    [](const testing::TestParamInfo<ChangeCase>& info) { return info.param.name; });

// value_text gives the text in a row's value column, or nothing for rows without one (multiplier,
// audio mode, back). Fractions show as percentages rounded to the tenth step, so 0.75 shows as
// "80%" and 1.24 as "120%". A NaN volume shows as "0%".
TEST(MenuValues, Texts) {
    struct Case {
        K item;
        Edit edit;
        std::optional<std::string> text;
    };
    // Unlike change, the darken text is shown as stored ("0.50"). Unknown choices show their
    // fallback ("lcd" as frontlit, "bilinear" as off, "4:3" as 16:9), and " Sharp " is trimmed and
    // lower-cased.
    const Case cases[] = {
        {K::Volume, same, "100%"},
        {K::Volume, [](AvSettings& a) { a.audio_volume = std::nanf(""); }, "0%"},
        {K::Brightness, [](AvSettings& a) { a.video_brightness = 0.75f; }, "80%"},
        {K::Size, [](AvSettings& a) { a.bubble_size = 3.0f; }, "300%"},
        {K::Length, [](AvSettings& a) { a.bubble_length = 1.24f; }, "120%"},
        {K::EnhancedAudio, same, "OFF"},
        {K::Vsync, [](AvSettings& a) { a.video_vsync = true; }, "ON"},
        {K::WindowMode, same, "FULLSCREEN"},
        {K::WindowMode, [](AvSettings& a) { a.video_fullscreen = false; }, "WINDOWED"},
        {K::Screen, same, "raw"},
        {K::Screen, [](AvSettings& a) { a.video_screen = "lcd"; }, "frontlit"},
        {K::Response, [](AvSettings& a) { a.video_response = ""; }, "smart"},
        {K::Scaling, [](AvSettings& a) { a.video_scaling = "sharp"; }, "sharp"},
        {K::Scaling, [](AvSettings& a) { a.video_scaling = "bilinear"; }, "off"},
        {K::Scaling, [](AvSettings& a) { a.video_scaling = " Sharp "; }, "sharp"},
        {K::Aspect, [](AvSettings& a) { a.video_aspect = "4:3"; }, "16:9"},
        {K::Aspect, [](AvSettings& a) { a.video_aspect = "21:9"; }, "21:9"},
        {K::Darken, [](AvSettings& a) { a.video_darken = "0.50"; }, "0.50"},
        {K::Grid, same, "auto"},
        {K::Multiplier, same, std::nullopt},
        {K::AudioMode, same, std::nullopt},
        {K::Back, same, std::nullopt},
    };
    for (const Case& c : cases) {
        AvSettings av;
        c.edit(av);
        // Each case runs inside one test, so the trace names the failing row by its caption.
        SCOPED_TRACE(std::string(MenuItem{c.item}.caption()));
        EXPECT_EQ(MenuItem{c.item}.value_text(av), c.text);
    }
}

// options() lists a row's choices for its drop-down list. Rows that only step (volume, multiplier,
// vsync) list none, and option_count must agree with the list's size.
TEST(MenuValues, OptionLists) {
    using V = std::vector<std::string>;
    // Darken and grid share these twelve labels, so the text "0.5" sits at index 6.
    const V darkness{"AUTO", "0.0", "0.1", "0.2", "0.3", "0.4",
                     "0.5",  "0.6", "0.7", "0.8", "0.9", "1.0"};
    struct Case {
        K item;
        V labels;
    };
    const Case cases[] = {
        {K::Screen, {"raw", "unlit", "frontlit", "backlit", "classic"}},
        {K::Response, {"off", "simple", "smart", "persistence"}},
        {K::Scaling, {"off", "nearest", "sharp", "epx"}},
        {K::Aspect, {"auto", "3:2", "16:10", "16:9", "20:9", "21:9", "32:9"}},
        {K::Darken, darkness},
        {K::Grid, darkness},
        {K::WindowMode, {"WINDOWED", "FULLSCREEN"}},
        {K::Volume, {}},
        {K::Multiplier, {}},
        {K::Vsync, {}},
    };
    for (const Case& c : cases) {
        MenuItem item{c.item};
        SCOPED_TRACE(std::string(item.caption()));
        EXPECT_EQ(item.options(), c.labels);
        EXPECT_EQ(item.option_count(), c.labels.size());
    }
    // Mission labels are the index plus one, zero-padded to three digits: index 41 is "Mission ID
    // 042" and the last of 405 is "Mission ID 405".
    V missions = MenuItem{K::MissionId}.options();
    ASSERT_EQ(missions.size(), 405u);
    EXPECT_EQ(missions.front(), "Mission ID 001");
    EXPECT_EQ(missions[41], "Mission ID 042");
    EXPECT_EQ(missions.back(), "Mission ID 405");
}

// select_option writes the setting a label names and reports its group, or reports nothing and
// writes nothing when the settings keep their value.
TEST(MenuValues, SelectOption) {
    struct Case {
        K item;
        Edit before;
        const char* label;
        Edit after;
        std::optional<SettingGroup> group;
    };
    const Case cases[] = {
        {K::WindowMode, [](AvSettings& a) { a.video_fullscreen = false; }, "FULLSCREEN",
         [](AvSettings& a) { a.video_fullscreen = true; }, SettingGroup::WindowMode},
        {K::WindowMode, same, "fullscreen", same, kNoGroup},
        {K::Darken, [](AvSettings& a) { a.video_darken = "0.3"; }, "AUTO",
         [](AvSettings& a) { a.video_darken = "auto"; }, kVideo},
        // A non-canonical text is normalised on the way round.
        {K::Grid, [](AvSettings& a) { a.video_grid = "0.50"; }, "0.5",
         [](AvSettings& a) { a.video_grid = "0.5"; }, kVideo},
        {K::Aspect, same, "21:9", [](AvSettings& a) { a.video_aspect = "21:9"; }, kVideo},
        {K::Screen, [](AvSettings& a) { a.video_screen = "???"; }, "frontlit", same, kNoGroup},
    };
    for (const Case& c : cases) {
        AvSettings av;
        c.before(av);
        AvSettings expected = av;
        c.after(expected);
        SCOPED_TRACE(c.label);
        EXPECT_EQ(MenuItem{c.item}.select_option(c.label, av), c.group);
        EXPECT_EQ(av, expected);
    }
}

// open_options opens the item's list, highlights the index of the current value and scrolls back
// to the top.
TEST(MenuValues, OpenOptionsHighlightsCurrentValue) {
    struct Case {
        K item;
        Edit edit;
        u32 highlight;
    };
    // Unparseable darken text highlights index 0 (AUTO), the default fullscreen window highlights
    // index 1 and the default mission highlights index 0.
    const Case cases[] = {
        {K::Darken, same, 0},
        {K::Darken, [](AvSettings& a) { a.video_darken = "0.5"; }, 6},
        {K::Darken, [](AvSettings& a) { a.video_darken = "junk"; }, 0},
        {K::Aspect, [](AvSettings& a) { a.video_aspect = "32:9"; }, 6},
        {K::WindowMode, same, 1},
        {K::MissionId, same, 0},
    };
    for (const Case& c : cases) {
        Menu m = Menu::create(true);
        AvSettings av;
        c.edit(av);
        // A non-zero scroll makes the reset to 0 observable.
        m.list_scroll = 9;
        m.open_options(MenuItem{c.item}, av);
        ASSERT_EQ(m.open_list, MenuItem{c.item});
        EXPECT_EQ(m.list_highlight, c.highlight);
        EXPECT_EQ(m.list_scroll, 0u);
    }
    // Volume has an empty option list, so no list opens.
    Menu m = Menu::create(true);
    m.open_options(MenuItem{K::Volume}, AvSettings{});
    EXPECT_FALSE(m.open_list.has_value());
}

// row_value picks the text a row shows on the current page. The same L row reads the keyboard,
// mouse-keyboard or pad binding by page. Pad names pass through button_caption: "DInputButton7"
// shows as "BUTTON 7" and "South" as "A". The mod-menu row shows key_label on every page. Other
// rows fall back to value_text.
TEST(MenuValues, RowValuesOfBindingAndDeveloperRows) {
    InputBindings b = settings::default_bindings();
    b.key[static_cast<std::size_t>(GbaButton::L)] = "Q";
    b.mouse_key[static_cast<std::size_t>(GbaButton::L)] = "W";
    b.pad[static_cast<std::size_t>(GbaButton::L)] = "DInputButton7";
    b.pad_zoom_in = "South";
    b.key_zoom_in = "Equal";
    AvSettings av;
    Menu m = Menu::create(true);
    m.key_label = "F10";
    const MenuItem l = MenuItem::bind(GbaButton::L);
    struct Case {
        MenuPage page;
        MenuItem item;
        std::optional<std::string> text;
    };
    const Case cases[] = {
        {MenuPage::Keyboard, l, "Q"},
        {MenuPage::MouseKeyboard, l, "W"},
        {MenuPage::Gamepad, l, "BUTTON 7"},
        {MenuPage::Keyboard, MenuItem{K::ZoomIn}, "Equal"},
        {MenuPage::Gamepad, MenuItem{K::ZoomIn}, "A"},
        {MenuPage::Keyboard, MenuItem{K::ModMenu}, "F10"},
        {MenuPage::Gamepad, MenuItem{K::ModMenu}, "F10"},
        {MenuPage::Keyboard, MenuItem{K::Back}, std::nullopt},
        {MenuPage::DeveloperTools, MenuItem{K::MissionId}, "001 / 405"},
        {MenuPage::DeveloperTools, MenuItem{K::DebugTools}, "ON"},
        {MenuPage::DeveloperTools, MenuItem{K::UnlockCharacters}, "LOCKED"},
        {MenuPage::DeveloperTools, MenuItem{K::Status}, "Experimental"},
        {MenuPage::Audio, MenuItem{K::Volume}, "100%"},
    };
    for (const Case& c : cases) {
        m.page = c.page;
        SCOPED_TRACE(std::string(c.item.caption()));
        EXPECT_EQ(m.row_value(c.item, av, b), c.text);
    }
    // Only the row being captured shows the prompt.
    m.page = MenuPage::Gamepad;
    // The prompt needs both the capture kind and the button to match the row, so the R row still
    // shows its binding.
    m.bind_target = BindTarget::PadButton;
    m.bind_key = GbaButton::L;
    EXPECT_EQ(m.row_value(l, av, b), "PRESS BUTTON");
    EXPECT_EQ(m.row_value(MenuItem::bind(GbaButton::R), av, b),
              button_caption(b.pad[static_cast<std::size_t>(GbaButton::R)]));
    m.page = MenuPage::Keyboard;
    // bind_key is still L here, but with a keyboard zoom capture only the zoom row prompts and the
    // L row keeps "Q".
    m.bind_target = BindTarget::KeyboardZoomIn;
    EXPECT_EQ(m.row_value(MenuItem{K::ZoomIn}, av, b), "PRESS KEY");
    EXPECT_EQ(m.row_value(l, av, b), "Q");

    // DInput numbers pass through as "BUTTON n", face names map to letters (East is B) and unknown
    // names pass through unchanged.
    EXPECT_EQ(button_caption("DInputButton12"), "BUTTON 12");
    EXPECT_EQ(button_caption("East"), "B");
    EXPECT_EQ(button_caption("Unknown"), "Unknown");
}

}  // namespace
}  // namespace zolvak::menu
