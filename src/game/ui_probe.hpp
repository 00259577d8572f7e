#pragma once
// The game-window detectors of the mouse layer that the picture unit's frame
// setup consults once per frame: menu windows, the battle window scan, the
// shop list, the world-map menu and whether a mouse action is pending.
//
// The window detectors themselves live in game/qorv_windows.hpp. The shop
// list and the world-map menu still answer "nothing found" here, which
// leaves frame setup on the path of a screen without them. Emulation thread
// only.
#include <optional>

#include "common/types.hpp"
#include "game/qorv_windows.hpp"

namespace zolvak::core {
struct Bus;
}

namespace zolvak::game {

// The visible shop list: EWRAM offsets of the shop object and its item list.
struct ShopList {
    u64 object = 0;
    u64 items = 0;
};

// The world-map screen shows a mouse-driven menu layer.
inline bool world_menu_open(const core::Bus&) {
    return false;
}

// The shop screen's object and item list (the shop mouse's detector).
std::optional<ShopList> find_shop_list(const core::Bus& bus);

// A battle, roster or shop action of the mouse layer is pending.
bool battle_action_pending(const core::Bus& bus);

}  // namespace zolvak::game
