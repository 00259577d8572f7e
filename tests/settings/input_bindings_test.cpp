/*
 * Checks the input bindings record and its input.cfg text. write_input_cfg emits a header and 47
 * key lines in a fixed order. parse_input_cfg applies a rule for each key, then two fix-ups for
 * old files: it moves the version-1 trigger buttons, and it gives files with no toggle line a free
 * toggle key. load_input_bindings and save_input_bindings carry the text through the settings
 * folder. button_index and button_labels, which map button words and pad names, are checked last.
 */
#include "settings/input_bindings.hpp"

#include <gtest/gtest.h>

#include <string>

#include "scoped_env.hpp"
#include "settings/cfg_text.hpp"
#include "settings_fixture.hpp"

namespace zolvak::settings {
namespace {
namespace fs = std::filesystem;
using testing::ConfigFolder;
using testing::read_all;
using zolvak::testing::ScopedEnv;

// The exact text written for default_bindings(). gamepad_layout_version is written as 2, which the
// migration cases show stops the trigger move on reread, and the dead zone is written with two
// decimals.
constexpr std::string_view kDefaultText =
    "# gba-zolvak input bindings\n"
    "key.menu = Escape\n"
    "pad.menu = Mode\n"
    "gamepad_layout_version = 2\n"
    "device = keyboard\n"
    "mouse_keyboard = false\n"
    "mouse_key.a = Z\n"
    "mouse_key.b = X\n"
    "mouse_key.select = RightShift\n"
    "mouse_key.start = Enter\n"
    "mouse_key.right = D\n"
    "mouse_key.left = A\n"
    "mouse_key.up = W\n"
    "mouse_key.down = S\n"
    "mouse_key.r = E\n"
    "mouse_key.l = Q\n"
    "gamepad_name = \n"
    "gamepad_layout = xbox\n"
    "dpad_source = both\n"
    "stick_deadzone = 0.50\n"
    "key.a = Z\n"
    "key.b = X\n"
    "key.select = RightShift\n"
    "key.start = Enter\n"
    "key.right = Right\n"
    "key.left = Left\n"
    "key.up = Up\n"
    "key.down = Down\n"
    "key.r = S\n"
    "key.l = A\n"
    "key.ff = Tab\n"
    "key.ff_toggle = T\n"
    "pad.ff = LeftThumb\n"
    "pad.ff_toggle = RightThumb\n"
    "key.zoom_in = Equal\n"
    "key.zoom_out = Minus\n"
    "pad.a = South\n"
    "pad.b = East\n"
    "pad.select = Select\n"
    "pad.start = Start\n"
    "pad.right = DPadRight\n"
    "pad.left = DPadLeft\n"
    "pad.up = DPadUp\n"
    "pad.down = DPadDown\n"
    "pad.r = RightTrigger2\n"
    "pad.l = LeftTrigger2\n"
    "pad.zoom_in = RightTrigger\n"
    "pad.zoom_out = LeftTrigger\n";

// The value one key gets in the written text, as it would land in input.cfg.
std::string written_value(const InputBindings& bindings, std::string_view key) {
    return testing::value_in(write_input_cfg(bindings), key);
}

TEST(InputBindings, DefaultsWriteTheFullFile) {
    const std::string text = write_input_cfg(default_bindings());
    EXPECT_EQ(text, kDefaultText);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 48);
    EXPECT_EQ(parse_input_cfg(text), default_bindings());
    // Empty text parses to the defaults, so the 48 lines only restate them.
    EXPECT_EQ(parse_input_cfg(""), default_bindings());
}

TEST(InputBindings, EveryKeyRoundTrips) {
    InputBindings changed = default_bindings();
    for (std::size_t i = 0; i < kGbaButtonCount; ++i) {
        // Distinct single-character key names for each button, counting up from 'A' for the
        // keyboard table and from '0' for the mouse table, plus numbered stick names. Any swapped
        // or dropped button would then break equality.
        changed.key[i] = std::string(1, static_cast<char>('A' + i));
        changed.mouse_key[i] = std::string(1, static_cast<char>('0' + i));
        changed.pad[i] = "LeftStick" + std::to_string(i);
    }
    changed.key_ff = "F9";
    changed.key_ff_toggle = "F10";
    changed.pad_ff = "North";
    changed.pad_ff_toggle = "West";
    changed.key_zoom_in = "Up";
    changed.key_zoom_out = "Down";
    changed.pad_zoom_in = "LeftTrigger2";
    changed.pad_zoom_out = "RightTrigger2";
    changed.key_menu = "Backspace";
    changed.pad_menu = "Start";
    // A name containing " = " and parentheses must survive, which needs the value to start after
    // the first '=' with nothing inside it trimmed.
    changed.gamepad_name = "Xbox Wireless Controller (2) = blue";
    changed.stick_deadzone = 0.25f;
    changed.mouse_keyboard = true;
    changed.device = InputDevice::Gamepad;
    changed.dpad_source = DpadSource::RightStick;
    EXPECT_EQ(parse_input_cfg(write_input_cfg(changed)), changed);
    // Each device and each D-pad source is round-tripped on its own, beyond the single combination
    // checked above.
    for (const InputDevice device :
         {InputDevice::Keyboard, InputDevice::Gamepad, InputDevice::MouseKeyboard}) {
        changed.device = device;
        EXPECT_EQ(parse_input_cfg(write_input_cfg(changed)).device, device);
    }
    for (const DpadSource source :
         {DpadSource::LeftStick, DpadSource::RightStick, DpadSource::Dpad, DpadSource::Both}) {
        changed.dpad_source = source;
        EXPECT_EQ(parse_input_cfg(write_input_cfg(changed)).dpad_source, source);
    }
}

struct LineCase {
    std::string_view text;
    std::string_view key;    // empty: the record must equal the defaults
    std::string_view value;  // as the record writes it afterwards
};

// Key names and button words are case-sensitive, and unknown keys or buttons are dropped, leaving
// the defaults; "gamepad_layout = ps" is dropped too. device and dpad_source accept any case and
// are written in lowercase. An unknown device word resets the device to keyboard, but an unknown
// dpad_source keeps the earlier "dpad".
TEST(InputBindings, LinesApplyByTheKeysRules) {
    // mouse_keyboard takes only the exact text "true", and a later mouse_keyboard line overrides
    // the value a device line set. The dead zone is clamped to 0.05 through 0.95 and written to
    // two places, so 0.123 gives 0.12; NaN or text gives 0.50. A '#' ends gamepad_name, and a
    // later line wins across CRLF endings.
    const LineCase cases[] = {
        {"key.a = Q", "key.a", "Q"},
        {"key.a = Ctrl", "key.a", "Ctrl"},  // names are kept; the key map reports them
        {"mouse_key.l = P", "mouse_key.l", "P"},
        {"pad.select = North", "pad.select", "North"},
        {"pad.ff = North", "pad.ff", "North"},
        {"key.zoom_out = 9", "key.zoom_out", "9"},
        {"key.x = Q", "", ""},
        {"key.A = Q", "", ""},
        {"KEY.a = Q", "", ""},
        {"gamepad_layout = ps", "", ""},
        {"mystery = 1", "", ""},
        {"device = GamePad", "device", "gamepad"},
        {"device = MOUSE_keyboard", "device", "mouse_keyboard"},
        {"device = MOUSE_keyboard", "mouse_keyboard", "true"},
        {"device = gamepad\ndevice = joystick", "device", "keyboard"},
        {"device = mouse_keyboard\nmouse_keyboard = false", "mouse_keyboard", "false"},
        {"mouse_keyboard = True", "mouse_keyboard", "false"},
        {"mouse_keyboard = true", "mouse_keyboard", "true"},
        {"dpad_source = DPAD", "dpad_source", "dpad"},
        {"dpad_source = LeftStick", "dpad_source", "leftstick"},
        {"dpad_source = dpad\ndpad_source = diagonal", "dpad_source", "dpad"},
        {"stick_deadzone = 0.01", "stick_deadzone", "0.05"},
        {"stick_deadzone = 2", "stick_deadzone", "0.95"},
        {"stick_deadzone = 0.123", "stick_deadzone", "0.12"},
        {"stick_deadzone = nan", "stick_deadzone", "0.50"},
        {"stick_deadzone = half", "stick_deadzone", "0.50"},
        {"gamepad_name = Pad # 2", "gamepad_name", "Pad"},
        {"gamepad_name = ", "gamepad_name", ""},
        {"key.b = Q\r\nkey.b = W\r\n", "key.b", "W"},
    };
    for (const LineCase& c : cases) {
        const InputBindings bindings = parse_input_cfg(c.text);
        if (c.key.empty()) {
            EXPECT_EQ(bindings, default_bindings()) << c.text;
        } else {
            EXPECT_EQ(written_value(bindings, c.key), c.value) << c.text;
        }
    }
}

// A controller's name is outside input: a line break in it must not add
// lines of its own to the file.
TEST(InputBindings, GamepadNameCannotAddLines) {
    InputBindings bindings = default_bindings();
    // A line feed and a carriage return in the name each become a space when written. The key.a
    // and key.b text therefore stays inside the name, and the buttons keep their defaults.
    bindings.gamepad_name = "Pad\nkey.a = Q\rkey.b = W";
    const InputBindings read = parse_input_cfg(write_input_cfg(bindings));
    EXPECT_EQ(read.gamepad_name, "Pad key.a = Q key.b = W");
    EXPECT_EQ(read.key, default_bindings().key);
}

// Trigger bindings in the version-1 style. Each migration case appends lines to these and checks
// whether L and R move to LeftTrigger2 and RightTrigger2.
constexpr std::string_view kVersion1 = "pad.l = LeftTrigger\npad.r = RightTrigger\n";

struct MigrationCase {
    std::string extra;
    bool migrated;
};

TEST(InputBindings, TriggerMigrationOnlyForUnchangedVersion1Layouts) {
    // The move happens when the version is missing, 1, unreadable or past 32 bits, and when the
    // last version line is 1. It is skipped for version 2, even when written "+2", when a zoom
    // binding differs from its default, or when gamepad_name begins with "DirectInput:". The same
    // text later in the name does not count.
    const MigrationCase cases[] = {
        {"", true},
        {"gamepad_layout_version = 1\n", true},
        {"gamepad_layout_version = x\n", true},
        {"gamepad_layout_version = 4294967298\n", true},  // past 32 bits counts as 0
        {"gamepad_layout_version = 2\n", false},
        {"gamepad_layout_version = +2\n", false},
        {"gamepad_layout_version = 2\ngamepad_layout_version = 1\n", true},
        {"pad.zoom_in = North\n", false},
        {"pad.zoom_out = RightTrigger\n", false},
        {"gamepad_name = DirectInput: Old Pad\n", false},
        {"gamepad_name = Pad DirectInput:\n", true},
    };
    for (const MigrationCase& c : cases) {
        const InputBindings bindings = parse_input_cfg(std::string(kVersion1) + c.extra);
        EXPECT_EQ(bindings.pad[static_cast<std::size_t>(GbaButton::L)],
                  c.migrated ? "LeftTrigger2" : "LeftTrigger")
            << c.extra;
        EXPECT_EQ(bindings.pad[static_cast<std::size_t>(GbaButton::R)],
                  c.migrated ? "RightTrigger2" : "RightTrigger")
            << c.extra;
    }
}

struct ToggleCase {
    std::string_view text;
    std::string_view toggle;
};

TEST(InputBindings, FilesWithoutAToggleKeyGetTheFirstFreeOne) {
    // The toggle normally goes to T. When a keyboard button, fast-forward or zoom key already
    // holds T, the first free key among F, G, H and J, in that order, is taken; the cases occupy
    // each one in turn to show this.
    const ToggleCase cases[] = {
        {"key.a = T", "F"},
        {"key.a = T\nkey.zoom_in = F", "G"},
        {"key.a = T\nkey.b = F\nkey.ff = G\nkey.zoom_out = H", "J"},
        {"key.a = T\nkey.ff_toggle = T", "T"},  // an explicit line is kept
        {"key.ff_toggle = Space", "Space"},
        {"key.menu = T", "T"},     // the menu key is not considered
        {"mouse_key.a = T", "T"},  // nor the mouse-and-keyboard table
        {"key.a = t", "T"},        // names compare exactly
    };
    for (const ToggleCase& c : cases) {
        EXPECT_EQ(parse_input_cfg(c.text).key_ff_toggle, c.toggle) << c.text;
    }
}

TEST(InputBindings, LoadAndSaveThroughTheSettingsFolder) {
    {
        ScopedEnv xdg("XDG_CONFIG_HOME", std::nullopt);
        ScopedEnv home("HOME", std::nullopt);
        EXPECT_EQ(load_input_bindings(), default_bindings());
        const Status status = save_input_bindings(default_bindings());
        ASSERT_FALSE(status.ok());
        EXPECT_EQ(status.error_text(), "no config directory");
    }
    ConfigFolder config;
    EXPECT_EQ(load_input_bindings(), default_bindings());
    config.put("input.cfg", "key.a = Q\n\xc3\x28\n");
    EXPECT_EQ(load_input_bindings(), default_bindings());  // not UTF-8: ignored whole

    // An old file in which key.a holds T. Loading applies both fix-ups, so L and R migrate and the
    // toggle becomes F.
    config.put("input.cfg", std::string(kVersion1).append("key.a = T\n# note\n"));
    InputBindings bindings = load_input_bindings();
    EXPECT_EQ(bindings.key_ff_toggle, "F");
    bindings.stick_deadzone = 0.123f;
    // Saving drops the "# note" comment and writes the dead zone with two decimals, so 0.123 comes
    // back as 0.12. The saved version 2 and the explicit toggle line keep either fix-up from
    // running again.
    ASSERT_TRUE(save_input_bindings(bindings).ok());
    const std::optional<std::string> saved = read_all(config.folder() / "input.cfg");
    ASSERT_TRUE(saved.has_value());
    EXPECT_EQ(saved->find("# note"), std::string::npos);
    const InputBindings reread = load_input_bindings();
    EXPECT_FLOAT_EQ(reread.stick_deadzone, 0.12f);
    bindings.stick_deadzone = 0.12f;
    EXPECT_EQ(reread, bindings);  // fix-ups already applied stay as saved
}

TEST(InputBindings, ButtonWordsAndLabels) {
    // Each word in kGbaButtonWords maps back to its own index. Capitals, non-button keys such as
    // "ff", an empty word and a trailing space all give kNoButton.
    for (std::size_t i = 0; i < kGbaButtonCount; ++i) {
        EXPECT_EQ(button_index(kGbaButtonWords[i]), i);
    }
    for (const std::string_view bad : {"A", "Start", "", "ff", "l "}) {
        EXPECT_EQ(button_index(bad), kNoButton) << bad;
    }
    // Known pad names get short display labels, while unknown names, including known ones in the
    // wrong case, come back unchanged.
    EXPECT_EQ(button_labels("South"), "A");
    EXPECT_EQ(button_labels("LeftTrigger2"), "LT");
    EXPECT_EQ(button_labels("Mode"), "GUIDE");
    EXPECT_EQ(button_labels("RightStickRight"), "RS RIGHT");
    EXPECT_EQ(button_labels("south"), "south");
    EXPECT_EQ(button_labels("Paddle1"), "Paddle1");
}

}  // namespace
}  // namespace zolvak::settings
