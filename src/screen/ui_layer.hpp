#pragma once
// Interface layers on the CPU: where a 480 x 160 interface plane lies in the
// window, how one of its texels mixes with the world picture under it, and
// the stage letterbox that every window placement starts from.
//
// Contract: plain records that refer to planes, pictures and the colour table
// in place (spans; the caller keeps them alive for the call); pure functions,
// any thread. The software presenter samples layers through here; the GPU
// presenter's shader applies the same rule.
#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <span>

#include "common/types.hpp"
#include "ppu/side_pixel.hpp"
#include "screen/lut.hpp"

namespace zolvak::screen {

using ppu::SidePixel;

// x, y, width, height.
struct UiRect {
    float x = 0;
    float y = 0;
    float w = 0;
    float h = 0;

    friend bool operator==(const UiRect&, const UiRect&) = default;
};

// Where a plane goes in the window (window pixels): its 480 x 160 texels are
// stretched over `rect` and only the part inside `clip` shows.
struct UiPlacement {
    UiRect rect;
    UiRect clip;

    friend bool operator==(const UiPlacement&, const UiPlacement&) = default;

    // The texel index (row * 480 + column) under window position (x, y);
    // none outside clip or rect (right and bottom edges excluded).
    std::optional<u32> texel_at(float x, float y) const;
    // The two halves of `texel_at`: a position's plane column (0-479) and
    // plane row (0-159), each none outside clip or rect on its own axis.
    std::optional<u32> column_at(float x) const;
    std::optional<u32> row_at(float y) const;
};

// The stage of S x 160 pixels scaled by a whole-picture factor k and centred
// in a W x H window. Every window placement of the picture, the panels and
// the pointer starts from it.
struct StageLetterbox {
    float k = 0;  // window pixels per stage pixel
    UiRect rect;  // (off_x, off_y, S k, 160 k)
};
// W and H count as at least 1; S as at least 1 for the scale and offsets.
StageLetterbox stage_letterbox(u32 window_w, u32 window_h, u32 stage_w);

// The placement of a battle HUD plane: the 480 x 160 plane at the stage scale,
// centred on the stage, clipped to the stage (rect x and y rounded to whole
// pixels).
UiPlacement hud_placement(u32 window_w, u32 window_h, u32 stage_w);

// One interface layer of one frame.
struct UiLayerFrame {
    std::span<const ppu::SidePixel> ui;  // 76,800 texels of the plane
    std::span<const u16> raw_world;      // world picture, 15-bit colours
    std::span<const Rgba8> lut;          // 32,768 colour-table entries
    u32 world_w = 0;                     // world picture size
    u32 world_h = 0;
    UiPlacement placement;
    UiRect world_view;  // the part of the world shown in world_rect (world pixels)
    UiRect world_rect;  // where the world picture lies in the window

    // The colour at window position (x, y) (callers pass pixel centres);
    // none where the texel is transparent, outside rect or clip, or beyond
    // the texels, the world picture or the table.
    std::optional<Rgba8> sample(float x, float y) const;

    // A sample depends on x and y separately, so a presenter can work out
    // each window column and row once and combine them per pixel; the
    // result is exactly `sample`'s.
    struct Axis {
        std::optional<u32> texel;  // plane column or row
        u32 world = 0;             // world column or row
    };
    Axis column_at(float x) const;
    Axis row_at(float y) const;
    std::optional<Rgba8> sample_at(const Axis& column, const Axis& row) const;
};

// The mixing rule: a texel's colour with its own weight over the world colour
// with the world weight, on 5-bit channels (green on a doubled lane); the
// 15-bit result.
u16 mix_texel(ppu::SidePixel texel, u16 world);

// The weight-0, world-16 texel: shows only the world, whatever its colour.
inline bool texel_transparent(ppu::SidePixel t) {
    return t.weight == 0 && t.below == 16;
}

// Half away from zero, as every placement rule of the panels rounds.
inline double nearest(double v) {
    return std::round(v);
}

// nearest(v) as a 32-bit integer: saturating, not-a-number gives 0.
inline s32 nearest_s32(double v) {
    if (std::isnan(v)) return 0;
    const double r = std::round(v);
    if (r <= static_cast<double>(std::numeric_limits<s32>::min())) {
        return std::numeric_limits<s32>::min();
    }
    if (r >= static_cast<double>(std::numeric_limits<s32>::max())) {
        return std::numeric_limits<s32>::max();
    }
    return static_cast<s32>(r);
}

// The columns a text box `width` wide grows by with the text-length
// setting (1 to 2 times; not-a-number counts as 1), rounded half away.
inline s32 length_extra(double width, float length) {
    const double factor = std::min(2.0, std::max(1.0, static_cast<double>(length)));
    return nearest_s32((factor - 1.0) * width);
}

}  // namespace zolvak::screen
