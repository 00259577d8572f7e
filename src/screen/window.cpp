#include "screen/window.hpp"

#include <string_view>
#include <utility>

#include <SDL2/SDL.h>

#include "screen/keys.hpp"
#include "screen/x11_size.hpp"

namespace zolvak::screen {

namespace {

// RGBA bytes in memory order, whatever the host's byte order.
constexpr Uint32 kRgbaFormat = SDL_PIXELFORMAT_RGBA32;

bool pixels_fit(const RgbaImage& image) {
    return image.width > 0 && image.height > 0 &&
           image.pixels.size() == static_cast<std::size_t>(image.width) * image.height * 4;
}

// A surface over the image's own bytes (the image must outlive it).
SDL_Surface* wrap_rgba(const RgbaImage& image) {
    return SDL_CreateRGBSurfaceWithFormatFrom(
        const_cast<u8*>(image.pixels.data()), static_cast<int>(image.width),
        static_cast<int>(image.height), 32, static_cast<int>(image.width * 4), kRgbaFormat);
}

MouseButton button_of(Uint8 sdl_button) {
    switch (sdl_button) {
        case SDL_BUTTON_LEFT:
            return MouseButton::Left;
        case SDL_BUTTON_RIGHT:
            return MouseButton::Right;
        case SDL_BUTTON_MIDDLE:
            return MouseButton::Middle;
        default:
            return MouseButton::Other;
    }
}

// Window coordinates come in logical units; the presenters and every
// placement work in the drawable's physical pixels.
CursorMoved to_pixels(SDL_Window* window, int x, int y) {
    int lw = 0, lh = 0, pw = 0, ph = 0;
    SDL_GetWindowSize(window, &lw, &lh);
    SDL_GetWindowSizeInPixels(window, &pw, &ph);
    const double sx = lw > 0 ? static_cast<double>(pw) / lw : 1.0;
    const double sy = lh > 0 ? static_cast<double>(ph) / lh : 1.0;
    return CursorMoved{x * sx, y * sy};
}

// Each window and cursor holds SDL's video subsystem (SDL counts the holds),
// so it stays valid whichever of them and the loop goes last.
void hold_video() {
    SDL_InitSubSystem(SDL_INIT_VIDEO);
}

void release_video_with(SDL_Cursor* cursor) {
    SDL_FreeCursor(cursor);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

}  // namespace

WindowAttributes default_window_attributes() {
    return WindowAttributes{};
}

// ---- Cursor -----------------------------------------------------------------

Cursor::Cursor(Cursor&& other) noexcept : cursor_(std::exchange(other.cursor_, nullptr)) {}

Cursor& Cursor::operator=(Cursor&& other) noexcept {
    if (this != &other) {
        if (cursor_ != nullptr) release_video_with(cursor_);
        cursor_ = std::exchange(other.cursor_, nullptr);
    }
    return *this;
}

Cursor::~Cursor() {
    if (cursor_ != nullptr) release_video_with(cursor_);
}

// ---- Window -----------------------------------------------------------------

Window::~Window() {
    if (window_ != nullptr) {
        SDL_DestroyWindow(window_);
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }
}

PixelSize Window::inner_size() const {
    int w = 0, h = 0;
    SDL_GetWindowSizeInPixels(window_, &w, &h);
    // On X11 SDL takes a fullscreen request as granted; with no window
    // manager (or one that refuses) the window keeps its size, and drawing
    // for the requested one would show its top-left corner only. The X
    // server knows the real size.
    x11_window_size(window_, w, h);
    return PixelSize{static_cast<u32>(std::max(w, 0)), static_cast<u32>(std::max(h, 0))};
}

std::optional<std::pair<double, double>> Window::pointer_position() const {
    int x = 0, y = 0;
    switch (x11_pointer_position(window_, x, y)) {
        case X11Pointer::Inside:
            break;
        case X11Pointer::Outside:
            return std::nullopt;
        case X11Pointer::NotX11:
            // Elsewhere SDL knows the pointer from its events over the window.
            if (SDL_GetMouseFocus() != window_) return std::nullopt;
            SDL_GetMouseState(&x, &y);
            break;
    }
    const CursorMoved at = to_pixels(window_, x, y);
    return std::pair{at.x, at.y};
}

bool Window::is_fullscreen() const {
    return (SDL_GetWindowFlags(window_) & SDL_WINDOW_FULLSCREEN) != 0;
}

Status Window::set_fullscreen(Fullscreen mode) {
    const Uint32 flags = mode == Fullscreen::Borderless ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0;
    if (SDL_SetWindowFullscreen(window_, flags) != 0) return Error{SDL_GetError()};
    return {};
}

void Window::set_title(std::string_view title) {
    const std::string text(title);
    SDL_SetWindowTitle(window_, text.c_str());
}

void Window::set_cursor_visible(bool visible) {
    SDL_ShowCursor(visible ? SDL_ENABLE : SDL_DISABLE);
}

void Window::set_cursor(std::shared_ptr<Cursor> cursor) {
    SDL_SetCursor(cursor ? cursor->cursor_ : SDL_GetDefaultCursor());
    cursor_ = std::move(cursor);
}

u32 Window::id() const {
    return SDL_GetWindowID(window_);
}

// ---- EventLoop --------------------------------------------------------------

Result<std::unique_ptr<EventLoop>> EventLoop::create() {
    // Closing the window is the session's decision (it saves first); SDL's
    // own quit-on-last-window would race it.
    SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return Error{SDL_GetError()};
    // With no display SDL falls back to a driver that shows nothing: a
    // session there would run unseen. Only asked for by name (tests,
    // headless tools) is such a driver used.
    const char* driver = SDL_GetCurrentVideoDriver();
    const char* asked = SDL_getenv("SDL_VIDEODRIVER");
    const std::string_view current = driver != nullptr ? driver : "";
    if ((current == "offscreen" || current == "dummy") && (asked == nullptr || current != asked)) {
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        return fail(
            "no display to show the game on (neither DISPLAY nor WAYLAND_DISPLAY "
            "reaches one)");
    }
    return std::unique_ptr<EventLoop>(new EventLoop());
}

EventLoop::~EventLoop() {
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

Result<WindowHandle> EventLoop::create_window(const WindowAttributes& attributes) {
    Uint32 flags = SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI;
    if (attributes.fullscreen == Fullscreen::Borderless) flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
    if (attributes.opengl) flags |= SDL_WINDOW_OPENGL;
    SDL_Window* raw = SDL_CreateWindow(
        attributes.title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
        static_cast<int>(attributes.inner_width), static_cast<int>(attributes.inner_height), flags);
    if (raw == nullptr) return Error{SDL_GetError()};
    WindowHandle window(new Window(raw));
    hold_video();
    if (attributes.icon && pixels_fit(*attributes.icon)) {
        if (SDL_Surface* icon = wrap_rgba(*attributes.icon)) {
            SDL_SetWindowIcon(raw, icon);  // SDL copies the pixels
            SDL_FreeSurface(icon);
        }
    }
    return window;
}

Result<std::shared_ptr<Cursor>> EventLoop::create_custom_cursor(const RgbaImage& image, u32 hot_x,
                                                                u32 hot_y) {
    if (!pixels_fit(image))
        return fail("cursor pixels do not match {}x{}", image.width, image.height);
    if (hot_x >= image.width || hot_y >= image.height) {
        return fail("cursor hot spot {},{} lies outside {}x{}", hot_x, hot_y, image.width,
                    image.height);
    }
    SDL_Surface* surface = wrap_rgba(image);
    if (surface == nullptr) return Error{SDL_GetError()};
    SDL_Cursor* cursor =
        SDL_CreateColorCursor(surface, static_cast<int>(hot_x), static_cast<int>(hot_y));
    SDL_FreeSurface(surface);
    if (cursor == nullptr) return Error{SDL_GetError()};
    hold_video();
    return std::shared_ptr<Cursor>(new Cursor(cursor));
}

void EventLoop::run(AppHandler& handler) {
    if (ran_) return;
    ran_ = true;
    // Typed text comes with the key that typed it (the name-entry screen).
    SDL_StartTextInput();
    handler.on_resume(*this);
    while (!exit_requested_) {
        dispatch_pending(handler);
        if (exit_requested_) break;
        handler.on_idle(*this);
        if (exit_requested_) break;
        if (flow_ == ControlFlow::Wait) SDL_WaitEvent(nullptr);
    }
    SDL_StopTextInput();
    handler.on_exit(*this);
}

namespace {

void dispatch_window_event(EventLoop& loop, AppHandler& handler, const SDL_WindowEvent& e) {
    switch (e.event) {
        case SDL_WINDOWEVENT_CLOSE:
            handler.on_window_event(loop, CloseRequested{});
            break;
        case SDL_WINDOWEVENT_FOCUS_GAINED:
            handler.on_window_event(loop, Focused{true});
            break;
        case SDL_WINDOWEVENT_FOCUS_LOST:
            handler.on_window_event(loop, Focused{false});
            break;
        case SDL_WINDOWEVENT_LEAVE:
            handler.on_window_event(loop, CursorLeft{});
            break;
        case SDL_WINDOWEVENT_MOVED:
            handler.on_window_event(loop, Moved{});
            break;
        case SDL_WINDOWEVENT_SIZE_CHANGED: {
            SDL_Window* w = SDL_GetWindowFromID(e.windowID);
            if (w == nullptr) break;
            int pw = 0, ph = 0;
            SDL_GetWindowSizeInPixels(w, &pw, &ph);
            x11_window_size(w, pw, ph);
            handler.on_window_event(loop, Resized{PixelSize{static_cast<u32>(std::max(pw, 0)),
                                                            static_cast<u32>(std::max(ph, 0))}});
            break;
        }
        default:
            break;
    }
}

void dispatch_key(EventLoop& loop, AppHandler& handler, const SDL_KeyboardEvent& e) {
    KeyInput key;
    key.code = key_code_from_scancode(e.keysym.scancode);
    key.pressed = e.type == SDL_KEYDOWN;
    key.repeat = e.repeat != 0;
    // SDL queues the text a key typed right after its key event; hand
    // them over together. Only the very next event counts, so a key
    // that typed nothing never takes a later key's text.
    SDL_Event next;
    if (key.pressed &&
        SDL_PeepEvents(&next, 1, SDL_PEEKEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) == 1 &&
        next.type == SDL_TEXTINPUT) {
        SDL_PeepEvents(&next, 1, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT);
        key.text = next.text.text;
    }
    if (key.code == settings::kNoKey) {
        if (!key.text.empty()) handler.on_window_event(loop, TextInput{key.text});
        return;
    }
    handler.on_window_event(loop, key);
}

}  // namespace

void EventLoop::dispatch_pending(AppHandler& handler) {
    SDL_Event e;
    while (!exit_requested_ && SDL_PollEvent(&e) == 1) {
        switch (e.type) {
            case SDL_QUIT:
                handler.on_window_event(*this, CloseRequested{});
                break;
            case SDL_WINDOWEVENT:
                dispatch_window_event(*this, handler, e.window);
                break;
            case SDL_MOUSEMOTION: {
                SDL_Window* w = SDL_GetWindowFromID(e.motion.windowID);
                if (w == nullptr) break;
                handler.on_window_event(*this, to_pixels(w, e.motion.x, e.motion.y));
                break;
            }
            case SDL_MOUSEBUTTONDOWN:
            case SDL_MOUSEBUTTONUP:
                handler.on_window_event(
                    *this, MouseInput{button_of(e.button.button), e.type == SDL_MOUSEBUTTONDOWN});
                break;
            case SDL_MOUSEWHEEL: {
                double lines = e.wheel.preciseY;
                if (e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED) lines = -lines;
                handler.on_window_event(*this, MouseWheel{lines});
                break;
            }
            case SDL_KEYDOWN:
            case SDL_KEYUP:
                dispatch_key(*this, handler, e.key);
                break;
            case SDL_TEXTINPUT:
                handler.on_window_event(*this, TextInput{e.text.text});
                break;
            default:
                break;
        }
    }
}

}  // namespace zolvak::screen
