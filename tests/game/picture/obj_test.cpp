// Sprites: texel addressing, mapping, flips, affine sprites, priority,
// windows made of sprites and semi-transparency.
#include <algorithm>
#include <array>
#include <limits>
#include <ostream>
#include <utility>

#include "core/oam.hpp"
#include "game/qorv_screen_classes.hpp"
#include "game/qorv_state.hpp"
#include "ppu/ppu_fixture.hpp"
#include "ppu/render.hpp"

namespace zolvak::game::testing {
using ppu::testing::obj_colour;
using ppu::testing::PpuTest;
namespace {

constexpr u16 kBackdrop = 0x0123;

// OBJ VRAM filled so that every byte and every nibble is non-zero and
// differs from its neighbours.
u8 pattern(u32 offset) {
    return static_cast<u8>(((offset * 3) % 15 + 1) | (((offset * 7 + 5) % 15 + 1) << 4));
}

class ObjTest : public PpuTest {
protected:
    void SetUp() override {
        PpuTest::SetUp();
        pal(0, kBackdrop);
        for (u32 i = 0; i < 256; ++i) pal(256 + i, obj_colour(i));
        for (u32 o = 0x10000; o < 0x18000; ++o) bus().vram[o] = pattern(o);
        hide_all_sprites();
    }
    // The colour of the texel at OBJ VRAM `address`: a nibble for 4-bit
    // sprites (palette bank 3), a byte for 8-bit ones.
    static u16 texel(u32 address, int nibble) {
        const u8 b = pattern(address);
        if (nibble < 0) return obj_colour(b);
        return obj_colour(3 * 16 + (nibble ? b >> 4 : b & 0xF));
    }
};

struct TexelCase {
    const char* name;
    u16 a0, a1, a2;
    bool one_d;
    u32 px, py;   // probed screen pixel
    u32 address;  // OBJ VRAM byte of the texel
    int nibble;   // 0 low, 1 high, -1 8-bit
};

class ObjTexelTest : public ObjTest, public ::testing::WithParamInterface<TexelCase> {};

TEST_P(ObjTexelTest, ShowsTheAddressedTexel) {
    const TexelCase c = GetParam();
    oam(0, c.a0, c.a1, c.a2);
    // Group 0 identity, group 1 2x magnification.
    const u16 params[2][4] = {{0x100, 0, 0, 0x100}, {0x80, 0, 0, 0x80}};
    for (u32 g = 0; g < 2; ++g) {
        for (u32 i = 0; i < 4; ++i) {
            bus().oam[(g * 4 + i) * 8 + 6] = static_cast<u8>(params[g][i]);
            bus().oam[(g * 4 + i) * 8 + 7] = static_cast<u8>(params[g][i] >> 8);
        }
    }
    for (u32 i = 1; i < 8; ++i) {
        bus().oam[i * 8] = 0x00;
        bus().oam[i * 8 + 1] = 0x02;  // disabled, keeping the parameters
    }
    io(0x00, static_cast<u16>(0x1000 | (c.one_d ? 0x40 : 0)));
    draw_frame();
    EXPECT_EQ(native(c.px, c.py), texel(c.address, c.nibble)) << c.name;
}

// Sprite at (10, 20) unless stated; tile numbers and offsets worked by hand.
// The affine sprites sit at (40, 40): identity and double size probe texel
// (5, 7), the 2x magnification texel (9, 10).
INSTANTIATE_TEST_SUITE_P(
    Sprites, ObjTexelTest,
    ::testing::Values(
        TexelCase{"4bpp 8x8", 20, 10, 0x3005, false, 13, 22, 0x100A9, 1},
        TexelCase{"4bpp 8x8 hflip", 20, 0x100A, 0x3005, false, 13, 22, 0x100AA, 0},
        TexelCase{"4bpp 8x8 vflip", 20, 0x200A, 0x3005, false, 13, 22, 0x100B5, 1},
        TexelCase{"4bpp 16x16 2D", 20, 0x400A, 0x3005, false, 19, 30, 0x104C8, 1},
        TexelCase{"4bpp 16x16 1D", 20, 0x400A, 0x3005, true, 19, 30, 0x10108, 1},
        TexelCase{"8bpp 16x16 2D", 0x2014, 0x400A, 0x0006, false, 19, 30, 0x10511, -1},
        TexelCase{"8bpp 16x16 1D", 0x2014, 0x400A, 0x0006, true, 19, 30, 0x10191, -1},
        TexelCase{"4bpp 32x8 1D", 0x4014, 0x400A, 0x3000, true, 30, 23, 0x1004E, 0},
        TexelCase{"4bpp 8x32 2D", 0x8014, 0x400A, 0x3000, false, 13, 45, 0x10C05, 1},
        TexelCase{"affine identity", 0x0128, 0x4028, 0x3005, false, 45, 47, 0x100BE, 1},
        TexelCase{"affine double size", 0x0328, 0x4028, 0x3005, false, 53, 55, 0x100BE, 1},
        TexelCase{"affine 2x", 0x0128, 0x4228, 0x3005, false, 50, 52, 0x104C8, 1},
        TexelCase{"x wraps at 512", 20, 0x01FC, 0x3005, false, 1, 22, 0x100AA, 1},
        TexelCase{"y wraps at 256", 0x00FE, 10, 0x3005, false, 13, 1, 0x100AD, 1}));

struct PriorityCase {
    const char* name;
    u16 bg0cnt;
    u16 sprite_prio;
    u16 expected;  // 0: BG colour, 1: sprite 0, 2: sprite 1
};

class ObjPriorityTest : public ObjTest, public ::testing::WithParamInterface<PriorityCase> {};

TEST_P(ObjPriorityTest, ObjectsWinTiesWithBgsAndEarlierEntriesWin) {
    const PriorityCase c = GetParam();
    pal(1, 0x7000);
    solid_tile4(0, 1, 1);
    for (u32 i = 0; i < 32 * 32; ++i) vram16(0xF800 + i * 2, 1);
    io(0x08, static_cast<u16>(c.bg0cnt | (31 << 8)));
    io(0x00, 0x1100);
    oam(0, 50, 50, static_cast<u16>(0x3000 | c.sprite_prio << 10 | 1));
    oam(1, 50, 50, static_cast<u16>(0x3000 | 0 << 10 | 2));  // same place, tile 2
    if (c.sprite_prio != 0) oam(1, 0x0200, 0, 0);
    draw_frame();
    const u16 expected =
        c.expected == 0 ? 0x7000 : texel(0x10000 + (c.expected == 1 ? 1 : 2) * 32, 0);
    EXPECT_EQ(native(50, 50), expected) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Order, ObjPriorityTest,
                         ::testing::Values(PriorityCase{"equal priority: object on top", 1, 1, 1},
                                           PriorityCase{"BG in front", 0, 1, 0},
                                           PriorityCase{"object in front", 2, 1, 1},
                                           PriorityCase{"equal sprites: lower index first", 3, 0,
                                                        1}));

TEST_F(ObjTest, DisabledShapeThreeAndBitmapTilesAreNotDrawn) {
    oam(0, 0x0214, 10, 0x3005);  // disabled
    oam(1, 0xC014, 30, 0x3005);  // shape 3
    io(0x00, 0x1000);
    draw_frame();
    EXPECT_EQ(native(12, 22), kBackdrop);
    EXPECT_EQ(native(32, 22), kBackdrop);

    // Mode 4: tile numbers below 512 belong to the bitmap.
    hide_all_sprites();
    oam(0, 0x2014, 10, 400);
    oam(1, 0x2014, 30, 600);
    io(0x00, 0x1004);
    draw_frame();
    EXPECT_EQ(native(12, 22), kBackdrop);
    EXPECT_EQ(native(32, 22), texel(0x10000 + 600 * 32 + 2 * 8 + 2, -1));
}

// A sprite in OBJ-window mode draws nothing itself; inside its shape WINOUT's
// upper byte decides, elsewhere its lower byte.
TEST_F(ObjTest, ObjectWindowSelectsLayers) {
    pal(1, 0x0011);
    pal(2, 0x0022);
    solid_tile4(0, 1, 1);
    solid_tile4(0, 2, 2);
    for (u32 i = 0; i < 32 * 32; ++i) {
        vram16(0xF000 + i * 2, 1);
        vram16(0xF800 + i * 2, 2);
    }
    io(0x08, 30 << 8);  // BG0 -> colour 0x0011
    io(0x0A, 31 << 8);  // BG1 -> colour 0x0022
    io(0x4A, 0x0102);   // inside the OBJ window BG0 only, outside BG1 only
    io(0x00, 0x9300);
    oam(0, 0x0814, 10, 0x3005);  // 8x8 OBJ-window sprite at (10, 20)
    draw_frame();
    EXPECT_EQ(native(12, 22), 0x0011);
    EXPECT_EQ(native(30, 22), 0x0022);
    EXPECT_EQ(native(12, 30), 0x0022);
}

// A semi-transparent sprite blends with a second target below it whatever
// the effect mode; without that target it shows unblended.
TEST_F(ObjTest, SemiTransparentSpriteBlendsWithSecondTarget) {
    const u16 bg1 = 4 | 30 << 5 | 12 << 10;
    pal(1, bg1);
    solid_tile4(0, 1, 1);
    for (u32 i = 0; i < 32 * 32; ++i) vram16(0xF800 + i * 2, 1);
    io(0x0A, 31 << 8 | 1);
    oam(0, 0x0414, 10, 0x3005);
    io(0x52, 0x060C);  // EVA 12, EVB 6
    io(0x00, 0x1200);
    const u16 sprite = texel(0x100A9, 1);
    for (const u16 bldcnt : {0x0200, 0x02C0, 0x0000}) {
        io(0x50, bldcnt);
        draw_frame();
        const u16 expected = (bldcnt & 0x200) ? ppu::blend_alpha(sprite, bg1, 12, 6) : sprite;
        EXPECT_EQ(native(13, 22), expected) << std::hex << bldcnt;
    }
}

// Published host sprites are drawn before the OAM entry of their slot at
// their own coordinates, hide that entry when they replace it, and a stats
// box piece stretches to the end of the line with its middle column.
TEST_F(ObjTest, HostSpritesMergeIntoOamOrder) {
    ppu::HostSprite margin_part;
    margin_part.x = -30;
    margin_part.y = 20;
    margin_part.attrs = {0x0000, 0x0000, 0x3005};
    margin_part.slot = 5;
    margin_part.replaces = true;
    ppu::HostSprite stats;
    stats.x = 200;
    stats.y = 40;
    stats.attrs = {0x0000, 0x4000, 0x3000 | 520};
    stats.stats_background = 1;
    stats.stats_inner_padding = 1;
    stats.stats_stretched = 1;
    stats.slot = 10;
    game::qorv_state(bus()).sprite_patch.host_list =
        std::vector<ppu::HostSprite>{margin_part, stats};
    oam(5, 20, 100, 0x3006);  // replaced by the host sprite
    io(0x00, 0x1000);
    set_wide_x(100);
    draw_frame();
    EXPECT_EQ(wide(70 + 3, 22), texel(0x100A9, 1));
    EXPECT_EQ(wide(200, 22), kBackdrop);
    EXPECT_EQ(wide(293, 42), kBackdrop);
    EXPECT_EQ(wide(294, 42), texel(0x14128, 0));  // padding: column 8
    EXPECT_EQ(wide(305, 42), texel(0x1410A, 1));  // its own column 5
    EXPECT_EQ(wide(439, 42), texel(0x14128, 0));
    // Without widening only OAM is walked.
    set_wide_x(0);
    draw_frame();
    EXPECT_EQ(native(100, 20), texel(0x10000 + 6 * 32, 0));
}

// Host sprites may lie anywhere in the 32-bit plane. At the ends of that
// range they reach no column, whichever class tests and which mapping
// (the status box's region, the zoom camera) they go through.
TEST_F(ObjTest, HostSpritesAtTheEndsOfTheRangeDrawNothing) {
    constexpr s32 kMax = std::numeric_limits<s32>::max();
    constexpr s32 kMin = std::numeric_limits<s32>::min();
    set_wide_x(40);
    game::ScreenClasses& st = game::screen_classes(bus());
    ppu::LineState& ls = bus().line;
    ls.second_pass.region.present = 1;
    ls.second_pass.region.rect = ppu::Rect{0, 0, 240, 160};
    ls.sky = ppu::SkyLayer{};
    const std::array<u16, 3> dialogue{0x0000, 0x0000, 0xB000 | 460};  // bank 11, tile 460
    const std::array<u16, 3> wide8{0x2000, 0x0000, 0x0200};           // 8 bpp, tile 512
    const std::array<u16, 3> box{0x0000, 0x0000, 292};
    const std::array<std::pair<s32, s32>, 6> places{{{kMax - 3, 78},
                                                     {kMin + 3, 78},
                                                     {kMax - 3, kMax - 3},
                                                     {kMin + 3, kMin + 3},
                                                     {0, kMax - 3},
                                                     {0, kMin + 3}}};
    for (const auto& [x, y] : places) {
        for (const auto& attrs : {dialogue, wide8, box}) {
            for (const u8 pass : {0, 1}) {
                for (const u8 world_menu : {0, 1}) {  // world sprites take the zoom camera
                    // The status box's region, then the window-0 panel's.
                    ls.second_pass.region.kind =
                        world_menu ? ppu::kRegionWindow0Panel : ppu::kRegionStatusBox;
                    SCOPED_TRACE(::testing::Message() << x << "," << y << " pass " << int{pass}
                                                      << " menu " << int{world_menu});
                    ppu::HostSprite s;
                    s.x = x;
                    s.y = y;
                    s.attrs = attrs;
                    game::qorv_state(bus()).sprite_patch.host_list =
                        std::vector<ppu::HostSprite>{s};
                    ls.ui_pass_active = pass;
                    st.world_menu = world_menu;
                    ppu::ObjLine obj;
                    obj.fill(ppu::ObjPixel{});
                    ppu::ObjWindowLine window{};
                    render_obj_line(bus(), 0x1000, 80, obj, window, 40, 320);
                    EXPECT_TRUE(std::all_of(obj.begin(), obj.end(),
                                            [](const ppu::ObjPixel& p) { return p.empty(); }));
                }
            }
        }
    }
}

// OAM rewritten between lines (a DMA in HBlank, a store from the CPU): the
// lines after the write show the new entry, the lines before it the old.
struct MidFrameCase {
    const char* name;
    u16 a0_before, a1_before;
    u16 a0_after, a1_after;
    u32 written_before;                        // the first line drawn after the write
    std::array<std::pair<u32, bool>, 4> rows;  // line, whether the sprite shows at x 13
};

void PrintTo(const MidFrameCase& c, std::ostream* os) {
    *os << c.name;
}

class ObjMidFrameTest : public ObjTest, public ::testing::WithParamInterface<MidFrameCase> {};

TEST_P(ObjMidFrameTest, LinesAfterAnOamWriteShowTheNewEntry) {
    const MidFrameCase c = GetParam();
    io(0x00, 0x1000);
    // A frame with the old entry first, so that the lines are prepared.
    oam(0, c.a0_before, c.a1_before, 0x3005);
    draw_frame();
    for (u32 y = 0; y < 160; ++y) {
        if (y == c.written_before) oam(0, c.a0_after, c.a1_after, 0x3005);
        ppu::render_line(bus(), y);
    }
    for (const auto& [line, shown] : c.rows) {
        EXPECT_EQ(native(13, line) != kBackdrop, shown) << "line " << line;
    }
}

// An 8x8 sprite at (10, 20) unless stated.
INSTANTIATE_TEST_SUITE_P(
    Oam, ObjMidFrameTest,
    ::testing::Values(
        MidFrameCase{
            "MovedDown", 20, 10, 60, 10, 50, {{{22, true}, {30, false}, {55, false}, {62, true}}}},
        MidFrameCase{"Hidden",
                     20,
                     10,
                     0x0200 | 20,
                     10,
                     24,
                     {{{21, true}, {23, true}, {24, false}, {27, false}}}},
        MidFrameCase{"Shown",
                     0x0200 | 20,
                     10,
                     20,
                     10,
                     24,
                     {{{23, false}, {24, true}, {27, true}, {28, false}}}},
        MidFrameCase{"GrownToEightByThirtyTwo",
                     20,
                     10,
                     0x8000 | 20,
                     0x4000 | 10,
                     25,
                     {{{24, true}, {30, true}, {51, true}, {52, false}}}},
        MidFrameCase{"MovedAcrossTheTopEdge",
                     20,
                     10,
                     252,
                     10,
                     0,
                     {{{0, true}, {3, true}, {4, false}, {21, false}}}}),
    [](const ::testing::TestParamInfo<MidFrameCase>& info) { return info.param.name; });

// Whole OBJ lines of plain (not affine) sprites against a texel-by-texel
// model of the console: every column's colour, priority and semi flag and
// the OBJ window, for sprites crossing either edge, flipped, overlapping and
// over tile rows that are partly or wholly transparent.
struct LineSprite {
    u16 a0 = 0x0200;  // hidden unless set
    u16 a1 = 0;
    u16 a2 = 0;
};

struct ObjLineCase {
    const char* name;
    std::array<LineSprite, 3> sprites;
    bool one_d;
    s32 line;
    u64 margin;
};

class ObjLineTest : public ObjTest, public ::testing::WithParamInterface<ObjLineCase> {
protected:
    void SetUp() override {
        ObjTest::SetUp();
        // Transparent texels: some low nibbles, some whole bytes, and row 2
        // of tile 7 entirely.
        for (u32 o = 0x10000; o < 0x18000; ++o) {
            if (o % 3 == 0) bus().vram[o] &= 0xF0;
            if (o % 11 == 0) bus().vram[o] = 0;
        }
        for (u32 o = 0; o < 4; ++o) bus().vram[0x10000 + 7 * 32 + 2 * 4 + o] = 0;
    }

    // The colour of texel (tx, ty) of a sprite; 0xFFFF for index 0.
    u16 model_texel(const LineSprite& s, s32 w, bool one_d, s32 tx, s32 ty) {
        const bool eight = (s.a0 & 0x2000) != 0;
        const u32 stride = one_d ? static_cast<u32>(w / 8) * (eight ? 2 : 1) : 32;
        const u32 tile = (s.a2 & 0x3FFu) + static_cast<u32>(ty / 8) * stride +
                         static_cast<u32>(tx / 8) * (eight ? 2 : 1);
        u32 index;
        if (eight) {
            index = bus().vram[0x10000 + tile * 32 + static_cast<u32>(ty % 8) * 8 +
                               static_cast<u32>(tx % 8)];
        } else {
            const u8 b = bus().vram[0x10000 + tile * 32 + static_cast<u32>(ty % 8) * 4 +
                                    static_cast<u32>(tx % 8) / 2];
            index = tx % 2 ? b >> 4 : b & 0xF;
        }
        if (index == 0) return ppu::kTransparent;
        return obj_colour(eight ? index : (s.a2 >> 12) * 16 + index);
    }

    // Sprites in OAM order; a column keeps the first sprite of the lowest
    // priority number. An x of 256 or more that stays in the right margin is
    // also shown at x - 512 across the native picture's left edge.
    void model_line(const ObjLineCase& c, ppu::ObjLine& obj, ppu::ObjWindowLine& window) {
        const s64 width = 240 + 2 * static_cast<s64>(c.margin);
        const s64 margin = static_cast<s64>(c.margin);
        for (const LineSprite& s : c.sprites) {
            if ((s.a0 & 0x300) == 0x200) continue;
            const auto& size = core::kObjSizes[s.a0 >> 14][s.a1 >> 14];
            const s32 w = size[0];
            const s32 h = size[1];
            s64 x = s.a1 & 0x1FF;
            if (x >= margin + 240) x -= 512;
            s32 y = s.a0 & 0xFF;
            if (y >= 160) y -= 256;
            const s32 row = c.line - y;
            if (row < 0 || row >= h) continue;
            const s32 ty = (s.a1 & 0x2000) ? h - 1 - row : row;
            const u32 mode = (s.a0 >> 10) & 3;
            const u8 priority = static_cast<u8>((s.a2 >> 10) & 3);
            const auto paint = [&](s64 at, s64 lo, s64 hi) {
                for (s64 col = std::max(lo, at + margin); col < std::min(hi, at + margin + w);
                     ++col) {
                    const s32 bx = static_cast<s32>(col - margin - at);
                    const s32 tx = (s.a1 & 0x1000) ? w - 1 - bx : bx;
                    const u16 colour = model_texel(s, w, c.one_d, tx, ty);
                    if (colour == ppu::kTransparent) continue;
                    const auto i = static_cast<std::size_t>(col);
                    if (mode == 2) {
                        window[i] = 1;
                    } else if (obj[i].priority > priority) {
                        obj[i] = ppu::ObjPixel{0, colour, priority, static_cast<u8>(mode == 1)};
                    }
                }
            };
            paint(x, 0, width);
            if (x >= 256 && x - 512 + w > 0) paint(x - 512, margin, margin + 240);
        }
    }
};

TEST_P(ObjLineTest, MatchesATexelByTexelModel) {
    const ObjLineCase c = GetParam();
    for (u32 i = 0; i < c.sprites.size(); ++i) {
        oam(i, c.sprites[i].a0, c.sprites[i].a1, c.sprites[i].a2);
    }
    const u16 disp = static_cast<u16>(0x1000 | (c.one_d ? 0x40 : 0));
    const u64 width = 240 + 2 * c.margin;
    ppu::ObjLine obj;
    obj.fill(ppu::ObjPixel{});
    ppu::ObjWindowLine window{};
    render_obj_line(bus(), disp, c.line, obj, window, c.margin, width);
    ppu::ObjLine want;
    want.fill(ppu::ObjPixel{});
    ppu::ObjWindowLine want_window{};
    model_line(c, want, want_window);
    for (u64 col = 0; col < width; ++col) {
        SCOPED_TRACE(::testing::Message() << "column " << col);
        ASSERT_EQ(obj[col].priority, want[col].priority);
        ASSERT_EQ(window[col], want_window[col]);
        if (want[col].empty()) continue;
        ASSERT_EQ(obj[col].colour, want[col].colour);
        ASSERT_EQ(obj[col].semi, want[col].semi);
    }
}

// Attributes: a0 = y | mode << 10 | 8 bpp 0x2000 | shape << 14,
// a1 = x | hflip 0x1000 | vflip 0x2000 | size << 14, a2 = tile | priority << 10 | bank << 12.
INSTANTIATE_TEST_SUITE_P(
    Plain, ObjLineTest,
    ::testing::Values(
        ObjLineCase{"Square16", {{{20, 0x4000 | 10, 0x3000}}}, true, 27, 0},
        ObjLineCase{"Square16OverTheRightEdge", {{{20, 0x5000 | 232, 0x3000}}}, true, 25, 0},
        ObjLineCase{
            "Square32FlippedOverTheLeftEdge", {{{20, 0xB000 | 0x1F3, 0x2004}}}, false, 40, 0},
        ObjLineCase{
            "Square64FlippedOverTheLeftEdge", {{{0, 0xD000 | 0x1E5, 0x1000}}}, false, 30, 0},
        ObjLineCase{"EightBitWideFlipped", {{{0x6000 | 30, 0x9000 | 101, 0x0006}}}, true, 36, 0},
        ObjLineCase{
            "EightBitOverTheLeftEdge", {{{0x2000 | 30, 0x4000 | 0x1FB, 0x0008}}}, false, 33, 0},
        ObjLineCase{"TransparentTileRow", {{{0x4000, 0x1000 | 50, 0x3006}}}, true, 2, 0},
        ObjLineCase{"OverlapsByPriority",
                    {{{40, 0x4000 | 60, 0x3800 | 1},
                      {44, 0x4000 | 66, 0x3400 | 5},
                      {40, 0x5000 | 70, 0x3800 | 9}}},
                    true,
                    47,
                    0},
        ObjLineCase{
            "WindowAndSemiTransparent",
            {{{0x0800 | 40, 0x4000 | 60, 0x3000 | 1}, {0x0400 | 40, 0x5000 | 65, 0x3000 | 5}}},
            true,
            45,
            0},
        ObjLineCase{"WidenedEdges",
                    {{{20, 0x4000 | 0x1FA, 0x3000}, {20, 0x5000 | 275, 0x3004}}},
                    true,
                    28,
                    40},
        ObjLineCase{"WidenedCopyAcrossTheLeftEdge",
                    {{{0x4000 | 20, 0xD000 | 460, 0x3000}}},
                    true,
                    50,
                    240}),
    [](const ::testing::TestParamInfo<ObjLineCase>& info) { return info.param.name; });

}  // namespace
}  // namespace zolvak::game::testing
