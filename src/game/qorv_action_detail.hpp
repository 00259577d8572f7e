#pragma once
// Small helpers shared by the battle, shop and roster actions and hooks
// (internal to src/game).
#include "core/bus.hpp"
#include "core/memory_map.hpp"
#include "game/guest_mem.hpp"

namespace zolvak::game::action_detail {

// The world map's cursor rows reach from 22 to 330 (its scroll included).
inline constexpr s32 kWorldMapMinY = 22;
inline constexpr s32 kWorldMapMaxY = 330;

// The guest address of an EWRAM offset.
constexpr u32 ew(u64 offset) {
    return core::kEwramBase + static_cast<u32>(offset);
}

// An action is dropped once the frame counter is past its deadline.
inline bool past(const core::Bus& bus, u64 deadline) {
    return bus.frame_count > deadline;
}

// A 16-bit store at an EWRAM offset the caller has bounds-checked.
inline void put16(core::Bus& bus, u64 offset, u16 value) {
    bus.ewram[offset] = static_cast<u8>(value);
    bus.ewram[offset + 1] = static_cast<u8>(value >> 8);
}

}  // namespace zolvak::game::action_detail
