#pragma once
// The last step of the per-frame key chain on the battle, roster, shop and
// world-map screens, the right mouse button, and the headless trace line of
// the battle mouse.
//
// While no real key is pressed, `battle_key_filter` replaces the key word
// the game reads with the synthetic presses that carry out the pending
// actions of the `BattleMouse`; a real key always passes unchanged and drops
// every pending action. The filter reads guest memory through the screen
// detectors only, and writes only the `BattleMouse` (and, through the menu
// cursor write of a list scroll, the game's own menu window). Emulation
// thread only.
#include <optional>
#include <string_view>

#include "common/types.hpp"

namespace zolvak::core {
struct Bus;
}

namespace zolvak::game {

// `keys` is the word of the filters before this one; the result goes to
// the bus's KEYINPUT latch.
u16 battle_key_filter(core::Bus& bus, u16 keys);

// The right mouse button: remembers the roster list it dismisses, hides the
// scroll bar and, while active, replaces everything pending by B.
void battle_right_click(core::Bus& bus);

// Whether nothing of the battle mouse is pending (no action, no queued key,
// no press running): then a replayed frame leaves the key word alone.
bool battle_mouse_idle(const core::Bus& bus);

// The trace's first frame from QORV_MOUSE_VERIFY_FROM: an unsigned decimal
// with an optional leading "+"; anything else gives 12550.
u64 mouse_verify_from(std::optional<std::string_view> text);

// Once per frame of a headless run: with QORV_MOUSE_VERIFY exactly "1",
// prints the state line on every tenth frame from QORV_MOUSE_VERIFY_FROM on.
void battle_mouse_trace(const core::Bus& bus);

}  // namespace zolvak::game
