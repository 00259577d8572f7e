/*
 * Computes a list scrollbar's track and thumb in stage coordinates and paints them into a 480 x
 * 160 interface plane. compute puts a 4-column track from right - 6 to right - 2, running from 16
 * rows below the top to 4 above the bottom, and scrollbar_on_track sizes and places the thumb on
 * it. draw_scrollbar grows the layer to a full plane, then fills track and thumb, the thumb last
 * so it covers the track.
 */
#include "screen/ui_scrollbar.hpp"

#include <algorithm>

#include "screen/ui_layer.hpp"

namespace zolvak::screen {

namespace {

constexpr s32 kStageLeft = -120;
constexpr s32 kStageRight = 360;  // exclusive
constexpr s32 kStageRows = 160;
constexpr s32 kMinTrack = 12;
constexpr s32 kMinThumb = 6;

// The low 16 bits, the next 8 and the top 8 go to the texel's three fields in order.
SidePixel texel_from_word(u32 word) {
    return SidePixel{static_cast<u16>(word & 0xFFFF), static_cast<u8>((word >> 16) & 0xFF),
                     static_cast<u8>(word >> 24)};
}

void fill_rect(const std::array<s32, 4>& r, SidePixel texel, std::vector<SidePixel>& layer) {
    // Clips to the stage; stage column x lands at plane column x + 120, so the layer must already
    // hold a full plane.
    const s32 x0 = std::max(r[0], kStageLeft), x1 = std::min(r[2], kStageRight);
    const s32 y0 = std::max(r[1], 0), y1 = std::min(r[3], kStageRows);
    for (s32 y = y0; y < y1; ++y) {
        for (s32 x = x0; x < x1; ++x) {
            layer[static_cast<std::size_t>(y) * ppu::kPlaneWidth +
                  static_cast<std::size_t>(x - kStageLeft)] = texel;
        }
    }
}

}  // namespace

std::optional<ScrollbarGeometry> scrollbar_on_track(s32 x0, s32 x1, s32 t0, s32 t1, u16 visible,
                                                    u16 total, u16 first) {
    // Also keeps max_scroll at least 1, so the division below never divides by zero.
    if (visible == 0 || total <= visible) return std::nullopt;
    const s32 length = t1 - t0;
    if (length < kMinTrack) return std::nullopt;
    // For example, visible 5, total 20, track 40: thumb 10, max_scroll 15; first 15 (or anything
    // above it, clamped) gives offset 30, so the thumb covers t0 + 30 to t0 + 40.
    const s32 thumb =
        std::clamp(nearest_s32(static_cast<double>(visible) * length / static_cast<double>(total)),
                   kMinThumb, length);
    const u16 max_scroll = static_cast<u16>(total - visible);
    const u16 top = std::min(first, max_scroll);
    const s32 offset =
        nearest_s32(static_cast<double>(top) * (length - thumb) / static_cast<double>(max_scroll));
    ScrollbarGeometry g;
    g.track = {x0, t0, x1, t1};
    g.thumb = {x0, t0 + offset, x1, t0 + offset + thumb};
    g.max_scroll = max_scroll;
    return g;
}

std::optional<ScrollbarGeometry> ScrollbarGeometry::compute(s32 top, s32 right, s32 bottom,
                                                            u16 visible, u16 total, u16 first) {
    return scrollbar_on_track(right - 6, right - 2, top + 16, bottom - 4, visible, total, first);
}

void draw_scrollbar(const ScrollbarGeometry& geometry, std::vector<SidePixel>& layer) {
    layer.resize(ppu::kPlaneTexels, ppu::kEmptySidePixel);
    fill_rect(geometry.track, texel_from_word(kScrollTrackTexel), layer);
    fill_rect(geometry.thumb, texel_from_word(kScrollThumbTexel), layer);
}

}  // namespace zolvak::screen
