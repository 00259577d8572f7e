// The widened frame: native columns unchanged by widening, what the margins
// show for each kind of layer, sprites in the margins, the margin rows, and
// the tile cache giving the same pictures.
#include <thread>

#include "game/qorv_layers.hpp"
#include "game/qorv_state.hpp"
#include "ppu/ppu_fixture.hpp"
#include "ppu/render.hpp"
#include "ppu/tile_cache.hpp"

namespace zolvak::game::testing {
using ppu::testing::bg_colour;
using ppu::testing::obj_colour;
using ppu::testing::PpuTest;
namespace {

u8 noise(u32 i) {
    return static_cast<u8>((i * 2654435761u) >> 24);
}

class WideTest : public PpuTest {
protected:
    // Every kind of layer and sprite at once, in display mode `mode`.
    void busy_scene(u32 mode) {
        for (u32 i = 0; i < 256; ++i) {
            pal(i, bg_colour(i * 7));
            pal(256 + i, obj_colour(i));
        }
        for (u32 o = 0; o < 0x8000; ++o) bus().vram[o] = noise(o) < 40 ? 0 : noise(o * 3 + 1);
        for (u32 o = 0x10000; o < 0x18000; ++o) bus().vram[o] = noise(o);
        for (u32 i = 0; i < 0x1000; ++i) {
            const u16 entry = static_cast<u16>(((noise(i) << 8) | noise(i + 7)) & 0xFCFF);
            vram16(0xE000 + i * 2, entry & 0xFEFF);  // tiles below 256
        }
        for (u32 i = 0; i < 0x4000; ++i) bus().vram[0xA000 + i] = noise(i + 99);  // affine maps
        hide_all_sprites();
        oam(0, 30, 20, 0x3010 | 1 << 10);
        oam(1, 0x2000 | 0x0400 | 60, 0x8000 | 100, 0x0040);
        oam(2, 0x0300 | 100, 0x4000 | 1 << 9 | 150, 0x5020);
        oam(3, 0x4000 | 140, 0x4000 | 500, 0x6030);
        oam(4, 120, 0xC000 | 220, 0x7040);
        oam(5, 0x0800 | 10, 0x8000 | 60, 0x3050);
        oam(6, 0x00FA, 0x4000 | 80, 0x2060);  // crosses the top edge
        const u16 group1[4] = {0x00E0, 0x0040, static_cast<u16>(-0x0030), 0x0110};
        for (u32 i = 0; i < 4; ++i) {
            bus().oam[(4 + i) * 8 + 6] = static_cast<u8>(group1[i]);
            bus().oam[(4 + i) * 8 + 7] = static_cast<u8>(group1[i] >> 8);
        }
        io(0x08, 28 << 8 | 2);           // BG0: 4bpp, priority 2
        io(0x0A, 29 << 8 | 0x80 | 1);    // BG1: 8bpp, priority 1
        io(0x0C, 0x4000 | 30 << 8 | 3);  // BG2: 64 x 32 text, or affine below
        io(0x0E, 28 << 8 | 0);           // BG3
        io(0x10, 13);
        io(0x12, 7);
        io(0x18, 300);
        io(0x1A, 100);
        io(0x1C, 5);
        if (mode == 1 || mode == 2) {
            io(0x0C, 0x4000 | 0x2000 | 20 << 8 | 3);  // 256 x 256, wrapping, map at 0xA000
            io(0x0E, 0x8000 | 22 << 8 | 0);           // 512 x 512, cut
            const u16 p2[4] = {0x00F0, 0x0030, static_cast<u16>(-0x0020), 0x0110};
            for (u32 i = 0; i < 4; ++i) io(0x20 + 2 * i, p2[i]);
            io32(0x28, static_cast<u32>(-30 << 8) & 0x0FFFFFFF);
            io32(0x2C, 40 << 8);
            for (u32 i = 0; i < 4; ++i) io(0x30 + 2 * i, i == 0 || i == 3 ? 0x0100 : 0);
            io32(0x38, 77 << 7);
        }
        if (mode >= 3) {
            for (u32 o = 0; o < 0x14000; ++o) bus().vram[o] = noise(o + 5);
        }
        io(0x40, 30 << 8 | 200);
        io(0x44, 20 << 8 | 120);
        io(0x48, 0x1F3F);
        io(0x4A, 0x373B);
        io(0x50, 0x0A41);
        io(0x52, 0x0709);
        io(0x00, static_cast<u16>(mode | 0x1F00 | 0xA000 | 0x40 | (mode >= 4 ? 0x10 : 0)));
    }

    void expect_native_columns(const std::vector<u16>& native_ref) {
        const u64 margin = bus().margins().x;
        ASSERT_EQ(native_frame(), native_ref);
        for (u32 y = 0; y < 160; ++y) {
            for (u32 x = 0; x < 240; ++x) {
                ASSERT_EQ(wide(margin + x, y), native_ref[y * 240 + x]) << x << "," << y;
            }
        }
    }
};

class WideModeTest : public WideTest, public ::testing::WithParamInterface<u32> {};

// The native picture, and the widened picture's native columns, do not
// depend on the widening or on the interface-layer switch. (Margins wide
// enough to hold a sprite whose OAM x the console would wrap to the left
// edge draw it in the right margin instead; this scene has none.)
TEST_P(WideModeTest, NativeColumnsEqualTheNativeLine) {
    busy_scene(GetParam());
    draw_frame();
    const std::vector<u16> reference = native_frame();
    for (const u64 margin : {40u, 100u}) {
        for (const u8 ui_layer : {0, 1}) {
            set_wide_x(margin);
            bus().line.ui_layer = ui_layer;
            draw_frame();
            SCOPED_TRACE(::testing::Message() << "margin " << margin << " ui " << +ui_layer);
            expect_native_columns(reference);
        }
    }
}

// The tile cache gives the same pictures as decoding the tiles directly.
TEST_P(WideModeTest, TileCacheGivesIdenticalFrames) {
    busy_scene(GetParam());
    set_wide_x(40);
    draw_frame();
    const auto native_ref = native_frame();
    const auto wide_ref = wide_frame_rows(160);
    bus().switches.render.asset_cache = true;
    draw_frame();
    EXPECT_EQ(native_frame(), native_ref);
    EXPECT_EQ(wide_frame_rows(160), wide_ref);
    // Changed tile data is never served stale.
    for (u32 o = 0; o < 0x8000; o += 3) bus().vram[o] ^= 0x5A;
    for (u32 o = 0x10000; o < 0x18000; o += 5) bus().vram[o] ^= 0x3C;
    draw_frame();
    bus().switches.render.asset_cache = false;
    const auto cached_native = native_frame();
    const auto cached_wide = wide_frame_rows(160);
    draw_frame();
    EXPECT_EQ(native_frame(), cached_native);
    EXPECT_EQ(wide_frame_rows(160), cached_wide);
}

INSTANTIATE_TEST_SUITE_P(Modes, WideModeTest, ::testing::Values(0u, 1u, 2u, 3u, 4u, 5u));

// What a BG's margins show: the console's wrap for scrolled layers, edge
// pixels for unscrolled ones, and for the battle-map pair the edge mode.
struct EdgeCase {
    const char* name;
    bool stage;
    u16 hofs;
    BgEdge edge;
    bool no_margin_bg;  // the widened BG re-renders left out
    u64 column;
    s32 map_x;  // map column shown; -1 the backdrop
};

class EdgeTest : public WideTest, public ::testing::WithParamInterface<EdgeCase> {};

u32 cell_id(u32 col, u32 row) {
    return (col * 5 + row * 3 + col / 32) % 16;
}

TEST_P(EdgeTest, MarginShowsTheRuleColumn) {
    const EdgeCase c = GetParam();
    bus().switches.render.no_margin_backgrounds = c.no_margin_bg;
    constexpr u16 kBackdrop = 0x0123;
    pal(0, kBackdrop);
    solid_tile4(0, 1, 1);
    for (u32 id = 0; id < 16; ++id) pal(id * 16 + 1, bg_colour(id));
    const u32 map = c.stage ? 0x6000 : 0xE000;
    const u32 cols = c.stage ? 64 : 32;
    for (u32 row = 0; row < 32; ++row) {
        for (u32 col = 0; col < cols; ++col) {
            const u32 at = map + ((col / 32) * 1024 + row * 32 + col % 32) * 2;
            vram16(at, static_cast<u16>(1 | cell_id(col, row) << 12));
        }
    }
    hide_all_sprites();
    if (c.stage) {
        io(0x08, 0x4C03);
        io(0x0A, 0x4E02);  // map at 0x7000: tile 0, transparent
        io(0x14, c.hofs);
    } else {
        io(0x08, 28 << 8);
    }
    io(0x10, c.hofs);
    io(0x00, 0x0300);
    game::qorv_state(bus()).bg_edge = c.edge;
    set_wide_x(100);
    draw_frame();
    const u32 y = 50;
    const u16 expected = c.map_x < 0 ? kBackdrop : bg_colour(cell_id(c.map_x / 8, y / 8));
    EXPECT_EQ(wide(c.column, y), expected) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Layers, EdgeTest,
    ::testing::Values(
        EdgeCase{"scrolled layer wraps", false, 16, BgEdge::Wrap, false, 0, 172},
        EdgeCase{"scrolled layer wraps right", false, 16, BgEdge::Clamp, false, 400, 60},
        EdgeCase{"unscrolled layer extends left edge", false, 0, BgEdge::Wrap, false, 50, 0},
        EdgeCase{"unscrolled layer extends right edge", false, 0, BgEdge::Wrap, false, 420, 239},
        EdgeCase{"stage clamps to column 0", true, 16, BgEdge::Clamp, false, 0, 0},
        EdgeCase{"stage inside the map", true, 16, BgEdge::Clamp, false, 420, 336},
        EdgeCase{"stage transparent outside", true, 16, BgEdge::Transparent, false, 0, -1},
        EdgeCase{"stage transparent inside", true, 16, BgEdge::Transparent, false, 99, 15},
        EdgeCase{"stage without patch wraps", true, 16, BgEdge::Wrap, false, 0, 428},
        EdgeCase{"nobg empties margins", false, 16, BgEdge::Wrap, true, 0, -1},
        EdgeCase{"nobg keeps native columns", false, 16, BgEdge::Wrap, true, 100, 16}));

// With 100 margin columns the OAM x wraps at 340: x = 300 lands in the right
// margin, x = 460 in the left one, x = 350 outside the line.
TEST_F(WideTest, SpritesInTheMargins) {
    constexpr u16 kBackdrop = 0x0123;
    pal(0, kBackdrop);
    for (u32 i = 0; i < 16; ++i) pal(256 + 48 + i, obj_colour(i));
    for (u32 o = 0x10000; o < 0x10100; ++o) bus().vram[o] = 0x77;
    hide_all_sprites();
    oam(0, 20, 300, 0x3000);
    oam(1, 20, 460, 0x3000);
    oam(2, 20, 350, 0x3000);
    io(0x00, 0x1000);
    set_wide_x(100);
    draw_frame();
    for (u64 col = 0; col < 440; ++col) {
        const bool sprite = (col >= 400 && col < 408) || (col >= 48 && col < 56);
        ASSERT_EQ(wide(col, 22), sprite ? obj_colour(7) : kBackdrop) << col;
    }
    bus().switches.render.no_margin_sprites = true;
    draw_frame();
    EXPECT_EQ(wide(400, 22), kBackdrop);
    EXPECT_EQ(wide(48, 22), kBackdrop);
}

// The battle-map pair with margin rows above and below the picture.
class MarginRowsTest : public WideTest {
protected:
    static constexpr u16 kBackdrop = 0x0123;
    void stage_scene() {
        pal(0, kBackdrop);
        solid_tile4(0, 1, 1);
        for (u32 id = 0; id < 16; ++id) pal(id * 16 + 1, bg_colour(id));
        for (u32 row = 0; row < 32; ++row) {
            for (u32 col = 0; col < 64; ++col) {
                vram16(0x6000 + ((col / 32) * 1024 + row * 32 + col % 32) * 2,
                       static_cast<u16>(1 | cell_id(col, row) << 12));
            }
        }
        for (u32 i = 0; i < 16; ++i) pal(256 + 48 + i, obj_colour(i));
        for (u32 o = 0x10000; o < 0x18000; ++o) bus().vram[o] = noise(o) | 0x11;
        hide_all_sprites();
        oam(0, 0x00F8, 0x4000 | 30, 0x3000);        // crosses the top edge
        oam(1, 0x0400 | 150, 0x8000 | 90, 0x3010);  // crosses the bottom, semi-transparent
        io(0x08, 0x4C03);
        io(0x0A, 0x4E02);
        io(0x50, 0x2000 | 0x0100);
        io(0x52, 0x0808);
        io(0x00, 0x1300);
        game::qorv_state(bus()).stage.enabled = true;
        set_wide_x(40);
    }
};

TEST_F(MarginRowsTest, ParallelAndSequentialPassesAgree) {
    stage_scene();
    set_wide_y(64);
    set_parallel(false);
    draw_frame();
    const auto sequential = wide_frame_rows(160 + 128);
    set_parallel(true);
    draw_frame();
    EXPECT_EQ(wide_frame_rows(160 + 128), sequential);
    // The picture moved down below the top margin.
    for (u32 y = 0; y < 160; y += 7) {
        for (u32 x = 0; x < 240; x += 3) ASSERT_EQ(wide(40 + x, 64 + y), native(x, y));
    }
    // Row 0 is line -64: map row 192 under the console's wrap; the
    // unscrolled pair extends its edge pixels into the side margins.
    EXPECT_EQ(wide(40 + 100, 0), bg_colour(cell_id(100 / 8, 192 / 8)));
    EXPECT_EQ(wide(0, 0), bg_colour(cell_id(0, 192 / 8)));
}

TEST_F(MarginRowsTest, OddMarginHeightsAgreeToo) {
    stage_scene();
    set_wide_y(71);
    set_parallel(false);
    draw_frame();
    const auto sequential = wide_frame_rows(160 + 142);
    set_parallel(true);
    draw_frame();
    EXPECT_EQ(wide_frame_rows(160 + 142), sequential);
}

// Without margin rows (none, or no battle map) the picture stays at row 0.
TEST_F(MarginRowsTest, UnshiftedWithoutMarginRows) {
    stage_scene();
    draw_frame();
    EXPECT_FALSE(ppu::stage_shown(bus()));
    for (u32 x = 0; x < 240; x += 5) ASSERT_EQ(wide(40 + x, 10), native(x, 10));
    set_wide_y(64);
    game::qorv_state(bus()).stage.enabled = false;
    draw_frame();
    EXPECT_FALSE(ppu::stage_shown(bus()));
    for (u32 x = 0; x < 240; x += 5) ASSERT_EQ(wide(40 + x, 10), native(x, 10));
}

// The margin rows' backdrop continues the change between lines 0 and 159
// and saturates per channel.
TEST_F(MarginRowsTest, BackdropGradientExtrapolates) {
    stage_scene();
    hide_all_sprites();
    game::qorv_state(bus()).bg_edge = BgEdge::Transparent;  // rows outside the map stay empty
    set_wide_y(64);
    set_parallel(false);
    pal(0, 10 | 10 << 5 | 10 << 10);
    for (u32 y = 0; y < 159; ++y) ppu::render_line(bus(), y);
    pal(0, 20 | 0 << 5 | 31 << 10);
    ppu::render_line(bus(), 159);
    ppu::render_margin_rows(bus());
    EXPECT_EQ(wide(5, 0), 0x09C6);
    EXPECT_EQ(wide(5, 160 + 127), 0x7C18);
}

TEST_F(MarginRowsTest, ForcedBlankWhitensTheWholeFrame) {
    stage_scene();
    set_wide_y(64);
    for (u32 y = 0; y < 160; ++y) ppu::render_line(bus(), y);
    io(0x00, 0x1380);
    ppu::render_margin_rows(bus());
    const auto rows = wide_frame_rows(160 + 128);
    for (const u16 p : rows) ASSERT_EQ(p, 0x7FFF);
}

// The play session's BG0 row: opaque black unless the world picture is shown,
// the backdrop where BG0 is transparent.
TEST_F(WideTest, Bg0RowForUnshiftedMargins) {
    pal(0, 0x0123);
    pal(1, 0x7000);
    solid_tile4(0, 1, 1);
    vram16(0xF800 + 2, 1);  // map column 1
    io(0x08, 31 << 8);
    set_wide_x(40);
    std::vector<u16> row(320, 0xAAAA);
    render_bg0_row(bus(), 3, row, 300);
    EXPECT_EQ(row[0], 0x0000);
    EXPECT_EQ(row[299], 0x0000);
    EXPECT_EQ(row[300], 0xAAAA);
    bus().line.bg0_fills_frame = 1;
    render_bg0_row(bus(), 3, row, 300);
    EXPECT_EQ(row[40], 0x0123);
    EXPECT_EQ(row[48], 0x7000);
}

struct StageCase {
    const char* name;
    u16 dispcnt, bg0cnt, bg1cnt, bg2cnt, bg3cnt;
    u16 hofs0, hofs1;
    bool pair01, pair23;
};

class StageLayerTest : public WideTest, public ::testing::WithParamInterface<StageCase> {};

TEST_P(StageLayerTest, RecognisesTheBattleMapPair) {
    const StageCase c = GetParam();
    io(0x00, c.dispcnt);
    io(0x08, c.bg0cnt);
    io(0x0A, c.bg1cnt);
    io(0x0C, c.bg2cnt);
    io(0x0E, c.bg3cnt);
    io(0x10, c.hofs0);
    io(0x14, c.hofs1);
    io(0x18, c.hofs0);
    io(0x1C, c.hofs1);
    EXPECT_EQ(is_stage_layer(bus(), 0), c.pair01) << c.name;
    EXPECT_EQ(is_stage_layer(bus(), 1), c.pair01) << c.name;
    EXPECT_EQ(is_stage_layer(bus(), 2), c.pair23) << c.name;
    EXPECT_EQ(is_stage_layer(bus(), 3), c.pair23) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Pairs, StageLayerTest,
    ::testing::Values(
        StageCase{"BG0/BG1", 0x0300, 0x4C03, 0x4E02, 0, 0, 8, 8, true, false},
        StageCase{"BG1 off", 0x0100, 0x4C03, 0x4E02, 0, 0, 8, 8, false, false},
        StageCase{"scroll differs in bit 9", 0x0300, 0x4C03, 0x4E02, 0, 0, 8, 0x208, false, false},
        StageCase{"BG2/BG3 mode 0", 0x0C00, 0, 0, 0x4C03, 0x4E02, 3, 3, false, true},
        StageCase{"BG2/BG3 mode 1", 0x0C01, 0, 0, 0x4C03, 0x4E02, 3, 3, false, false},
        StageCase{"BG0/BG1 mode 2", 0x0302, 0x4C03, 0x4E02, 0, 0, 0, 0, false, false}));

TEST(TileCache, SlotsKeysAndRows) {
    EXPECT_EQ(ppu::AssetCache::slot_of(0x4000, false, 48), 976u);
    EXPECT_NE(ppu::AssetCache::slot_of(0x4000, false, 0),
              ppu::AssetCache::slot_of(0x4000, true, 0));

    std::vector<u8> vram(0x18000);
    std::vector<u8> palette(0x400);
    for (u32 i = 0; i < 0x200; ++i) palette[i * 2] = static_cast<u8>(i), palette[i * 2 + 1] = 0x10;
    for (u32 i = 0; i < 32; ++i) vram[0x4000 + i] = static_cast<u8>(0x21 + i);
    ppu::AssetCache cache;
    const ppu::TileRow row7 = cache.upscaled_tile(vram, palette, 0x4000, false, 48, 7);
    EXPECT_EQ(row7[0], 0x1000 | (48 + ((0x21 + 28) & 0xF)));
    EXPECT_EQ(row7[1], 0x1000 | (48 + ((0x21 + 28) >> 4)));
    // The same tile under another bank, and the same bytes as an 8-bit
    // tile, are separate entries; a changed byte is a miss.
    const ppu::TileRow bank4 = cache.upscaled_tile(vram, palette, 0x4000, false, 64, 7);
    EXPECT_EQ(bank4[0], 0x1000 | (64 + ((0x21 + 28) & 0xF)));
    EXPECT_EQ(cache.upscaled_tile(vram, palette, 0x4000, false, 48, 7), row7);
    vram[0x4000 + 28] = 0x30;
    const ppu::TileRow changed = cache.upscaled_tile(vram, palette, 0x4000, false, 48, 7);
    EXPECT_EQ(changed[0], 0xFFFF);  // index 0
    EXPECT_EQ(changed[1], 0x1000 | (48 + 3));
}

TEST(TileCache, EndedThreadsPoolAtMostFourCaches) {
    std::vector<u8> vram(0x18000, 0x11);
    std::vector<u8> palette(0x400, 0x01);
    std::vector<std::thread> threads;
    for (int i = 0; i < 6; ++i) {
        threads.emplace_back([&] { ppu::asset_cache::with_cache(vram, palette, 0, false, 0, 0); });
    }
    for (auto& t : threads) t.join();
    EXPECT_GE(ppu::asset_cache::pooled_caches(), 1u);
    EXPECT_LE(ppu::asset_cache::pooled_caches(), 4u);
}

}  // namespace
}  // namespace zolvak::game::testing
