// Pad input mask, binding capture and the mapping of a mask for one frame.
#include "settings/pad_input.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

namespace zolvak::settings {

const std::array<std::string_view, kPadInputCount> kPadInputNames{
    "South",           "East",           "West",
    "North",           "LeftTrigger",    "RightTrigger",
    "LeftTrigger2",    "RightTrigger2",  "Select",
    "Start",           "Mode",           "LeftThumb",
    "RightThumb",      "DPadUp",         "DPadDown",
    "DPadLeft",        "DPadRight",      "LeftStickRight",
    "LeftStickLeft",   "LeftStickUp",    "LeftStickDown",
    "RightStickRight", "RightStickLeft", "RightStickUp",
    "RightStickDown"};

namespace {

// A press must go above 0.55, but a held button is only let go at 0.40 or below, so a reading
// between the two keeps the bit as it was.
constexpr float kButtonPress = 0.55f;
constexpr float kButtonRelease = 0.40f;
constexpr float kStickReleaseFactor = 0.75f;
constexpr float kDeadzoneMin = 0.12f;
constexpr float kDeadzoneMax = 0.95f;
constexpr float kDeadzoneFallback = 0.5f;
// All inputs must stay released this long before the next capture.
constexpr auto kCaptureRelease = std::chrono::milliseconds(20);

// The eight stick bits follow the 17 button bits directly, so stick direction k is bit 17 + k.
constexpr u8 kStickFirstBit = static_cast<u8>(PadInput::LeftStickRight);

// A reading above the threshold sets the bit; NaN and infinities never do.
bool above(float value, float threshold) {
    return std::isfinite(value) && value > threshold;
}

std::optional<u8> input_bit(std::string_view name) {
    for (std::size_t i = 0; i < kPadInputCount; ++i) {
        if (kPadInputNames[i] == name) return static_cast<u8>(i);
    }
    return std::nullopt;
}

bool down(u32 mask, PadInput input) {
    return (mask & pad_bit(input)) != 0;
}

}  // namespace

u32 pad_input_mask(const PadReadings& readings, u32 previous, float deadzone) {
    const float d = std::isfinite(deadzone) ? std::clamp(deadzone, kDeadzoneMin, kDeadzoneMax)
                                            : kDeadzoneFallback;
    u32 mask = 0;
    for (std::size_t i = 0; i < kPadButtonCount; ++i) {
        const bool was = (previous >> i) & 1;
        if (above(readings.buttons[i], was ? kButtonRelease : kButtonPress)) mask |= u32{1} << i;
    }
    // +X, -X, +Y, -Y of the left stick, then of the right stick.
    for (std::size_t k = 0; k < 8; ++k) {
        const std::size_t bit = kStickFirstBit + k;
        // k / 4 chooses the stick and (k % 4) / 2 chooses the axis: k = 3 (LeftStickDown) reads
        // axes[1] and negates it, so a Y of -0.8 counts as 0.8.
        const float axis = readings.axes[(k / 4) * 2 + (k % 4) / 2];
        const float reading = k % 2 == 0 ? axis : -axis;
        const bool was = (previous >> bit) & 1;
        // With d = 0.5 a direction goes down above 0.5 and stays down until the reading falls to
        // 0.375 or below.
        if (above(reading, was ? kStickReleaseFactor * d : d)) mask |= u32{1} << bit;
    }
    return mask;
}

bool pad_input_is_down(u32 mask, std::string_view name) {
    const std::optional<u8> bit = input_bit(name);
    return bit && ((mask >> *bit) & 1);
}

PadCaptureResult pad_capture_press(PadCapture& capture, u32 mask, bool capture_wanted,
                                   PadClock::time_point now) {
    // previous is updated even while latched, so after unlatching only inputs pressed after that
    // count as new.
    const u32 fresh = mask & ~capture.previous;
    capture.previous = mask;
    PadCaptureResult result;
    result.any_new = fresh != 0;
    // While latched nothing is captured, and any input that is down restarts the 20 ms release
    // wait. This keeps a held button from being captured again at once.
    if (capture.latched) {
        if (mask != 0) {
            capture.released_since.reset();
        } else {
            if (!capture.released_since) capture.released_since = now;
            if (now - *capture.released_since >= kCaptureRelease) {
                capture.latched = false;
                capture.released_since.reset();
            }
        }
        return result;
    }
    if (capture_wanted && fresh != 0) {
        capture.latched = true;
        capture.released_since.reset();
        // countr_zero takes the lowest new bit: pressing East and North in the same frame captures
        // "East".
        result.captured = kPadInputNames[static_cast<std::size_t>(std::countr_zero(fresh))];
    }
    return result;
}

PadFrameInput map_pad_input(u32 mask, const InputBindings& bindings, u16 keyboard_word) {
    PadFrameInput in;
    u16 word = keyboard_word;
    for (std::size_t b = 0; b < kGbaButtonCount; ++b) {
        // The word is active low, so clearing a bit presses that button on top of the keyboard's
        // presses.
        if (pad_input_is_down(mask, bindings.pad[b])) word &= static_cast<u16>(~(1u << b));
    }
    // The stick that also drives the GBA d-pad: Right, Left, Up, Down.
    std::optional<u8> stick;
    // Both drives the GBA d-pad from the left stick here. With Dpad no stick is added, so only the
    // pad names in bindings.pad press the d-pad.
    switch (bindings.dpad_source) {
        case DpadSource::LeftStick:
        case DpadSource::Both:
            stick = static_cast<u8>(PadInput::LeftStickRight);
            break;
        case DpadSource::RightStick:
            stick = static_cast<u8>(PadInput::RightStickRight);
            break;
        case DpadSource::Dpad:
            break;
    }
    if (stick) {
        constexpr std::array<GbaButton, 4> kDirections{GbaButton::Right, GbaButton::Left,
                                                       GbaButton::Up, GbaButton::Down};
        for (std::size_t k = 0; k < kDirections.size(); ++k) {
            // The stick's bits run Right, Left, Up, Down in that order, matching kDirections:
            // RightStickUp, bit 23 = 21 + 2, presses GbaButton::Up.
            if ((mask >> (*stick + k)) & 1)
                word &= static_cast<u16>(~(1u << static_cast<u8>(kDirections[k])));
        }
    }
    in.key_word = word;

    using P = PadInput;
    // Menu navigation always reads the d-pad and the left stick, whatever dpad_source is.
    in.nav.up = down(mask, P::DPadUp) || down(mask, P::LeftStickUp);
    in.nav.down = down(mask, P::DPadDown) || down(mask, P::LeftStickDown);
    in.nav.left = down(mask, P::DPadLeft) || down(mask, P::LeftStickLeft);
    in.nav.right = down(mask, P::DPadRight) || down(mask, P::LeftStickRight);
    in.nav.confirm = down(mask, P::South);
    in.nav.cancel = down(mask, P::East);
    in.nav.menu = pad_input_is_down(mask, bindings.pad_menu) ||
                  (down(mask, P::Start) && down(mask, P::Select));

    in.zoom_in = pad_input_is_down(mask, bindings.pad_zoom_in);
    in.zoom_out = pad_input_is_down(mask, bindings.pad_zoom_out);
    in.fast_forward = pad_input_is_down(mask, bindings.pad_ff);
    in.fast_forward_toggle = pad_input_is_down(mask, bindings.pad_ff_toggle);
    return in;
}

bool remember_controller(InputBindings& bindings, std::string_view name) {
    // Returns false without writing anything when nothing would change, so the caller saves
    // input.cfg only on a real change.
    if (bindings.gamepad_name == name && bindings.device == InputDevice::Gamepad) return false;
    bindings.gamepad_name = std::string(name);
    bindings.device = InputDevice::Gamepad;
    return true;
}

}  // namespace zolvak::settings
