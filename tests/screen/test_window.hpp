#pragma once
// The window the screen tests open: the native picture at 3x, like the play
// window of the narrowest stage.
#include <string>

#include "screen/window.hpp"

namespace zolvak::screen {

inline Result<WindowHandle> open_test_window(EventLoop& loop, const std::string& title) {
    WindowAttributes attributes = default_window_attributes();
    attributes.title = title;
    attributes.inner_width = 720;
    attributes.inner_height = 480;
    return loop.create_window(attributes);
}

}  // namespace zolvak::screen
