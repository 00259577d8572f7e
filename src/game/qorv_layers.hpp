#pragma once
// What the game's picture rules ask about its layers and sprites every line:
// which BG is the battle map, which shows a captured map, which is the
// movement overlay or an effect layer, and the frame's battle surface; plus
// the per-frame steps of the line driver that look at the game (frame
// setup, host-sprite refresh, side planes). All read the bus only, except
// the per-frame steps, which run on the emulation thread.
#include <optional>
#include <span>

#include "common/types.hpp"
#include "game/qorv_map_layers.hpp"
#include "game/qorv_stage_state.hpp"
#include "ppu/render.hpp"

namespace zolvak::game {

// BG n belongs to the battle-map pair (BG0/BG1 in modes 0-1, BG2/BG3 in
// mode 0) with equal scroll.
bool is_stage_layer(const core::Bus& bus, u32 n);
// BG0/BG1 hold the second map pattern while the movement patch is on.
bool is_stage_layer_alt(const core::Bus& bus, u32 n);
// The captured map layer (0 = A, 1 = B) that BG n shows.
std::optional<u32> captured_layer(const core::Bus& bus, u32 n);
// BG n (0 or 1) is the movement overlay drawn over the battle map.
bool is_movement_layer(const core::Bus& bus, u32 n);
// The frame's battle surface, when the battle map is shown.
std::optional<ppu::MapSurface> battle_surface(const core::Bus& bus);

// BG n carries an interface or full-screen effect and stays inside the
// native picture.
bool is_overlay_layer(const core::Bus& bus, u32 n);
// Continues the curved panel screen into the margins of BG n's line.
void render_curved_bg(const core::Bus& bus, u32 n, s32 line, std::span<u16> out, u64 start,
                      u64 end);

// The game's rules of the margin rows (qorv_margin.cpp): whether this frame
// gets them, and BG2 or BG3 at the widened width, stretched by the zoom
// camera during the interface and margin passes. The console renderer asks
// them through the picture hooks (`ppu::stage_shown`, `render_bg23_line`).
namespace qorv_margin {
bool stage_shown(const core::Bus& bus);
void render_bg23_line(const core::Bus& bus, u32 n, s32 line, std::span<u16> out);
}  // namespace qorv_margin

// BG0 at the widened geometry for any line, transparent pixels replaced by
// the backdrop; opaque black when the world picture is not shown.
void render_bg0_row(const core::Bus& bus, s32 line, std::span<u16> out, std::size_t count);

// Line 0: the screen analysis of the frame, into `game::screen_classes(bus)`.
void frame_setup(core::Bus& bus);
// The interface planes of one line (selector p 0 or 1); true when side
// pixels were drawn.
bool render_side_planes(core::Bus& bus, u16 dispcnt, s32 line, const ppu::LineLayers& layers,
                        std::span<const u16> side_bg2, std::span<const u16> side_bg3, u32 p);
// One sub-pass s (0 or 1) of the interface planes of a line; true when the
// side render found an object on the line.
bool render_side_line(core::Bus& bus, u16 dispcnt, s32 line, const ppu::LineLayers& layers,
                      std::span<const u16> side_bg2, std::span<const u16> side_bg3, u32 p, u32 s);

}  // namespace zolvak::game
