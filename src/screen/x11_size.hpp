#pragma once
// The size of a window, and the pointer over it, as the X server has them.
// Kept apart from the rest of the window layer: Xlib's headers define names
// (Status, Bool) that clash with ours.
struct SDL_Window;

namespace zolvak::screen {

// Sets `width` and `height` to the X window's size when `window` is an X11
// window; leaves them alone otherwise.
void x11_window_size(SDL_Window* window, int& width, int& height);

// What the X server says of the pointer over a window.
enum class X11Pointer { NotX11, Outside, Inside };

// With the pointer inside the X window, sets `x` and `y` to its place there.
X11Pointer x11_pointer_position(SDL_Window* window, int& x, int& y);

}  // namespace zolvak::screen
