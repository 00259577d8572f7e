#pragma once
// The clickable slots of the roster screens (party list, slot grid, ring of
// unit icons, icon grid, the lists opened from them), which slot lies under
// a point, and the scrollable list for the scroll bar and the key filter.
//
// Second release only, with the mouse active and the game's screen routine
// one of the three roster screens. Every read is bounded; a read beyond
// guest memory makes the detector report nothing. The only write is the
// remembered list window position in the battle mouse (a memo), so these
// run on the emulation thread only.
#include <optional>
#include <vector>

#include "common/types.hpp"
#include "game/qorv_addresses.hpp"
#include "ppu/geometry.hpp"

namespace zolvak::core {
struct Bus;
}

namespace zolvak::game {

struct RosterList {
    std::vector<ppu::Rect> slots;  // x1 and y1 exclusive, native pixels
    u64 list = 0;                  // EWRAM offset of the list object
    u8 cursor = 0;
    u8 kind = 0;  // 0 icon grid, 1 picked, 2 list window, 3 ring, 4 slot grid, 5 tabbed, 7 party
};

struct RosterWindow {
    bool present = false;
    ppu::Rect frame{};
    u64 list = 0;
    s32 first_x = 0, first_y = 0;
    s32 row_height = 16;
    u16 entries = 0, visible = 0, top = 0;
};

std::optional<RosterList> find_roster_list(const core::Bus& bus);
std::optional<RosterWindow> find_party_list(const core::Bus& bus);
std::optional<RosterWindow> find_roster_window(const core::Bus& bus);
std::optional<RosterList> find_roster_grid(const core::Bus& bus);
std::optional<RosterList> picked_roster_list(const core::Bus& bus, u64 list);
std::optional<u8> roster_hit(const RosterList& list, float x, float y);
std::optional<RosterWindow> roster_scroll_state(const core::Bus& bus);

}  // namespace zolvak::game
