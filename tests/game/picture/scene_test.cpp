// Scene nodes from the screen record: roles, anchors and bounds of the two
// slots, the click target, the fitted zoom and the visible part of a plane.
#include "game/qorv_scene.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "game/qorv_screen_classes.hpp"
#include "screen_print.hpp"

namespace zolvak::game {
namespace {

using Bounds = std::array<u32, 4>;

// A frame with the camera on and an empty overlay plane, as frame setup
// leaves a screen without interface.
struct Screens {
    // Screen class flags and rectangles that each case lambda edits before detection; the overlay
    // plane is emptied by base_screen.
    game::ScreenClasses s;
    // Per-frame line state carrying the interface layer switch, the optional sky (camera) and the
    // second-pass region that feeds slot 1.
    ppu::LineState ls;
};

// Baseline screen for every node case: interface layer on, camera present, overlay plane empty, no
// classes set, so each lambda only adds what its case needs.
Screens base_screen() {
    Screens b;
    // The InterfaceLayerOff cases clear this back to 0 and then expect no node, even with a world
    // menu or status region set.
    b.ls.ui_layer = 1;
    // Engaging the optional sky stands for the camera being on; NoCamera resets it and expects
    // slot 0 to stay empty.
    b.ls.sky = ppu::SkyLayer{};
    // Clearing the overlay plane keeps stray texels out of the bounds, so in
    // DialogueFromTheOverlayPixels the two marked texels alone define the box.
    empty_plane(b.s.overlay_plane);
    return b;
}

// Fills the second-pass region with a kind and rectangle and marks it present; RegionNotPresent
// clears the present flag afterwards to show that kind and rect alone do not make a node.
void region(ppu::LineState& ls, u8 kind, ppu::Rect rect) {
    ls.second_pass.region.kind = kind;
    ls.second_pass.region.present = 1;
    ls.second_pass.region.rect = rect;
}

// Writes one texel at row y and column x + 120, so x = -120 lands on column 0 and negative x
// reaches the plane's left margin; the default pixel counts as visible in the OpaqueBounds test
// below.
void mark(ppu::Plane& plane, s32 x, s32 y, ppu::SidePixel p = {0x1F, 16, 0}) {
    plane[static_cast<std::size_t>(y) * ppu::kPlaneWidth + static_cast<std::size_t>(x + 120)] = p;
}

// One parameterised node case: name becomes the test name, screen edits the baseline, previous is
// handed to detect_scene, and the remaining fields are the expected node in the chosen slot.
struct NodeCase {
    const char* name;
    std::function<void(game::ScreenClasses&, ppu::LineState&)> screen;
    PreviousRects previous;
    std::size_t slot;
    // Only when role is set are the anchor, bounds and flag fields below compared.
    std::optional<UiRole> role;  // absent: no node in the slot
    // Defaults match an edge anchor on the left at vertical 0, so cases expecting that can stop
    // listing fields early.
    AnchorKind anchor = AnchorKind::Edge;
    Bounds bounds{};
    // Compared only for Edge and Corner anchors.
    bool right = false;
    // Compared only for Corner anchors.
    bool bottom = false;
    // Compared only for Edge anchors; cases use 0 for the top and 160 for the bottom of the
    // screen.
    float vertical = 0.0f;
    // Compared for every present node, whatever its anchor kind.
    bool length = false;
};

class SceneDetectTest : public ::testing::TestWithParam<NodeCase> {};

// Builds the baseline, applies the case edits, runs detection and checks the chosen slot against
// the case.
TEST_P(SceneDetectTest, Node) {
    const NodeCase& c = GetParam();
    Screens b = base_screen();
    c.screen(b.s, b.ls);
    Scene scene;
    // Slot 3 is filled before detection so that the check after it shows detect_scene leaves slot
    // 3 empty even when the scene arrives with it occupied.
    scene.nodes[3] = Node{};  // every slot starts absent
    detect_scene(scene, b.ls, b.s, c.previous);
    // Detection here only fills slots 0 and 1; slots 2 and 3 must come out empty for every case.
    EXPECT_FALSE(scene.nodes[2] || scene.nodes[3]);
    const auto& node = scene.nodes[c.slot];
    // ASSERT rather than EXPECT, so a missing node stops the test before it is dereferenced below.
    ASSERT_EQ(node.has_value(), c.role.has_value());
    if (!node) return;
    // Each detected node records the slot index it was placed in.
    EXPECT_EQ(node->slot, c.slot);
    EXPECT_EQ(node->role, *c.role);
    EXPECT_EQ(node->anchor.kind, c.anchor);
    EXPECT_EQ(node->bounds, c.bounds);
    EXPECT_EQ(node->length, c.length);
    // Which anchor fields mean anything depends on the kind, so only those are compared; Center,
    // Modal, TopCenter and PanelCenter check kind and bounds alone.
    if (c.anchor == AnchorKind::Edge || c.anchor == AnchorKind::Corner) {
        EXPECT_EQ(node->anchor.right, c.right);
    }
    if (c.anchor == AnchorKind::Corner) {
        EXPECT_EQ(node->anchor.bottom, c.bottom);
    }
    if (c.anchor == AnchorKind::Edge) {
        EXPECT_EQ(node->anchor.vertical, c.vertical);
    }
}

// Previous-frame rectangle for slot 0, passed as previous[0]; some roles reuse it as their bounds
// and others ignore it.
const ppu::Rect kPrev0{10, 20, 30, 40};

// Each case runs as its own test, named by the name lambda at the end so failures point at the
// case.
INSTANTIATE_TEST_SUITE_P(Slots, SceneDetectTest,
                         ::testing::
                             Values(NodeCase{"InterfaceLayerOff",
                                             [](game::ScreenClasses& s, ppu::LineState& ls) {
                                                 // The interface layer being off beats even the world
                                                 // menu: slot 0 stays empty.
                                                 ls.ui_layer = 0;
                                                 s.world_menu = 1;
                                                 region(ls, ppu::kRegionStatusBox, {0, 0, 88, 48});
                                             },
                                             {},
                                             0,
                                             std::nullopt},
                                    NodeCase{"InterfaceLayerOffSlot1",
                                             [](game::ScreenClasses&, ppu::LineState& ls) {
                                                 // Layer off also empties slot 1 even though a status
                                                 // box region is present.
                                                 ls.ui_layer = 0;
                                                 region(ls, ppu::kRegionStatusBox, {0, 0, 88, 48});
                                             },
                                             {},
                                             1,
                                             std::nullopt},
                                    NodeCase{"NoCamera",
                                             [](game::ScreenClasses&, ppu::LineState& ls) {
                                                 // Without the sky, slot 0 gets no node even with the
                                                 // interface layer on.
                                                 ls.sky.reset();
                                             },
                                             {},
                                             0,
                                             std::nullopt},
                                    NodeCase{"WorldMenuWinsOverEverything",
                                             [](game::ScreenClasses& s, ppu::LineState&) {
                                                 // With every other slot 0 source also set, the world
                                                 // menu still decides: the node is a centred name
                                                 // entry covering the whole 240 by 160 screen,
                                                 // ignoring frame_box and overlay_rect.
                                                 s.world_menu = 1;
                                                 s.frame_box = ppu::Rect{1, 2, 3, 4};
                                                 s.dialogue_placed = 1;
                                                 s.overlay_rect = ppu::Rect{5, 6, 7, 8};
                                             },
                                             {},
                                             0,
                                             UiRole::NameEntry,
                                             AnchorKind::Center,
                                             {0, 0, 240, 160}},
                                    NodeCase{"Notice",
                                             [](game::ScreenClasses& s, ppu::LineState&) {
                                                 // A frame box alone gives a modal notice whose
                                                 // bounds are the frame box itself.
                                                 s.frame_box = ppu::Rect{16, 24, 88, 72};
                                             },
                                             {},
                                             0,
                                             UiRole::Notice,
                                             AnchorKind::Modal,
                                             {16, 24, 88, 72}},
                                    NodeCase{"AttackNameFromPreviousRect",
                                             [](game::ScreenClasses& s, ppu::LineState&) {
                                                 // Split scroll gives an attack name centred at the
                                                 // top, and its bounds come straight from previous[0]
                                                 // since the screen supplies no rectangle.
                                                 s.split_scroll = 1;
                                             },
                                             {kPrev0, std::nullopt},
                                             0,
                                             UiRole::AttackName,
                                             AnchorKind::TopCenter,
                                             {10, 20, 30, 40}},
                                    NodeCase{"PlacedDialogueAtTheBottom",
                                             [](game::ScreenClasses& s, ppu::LineState& ls) {
                                                 // A placed dialogue takes overlay_rect as its bounds
                                                 // instead of previous[0]; with dialogue_edge and the
                                                 // sky side flag set it is expected on the right edge
                                                 // at vertical 160.
                                                 s.dialogue_placed = 1;
                                                 s.dialogue_edge = {1, 160.0f};
                                                 s.overlay_rect = ppu::Rect{0, 100, 240, 160};
                                                 ls.sky->side = true;
                                             },
                                             {kPrev0, std::nullopt},
                                             0,
                                             UiRole::Dialogue,
                                             AnchorKind::Edge,
                                             {0, 100, 240, 160},
                                             true,
                                             false,
                                             160.0f,
                                             true},
                                    NodeCase{"DialogueFromSpriteRows",
                                             [](game::ScreenClasses& s, ppu::LineState&) {
                                                 // Sprite rows 40 to 120 alone give a full-screen
                                                 // dialogue anchored at vertical 160, on the left
                                                 // edge.
                                                 s.sprite_rows = RowSpan{40, 120};
                                             },
                                             {},
                                             0,
                                             UiRole::Dialogue,
                                             AnchorKind::Edge,
                                             {0, 0, 240, 160},
                                             false,
                                             false,
                                             160.0f,
                                             true},
                                    NodeCase{"DialogueAtTheTop",
                                             [](game::ScreenClasses& s, ppu::LineState&) {
                                                 // Rows 8 to 40 sit near the top, and the same
                                                 // full-screen dialogue is anchored at vertical 0
                                                 // instead.
                                                 s.sprite_rows = RowSpan{8, 40};
                                             },
                                             {},
                                             0,
                                             UiRole::Dialogue,
                                             AnchorKind::Edge,
                                             {0, 0, 240, 160},
                                             false,
                                             false,
                                             0.0f,
                                             true},
                                    NodeCase{"DialogueFromTheOverlayPixels",
                                             [](game::ScreenClasses& s, ppu::LineState&) {
                                                 // Two texels at (30,50) and (200,90) give bounds
                                                 // {30,50,201,91}: the maximum corner is one past the
                                                 // last visible texel on each axis.
                                                 mark(s.overlay_plane, 30, 50);
                                                 mark(s.overlay_plane, 200, 90);
                                             },
                                             {},
                                             0,
                                             UiRole::Dialogue,
                                             AnchorKind::Edge,
                                             {30, 50, 201, 91},
                                             false,
                                             false,
                                             0.0f,
                                             true},
                                    NodeCase{"CommandMenu",
                                             [](game::ScreenClasses& s, ppu::LineState&) {
                                                 // The command menu flag gives a panel-centred node
                                                 // bounded by the menu rectangle.
                                                 s.command_menu = 1;
                                                 s.menu = ppu::Rect{8, 24, 96, 72};
                                             },
                                             {},
                                             0,
                                             UiRole::ServiceContent,
                                             AnchorKind::PanelCenter,
                                             {8, 24, 96, 72}},
                                    NodeCase{"BattleLayout",
                                             [](game::ScreenClasses& s, ppu::LineState&) {
                                                 // A battle layout gives full-screen content on the
                                                 // right edge; vertical stays at its default 0.
                                                 s.battle_layout = 1;
                                             },
                                             {},
                                             0,
                                             UiRole::ServiceContent,
                                             AnchorKind::Edge,
                                             {0, 0, 240, 160},
                                             true},
                                    NodeCase{"StatusLayout",
                                             [](game::ScreenClasses& s, ppu::LineState&) {
                                                 // A status layout gives the fixed box {0,48,160,160}
                                                 // in the bottom-left corner; the overlay_rect set
                                                 // here does not change it.
                                                 s.status_layout = 1;
                                                 s.overlay_rect = ppu::Rect{1, 2, 3, 4};
                                             },
                                             {},
                                             0,
                                             UiRole::ActionInfo,
                                             AnchorKind::Corner,
                                             {0, 48, 160, 160},
                                             false,
                                             true,
                                             0.0f,
                                             true},
                                    NodeCase{
                                        "StatusLayoutUnderAPanel",
                                        [](game::ScreenClasses& s, ppu::LineState& ls) {
                                            // The same status layout with a window 0 panel region
                                            // present yields no slot 0 node at all.
                                            s.status_layout = 1;
                                            region(ls, ppu::kRegionWindow0Panel, {16, 32, 224, 96});
                                        },
                                        {},
                                        0,
                                        std::nullopt},
                                    NodeCase{"ShopList",
                                             [](game::ScreenClasses& s, ppu::LineState&) {
                                                 // A shop list is centred and, like the attack name,
                                                 // takes previous[0] as its bounds.
                                                 s.shop_list = 1;
                                             },
                                             {kPrev0, std::nullopt},
                                             0,
                                             UiRole::ServiceContent,
                                             AnchorKind::Center,
                                             {10, 20, 30, 40}},
                                    NodeCase{"WindowShown",
                                             [](game::ScreenClasses& s, ppu::LineState&) {
                                                 // A shown window alone gives full-screen content on
                                                 // the right edge, like the battle layout.
                                                 s.window_shown = 1;
                                             },
                                             {},
                                             0,
                                             UiRole::ServiceContent,
                                             AnchorKind::Edge,
                                             {0, 0, 240, 160},
                                             true},
                                    NodeCase{"MenuGrowsButNotPastTheScreen",
                                             [](game::ScreenClasses&, ppu::LineState& ls) {
                                                 // The menu region {4,20,236,150} grows to the screen
                                                 // borders but is clamped there: {0,20,240,160},
                                                 // anchored at the bottom-right corner.
                                                 region(ls, ppu::kRegionMenu, {4, 20, 236, 150});
                                             },
                                             {},
                                             1,
                                             UiRole::ActionMenu,
                                             AnchorKind::Corner,
                                             {0, 20, 240, 160},
                                             true,
                                             true,
                                             0.0f,
                                             true},
                                    NodeCase{"MenuBesideTheDialogue",
                                             [](game::ScreenClasses& s, ppu::LineState& ls) {
                                                 // Next to a placed dialogue the menu {40,8,100,60}
                                                 // widens by 8 on each side and 16 downward with its
                                                 // top kept, giving {32,8,108,76}, and is centred.
                                                 region(ls, ppu::kRegionMenu, {40, 8, 100, 60});
                                                 s.dialogue_placed = 1;
                                             },
                                             {},
                                             1,
                                             UiRole::ActionMenu,
                                             AnchorKind::Center,
                                             {32, 8, 108, 76},
                                             false,
                                             false,
                                             0.0f,
                                             true},
                                    NodeCase{"MenuWithWindowShownKeepsItsRect",
                                             [](game::ScreenClasses& s, ppu::LineState& ls) {
                                                 // With a window shown the same menu keeps its own
                                                 // rectangle and anchors top-right.
                                                 region(ls, ppu::kRegionMenu, {40, 8, 100, 60});
                                                 s.window_shown = 1;
                                             },
                                             {},
                                             1,
                                             UiRole::ActionMenu,
                                             AnchorKind::Corner,
                                             {40, 8, 100, 60},
                                             true,
                                             false},
                                    NodeCase{
                                        "StatusBoxInItsSlot",
                                        [](game::ScreenClasses& s, ppu::LineState& ls) {
                                            // A status box with a status slot takes the slot
                                            // rectangle, not the region rectangle, and
                                            // status_right = 0 puts it in the bottom-left corner.
                                            region(ls, ppu::kRegionStatusBox, {100, 60, 188, 108});
                                            s.status_slot = ppu::Rect{0, 104, 88, 152};
                                            s.status_right = 0;
                                        },
                                        {},
                                        1,
                                        UiRole::Stats,
                                        AnchorKind::Corner,
                                        {0, 104, 88, 152},
                                        false,
                                        true,
                                        0.0f,
                                        true},
                                    NodeCase{
                                        "StatusBoxJoinedWithItsPixels",
                                        [](game::ScreenClasses&, ppu::LineState& ls) {
                                            // Without a status slot, the region's own plane is
                                            // emptied and one texel at (200,110) is marked.
                                            region(ls, ppu::kRegionStatusBox, {100, 60, 188, 108});
                                            empty_plane(ls.second_pass.region.plane);
                                            // The bounds become the union of the region
                                            // {100,60,188,108} and that texel's box
                                            // {200,110,201,111}, which is {100,60,201,111},
                                            // anchored bottom-right.
                                            mark(ls.second_pass.region.plane, 200, 110);
                                        },
                                        {},
                                        1,
                                        UiRole::Stats,
                                        AnchorKind::Corner,
                                        {100, 60, 201, 111},
                                        true,
                                        true,
                                        0.0f,
                                        true},
                                    NodeCase{
                                        "WindowZeroPanel",
                                        [](game::ScreenClasses&, ppu::LineState& ls) {
                                            // A window 0 panel in slot 1 gives a modal notice
                                            // bounded by the panel rectangle.
                                            region(ls, ppu::kRegionWindow0Panel, {16, 32, 224, 96});
                                        },
                                        {},
                                        1,
                                        UiRole::Notice,
                                        AnchorKind::Modal,
                                        {16, 32, 224, 96}},
                                    NodeCase{"BattleMenu",
                                             [](game::ScreenClasses& s, ppu::LineState& ls) {
                                                 // Battle layout plus a shown window turns the slot 1
                                                 // menu into a service menu; it keeps its rect and
                                                 // anchors at the bottom-left corner.
                                                 s.battle_layout = 1;
                                                 s.window_shown = 1;
                                                 region(ls, ppu::kRegionMenu, {120, 8, 232, 60});
                                             },
                                             {},
                                             1,
                                             UiRole::ServiceMenu,
                                             AnchorKind::Corner,
                                             {120, 8, 232, 60},
                                             false,
                                             true},
                                    NodeCase{"RegionNotPresent",
                                             [](game::ScreenClasses&, ppu::LineState& ls) {
                                                 // Same kind and rect as the menu cases, but with
                                                 // present cleared slot 1 stays empty.
                                                 region(ls, ppu::kRegionMenu, {40, 8, 100, 60});
                                                 ls.second_pass.region.present = 0;
                                             },
                                             {},
                                             1,
                                             std::nullopt}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Click target ------------------------------------------------------------------

Node node_with(UiRole role) {
    // Minimal node with only its role set; pick_node is expected to look at roles and slot
    // positions only.
    Node n;
    n.role = role;
    return n;
}

// pick_node returns a flag and a slot index; the flag is set only when a notice or dialogue is
// chosen.
TEST(ScenePick, PrefersNoticesThenDialogue) {
    struct Case {
        std::array<std::optional<UiRole>, 4> roles;
        // Expected pick as a (found, slot) pair.
        std::pair<bool, u64> expected;
    };
    const std::array<Case, 6> cases{{
        {{UiRole::Dialogue, UiRole::Notice, std::nullopt, std::nullopt}, {true, 1}},
        {{UiRole::Notice, UiRole::Dialogue, std::nullopt, std::nullopt}, {true, 0}},
        {{UiRole::Dialogue, UiRole::Stats, UiRole::Dialogue, std::nullopt}, {true, 2}},
        {{std::nullopt, UiRole::Stats, UiRole::ActionMenu, std::nullopt}, {false, 1}},
        {{std::nullopt, std::nullopt, std::nullopt, UiRole::Funds}, {false, 3}},
        {{std::nullopt, std::nullopt, std::nullopt, std::nullopt}, {false, 2}},
    }};
    // Each case builds a fresh scene with only the listed slots filled, leaving the others empty.
    for (const Case& c : cases) {
        Scene scene;
        for (std::size_t i = 0; i < 4; ++i) {
            if (c.roles[i]) scene.nodes[i] = node_with(*c.roles[i]);
        }
        // Per the table: a notice wins in either slot; with no notice the later dialogue (slot 2
        // over slot 0) wins; without either the first filled slot is returned unflagged; an empty
        // scene returns slot 2 unflagged.
        EXPECT_EQ(scene.pick_node(), c.expected);
    }
}

// ---- Fitted zoom -------------------------------------------------------------------

TEST(NodeFit, ScaleStaysOnScreen) {
    // NaN and infinity stand in for broken requests and room; the table expects them to fall back
    // to 1 or to the 0.5 floor.
    constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
    constexpr float kInf = std::numeric_limits<float>::infinity();
    struct Case {
        AnchorKind kind;
        bool right;
        float vertical;
        Bounds bounds;
        float requested;
        float available;
        float expected;
    };
    // Worked numbers: right edge {40,0,240,40} spans 200 columns, so 300/200 = 1.5; a bottom box
    // from y0 = 100 is capped at 2, one from y0 = 40 spans 120 rows and expects 160/120; modal
    // {0,80,100,150} has 160 - 80 = 80 rows of room for 70 rows of box, so 80/70; the centred box
    // expects a doubled extent of 160, so 300/160.
    const std::array<Case, 10> cases{{
        // A small box fits any request up to 2.
        {AnchorKind::Edge, false, 0.0f, {0, 0, 60, 40}, 5.0f, 480.0f, 2.0f},
        {AnchorKind::Edge, false, 0.0f, {0, 0, 60, 40}, kNan, 480.0f, 1.0f},
        {AnchorKind::Edge, false, 0.0f, {0, 0, 60, 40}, kInf, 480.0f, 1.0f},
        // Attached to the right: the extent runs from x0 to the right edge.
        {AnchorKind::Edge, true, 0.0f, {40, 0, 240, 40}, 2.0f, 300.0f, 1.5f},
        // At the bottom: the extent runs from y0 down.
        {AnchorKind::Edge, false, 160.0f, {0, 100, 60, 160}, 2.0f, 480.0f, 2.0f},
        {AnchorKind::Edge, false, 160.0f, {0, 40, 60, 160}, 2.0f, 480.0f, 160.0f / 120.0f},
        // Centred: twice the farther half-extent.
        {AnchorKind::Center, false, 0.0f, {100, 70, 200, 90}, 2.0f, 300.0f, 300.0f / 160.0f},
        // Modal: the room below y0.
        {AnchorKind::Modal, false, 0.0f, {0, 80, 100, 150}, 2.0f, 480.0f, 80.0f / 70.0f},
        // Never below 0.5, whatever the room.
        {AnchorKind::Corner, false, 0.0f, {0, 0, 240, 160}, 2.0f, 10.0f, 0.5f},
        {AnchorKind::Corner, false, 0.0f, {0, 0, 240, 160}, 0.1f, kNan, 0.5f},
    }};
    // Each case only sets the anchor fields and bounds that fit_scale reads, on an otherwise
    // default node.
    for (const Case& c : cases) {
        Node n;
        n.anchor.kind = c.kind;
        n.anchor.right = c.right;
        n.anchor.vertical = c.vertical;
        n.bounds = c.bounds;
        // The kind and request are streamed on failure, since several cases share the same bounds.
        EXPECT_FLOAT_EQ(n.fit_scale(c.requested, c.available), c.expected)
            << static_cast<int>(c.kind) << " " << c.requested;
    }
}

// ---- Visible part of a plane ----------------------------------------------------------

TEST(OpaqueBounds, MeasuresTheVisibleTexels) {
    // Two planes where the second takes precedence; both start empty.
    ppu::Plane a, b;
    empty_plane(a);
    empty_plane(b);
    // Two empty planes have no visible part, so no rectangle is returned.
    EXPECT_FALSE(opaque_bounds(a, b));
    // A texel that only dims the world is visible too.
    mark(a, -120, 0, ppu::SidePixel{0, 0, 8});
    // Bounds are in mark's coordinates: the texel at x = -120 gives {-120,0,-119,1}, one past it
    // on each axis.
    EXPECT_EQ(opaque_bounds(a, b), (ppu::Rect{-120, 0, -119, 1}));
    // A texel at the far corner (359,159) widens the box to end at {360,160}.
    mark(a, 359, 159);
    EXPECT_EQ(opaque_bounds(a, b), (ppu::Rect{-120, 0, 360, 160}));
    // The second plane wins as soon as it shows anything.
    mark(b, 10, 20);
    // Once the second plane shows one texel, its box {10,20,11,21} is returned alone and the first
    // plane's wider box is dropped.
    EXPECT_EQ(opaque_bounds(a, b), (ppu::Rect{10, 20, 11, 21}));
    // Colour alone is not visibility.
    ppu::Plane c;
    empty_plane(c);
    mark(c, 5, 5, ppu::SidePixel{0x7FFF, 0, 16});
    // Paired with a default-constructed second plane, the colour-only texel still gives no
    // rectangle.
    EXPECT_FALSE(opaque_bounds(c, ppu::Plane{}));
}

}  // namespace
}  // namespace zolvak::game
