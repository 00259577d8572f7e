#pragma once
// Interaction grid: which clickable rectangle lies under a point, for the
// mouse control of the game's menu screens. The items sit in a uniform grid
// of 8 x 8-pixel cells, each listing the items that overlap it, so a point
// lookup walks one short list. Coordinates are those of the native 240 x 160
// picture as floats; the menu grid covers the whole widened frame, so its
// area starts at negative x and y when the picture is widened.
//
// The menu mouse refills it every frame and on every pointer event; an
// unchanged item list and area leave it untouched and allocate nothing.
// Emulation thread only.
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "common/types.hpp"
#include "game/qorv_menu.hpp"
#include "ppu/frame.hpp"

namespace zolvak::game {

// What a hit returns: (kind, value), or absent. Kind 1 is a menu target.
struct GridHit {
    u16 kind = 0;
    u16 value = 0;
    friend bool operator==(const GridHit&, const GridHit&) = default;
};
using GridPayload = std::optional<GridHit>;

inline constexpr u16 kGridMenuTarget = 1;

struct GridItem {
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // half-open
    s16 priority = 0;                      // higher wins; ties go to the later item
    GridPayload payload;
};

struct GridHover {
    std::optional<std::pair<u64, u64>> cell;  // (column, row)
    GridPayload hovered;
    GridPayload entered;
    GridPayload left;
    GridPayload pressed;
};

struct InteractionGrid {
    std::vector<std::vector<u64>> cells;  // row-major, ascending (priority, index)
    std::vector<GridItem> items;
    u64 cols = 0;
    u64 rows = 0;
    u64 generation = 0;
    bool valid = false;
    float bx0 = 0, by0 = 0, bx1 = 0, by1 = 0;
    GridPayload last_hover;

    // Replaces area and items; true when the cells were rebuilt, false when
    // nothing changed or the area was unusable (the grid is then cleared).
    bool rebuild(float x0, float y0, float x1, float y1, std::span<const GridItem> new_items);
    GridPayload hit_test(float x, float y) const;
    GridHover hover(u8 pressed, float x, float y);
    void clear();

private:
    std::optional<std::pair<u64, u64>> cell_of(float x, float y) const;
};

// A menu screen's targets as items over the widened frame.
void menu_targets_to_grid(InteractionGrid& grid, std::span<const MouseTarget> targets,
                          const ppu::Margins& margins);

}  // namespace zolvak::game
