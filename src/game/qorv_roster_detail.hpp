#pragma once
// Guest-memory helpers shared by the roster actions and the roster PC hook
// (internal to src/game).
#include <algorithm>
#include <optional>

#include "core/bus.hpp"
#include "core/memory_map.hpp"
#include "game/guest_mem.hpp"
#include "game/qorv_action_detail.hpp"
#include "game/qorv_addresses.hpp"
#include "game/qorv_battle_mouse.hpp"

namespace zolvak::game::roster_detail {

using namespace action_detail;

// A redirected game routine comes back within a frame or two; a context
// still saved after this many frames belongs to a flow that went elsewhere.
inline constexpr u64 kContextFrames = 8;

inline u32 screen_word(const core::Bus& bus) {
    return GuestMem(bus).u32_at(kScreenRoutineWord).value_or(0);
}

// A word holding an EWRAM address, as an EWRAM offset no higher than `limit`.
inline std::optional<u64> ewram_offset_at(const GuestMem& mem, u32 address, u64 limit) {
    const std::optional<u32> word = mem.u32_at(address);
    if (!word || *word < core::kEwramBase || *word - core::kEwramBase > limit) return std::nullopt;
    return *word - core::kEwramBase;
}

// A saved context that outlived its frames or its screen.
inline bool context_stale(const core::Bus& bus, const RosterContext& c) {
    return bus.frame_count > c.saved_frame + kContextFrames || screen_word(bus) != c.screen_word;
}

// The tabbed screen shows its wide tab strip (8 tabs along the top).
inline bool wide_tab_strip(const GuestMem& mem) {
    const u32 root = mem.u32_at(kWindowTableRoot).value_or(0);
    return mem.u32_at(root + 8) == kWideTabStripMark;
}

inline bool tab_strip_shown(const GuestMem& mem) {
    const u32 root = mem.u32_at(kWindowTableRoot).value_or(0);
    return mem.u32_at(root + 12) == kTabStripMark || wide_tab_strip(mem);
}

// The routine that scrolls a window of the tabbed screen one step.
inline u32 tabbed_scroll_routine(const GuestMem& mem) {
    return tab_strip_shown(mem) ? kTabbedScrollWithTabs : kTabbedScroll;
}

}  // namespace zolvak::game::roster_detail
