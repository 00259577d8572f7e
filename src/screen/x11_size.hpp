#pragma once
// The size of a window as the X server has it. Kept apart from the rest of
// the window layer: Xlib's headers define names (Status, Bool) that clash
// with ours.
struct SDL_Window;

namespace zolvak::screen {

// Sets `width` and `height` to the X window's size when `window` is an X11
// window; leaves them alone otherwise.
void x11_window_size(SDL_Window* window, int& width, int& height);

}  // namespace zolvak::screen
