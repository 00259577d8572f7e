#include "screen/embedded_images.hpp"

#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace zolvak::screen {
namespace {

struct Pixel {
    u8 r, g, b, a;
    friend bool operator==(const Pixel&, const Pixel&) = default;
};

Pixel at(const RgbaImage& image, u32 x, u32 y) {
    const u8* p = image.pixels.data() + (static_cast<std::size_t>(y) * image.width + x) * 4;
    return Pixel{p[0], p[1], p[2], p[3]};
}

TEST(WindowIcon, DecodesToOne31By32ImageWithAlpha) {
    // One ICO entry: a 40-byte header, 31 x 32 BGRA rows and a 4-byte-per-row
    // AND mask after the 22-byte directory.
    EXPECT_EQ(window_icon_bytes().size(), 4158u);
    const Result<RgbaImage> icon = decode_rgba_image(window_icon_bytes());
    ASSERT_TRUE(icon.ok()) << icon.error_text();
    EXPECT_EQ(icon->width, 31u);
    EXPECT_EQ(icon->height, 32u);
    ASSERT_EQ(icon->pixels.size(), 31u * 32 * 4);
    // A round badge: clear corners, an opaque middle.
    EXPECT_EQ(at(*icon, 0, 0).a, 0);
    EXPECT_EQ(at(*icon, 30, 31).a, 0);
    EXPECT_EQ(at(*icon, 15, 16).a, 255);
    // The file stores rows bottom-up: the light facet is on the gem's upper
    // left, its mirror row below is plain cream.
    EXPECT_EQ(at(*icon, 12, 12), (Pixel{255, 250, 232, 255}));
    EXPECT_EQ(at(*icon, 12, 19), (Pixel{248, 230, 179, 255}));
}

TEST(PointerImage, DecodesToA32By40ArrowWithItsTipOnTheHotSpot) {
    const Result<RgbaImage> pointer = decode_rgba_image(pointer_image_bytes());
    ASSERT_TRUE(pointer.ok()) << pointer.error_text();
    EXPECT_EQ(pointer->width, 32u);
    EXPECT_EQ(pointer->height, 40u);
    // The tip is the outline's first pixel; nothing lies above or left of it.
    EXPECT_EQ(at(*pointer, kPointerHotX, kPointerHotY), (Pixel{72, 49, 24, 255}));
    EXPECT_EQ(at(*pointer, kPointerHotX - 1, kPointerHotY).a, 0);
    EXPECT_EQ(at(*pointer, kPointerHotX, kPointerHotY - 1).a, 0);
    // Cream inside, a translucent shadow off the right edge.
    EXPECT_EQ(at(*pointer, 4, 10), (Pixel{248, 230, 179, 255}));
    bool has_shadow = false;
    for (u32 y = 0; y < 40; ++y) {
        for (u32 x = 0; x < 32; ++x) has_shadow |= at(*pointer, x, y) == Pixel{20, 15, 9, 120};
    }
    EXPECT_TRUE(has_shadow);
}

struct BadImage {
    const char* name;
    std::vector<u8> bytes;
};

// Test names and failure messages show the case's name, not its bytes.
void PrintTo(const BadImage& c, std::ostream* os) {
    *os << c.name;
}

class BadImageBytes : public ::testing::TestWithParam<BadImage> {};

TEST_P(BadImageBytes, AreRefusedWithAnImageError) {
    const Result<RgbaImage> image = decode_rgba_image(GetParam().bytes);
    ASSERT_FALSE(image.ok());
    EXPECT_EQ(image.error_text().rfind("image: ", 0), 0u) << image.error_text();
}

std::vector<u8> prefix(std::span<const u8> bytes, std::size_t n) {
    return std::vector<u8>(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
}

INSTANTIATE_TEST_SUITE_P(
    Decoder, BadImageBytes,
    ::testing::Values(BadImage{"Empty", {}},
                      BadImage{"NotAnImage",
                               {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'}},
                      BadImage{"PngCutInsideItsPixels", prefix(pointer_image_bytes(), 60)},
                      BadImage{"IconCutInsideItsHeader", prefix(window_icon_bytes(), 30)}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zolvak::screen
