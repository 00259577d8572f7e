// The debug battle result: which states it refuses (leaving game memory as
// it was) and what it writes when it acts.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/bytes.hpp"
#include "core/machine.hpp"
#include "core/state.hpp"
#include "game/game_fixture.hpp"
#include "game/qorv_console_hooks.hpp"
#include "game/qorv_debug.hpp"
#include "game/qorv_state.hpp"
#include "named_case.hpp"
#include "scoped_env.hpp"
#include "session/switches.hpp"
#include "support/fixtures.hpp"

namespace zolvak::game {
namespace {

using zolvak::testing::PrintTo;
using zolvak::testing::ScopedEnv;

constexpr u32 kRoutine = 0x2804;  // IWRAM offset
constexpr u32 kFlags = 0xF424;    // EWRAM offsets from here on
constexpr u32 kResultCode = 0xF426;
constexpr u32 kExitByte = 0xF390;
constexpr u32 kController = 0xF4A8;
constexpr u32 kVariant = 0x3C28;
// A 4-aligned controller address well inside EWRAM.
constexpr u32 kControllerAt = 0x02012340;

// Little-endian halfword store into EWRAM.
void put16(core::Bus& bus, u32 offset, u16 v) {
    bus.ewram[offset] = static_cast<u8>(v);
    bus.ewram[offset + 1] = static_cast<u8>(v >> 8);
}
// Little-endian word store into any byte span, used for both IWRAM and EWRAM.
void put32(std::span<u8> bytes, u32 offset, u32 v) {
    for (u32 i = 0; i < 4; ++i) bytes[offset + i] = static_cast<u8>(v >> (8 * i));
}

// A running battle as the game's battle screen leaves it.
void start_battle(core::Bus& bus) {
    // Each refusal case below changes exactly one of these values, such as the routine 0x08025117
    // or flags without 0x0004.
    put32(bus.iwram, kRoutine, 0x08025115);
    // 0x0085 has bits 0, 2 and 7 set. Bit 2 marks the battle, and adding bit 3 (0x000C) makes a
    // result count as pending.
    put16(bus, kFlags, 0x0004 | 0x0081);
    put16(bus, kResultCode, 0);
    // A non-zero exit byte such as 8 counts as a battle already leaving.
    bus.ewram[kExitByte] = 0;
    put32(bus.ewram, kController, kControllerAt);
    // A non-zero variant. Variant 0 makes the write add bit 4.
    put16(bus, kVariant, 5);
}

struct RefusalCase {
    const char* name;
    core::ImageRelease release;
    bool code_words;
    std::optional<std::string> debug;
    void (*change)(core::Bus&);
    const char* error;
};

class DebugResultRefusals : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(DebugResultRefusals, LeaveMemoryUntouched) {
    const RefusalCase& c = GetParam();
    testing::ReleaseMachine m(c.release, c.code_words);
    core::Bus& bus = m.bus();
    start_battle(bus);
    if (c.change) c.change(bus);
    // The switch as the commands read it.
    ScopedEnv debug("QORV_DEBUG", c.debug);
    // Reads the switch through the same path the console commands use, so QORV_DEBUG must be
    // exactly "1".
    game::qorv_state(bus).switches.debug =
        game::carried_switches(session::console_switches()).debug;
    const auto ewram = bus.ewram;
    const Status result = debug_force_battle_result(bus);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error_text(), c.error);
    EXPECT_TRUE(bus.ewram == ewram);
    EXPECT_FALSE(game::qorv_state(bus).battle_result_flag);
}

constexpr auto B = core::ImageRelease::B;
constexpr const char* kDisabled = "debug disabled (QORV_DEBUG=1 required)";
constexpr const char* kUnsupported = "unsupported ROM or battle-result code";

// "", "0" and "11" are refused like an unset variable. The controller address must be 4-aligned
// and lie in EWRAM: 0x0203FE44 is refused although it is aligned, while 0x0203FE40 is accepted in
// `kWrites`.
const RefusalCase kRefusals[] = {
    {"debug_unset", B, true, std::nullopt, nullptr, kDisabled},
    {"debug_empty", B, true, "", nullptr, kDisabled},
    {"debug_zero", B, true, "0", nullptr, kDisabled},
    {"debug_eleven", B, true, "11", nullptr, kDisabled},
    {"release_a_in_battle", core::ImageRelease::A, true, "1", nullptr, kUnsupported},
    {"unknown_image", core::ImageRelease::Unsupported, true, "1", nullptr, kUnsupported},
    {"release_b_without_its_code", B, false, "1", nullptr, kUnsupported},
    {"other_main_routine", B, true, "1", [](core::Bus& b) { put32(b.iwram, kRoutine, 0x08025117); },
     "no active battle"},
    {"battle_bit_clear", B, true, "1", [](core::Bus& b) { put16(b, kFlags, 0x0081); },
     "no active battle"},
    {"battle_already_leaving", B, true, "1", [](core::Bus& b) { b.ewram[kExitByte] = 8; },
     "no active battle"},
    {"result_bit_set", B, true, "1", [](core::Bus& b) { put16(b, kFlags, 0x000C); },
     "battle result already pending"},
    {"result_code_set", B, true, "1", [](core::Bus& b) { put16(b, kResultCode, 2); },
     "battle result already pending"},
    {"controller_not_aligned", B, true, "1",
     [](core::Bus& b) { put32(b.ewram, kController, 0x02000002); }, "invalid battle controller"},
    {"controller_in_last_bytes", B, true, "1",
     [](core::Bus& b) { put32(b.ewram, kController, 0x0203FE44); }, "invalid battle controller"},
    {"controller_outside_ewram", B, true, "1",
     [](core::Bus& b) { put32(b.ewram, kController, 0x03000000); }, "invalid battle controller"},
};

INSTANTIATE_TEST_SUITE_P(States, DebugResultRefusals, ::testing::ValuesIn(kRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

struct WriteCase {
    const char* name;
    u16 variant;
    u32 controller;
    u16 flags_after;
};

class DebugResultWrites : public ::testing::TestWithParam<WriteCase> {};

TEST_P(DebugResultWrites, EndTheBattleOnce) {
    const WriteCase& c = GetParam();
    testing::ReleaseMachine m(B);
    core::Bus& bus = m.bus();
    game::qorv_state(bus).switches.debug = true;
    start_battle(bus);
    put16(bus, kVariant, c.variant);
    put32(bus.ewram, kController, c.controller);
    // Acting sets `battle_result_flag`, rewrites the flags and sets the result code to 1.
    ASSERT_TRUE(debug_force_battle_result(bus));
    EXPECT_TRUE(game::qorv_state(bus).battle_result_flag);
    EXPECT_EQ(core::load_le16(bus.ewram, kFlags), c.flags_after);
    EXPECT_EQ(core::load_le16(bus.ewram, kResultCode), 1);
    // The controller's offset into EWRAM. The fields written at +0xDC and +0xE0 are found from it.
    const u32 o = c.controller - 0x02000000;
    EXPECT_EQ(core::load_le32(bus.ewram, o + 0xDC), 0x0001006Au);
    EXPECT_EQ(core::load_le16(bus.ewram, o + 0xE0), 7);
    // The result now pends until the game's result screen has run.
    const Status again = debug_force_battle_result(bus);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error_text(), "battle result already pending");
}

// With variant 0 the write also sets bit 4, giving 0x000C | 0x0010 = 0x001C.
const WriteCase kWrites[] = {
    // 0x0085: bits 0 and 7 go (mask 0xFF76), bit 2 stays, bit 3 comes.
    {"variant_nonzero", 5, kControllerAt, 0x000C},
    {"variant_zero_adds_bit_4", 0, kControllerAt, 0x001C},
    {"controller_ending_at_ewram_end", 5, 0x0203FE40, 0x000C},
};

INSTANTIATE_TEST_SUITE_P(Battles, DebugResultWrites, ::testing::ValuesIn(kWrites),
                         [](const auto& info) { return std::string(info.param.name); });

// A loaded state comes from another timeline: a battle result asked for
// before it must not end the battle the state is in.
TEST(DebugResultLoad, ALoadedStateForgetsTheAskedResult) {
    // The state is saved before the flag is set, so loading it must bring back a clear flag.
    auto machine = core::Machine::create(zolvak::testing::image_with_ids({"SRAM_V"}));
    machine->bus.game_hooks = qorv_game_hooks();
    const std::vector<u8> state = core::save_state(*machine);
    qorv_state(machine->bus).battle_result_flag = true;
    ASSERT_TRUE(core::load_state(*machine, state).ok());
    EXPECT_FALSE(qorv_state(machine->bus).battle_result_flag);
}

}  // namespace
}  // namespace zolvak::game
