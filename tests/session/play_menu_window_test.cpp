// The overlay menu in a real window on a private X server with a window
// manager (Xvfb and openbox, started by the test): the menu follows the
// window to its new size when F11 makes it fullscreen, and the row under the
// pointer, moved there by xdotool, becomes the selection, and a menu opened
// again after a quick close starts afresh. What the window shows is read
// back from the X server with xwd.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "app/run_binary.hpp"
#include "common/file.hpp"
#include "core/machine.hpp"
#include "named_case.hpp"
#include "scoped_env.hpp"
#include "session/play_session.hpp"
#include "session/session_driver.hpp"
#include "settings/key_names.hpp"
#include "support/fixtures.hpp"
#include "x_probe.hpp"
#include "x_server.hpp"

namespace zolvak::session {
namespace {
namespace fs = std::filesystem;
using settings::Key;
using ::zolvak::testing::PrintTo;
using ::zolvak::testing::ScopedEnv;
using Clock = std::chrono::steady_clock;

// A bound against hanging on a busy machine, not a measure of speed: twelve
// window-mode changes on two loaded cores take up to a few minutes.
constexpr auto kDeadline = std::chrono::seconds(240);
constexpr u32 kScreenWidth = 1920;
constexpr u32 kScreenHeight = 1080;
// The root page's fifth row, "Video".
constexpr u32 kVideoRow = 4;

// Waits for `ready` with a deadline, looking again every few milliseconds.
bool wait_until(const std::function<bool()>& ready) {
    const auto give_up = Clock::now() + kDeadline;
    while (!ready()) {
        if (Clock::now() > give_up) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// openbox on the test's X server, ended (only that process) with the scope.
class WindowManager {
public:
    explicit WindowManager(const std::string& display) {
        std::fflush(nullptr);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::setenv("DISPLAY", display.c_str(), 1);
            ::freopen("/dev/null", "w", stdout);
            ::freopen("/dev/null", "w", stderr);
            ::execlp("openbox", "openbox", "--sm-disable", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        // The manager marks the root window once it manages the screen.
        running_ = pid_ > 0 && wait_until([] {
                       const auto r = ::zolvak::testing::run_binary(
                           "/usr/bin/xprop", {"-root", "_NET_SUPPORTING_WM_CHECK"});
                       return r.out.find("window id") != std::string::npos;
                   });
    }
    ~WindowManager() { ::zolvak::testing::stop_child(pid_); }
    WindowManager(const WindowManager&) = delete;
    WindowManager& operator=(const WindowManager&) = delete;
    bool running() const { return running_; }

private:
    pid_t pid_ = -1;
    bool running_ = false;
};

struct Box {
    u32 x0 = ~0u, y0 = ~0u, x1 = 0, y1 = 0;  // x1, y1 exclusive
    bool empty() const { return x1 == 0; }
};

// The menu panel and its rows are the only bright, warm pixels: the game
// under the menu is dimmed to a third or less.
bool panel_pixel(u32 rgb) {
    return ((rgb >> 16) & 0xFF) >= 0xD8 && ((rgb >> 8) & 0xFF) >= 0xC8 && (rgb & 0xFF) >= 0x90;
}

Box panel_box(const ::zolvak::testing::XwdImage& shot) {
    Box box;
    for (u32 y = 0; y < shot.height; ++y) {
        for (u32 x = 0; x < shot.width; ++x) {
            if (!panel_pixel(shot.pixels[static_cast<std::size_t>(y) * shot.width + x])) continue;
            box.x0 = std::min(box.x0, x);
            box.y0 = std::min(box.y0, y);
            box.x1 = std::max(box.x1, x + 1);
            box.y1 = std::max(box.y1, y + 1);
        }
    }
    return box;
}

// A selected row is dark brown, every other row light.
bool dark(u32 rgb) {
    return ((rgb >> 16) & 0xFF) < 0x60 && ((rgb >> 8) & 0xFF) < 0x60;
}

// The row of `probe`'s page under (x, y) in a window of w x h, with the
// list scrolled to its top (the rows used here all fit).
std::optional<u32> row_at(menu::Menu& probe, s64 x, s64 y, u32 w, u32 h) {
    if (x < 0 || y < 0 || x >= w || y >= h) return std::nullopt;
    probe.selection = 0;
    probe.row_scroll = 0;
    return probe.item_at(static_cast<u32>(x), static_cast<u32>(y), w, h);
}

class MenuWindowTest : public ::testing::Test {
protected:
    MenuWindowTest()
        : server_(fmt::format("{}x{}x24", kScreenWidth, kScreenHeight)),
          video_("SDL_VIDEODRIVER", "x11"),
          wayland_("WAYLAND_DISPLAY", std::nullopt),
          dir_(fs::temp_directory_path() / fmt::format("zolvak-menu-window-{}", ::getpid())),
          config_("XDG_CONFIG_HOME", (dir_ / "config").string()) {
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    ~MenuWindowTest() override { fs::remove_all(dir_); }

    void SetUp() override {
        if (!server_.ok()) GTEST_SKIP() << "Xvfb could not start";
        display_.emplace("DISPLAY", server_.display());
        wm_.emplace(server_.display());
        ASSERT_TRUE(wm_->running()) << "openbox did not start";
    }

    PlaySession::Parts parts() {
        auto image = read_file(fs::path(ZOLVAK_ROM_DIR) / "frames_scene.gba");
        EXPECT_TRUE(image.ok()) << image.error_text();
        PlaySession::Parts p = testing::session_parts(
            ::zolvak::testing::play_machine(std::move(*image)), dir_ / "frames_scene.sav",
            std::string(64, '0'), unavailable_gpu_presenter());
        p.av.video_fullscreen = false;
        return p;
    }

    // The session's window as the X server has it.
    std::string x_window() {
        if (x_window_.empty()) {
            const auto r = ::zolvak::testing::run_binary(
                "/usr/bin/xdotool", {"search", "--onlyvisible", "--name", "^QORVZolvak$"});
            x_window_ = r.out.substr(0, r.out.find('\n'));
        }
        return x_window_;
    }

    std::optional<::zolvak::testing::XwdImage> shot() {
        const auto r =
            ::zolvak::testing::run_binary("/usr/bin/xwd", {"-silent", "-id", x_window()});
        if (r.status != 0) return std::nullopt;
        return ::zolvak::testing::parse_xwd(r.out);
    }

    // Runs the session until `step` says it is done (true) or the deadline
    // passes; `step` is called before every iteration.
    void run(PlaySession& session,
             const std::function<bool(screen::EventLoop&, PlaySession&)>& step) {
        const auto give_up = Clock::now() + kDeadline;
        testing::run_session(session, 1'000'000'000,
                             [&](screen::EventLoop& loop, PlaySession& s, int) {
                                 if (step(loop, s) || Clock::now() > give_up) loop.exit();
                             });
    }

    static void key(screen::EventLoop& loop, PlaySession& s, Key which) {
        const u8 code = settings::key_code(which);
        s.on_window_event(loop, screen::KeyInput{code, true, false, {}});
        s.on_window_event(loop, screen::KeyInput{code, false, false, {}});
    }

    // One key per two iterations, so that each is a new press; false when
    // this iteration lets the last one go.
    bool press(screen::EventLoop& loop, PlaySession& s, Key which) {
        if (std::exchange(key_down_, false)) return false;
        key(loop, s, which);
        key_down_ = true;
        return true;
    }

    // Walks the selection down to `row` and confirms it; true once `page`
    // is shown.
    bool enter(screen::EventLoop& loop, PlaySession& s, u32 row, menu::MenuPage page) {
        if (s.menu().page == page) return true;
        press(loop, s, s.menu().selection == row ? Key::Enter : Key::Down);
        return false;
    }

    // The window is up and the game has run a few frames: the menu opens.
    static bool opened_menu(screen::EventLoop& loop, PlaySession& s) {
        if (s.menu_open()) return true;
        const bool shown =
            s.window() && (SDL_GetWindowFlags(s.window()->sdl_window()) & SDL_WINDOW_SHOWN) != 0;
        if (shown && s.machine().bus.frame_count >= 5) key(loop, s, Key::Escape);
        return false;
    }

    ::zolvak::testing::XvfbServer server_;
    ScopedEnv video_;
    ScopedEnv wayland_;
    fs::path dir_;
    ScopedEnv config_;
    std::optional<ScopedEnv> display_;
    std::optional<WindowManager> wm_;
    std::string x_window_;
    bool key_down_ = false;  // a key went in at the last iteration
};

// Escape, then F11: the window becomes the whole screen and the menu is
// drawn again for it, centred on the new size, not left as the windowed
// picture in a corner.
TEST_F(MenuWindowTest, F11WithTheMenuOpenDrawsItAtTheNewSize) {
    PlaySession session(parts());
    const menu::MenuLayout want = session.menu().layout(kScreenWidth, kScreenHeight);
    bool pressed_f11 = false;
    std::optional<::zolvak::testing::XwdImage> last;
    Box box;
    const auto centred = [&] {
        const s64 cx = (static_cast<s64>(box.x0) + box.x1) / 2;
        const s64 cy = (static_cast<s64>(box.y0) + box.y1) / 2;
        return !box.empty() && std::abs(cx - s64{kScreenWidth / 2}) <= 8 &&
               std::abs(cy - s64{kScreenHeight / 2}) <= 8 && box.x1 - box.x0 + 16 >= want.width &&
               box.x1 - box.x0 <= want.width;
    };
    run(session, [&](screen::EventLoop& loop, PlaySession& s) {
        if (!opened_menu(loop, s)) return false;
        if (!pressed_f11) {
            key(loop, s, Key::F11);
            pressed_f11 = true;
            return false;
        }
        last = shot();
        if (!last || last->width != kScreenWidth || last->height != kScreenHeight) return false;
        box = panel_box(*last);
        return centred();
    });
    ASSERT_TRUE(pressed_f11) << "the menu did not open";
    ASSERT_TRUE(last.has_value()) << "no picture of the window";
    EXPECT_EQ(last->width, kScreenWidth);
    EXPECT_EQ(last->height, kScreenHeight);
    EXPECT_TRUE(centred()) << fmt::format(
        "menu panel at ({}, {})-({}, {}); want {} wide, centred on {}x{}", box.x0, box.y0, box.x1,
        box.y1, want.width, kScreenWidth, kScreenHeight);
    EXPECT_TRUE(session.menu_open());
}

// The pointer moved by the X server onto "Video" makes that row the
// selection: the dark highlight leaves "Resume" for it.
TEST_F(MenuWindowTest, PointerOverARowMovesTheHighlight) {
    PlaySession session(parts());
    std::optional<menu::MenuLayout> layout;
    bool moved = false;
    bool highlighted = false;
    std::string failure;
    run(session, [&](screen::EventLoop& loop, PlaySession& s) {
        if (!opened_menu(loop, s)) return false;
        const screen::PixelSize size = s.window()->inner_size();
        const menu::MenuLayout l = s.menu().layout(size.width, size.height);
        const u32 x = l.x + l.width / 2;
        const u32 row_y = l.rows_top + kVideoRow * l.row_height + l.row_height / 3;
        if (!moved) {
            const auto r = ::zolvak::testing::run_binary(
                "/usr/bin/xdotool",
                {"mousemove", "--window", x_window(), std::to_string(x), std::to_string(row_y)});
            moved = r.status == 0;
            failure = r.err;
            return false;
        }
        const auto picture = shot();
        if (!picture || picture->width != size.width || picture->height != size.height) {
            return false;
        }
        const auto pixel = [&](u32 px, u32 py) {
            return picture->pixels[static_cast<std::size_t>(py) * picture->width + px];
        };
        const u32 first_y = l.rows_top + l.row_height / 3;
        highlighted = dark(pixel(x, row_y)) && !dark(pixel(x, first_y));
        layout = l;
        return highlighted && s.menu().selection == kVideoRow;
    });
    ASSERT_TRUE(moved) << "xdotool could not move the pointer: " << failure;
    ASSERT_TRUE(layout.has_value()) << "no picture of the window with the menu";
    EXPECT_EQ(session.menu().selection, kVideoRow);
    EXPECT_TRUE(highlighted) << "the window does not show the highlight on the pointer's row";
    EXPECT_TRUE(session.menu_open());
}

// The root page's "Input" row, and the keyboard page's "L" row.
constexpr u32 kInputRow = 5;
constexpr u32 kLRow = 2;
// Iterations a click is given to reach the menu.
constexpr int kClickIterations = 40;

// Where a click lands on the keyboard page.
enum class Spot { Back, Row, OffThePanel };

struct CaptureClickCase {
    const char* name;
    const char* button;  // xdotool's: 1 left, 3 right
    Spot spot;
};

// A click while the "L" row waits for its key ("PRESS KEY") ends the
// capture and does nothing else, wherever it lands and whichever button it
// is: the page, its selection and input.cfg stay as they were, and a key
// pressed after it binds nothing.
class MenuCaptureClickTest : public MenuWindowTest,
                             public ::testing::WithParamInterface<CaptureClickCase> {
protected:
    enum class Stage { ToInput, Capture, Click, Wait, Key, After };

    std::pair<u32, u32> spot(const menu::Menu& m, screen::PixelSize size) const {
        const menu::MenuLayout l = m.layout(size.width, size.height);
        switch (GetParam().spot) {
            case Spot::Back:
                return {l.x + l.width - l.padding - 3 * l.row_height / 2,
                        l.y + l.height - l.padding - (l.row_height - 6) / 2};
            case Spot::Row:
                return {l.x + l.width / 2, l.rows_top + l.row_height / 2};  // the A row
            case Spot::OffThePanel:
                break;
        }
        return {l.x / 2, size.height / 2};
    }

    // One step of the script; true when it is done.
    bool step(screen::EventLoop& loop, PlaySession& s) {
        if (!opened_menu(loop, s)) return false;
        const menu::Menu& m = s.menu();
        switch (stage_) {
            case Stage::ToInput:
                if (enter(loop, s, kInputRow, menu::MenuPage::Keyboard)) stage_ = Stage::Capture;
                break;
            case Stage::Capture:
                if (m.bind_target) {
                    stage_ = Stage::Click;
                } else {
                    press(loop, s, m.selection == kLRow ? Key::Enter : Key::Down);
                }
                break;
            case Stage::Click: {
                if (std::exchange(key_down_, false)) break;
                const auto [x, y] = spot(m, s.window()->inner_size());
                const auto r = ::zolvak::testing::run_binary(
                    "/usr/bin/xdotool", {"mousemove", "--window", x_window(), std::to_string(x),
                                         std::to_string(y), "click", GetParam().button});
                if (r.status != 0) failure_ = "xdotool could not click: " + r.err;
                stage_ = Stage::Wait;
                break;
            }
            case Stage::Wait:
                if (!m.bind_target || ++waited_ >= kClickIterations) stage_ = Stage::Key;
                break;
            case Stage::Key:
                if (press(loop, s, Key::Q)) stage_ = Stage::After;
                break;
            case Stage::After:
                key_down_ = false;
                return ++after_ >= 4;
        }
        return !failure_.empty();
    }

    Stage stage_ = Stage::ToInput;
    int waited_ = 0;
    int after_ = 0;
    std::string failure_;
};

TEST_P(MenuCaptureClickTest, EndsTheCaptureAndNothingElse) {
    PlaySession session(parts());
    run(session, [&](screen::EventLoop& loop, PlaySession& s) { return step(loop, s); });
    ASSERT_TRUE(failure_.empty()) << failure_;
    ASSERT_EQ(stage_, Stage::After) << "the capture did not start";
    EXPECT_FALSE(session.menu().bind_target.has_value()) << "the row still waits for a key";
    EXPECT_EQ(session.menu().page, menu::MenuPage::Keyboard);
    EXPECT_EQ(session.menu().selection, kLRow);
    EXPECT_TRUE(session.menu_open());
    testing::expect_saved_bindings([](settings::InputBindings&) {});
}

INSTANTIATE_TEST_SUITE_P(Play, MenuCaptureClickTest,
                         ::testing::Values(CaptureClickCase{"LeftOnBack", "1", Spot::Back},
                                           CaptureClickCase{"RightOnARow", "3", Spot::Row},
                                           CaptureClickCase{"LeftOnARow", "1", Spot::Row},
                                           CaptureClickCase{"LeftOffThePanel", "1",
                                                            Spot::OffThePanel}),
                         [](const auto& info) { return std::string(info.param.name); });

// The root page's "Audio" row.
constexpr u32 kAudioRow = 3;
// Iterations the menu key sent by xdotool is given to act: it waits in the
// X server's queue already, so this is only a bound against hanging.
constexpr int kKeyIterations = 200;
// Iterations the reopened menu runs before it is looked at.
constexpr int kReopenedIterations = 4;

struct ReopenCase {
    const char* name;
    u32 row;     // the root page's row the pointer goes to
    bool click;  // and clicks there
};

// With the menu open, the pointer goes onto a row (and clicks there) and the
// menu key closes the menu at once, the key held as a player's finger holds
// it, before any iteration has taken the pointer's move; then the pointer
// leaves the panel and the menu key opens the menu again. What the pointer
// did belonged to the menu that closed: the new one opens at its root on
// "Resume", not on the row the pointer went to, and not on the page behind
// the row clicked. The pointer and the keys come from the X server, in the
// order xdotool sent them; the script runs xdotool on the session's own
// thread and waits for it, so everything it sent is queued by the time the
// next iteration looks, as when the player's hand is quicker than an
// iteration.
class MenuReopenTest : public MenuWindowTest, public ::testing::WithParamInterface<ReopenCase> {
protected:
    enum class Stage { Focus, Close, Closing, Reopen, Reopening, Reopened };

    // Runs xdotool with `args` and waits for it; false (and the failure kept)
    // when it could not.
    bool xdotool(std::vector<std::string> args) {
        const auto r = ::zolvak::testing::run_binary("/usr/bin/xdotool", args);
        if (r.status != 0) failure_ = fmt::format("xdotool {}: {}", fmt::join(args, " "), r.err);
        return r.status == 0;
    }

    // The menu key as a player presses it, after `before`.
    bool menu_key_after(std::vector<std::string> before) {
        for (const char* a : {"keydown", "Escape", "sleep", "0.12", "keyup", "Escape"}) {
            before.emplace_back(a);
        }
        return xdotool(std::move(before));
    }

    // Goes on to `next` once the menu is `open`; a failure when the key sent
    // has not acted after a while.
    void wait_for_menu(PlaySession& s, bool open, Stage next) {
        if (s.menu_open() == open) {
            waited_ = 0;
            stage_ = next;
        } else if (++waited_ >= kKeyIterations) {
            failure_ = fmt::format("the menu key did not {} the menu", open ? "open" : "close");
        }
    }

    // One step of the script; true when it is done.
    bool step(screen::EventLoop& loop, PlaySession& s) {
        if (stage_ == Stage::Focus && !opened_menu(loop, s)) return false;
        const screen::PixelSize size = s.window()->inner_size();
        const menu::MenuLayout l = s.menu().layout(size.width, size.height);
        switch (stage_) {
            case Stage::Focus:
                // xdotool's keys go to the window that has the keyboard.
                if ((SDL_GetWindowFlags(s.window()->sdl_window()) & SDL_WINDOW_INPUT_FOCUS) != 0) {
                    stage_ = Stage::Close;
                } else if (!focus_asked_) {
                    focus_asked_ = xdotool({"windowfocus", x_window()});
                }
                break;
            case Stage::Close: {
                std::vector<std::string> args{
                    "mousemove", "--window", x_window(), std::to_string(l.x + l.width / 2),
                    std::to_string(l.rows_top + GetParam().row * l.row_height + l.row_height / 2)};
                if (GetParam().click) args.insert(args.end(), {"click", "1"});
                if (menu_key_after(std::move(args))) stage_ = Stage::Closing;
                break;
            }
            case Stage::Closing:
                wait_for_menu(s, false, Stage::Reopen);
                break;
            case Stage::Reopen:
                if (menu_key_after({"mousemove", "--window", x_window(), std::to_string(l.x / 2),
                                    std::to_string(size.height / 2)})) {
                    stage_ = Stage::Reopening;
                }
                break;
            case Stage::Reopening:
                wait_for_menu(s, true, Stage::Reopened);
                break;
            case Stage::Reopened: {
                if (++waited_ < kReopenedIterations) break;
                // What the window shows: the first row highlighted, the
                // pointer's row not.
                const auto pixel = [&](u32 row) {
                    return ::zolvak::testing::x_pixel(
                        s.window()->sdl_window(), l.x + l.width / 2,
                        l.rows_top + row * l.row_height + l.row_height / 3);
                };
                const auto first = pixel(0);
                const auto pointed = pixel(GetParam().row);
                shown_first_ = first && pointed && dark(*first) && !dark(*pointed);
                return true;
            }
        }
        return !failure_.empty();
    }

    Stage stage_ = Stage::Focus;
    bool focus_asked_ = false;
    int waited_ = 0;
    bool shown_first_ = false;
    std::string failure_;
};

TEST_P(MenuReopenTest, OpensOnResume) {
    PlaySession session(parts());
    run(session, [&](screen::EventLoop& loop, PlaySession& s) { return step(loop, s); });
    ASSERT_TRUE(failure_.empty()) << failure_;
    ASSERT_EQ(stage_, Stage::Reopened) << "the menu did not close and open again";
    EXPECT_TRUE(session.menu_open());
    EXPECT_EQ(session.menu().page, menu::MenuPage::Root)
        << "page " << static_cast<int>(session.menu().page) << " opened";
    EXPECT_EQ(session.menu().selection, 0u);
    EXPECT_TRUE(shown_first_) << "the window does not show \"Resume\" highlighted alone";
}

INSTANTIATE_TEST_SUITE_P(Play, MenuReopenTest,
                         ::testing::Values(ReopenCase{"MoveOverAudio", kAudioRow, false},
                                           ReopenCase{"ClickOnVideo", kVideoRow, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The two ways the window mode changes with the menu open: F11, and Right
// on the Video page's "Window mode" row, chosen with the arrow keys while
// the pointer rests on another row.
struct ResizeCase {
    const char* name;
    bool by_row;
};

// Window mode changes, each a chance for the pointer's new place in the
// window to be read against the menu laid out for the old size.
constexpr int kWindowModeChanges = 12;
// Iterations with nothing changing before a window mode change counts as
// settled.
constexpr int kSettledIterations = 8;
// The grid the test searches for a place to rest the pointer on.
constexpr u32 kSearchStep = 5;

// With the pointer resting on a row, the window goes from windowed to the
// whole screen and back again and again; once each change has settled, the
// selected row, and the row the window shows highlighted, must be the one
// under the pointer in the menu at the window's new size.
class MenuResizeTest : public MenuWindowTest, public ::testing::WithParamInterface<ResizeCase> {
protected:
    using XPlaces = ::zolvak::testing::XPlaces;
    enum class Stage { ToVideo, Place, Hover, Change, Settle };

    // Rests the pointer on a point of a row that lies on another row of the
    // menu at the other window size. After a window mode change SDL puts the
    // pointer back at the same window pixel, but where that lands depends on
    // how far the window manager has got with the window: the pointer may
    // as well keep its place on the screen. The point is best on a row in
    // both cases.
    void place(const menu::Menu& m, const XPlaces& at) {
        const bool full = at.width == kScreenWidth && at.height == kScreenHeight;
        if (!full) windowed_ = at;
        if (!windowed_) {
            failure_ = "the window did not start windowed";
            return;
        }
        const XPlaces other = full ? *windowed_ : XPlaces{0, 0, kScreenWidth, kScreenHeight};
        const menu::MenuLayout l = m.layout(at.width, at.height);
        menu::Menu probe = m;
        // Best is a point on a row either way; from the whole screen to the
        // window there is none, and the usual way must do.
        for (const bool both : {true, false}) {
            for (u32 y = l.rows_top; y < l.rows_top + l.visible_rows * l.row_height;
                 y += kSearchStep) {
                for (u32 x = l.x; x < l.x + l.width; x += kSearchStep) {
                    const auto here = row_at(probe, x, y, at.width, at.height);
                    const auto kept = row_at(probe, x, y, other.width, other.height);
                    const auto stayed =
                        row_at(probe, at.window_x + x - other.window_x,
                               at.window_y + y - other.window_y, other.width, other.height);
                    if (!here || !kept || (both && !stayed) || *kept == *here) continue;
                    rest(x, y, *here);
                    return;
                }
            }
        }
        failure_ = fmt::format("no point lies on a row at {}x{} and {}x{}", at.width, at.height,
                               other.width, other.height);
    }

    void rest(u32 x, u32 y, u32 row) {
        const auto r = ::zolvak::testing::run_binary(
            "/usr/bin/xdotool",
            {"mousemove", "--window", x_window(), std::to_string(x), std::to_string(y)});
        if (r.status != 0) failure_ = "xdotool could not move the pointer: " + r.err;
        rest_row_ = row;
        quiet_ = 0;
        stage_ = Stage::Hover;
    }

    // After a change: true once nothing has changed for a while, when the
    // selection and the picture have been checked against the pointer.
    bool settled(PlaySession& s) {
        const auto at = ::zolvak::testing::x_places(s.window()->sdl_window());
        const bool full = at && at->width == kScreenWidth && at->height == kScreenHeight;
        if (!at || full != want_full_) {
            quiet_ = 0;
            return false;
        }
        menu::Menu probe = s.menu();
        const auto under = row_at(probe, at->pointer_x, at->pointer_y, at->width, at->height);
        const u32 selected = s.menu().selection;
        const auto now = std::tuple{selected, under, at->pointer_x, at->pointer_y, at->width};
        quiet_ = now == last_ ? quiet_ + 1 : 0;
        last_ = now;
        if (quiet_ < kSettledIterations) return false;
        if (!under) {
            // The pointer went off the rows: nothing to check this time.
            ++off_rows_;
            return true;
        }
        const menu::MenuLayout l = s.menu().layout(at->width, at->height);
        const auto pixel =
            ::zolvak::testing::x_pixel(s.window()->sdl_window(), l.x + l.width / 2,
                                       l.rows_top + *under * l.row_height + l.row_height / 3);
        const bool shown = pixel && dark(*pixel);
        if (selected != *under || !shown) {
            failures_.push_back(fmt::format(
                "change {} to {}x{}: pointer at ({}, {}) over row {}, row {} selected{}", changes_,
                at->width, at->height, at->pointer_x, at->pointer_y, *under, selected,
                shown ? "" : ", not shown highlighted"));
        }
        return true;
    }

    // One step of the script; true when it is done.
    bool step(screen::EventLoop& loop, PlaySession& s) {
        if (!opened_menu(loop, s)) return false;
        const menu::Menu& m = s.menu();
        switch (stage_) {
            case Stage::ToVideo:
                if (enter(loop, s, kVideoRow, menu::MenuPage::Video)) stage_ = Stage::Place;
                break;
            case Stage::Place:
                if (const auto at = ::zolvak::testing::x_places(s.window()->sdl_window())) {
                    place(m, *at);
                }
                break;
            case Stage::Hover:
                // The pointer's move has reached the menu, and it rests.
                quiet_ = m.selection == rest_row_ ? quiet_ + 1 : 0;
                if (quiet_ >= kSettledIterations) stage_ = Stage::Change;
                break;
            case Stage::Change:
                if (GetParam().by_row && m.selection != 0) {
                    press(loop, s, Key::Up);
                } else if (press(loop, s, GetParam().by_row ? Key::Right : Key::F11)) {
                    want_full_ = !want_full_;
                    quiet_ = 0;
                    stage_ = Stage::Settle;
                }
                break;
            case Stage::Settle:
                key_down_ = false;
                if (!settled(s)) break;
                ++changes_;
                stage_ = Stage::Place;
                break;
        }
        return !failure_.empty() || changes_ == kWindowModeChanges;
    }

    Stage stage_ = Stage::ToVideo;
    bool want_full_ = false;
    std::optional<XPlaces> windowed_;
    u32 rest_row_ = 0;
    int changes_ = 0;
    int off_rows_ = 0;
    int quiet_ = 0;
    std::tuple<u32, std::optional<u32>, s64, s64, u32> last_;
    std::vector<std::string> failures_;
    std::string failure_;
};

TEST_P(MenuResizeTest, HighlightStaysUnderTheRestingPointer) {
    PlaySession session(parts());
    run(session, [&](screen::EventLoop& loop, PlaySession& s) { return step(loop, s); });
    ASSERT_TRUE(failure_.empty()) << failure_;
    EXPECT_EQ(changes_, kWindowModeChanges) << "the window mode changes did not all settle";
    EXPECT_LE(off_rows_, kWindowModeChanges / 2) << "the pointer was too often off the rows";
    EXPECT_TRUE(failures_.empty()) << fmt::format("{}", fmt::join(failures_, "\n"));
    EXPECT_TRUE(session.menu_open());
}

INSTANTIATE_TEST_SUITE_P(Play, MenuResizeTest,
                         ::testing::Values(ResizeCase{"F11", false},
                                           ResizeCase{"WindowModeRow", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zolvak::session
