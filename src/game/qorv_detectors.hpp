#pragma once
// Provisional answers-nothing detectors (replaced by the real ones).
#include <optional>
#include <vector>

#include "common/types.hpp"
#include "game/ui_probe.hpp"

namespace zolvak::core {
struct Bus;
}

namespace zolvak::game {

struct DialogWindow {
    bool present = false;
    u64 offset = 0;
};
struct YesNoBox {
    u64 window = 0;
    u8 choice = 0;
};
struct TextPanel {
    bool present = false;
    s32 x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};
struct WorldCursor {
    u64 offset = 0;
    u16 x = 0, y = 0, z = 0;
};
struct ListWindow {
    bool present = false;
    u64 offset = 0;
    u16 count = 0, visible = 0, top = 0;
};
struct MapTile {
    float x = 0, y = 0;
    u8 column = 0, row = 0, height = 0, marker = 0;
};
struct MapTiles {
    std::vector<MapTile> tiles;
    u64 identity = 0;
    u8 cursor_column = 0, cursor_row = 0, width = 0, height = 0;
};
struct PickedTile {
    bool present = false;
    float x = 0, y = 0;
    u8 column = 0, row = 0, height = 0, marker = 0;
};
struct FacingPicker {
    float x = 0, y = 0;
};
struct RosterRect {
    s32 x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};
struct RosterList {
    std::vector<RosterRect> slots;
    u64 list = 0;
    u8 cursor = 0;
    u8 kind = 0;
};
struct RosterWindow {
    bool present = false;
    s32 x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    u64 list = 0;
    s32 row_x = 0, row_y = 0, row_height = 16;
    u16 entries = 0, visible = 0, top = 0;
};

inline DialogWindow find_dialog_window(const core::Bus&) {
    return {};
}
inline std::optional<YesNoBox> find_yes_no_box(const core::Bus&) {
    return std::nullopt;
}
inline TextPanel find_text_panel(const core::Bus&) {
    return {};
}
inline std::optional<WorldCursor> find_world_cursor(const core::Bus&) {
    return std::nullopt;
}
inline ListWindow find_list_window(const core::Bus&) {
    return {};
}
inline ListWindow find_long_list_window(const core::Bus&) {
    return {};
}
inline std::optional<MapTiles> find_map_tiles(const core::Bus&) {
    return std::nullopt;
}
inline PickedTile pick_map_tile(MapTiles, float, float) {
    return {};
}
inline std::optional<FacingPicker> find_facing_picker(const core::Bus&) {
    return std::nullopt;
}
inline std::optional<u8> menu_row_at(const MenuWindow&, float, float) {
    return std::nullopt;
}
inline bool menu_text_hit(const core::Bus&, u64, float, float) {
    return true;
}
inline bool set_menu_cursor_row(core::Bus&, const MenuWindow&, u8) {
    return false;
}
inline std::optional<RosterList> find_roster_list(const core::Bus&) {
    return std::nullopt;
}
inline std::optional<RosterWindow> find_party_list(const core::Bus&) {
    return std::nullopt;
}
inline std::optional<RosterWindow> find_roster_window(const core::Bus&) {
    return std::nullopt;
}
inline std::optional<RosterList> find_roster_grid(const core::Bus&) {
    return std::nullopt;
}
inline std::optional<RosterList> picked_roster_list(const core::Bus&, u64) {
    return std::nullopt;
}
inline std::optional<u8> roster_hit(const RosterList&, float, float) {
    return std::nullopt;
}
inline std::optional<RosterWindow> roster_scroll_state(const core::Bus&) {
    return std::nullopt;
}
inline std::optional<RosterWindow> icon_grid_scroll_state(const core::Bus&) {
    return std::nullopt;
}
inline std::optional<RosterWindow> grid_scroll_state(const core::Bus&) {
    return std::nullopt;
}

}  // namespace zolvak::game
