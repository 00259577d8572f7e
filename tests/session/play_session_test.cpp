// The play session inside a real window layer loop (SDL's offscreen video
// driver): presenter choice and fall-back with a GPU presenter that fails on
// cue (the one part this machine cannot supply), the launcher status line,
// zoom steps, and the key word built from held keys.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/file.hpp"
#include "core/machine.hpp"
#include "ppu/ppu.hpp"
#include "scoped_env.hpp"
#include "session/play_session.hpp"
#include "session/session_driver.hpp"
#include "session/widescreen_env.hpp"
#include "settings/key_names.hpp"

namespace zolvak::session {
namespace {
namespace fs = std::filesystem;
using testing::Driver;
using ::zolvak::testing::ScopedEnv;

// A GPU presenter that shows `good` frames and then fails.
class FailingGpu final : public GpuPresenter {
public:
    explicit FailingGpu(int good) : good_(good) {}
    Status present(const PresentInput&) override {
        if (good_-- > 0) return {};
        return Error{"device lost"};
    }

private:
    int good_;
};

class PlaySessionTest : public ::testing::Test {
protected:
    PlaySessionTest()
        : video_("SDL_VIDEODRIVER", "offscreen"),
          dir_(fs::temp_directory_path() / fmt::format("zolvak-session-{}", ::getpid())) {
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        ppu::WIDE_X.store(0);
        ppu::WIDE_Y.store(0);
    }
    ~PlaySessionTest() override { fs::remove_all(dir_); }

    PlaySession::Parts parts(GpuPresenterFactory gpu) {
        auto image = read_file(fs::path(ZOLVAK_ROM_DIR) / "frames_scene.gba");
        EXPECT_TRUE(image.ok());
        PlaySession::Parts p =
            testing::session_parts(boot_machine(std::move(*image), std::nullopt),
                                   dir_ / "frames_scene.sav", std::string(64, '0'), std::move(gpu));
        p.zoom_max_step = 6;
        p.status_lines = true;
        return p;
    }

    struct Run {
        std::string out;
        std::string err;
    };

    Run run(PlaySession& session, int iterations,
            std::function<void(screen::EventLoop&, PlaySession&, int)> script = {}) {
        auto loop = screen::EventLoop::create();
        EXPECT_TRUE(loop.ok()) << loop.error_text();
        Driver driver(session, iterations, std::move(script));
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        (*loop)->run(driver);
        Run result;
        result.out = ::testing::internal::GetCapturedStdout();
        result.err = ::testing::internal::GetCapturedStderr();
        return result;
    }

    ScopedEnv video_;
    fs::path dir_;
};

GpuPresenterFactory gpu_that(int good_frames) {
    return [good_frames](const screen::WindowHandle&, u32 width, u32 height,
                         bool) -> Result<std::unique_ptr<GpuPresenter>> {
        EXPECT_EQ(width, 1536u);
        EXPECT_EQ(height, 800u);
        return std::unique_ptr<GpuPresenter>(std::make_unique<FailingGpu>(good_frames));
    };
}

TEST_F(PlaySessionTest, NoGpuPresenterDrawsOnTheCpuFromTheFirstFrame) {
    PlaySession session(parts(unavailable_gpu_presenter()));
    const Run result = run(session, 3);
    EXPECT_EQ(result.out, "STATUS playing\n");
    EXPECT_EQ(result.err,
              "video: GPU presenter unavailable (this build draws on the CPU only); CPU scaling "
              "active\nvideo: software presenter active; CPU scaling will be used\n");
    EXPECT_FALSE(session.exit_error());
}

TEST_F(PlaySessionTest, GpuFailureMidSessionSwitchesToTheCpuForGood) {
    PlaySession session(parts(gpu_that(2)));
    const Run result = run(session, 6);
    EXPECT_EQ(result.out, "STATUS playing\n");
    EXPECT_EQ(result.err,
              "video: GPU presenter failed (device lost); CPU scaling active\n"
              "video: software presenter active; CPU scaling will be used\n");
}

TEST_F(PlaySessionTest, WithoutOpenGlTheWindowIsStillMadeAndDrawnOnTheCpu) {
    // No EGL library: SDL cannot make an OpenGL window at all.
    ScopedEnv no_egl("SDL_VIDEO_EGL_DRIVER", "/nonexistent/libEGL.so");
    bool factory_called = false;
    PlaySession::Parts p = parts(
        [&](const screen::WindowHandle&, u32, u32, bool) -> Result<std::unique_ptr<GpuPresenter>> {
            factory_called = true;
            return std::unique_ptr<GpuPresenter>(std::make_unique<FailingGpu>(1000));
        });
    PlaySession session(std::move(p));
    const Run result = run(session, 3);
    EXPECT_FALSE(session.exit_error());
    EXPECT_FALSE(factory_called);
    EXPECT_EQ(result.out, "STATUS playing\n");
    EXPECT_THAT(result.err, ::testing::StartsWith("video: GPU presenter unavailable ("));
    EXPECT_THAT(result.err, ::testing::EndsWith(
                                "); CPU scaling active\n"
                                "video: software presenter active; CPU scaling will be used\n"));
}

struct ZoomCase {
    const char* name;
    std::vector<int> steps;
    int want_step;
    std::string printed;
};

class PlayZoomTest : public PlaySessionTest, public ::testing::WithParamInterface<ZoomCase> {};

TEST_P(PlayZoomTest, StepsAreHeldToTheLimit) {
    PlaySession session(parts(gpu_that(1000)));
    ::testing::internal::CaptureStderr();
    for (const int steps : GetParam().steps) session.zoom_by(steps);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), GetParam().printed);
    EXPECT_EQ(session.zoom_step(), GetParam().want_step);
}

INSTANTIATE_TEST_SUITE_P(
    Play, PlayZoomTest,
    ::testing::Values(ZoomCase{"OneStepIn", {1}, 1, "zoom: x1.12\n"},
                      ZoomCase{"SixStepsAtOnce", {6}, 6, "zoom: x2.00\n"},
                      ZoomCase{"PastTheLimitStopsThere", {4, 4}, 6, "zoom: x1.59\nzoom: x2.00\n"},
                      ZoomCase{"BelowZeroChangesNothing", {-1}, 0, ""},
                      ZoomCase{"BackAndForth", {2, -1}, 1, "zoom: x1.26\nzoom: x1.12\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PlaySessionTest, HeldKeysMakeTheKeyWordAndFocusLossReleasesThem) {
    PlaySession session(parts(gpu_that(1000)));
    using settings::Key;
    auto press = [](u8 code, bool pressed) {
        return screen::WindowEvent(screen::KeyInput{code, pressed, false, {}});
    };
    std::vector<u16> words;
    run(session, 5, [&](screen::EventLoop& loop, PlaySession& s, int i) {
        if (i > 0) words.push_back(s.keys());
        if (i == 0) {
            s.on_window_event(loop, press(settings::key_code(Key::Z), true));      // A
            s.on_window_event(loop, press(settings::key_code(Key::Right), true));  // Right
        } else if (i == 1) {
            s.on_window_event(loop, press(settings::key_code(Key::Z), false));
        } else if (i == 2) {
            s.on_window_event(loop, screen::WindowEvent(screen::Focused{false}));
        }
    });
    words.push_back(session.keys());
    EXPECT_EQ(words, (std::vector<u16>{0x3EE, 0x3EF, 0x3FF, 0x3FF, 0x3FF}));
    EXPECT_EQ(session.machine().bus.keyinput, 0x3FF);
}

// What ends a session: the close request (window manager, SIGTERM) always;
// the menu key only while the package disables the menu.
struct EndCase {
    const char* name;
    bool menu_enabled;
    bool close;       // send a close request, else press the menu key
    bool ends_early;  // the loop ends right after the event
};

class PlayEndTest : public PlaySessionTest, public ::testing::WithParamInterface<EndCase> {};

TEST_P(PlayEndTest, EndsTheLoop) {
    const EndCase& c = GetParam();
    PlaySession::Parts p = parts(gpu_that(1000));
    p.menu_enabled = c.menu_enabled;
    PlaySession session(std::move(p));
    int iterations = 0;
    run(session, 30, [&](screen::EventLoop& loop, PlaySession& s, int i) {
        iterations = i + 1;
        if (i != 2) return;
        if (c.close) {
            s.on_window_event(loop, screen::WindowEvent(screen::CloseRequested{}));
        } else {
            const u8 escape = settings::key_code(settings::Key::Escape);
            s.on_window_event(loop, screen::WindowEvent(screen::KeyInput{escape, true, false, {}}));
        }
    });
    EXPECT_EQ(iterations, c.ends_early ? 3 : 30);
    EXPECT_FALSE(session.exit_error());
}

INSTANTIATE_TEST_SUITE_P(
    Play, PlayEndTest,
    ::testing::Values(EndCase{"CloseRequest", true, true, true},
                      EndCase{"MenuKeyWithoutMenuEndsTheSession", false, false, true},
                      EndCase{"MenuKeyWithMenuKeepsPlaying", true, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Pointer events from the window reach the game's targets through the
// dispatch, with the session's window view and the screen words it reads
// from IWRAM. The targets record what they are asked.
class RecordingTargets final : public screen::PointerTargets {
public:
    std::vector<std::string> log;

    void trace_press(double x, double y) override {
        log.push_back(fmt::format("trace {:.0f},{:.0f}", x, y));
    }
    std::optional<u32> delete_button_at(bool save, screen::NativePoint p) override {
        log.push_back(fmt::format("{} screen at {:.0f},{:.0f}", save ? "save" : "load", p.x, p.y));
        return std::nullopt;
    }
    bool roster_click(bool press, screen::NativePoint p) override {
        log.push_back(fmt::format("roster {} {:.0f},{:.0f}", press ? "press" : "move", p.x, p.y));
        return true;
    }
    void drop_menu_press() override { log.push_back("drop menu press"); }
    void battle_cancel() override { log.push_back("battle cancel"); }
    bool battle_click(bool press, screen::NativePoint p) override {
        log.push_back(fmt::format("game {} {:.0f},{:.0f}", press ? "press" : "move", p.x, p.y));
        return true;
    }
};

class PointerHooks final : public GameHooks {
public:
    RecordingTargets targets;
    u8 release = 0;
    bool battle_mouse = false;

    void pointer_state(core::Machine&, screen::PointerContext& context) override {
        context.release = release;
        context.battle_mouse_active = battle_mouse;
    }
    screen::PointerTargets& pointer_targets(core::Machine&) override { return targets; }
};

struct IwramWord {
    u32 offset;
    u32 value;
};

struct PointerCase {
    const char* name;
    bool mouse_keyboard;
    u8 release;
    bool battle_mouse;
    std::vector<IwramWord> iwram;  // words written before the events
    std::vector<screen::WindowEvent> events;
    std::vector<std::string> want;
};

class PlayPointerTest : public PlaySessionTest,
                        public ::testing::WithParamInterface<PointerCase> {};

TEST_P(PlayPointerTest, ReachesTheGameTargets) {
    const PointerCase& c = GetParam();
    PointerHooks hooks;
    hooks.release = c.release;
    hooks.battle_mouse = c.battle_mouse;
    PlaySession::Parts p = parts(gpu_that(1000));
    p.bindings.mouse_keyboard = c.mouse_keyboard;
    p.hooks = &hooks;
    PlaySession session(std::move(p));
    run(session, 3, [&](screen::EventLoop& loop, PlaySession& s, int i) {
        if (i != 1) return;
        for (const IwramWord& word : c.iwram) {
            std::memcpy(s.machine().bus.iwram.data() + word.offset, &word.value, sizeof word.value);
        }
        for (const screen::WindowEvent& event : c.events) s.on_window_event(loop, event);
    });
    EXPECT_EQ(hooks.targets.log, c.want);
}

screen::WindowEvent move_to(double x, double y) {
    return screen::CursorMoved{x, y};
}
screen::WindowEvent button(screen::MouseButton which, bool pressed) {
    return screen::MouseInput{which, pressed};
}
const screen::WindowEvent kLeftPress = button(screen::MouseButton::Left, true);

// The 720 x 480 window shows the 240 x 160 picture at 3x without bars.
INSTANTIATE_TEST_SUITE_P(
    Play, PlayPointerTest,
    ::testing::Values(PointerCase{"MoveOverThePictureReachesTheGame",
                                  true,
                                  0,
                                  false,
                                  {},
                                  {move_to(360, 240)},
                                  {"game move 120,80"}},
                      PointerCase{"LeftPressGoesWhereThePointerIs",
                                  true,
                                  0,
                                  false,
                                  {},
                                  {move_to(31, 17), kLeftPress},
                                  {"game move 10,5", "trace 31,17", "game press 10,5"}},
                      PointerCase{"OtherButtonsAndReleasesAreNoPress",
                                  true,
                                  0,
                                  false,
                                  {},
                                  {move_to(30, 15), button(screen::MouseButton::Right, true),
                                   button(screen::MouseButton::Left, false)},
                                  {"game move 10,5"}},
                      PointerCase{
                          "PressBeforeAnyMoveHasNoPosition", true, 0, false, {}, {kLeftPress}, {}},
                      PointerCase{"KeyboardModeOnlyTracesThePress",
                                  false,
                                  0,
                                  false,
                                  {},
                                  {move_to(30, 15), kLeftPress},
                                  {"trace 30,15"}},
                      PointerCase{"OffThePictureDropsPendingPresses",
                                  true,
                                  0,
                                  false,
                                  {},
                                  {move_to(-6, 30)},
                                  {"drop menu press", "battle cancel"}},
                      PointerCase{"SaveScreenWordGoesToTheSlotPicker",
                                  true,
                                  1,
                                  false,
                                  {{0x2804, 0x0813D049}},
                                  {move_to(360, 240)},
                                  {"save screen at 120,80"}},
                      PointerCase{"LoadScreenWordGoesToTheSlotPicker",
                                  true,
                                  1,
                                  false,
                                  {{0x2804, 0x0813DD75}},
                                  {move_to(360, 240)},
                                  {"load screen at 120,80"}},
                      PointerCase{"FileScreenWordsOfTheOtherReleaseAreThePicture",
                                  true,
                                  0,
                                  false,
                                  {{0x2804, 0x0813D049}},
                                  {move_to(360, 240)},
                                  {"game move 120,80"}},
                      PointerCase{"RosterWithItsScrollbarTakesThePress",
                                  true,
                                  1,
                                  true,
                                  {{0x2804, 0x08072929}, {0x273C, 0x03000100}, {0x100, 3}},
                                  {move_to(360, 240), kLeftPress},
                                  {"roster move 120,80", "trace 360,240", "roster press 120,80"}},
                      PointerCase{"RosterStatePointerOutsideIwramIsNoScrollbar",
                                  true,
                                  1,
                                  true,
                                  {{0x2804, 0x08072929}, {0x273C, 0x03008000}},
                                  {move_to(360, 240)},
                                  {"game move 120,80"}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zolvak::session
