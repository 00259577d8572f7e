// The game attaches to a machine: what it builds then, and what a machine
// without the game keeps.
#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

#include <optional>
#include <string>

#include "core/machine.hpp"
#include "game/qorv_console_hooks.hpp"
#include "game/qorv_state.hpp"
#include "game/qorv_switches.hpp"
#include "named_case.hpp"
#include "scoped_trace.hpp"

namespace zolvak::game {
namespace {

std::vector<u8> blank_image() {
    return std::vector<u8>(0x1000, 0);
}

// The game log is the game's: its switch is read when the game attaches,
// and a machine without the game keeps no game state at all. Only a log
// makes every store go through the bus.
TEST(GameAttach, GameLogSwitchTakenAtAttach) {
    auto with_game = [] { return core::Machine::create(blank_image(), qorv_game_hooks()); };
    {
        testing::ScopedTrace log(testing::game_log_trace(false));
        const auto m = with_game();
        EXPECT_FALSE(qorv_state(m->bus).qorv_log);
        EXPECT_FALSE(m->bus.writes_watched());
    }
    testing::ScopedTrace log(testing::game_log_trace(true));
    const auto m = with_game();
    EXPECT_TRUE(qorv_state(m->bus).qorv_log);
    EXPECT_TRUE(m->bus.writes_watched());
    const auto plain = core::Machine::create(blank_image());
    EXPECT_EQ(plain->bus.game_state(), nullptr);
    EXPECT_FALSE(plain->bus.writes_watched());
    EXPECT_FALSE(qorv_state(std::as_const(plain->bus)).qorv_log);
}

// The game's switches travel through the console unread: the command's
// values reach the game's state when it attaches, and the game's modules
// read them there (or, before any state exists, where the bus carries them).
struct SwitchCase {
    const char* name;
    bool carried;    // the command handed switches in
    bool with_game;  // the game's table was handed in
};

using zolvak::testing::PrintTo;

const SwitchCase kSwitchCases[] = {
    {"CarriedToTheGame", true, true},
    {"CarriedWithoutTheGame", true, false},
    {"DefaultsWithTheGame", false, true},
    {"DefaultsWithoutTheGame", false, false},
};

class GameSwitchesCarried : public ::testing::TestWithParam<SwitchCase> {};

TEST_P(GameSwitchesCarried, TheGameReadsTheCommandsValues) {
    const SwitchCase& c = GetParam();
    GameSwitches chosen;
    chosen.debug = true;
    chosen.patch_stats = false;
    chosen.bg_dump_prefix = "/tmp/bg";
    core::Switches switches;
    if (c.carried) switches.game = carry_switches(chosen);
    const auto m = core::Machine::create(
        blank_image(), c.with_game ? qorv_game_hooks() : core::GameHooks{}, {}, switches);
    const GameSwitches want = c.carried ? chosen : GameSwitches{};
    EXPECT_EQ(carried_switches(switches), want);
    EXPECT_EQ(game_switches(m->bus), want);
    EXPECT_EQ(m->bus.game_state() != nullptr, c.with_game);
    // A state made on first use takes the carried values too.
    EXPECT_EQ(qorv_state(m->bus).switches, want);
}

INSTANTIATE_TEST_SUITE_P(GameAttach, GameSwitchesCarried, ::testing::ValuesIn(kSwitchCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zolvak::game
