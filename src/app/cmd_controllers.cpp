// The controllers command: the gamepads the gamepad layer sees, one line each.
#include <fmt/format.h>

#include "app/commands.hpp"
#include "screen/gamepad_layer.hpp"

namespace zolvak::app {

// Arguments are ignored ("--poll" is only described). Without a gamepad layer
// there is nothing to list, which is not an error.
Status cmd_controllers(std::span<const std::string>) {
    Result<screen::GamepadLayer> layer = screen::GamepadLayer::open();
    if (!layer) return {};
    fmt::print("{}", screen::controller_lines(*layer));
    return {};
}

}  // namespace zolvak::app
