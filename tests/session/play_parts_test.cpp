// The play session's value parts alone: the key state's button words, the
// zoom animation's ease and layout factor, the pads' shortcut edges, the
// frame statistics' slow warning, the overlay menu's key, debounce and what
// its opening drops, and what following the saves' failures reports.
#include <gtest/gtest.h>

#include "session/play_parts.hpp"

namespace zolvak::session {
namespace {

using Clock = std::chrono::steady_clock;

// A tap that is pressed and released between two samples still reads as down until sampled() runs,
// so a short press is not lost; after the sample it is forgotten. settings::kNoKey never reads as
// down.
TEST(KeyState, ATapBetweenSamplesIsSeenOnceThenForgotten) {
    KeyState keys;
    keys.press(40);
    keys.release(40);
    EXPECT_TRUE(keys.down(40));
    keys.sampled();
    EXPECT_FALSE(keys.down(40));
    EXPECT_FALSE(keys.down(settings::kNoKey));
}

// After played(false), meaning an iteration in which no frame ran, the button word keeps 0x3FE
// even though kNoKeysPressed was played next. The press therefore reaches a frame. Only after
// played(true) does the following play() replace the word.
TEST(KeyState, ButtonsOfAnIterationWithoutFramesReachTheNextFrame) {
    KeyState keys;
    keys.play(0x3FE);  // A pressed
    keys.played(false);
    keys.play(kNoKeysPressed);  // released before a frame ran
    EXPECT_EQ(keys.word, 0x3FE);
    keys.played(true);
    keys.play(kNoKeysPressed);
    EXPECT_EQ(keys.word, kNoKeysPressed);
}

// Once suppressed, the word stays masked to kNoKeysPressed on every call while it is still given.
// A single call with kNoKeysPressed ends the suppression, so the next press of the same buttons
// passes through whole.
TEST(KeyState, SuppressedButtonsStayReleasedUntilLetGo) {
    KeyState keys;
    keys.suppress_pressed(0x3FE);  // A held when the menu closed
    EXPECT_EQ(keys.without_suppressed(0x3FE, 0x3FE), kNoKeysPressed);
    EXPECT_EQ(keys.without_suppressed(0x3FE, 0x3FE), kNoKeysPressed);
    EXPECT_EQ(keys.without_suppressed(kNoKeysPressed, kNoKeysPressed), kNoKeysPressed);  // let go
    EXPECT_EQ(keys.without_suppressed(0x3FE, 0x3FE), 0x3FE);
}

// from is the factor before start(), elapsed is the time since start, factor is the expected
// zoom.factor afterwards, and layout is the expected return value of advance().
struct ZoomCase {
    const char* name;
    float from;
    float target;
    double elapsed;  // seconds of a 0.2 s animation
    float factor;
    float layout;
};

class ZoomEase : public testing::TestWithParam<ZoomCase> {};

// The animation starts at the clock's zero time point and is advanced once at start + elapsed with
// a 0.2 s duration. The returned layout factor and the stored factor are checked separately
// because they can differ mid-animation.
TEST_P(ZoomEase, FactorAndLayout) {
    const ZoomCase& c = GetParam();
    ZoomAnimation zoom;
    zoom.factor = c.from;
    const Clock::time_point start{};
    zoom.start(1, start);
    // duration<double> seconds has to be cast to the clock's own tick type before it can be added
    // to a time point; for example, 0.1 becomes the matching count of ticks.
    const auto now = start + std::chrono::duration_cast<Clock::duration>(
                                 std::chrono::duration<double>(c.elapsed));
    EXPECT_FLOAT_EQ(zoom.advance(c.target, now, 0.2), c.layout);
    EXPECT_FLOAT_EQ(zoom.factor, c.factor);
}

// Zooming in from 1.0 to 0.5 moves the factor to 0.75 at 0.1 s, yet the layout stays at 1.0 until
// the animation ends at 0.2 s. Zooming out from 0.5 to 1.0 returns a layout of 1.0 at 0 s, while
// the factor is still 0.5.
INSTANTIATE_TEST_SUITE_P(
    Session, ZoomEase,
    testing::Values(ZoomCase{"InStarts", 1.0f, 0.5f, 0.0, 1.0f, 1.0f},
                    ZoomCase{"InHalfwayKeepsTheWideLayout", 1.0f, 0.5f, 0.1, 0.75f, 1.0f},
                    ZoomCase{"InFinished", 1.0f, 0.5f, 0.2, 0.5f, 0.5f},
                    ZoomCase{"OutLaysOutWideAtOnce", 0.5f, 1.0f, 0.0, 0.5f, 1.0f}),
    [](const testing::TestParamInfo<ZoomCase>& info) { return std::string(info.param.name); });

// With max_step 4 and step 3, limit(2) pulls step down to 2, so the current level never exceeds
// the new limit.
TEST(ZoomAnimation, ALowerLimitHoldsTheLevel) {
    ZoomAnimation zoom;
    zoom.max_step = 4;
    zoom.step = 3;
    zoom.limit(2);
    EXPECT_EQ(zoom.step, 2);
}

// pressed() reports a shortcut only on the call where its input turns on; the same input a second
// time yields no zoom_in. Fast forward is kept as a held state, ff_held, on the tracker itself
// rather than as an edge.
TEST(PadShortcuts, OnlyNewPressesAct) {
    PadShortcuts shortcuts;
    settings::PadFrameInput input;
    input.zoom_in = true;
    input.fast_forward = true;
    const PadShortcuts first = shortcuts.pressed(input);
    EXPECT_TRUE(first.zoom_in);
    EXPECT_TRUE(shortcuts.ff_held);
    const PadShortcuts held = shortcuts.pressed(input);
    EXPECT_FALSE(held.zoom_in);
}

// Every frame here takes 20.0, which counts as slow, yet across kSlowGrace + 10 frames add_frame
// returns 1 exactly once. count_steps(3, 1) gives 3 / (3 + 1) = 75 percent, and taking the share
// resets it, so the next take reads 0.
TEST(FrameStats, WarnsOnceWhenSlowPastTheGrace) {
    FrameStats stats;
    int warnings = 0;
    for (u64 n = 0; n < FrameStats::kSlowGrace + 10; ++n) warnings += stats.add_frame(20.0);
    EXPECT_EQ(warnings, 1);
    stats.count_steps(3, 1);
    EXPECT_DOUBLE_EQ(stats.take_native_share(), 75.0);
    EXPECT_DOUBLE_EQ(stats.take_native_share(), 0.0);
}

// The base is one hour past the clock's zero, so a negative offset such as -5 ms still gives a
// valid point before the 0 ms action.
Clock::time_point at_ms(int ms) {
    return Clock::time_point{} + std::chrono::hours(1) + std::chrono::milliseconds(ms);
}

// again_ms is when the same action is tried a second time; ready is whether that second try should
// be accepted.
struct DebounceCase {
    const char* name;
    int again_ms;  // after the action acted at 0 ms
    bool ready;
};

class MenuDebounce : public testing::TestWithParam<DebounceCase> {};

// The debounce is 20 ms. A retry at 0 or 19 ms is refused and one at 20 or 500 ms is accepted. A
// time earlier than the last action, -5 ms, is also refused. A different action name is accepted
// at once.
TEST_P(MenuDebounce, ActsAgainOnlyPastTheDebounce) {
    const DebounceCase& c = GetParam();
    OverlayMenu menu;
    ASSERT_TRUE(menu.action_ready("menu:up", at_ms(0)));
    EXPECT_EQ(menu.action_ready("menu:up", at_ms(c.again_ms)), c.ready);
    // Every action has a debounce of its own.
    EXPECT_TRUE(menu.action_ready("menu:down", at_ms(c.again_ms)));
}

INSTANTIATE_TEST_SUITE_P(
    Session, MenuDebounce,
    testing::Values(DebounceCase{"SameInstant", 0, false}, DebounceCase{"Within", 19, false},
                    DebounceCase{"AtTheDebounce", 20, true}, DebounceCase{"Later", 500, true},
                    DebounceCase{"ClockWentBack", -5, false}),
    [](const testing::TestParamInfo<DebounceCase>& info) { return std::string(info.param.name); });

// The refused try at 15 ms must not restart the timer. Then 25 ms counts from 0 and passes the 20
// ms debounce; if the refusal had restarted it, only 10 ms would have passed.
TEST(OverlayMenu, ARefusedTryDoesNotRestartTheDebounce) {
    OverlayMenu menu;
    ASSERT_TRUE(menu.action_ready("pad:a", at_ms(0)));
    EXPECT_FALSE(menu.action_ready("pad:a", at_ms(15)));
    EXPECT_TRUE(menu.action_ready("pad:a", at_ms(25)));
}

// The second argument of nav_events is the previous input. A new press at 0 ms moves the selection
// from 0 to 1 and marks the menu dirty. Holding the key at 5 ms changes nothing. A repress at 10
// ms is only 10 ms after the last move, so it marks the menu dirty without moving. At 30 ms it
// moves to 2. Moving the selection adds no MenuEvent.
TEST(OverlayMenu, AHeldArrowMovesOnceAndARepressWaitsForTheDebounce) {
    OverlayMenu menu;
    settings::AvSettings av;
    settings::NavInputs down;
    down.down = true;
    const settings::NavInputs none;
    std::vector<menu::MenuEvent> events;
    menu.nav_events(down, none, at_ms(0), av, events);
    EXPECT_EQ(menu.menu.selection, 1u);
    EXPECT_TRUE(menu.dirty);
    menu.dirty = false;
    menu.nav_events(down, down, at_ms(5), av, events);  // still held
    EXPECT_EQ(menu.menu.selection, 1u);
    EXPECT_FALSE(menu.dirty);
    menu.nav_events(down, none, at_ms(10), av, events);  // pressed again too soon
    EXPECT_EQ(menu.menu.selection, 1u);
    EXPECT_TRUE(menu.dirty);
    menu.nav_events(down, none, at_ms(30), av, events);
    EXPECT_EQ(menu.menu.selection, 2u);
    EXPECT_TRUE(events.empty());
}

// call() gives Play without the menu key and Iterate with it. While latches still hold the key
// that opened the menu, closing() is false, so one held press cannot both open and close the menu.
// After close(key), the same held key gives Play until the latches are cleared.
TEST(OverlayMenu, TheKeyThatOpensOrClosesTheMenuActsOnceWhileHeld) {
    OverlayMenu menu;
    settings::NavInputs key;
    key.menu = true;
    const settings::NavInputs none;
    EXPECT_EQ(menu.call(none), OverlayMenu::Call::Play);
    EXPECT_EQ(menu.call(key), OverlayMenu::Call::Iterate);
    menu.open_at(false);
    menu.latches = key;
    EXPECT_FALSE(menu.closing(key));
    menu.latches = none;
    EXPECT_TRUE(menu.closing(key));
    menu.close(key);
    EXPECT_EQ(menu.call(key), OverlayMenu::Call::Play);
    menu.latches = none;
    EXPECT_EQ(menu.call(key), OverlayMenu::Call::Iterate);
}

// While a binding is being captured for KeyboardMenu, the menu key does not close the menu. When
// the menu is disabled, the menu key makes call() return Quit.
TEST(OverlayMenu, ABindingCaptureKeepsTheMenuKeyAndAnUnofferedMenuQuits) {
    OverlayMenu menu;
    settings::NavInputs key;
    key.menu = true;
    menu.open_at(false);
    menu.menu.bind_target = menu::BindTarget::KeyboardMenu;
    EXPECT_FALSE(menu.closing(key));
    OverlayMenu off;
    off.enabled = false;
    EXPECT_EQ(off.call(key), OverlayMenu::Call::Quit);
}

// The two ways the menu opens: at its root by the menu key, and at the
// developer tools page by a key of its own.
struct OpeningCase {
    const char* name;
    bool developer_tools;
    menu::MenuPage page;
};

// Prints only the case name, so a failing case shows its name in the test output.
void PrintTo(const OpeningCase& c, std::ostream* os) {
    *os << c.name;
}

class OverlayMenuOpening : public testing::TestWithParam<OpeningCase> {};

// Whatever the menu was given before it opens (pointer events and a window
// change left over from when it last closed, a key) is not taken by the new
// opening: it shows its first row, not the one a stale move or click chose.
TEST_P(OverlayMenuOpening, DropsWhatCameBeforeIt) {
    // Stale state is planted first: selection 3, a move and a press, a window change and key 40.
    // Opening has to clear all of it.
    OverlayMenu menu;
    menu.menu.selection = 3;
    menu.pointer_events.push_back(MenuPointer{MenuPointer::Kind::Move, false, 10, 10});
    menu.pointer_events.push_back(MenuPointer{MenuPointer::Kind::Press, true, 10, 10});
    menu.window_changed = true;
    menu.key_pressed = 40;
    menu.open_at(GetParam().developer_tools);
    EXPECT_TRUE(menu.open);
    EXPECT_TRUE(menu.dirty);
    EXPECT_EQ(menu.menu.page, GetParam().page);
    EXPECT_EQ(menu.menu.selection, 0u);
    EXPECT_TRUE(menu.pointer_events.empty());
    EXPECT_FALSE(menu.window_changed);
    // The key pressed before opening was dropped, so there is no key to take.
    EXPECT_EQ(menu.take_key(), settings::kNoKey);
}

INSTANTIATE_TEST_SUITE_P(
    Session, OverlayMenuOpening,
    testing::Values(OpeningCase{"Root", false, menu::MenuPage::Root},
                    OpeningCase{"DeveloperTools", true, menu::MenuPage::DeveloperTools}),
    [](const testing::TestParamInfo<OpeningCase>& info) { return std::string(info.param.name); });

// One answer of the writers: the cartridge save's and "QuickSave"'s
// failures ("" for none), and what following it should report.
struct FollowStep {
    const char* cart;
    const char* quick;
    SaveStatus::Change change;
};

// The steps are fed to one SaveStatus in order, so each expected change depends on the answers
// before it.
struct FollowCase {
    const char* name;
    std::vector<FollowStep> steps;
};

class SaveFollow : public testing::TestWithParam<FollowCase> {};

// An empty text stands for no failure and becomes nullopt; any other text becomes the failure
// message.
std::optional<std::string> failure_of(const char* text) {
    return *text == '\0' ? std::nullopt : std::optional<std::string>(text);
}

// follow() returns how the state changed and also stores both failures exactly as given.
TEST_P(SaveFollow, ReportsEachNewStateOnce) {
    SaveStatus status;
    for (const FollowStep& step : GetParam().steps) {
        EXPECT_EQ(status.follow(failure_of(step.cart), failure_of(step.quick)), step.change)
            << step.cart << " / " << step.quick;
        EXPECT_EQ(status.cart_failure, failure_of(step.cart));
        EXPECT_EQ(status.quick_failure, failure_of(step.quick));
    }
}

using Change = SaveStatus::Change;
// The same cart failure repeated reports None, while a new reason reports CartFailed again. A
// QuickSave failing or recovering only reports Shown. When the cart recovers while QuickSave still
// fails, CartWritten is reported.
INSTANTIATE_TEST_SUITE_P(
    Session, SaveFollow,
    testing::Values(FollowCase{"AllWritten", {{"", "", Change::None}, {"", "", Change::None}}},
                    FollowCase{"CartFailsOnceThenIsWritten",
                               {{"disk full", "", Change::CartFailed},
                                {"disk full", "", Change::None},
                                {"", "", Change::CartWritten}}},
                    FollowCase{
                        "CartFailsForANewReason",
                        {{"disk full", "", Change::CartFailed}, {"gone", "", Change::CartFailed}}},
                    FollowCase{"QuickSaveOnlyChangesTheNotice",
                               {{"", "disk full", Change::Shown},
                                {"", "disk full", Change::None},
                                {"", "", Change::Shown}}},
                    FollowCase{"QuickSaveBesideAFailingCart",
                               {{"disk full", "", Change::CartFailed},
                                {"disk full", "disk full", Change::Shown},
                                {"", "disk full", Change::CartWritten}}}),
    [](const testing::TestParamInfo<FollowCase>& info) { return std::string(info.param.name); });

// unsaved() gives nullopt when nothing failed. When only QuickSave failed, it names that. Once the
// cart save fails as well, the message names the cart save and its path with the reason in
// parentheses, ahead of the QuickSave failure.
TEST(SaveStatus, TheCartridgeSaveIsNamedFirstAmongTheUnsaved) {
    SaveStatus status;
    EXPECT_EQ(status.unsaved("/saves/qorv.sav"), std::nullopt);
    status.follow(std::nullopt, std::string("disk full"));
    EXPECT_EQ(status.unsaved("/saves/qorv.sav"), "the last QuickSave was not written (disk full)");
    status.follow(std::string("gone"), std::string("disk full"));
    EXPECT_EQ(status.unsaved("/saves/qorv.sav"),
              "the game's last save was not written to /saves/qorv.sav (gone)");
}

}  // namespace
}  // namespace zolvak::session
