#pragma once
// The battle map's heads-up display as separate interface planes: the HUD
// sprites (unit portraits and gauges, turn and action indicators, terrain
// and status boxes) are picked out of OAM and the published host sprites,
// sorted into seven groups, some moved to fixed anchor points, and drawn
// unzoomed into four 480 x 160 planes that the presenter shows over the
// zoomed picture. The object renderer uses `is_hud_sprite` to leave these
// sprites out of the picture itself.
//
// `place_hud` runs on the emulation thread after a frame (the play
// session's frame step); `is_hud_sprite` is pure.
#include <array>

#include "common/types.hpp"
#include "ppu/side_pixel.hpp"

namespace zolvak::core {
struct Bus;
}

namespace zolvak::game::qorv_battle_hud {

// The group of a sprite that is not part of the HUD.
inline constexpr u8 kNotHud = 255;
inline constexpr std::size_t kHudPlanes = 4;

// Four planes, each empty (the groups it shows are absent this frame) or
// 480 x 160 texels. Plane 0 shows groups 0, 1 and 5; plane 1 groups 3 and 4;
// plane 2 group 2; plane 3 group 6.
struct HudPlacement {
    std::array<ppu::Plane, kHudPlanes> planes;
};

// HUD group 0-6 of a sprite given as attr0 | attr1 << 16 | attr2 << 32, or
// kNotHud.
u8 is_hud_sprite(u64 attrs);

// Fills the planes for the frame just emulated.
void place_hud(const core::Bus& bus, HudPlacement& placement);

}  // namespace zolvak::game::qorv_battle_hud
