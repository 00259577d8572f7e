#include "game/qorv_state.hpp"

namespace zolvak::game {
namespace {

void release_game_state(core::GameState* state) noexcept {
    delete state;
}

}  // namespace

core::GameStatePtr make_game_state() {
    return core::GameStatePtr(new core::GameState{}, core::GameStateRelease{&release_game_state});
}

const core::GameState& empty_game_state() {
    static const core::GameState kEmpty{};
    return kEmpty;
}

}  // namespace zolvak::game
