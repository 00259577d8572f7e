#pragma once
// The game's screen layouts as the console's registers and OAM show them:
// the BG control pairs by which its screens are recognised and the tile
// ranges of its interface sprites. Every rule of the game modules names
// these instead of repeating the numbers. Internal to src/game.
#include "game/qorv_bus_view.hpp"

namespace zolvak::game::qorv_layout {

// A BG2CNT/BG3CNT pair.
struct BgPair {
    u16 bg2;
    u16 bg3;

    bool shown(const core::Bus& bus) const {
        return ppu::bgcnt(bus, 2) == bg2 && ppu::bgcnt(bus, 3) == bg3;
    }
};

// Battle windows and the full-screen effects drawn over the battle map.
inline constexpr BgPair kWindowPair{0x0B08, 0x0A08};
// The status screens.
inline constexpr BgPair kStatusPair{0x5C08, 0x4A09};

// An inclusive range of OBJ tile numbers.
struct TileRange {
    u32 first;
    u32 last;

    constexpr bool contains(u32 tile) const { return tile >= first && tile <= last; }
};

// The map and menu cursor, and the frame pieces around it.
inline constexpr TileRange kCursorTiles{288, 303};
// The part of the cursor tiles that the mouse layer replaces.
inline constexpr TileRange kMapCursorTiles{288, 295};
// Corner pieces of the game's window boxes.
inline constexpr TileRange kBoxTiles{292, 295};
// The marker that points at a speaker.
inline constexpr TileRange kMarkerTiles{288, 291};
// Dialogue and status text.
inline constexpr TileRange kDialogueTiles{456, 575};
// The overlay sprites that the overlay hold keeps out (attr2 values).
inline constexpr TileRange kHeldOverlayAttr2{704, 723};
// The command menu's world sprites.
inline constexpr TileRange kCommandWorldTiles{704, 831};
// Tiles from here on belong to the interface; in the shop list only those
// below kInterfaceTilesBelow (the cursor tiles) are world sprites.
inline constexpr u32 kInterfaceTilesFrom = 288;
inline constexpr u32 kInterfaceTilesBelow = 304;

}  // namespace zolvak::game::qorv_layout
