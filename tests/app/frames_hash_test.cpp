// The printed picture hash.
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

}  // namespace
}  // namespace zolvak::app
