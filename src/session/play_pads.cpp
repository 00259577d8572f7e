// Gamepads in the frame loop: the layer is polled every iteration, the pad
// that last pressed something drives the game and the menu, and its name is
// remembered in input.cfg so the next session prefers the same controller.
#include <algorithm>

#include <fmt/format.h>

#include "session/play_session.hpp"
#include "session/play_startup.hpp"

namespace zolvak::session {

namespace {

constexpr u16 kNoKeys = 0x3FF;

}  // namespace

std::optional<screen::GamepadLayer> open_gamepads() {
    Result<screen::GamepadLayer> layer = screen::GamepadLayer::open();
    if (!layer) return std::nullopt;
    return std::move(*layer);
}

void PlaySession::read_pad_presses(const std::vector<screen::PadInfo>& pads, bool capture_wanted,
                                   settings::PadClock::time_point now) {
    const std::string* candidate = nullptr;
    for (const screen::PadInfo& pad : pads) {
        settings::PadCapture& capture = pad_states_[pad.id];
        const u32 mask = settings::pad_input_mask(gamepads_->read(pad.id), capture.previous,
                                                  bindings_.stick_deadzone);
        const settings::PadCaptureResult result =
            settings::pad_capture_press(capture, mask, capture_wanted, now);
        if (result.captured && !captured_pad_input_) captured_pad_input_ = *result.captured;
        if (result.any_new) {
            active_pad_ = pad.id;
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

const screen::PadInfo* PlaySession::pad_to_read(const std::vector<screen::PadInfo>& pads) const {
    if (directinput_) return nullptr;
    // The active pad, else the remembered controller, else the first
    // connected.
    for (const screen::PadInfo& pad : pads) {
        if (active_pad_ == pad.id) return &pad;
    }
    for (const screen::PadInfo& pad : pads) {
        if (pad.name == bindings_.gamepad_name) return &pad;
    }
    return pads.empty() ? nullptr : &pads.front();
}

void PlaySession::poll_pads(u16& word, settings::NavInputs& nav) {
    if (!gamepads_) return;
    for (const screen::PadId gone : gamepads_->poll()) {
        pad_states_.erase(gone);
        if (active_pad_ == gone) active_pad_.reset();
    }
    const settings::PadClock::time_point now = settings::PadClock::now();
    const std::vector<screen::PadInfo> pads = gamepads_->pads();
    std::erase_if(pad_states_, [&](const auto& state) {
        return std::none_of(pads.begin(), pads.end(),
                            [&](const screen::PadInfo& pad) { return pad.id == state.first; });
    });

    const bool capture_wanted =
        menu_open_ && menu_.bind_target && menu::is_pad_target(*menu_.bind_target);
    read_pad_presses(pads, capture_wanted, now);
    // With the DirectInput backend pads are only polled: no input is read
    // and no gamepad binding capture can complete.
    if (directinput_) captured_pad_input_.reset();

    const screen::PadInfo* chosen = pad_to_read(pads);
    settings::PadFrameInput input;
    input.key_word = word;
    // A pad whose input was just captured for a binding reaches nothing
    // until the player lets go.
    if (chosen && !pad_states_[chosen->id].latched) {
        input = settings::map_pad_input(pad_states_[chosen->id].previous, bindings_, word);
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
        word = kNoKeys;
        input.zoom_in = input.zoom_out = input.fast_forward = input.fast_forward_toggle = false;
    }
    pad_shortcuts(input);
}

void PlaySession::pad_shortcuts(const settings::PadFrameInput& input) {
    if (!menu_open_) {
        if (input.zoom_in && !pad_zoom_in_prev_) zoom_by(-1);
        if (input.zoom_out && !pad_zoom_out_prev_) zoom_by(+1);
        if (input.fast_forward_toggle && !pad_ff_toggle_prev_) ff_latched_ = !ff_latched_;
    }
    pad_zoom_in_prev_ = input.zoom_in;
    pad_zoom_out_prev_ = input.zoom_out;
    pad_ff_toggle_prev_ = input.fast_forward_toggle;
    pad_ff_held_ = input.fast_forward;
}

}  // namespace zolvak::session
