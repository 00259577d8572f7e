// The screen detectors of the battle mouse on synthetic memory: the confirm
// box, the dialogue window, the text panel, the world cursor, the roster
// screen test and the cursor-sprite filter; and what each does with a
// pointer that leads nowhere or an object at the very end of EWRAM.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "game/game_fixture.hpp"
#include "game/guest_poke.hpp"
#include "game/qorv_screens.hpp"
#include "game/qorv_state.hpp"
#include "game/qorv_windows.hpp"
#include "named_case.hpp"

namespace zolvak::game {
namespace {

using zolvak::testing::PrintTo;
using namespace testing;
// Most cases use release B; A appears only where a detector is expected to find nothing on the
// first release.
constexpr auto A = core::ImageRelease::A;
constexpr auto B = core::ImageRelease::B;

// The active window object at EWRAM offset `w`.
void active_window(core::Bus& bus, u32 w) {
    // Points the active-window word at the object. The confirm-box and dialog cases share it, and
    // the garbage cases overwrite this same word directly.
    poke32(bus, kActiveWindowPointer, 0x02000000 + w);
}

// Builds a confirm box on top of active_window: byte 9 at +8, signed x and y at +0x34 and +0x36,
// the chosen option at +0x41 and the width at +0x43.
void confirm_box(core::Bus& bus, u32 w, s16 x, s16 y, u8 width, u8 choice = 0) {
    active_window(bus, w);
    poke8(bus, 0x02000000 + w + 8, 9);
    poke16(bus, 0x02000000 + w + 0x34, static_cast<u16>(x));
    poke16(bus, 0x02000000 + w + 0x36, static_cast<u16>(y));
    poke8(bus, 0x02000000 + w + 0x41, choice);
    poke8(bus, 0x02000000 + w + 0x43, width);
}

// ---- confirm box ----------------------------------------------------------------

struct BoxCase {
    const char* name;
    s16 x, y;
    u8 width;
    bool found;
};

class ConfirmBox : public ::testing::TestWithParam<BoxCase> {};

// Each option is width + 11 pixels wide and 16 tall, with option 1 starting where option 0 ends.
// With width 20 the step is 31, so option 1 spans x + 31 to x + 62.
TEST_P(ConfirmBox, OptionsMustFitTheScreen) {
    const BoxCase& c = GetParam();
    core::Bus& bus = detector_bus(B);
    confirm_box(bus, 0x4000, c.x, c.y, c.width);
    const std::optional<YesNoBox> box = find_yes_no_box(bus);
    ASSERT_EQ(box.has_value(), c.found);
    if (!box) return;
    const s32 step = c.width + 11;
    EXPECT_EQ(box->options[1].x0, c.x + step);
    EXPECT_EQ(box->options[1].x1, c.x + 2 * step);
    EXPECT_EQ(box->options[0].y1, c.y + 16);
}

// These cases pin down the accepted range. x starts at 0, and x + 2 * (width + 11) may be at most
// 240, which is x = 178 for width 20. y may be at most 144, so the box ends by row 160, and width
// must be above 0.
const BoxCase kBoxes[] = {
    {"fits_exactly", 240 - 2 * (20 + 11), 40, 20, true},
    {"one_pixel_too_wide", 240 - 2 * (20 + 11) + 1, 40, 20, false},
    {"lowest_row", 10, 144, 20, true},
    {"below_the_lowest_row", 10, 145, 20, false},
    {"negative_x", -1, 40, 20, false},
    {"zero_width", 10, 40, 0, false},
};

INSTANTIATE_TEST_SUITE_P(Edges, ConfirmBox, ::testing::ValuesIn(kBoxes),
                         [](const auto& info) { return std::string(info.param.name); });

// Options are half-open: x0 and y0 belong to an option but x1 and y1 do not, so x 41 is option 1
// and y 56 is outside. NaN or infinite coordinates hit nothing.
TEST(ConfirmBoxHit, HalfOpenOptionsAndNonNumbers) {
    YesNoBox box;
    box.options[0] = {10, 40, 41, 56};
    box.options[1] = {41, 40, 72, 56};
    EXPECT_EQ(yes_no_hit(box, 10.0f, 40.0f), 0);
    EXPECT_EQ(yes_no_hit(box, 41.0f, 55.9f), 1);
    EXPECT_EQ(yes_no_hit(box, 72.0f, 45.0f), std::nullopt);
    EXPECT_EQ(yes_no_hit(box, 50.0f, 56.0f), std::nullopt);
    EXPECT_EQ(yes_no_hit(box, std::nanf(""), 45.0f), std::nullopt);
    EXPECT_EQ(yes_no_hit(box, 20.0f, INFINITY), std::nullopt);
}

// ---- text panel -------------------------------------------------------------------

void panel_layout(core::Bus& bus) {
    set_layout(bus, 0x0F00, 0xAA03, 0xAC02, 0x2E09, 0x2F08);
}

// Map entries are 16-bit and 32 per row, starting at VRAM 0x06007800; row 1, column 2 lands at
// 0x06007844.
void panel_entry(core::Bus& bus, s32 row, s32 col, u16 v) {
    poke16(bus, 0x06007800 + static_cast<u32>(2 * (32 * row + col)), v);
}

// Writes the four corner entries and two entries under the top-left corner. For top 1, left 2,
// bottom 8 and right 12, the panel in pixels is x 16 to 104 and y 8 to 72. The far edges are
// (right + 1) * 8 and (bottom + 1) * 8.
void draw_panel(core::Bus& bus, s32 top, s32 left, s32 bottom, s32 right) {
    panel_entry(bus, top, left, 0xC005);
    panel_entry(bus, top + 2, left, 0xF12B);
    panel_entry(bus, top + 3, left, 0xF12D);
    panel_entry(bus, top, right, 0xC405);
    panel_entry(bus, bottom, left, 0xC009);
    panel_entry(bus, bottom, right, 0xC409);
}

// The second frame is drawn onto the same map without clearing the first, so two frames are
// present and the detector reports none.
TEST(TextPanel, OneFrameIsThePanelTwoAreNone) {
    core::Bus& bus = detector_bus(B);
    panel_layout(bus);
    draw_panel(bus, 1, 2, 8, 12);
    const TextPanel one = find_text_panel(bus);
    ASSERT_TRUE(one.present);
    EXPECT_EQ((std::array{one.x0, one.y0, one.x1, one.y1}), (std::array{16, 8, 104, 72}));
    draw_panel(bus, 10, 2, 19, 29);
    EXPECT_FALSE(find_text_panel(bus).present);
}

TEST(TextPanel, OnlyTheSecondRelease) {
    core::Bus& bus = detector_bus(A);
    panel_layout(bus);
    draw_panel(bus, 1, 2, 8, 12);
    EXPECT_FALSE(find_text_panel(bus).present);
}

// ---- world cursor ----------------------------------------------------------------

struct CursorCase {
    const char* name;
    u16 x, y, z;
    bool found;
};

class WorldCursorRange : public ::testing::TestWithParam<CursorCase> {};

// The holder pointer at 0x03002810 leads to 0x02001000, whose word at +4 leads to the cursor
// object. The object's first byte is 5, and the cases vary its x, y and z halfwords at +6, +8 and
// +12. The expected offset is the object's position within EWRAM.
TEST_P(WorldCursorRange, Bounds) {
    const CursorCase& c = GetParam();
    core::Bus& bus = detector_bus(B);
    set_layout(bus, 0x0F00, 0xAA03, 0xAC02, 0, 0);
    poke32(bus, 0x03002810, 0x02001000);
    poke32(bus, 0x02001004, 0x02002000);
    poke8(bus, 0x02002000, 0x05);
    poke16(bus, 0x02002006, c.x);
    poke16(bus, 0x02002008, c.y);
    poke16(bus, 0x0200200C, c.z);
    const std::optional<WorldCursor> cursor = find_world_cursor(bus);
    ASSERT_EQ(cursor.has_value(), c.found);
    if (cursor) {
        EXPECT_EQ(cursor->offset, 0x2000u);
    }
}

// Accepted are x from 14 to 224 and y up to 330. A z of 331 is rejected even when x and y are in
// range.
const CursorCase kCursors[] = {
    {"x_13", 13, 100, 0, false},     {"x_14", 14, 100, 0, true},   {"x_224", 224, 100, 0, true},
    {"x_225", 225, 100, 0, false},   {"y_330", 100, 330, 0, true}, {"y_331", 100, 331, 0, false},
    {"z_331", 100, 100, 331, false},
};

INSTANTIATE_TEST_SUITE_P(Edges, WorldCursorRange, ::testing::ValuesIn(kCursors),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- roster screen and sprite filter ---------------------------------------------------

TEST(RosterScreen, SecondReleaseOnly) {
    // The same screen-routine word is written on both releases, and it counts as the roster screen
    // only on B.
    for (const core::ImageRelease r : {A, B}) {
        core::Bus& bus = detector_bus(r);
        poke32(bus, kScreenRoutineWord, 0x0804E849);
        EXPECT_EQ(is_roster_screen(bus), r == B);
    }
}

struct SpriteCase {
    const char* name;
    std::function<void(core::Bus&)> screen;
    u16 a0, a1, a2;
    bool used;  // the mouse was used last
    bool skipped;
};

class SpriteFilter : public ::testing::TestWithParam<SpriteCase> {};

TEST_P(SpriteFilter, HidesTheGamesCursorWhileTheMouseIsUsed) {
    const SpriteCase& c = GetParam();
    core::Bus& bus = detector_bus(B);
    c.screen(bus);
    game::qorv_state(bus).battle_mouse.mouse_used = c.used ? 1 : 0;
    // Attributes 0, 1 and 2 are packed into one value at bits 0, 16 and 32.
    const u64 attrs = c.a0 | (u64{c.a1} << 16) | (u64{c.a2} << 32);
    EXPECT_EQ(battle_sprite_filter(bus, attrs), c.skipped);
}

void world_map(core::Bus& bus) {
    set_layout(bus, 0x0F00, 0xAA03, 0xAC02, 0, 0);
}
void battle_map(core::Bus& bus) {
    battle_map_layout(bus);
}
void menu_screen(core::Bus& bus) {
    set_layout(bus, 0x1140, 0x3000, 0, 0, 0);
}
void plain(core::Bus&) {}

// A sprite is skipped only when the mouse was used last and the matching screen is laid out. On
// the battle map only tile 0x120 with attribute 2 exactly 0x0120 is skipped. Both 0x0520, which
// adds priority 1, and the other tiles listed are kept.
const SpriteCase kSprites[] = {
    {"world_marker", world_map, 0x0000, 0x4000, 0x002C, true, true},
    {"world_marker_keyboard_last", world_map, 0x0000, 0x4000, 0x002C, false, false},
    {"world_marker_other_screen", plain, 0x0000, 0x4000, 0x002C, true, false},
    {"world_wide_hint", world_map, 0x4000, 0x0000, 0x0000, true, true},
    {"battle_cursor_tile", battle_map, 0x0000, 0x0000, 0x0120, true, true},
    {"battle_cursor_tile_off_battle", plain, 0x0000, 0x0000, 0x0120, true, false},
    {"battle_cursor_priority_1", battle_map, 0x0000, 0x0000, 0x0520, true, false},
    {"battle_highlight_square_kept", battle_map, 0x0000, 0x0000, 0x0124, true, false},
    {"battle_tall_marker_kept", battle_map, 0x8000, 0x0010, 0x2122, true, false},
    {"battle_tile_0x128_kept", battle_map, 0x0000, 0x0000, 0x0128, true, false},
    {"menu_arrow", menu_screen, 0x0000, 0x0000, 0x308C, true, true},
    {"menu_arrow_keyboard_last", menu_screen, 0x0000, 0x0000, 0x3090, false, false},
};

INSTANTIATE_TEST_SUITE_P(Sprites, SpriteFilter, ::testing::ValuesIn(kSprites),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- garbage pointers and the end of memory ----------------------------------------------

// Each case lays out one screen whose pointer or object is moved to a
// place it cannot be read from; the detector must answer "none" without
// stopping. `found` is the control: the same detector on a sound layout.
struct EdgeCase {
    const char* name;
    core::ImageRelease release;
    std::function<void(core::Bus&)> lay_out;
    std::function<bool(const core::Bus&)> detect;
    bool found;
};

class GarbageAndEnd : public ::testing::TestWithParam<EdgeCase> {};

TEST_P(GarbageAndEnd, AnswerNoneWithoutStopping) {
    const EdgeCase& c = GetParam();
    core::Bus& bus = detector_bus(c.release);
    c.lay_out(bus);
    EXPECT_EQ(c.detect(bus), c.found);
}

// Each wrapper reduces one detector's result to whether it found anything, so that all of them fit
// the `detect` field.
bool dialog(const core::Bus& bus) {
    return find_dialog_window(bus).present;
}
bool yes_no(const core::Bus& bus) {
    return find_yes_no_box(bus).has_value();
}
bool world(const core::Bus& bus) {
    return find_world_cursor(bus).has_value();
}
bool map_menu(const core::Bus& bus) {
    return find_map_menu_window(bus).found();
}
bool table_menu(const core::Bus& bus) {
    MenuWindow w;
    // The result is written into `w` rather than returned.
    find_window_table_menu(w, bus, true);
    return w.found();
}
bool open_menu(const core::Bus& bus) {
    return find_menu_window(bus).found();
}

// Always writes the holder pointer, but writes through it only when the holder's 8 bytes, or the
// object's 14, lie inside EWRAM, so out-of-range cases change nothing but the pointer. 0x0203FF61
// and 0x0203FF71 still pass these guards, yet the detector is expected to reject them.
auto world_holder(u32 holder, u32 object) {
    return [=](core::Bus& bus) {
        world_map(bus);
        poke32(bus, 0x03002810, holder);
        if (holder >= 0x02000000 && holder + 8 <= 0x02040000) poke32(bus, holder + 4, object);
        if (object >= 0x02000000 && object + 14 <= 0x02040000) {
            poke8(bus, object, 1);
            poke16(bus, object + 6, 100);
            poke16(bus, object + 8, 100);
        }
    };
}

// A window-table menu of release B in slot 0 of a table at `table`.
auto table_at(u32 table, u8 record = 0) {
    // The window sits 2540 bytes into the table, and its record lies in IWRAM at 0x030009E0 + 76 *
    // (record & 7). Tables outside 0x02000000 to 0x0203F600 get only the pointer. Record 8 fills
    // the same IWRAM record as 0 but stores 8 at w - 104, and the case expects it to be rejected.
    return [=](core::Bus& bus) {
        poke32(bus, 0x03002810, table);
        const u32 w = table + 2508 + 32;
        if (table < 0x02000000 || table > 0x0203F600) return;
        poke8(bus, w - 104, record);
        poke8(bus, w - 10, 3);
        poke16(bus, w - 8, 3);
        poke32(bus, w, 0x080397ED);
        poke32(bus, w + 4, w);
        poke16(bus, w + 10, 40);
        const u32 rec = 0x030009E0 + 76 * (record & 7);
        poke8(bus, rec, 2);
        poke8(bus, rec + 52, 2);
        poke8(bus, rec + 53, 2);
        poke8(bus, rec + 54, 10);
    };
}

// The list object at EWRAM offset `p` on the battle map; 0x40000 - 0x14 is the last offset the
// cases show as found.
auto map_list_at(u32 p) {
    return [=](core::Bus& bus) {
        battle_map_layout(bus);
        put_list_object(bus, p, ListObjectSpec{.flags = 7, .row = 0});
    };
}

// The end cases move an object one step past the last place where it is still found. The dialog
// window is found at 0x3FFBC but not at 0x3FFBD, and the table is found at 0x0203F568 but not 4
// bytes further.
const EdgeCase kEdges[] = {
    {"dialog_control", B, [](core::Bus& b) { active_window(b, 0x3000); }, dialog, true},
    {"dialog_last_object", B, [](core::Bus& b) { active_window(b, 0x3FFBC); }, dialog, true},
    {"dialog_past_last_object", B, [](core::Bus& b) { active_window(b, 0x3FFBD); }, dialog, false},
    {"dialog_pointer_into_rom", B,
     [](core::Bus& b) { poke32(b, kActiveWindowPointer, 0x08000000); }, dialog, false},
    {"dialog_pointer_all_ones", B,
     [](core::Bus& b) { poke32(b, kActiveWindowPointer, 0xFFFFFFFF); }, dialog, false},
    {"yes_no_control", B, [](core::Bus& b) { confirm_box(b, 0x3000, 10, 40, 20); }, yes_no, true},
    {"yes_no_last_object", B, [](core::Bus& b) { confirm_box(b, 0x3FFBC, 10, 40, 20); }, yes_no,
     true},
    {"yes_no_pointer_to_iwram", B,
     [](core::Bus& b) { poke32(b, kActiveWindowPointer, 0x03007F00); }, yes_no, false},
    {"world_control", B, world_holder(0x02001000, 0x02002000), world, true},
    {"world_holder_past_end", B, world_holder(0x0203FF61, 0x02002000), world, false},
    {"world_object_past_end", B, world_holder(0x02001000, 0x0203FF71), world, false},
    {"world_object_in_rom", B, world_holder(0x02001000, 0x08001000), world, false},
    {"map_list_control", B, map_list_at(0x1000), map_menu, true},
    {"map_list_last_fitting", B, map_list_at(0x40000 - 0x14), map_menu, true},
    {"table_control", B, table_at(0x02010000), table_menu, true},
    {"table_pointer_at_limit", B, table_at(0x0203F568), table_menu, true},
    {"table_pointer_past_limit", B, table_at(0x0203F56C), table_menu, false},
    {"table_pointer_all_ones", B, table_at(0xFFFFFFFF), table_menu, false},
    {"table_record_index_8", B, table_at(0x02010000, 8), table_menu, false},
    {"open_menu_pick_on_garbage", B,
     [](core::Bus& b) {
         set_layout(b, 0x1F00, 0, 0, 0, 0);
         // A pending menu-row pick whose window field is all ones, as is the window cache's last
         // object.
         game::qorv_state(b).battle_mouse.menu_row_pick.state = 0;
         game::qorv_state(b).battle_mouse.menu_row_pick.window = 0xFFFFFFFFFFFFull;
         game::qorv_state(b).battle_mouse.menu_row_pick.deadline = 100;
         game::qorv_state(b).battle_mouse.menu_row_pick.regs = {0x1F00, 0, 0, 0, 0};
         game::qorv_state(b).battle_mouse.window_cache.last_object = 0xFFFFFFFFFFFFFFFFull;
     },
     open_menu, false},
    {"open_menu_cache_at_end", B,
     [](core::Bus& b) {
         battle_map_layout(b);
         // The cached last object lies 3 bytes below the end of EWRAM, and the pitch is all ones.
         game::qorv_state(b).battle_mouse.window_cache.last_object = 0x40000 - 4 + 1;
         game::qorv_state(b).battle_mouse.window_cache.pitch = ~0ull;
     },
     open_menu, false},
};

INSTANTIATE_TEST_SUITE_P(Detectors, GarbageAndEnd, ::testing::ValuesIn(kEdges),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zolvak::game
