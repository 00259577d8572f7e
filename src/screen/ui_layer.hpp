#pragma once
// Interface layers: the game's own interface (dialogue boxes, menus, the
// battle HUD), lifted out of the picture into 480 x 160 planes, shown at
// window resolution over the world picture. Each texel shows its own
// colour, the world under it, or a mix of both with small integer weights.
//
// The GPU presenter draws layers in its pass; `UiLayerFrame::sample` is the
// same mixing on the CPU for the software presenter, and
// `UiPlacement::texel_at` maps a window position back to a texel for the
// pointer. Plain data and pure functions; main thread in play.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <limits>
#include <optional>
#include <span>
#include <vector>

#include "common/types.hpp"
#include "ppu/side_pixel.hpp"
#include "screen/lut.hpp"

namespace zolvak::screen {

using ppu::SidePixel;

// A rectangle in window pixels.
struct RectF {
    float x = 0, y = 0, w = 0, h = 0;

    bool operator==(const RectF&) const = default;
};

// Where a layer goes: its 480 x 160 texels stretched over `rect`, shown only
// inside `clip`.
struct UiPlacement {
    RectF rect;
    RectF clip;

    bool operator==(const UiPlacement&) const = default;

    // The texel (row * 480 + column) under window position (x, y); nothing
    // outside clip or rect.
    std::optional<std::size_t> texel_at(float x, float y) const;
};

// One layer to draw this frame. The spans refer to the caller's planes and
// frames in place; they must outlive the present call.
struct UiLayerFrame {
    std::span<const SidePixel> ui;   // 76,800 texels
    std::span<const u16> raw_world;  // the world picture, 15-bit colours, row by row
    std::span<const Rgba8> lut;      // 32,768 entries
    u32 world_w = 0, world_h = 0;
    UiPlacement placement;
    RectF world_view;  // the part of the world picture shown in world_rect, world pixels
    RectF world_rect;  // where the world picture is, window pixels

    // The colour at window position (x, y) (pass pixel centres), or nothing
    // where the layer is transparent or absent. No sRGB decode.
    std::optional<Rgba8> sample(float x, float y) const;
};

// The weighted mix of a texel's colour with the world colour under it
// (`world` only counts when the texel's world weight is above 0). Green is
// mixed on a doubled lane so that it rounds like the 6-bit channel it is on
// the way to the table.
u16 mix_texel(SidePixel texel, u16 world);

// The weight-0, world-16 texel: shows only the world.
inline bool texel_transparent(SidePixel t) {
    return t.weight == 0 && t.below == 16;
}

// The bar painted into a panel's layer beside a long list.
struct ScrollbarGeometry {
    // x0, y0, x1, y1 in stage coordinates (native columns -120..359, rows
    // 0..159), ends exclusive.
    std::array<s32, 4> track{};
    std::array<s32, 4> thumb{};
    u16 max_scroll = 0;

    bool operator==(const ScrollbarGeometry&) const = default;

    // The bar of a panel whose top, right and bottom edges are given, for a
    // list of `total` rows showing `visible` from `first`; nothing when the
    // list fits or the track would be shorter than 12 rows.
    static std::optional<ScrollbarGeometry> compute(s32 top, s32 right, s32 bottom, u16 visible,
                                                    u16 total, u16 first);
};

// Track, thumb and the maximum scroll for a track running from t0 to t1
// (columns x0..x1): the thumb is `visible / total` of the track (6 rows at
// least) at `first / max_scroll` of the free length. Nothing when the list
// fits or the track is shorter than 12 rows.
std::optional<ScrollbarGeometry> scrollbar_on_track(s32 x0, s32 x1, s32 t0, s32 t1, u16 visible,
                                                    u16 total, u16 first);

inline constexpr u32 kScrollTrackTexel = 0x001034A2;
inline constexpr u32 kScrollThumbTexel = 0x00107F0A;

// Paints the bar into `layer`, which becomes a full 480 x 160 plane (added
// texels transparent, existing ones kept).
void draw_scrollbar(const ScrollbarGeometry& geometry, std::vector<SidePixel>& layer);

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
