#pragma once
// Mouse state of the battle map, roster, shop and world-map screens.
//
// Held by value in core::Bus (`Bus::battle_mouse`) so that the picture unit,
// the interpreter's PC hook and the native block runner reach it from the
// bus alone. Built by the bus constructor with `BattleMouse::create`; not
// part of save states (a state load calls `cancel`). Emulation thread only.
//
// This is the form every image gets while no supported release is
// recognised: unsupported and inactive, so every operation does nothing.
#include <span>

#include "common/types.hpp"

namespace zolvak::core {
struct Machine;
}

namespace zolvak::game {

struct BattleMouse {
    bool supported = false;  // the battle code check passed
    bool active = false;     // mouse control of these screens is on

    static BattleMouse create(std::span<const u8> image);

    // Drops every pending action.
    void cancel();

    // Whether the native block runner must leave `pc` to the interpreter
    // so that a pending action can be observed there.
    bool needs_interpreter(u32 pc) const;
};

// Before each interpreted instruction (after the sprite-entry trace); may
// change registers, r15 included.
void battle_pc_hook(core::Machine& machine);

}  // namespace zolvak::game
