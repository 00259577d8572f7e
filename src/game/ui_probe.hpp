#pragma once
// The game-window detectors of the mouse layer that the picture unit's frame
// setup consults once per frame: menu windows, the battle window scan, the
// shop list, the world-map menu and whether a mouse action is pending.
//
// They read guest memory only. Until the mouse layer recognises the game's
// window objects, every detector answers "nothing found" (no window, no
// list, no menu, nothing pending), which leaves frame setup on the path of a
// screen without game menus. Emulation thread only.
#include <array>
#include <optional>

#include "common/types.hpp"

namespace zolvak::core {
struct Bus;
}

namespace zolvak::game {

// An open game menu.
struct MenuWindow {
    s32 x0 = 0;  // top-left corner, native pixels
    s32 y0 = 0;
    u64 offset = 0x40000;  // EWRAM offset of its window object; 0x40000 = none
    s32 row_height = 0;    // pixels per row
    s32 split = 0;         // x of the second column of a two-column window, else 0
    s32 x1 = 0;            // right edge, exclusive
    u8 rows = 0;
    u8 row = 0;         // current row
    u8 no_inset = 0;    // 1: rows start at x0
    u8 two_column = 0;  // 1: two options side by side on one line
    u8 presence = 2;    // 0 row from the picture, 1 row from a window object, 2 none
    u8 kind = 0;        // kind of the window object (its flag bits 0-3)

    bool found() const { return presence != 2; }
    // The corner as one word: y0 in the high half, x0 in the low half.
    u64 identity() const {
        return (static_cast<u64>(static_cast<u32>(y0)) << 32) | static_cast<u32>(x0);
    }
};

// What one scan of the battle screen's window objects found.
struct BattleWindows {
    // The menu window, the four-row command menu and the command menu.
    std::array<MenuWindow, 3> slots{};
    bool seen = false;  // some window object was seen
};

// The visible shop list: EWRAM offsets of the shop object and its item list.
struct ShopList {
    u64 object = 0;
    u64 items = 0;
};

// The world-map screen shows a mouse-driven menu layer.
inline bool world_menu_open(const core::Bus&) {
    return false;
}

inline BattleWindows scan_battle_windows(const core::Bus&) {
    return BattleWindows{};
}

// The battle command menu.
inline MenuWindow detect_command_menu(const core::Bus&) {
    return MenuWindow{};
}

// The first menu window of the generic detectors on the battle map.
inline MenuWindow find_menu_window_any(const core::Bus&) {
    return MenuWindow{};
}

// The four-row command menu at (8, 92), unless the battle scene is 65.
inline MenuWindow find_menu_window_off_scene65(const core::Bus&) {
    return MenuWindow{};
}

// The command menu at (8, 92) on the battle map.
inline MenuWindow find_menu_window_on_map(const core::Bus&) {
    return MenuWindow{};
}

// The list window object shown on the battle-map layout.
inline MenuWindow find_map_menu_window(const core::Bus&) {
    return MenuWindow{};
}

// The open game menu.
inline MenuWindow find_menu_window(const core::Bus&) {
    return MenuWindow{};
}

// The shop screen's object and item list (the shop mouse's detector).
std::optional<ShopList> find_shop_list(const core::Bus& bus);

// The shop's item list window, as a menu window.
inline MenuWindow find_shop_menu_window(const core::Bus&) {
    return MenuWindow{};
}

// A battle, roster or shop action of the mouse layer is pending.
inline bool battle_action_pending(const core::Bus&) {
    return false;
}

}  // namespace zolvak::game
