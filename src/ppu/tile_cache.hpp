#pragma once
// Upscaled tile cache: with the machine's asset cache switch on
// (`RenderSwitches::asset_cache`), the BG and OBJ renderers ask
// the calling thread's cache for the eight colours of one row of a tile
// under a palette instead of decoding texels themselves. Each of 1024 slots
// keeps one tile decoded and upscaled 2x (16 x 16 colours), keyed by the
// tile's bytes and the palette slice's bytes (without its first colour), so
// a lookup never returns stale colours however VRAM or the palette changed.
// The rows handed out are the tile's source rows, so pictures are identical
// with the cache on and off.
//
// One cache per thread (the emulation thread and each margin-row worker);
// a cache of an ended thread goes to a process-wide pool of at most four,
// guarded by a mutex, for the next new thread.
#include <array>
#include <memory>
#include <span>

#include "common/types.hpp"

namespace zolvak::ppu {

using TileRow = std::array<u16, 8>;

class AssetCache {
public:
    static constexpr std::size_t kSlots = 1024;

    AssetCache();
    ~AssetCache();
    AssetCache(const AssetCache&) = delete;
    AssetCache& operator=(const AssetCache&) = delete;

    // Row 0-7 of the tile at `tile_offset` in VRAM (4 or 8 bits per texel)
    // under the palette slice starting at colour `palette_base`; 0xFFFF is
    // transparent (texel index 0).
    TileRow upscaled_tile(std::span<const u8> vram, std::span<const u8> palette, u32 tile_offset,
                          bool eight_bit, u32 palette_base, u32 row);

    static u32 slot_of(u32 tile_offset, bool eight_bit, u32 palette_base);

private:
    struct Entry;
    std::array<std::unique_ptr<Entry>, kSlots> slots_;
};

namespace asset_cache {

// The calling thread's cache row; borrows the thread's cache for the call.
TileRow with_cache(std::span<const u8> vram, std::span<const u8> palette, u32 tile_offset,
                   bool eight_bit, u32 palette_base, u32 row);

// Caches currently kept for reuse by new threads (at most 4).
std::size_t pooled_caches();

}  // namespace asset_cache

}  // namespace zolvak::ppu
