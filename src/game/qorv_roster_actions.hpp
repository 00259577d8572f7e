#pragma once
// Mouse control of the roster screens (party list, slot grid, icon ring,
// icon grid, tabbed and picked lists): clicks, wheel turns and scroll-bar
// drags arm the roster records of the `BattleMouse`; the roster PC hook and
// the first step of the key chain carry them out with the game's own code.
//
// Where the game's code is run outside its flow (`roster_apply_slot`, the
// party list's row redraw) it runs on a temporary CPU (qorv_game_call.hpp);
// a routine that does not come back drops its action at once and what was
// written for it is put back. Where the game's flow itself is redirected
// (a list scroll of a window, a tabbed list slot) the interrupted registers
// are kept in the roster's saved context and put back when execution
// returns to the redirected instruction; a context that is not restored
// within a few frames, or whose screen is gone, is dropped instead of being
// restored into another timeline. Emulation thread only.
#include <optional>
#include <utility>
#include <vector>

#include "common/types.hpp"

namespace zolvak::core {
struct Bus;
struct Machine;
}  // namespace zolvak::core

namespace zolvak::game {

struct RosterWindow;
struct BattleMouse;

bool roster_click(core::Bus& bus, u8 pressed, float x, float y);
bool roster_wheel(core::Bus& bus, bool up);
bool roster_scroll_to(core::Bus& bus, u16 top);

// First step of the key chain: applies a chosen icon-grid slot by running
// the game's slot routine; true when it was applied this frame.
bool roster_apply_slot(core::Machine& machine);

// The roster step of the battle key filter: (handled, `core::kNoKeysPressed`).
std::pair<bool, u16> roster_key_step(core::Bus& bus);

// Writes a list window's top row and cursor at once and redraws its rows
// from the game's tile buffer; nothing is written unless every bound holds.
void set_roster_row(core::Bus& bus, const RosterWindow& window, u16 top, u8 row, bool redraw);

// The tabs of the tabbed screen's list object `e` (EWRAM offset) among the
// first `count`, in rising order.
std::vector<u8> roster_tabs(const core::Bus& bus, u64 e, u32 count);

// Before an interpreted Thumb instruction of the roster screens.
void roster_pc_hook(core::Machine& machine);

// Once per frame: drops a saved game context (roster or shop) that was not
// restored within its frames or whose screen is no longer shown.
void drop_stale_contexts(core::Bus& bus);

// After a state or slot load: nothing saved from the old timeline survives
// (pending actions, the shop hook's and the roster's saved registers, the
// replaced key words).
void reset_battle_mouse_for_load(BattleMouse& mouse);

}  // namespace zolvak::game
