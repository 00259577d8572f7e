#pragma once
// Float-to-integer conversion of the picture unit: every conversion goes
// through here, so none is undefined. NaN becomes 0 and values beyond the
// 32-bit range saturate.
#include <cmath>
#include <limits>

#include "common/types.hpp"

namespace zolvak::ppu {

inline s32 saturate_i32(double value) {
    if (std::isnan(value)) return 0;
    if (value >= static_cast<double>(std::numeric_limits<s32>::max()))
        return std::numeric_limits<s32>::max();
    if (value <= static_cast<double>(std::numeric_limits<s32>::min()))
        return std::numeric_limits<s32>::min();
    return static_cast<s32>(value);
}

// floor(value) as an integer.
inline s32 floor_i32(double value) {
    return saturate_i32(std::floor(value));
}
// ceil(value) as an integer.
inline s32 ceil_i32(double value) {
    return saturate_i32(std::ceil(value));
}
// Nearest integer, halves away from zero.
inline s32 round_i32(double value) {
    return saturate_i32(std::round(value));
}

}  // namespace zolvak::ppu
