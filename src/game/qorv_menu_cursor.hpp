#pragma once
// Moving the game's own menu cursor at once, and telling whether a point
// lies on a window-table menu's drawn text.
//
// `set_menu_cursor_row` writes the window object's cursor and repaints the
// highlight palette of its rows the way the game draws them. Every bound is
// checked before the first write: when it answers false, guest memory is
// byte-identical to before. Emulation thread only.
#include "common/types.hpp"
#include "game/qorv_windows.hpp"

namespace zolvak::core {
struct Bus;
}

namespace zolvak::game {

// Whether (x, y), native pixels, lies on the drawn text of the menu whose
// window object is at EWRAM offset `window`. Only window-table menus on the
// text-panel layout can object; any other menu answers true.
bool menu_text_hit(const core::Bus& bus, u64 window, float x, float y);

// Puts the cursor of `window` on `row`; true when it was written.
bool set_menu_cursor_row(core::Bus& bus, const MenuWindow& window, u8 row);

}  // namespace zolvak::game
