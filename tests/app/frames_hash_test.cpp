// The printed picture hash and the demo input.
#include "app/frame_hash.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace zolvak::app {
namespace {

TEST(FrameHash, KnownValues) {
    // Worked by hand from the byte rule: start value, then for each byte
    // h = (h ^ b) * 0x1000001B3 mod 2^64, low byte of each pixel first.
    EXPECT_EQ(frame_hash({}), 0xCBF29CE484222325u);
    const u16 one[] = {0x1234};
    EXPECT_EQ(frame_hash(one), 0x10C5F5DBB4B1C883u);  // bytes 34 12
    const u16 two[] = {0x1234, 0x7FFF};
    EXPECT_EQ(frame_hash(two), 0x389CF04C263736F1u);  // bytes 34 12 ff 7f
    const u16 swapped[] = {0x3412};
    EXPECT_NE(frame_hash(swapped), frame_hash(one));
    const std::vector<u16> black(240 * 160, 0);  // 76,800 zero bytes
    EXPECT_EQ(frame_hash(black), 0xD17FC597C1FB9325u);
}

TEST(FrameHash, DemoKeysByFrame) {
    struct Span {
        u64 first, last;
        u16 keys;
    };
    const Span spans[] = {
        {0, 239, 0x3FF},   {240, 249, 0x3FE}, {250, 359, 0x3FF}, {360, 369, 0x3F7},
        {370, 419, 0x3FF}, {420, 429, 0x3FE}, {430, 539, 0x3FF}, {540, 549, 0x3F7},
        {550, 599, 0x3FF}, {600, 609, 0x3FE},
    };
    for (const Span& s : spans) {
        for (u64 f = s.first; f <= s.last; ++f) EXPECT_EQ(demo_keys(f), s.keys) << f;
    }
    EXPECT_EQ(demo_keys(~0ull - (~0ull % 180)), 0x3F7);  // no overflow at the end of time
}

}  // namespace
}  // namespace zolvak::app
