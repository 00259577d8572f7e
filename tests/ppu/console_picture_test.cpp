// The picture unit without a game: a bus with the empty hook table draws
// by the console's rules alone, at any width, and asks no picture rule.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "ppu/ppu.hpp"
#include "ppu_fixture.hpp"

namespace zolvak::ppu::testing {
namespace {

constexpr u32 kMargin = 40;
constexpr u32 kScreenBase = 0xF800;  // screen block 31
constexpr u16 kBg0Cnt = 31 << 8;     // 4-bit tiles from char block 0, 256 x 256 map

// Map column c shows tile c, whose texels are all palette index c % 15 + 1.
u16 column_colour(u32 map_x) {
    return bg_colour((map_x / 8) % 32 % 15 + 1);
}

class ConsolePicture : public PpuTest {
protected:
    void SetUp() override {
        PpuTest::SetUp();
        ASSERT_EQ(bus().game_hooks.picture, nullptr);
        hide_all_sprites();
        for (u32 i = 1; i < 16; ++i) pal(i, bg_colour(i));
        for (u32 t = 0; t < 32; ++t) solid_tile4(0, t, static_cast<u8>(t % 15 + 1));
        for (u32 row = 0; row < 32; ++row) {
            for (u32 col = 0; col < 32; ++col) vram16(kScreenBase + (row * 32 + col) * 2, col);
        }
        io(0x08, kBg0Cnt);
    }
};

// A text BG's widened line: a scrolled layer continues its map around the
// native picture as the console wraps it; an unscrolled one repeats its
// edge pixels into the margins.
struct BgColumnsCase {
    const char* name;
    u16 hofs;
    u32 (*source)(u16 hofs, u32 wide_x);  // the map column a wide column shows
};

u32 wrapped(u16 hofs, u32 wide_x) {
    return (hofs + 256 + wide_x - kMargin) % 256;
}

u32 edges_repeated(u16 hofs, u32 wide_x) {
    const u32 native_x = std::clamp<s64>(static_cast<s64>(wide_x) - kMargin, 0, 239);
    return hofs + native_x;
}

const BgColumnsCase kBgColumns[] = {
    {"ScrolledLayerWrapsIntoTheMargins", 8, wrapped},
    {"ScrolledByMoreThanTheMarginWraps", 200, wrapped},
    {"UnscrolledLayerRepeatsItsEdges", 0, edges_repeated},
};

class ConsoleBgColumns : public ConsolePicture,
                         public ::testing::WithParamInterface<BgColumnsCase> {};

TEST_P(ConsoleBgColumns, WideLineShowsTheConsoleMap) {
    const BgColumnsCase& c = GetParam();
    set_wide_x(kMargin);
    io(0x00, 0x0100);  // mode 0, BG0
    io(0x10, c.hofs);
    draw_frame();
    for (u32 y : {0u, 77u, 159u}) {
        for (u32 x = 0; x < wide_width(); ++x) {
            ASSERT_EQ(wide(x, y), column_colour(c.source(c.hofs, x))) << "x=" << x << " y=" << y;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ConsoleBgColumns, ::testing::ValuesIn(kBgColumns),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ConsolePicture, SpritesReachTheMargins) {
    set_wide_x(kMargin);
    io(0x00, 0x1040);  // objects on, one-dimensional mapping
    solid_tile4(0x10000, 1, 3);
    pal(256 + 3, obj_colour(3));
    oam(0, 20, 250, 1);  // 8 x 8 at (250, 20): past the native right edge
    draw_frame();
    for (u32 y = 20; y < 28; ++y) {
        for (u32 x = 250; x < 258; ++x) EXPECT_EQ(wide(kMargin + x, y), obj_colour(3));
        EXPECT_NE(native(239, y), obj_colour(3));
    }
}

TEST_F(ConsolePicture, NoMarginRowsWithoutAGame) {
    set_wide_y(20);
    io(0x00, 0x0100);
    io(0x10, 8);
    draw_frame();
    EXPECT_FALSE(stage_shown(bus()));
    // The visible rows stay at the top of the widened frame.
    for (u32 x = 0; x < 240; ++x) ASSERT_EQ(wide(x, 0), native(x, 0));
}

}  // namespace
}  // namespace zolvak::ppu::testing
