// The overlay menu in a real window on a private X server with a window
// manager (Xvfb and openbox, started by the test): the menu follows the
// window to its new size when F11 makes it fullscreen, and the row under the
// pointer, moved there by xdotool, becomes the selection. What the window
// shows is read back from the X server with xwd.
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
#include <vector>

#include <fmt/format.h>

#include "app/run_binary.hpp"
#include "common/file.hpp"
#include "core/machine.hpp"
#include "scoped_env.hpp"
#include "session/play_session.hpp"
#include "session/session_driver.hpp"
#include "settings/key_names.hpp"
#include "support/fixtures.hpp"
#include "x_server.hpp"

namespace zolvak::session {
namespace {
namespace fs = std::filesystem;
using settings::Key;
using ::zolvak::testing::ScopedEnv;
using Clock = std::chrono::steady_clock;

// A bound against hanging on a busy machine, not a measure of speed.
constexpr auto kDeadline = std::chrono::seconds(90);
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

}  // namespace
}  // namespace zolvak::session
