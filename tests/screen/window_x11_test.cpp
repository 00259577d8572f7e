// The window layer on a real X server (Xvfb, started by the test): keys and
// the pointer driven by xdotool reach the session as window events, custom
// pointers work, and a software present is read back from the screen.
#include <SDL2/SDL.h>

#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/run_binary.hpp"
#include "scoped_env.hpp"
#include "screen/embedded_images.hpp"
#include "screen/keys.hpp"
#include "screen/present.hpp"
#include "screen/software_presenter.hpp"
#include "screen/window.hpp"
#include "test_window.hpp"
#include "x_server.hpp"

namespace zolvak::screen {
namespace {

using settings::Key;

// How many idle calls a test waits for the X server's answer before it gives
// up (a bound against hanging, not a measure of speed).
constexpr int kIdleBound = 5000;

class X11Window : public ::testing::Test, public AppHandler {
protected:
    explicit X11Window(const char* screen = "1280x800x24") : server(screen) {}

    void SetUp() override {
        if (!server.ok()) GTEST_SKIP() << "Xvfb could not start";
        display.emplace("DISPLAY", server.display());
        Result<std::unique_ptr<EventLoop>> created = EventLoop::create();
        ASSERT_TRUE(created.ok()) << created.error_text();
        loop = std::move(*created);
        loop->set_control_flow(ControlFlow::Poll);
    }
    void TearDown() override {
        window.reset();
        loop.reset();
    }

    friend void present_and_compare(X11Window& test, u32 kept, bool refused_fullscreen);

    // Runs the loop and ends it right after `act`.
    void run_once(std::function<void()> act_fn) {
        run(std::move(act_fn), [] { return true; });
    }

    // Runs the loop: `act` once the window is mapped, then idles until
    // `done` says so (or the bound runs out).
    void run(std::function<void()> act_fn, std::function<bool()> done_fn) {
        act = std::move(act_fn);
        done = std::move(done_fn);
        loop->run(*this);
    }

    std::string xdotool(const std::vector<std::string>& args) {
        const testing::RunResult r = testing::run_binary("/usr/bin/xdotool", args);
        EXPECT_EQ(r.status, 0) << r.err;
        return r.out;
    }

    // The X window of the test's window, found by its title.
    std::string x_id() {
        if (x_window_.empty()) {
            const std::string out = xdotool({"search", "--name", "^zolvak x11 test$"});
            x_window_ = out.substr(0, out.find('\n'));
        }
        return x_window_;
    }

    void on_resume(EventLoop& l) override {
        if (opengl) prepare_gpu_window();
        Result<WindowHandle> w = open_test_window(l, "zolvak x11 test", opengl);
        ASSERT_TRUE(w.ok()) << w.error_text();
        window = *w;
    }
    void on_window_event(EventLoop&, const WindowEvent& e) override { events.push_back(e); }
    void on_idle(EventLoop& l) override {
        ++idles;
        if (!acted) {
            // Act once the X server shows the window.
            if ((SDL_GetWindowFlags(window->sdl_window()) & SDL_WINDOW_SHOWN) != 0 && idles > 2) {
                acted = true;
                act();
            }
        } else if (done()) {
            l.exit();
            return;
        }
        if (idles > kIdleBound) l.exit();
        SDL_Delay(1);
    }
    void on_exit(EventLoop&) override {}

    testing::XvfbServer server;
    std::optional<testing::ScopedEnv> display;
    testing::ScopedEnv driver{"SDL_VIDEODRIVER", "x11"};
    std::unique_ptr<EventLoop> loop;
    WindowHandle window;
    std::vector<WindowEvent> events;
    std::function<void()> act;
    std::function<bool()> done;
    bool acted = false;
    int idles = 0;
    bool opengl = false;  // the window is made for a GL context

private:
    std::string x_window_;
};

template <class T>
std::vector<T> of_kind(const std::vector<WindowEvent>& events) {
    std::vector<T> out;
    for (const WindowEvent& e : events) {
        if (const T* t = std::get_if<T>(&e)) out.push_back(*t);
    }
    return out;
}

// ---- keys -----------------------------------------------------------------------

struct XKeyCase {
    const char* name;
    const char* keysym;      // as xdotool names it
    std::optional<Key> key;  // none: an unnamed key (a code without a name)
    const char* text;
};

// Test names and failure messages show the case's name, not its bytes.
void PrintTo(const XKeyCase& c, std::ostream* os) {
    *os << c.name;
}

class X11Keys : public X11Window, public ::testing::WithParamInterface<XKeyCase> {};

TEST_P(X11Keys, ReachTheSessionWithTheirCode) {
    const XKeyCase& c = GetParam();
    run(
        [&] {
            xdotool({"windowfocus", "--sync", x_id()});
            xdotool({"key", c.keysym});
        },
        [&] {
            const auto keys = of_kind<KeyInput>(events);
            return std::any_of(keys.begin(), keys.end(), [](const KeyInput& k) {
                return !k.pressed && k.code != settings::key_code(Key::LeftShift);
            });
        });
    // Modifiers xdotool holds around the key arrive as keys of their own.
    std::vector<KeyInput> keys;
    for (const KeyInput& k : of_kind<KeyInput>(events)) {
        if (k.code != settings::key_code(Key::LeftShift)) keys.push_back(k);
    }
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_TRUE(keys[0].pressed);
    EXPECT_FALSE(keys[1].pressed);
    EXPECT_EQ(keys[0].code, keys[1].code);
    if (c.key) {
        EXPECT_EQ(keys[0].code, settings::key_code(*c.key));
    } else {
        EXPECT_GE(keys[0].code, settings::kFirstUnnamedKey);
        EXPECT_NE(keys[0].code, settings::kNoKey);
    }
    EXPECT_EQ(keys[0].text, c.text);
}

const XKeyCase kXKeys[] = {
    {"LetterTypesItsText", "a", Key::A, "a"},
    {"ShiftedDigitStillTheDigitKey", "shift+3", Key::Digit3, "#"},
    {"Escape", "Escape", Key::Escape, ""},
    {"ArrowKey", "Left", Key::Left, ""},
    {"F8", "F8", Key::F8, ""},
    {"F11", "F11", Key::F11, ""},
    {"KeypadEnter", "KP_Enter", Key::KeypadEnter, ""},
    {"KeypadPlusTypesPlus", "KP_Add", Key::KeypadPlus, "+"},
    {"EqualKey", "equal", Key::Equal, "="},
    {"UnnamedKey", "Home", std::nullopt, ""},
};

INSTANTIATE_TEST_SUITE_P(Xdotool, X11Keys, ::testing::ValuesIn(kXKeys),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- size ---------------------------------------------------------------------------

// With no window manager nobody grants fullscreen: the window keeps its size
// on the X server, and that is the size presents are drawn for.
TEST_F(X11Window, RefusedFullscreenKeepsTheRealSize) {
    std::string geometry;
    PixelSize size;
    run_once([&] {
        ASSERT_TRUE(window->set_fullscreen(Fullscreen::Borderless).ok());
        SDL_PumpEvents();
        geometry = xdotool({"getwindowgeometry", "--shell", x_id()});
        size = window->inner_size();
    });
    EXPECT_NE(geometry.find(fmt::format("WIDTH={}\n", size.width)), std::string::npos) << geometry;
    EXPECT_NE(geometry.find(fmt::format("HEIGHT={}\n", size.height)), std::string::npos)
        << geometry;
    EXPECT_EQ(size.width, 720u);
    EXPECT_EQ(size.height, 480u);
}

// ---- pointer ----------------------------------------------------------------------

TEST_F(X11Window, PointerMovesClicksAndWheelTurnsArrive) {
    run(
        [&] {
            xdotool({"mousemove", "--window", x_id(), "--sync", "30", "40"});
            xdotool({"click", "1"});
            xdotool({"click", "3"});
            xdotool({"click", "4"});
            xdotool({"click", "5"});
        },
        [&] { return of_kind<MouseWheel>(events).size() >= 2; });
    const auto moves = of_kind<CursorMoved>(events);
    ASSERT_FALSE(moves.empty());
    EXPECT_EQ(moves.back().x, 30);
    EXPECT_EQ(moves.back().y, 40);
    std::vector<std::pair<MouseButton, bool>> buttons;
    for (const MouseInput& b : of_kind<MouseInput>(events))
        buttons.emplace_back(b.button, b.pressed);
    EXPECT_EQ(buttons, (std::vector<std::pair<MouseButton, bool>>{{MouseButton::Left, true},
                                                                  {MouseButton::Left, false},
                                                                  {MouseButton::Right, true},
                                                                  {MouseButton::Right, false}}));
    const auto wheel = of_kind<MouseWheel>(events);
    ASSERT_EQ(wheel.size(), 2u);
    EXPECT_GT(wheel[0].lines, 0);  // button 4: up
    EXPECT_LT(wheel[1].lines, 0);
}

// Without a window manager the X server keeps the window at its size: the
// size events say so too, not the size that was asked for.
TEST_F(X11Window, BorderlessFullscreenIsAskedAndComesBack) {
    run([&] { ASSERT_TRUE(window->set_fullscreen(Fullscreen::Borderless).ok()); },
        [&] { return !of_kind<Resized>(events).empty(); });
    EXPECT_TRUE(window->is_fullscreen());
    EXPECT_EQ(window->inner_size(), (PixelSize{720, 480}));
    const auto resized = of_kind<Resized>(events);
    ASSERT_FALSE(resized.empty());
    EXPECT_EQ(resized.back().size, window->inner_size());

    ASSERT_TRUE(window->set_fullscreen(Fullscreen::None).ok());
    EXPECT_FALSE(window->is_fullscreen());
}

TEST_F(X11Window, CustomPointerFromTheEmbeddedImage) {
    run_once([] {});
    Result<RgbaImage> image = decode_rgba_image(pointer_image_bytes());
    ASSERT_TRUE(image.ok()) << image.error_text();
    Result<std::shared_ptr<Cursor>> cursor =
        loop->create_custom_cursor(*image, kPointerHotX, kPointerHotY);
    ASSERT_TRUE(cursor.ok()) << cursor.error_text();
    window->set_cursor(*cursor);
    // The window holds the cursor; the caller's handle may go.
    cursor = Error{"dropped"};
    window->set_cursor_visible(false);
    window->set_cursor_visible(true);
}

// ---- software present, read back from the X server -------------------------------------

// Presents a picture through the software presenter and reads the window
// back from the X server; `kept` masks the channel bits the screen keeps.
// With `refused_fullscreen` the window first asks for fullscreen, which no
// window manager grants: it stays 720 x 480 while SDL's surface takes the
// screen's size, and the picture must still fit the window.
void present_and_compare(X11Window& test, u32 kept, bool refused_fullscreen) {
    std::vector<u32> picture(240 * 160);
    for (u32 y = 0; y < 160; ++y) {
        for (u32 x = 0; x < 240; ++x)
            picture[y * 240 + x] = x | (y << 8) | (((x ^ y) & 0xFF) << 16);
    }
    const SoftwareFrame frame{picture, 240, 160, {0, 0, 240, 160}, {}};
    SoftwarePresenter presenter;
    std::optional<testing::XwdImage> shot;
    test.run_once([&] {
        if (refused_fullscreen) {
            ASSERT_TRUE(test.window->set_fullscreen(Fullscreen::Borderless).ok());
            SDL_PumpEvents();
        }
        ::testing::internal::CaptureStderr();
        presenter.present(*test.window, frame);
        ::testing::internal::GetCapturedStderr();
        const testing::RunResult r =
            testing::run_binary("/usr/bin/xwd", {"-silent", "-id", test.x_id()});
        shot = testing::parse_xwd(r.out);
    });
    ASSERT_TRUE(presenter.has_surface());
    ASSERT_TRUE(shot.has_value());
    ASSERT_EQ(shot->width, 720u);
    ASSERT_EQ(shot->height, 480u);
    std::vector<u32> expected(720 * 480);
    draw_software_frame(PixelTarget{expected, 720, 480, 720}, frame);
    std::size_t differences = 0;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        differences += shot->pixels[i] != (expected[i] & kept);
    }
    EXPECT_EQ(differences, 0u);
    // Three screen pixels per picture pixel: (1, 1) shows at (3..5, 3..5).
    EXPECT_EQ(shot->pixels[5 * 720 + 5], 0x010100u & kept);
}

TEST_F(X11Window, SoftwarePresentShowsTheCpuPicture) {
    present_and_compare(*this, 0xFFFFFF, false);
}

TEST_F(X11Window, SoftwarePresentFitsAWindowThatStayedSmall) {
    present_and_compare(*this, 0xFFFFFF, true);
}

class X11GlWindow : public X11Window {
protected:
    X11GlWindow() { opengl = true; }
};

// A session that gives up its GPU presenter draws on the CPU into the same
// window: the player's window is not closed and made anew (a black flash,
// and a windowed window placed again by the window manager).
TEST_F(X11GlWindow, SoftwarePresentAfterTheGpuKeepsTheWindow) {
    std::vector<u32> picture(240 * 160, 0x00FF00FFu);
    const SoftwareFrame frame{picture, 240, 160, {0, 0, 240, 160}, {}};
    SoftwarePresenter presenter;
    std::string before;
    std::string after;
    std::string gpu_error;
    // Every X window of the test's title, as the X server lists them.
    const auto listed = [&] { return xdotool({"search", "--name", "^zolvak x11 test$"}); };
    run_once([&] {
        before = listed();
        {
            ::testing::internal::CaptureStderr();
            auto gpu = GpuPresenter::create(window->sdl_window(), 240, 160, false);
            ::testing::internal::GetCapturedStderr();
            if (!gpu) gpu_error = gpu.error_text();
        }
        ::testing::internal::CaptureStderr();
        presenter.present(*window, frame);
        ::testing::internal::GetCapturedStderr();
        SDL_PumpEvents();
        after = listed();
    });
    if (!gpu_error.empty()) GTEST_SKIP() << "no GLES 3 context: " << gpu_error;
    ASSERT_TRUE(presenter.has_surface());
    ASSERT_FALSE(before.empty());
    EXPECT_EQ(after, before);
}

// A 16-bit screen gives a window surface that is not 0x00RRGGBB; the
// presenter converts its buffer into it.
class X11Window16 : public X11Window {
protected:
    X11Window16() : X11Window("1280x800x16") {}
};

TEST_F(X11Window16, SoftwarePresentConvertsToTheScreensPixels) {
    present_and_compare(*this, 0xF8FCF8, false);
}

}  // namespace
}  // namespace zolvak::screen
