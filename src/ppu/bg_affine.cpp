// Affine (rotation and scaling) backgrounds, the bitmap modes, and a small
// sampler of a fixed 4-bit text map.
#include <algorithm>
#include <cmath>

#include "ppu/bus_view.hpp"
#include "ppu/picture_hooks.hpp"
#include "ppu/ppu.hpp"
#include "ppu/switches.hpp"
#include "ppu/tiles.hpp"

namespace zolvak::ppu {

namespace {
// Offset of the second frame buffer: modes 4 and 5 read from here when `second_frame` is set,
// while mode 3 always reads from offset 0.
constexpr u32 kSecondFrame = 0xA000;
constexpr u32 kMode5Width = 160;
constexpr u32 kMode5Height = 128;
}  // namespace

u64 wide_width(const core::Bus& bus) {
    return bus.margins().width();
}

// Walks the layer's texture space in fixed point with 8 fractional bits. Column i samples the
// reference point plus (i - margin) steps of (pa, pc), so the native columns line up with the
// console and the margins extend the same line outward.
void render_affine_line(const core::Bus& bus, u32 n, std::span<u16> out) {
    ZOLVAK_ASSERT(n == 2 || n == 3, "affine BG index out of range");
    const u64 margin = bus.margins().x;
    const u64 width = 240 + 2 * margin;
    ZOLVAK_ASSERT(width <= kLineMax && out.size() >= width, "line wider than its buffer");

    const s64 pa = bus.io_regs().bg_pa(n);
    const s64 pc = bus.io_regs().bg_pc(n);
    const u16 cnt = bgcnt(bus, n);
    // The top two control bits choose a square map of 128, 256, 512 or 1024 pixels.
    const s64 size = 128 << (cnt >> 14);
    const bool wrap = (cnt & 0x2000) != 0;
    const u32 screen_base = bg_screen_base(cnt);
    const u32 char_base = bg_char_base(cnt);
    const PictureHooks* game = bus.game_hooks.picture;
    const bool effect = game && game->overlay_layer(bus, n);
    const bool cache = asset_cache_on(bus);

    // Native column 0 samples the reference point.
    s64 x = bus.bg_ref[(n - 2) * 2] - static_cast<s64>(margin) * pa;
    s64 y = bus.bg_ref[(n - 2) * 2 + 1] - static_cast<s64>(margin) * pc;
    // An address no map entry can have, so the first cached column always decodes its row.
    u32 cached_address = ~0u;
    u32 cached_row = 0;
    TileRow row_colours{};
    for (u64 i = 0; i < width; ++i, x += pa, y += pc) {
        if (effect && (i < margin || i >= margin + 240)) {
            out[i] = kTransparent;
            continue;
        }
        s64 tx = x >> 8;
        s64 ty = y >> 8;
        if (wrap) {
            tx &= size - 1;  // the map sizes are powers of two
            ty &= size - 1;
        } else if (x < 0 || y < 0 || tx >= size || ty >= size) {
            out[i] = kTransparent;
            continue;
        }
        // The map holds one byte per tile, with size/8 tiles per row. For example, with size 256,
        // tx 70 and ty 20, the entry is at 70/8 + (20/8)*32 = 72.
        const u32 map_at = screen_base + static_cast<u32>(tx / 8 + (ty / 8) * (size / 8));
        const u32 tile = vram8(bus, map_at);
        const u32 row = static_cast<u32>(ty & 7);
        if (cache) {
            // Neighbouring columns usually share a tile and a row, so the decoded row is reused
            // until either changes.
            if (map_at != cached_address || row != cached_row) {
                row_colours = asset_cache::with_cache(bus.vram, bus.palette, char_base + tile * 64,
                                                      true, 0, row);
                cached_address = map_at;
                cached_row = row;
            }
            out[i] = row_colours[tx & 7];
            continue;
        }
        // Tiles use 8 bits per texel, 64 bytes each, 8 bytes per row. Index 0 is transparent.
        const u32 index = vram8(bus, char_base + tile * 64 + row * 8 + static_cast<u32>(tx & 7));
        out[i] = index == 0 ? kTransparent : palette_colour(bus, index);
    }
}

void render_bitmap_line(const core::Bus& bus, u32 mode, u32 line, bool second_frame,
                        std::span<u16> out, u64 margin, u64 width) {
    ZOLVAK_ASSERT(width <= kLineMax && out.size() >= width, "line wider than its buffer");
    // The whole line is cleared first, so the margins and lines from 160 on stay transparent; only
    // native columns are drawn.
    std::fill(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(width), kTransparent);
    if (line >= 160) return;
    const u32 base = second_frame ? kSecondFrame : 0;
    for (u64 i = margin; i < width && i < margin + 240; ++i) {
        const u32 x = static_cast<u32>(i - margin);
        switch (mode) {
            case 3:
                // Mode 3 is a single 240-by-160 frame of direct colours, and the mask keeps only
                // the 15 colour bits.
                out[i] = vram16(bus, (line * 240 + x) * 2) & 0x7FFF;
                break;
            case 4: {
                const u32 index = vram8(bus, base + line * 240 + x);
                out[i] = index == 0 ? kTransparent : palette_colour(bus, index);
                break;
            }
            case 5:
                // Mode 5 frames are 160 by 128, so the rest of the line keeps the transparent
                // fill.
                if (line < kMode5Height && x < kMode5Width)
                    out[i] = vram16(bus, base + (line * kMode5Width + x) * 2) & 0x7FFF;
                break;
            default:
                break;
        }
    }
}

// Samples a 4-bit text map at a fixed base per layer. The map has 32 tiles per row, and bit 8 of y
// picks the lower screen block. In the entry, bits 10 and 11 mirror x and y, the low 10 bits pick
// a 32-byte tile and the top 4 bits pick a palette bank. For example, x 13 gives texel 5, or texel
// 2 when mirrored.
u16 sample_bg_pixel(const core::Bus& bus, u32 n, u32 x, u32 y) {
    const u32 entry_at =
        0x5000 + n * 0x1000 + ((y & 0x100) ? 0x800 : 0) + (((y / 8) % 32) * 32 + x / 8) * 2;
    const u16 entry = vram16(bus, entry_at);
    u32 f = x & 7;
    if (entry & 0x400) f = 7 - f;
    u32 row_at = (y & 7) * 4;
    if (entry & 0x800) row_at = 28 - row_at;
    const u8 byte = vram8(bus, (entry & 0x3FFu) * 32 + row_at + f / 2);
    // Two texels per byte, the even texel in the low nibble.
    const u32 index = (f & 1) ? (byte >> 4) : (byte & 0xF);
    if (index == 0) return 0x7FFF;
    return palette_colour(bus, (entry >> 12) * 16 + index);
}

// Finds the vertical run of reddish pixels in layer 1's edge column around row y. A pixel counts
// as reddish when its red exceeds its blue by more than 4. The inset is a circular cap of radius
// h, up to 8. For example, with a run from 10 to 14 and y 10, h is 2, o is -1.5 and the inset is
// about 1.32.
std::optional<EdgeBand> edge_band(const core::Bus& bus, bool right, u32 y) {
    constexpr u32 kPictureRows = 352;
    const u32 c = right ? 239 : 0;
    auto red = [&](u32 row) {
        const u16 p = sample_bg_pixel(bus, 1, c, row);
        return static_cast<int>(p & 31) > static_cast<int>((p >> 10) & 31) + 4;
    };
    if (y >= kPictureRows || !red(y)) return std::nullopt;
    u32 top = y;
    while (top > 0 && red(top - 1)) --top;
    u32 bottom = y + 1;
    while (bottom < kPictureRows && red(bottom)) ++bottom;
    const float h = std::min(static_cast<float>(bottom - top) / 2.0f, 8.0f);
    const float centre = static_cast<float>(y) + 0.5f;
    const float o =
        centre - std::clamp(centre, static_cast<float>(top) + h, static_cast<float>(bottom) - h);
    EdgeBand band;
    band.inset = std::sqrt(std::max(h * h - o * o, 0.0f));
    // The colour comes from just past the nearer end of the run. With no row above, it is taken
    // from below, or is 0x7FFF when the run reaches the last row.
    if (top == 0 || bottom - y < y - top) {
        band.colour = bottom <= kPictureRows - 1 ? sample_bg_pixel(bus, 1, c, bottom) : 0x7FFF;
    } else {
        band.colour = sample_bg_pixel(bus, 1, c, top - 1);
    }
    return band;
}

}  // namespace zolvak::ppu
