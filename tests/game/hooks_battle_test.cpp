// The game hooks' battle branch on a battle map: the battle mouse follows
// the input device, a hover on a tile arms it and its code is recorded
// once, the key chain presses Right for it, and a real key or a lost focus
// drops it.
#include <gtest/gtest.h>

#include "core/memory_map.hpp"
#include "game/game_fixture.hpp"
#include "game/guest_mem.hpp"
#include "game/qorv_battle_mouse.hpp"
#include "game/qorv_hooks.hpp"

namespace zolvak::game {
namespace {

void poke(core::Bus& bus, u32 offset, u64 value, u32 width) {
    for (u32 i = 0; i < width; ++i) bus.ewram[offset + i] = static_cast<u8>(value >> (8 * i));
}

void poke_io(core::Bus& bus, u32 offset, u16 value) {
    bus.io[offset] = static_cast<u8>(value);
    bus.io[offset + 1] = static_cast<u8>(value >> 8);
}

// A 4 x 4 battle map, cursor on (0, 0), seen from A = 120, B = 40: tile
// (2, 1) lies at (136, 64).
void battle_map(core::Bus& bus) {
    poke_io(bus, 0x00, 0x1300);
    poke_io(bus, 0x08, 0x4C03);
    poke_io(bus, 0x0A, 0x4E02);
    poke(bus, 0xF3AC, core::kEwramBase + 0x10000, 4);
    poke(bus, 0xF3B0, 1, 1);
    poke(bus, 0x7F14, core::kEwramBase + 0x20000, 4);
    poke(bus, 0x7F18, 4, 1);
    poke(bus, 0x7F19, 4, 1);
    poke(bus, 0x7F1D, 4, 1);
    poke(bus, 0x7F1F, 4, 1);
    poke(bus, 0x7F60, 120, 2);
    poke(bus, 0x7F62, 40, 2);
    for (u32 t = 0; t < 16; ++t) poke(bus, 0x20000 + 2 * t, 1, 1);
}

TEST(HooksBattle, TileHoverArmsRecordsAndPressesRight) {
    testing::ReleaseMachine r(core::ImageRelease::B);
    core::Machine& m = *r.machine;
    battle_map(m.bus);
    QorvHooks hooks(m.bus, true);
    ASSERT_TRUE(hooks.battle_click(m.bus, 136, 64, false));
    EXPECT_TRUE(m.bus.battle_mouse.active);
    EXPECT_EQ(hooks.take_battle_event(m.bus), 274u);
    EXPECT_EQ(hooks.take_battle_event(m.bus), std::nullopt);
    EXPECT_EQ(hooks.filter_keys(m, keys::kNone), keys::kRight);
    EXPECT_EQ(hooks.filter_keys(m, keys::kNone), keys::kNone);
    // A real key passes and drops the tile.
    EXPECT_EQ(hooks.filter_keys(m, keys::kA), keys::kA);
    EXPECT_EQ(m.bus.battle_mouse.tile_target.tag, kTagNone);
}

TEST(HooksBattle, LostFocusDropsTheTile) {
    testing::ReleaseMachine r(core::ImageRelease::B);
    core::Machine& m = *r.machine;
    battle_map(m.bus);
    QorvHooks hooks(m.bus, true);
    ASSERT_TRUE(hooks.battle_click(m.bus, 136, 64, true));
    hooks.drop_pending(m.bus);
    EXPECT_EQ(m.bus.battle_mouse.tile_target.tag, kTagNone);
    EXPECT_EQ(hooks.filter_keys(m, keys::kNone), keys::kNone);
}

TEST(HooksBattle, KeyboardAndPadLeaveTheBattleMouseOff) {
    testing::ReleaseMachine r(core::ImageRelease::B);
    core::Machine& m = *r.machine;
    battle_map(m.bus);
    QorvHooks hooks(m.bus, false);
    EXPECT_FALSE(hooks.battle_click(m.bus, 136, 64, true));
    EXPECT_FALSE(m.bus.battle_mouse.active);
    // Switching to mouse and keyboard turns it on for the next event.
    hooks.set_mouse_keyboard(m.bus, true);
    EXPECT_TRUE(hooks.battle_click(m.bus, 136, 64, true));
    EXPECT_TRUE(m.bus.battle_mouse.active);
}

}  // namespace
}  // namespace zolvak::game
