// Effect layers, interface layers, the right-hand panel and the curved
// screen's margins.
#include "game/qorv_effects.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "game/qorv_state.hpp"
#include "screen_fixture.hpp"

namespace zolvak::game::testing {
using ppu::testing::tile_rect;
namespace {

using qorv_effects::effect_layer;
using qorv_effects::is_fullscreen_effect;

u16 rgb(u32 r, u32 g, u32 b) {
    return static_cast<u16>(r | g << 5 | b << 10);
}

class EffectTest : public ScreenTest {
protected:
    // The battle map on BG0/BG1, BG3 on with the window layout, BG2 off,
    // and an empty effect map (every entry the blank 0x03FF).
    void effect_screen() {
        battle_map(0);
        io(0x00, 0x0B00);
        for (u32 i = 0; i < 1024; ++i) vram16(0x5000 + 2 * i, 0x03FF);
    }
    void effect_tiles(u32 count, u16 entry = 0x63A0) {
        for (u32 i = 0; i < count; ++i) vram16(0x5000 + 2 * (i * 7 % 1024), entry);
    }
    void screen_routine(u32 word) {
        const u32 at = 0x2804;
        for (u32 i = 0; i < 4; ++i) bus_->iwram[at + i] = static_cast<u8>(word >> (8 * i));
    }
};

// ---- Full-screen effect ------------------------------------------------------

class FullscreenTest;

struct FullCase {
    const char* name;
    std::function<void(FullscreenTest&)> setup;
    bool expected;
};

class FullscreenTest : public EffectTest, public ::testing::WithParamInterface<FullCase> {
public:
    using EffectTest::effect_tiles;
    using EffectTest::io;
    using EffectTest::pass_gates;
    using EffectTest::vram16;
};

TEST_P(FullscreenTest, Bg3Effect) {
    effect_screen();
    GetParam().setup(*this);
    EXPECT_EQ(is_fullscreen_effect(bus(), 3), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Maps, FullscreenTest,
    ::testing::Values(FullCase{"Sixteen", [](auto& t) { t.effect_tiles(16); }, true},
                      FullCase{"Fifteen", [](auto& t) { t.effect_tiles(15); }, false},
                      FullCase{"OneHundredTwentyEight", [](auto& t) { t.effect_tiles(128); }, true},
                      FullCase{"OneHundredTwentyNine", [](auto& t) { t.effect_tiles(129); }, false},
                      FullCase{"OtherPalette",
                               [](auto& t) {
                                   t.effect_tiles(20);
                                   t.vram16(0x5000, 0x53A0);
                               },
                               false},
                      FullCase{"LowTile",
                               [](auto& t) {
                                   t.effect_tiles(20);
                                   t.vram16(0x5000, 0x639F);
                               },
                               false},
                      FullCase{"StopTile",
                               [](auto& t) {
                                   t.effect_tiles(20);
                                   t.vram16(0x5000, 0x67FF);
                               },
                               false},
                      FullCase{"Bg2On",
                               [](auto& t) {
                                   t.effect_tiles(20);
                                   t.io(0x00, 0x0F00);
                               },
                               false},
                      FullCase{"NoBattleMap",
                               [](auto& t) {
                                   t.effect_tiles(20);
                                   t.io(0x08, 0x4C02);
                               },
                               false},
                      FullCase{"FirstReleaseOnly",
                               [](auto& t) {
                                   t.effect_tiles(20);
                                   t.pass_gates(true, false);
                               },
                               false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(EffectTest, OnlyBg3CarriesTheFullScreenEffect) {
    effect_screen();
    effect_tiles(20);
    for (u32 n : {0u, 1u, 2u}) EXPECT_FALSE(is_fullscreen_effect(bus(), n)) << n;
    EXPECT_TRUE(is_fullscreen_effect(bus(), 3));
}

// ---- Effect layers ------------------------------------------------------------------

TEST_F(EffectTest, EffectLayerDescribesTheLayer) {
    io(0x00, 0x0200);
    io(0x0A, 0x1F06);                      // screen block 0x1F, character block 1
    EXPECT_FALSE(effect_layer(bus(), 1));  // not the game's effect screen
    screen_routine(0x08025115);
    const auto layer = effect_layer(bus(), 1);
    ASSERT_TRUE(layer);
    EXPECT_EQ(layer->bg, 1u);
    EXPECT_EQ(layer->screen_base, 0x0600F800u);
    EXPECT_EQ(layer->char_base, 0x06004000u);
    EXPECT_EQ(layer->bgcnt, 0x1F06);
    EXPECT_EQ(layer->affine, 0);
    // Not shown, forced blank, a bitmap mode: no layer.
    for (u16 disp : {0x0100, 0x0280, 0x0203}) {
        io(0x00, disp);
        EXPECT_FALSE(effect_layer(bus(), 1)) << disp;
    }
    io(0x00, 0x0402);  // mode 2: BG2 is affine
    io(0x0C, 0x1F06);
    EXPECT_EQ(effect_layer(bus(), 2)->affine, 1);
    EXPECT_FALSE(effect_layer(bus(), 4));
    pass_gates(false, true);
    EXPECT_FALSE(effect_layer(bus(), 2));
}

TEST_F(EffectTest, SharedLayerKeysNeedTheEffectTiles) {
    effect_screen();
    screen_routine(0x08025115);
    // BG3 0x0A08 is a window layer until its map holds the effect tiles.
    EXPECT_FALSE(effect_layer(bus(), 3));
    effect_tiles(16);
    EXPECT_TRUE(effect_layer(bus(), 3));
    // BG0's 0x5C08 never qualifies: only BG3 has the full-screen test.
    io(0x00, 0x0900);
    io(0x08, 0x5C0B);
    EXPECT_FALSE(effect_layer(bus(), 0));
    // The battle map itself is never an effect layer.
    io(0x08, 0x4C03);
    io(0x00, 0x0300);
    EXPECT_FALSE(effect_layer(bus(), 0));
}

TEST_F(EffectTest, BattleScenesAreNoEffectScreens) {
    battle_map(64);
    io(0x00, 0x0300);
    io(0x0A, 0x1F00);
    io(0x08, 0x4C03);
    // BG1 is not the battle map's other half here.
    EXPECT_FALSE(effect_layer(bus(), 1));  // scene 64: the battle map's own windows
    ew16(0x7F10, 70);
    io(0x0A, game::kBattleMapLayerB);
    io(0x00, 0x0100);
    io(0x0A, 0x1F00);
    // Pair 0 needs both controls; without BG1's the surface is gone too.
    EXPECT_FALSE(effect_layer(bus(), 1));
}

// ---- Interface layers -------------------------------------------------------------------

TEST_F(EffectTest, OverlayLayersAreEverythingButTheMap) {
    io(0x00, 0x0F00);
    io(0x08, 0x1C00);
    io(0x0A, 0x1D00);
    io(0x0C, 0x1E00);
    io(0x0E, 0x1F00);
    for (u32 n = 0; n < 4; ++n) EXPECT_TRUE(is_overlay_layer(bus(), n)) << n;
    // The battle map pairs stay with the world.
    io(0x08, game::kBattleMapLayerA);
    io(0x0A, game::kBattleMapLayerB);
    EXPECT_FALSE(is_overlay_layer(bus(), 0));
    EXPECT_FALSE(is_overlay_layer(bus(), 1));
    EXPECT_TRUE(is_overlay_layer(bus(), 2));
    io(0x0C, game::kBattleMapLayerA);
    io(0x0E, game::kBattleMapLayerB);
    EXPECT_FALSE(is_overlay_layer(bus(), 3));
    io(0x08, game::kWorldMapLayerA);
    io(0x0A, game::kWorldMapLayerB);
    EXPECT_FALSE(is_overlay_layer(bus(), 1));
    // A full-screen picture on BG0 is drawn as the world.
    io(0x08, 0x8A01);
    io(0x0A, 0x8C0A);
    EXPECT_TRUE(is_overlay_layer(bus(), 0));
    line().bg0_fills_frame = 1;
    EXPECT_FALSE(is_overlay_layer(bus(), 0));
    // Without the interface layer only effect layers are kept back.
    line().bg0_fills_frame = 0;
    line().ui_layer = 0;
    io(0x0C, 0x1E00);
    io(0x0E, 0x1F00);
    EXPECT_FALSE(is_overlay_layer(bus(), 0));
    screen_routine(0x08025115);
    EXPECT_TRUE(is_overlay_layer(bus(), 0));
}

// ---- The right-hand panel -------------------------------------------------------------------

class MapTableTest : public EffectTest {
protected:
    void SetUp() override {
        EffectTest::SetUp();
        io(0x0C, 0x5C08);  // BG2 map at 0xE000
        io(0x0E, 0x4A09);
    }
    void record(u32 at, u8 x, u8 y, u8 w, u8 h, std::array<u16, 4> cursor) {
        window_record(
            at, {0x0600E000, 0x06005000, tile_rect(x, y, w, h), 0x140, 0x0C20, 0x00010005, cursor});
    }
    void frame(u32 top, u32 bottom, u32 left) {
        map_entry(0xE000, top, left, 0xC005);
        map_entry(0xE000, bottom, left, 0xC009);
        for (u32 c = left + 1; c < 30; ++c) {
            map_entry(0xE000, top, c, 0xC006);
            map_entry(0xE000, bottom, c, 0xC00A);
        }
    }
};

TEST_F(MapTableTest, RecordsRankedByCursor) {
    EXPECT_FALSE(find_map_table(bus()));
    record(0x100, 20, 2, 10, 6, {1, 1, 0, 0});  // (160, 16, 240, 64)
    EXPECT_EQ(find_map_table(bus()), (ppu::Rect{160, 16, 240, 64}));
    record(0x200, 18, 4, 12, 8, {1, 1, 2, 0});  // second cursor ahead of the first
    EXPECT_EQ(find_map_table(bus()), (ppu::Rect{144, 32, 240, 96}));
    record(0x300, 22, 1, 8, 3, {1, 1, 1, 1});  // both second cursor fields set
    EXPECT_EQ(find_map_table(bus()), (ppu::Rect{176, 8, 240, 32}));
    // Records that do not reach the right edge, or are one row high, are no panels.
    record(0x100, 20, 2, 9, 6, {1, 1, 5, 5});
    record(0x200, 18, 4, 12, 1, {1, 1, 5, 1});
    EXPECT_EQ(find_map_table(bus()), (ppu::Rect{176, 8, 240, 32}));
    // Only on the status screens.
    io(0x0E, 0x4A08);
    EXPECT_FALSE(find_map_table(bus()));
}

TEST_F(MapTableTest, TiesGoToLastFramesPanel) {
    record(0x100, 20, 2, 10, 6, {1, 1, 0, 0});
    record(0x200, 18, 4, 12, 8, {1, 1, 0, 0});
    EXPECT_EQ(find_map_table(bus()), (ppu::Rect{160, 16, 240, 64}));  // the earliest
    screen().right_panel = ppu::Rect{144, 32, 240, 96};
    EXPECT_EQ(find_map_table(bus()), (ppu::Rect{144, 32, 240, 96}));
}

TEST_F(MapTableTest, FramesAndLooseTiles) {
    frame(3, 9, 12);
    EXPECT_EQ(find_map_table(bus()), (ppu::Rect{96, 24, 240, 80}));
    // Two frames: no panel, though the loose tiles would give one.
    frame(12, 16, 12);
    EXPECT_FALSE(find_map_table(bus()));
    // A broken bottom edge leaves loose tiles only.
    map_entry(0xE000, 16, 20, 0);
    map_entry(0xE000, 9, 20, 0);
    EXPECT_EQ(find_map_table(bus()), (ppu::Rect{96, 24, 240, 136}));
}

TEST_F(MapTableTest, LooseTilesFallBackToLastFramesEdges) {
    // A bottom-left corner alone: without a top edge neither edge is trusted.
    map_entry(0xE000, 10, 15, 0xC009);
    EXPECT_EQ(find_map_table(bus()), (ppu::Rect{120, 0, 240, 160}));
    screen().right_panel = ppu::Rect{120, 40, 240, 120};
    EXPECT_EQ(find_map_table(bus()), (ppu::Rect{120, 40, 240, 120}));
    map_entry(0xE000, 10, 15, 0xC005);  // a top-left corner alone
    EXPECT_EQ(find_map_table(bus()), (ppu::Rect{120, 80, 240, 120}));
    screen().right_panel = ppu::Rect{128, 40, 240, 120};  // another panel
    EXPECT_EQ(find_map_table(bus()), (ppu::Rect{120, 80, 240, 160}));
}

// ---- The curved screen's margins ------------------------------------------------------------

class CurvedMarginTest : public EffectTest {
protected:
    static constexpr u16 kSky = 0;  // set in SetUp
    void SetUp() override {
        EffectTest::SetUp();
        solid_tile4(0, 1, 1);
        solid_tile4(0, 2, 2);
        solid_tile4(0, 3, 3);
        pal(1, rgb(2, 10, 20));  // BG1: sky everywhere
        pal(2, rgb(20, 4, 6));   // BG0
        pal(3, rgb(25, 0, 2));   // a red tab
        for (u32 row = 0; row < 64; ++row) {
            for (u32 col = 0; col < 32; ++col) {
                map_entry(0x5000, row, col, 2);
                map_entry(0x6000, row, col, 1);
            }
        }
        screen().curved_screen = 1;
        screen().curved_colours = {rgb(20, 4, 6), rgb(2, 10, 20), rgb(11, 7, 13)};
        screen().curved_cache.assign(kCurvedCacheEntries, 0xFFFF);
        line_.fill(kMarker);
    }
    // The margins of picture row `row` (BG0's vertical offset 0), the picture at column 40.
    void render(s32 row) { render_curved_bg(bus(), 0, row, line_, 40, 320); }

    static constexpr u16 kMarker = 0x4321;
    ppu::BgLine line_;
};

TEST_F(CurvedMarginTest, BlurFadesToWhiteOutward) {
    render(100);
    // Inside the picture, away from its edges: untouched.
    for (u32 u = 44; u < 276; ++u) ASSERT_EQ(line_[u], kMarker) << u;
    // Two columns out of the left edge: the blurred sky, a quarter faded.
    EXPECT_EQ(line_[38], rgb(8, 15, 22));
    // Beyond the rim (12) + 4: white.
    EXPECT_EQ(line_[24], 0x7FFF);
    EXPECT_EQ(line_[30], rgb(25, 26, 29));
    EXPECT_EQ(line_[0], 0x7FFF);
    // Right side mirrors the left: picture column 241 is two out.
    EXPECT_EQ(line_[40 + 241], rgb(8, 15, 22));
    // The colour was kept for the next frame.
    EXPECT_EQ(screen().curved_cache[100 * 64 + 0 + 2 + 8], rgb(8, 15, 22));
    screen().curved_cache[100 * 64 + 2 + 8] = 0x1234;
    render(100);
    EXPECT_EQ(line_[38], 0x1234);
}

TEST_F(CurvedMarginTest, RowsBelowThePictureAreWhite) {
    render(352);
    for (u32 u = 0; u < 44; ++u) EXPECT_EQ(line_[u], 0x7FFF) << u;
    for (u32 u = 44; u < 276; ++u) ASSERT_EQ(line_[u], kMarker) << u;
    for (u32 u = 276; u < 320; ++u) EXPECT_EQ(line_[u], 0x7FFF) << u;
    EXPECT_EQ(line_[320], kMarker);  // past the line's end
}

TEST_F(CurvedMarginTest, RedTabPixelsAreNeverAltered) {
    map_entry(0x6000, 12, 0, 3);  // BG1 rows 96-103, columns 0-7: red
    render(100);
    for (u32 u = 40; u < 44; ++u) EXPECT_EQ(line_[u], kMarker) << u;
    // Out in the margin the tab continues as BG0's picture, faded.
    EXPECT_NE(line_[38], kMarker);
    EXPECT_NE(line_[38], 0x7FFF);
}

TEST_F(CurvedMarginTest, OnlyForTheCurvedScreen) {
    for (const auto& off : std::vector<std::function<void()>>{
             [&] { screen().curved_screen = 0; },
             [&] { game::qorv_state(bus()).bg_edge = BgEdge::Wrap; }}) {
        SetUp();
        off();
        render(100);
        for (u16 c : line_) ASSERT_EQ(c, kMarker);
    }
    SetUp();
    render_curved_bg(bus(), 0, 100, line_, 0, 240);  // no margins
    render_curved_bg(bus(), 2, 100, line_, 40, 320);
    for (u16 c : line_) ASSERT_EQ(c, kMarker);
}

}  // namespace
}  // namespace zolvak::game::testing
