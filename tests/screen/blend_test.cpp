/*
 * Tests the frame blender and its mode words. Most tests create a FrameBlender for a pixel count,
 * mode, Smart threshold and strength, push 15-bit frames oldest first through the fixture's colour
 * table, then read RGBA8 pixels back with apply. The expected values follow from the raw table,
 * which turns a 5-bit channel of 1 into 8 and 31 into 255. Mismatched frame or output sizes end
 * the process, except that Off and Persistence accept a short output.
 */
#include "screen/blend.hpp"

#include <vector>

#include <gtest/gtest.h>

namespace zolvak::screen {
namespace {

// Colours are 15-bit with red in bits 0-4, green in 5-9 and blue in 10-14.
constexpr u16 kBlack = 0x0000;
constexpr u16 kWhite = 0x7FFF;
constexpr u16 kRed = 0x001F;   // raw (255, 0, 0)
constexpr u16 kDim = 0x0001;   // raw (8, 0, 0)
constexpr u16 kBlue = 0x7C00;  // raw (0, 0, 255)

class Blender : public ::testing::Test {
protected:
    // The Raw profile with sRGB primaries passes channels through unchanged, so the expected bytes
    // can be read straight off the 5-bit values.
    const ColorLut lut = ColorLut::build(LutSpec{0, kSrgbPrimaries, LcdProfile::Raw}, 1.0);

    // Pushes frames oldest first.
    void push_all(FrameBlender& blender, const std::vector<std::vector<u16>>& frames) {
        // Each push becomes the newest frame, so the last frame in the list is h0.
        for (const auto& frame : frames) blender.push(frame, lut);
    }
    std::vector<Rgba8> apply(const FrameBlender& blender) {
        // Sizing the output to pixels() keeps apply clear of its "output shorter" check.
        std::vector<Rgba8> out(blender.pixels());
        blender.apply(lut, out);
        return out;
    }
};

// Parsing is case-sensitive and gives nothing for a word it does not know.
TEST(BlendModeWords, ParseExactWordsOnly) {
    EXPECT_EQ(parse_blend_mode("off"), BlendMode::Off);
    EXPECT_EQ(parse_blend_mode("simple"), BlendMode::Simple);
    EXPECT_EQ(parse_blend_mode("smart"), BlendMode::Smart);
    EXPECT_EQ(parse_blend_mode("persistence"), BlendMode::Persistence);
    EXPECT_FALSE(parse_blend_mode("Smart"));
    EXPECT_FALSE(parse_blend_mode("blend"));
    EXPECT_EQ(blend_mode_word(BlendMode::Persistence), "persistence");
}

TEST_F(Blender, OneFrameShowsAsItIsInEveryMode) {
    for (BlendMode mode :
         {BlendMode::Off, BlendMode::Simple, BlendMode::Smart, BlendMode::Persistence}) {
        FrameBlender blender = FrameBlender::create(3, mode, 0, 0.42f);
        // The third pixel has bit 15 set and still shows as red 8, so that bit plays no part in
        // the colour.
        push_all(blender, {{kRed, kWhite, static_cast<u16>(kDim | 0x8000)}});
        EXPECT_EQ(apply(blender),
                  (std::vector<Rgba8>{{255, 0, 0, 255}, {255, 255, 255, 255}, {8, 0, 0, 255}}))
            << blend_mode_word(mode);
    }
}

TEST_F(Blender, SimpleAveragesTheLastTwoFramesRoundingUp) {
    FrameBlender blender = FrameBlender::create(3, BlendMode::Simple, 0, 0);
    // The first frame, all blue, is older than the two frames Simple averages, so it leaves no
    // trace.
    push_all(blender, {{kBlue, kBlue, kBlue}, {kBlack, kDim, kRed}, {kWhite, kRed, kDim}});
    // Only the two newest frames count: (255+0+1)>>1, (255+8+1)>>1.
    EXPECT_EQ(apply(blender),
              (std::vector<Rgba8>{{128, 128, 128, 255}, {132, 0, 0, 255}, {132, 0, 0, 255}}));
}

TEST_F(Blender, OffShowsTheNewestFrame) {
    FrameBlender blender = FrameBlender::create(2, BlendMode::Off, 0, 0);
    push_all(blender, {{kWhite, kWhite}, {kRed, kBlack}});
    EXPECT_EQ(apply(blender), (std::vector<Rgba8>{{255, 0, 0, 255}, {0, 0, 0, 255}}));
}

TEST_F(Blender, SmartBlendsOnlyAStrictTwoColourAlternation) {
    constexpr u16 kRedish = 0x001E;  // one step from red
    // One pixel per case; frames listed oldest first, so the last is h0.
    FrameBlender blender = FrameBlender::create(5, BlendMode::Smart, 0, 0);
    // Each column is one pixel followed through six frames.
    push_all(blender, {
                          {kBlue, kBlack, kRed, kRed, kBlue},
                          {kRed, kRed, kRed, kBlue, kRed},
                          {kBlue, kBlue, kRed, kRed, kBlue},
                          {kRed, kRed, kRed, kBlue, kRed},
                          {kBlue, kBlue, kRed, kRed, kRedish},
                          {kRed, kRed, kRed, kBlue, kRed},
                      });
    const std::vector<Rgba8> out = apply(blender);
    EXPECT_EQ(out[0], (Rgba8{128, 0, 128, 255}));  // A,B,A,B,A,B: blended
    EXPECT_EQ(out[1], (Rgba8{255, 0, 0, 255}));    // A,B,A,B,A,C: shows A
    EXPECT_EQ(out[2], (Rgba8{255, 0, 0, 255}));    // steady
    EXPECT_EQ(out[3], (Rgba8{128, 0, 128, 255}));  // the other phase blends too
    // With threshold 0, red 30 in the fifth frame breaks the alternation, so the newest frame
    // shows unblended.
    EXPECT_EQ(out[4], (Rgba8{255, 0, 0, 255}));    // one odd frame differs slightly
}

TEST_F(Blender, SmartThresholdToleratesSmallChannelSteps) {
    constexpr u16 kRedish = 0x001E;
    constexpr u16 kRedGreen = 0x003F;  // red with green 1
    // Threshold 1 lets each 5-bit channel differ by one step and still count as the same colour.
    FrameBlender blender = FrameBlender::create(4, BlendMode::Smart, 1, 0);
    push_all(blender, {
                          {kBlue, kBlue, kBlue, kRedish},
                          {kRed, kRed, kRedGreen, kRed},
                          {kBlue, kBlue, kBlue, kRedish},
                          {kRed, kRed, kRed, kRed},
                          {kBlue, kBlue, kBlue, kRedish},
                          {kRedish, 0x001D, kRed, kRed},
                      });
    const std::vector<Rgba8> out = apply(blender);
    EXPECT_EQ(out[0], (Rgba8{124, 0, 128, 255}));  // red 30 against 31: within 1, blended
    // Not blended, so the pixel shows the newest frame, red 29, which is 239.
    EXPECT_EQ(out[1], (Rgba8{239, 0, 0, 255}));    // red 29 against 31: not a flicker
    EXPECT_EQ(out[2], (Rgba8{128, 0, 128, 255}));  // green 1 step off: still a flicker
    EXPECT_EQ(out[3], (Rgba8{255, 0, 0, 255}));    // both colours match: nothing to blend
}

TEST_F(Blender, SmartNeedsSixFrames) {
    FrameBlender blender = FrameBlender::create(1, BlendMode::Smart, 0, 0);
    // Five alternating frames leave Smart showing the newest. The sixth push, on the next line,
    // makes the strict two-colour run long enough to blend.
    push_all(blender, {{kRed}, {kBlue}, {kRed}, {kBlue}, {kRed}});
    EXPECT_EQ(apply(blender), (std::vector<Rgba8>{{255, 0, 0, 255}}));
    push_all(blender, {{kBlue}});
    EXPECT_EQ(apply(blender), (std::vector<Rgba8>{{128, 0, 128, 255}}));
}

TEST_F(Blender, PersistenceMovesTowardEachNewFrame) {
    // Each output moves 58 % of the way from the previous output to the new frame. The result is
    // rounded to the nearest byte: 107.1 gives 107, 44.98 gives 45 and 166.79 gives 167.
    FrameBlender blender = FrameBlender::create(1, BlendMode::Persistence, 0, 0.42f);
    // 255, then 58 % of the way to 0 each time (107.1, 44.98), then back up
    // to 166.79.
    const u8 expected[] = {255, 107, 45, 167};
    const u16 frames[] = {kRed, kBlack, kBlack, kRed};
    for (int i = 0; i < 4; ++i) {
        blender.push(std::vector<u16>{frames[i]}, lut);
        EXPECT_EQ(apply(blender)[0], (Rgba8{expected[i], 0, 0, 255})) << "frame " << i;
    }
}

TEST_F(Blender, StrengthIsClamped) {
    // Strength is clamped to 0..0.9.
    EXPECT_FLOAT_EQ(FrameBlender::create(1, BlendMode::Persistence, 0, 2.0f).strength(), 0.9f);
    EXPECT_FLOAT_EQ(FrameBlender::create(1, BlendMode::Persistence, 0, -1.0f).strength(), 0.0f);
    FrameBlender none = FrameBlender::create(1, BlendMode::Persistence, 0, -1.0f);
    push_all(none, {{kRed}, {kDim}});
    // At strength 0 nothing of the older frame remains, so only the newest frame, red 8, shows.
    EXPECT_EQ(apply(none)[0], (Rgba8{8, 0, 0, 255}));
}

TEST_F(Blender, HistoryListsFramesNewestFirst) {
    FrameBlender blender = FrameBlender::create(2, BlendMode::Off, 0, 0);
    for (u16 n = 1; n <= 8; ++n) blender.push(std::vector<u16>{n, static_cast<u16>(n + 100)}, lut);
    // After eight pushes only six frames are kept.
    EXPECT_EQ(blender.filled(), 6u);
    const auto history = blender.history();
    for (u16 age = 0; age < 6; ++age) {
        // Age 0 is the last push (n = 8), and each older age is one less.
        EXPECT_EQ(history[age][0], 8 - age);
        EXPECT_EQ(history[age][1], 108 - age);
    }
}

TEST_F(Blender, OffAndPersistenceWriteOnlyWhatFits) {
    for (BlendMode mode : {BlendMode::Off, BlendMode::Persistence}) {
        FrameBlender blender = FrameBlender::create(3, mode, 0, 0);
        push_all(blender, {{kRed, kRed, kRed}, {kWhite, kWhite, kWhite}});
        // The output holds two of the three pixels. Off and Persistence fill what fits and do not
        // stop the process, unlike Simple below.
        std::vector<Rgba8> out(2);
        blender.apply(lut, out);
        EXPECT_EQ(out[1], (Rgba8{255, 255, 255, 255}));
    }
}

using BlenderDeathTest = Blender;

// Each death test matches the abort message against the given text.
TEST_F(BlenderDeathTest, BrokenCallerSizesStopTheProcess) {
    FrameBlender blender = FrameBlender::create(3, BlendMode::Simple, 0, 0);
    EXPECT_DEATH(blender.push(std::vector<u16>{kRed, kRed}, lut), "frame size");
    push_all(blender, {{kRed, kRed, kRed}, {kRed, kRed, kRed}});
    std::vector<Rgba8> short_output(2);
    EXPECT_DEATH(blender.apply(lut, short_output), "output shorter");
}

}  // namespace
}  // namespace zolvak::screen
