// What each overlay panel asks of its motion per frame: the action info box
// follows the game's "A" action marker at the screen's left edge (the
// published host sprites decide when they hold the marker, else OAM), the
// world map's menu follows its slide, and other panels their game window's
// grade.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/bus.hpp"
#include "game/qorv_state.hpp"
#include "session/play_session.hpp"

namespace zolvak::session {
namespace {

using game::UiRole;
using screen::PanelRequest;

constexpr u16 kMarker0 = 0x2000;  // 256 colours, shown
constexpr u16 kMarker2 = 0x0240;  // tile 0x240, priority 0

void oam_entry(core::Bus& bus, u32 i, u16 a0, u16 a1, u16 a2) {
    const u16 attrs[3] = {a0, a1, a2};
    std::memcpy(bus.oam.data() + i * 8, attrs, sizeof attrs);
}

void host_sprite(core::Bus& bus, s32 x, u16 a0, u16 a2) {
    ppu::HostSprite sprite;
    sprite.x = x;
    sprite.attrs = {a0, 0, a2};
    if (!game::qorv_state(bus).sprite_patch.host_list)
        game::qorv_state(bus).sprite_patch.host_list.emplace();
    game::qorv_state(bus).sprite_patch.host_list->push_back(sprite);
}

struct RequestCase {
    const char* name;
    UiRole role;
    std::optional<u8> grade;
    std::function<void(core::Bus&)> setup;
    PanelRequest want;
};

class PanelRequestTest : public ::testing::TestWithParam<RequestCase> {};

TEST_P(PanelRequestTest, FollowsTheGame) {
    const RequestCase& c = GetParam();
    auto bus = std::make_unique<core::Bus>(std::vector<u8>(0x400, 0));
    // Every OAM entry off, so only what a case puts there counts.
    for (u32 i = 0; i < 128; ++i) oam_entry(*bus, i, 0x0200, 0, 0);
    if (c.setup) c.setup(*bus);
    EXPECT_EQ(panel_request(*bus, c.role, c.grade), c.want);
}

const auto kMarkerAtEdge = [](core::Bus& b) { oam_entry(b, 5, kMarker0, 0, kMarker2); };

INSTANTIATE_TEST_SUITE_P(
    Panels, PanelRequestTest,
    ::testing::Values(
        RequestCase{"ActionInfoMarkerAtTheEdge", UiRole::ActionInfo, std::nullopt, kMarkerAtEdge,
                    PanelRequest::Show},
        RequestCase{"ActionInfoMarkerTakesTheWindowHide", UiRole::ActionInfo, 0, kMarkerAtEdge,
                    PanelRequest::Hide},
        RequestCase{"ActionInfoMarkerTakesTheWindowClose", UiRole::ActionInfo, 2, kMarkerAtEdge,
                    PanelRequest::Close},
        RequestCase{"ActionInfoWithoutMarker", UiRole::ActionInfo, 1, {}, PanelRequest::Hide},
        RequestCase{"ActionInfoMarkerAwayFromTheEdge", UiRole::ActionInfo, 1,
                    [](core::Bus& b) { oam_entry(b, 5, kMarker0, 8, kMarker2); },
                    PanelRequest::Hide},
        RequestCase{"ActionInfoMarkerSwitchedOff", UiRole::ActionInfo, 1,
                    [](core::Bus& b) { oam_entry(b, 5, kMarker0 | 0x0200, 0, kMarker2); },
                    PanelRequest::Hide},
        RequestCase{"ActionInfoMarkerDoubleSizeCounts", UiRole::ActionInfo, 1,
                    [](core::Bus& b) { oam_entry(b, 5, kMarker0 | 0x0300, 0, kMarker2); },
                    PanelRequest::Show},
        RequestCase{"ActionInfoMarkerBehindTheMap", UiRole::ActionInfo, 1,
                    [](core::Bus& b) { oam_entry(b, 5, kMarker0, 0, kMarker2 | (2 << 10)); },
                    PanelRequest::Hide},
        RequestCase{"ActionInfoSixteenColourSprite", UiRole::ActionInfo, 1,
                    [](core::Bus& b) { oam_entry(b, 5, 0, 0, kMarker2); }, PanelRequest::Hide},
        RequestCase{"HostSpritesHoldingTheMarkerDecide", UiRole::ActionInfo, 1,
                    [](core::Bus& b) {
                        kMarkerAtEdge(b);
                        host_sprite(b, 3, kMarker0, kMarker2);
                    },
                    PanelRequest::Hide},
        RequestCase{"HostMarkerAtTheEdge", UiRole::ActionInfo, 1,
                    [](core::Bus& b) { host_sprite(b, 0, kMarker0, kMarker2); },
                    PanelRequest::Show},
        RequestCase{"HostSpritesWithoutTheMarkerLeaveItToOam", UiRole::ActionInfo, 1,
                    [](core::Bus& b) {
                        kMarkerAtEdge(b);
                        host_sprite(b, 3, 0, 0x0010);
                    },
                    PanelRequest::Show},
        RequestCase{"WorldMenuSlidingIn", UiRole::NameEntry, 1,
                    [](core::Bus& b) { game::screen_classes(b).world_blink = 1; },
                    PanelRequest::Hide},
        RequestCase{"WorldMenuSlidingOut", UiRole::NameEntry, 1,
                    [](core::Bus& b) { game::screen_classes(b).world_blink = 3; },
                    PanelRequest::Close},
        RequestCase{"WorldMenuStillIgnoresTheGrade", UiRole::NameEntry, 0,
                    [](core::Bus& b) { game::screen_classes(b).world_blink = 2; },
                    PanelRequest::Show},
        RequestCase{
            "DialogueWithoutWindowShows", UiRole::Dialogue, std::nullopt, {}, PanelRequest::Show},
        RequestCase{"MenuWindowHidden", UiRole::ActionMenu, 0, {}, PanelRequest::Hide},
        RequestCase{"MenuWindowShown", UiRole::ActionMenu, 1, {}, PanelRequest::Show},
        RequestCase{"MenuWindowClosing", UiRole::ActionMenu, 2, {}, PanelRequest::Close},
        RequestCase{
            "MenuWindowHalfOpenCloses", UiRole::ServiceContent, 3, {}, PanelRequest::Close}),
    [](const auto& info) { return std::string(info.param.name); });

// How the second interface layer is laid out: a battle window the game
// draws at its own size keeps that size and grows toward the stage's
// inside wherever it stands; a window-0 panel keeps its size; other boxes
// stretch by the player's text-box length and grow leftward on the right.
struct SecondLayerCase {
    const char* name;
    bool battle_window;  // the screen shows a battle window (unscaled)
    u8 kind;
    ppu::Rect rect;
    bool narrow;
    float stretch;
};

constexpr float kLength = 1.5f;
constexpr ppu::Rect kLeftBox{8, 92, 96, 148};
constexpr ppu::Rect kRightBox{144, 92, 232, 148};

class SecondLayer : public ::testing::TestWithParam<SecondLayerCase> {};

TEST_P(SecondLayer, ShapeFromTheScreenRecord) {
    const SecondLayerCase& c = GetParam();
    game::ScreenClasses st;
    ppu::LineState ls;
    st.window_shown = c.battle_window ? 1 : 0;
    ls.second_pass.region.kind = c.kind;
    ls.second_pass.region.present = 1;
    ls.second_pass.region.rect = c.rect;
    st.set_dialogue_size(1.0f, kLength);
    const SecondLayerShape shape = second_layer_shape(ls, st);
    EXPECT_EQ(shape.narrow, c.narrow);
    EXPECT_EQ(shape.stretch, c.stretch);
}

INSTANTIATE_TEST_SUITE_P(
    Panels, SecondLayer,
    ::testing::Values(
        SecondLayerCase{"MenuOnTheLeft", false, ppu::kRegionMenu, kLeftBox, false, kLength},
        SecondLayerCase{"MenuOnTheRight", false, ppu::kRegionMenu, kRightBox, true, kLength},
        SecondLayerCase{"BattleWindowOnTheLeft", true, ppu::kRegionMenu, kLeftBox, true, 1.0f},
        SecondLayerCase{"BattleWindowOnTheRight", true, ppu::kRegionMenu, kRightBox, true, 1.0f},
        SecondLayerCase{"WindowZeroPanel", false, ppu::kRegionWindow0Panel, kLeftBox, false, 1.0f}),
    [](const auto& info) { return std::string(info.param.name); });

// The third interface layer, the status box that a right-hand panel moved
// into the third pass: it grows leftward from a bottom corner and
// rightward from a top one, and its plain picture is the second pass's side
// plane, not the third pass's own.
struct ThirdLayerCase {
    const char* name;
    ppu::Rect rect;
    bool narrow;
};

class ThirdLayer : public ::testing::TestWithParam<ThirdLayerCase> {};

TEST_P(ThirdLayer, ShapeFromTheScreenRecord) {
    const ThirdLayerCase& c = GetParam();
    game::ScreenClasses st;
    ppu::LineState ls;
    st.third_pass.region.kind = ppu::kRegionStatusBox;
    st.third_pass.region.present = 1;
    st.third_pass.region.rect = c.rect;
    const ThirdLayerShape shape = third_layer_shape(ls, st);
    EXPECT_EQ(shape.narrow, c.narrow);
    EXPECT_EQ(shape.reference, &ls.second_pass.side_plane);
}

INSTANTIATE_TEST_SUITE_P(
    Panels, ThirdLayer,
    ::testing::Values(ThirdLayerCase{"BottomRightCorner", {152, 104, 240, 152}, true},
                      ThirdLayerCase{"TopRightCorner", {152, 8, 240, 56}, false},
                      ThirdLayerCase{"BottomLeftCorner", {0, 104, 88, 152}, true},
                      ThirdLayerCase{"TopLeftCorner", {0, 8, 88, 56}, false}),
    [](const auto& info) { return std::string(info.param.name); });

// The scene window of the first pass hangs on the side the game's window
// sprites give (the screen record's panel-right flag), wherever its
// rectangle's halves fall, and on the edge of the half it stands in.
struct DialogueAnchorCase {
    const char* name;
    ppu::Rect rect;
    bool panel_right;
    bool want_right;
    float want_vertical;
};

class DialogueAnchor : public ::testing::TestWithParam<DialogueAnchorCase> {};

TEST_P(DialogueAnchor, SideFromThePanelRightFlag) {
    const DialogueAnchorCase& c = GetParam();
    game::ScreenClasses st;
    st.first_pass.region.kind = ppu::kRegionSceneWindow;
    st.first_pass.region.present = 1;
    st.first_pass.region.rect = c.rect;
    st.panel_right = c.panel_right ? 1 : 0;
    const game::Anchor anchor = dialogue_anchor(st);
    EXPECT_EQ(anchor.kind, game::AnchorKind::Edge);
    EXPECT_EQ(anchor.right, c.want_right);
    EXPECT_FALSE(anchor.bottom);
    EXPECT_EQ(anchor.vertical, c.want_vertical);
}

INSTANTIATE_TEST_SUITE_P(
    Panels, DialogueAnchor,
    ::testing::Values(
        DialogueAnchorCase{"WideWindowWithRightSprites", {8, 104, 240, 152}, true, true, 160.0f},
        DialogueAnchorCase{"RightHalfWithLeftSprites", {128, 104, 232, 152}, false, false, 160.0f},
        DialogueAnchorCase{"LeftHalfWithRightSprites", {8, 8, 112, 56}, true, true, 0.0f},
        DialogueAnchorCase{"LeftHalfWithLeftSprites", {8, 8, 112, 56}, false, false, 0.0f}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zolvak::session
