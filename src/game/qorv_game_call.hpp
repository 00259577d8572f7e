#pragma once
// Running one of the game's own routines to its return, outside the game's
// flow: the mouse layer lets the game redraw a list row or apply a chosen
// slot with its own code instead of copying what that code does.
//
// The routine runs on a temporary CPU built from scratch (the game's
// registers are untouched) with the interpreter's instruction step only:
// the bus clock does not move, no interrupt is taken and no per-instruction
// hook runs, so a routine cannot re-enter the mouse layer. The return
// address points into a scratch area of IWRAM whose bytes are put back
// afterwards. A routine that has not come back within its step bound is
// abandoned; what it wrote elsewhere stays (the caller undoes its own
// writes). Emulation thread only.
#include <array>

#include "common/types.hpp"

namespace zolvak::core {
struct Bus;
}

namespace zolvak::game {

struct GameCall {
    u32 entry = 0;              // Thumb routine address (bit 0 may be set)
    std::array<u32, 3> args{};  // r0-r2; every other register starts at 0
    u32 sp = 0;
    // IWRAM offsets [scratch_begin, scratch_end) saved before and restored
    // after the run; the return address lies at its start.
    u32 scratch_begin = 0;
    u32 scratch_end = 0;
    u32 step_bound = 0;
    // Whether the entry must hold a routine prologue (`routine_prologue_at`);
    // a caller that identified the routine otherwise clears it.
    bool needs_prologue = true;
};

// The two shapes of call the roster screens use.
GameCall slot_routine_call(u32 entry, std::array<u32, 3> args);  // 512 B scratch, 2048 steps
GameCall list_routine_call(u32 entry, std::array<u32, 3> args);  // 2 KiB scratch, 200,000 steps

// Whether the cartridge holds a routine prologue at `entry`: a Thumb
// `push {..., lr}`. Anything else (a data word, a patched build, an address
// past the image) is not called.
bool routine_prologue_at(const core::Bus& bus, u32 entry);

// Runs the call; true when the routine returned within its bound. A routine
// without a prologue is not started (false) unless the call says it need
// not have one.
bool run_game_routine(core::Bus& bus, const GameCall& call);

// `run_game_routine` of `list_routine_call`.
bool call_game_routine(core::Bus& bus, u32 entry, std::array<u32, 3> args);

}  // namespace zolvak::game
