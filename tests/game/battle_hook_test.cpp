// The battle PC hook at each hooked address of the second release: what it
// writes into the registers when the armed action and the screen agree,
// and that it writes nothing otherwise (ARM state, another window, a
// register that does not hold the game's object, a stale map).
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>

#include "core/memory_map.hpp"
#include "game/game_fixture.hpp"
#include "game/guest_mem.hpp"
#include "game/qorv_battle_mouse.hpp"
#include "game/qorv_state.hpp"
#include "named_case.hpp"

namespace zolvak::game {
namespace {

using zolvak::testing::PrintTo;
constexpr auto B = core::ImageRelease::B;

constexpr u32 kWindow = 0x30000;  // EWRAM offset of the game's active window object
constexpr u32 kCursor = 0x32000;  // EWRAM offset of the world-map cursor object

// Writes the low width bytes of value into EWRAM at offset, low byte first, so poke(bus, o,
// 0x1234, 2) stores 0x34 at o and 0x12 at o + 1. Nothing checks bounds, so offset + width must
// stay inside bus.ewram.
void poke(core::Bus& bus, u32 offset, u64 value, u32 width) {
    for (u32 i = 0; i < width; ++i) bus.ewram[offset + i] = static_cast<u8>(value >> (8 * i));
}

// Stores a 16-bit IO register the same way, low byte first, at offset and offset + 1.
void poke_io(core::Bus& bus, u32 offset, u16 value) {
    bus.io[offset] = static_cast<u8>(value);
    bus.io[offset + 1] = static_cast<u8>(value >> 8);
}

// Stores the window's bus address (EWRAM base plus kWindow) as a 32-bit word at EWRAM offset
// 0x918C. It then writes the kind byte at +8, a zero at +9 and the input byte at +32 of the
// window.
void active_window(core::Bus& bus, u8 kind, u8 input) {
    poke(bus, 0x918C, core::kEwramBase + kWindow, 4);
    poke(bus, kWindow + 8, kind, 1);
    poke(bus, kWindow + 9, 0, 1);
    poke(bus, kWindow + 32, input, 1);
}

// Builds a kind-specific window with input 1 and arms dialogue_advance on kWindow until frame 500.
void dialog(core::Bus& bus, u8 kind) {
    active_window(bus, kind, 1);
    game::qorv_state(bus).battle_mouse.dialogue_advance = DialogueAdvance{true, kWindow, 500};
}

// Builds a kind-9 window with input 0 and its fields from +0x34 to +0x43, then arms yes_no_pick on
// the same window until frame 500.
void confirm_box(core::Bus& bus) {
    active_window(bus, 9, 0);
    poke(bus, kWindow + 0x34, 40, 2);
    poke(bus, kWindow + 0x36, 60, 2);
    poke(bus, kWindow + 0x41, 0, 1);
    poke(bus, kWindow + 0x42, 0, 1);
    poke(bus, kWindow + 0x43, 20, 1);
    game::qorv_state(bus).battle_mouse.yes_no_pick = YesNoPick{true, kWindow, 500};
}

// Writes three IO registers and a chain the hook can follow. The IWRAM word at 0x2810 points to
// EWRAM 0x31000, and the word at +4 there points to the cursor at kCursor. It then arms world_move
// with the target cell.
void world_map(core::Bus& bus, u8 target_x, u8 target_y) {
    poke_io(bus, 0x00, 0x0F00);
    poke_io(bus, 0x08, 0xAA03);
    poke_io(bus, 0x0A, 0xAC02);
    for (u32 i = 0; i < 4; ++i)
        bus.iwram[0x2810 + i] = static_cast<u8>((core::kEwramBase + 0x31000) >> (8 * i));
    poke(bus, 0x31004, core::kEwramBase + kCursor, 4);
    poke(bus, kCursor, 1, 1);
    poke(bus, kCursor + 6, 100, 2);
    poke(bus, kCursor + 8, 100, 2);
    poke(bus, kCursor + 12, 10, 2);  // the map's scroll
    game::qorv_state(bus).battle_mouse.world_move =
        WorldMove{0, 0, kCursor, 500, 0, 0, target_x, target_y};
}

struct HookCase {
    const char* name;
    // Runs before the registers are filled, so it may change only memory and the battle mouse
    // state.
    std::function<void(core::Bus&)> setup;
    u32 pc;
    bool thumb;
    // Applied after the filler values, so a case may replace any register, including sp.
    std::map<u32, u32> regs_before;
    std::map<u32, u32> regs_after;  // the registers that must change; every other keeps its value
    // Checked after the hook, on the battle mouse state it left behind.
    std::function<bool(const BattleMouse&)> after;
};

class BattleHook : public ::testing::TestWithParam<HookCase> {};

TEST_P(BattleHook, WritesOnlyWhatTheArmedActionNeeds) {
    const HookCase& c = GetParam();
    testing::ReleaseMachine r(B);
    core::Machine& m = *r.machine;
    // Set before setup, so setup can still arm or clear actions on an active mouse.
    game::qorv_state(m.bus).battle_mouse.active = true;
    c.setup(m.bus);
    // Gives r0 to r14 distinct values (0x1000 + i), so a write to any register shows up in the
    // 16-register compare below.
    for (u32 i = 0; i < 15; ++i) m.cpu.regs[i] = 0x1000 + i;
    m.cpu.regs[core::kRegSp] = 0x03007E00;
    for (const auto& [reg, value] : c.regs_before) m.cpu.regs[reg] = value;
    m.cpu.regs[core::kRegPc] = c.pc;
    if (c.thumb) m.cpu.cpsr |= core::kThumbBit;
    // want holds all 16 registers with only regs_after applied. A case with an empty regs_after
    // therefore demands that the hook changes nothing.
    std::array<u32, 16> want{};
    std::copy_n(m.cpu.regs, 16, want.begin());
    for (const auto& [reg, value] : c.regs_after) want[reg] = value;

    battle_pc_hook(m);
    std::array<u32, 16> got{};
    std::copy_n(m.cpu.regs, 16, got.begin());
    EXPECT_EQ(got, want);
    EXPECT_TRUE(c.after(game::qorv_state(m.bus).battle_mouse));
}

// The value active_window stores, which the dialog and pointer cases place in the register the
// hook compares.
constexpr u32 kWindowAddress = core::kEwramBase + kWindow;

bool dialog_done(const BattleMouse& m) {
    return !m.dialogue_advance.armed;
}
bool dialog_waits(const BattleMouse& m) {
    return m.dialogue_advance.armed;
}
// Passes only when both tagged actions are back at kTagNone and no key is queued.
bool everything_dropped(const BattleMouse& m) {
    return m.tile_target.tag == kTagNone && m.world_move.tag == kTagNone && m.key_queue.empty();
}

// Each taking case has matching cases that change one thing (kind, register, ARM state, frame) and
// must leave every register alone. In the dialog and confirm cases that take A, the listed
// register goes up by one, for example r0 from 0x10 to 0x11.
const HookCase kHookCases[] = {
    {"dialog_kind6_takes_a",
     [](core::Bus& b) { dialog(b, 6); },
     0x08011AAC,
     true,
     {{0, 0x10}, {3, kWindowAddress}},
     {{0, 0x11}},
     dialog_done},
    {"dialog_kind7_not_at_the_kind6_address",
     [](core::Bus& b) { dialog(b, 7); },
     0x08011AAC,
     true,
     {{0, 0x10}, {3, kWindowAddress}},
     {},
     dialog_waits},
    {"dialog_kind7_takes_a",
     [](core::Bus& b) { dialog(b, 7); },
     0x08011B30,
     true,
     {{1, 0x40}, {2, kWindowAddress}},
     {{1, 0x41}},
     dialog_done},
    {"dialog_window_not_in_the_register",
     [](core::Bus& b) { dialog(b, 6); },
     0x08011AAC,
     true,
     {{0, 0x10}, {3, kWindowAddress + 4}},
     {},
     dialog_waits},
    {"dialog_in_arm_state",
     [](core::Bus& b) { dialog(b, 6); },
     0x08011AAC,
     false,
     {{0, 0x10}, {3, kWindowAddress}},
     {},
     dialog_waits},
    {"dialog_expired",
     [](core::Bus& b) {
         // At frame 501, one past the 500 that dialog gives, the hook writes nothing and the
         // dialog stays armed.
         dialog(b, 6);
         b.frame_count = 501;
     },
     0x08011AAC,
     true,
     {{0, 0x10}, {3, kWindowAddress}},
     {},
     dialog_waits},
    {"confirm_box_takes_a",
     confirm_box,
     0x08011B6C,
     true,
     {{1, 0x20}, {2, core::kIwramBase}, {4, 0x0200918C}},
     {{1, 0x21}},
     [](const BattleMouse& m) { return !m.yes_no_pick.armed; }},
    {"confirm_box_other_registers",
     confirm_box,
     0x08011B6C,
     true,
     {{1, 0x20}, {2, core::kIwramBase + 4}, {4, 0x0200918C}},
     {},
     [](const BattleMouse& m) { return m.yes_no_pick.armed; }},
    {"world_x_puts_in_the_target",
     [](core::Bus& b) { world_map(b, 50, 0); },
     0x08038B3A,
     true,
     {{4, core::kEwramBase + kCursor}},
     {{0, 50}},
     [](const BattleMouse& m) { return m.world_move.tag == 0; }},
    // Target y 0 on a map scrolled by 10: the cursor's lowest row, 22.
    {"world_y_is_kept_on_the_map",
     [](core::Bus& b) { world_map(b, 50, 0); },
     0x08038C0E,
     true,
     {{4, core::kEwramBase + kCursor}},
     {{0, 22}},
     [](const BattleMouse& m) { return m.world_move.tag == 1; }},
    {"world_y_adds_the_scroll",
     [](core::Bus& b) { world_map(b, 50, 100); },
     0x08038C0E,
     true,
     {{4, core::kEwramBase + kCursor}},
     {{0, 110}},
     [](const BattleMouse& m) { return m.world_move.tag == 1; }},
    {"world_cursor_not_in_r4",
     [](core::Bus& b) { world_map(b, 50, 0); },
     0x08038C0E,
     true,
     {{4, core::kEwramBase + kCursor + 8}},
     {},
     [](const BattleMouse& m) { return m.world_move.tag == 0; }},
    {"world_in_arm_state",
     [](core::Bus& b) { world_map(b, 50, 0); },
     0x08038B3A,
     false,
     {{4, core::kEwramBase + kCursor}},
     {},
     [](const BattleMouse& m) { return m.world_move.tag == 0; }},
    // The armed map is gone: every pending action is dropped, no register
    // changes.
    {"battle_cursor_without_a_map_drops_all",
     [](core::Bus& b) {
         game::qorv_state(b).battle_mouse.tile_target = TileTarget{0, 0, 0xF3AC, 500, 1, 1, 3, 2};
         // A queued key is added so everything_dropped also proves that the queue is emptied.
         game::qorv_state(b).battle_mouse.key_queue.push(keys::kA);
     },
     0x08026346,
     true,
     {{13, 0x03007E00}},
     {},
     everything_dropped},
};

INSTANTIATE_TEST_SUITE_P(ReleaseB, BattleHook, ::testing::ValuesIn(kHookCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zolvak::game
