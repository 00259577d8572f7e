#pragma once
// What the play session's frame loop, pointer dispatch and present path do
// with the slot picker while the game shows one of its file screens, as
// functions the session calls with its inputs and whose effects it applies:
// the picker keys (move, confirm, cancel, the delete dialog), a pointer
// event in native picture coordinates, and whether the present path shows
// the picker canvas.
//
// Emulation (main) thread, between frames.
#include <array>
#include <optional>

#include "common/types.hpp"
#include "core/keypad.hpp"
#include "session/slot_picker.hpp"

namespace zolvak::core {
struct Bus;
struct Machine;
}  // namespace zolvak::core

namespace zolvak::session {

class AutosaveManager;

// The four navigation inputs the picker reads this iteration, and their
// latches from the previous one (a press is new when its latch is clear).
struct PickerNav {
    bool left = false;
    bool right = false;
    bool confirm = false;
    bool cancel = false;
    std::array<bool, 4> latched{};  // left, right, confirm, cancel
};

struct PickerKeys {
    u16 keys = core::kNoKeysPressed;  // the key word for the frame
    PickerEffects effects;
    // What was held this iteration (left, right, confirm, cancel, with the
    // key word's directions and A): the latches of the next iteration.
    std::array<bool, 4> held{};
};

// Key bits the picker takes from the game while it is shown: A, Start and
// the four directions read as released; B, Select, R and L still reach it.
inline constexpr u16 kPickerHeldKeys = 0x00F9;

// Whether the picker is shown: the overlay menu is closed and the game shows
// one of its file screens (second supported release only).
bool picker_shown(const core::Bus& bus, bool menu_open);

// One frame-loop iteration's picker keys. While the picker is not shown
// this only records that (the next showing starts afresh) and returns the
// key word unchanged. On the first iteration of a showing the selection,
// window, deletion and message are reset. Left, right and A in the key word
// count as navigation too.
PickerKeys picker_keys(AutosaveManager& manager, core::Machine& machine, bool menu_open,
                       const PickerNav& nav, u16 keys);

// A pointer event on a file screen at a native picture point (none: the
// pointer is on a letterbox bar). A move selects the card under it; a press
// confirms it, arms a deletion on a delete button, scrolls on a live arrow,
// or answers the delete dialog. The event is always taken.
PickerEffects picker_pointer(AutosaveManager& manager, core::Machine& machine, bool press,
                             std::optional<std::pair<float, float>> native_point);

}  // namespace zolvak::session
