#pragma once
// Small value types shared by the picture unit's records.
#include <algorithm>
#include <optional>

#include "common/types.hpp"

namespace zolvak::ppu {

// A rectangle on the native 240 x 160 base; x1 and y1 are exclusive.
struct Rect {
    s32 x0 = 0;
    s32 y0 = 0;
    s32 x1 = 0;
    s32 y1 = 0;

    bool contains(s32 x, s32 y) const { return x >= x0 && x < x1 && y >= y0 && y < y1; }
    friend bool operator==(const Rect&, const Rect&) = default;
};

// The smallest rectangle that holds both.
inline Rect join(const Rect& a, const Rect& b) {
    return Rect{std::min(a.x0, b.x0), std::min(a.y0, b.y0), std::max(a.x1, b.x1),
                std::max(a.y1, b.y1)};
}

// Grows `bounds` to hold `r`; sets it when absent.
inline void take_in(std::optional<Rect>& bounds, const Rect& r) {
    bounds = bounds ? join(*bounds, r) : r;
}

// A tile column and row of a 64 x 64 map.
struct TileOrigin {
    u32 x = 0;
    u32 y = 0;
    friend bool operator==(const TileOrigin&, const TileOrigin&) = default;
};

}  // namespace zolvak::ppu
