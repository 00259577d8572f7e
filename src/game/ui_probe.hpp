#pragma once
// The game-window detectors of the mouse layer that the game's frame setup
// (`frame_setup`) consults once per frame: menu windows, the battle window scan, the
// shop list, the world-map menu and whether a mouse action is pending.
//
// The window detectors themselves live in game/qorv_windows.hpp, the
// world-map menu with the menu screens (game/qorv_menu.hpp) and the shop
// list with the shop mouse (game/qorv_shop.cpp). Emulation thread only.
#include <optional>

#include "common/types.hpp"
#include "game/qorv_menu.hpp"  // world_menu_open, with the menu screens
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

// The shop screen's object and item list (the shop mouse's detector).
std::optional<ShopList> find_shop_list(const core::Bus& bus);

// A battle, roster or shop action of the mouse layer is pending.
bool battle_action_pending(const core::Bus& bus);

}  // namespace zolvak::game
