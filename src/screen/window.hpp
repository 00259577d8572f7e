#pragma once
// The window layer: one event loop on the main thread over SDL2, the play
// window, its cursor and the events the play session reacts to.
//
// Contract:
// - Everything here runs on the main thread: the thread that created the
//   `EventLoop` and calls `EventLoop::run`. The one exception is drawing:
//   one other thread at a time (the play session's presenter thread) may
//   draw into a window through its GL context or its window surface and
//   read `Window::inner_size` while the main thread pumps the events (SDL
//   starts the X library thread-safe for that). Nothing else is safe to
//   call from another thread.
// - One `EventLoop` per process (SDL's video subsystem is process-wide).
//   Windows and cursors made by it keep SDL's video subsystem up themselves,
//   so they may outlive the loop; the subsystem stops when the last goes.
// - SIGTERM and SIGINT reach the loop as `CloseRequested` (SDL turns them into
//   a quit event), so a session ends through its normal exit path and saves.
// - The application handler is virtual per event, never per pixel or frame.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "common/result.hpp"
#include "common/types.hpp"

struct SDL_Window;
struct SDL_Cursor;

namespace zolvak::screen {

// An 8-bit RGBA picture, bytes red, green, blue, alpha in memory order, row
// by row, top row first.
struct RgbaImage {
    u32 width = 0;
    u32 height = 0;
    std::vector<u8> pixels;  // width * height * 4 bytes
};

// A size in physical pixels.
struct PixelSize {
    u32 width = 0;
    u32 height = 0;

    friend bool operator==(const PixelSize&, const PixelSize&) = default;
};

enum class ControlFlow : u8 {
    Wait,  // sleep in the loop until the next event
    Poll,  // never wait: the idle callback comes back at once
};

enum class Fullscreen : u8 {
    None,        // a normal window
    Borderless,  // borderless, covering the monitor the window is on
};

struct WindowAttributes {
    std::string title;
    // Refused pixels (size not width * height * 4, or empty) leave the
    // window without an icon; nothing is reported.
    std::optional<RgbaImage> icon;
    u32 inner_width = 800;  // logical pixels
    u32 inner_height = 600;
    Fullscreen fullscreen = Fullscreen::None;
    // Made for an OpenGL context (the GPU presenter's); the GL attributes
    // must be set before, as the pixel format is chosen at creation.
    bool opengl = false;
};

// The layer's defaults: no title, no icon, 800 x 600, windowed.
WindowAttributes default_window_attributes();

// A custom pointer made on the loop; set it on a window with
// `Window::set_cursor`. Move-only; frees the SDL cursor when dropped.
class Cursor {
public:
    Cursor(Cursor&& other) noexcept;
    Cursor& operator=(Cursor&& other) noexcept;
    Cursor(const Cursor&) = delete;
    Cursor& operator=(const Cursor&) = delete;
    ~Cursor();

private:
    friend class EventLoop;
    friend class Window;
    explicit Cursor(SDL_Cursor* cursor) : cursor_(cursor) {}
    SDL_Cursor* cursor_ = nullptr;
};

// The play window. Shared (`WindowHandle`) between the session and the
// presenters, which keep their own handle. Destroying the last handle closes
// the window.
class Window {
public:
    ~Window();
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    // The drawable inner area in physical pixels (what presenters fill).
    PixelSize inner_size() const;
    // Where the pointer is over the inner area now, in physical pixels;
    // none when it is elsewhere. Asked of the window system where it can
    // tell (X11): after the window changes size or place under a resting
    // pointer, no event may say where the pointer now lies in it.
    std::optional<std::pair<double, double>> pointer_position() const;
    bool is_fullscreen() const;
    // Borderless on the current monitor, or back to a normal window. An
    // error text when the platform refuses.
    Status set_fullscreen(Fullscreen mode);
    void set_title(std::string_view title);
    // Applies to the pointer while it is over the window.
    void set_cursor_visible(bool visible);
    // The window keeps the cursor alive while it is set.
    void set_cursor(std::shared_ptr<Cursor> cursor);
    // SDL's id of the window, as carried by its events.
    u32 id() const;
    // For the presenters: the native window.
    SDL_Window* sdl_window() const { return window_; }

private:
    friend class EventLoop;
    explicit Window(SDL_Window* window) : window_(window) {}
    SDL_Window* window_ = nullptr;
    std::shared_ptr<Cursor> cursor_;
};

using WindowHandle = std::shared_ptr<Window>;

// ---- Events ----------------------------------------------------------------

// The window was asked to close (close button, window manager, SIGTERM/SIGINT).
struct CloseRequested {};
// Focus gained (true) or lost (false).
struct Focused {
    bool focused = false;
};
// The pointer left the inner area.
struct CursorLeft {};
// The pointer moved; window pixels from the inner area's top left.
struct CursorMoved {
    double x = 0;
    double y = 0;
};
// A wheel turn in lines; positive is up (away from the user). SDL reports
// lines only, so there is no pixel form.
struct MouseWheel {
    double lines = 0;
};
enum class MouseButton : u8 { Left, Right, Middle, Other };
struct MouseInput {
    MouseButton button = MouseButton::Other;
    bool pressed = false;
};
// A physical key. `code` is the window layer's key code (see keys.hpp): one
// byte, never kNoKey (keys without a code are not reported). `text` is the
// text the key typed, when it typed any (text input is on while the loop
// runs), so a screen that takes typed text gets it with the key.
struct KeyInput {
    u8 code = 0;
    bool pressed = false;
    bool repeat = false;  // an auto-repeat of a held key
    std::string text;
};
// Text typed without a key event of its own (input methods, compose keys).
struct TextInput {
    std::string text;
};
// The inner area's new size in physical pixels.
struct Resized {
    PixelSize size;
};
// The window took a new place on the screen. A pointer resting there now
// lies elsewhere in it, and no pointer event may say so.
struct Moved {};

using WindowEvent = std::variant<CloseRequested, Focused, CursorLeft, CursorMoved, MouseWheel,
                                 MouseInput, KeyInput, TextInput, Resized, Moved>;

class EventLoop;

// The application's side of the loop. All calls on the main thread, one at a
// time, from inside `EventLoop::run`.
class AppHandler {
public:
    virtual ~AppHandler() = default;
    // Once when the loop starts (the place to create windows).
    virtual void on_resume(EventLoop& loop) = 0;
    // Each event of a window made by this loop.
    virtual void on_window_event(EventLoop& loop, const WindowEvent& event) = 0;
    // After the pending events are dispatched, before the loop would wait.
    // In `ControlFlow::Poll` this is called continuously.
    virtual void on_idle(EventLoop& loop) = 0;
    // Once, after the loop's last iteration.
    virtual void on_exit(EventLoop& loop) = 0;
};

class EventLoop {
public:
    // Starts SDL's video subsystem. The error is SDL's text.
    static Result<std::unique_ptr<EventLoop>> create();
    ~EventLoop();
    EventLoop(const EventLoop&) = delete;
    EventLoop& operator=(const EventLoop&) = delete;

    // Runs until `exit` is asked: resume, then per iteration all pending
    // events, then idle; a request to exit made in any callback ends the
    // loop after that callback; then `on_exit`. Runs once per loop.
    void run(AppHandler& handler);

    void set_control_flow(ControlFlow flow) { flow_ = flow; }
    ControlFlow control_flow() const { return flow_; }
    void exit() { exit_requested_ = true; }

    // The error is SDL's text.
    Result<WindowHandle> create_window(const WindowAttributes& attributes);
    // A pointer from RGBA pixels with its hot spot. Fails on pixels that do
    // not match the size, a hot spot outside the image, or a platform
    // without custom pointers.
    Result<std::shared_ptr<Cursor>> create_custom_cursor(const RgbaImage& image, u32 hot_x,
                                                         u32 hot_y);

private:
    EventLoop() = default;
    // Hands every queued SDL event the session sees to the handler as a
    // window event, until the queue is empty or an exit is asked.
    void dispatch_pending(AppHandler& handler);

    ControlFlow flow_ = ControlFlow::Wait;
    bool exit_requested_ = false;
    bool ran_ = false;
};

}  // namespace zolvak::screen
