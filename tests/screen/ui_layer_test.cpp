#include "screen/ui_layer.hpp"

#include <cmath>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace zolvak::screen {
namespace {

using ppu::SidePixel;

constexpr u16 rgb(u16 r, u16 g, u16 b) {
    return static_cast<u16>(r | (g << 5) | (b << 10));
}

// ---- mixing rule ------------------------------------------------------------

struct MixCase {
    const char* name;
    SidePixel texel;
    u16 world;
    u16 expected;
};

// Test names and failure messages show the case's name, not its bytes.
void PrintTo(const MixCase& c, std::ostream* os) {
    *os << c.name;
}

class MixTexel : public ::testing::TestWithParam<MixCase> {};

TEST_P(MixTexel, GivesTheMixedColour) {
    const MixCase& c = GetParam();
    EXPECT_EQ(mix_texel(c.texel, c.world), c.expected);
}

const MixCase kMixCases[] = {
    {"OpaqueIgnoresWorld", {rgb(3, 17, 29), 16, 0}, rgb(31, 31, 31), rgb(3, 17, 29)},
    {"HalfOverSameColourKeepsIt", {rgb(10, 20, 30), 8, 8}, rgb(10, 20, 30), rgb(10, 20, 30)},
    {"FullGreenStaysFull", {rgb(0, 31, 0), 16, 0}, 0, rgb(0, 31, 0)},
    // Both full weights overflow the lanes: red and blue hold at 31, the
    // doubled green lane at 63 (31 after halving).
    {"OverweightClampsEachChannel", {rgb(31, 31, 31), 16, 16}, rgb(31, 31, 31), rgb(31, 31, 31)},
    {"WorldOnlyWhereOwnWeightIsZero", {rgb(31, 0, 0), 0, 16}, rgb(1, 2, 3), rgb(1, 2, 3)},
    // No world weight means the world colour is not read at all; half of
    // 31 rounds to 16 on red and blue, but the doubled green lane gives
    // (62*8 + 8) >> 4 = 31, halved 15.
    {"NoWorldWeightDarkensOnly", {rgb(31, 31, 31), 8, 0}, rgb(31, 31, 31), rgb(16, 15, 16)},
    // Green rounds on the doubled lane: (2*1*8 + 8) >> 4 = 1, halved 0, where
    // red on its own lane gives (1*8 + 8) >> 4 = 1.
    {"GreenRoundsOnTheDoubledLane", {rgb(1, 1, 1), 8, 0}, 0, rgb(1, 0, 1)},
    {"BitFifteenOfTheWorldIsIgnored", {rgb(0, 0, 0), 0, 8}, 0x8000 | rgb(2, 4, 6), rgb(1, 2, 3)},
};

INSTANTIATE_TEST_SUITE_P(Rule, MixTexel, ::testing::ValuesIn(kMixCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- texel_at -----------------------------------------------------------------

struct TexelCase {
    const char* name;
    float x, y;
    std::optional<u32> expected;
};

// Test names and failure messages show the case's name, not its bytes.
void PrintTo(const TexelCase& c, std::ostream* os) {
    *os << c.name;
}

class TexelAt : public ::testing::TestWithParam<TexelCase> {};

// A plane drawn at 2x from (100, 50), clipped to (110, 50, 800, 300).
const UiPlacement kPlacement{{100, 50, 960, 320}, {110, 50, 800, 300}};

TEST_P(TexelAt, FindsTheTexelUnderAPosition) {
    const TexelCase& c = GetParam();
    EXPECT_EQ(kPlacement.texel_at(c.x, c.y), c.expected);
}

const TexelCase kTexelCases[] = {
    {"InsideGivesRowAndColumn", 130.0f, 71.0f, 10 * 480 + 15},
    {"LeftOfClipGivesNothing", 109.9f, 60.0f, std::nullopt},
    {"ClipRightEdgeIsOutside", 910.0f, 60.0f, std::nullopt},
    {"ClipBottomEdgeIsOutside", 500.0f, 350.0f, std::nullopt},
    {"LastRowInsideClip", 500.0f, 349.9f, 149 * 480 + 200},
    {"NotANumberGivesNothing", std::numeric_limits<float>::quiet_NaN(), 60.0f, std::nullopt},
};

INSTANTIATE_TEST_SUITE_P(Placement, TexelAt, ::testing::ValuesIn(kTexelCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TexelAtEdges, RectCornerIsTexelZeroAndItsFarEdgesAreOutside) {
    const UiPlacement p{{10, 20, 480, 160}, {0, 0, 1000, 1000}};
    EXPECT_EQ(p.texel_at(10, 20), 0u);
    EXPECT_EQ(p.texel_at(489.99f, 179.99f), 159u * 480 + 479);
    EXPECT_EQ(p.texel_at(490, 100), std::nullopt);
    EXPECT_EQ(p.texel_at(100, 180), std::nullopt);
}

// ---- stage letterbox and the HUD placement -----------------------------------

struct LetterboxCase {
    const char* name;
    u32 w, h, stage;
    float k;
    UiRect rect;
};

// Test names and failure messages show the case's name, not its bytes.
void PrintTo(const LetterboxCase& c, std::ostream* os) {
    *os << c.name;
}

class Letterbox : public ::testing::TestWithParam<LetterboxCase> {};

TEST_P(Letterbox, CentresTheScaledStage) {
    const LetterboxCase& c = GetParam();
    const StageLetterbox box = stage_letterbox(c.w, c.h, c.stage);
    EXPECT_FLOAT_EQ(box.k, c.k);
    EXPECT_FLOAT_EQ(box.rect.x, c.rect.x);
    EXPECT_FLOAT_EQ(box.rect.y, c.rect.y);
    EXPECT_FLOAT_EQ(box.rect.w, c.rect.w);
    EXPECT_FLOAT_EQ(box.rect.h, c.rect.h);
}

const LetterboxCase kLetterboxCases[] = {
    {"NativeAtThreeTimes", 720, 480, 240, 3, {0, 0, 720, 480}},
    {"WideStageBarsAboveAndBelow",
     1280,
     720,
     480,
     1280.0f / 480,
     {0, 146.66667f, 1280, 426.66666f}},
    {"NativeInWideWindowBarsLeftAndRight", 1280, 720, 240, 4.5f, {100, 0, 1080, 720}},
    {"EmptyWindowCountsAsOnePixel", 0, 0, 240, 1.0f / 240, {0, 0.16666667f, 1, 0.6666667f}},
    // A zero-width stage scales as one column wide but has no width itself.
    {"ZeroStageHasNoWidth", 480, 160, 0, 1, {239.5f, 0, 0, 160}},
};

INSTANTIATE_TEST_SUITE_P(Window, Letterbox, ::testing::ValuesIn(kLetterboxCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(HudPlacement, CentresThePlaneOnTheStageAndClipsToIt) {
    // Stage 480 in 1280 x 720: k = 2.667, off_y = 146.67.
    const UiPlacement p = hud_placement(1280, 720, 480);
    const float k = 1280.0f / 480;
    EXPECT_FLOAT_EQ(p.rect.x, std::round(0 + 480 * k / 2 - 240 * k));
    EXPECT_FLOAT_EQ(p.rect.y, 147);
    EXPECT_FLOAT_EQ(p.rect.w, 480 * k);
    EXPECT_FLOAT_EQ(p.rect.h, 160 * k);
    EXPECT_EQ(p.clip, stage_letterbox(1280, 720, 480).rect);
    // Native stage at 3x: the plane's native columns 120-359 land on the stage.
    const UiPlacement native = hud_placement(720, 480, 240);
    EXPECT_FLOAT_EQ(native.rect.x, -360);
    EXPECT_EQ(native.texel_at(0.5f, 0.5f), 120u);
}

// ---- sample ---------------------------------------------------------------------

class LayerSample : public ::testing::Test {
protected:
    LayerSample() : ui(ppu::kPlaneTexels, ppu::kEmptySidePixel), world(16 * 8), lut(32768) {
        for (std::size_t i = 0; i < lut.size(); ++i) {
            lut[i] = Rgba8{static_cast<u8>(i & 31), static_cast<u8>((i >> 5) & 31),
                           static_cast<u8>(i >> 10), 255};
        }
        for (std::size_t i = 0; i < world.size(); ++i) world[i] = static_cast<u16>(i);
    }

    UiLayerFrame frame() const {
        UiLayerFrame f;
        f.ui = ui;
        f.raw_world = world;
        f.lut = lut;
        f.world_w = 16;
        f.world_h = 8;
        // The plane at 1x from the window's origin; the 16 x 8 world at 10x.
        f.placement = UiPlacement{{0, 0, 480, 160}, {0, 0, 480, 160}};
        f.world_view = UiRect{0, 0, 16, 8};
        f.world_rect = UiRect{0, 0, 160, 80};
        return f;
    }

    std::vector<SidePixel> ui;
    std::vector<u16> world;
    std::vector<Rgba8> lut;
};

TEST_F(LayerSample, TransparentTexelGivesNothing) {
    EXPECT_EQ(frame().sample(5.5f, 5.5f), std::nullopt);
}

TEST_F(LayerSample, WorldUnderTheTexelIsTheWorldViewsPixel) {
    // Texel (25, 13) shows the world only through weight 16; window (25.5,
    // 13.5) is world (2, 1).
    ui[13 * 480 + 25] = SidePixel{0, 0, 8};
    const auto c = frame().sample(25.5f, 13.5f);
    ASSERT_TRUE(c.has_value());
    const u16 expected = mix_texel(SidePixel{0, 0, 8}, world[1 * 16 + 2]);
    EXPECT_EQ(*c, lut[expected]);
}

TEST_F(LayerSample, WorldBeyondItsPictureClampsToTheLastPixel) {
    ui[100 * 480 + 300] = SidePixel{0, 0, 16 - 1};
    const auto c = frame().sample(300.5f, 100.5f);
    ASSERT_TRUE(c.has_value());
    EXPECT_EQ(*c, lut[mix_texel(SidePixel{0, 0, 15}, world[7 * 16 + 15])]);
}

TEST_F(LayerSample, ShortPlaneOrWorldGivesNothing) {
    ui[159 * 480 + 479] = SidePixel{rgb(1, 1, 1), 16, 0};
    UiLayerFrame f = frame();
    f.ui = std::span<const SidePixel>(ui).first(480);
    EXPECT_EQ(f.sample(479.5f, 159.5f), std::nullopt);
    f = frame();
    f.raw_world = std::span<const u16>(world).first(3);
    EXPECT_EQ(f.sample(479.5f, 159.5f), std::nullopt);
}

}  // namespace
}  // namespace zolvak::screen
