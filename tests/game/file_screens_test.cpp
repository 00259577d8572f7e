// The game's file screens driven through a fixture image whose routines sit
// at the game's file-screen addresses: the game's load and save of its own
// files with every refusal, a routine that never returns, and one that is
// already at its return address.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "game/file_screen_fixture.hpp"
#include "game/qorv_addresses.hpp"
#include "game/qorv_file_screens.hpp"
#include "game/qorv_state.hpp"

namespace zolvak::game {
namespace {
using testing::game_header;
using testing::kFixtureLog;
using testing::kHangSwitch;
using testing::kRefuseSwitch;
using testing::kSelector;

// Each test gets its own machine on the file_screens.gba fixture, recognised as release B, so
// guest memory and the fixture's call counter start fresh.
class FixtureScreens : public testing::FileScreenMachine {
protected:
    FixtureScreens() : FileScreenMachine(testing::fixture_image("file_screens.gba")) {}
};

// One row of the manual save/load table: routine and state go to show, index is the zero-based
// file passed to manual_save_load, and arrange runs after the header is placed and before the
// call, to break one precondition.
struct ManualCase {
    const char* name;
    u32 routine;
    u8 state;
    // The printed slot is one more than this index: index 0 prints slot=1, index 1 prints slot=2.
    u64 index;
    std::function<void(testing::FileScreenMachine&, core::Bus&)> arrange;
    const char* error;  // empty: ok
    const char* line;   // the QORV_MANUAL line, empty: none
};

void nothing(testing::FileScreenMachine&, core::Bus&) {}

// In the two successful rows the printed state is one above the shown one (11 to 12, 8 to 9); the
// refusal row prints state=11 because the refuse switch leaves the state byte as it was, yet the
// call still returns an error.
const ManualCase kManualCases[] = {
    {"LoadFileOne", kLoadScreen, 11, 0, nothing, "", "QORV_MANUAL_LOAD slot=1 state=12 next=42"},
    {"SaveFileTwo", kSaveScreen, 8, 1, nothing, "", "QORV_MANUAL_SAVE slot=2 state=9 next=43"},
    {"ThirdFile", kLoadScreen, 11, 2, nothing, "File selector is not ready", ""},
    {"LoadScreenNotReady", kLoadScreen, 8, 0, nothing, "File selector is not ready", ""},
    {"SaveScreenNotReady", kSaveScreen, 11, 0, nothing, "File selector is not ready", ""},
    {"OtherScreen", kWorldMapScreen, 11, 0, nothing, "File selector is not ready", ""},
    {"OtherRelease", kLoadScreen, 11, 0,
     [](auto&, core::Bus& bus) { qorv_state(bus).movement.release_b = 0; },
     "File selector is not ready", ""},
    {"SelectorOutsideEwram", kLoadScreen, 11, 0,
     [](auto&, core::Bus& bus) { bus.iwram[kFileSelectorWord - core::kIwramBase + 3] = 0x01; },
     "Invalid save manager", ""},
    {"SelectorPastEwramEnd", kLoadScreen, 11, 0,
     [](auto&, core::Bus& bus) {
         // A selector address whose record would reach one byte beyond the end of EWRAM (late +
         // kSelectorEnd = kEwramBase + kEwramSize + 1), which fails as no save data rather than as
         // an invalid manager.
         const u32 late = core::kEwramBase + core::kEwramSize - kSelectorEnd + 1;
         for (u32 i = 0; i < 4; ++i) {
             bus.iwram[kFileSelectorWord - core::kIwramBase + i] = static_cast<u8>(late >> (8 * i));
         }
     },
     "This file has no save data", ""},
    // Checked before the image is: a missing header wins over a foreign routine.
    {"LoadOfAnEmptyFile", kLoadScreen, 11, 1, [](auto&, core::Bus& bus) { bus.rom[0x13E9DC] ^= 1; },
     "This file has no save data", ""},
    {"ForeignLoadRoutine", kLoadScreen, 11, 0,
     [](auto&, core::Bus& bus) { bus.rom[0x13E9E0] ^= 1; }, "Unsupported load handler", ""},
    {"ForeignSaveRoutine", kSaveScreen, 8, 0, [](auto&, core::Bus& bus) { bus.rom[0x13D7E6] ^= 1; },
     "Unsupported load handler", ""},
    {"GameRefusesTheFile", kLoadScreen, 11, 0,
     [](auto&, core::Bus& bus) { bus.ewram[kRefuseSwitch - core::kEwramBase] = 1; },
     "The game rejected this save", "QORV_MANUAL_LOAD slot=1 state=11 next=0"},
};

class ManualSaveLoad : public FixtureScreens, public ::testing::WithParamInterface<ManualCase> {};

TEST_P(ManualSaveLoad, DrivesTheGameOrRefuses) {
    const ManualCase& c = GetParam();
    show(c.routine, c.state);
    // Only file 0 gets a header, so a load of index 1 fails as an empty file while the save of
    // index 1 still succeeds.
    put_header(0, game_header("Ayla", 3, 1, 2));
    c.arrange(*this, bus());
    // Taken after arrange, so failing rows can prove the fixture routine was never entered.
    const u8 calls_before = calls();
    Status result;
    const std::string err = captured([&] { result = manual_save_load(*machine, c.index); });
    EXPECT_EQ(result.ok() ? "" : result.error_text(), c.error);
    if (*c.line == '\0') {
        EXPECT_EQ(err, "");
        EXPECT_EQ(calls(), calls_before) << "the routine ran";
        return;
    }
    EXPECT_EQ(err, std::string(c.line) + "\n");
    EXPECT_EQ(ewram8(kSelector + kSelectorFileChoice), c.index);
    // The fixture records at kFixtureLog + 1 the input it saw; 1 is expected in every row that
    // prints a line.
    EXPECT_EQ(ewram8(kFixtureLog + 1), 1) << "input value seen by the routine";
}

INSTANTIATE_TEST_SUITE_P(Cases, ManualSaveLoad, ::testing::ValuesIn(kManualCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FixtureScreens, LoopingRoutineIsCutOffWithScratchAndInputRestored) {
    show(kLoadScreen, 11);
    put_header(0, game_header("Ayla", 3, 1, 2));
    ewram8(kHangSwitch) = 1;
    // A byte pattern (i * 13, truncated) across IWRAM offsets 0x7000 to 0x73FF, so any scratch
    // byte left changed by the cut-off run breaks the equality below.
    for (u32 i = 0; i < 0x400; ++i) bus().iwram[0x7000 + i] = static_cast<u8>(i * 13);
    const std::vector<u8> scratch(bus().iwram.begin() + 0x7000, bus().iwram.begin() + 0x7400);
    iwram32(0x03000000, 0xBEEF1234);
    iwram32(0x03000004, 0x5555AAAA);
    const core::Cpu cpu = machine->cpu;

    Status result;
    const std::string err = captured([&] { result = manual_save_load(*machine, 0); });
    // The hang switch makes the routine never return; the call gives up with this error and prints
    // nothing.
    EXPECT_EQ(result.error_text(), "Load confirmation did not return");
    EXPECT_EQ(err, "");
    EXPECT_EQ(std::vector<u8>(bus().iwram.begin() + 0x7000, bus().iwram.begin() + 0x7400), scratch);
    EXPECT_EQ(iwram32(0x03000000), 0xBEEF1234u);
    EXPECT_EQ(iwram32(0x03000004), 0x5555AAAAu) << "the word beside the input is restored too";
    EXPECT_EQ(std::memcmp(&machine->cpu, &cpu, sizeof cpu), 0) << "the machine's CPU moved";
    EXPECT_EQ(calls(), 1);
}

// A screen routine word pointing into IWRAM instead of at a fixture routine: run_screen_handler
// succeeds and the fixture's counter stays at 0.
TEST_F(FixtureScreens, RoutineAlreadyAtItsReturnAddressReturnsAtOnce) {
    show(0x03007001, 11);
    EXPECT_TRUE(run_screen_handler(*machine, 1).ok());
    EXPECT_EQ(calls(), 0);
}

}  // namespace
}  // namespace zolvak::game
