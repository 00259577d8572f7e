// The roster screens' clickable slots: the party list's shown rows, the
// slot grid's pages, the ring of icons, the list windows opened from them,
// and what a pointer that leads nowhere does to each.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "game/game_fixture.hpp"
#include "game/guest_poke.hpp"
#include "game/qorv_addresses.hpp"
#include "game/qorv_roster.hpp"
#include "game/qorv_state.hpp"
#include "named_case.hpp"

namespace zolvak::game {
namespace {

using zolvak::testing::PrintTo;
using namespace testing;
// Most cases run on release B; A appears only to show that the same party list laid out on the
// first release is not found.
constexpr auto A = core::ImageRelease::A;
constexpr auto B = core::ImageRelease::B;

// Gives the shared detector bus for `release` with `screen` written as the word at 0x03002804. The
// cases vary this value to choose the world map, grid or ring screen, or use 0x08000001 for none
// of them.
core::Bus& fresh(core::ImageRelease release, u32 screen) {
    core::Bus& bus = detector_bus(release);
    poke32(bus, 0x03002804, screen);
    return bus;
}

// Lays a slot-grid object at EWRAM offset `o` and points the word at 0x0201F548 at it; the word at
// +5212 points back to the object itself. Only the page byte at +1376 varies: page 3 gives a full
// 18 slots, page 16 gives 12.
void grid(core::Bus& bus, u32 o, u8 page) {
    const u32 at = 0x02000000 + o;
    poke32(bus, 0x0201F548, at);
    poke32(bus, at + 5188, 0x0805086D);
    poke32(bus, at + 5212, at);
    poke8(bus, at + 5220, 8);
    poke8(bus, at + 5223, 1);
    poke8(bus, at + 1377, 17);
    poke8(bus, at + 1376, page);
}

// A ring of `g` icons with one icon at (x, y) in place 0.
void ring(core::Bus& bus, u8 g, u8 x, u8 y) {
    // Each call rewrites the same fixed addresses, so calling it again on one bus replaces the
    // single icon rather than adding one.
    poke32(bus, 0x03002738, 0x03001000);
    poke32(bus, 0x0300273C, 0x03001100);
    poke32(bus, 0x03001008, 0x08088329);
    poke8(bus, 0x03001102, 4);
    poke32(bus, 0x03002818, 0x02010000);
    poke32(bus, 0x02010000 + 4724, g);
    // The icon table pointer; ring_table_past_ewram moves it to 0x0203FFC0 so that the table runs
    // past the end of EWRAM, and then no list is found.
    poke32(bus, 0x03000E34, 0x02020000);
    poke16(bus, 0x02020000 + 22, 128);
    poke8(bus, 0x02020000 + 16, x);
    poke8(bus, 0x02020000 + 17, y);
}

// A list window at EWRAM offset `w` found by the scan.
void list_window(core::Bus& bus, u32 w, u8 visible = 4) {
    // Writes fields from 13 bytes below the object to 17 bytes into it, so `w` must be at least
    // 13. The offset 262080 (0x3FFC0) keeps them inside the last 64 bytes of EWRAM. Two such
    // windows in one scan give no list at all.
    const u32 at = 0x02000000 + w;
    poke32(bus, at, 0x08018FC5);
    poke32(bus, at + 4, at - 32);
    poke8(bus, at + 16, 3);
    poke16(bus, at - 8, 6);
    poke8(bus, at - 10, visible);
    poke8(bus, at - 11, 10);
    poke8(bus, at - 13, 2);
    poke16(bus, at + 10, 24);
}

struct RosterCase {
    const char* name;
    core::ImageRelease release;
    u32 screen;
    std::function<void(core::Bus&)> lay_out;
    bool found;
    u8 kind;
    std::size_t slots;
};

class RosterLists : public ::testing::TestWithParam<RosterCase> {};

// `kind` and `slots` are checked only for the found cases; the others put 0 there.
TEST_P(RosterLists, SlotsOfEachScreen) {
    const RosterCase& c = GetParam();
    core::Bus& bus = fresh(c.release, c.screen);
    c.lay_out(bus);
    const std::optional<RosterList> list = find_roster_list(bus);
    ASSERT_EQ(list.has_value(), c.found);
    if (!list) return;
    EXPECT_EQ(list->kind, c.kind);
    EXPECT_EQ(list->slots.size(), c.slots);
}

const RosterCase kRosters[] = {
    {"party_shown_rows", B, kWorldMapScreen, [](core::Bus& b) { party_list(b, 0x4000, 12, 10, 6); },
     true, 7, 2},
    {"party_on_release_a", A, kWorldMapScreen,
     [](core::Bus& b) { party_list(b, 0x4000, 12, 10, 6); }, false, 0, 0},
    {"party_mouse_inactive", B, kWorldMapScreen,
     [](core::Bus& b) {
         party_list(b, 0x4000, 12, 10, 6);
         game::qorv_state(b).battle_mouse.active = false;
     },
     false, 0, 0},
    {"party_pointer_past_limit", B, kWorldMapScreen,
     [](core::Bus& b) { poke32(b, 0x02009188, 0x02000000 + 255025); }, false, 0, 0},
    {"party_pointer_all_ones", B, kWorldMapScreen,
     [](core::Bus& b) { poke32(b, 0x02009188, 0xFFFFFFFF); }, false, 0, 0},
    {"grid_full_page", B, kGridScreen, [](core::Bus& b) { grid(b, 0x8000, 3); }, true, 4, 18},
    {"grid_last_page", B, kGridScreen, [](core::Bus& b) { grid(b, 0x8000, 16); }, true, 4, 12},
    {"grid_pointer_past_limit", B, kGridScreen,
     [](core::Bus& b) { poke32(b, 0x0201F548, 0x02000000 + 256769); }, false, 0, 0},
    {"ring_of_three", B, kRingScreen, [](core::Bus& b) { ring(b, 3, 150, 100); }, true, 3, 3},
    {"ring_table_past_ewram", B, kRingScreen,
     [](core::Bus& b) {
         ring(b, 3, 150, 100);
         poke32(b, 0x03000E34, 0x0203FFC0);
     },
     false, 0, 0},
    {"one_list_window", B, kGridScreen, [](core::Bus& b) { list_window(b, 0x3000); }, true, 2, 4},
    {"two_list_windows", B, kGridScreen,
     [](core::Bus& b) {
         list_window(b, 0x3000);
         list_window(b, 0x5000);
     },
     false, 0, 0},
    {"list_window_at_ewram_end", B, kGridScreen, [](core::Bus& b) { list_window(b, 262080); }, true,
     2, 4},
    {"not_a_roster_screen", B, 0x08000001, [](core::Bus& b) { party_list(b, 0x4000, 12, 10, 6); },
     false, 0, 0},
};

INSTANTIATE_TEST_SUITE_P(Screens, RosterLists, ::testing::ValuesIn(kRosters),
                         [](const auto& info) { return std::string(info.param.name); });

// An icon at x 250 yields a one-pixel slot from 239 to 240. One at x 100 yields x0 112 above x1
// 111, an empty slot that no point hits, not even 111.5, which lies between them.
TEST(RosterRing, IconsNearTheEdgeAreClampedOrEmpty) {
    core::Bus& bus = fresh(B, kRingScreen);
    ring(bus, 1, 250, 100);
    std::optional<RosterList> list = find_roster_list(bus);
    ASSERT_TRUE(list);
    EXPECT_EQ(list->slots[0].x0, 239);
    EXPECT_EQ(list->slots[0].x1, 240);
    ring(bus, 1, 100, 100);
    list = find_roster_list(bus);
    ASSERT_TRUE(list);
    EXPECT_EQ(list->slots[0].x0, 112);
    EXPECT_EQ(list->slots[0].x1, 111);
    EXPECT_FALSE(roster_hit(*list, 111.5f, 90.0f));
}

// Slots are half-open in y: a point on slot 0's y1 falls in slot 1, half a pixel above it falls in
// slot 0, and a NaN x hits nothing.
TEST(RosterHit, SharedBorderBelongsToTheLowerRow) {
    core::Bus& bus = fresh(B, kWorldMapScreen);
    party_list(bus, 0x4000, 12, 10, 6);
    const std::optional<RosterList> list = find_roster_list(bus);
    ASSERT_TRUE(list);
    const float border = float(list->slots[0].y1);
    EXPECT_EQ(roster_hit(*list, 40.0f, border), 1);
    EXPECT_EQ(roster_hit(*list, 40.0f, border - 0.5f), 0);
    EXPECT_FALSE(roster_hit(*list, std::nanf(""), border));
}

}  // namespace
}  // namespace zolvak::game
