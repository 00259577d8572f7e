// Interface layer mixing, the window-to-texel map, the CPU sampler and the
// list scrollbar painted into a layer.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "screen/ui_layer.hpp"

namespace zolvak::screen {
namespace {

u16 rgb15(u32 r, u32 g, u32 b) {
    return static_cast<u16>(r | (g << 5) | (b << 10));
}

struct MixCase {
    const char* name;
    SidePixel texel;
    u16 world;
    u16 expected;
};

void PrintTo(const MixCase& c, std::ostream* os) {
    *os << c.name;
}

class MixTexel : public ::testing::TestWithParam<MixCase> {};

TEST_P(MixTexel, WeightsColourAndWorld) {
    const MixCase& c = GetParam();
    EXPECT_EQ(mix_texel(c.texel, c.world), c.expected);
}

const MixCase kMixCases[] = {
    {"HalfAndHalfOfOneColourKeepsIt", {rgb15(20, 9, 3), 8, 8}, rgb15(20, 9, 3), rgb15(20, 9, 3)},
    {"OpaqueIgnoresTheWorld", {rgb15(1, 2, 3), 16, 0}, rgb15(31, 31, 31), rgb15(1, 2, 3)},
    {"FullGreenRoundsOnTheDoubledLane", {rgb15(0, 31, 0), 16, 0}, 0, rgb15(0, 31, 0)},
    {"OddGreenHalfMixRoundsDown", {rgb15(0, 1, 0), 8, 8}, rgb15(0, 2, 0), rgb15(0, 1, 0)},
    {"RedHalfMixRoundsUp", {rgb15(1, 0, 0), 8, 8}, rgb15(2, 0, 0), rgb15(2, 0, 0)},
    {"OverweightSaturates", {rgb15(31, 31, 31), 16, 16}, rgb15(31, 31, 31), rgb15(31, 31, 31)},
    {"DarkenedWorld", {0, 0, 8}, rgb15(30, 20, 10), rgb15(15, 10, 5)},
    {"NoWorldWeightNoWorld", {rgb15(4, 4, 4), 4, 0}, rgb15(31, 31, 31), rgb15(1, 1, 1)},
};

INSTANTIATE_TEST_SUITE_P(Texels, MixTexel, ::testing::ValuesIn(kMixCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct TexelAtCase {
    const char* name;
    UiPlacement placement;
    float x, y;
    std::optional<std::size_t> expected;
};

void PrintTo(const TexelAtCase& c, std::ostream* os) {
    *os << c.name;
}

class TexelAt : public ::testing::TestWithParam<TexelAtCase> {};

TEST_P(TexelAt, MapsWindowPositionToTexel) {
    const TexelAtCase& c = GetParam();
    EXPECT_EQ(c.placement.texel_at(c.x, c.y), c.expected);
}

constexpr UiPlacement kDouble{{10, 20, 960, 320}, {0, 0, 2000, 2000}};
constexpr UiPlacement kClipped{{10, 20, 960, 320}, {100, 30, 50, 50}};

const TexelAtCase kTexelAtCases[] = {
    {"TopLeftCornerIsTexelZero", kDouble, 10, 20, 0},
    {"SecondColumnAtDoubleScale", kDouble, 12.5f, 20.5f, 1},
    {"LastTexel", kDouble, 969.9f, 339.9f, 159 * 480 + 479},
    {"RightEdgeIsOutside", kDouble, 970, 100, std::nullopt},
    {"BottomEdgeIsOutside", kDouble, 100, 340, std::nullopt},
    {"LeftOfRect", kDouble, 9.9f, 100, std::nullopt},
    {"InsideClip", kClipped, 100, 30, 5 * 480 + 45},
    {"ClipRightEdgeIsOutside", kClipped, 150, 40, std::nullopt},
    {"AboveClip", kClipped, 120, 29, std::nullopt},
};

INSTANTIATE_TEST_SUITE_P(Placements, TexelAt, ::testing::ValuesIn(kTexelAtCases),
                         [](const auto& info) { return std::string(info.param.name); });

std::vector<Rgba8> identity_lut() {
    std::vector<Rgba8> lut(32768);
    for (std::size_t i = 0; i < lut.size(); ++i) {
        lut[i] = {static_cast<u8>(i & 0xFF), static_cast<u8>(i >> 8), 0, 255};
    }
    return lut;
}

struct SampleFixture {
    std::vector<SidePixel> ui = std::vector<SidePixel>(ppu::kPlaneTexels, ppu::kEmptySidePixel);
    std::vector<u16> world = std::vector<u16>(8 * 4);
    std::vector<Rgba8> lut = identity_lut();

    SampleFixture() {
        for (std::size_t i = 0; i < world.size(); ++i) world[i] = static_cast<u16>(i + 1);
    }

    UiLayerFrame frame() const {
        UiLayerFrame f;
        f.ui = ui;
        f.raw_world = world;
        f.lut = lut;
        f.world_w = 8;
        f.world_h = 4;
        // One window pixel per texel; the world's 8 x 4 pixels cover 80 x 40
        // window pixels from (0, 0), showing world columns 2 onward.
        f.placement = {{0, 0, 480, 160}, {0, 0, 480, 160}};
        f.world_view = {2, 0, 8, 4};
        f.world_rect = {0, 0, 80, 40};
        return f;
    }
};

Rgba8 lut_entry(u16 colour) {
    return {static_cast<u8>(colour & 0xFF), static_cast<u8>(colour >> 8), 0, 255};
}

TEST(UiLayerSample, TransparentTexelGivesNothing) {
    SampleFixture fx;
    EXPECT_FALSE(fx.frame().sample(5.5f, 5.5f).has_value());
}

TEST(UiLayerSample, OpaqueTexelGivesItsTableEntry) {
    SampleFixture fx;
    fx.ui[3 * 480 + 7] = {rgb15(3, 4, 5), 16, 0};
    EXPECT_EQ(fx.frame().sample(7.5f, 3.5f), lut_entry(rgb15(3, 4, 5)));
}

TEST(UiLayerSample, WorldTexelReadsThePictureUnderItThroughTheView) {
    SampleFixture fx;
    // Window (25, 15) is world (2 + 25 / 10, 15 / 10) = (4, 1).
    fx.ui[15 * 480 + 25] = {0, 0, 15};  // nearly transparent still shows the mix
    const u16 world = fx.world[1 * 8 + 4];
    EXPECT_EQ(fx.frame().sample(25.5f, 15.5f), lut_entry(mix_texel(fx.ui[15 * 480 + 25], world)));
}

TEST(UiLayerSample, WorldPositionClampsToThePictureEdge) {
    SampleFixture fx;
    fx.ui[100 * 480 + 400] = {0, 1, 16};
    const u16 last = fx.world[3 * 8 + 7];
    EXPECT_EQ(fx.frame().sample(400.5f, 100.5f),
              lut_entry(mix_texel(fx.ui[100 * 480 + 400], last)));
}

TEST(UiLayerSample, ShortWorldOrLayerGivesNothing) {
    SampleFixture fx;
    fx.ui[0] = {rgb15(1, 1, 1), 8, 8};
    UiLayerFrame f = fx.frame();
    f.raw_world = std::span<const u16>(fx.world).first(0);
    EXPECT_FALSE(f.sample(0.5f, 0.5f).has_value());
    f = fx.frame();
    f.ui = std::span<const SidePixel>(fx.ui).first(100);
    fx.ui[200] = {rgb15(1, 1, 1), 16, 0};
    EXPECT_FALSE(f.sample(200.5f, 0.5f).has_value());
}

TEST(UiLayerSample, FarAwayWorldRectDoesNotOverflow) {
    SampleFixture fx;
    fx.ui[0] = {0, 0, 8};
    UiLayerFrame f = fx.frame();
    f.world_rect = {1e30f, -1e30f, 1e-30f, 1e-30f};
    EXPECT_TRUE(f.sample(0.5f, 0.5f).has_value());
}

struct ScrollbarCase {
    const char* name;
    s32 top, right, bottom;
    u16 visible, total, first;
    std::optional<ScrollbarGeometry> expected;
};

void PrintTo(const ScrollbarCase& c, std::ostream* os) {
    *os << c.name;
}

class Scrollbar : public ::testing::TestWithParam<ScrollbarCase> {};

TEST_P(Scrollbar, Geometry) {
    const ScrollbarCase& c = GetParam();
    EXPECT_EQ(ScrollbarGeometry::compute(c.top, c.right, c.bottom, c.visible, c.total, c.first),
              c.expected);
}

const ScrollbarCase kScrollbarCases[] = {
    {"TenOfFortyAtTop", 0, 200, 120, 10, 40, 0,
     ScrollbarGeometry{{194, 16, 198, 116}, {194, 16, 198, 41}, 30}},
    {"TenOfFortyAtEnd", 0, 200, 120, 10, 40, 30,
     ScrollbarGeometry{{194, 16, 198, 116}, {194, 91, 198, 116}, 30}},
    {"FirstRowPastEndIsTheEnd", 0, 200, 120, 10, 40, 50,
     ScrollbarGeometry{{194, 16, 198, 116}, {194, 91, 198, 116}, 30}},
    {"LongListGetsMinimumThumb", 10, 100, 70, 4, 200, 0,
     ScrollbarGeometry{{94, 26, 98, 66}, {94, 26, 98, 32}, 196}},
    {"ThumbAtThirdRowOfSix", 0, 100, 60, 4, 10, 3,
     ScrollbarGeometry{{94, 16, 98, 56}, {94, 28, 98, 44}, 6}},
    {"ListThatFitsHasNoBar", 0, 200, 120, 10, 10, 0, std::nullopt},
    {"NoVisibleRowsNoBar", 0, 200, 120, 0, 10, 0, std::nullopt},
    {"TrackOfElevenRowsNoBar", 0, 200, 31, 2, 10, 0, std::nullopt},
    {"TrackOfTwelveRows", 0, 200, 32, 2, 10, 0,
     ScrollbarGeometry{{194, 16, 198, 28}, {194, 16, 198, 22}, 8}},
};

INSTANTIATE_TEST_SUITE_P(Lists, Scrollbar, ::testing::ValuesIn(kScrollbarCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DrawScrollbar, FillsAShortLayerAndPaintsThumbOverTrack) {
    std::vector<SidePixel> layer(10, SidePixel{rgb15(1, 1, 1), 16, 0});
    const auto g = ScrollbarGeometry::compute(0, 362, 120, 10, 40, 0);
    ASSERT_TRUE(g.has_value());
    draw_scrollbar(*g, layer);
    ASSERT_EQ(layer.size(), ppu::kPlaneTexels);
    EXPECT_EQ(layer[0], (SidePixel{rgb15(1, 1, 1), 16, 0})) << "existing texels are kept";
    EXPECT_EQ(layer[11], ppu::kEmptySidePixel);
    const auto at = [&](s32 x, s32 y) { return layer[y * 480 + (x + 120)]; };
    const SidePixel thumb{0x7F0A, 16, 0};
    const SidePixel track{0x34A2, 16, 0};
    EXPECT_EQ(at(356, 16), thumb);
    EXPECT_EQ(at(356, 41), track);
    EXPECT_EQ(at(359, 115), track) << "clipped at the plane's last column";
    EXPECT_EQ(at(356, 116), ppu::kEmptySidePixel);
    EXPECT_EQ(at(355, 50), ppu::kEmptySidePixel);
}

TEST(Nearest, SaturatesAndMapsNotANumberToZero) {
    EXPECT_EQ(nearest_s32(2.5), 3);
    EXPECT_EQ(nearest_s32(-2.5), -3);
    EXPECT_EQ(nearest_s32(1e12), std::numeric_limits<s32>::max());
    EXPECT_EQ(nearest_s32(-1e12), std::numeric_limits<s32>::min());
    EXPECT_EQ(nearest_s32(std::numeric_limits<double>::quiet_NaN()), 0);
}

}  // namespace
}  // namespace zolvak::screen
