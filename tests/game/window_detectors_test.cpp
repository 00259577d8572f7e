// Menu and list windows found from the game's window objects, the row
// pitch, the picture unit's probe of them, the battle map's tiles, and the
// menu cursor writes, which must leave memory untouched when they refuse.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "game/game_fixture.hpp"
#include "game/guest_poke.hpp"
#include "game/qorv_addresses.hpp"
#include "game/qorv_frame_setup.hpp"
#include "game/qorv_map_tiles.hpp"
#include "game/qorv_menu_cursor.hpp"
#include "game/qorv_state.hpp"
#include "game/qorv_windows.hpp"
#include "named_case.hpp"

namespace zolvak::game {
namespace {

using zolvak::testing::PrintTo;
using namespace testing;
// Short names for the two image releases; every detector here runs on a release-B bus from
// detector_bus.
constexpr auto A = core::ImageRelease::A;
constexpr auto B = core::ImageRelease::B;

// ---- list window objects on the battle map ---------------------------------------------

struct MapWindowCase {
    const char* name;
    // Each pair is an EWRAM offset and the spec that put_list_object writes there; a found window
    // must report the first offset.
    std::vector<std::pair<u32, ListObjectSpec>> objects;
    // Whether one window is expected; x0, y0 and rows are checked only when it is.
    bool found;
    s32 x0, y0;
    u8 rows;
};

class MapMenuWindow : public ::testing::TestWithParam<MapWindowCase> {};

// Builds the battle map layout, drops every listed object into it and asks find_map_menu_window
// for the single qualifying window.
TEST_P(MapMenuWindow, OneQualifyingObject) {
    const MapWindowCase& c = GetParam();
    core::Bus& bus = detector_bus(B);
    battle_map_layout(bus);
    for (const auto& [p, spec] : c.objects) put_list_object(bus, p, spec);
    const MenuWindow w = find_map_menu_window(bus);
    ASSERT_EQ(w.found(), c.found);
    if (!c.found) return;
    EXPECT_EQ(w.x0, c.x0);
    EXPECT_EQ(w.y0, c.y0);
    EXPECT_EQ(w.rows, c.rows);
    // Only the one-object case expects a window, so the front offset is that object's.
    EXPECT_EQ(w.offset, c.objects.front().first);
}

// Column 3 and y 16 are expected to yield the corner (24, 16), and visible 5 with count 5 gives 5
// rows; the GameProbe tests reuse this spec.
const ListObjectSpec kKind7{.column = 3, .width = 8, .visible = 5, .count = 5, .y = 16};

// Only the first case finds a window. Two copies of the qualifying spec find none, and so does
// each of the others: 13 rows, no rows, a single row, a cursor row equal to visible, a wrong self
// word, the release-A handler, or rows starting at y 100 that run past the bottom.
const MapWindowCase kMapWindows[] = {
    {"kind_7_five_rows", {{0x1000, kKind7}}, true, 24, 16, 5},
    {"two_matching_objects", {{0x1000, kKind7}, {0x2000, kKind7}}, false, 0, 0, 0},
    {"thirteen_rows", {{0x1000, {.visible = 13, .count = 13, .y = 0}}}, false, 0, 0, 0},
    {"zero_rows", {{0x1000, {.visible = 0}}}, false, 0, 0, 0},
    {"kind_7_single_row", {{0x1000, {.visible = 1, .count = 1}}}, false, 0, 0, 0},
    {"row_past_visible", {{0x1000, {.visible = 3, .flags = 7, .row = 3}}}, false, 0, 0, 0},
    {"self_word_wrong", {{0x1000, {.self = false}}}, false, 0, 0, 0},
    {"other_release_handler", {{0x1000, {.handler = kListHandlerA}}}, false, 0, 0, 0},
    {"runs_past_the_bottom", {{0x1000, {.visible = 4, .y = 100, .flags = 3}}}, false, 0, 0, 0},
};

// Each instance is named after its case name.
INSTANTIATE_TEST_SUITE_P(Objects, MapMenuWindow, ::testing::ValuesIn(kMapWindows),
                         [](const auto& info) { return std::string(info.param.name); });

struct SlotCase {
    const char* name;
    u8 rows;
    // Written as a halfword at 0x02007F10 only when set.
    std::optional<u16> scene;
    int slot;  // which of the three slots holds the window; -1 none
};

class BattleWindowSlots : public ::testing::TestWithParam<SlotCase> {};

// A column-1 list object at y 92 with the case's row count must land in one of slots 1 and 2 of
// scan_battle_windows, chosen by rows and scene.
TEST_P(BattleWindowSlots, CommandMenuAtItsCorner) {
    const SlotCase& c = GetParam();
    core::Bus& bus = detector_bus(B);
    battle_map_layout(bus);
    if (c.scene) poke16(bus, 0x02007F10, *c.scene);
    put_list_object(bus, 0x1000, {.column = 1, .visible = c.rows, .count = c.rows, .y = 92});
    const BattleWindows w = scan_battle_windows(bus);
    EXPECT_TRUE(w.seen);
    // Slot 0 is left out here; each of slots 1 and 2 must be found exactly when it is the expected
    // one, so slot -1 expects neither.
    for (int i = 1; i < 3; ++i) EXPECT_EQ(w.slots[size_t(i)].found(), i == c.slot) << i;
}

// Three rows pick slot 2 and four rows slot 1; with four rows, scene 65 moves the window to slot 2
// while scene 66 keeps slot 1.
const SlotCase kSlots[] = {
    {"three_rows", 3, std::nullopt, 2},
    {"four_rows", 4, std::nullopt, 1},
    {"four_rows_scene_65", 4, 65, 2},
    {"four_rows_scene_66", 4, 66, 1},
};

INSTANTIATE_TEST_SUITE_P(Slots, BattleWindowSlots, ::testing::ValuesIn(kSlots),
                         [](const auto& info) { return std::string(info.param.name); });

// The picture unit's probe sees the open menu that a window object shows.
TEST(GameProbe, ListWindowObjectIsAnOpenMenu) {
    core::Bus& bus = detector_bus(B);
    battle_map_layout(bus);
    // Before any object is placed the layout alone shows no open menu.
    EXPECT_FALSE(game::probe_game(bus).open_menu.found());
    put_list_object(bus, 0x1000, kKind7);
    // One probe call fills several detectors at once, so the kKind7 object must show as the open
    // menu at its own offset, as the map menu and in battle slot 0.
    const game::GameProbes p = game::probe_game(bus);
    EXPECT_TRUE(p.open_menu.found());
    EXPECT_EQ(p.open_menu.offset, 0x1000u);
    EXPECT_TRUE(p.map_menu.found());
    EXPECT_TRUE(p.battle.slots[0].found());
    EXPECT_TRUE(p.battle.seen);
}

TEST(GameProbe, InactiveMouseFindsNoOpenMenu) {
    core::Bus& bus = detector_bus(B);
    battle_map_layout(bus);
    put_list_object(bus, 0x1000, kKind7);
    // Same object as above, but clearing battle_mouse.active alone is enough to hide the open
    // menu.
    game::qorv_state(bus).battle_mouse.active = false;
    EXPECT_FALSE(game::probe_game(bus).open_menu.found());
}

// ---- row pitch ------------------------------------------------------------------

struct PitchCase {
    const char* name;
    // Written at byte 0xE of the object at 0x1000, the byte where set_menu_cursor_row leaves 32
    // for row 2 in the MenuCursor test.
    u16 cursor_dy;
    u8 row;
    u64 cached;  // window_cache.pitch before the call
    s32 pitch;
    // Whether the call is expected to store its pitch back into window_cache.pitch.
    bool remembered;
};

class RowPitch : public ::testing::TestWithParam<PitchCase> {};

// The geometry of every case: object at 0x1000, 4 rows, 80 pixels wide.
constexpr u64 kGeometry = 0x1000 | (u64{4} << 32) | (u64{80} << 40);
// Top bit marks the cached word as valid; the pitch itself sits at bit 48.
constexpr u64 kValid = u64{1} << 63;

TEST_P(RowPitch, FromTheCursorTheCacheOrSixteen) {
    const PitchCase& c = GetParam();
    core::Bus& bus = detector_bus(B);
    poke16(bus, 0x02001000 + 0xE, c.cursor_dy);
    game::qorv_state(bus).battle_mouse.window_cache.pitch = c.cached;
    // With the cursor on a row, pitch is cursor_dy / row: 32 / 2 = 16 and 36 / 3 = 12.
    EXPECT_EQ(menu_row_pitch(bus, 0x1000, c.row, 8, 88, 20, 4), c.pitch);
    if (c.remembered) {
        // The stored word must carry the valid bit, the new pitch and exactly this call's
        // geometry.
        EXPECT_EQ(game::qorv_state(bus).battle_mouse.window_cache.pitch,
                  kValid | (u64(c.pitch) << 48) | kGeometry);
    }
}

// The uneven case 37 / 3 is not whole, so the cached 20 wins; 50 / 2 = 25 is above 24 and falls
// back to 16 without caching; adding 4 to kGeometry changes its offset field, so that cached 12
// belongs to another window and is ignored.
const PitchCase kPitches[] = {
    {"cursor_32_on_row_2", 32, 2, 0, 16, true},
    {"cursor_36_on_row_3", 36, 3, 0, 12, true},
    // Row 0 says nothing about the pitch: never a division by zero.
    {"row_0_without_cache", 0, 0, 0, 16, false},
    {"row_0_takes_the_cache", 0, 0, kValid | (u64{12} << 48) | kGeometry, 12, false},
    {"row_0_other_geometry", 0, 0, kValid | (u64{12} << 48) | (kGeometry + 4), 16, false},
    {"uneven_offset_takes_the_cache", 37, 3, kValid | (u64{20} << 48) | kGeometry, 20, false},
    {"pitch_above_24", 50, 2, 0, 16, false},
};

INSTANTIATE_TEST_SUITE_P(Pitches, RowPitch, ::testing::ValuesIn(kPitches),
                         [](const auto& info) { return std::string(info.param.name); });

// The first call learns 12 from 36 / 3 and caches it; the second, with row 0 and cursor 0, can
// only get 12 back from that cache.
TEST(RowPitchRemembered, NextCallOfTheSameGeometryNeedsNoCursor) {
    core::Bus& bus = detector_bus(B);
    poke16(bus, 0x02001000 + 0xE, 36);
    EXPECT_EQ(menu_row_pitch(bus, 0x1000, 3, 8, 88, 20, 4), 12);
    poke16(bus, 0x02001000 + 0xE, 0);
    EXPECT_EQ(menu_row_pitch(bus, 0x1000, 0, 8, 88, 20, 4), 12);
}

// Text lines drawn on BG2 every 12 pixels give the pitch when the cursor
// cannot.
TEST(RowPitchMeasured, FromTheTextLinesOfBg2) {
    core::Bus& bus = detector_bus(B);
    poke16(bus, 0x04000008 + 4, 0x0400);  // BG2: map block 4, tiles block 0
    // Each 4-bit tile is 32 bytes of eight 4-byte rows; writing 0x11 into the first byte of every
    // row paints two pixels of colour 1 down tile 1.
    for (u32 i = 0; i < 8; ++i) poke8(bus, 0x06000020 + i * 4, 0x11);  // tile 1 solid
    // Tile rows 3, 4.5, 6, 7.5: lines start at y 24, 36, 48, 60.
    for (const u32 y : {24u, 36u, 48u, 60u}) {
        // Map block 4 of 0x800 bytes starts at 0x06002000 with 32 entries per map row; y 36 gives
        // map row 4 and tile_y 4.
        const u32 row = y / 8;
        const u32 tile_y = y % 8;
        // Half-tile starts use tile 2, whose upper half is empty.
        const u16 tile = tile_y == 0 ? 1 : 2;
        poke16(bus, 0x06002000 + 2 * (32 * row + 5), tile);
        // A line starting mid-tile covers the lower half of tile 2 and the upper half of tile 3 in
        // the next map row, so each line stays 8 pixels tall: y 36 spans 36 to 43.
        if (tile == 2) poke16(bus, 0x06002000 + 2 * (32 * (row + 1) + 5), 3);
    }
    for (u32 i = 4; i < 8; ++i) poke8(bus, 0x06000040 + i * 4, 0x11);  // tile 2: lower half
    for (u32 i = 0; i < 4; ++i) poke8(bus, 0x06000060 + i * 4, 0x11);  // tile 3: upper half
    // Row 0 and an empty cache leave no cursor or cached pitch, so the 12 can only come from the
    // spacing of the four lines.
    EXPECT_EQ(menu_row_pitch(bus, 0x1000, 0, 8, 88, 20, 4), 12);
}

// ---- window-table menus -------------------------------------------------------------

struct TableCase {
    const char* name;
    bool panel_mode;
    u8 cursor;
    bool second_slot;
    bool found;
    u8 rows, row;
};

class WindowTableMenu : public ::testing::TestWithParam<TableCase> {};

// Builds window slot `slot` of the table: w lies 32 bytes into a 204-byte record starting 2508
// bytes into the table, with 4 visible rows, 10 entries and top 3 written below w, the cursor at w
// + 17, and a matching 76-byte record per slot at 0x030009E0.
void table_slot(core::Bus& bus, u32 table, u32 slot, u8 cursor) {
    const u32 w = table + 2508 + 204 * slot + 32;
    poke8(bus, w - 104, static_cast<u8>(slot));
    poke8(bus, w - 10, 4);   // visible
    poke16(bus, w - 8, 10);  // entries
    poke16(bus, w - 6, 3);   // top
    poke32(bus, w, 0x080397ED);
    // The word after the handler points back at w itself.
    poke32(bus, w + 4, w);
    poke16(bus, w + 10, 20);
    poke8(bus, w + 17, cursor);
    const u32 rec = 0x030009E0 + 76 * slot;
    poke8(bus, rec, 2);
    poke8(bus, rec + 52, 2);
    poke8(bus, rec + 53, 2);
    poke8(bus, rec + 54, 12);
}

TEST_P(WindowTableMenu, ShownRowsAndCursor) {
    const TableCase& c = GetParam();
    core::Bus& bus = detector_bus(B);
    // The table pointer at 0x03002810 leads to where the slots are built; the 0x03002804 word is
    // written only in panel mode.
    poke32(bus, 0x03002810, 0x02010000);
    if (c.panel_mode) poke32(bus, 0x03002804, 0x08025115);
    table_slot(bus, 0x02010000, 0, c.cursor);
    if (c.second_slot) table_slot(bus, 0x02010000, 1, c.cursor);
    MenuWindow w;
    w.presence = 0;
    find_window_table_menu(w, bus, true);
    ASSERT_EQ(w.found(), c.found);
    if (!c.found) return;
    EXPECT_EQ(w.rows, c.rows);
    EXPECT_EQ(w.row, c.row);
    EXPECT_EQ(w.x0, 16);
    // y0 is expected at 20 + 16 − 12 = 24; 20 is the value table_slot writes at w + 10.
    EXPECT_EQ(w.y0, 20 + 16 - 12);
}

// With top 3 and 4 visible rows out of 10 entries: in panel mode cursor 5 gives row 5 − 3 = 2,
// cursor 2 is taken as row 2, and cursor 8 gives 5, past the 4 shown rows, so nothing is found;
// outside panel mode 10 entries over 4 rows is refused, and two qualifying slots find none.
const TableCase kTables[] = {
    {"panel_mode_cursor_counts_from_list_start", true, 5, false, true, 4, 2},
    {"panel_mode_cursor_on_shown_row", true, 2, false, true, 4, 2},
    {"panel_mode_cursor_past_shown_rows", true, 8, false, false, 0, 0},
    {"more_entries_than_rows_outside_panel_mode", false, 2, false, false, 0, 0},
    {"two_qualifying_slots", true, 2, true, false, 0, 0},
};

INSTANTIATE_TEST_SUITE_P(Slots, WindowTableMenu, ::testing::ValuesIn(kTables),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- menu rows under a point -------------------------------------------------------------

TEST(MenuRowAt, InsetTwoColumnsAndNonNumbers) {
    MenuWindow w;
    // Rows span y 20 to 68 at 16 pixels each, x from 8 to 100.
    w.x0 = 8, w.y0 = 20, w.x1 = 100, w.row_height = 16, w.rows = 3, w.presence = 0;
    EXPECT_EQ(menu_row_at(w, 10.0f, 30.0f), std::nullopt);  // inside the 8-pixel inset
    // (36 − 20) / 16 = 1.
    EXPECT_EQ(menu_row_at(w, 16.0f, 36.0f), 1);
    // (68 − 20) / 16 = 3 is one past the last of the 3 rows.
    EXPECT_EQ(menu_row_at(w, 16.0f, 68.0f), std::nullopt);
    w.presence = 1;
    // With presence 1 the inset is gone and the exact corner is row 0.
    EXPECT_EQ(menu_row_at(w, 8.0f, 20.0f), 0);
    w.two_column = 1, w.split = 50;
    // With split 50, x 50 belongs to the right-hand column and x 49 to the left; at x 49, y 35 is
    // row 0 but y 36 finds none.
    EXPECT_EQ(menu_row_at(w, 50.0f, 35.0f), 1);
    EXPECT_EQ(menu_row_at(w, 49.0f, 35.0f), 0);
    EXPECT_EQ(menu_row_at(w, 49.0f, 36.0f), std::nullopt);
    EXPECT_EQ(menu_row_at(w, std::nanf(""), 30.0f), std::nullopt);
}

// ---- menu cursor writes --------------------------------------------------------------

// A release-B list window at EWRAM offset 0x1000 whose tile map lies in
// VRAM at 0x06004000 (stride 32, text width 6) and whose tile buffer lies
// in EWRAM at 0x02008000; every tile entry starts in palette bank 12.
MenuWindow list_for_cursor(core::Bus& bus, u8 entries = 4) {
    // status_layout 1 marks the window as known; the not_a_known_window refusal clears it.
    game::screen_classes(bus).status_layout = 1;
    put_list_object(bus, 0x1000,
                    {.column = 1, .width = 6, .visible = 4, .count = entries, .y = 20, .flags = 7});
    // Fields below the object: tile map address at −24, tile buffer at −20, text width at −11 and
    // map stride at −2; the no_entries refusal writes the entry count at −8.
    poke32(bus, 0x02001000 - 24, 0x06004000);
    poke32(bus, 0x02001000 - 20, 0x02008000);
    poke8(bus, 0x02001000 - 11, 6);
    poke8(bus, 0x02001000 - 2, 32);
    // Eight map lines of 32 entries cover the 4 rows at two tile lines each; 0xC001 is tile 1 in
    // palette bank 12.
    for (u32 i = 0; i < 32 * 8; ++i) poke16(bus, 0x06004000 + 2 * i, 0xC001);
    // The buffer holds entries × 6 tiles × 2 lines, so row r starts at entry 12 r.
    for (u32 i = 0; i < entries * 6 * 2; ++i) poke16(bus, 0x02008000 + 2 * i, 0xC001);
    MenuWindow w;
    // row_height 16 matches the two 8-pixel tile lines per row; the row_height_32 refusal changes
    // only this.
    w.x0 = 8, w.y0 = 20, w.x1 = 72, w.offset = 0x1000, w.row_height = 16, w.rows = 4;
    w.presence = 1;
    return w;
}

u8 bank_at(core::Bus& bus, u32 address) {
    // Tile entries are little-endian, so the byte at address + 1 holds bits 8 to 15 and its top
    // nibble is the palette bank.
    return *guest_byte(bus, address + 1) >> 4;
}

TEST(MenuCursor, HighlightsExactlyTheChosenRow) {
    // Runs once with the highlight drawn and once with battle_mouse.highlight_off set.
    for (const u8 off : {0, 1}) {
        core::Bus& bus = detector_bus(B);
        const MenuWindow w = list_for_cursor(bus);
        poke16(bus, 0x06004000 + 2 * 5, 0x3001);  // another palette: never touched
        game::qorv_state(bus).battle_mouse.highlight_off = off;
        ASSERT_TRUE(set_menu_cursor_row(bus, w, 2));
        for (u32 r = 0; r < 4; ++r) {
            for (u32 line = 0; line < 2; ++line) {
                const u32 at = 0x06004000 + 2 * (32 * 2 * r + 32 * line);
                // Only row 2 moves to bank 11, and only with the highlight on; every other row
                // keeps bank 12.
                EXPECT_EQ(bank_at(bus, at), r == 2 && !off ? 0xB : 0xC) << r << " " << line;
            }
        }
        EXPECT_EQ(bank_at(bus, 0x06004000 + 2 * 5), 0x3);
        // Row 2 starts at entry 6 × 2 × 2 = 24 of the tile buffer and follows the same on/off rule
        // as the map.
        EXPECT_EQ(bank_at(bus, 0x02008000 + 2 * 6 * 2 * 2), off ? 0xC : 0xB);
        EXPECT_EQ(bus.ewram[0x1000 + 17], 2);
        // Byte 17 takes the row and byte 14 its offset 2 × 16 = 32, whichever way highlight_off is
        // set.
        EXPECT_EQ(bus.ewram[0x1000 + 14], 32);
    }
}

struct RefusalCase {
    const char* name;
    // Changes one thing in an otherwise valid list_for_cursor setup so that the write must refuse.
    std::function<void(core::Bus&, MenuWindow&)> spoil;
};

class MenuCursorRefusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(MenuCursorRefusal, LeavesEwramAndVramByteIdentical) {
    core::Bus& bus = detector_bus(B);
    MenuWindow w = list_for_cursor(bus);
    GetParam().spoil(bus, w);
    // Full copies of both memories are taken after spoiling, so any partial write before the
    // refusal shows as a difference.
    const auto ewram = bus.ewram;
    const auto vram = bus.vram;
    EXPECT_FALSE(set_menu_cursor_row(bus, w, 1));
    EXPECT_TRUE(bus.ewram == ewram);
    EXPECT_TRUE(bus.vram == vram);
}

// Row 1 with rows 1 is out of range; 0x06017FF0 leaves too few bytes before the 96 KB end of VRAM
// for 8 lines of 32 entries and 0x06018000 lies past it; 0x0203FFF0 leaves no room for 48 buffer
// entries before EWRAM's 256 KB end; offset 8 is too close to EWRAM's start for fields at −24, and
// 0x40000 is EWRAM's size.
const RefusalCase kRefusals[] = {
    {"row_height_32", [](core::Bus&, MenuWindow& w) { w.row_height = 32; }},
    {"row_past_rows", [](core::Bus&, MenuWindow& w) { w.rows = 1; }},
    {"tile_map_past_vram",
     [](core::Bus& bus, MenuWindow&) { poke32(bus, 0x02001000 - 24, 0x06017FF0); }},
    {"tile_map_in_the_vram_mirror",
     [](core::Bus& bus, MenuWindow&) { poke32(bus, 0x02001000 - 24, 0x06018000); }},
    {"tile_map_in_rom",
     [](core::Bus& bus, MenuWindow&) { poke32(bus, 0x02001000 - 24, 0x08000000); }},
    {"tile_buffer_past_ewram",
     [](core::Bus& bus, MenuWindow&) { poke32(bus, 0x02001000 - 20, 0x0203FFF0); }},
    {"tile_buffer_in_iwram",
     [](core::Bus& bus, MenuWindow&) { poke32(bus, 0x02001000 - 20, 0x03000000); }},
    {"text_wider_than_stride",
     [](core::Bus& bus, MenuWindow&) { poke8(bus, 0x02001000 - 11, 33); }},
    {"no_entries", [](core::Bus& bus, MenuWindow&) { poke16(bus, 0x02001000 - 8, 0); }},
    {"not_a_known_window",
     [](core::Bus& bus, MenuWindow&) { game::screen_classes(bus).status_layout = 0; }},
    {"object_at_ewram_start", [](core::Bus&, MenuWindow& w) { w.offset = 8; }},
    {"object_past_ewram", [](core::Bus&, MenuWindow& w) { w.offset = 0x40000; }},
};

INSTANTIATE_TEST_SUITE_P(Refusals, MenuCursorRefusal, ::testing::ValuesIn(kRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- battle map tiles ---------------------------------------------------------------------

// A w × h map, all of it visible, every tile at height 1.
void battle_map(core::Bus& bus, u8 w, u8 h) {
    // Width and height go to 0x02007F18 and 0x02007F19 and again to 0x02007F1D and 0x02007F1F.
    set_layout(bus, 0x1300, 0x4C03, 0x4E02, 0, 0);
    poke32(bus, 0x0200F3AC, 0x02010000);
    poke8(bus, 0x0200F3B0, 1);
    poke32(bus, 0x02007F14, 0x02020000);
    poke8(bus, 0x02007F18, w);
    poke8(bus, 0x02007F19, h);
    poke8(bus, 0x02007F1D, w);
    poke8(bus, 0x02007F1F, h);
    poke16(bus, 0x02007F60, 120);
    // Two bytes per tile with the height in the first; a 16 × 16 map fills 512 bytes, and the
    // 512-entry cap bounds the loop for larger sizes.
    for (u32 i = 0; i < u32{w} * h && i < 512; ++i) poke8(bus, 0x02020000 + 2 * i, 1);
}

TEST(MapTiles, WholeSixteenSquareMapAndTooWide) {
    core::Bus& bus = detector_bus(B);
    battle_map(bus, 16, 16);
    const std::optional<MapTiles> tiles = find_map_tiles(bus);
    ASSERT_TRUE(tiles);
    EXPECT_EQ(tiles->tiles.size(), 256u);
    // A width of 17 makes the same setup yield no map.
    poke8(bus, 0x02007F18, 17);
    EXPECT_FALSE(find_map_tiles(bus));
}

TEST(MapTiles, HeightMapReachingPastEwramIsNoMap) {
    core::Bus& bus = detector_bus(B);
    battle_map(bus, 16, 16);
    // 0x0203FF02 + 512 = 0x02040102, past EWRAM's end at 0x02040000.
    poke32(bus, 0x02007F14, 0x0203FF00 + 2);  // 512 bytes from here leave EWRAM
    EXPECT_FALSE(find_map_tiles(bus));
    poke32(bus, 0x02007F14, 0x0203FE00);  // exactly fits
    EXPECT_TRUE(find_map_tiles(bus));
}

TEST(MapTiles, WindowLayerMeansNoMap) {
    core::Bus& bus = detector_bus(B);
    battle_map(bus, 4, 4);
    // The same map with the last two set_layout arguments non-zero is refused.
    set_layout(bus, 0x1F00, 0x4C03, 0x4E02, 0x0B08, 0x0A08);
    EXPECT_FALSE(find_map_tiles(bus));
}

TEST(MapTilePick, EdgeFrontAndTies) {
    MapTiles t;
    // Fields in order: x, y, column, row, height, marker; all three tiles sit at the same point
    // (100, 50).
    t.tiles = {{100, 50, 1, 1, 1, 0}, {100, 50, 2, 0, 2, 0}, {100, 50, 0, 2, 2, 1}};
    // The last two share column + row and height: the later one wins.
    PickedTile p = pick_map_tile(t, 100, 50);
    ASSERT_TRUE(p.present);
    EXPECT_EQ(p.column, 0);
    // Tile 2 (column 0, marker 1) wins over tile 1 (column 2) at equal height 2; tile 0, height 1,
    // loses.
    EXPECT_EQ(p.marker, 1);
    t.tiles[2].height = 1;  // now the taller of the two wins
    EXPECT_EQ(pick_map_tile(t, 100, 50).column, 2);
    // Exactly on the diamond's edge: outside.
    EXPECT_FALSE(pick_map_tile(t, 116, 50).present);
    EXPECT_FALSE(pick_map_tile(t, std::nanf(""), 50).present);
}

}  // namespace
}  // namespace zolvak::game
