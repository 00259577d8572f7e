#pragma once
// The game's menu screens as the mouse sees them: clickable rectangles, the
// game's selection byte for the screen and the key that confirms it.
#include <limits>
#include <vector>

#include "common/types.hpp"

namespace zolvak::game {

// A clickable rectangle in native 240 x 160 coordinates (half-open) and its
// target id, which recorded input scripts carry as codes below 256.
struct MouseTarget {
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    u8 id = 0;
};

inline constexpr u64 kNoSelection = std::numeric_limits<u64>::max();

struct MouseTargetList {
    std::vector<MouseTarget> targets;
    u64 selection_offset = kNoSelection;  // EWRAM offset of the selection byte
    u16 key = 0;                          // KEYINPUT word that confirms
    u8 selection = 0;                     // the byte's value when built
    u8 kind = 0;                          // target id − kind = entry index
};

}  // namespace zolvak::game
