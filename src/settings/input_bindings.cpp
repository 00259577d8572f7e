/*
 * Reads and writes the input bindings file. parse_input_cfg starts from default_bindings and
 * applies each key-value line in file order through apply_line; later lines win. Facts that only
 * the whole file can settle are gathered in ParseNotes and acted on after the last line: the
 * trigger migration and the choice of a fast-forward toggle key. write_input_cfg writes every
 * field back in a fixed order and always stamps the current layout version. load and save find the
 * path through input_cfg_path and leave reading and writing to the cfg_text helpers.
 */
#include "settings/input_bindings.hpp"

#include <algorithm>
#include <limits>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "common/env.hpp"
#include "settings/cfg_text.hpp"
#include "settings/folders.hpp"

namespace zolvak::settings {

namespace {

using NameField = std::string InputBindings::*;
using TableField = ButtonNames InputBindings::*;

// A member pointer lets one loop assign any of the plain string fields.
struct NamedKey {
    std::string_view key;
    NameField field;
};

// Keys whose value becomes the field unchanged.
constexpr std::array<NamedKey, 11> kNameKeys = {{
    {"key.ff", &InputBindings::key_ff},
    {"key.ff_toggle", &InputBindings::key_ff_toggle},
    {"pad.ff", &InputBindings::pad_ff},
    {"pad.ff_toggle", &InputBindings::pad_ff_toggle},
    {"key.zoom_in", &InputBindings::key_zoom_in},
    {"key.zoom_out", &InputBindings::key_zoom_out},
    {"pad.zoom_in", &InputBindings::pad_zoom_in},
    {"pad.zoom_out", &InputBindings::pad_zoom_out},
    {"key.menu", &InputBindings::key_menu},
    {"pad.menu", &InputBindings::pad_menu},
    {"gamepad_name", &InputBindings::gamepad_name},
}};

// A key that starts with the prefix goes to the table field, at the index that button_index gives
// for the rest of the key.
struct TableKey {
    std::string_view prefix;
    TableField field;
};

// Per-button keys: the prefix, then a button word.
constexpr std::array<TableKey, 3> kTableKeys = {{
    {"key.", &InputBindings::key},
    {"mouse_key.", &InputBindings::mouse_key},
    {"pad.", &InputBindings::pad},
}};

// device_word indexes this array by the enum's numeric value, so the order must match InputDevice.
constexpr std::array<std::string_view, 3> kDeviceWords = {"keyboard", "gamepad", "mouse_keyboard"};
// Indexed by DpadSource's numeric value in both directions (parsing casts the index, writing
// indexes by the value), so the order must stay aligned with the enum.
constexpr std::array<std::string_view, 4> kDpadWords = {"leftstick", "rightstick", "dpad", "both"};

// Gamepads whose name starts with this are never touched by migrate_triggers.
constexpr std::string_view kDirectInputPrefix = "DirectInput:";
// Candidates for a fast-forward toggle key in files that name none, in order
// of preference, one key name per character.
constexpr std::string_view kToggleCandidates = "TFGHJKLUIOP0123456789";

struct ButtonLabel {
    std::string_view input;
    std::string_view caption;
};

// Exact, case-sensitive input names mapped to short on-screen captions, for example "LeftTrigger2"
// to "LT".
constexpr std::array<ButtonLabel, 25> kButtonLabels = {{
    {"South", "A"},
    {"East", "B"},
    {"West", "X"},
    {"North", "Y"},
    {"LeftTrigger", "LB"},
    {"RightTrigger", "RB"},
    {"LeftTrigger2", "LT"},
    {"RightTrigger2", "RT"},
    {"Select", "BACK"},
    {"Start", "START"},
    {"Mode", "GUIDE"},
    {"LeftThumb", "LS CLICK"},
    {"RightThumb", "RS CLICK"},
    {"DPadUp", "DPAD UP"},
    {"DPadDown", "DPAD DOWN"},
    {"DPadLeft", "DPAD LEFT"},
    {"DPadRight", "DPAD RIGHT"},
    {"LeftStickUp", "LS UP"},
    {"LeftStickDown", "LS DOWN"},
    {"LeftStickLeft", "LS LEFT"},
    {"LeftStickRight", "LS RIGHT"},
    {"RightStickUp", "RS UP"},
    {"RightStickDown", "RS DOWN"},
    {"RightStickLeft", "RS LEFT"},
    {"RightStickRight", "RS RIGHT"},
}};

// Position i holds the name for the button at position i of kGbaButtonWords, the same order that
// button_index and append_table use.
ButtonNames names_of(std::array<std::string_view, kGbaButtonCount> names) {
    ButtonNames out;
    std::transform(names.begin(), names.end(), out.begin(),
                   [](std::string_view name) { return std::string(name); });
    return out;
}

// What the lines of one file said beyond the record itself.
struct ParseNotes {
    // 0 when the line is missing or unusable, which counts as an old file.
    u32 layout_version = 0;
    // Set by any key.ff_toggle line, even one with an empty value; that empty value is then kept.
    bool toggle_present = false;
};

// For example, "4294967296" or "abc" gives 0, the same as having no version line.
u32 layout_version_of(std::string_view value) {
    const std::optional<u64> number = env::parse_decimal_u64(value);
    if (!number || *number > std::numeric_limits<u32>::max()) return 0;
    return static_cast<u32>(*number);
}

// The key must match exactly, and the value is stored unchanged, without lower-casing.
bool apply_named(InputBindings& bindings, ParseNotes& notes, const CfgLine& line) {
    for (const NamedKey& named : kNameKeys) {
        if (line.key != named.key) continue;
        bindings.*named.field = std::string(line.value);
        if (named.field == &InputBindings::key_ff_toggle) notes.toggle_present = true;
        return true;
    }
    return false;
}

// A key with a matching prefix counts as handled even when its button word is unknown. Such a line
// is dropped, so "key.foo" does not fall through to the later checks.
bool apply_button(InputBindings& bindings, const CfgLine& line) {
    for (const TableKey& table : kTableKeys) {
        if (!line.key.starts_with(table.prefix)) continue;
        const u8 index = button_index(line.key.substr(table.prefix.size()));
        if (index != kNoButton) (bindings.*table.field)[index] = std::string(line.value);
        return true;
    }
    return false;
}

void apply_line(InputBindings& bindings, ParseNotes& notes, const CfgLine& line) {
    // Named keys must be tried first. "key.ff", "pad.menu" and similar keys also start with a
    // table prefix, and apply_button would swallow them as unknown buttons.
    if (apply_named(bindings, notes, line) || apply_button(bindings, line)) return;
    const std::string_view value = line.value;
    if (line.key == "device") {
        // An unrecognised word selects Keyboard rather than leaving the earlier value in place.
        if (equals_ascii_ignore_case(value, "gamepad")) {
            bindings.device = InputDevice::Gamepad;
        } else if (equals_ascii_ignore_case(value, "mouse_keyboard")) {
            bindings.device = InputDevice::MouseKeyboard;
            bindings.mouse_keyboard = true;
        } else {
            bindings.device = InputDevice::Keyboard;
        }
    } else if (line.key == "mouse_keyboard") {
        // Case-sensitive: "True" gives false. A later line overrides the true set by "device =
        // mouse_keyboard", and the writer puts this line after "device".
        bindings.mouse_keyboard = value == "true";
    } else if (line.key == "dpad_source") {
        // An unknown word leaves the current source unchanged.
        for (std::size_t i = 0; i < kDpadWords.size(); ++i) {
            if (equals_ascii_ignore_case(value, kDpadWords[i])) {
                bindings.dpad_source = static_cast<DpadSource>(i);
            }
        }
    } else if (line.key == "stick_deadzone") {
        if (std::optional<float> deadzone = parse_finite_f32(value)) {
            // For example, "1.2" is stored as 0.95 and "0" as 0.05. Text that is not a number is
            // ignored.
            bindings.stick_deadzone = std::clamp(*deadzone, 0.05f, 0.95f);
        }
    } else if (line.key == "gamepad_layout_version") {
        notes.layout_version = layout_version_of(value);
    }
    // "gamepad_layout" is always the Xbox-style one; other keys are skipped.
}

// Version 1 bound L and R to the shoulder buttons that zoom also uses; move
// them to the analogue triggers when the file still holds that layout.
void migrate_triggers(InputBindings& bindings, const ParseNotes& notes) {
    const std::size_t l = static_cast<std::size_t>(GbaButton::L);
    const std::size_t r = static_cast<std::size_t>(GbaButton::R);
    // All six conditions must hold before anything changes. A file with no version line whose L, R
    // and zoom bindings are still on the shoulder triggers moves L and R to LeftTrigger2 and
    // RightTrigger2. Saved files carry the current version, so this runs at most once per file.
    if (notes.layout_version >= kGamepadLayoutVersion ||
        bindings.gamepad_name.starts_with(kDirectInputPrefix) || bindings.pad[l] != "LeftTrigger" ||
        bindings.pad[r] != "RightTrigger" || bindings.pad_zoom_out != "LeftTrigger" ||
        bindings.pad_zoom_in != "RightTrigger") {
        return;
    }
    bindings.pad[l] = "LeftTrigger2";
    bindings.pad[r] = "RightTrigger2";
}

// Files from before the toggle key existed get the first free candidate.
void choose_toggle_key(InputBindings& bindings, const ParseNotes& notes) {
    if (notes.toggle_present) return;
    // Checks each candidate against the keyboard table, key_ff and the two zoom keys only. If a
    // button is bound to "T", "F" is taken next. If every candidate is taken, the default "T"
    // stays.
    for (const char c : kToggleCandidates) {
        const std::string name(1, c);
        const bool taken =
            std::find(bindings.key.begin(), bindings.key.end(), name) != bindings.key.end() ||
            name == bindings.key_ff || name == bindings.key_zoom_in ||
            name == bindings.key_zoom_out;
        if (!taken) {
            bindings.key_ff_toggle = name;
            return;
        }
    }
}

void append_table(std::string& out, std::string_view prefix, const ButtonNames& names) {
    // Key words come from kGbaButtonWords, so the reader's button_index maps each line back to the
    // same index.
    for (std::size_t i = 0; i < kGbaButtonCount; ++i) {
        append_setting(out, fmt::format("{}{}", prefix, kGbaButtonWords[i]), names[i]);
    }
}

}  // namespace

// An exact, case-sensitive search. Any other word gives kNoButton.
u8 button_index(std::string_view word) {
    const auto found = std::find(kGbaButtonWords.begin(), kGbaButtonWords.end(), word);
    if (found == kGbaButtonWords.end()) return kNoButton;
    return static_cast<u8>(found - kGbaButtonWords.begin());
}

std::string_view device_word(InputDevice device) {
    return kDeviceWords[static_cast<std::size_t>(device)];
}

std::string_view dpad_source_word(DpadSource source) {
    return kDpadWords[static_cast<std::size_t>(source)];
}

// Any field that no line of the file sets keeps these values. Designated initialisers must follow
// the struct's declaration order.
InputBindings default_bindings() {
    // Built in place: assigning literals to the fields trips a false
    // -Wrestrict in GCC 12 at -O3.
    return InputBindings{
        .key = names_of({"Z", "X", "RightShift", "Enter", "Right", "Left", "Up", "Down", "S", "A"}),
        .mouse_key = names_of({"Z", "X", "RightShift", "Enter", "D", "A", "W", "S", "E", "Q"}),
        .pad = names_of({"South", "East", "Select", "Start", "DPadRight", "DPadLeft", "DPadUp",
                         "DPadDown", "RightTrigger2", "LeftTrigger2"}),
        .key_ff = "Tab",
        .key_ff_toggle = "T",
        .pad_ff = "LeftThumb",
        .pad_ff_toggle = "RightThumb",
        .key_zoom_in = "Equal",
        .key_zoom_out = "Minus",
        .pad_zoom_in = "RightTrigger",
        .pad_zoom_out = "LeftTrigger",
        .key_menu = "Escape",
        .pad_menu = "Mode",
        .gamepad_name = {},
        .stick_deadzone = 0.5f,
        .mouse_keyboard = false,
        .device = InputDevice::Keyboard,
        .dpad_source = DpadSource::Both,
    };
}

InputBindings parse_input_cfg(std::string_view text) {
    // Parsing never fails: any text, including an empty one, yields a complete record.
    InputBindings bindings = default_bindings();
    ParseNotes notes;
    for (const CfgLine& line : cfg_lines(text)) apply_line(bindings, notes, line);
    // Migration runs before the toggle choice, and both run after every line, so they see the
    // final values.
    migrate_triggers(bindings, notes);
    choose_toggle_key(bindings, notes);
    return bindings;
}

std::string write_input_cfg(const InputBindings& bindings) {
    std::string out(kInputHeader);
    out.push_back('\n');
    append_setting(out, "key.menu", bindings.key_menu);
    append_setting(out, "pad.menu", bindings.pad_menu);
    // Always the current version, not the one read, so migrate_triggers does not run again on a
    // file saved here.
    append_setting(out, "gamepad_layout_version", fmt::format("{}", kGamepadLayoutVersion));
    append_setting(out, "device", device_word(bindings.device));
    append_setting(out, "mouse_keyboard", bindings.mouse_keyboard ? "true" : "false");
    append_table(out, "mouse_key.", bindings.mouse_key);
    append_setting(out, "gamepad_name", bindings.gamepad_name);
    append_setting(out, "gamepad_layout", "xbox");
    append_setting(out, "dpad_source", dpad_source_word(bindings.dpad_source));
    // Two decimals only, so 0.333 is read back as 0.33.
    append_setting(out, "stick_deadzone", fmt::format("{:.2f}", bindings.stick_deadzone));
    append_table(out, "key.", bindings.key);
    append_setting(out, "key.ff", bindings.key_ff);
    append_setting(out, "key.ff_toggle", bindings.key_ff_toggle);
    append_setting(out, "pad.ff", bindings.pad_ff);
    append_setting(out, "pad.ff_toggle", bindings.pad_ff_toggle);
    append_setting(out, "key.zoom_in", bindings.key_zoom_in);
    append_setting(out, "key.zoom_out", bindings.key_zoom_out);
    append_table(out, "pad.", bindings.pad);
    append_setting(out, "pad.zoom_in", bindings.pad_zoom_in);
    append_setting(out, "pad.zoom_out", bindings.pad_zoom_out);
    return out;
}

InputBindings load_input_bindings() {
    const std::optional<std::filesystem::path> path = input_cfg_path();
    // A missing folder, missing file, non-regular file or non-UTF-8 file gives the defaults
    // silently.
    if (!path) return default_bindings();
    const std::optional<std::string> text = read_settings_text(*path);
    if (!text) return default_bindings();
    return parse_input_cfg(*text);
}

Status save_input_bindings(const InputBindings& bindings) {
    const std::optional<std::filesystem::path> path = input_cfg_path();
    // Nothing is written. Otherwise the file is replaced as a whole, and comments and unknown keys
    // of the old file are lost.
    if (!path) return fail("no config directory");
    return write_settings_file(*path, write_input_cfg(bindings));
}

// Names not in kButtonLabels come back unchanged, for example "Foo" gives "Foo".
std::string button_labels(std::string_view pad_input) {
    for (const ButtonLabel& label : kButtonLabels) {
        if (label.input == pad_input) return std::string(label.caption);
    }
    return std::string(pad_input);
}

}  // namespace zolvak::settings
