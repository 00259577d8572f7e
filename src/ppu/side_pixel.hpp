#pragma once
// The texel of the 480 x 160 interface planes that the presenter draws over
// the world picture. Shared with the presenter and the play session; plain
// data, any thread.
//
// Plane geometry: 480 x 160 texels, row-major; plane column X shows native
// column X - 120, so the native picture is X = 120 ... 359.
#include <cstring>
#include <vector>

#include "common/types.hpp"

namespace zolvak::ppu {

struct SidePixel {
    u16 colour = 0;  // 15-bit colour, red in bits 0-4
    u8 weight = 0;   // 0-16: how much of this texel shows
    u8 below = 16;   // 0-16: how much of the world under it shows

    friend bool operator==(const SidePixel&, const SidePixel&) = default;
};
static_assert(sizeof(SidePixel) == 4);

// Shows the world only; the presenter discards it. As a little-endian word:
// 0x10000000.
inline constexpr SidePixel kEmptySidePixel{0, 0, 16};
inline constexpr u32 kEmptySidePixelWord = 0x10000000;

// A texel that changes the picture: it shows colour or hides the world.
inline bool texel_visible(const SidePixel& p) {
    return p.weight != 0 || p.below != 16;
}

inline constexpr std::size_t kPlaneWidth = 480;
inline constexpr std::size_t kPlaneHeight = 160;
inline constexpr std::size_t kPlaneTexels = kPlaneWidth * kPlaneHeight;  // 76,800
// Plane column of native x 0.
inline constexpr std::size_t kPlaneMargin = 120;

using Plane = std::vector<SidePixel>;

// Resizes `plane` to a full 480 x 160 plane of empty texels.
inline void empty_plane(Plane& plane) {
    plane.assign(kPlaneTexels, kEmptySidePixel);
}

// The same, for a plane that is usually empty already (frames without the
// game's interface): checking costs a read of the plane, filling a write.
// The check compares whole texels as words, a block at a time, so that it
// vectorises.
inline void keep_plane_empty(Plane& plane) {
    constexpr std::size_t kBlock = 256;
    static_assert(kPlaneTexels % kBlock == 0);
    bool empty = plane.size() == kPlaneTexels;
    for (std::size_t i = 0; empty && i < plane.size(); i += kBlock) {
        u32 differs = 0;
        for (std::size_t j = 0; j < kBlock; ++j) {
            u32 word;
            std::memcpy(&word, &plane[i + j], sizeof word);
            differs |= word ^ kEmptySidePixelWord;
        }
        empty = differs == 0;
    }
    if (!empty) empty_plane(plane);
}

}  // namespace zolvak::ppu
