// Menu screen targets and the menu mouse on synthetic images of both
// releases: which screen each memory state is, and what the mouse writes or
// presses for it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "game/game_fixture.hpp"
#include "game/guest_mem.hpp"
#include "game/qorv_layers.hpp"
#include "game/qorv_mouse.hpp"
#include "game/qorv_state.hpp"
#include "named_case.hpp"

namespace zolvak::game {
namespace {

using zolvak::testing::PrintTo;
constexpr auto A = core::ImageRelease::A;
constexpr auto B = core::ImageRelease::B;

// Writes only into EWRAM or IWRAM; a byte for any other area is dropped without notice, so IO and
// OAM values must go through put16.
void put8(core::Bus& bus, u32 address, u8 v) {
    if ((address >> 24) == 0x02) bus.ewram[address - 0x02000000] = v;
    if ((address >> 24) == 0x03) bus.iwram[address - 0x03000000] = v;
}
// IO and OAM are stored here as whole halfwords, low byte first; any other address is split into
// two put8 calls.
void put16(core::Bus& bus, u32 address, u16 v) {
    if ((address >> 24) == 0x04) {
        bus.io[address - 0x04000000] = static_cast<u8>(v);
        bus.io[address - 0x04000000 + 1] = static_cast<u8>(v >> 8);
        return;
    }
    if ((address >> 24) == 0x07) {
        bus.oam[address - 0x07000000] = static_cast<u8>(v);
        bus.oam[address - 0x07000000 + 1] = static_cast<u8>(v >> 8);
        return;
    }
    put8(bus, address, static_cast<u8>(v));
    put8(bus, address + 1, static_cast<u8>(v >> 8));
}
// Two halfwords, low first: put32(b, a, 0x02010000) leaves bytes 00 00 01 02 at a to a + 3.
void put32(core::Bus& bus, u32 address, u32 v) {
    put16(bus, address, static_cast<u16>(v));
    put16(bus, address + 2, static_cast<u16>(v >> 16));
}

// The list screen of either layout, sub-list `sub`, cursor on `selection`.
void list_screen(core::Bus& bus, bool layout_a, u8 sub, u8 selection, u32 state = 7) {
    // The two layouts keep the same fields at different EWRAM offsets; the sub-list's selection
    // byte is base + 0x8962 + sub, so sub 1 on layout B is 0xF3D4 + 0x8963, the offset the
    // second-sublist case expects.
    const u32 base = layout_a ? 0xF3DC : 0xF3D4;
    const u32 state_word = layout_a ? 0xF3BC : 0xF3B8;
    put16(bus, 0x04000000, 0xF740);
    put16(bus, 0x04000008, 0x3D83);
    put16(bus, 0x0400000A, 0x3E0A);
    put8(bus, 0x030027D1, 1);
    // The word at 0x0200F3B0 points at base, given as a full guest address.
    put32(bus, 0x0200F3B0, 0x02000000 + base);
    put32(bus, 0x02000000 + state_word, state);
    // The word after the state differs per layout; wrong_handler overwrites it to show that
    // another value hides the screen.
    put32(bus, 0x02000000 + state_word + 4, layout_a ? 0x08136085 : 0x08139D29);
    put8(bus, 0x02000000 + (layout_a ? 0x17D6F : 0x17D68), sub);
    // With the default state 7 the cases read a list; state 5 gives the start screen and state 6
    // gives nothing.
    put8(bus, 0x02000000 + base + 0x8962 + sub, selection);
}

// The second release's two-choice screen (screen byte 4 or 11).
void pair_screen(core::Bus& bus, u8 screen, u8 selection) {
    const u32 base = 0xF3D4;
    put16(bus, 0x04000000, 0x1F40);
    put16(bus, 0x04000008, 0xAD0B);
    put16(bus, 0x0400000A, 0xAC09);
    put8(bus, 0x030027D1, screen);
    put32(bus, 0x0200F3B0, 0x02000000 + base);
    // Screen byte 4 gives the row pair (kind 56) and 11 the column pair (kind 60); the selection
    // byte at base + 0x225D must be 0 or 1, as pair_selection_two shows.
    put8(bus, 0x02000000 + base + 0x225C, 2);
    put8(bus, 0x02000000 + base + 0x225D, selection);
}

// The word at 0x0201C3D4 points at 0x02010000, whose byte + 2 is the selection, so the expected
// selection offset is 0x10002.
void five_row_menu(core::Bus& bus, u8 selection) {
    put16(bus, 0x04000000, 0x1140);
    put16(bus, 0x04000008, 0x3000);
    put32(bus, 0x0201C3D4, 0x02010000);
    put8(bus, 0x02010002, selection);
    // Writes attribute a of sprite s, each attribute a halfword at OAM offset 8 * s + 2 * a.
    auto attr = [&](u32 s, u32 a, u16 v) { put16(bus, 0x07000000 + 8 * s + 2 * a, v); };
    attr(0, 2, 0x308C);
    attr(1, 2, 0x3090);
    // Each row takes three sprites from sprite 2 on, so row r uses sprites 2 + 3r to 4 + 3r and
    // row 4 ends at sprite 16; the attribute values step by 18 or 12 per row.
    for (u16 r = 0; r < 5; ++r) {
        const u32 s = 2 + 3 * r;
        attr(s, 0, 28 + 18 * r), attr(s, 1, 0x8054), attr(s, 2, 0x2000 + 16 * r);
        attr(s + 1, 0, 0x4000 + 36 + 18 * r), attr(s + 1, 1, 0x8070), attr(s + 1, 2, 0x50 + 12 * r);
        attr(s + 2, 0, 36 + 18 * r), attr(s + 2, 1, 0x4090), attr(s + 2, 2, 0x7058 + 12 * r);
    }
}

// The name entry on `page`, cursor at (column, row); the page table rows.
void name_entry(core::Bus& bus, u8 page, u8 column, u8 row) {
    // The column byte at 0x020166F4 is the selection offset the cases expect, with the row right
    // after it and the page at 0x020166DA.
    put16(bus, 0x04000000, 0x1F40);
    put16(bus, 0x04000008, 0x4C03);
    put16(bus, 0x0400000A, 0x4E02);
    put8(bus, 0x030027D1, 2);
    put16(bus, 0x07000004, 0x120);
    // This byte must be 3; the world-menu case that sets it to 2 leaves the name entry
    // unrecognised.
    put8(bus, 0x020166DB, 3);
    put8(bus, 0x020166DA, page);
    put8(bus, 0x020166F4, column);
    put8(bus, 0x020166F5, row);
}

// The world map's menu layer: its display set-up and screen byte, nothing
// shown on it yet.
void world_layer(core::Bus& bus) {
    // Sprite 0's attribute 2 is OAM 0x07000004; name_entry puts 0x120 there, while 0x100 here
    // shows none of the layer's frames.
    put16(bus, 0x04000000, 0x1F40);
    put16(bus, 0x04000008, 0x4C03);
    put16(bus, 0x0400000A, 0x4E02);
    put8(bus, 0x030027D1, 2);
    put16(bus, 0x07000004, 0x100);  // sprite 0: none of the layer's frames
}

// Sets attribute 0 and attribute 2 of sprite n and leaves attribute 1 as it was; the cases hide a
// sprite by giving attribute 0 the value 0x200.
void sprite(core::Bus& bus, u32 n, u16 attr0, u16 attr2) {
    put16(bus, 0x07000000 + 8 * n, attr0);
    put16(bus, 0x07000000 + 8 * n + 4, attr2);
}

// The second release's two-choice prompt, held open by a sprite of the
// layer; sprite 0 shows one of the prompt's frames.
void prompt(core::Bus& bus, u8 selection) {
    world_layer(bus);
    sprite(bus, 0, 0, 0x126);
    sprite(bus, 40, 0, 0x56D0);
    // The selection lies at the pointed-to address + 0x41, so 0x02017370 gives 0x020173B1 and the
    // expected offset 0x173B1.
    put32(bus, 0x0200918C, 0x02017370);
    put8(bus, 0x020173B1, selection);
}

// Stores the six row lengths of a page at table + 6 * page in ROM: page 1 of the table at 0x3AD2FE
// starts at 0x3AD304. The cases use 0x3AD2FE on release B and 0x3A8320 on release A.
void page_rows(core::Bus& bus, u64 table, u8 page, std::array<u8, 6> rows) {
    for (u32 i = 0; i < 6; ++i) bus.rom[table + 6 * page + i] = rows[i];
}

// What one memory state must yield: whether any list exists, its kind, the target ids in order,
// the EWRAM offset the selection is read from (or kNoSelection) and the key the list carries.
struct ScreenCase {
    const char* name;
    core::ImageRelease release;
    void (*setup)(core::Bus&);
    bool present;
    u8 kind;
    std::vector<u8> ids;
    u64 selection_offset;
    u16 key;
};

class MenuScreens : public ::testing::TestWithParam<ScreenCase> {};

TEST_P(MenuScreens, AreRecognisedFromMemory) {
    const ScreenCase& c = GetParam();
    testing::ReleaseMachine m(c.release);
    c.setup(m.bus());
    const MenuMouse mouse = MenuMouse::create(m.bus(), true);
    const std::optional<MouseTargetList> list = mouse.targets(m.bus());
    ASSERT_EQ(list.has_value(), c.present);
    if (!list) return;
    EXPECT_EQ(list->kind, c.kind);
    std::vector<u8> ids;
    for (const MouseTarget& t : list->targets) ids.push_back(t.id);
    EXPECT_EQ(ids, c.ids);
    EXPECT_EQ(list->selection_offset, c.selection_offset);
    EXPECT_EQ(list->key, c.key);
}

// Consecutive ids: range(32, 4) is 32, 33, 34, 35.
std::vector<u8> range(u32 first, u32 count) {
    std::vector<u8> v;
    for (u32 i = 0; i < count; ++i) v.push_back(static_cast<u8>(first + i));
    return v;
}

// Cell j of the 6 x 10 grid has id 80 + j and is kept only when its column j % 10 is below its
// row's length rows[j / 10]: rows {1, 2, ...} keep 80, then 90 and 91. The fixed ids follow, with
// 146 only when the entry has three pages.
std::vector<u8> name_ids(std::array<u8, 6> rows, bool three_pages) {
    std::vector<u8> v;
    for (u32 j = 0; j < 60; ++j)
        if (j % 10 < rows[j / 10]) v.push_back(static_cast<u8>(80 + j));
    for (u8 b : {144, 145}) v.push_back(b);
    if (three_pages) v.push_back(146);
    v.push_back(147);
    v.push_back(148);
    return v;
}

// Each refused case differs from a recognised one in one value: selection 4 on a first sub-list of
// four entries (32 to 35) is one past the last.
const ScreenCase kScreens[] = {
    {"nothing_shown", B, [](core::Bus&) {}, false, 0, {}, 0, 0},
    {"list_b_first_sublist", B, [](core::Bus& b) { list_screen(b, false, 0, 1); }, true, 32,
     range(32, 4), 0xF3D4 + 0x8962, keys::kA},
    {"list_a_first_sublist", A, [](core::Bus& b) { list_screen(b, true, 0, 2); }, true, 32,
     range(32, 3), 0xF3DC + 0x8962, keys::kA},
    {"list_b_second_sublist", B, [](core::Bus& b) { list_screen(b, false, 1, 2); }, true, 40,
     range(40, 3), 0xF3D4 + 0x8963, keys::kA},
    {"list_b_third_sublist", B, [](core::Bus& b) { list_screen(b, false, 2, 4); }, true, 48,
     range(48, 5), 0xF3D4 + 0x8964, keys::kA},
    {"list_a_has_no_third_sublist",
     A,
     [](core::Bus& b) { list_screen(b, true, 2, 0); },
     false,
     0,
     {},
     0,
     0},
    {"selection_one_past_last",
     B,
     [](core::Bus& b) { list_screen(b, false, 0, 4); },
     false,
     0,
     {},
     0,
     0},
    {"start_screen_has_no_selection",
     B,
     [](core::Bus& b) { list_screen(b, false, 0, 0, 5); },
     true,
     64,
     {64},
     kNoSelection,
     keys::kStart},
    {"other_state", B, [](core::Bus& b) { list_screen(b, false, 0, 0, 6); }, false, 0, {}, 0, 0},
    {"wrong_handler",
     B,
     [](core::Bus& b) {
         list_screen(b, false, 0, 0);
         // On layout B the state word is at 0xF3B8, so 0x0200F3BC is the word after it.
         put32(b, 0x0200F3BC, 0x08139D2B);
     },
     false,
     0,
     {},
     0,
     0},
    {"pair_screen_rows",
     B,
     [](core::Bus& b) { pair_screen(b, 4, 1); },
     true,
     56,
     {56, 57},
     0xF3D4 + 0x225D,
     keys::kA},
    {"pair_screen_columns",
     B,
     [](core::Bus& b) { pair_screen(b, 11, 0); },
     true,
     60,
     {60, 61},
     0xF3D4 + 0x225D,
     keys::kA},
    {"pair_selection_two", B, [](core::Bus& b) { pair_screen(b, 11, 2); }, false, 0, {}, 0, 0},
    {"five_row_menu", B, [](core::Bus& b) { five_row_menu(b, 3); }, true, 0, range(0, 5), 0x10002,
     keys::kA},
    {"five_row_selection_five", B, [](core::Bus& b) { five_row_menu(b, 5); }, false, 0, {}, 0, 0},
    {"five_row_never_on_release_a",
     A,
     [](core::Bus& b) { five_row_menu(b, 3); },
     false,
     0,
     {},
     0,
     0},
    {"name_entry_full_page", B,
     [](core::Bus& b) {
         // Three pages are expected here, so 146 appears; the last row keeps only cells 130 to
         // 132.
         page_rows(b, 0x3AD2FE, 1, {10, 10, 10, 10, 10, 3});
         name_entry(b, 1, 2, 0);
     },
     true, 80, name_ids({10, 10, 10, 10, 10, 3}, true), 0x166F4, keys::kA},
    {"name_entry_two_pages_on_a", A,
     [](core::Bus& b) {
         // Release A expects no id 146 here, and page 2 on it is refused below.
         page_rows(b, 0x3A8320, 0, {1, 2, 3, 4, 5, 6});
         name_entry(b, 0, 0, 0);
     },
     true, 80, name_ids({1, 2, 3, 4, 5, 6}, false), 0x166F4, keys::kA},
    {"name_entry_empty_row",
     B,
     [](core::Bus& b) {
         // A row of length 0 refuses the whole screen, as does a row longer than ten cells below.
         page_rows(b, 0x3AD2FE, 0, {10, 10, 0, 10, 10, 10});
         name_entry(b, 0, 0, 0);
     },
     false,
     0,
     {},
     0,
     0},
    {"name_entry_row_of_eleven",
     B,
     [](core::Bus& b) {
         page_rows(b, 0x3AD2FE, 0, {10, 11, 10, 10, 10, 10});
         name_entry(b, 0, 0, 0);
     },
     false,
     0,
     {},
     0,
     0},
    {"name_entry_page_past_count",
     A,
     [](core::Bus& b) {
         page_rows(b, 0x3A8320, 2, {10, 10, 10, 10, 10, 10});
         name_entry(b, 2, 0, 0);
     },
     false,
     0,
     {},
     0,
     0},
    {"prompt",
     B,
     [](core::Bus& b) { prompt(b, 1); },
     true,
     kKindPrompt,
     {152, 153},
     0x173B1,
     keys::kA},
    {"prompt_selection_two", B, [](core::Bus& b) { prompt(b, 2); }, false, 0, {}, 0, 0},
    {"prompt_with_the_layer_closed",
     B,
     [](core::Bus& b) {
         prompt(b, 0);
         // Sprite 40 holds the layer open, so hiding it refuses the prompt even with its frame on
         // sprite 0.
         sprite(b, 40, 0x200, 0x56D0);  // the layer's sprite hidden
     },
     false,
     0,
     {},
     0,
     0},
    {"prompt_never_on_release_a",
     A,
     [](core::Bus& b) {
         // Even with this ROM word written little-endian, release A yields no prompt.
         testing::put_le(b.rom, 0x11BF8, 0x70014051, 4);
         prompt(b, 1);
     },
     false,
     0,
     {},
     0,
     0},
};

INSTANTIATE_TEST_SUITE_P(Screens, MenuScreens, ::testing::ValuesIn(kScreens),
                         [](const auto& info) { return std::string(info.param.name); });

struct WorldMenuCase {
    const char* name;
    core::ImageRelease release;
    bool words;  // the image holds the release's code words
    void (*setup)(core::Bus&);
    bool open;
};

class WorldMenuOpen : public ::testing::TestWithParam<WorldMenuCase> {};

TEST_P(WorldMenuOpen, FollowsTheLayerSpritesAndItsSlide) {
    const WorldMenuCase& c = GetParam();
    testing::ReleaseMachine m(c.release, c.words);
    c.setup(m.bus());
    EXPECT_EQ(world_menu_open(m.bus()), c.open);
}

// The layer's sprite is put at slot 90 rather than 40 to show that its place in OAM does not
// matter.
void layer_sprite(core::Bus& b) {
    world_layer(b);
    sprite(b, 90, 0, 0x56D0);
}

// The layer's sprites are gone while it slides away (slide state 3).
void sliding(core::Bus& b, u8 phase, u16 bg2hofs) {
    // Sets the slide phase kept in screen_classes and the offset at 0x04000018; in the cases only
    // phase 3 with offset 0x10 counts as open.
    world_layer(b);
    game::screen_classes(b).world_blink = phase;
    put16(b, 0x04000018, bg2hofs);
}

const WorldMenuCase kWorldMenus[] = {
    {"nothing_shown", B, true, [](core::Bus&) {}, false},
    {"layer_sprite_anywhere_in_oam", B, true, layer_sprite, true},
    {"layer_sprite_on_release_a", A, true, layer_sprite, true},
    {"image_without_name_entry_code", B, false, layer_sprite, false},
    {"hidden_layer_sprite", B, true,
     [](core::Bus& b) {
         world_layer(b);
         sprite(b, 90, 0x200, 0x56D0);
     },
     false},
    {"layer_sprite_on_another_screen", B, true,
     [](core::Bus& b) {
         layer_sprite(b);
         put8(b, 0x030027D1, 1);
     },
     false},
    {"layer_sprite_with_other_bg1", B, true,
     [](core::Bus& b) {
         layer_sprite(b);
         put16(b, 0x0400000A, 0x4E03);
     },
     false},
    {"name_entry_shown", B, true, [](core::Bus& b) { name_entry(b, 0, 0, 0); }, true},
    {"name_entry_frame_without_the_entry", B, true,
     [](core::Bus& b) {
         name_entry(b, 0, 0, 0);
         put8(b, 0x020166DB, 2);
     },
     false},
    {"prompt_frame_closes_a_sliding_layer", B, true,
     [](core::Bus& b) {
         sliding(b, 3, 0x10);
         sprite(b, 0, 0, 0x127);
     },
     false},
    {"sliding_away_without_sprites", B, true, [](core::Bus& b) { sliding(b, 3, 0x10); }, true},
    {"slid_back_to_zero", B, true, [](core::Bus& b) { sliding(b, 3, 0x200); }, false},
    {"at_rest_without_sprites", B, true, [](core::Bus& b) { sliding(b, 2, 0x10); }, false},
    {"never_at_rest_without_sprites", B, true, [](core::Bus& b) { sliding(b, 1, 0x10); }, false},
};

INSTANTIATE_TEST_SUITE_P(Screens, WorldMenuOpen, ::testing::ValuesIn(kWorldMenus),
                         [](const auto& info) { return std::string(info.param.name); });

// Frame setup keeps the layer's slide state from what world_menu_open
// answers, and world_menu_open reads it back once the layer's sprites are
// gone: the layer stays open while it slides away, and closes at rest.
TEST(WorldMenuOpen, StaysOpenThroughFrameSetupWhileTheLayerSlidesAway) {
    testing::ReleaseMachine m(B);
    core::Bus& bus = m.bus();
    game::qorv_state(bus).movement = MovementPatch::create(m.identity());
    // Each frame rewrites the layout and runs frame_setup, so the slide state it keeps carries
    // from one frame into the next.
    bus.line.ui_layer = 1;
    struct Frame {
        bool sprite;
        u16 hofs;  // BG1 and BG2 slide together
    };
    // Shown at offsets 0 and 8, then gone while at 16, which is still open as it slides, then gone
    // back at 0, which is closed: hence {1, 1, 1, 0}.
    const Frame frames[] = {{true, 0}, {true, 8}, {false, 16}, {false, 0}};
    std::vector<int> open;
    for (const Frame& f : frames) {
        world_layer(bus);
        sprite(bus, 90, f.sprite ? 0 : 0x200, 0x56D0);
        put16(bus, 0x04000014, f.hofs);
        put16(bus, 0x04000018, f.hofs);
        game::frame_setup(bus);
        open.push_back(game::screen_classes(bus).world_menu);
    }
    EXPECT_EQ(open, (std::vector<int>{1, 1, 1, 0}));
}

struct EnableCase {
    const char* name;
    core::ImageRelease release;
    bool words;
    bool setting;
    bool enabled;
};

class MenuMouseEnabled : public ::testing::TestWithParam<EnableCase> {};

// Enabled takes the setting, release A or B and that release's code words; targets must be present
// exactly when enabled.
TEST_P(MenuMouseEnabled, OnlyWithTheSettingAndTheReleaseCode) {
    const EnableCase& c = GetParam();
    testing::ReleaseMachine m(c.release, c.words);
    list_screen(m.bus(), c.release == A, 0, 0);
    const MenuMouse mouse = MenuMouse::create(m.bus(), c.setting);
    EXPECT_EQ(mouse.enabled, c.enabled);
    EXPECT_EQ(mouse.targets(m.bus()).has_value(), c.enabled);
}

const EnableCase kEnables[] = {
    {"release_a", A, true, true, true},
    {"release_b", B, true, true, true},
    {"setting_off", B, true, false, false},
    {"release_a_without_words", A, false, true, false},
    {"release_b_without_words", B, false, true, false},
    {"unsupported_image", core::ImageRelease::Unsupported, true, true, false},
};

INSTANTIATE_TEST_SUITE_P(Images, MenuMouseEnabled, ::testing::ValuesIn(kEnables),
                         [](const auto& info) { return std::string(info.param.name); });

// Runs the filter with nothing pressed for `frames` frames.
std::vector<u16> filter_frames(MenuMouse& mouse, core::Bus& bus, u32 frames) {
    std::vector<u16> out;
    for (u32 i = 0; i < frames; ++i) {
        out.push_back(menu_key_filter(mouse, bus, core::kNoKeysPressed));
        ++bus.frame_count;
    }
    return out;
}

TEST(MenuMouse, HoverWritesTheSelectionAndAClickPressesOnce) {
    testing::ReleaseMachine m(B);
    core::Bus& bus = m.bus();
    list_screen(bus, false, 0, 0);
    MenuMouse mouse = MenuMouse::create(bus, true);
    // Third entry of the first sub-list: (24, 106)-(80, 114).
    ASSERT_TRUE(on_click(mouse, bus, 0, 30, 108));
    // A hover presses nothing: it writes the selection byte directly and leaves an event pending.
    EXPECT_EQ(filter_frames(mouse, bus, 3), std::vector<u16>(3, core::kNoKeysPressed));
    EXPECT_EQ(bus.ewram[0xF3D4 + 0x8962], 2);
    EXPECT_TRUE(mouse.event_pending);
    EXPECT_EQ(mouse.event_id, 34);
    ASSERT_TRUE(on_click(mouse, bus, 1, 30, 108));
    const std::vector<u16> keys = filter_frames(mouse, bus, 10);
    // The click holds A for four frames, then releases it, so the game sees one confirm.
    const std::vector<u16> want = {keys::kA,
                                   keys::kA,
                                   keys::kA,
                                   keys::kA,
                                   core::kNoKeysPressed,
                                   core::kNoKeysPressed,
                                   core::kNoKeysPressed,
                                   core::kNoKeysPressed,
                                   core::kNoKeysPressed,
                                   core::kNoKeysPressed};
    EXPECT_EQ(keys, want);
}

TEST(MenuMouse, RowPairStepsWithKeysThenConfirms) {
    testing::ReleaseMachine m(B);
    core::Bus& bus = m.bus();
    pair_screen(bus, 4, 0);
    MenuMouse mouse = MenuMouse::create(bus, true);
    // (100, 90) is the second row's target; with the selection on 0 the mouse holds Down for four
    // frames and releases it on the fifth.
    ASSERT_TRUE(on_click(mouse, bus, 1, 100, 90));  // id 57
    const std::vector<u16> first = filter_frames(mouse, bus, 8);
    EXPECT_EQ(first[0], keys::kDown);
    EXPECT_EQ(first[3], keys::kDown);
    EXPECT_EQ(first[4], core::kNoKeysPressed);
    // A is pressed only once the game's own selection byte shows the target, as it does after this
    // write.
    bus.ewram[0xF3D4 + 0x225D] = 1;  // the game moved its cursor
    EXPECT_EQ(filter_frames(mouse, bus, 1)[0], keys::kA);
}

TEST(MenuMouse, RealKeyCancelsTheQueuedName) {
    testing::ReleaseMachine m(B);
    core::Bus& bus = m.bus();
    page_rows(bus, 0x3AD2FE, 0, {10, 10, 10, 10, 10, 10});
    name_entry(bus, 0, 0, 0);
    MenuMouse mouse = MenuMouse::create(bus, true);
    ASSERT_TRUE(mouse.queue_text(bus, std::string(70, 'C')));
    // 70 letters are offered and 64 kept.
    EXPECT_EQ(mouse.queue.size(), 64u);
    // A real key passes through unchanged and empties the queue.
    EXPECT_EQ(menu_key_filter(mouse, bus, keys::kB), keys::kB);
    EXPECT_TRUE(mouse.queue.empty());
}

TEST(MenuMouse, TypedLetterMovesToItsPageWritesTheCellAndPresses) {
    testing::ReleaseMachine m(B);
    core::Bus& bus = m.bus();
    for (u8 p = 0; p < 3; ++p) page_rows(bus, 0x3AD2FE, p, {10, 10, 10, 10, 10, 10});
    name_entry(bus, 1, 0, 0);
    MenuMouse mouse = MenuMouse::create(bus, true);
    // 'M' is cell 12 of page 0, that is column 12 % 10 = 2 and row 12 / 10 = 1.
    ASSERT_TRUE(mouse.queue_text(bus, "M"));               // page 0, cell 12
    // From page 1 of three the page is changed with L.
    EXPECT_EQ(filter_frames(mouse, bus, 1)[0], keys::kL);  // page 1 -> 0 of three
    filter_frames(mouse, bus, 7);
    // Writes the page byte as the game would once it has turned to page 0.
    bus.ewram[0x166DA] = 0;
    // On the right page nothing is pressed; the cell is written straight into the cursor bytes
    // instead.
    EXPECT_EQ(filter_frames(mouse, bus, 1)[0], core::kNoKeysPressed);
    EXPECT_EQ(bus.ewram[0x166F4], 2);  // column
    EXPECT_EQ(bus.ewram[0x166F5], 1);  // row
    filter_frames(mouse, bus, 2);
    // Two frames later A is pressed, and the queue is then empty.
    EXPECT_EQ(filter_frames(mouse, bus, 1)[0], keys::kA);
    EXPECT_TRUE(mouse.queue.empty());
}

// taken is what queue_text returns and queued the queue's size afterwards.
struct TypedCase {
    const char* name;
    const char* text;
    bool taken;
    std::size_t queued;
};

class TypedText : public ::testing::TestWithParam<TypedCase> {};

// Text the name entry has no cell for is swallowed when it would have typed
// something, and passes on when it is only control characters.
TEST_P(TypedText, IsTakenWhenItTypesSomething) {
    const TypedCase& c = GetParam();
    testing::ReleaseMachine m(B);
    core::Bus& bus = m.bus();
    page_rows(bus, 0x3AD2FE, 0, {10, 10, 10, 10, 10, 10});
    name_entry(bus, 0, 0, 0);
    MenuMouse mouse = MenuMouse::create(bus, true);
    EXPECT_EQ(mouse.queue_text(bus, c.text), c.taken);
    EXPECT_EQ(mouse.queue.size(), c.queued);
}

// Punctuation and the accented letter are taken but queue nothing; the tab, the C1 control, the
// malformed byte and the empty text are not taken.
INSTANTIATE_TEST_SUITE_P(NameEntry, TypedText,
                         ::testing::Values(TypedCase{"letters_and_digit", "Ab9", true, 3},
                                           TypedCase{"punctuation", "!", true, 0},
                                           TypedCase{"accented_letter", "\xC3\xA9", true, 0},
                                           TypedCase{"tab", "\t", false, 0},
                                           TypedCase{"c1_control", "\xC2\x85", false, 0},
                                           TypedCase{"malformed_byte", "\xFF", false, 0},
                                           TypedCase{"nothing", "", false, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TextToTileCodes, LettersAndDigitsOnly) {
    // Of "A b9", the accented letter and '!', only three steps remain: 'A' and 'b' give different
    // steps, and the space, the accented letter and '!' give none.
    const std::vector<NameEntryStep> want = {{0, 0, 0}, {0, 0, 31}, {0, 2, 9}};
    EXPECT_EQ(text_to_tile_codes("A b9\xC3\xA9!"), want);
}

}  // namespace
}  // namespace zolvak::game
