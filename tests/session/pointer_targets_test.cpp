// The game's answers to the pointer dispatch, asked through the session's
// hooks on synthetic memory of the second release: each screen the game
// shows answers its own query and no other, and a confirm box found for one
// event is never acted on in the next.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include <fmt/format.h>

#include "game/game_fixture.hpp"
#include "game/guest_mem.hpp"
#include "game/guest_poke.hpp"
#include "game/qorv_addresses.hpp"
#include "game/qorv_roster.hpp"
#include "game/qorv_screens.hpp"
#include "game/qorv_state.hpp"
#include "named_case.hpp"
#include "session/game_controls.hpp"

namespace zolvak::session {
namespace {

using ::zolvak::testing::PrintTo;
using namespace game::testing;
using game::kActiveWindowPointer;
using game::kScreenRoutineWord;

// The game's two-option box: the window object at EWRAM offset `w`, its
// options at (x, y), each `width` + 11 pixels wide.
void confirm_box(core::Bus& bus, u32 w, s16 x, s16 y, u8 width) {
    poke32(bus, kActiveWindowPointer, 0x02000000 + w);
    poke8(bus, 0x02000000 + w + 8, 9);
    poke16(bus, 0x02000000 + w + 0x34, static_cast<u16>(x));
    poke16(bus, 0x02000000 + w + 0x36, static_cast<u16>(y));
    poke8(bus, 0x02000000 + w + 0x43, width);
}

// The party screen with its list object at EWRAM offset 0x4000: `entries`
// rows, six shown from `top`.
void party(core::Bus& bus, u16 entries, u16 top) {
    poke32(bus, kScreenRoutineWord, game::kWorldMapScreen);
    party_list(bus, 0x4000, entries, top, 6);
}

// A 4 x 4 battle map with the unit's four facing arrows around the cursor
// tile (0, 0); `arrows` of them are drawn.
void facing_picker(core::Bus& bus, int arrows) {
    battle_map_layout(bus);
    poke32(bus, 0x02007F14, 0x02020000);
    poke8(bus, 0x02007F18, 4);
    poke8(bus, 0x02007F19, 4);
    for (u32 t = 0; t < 16; ++t) poke8(bus, 0x02020000 + 2 * t, 1);
    struct Arrow {
        u16 x, y, tile;
        bool flip;
    };
    const Arrow all[4] = {
        {100, 60, 309, false}, {116, 60, 309, true}, {100, 68, 313, false}, {116, 68, 313, true}};
    for (int i = 0; i < arrows; ++i) {
        const u32 oam = 0x07000000 + 8 * static_cast<u32>(i);
        poke16(bus, oam, all[i].y);
        poke16(bus, oam + 2, static_cast<u16>(all[i].x | (all[i].flip ? 0x1000 : 0)));
        poke16(bus, oam + 4, all[i].tile);
    }
    for (u32 i = static_cast<u32>(arrows); i < 128; ++i) poke16(bus, 0x07000000 + 8 * i, 0x200);
}

void text_panel(core::Bus& bus) {
    set_layout(bus, 0x0F00, 0xAA03, 0xAC02, 0x2E09, 0x2F08);
    auto entry = [&](s32 row, s32 col, u16 v) {
        poke16(bus, 0x06007800 + static_cast<u32>(2 * (32 * row + col)), v);
    };
    entry(1, 2, 0xC005);
    entry(3, 2, 0xF12B);
    entry(4, 2, 0xF12D);
    entry(1, 12, 0xC405);
    entry(8, 2, 0xC009);
    entry(8, 12, 0xC409);
}

using Answer = std::function<std::string(screen::PointerTargets&)>;

struct TargetCase {
    const char* name;
    std::function<void(core::Bus&)> lay_out;
    Answer ask;
    std::string want;
};

std::string yes(bool b) {
    return b ? "yes" : "no";
}

const Answer kConfirmBox = [](screen::PointerTargets& t) { return yes(t.has_yes_no_box()); };
const Answer kRosterList = [](screen::PointerTargets& t) { return yes(t.has_roster_list()); };
const Answer kFacing = [](screen::PointerTargets& t) { return yes(t.has_facing_picker()); };
const Answer kRosterScreen = [](screen::PointerTargets& t) { return yes(t.is_roster_screen()); };
const Answer kTextPanel = [](screen::PointerTargets& t) { return yes(t.has_text_panel()); };
// The option under native (x, y) of the box just found.
Answer option_at(float x, float y) {
    return [=](screen::PointerTargets& t) {
        t.has_yes_no_box();
        const auto k = t.yes_no_hit({x, y});
        return k ? std::to_string(*k) : std::string("none");
    };
}
const Answer kRosterScroll = [](screen::PointerTargets& t) {
    const auto s = t.roster_scroll_state();
    return s ? fmt::format("{} entries, {} shown from {}", s->entries, s->visible, s->top)
             : std::string("none");
};

// A box at (10, 40) with options 31 pixels wide: option 0 spans x 10-40,
// option 1 x 41-71, both y 40-55.
void box(core::Bus& b) {
    confirm_box(b, 0x4000, 10, 40, 20);
}

const TargetCase kCases[] = {
    {"confirm_box_shown", box, kConfirmBox, "yes"},
    {"no_confirm_box", [](core::Bus&) {}, kConfirmBox, "no"},
    {"confirm_box_second_option", box, option_at(45, 45), "1"},
    {"confirm_box_between_the_rows", box, option_at(45, 60), "none"},
    {"roster_list_of_the_party", [](core::Bus& b) { party(b, 12, 4); }, kRosterList, "yes"},
    {"roster_list_off_the_roster_screens",
     [](core::Bus& b) {
         party(b, 12, 4);
         poke32(b, kScreenRoutineWord, 0x08000001);
     },
     kRosterList, "no"},
    {"roster_scroll_of_the_party", [](core::Bus& b) { party(b, 12, 4); }, kRosterScroll,
     "12 entries, 6 shown from 4"},
    {"no_roster_scroll", [](core::Bus&) {}, kRosterScroll, "none"},
    {"facing_picker_four_arrows", [](core::Bus& b) { facing_picker(b, 4); }, kFacing, "yes"},
    {"facing_picker_three_arrows", [](core::Bus& b) { facing_picker(b, 3); }, kFacing, "no"},
    {"roster_screen_word", [](core::Bus& b) { poke32(b, kScreenRoutineWord, game::kGridScreen); },
     kRosterScreen, "yes"},
    {"other_screen_word", [](core::Bus& b) { poke32(b, kScreenRoutineWord, 0x08000001); },
     kRosterScreen, "no"},
    {"framed_text_panel", text_panel, kTextPanel, "yes"},
    {"no_text_panel", [](core::Bus&) {}, kTextPanel, "no"},
};

class GameTargets : public ::testing::TestWithParam<TargetCase> {};

TEST_P(GameTargets, AnswerFromGuestMemory) {
    const TargetCase& c = GetParam();
    core::Machine& machine = detector_machine(core::ImageRelease::B);
    c.lay_out(machine.bus);
    const std::unique_ptr<GameControls> hooks = make_game_controls(machine, true);
    ASSERT_NE(hooks, nullptr);
    EXPECT_EQ(c.ask(hooks->pointer_targets(machine)), c.want);
}

INSTANTIATE_TEST_SUITE_P(Screens, GameTargets, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Which screen runs, as the door tells the pointer dispatch: the screen
// routine word alone decides, on either release (the dispatch checks the
// release itself).
struct ScreenCase {
    const char* name;
    core::ImageRelease release;
    u32 routine;
    screen::GameScreen want;
};

const ScreenCase kScreenCases[] = {
    {"save_file", core::ImageRelease::B, game::kSaveScreen, screen::GameScreen::SaveFile},
    {"load_file", core::ImageRelease::B, game::kLoadScreen, screen::GameScreen::LoadFile},
    {"load_file_first_release", core::ImageRelease::A, game::kLoadScreen,
     screen::GameScreen::LoadFile},
    {"ring_list", core::ImageRelease::B, game::kRingScreen, screen::GameScreen::RosterList},
    {"world_map_party", core::ImageRelease::B, game::kWorldMapScreen, screen::GameScreen::Roster},
    {"icon_grid", core::ImageRelease::B, game::kGridScreen, screen::GameScreen::Roster},
    {"battle", core::ImageRelease::B, game::kBattleScreen, screen::GameScreen::Other},
    {"thumb_bit_missing", core::ImageRelease::B, game::kSaveScreen & ~1u,
     screen::GameScreen::Other},
    {"cleared", core::ImageRelease::B, 0, screen::GameScreen::Other},
};

class DoorScreens : public ::testing::TestWithParam<ScreenCase> {};

TEST_P(DoorScreens, FromTheScreenRoutineWord) {
    const ScreenCase& c = GetParam();
    core::Machine& machine = detector_machine(c.release);
    poke32(machine.bus, kScreenRoutineWord, c.routine);
    EXPECT_EQ(screen_routine(machine.bus), c.routine);
    EXPECT_EQ(pointer_screen(machine.bus), c.want);
}

INSTANTIATE_TEST_SUITE_P(Screens, DoorScreens, ::testing::ValuesIn(kScreenCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The roster's scrollbar shows while the state pointer names an IWRAM byte
// holding the mark; a stale pointer anywhere else shows none.
struct ScrollbarCase {
    const char* name;
    u32 pointer;
    u8 mark;
    bool want;
};

const ScrollbarCase kScrollbarCases[] = {
    {"marked_iwram_byte", 0x03000100, 3, true}, {"other_value", 0x03000100, 2, false},
    {"last_iwram_byte", 0x03007FFF, 3, true},   {"past_iwram", 0x03008000, 3, false},
    {"in_ewram", 0x02000100, 3, false},         {"cleared", 0, 3, false},
};

class DoorRosterScrollbar : public ::testing::TestWithParam<ScrollbarCase> {};

TEST_P(DoorRosterScrollbar, FromTheStatePointer) {
    const ScrollbarCase& c = GetParam();
    core::Machine& machine = detector_machine(core::ImageRelease::B);
    poke32(machine.bus, game::kRosterStateWord, c.pointer);
    if (c.pointer >= 0x03000000 && c.pointer < 0x03008000) poke8(machine.bus, c.pointer, c.mark);
    EXPECT_EQ(roster_scrollbar_shown(machine.bus), c.want);
}

INSTANTIATE_TEST_SUITE_P(States, DoorRosterScrollbar, ::testing::ValuesIn(kScrollbarCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The battle cursor's cell that the overlay panels follow: the selected
// unit's record holds it, valid only inside the battle map's size.
struct IdentityCase {
    const char* name;
    bool supported;  // the battle mouse's code check passed
    u8 rows, columns;
    u16 row, column;
    std::string want;
};

const IdentityCase kIdentityCases[] = {
    {"cursor_inside_the_map", true, 8, 10, 7, 9, "7,9"},
    {"row_past_the_map", true, 8, 10, 8, 0, "none"},
    {"column_past_the_map", true, 8, 10, 0, 10, "none"},
    {"no_map_size", true, 0, 10, 0, 0, "none"},
    {"map_larger_than_the_game_makes", true, 17, 10, 0, 0, "none"},
    {"unsupported_battle_code", false, 8, 10, 3, 4, "none"},
};

class PanelIdentities : public ::testing::TestWithParam<IdentityCase> {};

TEST_P(PanelIdentities, FromTheSelectedUnitsRecord) {
    const IdentityCase& c = GetParam();
    core::Machine& machine = detector_machine(core::ImageRelease::B);
    core::Bus& bus = machine.bus;
    game::qorv_state(bus).battle_mouse.supported = c.supported;
    poke8(bus, 0x02007F18, c.rows);
    poke8(bus, 0x02007F19, c.columns);
    const u32 record =
        0x02000000 + static_cast<u32>(game::qorv_state(bus).battle_mouse.unit_record);
    poke16(bus, record + 12, c.row);
    poke16(bus, record + 16, c.column);
    const std::unique_ptr<GameControls> hooks = make_game_controls(machine, true);
    ASSERT_NE(hooks, nullptr);
    const screen::PanelIdentity id = hooks->panel_identity(machine);
    EXPECT_EQ(id.valid ? fmt::format("{},{}", id.row, id.column) : std::string("none"), c.want);
}

INSTANTIATE_TEST_SUITE_P(Cursor, PanelIdentities, ::testing::ValuesIn(kIdentityCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The list scrollbar's source: the game's list window open on the battle
// map (shown on panel 1) with its rows, placed on the session's panel.
struct ListSourceCase {
    const char* name;
    bool list;        // a list window object is open
    bool panel;       // the session shows panel 1
    bool backed_out;  // B closed a list and no list was shown since
    std::string want;
};

const ListSourceCase kListSourceCases[] = {
    {"open_list_on_its_panel", true, true, false, "panel 1 rows 4 of 10 from 2 at 120,30-230,150"},
    {"no_list", false, true, false, "none"},
    {"no_panel_for_it", true, false, false, "none"},
    {"backed_out_with_b", true, true, true, "none"},
};

class ListSources : public ::testing::TestWithParam<ListSourceCase> {};

TEST_P(ListSources, FromTheOpenListWindow) {
    const ListSourceCase& c = GetParam();
    core::Machine& machine = detector_machine(core::ImageRelease::B);
    core::Bus& bus = machine.bus;
    battle_map_layout(bus);
    game::screen_classes(bus).status_layout = 1;
    if (c.list) {
        put_list_object(bus, 0x1000,
                        {.column = 3, .width = 8, .visible = 4, .count = 10, .top = 2, .y = 16});
    }
    game::qorv_state(bus).battle_mouse.scroll_bar_hidden = c.backed_out ? 1 : 0;
    game::Scene scene;
    game::Node node;
    node.bounds = {120, 30, 230, 150};
    if (c.panel) scene.nodes[1] = node;
    const std::unique_ptr<GameControls> hooks = make_game_controls(machine, true);
    ASSERT_NE(hooks, nullptr);
    hooks->watch_scene(scene);
    const auto source = hooks->pointer_targets(machine).list_scroll_source();
    const std::string got =
        source ? fmt::format("panel {} rows {} of {} from {} at {},{}-{},{}", source->panel,
                             source->visible, source->entries, source->top, source->rect.x0,
                             source->rect.y0, source->rect.x1, source->rect.y1)
               : std::string("none");
    EXPECT_EQ(got, c.want);
    if (source) {
        EXPECT_TRUE(source->menu_window.has_value()) << "the menu window bounds the bar";
    }
}

INSTANTIATE_TEST_SUITE_P(Lists, ListSources, ::testing::ValuesIn(kListSourceCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Whether a click over the battle panels is the panels': the game's hooks
// hand the dispatch the screen's regions and battle-panel signs, which the
// capture rule reads.
struct CaptureCase {
    const char* name;
    std::function<void(game::ScreenClasses&, ppu::LineState&)> screen;
    std::string want;
};

const CaptureCase kCaptureCases[] = {
    {"bare_picture", [](game::ScreenClasses&, ppu::LineState&) {}, "not captured"},
    {"battle_box", [](game::ScreenClasses& s, ppu::LineState&) { s.battle_layout = 1; },
     "captured on panel 0"},
    {"command_menu", [](game::ScreenClasses& s, ppu::LineState&) { s.command_menu = 1; },
     "captured on panel 0"},
    {"menu_alone", [](game::ScreenClasses& s, ppu::LineState&) { s.menu_only = 1; },
     "captured on panel 0"},
    {"shop_list", [](game::ScreenClasses& s, ppu::LineState&) { s.shop_list = 1; },
     "captured on panel 0"},
    {"window_panel_region",
     [](game::ScreenClasses&, ppu::LineState& ls) {
         ls.second_pass.region.present = 1;
         ls.second_pass.region.kind = ppu::kRegionWindow0Panel;
     },
     "captured on panel 1"},
    {"menu_region",
     [](game::ScreenClasses&, ppu::LineState& ls) {
         ls.second_pass.region.present = 1;
         ls.second_pass.region.kind = ppu::kRegionMenu;
     },
     "captured on panel 1"},
    {"region_not_present",
     [](game::ScreenClasses&, ppu::LineState& ls) {
         ls.second_pass.region.kind = ppu::kRegionMenu;
     },
     "not captured"},
    {"battle_window_shown_unscaled",
     [](game::ScreenClasses& s, ppu::LineState& ls) {
         s.window_shown = 1;
         ls.second_pass.region.present = 1;
         ls.second_pass.region.kind = ppu::kRegionMenu;
     },
     "captured on panel 1, unscaled"},
    {"dialogue_box", [](game::ScreenClasses& s, ppu::LineState&) { s.dialogue_placed = 1; },
     "not captured, dialogue shown"},
};

class PanelCaptures : public ::testing::TestWithParam<CaptureCase> {};

TEST_P(PanelCaptures, FromTheScreenRecord) {
    const CaptureCase& c = GetParam();
    core::Machine& machine = detector_machine(core::ImageRelease::B);
    c.screen(game::screen_classes(machine.bus), machine.bus.line);
    const std::unique_ptr<GameControls> hooks = make_game_controls(machine, true);
    ASSERT_NE(hooks, nullptr);
    screen::PointerContext context;
    hooks->pointer_state(machine, context);
    const screen::PanelCapture got = screen::pointer_capture_test(
        context, context.scene, hooks->pointer_targets(machine).find_menu_window());
    std::string text = got.captured
                           ? fmt::format("captured on panel {}", got.on_second_node ? 1 : 0)
                           : std::string("not captured");
    if (context.window_shown) text += ", unscaled";
    if (context.dialogue_placed) text += ", dialogue shown";
    EXPECT_EQ(text, c.want);
}

INSTANTIATE_TEST_SUITE_P(Battle, PanelCaptures, ::testing::ValuesIn(kCaptureCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The dispatch asks for the box, then hits and chooses on it within one
// event; the next event must find the box again before it can choose.
TEST(GameTargets, ConfirmBoxIsFoundAgainForEachEvent) {
    core::Machine& machine = detector_machine(core::ImageRelease::B);
    box(machine.bus);
    const std::unique_ptr<GameControls> hooks = make_game_controls(machine, true);
    screen::PointerTargets& first = hooks->pointer_targets(machine);
    ASSERT_TRUE(first.has_yes_no_box());
    EXPECT_TRUE(first.yes_no_choose(1, false));
    EXPECT_EQ(machine.bus.ewram[0x4000 + 0x41], 1);

    machine.bus.ewram.fill(0);
    screen::PointerTargets& next = hooks->pointer_targets(machine);
    EXPECT_EQ(next.yes_no_hit({45, 45}), std::nullopt);
    EXPECT_FALSE(next.yes_no_choose(0, true));
    EXPECT_EQ(game::qorv_state(machine.bus).battle_mouse.key_queue.empty(), true);
}

// A press on the facing picker queues A for the game.
TEST(GameTargets, PressAQueuesA) {
    core::Machine& machine = detector_machine(core::ImageRelease::B);
    const std::unique_ptr<GameControls> hooks = make_game_controls(machine, true);
    hooks->pointer_targets(machine).press_a();
    game::KeyQueue queue = game::qorv_state(machine.bus).battle_mouse.key_queue;
    EXPECT_EQ(queue.pop(), std::optional<u16>(game::keys::kA));
    EXPECT_EQ(queue.pop(), std::nullopt);
}

}  // namespace
}  // namespace zolvak::session
