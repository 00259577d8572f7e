// The play session inside a real window layer loop (SDL's offscreen video
// driver): presenter choice and fall-back with a GPU presenter that fails on
// cue (the one part this machine cannot supply), the launcher status line,
// zoom steps, and the key word built from held keys.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <SDL.h>
#include <cstring>

#include <algorithm>
#include <chrono>
#include <csignal>

#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/run_binary.hpp"
#include "common/digest.hpp"
#include "common/file.hpp"
#include "core/machine.hpp"
#include "named_case.hpp"
#include "ppu/ppu.hpp"
#include "scoped_env.hpp"
#include "session/play_session.hpp"
#include "session/play_startup.hpp"
#include "session/session_driver.hpp"
#include "x_server.hpp"

#include "settings/input_bindings.hpp"
#include "settings/key_names.hpp"
#include "support/fixtures.hpp"
#include "virtual_pad.hpp"

namespace zolvak::session {
namespace {
namespace fs = std::filesystem;
using testing::Driver;
using testing::expect_saved_bindings;
using ::zolvak::testing::PrintTo;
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
    }
    ~PlaySessionTest() override { fs::remove_all(dir_); }

    PlaySession::Parts parts(GpuPresenterFactory gpu) {
        auto image = read_file(fs::path(ZOLVAK_ROM_DIR) / "frames_scene.gba");
        EXPECT_TRUE(image.ok());
        PlaySession::Parts p =
            testing::session_parts(::zolvak::testing::play_machine(std::move(*image)),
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

// A cartridge save that cannot be written (its folder is a file): the game's
// save stays owed, the failure is printed once and the window's title shows
// it while play goes on.
TEST_F(PlaySessionTest, FailedCartridgeSaveShowsInTheTitle) {
    std::ofstream(dir_ / "blocker") << "not a folder";
    PlaySession session(testing::session_parts(
        ::zolvak::testing::play_machine(::zolvak::testing::image_with_ids({"SRAM_V"})),
        dir_ / "blocker" / "game.sav", std::string(64, '0'), unavailable_gpu_presenter()));
    std::string title;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    const Run result = run(session, 1'000'000, [&](screen::EventLoop& loop, PlaySession& s, int i) {
        if (i == 0) s.machine().bus.load_backup(std::vector<u8>(0x8000, 0x43));
        if (!s.window()) return;
        title = SDL_GetWindowTitle(s.window()->sdl_window());
        if (title.find("GAME SAVE NOT WRITTEN") != std::string::npos ||
            std::chrono::steady_clock::now() > give_up) {
            loop.exit();
        }
    });
    EXPECT_TRUE(title.starts_with("QORVZolvak · GAME SAVE NOT WRITTEN: ")) << title;
    const std::string line = "save: cannot write " + (dir_ / "blocker" / "game.sav").string();
    EXPECT_NE(result.err.find(line), std::string::npos) << result.err;
    EXPECT_EQ(result.err.find(line), result.err.rfind(line)) << result.err;
}

// Keeps the last stage picture the session presented.
struct LastPicture {
    std::vector<u32> pixels;
    u32 width = 0;
    screen::UiRect view;
};

class RecordingGpu final : public GpuPresenter {
public:
    explicit RecordingGpu(std::shared_ptr<LastPicture> last) : last_(std::move(last)) {}
    Status present(const PresentInput& input) override {
        if (input.canvas) return {};
        last_->pixels.assign(input.picture.begin(), input.picture.end());
        last_->width = input.width;
        last_->view = input.view;
        return {};
    }

private:
    std::shared_ptr<LastPicture> last_;
};

// A cartridge save that cannot be written is seen in the picture itself (a
// fullscreen window shows no title): a notice in the corner of the shown
// picture until a write succeeds; a session whose last save failed has
// failed.
TEST_F(PlaySessionTest, FailedCartridgeSaveIsDrawnOverTheGameUntilAWriteSucceeds) {
    std::ofstream(dir_ / "blocker") << "not a folder";
    auto last = std::make_shared<LastPicture>();
    GpuPresenterFactory recording = [last](const screen::WindowHandle&, u32, u32,
                                           bool) -> Result<std::unique_ptr<GpuPresenter>> {
        return std::unique_ptr<GpuPresenter>(std::make_unique<RecordingGpu>(last));
    };
    PlaySession::Parts p = testing::session_parts(
        ::zolvak::testing::play_machine(::zolvak::testing::image_with_ids({"SRAM_V"})),
        dir_ / "blocker" / "game.sav", std::string(64, '0'), recording);
    const screen::Rgba8 band_rgba = p.lut->lookup(0x0008);
    u32 band = 0;
    std::memcpy(&band, &band_rgba, sizeof band);
    PlaySession session(std::move(p));
    // The band's corner pixel: two pixels into the shown part of the stage.
    const auto corner = [&]() -> std::optional<u32> {
        if (last->pixels.empty()) return std::nullopt;
        const std::size_t at = (static_cast<std::size_t>(last->view.y) + 2) * last->width +
                               static_cast<std::size_t>(last->view.x) + 2;
        return last->pixels.at(at);
    };
    bool shown = false;
    bool cleared = false;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    run(session, 10'000'000, [&](screen::EventLoop& loop, PlaySession& s, int i) {
        if (i == 0) s.machine().bus.load_backup(std::vector<u8>(0x8000, 0x43));
        if (!shown && corner() == band) {
            shown = true;
            // Room for the save: the next write goes through.
            fs::remove(dir_ / "blocker");
            fs::create_directories(dir_ / "blocker");
        } else if (shown && corner() && corner() != band) {
            cleared = true;
        }
        if (cleared || std::chrono::steady_clock::now() > give_up) loop.exit();
    });
    EXPECT_TRUE(shown) << "no notice over the game";
    EXPECT_TRUE(cleared) << "the notice stayed after a write succeeded";
    EXPECT_TRUE(fs::exists(dir_ / "blocker" / "game.sav"));
    session.finish_saves();
    EXPECT_EQ(session.unsaved(), std::nullopt);
}

TEST_F(PlaySessionTest, LastSaveNotWrittenFailsTheSession) {
    std::ofstream(dir_ / "blocker") << "not a folder";
    PlaySession session(testing::session_parts(
        ::zolvak::testing::play_machine(::zolvak::testing::image_with_ids({"SRAM_V"})),
        dir_ / "blocker" / "game.sav", std::string(64, '0'), unavailable_gpu_presenter()));
    run(session, 3, [&](screen::EventLoop&, PlaySession& s, int i) {
        if (i == 0) s.machine().bus.load_backup(std::vector<u8>(0x8000, 0x43));
    });
    session.finish_saves();
    const std::optional<std::string> unsaved = session.unsaved();
    ASSERT_TRUE(unsaved.has_value());
    EXPECT_TRUE(unsaved->starts_with("the game's last save was not written to " +
                                     (dir_ / "blocker" / "game.sav").string() + " ("))
        << *unsaved;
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
    EXPECT_EQ(session.machine().bus.keys(), 0x3FF);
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
    void file_screen_pointer(bool save, bool, screen::NativePoint p) override {
        log.push_back(fmt::format("{} screen at {:.0f},{:.0f}", save ? "save" : "load", p.x, p.y));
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

class PointerHooks final : public GameControls {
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
    p.controls = &hooks;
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

// Keys pressed one after another through the window events: each is held
// for one iteration and released in the next, so the frame loop (which reads
// held keys) sees every press once.
std::function<void(screen::EventLoop&, PlaySession&, int)> key_presses(
    std::vector<settings::Key> keys) {
    return [keys = std::move(keys)](screen::EventLoop& loop, PlaySession& s, int i) {
        const auto n = static_cast<std::size_t>(i / 2);
        if (n >= keys.size()) return;
        const u8 code = settings::key_code(keys[n]);
        s.on_window_event(loop, screen::WindowEvent(screen::KeyInput{code, i % 2 == 0, false, {}}));
    };
}

class PlayMenuTest : public PlaySessionTest {
protected:
    PlayMenuTest() : config_("XDG_CONFIG_HOME", (dir_ / "config").string()) {}
    fs::path input_cfg() const { return dir_ / "config" / "QORVZolvak" / "input.cfg"; }
    ScopedEnv config_;
};

using settings::Key;
// Escape opens the menu; Input (the sixth root row) opens the keyboard page,
// whose rows are A, B, L, R, Start, Select, Up, Down, Left, Right, fast
// forward, toggle fast forward, zoom in, zoom out, menu key.
const std::vector<Key> kToKeyboardPage{Key::Escape, Key::Down, Key::Down, Key::Down,
                                       Key::Down,   Key::Down, Key::Enter};

struct CaptureCase {
    const char* name;
    int row;  // keyboard page row whose binding is captured
    Key key;  // the key pressed for it
    std::function<void(settings::InputBindings&)> expect;  // changes to the defaults
};

class PlayCaptureTest : public PlayMenuTest, public ::testing::WithParamInterface<CaptureCase> {};

TEST_P(PlayCaptureTest, RewritesInputCfg) {
    const CaptureCase& c = GetParam();
    PlaySession session(parts(gpu_that(100000)));
    std::vector<Key> keys = kToKeyboardPage;
    for (int i = 0; i < c.row; ++i) keys.push_back(Key::Down);
    keys.push_back(Key::Enter);
    keys.push_back(c.key);
    const int iterations = static_cast<int>(2 * keys.size() + 2);
    run(session, iterations, key_presses(keys));
    EXPECT_TRUE(session.menu_open());

    ASSERT_TRUE(fs::exists(input_cfg()));
    expect_saved_bindings(c.expect);
}

void set_key(settings::InputBindings& b, settings::GbaButton button, const char* name) {
    b.key[static_cast<std::size_t>(button)] = name;
}

INSTANTIATE_TEST_SUITE_P(
    Play, PlayCaptureTest,
    ::testing::Values(CaptureCase{"FreeKeyOnlyChangesTheButton", 0, Key::Q,
                                  [](settings::InputBindings& b) {
                                      set_key(b, settings::GbaButton::A, "Q");
                                  }},
                      CaptureCase{"KeyOfAnotherButtonSwapsTheTwo", 0, Key::X,
                                  [](settings::InputBindings& b) {
                                      set_key(b, settings::GbaButton::A, "X");
                                      set_key(b, settings::GbaButton::B, "Z");
                                  }},
                      CaptureCase{"ButtonTakingTheToggleKeySwaps", 1, Key::T,
                                  [](settings::InputBindings& b) {
                                      set_key(b, settings::GbaButton::B, "T");
                                      b.key_ff_toggle = "X";
                                  }},
                      CaptureCase{"FastForwardTakingAButtonKeySwaps", 10, Key::X,
                                  [](settings::InputBindings& b) {
                                      b.key_ff = "X";
                                      set_key(b, settings::GbaButton::B, "Tab");
                                  }},
                      CaptureCase{"ZoomInTakesTheKey", 12, Key::I,
                                  [](settings::InputBindings& b) { b.key_zoom_in = "I"; }},
                      CaptureCase{"MenuKeyTakesTheKey", 14, Key::M,
                                  [](settings::InputBindings& b) { b.key_menu = "M"; }}),
    [](const auto& info) { return std::string(info.param.name); });

// A key pressed while a capture waits completes it, cancels it (Escape) or
// leaves it waiting. Only a completed capture lets the menu keys act, and
// not the key it took; in every case the input page stays.
struct CaptureEndCase {
    const char* name;
    std::vector<Key> keys;  // from the game: the menu opens, a capture starts, a key
    std::optional<menu::BindTarget> want_target;
    menu::MenuPage want_page;
    std::function<void(settings::InputBindings&)> expect;  // changes to the defaults
};

class PlayCaptureEndTest : public PlayMenuTest,
                           public ::testing::WithParamInterface<CaptureEndCase> {};

TEST_P(PlayCaptureEndTest, StaysOnTheInputPage) {
    const CaptureEndCase& c = GetParam();
    PlaySession session(parts(gpu_that(100000)));
    run(session, static_cast<int>(2 * c.keys.size() + 4), key_presses(c.keys));
    EXPECT_TRUE(session.menu_open());
    EXPECT_EQ(session.menu().page, c.want_page);
    EXPECT_EQ(session.menu().selection, 0u);  // the A row
    EXPECT_EQ(session.menu().bind_target, c.want_target);
    expect_saved_bindings(c.expect);
}

// The keyboard page, its A row's capture, then `last`; with `pad`, the
// gamepad page and its A row's capture.
std::vector<Key> capture_then(Key last, bool pad = false) {
    std::vector<Key> keys = kToKeyboardPage;
    if (pad) keys.push_back(Key::Right);
    keys.push_back(Key::Enter);
    keys.push_back(last);
    return keys;
}

INSTANTIATE_TEST_SUITE_P(
    Play, PlayCaptureEndTest,
    ::testing::Values(
        CaptureEndCase{"CompletedByAKey", capture_then(Key::Q), std::nullopt,
                       menu::MenuPage::Keyboard,
                       [](settings::InputBindings& b) { set_key(b, settings::GbaButton::A, "Q"); }},
        // Enter is Start's key: the two swap, and Enter does not confirm
        // the A row again (which would start another capture).
        CaptureEndCase{"CompletedByAMenuKeyThatDoesNotActToo", capture_then(Key::Enter),
                       std::nullopt, menu::MenuPage::Keyboard,
                       [](settings::InputBindings& b) {
                           set_key(b, settings::GbaButton::A, "Enter");
                           set_key(b, settings::GbaButton::Start, "Z");
                       }},
        CaptureEndCase{"CancelledByEscapeWhichDoesNotGoBack", capture_then(Key::Escape),
                       std::nullopt, menu::MenuPage::Keyboard, [](settings::InputBindings&) {}},
        CaptureEndCase{"AGamepadCaptureWaitsAndTheKeyDoesNotMove", capture_then(Key::Down, true),
                       menu::BindTarget::PadButton, menu::MenuPage::Gamepad,
                       [](settings::InputBindings&) {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PlayMenuTest, EscapeCancelsACaptureWithoutClosingTheMenu) {
    PlaySession session(parts(gpu_that(100000)));
    std::vector<Key> keys = kToKeyboardPage;
    keys.push_back(Key::Enter);
    keys.push_back(Key::Escape);
    run(session, static_cast<int>(2 * keys.size() + 2), key_presses(keys));
    EXPECT_TRUE(session.menu_open());
    // Opening the keyboard page saves the input mode; the cancelled capture
    // changes no binding.
    const settings::InputBindings saved = settings::load_input_bindings();
    EXPECT_EQ(saved.key, settings::default_bindings().key);
    EXPECT_EQ(saved.key_menu, "Escape");
}

TEST_F(PlayMenuTest, ACapturedKeyDrivesTheGameAfterTheMenuCloses) {
    PlaySession session(parts(gpu_that(100000)));
    std::vector<Key> keys = kToKeyboardPage;
    keys.push_back(Key::Enter);
    keys.push_back(Key::Q);       // A is now on Q
    keys.push_back(Key::Escape);  // closes the menu
    const int closed_at = static_cast<int>(2 * keys.size());
    std::vector<u16> words;
    auto presses = key_presses(keys);
    run(session, closed_at + 4, [&](screen::EventLoop& loop, PlaySession& s, int i) {
        presses(loop, s, i);
        if (i == closed_at) {
            s.on_window_event(loop, screen::WindowEvent(screen::KeyInput{
                                        settings::key_code(Key::Q), true, false, {}}));
        }
        if (i > closed_at) words.push_back(s.keys());
    });
    EXPECT_FALSE(session.menu_open());
    EXPECT_EQ(words, (std::vector<u16>{0x3FE, 0x3FE, 0x3FE}));
}

TEST_F(PlayMenuTest, NoFrameRunsWhileTheMenuIsOpen) {
    PlaySession session(parts(gpu_that(100000)));
    u64 frame_at_open = 0;
    run(session, 12, [&](screen::EventLoop& loop, PlaySession& s, int i) {
        key_presses({Key::Escape})(loop, s, i);
        if (i == 2) frame_at_open = s.machine().bus.frame_count;
    });
    EXPECT_TRUE(session.menu_open());
    EXPECT_EQ(session.machine().bus.frame_count, frame_at_open);
    EXPECT_EQ(session.machine().bus.keys(), 0x3FF);
}

// F11 changes the window mode with the menu open as with it closed, and the
// av.cfg the menu shows holds the new mode at once.
TEST_F(PlayMenuTest, F11SwitchesTheWindowModeWithTheMenuOpen) {
    const fs::path av_cfg = dir_ / "config" / "QORVZolvak" / "av.cfg";
    PlaySession session(parts(gpu_that(100000)));  // windowed
    run(session, 8, key_presses({Key::Escape, Key::F11}));
    EXPECT_TRUE(session.menu_open());
    ASSERT_TRUE(session.window());
    EXPECT_TRUE(session.window()->is_fullscreen());
    ASSERT_TRUE(fs::exists(av_cfg));
    EXPECT_TRUE(settings::load_av_settings().video_fullscreen);
}

// A right press with the menu open before the pointer ever moved in the
// window has no place on the menu: it goes to the game as with the menu
// closed (which cancels the game's pending mouse actions and presses B).
class RightPressHooks final : public GameControls {
public:
    int right_presses = 0;
    void right_press(core::Machine&) override { ++right_presses; }
};

TEST_F(PlayMenuTest, RightPressBeforeThePointerMovedReachesTheGame) {
    RightPressHooks hooks;
    PlaySession::Parts p = parts(gpu_that(100000));
    p.bindings.mouse_keyboard = true;
    p.controls = &hooks;
    PlaySession session(std::move(p));
    run(session, 8, [&](screen::EventLoop& loop, PlaySession& s, int i) {
        key_presses({Key::Escape})(loop, s, i);
        if (i == 3) {
            s.on_window_event(
                loop, screen::WindowEvent(screen::MouseInput{screen::MouseButton::Right, true}));
        }
    });
    EXPECT_TRUE(session.menu_open());
    EXPECT_EQ(hooks.right_presses, 1);
}

// Clicks reach the open menu and not the game: outside its rows a right
// click cancels (on the root page that resumes), a left click does nothing.
struct MenuClickCase {
    const char* name;
    screen::MouseButton button;
    bool open_after;
};

class PlayMenuClick : public PlayMenuTest, public ::testing::WithParamInterface<MenuClickCase> {};

TEST_P(PlayMenuClick, OutsideTheRows) {
    const MenuClickCase& c = GetParam();
    PlaySession session(parts(gpu_that(100000)));
    bool open_before = false;
    run(session, 10, [&](screen::EventLoop& loop, PlaySession& s, int i) {
        key_presses({Key::Escape})(loop, s, i);
        if (i == 3) {
            open_before = s.menu_open();
            s.on_window_event(loop, screen::WindowEvent(screen::CursorMoved{2, 2}));
            s.on_window_event(loop, screen::WindowEvent(screen::MouseInput{c.button, true}));
            s.on_window_event(loop, screen::WindowEvent(screen::MouseInput{c.button, false}));
        }
    });
    EXPECT_TRUE(open_before);
    EXPECT_EQ(session.menu_open(), c.open_after);
}

INSTANTIATE_TEST_SUITE_P(
    Buttons, PlayMenuClick,
    ::testing::Values(MenuClickCase{"RightCancels", screen::MouseButton::Right, false},
                      MenuClickCase{"LeftDoesNothing", screen::MouseButton::Left, true}),
    [](const auto& info) { return std::string(info.param.name); });

using ::zolvak::testing::VirtualPad;

struct PadCase {
    const char* name;
    std::vector<SDL_GameControllerButton> buttons;  // held together
    u16 want_keys;                                  // key word while held
    bool want_menu;                                 // the menu is open
};

class PlayPadTest : public PlayMenuTest, public ::testing::WithParamInterface<PadCase> {};

TEST_P(PlayPadTest, PadDrivesTheGameAndIsRemembered) {
    const PadCase& c = GetParam();
    PlaySession::Parts p = parts(gpu_that(100000));
    p.gamepads = open_gamepads();
    ASSERT_TRUE(p.gamepads) << "the gamepad layer did not start";
    PlaySession session(std::move(p));
    VirtualPad pad;
    ASSERT_TRUE(pad.attached()) << SDL_GetError();
    bool pressed = false;
    u16 keys = 0;
    run(session, 8, [&](screen::EventLoop&, PlaySession& s, int i) {
        if (i == 2) {
            pressed = true;
            for (const auto button : c.buttons) pressed &= pad.press(button, true);
        }
        if (i == 6) keys = s.keys();
    });
    ASSERT_TRUE(pressed) << "the session did not open the virtual pad";
    EXPECT_EQ(keys, c.want_keys);
    EXPECT_EQ(session.menu_open(), c.want_menu);

    ASSERT_TRUE(fs::exists(input_cfg()));
    const settings::InputBindings saved = settings::load_input_bindings();
    EXPECT_EQ(saved.device, settings::InputDevice::Gamepad);
    EXPECT_EQ(saved.gamepad_name, VirtualPad::kName);
}

INSTANTIATE_TEST_SUITE_P(
    Play, PlayPadTest,
    ::testing::Values(PadCase{"AIsGbaA", {SDL_CONTROLLER_BUTTON_A}, 0x3FE, false},
                      PadCase{"BIsGbaB", {SDL_CONTROLLER_BUTTON_B}, 0x3FD, false},
                      PadCase{
                          "DPadRightIsGbaRight", {SDL_CONTROLLER_BUTTON_DPAD_RIGHT}, 0x3EF, false},
                      PadCase{"GuideOpensTheMenu", {SDL_CONTROLLER_BUTTON_GUIDE}, 0x3FF, true},
                      PadCase{"StartAndSelectOpenTheMenu",
                              {SDL_CONTROLLER_BUTTON_START, SDL_CONTROLLER_BUTTON_BACK},
                              0x3FF,
                              true}),
    [](const auto& info) { return std::string(info.param.name); });

// A key or button tapped for 12 ms, pressed and released between two
// samples of the frame loop, is seen pressed by one sample: in the game (the
// key word of one iteration), opening the overlay menu and closing it again.
struct TapCase {
    const char* name;
    bool pad;                         // the virtual pad, else the keyboard
    Key key;                          // keyboard
    SDL_GameControllerButton button;  // pad
    bool menu_first;                  // the menu is opened (held press) first
    u16 want_keys;                    // the key word of the tapped iteration
    bool want_menu;                   // the menu is open at the end
};

class PlayTapTest : public PlayMenuTest, public ::testing::WithParamInterface<TapCase> {};

TEST_P(PlayTapTest, ATapBetweenTwoSamplesIsSeen) {
    const TapCase& c = GetParam();
    PlaySession::Parts p = parts(gpu_that(100000));
    if (c.pad) {
        p.gamepads = open_gamepads();
        ASSERT_TRUE(p.gamepads) << "the gamepad layer did not start";
    }
    PlaySession session(std::move(p));
    std::optional<VirtualPad> pad;
    if (c.pad) {
        pad.emplace();
        ASSERT_TRUE(pad->attached()) << SDL_GetError();
    }
    constexpr int kTapAt = 6;
    const u8 escape = settings::key_code(Key::Escape);
    bool tapped = true;
    std::vector<u16> words;
    auto tap = [&](screen::EventLoop& loop, PlaySession& s, bool down) {
        if (c.pad) {
            tapped &= pad->press(c.button, down);
            // The driver reports the press at once, as a real pad's events
            // arrive; the release waits for the session's next poll.
            if (down) SDL_GameControllerUpdate();
        } else {
            s.on_window_event(loop, screen::WindowEvent(screen::KeyInput{
                                        settings::key_code(c.key), down, false, {}}));
        }
    };
    run(session, kTapAt + 4, [&](screen::EventLoop& loop, PlaySession& s, int i) {
        if (c.menu_first && (i == 1 || i == 2)) {
            s.on_window_event(loop,
                              screen::WindowEvent(screen::KeyInput{escape, i == 1, false, {}}));
        }
        if (i == kTapAt) {
            tap(loop, s, true);
            std::this_thread::sleep_for(std::chrono::milliseconds(12));
            tap(loop, s, false);
        }
        if (i > kTapAt) words.push_back(s.keys());
    });
    ASSERT_TRUE(tapped) << "the session did not open the virtual pad";
    EXPECT_EQ(session.menu_open(), c.want_menu);
    if (!c.menu_first && !c.want_menu) {
        // Pressed for the tapped iteration's frame only.
        EXPECT_EQ(words, (std::vector<u16>{c.want_keys, 0x3FF, 0x3FF}));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Play, PlayTapTest,
    ::testing::Values(TapCase{"KeyboardAInTheGame", false, Key::Z, SDL_CONTROLLER_BUTTON_INVALID,
                              false, 0x3FE, false},
                      TapCase{"KeyboardEscapeOpensTheMenu", false, Key::Escape,
                              SDL_CONTROLLER_BUTTON_INVALID, false, 0x3FF, true},
                      TapCase{"KeyboardEscapeClosesTheMenu", false, Key::Escape,
                              SDL_CONTROLLER_BUTTON_INVALID, true, 0x3FF, false},
                      TapCase{"PadAInTheGame", true, Key::Z, SDL_CONTROLLER_BUTTON_A, false, 0x3FE,
                              false},
                      TapCase{"PadRightInTheGame", true, Key::Z, SDL_CONTROLLER_BUTTON_DPAD_RIGHT,
                              false, 0x3EF, false},
                      TapCase{"PadGuideOpensTheMenu", true, Key::Z, SDL_CONTROLLER_BUTTON_GUIDE,
                              false, 0x3FF, true},
                      TapCase{"PadGuideClosesTheMenu", true, Key::Z, SDL_CONTROLLER_BUTTON_GUIDE,
                              true, 0x3FF, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Switch ROM with the file dialog and message box replaced (this machine
// has no desktop) and a stub program in place of zolvak that records how it
// was started.
struct SwitchCase {
    const char* name;
    const char* chosen;       // file name in the test folder; "" cancels
    const char* contents;     // written to it; null: the file does not exist
    const char* executable;   // file name of the program started; "stub" records
    bool empty_save;          // the session has no save path
    std::string message;      // shown in the message box ("" none)
    bool relaunched;          // the stub ran and the session ended
    bool no_chooser = false;  // no file chooser can be shown at all
};

class PlaySwitchTest : public PlayMenuTest, public ::testing::WithParamInterface<SwitchCase> {};

constexpr const char* kSupportedImage = "a supported release";

TEST_P(PlaySwitchTest, ChoosesChecksAndStarts) {
    const SwitchCase& c = GetParam();
    const fs::path stub = dir_ / "stub";
    {
        std::ofstream script(stub);
        script << "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$0.args\"\n"
                  "printf '%s\\n' \"$QORV_SAVE_PATH\" > \"$0.save.tmp\"\n"
                  "mv \"$0.save.tmp\" \"$0.save\"\n";
    }
    fs::permissions(stub, fs::perms::owner_all);
    const fs::path chosen = dir_ / c.chosen;
    if (c.contents != nullptr) {
        std::ofstream(chosen) << c.contents;
    }
    const std::string digest = sha256_hex(std::span(reinterpret_cast<const u8*>(kSupportedImage),
                                                    std::string_view(kSupportedImage).size()));
    core::IdentityTable table{};
    table.releases[0].image = digest;

    PlaySession::Parts p = parts(gpu_that(100000));
    if (c.empty_save) p.save_path.clear();
    std::vector<std::string> messages;
    p.rom_dialogs.pick = [&](const fs::path&) -> Result<std::optional<fs::path>> {
        if (c.no_chooser) return Error{std::string(kNoChooserText)};
        if (std::string_view(c.chosen).empty()) return std::optional<fs::path>();
        return std::optional<fs::path>(chosen);
    };
    p.rom_dialogs.message = [&](std::string_view text) { messages.emplace_back(text); };
    const fs::path executable = dir_ / c.executable;
    p.executable = [executable]() -> Result<fs::path> { return executable; };
    p.identity = &table;
    const fs::path save = p.save_path;
    PlaySession session(std::move(p));

    // Escape, Switch ROM (the seventh root row), then its second row.
    const std::vector<Key> keys{Key::Escape, Key::Down, Key::Down,  Key::Down, Key::Down,
                                Key::Down,   Key::Down, Key::Enter, Key::Down, Key::Enter};
    const int iterations = static_cast<int>(2 * keys.size() + 4);
    int ran = 0;
    auto presses = key_presses(keys);
    const Run printed =
        run(session, iterations, [&](screen::EventLoop& loop, PlaySession& s, int i) {
            ran = i + 1;
            presses(loop, s, i);
        });

    EXPECT_EQ(messages,
              c.message.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.message});
    EXPECT_EQ(ran < iterations, c.relaunched) << "the session should end only after a relaunch";
    // Without a chooser the Switch ROM page, where the player looks, says so.
    EXPECT_EQ(session.menu().notice, c.no_chooser ? kNoChooserText : "");
    EXPECT_EQ(
        printed.err.find(fmt::format("Switch ROM: {}\n", kNoChooserText)) != std::string::npos,
        c.no_chooser)
        << printed.err;
    if (c.no_chooser) {
        EXPECT_EQ(session.menu().page, menu::MenuPage::SwitchRom);
    }
    if (!c.relaunched) {
        EXPECT_TRUE(session.menu_open());
        EXPECT_FALSE(fs::exists(dir_ / "stub.args"));
        return;
    }
    const fs::path recorded_save = dir_ / "stub.save";
    for (int wait = 0; wait < 1000 && !fs::exists(recorded_save); ++wait) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    auto text = [](const fs::path& path) {
        auto bytes = read_file(path);
        return bytes ? std::string(bytes->begin(), bytes->end()) : std::string("(missing)");
    };
    EXPECT_EQ(text(dir_ / "stub.args"), fmt::format("play\n{}\n", chosen.string()));
    EXPECT_EQ(text(recorded_save), fmt::format("{}\n", save.string()));
    EXPECT_TRUE(save.is_absolute());
}

INSTANTIATE_TEST_SUITE_P(
    Play, PlaySwitchTest,
    ::testing::Values(
        SwitchCase{"SupportedImageStartsPlayOnIt", "new.gba", kSupportedImage, "stub", false, "",
                   true},
        SwitchCase{"CancelledDialogChangesNothing", "", nullptr, "stub", false, "", false},
        SwitchCase{"OtherImageIsRefused", "other.gba", "another game", "stub", false,
                   "Choose an original supported Qorvane Chronicle USA or Europe ROM. Its SHA256 "
                   "must match the supported release.",
                   false},
        SwitchCase{"MissingImageCannotBeRead", "gone.gba", nullptr, "stub", false,
                   "Cannot read " +
                       (fs::temp_directory_path() / fmt::format("zolvak-session-{}", ::getpid()) /
                        "gone.gba")
                           .string() +
                       ": No such file or directory (os error 2)",
                   false},
        SwitchCase{"EmptySavePathCannotBeLocated", "new.gba", kSupportedImage, "stub", true,
                   "Cannot locate save: cannot make an empty path absolute", false},
        SwitchCase{"MissingProgramCannotStart", "new.gba", kSupportedImage, "no-such-program",
                   false, "Cannot start the selected ROM: No such file or directory (os error 2)",
                   false},
        SwitchCase{"NoChooserSaysSoInTheMenu", "", nullptr, "stub", false, "", false, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SaveForRelaunch, RelativePathIsJoinedToTheWorkingFolder) {
    const auto made = absolute_save_path("saves/game.sav");
    ASSERT_TRUE(made) << made.error_text();
    EXPECT_EQ(*made, fs::current_path() / "saves/game.sav");
    const auto kept = absolute_save_path("/a/../b.sav");
    ASSERT_TRUE(kept);
    EXPECT_EQ(*kept, fs::path("/a/../b.sav"));
}

// Without a desktop portal on the session bus and without zenity, the file
// dialog answers at once, with the text the menu shows, instead of waiting.
struct NoDialogCase {
    const char* name;
    const char* bus;  // DBUS_SESSION_BUS_ADDRESS; null: the environment's
};

class NoDialogTest : public ::testing::TestWithParam<NoDialogCase> {};

TEST_P(NoDialogTest, PickSaysThereIsNoChooser) {
    const fs::path empty = fs::temp_directory_path() / fmt::format("zolvak-nopath-{}", ::getpid());
    fs::create_directories(empty);
    std::optional<ScopedEnv> bus;
    if (GetParam().bus != nullptr) bus.emplace("DBUS_SESSION_BUS_ADDRESS", GetParam().bus);
    ScopedEnv path("PATH", empty.string());
    const auto picked = desktop_rom_dialogs().pick("/saves/game.sav");
    ASSERT_FALSE(picked.ok());
    EXPECT_EQ(picked.error_text(), kNoChooserText);
    fs::remove_all(empty);
}

INSTANTIATE_TEST_SUITE_P(Play, NoDialogTest,
                         ::testing::Values(NoDialogCase{"NoSessionBus", "unix:path=/nonexistent"},
                                           NoDialogCase{"UnusableBusAddress", "nonsense"},
                                           // ctest also runs this one on a private
                                           // session bus that has no portal.
                                           NoDialogCase{"EnvironmentBus", nullptr}),
                         [](const auto& info) { return std::string(info.param.name); });

// The process id of a child of ours running `name`, or 0.
pid_t child_named(const std::string& name) {
    for (const auto& entry : fs::directory_iterator("/proc")) {
        std::ifstream stat(entry.path() / "stat");
        std::string text;
        if (!std::getline(stat, text)) continue;
        const std::size_t open = text.find('(');
        const std::size_t close = text.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        std::istringstream rest(text.substr(close + 2));
        char state = 0;
        pid_t parent = 0;
        rest >> state >> parent;
        if (parent == ::getpid() && text.substr(open + 1, close - open - 1) == name) {
            return static_cast<pid_t>(std::stol(entry.path().filename().string()));
        }
    }
    return 0;
}

// The Switch ROM chooser as a player gets it, a real zenity on a private X
// server with no desktop portal: it opens in the save's folder given as an
// absolute path (a relative one opens zenity's "Recent" list), and what the
// toolkit prints on its standard error does not reach ours.
TEST(SwitchRomChooser, OpensInTheSaveFolderAndKeepsItsWarnings) {
    ::zolvak::testing::XvfbServer server;
    if (!server.ok()) GTEST_SKIP() << "Xvfb could not start";
    ScopedEnv display("DISPLAY", server.display());
    ScopedEnv wayland("WAYLAND_DISPLAY", std::nullopt);
    ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent");
    const fs::path expected = fs::current_path() / "saves-here" / "";

    ::testing::internal::CaptureStderr();
    auto picking = std::async(std::launch::async,
                              [] { return desktop_rom_dialogs().pick("saves-here/game.sav"); });
    pid_t chooser = 0;
    for (int i = 0; i < 3000 && chooser == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        chooser = child_named("zenity");
    }
    std::string args;
    if (chooser != 0) {
        // The process takes zenity's name before exec has set up its
        // arguments: until then its command line reads empty.
        for (int i = 0; i < 3000 && args.empty(); ++i) {
            std::ifstream cmdline(fs::path("/proc") / std::to_string(chooser) / "cmdline");
            std::getline(cmdline, args, '\n');
            if (args.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        std::replace(args.begin(), args.end(), '\0', ' ');
        // Until its window is up, so that whatever the toolkit says is said.
        for (int i = 0; i < 3000; ++i) {
            const auto found = ::zolvak::testing::run_binary(
                "/usr/bin/xdotool", {"search", "--name", "^Choose QORV ROM"});
            if (found.status == 0) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        ::kill(chooser, SIGTERM);
    }
    const auto picked = picking.get();
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_NE(chooser, 0) << "no zenity was started";
    ASSERT_TRUE(picked.ok()) << picked.error_text();
    EXPECT_EQ(*picked, std::nullopt);
    EXPECT_THAT(args, ::testing::HasSubstr(" --filename=" + expected.string() + " "));
    EXPECT_EQ(err, "");
}

}  // namespace
}  // namespace zolvak::session
