#pragma once
// The one binary PPM writer behind every picture the tools save: the frame
// dumps of the headless commands and the renderer's diagnostic captures.
#include <span>
#include <vector>

#include "common/types.hpp"

namespace zolvak {

// "P6\n{width} {height}\n255\n", then R, G, B per pixel of the first
// width x height 15-bit pixels; each 5-bit channel c becomes (c << 3) | (c >> 2)
// so that 31 reaches 255, and bit 15 is ignored as the console ignores it.
// `pixels` must hold at least width x height entries.
std::vector<u8> encode_ppm(std::span<const u16> pixels, u64 width, u64 height);

}  // namespace zolvak
