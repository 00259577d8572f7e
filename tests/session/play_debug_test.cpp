// The developer tools in a running play session (SDL's offscreen video
// driver): F8 opens the overlay menu at the developer page, once per press,
// in debug mode on the second supported release only; and after a forced
// battle win the frame step lets the game's result screen finish.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "game/qorv_state.hpp"
#include "named_case.hpp"
#include "ppu/ppu.hpp"
#include "scoped_env.hpp"
#include "session/file_screen_fixture.hpp"
#include "session/play_session.hpp"
#include "session/session_driver.hpp"
#include "session/widescreen_env.hpp"
#include "settings/key_names.hpp"

namespace zolvak::session {
namespace {
using zolvak::testing::PrintTo;
using zolvak::testing::ScopedEnv;

class PlayDebug : public ::testing::Test {
protected:
    PlayDebug() : video_("SDL_VIDEODRIVER", "offscreen") {}

    PlaySession::Parts parts(std::unique_ptr<core::Machine> machine) {
        return testing::session_parts(std::move(machine), dir_.path() / "game.sav",
                                      testing::kImageKey, unavailable_gpu_presenter());
    }

    std::string run(PlaySession& session, int iterations, testing::SessionScript script) {
        return testing::run_session(session, iterations, std::move(script));
    }

    ScopedEnv video_;
    zolvak::testing::TempDir dir_;
};

struct F8Case {
    const char* name;
    const char* debug;  // QORV_DEBUG
    bool recognised;    // the image is the second supported release
    bool repeat;        // the press is an auto-repeat
    bool held;          // F8 is already down (pressed before debug mode was on)
    bool opens;
};

const F8Case kF8Cases[] = {
    {"DebugModeOpensTheDeveloperPage", "1", true, false, false, true},
    {"WithoutDebugModeNothingOpens", "0", true, false, false, false},
    {"AnotherImageOpensNothing", "1", false, false, false, false},
    {"AnAutoRepeatOpensNothing", "1", true, true, false, false},
    {"AKeyAlreadyHeldOpensNothing", "1", true, false, true, false},
};

class PlayDebugF8 : public PlayDebug, public ::testing::WithParamInterface<F8Case> {};

TEST_P(PlayDebugF8, OpensTheDeveloperPage) {
    const F8Case& c = GetParam();
    ScopedEnv debug("QORV_DEBUG", c.held ? "0" : c.debug);
    auto machine =
        testing::release_b_machine(testing::fixture_image("file_screens.gba"), c.recognised);
    // The bus names its release from the injected identity, as it does from
    // the shipped one for the real image.
    if (c.recognised) game::qorv_state(machine->bus).release = core::ImageRelease::B;
    PlaySession session(parts(std::move(machine)));
    const u8 f8 = settings::key_code(settings::Key::F8);
    bool open_after = false;
    run(session, 4, [&](screen::EventLoop& loop, PlaySession& s, int i) {
        if (i == 0 && c.held) {
            s.on_window_event(loop, screen::KeyInput{f8, true, false, {}});
            ::setenv("QORV_DEBUG", c.debug, 1);
        }
        if (i == 1) s.on_window_event(loop, screen::KeyInput{f8, true, c.repeat, {}});
        if (i == 3) open_after = s.menu_open();
    });
    EXPECT_EQ(open_after, c.opens);
    if (c.opens) {
        EXPECT_EQ(session.menu().page, menu::MenuPage::DeveloperTools);
        EXPECT_EQ(session.machine().bus.keys(), 0x3FF);
    }
}

INSTANTIATE_TEST_SUITE_P(Play, PlayDebugF8, ::testing::ValuesIn(kF8Cases),
                         [](const auto& info) { return std::string(info.param.name); });

// The frame step after a forced win: with the game's result screen idle it
// asks the game to clean up, once.
TEST_F(PlayDebug, ForcedWinLetsTheResultScreenFinish) {
    constexpr u32 kRoutineWord = 0x03002804 - core::kIwramBase;
    constexpr u32 kCleanupByte = 0x0200F390 - core::kEwramBase;
    PlaySession session(parts(core::Machine::create(testing::fixture_image("frames_scene.gba"))));
    core::Bus& bus = session.machine().bus;
    for (u32 i = 0; i < 4; ++i) bus.iwram[kRoutineWord + i] = static_cast<u8>(0x08025115 >> 8 * i);
    game::qorv_state(bus).battle_result_flag = true;
    ::testing::internal::CaptureStderr();
    session.frame_step();
    session.frame_step();
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(game::qorv_state(bus).battle_result_flag);
    EXPECT_EQ(bus.ewram[kCleanupByte], 8);
    EXPECT_EQ(err, "QORV_DEBUG_WIN frame=0 result_screen_finished=true cleanup_requested=true\n");
}

}  // namespace
}  // namespace zolvak::session
