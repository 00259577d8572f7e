// The shop mouse on a synthetic shop screen: strip picks, list scrolls and
// row choices, the two-cell choice of window 1, the shop step of the key
// filter and the shop PC hook, and the load-time reset of what the hook
// saved.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "app/input_script.hpp"
#include "core/memory_map.hpp"
#include "core/state.hpp"
#include "game/game_fixture.hpp"
#include "game/guest_mem.hpp"
#include "game/qorv_battle_actions.hpp"
#include "game/qorv_battle_keys.hpp"
#include "game/qorv_battle_mouse.hpp"
#include "game/qorv_shop.hpp"
#include "game/qorv_state.hpp"
#include "named_case.hpp"

namespace zolvak::game {
namespace {

using zolvak::testing::PrintTo;
constexpr auto A = core::ImageRelease::A;
constexpr auto B = core::ImageRelease::B;

// kItems and kStripCursor are offsets into the same object; shop_list_state reports them back
// unchanged as items and strip_cursor, and an armed scroll records kItems as its list.
constexpr u32 kObject = 0x10000;  // EWRAM offset of the shop object
constexpr u32 kItems = kObject + 0x14E0;
constexpr u32 kStripCursor = kObject + 0x4470;
// With a row choice armed, the hook turns a Thumb entry at kShopRoutineEntry into a call of
// kListRoutine, with LR set to the entry plus one so the call comes back here.
constexpr u32 kShopRoutineEntry = 0x08071030;
constexpr u32 kListRoutine = 0x08070624;

// Parameters of the synthetic screen. The defaults give a strip of five entries with the cursor on
// entry 1, which shop_list_state places at x 16 and y 16, and a list of 12 items shown four at a
// time from item 0.
struct Shop {
    u8 count = 5;
    u8 cursor = 1;
    u8 column = 2;  // strip x 16
    u8 row = 2;     // strip y 16
    u8 visible = 4;
    u16 total = 12;
    u16 top = 0;
    u8 list_cursor = 0;
    // Rows are 16 pixels tall, so four visible rows from y 48 end at y 112. That is where the
    // click case below_the_last_visible_row presses.
    u16 first_row_y = 48;
    bool window1 = false;
};

// Writes the low `width` bytes of `value` into EWRAM, low byte first. put_io and put_rom store the
// same little-endian layout into I/O and ROM.
void put(core::Bus& bus, u64 offset, u64 value, u32 width) {
    for (u32 i = 0; i < width; ++i) bus.ewram[offset + i] = static_cast<u8>(value >> (8 * i));
}

void put_io(core::Bus& bus, u32 offset, u16 value) {
    bus.io[offset] = static_cast<u8>(value);
    bus.io[offset + 1] = static_cast<u8>(value >> 8);
}

void put_rom(core::Bus& bus, u64 offset, u64 value, u32 width) {
    for (u32 i = 0; i < width; ++i) bus.rom[offset + i] = static_cast<u8>(value >> (8 * i));
}

// A machine of `release` showing the shop, with the mouse active.
struct ShopMachine {
    // Each word written here is one of the checks behind shop_list_state. Spoiling any one of them
    // in kStripCases hides the shop.
    explicit ShopMachine(core::ImageRelease release, const Shop& s = {}) : m(release) {
        core::Bus& b = bus();
        game::qorv_state(b).battle_mouse.active = true;
        // The handler and routine words are taken from the mouse's own shop_code, so the planted
        // object matches what the detector compares. A different handler word rejects the shop.
        const ShopCode& code = game::qorv_state(b).battle_mouse.shop_code;
        // Window 1 is enabled only when the Shop asks for it. While it is shown, the list refuses
        // scrolling.
        put_io(b, 0x00, static_cast<u16>(0x0F00 | (s.window1 ? 0x4000 : 0)));
        put_io(b, 0x08, 0x4C03);
        put_io(b, 0x0A, 0x4E02);
        put_io(b, 0x0C, 0x0B08);
        put_io(b, 0x0E, 0x0A08);
        // The pointer at EWRAM 0xF428 must hold the object's bus address. Values outside EWRAM, or
        // at its end, are rejected.
        put(b, 0xF428, core::kEwramBase + kObject, 4);
        put(b, kObject + 0x148C, code.handlers[0], 4);
        put(b, kObject + 0x14E0, code.routine, 4);
        put(b, kObject + 0x14E4, core::kEwramBase + kObject + 0x14C0, 4);
        put(b, kStripCursor, s.cursor, 1);
        // The first `count` strip slots hold 5, 4, 3, ... and the rest hold 0. With the defaults
        // that is 5, 4, 3, 2, 1, 0, and shop_list_state reports the unused sixth slot as 0xFF.
        for (u8 i = 0; i < 6; ++i) put(b, kObject + 0x4471 + i, i < s.count ? 5 - i : 0, 1);
        put(b, kObject + 0x4477, s.count, 1);
        put(b, kObject + 0x44E8, s.column, 1);
        put(b, kObject + 0x44E9, s.row, 1);
        put(b, kItems - 10, s.visible, 1);
        put(b, kItems - 8, s.total, 2);
        put(b, kItems - 6, s.top, 2);
        put(b, kItems + 10, s.first_row_y, 2);
        // The cursor's pixel offset within the list, 16 per row. A row choice of 3 later shows up
        // here as 48.
        put(b, kItems + 14, s.list_cursor * 16u, 2);
        put(b, kItems + 16, 3, 1);
        put(b, kItems + 17, s.list_cursor, 1);
        // The code the PC hook checks before it redirects the game.
        put_rom(b, 0x70624, 0xB4C04646464FB5F0, 8);
        // 0x70624 is kListRoutine less the ROM base, and 0x70676 is the ROM offset of the redraw
        // point 0x08070676 used in the hook cases.
        put_rom(b, 0x7062C, 0xB084, 2);
        put_rom(b, 0x70676, 0xA9031C1F, 4);
        put_rom(b, 0x7067A, 0x2000, 2);
    }
    core::Bus& bus() { return m.bus(); }
    // The mouse state lives in the bus's qorv_state. Tests therefore read the results of
    // shop_click, the filter and the hook through it.
    BattleMouse& mouse() { return game::qorv_state(bus()).battle_mouse; }
    core::Machine& machine() { return *m.machine; }
    testing::ReleaseMachine m;
};

// Drains a local KeyQueue taken from the mouse, so the keys come out in pop order.
std::vector<u16> queued(const BattleMouse& m) {
    KeyQueue q = m.key_queue;
    std::vector<u16> keys;
    while (const auto k = q.pop()) keys.push_back(*k);
    return keys;
}

// With release B and the default Shop, every field comes straight from what the constructor
// planted.
TEST(ShopList, FindsTheShopAndItsStrip) {
    ShopMachine s(B);
    const ShopListState st = shop_list_state(s.bus());
    ASSERT_TRUE(st.shown());
    EXPECT_EQ(st.items, kItems);
    EXPECT_EQ(st.strip_cursor, kStripCursor);
    EXPECT_EQ(st.strip_x, 16u);
    EXPECT_EQ(st.strip_y, 16u);
    EXPECT_EQ(st.count, 5);
    EXPECT_EQ(st.cursor, 1);
    EXPECT_EQ(st.window1, 0);
    EXPECT_EQ(st.entries, (std::array<u8, 6>{5, 4, 3, 2, 1, 0xFF}));
}

// Each spoil breaks exactly one thing the constructor set up. Every one of them must make shown()
// false.
struct StripCase {
    const char* name;
    std::function<void(core::Bus&)> spoil;
};

class ShopStripRejected : public ::testing::TestWithParam<StripCase> {};

// Whatever the game leaves in a half-built shop, the strip is not offered.
TEST_P(ShopStripRejected, ShowsNoShop) {
    ShopMachine s(B);
    GetParam().spoil(s.bus());
    EXPECT_FALSE(shop_list_state(s.bus()).shown());
    // A click on entry 1 of the strip is refused as well, so a hidden shop never takes input.
    EXPECT_FALSE(shop_click(s.bus(), 1, 40, 20));
}

// The limits shown are these. A count of 0 or 7 fails. The cursor must be below count, so 5 fails
// with five entries. Entries must not exceed 5 or repeat. A column of 21 or a row of 19 fails.
const StripCase kStripCases[] = {
    {"other_bg_layout", [](core::Bus& b) { put_io(b, 0x0C, 0x5C08); }},
    {"pointer_outside_ewram", [](core::Bus& b) { put(b, 0xF428, 0x03000000, 4); }},
    {"pointer_at_the_end_of_ewram", [](core::Bus& b) { put(b, 0xF428, 0x0203F000, 4); }},
    {"other_handler_word", [](core::Bus& b) { put(b, kObject + 0x148C, 0x08000001, 4); }},
    {"stale_self_pointer", [](core::Bus& b) { put(b, kObject + 0x14E4, 0, 4); }},
    {"no_entries", [](core::Bus& b) { put(b, kObject + 0x4477, 0, 1); }},
    {"seven_entries", [](core::Bus& b) { put(b, kObject + 0x4477, 7, 1); }},
    {"cursor_past_the_entries", [](core::Bus& b) { put(b, kStripCursor, 5, 1); }},
    {"entry_above_five", [](core::Bus& b) { put(b, kObject + 0x4471, 6, 1); }},
    {"entry_twice", [](core::Bus& b) { put(b, kObject + 0x4472, 5, 1); }},
    {"strip_past_the_right_edge", [](core::Bus& b) { put(b, kObject + 0x44E8, 21, 1); }},
    {"strip_row_below_eighteen", [](core::Bus& b) { put(b, kObject + 0x44E9, 19, 1); }},
};

INSTANTIATE_TEST_SUITE_P(Shop, ShopStripRejected, ::testing::ValuesIn(kStripCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct ClickCase {
    const char* name;
    core::ImageRelease release;
    Shop shop;
    // Mouse button bits; 0 means a hover.
    u8 buttons;
    float x, y;
    // Whether shop_click claims the event, even when it arms nothing.
    bool taken;
    std::vector<u16> queue;  // keys queued afterwards
    u64 pick_state;          // shop_row_pick.state afterwards
    u16 event;               // event code recorded, 0 for none
};

class ShopClick : public ::testing::TestWithParam<ClickCase> {};

// Covers claimed-but-ignored events as well as real picks. The event code is read only when
// event_waiting is set.
TEST_P(ShopClick, TakesOnlyItsOwnParts) {
    const ClickCase& c = GetParam();
    ShopMachine s(c.release, c.shop);
    if (c.shop.window1) {
        // Replaces the display value the constructor wrote, so that only window 1 is enabled.
        put_io(s.bus(), 0x00, 0x4F00);  // window 1 only
        put_io(s.bus(), 0x46, 0x2040);  // WIN1V: y 32-63
        put_io(s.bus(), 0x42, 0x0080);  // WIN1H: X2 = 128
        s.bus().oam[4] = 0x2F;          // the cursor sprite, at x 112
        s.bus().oam[5] = 0x11;
        s.bus().oam[2] = 112;
    }
    EXPECT_EQ(shop_click(s.bus(), c.buttons, c.x, c.y), c.taken);
    EXPECT_EQ(queued(s.mouse()), c.queue);
    EXPECT_EQ(s.mouse().shop_row_pick.state, c.pick_state);
    EXPECT_EQ(s.mouse().event_waiting != 0 ? s.mouse().event_code : 0, c.event);
}

const Shop kWindow1{.window1 = true};
const float kNan = std::numeric_limits<float>::quiet_NaN();

// Strip slot = (x - 16) / 16. So x 80 gives slot 4, whose event is 1028, and x 40 gives slot 1,
// the current entry, which arms nothing. x 100 gives slot 5, past the five entries. The list at y
// 50 and strip hovers are claimed but do nothing. y 112, x 240 and NaN fall outside and are not
// claimed. In window 1, X2 = 128 puts the left cell at 104 and the right cell at 112. So x 106
// queues Left, x 114 sits under the cursor, and x 90 hits neither.
const ClickCase kClickCases[] = {
    // Strip entries are 16 pixels wide from x 16; the cursor stands on 1.
    {"strip_press_on_entry_four", B, {}, 1, 80, 20, true, {}, 0, 1028},
    {"strip_press_on_the_current_entry", B, {}, 1, 40, 20, true, {}, kTagNone, 0},
    {"strip_hover_arms_nothing", B, {}, 0, 80, 20, true, {}, kTagNone, 0},
    {"strip_press_beside_the_entries", B, {}, 1, 100, 20, true, {}, kTagNone, 0},
    {"strip_pick_on_release_a", A, {}, 1, 80, 20, true, {}, 0, 1028},
    {"list_row_is_not_the_shops", B, {}, 1, 100, 50, true, {}, kTagNone, 0},
    {"below_the_last_visible_row", B, {}, 1, 100, 48 + 64, false, {}, kTagNone, 0},
    {"right_of_the_picture", B, {}, 1, 240, 50, false, {}, kTagNone, 0},
    {"not_a_number", B, {}, 1, kNan, 20, false, {}, kTagNone, 0},
    // Window 1: cells at X2 - 24 (left) and X2 - 16 (right); the cursor
    // sprite stands on the right one.
    {"window1_left_cell_queues_left", B, kWindow1, 1, 106, 40, true, {keys::kLeft}, kTagNone, 0},
    {"window1_right_cell_under_the_cursor", B, kWindow1, 1, 114, 40, true, {}, kTagNone, 0},
    {"window1_hover_is_not_taken", B, kWindow1, 0, 114, 40, false, {}, kTagNone, 0},
    {"window1_outside_its_rows", B, kWindow1, 1, 114, 70, false, {}, kTagNone, 0},
    {"window1_not_a_cell", B, kWindow1, 1, 90, 40, false, {}, kTagNone, 0},
};

INSTANTIATE_TEST_SUITE_P(Shop, ShopClick, ::testing::ValuesIn(kClickCases),
                         [](const auto& info) { return std::string(info.param.name); });

// target_top and target_row are checked only when armed is expected. flags and queue are always
// compared.
struct ScrollCase {
    const char* name;
    core::ImageRelease release;
    Shop shop;
    std::function<bool(core::Bus&)> act;
    bool result;
    bool armed;
    u16 target_top;
    u8 target_row;
    std::array<u8, 2> flags;
    std::vector<u16> queue;
};

class ShopScrolling : public ::testing::TestWithParam<ScrollCase> {};

TEST_P(ShopScrolling, ArmsTheScrollTheListCanTake) {
    const ScrollCase& c = GetParam();
    ShopMachine s(c.release, c.shop);
    EXPECT_EQ(c.act(s.bus()), c.result);
    const ShopScroll& sc = s.mouse().shop_scroll;
    EXPECT_EQ(sc.armed, c.armed);
    if (c.armed) {
        EXPECT_EQ(sc.items, kItems);
        EXPECT_EQ(sc.target_top, c.target_top);
        EXPECT_EQ(sc.target_row, c.target_row);
        // An armed scroll lasts kActionFrames from the frame it was armed in.
        EXPECT_EQ(sc.deadline, s.bus().frame_count + kActionFrames);
    }
    EXPECT_EQ(s.mouse().shop_flags, c.flags);
    EXPECT_EQ(queued(s.mouse()), c.queue);
}

// The last page starts at total minus visible, 12 - 4 = 8, so a target of 200 is clamped to 8.
// Scrolls set the second flag, and row choices set the first. A row choice keeps the current top
// (2) and targets the row. Row 4 is past rows 0 to 3 of a four-row page, so it is refused. On
// release A the wheel queues Up or Down and arms nothing, while the scroll bar and window 1
// refuse.
const ScrollCase kScrollCases[] = {
    {"scroll_far_down_stops_at_the_last_page",
     B,
     {},
     [](core::Bus& b) { return shop_scroll_to(b, 200); },
     true,
     true,
     8,
     0,
     {0, 1},
     {}},
    {"scroll_to_the_current_top_arms_nothing",
     B,
     {},
     [](core::Bus& b) { return shop_scroll_to(b, 0); },
     true,
     false,
     0,
     0,
     {0, 1},
     {}},
    {"wheel_down_scrolls_one_row",
     B,
     {.top = 3},
     [](core::Bus& b) { return shop_wheel(b, false); },
     true,
     true,
     4,
     0,
     {0, 1},
     {}},
    {"wheel_up_at_the_top_stays",
     B,
     {},
     [](core::Bus& b) { return shop_wheel(b, true); },
     true,
     false,
     0,
     0,
     {0, 1},
     {}},
    {"row_choice_moves_only_the_cursor",
     B,
     {.top = 2},
     [](core::Bus& b) { return shop_select_row(b, 3); },
     true,
     true,
     2,
     3,
     {1, 0},
     {}},
    {"row_choice_on_the_cursor_row",
     B,
     {.list_cursor = 2},
     [](core::Bus& b) { return shop_select_row(b, 2); },
     true,
     false,
     0,
     0,
     {0, 0},
     {}},
    {"row_choice_past_the_page",
     B,
     {},
     [](core::Bus& b) { return shop_select_row(b, 4); },
     false,
     false,
     0,
     0,
     {0, 0},
     {}},
    // Release A: the wheel presses Up and Down, the scroll bar does nothing.
    {"release_a_wheel_queues_down",
     A,
     {},
     [](core::Bus& b) { return shop_wheel(b, false); },
     true,
     false,
     0,
     0,
     {0, 0},
     {keys::kDown}},
    {"release_a_wheel_queues_up",
     A,
     {},
     [](core::Bus& b) { return shop_wheel(b, true); },
     true,
     false,
     0,
     0,
     {0, 0},
     {keys::kUp}},
    {"release_a_scroll_bar",
     A,
     {},
     [](core::Bus& b) { return shop_scroll_to(b, 5); },
     false,
     false,
     0,
     0,
     {0, 0},
     {}},
    {"window1_shown_blocks_the_list",
     B,
     kWindow1,
     [](core::Bus& b) { return shop_scroll_to(b, 5); },
     false,
     false,
     0,
     0,
     {0, 0},
     {}},
};

INSTANTIATE_TEST_SUITE_P(Shop, ShopScrolling, ::testing::ValuesIn(kScrollCases),
                         [](const auto& info) { return std::string(info.param.name); });

// With the mouse inactive every entry point refuses. Detection of the shop does not depend on
// active, though.
TEST(ShopScrolling, InactiveMouseTakesNothing) {
    ShopMachine s(B);
    s.mouse().active = false;
    EXPECT_FALSE(shop_click(s.bus(), 1, 80, 20));
    EXPECT_FALSE(shop_wheel(s.bus(), false));
    EXPECT_FALSE(shop_scroll_to(s.bus(), 4));
    EXPECT_FALSE(shop_list_scroll_info(s.bus()));
    EXPECT_TRUE(shop_list_state(s.bus()).shown());
}

// One frame of the key filter with nothing real pressed.
u16 frame(ShopMachine& s) {
    // The frame counter advances only after the filter has run, so deadlines and hook delays are
    // counted from the filter's view of the frame.
    const u16 key = battle_key_filter(s.bus(), core::kNoKeysPressed);
    ++s.bus().frame_count;
    return key;
}

// Loads r0 to r3, sets the PC and switches to Thumb. ARM cases clear the bit afterwards.
void enter(core::Machine& m, u32 pc, std::array<u32, 4> r0_to_r3) {
    std::copy(r0_to_r3.begin(), r0_to_r3.end(), m.cpu.regs);
    m.cpu.regs[core::kRegPc] = pc;
    m.cpu.cpsr |= core::kThumbBit;
}

// While the pick is waiting, the filter keeps pressing Right. At range_middle, with r2 pointing at
// the strip cursor, the hook replaces r0 with the wanted entry 4 and moves the pick to state 1.
// The pick then ends on the third frame after the hook, and the deferred click's button field
// reads 2.
TEST(ShopStripPick, HoldsRightUntilTheHookSetTheEntryThenReplaysTheWaitingClick) {
    ShopMachine s(B);
    ASSERT_TRUE(shop_click(s.bus(), 1, 80, 20));  // entry 4
    EXPECT_EQ(s.mouse().event_code, 1028);
    // A click on the list meanwhile waits for the new list.
    ASSERT_TRUE(shop_click(s.bus(), 1, 100, 50));
    EXPECT_EQ(s.mouse().shop_deferred_click.button, 1);

    EXPECT_EQ(frame(s), keys::kRight);
    EXPECT_EQ(frame(s), keys::kRight);
    // The game runs its strip handler: the hook puts in entry 4.
    enter(s.machine(), s.mouse().shop_code.range_middle,
          {1, 0, core::kEwramBase + kStripCursor, 0});
    battle_pc_hook(s.machine());
    EXPECT_EQ(s.machine().cpu.regs[0], 4u);
    EXPECT_EQ(s.mouse().shop_row_pick.state, 1u);
    s.bus().ewram[kStripCursor] = 4;  // the game stores it
    EXPECT_EQ(frame(s), core::kNoKeysPressed);
    EXPECT_EQ(frame(s), core::kNoKeysPressed);
    EXPECT_EQ(s.mouse().shop_row_pick.state, 1u);
    // Two frames after the hook: the pick ends and the waiting click is
    // replayed (it falls on the list, which drops it).
    EXPECT_EQ(frame(s), core::kNoKeysPressed);
    EXPECT_EQ(s.mouse().shop_row_pick.state, kTagNone);
    EXPECT_EQ(s.mouse().shop_deferred_click.button, 2);
}

TEST(ShopStripPick, ExpiredScrollGivesWayToThePick) {
    ShopMachine s(B);
    s.bus().frame_count = 50;
    ASSERT_TRUE(shop_click(s.bus(), 1, 80, 20));
    // Its deadline, frame_count - 1, has already passed. The next filter frame therefore disarms
    // the scroll and still emits the pick's Right.
    s.mouse().shop_scroll = ShopScroll{true, kItems, 5, 0, s.bus().frame_count - 1};
    EXPECT_EQ(frame(s), keys::kRight);
    EXPECT_FALSE(s.mouse().shop_scroll.armed);
}

TEST(ShopStripPick, StripChangedUnderThePickDropsIt) {
    ShopMachine s(B);
    ASSERT_TRUE(shop_click(s.bus(), 1, 80, 20));
    // The strip entries no longer match the ones the pick was made on. The filter drops the pick
    // without pressing anything.
    s.bus().ewram[kObject + 0x4472] = 0;  // another strip now
    EXPECT_EQ(frame(s), core::kNoKeysPressed);
    EXPECT_EQ(s.mouse().shop_row_pick.state, kTagNone);
}

// Expected r0 to r2, LR, PC and shop_hook_running after one hook call on a release B shop whose
// top is 2.
struct HookCase {
    const char* name;
    u32 pc;
    bool thumb;
    std::function<void(ShopMachine&)> arm;
    std::array<u32, 3> r0_to_r2_before;
    std::array<u32, 3> r0_to_r2_after;
    u32 lr_after;
    u32 pc_after;
    u32 hook_running_after;
};

class ShopPcHook : public ::testing::TestWithParam<HookCase> {};

TEST_P(ShopPcHook, RedirectsOnlyWhereItsCodeStands) {
    const HookCase& c = GetParam();
    ShopMachine s(B, Shop{.top = 2});
    c.arm(s);
    core::Machine& m = s.machine();
    // A marker LR, so the cases can tell whether the hook wrote a return address.
    m.cpu.regs[core::kRegLr] = 0x08000123;
    enter(m, c.pc, {c.r0_to_r2_before[0], c.r0_to_r2_before[1], c.r0_to_r2_before[2], 0});
    if (!c.thumb) m.cpu.cpsr &= ~core::kThumbBit;
    battle_pc_hook(m);
    EXPECT_EQ((std::array<u32, 3>{m.cpu.regs[0], m.cpu.regs[1], m.cpu.regs[2]}), c.r0_to_r2_after);
    EXPECT_EQ(m.cpu.regs[core::kRegLr], c.lr_after);
    EXPECT_EQ(m.cpu.regs[core::kRegPc], c.pc_after);
    EXPECT_EQ(s.mouse().shop_hook_running, c.hook_running_after);
}

// ASSERT_TRUE returns from the function it is in, so it is used here in a void helper.
void arm_row(ShopMachine& s) {
    ASSERT_TRUE(shop_select_row(s.bus(), 3));
}

const u32 kListAddress = core::kEwramBase + kItems;

// An armed row choice of 3 at the Thumb entry turns r0 to r2 into 2, 3 and 1 (top, row, and a
// third value). LR becomes 0x08071031, the entry with the Thumb bit, and the PC becomes
// kListRoutine. ARM state, another list in r0, no armed choice or an expired one each leave
// everything alone. At 0x08070676 the PC jumps to 0x080706DC only when flags[0] is set and a call
// is running.
const HookCase kHookCases[] = {
    {"shop_entry_calls_the_list_routine",
     kShopRoutineEntry,
     true,
     arm_row,
     {kListAddress, 7, 7},
     {2, 3, 1},
     0x08071031,
     kListRoutine,
     1},
    {"arm_state_changes_nothing",
     kShopRoutineEntry,
     false,
     arm_row,
     {kListAddress, 7, 7},
     {kListAddress, 7, 7},
     0x08000123,
     kShopRoutineEntry,
     0},
    {"other_list_in_r0",
     kShopRoutineEntry,
     true,
     arm_row,
     {kListAddress + 4, 7, 7},
     {kListAddress + 4, 7, 7},
     0x08000123,
     kShopRoutineEntry,
     0},
    {"nothing_armed",
     kShopRoutineEntry,
     true,
     [](ShopMachine&) {},
     {kListAddress, 7, 7},
     {kListAddress, 7, 7},
     0x08000123,
     kShopRoutineEntry,
     0},
    {"expired_scroll",
     kShopRoutineEntry,
     true,
     [](ShopMachine& s) {
         arm_row(s);
         // Moves past the scroll's deadline, so the choice has expired when the hook runs.
         s.bus().frame_count += kActionFrames + 1;
     },
     {kListAddress, 7, 7},
     {kListAddress, 7, 7},
     0x08000123,
     kShopRoutineEntry,
     0},
    {"row_choice_skips_the_list_redraw",
     0x08070676,
     true,
     [](ShopMachine& s) {
         s.mouse().shop_flags[0] = 1;
         s.mouse().shop_hook_running = 1;
     },
     {1, 2, 3},
     {1, 2, 3},
     0x08000123,
     0x080706DC,
     1},
    {"redraw_kept_without_a_running_call",
     0x08070676,
     true,
     [](ShopMachine& s) { s.mouse().shop_flags[0] = 1; },
     {1, 2, 3},
     {1, 2, 3},
     0x08000123,
     0x08070676,
     0},
};

INSTANTIATE_TEST_SUITE_P(Shop, ShopPcHook, ::testing::ValuesIn(kHookCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The first hook call writes the chosen row (3) and its pixel offset (3 × 16 = 48) into the list,
// then disarms the scroll. Reaching the entry again while the call is running restores r0, r1, r7
// and CPSR as saved, and clears the running state and flags[0].
TEST(ShopPcHook, TheCallWritesTheCursorAndTheReturnRestoresTheShopRoutine) {
    ShopMachine s(B, Shop{.top = 2});
    core::Machine& m = s.machine();
    ASSERT_TRUE(shop_select_row(s.bus(), 3));
    enter(m, kShopRoutineEntry, {kListAddress, 11, 12, 13});
    m.cpu.regs[7] = 77;
    const u32 cpsr = m.cpu.cpsr;
    battle_pc_hook(m);
    EXPECT_EQ(s.bus().ewram[kItems + 17], 3);
    EXPECT_EQ(s.bus().ewram[kItems + 14], 48);
    EXPECT_FALSE(s.mouse().shop_scroll.armed);
    // The list routine runs and returns into the shop routine's entry.
    m.cpu.regs[0] = 99;
    m.cpu.regs[7] = 98;
    m.cpu.regs[core::kRegPc] = kShopRoutineEntry;
    battle_pc_hook(m);
    EXPECT_EQ(m.cpu.regs[0], kListAddress);
    EXPECT_EQ(m.cpu.regs[1], 11u);
    EXPECT_EQ(m.cpu.regs[7], 77u);
    EXPECT_EQ(m.cpu.regs[core::kRegPc], kShopRoutineEntry);
    EXPECT_EQ(m.cpu.cpsr, cpsr);
    EXPECT_EQ(s.mouse().shop_hook_running, 0u);
    EXPECT_EQ(s.mouse().shop_flags[0], 0);
}

// A state load while the game is inside the redirected call: the saved
// registers belong to the old timeline and must never be put back.
TEST(ShopPcHook, StateLoadDuringTheCallForgetsTheSavedRegisters) {
    ShopMachine s(B, Shop{.top = 2});
    core::Machine& m = s.machine();
    // Taken before the choice is armed, so the loaded state has no redirected call in it.
    const std::vector<u8> state = core::save_state(m);
    ASSERT_TRUE(shop_select_row(s.bus(), 3));
    enter(m, kShopRoutineEntry, {kListAddress, 11, 12, 13});
    battle_pc_hook(m);
    ASSERT_EQ(s.mouse().shop_hook_running, 1u);

    ASSERT_TRUE(core::load_state(m, state));
    EXPECT_EQ(s.mouse().shop_hook_running, 0u);
    EXPECT_EQ(s.mouse().shop_saved_regs, (std::array<u32, 17>{}));
    // Reactivates the mouse before probing the hook again after the load.
    s.mouse().active = true;
    enter(m, kShopRoutineEntry, {5, 6, 7, 8});
    std::array<u32, 17> before{};
    std::copy_n(m.cpu.regs, 16, before.begin());
    before[16] = m.cpu.cpsr;
    battle_pc_hook(m);
    std::array<u32, 17> after{};
    std::copy_n(m.cpu.regs, 16, after.begin());
    after[16] = m.cpu.cpsr;
    // Nothing is armed and no call is saved, so the hook must leave every register and CPSR as
    // they were.
    EXPECT_EQ(after, before);
}

TEST(ShopPcHook, CallNotBackWithinItsFramesIsForgotten) {
    ShopMachine s(B, Shop{.top = 2});
    core::Machine& m = s.machine();
    ASSERT_TRUE(shop_select_row(s.bus(), 3));
    enter(m, kShopRoutineEntry, {kListAddress, 11, 12, 13});
    battle_pc_hook(m);
    // Twelve frames pass without the list routine returning to the entry. Once they have run, the
    // running call is cleared.
    for (int i = 0; i < 12; ++i) frame(s);
    EXPECT_EQ(s.mouse().shop_hook_running, 0u);
}

// A recorded strip pick comes back at its frame, and the replayed frame's
// key word is the shop step's Right.
TEST(ShopReplay, RecordedStripPickIsPickedAgain) {
    ShopMachine s(B);
    s.mouse().active = false;  // the replay switches the mouse on itself
    const Result<app::InputScript> script =
        app::parse_input_script("shop.txt", "gba-input v1\n5 mouse:1028\n");
    ASSERT_TRUE(script) << script.error_text();
    for (u64 f = 0; f <= 5; ++f) {
        s.bus().frame_count = f;
        s.bus().set_keys(script->keys_at(f));
        const Status replayed =
            app::replay_mouse_events(script->mouse, s.bus(), f, app::mouse_replay());
        ASSERT_TRUE(replayed) << replayed.error_text();
        // Before frame 5 no keys are pressed. At frame 5 the replayed strip pick shows up as Right
        // in the key word.
        EXPECT_EQ(s.bus().keys(), f < 5 ? core::kNoKeysPressed : keys::kRight) << "frame " << f;
    }
    // The recorded code 1028 comes back as the wanted strip entry 4.
    EXPECT_EQ(s.mouse().shop_row_pick.wanted, 4);
    // No shop on screen any more: the recording does not fit this run.
    s.bus().ewram[kObject + 0x4477] = 0;
    // With the entry count set to 0 the shop is no longer detected. A recorded strip event then
    // fails with a mismatch naming the frame.
    const std::vector<app::MouseTargetEvent> again = {{6, 1025}};
    const Status status = app::replay_mouse_events(again, s.bus(), 6, app::mouse_replay());
    EXPECT_EQ(status.error_text(), "shop mouse replay mismatch at frame 6");
}

}  // namespace
}  // namespace zolvak::game
