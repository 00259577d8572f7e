#pragma once
// The two game-feature gates of a machine, as the screen detectors read them.
// Both are fixed when the machine is built (the movement patch's enabled flag
// and release byte, from the image identity); every game-specific detector
// of the picture unit checks them first, so an unsupported image never shows
// a recognised screen. Internal to src/game.
#include "core/bus.hpp"
#include "game/qorv_state.hpp"

namespace zolvak::game {

struct GameGates {
    bool first = false;   // the game's stage code was recognised and the patches are on
    bool second = false;  // the image is the second supported release

    bool both() const { return first && second; }
    // Neither gate: the image is not the game, or every patch is off.
    bool none() const { return !first && !second; }
};

inline GameGates game_gates(const core::Bus& bus) {
    return GameGates{qorv_state(bus).movement.enabled == 1,
                     qorv_state(bus).movement.release_b == 1};
}

}  // namespace zolvak::game
