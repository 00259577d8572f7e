// Overlay panel motion, stepped with injected time.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "screen/ui_motion.hpp"

namespace zolvak::screen {
namespace {

using game::Anchor;
using game::AnchorKind;
using game::Node;
using game::UiRole;

// Both edge anchors give 160 as their last field, a float. They differ only in their first flag,
// and the right-edge place case shows that flag sends the panel out to the right instead of the
// left.
constexpr Anchor kLeftEdge{AnchorKind::Edge, false, false, 160.0f};
constexpr Anchor kRightEdge{AnchorKind::Edge, true, false, 160.0f};
constexpr Anchor kModal{AnchorKind::Modal, false, false, 0.0f};

// Bounds are {x0, y0, x1, y1} in stage columns and rows. For example, kMenu {20, 20, 120, 100} on
// kStage becomes the clip {280, 40, 200, 160}. The `length` flag marks a node that the panel's
// length_factor widens, as RightEdgeWidenedByLength uses.
Node make_node(UiRole role, Anchor anchor, std::array<u32, 4> bounds, bool length = false) {
    Node n;
    n.role = role;
    n.anchor = anchor;
    n.bounds = bounds;
    n.length = length;
    return n;
}

// A plane with one visible texel, and one with none.
const std::vector<SidePixel>& drawn_plane() {
    // Built once on the first call and shared by every case. The one texel is opaque because its
    // weight is 16 with a world weight of 0. It sits at row 100, column 200 of the 480-wide plane.
    static const std::vector<SidePixel> plane = [] {
        std::vector<SidePixel> p(ppu::kPlaneTexels, ppu::kEmptySidePixel);
        p[100 * 480 + 200] = {0x1234, 16, 0};
        return p;
    }();
    return plane;
}

// Every texel is empty, so step sees nothing drawn. BlankDialoguePlaneCloses relies on this to
// close a panel whose node is still present.
const std::vector<SidePixel>& blank_plane() {
    static const std::vector<SidePixel> plane(ppu::kPlaneTexels, ppu::kEmptySidePixel);
    return plane;
}

// One call to step. The defaults give a Show request over the drawn plane with a default identity,
// so most cases list only a time and a node.
struct Event {
    double t;
    std::optional<Node> node;  // the frame's node for the slot
    PanelRequest request = PanelRequest::Show;
    bool drawn = true;  // the plane shows something
    // Copied into panel.current before the step. StatusBoxCursorMoveRestarts changes its second
    // field from 1 to 2 to count as a new identity.
    PanelIdentity identity{};
};

// The state and free flag are read after the last event. Opacity is read at `probe`, which may lie
// after the last step: DialogueHalfwayOut steps at 1.0 and reads at 1.11.
struct MotionCase {
    const char* name;
    std::vector<Event> events;
    double probe;
    PanelState state;
    float opacity;
    bool free;
};

void PrintTo(const MotionCase& c, std::ostream* os) {
    *os << c.name;
}

class PanelMotionSteps : public ::testing::TestWithParam<MotionCase> {};

TEST_P(PanelMotionSteps, StateAndOpacity) {
    const MotionCase& c = GetParam();
    PanelMotion panel;
    for (const Event& e : c.events) {
        // Set before step so that the step compares this frame's identity with what the panel is
        // showing.
        panel.current = e.identity;
        panel.step(e.node, e.drawn ? drawn_plane() : blank_plane(), e.request, e.t);
    }
    EXPECT_EQ(panel.state, c.state);
    // The expected opacities fit the eased curve 3t² − 2t³ of the elapsed fraction t. For example,
    // a menu hiding for 100 of its 150 ms stands at 1 − (3·4/9 − 2·8/27) ≈ 0.2593, which the
    // tolerance of 1e-3 allows.
    EXPECT_NEAR(panel.opacity(c.probe), c.opacity, 1e-3f);
    EXPECT_EQ(panel.free(), c.free);
}

// A dialogue hides over 220 ms and a menu over 150 ms. An attack name is freed at the first step
// without its node. All of them fade in over 150 ms.
const Node kDialogue = make_node(UiRole::Dialogue, kLeftEdge, {8, 104, 232, 152});
const Node kMenu = make_node(UiRole::ActionMenu, kModal, {20, 20, 120, 100});
const Node kAttack = make_node(UiRole::AttackName, kModal, {60, 8, 180, 24});
const Node kStatsA = make_node(UiRole::Stats, kLeftEdge, {0, 0, 80, 40});
const Node kStatsB = make_node(UiRole::Stats, kLeftEdge, {0, 0, 90, 40});

// At 0.149 a panel still reports Showing although its opacity reads about 1. The state turns Shown
// only at a step made at or after 150 ms, as the next case shows.
const MotionCase kMotionCases[] = {
    {"ShowReachesHalfAt75ms", {{0.0, kDialogue}}, 0.075, PanelState::Showing, 0.5f, false},
    {"StillShowingJustBefore150ms",
     {{0.0, kDialogue}, {0.149, kDialogue}},
     0.149,
     PanelState::Showing,
     1.0f,
     false},
    {"ShownAtFirstStepAfter150ms",
     {{0.0, kDialogue}, {0.1, kDialogue}, {0.15, kDialogue}},
     0.15,
     PanelState::Shown,
     1.0f,
     false},
    {"DialogueStillFadingAt219ms",
     {{0.0, kDialogue}, {0.2, kDialogue}, {1.0, std::nullopt}, {1.219, std::nullopt}},
     1.219,
     PanelState::Hiding,
     0.0f,
     false},
    {"DialogueFreedAt220ms",
     {{0.0, kDialogue}, {0.2, kDialogue}, {1.0, std::nullopt}, {1.22, std::nullopt}},
     1.22,
     PanelState::Hidden,
     0.0f,
     true},
    {"DialogueHalfwayOut",
     {{0.0, kDialogue}, {0.2, kDialogue}, {1.0, std::nullopt}},
     1.11,
     PanelState::Hiding,
     0.5f,
     false},
    {"MenuFreedAt150ms",
     {{0.0, kMenu}, {0.2, kMenu}, {1.0, std::nullopt}, {1.15, std::nullopt}},
     1.15,
     PanelState::Hidden,
     0.0f,
     true},
    {"AttackNameFreedAtOnce",
     {{0.0, kAttack}, {0.2, kAttack}, {1.0, std::nullopt}},
     1.0,
     PanelState::Hidden,
     0.0f,
     true},
    {"ShowDuringHideStartsFromReachedOpacity",
     {{0.0, kMenu}, {0.2, kMenu}, {1.0, kMenu, PanelRequest::Hide}, {1.1, kMenu}},
     1.1,
     PanelState::Showing,
     0.2593f,
     false},
    {"HideKeepsTheTarget",
     {{0.0, kMenu}, {0.2, kMenu}, {1.0, kMenu, PanelRequest::Hide}},
     2.0,
     PanelState::Hiding,
     0.0f,
     false},
    {"DialogueShrinkingByEightFadesOut",
     {{0.0, kDialogue},
      {0.2, kDialogue},
      {1.0, make_node(UiRole::Dialogue, kLeftEdge, {12, 104, 220, 152})}},
     1.11,
     PanelState::Hiding,
     0.5f,
     false},
    {"DialogueShrinkingBySevenIsANewTarget",
     {{0.0, kDialogue},
      {0.2, kDialogue},
      {1.0, make_node(UiRole::Dialogue, kLeftEdge, {12, 104, 229, 152})}},
     1.075,
     PanelState::Showing,
     0.5f,
     false},
    {"BlankDialoguePlaneCloses",
     {{0.0, kDialogue}, {0.2, kDialogue}, {1.0, kDialogue, PanelRequest::Show, false}},
     1.0,
     PanelState::Hiding,
     1.0f,
     false},
    {"NothingToShowStaysFree", {{0.0, std::nullopt}}, 0.0, PanelState::Hidden, 0.0f, true},
    {"StatusBoxSwitchesAtOnce",
     {{0.0, kStatsA}, {0.2, kStatsA}, {1.0, kStatsB}},
     1.0,
     PanelState::Shown,
     1.0f,
     false},
    {"StatusBoxCursorMoveRestarts",
     {{0.0, kStatsA, PanelRequest::Show, true, {true, 1, 1}},
      {0.2, kStatsA, PanelRequest::Show, true, {true, 1, 1}},
      {0.5, kStatsA, PanelRequest::Hide, true, {true, 1, 1}},
      {0.55, kStatsA, PanelRequest::Show, true, {true, 2, 1}}},
     0.55,
     PanelState::Shown,
     1.0f,
     false},
};

INSTANTIATE_TEST_SUITE_P(Panels, PanelMotionSteps, ::testing::ValuesIn(kMotionCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Moving the dialogue up four rows counts as a new target. The panel takes the new node, keeps a
// full-size content buffer and starts the fade-in again from 0.
TEST(PanelMotionTargets, NewTargetKeepsNodeAndDropsOldContent) {
    PanelMotion panel;
    panel.step(kDialogue, drawn_plane(), PanelRequest::Show, 0.0);
    panel.step(kDialogue, drawn_plane(), PanelRequest::Show, 0.2);
    ASSERT_TRUE(panel.target.has_value());
    const Node moved = make_node(UiRole::Dialogue, kLeftEdge, {8, 100, 232, 152});
    panel.step(moved, drawn_plane(), PanelRequest::Show, 1.0);
    EXPECT_TRUE(PanelMotion::same_target(*panel.target, moved));
    EXPECT_EQ(panel.content.size(), ppu::kPlaneTexels);
    EXPECT_EQ(panel.start_opacity, 0.0f) << "every change of target restarts the fade-in";
}

// An edge anchor's float takes part in the comparison, but `bottom` does not. Changing the role
// also makes a different target.
TEST(PanelMotionTargets, SameTargetComparesAnchorFields) {
    const Node a = make_node(UiRole::Notice, kLeftEdge, {1, 2, 3, 4});
    Node b = a;
    EXPECT_TRUE(PanelMotion::same_target(a, b));
    b.anchor.vertical = 150.0f;
    EXPECT_FALSE(PanelMotion::same_target(a, b));
    b = a;
    b.anchor.bottom = true;  // not a field of an edge anchor
    EXPECT_TRUE(PanelMotion::same_target(a, b));
    b = a;
    b.role = UiRole::Dialogue;
    EXPECT_FALSE(PanelMotion::same_target(a, b));
}

// The plane is drawn at 2x into a 960 × 320 rectangle, and its clip is the 720-wide stage starting
// at window x 120.
constexpr UiPlacement kStage{{0, 0, 960, 320}, {120, 0, 720, 320}};

struct PlaceCase {
    const char* name;
    Node node;
    float length_factor;
    // Measured from the single show step made at time 0, so 0.075 is halfway through the fade-in.
    double probe;  // seconds after the panel started showing
    UiPlacement expected;
};

void PrintTo(const PlaceCase& c, std::ostream* os) {
    *os << c.name;
}

class PanelPlace : public ::testing::TestWithParam<PlaceCase> {};

// length_factor must be set before the step that takes the node. The rectangle's size is compared
// exactly, because sliding moves the plane without scaling it.
TEST_P(PanelPlace, SlidesTowardItsEdge) {
    const PlaceCase& c = GetParam();
    PanelMotion panel;
    panel.length_factor = c.length_factor;
    panel.step(c.node, drawn_plane(), PanelRequest::Show, 0.0);
    // Returns the stage placement shifted along the panel's exit direction by its unshown
    // fraction. A menu is also cut to its own window rectangle.
    const UiPlacement got = panel.place(kStage, c.probe);
    EXPECT_NEAR(got.rect.x, c.expected.rect.x, 0.01f);
    EXPECT_NEAR(got.rect.y, c.expected.rect.y, 0.01f);
    EXPECT_EQ(got.rect.w, c.expected.rect.w);
    EXPECT_EQ(got.rect.h, c.expected.rect.h);
    EXPECT_NEAR(got.clip.x, c.expected.clip.x, 0.01f);
    EXPECT_NEAR(got.clip.y, c.expected.clip.y, 0.01f);
    EXPECT_NEAR(got.clip.w, c.expected.clip.w, 0.01f);
    EXPECT_NEAR(got.clip.h, c.expected.clip.h, 0.01f);
}

// Stage scale m = 2: stage column c of the plane is window x 2 (120 + c).
const PlaceCase kPlaceCases[] = {
    {"FullyShownStaysPut", kDialogue, 1.0f, 0.15, kStage},
    // Left edge: r = 120 - (120 + 232) * 2 - 8 = -592; half shown moves -296.
    {"LeftEdgeHalfwayOut", kDialogue, 1.0f, 0.075, {{-296, 0, 960, 320}, kStage.clip}},
    // Right edge, widened 60 columns: x0 = 8 - 60; r = 840 - (68 * 2) + 8 = 712.
    {"RightEdgeWidenedByLength",
     make_node(UiRole::Dialogue, kRightEdge, {8, 104, 232, 152}, true),
     1.5f,
     0.075,
     {{356, 0, 960, 320}, kStage.clip}},
    // Modal in the upper half leaves by the top: r = 0 - (100 * 2) - 8.
    // Its clip, cut to the menu's own rectangle, is empty while it is out.
    {"ModalLeavesByTheTop", kMenu, 1.0f, 0.0, {{0, -208, 960, 320}, {280, 0, 200, 0}}},
    // Action menus are cut to their own window rectangle.
    {"ActionMenuClipNarrowed", kMenu, 1.0f, 0.15, {{0, 0, 960, 320}, {280, 40, 200, 160}}},
};

INSTANTIATE_TEST_SUITE_P(Panels, PanelPlace, ::testing::ValuesIn(kPlaceCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A panel that never took a node is free, and its placement is the stage placement unchanged at
// any time.
TEST(PanelPlaceFree, FreePanelReturnsTheStagePlacement) {
    PanelMotion panel;
    EXPECT_EQ(panel.place(kStage, 3.0), kStage);
}

// The first argument is the scene key. Changing it from 7 to 8 drops each panel's fade-out, so
// slot 0 restarts from opacity 0 as a new Showing panel.
TEST(UiMotionSet, SceneChangeFreesEveryPanelAtOnce) {
    UiMotion motion;
    // Empty spans in slots 1 and 3 give those panels nothing to show, so they stay free.
    const std::array<std::span<const SidePixel>, 4> planes{drawn_plane(), {}, drawn_plane(), {}};
    motion.update_overlay(7, false, planes, 0.0);
    motion.update_overlay(7, false, planes, 0.2);
    EXPECT_EQ(motion.panel(0).state, PanelState::Shown);
    EXPECT_TRUE(motion.panel(1).free());
    motion.update_overlay(8, false, planes, 0.21);
    EXPECT_EQ(motion.panel(0).opacity(0.21), 0.0f) << "no fade out on a scene change";
    EXPECT_EQ(motion.panel(0).state, PanelState::Showing) << "the new scene's panel fades in";
    EXPECT_EQ(motion.scene_key(), std::optional<u16>(8));
}

// With no scene key, slot 1 takes a fixed Corner node. visible_rect gives nothing while the
// opacity is still 0 and a rectangle once the fade has begun. Slot 0 had an empty plane, so it has
// no placement.
TEST(UiMotionSet, HudPanelsUseTheirFixedNodes) {
    UiMotion motion;
    const std::array<std::span<const SidePixel>, 4> planes{{{}, drawn_plane(), {}, {}}};
    motion.update_overlay(std::nullopt, false, planes, 0.0);
    const auto target = motion.panel(1).target;
    ASSERT_TRUE(target.has_value());
    EXPECT_EQ(target->role, UiRole::ServiceMenu);
    EXPECT_EQ(target->bounds, (std::array<u32, 4>{168, 72, 240, 160}));
    EXPECT_EQ(target->anchor.kind, AnchorKind::Corner);
    EXPECT_FALSE(motion.visible_rect(1, kStage, 0.0).has_value()) << "opacity 0 at the start";
    EXPECT_TRUE(motion.visible_rect(1, kStage, 0.05).has_value());
    EXPECT_TRUE(motion.placement(1, 0.05).has_value());
    EXPECT_FALSE(motion.placement(0, 0.05).has_value());
}

// Each PanelInput carries a node, plane, request and an optional window match, which the panel
// keeps as window_match. Passing true as the third argument of update frees slot 0 only; slot 1
// keeps showing.
TEST(UiMotionSet, SuppressedSlotZeroIsFreed) {
    UiMotion motion;
    std::array<PanelInput, 4> inputs{};
    inputs[0] = {kDialogue, drawn_plane(), PanelRequest::Show, std::nullopt};
    inputs[1] = {kMenu, drawn_plane(), PanelRequest::Show, u64{0x40}};
    motion.update(std::nullopt, {}, false, 1.0f, inputs, 0.0);
    EXPECT_FALSE(motion.panel(0).free());
    EXPECT_EQ(motion.panel(1).window_match, std::optional<u64>(0x40));
    motion.update(std::nullopt, {}, true, 1.0f, inputs, 0.1);
    EXPECT_TRUE(motion.panel(0).free());
    EXPECT_FALSE(motion.panel(1).free());
}

// Times before the clock's start clamp to 0 rather than going negative; later times are seconds
// since the start.
TEST(UiMotionSet, ClockBeforeTheStartReadsZero) {
    const auto start = UiMotion::Clock::now();
    UiMotion motion(start);
    EXPECT_EQ(motion.seconds_at(start - std::chrono::seconds(1)), 0.0);
    EXPECT_NEAR(motion.seconds_at(start + std::chrono::milliseconds(250)), 0.25, 1e-9);
}

}  // namespace
}  // namespace zolvak::screen
