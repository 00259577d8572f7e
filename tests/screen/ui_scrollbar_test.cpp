// The list scrollbar painted into a panel's layer: its geometry and
// painting, and the rounding the panel rules share.
#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "screen/ui_layer.hpp"
#include "screen/ui_scrollbar.hpp"

namespace zolvak::screen {
namespace {

using ppu::SidePixel;

// Packs three 5-bit channels, with red in the low bits and blue in bits 10–14.
u16 rgb15(u32 r, u32 g, u32 b) {
    return static_cast<u16>(r | (g << 5) | (b << 10));
}

// top, right and bottom are layer rows and columns. visible, total and first count list rows.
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

// Traced for TenOfFortyAtTop: the track runs from right − 6 to right − 2 and from top + 16 to
// bottom − 4, giving 100 rows. The thumb is 100·10/40 = 25 rows, and 30 = 40 − 10 is the last
// first row. When the thumb would be shorter than 6 rows it gets 6, and a track under 12 rows
// gives no bar.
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

// A layer shorter than the plane is extended to kPlaneTexels with empty texels, keeping those
// already present. Columns passed to compute are offset by 120 in the layer, so the track's column
// 359 lands on the plane's last column, 479.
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

// Halves round away from zero, values beyond the s32 range saturate, and NaN gives 0.
TEST(Nearest, SaturatesAndMapsNotANumberToZero) {
    EXPECT_EQ(nearest_s32(2.5), 3);
    EXPECT_EQ(nearest_s32(-2.5), -3);
    EXPECT_EQ(nearest_s32(1e12), std::numeric_limits<s32>::max());
    EXPECT_EQ(nearest_s32(-1e12), std::numeric_limits<s32>::min());
    EXPECT_EQ(nearest_s32(std::numeric_limits<double>::quiet_NaN()), 0);
}

}  // namespace
}  // namespace zolvak::screen
