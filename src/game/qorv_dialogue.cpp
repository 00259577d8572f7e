// Longer text boxes for the interface planes.
#include "game/qorv_dialogue.hpp"

#include <algorithm>
#include <cmath>

#include "game/qorv_scene.hpp"
#include "ppu/numeric.hpp"

namespace zolvak::game::qorv_dialogue {

namespace {

constexpr s32 kMargin = static_cast<s32>(ppu::kPlaneMargin);
constexpr s32 kWidth = static_cast<s32>(ppu::kPlaneWidth);
// The last plane column's native x + 1: a box cannot grow past it.
constexpr s32 kPlaneRightEdge = kWidth - kMargin;
// The repeated column lies at most this far inside the box.
constexpr s32 kRepeatInset = 8;

// The extent of a plane's own visible texels.
std::optional<ppu::Rect> visible_extent(const ppu::Plane& plane) {
    return opaque_bounds(plane, ppu::Plane{});
}

// The source column of output column i.
s32 source_column(u8 side, s32 i, s32 c, s32 k) {
    if (side == kGrowRight) {
        if (i < c) return i;
        return i <= c + k ? c : i - k;
    }
    if (i > c) return i;
    return i >= c - k ? c : i + k;
}

}  // namespace

float clamp_length(float length) {
    if (!std::isfinite(length)) return 1.0f;
    return std::clamp(length, 1.0f, 2.0f);
}

void layout(const ppu::Plane& a, const ppu::Plane& b, u8 side, const std::optional<ppu::Rect>& rect,
            float length, ppu::Plane& out) {
    const auto copy_a = [&] { out.assign(a.begin(), a.end()); };
    if (b.size() != a.size() || !std::isfinite(length) || length <= 1.0f) {
        copy_a();
        return;
    }
    const std::optional<ppu::Rect> box = rect ? rect : opaque_bounds(a, b);
    if (!box) {
        out.assign(a.size(), ppu::kEmptySidePixel);
        return;
    }
    const s32 f = box->x0;
    const s32 e = box->x1;
    const s32 extra = ppu::round_i32((length - 1.0f) * static_cast<float>(e - f));
    // Room up to the plane's edge, from A's own extent (or the pinned box).
    const std::optional<ppu::Rect> own = rect ? rect : visible_extent(a);
    const ppu::Rect room_box = own ? *own : *box;
    const s32 room =
        std::max(0, side == kGrowRight ? kPlaneRightEdge - room_box.x1 : room_box.x0 + kMargin);
    const s32 k = std::min(room, extra);
    if (k <= 0) {
        copy_a();
        return;
    }
    out.assign(a.size(), ppu::kEmptySidePixel);
    const s32 inset = std::min((e - f) / 2, kRepeatInset);
    const s32 c = side == kGrowRight ? f + kMargin + inset : e + kMargin - 1 - inset;
    const std::size_t rows = a.size() / ppu::kPlaneWidth;
    for (std::size_t row = 0; row < rows; ++row) {
        const std::size_t base = row * ppu::kPlaneWidth;
        for (s32 i = 0; i < kWidth; ++i) {
            const s32 src = source_column(side, i, c, k);
            if (src < 0 || src >= kWidth) continue;
            out[base + static_cast<std::size_t>(i)] = b[base + static_cast<std::size_t>(src)];
        }
        // What is drawn over the box moves with the box's far end.
        for (s32 i = 0; i < kWidth; ++i) {
            const ppu::SidePixel& t = a[base + static_cast<std::size_t>(i)];
            if (!texel_visible(t) || t == b[base + static_cast<std::size_t>(i)]) continue;
            const s32 to = side == kGrowRight ? i + k : i - k;
            if (to >= 0 && to < kWidth) out[base + static_cast<std::size_t>(to)] = t;
        }
    }
}

bool update_layout(LayoutCache& cache, const ppu::Plane& a, const ppu::Plane& b, u8 side,
                   float length, const std::optional<ppu::Rect>& rect, ppu::Plane& out) {
    const float s = clamp_length(length);
    bool rebuild = cache.rect_state == 2 || s != cache.scale || side != cache.side;
    if (cache.rect_state == 1) {
        rebuild = rebuild || !rect || *rect != cache.rect || a.size() != cache.a.size();
    } else if (cache.rect_state == 0) {
        rebuild = rebuild || rect.has_value();
    }
    if (!rebuild && a == cache.a && b == cache.b && out.size() == a.size()) return false;

    layout(a, b, side, rect, s, out);
    cache.bounds = rect ? rect : opaque_bounds(a, b);
    cache.a = a;
    cache.b = b;
    cache.scale = s;
    cache.side = side;
    cache.rect_state = rect ? 1 : 0;
    cache.rect = rect ? *rect : ppu::Rect{};
    return true;
}

}  // namespace zolvak::game::qorv_dialogue
