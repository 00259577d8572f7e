#pragma once
// Zoom steps of the battle view: step n magnifies by 2^(n/6).
// Pure functions, any thread.
#include <optional>

#include "common/types.hpp"

namespace zolvak::screen {

// The f32 nearest 2^(1/6): one zoom step.
inline constexpr float kZoomStepFactor = 1.1224620342254639f;

// The magnification of a step: kZoomStepFactor to the power `step`.
float zoom_factor(u32 step);

struct ZoomChange {
    u32 step = 0;
    float factor = 1;  // zoom_factor(step), what "zoom: x{:.2}" shows

    friend bool operator==(const ZoomChange&, const ZoomChange&) = default;
};

// The step `steps` away from `current`, held to 0..max_step; none when that
// is `current` (nothing changes, nothing is printed).
std::optional<ZoomChange> zoom_by(u32 current, s32 steps, u32 max_step);

}  // namespace zolvak::screen
