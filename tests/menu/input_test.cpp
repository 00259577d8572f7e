// Layouts, hit-testing, pointer presses, wheel turns, tabs and captures.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "menu/menu.hpp"

namespace zolvak::menu {
namespace {

using K = ItemKind;
using A = MenuAction;

// Packs the settings group into the event's byte payload, so each comparison checks the group as
// well as the kind.
MenuEvent setting(SettingGroup g) {
    return {MenuEventKind::SettingChanged, static_cast<u8>(g)};
}
// Carries the tab index in the payload. In these tests 0 goes with the keyboard page, 1 with the
// gamepad page and 2 with the mouse-and-keyboard page.
MenuEvent input_mode(u8 tab) {
    return {MenuEventKind::InputMode, tab};
}

// Pins compute's output exactly, so any change to the sizing arithmetic fails here. The panel is
// centred and rounded down: 8 rows at 1280x720 give width 480 at x (1280-480)/2 = 400 and height
// 588 at y (720-588)/2 = 66. For 10 rows at 800x600, y is (600-497)/2 = 51. At 16 rows only 6 fit.
// A 0x0 window still yields padding 6, row height 12 and one visible row, not zero.
TEST(MenuLayouts, ExactRectangles) {
    struct Case {
        std::size_t rows;
        u32 w, h;
        MenuLayout want;  // x, y, width, height, padding, row_height, rows_top, visible_rows
    };
    const Case cases[] = {
        {8, 1280, 720, {400, 66, 480, 588, 30, 66, 96, 8}},
        {8, 100, 100, {6, 8, 88, 84, 6, 12, 14, 6}},
        {16, 1280, 720, {256, 33, 768, 654, 30, 66, 186, 6}},
        {2, 560, 480, {24, 131, 512, 218, 20, 44, 241, 2}},
        {10, 800, 600, {80, 51, 640, 497, 25, 55, 138, 7}},
        {8, 0, 0, {0, 0, 0, 0, 6, 12, 6, 1}},
    };
    // Tags each failure with the row count and size, so the failing table entry can be identified.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rows << " rows at " << c.w << "x" << c.h);
        EXPECT_EQ(MenuLayout::compute(c.rows, c.w, c.h), c.want);
    }
}

// option_list_layout scrolls the list to keep the highlighted option in view and writes the scroll
// back into list_scroll. The mission list shows 17 rows of 40 in a 692-pixel panel (692/40 rounds
// down to 17). Highlight 404, the last option, scrolls to 404-17+1 = 388. Highlight 10 lies above
// that window, so it becomes the top row.
TEST(MenuLayouts, OptionListFollowsHighlight) {
    Menu m = Menu::create(true);
    m.open_options(MenuItem{K::MissionId}, AvSettings{});
    OptionListLayout want{480, 14, 320, 692, 17, 0, 40, true};
    EXPECT_EQ(m.option_list_layout(1280, 720), want);
    m.list_highlight = 404;
    want.scroll = 388;
    EXPECT_EQ(m.option_list_layout(1280, 720), want);
    EXPECT_EQ(m.list_scroll, 388u);
    m.list_highlight = 10;
    want.scroll = 10;
    EXPECT_EQ(m.option_list_layout(1280, 720), want);

    // Darken has fewer options, so its panel is shorter and re-centred: (720-492)/2 = 114, with 12
    // rows. The trailing flag is clear for Darken and set for the long mission list.
    m.open_options(MenuItem{K::Darken}, AvSettings{});
    EXPECT_EQ(m.option_list_layout(1280, 720),
              (OptionListLayout{480, 114, 320, 492, 12, 0, 40, false}));
    // A small window: rows at their 14-pixel floor.
    EXPECT_EQ(m.option_list_layout(200, 100), (OptionListLayout{10, 9, 180, 82, 5, 0, 14, true}));
}

// One probe in a 1280x720 window: page and selection set up the menu, and row is the expected item
// index, or empty for a miss.
struct HitCase {
    MenuPage page;
    u32 selection;
    u32 x, y;
    std::optional<u32> row;
};

class MenuItemAt : public testing::TestWithParam<HitCase> {};

// Page and selection are assigned directly, without push_page. Selection matters because item_at
// scrolls a long page to show the selected row, and that decides which row lies under the point.
TEST_P(MenuItemAt, Edges) {
    const HitCase& c = GetParam();
    Menu m = Menu::create(true);
    m.page = c.page;
    m.selection = c.selection;
    EXPECT_EQ(m.item_at(c.x, c.y, 1280, 720), c.row);
}

// Root at 1280x720: rows x 402..877, y from 94 in steps of 66. Video: seven of
// ten rows visible, "Back" (row 9) scrolled into view at y 560..625 and hit
// only right of x 796. Keyboard: BACK button 796..993 x 597..656.
INSTANTIATE_TEST_SUITE_P(
    Tables, MenuItemAt,
    testing::Values(
        HitCase{MenuPage::Root, 0, 402, 94, 0}, HitCase{MenuPage::Root, 0, 401, 94, {}},
        HitCase{MenuPage::Root, 0, 877, 94, 0}, HitCase{MenuPage::Root, 0, 878, 94, {}},
        HitCase{MenuPage::Root, 0, 500, 93, {}}, HitCase{MenuPage::Root, 0, 500, 159, 0},
        HitCase{MenuPage::Root, 0, 500, 160, 1}, HitCase{MenuPage::Root, 0, 500, 621, 7},
        HitCase{MenuPage::Root, 0, 500, 622, {}}, HitCase{MenuPage::Video, 9, 796, 560, 9},
        HitCase{MenuPage::Video, 9, 795, 560, {}}, HitCase{MenuPage::Video, 9, 1021, 625, 9},
        HitCase{MenuPage::Video, 9, 1022, 560, {}}, HitCase{MenuPage::Video, 9, 300, 559, 8},
        HitCase{MenuPage::Video, 0, 300, 164, 0}, HitCase{MenuPage::Keyboard, 0, 796, 597, 15},
        HitCase{MenuPage::Keyboard, 0, 993, 656, 15}, HitCase{MenuPage::Keyboard, 0, 795, 597, {}},
        HitCase{MenuPage::Keyboard, 0, 994, 597, {}}, HitCase{MenuPage::Keyboard, 0, 796, 657, {}},
        HitCase{MenuPage::Keyboard, 0, 300, 184, 0}, HitCase{MenuPage::Keyboard, 0, 300, 579, 5}));

// item_at also stores the scroll it used in row_scroll. Selecting row 14 with six rows visible
// scrolls to 14-6+1 = 9, so the first list row at y 184 is row 9.
TEST(MenuPointer, RowScrollFollowsSelection) {
    Menu m = Menu::create(true);
    m.page = MenuPage::Gamepad;
    m.selection = 14;  // Mod Menu, below the six visible rows
    EXPECT_EQ(m.item_at(300, 184, 1280, 720), 9u);
    EXPECT_EQ(m.row_scroll, 9u);
    // The BACK button is outside the list and leaves it where it is.
    m.selection = 16;
    // row_scroll is still 9 from the previous call, so the same point hits row 9 again.
    EXPECT_EQ(m.item_at(300, 184, 1280, 720), 9u);
    // Row 0 lies above the window, so the list scrolls back to the top.
    m.selection = 0;
    EXPECT_EQ(m.item_at(300, 184, 1280, 720), 0u);
    EXPECT_EQ(m.row_scroll, 0u);
}

TEST(MenuPointer, TabBar) {
    // Keyboard page at 1280x720: tab bar y 129..183, x 286..993, thirds of 708.
    struct Case {
        u32 x, y;
        MenuPage page;
        MenuEvent event;
    };
    const Case cases[] = {
        {286, 129, MenuPage::Keyboard, input_mode(0)},
        {521, 183, MenuPage::Keyboard, input_mode(0)},
        {522, 129, MenuPage::Gamepad, input_mode(1)},
        {993, 129, MenuPage::MouseKeyboard, MenuEvent::none()},
        {522, 128, MenuPage::Keyboard, MenuEvent::none()},
        {285, 129, MenuPage::Keyboard, MenuEvent::none()},
    };
    // A fresh menu per case, so a page switch in one case cannot leak into the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
        Menu m = Menu::create(true);
        AvSettings av;
        m.page = MenuPage::Keyboard;
        EXPECT_EQ(m.pointer(c.x, c.y, 1280, 720, true, av), c.event);
        EXPECT_EQ(m.page, c.page);
    }
}

// The first multiplier button spans 636..723 and the second starts at 726. A press at 725, in the
// gap, gives the same 1.5 as the first button. x 753 is the last pixel of the first audio-mode
// button (636+118-1). A primary press on Volume changes nothing, while a secondary press lowers it
// to 0.9.
TEST(MenuPointer, PressesOnRows) {
    // Audio and fast-forward pages at 1280x720: row 0 at y 296..361, row 1 at
    // 362..427. Multiplier buttons 88 wide from x 636, 2 apart; audio-mode
    // buttons 118 wide from x 636.
    struct Case {
        const char* name;
        MenuPage page;
        u32 x, y;
        bool primary;
        MenuEvent event;
        // Turns a default AvSettings into the expected result. A no-op means the press must leave
        // every setting at its default.
        void (*after)(AvSettings&);
        bool list_open;
    };
    const Case cases[] = {
        {"VolumeSecondaryLowers", MenuPage::Audio, 600, 300, false, setting(SettingGroup::Audio),
         [](AvSettings& a) { a.audio_volume = 0.9f; }, false},
        {"VolumePrimaryAtTop", MenuPage::Audio, 600, 300, true, MenuEvent::none(),
         [](AvSettings&) {}, false},
        {"EnhancedPrimaryToggles", MenuPage::Audio, 600, 362, true, setting(SettingGroup::Audio),
         [](AvSettings& a) { a.audio_enhanced = true; }, false},
        {"SecondMultiplierButton", MenuPage::FastForward, 726, 300, true,
         setting(SettingGroup::FastForward), [](AvSettings& a) { a.ff_speed = 2.0f; }, false},
        {"FirstMultiplierButton", MenuPage::FastForward, 636, 300, true,
         setting(SettingGroup::FastForward), [](AvSettings& a) { a.ff_speed = 1.5f; }, false},
        {"GapStepsRight", MenuPage::FastForward, 725, 300, true, setting(SettingGroup::FastForward),
         [](AvSettings& a) { a.ff_speed = 1.5f; }, false},
        {"FastAudioButton", MenuPage::FastForward, 876, 362, true,
         setting(SettingGroup::FastForward), [](AvSettings& a) { a.ff_audio = "fast"; }, false},
        {"NormalAudioButton", MenuPage::FastForward, 753, 362, true,
         setting(SettingGroup::FastForward), [](AvSettings& a) { a.ff_audio = "normal"; }, false},
        {"BackSecondaryCancels", MenuPage::Audio, 900, 430, false, MenuEvent::none(),
         [](AvSettings&) {}, false},
        {"SecondaryOutsideCancels", MenuPage::Root, 10, 10, false,
         MenuEvent{MenuEventKind::Resume, 0}, [](AvSettings&) {}, false},
        {"PrimaryOutsideIgnored", MenuPage::Root, 10, 10, true, MenuEvent::none(),
         [](AvSettings&) {}, false},
    };
    // Each case starts from root and pushes its page, so the stack holds exactly one entry before
    // the press.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Menu m = Menu::create(true);
        m.push_page(c.page);
        AvSettings av;
        AvSettings expected;
        c.after(expected);
        EXPECT_EQ(m.pointer(c.x, c.y, 1280, 720, c.primary, av), c.event);
        EXPECT_EQ(av, expected);
        EXPECT_EQ(m.open_list.has_value(), c.list_open);
    }
}

TEST(MenuPointer, OptionListPresses) {
    Menu m = Menu::create(true);
    AvSettings av;
    m.push_page(MenuPage::Video);
    // Darken is row 4: y 428..493 at 1280x720.
    EXPECT_EQ(m.pointer(600, 430, 1280, 720, true, av), MenuEvent::none());
    // A primary press on a row that has options opens its list instead of changing the value, and
    // moves the selection to that row.
    ASSERT_EQ(m.open_list, MenuItem{K::Darken});
    EXPECT_EQ(m.selection, 4u);
    // List at x 480..799, y 114, rows of 40 from y 120; row 6 is "0.5".
    EXPECT_EQ(m.row_hit(480, 119, 1280, 720), std::nullopt);
    EXPECT_EQ(m.row_hit(800, 120, 1280, 720), std::nullopt);
    EXPECT_EQ(m.row_hit(799, 120 + 6 * 40, 1280, 720), 6u);
    EXPECT_EQ(m.row_hit(480, 120 + 12 * 40, 1280, 720), std::nullopt);
    // A press on an option applies it, reports a Video change and closes the list in one step.
    EXPECT_EQ(m.pointer(799, 120 + 6 * 40, 1280, 720, true, av), setting(SettingGroup::Video));
    EXPECT_EQ(av.video_darken, "0.5");
    EXPECT_FALSE(m.open_list.has_value());

    // Secondary press and a press beside the list close it unchanged.
    for (bool primary : {false, true}) {
        // Reopen every round, because each press below closes the list.
        m.open_options(MenuItem{K::Darken}, av);
        // The secondary press at (600, 300) lands inside the list, and the primary press at x 10
        // lands left of it. Both close the list without applying anything.
        EXPECT_EQ(m.pointer(primary ? 10 : 600, 300, 1280, 720, primary, av), MenuEvent::none());
        EXPECT_FALSE(m.open_list.has_value());
        EXPECT_EQ(av.video_darken, "0.5");
    }
}

// The strip maps y linearly onto the 405 options, rounding down. y 20 gives 0, y 699 gives 404,
// and y 359 gives 201. Points one pixel outside the strip in any direction miss.
TEST(MenuPointer, MissionListScrollbar) {
    Menu m = Menu::create(true);
    AvSettings av;
    m.open_options(MenuItem{K::MissionId}, av);
    // Strip x 786..799, y 20..699 over a 692-pixel list at y 14.
    struct Case {
        u32 x, y;
        std::optional<u32> option;
    };
    const Case cases[] = {{786, 20, 0},   {799, 699, 404}, {790, 359, 201}, {785, 359, {}},
                          {800, 359, {}}, {790, 19, {}},   {790, 700, {}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
        EXPECT_EQ(m.list_scrollbar_hit(c.x, c.y, 1280, 720), c.option);
    }
    // A press on the strip moves the highlight and keeps the list open; the
    // rows stop short of the strip.
    EXPECT_EQ(m.pointer(790, 699, 1280, 720, true, av), MenuEvent::none());
    // The highlight jumps to the mapped option. The list stays open so the user can still confirm
    // it.
    EXPECT_EQ(m.list_highlight, 404u);
    EXPECT_TRUE(m.open_list.has_value());
    // Option rows end at x 785, so a point there hits the top visible row, which is whatever
    // list_scroll became after the jump.
    EXPECT_EQ(m.row_hit(785, 20, 1280, 720), m.list_scroll);
    EXPECT_EQ(m.row_hit(786, 20, 1280, 720), std::nullopt);
}

// One wheel notch down moves both the highlight and the scroll by 3. Both stop at the last index,
// 404, and do not wrap. Up from highlight 2 and scroll 1 clamps both at 0.
TEST(MenuWheel, ListMovesByThreeAndStops) {
    Menu m = Menu::create(true);
    AvSettings av;
    m.open_options(MenuItem{K::MissionId}, av);
    EXPECT_EQ(m.scroll(false, av), MenuEvent::none());
    EXPECT_EQ(m.list_highlight, 3u);
    EXPECT_EQ(m.list_scroll, 3u);
    for (int i = 0; i < 200; ++i) m.scroll(false, av);
    EXPECT_EQ(m.list_highlight, 404u);
    EXPECT_EQ(m.list_scroll, 404u);
    m.list_highlight = 2;
    m.list_scroll = 1;
    m.scroll(true, av);
    EXPECT_EQ(m.list_highlight, 0u);
    EXPECT_EQ(m.list_scroll, 0u);
    // Without a list the wheel moves the selection.
    Menu r = Menu::create(true);
    // With no list open, wheel up moves the page selection instead and wraps from row 0 to the
    // last root row, 7.
    EXPECT_EQ(r.scroll(true, av), MenuEvent::none());
    EXPECT_EQ(r.selection, 7u);
}

// Confirm opens the list highlighted on the current value, which is option 3. In the list, Right
// moves the highlight like Down, so 3 becomes 5. Confirm then applies option 5 and closes the
// list.
TEST(MenuActions, ListKeysWrapAndConfirm) {
    Menu m = Menu::create(true);
    AvSettings av;
    m.push_page(MenuPage::Video);
    m.selection = 1;  // Aspect, "16:9" is option 3
    m.action(A::Confirm, av);
    ASSERT_EQ(m.open_list, MenuItem{K::Aspect});
    EXPECT_EQ(m.list_highlight, 3u);
    m.action(A::Right, av);
    m.action(A::Down, av);
    EXPECT_EQ(m.list_highlight, 5u);
    EXPECT_EQ(m.action(A::Confirm, av), setting(SettingGroup::Video));
    EXPECT_EQ(av.video_aspect, "21:9");
    EXPECT_FALSE(m.open_list.has_value());

    // Reopening highlights the stored value again. Forcing 0 and pressing Up shows the wrap to
    // option 6, the last of seven.
    m.action(A::Confirm, av);
    m.list_highlight = 0;
    m.action(A::Up, av);
    EXPECT_EQ(m.list_highlight, 6u);
    EXPECT_EQ(m.action(A::Cancel, av), MenuEvent::none());
    EXPECT_FALSE(m.open_list.has_value());
    EXPECT_EQ(av.video_aspect, "21:9");
    EXPECT_EQ(m.page, MenuPage::Video);  // Cancel closed only the list
}

// On a fresh menu debug tools are on, so Win current battle reports an event. After Left on row 0
// turns them off, that row only sets a status message. Unlock characters always writes its locked
// message, and the Status row leaves the message alone.
TEST(MenuActions, DeveloperPage) {
    Menu m = Menu::create(true);
    AvSettings av;
    m.open_developer_tools();
    m.selection = 1;  // Win current battle
    EXPECT_EQ(m.action(A::Confirm, av), (MenuEvent{MenuEventKind::WinBattle, 0}));
    m.selection = 0;
    m.action(A::Left, av);
    EXPECT_FALSE(m.debug_tools);
    m.selection = 1;
    EXPECT_EQ(m.action(A::Confirm, av), MenuEvent::none());
    EXPECT_EQ(m.status, "Enable debug tools first");
    m.selection = 2;
    m.action(A::Confirm, av);
    EXPECT_EQ(m.status, "Not validated - locked");
    m.selection = 5;
    m.action(A::Confirm, av);  // Status does nothing
    EXPECT_EQ(m.status, "Not validated - locked");

    // The mission number wraps both ways within 1..405: Left from 1 gives 405, and Right from 405
    // gives 1.
    m.selection = 3;
    m.action(A::Left, av);
    EXPECT_EQ(m.mission, 405);
    m.action(A::Right, av);
    EXPECT_EQ(m.mission, 1);
    m.action(A::Right, av);
    EXPECT_EQ(m.mission, 2);
    // The list highlight is the mission number minus one, so mission 2 highlights 1 and option 41
    // confirms as mission 42. None of these rows touch AvSettings.
    m.action(A::Confirm, av);
    ASSERT_EQ(m.open_list, MenuItem{K::MissionId});
    EXPECT_EQ(m.list_highlight, 1u);
    m.list_highlight = 41;
    EXPECT_EQ(m.action(A::Confirm, av), MenuEvent::none());
    EXPECT_EQ(m.mission, 42);
    EXPECT_EQ(av, AvSettings{});
}

// Right on the Input row goes straight to the remembered tab's page at row 0. It pushes only the
// root entry, so the stack holds one entry.
TEST(MenuTabs, SwitchingAndMouseKeyboardMode) {
    Menu m = Menu::create(true);
    AvSettings av;
    // Right on "Input" with the gamepad tab remembered.
    m.input_tab = 1;
    m.selection = 5;
    EXPECT_EQ(m.action(A::Right, av), input_mode(1));
    EXPECT_EQ(m.page, MenuPage::Gamepad);
    EXPECT_EQ(m.selection, 0u);
    ASSERT_EQ(m.stack.size(), 1u);

    // The mouse-and-keyboard tab while that mode is off: shown, no event.
    EXPECT_EQ(m.action(A::Right, av), MenuEvent::none());
    EXPECT_EQ(m.page, MenuPage::MouseKeyboard);
    // Its first row toggles the mode.
    EXPECT_EQ(m.action(A::Left, av), input_mode(2));
    EXPECT_TRUE(m.mouse_keyboard);
    EXPECT_EQ(m.input_tab, 2);

    // With the mode on the keyboard tab is skipped both ways.
    m.selection = 3;
    // Between tabs the row is kept (3 stays 3). With the mode on, the keyboard tab is skipped both
    // ways, so Left from the gamepad wraps to tab 2.
    EXPECT_EQ(m.action(A::Right, av), input_mode(1));
    EXPECT_EQ(m.page, MenuPage::Gamepad);
    EXPECT_EQ(m.selection, 3u);
    EXPECT_EQ(m.action(A::Right, av), input_mode(2));
    EXPECT_EQ(m.page, MenuPage::MouseKeyboard);
    EXPECT_EQ(m.action(A::Left, av), input_mode(1));
    EXPECT_EQ(m.action(A::Left, av), input_mode(2));
    EXPECT_EQ(m.action(A::Confirm, av), MenuEvent::none());  // row 3: a binding capture
    // Clearing bind_target ends the capture by hand so the test can continue.
    m.bind_target.reset();
    m.selection = 0;
    // Turning the mode off from row 0 reports tab 0. Selecting a tab replaces the current page, so
    // the stack stays at one entry.
    EXPECT_EQ(m.action(A::Confirm, av), input_mode(0));
    EXPECT_FALSE(m.mouse_keyboard);
    EXPECT_EQ(m.select_tab(0), input_mode(0));
    EXPECT_EQ(m.stack.size(), 1u);

    // Mode on: the keyboard tab refuses.
    m.mouse_keyboard = true;
    m.page = MenuPage::Gamepad;
    EXPECT_EQ(m.select_tab(0), MenuEvent::none());
    EXPECT_EQ(m.page, MenuPage::Gamepad);
}

// The gamepad page has 17 rows and the keyboard page 16. Switching from gamepad row 16 (Back)
// lands on keyboard row 15, which is also Back, instead of an out-of-range row.
TEST(MenuTabs, BackRowSurvivesShorterPage) {
    Menu m = Menu::create(true);
    AvSettings av;
    m.select_tab(1);
    m.selection = 16;  // Back on the gamepad page
    EXPECT_EQ(m.action(A::Left, av), input_mode(0));
    EXPECT_EQ(m.page, MenuPage::Keyboard);
    EXPECT_EQ(m.selection, 15u);
    EXPECT_EQ(m.items()[m.selection].kind, K::Back);
}

// Confirm on a binding row starts a capture whose target depends on page and row. On the
// mouse-and-keyboard page the mode toggle shifts every binding down one, so row 13 is Zoom In
// there but Zoom Out on the keyboard page. is_pad_target holds only for gamepad-page targets.
TEST(MenuCapture, TargetsAndFrozenInput) {
    struct Case {
        MenuPage page;
        u32 row;
        BindTarget target;
        // Compared only for the two plain-button targets. Other rows list A, but the loop skips
        // the check for them.
        GbaButton key;
    };
    const Case cases[] = {
        {MenuPage::Keyboard, 0, BindTarget::KeyboardButton, GbaButton::A},
        {MenuPage::Keyboard, 2, BindTarget::KeyboardButton, GbaButton::L},
        {MenuPage::MouseKeyboard, 6, BindTarget::KeyboardButton, GbaButton::Select},
        {MenuPage::Gamepad, 9, BindTarget::PadButton, GbaButton::Right},
        {MenuPage::Keyboard, 10, BindTarget::KeyboardFastForward, GbaButton::A},
        {MenuPage::Keyboard, 11, BindTarget::KeyboardFastForwardToggle, GbaButton::A},
        {MenuPage::MouseKeyboard, 13, BindTarget::KeyboardZoomIn, GbaButton::A},
        {MenuPage::Keyboard, 13, BindTarget::KeyboardZoomOut, GbaButton::A},
        {MenuPage::Keyboard, 14, BindTarget::KeyboardMenu, GbaButton::A},
        {MenuPage::Gamepad, 10, BindTarget::PadFastForward, GbaButton::A},
        {MenuPage::Gamepad, 11, BindTarget::PadFastForwardToggle, GbaButton::A},
        {MenuPage::Gamepad, 12, BindTarget::PadZoomIn, GbaButton::A},
        {MenuPage::Gamepad, 13, BindTarget::PadZoomOut, GbaButton::A},
        {MenuPage::Gamepad, 14, BindTarget::PadMenu, GbaButton::A},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << static_cast<int>(c.page) << " row " << c.row);
        Menu m = Menu::create(true);
        AvSettings av;
        m.push_page(c.page);
        m.selection = c.row;
        EXPECT_EQ(m.action(A::Confirm, av), MenuEvent::none());
        ASSERT_EQ(m.bind_target, c.target);
        EXPECT_EQ(is_pad_target(c.target), c.page == MenuPage::Gamepad);
        if (c.target == BindTarget::KeyboardButton || c.target == BindTarget::PadButton) {
            EXPECT_EQ(m.bind_key, c.key);
        }
        // Frozen: nothing moves until play ends the capture.
        for (A a : {A::Up, A::Down, A::Left, A::Right, A::Confirm, A::Cancel}) {
            EXPECT_EQ(m.action(a, av), MenuEvent::none());
        }
        EXPECT_EQ(m.pointer(10, 10, 1280, 720, false, av), MenuEvent::none());
        EXPECT_EQ(m.pointer(522, 129, 1280, 720, true, av), MenuEvent::none());
        EXPECT_EQ(m.scroll(true, av), MenuEvent::none());
        EXPECT_EQ(m.page, c.page);
        EXPECT_EQ(m.selection, c.row);
        EXPECT_EQ(m.bind_target, c.target);
        EXPECT_EQ(av, AvSettings{});
    }
}

// Row 15 on the gamepad page is Default layout and reports its own event kind. Pushing Video then
// stacks a second page above it.
TEST(MenuActions, DefaultLayoutAndValueRowsOnPages) {
    Menu m = Menu::create(true);
    AvSettings av;
    m.push_page(MenuPage::Gamepad);
    m.selection = 15;
    EXPECT_EQ(m.action(A::Confirm, av), (MenuEvent{MenuEventKind::DefaultPadLayout, 0}));
    m.push_page(MenuPage::Video);
    m.selection = 8;  // Vsync: Left and Right toggle, Confirm opens nothing
    // On Vsync, Left flips the flag and Confirm opens no list. On Window mode, Right flips
    // fullscreen, which ends false.
    EXPECT_EQ(m.action(A::Left, av), setting(SettingGroup::Vsync));
    EXPECT_EQ(m.action(A::Confirm, av), MenuEvent::none());
    EXPECT_FALSE(m.open_list.has_value());
    EXPECT_TRUE(av.video_vsync);
    m.selection = 0;  // Window mode: Right toggles
    EXPECT_EQ(m.action(A::Right, av), setting(SettingGroup::WindowMode));
    EXPECT_FALSE(av.video_fullscreen);
}

}  // namespace
}  // namespace zolvak::menu
