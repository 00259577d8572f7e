// The save-slot picker inside a running play session (SDL's offscreen video
// driver) on an image recognised as the second supported release: its keys
// on the game's file screens and the window-size picker canvas the present
// path shows there.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <ostream>
#include <string>
#include <thread>

#include "game/qorv_addresses.hpp"
#include "named_case.hpp"
#include "ppu/ppu.hpp"
#include "scoped_env.hpp"
#include "session/file_screen_fixture.hpp"
#include "session/play_session.hpp"
#include "session/play_startup.hpp"
#include "session/session_driver.hpp"
#include "settings/key_names.hpp"
#include "virtual_pad.hpp"

namespace zolvak::session {
namespace {
namespace fs = std::filesystem;
using zolvak::testing::PrintTo;

// What the present path handed over last: the GPU presenter is the seam
// that sees every shown picture whole.
struct Shown {
    u32 width = 0, height = 0;
    screen::UiRect view;
    screen::PixelSize window;
    bool any_colour = false;
    int count = 0;
};

class RecordingGpu final : public GpuPresenter {
public:
    explicit RecordingGpu(Shown& shown) : shown_(shown) {}
    Status present(const PresentInput& input) override {
        shown_.width = input.width;
        shown_.height = input.height;
        shown_.view = input.view;
        shown_.window = input.window;
        shown_.any_colour = std::any_of(input.picture.begin(), input.picture.end(),
                                        [](u32 p) { return (p & 0x00FFFFFF) != 0; });
        ++shown_.count;
        return {};
    }

private:
    Shown& shown_;
};

class PlaySlots : public ::testing::Test {
protected:
    PlaySlots() : video_("SDL_VIDEODRIVER", "offscreen") {}

    PlaySession::Parts parts(Shown& shown) {
        return testing::session_parts(
            testing::release_b_machine(testing::fixture_image("file_screens.gba")),
            dir_.path() / "game.sav", testing::kImageKey,
            [&shown](const screen::WindowHandle&, u32, u32,
                     bool) -> Result<std::unique_ptr<GpuPresenter>> {
                return std::unique_ptr<GpuPresenter>(std::make_unique<RecordingGpu>(shown));
            });
    }

    // The game shows `routine` with its file screen in `state`.
    static void show(core::Machine& machine, u32 routine, u8 state) {
        auto& iwram = machine.bus.iwram;
        for (u32 i = 0; i < 4; ++i) {
            iwram[game::kScreenRoutineWord - core::kIwramBase + i] =
                static_cast<u8>(routine >> (8 * i));
        }
        iwram[game::kScreenStateByte - core::kIwramBase] = state;
    }

    std::string run(PlaySession& session, int iterations, testing::SessionScript script) {
        return testing::run_session(session, iterations, std::move(script));
    }

    ::zolvak::testing::ScopedEnv video_;
    ::zolvak::testing::TempDir dir_;
};

struct ScreenCase {
    const char* name;
    u32 routine;
    u8 state;
    bool picker;          // the picker is shown on this screen
    u16 keys_with_right;  // the key word while Right is held
    u64 selected;         // the picker's selection after one Right press
};

const ScreenCase kScreenCases[] = {
    {"SaveScreen", game::kSaveScreen, game::kFileStateSaveReady, true, 0x3FF, 2},
    {"LoadScreen", game::kLoadScreen, game::kFileStateLoadReady, true, 0x3FF, 2},
    {"WorldMap", game::kWorldMapScreen, 0, false, 0x3EF, 1},
};

void PrintTo(const ScreenCase& c, std::ostream* os) {
    *os << c.name;
}

class PlaySlotScreens : public PlaySlots, public ::testing::WithParamInterface<ScreenCase> {};

TEST_P(PlaySlotScreens, RightMovesThePickerInsteadOfTheGame) {
    const ScreenCase& c = GetParam();
    Shown shown;
    PlaySession session(parts(shown));
    show(session.machine(), c.routine, c.state);
    const u8 right = settings::key_code(settings::Key::Right);
    u16 held_word = 0;
    run(session, 4, [&](screen::EventLoop& loop, PlaySession& s, int i) {
        if (i == 0) s.on_window_event(loop, screen::KeyInput{right, true, false, {}});
        if (i == 2) held_word = s.keys();
    });
    EXPECT_EQ(held_word, c.keys_with_right);
    ASSERT_NE(session.autosave(), nullptr);
    EXPECT_EQ(session.autosave()->picker_active, c.picker);
    EXPECT_EQ(session.autosave()->selected_slot, c.selected) << "a held key moves it once";
}

// Right tapped for 12 ms between two samples, on the keyboard and on a pad.
TEST_P(PlaySlotScreens, ATapOfRightMovesThePickerOnce) {
    const ScreenCase& c = GetParam();
    for (const bool pad : {false, true}) {
        SCOPED_TRACE(pad ? "pad" : "keyboard");
        Shown shown;
        PlaySession::Parts p = parts(shown);
        if (pad) {
            p.gamepads = open_gamepads();
            ASSERT_TRUE(p.gamepads) << "the gamepad layer did not start";
        }
        PlaySession session(std::move(p));
        show(session.machine(), c.routine, c.state);
        std::optional<::zolvak::testing::VirtualPad> virtual_pad;
        if (pad) virtual_pad.emplace();
        const u8 right = settings::key_code(settings::Key::Right);
        bool tapped = true;
        run(session, 5, [&](screen::EventLoop& loop, PlaySession& s, int i) {
            if (i != 2) return;
            if (pad) {
                tapped &= virtual_pad->press(SDL_CONTROLLER_BUTTON_DPAD_RIGHT, true);
                SDL_GameControllerUpdate();
            } else {
                s.on_window_event(loop, screen::KeyInput{right, true, false, {}});
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(12));
            if (pad) {
                tapped &= virtual_pad->press(SDL_CONTROLLER_BUTTON_DPAD_RIGHT, false);
            } else {
                s.on_window_event(loop, screen::KeyInput{right, false, false, {}});
            }
        });
        ASSERT_TRUE(tapped) << "the session did not open the virtual pad";
        ASSERT_NE(session.autosave(), nullptr);
        EXPECT_EQ(session.autosave()->selected_slot, c.selected);
    }
}

TEST_P(PlaySlotScreens, PresentShowsThePickerCanvasAtWindowSize) {
    const ScreenCase& c = GetParam();
    Shown shown;
    PlaySession session(parts(shown));
    show(session.machine(), c.routine, c.state);
    run(session, 6, {});
    ASSERT_GT(shown.count, 0);
    if (c.picker) {
        EXPECT_EQ(shown.width, shown.window.width);
        EXPECT_EQ(shown.height, shown.window.height);
        EXPECT_EQ(shown.view.x, 0.0f);
        EXPECT_EQ(shown.view.w, static_cast<float>(shown.window.width));
        EXPECT_TRUE(shown.any_colour) << "the cards and title are drawn";
    } else {
        EXPECT_EQ(shown.width, 240u);
        EXPECT_EQ(shown.height, 160u);
    }
}

INSTANTIATE_TEST_SUITE_P(Play, PlaySlotScreens, ::testing::ValuesIn(kScreenCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Confirming a load on the picker hands the game a new screen: the key that
// confirmed it (Enter, bound to Start) must not reach that screen while it
// is still held, and reaches the game again once let go and pressed anew.
TEST_F(PlaySlots, KeyThatConfirmedALoadStaysOffUntilLetGo) {
    Shown shown;
    PlaySession session(parts(shown));
    show(session.machine(), game::kLoadScreen, game::kFileStateLoadReady);
    auto& iwram = session.machine().bus.iwram;
    for (u32 i = 0; i < 4; ++i) {
        iwram[game::kFileSelectorWord - core::kIwramBase + i] =
            static_cast<u8>(testing::kSelector >> (8 * i));
    }
    const std::vector<u8> header = testing::game_header("ALICE", 3, 1, 2);
    std::copy(header.begin(), header.end(),
              session.machine().bus.ewram.begin() + (testing::kSelector - core::kEwramBase) +
                  game::kSelectorHeaders);
    const u8 enter = settings::key_code(settings::Key::Enter);
    u16 while_held = 0;
    u16 after_release = 0;
    u16 pressed_again = 0;
    const std::string err = run(session, 8, [&](screen::EventLoop& loop, PlaySession& s, int i) {
        if (i == 1) s.on_window_event(loop, screen::KeyInput{enter, true, false, {}});
        if (i == 3) show(s.machine(), game::kWorldMapScreen, 0);
        if (i == 4) while_held = s.keys();
        if (i == 5) s.on_window_event(loop, screen::KeyInput{enter, false, false, {}});
        if (i == 6) {
            after_release = s.keys();
            s.on_window_event(loop, screen::KeyInput{enter, true, false, {}});
        }
        if (i == 7) pressed_again = s.keys();
    });
    EXPECT_NE(err.find("QORV_MANUAL_LOAD"), std::string::npos) << err;
    EXPECT_EQ(while_held, 0x3FF) << "Start stays off while the confirming key is held";
    EXPECT_EQ(after_release, 0x3FF);
    EXPECT_EQ(pressed_again, 0x3F7) << "a new press of Start reaches the game";
}

// Window pointer positions on the save screen; the 720 x 480 window shows
// the native picture at three times its size.
struct PointerCase {
    const char* name;
    double x, y;
    bool press;
    u64 selected;
    std::optional<std::string> message;
};

const PointerCase kPointerCases[] = {
    {"MoveOverTheMiddleCardSelectsIt", 360, 180, false, 2, std::nullopt},
    {"MoveOverTheLastCardSelectsIt", 600, 180, false, 3, std::nullopt},
    {"MoveOffTheCardsKeepsTheSelection", 360, 30, false, 1, std::nullopt},
    {"PressOnACardConfirmsIt", 360, 180, true, 2, "Return to the world map before saving"},
};

void PrintTo(const PointerCase& c, std::ostream* os) {
    *os << c.name;
}

class PlaySlotPointer : public PlaySlots, public ::testing::WithParamInterface<PointerCase> {};

TEST_P(PlaySlotPointer, WindowPointerReachesThePicker) {
    const PointerCase& c = GetParam();
    Shown shown;
    PlaySession session(parts(shown));
    show(session.machine(), game::kSaveScreen, game::kFileStateSaveReady);
    run(session, 3, [&](screen::EventLoop& loop, PlaySession& s, int i) {
        if (i != 1) return;
        s.on_window_event(loop, screen::CursorMoved{c.x, c.y});
        if (c.press) {
            s.on_window_event(loop, screen::MouseInput{screen::MouseButton::Left, true});
        }
    });
    ASSERT_EQ(shown.window.width, 720u);
    EXPECT_EQ(session.autosave()->selected_slot, c.selected);
    EXPECT_EQ(session.autosave()->save_message, c.message);
}

INSTANTIATE_TEST_SUITE_P(Play, PlaySlotPointer, ::testing::ValuesIn(kPointerCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PlaySlots, PickerKeysNeedTheSecondRelease) {
    Shown shown;
    PlaySession::Parts p = parts(shown);
    p.machine = testing::release_b_machine(testing::fixture_image("file_screens.gba"), false);
    PlaySession session(std::move(p));
    show(session.machine(), game::kSaveScreen, game::kFileStateSaveReady);
    const u8 right = settings::key_code(settings::Key::Right);
    u16 held_word = 0;
    run(session, 3, [&](screen::EventLoop& loop, PlaySession& s, int i) {
        if (i == 0) s.on_window_event(loop, screen::KeyInput{right, true, false, {}});
        if (i == 2) held_word = s.keys();
    });
    EXPECT_EQ(held_word, 0x3EF);
    EXPECT_FALSE(session.autosave()->picker_active);
    EXPECT_EQ(shown.width, 240u);
}

// The key bound to A held over several iterations on the save screen: one
// press acts once, on its edge, so a slot is asked for once and a refusal is
// printed once per press, however long the press lasts.
struct HeldPressCase {
    const char* name;
    bool snapshot;       // a world-map snapshot is there to save
    bool second_press;   // the key is pressed again after its release
    std::size_t errors;  // "QORV_STATE_SAVE error=" lines
};

const HeldPressCase kHeldPressCases[] = {
    {"NoSnapshotRefusesOncePerPress", false, true, 2},
    {"SnapshotIsSavedWithoutASecondRequest", true, false, 0},
};

class PlaySlotHeldPress : public PlaySlots, public ::testing::WithParamInterface<HeldPressCase> {};

TEST_P(PlaySlotHeldPress, ActsOncePerPress) {
    const HeldPressCase& c = GetParam();
    Shown shown;
    PlaySession session(parts(shown));
    show(session.machine(), game::kSaveScreen, game::kFileStateSaveReady);
    if (c.snapshot) session.autosave()->take_snapshot(session.machine(), 1);
    const u8 a = settings::key_code(settings::Key::Z);  // bound to A
    const std::string err = run(session, 12, [&](screen::EventLoop& loop, PlaySession& s, int i) {
        // Each press is held for several iterations.
        const bool again = c.second_press && i == 7;
        if (i == 1 || again) s.on_window_event(loop, screen::KeyInput{a, true, false, {}});
        if (i == 5 || i == 11) s.on_window_event(loop, screen::KeyInput{a, false, false, {}});
    });
    std::size_t errors = 0;
    for (std::size_t at = err.find("QORV_STATE_SAVE error="); at != std::string::npos;
         at = err.find("QORV_STATE_SAVE error=", at + 1)) {
        ++errors;
    }
    EXPECT_EQ(errors, c.errors) << err;
    EXPECT_EQ(err.find("Save already in progress"), std::string::npos) << err;
}

INSTANTIATE_TEST_SUITE_P(Play, PlaySlotHeldPress, ::testing::ValuesIn(kHeldPressCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zolvak::session
