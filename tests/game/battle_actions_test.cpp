// The battle click actions that need no detector: the facing picker's
// quadrants, hover memory and confirm.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "game/game_fixture.hpp"
#include "game/guest_mem.hpp"
#include "game/qorv_battle_actions.hpp"
#include "game/qorv_battle_mouse.hpp"
#include "game/qorv_state.hpp"
#include "named_case.hpp"

namespace zolvak::game {
namespace {

using zolvak::testing::PrintTo;
constexpr auto B = core::ImageRelease::B;
constexpr std::pair<float, float> kCentre{100, 80};

struct Pointer {
    u8 pressed;
    float x, y;
};

struct FacingCase {
    const char* name;
    std::vector<Pointer> pointer;
    std::vector<u16> queue;  // keys queued after the last event
    bool taken;              // the last event's answer
};

class FacingPicker : public ::testing::TestWithParam<FacingCase> {};

TEST_P(FacingPicker, SendsEachDirectionOnceAndConfirmsWithA) {
    const FacingCase& c = GetParam();
    testing::ReleaseMachine r(B);
    BattleMouse& m = game::qorv_state(r.bus()).battle_mouse;
    m.active = true;
    bool taken = false;
    for (const Pointer& p : c.pointer)
        taken = facing_picker_click(kCentre, r.bus(), p.pressed, p.x, p.y);
    EXPECT_EQ(taken, c.taken);
    std::vector<u16> queued;
    while (const auto key = m.key_queue.pop()) queued.push_back(*key);
    EXPECT_EQ(queued, c.queue);
}

const float kNan = std::numeric_limits<float>::quiet_NaN();

const FacingCase kFacingCases[] = {
    // Screen orientation, y growing downwards.
    {"lower_right_is_right", {{0, 110, 90}}, {keys::kRight}, true},
    {"lower_left_is_down", {{0, 90, 90}}, {keys::kDown}, true},
    {"upper_left_is_left", {{0, 90, 70}}, {keys::kLeft}, true},
    {"upper_right_is_up", {{0, 110, 70}}, {keys::kUp}, true},
    // Moving within the quadrant sends nothing more (the first send was
    // played or dropped; the queue holds only what the last event added).
    {"same_quadrant_again", {{0, 90, 90}, {0, 85, 95}}, {keys::kDown}, true},
    {"new_quadrant_sends_its_key", {{0, 90, 90}, {0, 110, 70}}, {keys::kUp}, true},
    // Within 6 pixels the direction last sent is kept; a press confirms it.
    {"press_near_the_centre_after_a_hover",
     {{0, 90, 90}, {1, 97, 84}},
     {keys::kDown, keys::kA},
     true},
    {"press_at_the_centre_without_a_hover", {{1, 100, 80}}, {keys::kA}, true},
    {"hover_at_the_centre_sends_nothing", {{0, 101, 81}}, {}, true},
    {"press_outside_sends_direction_and_a", {{1, 120, 100}}, {keys::kRight, keys::kA}, true},
    {"not_a_number", {{1, kNan, 80}}, {}, false},
};

INSTANTIATE_TEST_SUITE_P(Picker, FacingPicker, ::testing::ValuesIn(kFacingCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FacingPicker, NothingMoreWhileAConfirmIsQueued) {
    testing::ReleaseMachine r(B);
    BattleMouse& m = game::qorv_state(r.bus()).battle_mouse;
    m.active = true;
    facing_picker_click(kCentre, r.bus(), 1, 120, 100);
    EXPECT_TRUE(facing_picker_click(kCentre, r.bus(), 1, 80, 60));
    EXPECT_EQ(m.key_queue.size(), 2u);
}

TEST(FacingPicker, InactiveMouseOnlyRemembersTheDirection) {
    testing::ReleaseMachine r(B);
    BattleMouse& m = game::qorv_state(r.bus()).battle_mouse;
    EXPECT_TRUE(facing_picker_click(kCentre, r.bus(), 0, 90, 90));
    EXPECT_TRUE(m.key_queue.empty());
    EXPECT_EQ(m.facing_hover, 1);
    EXPECT_EQ(m.facing_key, keys::kDown);
}

}  // namespace
}  // namespace zolvak::game
