#pragma once
// The screen detectors the battle, shop and roster actions read, in one
// include. The roster lists are not recognised yet: their detectors answer
// "nothing here", so the roster mouse stays inert.
#include <optional>
#include <vector>

#include "common/types.hpp"
#include "game/qorv_map_tiles.hpp"
#include "game/qorv_menu_cursor.hpp"
#include "game/qorv_screens.hpp"
#include "game/qorv_windows.hpp"
#include "game/ui_probe.hpp"

namespace zolvak::core {
struct Bus;
}

namespace zolvak::game {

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
