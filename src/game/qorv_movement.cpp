/*
 * Tracks, one DMA at a time, whether each of two background screen blocks in VRAM is an exact copy
 * of a window into its stage map in EWRAM. Any DMA touching a block clears that block's `matched`
 * flag. A small halfword copy from a stage map into its block records the window's row and column
 * offsets in that block's tracker. It then compares the whole 32 × 32 block against the 64 × 64
 * map at those offsets. The patch acts only when both game switches are on and the image's stage
 * code matches.
 */
#include "game/qorv_movement.hpp"

#include <algorithm>
#include <limits>

#include "core/bytes.hpp"
#include "core/identity.hpp"
#include "core/memory_map.hpp"
#include "game/qorv_addresses.hpp"

namespace zolvak::game {
namespace {

// The two screen blocks and the full maps they are copied from.
struct BlockSource {
    u32 map_base;    // EWRAM: 64 rows of 64 entries
    u32 block_base;  // VRAM: 32 rows of 32 entries
};
inline constexpr std::array<BlockSource, 2> kBlocks{{
    {kStageMapSecond, core::kVramBase + kMapBlock},
    {kStageMapFirst, 0x06005800},
}};
inline constexpr u32 kBlockBytes = 0x800;
inline constexpr u32 kMapSide = 64;
inline constexpr u32 kBlockSide = 32;
inline constexpr u32 kMapRowBytes = kMapSide * 2;
inline constexpr u32 kBlockRowBytes = kBlockSide * 2;
inline constexpr u32 kMaxUnits = 32;
// Bits 5 to 8 of the DMA control word select the destination and source address modes; zero in
// both means both addresses increment.
inline constexpr u16 kAddressModeBits = 0x1E0;  // both must be "increment"

u16 entry(std::span<const u8> bytes, std::size_t offset) {
    return core::load_le16(bytes, offset);
}

}  // namespace

MovementPatch MovementPatch::create(const core::ImageIdentity& identity,
                                    const GameSwitches& switches) {
    MovementPatch patch;
    const bool switched_on = switches.patch_bg && switches.patch_movement;
    patch.enabled = switched_on && core::stage_code_matches(identity) ? 1 : 0;
    patch.release_b = identity.release == core::ImageRelease::B ? 1 : 0;
    return patch;
}

void MovementPatch::on_dma(u32 src, u32 dst, u32 units, u32 unit_size, u16 control,
                           std::span<const u8> ewram, std::span<const u8> vram) {
    if (enabled == 0) return;
    // End of the destination range, capped at the 32-bit limit so a huge copy cannot wrap past a
    // block.
    const u64 end =
        std::min<u64>(u64{dst} + u64{units} * unit_size, std::numeric_limits<u32>::max());
    // Any copy into a block may have changed it.
    for (std::size_t t = 0; t < kBlocks.size(); ++t) {
        const u32 first = kBlocks[t].block_base;
        if (dst < first + kBlockBytes && end > first) matched[t] = 0;
    }
    // Only copies of 1 to 32 halfwords with both addresses incrementing count as map-to-block
    // copies. Any other DMA only invalidates.
    if (unit_size != 2 || units < 1 || units > kMaxUnits || (control & kAddressModeBits) != 0)
        return;

    std::size_t t;
    // The unsigned subtraction wraps for a source below the map, so one comparison tests both
    // bounds. The first-map source is tried first, and it must land in its own block.
    if (src - kBlocks[1].map_base < kStageMapBytes) {
        t = 1;
        if (dst < kBlocks[1].block_base || dst >= kBlocks[1].block_base + kBlockBytes) return;
    } else if (dst >= kBlocks[0].block_base && dst < kBlocks[0].block_base + kBlockBytes &&
               src - kBlocks[0].map_base < kStageMapBytes) {
        t = 0;
    } else {
        return;
    }

    // Halfword positions give the offsets. Source offset 266 is map column 133 % 64 = 5 and row
    // 266 / 128 = 2. Destination offset 70 is block column 35 % 32 = 3 and row 70 / 64 = 1. That
    // gives a column offset of 2 and a row offset of 1.
    const u32 f = src - kBlocks[t].map_base;
    const u32 b = dst - kBlocks[t].block_base;
    MapBlockTracker& tracker = trackers[t];
    tracker.valid = 1;
    tracker.col_offset =
        static_cast<s32>((f / 2) % kMapSide) - static_cast<s32>((b / 2) % kBlockSide);
    tracker.row_offset = static_cast<s32>(f / kMapRowBytes) - static_cast<s32>(b / kBlockRowBytes);

    // The block matches when it equals the map window at those offsets,
    // with zeros where the window leaves the map.
    const std::size_t map_at = kBlocks[t].map_base - core::kEwramBase;
    const std::size_t block_at = kBlocks[t].block_base - core::kVramBase;
    bool same = true;
    // The first differing entry ends both loops.
    for (u32 i = 0; i < kBlockSide && same; ++i) {
        for (u32 j = 0; j < kBlockSide; ++j) {
            const s32 r = tracker.row_offset + static_cast<s32>(i);
            const s32 c = tracker.col_offset + static_cast<s32>(j);
            const bool inside = r >= 0 && r < static_cast<s32>(kMapSide) && c >= 0 &&
                                c < static_cast<s32>(kMapSide);
            const u16 want =
                inside ? entry(ewram, map_at + static_cast<std::size_t>(r) * kMapRowBytes +
                                          static_cast<std::size_t>(c) * 2)
                       : u16{0};
            if (entry(vram, block_at + i * kBlockRowBytes + j * 2) != want) {
                same = false;
                break;
            }
        }
    }
    matched[t] = same ? 1 : 0;
}

}  // namespace zolvak::game
