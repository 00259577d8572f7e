// The movement patch on a recognised image follows its two switches, as the
// commands read them: only the exact value "0" of either turns it off.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "game/game_fixture.hpp"
#include "game/qorv_movement.hpp"
#include "named_case.hpp"
#include "scoped_env.hpp"
#include "session/switches.hpp"

namespace zolvak::game {
namespace {

using zolvak::testing::PrintTo;
using zolvak::testing::ScopedEnv;

// One table row: the release the synthetic image is recognised as, each switch's value (nullopt
// leaves that variable unset), and the patch.enabled value expected.
struct SwitchCase {
    const char* name;
    core::ImageRelease release;
    std::optional<std::string> movement;
    std::optional<std::string> bg;
    u8 enabled;
};

class MovementSwitches : public ::testing::TestWithParam<SwitchCase> {};

TEST_P(MovementSwitches, DecideOnARecognisedImage) {
    const SwitchCase& c = GetParam();
    // Both variables hold their case's value only while this case runs, so cases cannot leak into
    // each other; the patch created below sees them through session::console_switches().
    ScopedEnv movement("QORV_PATCH_MOVEMENT", c.movement);
    ScopedEnv bg("QORV_PATCH_BG", c.bg);
    const std::vector<u8> image = game::testing::synthetic_image(7);
    game::testing::SyntheticIdentity ids;
    ids.recognise(image, c.release);
    const MovementPatch patch = MovementPatch::create(
        core::ImageIdentity::of(image, ids.table), carried_switches(session::console_switches()));
    EXPECT_EQ(patch.enabled, c.enabled);
    // release_b follows the recognised release whatever the switches say, so a switched-off patch
    // still records B.
    EXPECT_EQ(patch.release_b, c.release == core::ImageRelease::B ? 1 : 0);
}

constexpr auto A = core::ImageRelease::A;
constexpr auto B = core::ImageRelease::B;

// Unset, "1", empty and "00" all leave the patch on; only the exact string "0" in either variable
// turns it off, for both releases.
const SwitchCase kSwitches[] = {
    {"release_a_unset", A, std::nullopt, std::nullopt, 1},
    {"release_b_unset", B, std::nullopt, std::nullopt, 1},
    {"movement_zero_release_a", A, "0", std::nullopt, 0},
    {"movement_zero_release_b", B, "0", std::nullopt, 0},
    {"bg_zero", B, std::nullopt, "0", 0},
    {"movement_one", A, "1", std::nullopt, 1},
    {"movement_empty_stays_on", A, "", std::nullopt, 1},
    {"movement_zero_zero_stays_on", A, "00", std::nullopt, 1},
};

INSTANTIATE_TEST_SUITE_P(Switches, MovementSwitches, ::testing::ValuesIn(kSwitches),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zolvak::game
