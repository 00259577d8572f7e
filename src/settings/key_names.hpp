#pragma once
// Keyboard key names and the key map.
//
// A binding names a physical key by one of 51 names ("Escape", "A", "0",
// "Up", "LeftShift", ...; letter case matters). `Key` is the program's own
// numbering of those keys, so that this library needs no window layer: the
// play session translates the window layer's key codes into it. A key code is
// one byte; 255 is no key.
//
// Contract: pure functions except `resolve_key_bindings`, which writes one
// line per unknown binding to standard error. Main thread in practice, but
// nothing here holds state.
#include <array>
#include <optional>
#include <string_view>

#include "common/types.hpp"
#include "settings/input_bindings.hpp"

namespace zolvak::settings {

// Table order of the names; the value is the key code. The keys after
// RightShift have no name, so no binding can use them, but the play session
// tests them by code (debug keys, fullscreen, keypad zoom). The window layer
// numbers every other physical key from kFirstUnnamedKey upwards.
// clang-format off
enum class Key : u8 {
    Escape, F9, F10, Equal, Minus,
    A, B, C, D, E, F, G, H, I, J, K, L, M, N, O, P, Q, R, S, T, U, V, W, X, Y, Z,
    Digit0, Digit1, Digit2, Digit3, Digit4, Digit5, Digit6, Digit7, Digit8, Digit9,
    Up, Down, Left, Right, Enter, Space, Tab, Backspace, LeftShift, RightShift,
    F8, F11, KeypadEnter, KeypadPlus, KeypadMinus,
};
// clang-format on
inline constexpr std::size_t kKeyCount = 51;  // the named keys
inline constexpr u8 kFirstUnnamedKey = static_cast<u8>(Key::KeypadMinus) + 1;
inline constexpr u8 kNoKey = 255;

inline constexpr u8 key_code(Key key) {
    return static_cast<u8>(key);
}

// Names by key code.
extern const std::array<std::string_view, kKeyCount> kKeyNames;

// The code of one of the 51 names, or kNoKey for any other text.
u8 key_code_from_name(std::string_view name);
// The first name with that code, or none.
std::optional<std::string_view> key_name_from_code(u8 code);

// One key of the session's key map: the key and the one-bit mask
// (1 << GbaButton) of the button it presses.
struct KeyMapEntry {
    u8 code = kNoKey;
    u16 mask = 0;

    friend bool operator==(const KeyMapEntry&, const KeyMapEntry&) = default;
};

using KeyMap = std::array<KeyMapEntry, kGbaButtonCount>;

// One entry per GBA button, in GbaButton order, from `mouse_key` when
// `mouse_keyboard` is set and `key` otherwise. A name that is not a key
// falls back to the default key of its button and is reported on standard
// error ("input.cfg: unknown key {} for {} — using default"); the record is
// not changed. The default names must all be keys.
KeyMap resolve_key_bindings(const InputBindings& bindings, const ButtonNames& default_keys);
// The same map without any report.
KeyMap bound_key_masks(const InputBindings& bindings, const ButtonNames& default_keys);

}  // namespace zolvak::settings
