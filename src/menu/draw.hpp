#pragma once
// Drawing the overlay menu: the page over a dimmed copy of the frame, the
// gamepad button glyphs and the root page's icons.
//
// Contract:
// - The frame is width x height pixels of 4 bytes, red, green, blue and a
//   fourth byte in memory order (the canvas's own order); it is drawn in
//   place. A frame of 31 pixels or less in either direction, or holding fewer
//   than width x height pixels, is left untouched.
// - Drawing stores the row scroll and the open list's scroll back into the
//   menu (the same rules hit-testing uses) and changes nothing else.
// - Main thread only (the canvas's fonts are shared).
#include <span>
#include <string_view>

#include "common/types.hpp"
#include "menu/canvas.hpp"
#include "menu/menu.hpp"

namespace zolvak::menu {

// Paints the current page; binding rows read their names from `bindings`
// through `Menu::row_value`.
void draw_menu(Menu& menu, const AvSettings& av, const InputBindings& bindings, std::span<u8> frame,
               u32 width, u32 height);

// True for the gamepad captions that are drawn as a picture of the button
// (exact, case-sensitive), "BUTTON n" included.
bool has_button_glyph(std::string_view caption);
// The glyph of a caption in a z x z square with its top-left corner at (x, y).
void draw_button_glyph(Canvas& canvas, std::string_view caption, float x, float y, float z);
// The icon of a root-page item in one colour, centred on (x, y) at scale k;
// items without an icon draw nothing.
void draw_menu_icon(Canvas& canvas, MenuItem item, Rgb colour, float x, float y, float k);

}  // namespace zolvak::menu
