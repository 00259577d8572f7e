/*
 * Tests ColorLut, a table that gives every 15-bit colour an opaque RGBA8 value according to an LCD
 * profile, a target gamut, a darkness and a brightness gain. Single lookups are checked against
 * hand-worked bytes, the table's size and byte layout are checked, and whole tables are compared
 * to show which inputs leave the result unchanged.
 */
#include "screen/lut.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace zolvak::screen {
namespace {

// NaN darkness asks for the profile's own default curve.
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();

// Defaults give the sRGB target, the profile's own darkness and unit gain, so each test states
// only what it varies.
ColorLut build(LcdProfile profile, const Primaries& target = kSrgbPrimaries, double darkness = kNan,
               double gain = 1.0) {
    return ColorLut::build(LutSpec{darkness, target, profile}, gain);
}

// The four-iterator std::equal also reports tables of different lengths as unequal.
bool same_table(const ColorLut& a, const ColorLut& b) {
    return std::equal(a.bytes().begin(), a.bytes().end(), b.bytes().begin(), b.bytes().end());
}

TEST(LcdProfileWords, ParseExactWordsOnly) {
    EXPECT_EQ(parse_lcd_profile("raw"), LcdProfile::Raw);
    EXPECT_EQ(parse_lcd_profile("unlit"), LcdProfile::Unlit);
    EXPECT_EQ(parse_lcd_profile("frontlit"), LcdProfile::Frontlit);
    EXPECT_EQ(parse_lcd_profile("backlit"), LcdProfile::Backlit);
    EXPECT_EQ(parse_lcd_profile("classic"), LcdProfile::Classic);
    for (const char* word : {"Raw", " raw", "raw ", "", "lcd", "front-lit"}) {
        EXPECT_FALSE(parse_lcd_profile(word)) << word;
    }
    EXPECT_EQ(lcd_profile_word(LcdProfile::Backlit), "backlit");
}

struct EntryCase {
    const char* name;
    LcdProfile profile;
    Primaries target;
    u16 color;
    Rgba8 expected;
};

// Colours are 15-bit values with red in bits 0..4, green in bits 5..9 and blue in bits 10..14. For
// example, 0x001F is full red and 0x4210 is 16 in every channel.
class LutEntries : public ::testing::TestWithParam<EntryCase> {};

// Expected bytes worked out from the screen models by hand (calculator), not
// from this code.
const EntryCase kEntryCases[] = {
    {"raw_white", LcdProfile::Raw, kSrgbPrimaries, 0x7FFF, {255, 255, 255, 255}},
    {"raw_red1", LcdProfile::Raw, kSrgbPrimaries, 0x0001, {8, 0, 0, 255}},
    {"raw_red16", LcdProfile::Raw, kSrgbPrimaries, 0x0010, {132, 0, 0, 255}},
    {"raw_green", LcdProfile::Raw, kDisplayP3Primaries, 0x03E0, {0, 255, 0, 255}},
    {"raw_blue3", LcdProfile::Raw, kSrgbPrimaries, 0x0C00, {0, 0, 24, 255}},
    {"classic_black", LcdProfile::Classic, kSrgbPrimaries, 0x0000, {0, 0, 0, 255}},
    {"classic_white", LcdProfile::Classic, kDisplayP3Primaries, 0x7FFF, {252, 238, 242, 255}},
    {"classic_red", LcdProfile::Classic, kSrgbPrimaries, 0x001F, {232, 53, 111, 255}},
    {"classic_green", LcdProfile::Classic, kSrgbPrimaries, 0x03E0, {111, 222, 53, 255}},
    {"classic_blue", LcdProfile::Classic, kSrgbPrimaries, 0x7C00, {0, 88, 217, 255}},
    {"classic_grey", LcdProfile::Classic, kSrgbPrimaries, 0x4210, {76, 72, 73, 255}},
    {"unlit_black", LcdProfile::Unlit, kSrgbPrimaries, 0x0000, {66, 66, 66, 255}},
    {"unlit_white", LcdProfile::Unlit, kSrgbPrimaries, 0x7FFF, {245, 245, 245, 255}},
    {"unlit_red", LcdProfile::Unlit, kSrgbPrimaries, 0x001F, {236, 105, 120, 255}},
    {"unlit_green", LcdProfile::Unlit, kSrgbPrimaries, 0x03E0, {129, 206, 117, 255}},
    {"unlit_blue", LcdProfile::Unlit, kSrgbPrimaries, 0x7C00, {66, 142, 212, 255}},
    {"unlit_grey", LcdProfile::Unlit, kSrgbPrimaries, 0x4210, {108, 108, 108, 255}},
    {"unlit_p3_red", LcdProfile::Unlit, kDisplayP3Primaries, 0x001F, {220, 113, 122, 255}},
    {"unlit_p3_green", LcdProfile::Unlit, kDisplayP3Primaries, 0x03E0, {146, 204, 126, 255}},
    {"unlit_p3_blue", LcdProfile::Unlit, kDisplayP3Primaries, 0x7C00, {66, 139, 206, 255}},
    {"frontlit_black", LcdProfile::Frontlit, kSrgbPrimaries, 0x0000, {48, 48, 48, 255}},
    {"frontlit_white", LcdProfile::Frontlit, kSrgbPrimaries, 0x7FFF, {245, 245, 245, 255}},
    {"frontlit_red", LcdProfile::Frontlit, kSrgbPrimaries, 0x001F, {235, 96, 113, 255}},
    {"frontlit_green", LcdProfile::Frontlit, kSrgbPrimaries, 0x03E0, {123, 204, 110, 255}},
    {"frontlit_blue", LcdProfile::Frontlit, kSrgbPrimaries, 0x7C00, {48, 137, 211, 255}},
    {"frontlit_grey", LcdProfile::Frontlit, kSrgbPrimaries, 0x4210, {125, 125, 125, 255}},
    {"backlit_black", LcdProfile::Backlit, kSrgbPrimaries, 0x0000, {7, 7, 7, 255}},
    {"backlit_white", LcdProfile::Backlit, kSrgbPrimaries, 0x7FFF, {248, 248, 248, 255}},
    {"backlit_red", LcdProfile::Backlit, kSrgbPrimaries, 0x001F, {243, 50, 10, 255}},
    {"backlit_green", LcdProfile::Backlit, kSrgbPrimaries, 0x03E0, {91, 235, 7, 255}},
    {"backlit_blue", LcdProfile::Backlit, kSrgbPrimaries, 0x7C00, {7, 77, 251, 255}},
    {"backlit_p3_red", LcdProfile::Backlit, kDisplayP3Primaries, 0x001F, {224, 70, 39, 255}},
    {"backlit_p3_green", LcdProfile::Backlit, kDisplayP3Primaries, 0x03E0, {133, 232, 55, 255}},
    {"backlit_p3_blue", LcdProfile::Backlit, kDisplayP3Primaries, 0x7C00, {7, 75, 241, 255}},
};

TEST_P(LutEntries, MatchesTheModel) {
    const EntryCase& c = GetParam();
    const ColorLut lut = build(c.profile, c.target);
    const Rgba8 got = lut.lookup(c.color);
    EXPECT_EQ(got, c.expected) << "got " << int{got.r} << "," << int{got.g} << "," << int{got.b}
                               << "," << int{got.a};
    // Bit 15 is not part of the colour.
    EXPECT_EQ(lut.lookup(static_cast<u16>(c.color | 0x8000)), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Profiles, LutEntries, ::testing::ValuesIn(kEntryCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ColorLut, EveryEntryIsOpaqueAndTheBytesFollowTheIndex) {
    for (LcdProfile profile : {LcdProfile::Raw, LcdProfile::Unlit, LcdProfile::Frontlit,
                               LcdProfile::Backlit, LcdProfile::Classic}) {
        const ColorLut lut = build(profile);
        // 32768 entries of four bytes each.
        ASSERT_EQ(lut.bytes().size(), 131072u);
        for (const Rgba8& entry : lut.entries()) ASSERT_EQ(entry.a, 255);
        const Rgba8 last = lut.lookup(0x7FFF);
        // Entry i starts at byte 4 × i, with red at offset 0 and blue at offset 2.
        EXPECT_EQ(lut.bytes()[4 * 0x7FFF + 0], last.r);
        EXPECT_EQ(lut.bytes()[4 * 0x7FFF + 2], last.b);
    }
}

TEST(ColorLut, DarknessSelectsTheResponseCurve) {
    // A not-a-number darkness is the profile's own; other values clamp to 0..1.
    EXPECT_TRUE(
        same_table(build(LcdProfile::Unlit), build(LcdProfile::Unlit, kSrgbPrimaries, 0.7)));
    EXPECT_TRUE(
        same_table(build(LcdProfile::Frontlit), build(LcdProfile::Frontlit, kSrgbPrimaries, 0.15)));
    // Values outside 0..1 clamp: 5.0 acts as 1.0 and -3.0 acts as 0.0.
    EXPECT_TRUE(same_table(build(LcdProfile::Unlit, kSrgbPrimaries, 5.0),
                           build(LcdProfile::Unlit, kSrgbPrimaries, 1.0)));
    EXPECT_TRUE(same_table(build(LcdProfile::Frontlit, kSrgbPrimaries, -3.0),
                           build(LcdProfile::Frontlit, kSrgbPrimaries, 0.0)));
    EXPECT_TRUE(same_table(build(LcdProfile::Backlit, kSrgbPrimaries, 1.0),
                           build(LcdProfile::Backlit, kSrgbPrimaries, kNan)));
    EXPECT_TRUE(same_table(build(LcdProfile::Raw, kSrgbPrimaries, 1.0), build(LcdProfile::Raw)));
    // Mid grey darkens as the exponent goes from 2.2 to 3.8.
    EXPECT_EQ(build(LcdProfile::Unlit, kSrgbPrimaries, 0.0).lookup(0x4210).r, 138);
    EXPECT_EQ(build(LcdProfile::Unlit, kSrgbPrimaries, 1.0).lookup(0x4210).r, 99);
}

TEST(ColorLut, ClassicAndRawIgnoreTheTarget) {
    // The Classic table is the same for a P3 target and a non-default darkness, and the Raw table
    // is the same for a P3 target.
    EXPECT_TRUE(same_table(build(LcdProfile::Classic, kDisplayP3Primaries, 0.3),
                           build(LcdProfile::Classic)));
    EXPECT_TRUE(same_table(build(LcdProfile::Raw, kDisplayP3Primaries), build(LcdProfile::Raw)));
}

TEST(ColorLut, BrightnessGain) {
    const ColorLut plain = build(LcdProfile::Raw);
    struct Case {
        double gain;
        u16 color;
        Rgba8 expected;
    };
    // The gain is clamped to 0..4, scales each channel, adds 0.5, truncates and saturates at 255.
    // For example, 0.5 × 255 = 127.5, plus 0.5 is 128. With 10 acting as 4, 4 × 8 = 32. Alpha
    // stays 255.
    const Case cases[] = {
        {0.5, 0x7FFF, {128, 128, 128, 255}},  // 127.5 + 0.5
        {0.5, 0x0010, {66, 0, 0, 255}},       // 66 + 0.5 truncates
        {10.0, 0x0001, {32, 0, 0, 255}},      // acts as 4
        {4.0, 0x0421, {32, 32, 32, 255}},    {10.0, 0x0010, {255, 0, 0, 255}},  // 528 saturates
        {-1.0, 0x7FFF, {0, 0, 0, 255}},  // acts as 0, alpha kept
    };
    for (const Case& c : cases) {
        EXPECT_EQ(build(LcdProfile::Raw, kSrgbPrimaries, kNan, c.gain).lookup(c.color), c.expected)
            << "gain " << c.gain << " colour " << c.color;
    }
    // Gains within about 5e-7 of 1, and NaN, leave the table unchanged.
    for (double unchanged : {1.0000005, 0.9999995, kNan}) {
        EXPECT_TRUE(same_table(build(LcdProfile::Raw, kSrgbPrimaries, kNan, unchanged), plain))
            << unchanged;
    }
    // The gain applies after the screen model too.
    EXPECT_EQ(build(LcdProfile::Backlit, kSrgbPrimaries, kNan, 2.0).lookup(0).r, 14);
}

}  // namespace
}  // namespace zolvak::screen
