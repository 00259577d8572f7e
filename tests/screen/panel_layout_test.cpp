// The stage letterbox and the placement of overlay panels in the window.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "screen/panel_layout.hpp"

namespace zolvak::screen {
namespace {

using game::Anchor;
using game::AnchorKind;
using game::DialogueStyle;
using game::Node;
using game::UiRole;

// Compares all four sides within 0.01 pixel and labels any failure with which rectangle differed.
void expect_rect_near(const UiRect& got, const UiRect& want, const char* what) {
    EXPECT_NEAR(got.x, want.x, 0.01f) << what;
    EXPECT_NEAR(got.y, want.y, 0.01f) << what;
    EXPECT_NEAR(got.w, want.w, 0.01f) << what;
    EXPECT_NEAR(got.h, want.h, 0.01f) << what;
}

// Builds a node from the bounds, role and anchor the layout reads. length defaults to false.
Node make_node(UiRole role, Anchor anchor, u32 x0, u32 y0, u32 x1, u32 y1, bool length = false) {
    Node n;
    n.bounds = {x0, y0, x1, y1};
    n.role = role;
    n.anchor = anchor;
    n.length = length;
    return n;
}

constexpr Anchor kCenter{AnchorKind::Center, false, false, 0.0f};
constexpr Anchor kModal{AnchorKind::Modal, false, false, 0.0f};
constexpr Anchor kTopCenter{AnchorKind::TopCenter, false, false, 0.0f};
constexpr Anchor kLeftBottomEdge{AnchorKind::Edge, false, false, 160.0f};
constexpr Anchor kRightBottomEdge{AnchorKind::Edge, true, false, 160.0f};
constexpr Anchor kBottomRightCorner{AnchorKind::Corner, true, true, 0.0f};

// One layout scenario: window size, stage width, dialogue style, the node, and the expected rect
// and clip.
struct LayoutCase {
    const char* name;
    u32 w, h;
    float stage;
    DialogueStyle style;
    Node node;
    UiPlacement expected;
};

void PrintTo(const LayoutCase& c, std::ostream* os) {
    *os << c.name;
}

class PanelLayout : public ::testing::TestWithParam<LayoutCase> {};

// Checks both the plane's rectangle and its clip rectangle.
TEST_P(PanelLayout, PlacesThePlane) {
    const LayoutCase& c = GetParam();
    const UiPlacement got = panel_layout(c.w, c.h, c.stage, c.style, c.node);
    expect_rect_near(got.rect, c.expected.rect, "rect");
    expect_rect_near(got.clip, c.expected.clip, "clip");
}

constexpr float kInf = std::numeric_limits<float>::infinity();

// In every row the clip is the largest box of width:height = stage:160 centred in the window. At
// 1280×720 with stage 480, the height is 1280 / 3 = 426.667 and the top is (720 − 426.667) / 2 =
// 146.667. The rect's y is rounded to 147.
const LayoutCase kLayoutCases[] = {
    {"CentreOnWideStage",
     1280,
     720,
     480,
     {1, 1, 0, 0},
     make_node(UiRole::Notice, kCenter, 40, 40, 200, 120),
     {{0, 147, 1280, 426.667f}, {0, 146.667f, 1280, 426.667f}}},
    {"LeftEdgeDialogueWithOffsetsRoundsHalfAway",
     1280,
     720,
     240,
     {1, 1, 2, -3},
     make_node(UiRole::Dialogue, kLeftBottomEdge, 8, 104, 232, 152),
     {{-431, -14, 2160, 720}, {100, 0, 1080, 720}}},
    {"RightEdgeScalesAboutTheAnchoringRow",
     1280,
     720,
     480,
     {1.5f, 1, 5, 5},
     make_node(UiRole::Notice, kRightBottomEdge, 150, 100, 240, 150),
     {{-160, -67, 1920, 640}, {0, 146.667f, 1280, 426.667f}}},
    {"CornerStatsKeepsSixRowMargin",
     960,
     640,
     240,
     {1, 1, 0, 0},
     make_node(UiRole::Stats, kBottomRightCorner, 170, 120, 236, 156),
     {{-464, -8, 1920, 640}, {0, 0, 960, 640}}},
    {"TopCenterSixRowsBelowTheTop",
     960,
     640,
     240,
     {1, 1, 0, 0},
     make_node(UiRole::ServiceMenu, kTopCenter, 64, 16, 176, 24),
     {{-480, -40, 1920, 640}, {0, 0, 960, 640}}},
    {"ModalLimitedByTheRowsBelowIt",
     960,
     640,
     240,
     {2, 1, 0, 0},
     make_node(UiRole::ActionMenu, kModal, 20, 20, 220, 150),
     {{-554, -46, 2067.692f, 689.231f}, {0, 0, 960, 640}}},
    {"LengthWideningShrinksTheFit",
     960,
     640,
     240,
     {2, 2, 0, 0},
     make_node(UiRole::Dialogue, kRightBottomEdge, 40, 100, 240, 150, true),
     {{-120, 160, 1440, 480}, {0, 0, 960, 640}}},
    {"InfiniteLengthDisablesWidening",
     960,
     640,
     240,
     {2, kInf, 0, 0},
     make_node(UiRole::Dialogue, kRightBottomEdge, 40, 100, 240, 150, true),
     {{-768, -128, 2304, 768}, {0, 0, 960, 640}}},
    {"TallActionInfoIsCapped",
     960,
     640,
     240,
     {2, 1, 0, 0},
     make_node(UiRole::ActionInfo, kTopCenter, 100, 0, 140, 100),
     {{-941, 48, 2841.6f, 947.2f}, {0, 0, 960, 640}}},
    {"ZeroWindowCountsAsOnePixel",
     0,
     0,
     240,
     {1, 1, 0, 0},
     make_node(UiRole::Notice, kCenter, 40, 40, 200, 120),
     {{-1, 0, 2, 0.667f}, {0, 0.167f, 1, 0.667f}}},
};

INSTANTIATE_TEST_SUITE_P(Panels, PanelLayout, ::testing::ValuesIn(kLayoutCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zolvak::screen
