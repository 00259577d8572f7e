// Text, affine and bitmap backgrounds: exact pixels of drawn frames.
#include <cmath>

#include "ppu/ppu_fixture.hpp"
#include "ppu/render.hpp"

namespace zolvak::game::testing {
using ppu::testing::bg_colour;
using ppu::testing::PpuTest;
namespace {

// 28 × 0x800 = 0xE000, and a 64 × 64 map fills blocks 28 to 31, which end at 0x10000.
constexpr u32 kScreenBase = 0xE000;  // screen block 28, room for four blocks
// Palette entry 0; it shows where no layer draws an opaque texel.
constexpr u16 kBackdrop = 0x0123;

// Which of 16 solid tiles a map cell shows.
u32 cell_id(u32 col, u32 row) {
    // The col / 32 term makes a 64-column map's right half differ from its left, so a read from
    // the wrong screen block shows: cell (33, 0) gives (165 + 7) % 16 = 12, while (1, 0) gives 5.
    return (col * 5 + row * 3 + (col / 32) * 7) % 16;
}

// hofs and vofs are written to the registers unmasked, so they may carry bits above the 9 that
// scroll.
struct TextCase {
    bool eight_bit;
    u32 size;  // BGCNT bits 14-15
    u16 hofs;
    u16 vofs;
};

class TextBgTest : public PpuTest, public ::testing::WithParamInterface<TextCase> {};

// Every pixel of the frame shows the map cell under (x + HOFS, y + VOFS),
// wrapped at the map's size, across the screen blocks of larger maps.
TEST_P(TextBgTest, ScrollAndWrapAcrossScreenBlocks) {
    const TextCase c = GetParam();
    // Size bit 0 doubles the width to 64 cells and bit 1 doubles the height.
    const u32 cols = (c.size & 1) ? 64 : 32;
    const u32 rows = (c.size & 2) ? 64 : 32;
    pal(0, kBackdrop);
    for (u32 id = 0; id < 16; ++id) {
        if (c.eight_bit) {
            // 8-bit tiles are distinct: tile id + 1 is filled with index id + 1, whose palette
            // entry holds id's colour.
            solid_tile8(0, id + 1, static_cast<u8>(id + 1));
            pal(id + 1, bg_colour(id));
        } else {
            // A single 4-bit tile of index 1 is enough, because each map entry picks palette bank
            // id in bits 12 to 15, and entry id * 16 + 1 holds the colour.
            solid_tile4(0, 1, 1);
            pal(id * 16 + 1, bg_colour(id));
        }
    }
    for (u32 row = 0; row < rows; ++row) {
        for (u32 col = 0; col < cols; ++col) {
            // Screen blocks hold 32 × 32 cells and follow each other row-major. On a 64 × 64 map,
            // cell (40, 35) is in block 1 + 1 * 2 = 3, at entry 3 * 1024 + 3 * 32 + 8 = 3176.
            const u32 block = col / 32 + (row / 32) * (cols / 32);
            const u32 at = kScreenBase + (block * 1024 + (row % 32) * 32 + col % 32) * 2;
            const u32 id = cell_id(col, row);
            vram16(at, c.eight_bit ? static_cast<u16>(id + 1) : static_cast<u16>(1 | id << 12));
        }
    }
    // Mode 0 with only BG0 enabled.
    io(0x00, 0x0100);
    // Map size in bits 14 and 15, screen base block 28 in bits 8 to 12, 8-bit colour in bit 7,
    // character base 0.
    io(0x08, static_cast<u16>((c.size << 14) | (28 << 8) | (c.eight_bit ? 0x80 : 0)));
    io(0x10, c.hofs);
    io(0x12, c.vofs);
    draw_frame();
    for (u32 y = 0; y < 160; ++y) {
        for (u32 x = 0; x < 240; ++x) {
            // Only the low 9 bits of each offset scroll, so 0xFE07 scrolls by 7 and 0x0203 by 3;
            // the sum then wraps at the map's pixel size, so 511 on a 256-pixel map starts at 255.
            const u32 mx = (x + (c.hofs & 0x1FF)) % (cols * 8);
            const u32 my = (y + (c.vofs & 0x1FF)) % (rows * 8);
            ASSERT_EQ(native(x, y), bg_colour(cell_id(mx / 8, my / 8))) << x << "," << y;
        }
    }
}

// The cases cover all four sizes, scrolls past one block and past the whole map, and offsets with
// bits above bit 8 set.
INSTANTIATE_TEST_SUITE_P(Maps, TextBgTest,
                         ::testing::Values(TextCase{false, 0, 0, 0}, TextCase{false, 0, 300, 200},
                                           TextCase{false, 1, 301, 13}, TextCase{false, 2, 77, 400},
                                           TextCase{false, 3, 511, 511}, TextCase{true, 0, 5, 250},
                                           TextCase{true, 3, 260, 300},
                                           TextCase{true, 1, 0xFE07, 0x0203}));

// Flips mirror the texels within the tile, for both colour depths; 4-bit
// texels take the entry's palette bank, low nibble first.
TEST_F(PpuTest, TileFlipsAndColourDepths) {
    for (const bool eight : {false, true}) {
        pal(0, kBackdrop);
        // With entry i holding 0x1000 + i, every pixel shows its palette index directly.
        for (u32 i = 0; i < 256; ++i) pal(i, static_cast<u16>(0x1000 + i));
        for (u32 ty = 0; ty < 8; ++ty) {
            for (u32 tx = 0; tx < 8; ++tx) {
                if (eight) {
                    // 8-bit tile 1 starts at byte 64, and its 64 texels get distinct indices 1 to
                    // 64.
                    bus().vram[0x40 + ty * 8 + tx] = static_cast<u8>(1 + ty * 8 + tx);
                } else {
                    // 4-bit tile 1 starts at byte 32, with two texels per byte and the even texel
                    // in the low nibble; the indices run 1 to 15, so no texel is transparent.
                    const u8 idx = static_cast<u8>(1 + (tx + 2 * ty) % 15);
                    u8& b = bus().vram[0x20 + ty * 4 + tx / 2];
                    b = (tx & 1) ? static_cast<u8>((b & 0x0F) | idx << 4)
                                 : static_cast<u8>((b & 0xF0) | idx);
                }
            }
        }
        for (u32 row = 0; row < 32; ++row) {
            for (u32 col = 0; col < 32; ++col) {
                // Bit 10 flips horizontally and bit 11 vertically; the four combinations repeat
                // along the diagonals.
                const u16 flips = static_cast<u16>(((col + row) & 3) << 10);
                vram16(kScreenBase + (row * 32 + col) * 2,
                       static_cast<u16>(1 | flips | (eight ? 0 : 2 << 12)));
            }
        }
        io(0x00, 0x0100);
        io(0x08, static_cast<u16>((28 << 8) | (eight ? 0x80 : 0)));
        draw_frame();
        for (u32 y = 0; y < 160; ++y) {
            for (u32 x = 0; x < 240; ++x) {
                const u32 flips = ((x / 8) + (y / 8)) & 3;
                const u32 tx = (flips & 1) ? 7 - x % 8 : x % 8;
                const u32 ty = (flips & 2) ? 7 - y % 8 : y % 8;
                // Bank 2 adds 32 to a 4-bit index. An unflipped 4-bit texel (3, 1) gives 32 + 1 +
                // 5 = 38, so 0x1026.
                const u32 index = eight ? 1 + ty * 8 + tx : 32 + 1 + (tx + 2 * ty) % 15;
                ASSERT_EQ(native(x, y), 0x1000 + index) << eight << " " << x << "," << y;
            }
        }
    }
}

// Character data at or above VRAM 0x10000 is transparent for text layers.
TEST_F(PpuTest, TextTexelsPastBgVramAreTransparent) {
    pal(0, kBackdrop);
    pal(5, 0x7C00);
    // Character base block 3 is at 0xC000, so 64-byte tile 256 starts at 0xC000 + 256 * 64 =
    // 0x10000.
    solid_tile8(0xC000, 1, 5);    // below 0x10000
    solid_tile8(0xC000, 256, 5);  // at 0x10000
    vram16(kScreenBase, 1);
    vram16(kScreenBase + 2, 256);
    io(0x00, 0x0100);
    // Character base 3 in bits 2 and 3, 8-bit colour, screen base 28.
    io(0x08, (28 << 8) | 0x80 | (3 << 2));
    draw_frame();
    EXPECT_EQ(native(3, 3), 0x7C00);
    // Pixel 11 falls in the second map cell, which shows tile 256.
    EXPECT_EQ(native(11, 3), kBackdrop);
}

struct AffineCase {
    s32 ref_x;  // 8 fractional bits
    s32 ref_y;
    s16 pa, pb, pc, pd;
    u32 size;
    bool wrap;
};

class AffineBgTest : public PpuTest, public ::testing::WithParamInterface<AffineCase> {};

// Each pixel samples map point (ref + PA x + PB y, ref + PC x + PD y),
// wrapped or cut at the map's size.
TEST_P(AffineBgTest, SamplesTheTransformedPoint) {
    const AffineCase c = GetParam();
    // 128, 256, 512 or 1024 pixels square.
    const s64 size = 128 << c.size;
    pal(0, kBackdrop);
    for (u32 t = 1; t <= 12; ++t) {
        solid_tile8(0, t, static_cast<u8>(t));
        pal(t, bg_colour(t));
    }
    auto tile_at = [&](s64 tx, s64 ty) { return static_cast<u32>(1 + (tx + 3 * ty) % 12); };
    for (s64 ty = 0; ty < size / 8; ++ty) {
        for (s64 tx = 0; tx < size / 8; ++tx) {
            // An affine map uses one byte per cell, row-major, at screen block 16 (0x8000).
            bus().vram[0x8000 + ty * (size / 8) + tx] = static_cast<u8>(tile_at(tx, ty));
        }
    }
    io(0x00, 0x0401);  // mode 1, BG2
    // Bit 13 selects wrapping; affine maps are always 8-bit, so bit 7 stays clear.
    io(0x0C, static_cast<u16>((c.size << 14) | (c.wrap ? 0x2000 : 0) | (16 << 8)));
    io(0x20, static_cast<u16>(c.pa));
    io(0x22, static_cast<u16>(c.pb));
    io(0x24, static_cast<u16>(c.pc));
    io(0x26, static_cast<u16>(c.pd));
    // The reference registers hold 28 bits, so the mask keeps a negative value's two's-complement
    // bits within them.
    io32(0x28, static_cast<u32>(c.ref_x) & 0x0FFFFFFF);
    io32(0x2C, static_cast<u32>(c.ref_y) & 0x0FFFFFFF);
    draw_frame();
    for (s64 y = 0; y < 160; ++y) {
        for (s64 x = 0; x < 240; ++x) {
            // The arithmetic shift drops the 8 fractional bits and rounds toward minus infinity,
            // so a reference of -20 << 8 gives -20.
            s64 mx = (c.ref_x + c.pa * x + c.pb * y) >> 8;
            s64 my = (c.ref_y + c.pc * x + c.pd * y) >> 8;
            u16 expected;
            if (c.wrap) {
                // The double modulo maps negative points into [0, size): -20 on a 128-pixel map
                // becomes 108.
                mx = ((mx % size) + size) % size;
                my = ((my % size) + size) % size;
                expected = bg_colour(tile_at(mx / 8, my / 8));
            } else if (mx < 0 || my < 0 || mx >= size || my >= size) {
                expected = kBackdrop;
            } else {
                expected = bg_colour(tile_at(mx / 8, my / 8));
            }
            ASSERT_EQ(native(static_cast<u32>(x), static_cast<u32>(y)), expected) << x << "," << y;
        }
    }
}

// The cases cover a plain offset, one negative offset cut and wrapped, a 0x80 scale, swapped axes,
// and mixed negative and fractional coefficients on the larger sizes.
INSTANTIATE_TEST_SUITE_P(
    Transforms, AffineBgTest,
    ::testing::Values(AffineCase{10 << 8, 5 << 8, 0x100, 0, 0, 0x100, 0, false},
                      AffineCase{-20 << 8, -3 << 8, 0x100, 0, 0, 0x100, 0, false},
                      AffineCase{-20 << 8, -3 << 8, 0x100, 0, 0, 0x100, 0, true},
                      AffineCase{0, 0, 0x80, 0, 0, 0x80, 1, true},
                      AffineCase{100 << 8, 7 << 8, 0, 0x100, 0x100, 0, 2, false},
                      AffineCase{300 << 8, 900 << 8, -0x0B5, 0x0B5, 0x0B5, 0x0B5, 3, true},
                      AffineCase{0x123, 0x456, 0x1C0, -0x40, 0x30, 0x0E0, 1, false}));

// A write to BG2Y makes the next drawn line restart from it; without one the
// point advances by PD per line, also in mode 0.
TEST_F(PpuTest, AffineReferenceReloadsAndSteps) {
    pal(0, kBackdrop);
    for (u32 t = 1; t <= 16; ++t) {
        solid_tile8(0, t, static_cast<u8>(t));
        pal(t, bg_colour(t));
    }
    for (u32 ty = 0; ty < 16; ++ty)
        for (u32 tx = 0; tx < 16; ++tx) bus().vram[0x8000 + ty * 16 + tx] = static_cast<u8>(1 + ty);
    io(0x00, 0x0401);
    io(0x0C, 16 << 8);
    io(0x20, 0x100);
    io(0x26, 0x100);
    io32(0x2C, 8 << 8);
    for (u32 y = 0; y < 80; ++y) ppu::render_line(bus(), y);
    io32(0x2C, 0);
    bus().bg_ref_reload[0] = true;
    for (u32 y = 80; y < 160; ++y) ppu::render_line(bus(), y);
    EXPECT_EQ(native(0, 0), bg_colour(2));            // map row 8
    // Row 87 lies in tile row 10, whose cells show tile 11.
    EXPECT_EQ(native(0, 79), bg_colour(1 + 87 / 8));  // map row 87
    EXPECT_EQ(native(0, 80), bg_colour(1));           // restarted at row 0
    // Ten lines after the restart, PD = 0x100 has stepped to row 10, which is tile row 1.
    EXPECT_EQ(native(0, 90), bg_colour(2));           // map row 10

    io(0x00, 0x0000);  // mode 0: the point still steps
    io(0x22, 3);
    ppu::render_line(bus(), 0);
    ppu::render_line(bus(), 1);
    EXPECT_EQ(bus().bg_ref[0], 6);
    EXPECT_EQ(bus().bg_ref[1], 0x200);
}

struct BitmapCase {
    u16 dispcnt;
    u32 x, y;
    u16 expected;
};

class BitmapTest : public PpuTest, public ::testing::WithParamInterface<BitmapCase> {};

TEST_P(BitmapTest, PixelsOfBothFrames) {
    const BitmapCase c = GetParam();
    pal(0, kBackdrop);
    pal(7, 0x1111);
    pal(9, 0x2222);
    // Mode 3 ignores bit 15, so the pixel reads 0xFC1F & 0x7FFF = 0x7C1F.
    vram16((20 * 240 + 10) * 2, 0xFC1F);  // mode 3 (10, 20), bit 15 set
    // Mode 4 keeps one byte per pixel; frame 1 starts at 0xA000.
    bus().vram[20 * 240 + 10] = 7;        // mode 4 frame 0
    bus().vram[0xA000 + 20 * 240 + 10] = 9;
    // Mode 5 frames are 160 × 128, so a row is 160 pixels wide.
    vram16((20 * 160 + 10) * 2, 0x3333);  // mode 5 frame 0 (10, 20)
    vram16(0xA000 + (20 * 160 + 10) * 2, 0x4444);
    // (159, 127) is the last pixel of the mode 5 frame.
    vram16((127 * 160 + 159) * 2, 0x5555);
    io(0x00, c.dispcnt);
    draw_frame();
    EXPECT_EQ(native(c.x, c.y), c.expected);
}

// DISPCNT bit 4 (0x10) selects frame 1 and bit 10 enables BG2. Mode 3 has a single frame, so
// 0x0413 still reads 0x7C1F, and points past the 160 × 128 mode 5 frame show the backdrop.
INSTANTIATE_TEST_SUITE_P(
    Modes, BitmapTest,
    ::testing::Values(BitmapCase{0x0403, 10, 20, 0x7C1F}, BitmapCase{0x0413, 10, 20, 0x7C1F},
                      BitmapCase{0x0404, 10, 20, 0x1111}, BitmapCase{0x0414, 10, 20, 0x2222},
                      BitmapCase{0x0404, 11, 20, kBackdrop},  // index 0
                      BitmapCase{0x0405, 10, 20, 0x3333}, BitmapCase{0x0415, 10, 20, 0x4444},
                      BitmapCase{0x0405, 159, 127, 0x5555}, BitmapCase{0x0405, 160, 20, kBackdrop},
                      BitmapCase{0x0405, 10, 128, kBackdrop},
                      BitmapCase{0x0003, 10, 20, kBackdrop},    // BG2 off
                      BitmapCase{0x0406, 10, 20, kBackdrop}));  // mode 6: no BG

TEST_F(PpuTest, ForcedBlankLinesAreWhite) {
    pal(0, kBackdrop);
    io(0x00, 0x0000);
    draw_frame();
    // The backdrop shows first, so the white that follows cannot come from it.
    ASSERT_EQ(native(5, 5), kBackdrop);
    // DISPCNT bit 7 forces blank.
    io(0x00, 0x0080);
    draw_frame();
    for (u32 x = 0; x < 240; ++x) ASSERT_EQ(native(x, 5), 0x7FFF);
}

TEST_F(PpuTest, SampleBgPixelReadsTheSecondBlockBelowRow256) {
    // Palette bank 3 holds 0x100 + i, so 0x106 means bank 3, index 6.
    for (u32 i = 0; i < 16; ++i) pal(3 * 16 + i, static_cast<u16>(0x100 + i));
    solid_tile4(0, 2, 6);
    // The entry sits one screen block (0x800 bytes) past 0x5000, at cell row 44 / 8 = 5 and column
    // 1, the cell under (9, 300 = 256 + 44).
    vram16(0x5000 + 0x800 + ((44 / 8) * 32 + 1) * 2, static_cast<u16>(2 | 3 << 12));
    EXPECT_EQ(ppu::sample_bg_pixel(bus(), 0, 9, 300), 0x106);
    EXPECT_EQ(ppu::sample_bg_pixel(bus(), 0, 9, 44), 0x7FFF);  // first block: tile 0, index 0
}

// A red run of rows 40-43 in BG1's picture column 0: half length 2, the
// rounded tab reaches sqrt(1.75) at the ends and sqrt(3.75) inside; the
// colour beyond the run comes from the end strictly nearer, else the top.
TEST_F(PpuTest, EdgeBandOfARedRun) {
    constexpr u16 kRed = 31;
    constexpr u16 kBlue = 31 << 10;
    pal(1, kRed);
    pal(2, kBlue);
    // Tile 2 starts at byte 64; its first 16 bytes (rows 0 to 3) hold red index 1 and its last 16
    // (rows 4 to 7) hold blue index 2.
    for (u32 i = 0; i < 32; ++i) bus().vram[2 * 32 + i] = i < 16 ? 0x11 : 0x22;
    // Tile row 5 puts the red rows at 40 to 43 and the blue rows at 44 to 47, in column 0.
    vram16(0x6000 + (5 * 32) * 2, 2);  // tile row 5: pixel rows 40-47
    struct Probe {
        u32 y;
        float inset;
        u16 colour;
    };
    for (const Probe p :
         {Probe{40, std::sqrt(1.75f), 0x7FFF}, Probe{41, std::sqrt(3.75f), 0x7FFF},
          Probe{42, std::sqrt(3.75f), 0x7FFF}, Probe{43, std::sqrt(1.75f), kBlue}}) {
        const auto band = ppu::edge_band(bus(), false, p.y);
        ASSERT_TRUE(band.has_value()) << p.y;
        EXPECT_FLOAT_EQ(band->inset, p.inset) << p.y;
        EXPECT_EQ(band->colour, p.colour) << p.y;
    }
    // Row 44 is blue and outside the red run.
    EXPECT_FALSE(ppu::edge_band(bus(), false, 44).has_value());
    // With the second argument true, this picture yields no band even on a red row.
    EXPECT_FALSE(ppu::edge_band(bus(), true, 41).has_value());
}

}  // namespace
}  // namespace zolvak::game::testing
