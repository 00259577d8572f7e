#pragma once
// The game's rules of the text BG renderer, consulted at its named points:
// the world picture that replaces BG0, the edge strips of BG0's margins,
// the bank a battle-map entry shows under the mouse layer's map cursor, and
// (only for lines that reach margin columns or rows) how a layer continues
// past the native picture. They read the bus only; any thread that draws
// lines. Internal to src/game: the console reaches them only through the
// game's picture hooks.
#include <span>

#include "common/types.hpp"
#include "game/qorv_obj_rules.hpp"
#include "game/qorv_screen_classes.hpp"

namespace zolvak::core {
struct Bus;
}

namespace zolvak::game::qorv_bg {

// BG0 shows the game's full-screen world picture.
bool world_picture(const ppu::LineState& ls, u16 bg0cnt);
// The world picture, mirrored both ways around the native picture so that
// it continues seamlessly into every margin; ignores the scroll registers.
void render_world_picture(const core::Bus& bus, s32 line, std::span<u16> out, u64 margin, u64 width,
                          bool cache);
// Both margins of BG0 from the picture's 56-column edge strips, ping-ponged
// outward and faded in from the picture's own edge pixel.
void render_bg0_strips(const core::Bus& bus, s32 line, std::span<u16> out, u64 margin, u64 width);
// The palette bank of a 4-bit map entry at VRAM `address`: bank 11 shows
// in bank 12 where the mouse layer's map cursor highlights it.
u32 shown_bank(const core::Bus& bus, qorv_obj::CursorTakeover mode, u16 entry, u32 address);

using ppu::WideRules;

// Works out the rules of BG n's line; true when the line was drawn whole
// (the stage map from the game's full map, the movement overlay, a row cut
// from the margins).
bool wide_rules(const core::Bus& bus, u32 n, s32 line, std::span<u16> out, u64 margin, u64 width,
                u32 hofs, u32 vofs, u32 char_base, ppu::WideRules& r);

}  // namespace zolvak::game::qorv_bg
