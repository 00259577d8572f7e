#pragma once
// The battle map's visible tiles, rebuilt from the game's map data in EWRAM
// with each tile's screen position, the pick of the front-most tile under a
// point, and the centre of the facing picker shown around the selected
// unit. Reads only; emulation thread (the key filter, the click handlers
// and the PC hook).
#include <optional>
#include <vector>

#include "common/types.hpp"

namespace zolvak::core {
struct Bus;
}

namespace zolvak::game {

struct MapTile {
    float x = 0.0f;  // centre of the tile's top face, native pixels
    float y = 0.0f;
    u8 column = 0;
    u8 row = 0;
    u8 height = 0;
    u8 marker = 0;  // 0-3
};

struct MapTiles {
    std::vector<MapTile> tiles;  // row-major over the visible window
    u64 identity = 0;            // EWRAM offset of the unit record
    u8 cursor_column = 0;
    u8 cursor_row = 0;
    u8 width = 0;
    u8 height = 0;
};

struct PickedTile {
    bool present = false;
    float x = 0.0f, y = 0.0f;
    u8 column = 0, row = 0, height = 0, marker = 0;
};

struct FacingPicker {
    float x = 0.0f;  // centre, native pixels
    float y = 0.0f;
};

std::optional<MapTiles> find_map_tiles(const core::Bus& bus);
// The front-most tile holding (x, y); x and y may lie in the margins.
PickedTile pick_map_tile(MapTiles tiles, float x, float y);
std::optional<FacingPicker> find_facing_picker(const core::Bus& bus);

}  // namespace zolvak::game
