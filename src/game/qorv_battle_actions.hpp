#pragma once
// Pointer input on the battle, roster, shop and world-map screens turned
// into pending actions of the `BattleMouse`.
//
// Nothing here presses a key at once: each arming function cancels what was
// pending and fills one record with a target and a deadline (or queues a few
// keys); the battle key filter and the battle PC hook carry the action out
// on later frames. A hover (`pressed` 0) moves the game's cursor; a press on
// the same target adds the confirm. Coordinates are native-frame pixels
// (x 0-239, y 0-159 on the game's picture); a non-finite coordinate is never
// taken. Every function answers false when its detector finds nothing, so
// the caller can try its next handler. Emulation thread only.
#include <utility>

#include "common/types.hpp"

namespace zolvak::core {
struct Bus;
}

namespace zolvak::game {

struct MenuWindow;

// Mouse-target event codes the battle screens record, which recorded input
// scripts hold and their reader replays (menu-screen codes lie below
// `kMapTileEventBase`). A code is recorded only when the game's cursor
// still has to move.
inline constexpr u32 kMapTileEventBase = 256;  // + column + 16 * row
inline constexpr u32 kMapTileEventColumns = 16;
inline constexpr u32 kMenuRowEventBase = 512;  // + row
inline constexpr u32 kMenuRowEventRows = 32;
inline constexpr u32 kShopPickEventBase = 1024;  // + strip entry
inline constexpr u32 kShopPickEventEntries = 6;
inline constexpr u32 kWorldPointEventBase = 4096;  // + x + 240 * y
inline constexpr u32 kWorldPointEventWidth = 240;
inline constexpr u32 kWorldPointEventHeight = 160;

bool battle_click(core::Bus& bus, u8 pressed, float x, float y);
bool facing_picker_click(std::pair<float, float> centre, core::Bus& bus, u8 pressed, float x,
                         float y);
// `box` is the window offset of the confirm box the caller found.
bool yes_no_choose(u64 box, core::Bus& bus, u8 choice, u8 pressed);
bool battle_menu_select(core::Bus& bus, u8 row, u8 pressed);
bool map_tile_target(core::Bus& bus, u8 column, u8 row, u8 pressed);
bool world_click(core::Bus& bus, u8 pressed, float x, float y);
bool advance_dialogue(core::Bus& bus);
bool list_wheel(core::Bus& bus, bool up);
bool list_scroll_to(core::Bus& bus, u16 top);

}  // namespace zolvak::game
