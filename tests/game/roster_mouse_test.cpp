// The roster's direct list write and its tab table: the game's tile buffer
// repainted with the chosen row's palette, the shown rows copied into the
// window's map, and nothing written when a bound does not hold.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "core/memory_map.hpp"
#include "game/game_fixture.hpp"
#include "game/guest_mem.hpp"
#include "game/qorv_battle_mouse.hpp"
#include "game/qorv_detectors.hpp"
#include "game/qorv_roster_actions.hpp"
#include "game/qorv_state.hpp"
#include "named_case.hpp"

namespace zolvak::game {
namespace {

using zolvak::testing::PrintTo;
constexpr auto B = core::ImageRelease::B;

constexpr u32 kList = 0x20000;    // EWRAM offset of the list object
constexpr u32 kBuffer = 0x21000;  // the list's tile buffer (a ring of entries)
constexpr u32 kMap = 0x1000;      // VRAM offset of the window's tile map
constexpr u32 kWidth = 4;         // tiles per entry line
constexpr u32 kStride = 32;       // map entries per map row
constexpr u32 kSlots = 6;         // entries the ring holds

void poke(core::Bus& bus, u32 offset, u64 value, u32 width) {
    for (u32 i = 0; i < width; ++i) bus.ewram[offset + i] = static_cast<u8>(value >> (8 * i));
}

u16 buffer_entry(const core::Bus& bus, u32 slot, u32 tile) {
    const u32 at = kBuffer + slot * 4 * kWidth + 2 * tile;
    return static_cast<u16>(bus.ewram[at] | (bus.ewram[at + 1] << 8));
}

u16 map_entry(const core::Bus& bus, u32 line, u32 tile) {
    const u32 at = kMap + line * 2 * kStride + 2 * tile;
    return static_cast<u16>(bus.vram[at] | (bus.vram[at + 1] << 8));
}

// A list window of 10 entries, 4 shown, whose entries' tiles carry the
// game's text palettes 0xB/0xC (and one plain tile 0x1xxx per line).
void list_window(core::Bus& bus) {
    poke(bus, kList - 24, 0x06000000 + kMap, 4);
    poke(bus, kList - 20, core::kEwramBase + kBuffer, 4);
    poke(bus, kList - 11, kWidth, 1);
    poke(bus, kList - 9, kSlots, 1);
    poke(bus, kList - 2, kStride, 1);
    for (u32 slot = 0; slot < kSlots; ++slot) {
        for (u32 tile = 0; tile < 2 * kWidth; ++tile) {
            const u16 palette = tile % kWidth == 3 ? 0x1000 : 0xC000;
            poke(bus, kBuffer + slot * 4 * kWidth + 2 * tile, palette | (slot * 16 + tile), 2);
        }
    }
}

RosterWindow window(u16 top) {
    RosterWindow w{};
    w.list = kList;
    w.row_height = 16;
    w.entries = 10;
    w.visible = 4;
    w.top = top;
    return w;
}

struct RowCase {
    const char* name;
    u16 top;
    u8 row;
    bool redraw;
    u16 top_after;
    u8 row_after;
    int chosen_slot;  // ring slot drawn in palette 0xB, -1 for none
};

class SetRosterRow : public ::testing::TestWithParam<RowCase> {};

TEST_P(SetRosterRow, RepaintsTheChosenRowAndCopiesTheShownOnes) {
    const RowCase& c = GetParam();
    testing::ReleaseMachine r(B);
    core::Bus& bus = r.bus();
    list_window(bus);
    set_roster_row(bus, window(0), c.top, c.row, c.redraw);
    EXPECT_EQ(bus.ewram[kList - 6], c.top_after);
    EXPECT_EQ(bus.ewram[kList + 17], c.row_after);
    EXPECT_EQ(bus.ewram[kList + 14], c.row_after * 16);
    EXPECT_EQ(game::qorv_state(bus).battle_mouse.redraw, c.redraw ? 1 : 0);
    for (u32 slot = 0; slot < kSlots; ++slot) {
        for (u32 tile = 0; tile < 2 * kWidth; ++tile) {
            const u16 palette = buffer_entry(bus, slot, tile) >> 12;
            const u16 want = tile % kWidth == 3                        ? 0x1
                             : static_cast<int>(slot) == c.chosen_slot ? 0xB
                                                                       : 0xC;
            EXPECT_EQ(palette, want) << "slot " << slot << " tile " << tile;
        }
    }
    // Shown row q is ring slot (top + q) mod 6, two map lines per row.
    for (u32 q = 0; q < 4; ++q) {
        const u32 slot = (c.top_after + q) % kSlots;
        for (u32 line = 0; line < 2; ++line) {
            for (u32 tile = 0; tile < kWidth; ++tile) {
                EXPECT_EQ(map_entry(bus, 2 * q + line, tile),
                          buffer_entry(bus, slot, line * kWidth + tile))
                    << "row " << q << " line " << line;
            }
        }
    }
}

const RowCase kRowCases[] = {
    {"row_two_at_the_top", 0, 2, false, 0, 2, 2},
    {"scrolled_to_five", 5, 1, false, 5, 1, 0},
    // The last page starts at 10 - 4.
    {"top_past_the_last_page", 9, 0, false, 6, 0, 0},
    // A row beyond the shown ones: the last shown row.
    {"row_past_the_shown_rows", 0, 7, false, 0, 3, 3},
    // A redraw (a scroll) leaves no row highlighted.
    {"redraw_highlights_nothing", 2, 1, true, 2, 1, -1},
};

INSTANTIATE_TEST_SUITE_P(List, SetRosterRow, ::testing::ValuesIn(kRowCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct BoundCase {
    const char* name;
    std::function<void(core::Bus&)> spoil;
};

class SetRosterRowBounds : public ::testing::TestWithParam<BoundCase> {};

// A list the game has not finished building is left exactly as it was.
TEST_P(SetRosterRowBounds, WritesNothing) {
    testing::ReleaseMachine r(B);
    core::Bus& bus = r.bus();
    list_window(bus);
    GetParam().spoil(bus);
    const auto ewram = bus.ewram;
    const auto vram = bus.vram;
    set_roster_row(bus, window(0), 3, 1, false);
    EXPECT_EQ(bus.ewram, ewram);
    EXPECT_EQ(bus.vram, vram);
}

const BoundCase kBoundCases[] = {
    {"width_zero", [](core::Bus& b) { poke(b, kList - 11, 0, 1); }},
    {"width_above_the_stride", [](core::Bus& b) { poke(b, kList - 11, 33, 1); }},
    {"stride_above_64",
     [](core::Bus& b) {
         poke(b, kList - 2, 65, 1);
         poke(b, kList - 11, 40, 1);
     }},
    {"no_ring_slots", [](core::Bus& b) { poke(b, kList - 9, 0, 1); }},
    {"ring_of_33", [](core::Bus& b) { poke(b, kList - 9, 33, 1); }},
    {"buffer_outside_ewram", [](core::Bus& b) { poke(b, kList - 20, 0x03000000, 4); }},
    {"buffer_at_the_end_of_ewram", [](core::Bus& b) { poke(b, kList - 20, 0x0203FFF0, 4); }},
    {"map_in_oam", [](core::Bus& b) { poke(b, kList - 24, 0x07000000, 4); }},
    {"map_past_vram", [](core::Bus& b) { poke(b, kList - 24, 0x06017FF0, 4); }},
};

INSTANTIATE_TEST_SUITE_P(List, SetRosterRowBounds, ::testing::ValuesIn(kBoundCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RosterTabs, ListsTheTabsThatExist) {
    testing::ReleaseMachine r(B);
    core::Bus& bus = r.bus();
    const u32 e = 0x10000;
    for (const u32 tab : {1u, 3u, 6u}) poke(bus, e + 3168 + 2 * tab, 1, 2);
    EXPECT_EQ(roster_tabs(bus, e, 8), (std::vector<u8>{1, 3, 6}));
    EXPECT_EQ(roster_tabs(bus, e, 5), (std::vector<u8>{1, 3}));
}

}  // namespace
}  // namespace zolvak::game
