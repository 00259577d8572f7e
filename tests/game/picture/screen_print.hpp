#pragma once
// Readable failure messages for the picture unit's small records. Every test
// file of the screen tests includes this, so that all of them print alike.
#include <ostream>

#include "ppu/geometry.hpp"
#include "ppu/side_pixel.hpp"

namespace zolvak::ppu {

inline void PrintTo(const SidePixel& p, std::ostream* os) {
    *os << "{colour " << std::hex << p.colour << std::dec << ", weight " << +p.weight << ", below "
        << +p.below << "}";
}

inline void PrintTo(const Rect& r, std::ostream* os) {
    *os << "(" << r.x0 << ", " << r.y0 << ", " << r.x1 << ", " << r.y1 << ")";
}

}  // namespace zolvak::ppu
