#pragma once
// The window layer's physical key codes.
//
// A key code is one byte: the `settings::Key` value for the 51 keys a binding
// can name and the few unnamed keys the play session tests by code (F8, F11,
// keypad Enter, plus and minus), and a code from `settings::kFirstUnnamedKey`
// upwards for every other key of a keyboard, so that any key can be held and
// released. Codes follow the key's position, not the layout's characters.
// Pure functions, any thread.
#include "common/types.hpp"
#include "settings/key_names.hpp"

namespace zolvak::screen {

// The code of an SDL scancode (SDL_Scancode as int); settings::kNoKey for a
// scancode that names no keyboard key.
u8 key_code_from_scancode(int scancode);
// The scancode of a code; 0 (SDL_SCANCODE_UNKNOWN) for a code no key has.
int scancode_from_key_code(u8 code);

}  // namespace zolvak::screen
