// Canvas primitives, button glyphs and icons on small canvases.
#include <algorithm>
#include <string>

#include <gtest/gtest.h>

#include "named_case.hpp"

#include "menu/draw.hpp"

namespace zolvak::menu {
namespace {

using zolvak::testing::PrintTo;

// Every byte, alpha included, starts at 255, so untouched() can spot a write to any channel.
Canvas white_canvas(u32 w, u32 h) {
    Canvas c(w, h);
    std::fill(c.pixels().begin(), c.pixels().end(), u8{255});
    return c;
}

// Four bytes per pixel; the first three are packed as 0xRRGGBB and alpha is dropped.
Rgb pixel(const Canvas& c, u32 x, u32 y) {
    const u8* p = &c.pixels()[(static_cast<std::size_t>(y) * c.width() + x) * 4];
    return (Rgb{p[0]} << 16) | (Rgb{p[1]} << 8) | p[2];
}

bool untouched(const Canvas& c) {
    return std::all_of(c.pixels().begin(), c.pixels().end(), [](u8 b) { return b == 255; });
}

// Largest per-channel difference, so a limit of 8 allows up to 8 on any one channel: 0xEDDCB8
// against 0xE5DCB8 gives 8.
int distance(Rgb a, Rgb b) {
    int d = 0;
    for (int shift : {16, 8, 0})
        d = std::max(d, std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)));
    return d;
}

TEST(Canvas, FullCoverageTakesTheColourExactlyAndOutsideKeepsItsValue) {
    Canvas c = white_canvas(40, 40);
    Path p;
    p.move_to(5, 5).line_to(35, 5).line_to(35, 35).line_to(5, 35).close();
    // A 30 × 30 square from (5, 5) to (35, 35); (20, 20) is fully covered, (2, 20) and (37, 37)
    // lie outside.
    c.fill_path(p, 0x123456, 0);
    EXPECT_EQ(pixel(c, 20, 20), 0x123456u);
    EXPECT_EQ(pixel(c, 2, 20), 0xFFFFFFu);
    EXPECT_EQ(pixel(c, 37, 37), 0xFFFFFFu);
    // Alpha is never touched.
    for (std::size_t i = 3; i < c.pixels().size(); i += 4) ASSERT_EQ(c.pixels()[i], 255);
}

TEST(Canvas, PanelGradientRunsTopToBottomInsideABorder) {
    Canvas c = white_canvas(60, 120);
    // The checks read the first colour as the top of the gradient, the second as its bottom and
    // the third as the border: red rises down the panel and the border shows green.
    c.panel(0x000000, 0xFF0000, 0x00FF00, 10, 10, 40, 100, 6);
    const Rgb top = pixel(c, 30, 12);
    const Rgb bottom = pixel(c, 30, 107);
    EXPECT_LT((top >> 16) & 0xFF, 30u);
    EXPECT_GT((bottom >> 16) & 0xFF, 225u);
    EXPECT_EQ(top & 0xFF00, 0u);
    // The 1-pixel border straddles the edge at x = 10.
    EXPECT_GT((pixel(c, 10, 60) >> 8) & 0xFF, 100u);
}

struct EmptyPanelCase {
    const char* name;
    float w, h;
};
class EmptyPanel : public ::testing::TestWithParam<EmptyPanelCase> {};
TEST_P(EmptyPanel, DrawsNothing) {
    Canvas c = white_canvas(20, 20);
    // Zero or negative width or height draws nothing, even with a radius.
    c.panel(0, 0, 0, 2, 2, GetParam().w, GetParam().h, 3);
    EXPECT_TRUE(untouched(c));
}
const EmptyPanelCase kEmptyPanels[] = {
    {"ZeroWidth", 0, 10}, {"ZeroHeight", 10, 0}, {"NegativeWidth", -5, 10}};
INSTANTIATE_TEST_SUITE_P(Sizes, EmptyPanel, ::testing::ValuesIn(kEmptyPanels),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Canvas, OversizedRadiusGivesAPill) {
    Canvas c = white_canvas(80, 40);
    // A radius of 100 on a 20-pixel-tall panel; (11, 11) lies in the rounded-off corner, while
    // (20, 20) and (40, 20) lie in the filled body.
    c.panel(0, 0, 0, 10, 10, 60, 20, 100);
    // A radius of half the height: the corners are round, the middle full.
    EXPECT_EQ(pixel(c, 11, 11), 0xFFFFFFu);
    EXPECT_EQ(pixel(c, 40, 20), 0u);
    EXPECT_EQ(pixel(c, 20, 20), 0u);
}

TEST(Canvas, InsideAGlyphStrokeTakesTheTextColourExactly) {
    Canvas c = white_canvas(120, 140);
    c.draw_text("I", 0x123456, MenuFont::Body, 10, 5, 130, 200);
    // The stem of a 130-pixel "I" is many pixels wide: its middle row has
    // fully covered pixels of exactly the colour, the rest stays white.
    std::size_t exact = 0;
    for (u32 x = 0; x < c.width(); ++x) {
        const Rgb p = pixel(c, x, 70);
        exact += p == 0x123456;
        if (p != 0x123456 && p != 0xFFFFFF) {
            // Edge pixels lie between the two.
            EXPECT_GT((p >> 16) & 0xFF, 0x12u);
        }
    }
    // At least 5 exact pixels show that full coverage gives the colour itself, not a blend.
    EXPECT_GE(exact, 5u);
}

TEST(Canvas, TextWhoseFirstGlyphPassesTheLimitDrawsNothing) {
    Canvas c = white_canvas(100, 40);
    // The limit of 1 is smaller than the advance of "W" at size 20, so nothing is drawn.
    c.draw_text("W", 0, MenuFont::Heading, 5, 5, 20, 1);
    EXPECT_TRUE(untouched(c));
}

TEST(Canvas, TextIsCutAfterTheLastWholeGlyphThatFits) {
    for (MenuFont font : {MenuFont::Heading, MenuFont::Body}) {
        // fits is exactly the advance of "BAC" at size 16, so as a limit it holds the first three
        // glyphs of "BACK" but not the K.
        const float fits = text_advance("BAC", font, 16);
        ASSERT_GT(fits, 0);
        ASSERT_LT(fits, text_advance("BACK", font, 16));
        Canvas cut = white_canvas(120, 30);
        cut.draw_text("BACK", 0, font, 4, 4, 16, fits);
        Canvas three = white_canvas(120, 30);
        three.draw_text("BAC", 0, font, 4, 4, 16, 1000);
        EXPECT_FALSE(untouched(cut));
        // The cut text must match "BAC" drawn with a limit of 1000 byte for byte.
        EXPECT_TRUE(std::equal(cut.pixels().begin(), cut.pixels().end(), three.pixels().begin()));
    }
}

TEST(Canvas, GlyphPartlyOutsideIsDrawnWhereItLies) {
    Canvas c = white_canvas(30, 30);
    // Starting at (−20, −8) the first glyphs are partly off the canvas; their visible parts must
    // still reach the 30 × 30 canvas.
    c.draw_text("MMMM", 0, MenuFont::Body, -20, -8, 30, 500);
    EXPECT_FALSE(untouched(c));
}

TEST(Canvas, MalformedUtf8StillDraws) {
    Canvas c = white_canvas(100, 30);
    // The literal is split so "B" is not read as another hex digit of the \xFF escape, which would
    // make one out-of-range escape.
    c.draw_text(std::string("A\xFF"
                            "B"),
                0, MenuFont::Body, 2, 2, 16, 200);
    EXPECT_FALSE(untouched(c));
}

// --- Button glyphs and icons ----------------------------------------------

struct CaptionCase {
    const char* name;
    const char* caption;
    bool glyph;
};
class GlyphCaption : public ::testing::TestWithParam<CaptionCase> {};
TEST_P(GlyphCaption, IsRecognisedExactly) {
    EXPECT_EQ(has_button_glyph(GetParam().caption), GetParam().glyph);
}
// Matching is exact: case, a leading space and the space after BUTTON all matter, while "BUTTON "
// with nothing after still counts.
const CaptionCase kCaptions[] = {
    {"FaceA", "A", true},
    {"LowerCaseA", "a", false},
    {"Shoulder", "RB", true},
    {"Trigger", "LT", true},
    {"Triangle", "TRIANGLE", true},
    {"DpadRight", "DPAD RIGHT", true},
    {"StickClick", "RS CLICK", true},
    {"NumberedButton", "BUTTON 12", true},
    {"BareButtonPrefix", "BUTTON ", true},
    {"ButtonWithoutSpace", "BUTTON", false},
    {"KeyboardName", "Tab", false},
    {"Empty", "", false},
    {"LeadingSpace", " A", false},
};
INSTANTIATE_TEST_SUITE_P(Captions, GlyphCaption, ::testing::ValuesIn(kCaptions),
                         [](const auto& info) { return std::string(info.param.name); });

Canvas glyph(std::string_view caption) {
    Canvas c = white_canvas(80, 80);
    // A 64-pixel glyph at (8, 8) from a 32-unit design, so design point (a, b) lands at (8 + 2a, 8
    // + 2b).
    draw_button_glyph(c, caption, 8, 8, 64);  // u = 2
    return c;
}

bool same(const Canvas& a, const Canvas& b) {
    // Compares every byte of two canvases of the same size.
    return std::equal(a.pixels().begin(), a.pixels().end(), b.pixels().begin());
}

struct TwinCase {
    const char* name;
    const char* a;
    const char* b;
};
class GlyphTwins : public ::testing::TestWithParam<TwinCase> {};
TEST_P(GlyphTwins, DrawTheSamePicture) {
    EXPECT_TRUE(same(glyph(GetParam().a), glyph(GetParam().b)));
}
// Each pair must draw identical pixels: START equals OPTIONS and PLUS, BACK equals MINUS and
// SHARE, and two unknown captions fall back to one shared picture.
const TwinCase kTwins[] = {
    {"StartOptions", "START", "OPTIONS"},
    {"PlusStart", "PLUS", "START"},
    {"BackMinus", "BACK", "MINUS"},
    {"MinusShare", "MINUS", "SHARE"},
    {"UnknownCaptionsShareTheQuestionMark", "Tab", "South"},
};
INSTANTIATE_TEST_SUITE_P(Captions, GlyphTwins, ::testing::ValuesIn(kTwins),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ButtonGlyph, NumberedButtonIsAPlateNotADisc) {
    const Canvas c = glyph("BUTTON 12");
    // Plate from design (0, 5) to (32, 27), top colour #EDDCB8; design
    // (16, 7) is inside it near the top, (16, 2) above it.
    EXPECT_LE(distance(pixel(c, 8 + 32, 8 + 14), 0xEDDCB8), 8);
    EXPECT_EQ(pixel(c, 8 + 32, 8 + 4), 0xFFFFFFu);
    // A different number changes the picture, so the number itself is drawn.
    EXPECT_FALSE(same(c, glyph("BUTTON 7")));
}

struct StickCase {
    const char* name;
    const char* caption;
    float a, b;  // where an amber dot would be
    bool dot;
};
class StickGlyph : public ::testing::TestWithParam<StickCase> {};
TEST_P(StickGlyph, HasItsDirectionDot) {
    const StickCase& s = GetParam();
    const Canvas c = glyph(s.caption);
    // a and b are design units, scaled by 2 and offset by 8 like every glyph here; a pixel within
    // 8 of amber #FFB81F counts as a dot.
    const Rgb p = pixel(c, static_cast<u32>(8 + 2 * s.a), static_cast<u32>(8 + 2 * s.b));
    EXPECT_EQ(distance(p, 0xFFB81F) <= 8, s.dot);
}
// Each direction puts its dot 2 units in from the matching edge of the 32-unit design; "LS LEFT"
// has no dot on the right, and "RS CLICK" has none there either.
const StickCase kSticks[] = {
    {"LeftStickLeft", "LS LEFT", 2, 16, true},
    {"LeftStickUp", "LS UP", 16, 2, true},
    {"RightStickDown", "RS DOWN", 16, 30, true},
    {"RightStickRight", "RS RIGHT", 30, 16, true},
    {"LeftStickLeftHasNoRightDot", "LS LEFT", 30, 16, false},
    {"RightStickClickNoDot", "RS CLICK", 30, 16, false},
};
INSTANTIATE_TEST_SUITE_P(Captions, StickGlyph, ::testing::ValuesIn(kSticks),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ButtonGlyph, StickLabelNamesTheStick) {
    // The left stick's glyphs carry "L3", the right one's "R3".
    EXPECT_FALSE(same(glyph("LS CLICK"), glyph("RS CLICK")));
    EXPECT_TRUE(same(glyph("LS CLICK"), glyph("L3")));
    EXPECT_TRUE(same(glyph("RS CLICK"), glyph("R3")));
}

TEST(ButtonGlyph, DpadLightsOnlyThePressedArm) {
    const Canvas up = glyph("DPAD UP");
    EXPECT_LE(distance(pixel(up, 8 + 32, 8 + 12), 0xFFB81F), 8);  // up arm (16, 6)
    // The unpressed down arm keeps the grey #4B4F58.
    EXPECT_LE(distance(pixel(up, 8 + 32, 8 + 50), 0x4B4F58), 8);  // down arm (16, 25)
}

struct IconCase {
    const char* name;
    MenuItem item;
    bool drawn;
};
class MenuIcon : public ::testing::TestWithParam<IconCase> {};
TEST_P(MenuIcon, DrawsOnlyForRootItems) {
    Canvas c = white_canvas(60, 60);
    // Draws at (30, 30) in a dark colour on white; any changed byte counts as drawn.
    draw_menu_icon(c, GetParam().item, 0x231810, 30, 30, 2);
    EXPECT_EQ(!untouched(c), GetParam().drawn);
}
// The eight root items get icons; DefaultLayout and Volume draw nothing.
const IconCase kIcons[] = {
    {"Resume", {ItemKind::Resume}, true},
    {"FastForward", {ItemKind::FastForward}, true},
    {"Audio", {ItemKind::Audio}, true},
    {"Video", {ItemKind::Video}, true},
    {"TextBubbles", {ItemKind::TextBubbles}, true},
    {"Input", {ItemKind::Input}, true},
    {"SwitchRom", {ItemKind::SwitchRom}, true},
    {"Exit", {ItemKind::Exit}, true},
    {"DefaultLayout", {ItemKind::DefaultLayout}, false},
    {"Volume", {ItemKind::Volume}, false},
};
INSTANTIATE_TEST_SUITE_P(Items, MenuIcon, ::testing::ValuesIn(kIcons),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zolvak::menu
