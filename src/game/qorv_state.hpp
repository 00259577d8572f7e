#pragma once
// The game's per-machine data: its screen classes, the sprite patch, the stage capture and the
// map planes, the movement patch, the battle mouse and the game log. The console holds it only as
// an opaque `core::GameState` on the bus (`Bus::game_state`, `Bus::adopt_game_state`); the game's
// `attach` builds it, and the game's rules, its picture rules and the tools reach it through
// `qorv_state`.
//
// Contract: emulation thread only, like the bus it hangs from. A bus that no
// game attached to has no state: the const accessor then answers a shared
// empty one (every patch off, no log), and the other builds the empty state
// in place on first use, so a test may set up a module on a plain machine.
#include <memory>

#include "core/bus.hpp"
#include "core/identity.hpp"
#include "game/qorv_battle_mouse.hpp"
#include "game/qorv_log.hpp"
#include "game/qorv_movement.hpp"
#include "game/qorv_screen_classes.hpp"
#include "game/qorv_sprite_patch.hpp"
#include "game/qorv_stage_state.hpp"
#include "game/qorv_switches.hpp"

namespace zolvak::core {

struct GameState {
    // The image's release, identified once when the game attaches; the
    // modules that act on one release only test it.
    ImageRelease release = ImageRelease::Unsupported;
    // The command's switches for the game, taken from the bus's when the
    // state is made; tests may change them in place.
    game::GameSwitches switches{};
    game::SpritePatch sprite_patch{};
    game::StageState stage{};
    game::MapPlanes map_planes{};
    game::BgEdge bg_edge = game::BgEdge::Wrap;
    game::MovementPatch movement{};
    game::BattleMouse battle_mouse{};
    // The screen classes of the current frame.
    game::ScreenClasses screen{};
    bool battle_result_flag = false;
    std::unique_ptr<game::QorvLog> qorv_log;
};

}  // namespace zolvak::core

namespace zolvak::game {

// A new empty state, with the switches the bus carries, that the bus
// destroys through the game's own release.
core::GameStatePtr make_game_state(const core::Switches& switches = {});
// The state of a bus no game attached to.
const core::GameState& empty_game_state();

inline core::GameState& qorv_state(core::Bus& bus) {
    if (!bus.game_state()) bus.adopt_game_state(make_game_state(bus.switches));
    return *bus.game_state();
}
inline const core::GameState& qorv_state(const core::Bus& bus) {
    return bus.game_state() ? *bus.game_state() : empty_game_state();
}
// The game's screen classes of the current frame on this bus.
inline ScreenClasses& screen_classes(core::Bus& bus) {
    return qorv_state(bus).screen;
}
inline const ScreenClasses& screen_classes(const core::Bus& bus) {
    return qorv_state(bus).screen;
}
// The game's switches on this bus: its state's, or, before a state exists,
// those the bus carries.
inline const GameSwitches& game_switches(const core::Bus& bus) {
    return bus.game_state() ? bus.game_state()->switches : carried_switches(bus.switches);
}

}  // namespace zolvak::game
