#pragma once
// The window the screen tests open: the native picture at 3x, like the play
// window of the narrowest stage.
#include <string>

#include "screen/window.hpp"

namespace zolvak::screen {

// `opengl`: made for the GPU presenter's context (after
// `prepare_gpu_window`), as the play window is.
inline Result<WindowHandle> open_test_window(EventLoop& loop, const std::string& title,
                                             bool opengl = false) {
    WindowAttributes attributes = default_window_attributes();
    attributes.title = title;
    attributes.inner_width = 720;
    attributes.inner_height = 480;
    attributes.opengl = opengl;
    return loop.create_window(attributes);
}

}  // namespace zolvak::screen
