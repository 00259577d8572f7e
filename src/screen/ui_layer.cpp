#include "screen/ui_layer.hpp"

#include <algorithm>
#include <cmath>

namespace zolvak::screen {
namespace {

constexpr u32 kChannel = 0x1F;
constexpr s32 kStageLeft = -120;
constexpr s32 kStageRight = 360;  // exclusive
constexpr s32 kStageRows = 160;
constexpr s32 kMinTrack = 12;
constexpr s32 kMinThumb = 6;

// floor(u * n) for u in [0, 1); float rounding can reach n just below 1.
std::size_t cell_of(float u, std::size_t n) {
    const auto i = static_cast<std::size_t>(std::floor(u * static_cast<float>(n)));
    return std::min(i, n - 1);
}

bool inside_unit(float u) {
    return u >= 0.0f && u < 1.0f;
}

SidePixel texel_from_word(u32 word) {
    return SidePixel{static_cast<u16>(word & 0xFFFF), static_cast<u8>((word >> 16) & 0xFF),
                     static_cast<u8>(word >> 24)};
}

void fill_rect(const std::array<s32, 4>& r, SidePixel texel, std::vector<SidePixel>& layer) {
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

std::optional<std::size_t> UiPlacement::texel_at(float x, float y) const {
    if (x < clip.x || y < clip.y || x >= clip.x + clip.w || y >= clip.y + clip.h) {
        return std::nullopt;
    }
    const float u = (x - rect.x) / rect.w;
    const float v = (y - rect.y) / rect.h;
    if (!inside_unit(u) || !inside_unit(v)) return std::nullopt;
    return cell_of(v, ppu::kPlaneHeight) * ppu::kPlaneWidth + cell_of(u, ppu::kPlaneWidth);
}

u16 mix_texel(SidePixel texel, u16 world) {
    const u32 a = texel.weight, b = texel.below;
    const u32 f = texel.colour, w = b > 0 ? world : 0;
    const u32 red = std::min<u32>(31, ((f & kChannel) * a + (w & kChannel) * b + 8) >> 4);
    const u32 green =
        std::min<u32>(63,
                      (2 * ((f >> 5) & kChannel) * a + 2 * ((w >> 5) & kChannel) * b + 8) >> 4) /
        2;
    const u32 blue =
        std::min<u32>(31, (((f >> 10) & kChannel) * a + ((w >> 10) & kChannel) * b + 8) >> 4);
    return static_cast<u16>(red | (green << 5) | (blue << 10));
}

std::optional<Rgba8> UiLayerFrame::sample(float x, float y) const {
    const auto index = placement.texel_at(x, y);
    if (!index || *index >= ui.size()) return std::nullopt;
    const SidePixel texel = ui[*index];
    if (texel_transparent(texel)) return std::nullopt;
    if (world_w == 0 || world_h == 0) return std::nullopt;
    const float wx = std::floor(world_view.x + (x - world_rect.x) / world_rect.w * world_view.w);
    const float wy = std::floor(world_view.y + (y - world_rect.y) / world_rect.h * world_view.h);
    // Clamped in float first: a position far outside (or not a number)
    // must not overflow the integer conversion.
    const auto column = static_cast<std::size_t>(
        std::clamp(std::isnan(wx) ? 0.0f : wx, 0.0f, static_cast<float>(world_w - 1)));
    const auto row = static_cast<std::size_t>(
        std::clamp(std::isnan(wy) ? 0.0f : wy, 0.0f, static_cast<float>(world_h - 1)));
    const std::size_t at = row * world_w + column;
    if (at >= raw_world.size()) return std::nullopt;
    const u16 colour = mix_texel(texel, raw_world[at]);
    if (colour >= lut.size()) return std::nullopt;
    return lut[colour];
}

std::optional<ScrollbarGeometry> scrollbar_on_track(s32 x0, s32 x1, s32 t0, s32 t1, u16 visible,
                                                    u16 total, u16 first) {
    if (visible == 0 || total <= visible) return std::nullopt;
    const s32 length = t1 - t0;
    if (length < kMinTrack) return std::nullopt;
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
