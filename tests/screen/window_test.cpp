// The window layer under SDL's offscreen driver: events pushed into SDL's
// queue come out as the session's window events, and the loop keeps its
// order of callbacks.
#include "screen/window.hpp"

#include <SDL2/SDL.h>

#include <csignal>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "scoped_env.hpp"
#include "screen/embedded_images.hpp"
#include "screen/keys.hpp"
#include "test_window.hpp"

namespace zolvak::screen {
namespace {

using settings::Key;

// Readable forms, so a failed comparison says what arrived.
std::string describe(const WindowEvent& event) {
    // std::visit needs an overload for every WindowEvent alternative, so adding an event kind
    // without a case here stops the build.
    struct Visitor {
        std::string operator()(const CloseRequested&) const { return "close"; }
        std::string operator()(const Focused& e) const { return e.focused ? "focus" : "unfocus"; }
        std::string operator()(const CursorLeft&) const { return "left"; }
        std::string operator()(const CursorMoved& e) const {
            return fmt::format("move {} {}", e.x, e.y);
        }
        std::string operator()(const MouseWheel& e) const {
            return fmt::format("wheel {}", e.lines);
        }
        std::string operator()(const MouseInput& e) const {
            // SDL's right button comes out as 1 and the left as 0 in PointerMovesButtonsAndWheel.
            return fmt::format("button {} {}", static_cast<int>(e.button),
                               e.pressed ? "down" : "up");
        }
        std::string operator()(const KeyInput& e) const {
            // The text is empty unless a text input followed the key, so failures show '' rather
            // than nothing.
            return fmt::format("key {} {}{} '{}'", e.code, e.pressed ? "down" : "up",
                               e.repeat ? " repeat" : "", e.text);
        }
        std::string operator()(const TextInput& e) const {
            return fmt::format("text '{}'", e.text);
        }
        std::string operator()(const Resized& e) const {
            return fmt::format("resize {}x{}", e.size.width, e.size.height);
        }
        std::string operator()(const Moved&) const { return "moved"; }
    };
    return std::visit(Visitor{}, event);
}

// Records the loop's calls. Each idle call runs the next scripted step; the
// loop is told to exit when the script runs out.
class Recorder : public AppHandler {
public:
    // Run in order, one per idle call. The idle call after the last step makes the loop exit, so n
    // steps give n + 1 idle calls.
    std::vector<std::function<void(EventLoop&, Recorder&)>> idle_steps;
    std::function<void(EventLoop&, const WindowEvent&)> on_event;
    std::vector<std::string> calls;        // resume, idle, exit and every event
    std::vector<std::string> events;       // events since the last idle call
    std::vector<std::string> before_idle;  // what `events` held when idle was called
    WindowHandle window;
    int idles = 0;

    // A failing ASSERT here only returns from on_resume. The later steps then read an empty
    // `window`.
    void on_resume(EventLoop& loop) override {
        calls.push_back("resume");
        Result<WindowHandle> w = open_test_window(loop, "zolvak test");
        ASSERT_TRUE(w.ok()) << w.error_text();
        window = *w;
    }
    void on_window_event(EventLoop& loop, const WindowEvent& event) override {
        calls.push_back(describe(event));
        events.push_back(describe(event));
        if (on_event) on_event(loop, event);
    }
    void on_idle(EventLoop& loop) override {
        calls.push_back("idle");
        if (idles >= static_cast<int>(idle_steps.size())) {
            loop.exit();
            return;
        }
        // Moving out and then clearing leaves `events` empty for the next step's events.
        // before_idle then holds what the previous step's pushes produced.
        before_idle = std::move(events);
        events.clear();
        // idles is incremented before the step runs, so a step reading r.idles sees 1 during the
        // first step.
        idle_steps[static_cast<std::size_t>(idles++)](loop, *this);
    }
    void on_exit(EventLoop&) override { calls.push_back("exit"); }
};

class OffscreenLoop : public ::testing::Test {
protected:
    void SetUp() override {
        Result<std::unique_ptr<EventLoop>> created = EventLoop::create();
        ASSERT_TRUE(created.ok()) << created.error_text();
        loop = std::move(*created);
        // With Poll, idle calls come without waiting for an event, so scripts that push nothing
        // still advance.
        loop->set_control_flow(ControlFlow::Poll);
    }
    // The window is released before the loop.
    void TearDown() override {
        recorder.window.reset();
        loop.reset();
    }

    // Members are initialised before SetUp, so the offscreen video driver is already chosen when
    // the loop is created.
    testing::ScopedEnv driver{"SDL_VIDEODRIVER", "offscreen"};
    std::unique_ptr<EventLoop> loop;
    Recorder recorder;
};

// ---- SDL events to window events ---------------------------------------------

struct PushedCase {
    const char* name;
    // Given the test window's id, since window, mouse and wheel events name the window they belong
    // to.
    std::function<std::vector<SDL_Event>(u32 window_id)> events;
    std::vector<std::string> expected;
};

// Test names and failure messages show the case's name, not its bytes.
void PrintTo(const PushedCase& c, std::ostream* os) {
    *os << c.name;
}

// The key state follows from the event type: down is pressed, up is released.
SDL_Event key_event(u32 type, SDL_Scancode scancode, bool repeat = false) {
    SDL_Event e{};
    e.type = type;
    e.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
    e.key.repeat = repeat ? 1 : 0;
    e.key.keysym.scancode = scancode;
    return e;
}

SDL_Event text_event(const char* text) {
    SDL_Event e{};
    e.type = SDL_TEXTINPUT;
    // SDL_strlcpy cuts the text to the fixed array SDL's text event holds.
    SDL_strlcpy(e.text.text, text, sizeof e.text.text);
    return e;
}

SDL_Event window_event(u32 id, SDL_WindowEventID what) {
    SDL_Event e{};
    e.type = SDL_WINDOWEVENT;
    e.window.windowID = id;
    e.window.event = static_cast<Uint8>(what);
    return e;
}

// Matches describe's key format for a non-repeat key, with the text quoted and empty by default.
std::string key(Key k, const char* how, const char* text = "") {
    return fmt::format("key {} {} '{}'", settings::key_code(k), how, text);
}

// A text input right after a key is merged into that key's event. The Up key types nothing, so the
// following "b" goes to B. A scancode without a Key code produces no event at all.
const PushedCase kPushedCases[] = {
    {"KeyCarriesTheTextItTyped",
     [](u32) {
         return std::vector{key_event(SDL_KEYDOWN, SDL_SCANCODE_A), text_event("a")};
     },
     {key(Key::A, "down", "a")}},
    {"KeyWithoutTextLeavesTheNextKeysText",
     [](u32) {
         return std::vector{key_event(SDL_KEYDOWN, SDL_SCANCODE_UP),
                            key_event(SDL_KEYDOWN, SDL_SCANCODE_B), text_event("b")};
     },
     {key(Key::Up, "down"), key(Key::B, "down", "b")}},
    {"ReleaseAndRepeat",
     [](u32) {
         return std::vector{key_event(SDL_KEYDOWN, SDL_SCANCODE_F11, true),
                            key_event(SDL_KEYUP, SDL_SCANCODE_F11)};
     },
     {fmt::format("key {} down repeat ''", settings::key_code(Key::F11)), key(Key::F11, "up")}},
    {"TextOfItsOwn", [](u32) { return std::vector{text_event("é")}; }, {"text 'é'"}},
    {"KeyWithoutACodeIsDropped",
     [](u32) { return std::vector{key_event(SDL_KEYDOWN, SDL_SCANCODE_AUDIONEXT)}; },
     {}},
    {"QuitIsACloseRequest",
     [](u32) {
         SDL_Event e{};
         e.type = SDL_QUIT;
         return std::vector{e};
     },
     {"close"}},
    {"WindowCloseFocusAndLeave",
     [](u32 id) {
         return std::vector{window_event(id, SDL_WINDOWEVENT_FOCUS_LOST),
                            window_event(id, SDL_WINDOWEVENT_FOCUS_GAINED),
                            window_event(id, SDL_WINDOWEVENT_LEAVE),
                            window_event(id, SDL_WINDOWEVENT_CLOSE)};
     },
     {"unfocus", "focus", "left", "close"}},
    {"PointerMovesButtonsAndWheel",
     [](u32 id) {
         SDL_Event move{};
         move.type = SDL_MOUSEMOTION;
         move.motion.windowID = id;
         move.motion.x = 30;
         move.motion.y = 40;
         SDL_Event down{};
         down.type = SDL_MOUSEBUTTONDOWN;
         down.button.windowID = id;
         down.button.button = SDL_BUTTON_RIGHT;
         SDL_Event up = down;
         up.type = SDL_MOUSEBUTTONUP;
         up.button.button = SDL_BUTTON_LEFT;
         SDL_Event wheel{};
         wheel.type = SDL_MOUSEWHEEL;
         wheel.wheel.windowID = id;
         // The flipped wheel reports the same motion negated, 1.5 becoming -1.5.
         wheel.wheel.preciseY = 1.5f;
         SDL_Event flipped = wheel;
         flipped.wheel.direction = SDL_MOUSEWHEEL_FLIPPED;
         return std::vector{move, down, up, wheel, flipped};
     },
     {"move 30 40", "button 1 down", "button 0 up", "wheel 1.5", "wheel -1.5"}},
};

class PushedEvents : public OffscreenLoop, public ::testing::WithParamInterface<PushedCase> {};

TEST_P(PushedEvents, ArriveAsWindowEvents) {
    std::vector<std::string> seen;
    recorder.idle_steps = {
        [&](EventLoop&, Recorder& r) {
            // ASSERT_EQ here returns only from the step; the loop still runs to its end.
            for (SDL_Event e : GetParam().events(r.window->id())) ASSERT_EQ(SDL_PushEvent(&e), 1);
        },
        [&](EventLoop&, Recorder& r) { seen = r.before_idle; },
    };
    loop->run(recorder);
    EXPECT_EQ(seen, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Sdl, PushedEvents, ::testing::ValuesIn(kPushedCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- the loop's order ---------------------------------------------------------------

TEST_F(OffscreenLoop, ResumesFirstAndExitsLastOnce) {
    // Two steps give three idle calls, the last one exiting. The counts check one resume and one
    // exit around them.
    recorder.idle_steps = {[](EventLoop&, Recorder&) {}, [](EventLoop&, Recorder&) {}};
    loop->run(recorder);
    ASSERT_FALSE(recorder.calls.empty());
    EXPECT_EQ(recorder.calls.front(), "resume");
    EXPECT_EQ(recorder.calls.back(), "exit");
    EXPECT_EQ(std::count(recorder.calls.begin(), recorder.calls.end(), "resume"), 1);
    EXPECT_EQ(std::count(recorder.calls.begin(), recorder.calls.end(), "idle"), 3);
    // A second run does nothing: the loop runs once.
    recorder.calls.clear();
    // A second run makes no calls at all, neither resume nor exit.
    loop->run(recorder);
    EXPECT_TRUE(recorder.calls.empty());
}

TEST_F(OffscreenLoop, ExitAskedInAnEventEndsTheLoopBeforeTheNextCallback) {
    recorder.on_event = [](EventLoop& l, const WindowEvent& e) {
        // exit is called from the event callback. The key pressed after the quit must then never
        // be delivered, so the tail is idle, close, exit.
        if (std::holds_alternative<CloseRequested>(e)) l.exit();
    };
    recorder.idle_steps = {[](EventLoop&, Recorder&) {
        SDL_Event quit{};
        quit.type = SDL_QUIT;
        SDL_PushEvent(&quit);
        SDL_Event later = key_event(SDL_KEYDOWN, SDL_SCANCODE_A);
        SDL_PushEvent(&later);
    }};
    loop->run(recorder);
    // Reads the last three calls; the loop always records at least resume, idle, close and exit
    // here.
    const std::vector<std::string> tail(recorder.calls.end() - 3, recorder.calls.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"idle", "close", "exit"}));
}

TEST_F(OffscreenLoop, SigtermArrivesAsACloseRequest) {
    bool closed = false;
    recorder.on_event = [&](EventLoop& l, const WindowEvent& e) {
        if (std::holds_alternative<CloseRequested>(e)) {
            closed = true;
            l.exit();
        }
    };
    // The signal is raised once; the loop keeps polling until it shows up,
    // within a bounded number of idle calls.
    recorder.idle_steps.assign(1000, [](EventLoop&, Recorder& r) {
        if (r.idles == 1) std::raise(SIGTERM);
    });
    loop->run(recorder);
    EXPECT_TRUE(closed);
    EXPECT_EQ(recorder.calls.back(), "exit");
}

TEST_F(OffscreenLoop, WaitFlowWakesForTheNextEvent) {
    // Wait blocks until an event arrives. The key-up pushed by the second step is what wakes the
    // loop for the third, exiting idle call.
    loop->set_control_flow(ControlFlow::Wait);
    std::vector<std::string> seen;
    recorder.idle_steps = {
        [](EventLoop&, Recorder&) {
            SDL_Event e = key_event(SDL_KEYDOWN, SDL_SCANCODE_Z);
            SDL_PushEvent(&e);
        },
        [&](EventLoop&, Recorder& r) {
            seen = r.before_idle;
            SDL_Event e = key_event(SDL_KEYUP, SDL_SCANCODE_Z);
            SDL_PushEvent(&e);
        },
    };
    loop->run(recorder);
    EXPECT_EQ(seen, (std::vector<std::string>{key(Key::Z, "down")}));
}

TEST_F(OffscreenLoop, ResizeReportsTheNewInnerSize) {
    std::vector<std::string> seen;
    recorder.idle_steps = {
        [](EventLoop&, Recorder& r) { SDL_SetWindowSize(r.window->sdl_window(), 400, 300); },
        [&](EventLoop&, Recorder& r) { seen = r.before_idle; },
    };
    loop->run(recorder);
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "resize 400x300"), 1)
        << ::testing::PrintToString(seen);
    EXPECT_EQ(recorder.window->inner_size(), (PixelSize{400, 300}));
}

// ---- the window ---------------------------------------------------------------------

TEST_F(OffscreenLoop, WindowHasTheAskedSizeTitleAndMode) {
    WindowAttributes a = default_window_attributes();
    a.title = "QORVZolvak";
    a.inner_width = 720;
    a.inner_height = 480;
    // The window icon is decoded from the embedded bytes and set through the attributes.
    Result<RgbaImage> icon = decode_rgba_image(window_icon_bytes());
    ASSERT_TRUE(icon.ok());
    a.icon = *icon;
    Result<WindowHandle> window = loop->create_window(a);
    ASSERT_TRUE(window.ok()) << window.error_text();
    EXPECT_EQ((*window)->inner_size(), (PixelSize{720, 480}));
    EXPECT_STREQ(SDL_GetWindowTitle((*window)->sdl_window()), "QORVZolvak");
    EXPECT_FALSE((*window)->is_fullscreen());
    (*window)->set_title("QORVZolvak 60 fps");
    EXPECT_STREQ(SDL_GetWindowTitle((*window)->sdl_window()), "QORVZolvak 60 fps");
    // Borderless fullscreen, then None, must each succeed and toggle is_fullscreen.
    ASSERT_TRUE((*window)->set_fullscreen(Fullscreen::Borderless).ok());
    EXPECT_TRUE((*window)->is_fullscreen());
    ASSERT_TRUE((*window)->set_fullscreen(Fullscreen::None).ok());
    EXPECT_FALSE((*window)->is_fullscreen());
}

TEST_F(OffscreenLoop, WindowAndCursorMayOutliveTheLoop) {
    Result<WindowHandle> window = open_test_window(*loop, "zolvak test");
    ASSERT_TRUE(window.ok()) << window.error_text();
    // Dropping the loop leaves SDL's video running while a window handle still exists.
    loop.reset();
    // SDL's video still runs for the window: its size and title still read.
    EXPECT_EQ((*window)->inner_size(), (PixelSize{720, 480}));
    (*window)->set_title("after the loop");
    EXPECT_STREQ(SDL_GetWindowTitle((*window)->sdl_window()), "after the loop");
    EXPECT_NE(SDL_WasInit(SDL_INIT_VIDEO), 0u);
    // Replacing the handle with an error drops the last window, and with it SDL's video subsystem
    // is shut down.
    window = Error{"dropped"};
    EXPECT_EQ(SDL_WasInit(SDL_INIT_VIDEO), 0u);
}

TEST_F(OffscreenLoop, RefusedIconPixelsStillGiveAWindow) {
    WindowAttributes a = default_window_attributes();
    // The pixels do not match 31 × 32, so the icon is refused. The window is still created at the
    // default attribute size of 800 × 600.
    a.icon = RgbaImage{31, 32, std::vector<u8>(10)};
    Result<WindowHandle> window = loop->create_window(a);
    ASSERT_TRUE(window.ok()) << window.error_text();
    EXPECT_EQ((*window)->inner_size(), (PixelSize{800, 600}));
}

struct CursorCase {
    const char* name;
    RgbaImage image;
    u32 hot_x, hot_y;
    // The exact error text expected; it names the image's size and, for a bad hot spot, its
    // position.
    const char* error;
};

// Test names and failure messages show the case's name, not its bytes.
void PrintTo(const CursorCase& c, std::ostream* os) {
    *os << c.name;
}

class BadCursor : public OffscreenLoop, public ::testing::WithParamInterface<CursorCase> {};

TEST_P(BadCursor, IsRefusedWithItsReason) {
    const CursorCase& c = GetParam();
    // A hot spot at x = 32 of a 32-wide image already lies outside it, so the hot spot's valid
    // range ends at width − 1.
    Result<std::shared_ptr<Cursor>> cursor = loop->create_custom_cursor(c.image, c.hot_x, c.hot_y);
    ASSERT_FALSE(cursor.ok());
    EXPECT_EQ(cursor.error_text(), c.error);
}

INSTANTIATE_TEST_SUITE_P(
    Pixels, BadCursor,
    ::testing::Values(CursorCase{"ShortPixels", RgbaImage{32, 40, std::vector<u8>(32 * 40 * 4 - 1)},
                                 2, 2, "cursor pixels do not match 32x40"},
                      CursorCase{"NoPixels", RgbaImage{}, 0, 0, "cursor pixels do not match 0x0"},
                      CursorCase{"HotSpotOutside", RgbaImage{32, 40, std::vector<u8>(32 * 40 * 4)},
                                 32, 2, "cursor hot spot 32,2 lies outside 32x40"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zolvak::screen
