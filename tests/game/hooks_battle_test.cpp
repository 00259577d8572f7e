// The game hooks' battle branch on a battle map: the battle mouse follows
// the input device, a hover on a tile arms it and its code is recorded
// once, the key chain presses Right for it, and a real key or a lost focus
// drops it.
#include <gtest/gtest.h>

#include "game/game_fixture.hpp"
#include "game/guest_mem.hpp"
#include "game/guest_poke.hpp"
#include "game/qorv_battle_mouse.hpp"
#include "game/qorv_hooks.hpp"
#include "game/qorv_state.hpp"

namespace zolvak::game {
namespace {

using testing::small_battle_map;

TEST(HooksBattle, TileHoverArmsRecordsAndPressesRight) {
    testing::ReleaseMachine r(core::ImageRelease::B);
    core::Machine& m = *r.machine;
    small_battle_map(m.bus);
    QorvHooks hooks(m.bus, true);
    ASSERT_TRUE(hooks.battle_click(m.bus, 136, 64, false));
    EXPECT_TRUE(game::qorv_state(m.bus).battle_mouse.active);
    EXPECT_EQ(hooks.take_battle_event(m.bus), 274u);
    EXPECT_EQ(hooks.take_battle_event(m.bus), std::nullopt);
    EXPECT_EQ(hooks.filter_keys(m, core::kNoKeysPressed), keys::kRight);
    EXPECT_EQ(hooks.filter_keys(m, core::kNoKeysPressed), core::kNoKeysPressed);
    // A real key passes and drops the tile.
    EXPECT_EQ(hooks.filter_keys(m, keys::kA), keys::kA);
    EXPECT_EQ(game::qorv_state(m.bus).battle_mouse.tile_target.tag, kTagNone);
}

TEST(HooksBattle, LostFocusDropsTheTile) {
    testing::ReleaseMachine r(core::ImageRelease::B);
    core::Machine& m = *r.machine;
    small_battle_map(m.bus);
    QorvHooks hooks(m.bus, true);
    ASSERT_TRUE(hooks.battle_click(m.bus, 136, 64, true));
    hooks.drop_pending(m.bus);
    EXPECT_EQ(game::qorv_state(m.bus).battle_mouse.tile_target.tag, kTagNone);
    EXPECT_EQ(hooks.filter_keys(m, core::kNoKeysPressed), core::kNoKeysPressed);
}

TEST(HooksBattle, KeyboardAndPadLeaveTheBattleMouseOff) {
    testing::ReleaseMachine r(core::ImageRelease::B);
    core::Machine& m = *r.machine;
    small_battle_map(m.bus);
    QorvHooks hooks(m.bus, false);
    EXPECT_FALSE(hooks.battle_click(m.bus, 136, 64, true));
    EXPECT_FALSE(game::qorv_state(m.bus).battle_mouse.active);
    // Switching to mouse and keyboard turns it on for the next event.
    hooks.set_mouse_keyboard(m.bus, true);
    EXPECT_TRUE(hooks.battle_click(m.bus, 136, 64, true));
    EXPECT_TRUE(game::qorv_state(m.bus).battle_mouse.active);
}

}  // namespace
}  // namespace zolvak::game
