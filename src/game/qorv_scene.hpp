#pragma once
// The game's reading of a frame's interface regions as scene nodes. Pure
// functions of `game::ScreenClasses` and the planes; the play session calls
// `detect_scene` on the emulation thread after a frame.
#include <optional>

#include "game/qorv_screen_classes.hpp"
#include "game/scene.hpp"
#include "ppu/geometry.hpp"
#include "ppu/side_pixel.hpp"

namespace zolvak::game {

// The interface regions of the frame that frame setup analysed: slot 0 for
// the overlay plane's content, slot 1 for the second interface region.
void detect_scene(Scene& out, const ppu::LineState& ls, const ScreenClasses& screen,
                  const PreviousRects& previous);

// The visible part of an interface plane (480 texels per row): plane `b`
// when it has a visible texel, else plane `a`; absent when neither has one.
// Columns are native x (column - 120), so the result may reach beyond
// 0-239.
std::optional<ppu::Rect> opaque_bounds(const ppu::Plane& a, const ppu::Plane& b);

}  // namespace zolvak::game
