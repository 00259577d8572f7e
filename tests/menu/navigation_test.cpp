// Pages, their rows and the navigation stack.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "menu/menu.hpp"

namespace zolvak::menu {
namespace {

// Joins the page's captions with '|' and puts none before the first, so an empty page gives an
// empty string.
std::string joined_captions(MenuPage page) {
    std::string out;
    for (const MenuItem& item : page_items(page)) {
        if (!out.empty()) out += '|';
        out += item.caption();
    }
    return out;
}

// A null title means page_title returns no value, as for Root. SwitchRom has a title, but it is
// empty. The keyboard page has 16 rows, the gamepad page adds Default layout for 17, and the
// mouse-and-keyboard page puts its mode toggle first, which shifts every binding index by one.
TEST(MenuPages, RowsAndTitles) {
    const std::string binds =
        "A|B|L|R|Start|Select|Up|Down|Left|Right|Fast Fwd|Toggle Fast Fwd|"
        "Zoom In|Zoom Out|Mod Menu";
    struct Case {
        MenuPage page;
        const char* title;  // nullptr: no title
        std::string rows;
    };
    const Case cases[] = {
        {MenuPage::DeveloperTools, "DEVELOPER TOOLS (EUR)",
         "Debug tools|Win current battle|Unlock characters|Mission ID|Load selected mission|"
         "Status|Resume"},
        {MenuPage::Root, nullptr,
         "Resume|Fast forward|Text Bubbles|Audio|Video|Input|Switch ROM|Exit"},
        {MenuPage::QuitConfirm, "QUIT GAME?", "Yes, exit|No, go back"},
        {MenuPage::SwitchRom, "", "Return to game|Choose ROM..."},
        {MenuPage::FastForward, "FAST FORWARD", "Multiplier|Audio mode|Back"},
        {MenuPage::Audio, "AUDIO SETTINGS", "Volume|Enhanced Audio|Back"},
        {MenuPage::Video, "VIDEO & DISPLAY",
         "Window mode|Aspect|Screen|Brightness|Darken|Response|Grid|Scaling|Vsync|Back"},
        {MenuPage::TextBubbles, "TEXT BUBBLES", "Size|Length|Back"},
        {MenuPage::Keyboard, "CONTROLS & INPUT", binds + "|Back"},
        {MenuPage::Gamepad, "CONTROLS & INPUT", binds + "|Default layout|Back"},
        {MenuPage::MouseKeyboard, "CONTROLS & INPUT", "Mouse & Keyboard|" + binds + "|Back"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.page));
        EXPECT_EQ(joined_captions(c.page), c.rows);
        if (c.title) {
            EXPECT_EQ(page_title(c.page), c.title);
        } else {
            EXPECT_FALSE(page_title(c.page).has_value());
        }
    }
}

// The flag passed to create turns debug tools on. It also picks the Enhanced Audio caption: with
// false the row reads "ENHANCED (RESTART)".
TEST(MenuPages, FreshMenu) {
    Menu m = Menu::create(true);
    EXPECT_EQ(m.page, MenuPage::Root);
    EXPECT_EQ(m.selection, 0u);
    EXPECT_EQ(m.status, "Experimental");
    EXPECT_EQ(m.key_label, "Escape");
    EXPECT_EQ(m.mission, 1);
    EXPECT_TRUE(m.debug_tools);
    EXPECT_TRUE(m.stack.empty());
    EXPECT_FALSE(m.bind_target.has_value());
    EXPECT_EQ(m.row_caption(MenuItem{ItemKind::EnhancedAudio}), "Enhanced Audio");
    EXPECT_EQ(Menu::create(false).row_caption(MenuItem{ItemKind::EnhancedAudio}),
              "ENHANCED (RESTART)");
}

using A = MenuAction;

struct NavCase {
    const char* name;
    bool developer;  // start from open_developer_tools instead of open_root
    std::vector<A> actions;
    MenuPage page;
    u32 selection;
    std::size_t stack;
    // The event returned by the last action.
    MenuEvent last;
};

class MenuNavigation : public testing::TestWithParam<NavCase> {};

// Besides where navigation ends, each case checks that moving through pages never changes
// AvSettings.
TEST_P(MenuNavigation, EndsWhereExpected) {
    const NavCase& c = GetParam();
    Menu m = Menu::create(true);
    AvSettings av;
    if (c.developer) {
        m.open_developer_tools();
    } else {
        m.open_root();
    }
    // Default-constructed, so an empty action list compares against a default event.
    MenuEvent last;
    for (A a : c.actions) last = m.action(a, av);
    EXPECT_EQ(m.page, c.page);
    EXPECT_EQ(m.selection, c.selection);
    EXPECT_EQ(m.stack.size(), c.stack);
    EXPECT_EQ(last, c.last);
    EXPECT_EQ(av, AvSettings{});
}

constexpr MenuEvent kNone{};
// Example trace: Up from row 0 wraps to Exit (row 7). Confirm opens QuitConfirm with No (row 1)
// preselected and one stack entry. Confirming No pops back to root at row 7 with an empty stack.
constexpr MenuEvent kResume{MenuEventKind::Resume, 0};

INSTANTIATE_TEST_SUITE_P(
    Tables, MenuNavigation,
    testing::Values(
        NavCase{"ExitThenNoGoesBackToExitRow",
                false,
                {A::Up, A::Confirm, A::Confirm},
                MenuPage::Root,
                7,
                0,
                kNone},
        NavCase{
            "QuitPagePreselectsNo", false, {A::Up, A::Confirm}, MenuPage::QuitConfirm, 1, 1, kNone},
        NavCase{"YesExitQuits",
                false,
                {A::Up, A::Confirm, A::Up, A::Confirm},
                MenuPage::QuitConfirm,
                0,
                1,
                MenuEvent{MenuEventKind::Quit, 0}},
        NavCase{"RootWrapsUpward", false, {A::Up}, MenuPage::Root, 7, 0, kNone},
        NavCase{"RootWrapsDownward", false, {A::Up, A::Down}, MenuPage::Root, 0, 0, kNone},
        NavCase{"CancelOnRootResumes", false, {A::Down, A::Cancel}, MenuPage::Root, 1, 0, kResume},
        NavCase{"InputTabsThenBackPopsOnce",
                false,
                {A::Down, A::Down, A::Down, A::Down, A::Down, A::Confirm, A::Right, A::Right, A::Up,
                 A::Confirm},
                MenuPage::Root,
                5,
                0,
                kNone},
        NavCase{"VideoBackRowReturnsToVideo",
                false,
                {A::Down, A::Down, A::Down, A::Down, A::Confirm, A::Up, A::Confirm},
                MenuPage::Root,
                4,
                0,
                kNone},
        NavCase{"CancelOnSubPageReturns",
                false,
                {A::Down, A::Down, A::Right, A::Cancel},
                MenuPage::Root,
                2,
                0,
                kNone},
        NavCase{"PageWrapsOverBack",
                false,
                {A::Down, A::Confirm, A::Up},
                MenuPage::FastForward,
                2,
                1,
                kNone},
        NavCase{"SwitchRomReturnToGame",
                false,
                {A::Up, A::Up, A::Confirm, A::Confirm},
                MenuPage::SwitchRom,
                0,
                1,
                kResume},
        NavCase{"ChooseRom",
                false,
                {A::Up, A::Up, A::Confirm, A::Down, A::Confirm},
                MenuPage::SwitchRom,
                1,
                1,
                MenuEvent{MenuEventKind::ChooseRom, 0}},
        NavCase{"DeveloperCancel", true, {A::Cancel}, MenuPage::Root, 0, 0, kNone},
        NavCase{"DeveloperWraps", true, {A::Up}, MenuPage::DeveloperTools, 6, 1, kNone},
        NavCase{
            "DeveloperResume", true, {A::Up, A::Confirm}, MenuPage::DeveloperTools, 6, 1, kResume}),
    [](const testing::TestParamInfo<NavCase>& info) { return info.param.name; });

// back_to_root on a fresh menu lands on Root at row 0.
TEST(MenuStack, BackToRootAndSamePage) {
    Menu m = Menu::create(true);
    m.back_to_root();
    EXPECT_EQ(m.page, MenuPage::Root);
    EXPECT_EQ(m.selection, 0u);

    // Entering the page already shown pushes nothing but resets the row.
    m.push_page(MenuPage::Video);
    m.selection = 3;
    m.row_scroll = 2;
    // Pushing the page already shown adds no stack entry but resets both selection and row_scroll
    // to 0.
    m.push_page(MenuPage::Video);
    EXPECT_EQ(m.stack.size(), 1u);
    EXPECT_EQ(m.selection, 0u);
    EXPECT_EQ(m.row_scroll, 0u);

    // Pages stacked above a non-root entry still unwind to the root entry.
    m.stack = {{4, MenuPage::Root}, {2, MenuPage::Video}};
    m.page = MenuPage::Audio;
    m.back_to_root();
    EXPECT_EQ(m.page, MenuPage::Root);
    EXPECT_EQ(m.selection, 4u);
    EXPECT_TRUE(m.stack.empty());

    // No root entry at all: root, row 0.
    m.stack = {{2, MenuPage::Video}};
    m.page = MenuPage::Audio;
    m.back_to_root();
    EXPECT_EQ(m.page, MenuPage::Root);
    EXPECT_EQ(m.selection, 0u);
}

TEST(MenuStack, OpenRootClearsTransientState) {
    Menu m = Menu::create(true);
    AvSettings av;
    m.push_page(MenuPage::Video);
    m.selection = 4;
    m.action(A::Confirm, av);  // Darken list
    ASSERT_TRUE(m.open_list.has_value());
    m.bind_target = BindTarget::PadMenu;
    m.status = "Not validated - locked";
    m.mission = 9;
    // open_root drops the page stack, the open list and any capture. It keeps the status message
    // and the mission number.
    m.open_root();
    EXPECT_EQ(m.page, MenuPage::Root);
    EXPECT_TRUE(m.stack.empty());
    EXPECT_FALSE(m.open_list.has_value());
    EXPECT_FALSE(m.bind_target.has_value());
    EXPECT_EQ(m.status, "Not validated - locked");
    EXPECT_EQ(m.mission, 9);
}

}  // namespace
}  // namespace zolvak::menu
