// Gamepads in the frame loop: the layer is polled every iteration, the pad
// that last pressed something drives the game and the menu, and its name is
// remembered in input.cfg so the next session prefers the same controller.
#include <algorithm>

#include <fmt/format.h>

#include "session/play_session.hpp"
#include "session/play_startup.hpp"

namespace zolvak::session {

std::optional<screen::GamepadLayer> open_gamepads() {
    Result<screen::GamepadLayer> layer = screen::GamepadLayer::open();
    if (!layer) return std::nullopt;
    return std::move(*layer);
}

void PlaySession::read_pad_presses(const std::vector<screen::PadInfo>& pads, bool capture_wanted,
                                   settings::PadClock::time_point now) {
    const std::string* candidate = nullptr;
    for (const screen::PadInfo& pad : pads) {
        settings::PadCapture& capture = pads_.states[pad.id];
        const u32 mask = settings::pad_input_mask(pads_.layer->read(pad.id), capture.previous,
                                                  bindings_.stick_deadzone);
        const settings::PadCaptureResult result =
            settings::pad_capture_press(capture, mask, capture_wanted, now);
        if (result.captured && !pads_.captured) pads_.captured = *result.captured;
        if (result.any_new) {
            pads_.active = pad.id;
            candidate = &pad.name;
        }
    }
    if (!candidate) return;
    if (settings::remember_controller(bindings_, *candidate)) {
        if (Status saved = settings::save_input_bindings(bindings_); !saved) {
            fmt::print(stderr, "input: could not save active controller ({})\n",
                       saved.error_text());
        }
    }
    // The pad steers again, not the mouse.
    controls_.keyboard_took_over(*machine_);
}

void PlaySession::poll_pads(u16& word, settings::NavInputs& nav) {
    if (!pads_.layer) return;
    for (const screen::PadId gone : pads_.layer->poll()) pads_.forget(gone);
    const settings::PadClock::time_point now = settings::PadClock::now();
    const std::vector<screen::PadInfo> pads = pads_.layer->pads();
    pads_.keep_only(pads);

    const bool capture_wanted =
        menu_.open && menu_.menu.bind_target && menu::is_pad_target(*menu_.menu.bind_target);
    read_pad_presses(pads, capture_wanted, now);
    // With the DirectInput backend pads are only polled: no input is read
    // and no gamepad binding capture can complete.
    if (pads_.directinput) pads_.captured.reset();

    const screen::PadInfo* chosen = pads_.to_read(pads, bindings_.gamepad_name);
    settings::PadFrameInput input;
    input.key_word = word;
    // A pad whose input was just captured for a binding reaches nothing
    // until the player lets go.
    if (chosen && !pads_.states[chosen->id].latched) {
        input = settings::map_pad_input(pads_.states[chosen->id].previous, bindings_, word);
    }
    word = input.key_word;
    nav.up |= input.nav.up;
    nav.down |= input.nav.down;
    nav.left |= input.nav.left;
    nav.right |= input.nav.right;
    nav.confirm |= input.nav.confirm;
    nav.cancel |= input.nav.cancel;
    nav.menu |= input.nav.menu;
    if (capture_wanted) {
        word = kNoKeysPressed;
        input.zoom_in = input.zoom_out = input.fast_forward = input.fast_forward_toggle = false;
    }
    pad_shortcuts(input);
}

void PlaySession::pad_shortcuts(const settings::PadFrameInput& input) {
    const PadShortcuts pressed = pads_.shortcuts.pressed(input);
    if (menu_.open) return;
    if (pressed.zoom_in) zoom_by(-1);
    if (pressed.zoom_out) zoom_by(+1);
    if (pressed.ff_toggle) ff_latched_ = !ff_latched_;
}

}  // namespace zolvak::session
