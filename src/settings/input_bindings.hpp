#pragma once
// The player's input bindings ("input.cfg" in the settings folder): keyboard
// and gamepad inputs for the ten GBA buttons, the session's fast-forward,
// zoom and menu inputs, the active device, the remembered controller and the
// stick settings.
//
// Contract:
// - The file is outside input. Loading never fails and never prints: a
//   missing, unreadable or non-UTF-8 file gives `default_bindings`, bad lines
//   are skipped. Key and pad input names are stored as read; the key map
//   reports unknown key names (key_names.hpp).
// - Two fix-ups run after the lines of a file written by older builds: the
//   trigger migration (below layout version 2) and the choice of a free
//   fast-forward toggle key when the file names none.
// - Saving writes all 48 lines through a temporary name and a rename,
//   creating the folder when needed; comments and unknown keys of the old
//   file are not kept. A failure leaves the old file and returns a text for
//   the caller's message.
// - Main thread only (no lock); the record is plain data.
#include <array>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "common/types.hpp"

namespace zolvak::settings {

inline constexpr std::string_view kInputHeader = "# gba-zolvak input bindings";
inline constexpr u32 kGamepadLayoutVersion = 2;

// The ten GBA buttons in the bit order of the game's key word.
enum class GbaButton : u8 { A, B, Select, Start, Right, Left, Up, Down, R, L };
inline constexpr std::size_t kGbaButtonCount = 10;
inline constexpr u8 kNoButton = 255;

// "a", "b", "select", "start", "right", "left", "up", "down", "r", "l".
inline constexpr std::array<std::string_view, kGbaButtonCount> kGbaButtonWords = {
    "a", "b", "select", "start", "right", "left", "up", "down", "r", "l"};

// The index of a button word (lower case only), or kNoButton.
u8 button_index(std::string_view word);

enum class InputDevice : u8 { Keyboard = 0, Gamepad = 1, MouseKeyboard = 2 };
enum class DpadSource : u8 { LeftStick = 0, RightStick = 1, Dpad = 2, Both = 3 };

std::string_view device_word(InputDevice device);
std::string_view dpad_source_word(DpadSource source);

using ButtonNames = std::array<std::string, kGbaButtonCount>;

struct InputBindings {
    ButtonNames key;        // key names, GbaButton order
    ButtonNames mouse_key;  // key names of the mouse-and-keyboard layout
    ButtonNames pad;        // pad input names
    std::string key_ff;
    std::string key_ff_toggle;
    std::string pad_ff;
    std::string pad_ff_toggle;
    std::string key_zoom_in;
    std::string key_zoom_out;
    std::string pad_zoom_in;
    std::string pad_zoom_out;
    std::string key_menu;
    std::string pad_menu;
    std::string gamepad_name;  // may be empty
    float stick_deadzone = 0.5f;
    bool mouse_keyboard = false;  // mouse_key drives the GBA buttons, not key
    InputDevice device = InputDevice::Keyboard;
    DpadSource dpad_source = DpadSource::Both;

    friend bool operator==(const InputBindings&, const InputBindings&) = default;
};

InputBindings default_bindings();

// `default_bindings` with the text's lines applied in order (later lines
// win), then the two fix-ups.
InputBindings parse_input_cfg(std::string_view text);
// The complete 48-line file text.
std::string write_input_cfg(const InputBindings& bindings);

// From `input_cfg_path`; the defaults when there is no folder or no usable
// file.
InputBindings load_input_bindings();
// Errors: "no config directory", or the folder or file error.
Status save_input_bindings(const InputBindings& bindings);

// The menu caption of a pad input name ("South" -> "A", "Mode" -> "GUIDE");
// any other text comes back unchanged.
std::string button_labels(std::string_view pad_input);

}  // namespace zolvak::settings
