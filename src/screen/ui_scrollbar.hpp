#pragma once
// The scrollbar the session paints into a panel's interface layer beside a
// list longer than the panel shows: its geometry in stage coordinates and
// the painting. Plain data and pure functions; main thread in play.
#include <array>
#include <optional>
#include <vector>

#include "common/types.hpp"
#include "ppu/side_pixel.hpp"

namespace zolvak::screen {

using ppu::SidePixel;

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

}  // namespace zolvak::screen
