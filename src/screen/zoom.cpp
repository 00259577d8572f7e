#include "screen/zoom.hpp"

#include <algorithm>
#include <cmath>

namespace zolvak::screen {

float zoom_factor(u32 step) {
    // The f32 power of the one-step constant, not 2^(step/6) in double, so
    // the printed factor and the animation target agree with each other.
    return static_cast<float>(std::pow(kZoomStepFactor, static_cast<float>(step)));
}

std::optional<ZoomChange> zoom_by(u32 current, s32 steps, u32 max_step) {
    const s64 wanted = static_cast<s64>(current) + steps;
    const u32 next = static_cast<u32>(std::clamp<s64>(wanted, 0, max_step));
    if (next == current) return std::nullopt;
    return ZoomChange{next, zoom_factor(next)};
}

}  // namespace zolvak::screen
