/*
 * Turns key names into one-byte key codes by their position in the name table, and back, and
 * builds the session's ten-entry key map from the bindings. Both map builders share one loop: it
 * picks the mouse-and-keyboard or the plain keyboard names, looks each one up and falls back to
 * the button's default key when a name is unknown. Only resolve_key_bindings prints a notice for
 * that fallback. Each entry pairs the code with the one-bit mask of its button.
 */
#include "settings/key_names.hpp"
#include "common/assert.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

namespace zolvak::settings {

// clang-format off
const std::array<std::string_view, kKeyCount> kKeyNames = {
    "Escape", "F9", "F10", "Equal", "Minus",
    "A", "B", "C", "D", "E", "F", "G", "H", "I", "J", "K", "L", "M",
    "N", "O", "P", "Q", "R", "S", "T", "U", "V", "W", "X", "Y", "Z",
    "0", "1", "2", "3", "4", "5", "6", "7", "8", "9",
    "Up", "Down", "Left", "Right", "Enter", "Space", "Tab", "Backspace", "LeftShift", "RightShift",
};
// clang-format on
static_assert(static_cast<std::size_t>(Key::RightShift) + 1 == kKeyCount);
// kNoKey has to lie past every table index, so that a position found in the table can never read
// as "no key".
static_assert(kKeyCount < kNoKey);

namespace {

KeyMap build_key_map(const InputBindings& bindings, const ButtonNames& default_keys, bool report) {
    const ButtonNames& bound = bindings.mouse_keyboard ? bindings.mouse_key : bindings.key;
    KeyMap map;
    for (std::size_t i = 0; i < kGbaButtonCount; ++i) {
        // The search is exact and case-sensitive: "Enter" gives 45, while "enter" is unknown and
        // takes the fallback below.
        u8 code = key_code_from_name(bound[i]);
        if (code == kNoKey) {
            if (report) {
                fmt::print(stderr, "input.cfg: unknown key {} for {} — using default\n", bound[i],
                           kGbaButtonWords[i]);
            }
            code = key_code_from_name(default_keys[i]);
            // The defaults are built in; no file can make one unknown.
            ZOLVAK_ASSERT(code != kNoKey, "default key is not a key");
        }
        // The mask is the button's bit in GbaButton order; Start, at index 3, gets 0x8.
        map[i] = KeyMapEntry{code, static_cast<u16>(1u << i)};
    }
    return map;
}

}  // namespace

u8 key_code_from_name(std::string_view name) {
    // A linear search over the 51 names; the position found is the key code.
    const auto found = std::find(kKeyNames.begin(), kKeyNames.end(), name);
    if (found == kKeyNames.end()) return kNoKey;
    return static_cast<u8>(found - kKeyNames.begin());
}

std::optional<std::string_view> key_name_from_code(u8 code) {
    // Codes 51 to 254 are the unnamed keys (F8, F11, the keypad keys and the window layer's
    // others) and have no name.
    if (code >= kKeyCount) return std::nullopt;
    return kKeyNames[code];
}

KeyMap resolve_key_bindings(const InputBindings& bindings, const ButtonNames& default_keys) {
    return build_key_map(bindings, default_keys, true);
}

KeyMap bound_key_masks(const InputBindings& bindings, const ButtonNames& default_keys) {
    return build_key_map(bindings, default_keys, false);
}

}  // namespace zolvak::settings
