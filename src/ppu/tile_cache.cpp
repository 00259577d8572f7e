/*
 * Upscales 8x8 VRAM tiles to 16x16 by pixel doubling and keeps each result in a hashed slot, keyed
 * by the tile's bytes and its palette colours from 1 on. Each thread reaches its own AssetCache
 * through with_cache; when a thread ends its cache returns to a shared pool of at most four, and a
 * new thread takes one from the pool before building a fresh one. upscaled_tile rebuilds a slot
 * only when the stored tile or palette bytes differ, then returns one row.
 */
#include "ppu/tile_cache.hpp"

#include <algorithm>
#include <mutex>
#include <vector>

#include "common/assert.hpp"

namespace zolvak::ppu {

namespace {
// Hash terms of slot_of; the bias keeps 4-bit and 8-bit tiles at one offset apart.
constexpr u32 kFourBitSlotBias = 1007;
constexpr u32 kSlotSalt = 17;
constexpr u32 kPaletteStride = 31;
constexpr std::size_t kMaxPooled = 4;
}  // namespace

// A slot's stored key (lengths plus bytes, sized for an 8-bit tile and 255 colours) and its
// upscaled pixels.
struct AssetCache::Entry {
    u8 tile_len = 0;
    std::array<u8, 64> tile{};
    u16 palette_len = 0;
    std::array<u8, 510> palette{};
    std::array<u16, 256> pixels;  // 16 x 16 upscale, 0xFFFF transparent

    Entry() { pixels.fill(0xFFFF); }
};

AssetCache::AssetCache() = default;
AssetCache::~AssetCache() = default;

// E.g. a 4-bit tile at offset 0x40 with palette_base 16 gives (2 + 1007 + 496 + 17) & (kSlots -
// 1). Colliding tiles share a slot and evict each other.
u32 AssetCache::slot_of(u32 tile_offset, bool eight_bit, u32 palette_base) {
    return ((tile_offset >> 5) + (eight_bit ? 0 : kFourBitSlotBias) +
            palette_base * kPaletteStride + kSlotSalt) &
           static_cast<u32>(kSlots - 1);
}

TileRow AssetCache::upscaled_tile(std::span<const u8> vram, std::span<const u8> palette,
                                  u32 tile_offset, bool eight_bit, u32 palette_base, u32 row) {
    const std::size_t tile_len = eight_bit ? 64 : 32;
    const std::size_t colours = eight_bit ? 256 : 16;
    ZOLVAK_ASSERT(static_cast<std::size_t>(tile_offset) + tile_len <= vram.size(),
                  "tile cache: tile past VRAM");
    ZOLVAK_ASSERT((static_cast<std::size_t>(palette_base) + colours) * 2 <= palette.size(),
                  "tile cache: palette slice past the palette");
    ZOLVAK_ASSERT(row < 8, "tile cache: row out of range");

    const auto tile = vram.subspan(tile_offset, tile_len);
    // Colour 0 is never shown, so it is not part of the key: a change of the
    // backdrop or of a bank's transparent colour does not evict tiles.
    const auto pal_key =
        palette.subspan(static_cast<std::size_t>(palette_base) * 2 + 2, (colours - 1) * 2);

    // Entries are allocated on first use of a slot.
    auto& slot = slots_[slot_of(tile_offset, eight_bit, palette_base)];
    if (!slot) slot = std::make_unique<Entry>();
    Entry& e = *slot;
    // The full comparison makes a collision cost a rebuild, never a wrong tile.
    const bool hit = e.tile_len == tile_len && e.palette_len == pal_key.size() &&
                     std::equal(tile.begin(), tile.end(), e.tile.begin()) &&
                     std::equal(pal_key.begin(), pal_key.end(), e.palette.begin());
    if (!hit) {
        e.tile_len = static_cast<u8>(tile_len);
        std::copy(tile.begin(), tile.end(), e.tile.begin());
        e.palette_len = static_cast<u16>(pal_key.size());
        std::copy(pal_key.begin(), pal_key.end(), e.palette.begin());
        for (u32 ty = 0; ty < 8; ++ty) {
            for (u32 tx = 0; tx < 8; ++tx) {
                u32 index;
                if (eight_bit) {
                    index = tile[ty * 8 + tx];
                } else {
                    // Two pixels per byte, low nibble first: tx 5 of row 0 is the high nibble of
                    // byte 2.
                    const u8 byte = tile[ty * 4 + tx / 2];
                    index = (tx & 1) ? (byte >> 4) : (byte & 0xF);
                }
                u16 colour = 0xFFFF;
                if (index != 0) {
                    const std::size_t at = (static_cast<std::size_t>(palette_base) + index) * 2;
                    // Little-endian BGR555; clearing bit 15 keeps a colour from matching the
                    // transparent 0xFFFF.
                    colour = static_cast<u16>((palette[at] | (palette[at + 1] << 8)) & 0x7FFF);
                }
                // Each source pixel fills a 2x2 block of the upscale.
                for (u32 sy = 0; sy < 2; ++sy) {
                    for (u32 sx = 0; sx < 2; ++sx) {
                        e.pixels[(2 * ty + sy) * 16 + 2 * tx + sx] = colour;
                    }
                }
            }
        }
    }
    TileRow out;
    // Returns native-width pixels: even columns of upscaled row 2*row, e.g. row 3 reads
    // pixels[96], [98] ... [110].
    for (u32 i = 0; i < 8; ++i) out[i] = e.pixels[(2 * row) * 16 + 2 * i];
    return out;
}

namespace asset_cache {

namespace {

struct Pool {
    std::mutex mutex;
    std::vector<std::unique_ptr<AssetCache>> caches;
};

// Never destroyed: threads may end after static destruction has begun.
Pool& pool() {
    static Pool* p = new Pool;
    return *p;
}

struct ThreadCache {
    std::unique_ptr<AssetCache> cache;
    bool borrowed = false;

    ~ThreadCache() {
        if (!cache) return;
        Pool& p = pool();
        std::lock_guard lock(p.mutex);
        // Caches beyond four are destroyed with the thread.
        if (p.caches.size() < kMaxPooled) p.caches.push_back(std::move(cache));
    }
};

thread_local ThreadCache t_cache;

AssetCache& thread_cache() {
    if (!t_cache.cache) {
        Pool& p = pool();
        std::lock_guard lock(p.mutex);
        if (!p.caches.empty()) {
            t_cache.cache = std::move(p.caches.back());
            p.caches.pop_back();
        }
    }
    if (!t_cache.cache) t_cache.cache = std::make_unique<AssetCache>();
    return *t_cache.cache;
}

}  // namespace

TileRow with_cache(std::span<const u8> vram, std::span<const u8> palette, u32 tile_offset,
                   bool eight_bit, u32 palette_base, u32 row) {
    // upscaled_tile must not re-enter with_cache on the same thread; the flag catches that.
    ZOLVAK_ASSERT(!t_cache.borrowed, "tile cache: nested use of the thread's cache");
    AssetCache& cache = thread_cache();
    t_cache.borrowed = true;
    const TileRow out =
        cache.upscaled_tile(vram, palette, tile_offset, eight_bit, palette_base, row);
    t_cache.borrowed = false;
    return out;
}

std::size_t pooled_caches() {
    Pool& p = pool();
    std::lock_guard lock(p.mutex);
    return p.caches.size();
}

}  // namespace asset_cache

}  // namespace zolvak::ppu
