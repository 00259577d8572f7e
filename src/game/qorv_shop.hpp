#pragma once
// Mouse control of the game's shop screen: the entry strip along the top
// (up to six 16-pixel entries), the item list with its cursor and scroll,
// and the two-cell choice the shop shows inside window 1.
//
// Nothing here keeps state of its own: the pending shop actions are records
// of the `BattleMouse` (`shop_scroll`, `shop_row_pick`,
// `shop_deferred_click`, `shop_hook_running`, `shop_flags`). Clicks and wheel
// turns arm them; `shop_key_step` (a step of the battle key filter) and
// `shop_pc_hook` (a step of the battle PC hook) carry them out. The entry
// points that input reaches answer false or none while the battle mouse is
// not active; `find_shop_list` and `shop_list_state` answer whenever the
// shop code was recognised. Every guest read is bounded; emulation thread
// only.
#include <array>
#include <optional>
#include <utility>

#include "common/types.hpp"
#include "game/ui_probe.hpp"

namespace zolvak::core {
struct Bus;
struct Machine;
}  // namespace zolvak::core

namespace zolvak::game {

// What the shop shows. `window1` is DISPCNT bit 14, or 2 when no shop is
// shown (then the other fields are zero).
struct ShopListState {
    u64 strip_cursor = 0;  // EWRAM offset of the strip cursor byte
    u64 items = 0;         // EWRAM offset of the item list
    u32 strip_x = 0;
    u32 strip_y = 0;
    std::array<u8, 6> entries{};  // 0xFF past `count`
    u8 count = 0;
    u8 cursor = 0;
    u8 window1 = 2;

    bool shown() const { return window1 != 2; }
};

// The item list's scroll: offset, total rows, page size, top row.
struct ShopScrollInfo {
    u64 items = 0;
    u16 total = 0;
    u16 page = 0;
    u16 top = 0;
};

std::optional<ShopList> find_shop_list(const core::Bus& bus);
ShopListState shop_list_state(const core::Bus& bus);

bool shop_click(core::Bus& bus, u8 buttons, float x, float y);
bool shop_pick_entry(core::Bus& bus, u8 entry);
bool shop_select_row(core::Bus& bus, u8 row);
bool shop_wheel(core::Bus& bus, bool up);
bool shop_scroll_to(core::Bus& bus, u16 top);
std::optional<ShopScrollInfo> shop_list_scroll_info(const core::Bus& bus);
// The game's list cursor is drawn differently while a mouse scroll runs.
bool shop_cursor_hidden(const core::Bus& bus);

// x of the first OAM entry whose attribute 2 is the shop's cursor tile.
std::optional<u32> find_shop_cursor_sprite(const core::Bus& bus);
bool list_window_contains(const MenuWindow& window, float x, float y);

// The shop step of the battle key filter: (handled, key).
std::pair<bool, u16> shop_key_step(core::Bus& bus);
// Before an interpreted Thumb instruction: may change registers, the PC
// and the shop's list fields at the shop routines of the second release.
void shop_pc_hook(core::Machine& machine);

}  // namespace zolvak::game
