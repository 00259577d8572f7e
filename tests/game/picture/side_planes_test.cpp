// Interface planes of one line: which pixels are lifted and with which
// weights, where sprites land, the inset of the backdrop layer and the size
// of the side plane.
#include <gtest/gtest.h>

#include <functional>

#include "screen_fixture.hpp"

namespace zolvak::game::testing {
namespace {

// The scanline every run renders. at() reads this row unless given another, so the
// EmptyLineClearsItsRow check on kLine + 1 shows that other rows are left alone.
constexpr s32 kLine = 10;
constexpr s32 kX = 50;  // native column under test

// Packs 5-bit channels into the console's 15-bit colour: red in bits 0-4, green in 5-9, blue in
// 10-14. For example, rgb(31, 0, 0) is 0x001F.
u16 rgb(u32 r, u32 g, u32 b) {
    return static_cast<u16>(r | g << 5 | b << 10);
}
const u16 kA = rgb(10, 20, 30);
const u16 kB = rgb(4, 8, 12);
const u16 kWorld = rgb(31, 0, 0);

// Starts each case from a blank state: a default sky layer, an emptied overlay plane, reset world
// layers with all four marked present, and both side lines transparent. Only the pixels a test
// sets can then reach the plane.
class SidePlaneTest : public ScreenTest {
protected:
    void SetUp() override {
        ScreenTest::SetUp();
        io(0x00, 0x0C00);  // mode 0, BG2 and BG3
        // InsetRepeatsTheEdgeColumn dereferences sky, so it must hold a value before any test
        // writes its inset.
        line().sky = ppu::SkyLayer{};
        empty_plane(screen().overlay_plane);
        layers_.reset();
        layers_.present = {1, 1, 1, 1};
        side2_.fill(ppu::kTransparent);
        side3_.fill(ppu::kTransparent);
    }

    // Hands the current DISPCNT (read back from the I/O copy) and the test line to the pass. The
    // returned flag is false for a line that lifts nothing and true once a sprite lands in the
    // plane.
    bool run(u32 p = 0) {
        return render_side_planes(bus(), io16(0), kLine, layers_, side2_, side3_, p);
    }
    // Assembles the little-endian halfword the game wrote at an I/O offset.
    u16 io16(u32 offset) const {
        return static_cast<u16>(bus_->io[offset] | bus_->io[offset + 1] << 8);
    }
    // The plane is row-major, kPlaneWidth texels per row, and native column 0 sits at index 120.
    // The tests walk x from -120 to 359, so x = -120 is the first texel of a row.
    ppu::SidePixel at(s32 x, s32 y = kLine) const {
        return screen_plane()[static_cast<std::size_t>(y) * ppu::kPlaneWidth +
                              static_cast<std::size_t>(x + 120)];
    }
    const ppu::Plane& screen_plane() const { return game::screen_classes(*bus_).overlay_plane; }

    ppu::LineLayers layers_;
    ppu::BgLine side2_;
    ppu::BgLine side3_;
};

// ---- Weights -------------------------------------------------------------------

struct WeightCase {
    const char* name;
    u16 bg2;  // pixel at kX of each layer, 0xFFFF = none
    u16 bg3;
    u16 bg0;
    // Written straight into BG0CNT-BG3CNT, so each value is only that layer's priority. For
    // example, {0, 0, 0, 1} puts BG3 behind BG2.
    std::array<u16, 4> bgcnt;  // priorities
    u16 bldcnt;
    u16 bldalpha;
    u16 bldy;
    // Optional hook that marks screen classes or line state before the run. An empty function
    // leaves both as SetUp left them.
    std::function<void(game::ScreenClasses&, ppu::LineState&)> screen;
    ppu::SidePixel expected;
};

class WeightTest : public SidePlaneTest, public ::testing::WithParamInterface<WeightCase> {};

TEST_P(WeightTest, TexelOfTheTopLayer) {
    const WeightCase& c = GetParam();
    side2_[kX] = c.bg2;
    side3_[kX] = c.bg3;
    // BG0's line is indexed with the fixture's 40 widened columns (set_wide_x(40)) in front, while
    // the side lines use native columns.
    layers_.bg[0][40 + kX] = c.bg0;
    // BGCNT registers sit at 0x08, 0x0A, 0x0C and 0x0E, two bytes apart.
    for (u32 n = 0; n < 4; ++n) io(0x08 + 2 * n, c.bgcnt[n]);
    io(0x50, c.bldcnt);
    io(0x52, c.bldalpha);
    io(0x54, c.bldy);
    if (c.screen) c.screen(screen(), line());
    run();
    EXPECT_EQ(at(kX), c.expected);
}

const ppu::SidePixel kEmpty = ppu::kEmptySidePixel;

// Worked blend for PlaneOverPlaneBlendsInside: BLDCNT 0x0844 makes BG2 the first target and BG3
// the second, in alpha mode. EVA 0x14 = 20 is capped to 16 and EVB is 4. Each channel is kA*16/16
// + kB*4/16, so red is 10+1, green 20+2, and blue 30+3 capped to 31. Brighten and darken with BLDY
// 8 move kA halfway to white (21, 26, 31) or to black (5, 10, 15). Where the world layer is the
// second target, the texel keeps kB and carries EVA 6 and EVB 10 for later.
INSTANTIATE_TEST_SUITE_P(
    Layers, WeightTest,
    ::testing::Values(
        WeightCase{"Opaque",
                   kA,
                   ppu::kTransparent,
                   ppu::kTransparent,
                   {0, 0, 0, 0},
                   0,
                   0,
                   0,
                   {},
                   {kA, 16, 0}},
        WeightCase{"PlaneOverPlaneBlendsInside",
                   kA,
                   kB,
                   ppu::kTransparent,
                   {0, 0, 0, 1},
                   0x0844,
                   0x0414,
                   0,
                   {},
                   {rgb(11, 22, 31), 16, 0}},  // EVA 20 counts as 16
        WeightCase{"OverTheWorldKeepsTheWeights",
                   ppu::kTransparent,
                   kB,
                   kWorld,
                   {1, 0, 0, 0},
                   0x0148,
                   0x0A06,
                   0,
                   {},
                   {kB, 6, 10}},
        WeightCase{"OverTheBackdrop",
                   kA,
                   ppu::kTransparent,
                   ppu::kTransparent,
                   {0, 0, 0, 0},
                   0x2044,
                   0x0A06,
                   0,
                   {},
                   {kA, 6, 10}},
        WeightCase{"NoSecondTarget",
                   kA,
                   kB,
                   ppu::kTransparent,
                   {0, 0, 0, 1},
                   0x0044,
                   0x0A06,
                   0,
                   {},
                   {kA, 16, 0}},
        WeightCase{"NotAFirstTarget",
                   kA,
                   kB,
                   ppu::kTransparent,
                   {0, 0, 0, 1},
                   0x0848,
                   0x0A06,
                   0,
                   {},
                   {kA, 16, 0}},
        WeightCase{"Brighten",
                   kA,
                   ppu::kTransparent,
                   ppu::kTransparent,
                   {0, 0, 0, 0},
                   0x0084,
                   0,
                   8,
                   {},
                   {rgb(21, 26, 31), 16, 0}},
        WeightCase{"Darken",
                   kA,
                   ppu::kTransparent,
                   ppu::kTransparent,
                   {0, 0, 0, 0},
                   0x00C4,
                   0,
                   8,
                   {},
                   {rgb(5, 10, 15), 16, 0}},
        WeightCase{
            "WorldInFront", kA, ppu::kTransparent, kWorld, {0, 0, 1, 0}, 0, 0, 0, {}, kEmpty},
        WeightCase{
            "WorldBehind", kA, ppu::kTransparent, kWorld, {1, 0, 0, 0}, 0, 0, 0, {}, {kA, 16, 0}},
        WeightCase{"InsideTheSceneWindowOnlyObjects",
                   kA,
                   ppu::kTransparent,
                   ppu::kTransparent,
                   {0, 0, 0, 0},
                   0,
                   0,
                   0,
                   [](game::ScreenClasses& s, ppu::LineState&) {
                       // The scene window spans x 40-60 and rows 0-20, which holds kX = 50 on
                       // kLine = 10. Inside it BG2's pixel is not lifted.
                       s.scene_window = ppu::Rect{40, 0, 60, 20};
                   },
                   kEmpty},
        WeightCase{"PanelWithheld",
                   kA,
                   kB,
                   ppu::kTransparent,
                   {0, 0, 0, 0},
                   0,
                   0,
                   0,
                   [](game::ScreenClasses&, ppu::LineState& ls) {
                       // Withholding BG2 inside a rect around the test pixel leaves the texel
                       // empty. BG3's kB beneath is not lifted in its place.
                       ls.cut_bg = 2;
                       ls.cut_rect = ppu::Rect{40, 0, 60, 20};
                   },
                   kEmpty},
        WeightCase{"UnderTheWindowZeroPanel",
                   kA,
                   ppu::kTransparent,
                   ppu::kTransparent,
                   {0, 0, 0, 0},
                   0,
                   0,
                   0,
                   [](game::ScreenClasses&, ppu::LineState& ls) {
                       // A window-0 panel region over (0, 0)-(100, 100) claims the test pixel, so
                       // the overlay plane keeps it empty.
                       ls.second_pass.region = ppu::UiRegion{
                           {}, 1, ppu::Rect{0, 0, 100, 100}, ppu::kRegionWindow0Panel};
                   },
                   kEmpty},
        WeightCase{"SplitLayerHidden",
                   kA,
                   ppu::kTransparent,
                   ppu::kTransparent,
                   {0, 0, 0, 0},
                   0,
                   0,
                   0,
                   [](game::ScreenClasses& s, ppu::LineState&) {
                       // With the split layer flagged and the overlay rect spanning the whole
                       // native screen, BG2's pixel is kept out of the plane.
                       s.split_scroll = 1;
                       s.split_layer = 1;
                       s.overlay_rect = ppu::Rect{0, 0, 240, 160};
                   },
                   kEmpty}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Objects ---------------------------------------------------------------------------

TEST_F(SidePlaneTest, EmptyLineClearsItsRow) {
    // A marker texel in every position shows which texels the pass rewrites.
    std::fill(screen().overlay_plane.begin(), screen().overlay_plane.end(),
              ppu::SidePixel{1, 2, 3});
    // No layer holds a pixel on this line, so the pass reports nothing lifted but still clears row
    // kLine across all 480 columns.
    EXPECT_FALSE(run());
    for (s32 x = -120; x < 360; ++x) ASSERT_EQ(at(x), ppu::kEmptySidePixel) << x;
    EXPECT_EQ(at(0, kLine + 1), (ppu::SidePixel{1, 2, 3}));  // other rows untouched
}

struct SpriteCase {
    const char* name;
    // Bits 10-11 of attribute 0. 0x0400 selects the semi-transparent mode.
    u16 attr0_mode;  // OBJ mode bits
    ppu::SidePixel expected;
};

class SpriteTest : public SidePlaneTest, public ::testing::WithParamInterface<SpriteCase> {};

// A window sprite left of the picture lands in the plane's margin.
TEST_P(SpriteTest, SpriteInTheMargin) {
    const u16 colour = rgb(3, 6, 9);
    io(0x00, 0x1040);  // mode 0, objects, one-dimensional tiles
    // Only the backdrop is a second target and no first target is named, so only the sprite's own
    // semi-transparent mode can give it blend weights.
    io(0x50, 0x2000);  // backdrop second target
    io(0x52, 0x0A06);
    // Tile 256 in 8 bpp steps starts at the same byte as tile 512 in 4 bpp steps, which is the
    // number attribute 2 (0x0200) names.
    solid_tile8(0x10000, 256, 5);  // tile 512 in 8 bpp steps
    // Object palette entry 5: the object palette starts 256 entries into palette RAM.
    pal(256 + 5, colour);
    // Attribute 0 sets the 256-colour bit (0x2000), the case's mode and y = kLine. Attribute 1
    // holds x = -60 as the 9-bit value 0x1C4 with shape and size 0, giving an 8x8 sprite over
    // columns -60 to -53.
    oam(0, static_cast<u16>(0x2000 | GetParam().attr0_mode | kLine), (-60) & 0x1FF, 0x0200);
    EXPECT_TRUE(run());
    for (s32 x = -120; x < 360; ++x) {
        // A normal sprite lands opaque (16, 0). A semi-transparent one carries BLDALPHA's EVA 6
        // and EVB 10.
        const ppu::SidePixel want =
            (x >= -60 && x < -52) ? GetParam().expected : ppu::kEmptySidePixel;
        ASSERT_EQ(at(x), want) << x;
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, SpriteTest,
                         ::testing::Values(SpriteCase{"Normal", 0, {rgb(3, 6, 9), 16, 0}},
                                           SpriteCase{
                                               "SemiTransparent", 0x0400, {rgb(3, 6, 9), 6, 10}}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Inset of the backdrop layer ---------------------------------------------------------

TEST_F(SidePlaneTest, InsetRepeatsTheEdgeColumn) {
    // Each column holds its own index plus one, so every texel names the column it came from.
    for (u32 x = 0; x < 240; ++x) side3_[x] = static_cast<u16>(x + 1);
    for (const bool side : {false, true}) {
        // With side false, plane column x shows source x - 120, and sources -120 to 38 repeat
        // column 39: x = 0 gives 39, x = 200 gives 80. With side true, x shows x + 120, sources
        // 200-359 repeat column 200 (x = 100 gives 200), and x = 240 reads past the line and stays
        // empty.
        line().sky->inset = 120;
        line().sky->side = side;
        run();
        for (s32 x = -120; x < 360; ++x) {
            s32 source = side ? x + 120 : x - 120;
            if (!side && source >= -120 && source <= 38) source = 39;
            if (side && source >= 200 && source <= 359) source = 200;
            const ppu::SidePixel want = source >= 0 && source < 240
                                            ? ppu::SidePixel{static_cast<u16>(source + 1), 16, 0}
                                            : ppu::kEmptySidePixel;
            ASSERT_EQ(at(x), want) << side << " " << x;
        }
    }
}

// ---- The side plane's size ------------------------------------------------------------------

TEST_F(SidePlaneTest, SidePassSizesItsPlane) {
    // With the status layout set, the pass also brings base_side_plane to kPlaneTexels.
    screen().status_layout = 1;
    // One plane too long, one too short and one empty. A longer plane is cut and keeps its old
    // texel at the new end; a shorter one grows with empty texels.
    for (const std::size_t size : {80000u, 70000u, 0u}) {
        screen().base_side_plane.assign(size, ppu::SidePixel{7, 7, 7});
        run();
        const ppu::Plane& plane = screen().base_side_plane;
        ASSERT_EQ(plane.size(), ppu::kPlaneTexels);
        const ppu::SidePixel kept{7, 7, 7};
        EXPECT_EQ(plane.back(), size > ppu::kPlaneTexels ? kept : ppu::kEmptySidePixel);
    }
}

}  // namespace
}  // namespace zolvak::game::testing
