#pragma once
// The game's rules for its sprites in the widened view, as the object
// renderer consults them: which entries stay out of a line, where the
// interface sprites are placed, and how each sprite is classed (world or
// interface) for the captures and the interface pass. The renderer asks at
// fixed points, in this order: `parked_placeholder`, `place_interface`,
// `in_hud_planes`, then (after its vertical test) `left_out`, and, only in
// a capture or the interface pass, `classify` with `capture_keeps` and
// `interface_pass_keeps`. Internal to src/game: the console reaches them
// only through the game's picture hooks.
#include <optional>

#include "game/qorv_screen_classes.hpp"
#include "game/qorv_stage_state.hpp"
#include "ppu/obj_attrs.hpp"
#include "ppu/picture_hooks.hpp"

namespace zolvak::game::qorv_obj {

// The values the renderer hands over (ppu/picture_hooks.hpp).
using ppu::Classes;
using ppu::CursorTakeover;
using ppu::LineFacts;
using ppu::PlacedSprite;

ppu::CursorTakeover cursor_takeover(const core::Bus& bus);

// Whether any rule below can act on a line. A frame of an image that is
// not a supported release, with none of the game's screens recognised, no
// sprite patch, no mouse layer and no capture or interface pass running,
// is drawn by the console's object rules alone and never asks the others.
bool rules_apply(const core::Bus& bus);

// What the rules read of the line: decided once per line.
ppu::LineFacts line_facts(const core::Bus& bus);

// The game's parked placeholder OAM entry, hidden in the widened view.
bool parked_placeholder(const core::Bus& bus, bool widened, const ppu::PlacedSprite& s);
// Interface sprites keep the console's wrap; a captured status-box sprite
// moves to where the box is shown.
void place_interface(const ScreenClasses& st, const ppu::LineState& ls, ppu::PlacedSprite& s);
// Battle HUD sprites are drawn into the HUD planes instead.
bool in_hud_planes(const core::Bus& bus, const ScreenClasses& st, const ppu::ObjAttrs& attrs);
// Sprites that the mouse layer replaces, the overlay sprites that the
// overlay hold keeps out, and the game's map cursor while the mouse draws
// its own.
bool left_out(const ppu::LineFacts& f, const ppu::PlacedSprite& s);
ppu::Classes classify(const ppu::LineFacts& f, const ppu::PlacedSprite& s);
// Captures draw one class of sprites.
bool capture_keeps(const ScreenClasses& st, const ppu::LineState& ls, const ppu::Classes& k,
                   const ppu::ObjAttrs& attrs);
// The interface pass leaves the interface to the planes.
bool interface_pass_keeps(const ppu::LineFacts& f, const ppu::Classes& k,
                          const ppu::PlacedSprite& s);

// All of the rules above after `parked_placeholder`, in their order, for a
// sprite whose box is `box_h` rows high (`PictureHooks::sprite_keeps`).
bool keeps(const ppu::LineFacts& f, s32 line, ppu::PlacedSprite& s, s32 box_h, ppu::Classes& k);

}  // namespace zolvak::game::qorv_obj
