#pragma once
// The slot picker's pictures: the picker drawn into the emulated frame at
// native resolution over the game's own file screen (title, three slot
// cards, delete buttons, scroll arrows, the delete dialog), its 5 x 7
// bitmap font, and the window-size canvas in which the cards' previews are
// drawn again at window resolution.
//
// Pure drawing from the picker state of `AutosaveManager` and the bus;
// nothing is kept between calls. Emulation thread (the manager's picker
// state belongs to it).
#include <span>
#include <string_view>
#include <vector>

#include "common/types.hpp"

namespace zolvak::core {
struct Bus;
}
namespace zolvak::screen {
class ColorLut;
}

namespace zolvak::session {

class AutosaveManager;

// Writes `text` in the picker font with its top-left corner at (x, y) of a
// buffer `width` pixels wide: small letters as capitals, 6 columns per
// character, glyphs for "-" to "Z" (others blank); pixels outside the buffer
// are skipped and clear font bits leave the background.
void draw_picker_text(std::span<u16> pixels, std::size_t width, s64 x, s64 y, std::string_view text,
                      u16 colour);

// `out` becomes `frame` (width x height 15-bit pixels of the widened frame,
// the native picture at the bus's margins) with the slot picker drawn over the
// native picture. Call only while the game shows one of its file screens.
void slot_picker_overlay(const core::Bus& bus, const AutosaveManager& manager,
                         std::span<const u16> frame, u32 width, u32 height, std::vector<u16>& out);

// The visible part of the stage picture: first column, first row, width,
// height, in stage pixels.
struct ViewRect {
    float x = 0.0f, y = 0.0f, width = 0.0f, height = 0.0f;
};

// Fills `out` (window_width x window_height RGBA pixels, red in the lowest
// byte) with the stage picture fitted to the window, then the previews of
// the visible cards at window resolution through `lut`. While a deletion is
// pending the dialog's area is left to the stage picture.
void draw_slot_picker_scaled(const core::Bus& bus, const AutosaveManager& manager,
                             std::span<const u32> stage, u32 stage_width, u32 stage_height,
                             u32 window_width, u32 window_height, const ViewRect& view,
                             const screen::ColorLut& lut, std::vector<u32>& out);

}  // namespace zolvak::session
