// The play session's side of the save slots on the game's file screens:
// the picker's keys and pointer events, the picker drawn into the emulated
// frame, and the window-size picker canvas the present path shows in place
// of the stage picture (so the cards' previews are sharp at any window
// size). The picker's own rules live in slot_picker*.
#include <algorithm>
#include <utility>

#include "core/machine.hpp"
#include "ppu/ppu.hpp"
#include "screen/pointer.hpp"
#include "session/play_session.hpp"
#include "session/slot_picker_draw.hpp"
#include "session/slot_picker_input.hpp"

namespace zolvak::session {

u16 PlaySession::picker_key_step(u16 word, const settings::NavInputs& inputs) {
    // Keyboard and gamepad navigation alike.
    if (!autosave_) {
        picker_.latch(inputs);
        return word;
    }
    const PickerKeys result = picker_keys(*autosave_, *machine_, false, picker_.nav(inputs), word);
    // Latches follow the held keys on every iteration, so a key held while
    // the picker appears acts only once it is pressed again, and a press
    // acts once however many iterations it is held.
    picker_.latches = result.held;
    if (result.effects.release_input) {
        // The game is about to change screens: nothing held now may reach it
        // until it is let go.
        controls_.drop_pending(*machine_);
        keys_.also_suppress_pressed(word);
        return kNoKeysPressed;
    }
    return result.keys;
}

bool PlaySession::picker_pointer_event(bool press) {
    if (!autosave_ || !window_ || !pointer_pos_) return false;
    if (!picker_shown(machine_->bus, false)) return false;
    const screen::PixelSize size = presents_.window_size();
    screen::PointerView view;
    view.window = std::pair{size.width, size.height};
    view.view = {view_rect_.x, view_rect_.y, view_rect_.w, view_rect_.h};
    view.wide_x = static_cast<u32>(machine_->bus.margins().x);
    view.wide_y = static_cast<u32>(machine_->bus.margins().y);
    std::optional<std::pair<float, float>> native;
    if (const auto stage =
            screen::pointer_to_stage(view, pointer_pos_->first, pointer_pos_->second)) {
        const screen::NativePoint point = screen::native_of_stage(*stage, view.wide_x, view.wide_y);
        native = std::pair{point.x, point.y};
    }
    const PickerEffects effects = picker_pointer(*autosave_, *machine_, press, native);
    if (effects.release_input) {
        controls_.drop_pending(*machine_);
        keys_.also_suppress_pressed(keyboard_word());
        keys_.word = kNoKeysPressed;
    }
    return true;
}

std::span<const u16> PlaySession::picker_frame(std::span<const u16> frame, u32 width, u32 height) {
    if (!autosave_ || !file_screen_shown()) return frame;
    slot_picker_overlay(machine_->bus, *autosave_, frame, width, height, picker_.frame);
    return picker_.frame;
}

bool PlaySession::file_screen_shown() const {
    return picker_shown(machine_->bus, false);
}

bool PlaySession::present_picker() {
    if (!autosave_ || !window_ || !file_screen_shown()) return false;
    const screen::PixelSize size = presents_.window_size();
    const u32 w = std::max<u32>(size.width, 1);
    const u32 h = std::max<u32>(size.height, 1);
    const u32 stage_w = static_cast<u32>(machine_->bus.margins().width());
    const u32 stage_h = static_cast<u32>(machine_->bus.margins().height());
    const ViewRect view{view_rect_.x, view_rect_.y, view_rect_.w, view_rect_.h};
    canvas_.size = {w, h};
    draw_slot_picker_scaled(machine_->bus, *autosave_, picture_.pixels, stage_w, stage_h, w, h,
                            view, picture_.lut, canvas_.pixels);
    // The canvas stands in for the stage picture: the picker's cards are
    // drawn at the window's size, so their previews are sharp at any size.
    present_canvas();
    return true;
}

}  // namespace zolvak::session
