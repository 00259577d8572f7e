// Game routines run to completion on a temporary CPU, on the assembled
// roster-routines fixture: the routine's own stores land in guest memory,
// the game's registers and the bus clock do not move, the scratch area is
// put back, and a routine that never returns is abandoned at its bound.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "core/machine.hpp"
#include "game/qorv_game_call.hpp"
#include "named_case.hpp"

namespace zolvak::game {
namespace {

using zolvak::testing::PrintTo;

std::unique_ptr<core::Machine> fixture_machine() {
    std::ifstream in(ZOLVAK_ROM_DIR "/roster_routines.gba", std::ios::binary);
    std::vector<u8> image{std::istreambuf_iterator<char>(in), {}};
    return core::Machine::create(std::move(image));
}

struct CallCase {
    const char* name;
    GameCall call;
    u8 never_returns;  // the byte the slot routine tests
    bool returned;
    u32 store_at;  // EWRAM offset the routine stores to (0: none)
    u8 stored;
};

class GameCallRun : public ::testing::TestWithParam<CallCase> {};

// A call whose caller identified the routine by other means.
GameCall identified(GameCall call) {
    call.needs_prologue = false;
    return call;
}

TEST_P(GameCallRun, RunsTheRoutineAndLeavesTheGameAsItWas) {
    const CallCase& c = GetParam();
    const std::unique_ptr<core::Machine> m = fixture_machine();
    core::Bus& bus = m->bus;
    ASSERT_GT(bus.rom.size(), 0x751A0u);
    bus.ewram[0x30100] = c.never_returns;
    for (u32 i = 0x7000; i < 0x7800; ++i) bus.iwram[i] = static_cast<u8>(i * 7);
    const std::array<u8, 0x8000> iwram = bus.iwram;
    const core::Cpu cpu = m->cpu;
    const u64 cycles = bus.cycles;

    EXPECT_EQ(run_game_routine(bus, c.call), c.returned);
    if (c.store_at != 0) {
        EXPECT_EQ(bus.ewram[c.store_at], c.stored);
    }
    EXPECT_EQ(bus.iwram, iwram);
    EXPECT_EQ(0, std::memcmp(&m->cpu, &cpu, sizeof cpu));
    EXPECT_EQ(bus.cycles, cycles);
}

const CallCase kCallCases[] = {
    {"party_row_routine_draws_its_row", list_routine_call(0x08008FF8, {3, 0, 0}), 0, true, 0x30003,
     0xA3},
    {"party_apply_routine_takes_the_slot", list_routine_call(0x08009408, {128, 5, 0}), 0, true,
     0x30080, 5},
    {"slot_routine_returns", slot_routine_call(0x08075194, {0xFFFF, 1, 0}), 0, true, 0x30200, 1},
    // Abandoned after its 2048 steps; the scratch bytes it used come back.
    {"slot_routine_that_never_returns", slot_routine_call(0x08075194, {0xFFFF, 1, 0}), 1, false,
     0x30200, 0},
    // Not a routine prologue: never started.
    {"no_prologue_at_the_entry", list_routine_call(0x08000004, {0, 0, 0}), 0, false, 0, 0},
    {"entry_past_the_image", list_routine_call(0x09000000, {0, 0, 0}), 0, false, 0, 0},
    {"entry_outside_the_cartridge", list_routine_call(0x03007000, {0, 0, 0}), 0, false, 0, 0},
    // A leaf routine runs only when its caller identified it otherwise.
    {"leaf_without_prologue_not_started", list_routine_call(0x08009500, {0, 7, 0}), 0, false,
     0x30300, 0},
    {"identified_leaf_runs", identified(list_routine_call(0x08009500, {0, 7, 0})), 0, true, 0x30300,
     7},
};

INSTANTIATE_TEST_SUITE_P(Fixture, GameCallRun, ::testing::ValuesIn(kCallCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zolvak::game
