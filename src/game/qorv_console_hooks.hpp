#pragma once
// The game's entries in the console's hook table (core/game_hooks.hpp): the
// one place where the console's consultation points meet the game's rules.
// `attach` accepts a supported release, or any image while the game log is
// switched on; the translator's tables hold for every image.
#include "core/game_hooks.hpp"

namespace zolvak::game {

const core::GameHooks& qorv_game_hooks();

}  // namespace zolvak::game
