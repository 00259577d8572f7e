// The game's menu screens driven with the mouse and the keyboard's text in a
// real play session (SDL's offscreen video driver), on assembled fixtures
// that leave guest memory the way the game's list screen and name entry do,
// recognised as the second release through an injected identity table.
// What the game ends up with is read back from its memory and from the
// input recording the session writes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <SDL.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/file.hpp"
#include "core/machine.hpp"
#include "game/picture/identity_fixture.hpp"
#include "game/qorv_battle_mouse.hpp"
#include "game/qorv_state.hpp"
#include "named_case.hpp"
#include "ppu/ppu.hpp"
#include "scoped_env.hpp"
#include "session/play_session.hpp"
#include "session/session_driver.hpp"
#include "settings/key_names.hpp"
#include "support/fixtures.hpp"

namespace zolvak::session {
namespace {
namespace fs = std::filesystem;
using settings::Key;
using settings::key_code;
using ::zolvak::testing::PrintTo;
using ::zolvak::testing::ScopedEnv;

constexpr u32 kListSelection = 0x17D36;  // EWRAM offset of the list's cursor byte
constexpr u32 kNameColumn = 0x166F4;     // EWRAM offsets of the name entry's cursor
constexpr u32 kNameRow = 0x166F5;
// The events go in once the fixture has set its screen up.
constexpr u64 kEventFrame = 3;
constexpr int kIterations = 30;

// The 720 x 480 window shows the 240 x 160 picture at 3x without bars:
// window pixel = 3 x native pixel.
screen::WindowEvent move_to_native(double x, double y) {
    return screen::CursorMoved{3 * x, 3 * y};
}
const screen::WindowEvent kLeftPress = screen::MouseInput{screen::MouseButton::Left, true};
const screen::WindowEvent kRightPress = screen::MouseInput{screen::MouseButton::Right, true};
const screen::WindowEvent kFocusLost = screen::Focused{false};
const screen::WindowEvent kCursorLeft = screen::CursorLeft{};
screen::WindowEvent key(Key which, bool pressed, std::string text = {}) {
    return screen::KeyInput{key_code(which), pressed, false, std::move(text)};
}

struct MenuMouseCase {
    const char* name;
    const char* rom;
    bool mouse_keyboard;
    std::vector<screen::WindowEvent> events;  // at frame kEventFrame
    std::vector<screen::WindowEvent> later;   // ten iterations after
    std::vector<std::pair<u32, u8>> want_memory;
    // The recording's lines after the header, each without its frame.
    std::vector<std::string> want_recorded;
};

class MenuFixtureTest : public ::testing::Test {
protected:
    MenuFixtureTest()
        : video_("SDL_VIDEODRIVER", "offscreen"),
          dir_(fs::temp_directory_path() / fmt::format("zolvak-menu-mouse-{}", ::getpid())) {
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    ~MenuFixtureTest() override { fs::remove_all(dir_); }

    // A session on the fixture `rom`, recognised as the second release.
    PlaySession::Parts parts(const char* rom, bool mouse_keyboard) {
        auto image = read_file(fs::path(ZOLVAK_ROM_DIR) / rom);
        EXPECT_TRUE(image.ok()) << image.error_text();
        std::unique_ptr<core::Machine> machine = ::zolvak::testing::play_machine(std::move(*image));
        ids_.recognise(machine->bus.rom, core::ImageRelease::B);
        game::qorv_state(machine->bus).release =
            core::ImageIdentity::of(machine->bus.rom, ids_.table).release;
        PlaySession::Parts p =
            testing::session_parts(std::move(machine), dir_ / "game.sav", std::string(64, '0'),
                                   unavailable_gpu_presenter());
        p.bindings.mouse_keyboard = mouse_keyboard;
        p.key_map = settings::bound_key_masks(p.bindings, settings::default_bindings().key);
        return p;
    }

    ScopedEnv video_;
    fs::path dir_;
    game::testing::SyntheticIdentity ids_;
};

class PlayMenuMouseTest : public MenuFixtureTest,
                          public ::testing::WithParamInterface<MenuMouseCase> {};

TEST_P(PlayMenuMouseTest, ReachesTheGame) {
    const MenuMouseCase& c = GetParam();
    PlaySession::Parts p = parts(c.rom, c.mouse_keyboard);
    const fs::path recording = dir_ / "input.txt";
    auto recorder = InputRecorder::create(recording);
    ASSERT_TRUE(recorder.ok()) << recorder.error_text();
    p.recorder.emplace(std::move(*recorder));
    PlaySession session(std::move(p));

    auto loop = screen::EventLoop::create();
    ASSERT_TRUE(loop.ok()) << loop.error_text();
    std::optional<int> sent_at;
    testing::Driver driver(session, kIterations, [&](screen::EventLoop& l, PlaySession& s, int i) {
        if (!sent_at && s.machine().bus.frame_count >= kEventFrame) {
            sent_at = i;
            for (const screen::WindowEvent& event : c.events) s.on_window_event(l, event);
        } else if (sent_at && i == *sent_at + 10) {
            for (const screen::WindowEvent& event : c.later) s.on_window_event(l, event);
        }
    });
    ::testing::internal::CaptureStderr();
    (*loop)->run(driver);
    ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(sent_at.has_value());

    const core::Bus& bus = session.machine().bus;
    for (const auto& [offset, value] : c.want_memory) {
        EXPECT_EQ(bus.ewram[offset], value) << fmt::format("EWRAM offset {:#x}", offset);
    }
    std::ifstream in(recording);
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "gba-input v1");
    std::vector<std::string> recorded;
    while (std::getline(in, line)) recorded.push_back(line.substr(line.find(' ') + 1));
    EXPECT_EQ(recorded, c.want_recorded);
}

// The list fixture shows four entries (ids 32-35) of which the first is
// selected; the third, id 34, spans native (24, 106)-(80, 114).
INSTANTIATE_TEST_SUITE_P(
    Play, PlayMenuMouseTest,
    ::testing::Values(MenuMouseCase{"HoverMovesTheCursorWithoutAPress",
                                    "list_screen.gba",
                                    true,
                                    {move_to_native(40, 110)},
                                    {},
                                    {{kListSelection, 2}},
                                    {"mouse:34"}},
                      MenuMouseCase{"ClickMovesTheCursorThenPressesA",
                                    "list_screen.gba",
                                    true,
                                    {move_to_native(40, 110), kLeftPress},
                                    {},
                                    {{kListSelection, 2}},
                                    {"mouse:34", "3fe", "3ff"}},
                      MenuMouseCase{"ClickOffTheEntriesDoesNothing",
                                    "list_screen.gba",
                                    true,
                                    {move_to_native(200, 20), kLeftPress},
                                    {},
                                    {{kListSelection, 0}},
                                    {}},
                      MenuMouseCase{"RealKeyCancelsTheArmedTarget",
                                    "list_screen.gba",
                                    true,
                                    {move_to_native(40, 110), kLeftPress, key(Key::D, true)},
                                    {key(Key::D, false)},
                                    {{kListSelection, 0}},
                                    {"3ef", "3ff"}},
                      MenuMouseCase{"RightPressDropsTheArmedTarget",
                                    "list_screen.gba",
                                    true,
                                    {move_to_native(40, 110), kLeftPress, kRightPress},
                                    {},
                                    {{kListSelection, 0}},
                                    {}},
                      MenuMouseCase{"FocusLossDropsTheArmedTarget",
                                    "list_screen.gba",
                                    true,
                                    {move_to_native(40, 110), kLeftPress, kFocusLost},
                                    {},
                                    {{kListSelection, 0}},
                                    {}},
                      MenuMouseCase{"PointerLeavingDropsTheArmedTarget",
                                    "list_screen.gba",
                                    true,
                                    {move_to_native(40, 110), kLeftPress, kCursorLeft},
                                    {},
                                    {{kListSelection, 0}},
                                    {}},
                      MenuMouseCase{"KeyboardModeLeavesThePointerOut",
                                    "list_screen.gba",
                                    false,
                                    {move_to_native(40, 110), kLeftPress},
                                    {},
                                    {{kListSelection, 0}},
                                    {}},
                      // Z is bound to A: typed on the name entry it is a letter, and its
                      // key must not reach the game as A while it is held.
                      MenuMouseCase{"TypedLetterGoesToItsCellAndIsEntered",
                                    "name_entry.gba",
                                    true,
                                    {key(Key::Z, true, "Z")},
                                    {key(Key::Z, false)},
                                    {{kNameColumn, 5}, {kNameRow, 2}},
                                    {"mouse:105", "3fe", "3ff"}},
                      MenuMouseCase{"EnterConfirmsTheName",
                                    "name_entry.gba",
                                    true,
                                    {key(Key::Enter, true)},
                                    {key(Key::Enter, false)},
                                    {{kNameColumn, 0}, {kNameRow, 0}},
                                    {"3f7", "3ff"}},
                      MenuMouseCase{"ClickOnACellQueuesIt",
                                    "name_entry.gba",
                                    true,
                                    {move_to_native(60, 60), kLeftPress},
                                    {},
                                    {{kNameColumn, 3}, {kNameRow, 1}},
                                    {"mouse:93", "3fe", "3ff"}},
                      MenuMouseCase{"TextOutsideMouseModeIsAKey",
                                    "name_entry.gba",
                                    false,
                                    {key(Key::Z, true, "Z")},
                                    {key(Key::Z, false)},
                                    {{kNameColumn, 0}, {kNameRow, 0}},
                                    {"3fe", "3ff"}}),
    [](const auto& info) { return std::string(info.param.name); });

struct CursorCase {
    const char* name;
    bool fullscreen;
    bool mouse_keyboard;
    bool open_menu;
    bool want_visible;
};

class PlayCursorTest : public MenuFixtureTest, public ::testing::WithParamInterface<CursorCase> {};

// The list fixture's screen takes clicks once it is set up.
TEST_P(PlayCursorTest, ShowsWhileSomethingTakesClicks) {
    const CursorCase& c = GetParam();
    PlaySession::Parts p = parts("list_screen.gba", c.mouse_keyboard);
    p.av.video_fullscreen = c.fullscreen;
    PlaySession session(std::move(p));

    auto loop = screen::EventLoop::create();
    ASSERT_TRUE(loop.ok()) << loop.error_text();
    testing::Driver driver(session, 10, [&](screen::EventLoop& l, PlaySession& s, int i) {
        if (c.open_menu && i == 5) s.on_window_event(l, key(Key::Escape, true));
    });
    ::testing::internal::CaptureStderr();
    (*loop)->run(driver);
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(SDL_ShowCursor(SDL_QUERY) == SDL_ENABLE, c.want_visible);
}

INSTANTIATE_TEST_SUITE_P(
    Play, PlayCursorTest,
    ::testing::Values(CursorCase{"WindowedAlwaysShows", false, false, false, true},
                      CursorCase{"FullscreenOverAClickableMenu", true, true, false, true},
                      CursorCase{"FullscreenWithoutMouseControl", true, false, false, false},
                      CursorCase{"FullscreenWithTheOverlayMenuOpen", true, false, true, true}),
    [](const auto& info) { return std::string(info.param.name); });

struct WheelCase {
    const char* name;
    bool mouse_keyboard;
    bool open_menu;
    double lines;
    bool want_reached;
};

class PlayWheelTest : public MenuFixtureTest, public ::testing::WithParamInterface<WheelCase> {};

// The key-log fixture carries the battle code words, so the battle mouse is
// on in mouse-and-keyboard mode. A turn that reaches the game's hooks marks
// the mouse as steering (the game then hides its own cursor sprites); one
// that stops short leaves that mark clear.
TEST_P(PlayWheelTest, ReachesTheGameOnlyWithTheMenuClosed) {
    const WheelCase& c = GetParam();
    PlaySession::Parts p = parts("key_log.gba", c.mouse_keyboard);
    // The bus built its battle mouse from the shipped table, which knows no
    // fixture; built again, it is the one a recognised image gets.
    core::Bus& bus = p.machine->bus;
    game::qorv_state(bus).battle_mouse =
        game::BattleMouse::create(bus.rom, game::qorv_state(bus).release);
    ASSERT_TRUE(game::qorv_state(bus).battle_mouse.supported);
    PlaySession session(std::move(p));

    auto loop = screen::EventLoop::create();
    ASSERT_TRUE(loop.ok()) << loop.error_text();
    std::optional<bool> reached;
    testing::Driver driver(session, 12, [&](screen::EventLoop& l, PlaySession& s, int i) {
        if (c.open_menu && i == 4) s.on_window_event(l, key(Key::Escape, true));
        if (i == 8) {
            s.on_window_event(l, screen::MouseWheel{c.lines});
            reached = game::qorv_state(s.machine().bus).battle_mouse.mouse_used != 0;
        }
    });
    ::testing::internal::CaptureStderr();
    (*loop)->run(driver);
    ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(reached.has_value());
    EXPECT_EQ(*reached, c.want_reached);
}

INSTANTIATE_TEST_SUITE_P(
    Play, PlayWheelTest,
    ::testing::Values(WheelCase{"TurnUpReachesTheGame", true, false, 1.0, true},
                      WheelCase{"TurnDownReachesTheGame", true, false, -1.0, true},
                      WheelCase{"SidewaysScrollTurnsNothing", true, false, 0.0, false},
                      WheelCase{"KeyboardModeKeepsTheWheelOut", false, false, 1.0, false},
                      WheelCase{"OpenMenuTakesTheTurn", true, true, 1.0, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zolvak::session
