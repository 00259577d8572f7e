#pragma once
// Movement patch: follows the game's DMA copies of its two 64 x 64 stage maps
// (EWRAM) into two 32 x 32 screen blocks (VRAM), so that the widened picture
// can take map entries beyond the blocks straight from the full maps.
//
// Held in the game's per-machine state (`qorv_state(bus).movement`), built
// when the game attaches with `MovementPatch::create` and rebuilt the same way when a state is
// loaded. The bus calls `on_dma` after every finished DMA transfer; the
// picture unit reads the trackers. Emulation thread only.
#include <array>
#include <span>

#include "common/types.hpp"
#include "core/identity.hpp"
#include "core/switches.hpp"
#include "game/qorv_switches.hpp"

namespace zolvak::game {

struct MapBlockTracker {
    u32 valid = 0;  // 1 once a copy from the block's source map was seen
    s32 col_offset = 0;
    s32 row_offset = 0;
};

struct MovementPatch {
    // Tracker 0: the game's map block (`kMapBlock`) fed from the second
    // stage map; tracker 1: the block after it, fed from the first.
    std::array<MapBlockTracker, 2> trackers{};
    std::array<u8, 2> matched{};  // block still equals the map window
    u8 enabled = 0;
    u8 release_b = 0;  // 1 on the second supported release
    u8 margins_active = 0;

    // The patch for an identified image: enabled only for a supported
    // release whose stage code matches, unless the switches turn the BG
    // patch or the movement patch off. Inert for any other image.
    static MovementPatch create(const core::ImageIdentity& identity,
                                const GameSwitches& switches = {});

    // One finished DMA transfer (addresses aligned as the channel used them):
    // a copy into a block clears its match; a 16-bit incrementing copy of at
    // most 32 units from a map into its block learns the offsets and checks
    // the whole block against the map.
    void on_dma(u32 src, u32 dst, u32 units, u32 unit_size, u16 control, std::span<const u8> ewram,
                std::span<const u8> vram);
};

}  // namespace zolvak::game
