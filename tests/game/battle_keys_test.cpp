// The battle key filter on the parts that need no game screen: real keys
// against pending actions, the queue press channel's timing, the right
// button, the trace's first frame, and the battle PC hook's idle and stale
// paths.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "game/game_fixture.hpp"
#include "game/guest_mem.hpp"
#include "game/qorv_battle_keys.hpp"
#include "game/qorv_battle_mouse.hpp"
#include "game/qorv_state.hpp"
#include "named_case.hpp"

namespace zolvak::game {
namespace {

using zolvak::testing::PrintTo;
constexpr auto B = core::ImageRelease::B;

// Calls the filter once per frame with the same real keys and advances bus.frame_count after each
// call, so timed presses can be seen frame by frame.
std::vector<u16> run_frames(core::Bus& bus, int frames, u16 pressed = core::kNoKeysPressed) {
    std::vector<u16> out;
    for (int i = 0; i < frames; ++i) {
        out.push_back(battle_key_filter(bus, pressed));
        ++bus.frame_count;
    }
    return out;
}

// Puts every pending action into a started state and gives the counters nonzero values, so a
// filter that clears them all leaves battle_mouse_idle true.
void arm_everything(BattleMouse& m) {
    m.tile_target.tag = 0;
    m.menu_row_pick.state = 0;
    m.world_move.tag = 0;
    m.list_scroll.armed = true;
    m.shop_row_pick.state = 0;
    m.key_queue.push(keys::kA);
    m.direct_hold = 2;
    m.queued_gap = 3;
    m.event_waiting = 1;
}

TEST(BattleKeyFilter, NothingPendingPressesNothing) {
    testing::ReleaseMachine r(B);
    game::qorv_state(r.bus()).battle_mouse.active = true;
    EXPECT_EQ(run_frames(r.bus(), 3), (std::vector<u16>(3, core::kNoKeysPressed)));
}

struct RealKeyCase {
    const char* name;
    u16 keys;
};

class BattleKeyFilterRealKey : public ::testing::TestWithParam<RealKeyCase> {};

// A real key passes unchanged and ends everything the mouse had started.
TEST_P(BattleKeyFilterRealKey, PassesAndDropsEverything) {
    testing::ReleaseMachine r(B);
    BattleMouse& m = game::qorv_state(r.bus()).battle_mouse;
    m.active = true;
    arm_everything(m);
    // Set here as well, so the test also checks that a real key clears the highlight flag.
    m.highlight_off = 1;
    EXPECT_EQ(battle_key_filter(r.bus(), GetParam().keys), GetParam().keys);
    EXPECT_TRUE(battle_mouse_idle(r.bus()));
    EXPECT_EQ(m.event_waiting, 0);
    EXPECT_EQ(m.highlight_off, 0);
}

const RealKeyCase kRealKeys[] = {
    {"a", keys::kA},         {"right", keys::kRight}, {"right_and_down", keys::kRightDown},
    {"start", keys::kStart}, {"b", keys::kB},
};

INSTANTIATE_TEST_SUITE_P(Keys, BattleKeyFilterRealKey, ::testing::ValuesIn(kRealKeys),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(BattleKeyFilter, BHidesTheScrollBarAndTheFlagOutlivesTheCancel) {
    testing::ReleaseMachine r(B);
    BattleMouse& m = game::qorv_state(r.bus()).battle_mouse;
    m.active = true;
    arm_everything(m);
    EXPECT_EQ(battle_key_filter(r.bus(), keys::kB), keys::kB);
    EXPECT_EQ(m.scroll_bar_hidden, 1);
    EXPECT_TRUE(battle_mouse_idle(r.bus()));
}

// Each queued key is held for four frames and then released for four. A, gap, Down, gap gives 16
// frames, after which the mouse is idle.
TEST(BattleKeyFilter, QueuedKeysPlayFourFramesPressedThenFourReleased) {
    testing::ReleaseMachine r(B);
    BattleMouse& m = game::qorv_state(r.bus()).battle_mouse;
    m.active = true;
    m.key_queue.push(keys::kA);
    m.key_queue.push(keys::kDown);
    const std::vector<u16> a(4, keys::kA), down(4, keys::kDown), none(4, core::kNoKeysPressed);
    std::vector<u16> want;
    for (const auto* part : {&a, &none, &down, &none})
        want.insert(want.end(), part->begin(), part->end());
    EXPECT_EQ(run_frames(r.bus(), 16), want);
    EXPECT_TRUE(battle_mouse_idle(r.bus()));
}

// queue_key holds at most 16 keys, and one more is dropped without effect. The mouse need not be
// active for this.
TEST(BattleKeyFilter, SeventeenthQueuedKeyIsDropped) {
    testing::ReleaseMachine r(B);
    BattleMouse& m = game::qorv_state(r.bus()).battle_mouse;
    for (int i = 0; i < 17; ++i) m.queue_key(keys::kUp);
    EXPECT_EQ(m.key_queue.size(), 16u);
}

// On an unsupported image the mouse is marked unsupported, and the filter returns whatever keys it
// gets.
TEST(BattleKeyFilter, UnsupportedImagePassesItsInput) {
    testing::ReleaseMachine r(core::ImageRelease::Unsupported);
    EXPECT_FALSE(game::qorv_state(r.bus()).battle_mouse.supported);
    EXPECT_EQ(run_frames(r.bus(), 2), (std::vector<u16>(2, core::kNoKeysPressed)));
    EXPECT_EQ(battle_key_filter(r.bus(), keys::kLeft), keys::kLeft);
}

// With the mouse inactive, the queued A is never played and each frame returns no keys.
TEST(BattleKeyFilter, InactiveMouseKeepsItsQueueSilent) {
    testing::ReleaseMachine r(B);
    BattleMouse& m = game::qorv_state(r.bus()).battle_mouse;
    m.key_queue.push(keys::kA);
    EXPECT_EQ(run_frames(r.bus(), 2), (std::vector<u16>(2, core::kNoKeysPressed)));
}

// While active, a right click sets scroll_bar_hidden and replaces the armed queue with one B, held
// four frames. While inactive, it only sets the flag and queues nothing.
TEST(BattleRightClick, ReplacesEverythingByBWhileActive) {
    testing::ReleaseMachine r(B);
    BattleMouse& m = game::qorv_state(r.bus()).battle_mouse;
    m.active = true;
    arm_everything(m);
    battle_right_click(r.bus());
    EXPECT_EQ(m.scroll_bar_hidden, 1);
    EXPECT_EQ(run_frames(r.bus(), 5),
              (std::vector<u16>{keys::kB, keys::kB, keys::kB, keys::kB, core::kNoKeysPressed}));
    m.active = false;
    m.scroll_bar_hidden = 0;
    battle_right_click(r.bus());
    EXPECT_EQ(m.scroll_bar_hidden, 1);
    EXPECT_TRUE(m.key_queue.empty());
}

struct FromCase {
    const char* name;
    // std::nullopt stands for an unset value, which the parser treats like any rejected text.
    std::optional<std::string_view> text;
    u64 from;
};

class MouseVerifyFrom : public ::testing::TestWithParam<FromCase> {};

TEST_P(MouseVerifyFrom, ParsesTheFirstFrame) {
    EXPECT_EQ(mouse_verify_from(GetParam().text), GetParam().from);
}

// Only decimal digits that fit in u64, with an optional leading '+', are taken. Empty text, a lone
// sign, a minus, a leading space, letters or 2^64 (one past the u64 maximum) all give the default
// 12550.
const FromCase kFromCases[] = {
    {"unset", std::nullopt, 12550}, {"plus_twenty", "+20", 20},
    {"twenty", "20", 20},           {"zero", "0", 0},
    {"empty", "", 12550},           {"lone_sign", "+", 12550},
    {"letters", "abc", 12550},      {"minus", "-5", 12550},
    {"space", " 5", 12550},         {"overflow", "18446744073709551616", 12550},
};

INSTANTIATE_TEST_SUITE_P(Env, MouseVerifyFrom, ::testing::ValuesIn(kFromCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zolvak::game
