// The movement patch learning map offsets from DMA copies into the two
// screen blocks.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "core/machine.hpp"
#include "game/qorv_console_hooks.hpp"
#include "game/qorv_state.hpp"
#include "support/fixtures.hpp"

namespace zolvak::core {
namespace {

constexpr u32 kMap1 = 0x02003CB0;  // feeds the block at 0x06005800
constexpr u32 kBlock1 = 0x06005800;
constexpr u32 kMap0 = 0x02005CB0;  // feeds the block at 0x06005000
constexpr u32 kBlock0 = 0x06005000;

// A bus whose map 1 holds entry (row, col) = 0x100 * row + col + 1 and whose
// block 1 holds the map window starting at row 3, column 7.
std::unique_ptr<Machine> prepared_machine(bool block_matches) {
    auto m = zolvak::testing::blank_machine();
    Bus& b = m->bus;
    // Stores a halfword in little-endian order.
    auto put = [](auto& array, u32 offset, u16 value) {
        array[offset] = static_cast<u8>(value);
        array[offset + 1] = static_cast<u8>(value >> 8);
    };
    // Map 1 is 64 by 64 halfword entries, 128 bytes per row. Every entry is unique and non-zero,
    // for example (5, 7) holds 0x508.
    for (u32 r = 0; r < 64; ++r) {
        for (u32 c = 0; c < 64; ++c)
            put(b.ewram, kMap1 - 0x02000000 + 128 * r + 2 * c, 0x100 * r + c + 1);
    }
    // Block 1 is 32 by 32 entries, 64 bytes per row. Entry (i, j) copies map entry (3 + i, 7 + j).
    for (u32 i = 0; i < 32; ++i) {
        for (u32 j = 0; j < 32; ++j) {
            const u32 r = 3 + i, c = 7 + j;
            const u16 want = (r < 64 && c < 64) ? static_cast<u16>(0x100 * r + c + 1) : 0;
            put(b.vram, kBlock1 - 0x06000000 + 64 * i + 2 * j, want);
        }
    }
    // A single wrong entry in the last cell of the block. Only a check of the whole block can see
    // it, since the copy in the test touches other rows.
    if (!block_matches) put(b.vram, kBlock1 - 0x06000000 + 64 * 31 + 2 * 31, 0xFFFF);
    game::qorv_state(b).movement.enabled = 1;
    // Installs the game hooks so DMA register writes reach the patch.
    b.game_hooks = game::qorv_game_hooks();
    return m;
}

TEST(MovementPatch, LearnsOffsetsAndChecksTheWholeBlock) {
    for (const bool matches : {true, false}) {
        auto m = prepared_machine(matches);
        game::MovementPatch& p = game::qorv_state(m->bus).movement;
        // Copies 32 halfwords from map row 5, column 7 into block row 2. Block row 2 holds map row
        // 5, so the patch learns column offset 7 and row offset 5 - 2 = 3.
        p.on_dma(kMap1 + 128 * 5 + 2 * 7, kBlock1 + 64 * 2, 32, 2, 0, m->bus.ewram, m->bus.vram);
        EXPECT_EQ(p.trackers[1].valid, 1u);
        EXPECT_EQ(p.trackers[1].col_offset, 7);
        EXPECT_EQ(p.trackers[1].row_offset, 3);
        // The match follows the whole block, so the single bad cell clears it even though the
        // copied row agrees.
        EXPECT_EQ(p.matched[1], matches ? 1 : 0);
        // A copy into block 1 leaves block 0's tracker untouched.
        EXPECT_EQ(p.trackers[0].valid, 0u);
    }
}

TEST(MovementPatch, OtherCopiesOnlyClearTheMatch) {
    struct Case {
        const char* name;
        u32 src;
        u32 dst;
        u32 units;
        u32 unit_size;
        u16 control;
        bool clears0;
        bool clears1;
    };
    // None of these is a 32-unit halfword copy with incrementing addresses from a map into its own
    // block. Each one learns nothing but clears the match of every block it writes. In
    // `ends_at_block0`, 4 × 2 bytes end exactly at 0x06005000, so nothing is cleared. In
    // `spans_both`, 0x060057FE is block 0's last halfword and the next halfword is block 1's
    // first, so both are cleared.
    const std::vector<Case> cases{
        {"33_units", kMap1, kBlock1, 33, 2, 0, false, true},
        {"32_bit", kMap1, kBlock1, 4, 4, 0, false, true},
        {"fixed_source", kMap1, kBlock1, 4, 2, 0x0100, false, true},
        {"decrementing_destination", kMap1, kBlock1, 4, 2, 0x0020, false, true},
        {"wrong_block_for_map1", kMap1, kBlock0, 4, 2, 0, true, false},
        {"ends_at_block0", 0x02000000, kBlock0 - 8, 4, 2, 0, false, false},
        {"spans_both", 0x02000000, kBlock1 - 2, 2, 2, 0, true, true},
        {"map0_into_block1", kMap0, kBlock1, 4, 2, 0, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto m = prepared_machine(true);
        game::MovementPatch& p = game::qorv_state(m->bus).movement;
        // Both blocks start matched so that any clearing shows.
        p.matched = {1, 1};
        p.on_dma(c.src, c.dst, c.units, c.unit_size, c.control, m->bus.ewram, m->bus.vram);
        EXPECT_EQ(p.matched[0], c.clears0 ? 0 : 1);
        EXPECT_EQ(p.matched[1], c.clears1 ? 0 : 1);
        // No case may leave a tracker learned.
        EXPECT_EQ(p.trackers[0].valid + p.trackers[1].valid, 0u);
    }
}

TEST(MovementPatch, DmaHookReachesThePatch) {
    auto m = prepared_machine(true);
    Bus& b = m->bus;
    // These are the channel's source, destination, unit count and control registers. Bit 15
    // (0x8000) of control is the enable bit, and writing it starts the copy.
    b.write32(0x040000D4, kMap1 + 128 * 5 + 2 * 7);
    b.write32(0x040000D8, kBlock1 + 64 * 2);
    b.write16(0x040000DC, 32);
    b.write16(0x040000DE, 0x8000);
    EXPECT_EQ(game::qorv_state(b).movement.trackers[1].valid, 1u);
    EXPECT_EQ(game::qorv_state(b).movement.matched[1], 1);
}

TEST(MovementPatch, UnsupportedImagesAndSwitchesLeaveItOff) {
    auto m = zolvak::testing::blank_machine();
    // A blank machine leaves the patch disabled, so even a proper map copy teaches it nothing.
    EXPECT_EQ(game::qorv_state(m->bus).movement.enabled, 0);
    EXPECT_EQ(game::qorv_state(m->bus).movement.release_b, 0);
    game::qorv_state(m->bus).movement.on_dma(kMap1, kBlock1, 32, 2, 0, m->bus.ewram, m->bus.vram);
    EXPECT_EQ(game::qorv_state(m->bus).movement.trackers[1].valid, 0u);
}

}  // namespace
}  // namespace zolvak::core
