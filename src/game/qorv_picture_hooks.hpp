#pragma once
// The game's picture rules as the console renderer asks them: the game's
// `PictureHooks` table, which `qorv_game_hooks` hands the console as
// `GameHooks::picture`.
#include "ppu/picture_hooks.hpp"

namespace zolvak::game {

extern const ppu::PictureHooks kQorvPictureHooks;

}  // namespace zolvak::game
