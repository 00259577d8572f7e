#pragma once
// The game's window objects in EWRAM turned into plain records: an open
// menu (`MenuWindow`), a scrolling list (`ListWindow`) and the battle
// screen's window scan (`BattleWindows`).
//
// Every detector reads guest memory through `GuestMem` and answers "none"
// instead of failing: unverified code, another register layout, a field
// outside guest memory, or two candidates where one is needed. The only
// thing they write is the battle mouse's `window_cache` (the last object
// found and the last measured row pitch), so they run on the emulation
// thread only (frame setup, the key filter, the hooks and the play
// session's pointer handling), never from a margin worker.
//
// `candidates`, where a detector takes it, lists EWRAM offsets of handler
// words collected once per frame by `scan_battle_windows`; without it the
// detector scans EWRAM itself.
#include <array>
#include <optional>
#include <span>

#include "common/types.hpp"

namespace zolvak::core {
struct Bus;
}

namespace zolvak::game {

// `MenuWindow::offset` of a window that has no object.
inline constexpr u64 kNoWindowObject = 0x40000;

// An open game menu.
struct MenuWindow {
    s32 x0 = 0;  // top-left corner, native pixels
    s32 y0 = 0;
    u64 offset = kNoWindowObject;  // EWRAM offset of its window object
    s32 row_height = 0;            // pixels per row
    s32 split = 0;                 // x of the second column of a two-column window, else 0
    s32 x1 = 0;                    // right edge, exclusive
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

// A scrolling list.
struct ListWindow {
    bool present = false;
    u64 offset = 0;  // EWRAM offset of the list's handler word
    u16 count = 0;
    u16 visible = 0;  // already limited to `count`
    u16 top = 0;
};

// What one scan of the battle screen's window objects found.
struct BattleWindows {
    // The menu window, the four-row command menu and the command menu.
    std::array<MenuWindow, 3> slots{};
    bool seen = false;  // some window object was seen
};

using Candidates = std::optional<std::span<const u64>>;

// The open menu, by the detectors below in order.
MenuWindow find_menu_window(const core::Bus& bus);
ListWindow find_list_window(const core::Bus& bus);
ListWindow find_long_list_window(const core::Bus& bus);

// For the game's frame setup (`frame_setup`), once per frame.
BattleWindows scan_battle_windows(const core::Bus& bus);
MenuWindow detect_command_menu(const core::Bus& bus);

// The window-object detectors of the battle map.
MenuWindow find_map_menu_window(const core::Bus& bus);
MenuWindow find_menu_window_off_scene65(const core::Bus& bus);
MenuWindow find_menu_window_on_map(const core::Bus& bus);
MenuWindow find_menu_window_any(const core::Bus& bus);

// A mouse position compared against the game's own cursor (mode 1).
struct CursorAt {
    s32 x = 0;
    s32 y = 0;
};
MenuWindow scan_window_objects(const core::Bus& bus, u32 handler, std::optional<CursorAt> cursor,
                               Candidates candidates = std::nullopt);
MenuWindow find_menu_object(const core::Bus& bus, bool need_active,
                            Candidates candidates = std::nullopt);
MenuWindow find_menu_object_loose(const core::Bus& bus, bool allow_kind_0,
                                  Candidates candidates = std::nullopt);
MenuWindow find_shop_menu_window(const core::Bus& bus);
MenuWindow find_choice_object(const core::Bus& bus, u32 handler);
// Fills `result` with the menu among the game's window table, or sets its
// presence to 2.
void find_window_table_menu(MenuWindow& result, const core::Bus& bus, bool release_b);

// Pixels per row of the list window whose handler word is at `p`: from the
// object's cursor offset, the remembered pitch of the same geometry, or a
// measurement of the BG2 text lines; 16 when none of them tells.
s32 menu_row_pitch(const core::Bus& bus, u64 p, u8 row, s32 x0, s32 x1, s32 y, u8 rows);
// The row under (x, y), native pixels.
std::optional<u8> menu_row_at(const MenuWindow& window, float x, float y);

}  // namespace zolvak::game
