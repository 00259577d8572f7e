#pragma once
// The game's background layers that are not the battle map: full-screen
// effect layers and interface layers (kept at the native width instead of
// being stretched over the margins), the right-hand status panel that some
// screens draw with BG2, and the curved panel screen continued into the
// widened margins. All read the bus only; `render_curved_bg` also fills the
// curved screen's colour cache in `game::ScreenClasses`, which every writer fills
// with the same values, so margin-row workers may call it too.
#include <optional>

#include "common/types.hpp"
#include "game/qorv_layers.hpp"
#include "ppu/geometry.hpp"

namespace zolvak::core {
struct Bus;
}

namespace zolvak::game {

// The right-hand panel drawn with BG2 on the status screens: x1 is always
// 240. Absent when the screen shows none (or two).
std::optional<ppu::Rect> find_map_table(const core::Bus& bus);

// Rows of the curved screen's picture and the entries of its colour cache.
inline constexpr u32 kCurvedRows = 352;
inline constexpr std::size_t kCurvedCacheEntries = kCurvedRows * 64;  // 0x5800

namespace qorv_effects {

struct EffectLayer {
    u64 bg = 0;
    u32 screen_base = 0;  // guest address of its tile map
    u32 char_base = 0;    // guest address of its tiles
    u16 bgcnt = 0;
    u8 affine = 0;  // 1 when drawn as an affine layer in the current mode
};

// BG n (0-3) as a full-screen effect or interface layer of the game.
std::optional<EffectLayer> effect_layer(const core::Bus& bus, u32 n);

// BG3 holds a full-screen effect drawn with palette-6 effect tiles.
bool is_fullscreen_effect(const core::Bus& bus, u32 n);

// Defined with the renderers' other layer questions (qorv_layers.hpp).
using game::is_overlay_layer;

}  // namespace qorv_effects

}  // namespace zolvak::game
