#pragma once
// Tile row decoding shared by the renderers: direct from VRAM, or from the
// calling thread's tile cache when it is on. Shared by the console's
// renderers and the game's picture rules (src/game).
#include <algorithm>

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

// Palette colour `index` (0-511) masked to 15 bits, without the bounds check
// of `palette_colour`: the index is a bank and a 4- or 8-bit texel, so it
// cannot pass the 512 colours.
inline u16 palette_at(const core::Bus& bus, u32 index) {
    static_assert(core::kPaletteSize >= 512 * 2);
    return static_cast<u16>(core::load_le16(bus.palette, (index & 511u) * 2) & 0x7FFF);
}

// Row `row` of the BG tile that map entry `entry` names, flips applied, so
// that texel i of the result is the pixel at column i of the tile. `bank`
// replaces the entry's palette bank (4-bit tiles only). Rows lie wholly
// below or wholly at or above VRAM 0x10000 (they are 4- or 8-byte aligned),
// so the whole row is either decoded or transparent.
inline TileRow bg_entry_row(const core::Bus& bus, u32 char_base, u16 entry, u32 bank, u32 ty,
                            bool eight_bit, bool use_cache) {
    const u32 tile = entry & 0x3FFu;
    const u32 row = (entry & 0x800) ? 7 - ty : ty;
    TileRow out;
    if (use_cache) {
        out = bg_tile_row(bus, char_base, tile, eight_bit ? 0 : bank, row, eight_bit, true);
    } else if (!eight_bit) {
        const u32 row_at = char_base + tile * 32 + row * 4;
        const u32 bits = row_at + 4 <= kBgVramEnd ? core::load_le32(bus.vram, row_at) : 0;
        if (bits == 0) {
            out.fill(kTransparent);
            return out;
        }
        const u32 base = bank * 16;
        for (u32 tx = 0; tx < 8; ++tx) {
            const u32 index = (bits >> (4 * tx)) & 0xF;
            out[tx] = index == 0 ? kTransparent : palette_at(bus, base + index);
        }
    } else {
        const u32 row_at = char_base + tile * 64 + row * 8;
        if (row_at + 8 > kBgVramEnd) {
            out.fill(kTransparent);
            return out;
        }
        for (u32 tx = 0; tx < 8; ++tx) {
            const u32 index = bus.vram[row_at + tx];
            out[tx] = index == 0 ? kTransparent : palette_at(bus, index);
        }
    }
    if (entry & 0x400) std::reverse(out.begin(), out.end());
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
