#include "screen/x11_size.hpp"

#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>

namespace zolvak::screen {

void x11_window_size(SDL_Window* window, int& width, int& height) {
#if defined(SDL_VIDEO_DRIVER_X11)
    SDL_SysWMinfo info;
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

}  // namespace zolvak::screen
