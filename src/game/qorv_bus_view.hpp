#pragma once
// The few fields of the game modules that the game's picture rules consult,
// beside the console reads of ppu/bus_view.hpp. Internal to the game's
// picture rules (the qorv_ files of src/game).
#include <optional>

#include "game/qorv_addresses.hpp"
#include "game/qorv_screens.hpp"
#include "game/qorv_shop.hpp"
#include "game/qorv_state.hpp"
#include "ppu/bus_view.hpp"

namespace zolvak::game {

inline bool movement_enabled(const core::Bus& bus) {
    return qorv_state(bus).movement.enabled != 0;
}
inline u8 movement_release(const core::Bus& bus) {
    return qorv_state(bus).movement.release_b;
}

struct TrackerView {
    bool found = false;
    bool verified = false;
    s32 col = 0;
    s32 row = 0;
};
inline TrackerView movement_tracker(const core::Bus& bus, u32 n) {
    const auto& t = qorv_state(bus).movement.trackers[n & 1];
    return TrackerView{t.valid == 1, qorv_state(bus).movement.matched[n & 1] != 0, t.col_offset,
                       t.row_offset};
}

// The mouse layer's state as the picture unit sees it: its battle state,
// the list-scroll highlight flag, the roster redraw (map-cursor) flag and
// the rectangle of battle-map entries that redraw highlights.
struct MouseView {
    bool battle_active = false;
    bool second_flag = false;
    bool map_cursor = false;
};
inline MouseView mouse_view(const core::Bus& bus) {
    const BattleMouse& m = qorv_state(bus).battle_mouse;
    return MouseView{m.active, m.highlight_off != 0, m.redraw != 0};
}

// The rectangle of highlighted battle-map entries, when the mouse layer has
// one: base address, width in bytes, row stride and row count.
struct MapRect {
    u64 base = 0;
    u64 width = 0;
    u64 stride = 0;
    u64 rows = 0;
};
inline std::optional<MapRect> mouse_map_rect(const core::Bus& bus) {
    const RosterRedraw& r = qorv_state(bus).battle_mouse.roster.redraw;
    if (r.present == 0) return std::nullopt;
    return MapRect{r.base, r.width, r.stride, r.rows};
}

// The mouse layer replaces this sprite (its cursor and hint sprites). Runs
// on the margin workers too: the filter only reads.
inline bool battle_sprite_skipped(const core::Bus& bus, u64 attrs) {
    return battle_sprite_filter(bus, attrs);
}

// The game's IWRAM handler word shows the battle map cursor.
inline bool map_cursor_handler(const core::Bus& bus) {
    const u32 word = ppu::iwram32(bus, kScreenRoutineWord);
    return std::find(kRosterScreens.begin(), kRosterScreens.end(), word) != kRosterScreens.end();
}

}  // namespace zolvak::game
