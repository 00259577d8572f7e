#pragma once
// The screen-grid fragment program written again in C++, statement by
// statement in 32-bit floats, to check what the GPU draws.
#include <span>

#include "screen/lut.hpp"
#include "screen/screen_grid.hpp"

namespace zolvak::screen::testing {

// The colour the program writes at window position (x, y) (pixel centre,
// rows counted from the top), as the 8-bit surface stores it.
Rgba8 screen_grid_reference(const GridParams& p, std::span<const Rgba8> frame, float x, float y);

}  // namespace zolvak::screen::testing
