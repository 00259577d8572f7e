/*
 * Turns key and pointer input into slot-picker actions on the manager's picker state while the
 * game shows a file screen. picker_keys merges the session's navigation flags with the key word's
 * Left, Right and A, acts only on presses whose latch was clear, and either answers the delete
 * dialog or moves the selection and requests a quick save, hiding picker keys from the game.
 * picker_pointer acts on the target under a native point. Both report a failed deletion through
 * answer_deletion.
 */
#include "session/slot_picker_input.hpp"

#include <cstdio>

#include <fmt/format.h>

#include "core/machine.hpp"
#include "session/autosave.hpp"
#include "session/game_controls.hpp"

namespace zolvak::session {

namespace {

// Key word bits (active low).
constexpr u16 kKeyA = 1u << 0;
constexpr u16 kKeyRight = 1u << 4;
constexpr u16 kKeyLeft = 1u << 5;

// Bits are active low: keys 0xFFFE with bit 1 gives 0, so A is held.
bool pressed(u16 keys, u16 bit) {
    return (keys & bit) == 0;
}

// Answers the pending deletion; a failure is shown by the picker and
// printed once, here.
void answer_deletion(AutosaveManager& manager, bool confirm) {
    // A failed answer is kept in save_message for the picker to show.
    if (Status done = manager.slot_action(confirm); !done) {
        manager.save_message = done.error_text();
        fmt::print(stderr, "QORV_SLOT_DELETE error={}\n", done.error_text());
    }
}

}  // namespace

bool picker_shown(const core::Bus& bus, bool menu_open) {
    return !menu_open && file_screen(bus).has_value();
}

PickerKeys picker_keys(AutosaveManager& manager, core::Machine& machine, bool menu_open,
                       const PickerNav& nav, u16 keys) {
    const bool left = nav.left || pressed(keys, kKeyLeft);
    const bool right = nav.right || pressed(keys, kKeyRight);
    const bool confirm = nav.confirm || pressed(keys, kKeyA);
    const bool cancel = nav.cancel;
    // The game's A and directions count as the picker's keys, so they are
    // latched with them: a held key acts once, on its press.
    PickerKeys out{keys, {}, {left, right, confirm, cancel}};
    // Clearing picker_active here makes the next showing start afresh.
    if (!picker_shown(machine.bus, menu_open)) {
        manager.picker_active = false;
        return out;
    }
    const bool save_mode = file_screen(machine.bus) == FileScreen::Save;
    const bool new_left = left && !nav.latched[0];
    const bool new_right = right && !nav.latched[1];
    const bool new_confirm = confirm && !nav.latched[2];
    const bool new_cancel = cancel && !nav.latched[3];

    // picker_active is still false only on the first iteration of a showing.
    if (!manager.picker_active) {
        manager.pending_delete.reset();
        manager.selected_slot = 1;
        manager.scroll_top = 0;
        manager.save_message.reset();
    }
    if (manager.pending_delete) {
        // Either direction toggles the dialog's choice.
        if (new_left || new_right) manager.delete_choice = !manager.delete_choice;
        if (new_cancel) {
            answer_deletion(manager, false);
        } else if (new_confirm) {
            answer_deletion(manager, manager.delete_choice);
        }
        // While the dialog is open the game sees no key held.
        out.keys = core::kNoKeysPressed;
    } else {
        if (new_left) move_selection(manager, save_mode, false);
        if (new_right) move_selection(manager, save_mode, true);
        // Setting those bits reads them as released: keys 0xFFFE (A held) becomes 0xFFFF.
        out.keys = keys | kPickerHeldKeys;
        if (new_confirm) out.effects = request_quick_save(manager, machine);
        if (out.effects.release_input) out.keys = core::kNoKeysPressed;
    }
    // Set after both branches so the reset above runs once per showing.
    manager.picker_active = true;
    return out;
}

PickerEffects picker_pointer(AutosaveManager& manager, core::Machine& machine, bool press,
                             std::optional<std::pair<float, float>> native_point) {
    if (!native_point) return {};
    const auto [px, py] = *native_point;
    const bool save_mode = file_screen(machine.bus) == FileScreen::Save;
    using Kind = PickerTarget::Kind;
    const PickerTarget target = picker_target_at(manager, save_mode, px, py);
    switch (target.kind) {
        case Kind::ConfirmDelete:
        case Kind::CancelDelete:
            if (press) answer_deletion(manager, target.kind == Kind::ConfirmDelete);
            return {};
        case Kind::DeleteButton:
            // No deletion is armed while a menu save is pending.
            if (press && !manager.pending_menu_save) {
                manager.pending_delete = target.slot;
                manager.delete_choice = false;
            }
            return {};
        case Kind::LeftArrow:
        case Kind::RightArrow:
            if (press) scroll_slots(manager, save_mode, target.kind == Kind::RightArrow);
            return {};
        case Kind::Card:
            // A card that cannot be picked is ignored and the selection stays.
            if (!can_pick_slot(machine.bus, target.slot)) return {};
            manager.selected_slot = target.slot;
            // A move only selects; a press also requests the quick save.
            if (!press) return {};
            return request_quick_save(manager, machine);
        case Kind::None:
            break;
    }
    return {};
}

}  // namespace zolvak::session
