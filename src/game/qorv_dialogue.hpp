#pragma once
// Longer text boxes: copies a 480 x 160 interface plane that holds a text
// box so that the box is longer. A column near one end of the box is
// repeated, the rest of the box moves outward, and whatever was drawn over
// the box (the text) moves with it. The play session calls `update_layout`
// every frame for each interface region it shows; the cache makes an
// unchanged box cost a comparison instead of a rebuild.
//
// Planes are 480 texels per row, column 0 = native x -120. Emulation thread
// (play session) only; pure apart from the cache and the output plane.
#include <optional>

#include "common/types.hpp"
#include "ppu/geometry.hpp"
#include "ppu/side_pixel.hpp"

namespace zolvak::game::qorv_dialogue {

// The widening sides.
inline constexpr u8 kGrowRight = 0;
inline constexpr u8 kGrowLeft = 1;

// One laid-out region's last build; owned by the play session, one per region.
struct LayoutCache {
    ppu::Plane a;                     // input plane of the last build
    ppu::Plane b;                     // reference plane of the last build
    std::optional<ppu::Rect> bounds;  // extent of the last result
    float scale = 0.0f;               // clamped length of the last build
    u8 side = 0;
    s32 rect_state = 2;  // 2 = never built; else whether the last rectangle was present
    ppu::Rect rect{};
};

// The player's text-box length clamped to 1.0-2.0 (1.0 when not finite).
float clamp_length(float length);

// Rebuilds `out` when an input changed since the last build; true when it
// did. `a` is the whole region (box and text), `b` the same region without
// what is drawn over the box (may be empty), `side` kGrowRight or
// kGrowLeft, `rect` pins the box's extent.
bool update_layout(LayoutCache& cache, const ppu::Plane& a, const ppu::Plane& b, u8 side,
                   float length, const std::optional<ppu::Rect>& rect, ppu::Plane& out);

// Builds `out` from `a` and `b` with the box stretched by `length`.
void layout(const ppu::Plane& a, const ppu::Plane& b, u8 side, const std::optional<ppu::Rect>& rect,
            float length, ppu::Plane& out);

}  // namespace zolvak::game::qorv_dialogue
