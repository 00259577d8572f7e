/*
 * Maps window positions to cells of an interface plane and to pixels of the world picture beneath
 * it, and mixes the two into one colour. UiPlacement answers per axis, so callers can compute
 * columns once and reuse them for every row. UiLayerFrame pairs each axis's plane cell with its
 * world index, and sample_at joins a column and a row, mixes the texel with its world pixel and
 * looks the result up in lut. stage_letterbox and hud_placement place the stage and the plane in a
 * window.
 */
#include "screen/ui_layer.hpp"

#include <algorithm>
#include <cmath>

namespace zolvak::screen {

namespace {

constexpr float kPlaneW = static_cast<float>(ppu::kPlaneWidth);
constexpr float kPlaneH = static_cast<float>(ppu::kPlaneHeight);
// The stage is always taken as 160 rows tall here; only its width varies.
constexpr float kStageRows = 160;

// floor(v) held to 0..last; not-a-number gives 0.
u32 floor_clamped(float v, u32 last) {
    // The negated test sends not-a-number to 0 along with negatives.
    if (!(v >= 0)) return 0;
    if (v >= static_cast<float>(last)) return last;
    return static_cast<u32>(v);
}

// Rounded to the nearest whole pixel, halves away from zero.
float nearest(float v) {
    return std::round(v);
}

constexpr u16 kChannel = 0x1F;

// One axis of `UiPlacement::texel_at`: the plane cell (of `cells`) under
// window position p, or none outside the clip or the rect on this axis.
std::optional<u32> plane_index(float p, float clip_start, float clip_length, float rect_start,
                               float rect_length, std::size_t cells) {
    // The clip is tested first, so a position inside the rect but outside the clip gives nothing;
    // the negated forms also reject not-a-number.
    if (!(p >= clip_start && p < clip_start + clip_length)) return std::nullopt;
    const float t = (p - rect_start) / rect_length;
    if (!(t >= 0 && t < 1)) return std::nullopt;
    // Example: a rect 960 wide starting at 0, with 480 cells, puts x = 500 at t of about 0.521,
    // which is cell 250. The clamp keeps a t just under 1 from rounding up to cells.
    return floor_clamped(t * static_cast<float>(cells), static_cast<u32>(cells) - 1);
}

// One axis of the world position under window position p: the world picture
// (`size` pixels) shows its view span over the window span, held to the
// picture.
u32 world_index(float p, float window_start, float window_length, float view_start,
                float view_length, u32 size) {
    const float v = std::floor(view_start + (p - window_start) / window_length * view_length);
    // An empty picture (size 0) clamps to index 0, so sample_at must still check the index against
    // the buffer.
    return floor_clamped(v, size == 0 ? 0 : size - 1);
}

}  // namespace

std::optional<u32> UiPlacement::column_at(float x) const {
    return plane_index(x, clip.x, clip.w, rect.x, rect.w, ppu::kPlaneWidth);
}

std::optional<u32> UiPlacement::row_at(float y) const {
    return plane_index(y, clip.y, clip.h, rect.y, rect.h, ppu::kPlaneHeight);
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
    // Example: a 1280 x 720 window with a 240-wide stage gives k = min(5.33, 4.5) = 4.5, and a
    // stage rect of 1080 x 720 at (100, 0).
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
    // The plane is drawn at the stage's scale, with its left edge 240 * k left of the stage's
    // centre, rounded to whole pixels. It is clipped to the stage rect, so nothing lands in the
    // letterbox.
    p.rect = UiRect{nearest(box.rect.x + static_cast<float>(stage_w) * k / 2 - 240 * k),
                    nearest(box.rect.y), kPlaneW * k, kPlaneH * k};
    p.clip = box.rect;
    return p;
}

// Weights are in sixteenths: each channel is (own * weight + world * below + 8) >> 4, rounded and
// capped. Example: red 31 at weight 8 over world red 0 gives (248 + 8) >> 4 = 16. A below weight
// of 0 ignores the world pixel altogether.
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
    return Axis{placement.column_at(x),
                world_index(x, world_rect.x, world_rect.w, world_view.x, world_view.w, world_w)};
}

UiLayerFrame::Axis UiLayerFrame::row_at(float y) const {
    return Axis{placement.row_at(y),
                world_index(y, world_rect.y, world_rect.h, world_view.y, world_view.h, world_h)};
}

std::optional<Rgba8> UiLayerFrame::sample_at(const Axis& column, const Axis& row) const {
    // Each lookup is checked against its buffer, so a short ui, world or lut buffer gives no
    // colour instead of reading past its end; an empty texel counts as transparent.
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

// Single-point form; loops over many pixels call column_at and row_at themselves to reuse each
// axis.
std::optional<Rgba8> UiLayerFrame::sample(float x, float y) const {
    return sample_at(column_at(x), row_at(y));
}

}  // namespace zolvak::screen
