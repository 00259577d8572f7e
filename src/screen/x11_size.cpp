/*
 * Asks the X server, through SDL's native window info, for a window's size and for where the
 * pointer lies in it; on non-X11 builds or windows nothing is set. Each failed step returns early
 * and leaves the caller's values as they were.
 */
#include "screen/x11_size.hpp"

#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>

namespace zolvak::screen {

void x11_window_size(SDL_Window* window, int& width, int& height) {
#if defined(SDL_VIDEO_DRIVER_X11)
    SDL_SysWMinfo info;
    // SDL fills the native info only when the caller's SDL version is set first.
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11) return;
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(info.info.x11.display, info.info.x11.window, &attributes) == 0) return;
    width = attributes.width;
    height = attributes.height;
#else
    (void)window;
    (void)width;
    (void)height;
#endif
}

X11Pointer x11_pointer_position(SDL_Window* window, int& x, int& y) {
#if defined(SDL_VIDEO_DRIVER_X11)
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11) {
        return X11Pointer::NotX11;
    }
    Display* display = info.info.x11.display;
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(display, info.info.x11.window, &attributes) == 0) {
        return X11Pointer::Outside;
    }
    Window root = 0;
    Window child = 0;
    int root_x = 0, root_y = 0, win_x = 0, win_y = 0;
    unsigned int buttons = 0;
    // Zero means the pointer is on another screen than the window.
    if (XQueryPointer(display, info.info.x11.window, &root, &child, &root_x, &root_y, &win_x,
                      &win_y, &buttons) == 0) {
        return X11Pointer::Outside;  // on another screen
    }
    // Coordinates are relative to the window and can fall outside it; with width 800, x 800 is
    // already Outside.
    if (win_x < 0 || win_y < 0 || win_x >= attributes.width || win_y >= attributes.height) {
        return X11Pointer::Outside;
    }
    x = win_x;
    y = win_y;
    return X11Pointer::Inside;
#else
    (void)window;
    (void)x;
    (void)y;
    return X11Pointer::NotX11;
#endif
}

}  // namespace zolvak::screen
