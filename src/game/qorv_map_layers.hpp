#pragma once
// The BG control values by which the game's two maps are recognised, as the
// game writes them to BGnCNT. The picture unit, the game hooks, the game log
// and the autosave all key on these; nothing else spells them.
#include "common/types.hpp"

namespace zolvak::game {

// The battle map's two layers, on BG0/BG1 or BG2/BG3.
inline constexpr u16 kBattleMapLayerA = 0x4C03;
inline constexpr u16 kBattleMapLayerB = 0x4E02;
// The world map's BG0/BG1 (also the movement patch's second map pattern).
inline constexpr u16 kWorldMapLayerA = 0xAA03;
inline constexpr u16 kWorldMapLayerB = 0xAC02;

}  // namespace zolvak::game
