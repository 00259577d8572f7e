// The PPM writer: header, channel expansion and which bits reach the file.
#include "common/ppm.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zolvak {
namespace {

// One 16-bit pixel word and the red, green and blue bytes it should become.
struct PixelCase {
    const char* name;
    u16 pixel;
    std::vector<u8> rgb;
};

class PpmPixel : public ::testing::TestWithParam<PixelCase> {};

TEST_P(PpmPixel, BecomesItsThreeBytes) {
    const PixelCase& c = GetParam();
    const std::vector<u16> pixels{c.pixel};
    const std::vector<u8> ppm = encode_ppm(pixels, 1, 1);
    const std::string header = "P6\n1 1\n255\n";
    // A 1×1 image is the header plus exactly three bytes, so everything after the header is this
    // pixel's output.
    ASSERT_EQ(ppm.size(), header.size() + 3);
    // For 0x0410, red is the low field 16 and blue is 1; the expected 132 and 8 match (v << 3) |
    // (v >> 2), which also takes 31 to 255.
    EXPECT_EQ(std::vector<u8>(ppm.begin() + static_cast<std::ptrdiff_t>(header.size()), ppm.end()),
              c.rgb);
}

// Red sits in the low bits; full channels must reach 255, not 248.
const PixelCase kPixels[] = {
    {"Black", 0x0000, {0, 0, 0}},
    {"FullRed", 0x001F, {255, 0, 0}},
    {"FullGreen", 0x03E0, {0, 255, 0}},
    {"FullBlue", 0x7C00, {0, 0, 255}},
    {"White", 0x7FFF, {255, 255, 255}},
    {"LowestStepOfEach", 0x0421, {8, 8, 8}},
    {"RedHalfBlueOne", 0x0410, {132, 0, 8}},
    {"BitFifteenAloneIsBlack", 0x8000, {0, 0, 0}},
    {"BitFifteenDoesNotChangeWhite", 0xFFFF, {255, 255, 255}},
};

INSTANTIATE_TEST_SUITE_P(Channels, PpmPixel, ::testing::ValuesIn(kPixels),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Ppm, RowsFollowWidthAndExtraPixelsAreLeftOut) {
    // Seven pixels for a 3×2 image: only the first six are encoded.
    const std::vector<u16> pixels{0x001F, 0x03E0, 0x7C00, 0x7FFF, 0x0000, 0x001F, 0x7FFF};
    const std::vector<u8> ppm = encode_ppm(pixels, 3, 2);
    const std::string header = "P6\n3 2\n255\n";
    // 6 pixels × 3 bytes = 18 bytes after the header.
    ASSERT_EQ(ppm.size(), header.size() + 18);
    EXPECT_EQ(std::string(ppm.begin(), ppm.begin() + static_cast<std::ptrdiff_t>(header.size())),
              header);
    // The last encoded pixel is index 5, 0x001F, full red; the leftover seventh, 0x7FFF, would
    // have ended the file in white.
    EXPECT_EQ(std::vector<u8>(ppm.end() - 3, ppm.end()), (std::vector<u8>{255, 0, 0}));
}

}  // namespace
}  // namespace zolvak
