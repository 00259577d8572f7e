#pragma once
// Tile row decoding shared by the renderers: direct from VRAM, or from the
// calling thread's tile cache when it is on. Internal to src/ppu.
#include "ppu/bus_view.hpp"
#include "ppu/render.hpp"
#include "ppu/tile_cache.hpp"

namespace zolvak::ppu {

// Row `row` (0-7) of BG tile `tile` at `char_base`, in texel order: 4-bit
// texels take bank `bank`; 0xFFFF for index 0 and for texels at or above
// VRAM 0x10000.
inline TileRow bg_tile_row(const core::Bus& bus, u32 char_base, u32 tile, u32 bank, u32 row,
                           bool eight_bit, bool use_cache) {
    TileRow out;
    if (!eight_bit) {
        const u32 tile_at = char_base + tile * 32;
        const u32 row_at = tile_at + row * 4;
        if (use_cache && row_at + 4 <= kBgVramEnd) {
            return asset_cache::with_cache(bus.vram, bus.palette, tile_at, false, bank * 16, row);
        }
        for (u32 tx = 0; tx < 8; ++tx) {
            const u32 at = row_at + tx / 2;
            u32 index = 0;
            if (at < kBgVramEnd) {
                const u8 byte = vram8(bus, at);
                index = (tx & 1) ? (byte >> 4) : (byte & 0xF);
            }
            out[tx] = index == 0 ? kTransparent : palette_colour(bus, bank * 16 + index);
        }
        return out;
    }
    const u32 tile_at = char_base + tile * 64;
    const u32 row_at = tile_at + row * 8;
    if (use_cache && row_at + 8 <= kBgVramEnd) {
        return asset_cache::with_cache(bus.vram, bus.palette, tile_at, true, 0, row);
    }
    for (u32 tx = 0; tx < 8; ++tx) {
        const u32 at = row_at + tx;
        const u32 index = at < kBgVramEnd ? vram8(bus, at) : 0;
        out[tx] = index == 0 ? kTransparent : palette_colour(bus, index);
    }
    return out;
}

// Floor division and non-negative remainder.
inline s64 floor_div(s64 a, s64 b) {
    const s64 q = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}
inline s64 floor_mod(s64 a, s64 b) {
    return a - floor_div(a, b) * b;
}

}  // namespace zolvak::ppu
