#pragma once
// The key word: KEYINPUT as the game reads it, one bit per button (A, B,
// Select, Start, Right, Left, Up, Down, R, L), active low, so a pressed
// button is a 0 bit. The keyboard and gamepads, the mouse layer's key
// filters, recorded input scripts and the headless runs all make one.
#include "common/types.hpp"

namespace zolvak::core {

// The key word with nothing pressed: all ten button bits set. It is also
// the mask of those bits, which KEYCNT selects in the same places.
inline constexpr u16 kNoKeysPressed = 0x03FF;

}  // namespace zolvak::core
