#pragma once
// What the X server holds for a test's SDL window, asked over SDL's own X
// connection: where the window and the pointer are, and the colour of one of
// the window's pixels. For tests of real windows on a private X server, on the
// thread that runs the window's event loop.
#include <SDL.h>

#include <optional>

#include "common/types.hpp"

namespace zolvak::testing {

struct XPlaces {
    s64 window_x = 0;  // the window's top-left corner on the screen
    s64 window_y = 0;
    u32 width = 0;  // the window's inner size
    u32 height = 0;
    s64 pointer_x = 0;  // the pointer, in the window's pixels
    s64 pointer_y = 0;
};

// None when the window is not an X11 window.
std::optional<XPlaces> x_places(SDL_Window* window);
// The pixel at (x, y) of the window as 0x00RRGGBB; none off the window or
// when it is not an X11 window.
std::optional<u32> x_pixel(SDL_Window* window, u32 x, u32 y);

}  // namespace zolvak::testing
