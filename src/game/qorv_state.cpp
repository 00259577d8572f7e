/*
 * Builds the game's per-machine state and finds its switches: `make_game_state` makes a fresh
 * state that the bus frees through `release_game_state`, with the switches the bus carries, and
 * `empty_game_state` answers one shared default state.
 */
#include "game/qorv_state.hpp"

namespace zolvak::game {
namespace {

void release_game_state(core::GameState* state) noexcept {
    delete state;
}

}  // namespace

core::GameStatePtr make_game_state(const core::Switches& switches) {
    // The deleter is the game's own function, so the state is always freed by the code that
    // allocated it.
    core::GameStatePtr state(new core::GameState{}, core::GameStateRelease{&release_game_state});
    state->switches = carried_switches(switches);
    return state;
}

std::shared_ptr<const core::GameOptions> carry_switches(GameSwitches switches) {
    return std::make_shared<const core::GameOptions>(core::GameOptions{std::move(switches)});
}

const GameSwitches& carried_switches(const core::Switches& switches) {
    static const GameSwitches kAbsent{};
    // Without game options on the switches, a static default is returned, so the reference stays
    // valid.
    return switches.game ? switches.game->switches : kAbsent;
}

const core::GameState& empty_game_state() {
    static const core::GameState kEmpty{};
    return kEmpty;
}

}  // namespace zolvak::game
