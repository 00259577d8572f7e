/*
 * Answers questions about an SDL window from the X server, using the Display connection and window
 * ID that SDL already holds. handles pulls those two out of SDL's window-manager info. x_places
 * asks Xlib for the window's attributes, moves the window's (0, 0) into root coordinates to get
 * its screen origin, and queries the pointer relative to the window. x_pixel checks the point
 * against the size x_places reports, reads that one pixel with XGetImage and packs its channels
 * into 0x00RRGGBB. Any failed Xlib call, or a window that is not X11, gives nullopt.
 */
#include "x_probe.hpp"

#include <SDL_syswm.h>
#include <X11/Xutil.h>

#include "x_server.hpp"

namespace zolvak::testing {

namespace {

// The Display connection and X window ID that SDL uses for one window.
struct XHandles {
    Display* display = nullptr;
    ::Window window = 0;
};

// None when SDL cannot report window-manager info or the window runs on a subsystem other than
// X11.
std::optional<XHandles> handles(SDL_Window* window) {
    SDL_SysWMinfo info;
    // SDL_GetWindowWMInfo reads the caller's SDL version from info.version to know how to fill the
    // structure, so the version must be set before the call.
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11) {
        return std::nullopt;
    }
    return XHandles{info.info.x11.display, info.info.x11.window};
}

}  // namespace

std::optional<XPlaces> x_places(SDL_Window* window) {
    const auto x = handles(window);
    if (!x) return std::nullopt;
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(x->display, x->window, &attributes) == 0) return std::nullopt;
    ::Window root = 0;
    ::Window child = 0;
    int origin_x = 0, origin_y = 0;
    // Translating the window's own (0, 0) into root-window coordinates gives the window's top-left
    // corner on the screen.
    if (XTranslateCoordinates(x->display, x->window, attributes.root, 0, 0, &origin_x, &origin_y,
                              &child) == 0) {
        return std::nullopt;
    }
    int root_x = 0, root_y = 0, pointer_x = 0, pointer_y = 0;
    unsigned int buttons = 0;
    // XQueryPointer returns 0 when the pointer is on a different screen from the window, and then
    // x_places as a whole gives none.
    if (XQueryPointer(x->display, x->window, &root, &child, &root_x, &root_y, &pointer_x,
                      &pointer_y, &buttons) == 0) {
        return std::nullopt;
    }
    return XPlaces{origin_x,
                   origin_y,
                   static_cast<u32>(attributes.width),
                   static_cast<u32>(attributes.height),
                   pointer_x,
                   pointer_y};
}

std::optional<u32> x_pixel(SDL_Window* window, u32 x, u32 y) {
    const auto places = x_places(window);
    // x and y are unsigned, so checking them against the width and height from the attributes is
    // the whole bounds check.
    if (!places || x >= places->width || y >= places->height) return std::nullopt;
    const auto handle = handles(window);
    XImage* image = XGetImage(handle->display, handle->window, static_cast<int>(x),
                              static_cast<int>(y), 1, 1, AllPlanes, ZPixmap);
    if (image == nullptr) return std::nullopt;
    const auto v = static_cast<u32>(XGetPixel(image, 0, 0));
    // The value pixel_channel gives for each of the image's channel masks is shifted into bits 16,
    // 8 or 0. The image is freed only after all three channels have been read.
    const u32 rgb = (pixel_channel(v, static_cast<u32>(image->red_mask)) << 16) |
                    (pixel_channel(v, static_cast<u32>(image->green_mask)) << 8) |
                    pixel_channel(v, static_cast<u32>(image->blue_mask));
    XDestroyImage(image);
    return rgb;
}

}  // namespace zolvak::testing
