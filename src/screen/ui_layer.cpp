#include "screen/ui_layer.hpp"

#include <algorithm>
#include <cmath>

namespace zolvak::screen {

namespace {

constexpr float kPlaneW = static_cast<float>(ppu::kPlaneWidth);
constexpr float kPlaneH = static_cast<float>(ppu::kPlaneHeight);
constexpr float kStageRows = 160;

// floor(v) held to 0..last; not-a-number gives 0.
u32 floor_clamped(float v, u32 last) {
    if (!(v >= 0)) return 0;
    if (v >= static_cast<float>(last)) return last;
    return static_cast<u32>(v);
}

// Rounded to the nearest whole pixel, halves away from zero.
float nearest(float v) {
    return std::round(v);
}

constexpr u16 kChannel = 0x1F;

}  // namespace

std::optional<u32> UiPlacement::column_at(float x) const {
    if (!(x >= clip.x && x < clip.x + clip.w)) return std::nullopt;
    const float u = (x - rect.x) / rect.w;
    if (!(u >= 0 && u < 1)) return std::nullopt;
    return floor_clamped(u * kPlaneW, ppu::kPlaneWidth - 1);
}

std::optional<u32> UiPlacement::row_at(float y) const {
    if (!(y >= clip.y && y < clip.y + clip.h)) return std::nullopt;
    const float v = (y - rect.y) / rect.h;
    if (!(v >= 0 && v < 1)) return std::nullopt;
    return floor_clamped(v * kPlaneH, ppu::kPlaneHeight - 1);
}

std::optional<u32> UiPlacement::texel_at(float x, float y) const {
    const std::optional<u32> column = column_at(x);
    const std::optional<u32> row = row_at(y);
    if (!column || !row) return std::nullopt;
    return *row * static_cast<u32>(ppu::kPlaneWidth) + *column;
}

StageLetterbox stage_letterbox(u32 window_w, u32 window_h, u32 stage_w) {
    const float w = static_cast<float>(std::max<u32>(window_w, 1));
    const float h = static_cast<float>(std::max<u32>(window_h, 1));
    const float s = static_cast<float>(std::max<u32>(stage_w, 1));
    const float by_width = w / s;
    const float by_height = h / kStageRows;
    const float k = std::isnan(by_height) ? by_width : std::min(by_width, by_height);
    StageLetterbox box;
    box.k = k;
    box.rect = UiRect{(w - s * k) / 2, (h - kStageRows * k) / 2, static_cast<float>(stage_w) * k,
                      kStageRows * k};
    return box;
}

UiPlacement hud_placement(u32 window_w, u32 window_h, u32 stage_w) {
    const StageLetterbox box = stage_letterbox(window_w, window_h, stage_w);
    const float k = box.k;
    UiPlacement p;
    p.rect = UiRect{nearest(box.rect.x + static_cast<float>(stage_w) * k / 2 - 240 * k),
                    nearest(box.rect.y), kPlaneW * k, kPlaneH * k};
    p.clip = box.rect;
    return p;
}

u16 mix_texel(ppu::SidePixel texel, u16 world) {
    const u32 a = texel.weight;
    const u32 b = texel.below;
    if (b == 0) world = 0;
    const u32 f = texel.colour;
    const u32 red = std::min<u32>(31, ((f & kChannel) * a + (world & kChannel) * b + 8) >> 4);
    const u32 blue =
        std::min<u32>(31, (((f >> 10) & kChannel) * a + ((world >> 10) & kChannel) * b + 8) >> 4);
    // Green keeps one more bit through the sum, as the GPU's doubled lane does.
    const u32 green2 = std::min<u32>(
        63, (2 * ((f >> 5) & kChannel) * a + 2 * ((world >> 5) & kChannel) * b + 8) >> 4);
    return static_cast<u16>(red | ((green2 / 2) << 5) | (blue << 10));
}

UiLayerFrame::Axis UiLayerFrame::column_at(float x) const {
    const u32 last = world_w == 0 ? 0 : world_w - 1;
    return Axis{
        placement.column_at(x),
        floor_clamped(std::floor(world_view.x + (x - world_rect.x) / world_rect.w * world_view.w),
                      last)};
}

UiLayerFrame::Axis UiLayerFrame::row_at(float y) const {
    const u32 last = world_h == 0 ? 0 : world_h - 1;
    return Axis{
        placement.row_at(y),
        floor_clamped(std::floor(world_view.y + (y - world_rect.y) / world_rect.h * world_view.h),
                      last)};
}

std::optional<Rgba8> UiLayerFrame::sample_at(const Axis& column, const Axis& row) const {
    if (!column.texel || !row.texel) return std::nullopt;
    const std::size_t index =
        static_cast<std::size_t>(*row.texel) * ppu::kPlaneWidth + *column.texel;
    if (index >= ui.size()) return std::nullopt;
    const ppu::SidePixel texel = ui[index];
    if (texel == ppu::kEmptySidePixel) return std::nullopt;
    const std::size_t world_index = static_cast<std::size_t>(row.world) * world_w + column.world;
    if (world_w == 0 || world_index >= raw_world.size()) return std::nullopt;
    const u16 colour = mix_texel(texel, raw_world[world_index]);
    if (colour >= lut.size()) return std::nullopt;
    return lut[colour];
}

std::optional<Rgba8> UiLayerFrame::sample(float x, float y) const {
    return sample_at(column_at(x), row_at(y));
}

}  // namespace zolvak::screen
