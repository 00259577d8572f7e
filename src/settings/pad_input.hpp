#pragma once
// Gamepad inputs by name: the 25 named inputs of a gamepad as bits of the pad
// input mask, the mask from one gamepad's readings (with hysteresis), the
// capture of a newly pressed input for a binding, and the mapping of a mask
// through the bindings to GBA buttons and the session's own inputs.
//
// Like the key names, this needs no gamepad layer: the layer (screen/
// gamepad_layer.hpp) hands over `PadReadings`, and these functions are pure
// apart from the `PadCapture` they are given. Main thread in practice.
#include <array>
#include <chrono>
#include <optional>
#include <string_view>

#include "common/types.hpp"
#include "settings/input_bindings.hpp"

namespace zolvak::settings {

// Bit numbers of the pad input mask; bits 25 to 31 are always 0.
// clang-format off
enum class PadInput : u8 {
    South, East, West, North, LeftTrigger, RightTrigger, LeftTrigger2, RightTrigger2,
    Select, Start, Mode, LeftThumb, RightThumb, DPadUp, DPadDown, DPadLeft, DPadRight,
    LeftStickRight, LeftStickLeft, LeftStickUp, LeftStickDown,
    RightStickRight, RightStickLeft, RightStickUp, RightStickDown,
};
// clang-format on
inline constexpr std::size_t kPadInputCount = 25;
inline constexpr std::size_t kPadButtonCount = 17;  // South .. DPadRight

// The names stored in input.cfg, by bit number.
extern const std::array<std::string_view, kPadInputCount> kPadInputNames;

constexpr u32 pad_bit(PadInput input) {
    return u32{1} << static_cast<u8>(input);
}

// One gamepad's state as the layer reports it.
struct PadReadings {
    // Per button bit 0 to 16: 1 while pressed, else the analog value (0..1),
    // 0 without data.
    std::array<float, kPadButtonCount> buttons{};
    // Left X, left Y, right X, right Y, each -1..1, +X right and +Y up.
    std::array<float, 4> axes{};
};

// The new mask from the readings, the previous mask (hysteresis) and the
// stick dead zone. A button goes down above 0.55 and up at 0.40 or below; a
// stick direction goes down above d and up at 0.75 d or below, with d the
// dead zone clamped to 0.12..0.95 (0.5 when not finite). Readings that are not
// finite never set a bit.
u32 pad_input_mask(const PadReadings& readings, u32 previous, float deadzone);

// Whether the input of that exact name (letter case matters) is down; any
// other name is never down.
bool pad_input_is_down(u32 mask, std::string_view name);

using PadClock = std::chrono::steady_clock;

// Per gamepad: the previous mask (also the hysteresis input of the next
// `pad_input_mask`), whether a capture is latched, and when every input was
// first seen released while latched.
struct PadCapture {
    u32 previous = 0;
    bool latched = false;
    std::optional<PadClock::time_point> released_since;
};

struct PadCaptureResult {
    std::optional<std::string_view> captured;  // lowest-numbered new press
    bool any_new = false;                      // any input newly pressed
};

// Records the current mask. With a capture wanted and not latched, the
// lowest-numbered new press is captured and the capture latches; it unlatches
// once every input has stayed released for 20 ms.
PadCaptureResult pad_capture_press(PadCapture& capture, u32 mask, bool capture_wanted,
                                   PadClock::time_point now);

// The seven navigation inputs of the menu and the slot picker.
struct NavInputs {
    bool up = false;
    bool down = false;
    bool left = false;
    bool right = false;
    bool confirm = false;
    bool cancel = false;
    bool menu = false;

    friend bool operator==(const NavInputs&, const NavInputs&) = default;
};

// What one gamepad's mask means for a frame.
struct PadFrameInput {
    u16 key_word =
        0;  // active low, GbaButton bit order: the keyboard's word with the pad's presses
    NavInputs nav;
    bool zoom_in = false;
    bool zoom_out = false;
    bool fast_forward = false;
    bool fast_forward_toggle = false;
};

// Maps the mask through the pad names of `bindings`: each GBA button whose
// pad input is down clears its bit of `keyboard_word`; the stick named by the
// d-pad source also presses the GBA d-pad; navigation uses the fixed d-pad,
// left-stick, South and East inputs and the menu input (or Start and Select
// together); zoom and fast-forward use their bound inputs.
PadFrameInput map_pad_input(u32 mask, const InputBindings& bindings, u16 keyboard_word);

// The controller that last pressed something becomes the remembered one:
// when `name` differs from `InputBindings::gamepad_name` or the device is not
// the gamepad, both are set and the result is true (the caller saves
// input.cfg, so the next session prefers the same controller).
bool remember_controller(InputBindings& bindings, std::string_view name);

}  // namespace zolvak::settings
