#pragma once
// Battle map capture and the backdrop stretch.
//
// The game draws its battle map as two 64 x 32-tile text layers that it
// refills with small DMA transfers from a full 64 x 64-tile map in EWRAM.
// `capture_from_dma` watches those transfers to learn where the full map
// lies, so that the widened view can draw the whole map instead of the
// window the game keeps in VRAM. The renderers then ask `captured_layer`
// (game/qorv_layers.hpp) whether a BG shows a captured layer.
//
// Contract: `capture_from_dma` is called by the DMA engine after every
// finished transfer (after the movement patch's hook, with the same
// arguments), on the emulation thread; it only reads guest memory and writes
// `stage`. `sky_layout` is pure.
#include <span>

#include "common/types.hpp"
#include "game/qorv_screen_classes.hpp"
#include "game/qorv_stage_state.hpp"

namespace zolvak::game {

// VRAM areas of the two map layers (64 x 32 entries each, two 2 KB blocks).
inline constexpr u32 kStageAreaA = 0x06006000;
inline constexpr u32 kStageAreaB = 0x06007000;
inline constexpr u32 kStageAreaSize = 0x1000;

// One finished DMA transfer: `src`/`dst` are the start addresses aligned to
// the unit, `units` the unit count, `unit_size` 2 or 4, `control` DMAxCNT_H.
// A transfer into a map area drops that layer's capture; a 16-bit
// incrementing transfer of 1-32 units that matches the game's map
// descriptor locates the full map and captures the layer again when the
// whole VRAM window equals the map.
void capture_from_dma(StageState& stage, u32 src, u32 dst, u32 units, u32 unit_size, u16 control,
                      std::span<const u8> ewram, std::span<const u8> vram);

// The zoom camera's stretch of BG2/BG3 for a widened frame `width` columns
// wide with `wide_y` margin rows, from the player's text-box settings; the
// layer is placed on the right when `side` is set.
ppu::SkyLayer sky_layout(bool side, u64 width, u64 wide_y, const DialogueStyle& style);

}  // namespace zolvak::game
