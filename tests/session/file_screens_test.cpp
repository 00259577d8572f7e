// The save slots on the game's file screens, driven through a fixture image
// whose routines sit at the game's file-screen addresses: the load screen's
// entry step, the game's files marked present by slot files, and the
// retirement of the cartridge save.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <functional>

#include "core/state.hpp"
#include "file_screen_fixture.hpp"
#include "game/qorv_addresses.hpp"
#include "game/qorv_state.hpp"
#include "session/save_location.hpp"
#include "session/save_slots.hpp"

namespace zolvak::session {
namespace {
namespace fs = std::filesystem;
using testing::game_header;
using ::testing::HasSubstr;
using testing::kSelector;

using game::testing::kHangSwitch;

class FixtureScreens : public testing::FileScreenTest {
protected:
    // The image's routines sit at the file-screen addresses; SetUp then creates the manager over
    // the empty Saves folder.
    FixtureScreens() : FileScreenTest(testing::fixture_image("file_screens.gba")) {}
};

TEST_F(FixtureScreens, EntryStepPassesOneThenTwoAndStartsAgainAfterLeaving) {
    // No slot file: only the game's own presence bits let the entry step run.
    show(game::kLoadScreen, 4);
    std::string err = captured([&] { manager->poll_save_entry(*machine); });
    EXPECT_EQ(err, "");
    EXPECT_EQ(calls(), 0);

    // With a presence bit set, the entry step runs on the next poll and reports each step as an
    // edge with the screen state it left.
    ewram8(kSelector + game::kSelectorPresenceBits) = 1;
    err = captured([&] { manager->poll_save_entry(*machine); });
    EXPECT_EQ(err, "QORV_SAVE_ENTRY edge=1 state=4\n");
    EXPECT_EQ(ewram8(kSelector + game::kSelectorFileChoice), 1);
    err = captured([&] { manager->poll_save_entry(*machine); });
    EXPECT_EQ(err, "QORV_SAVE_ENTRY edge=2 state=5\n");

    // One poll on another screen ends the entry, so coming back to the load screen starts again
    // from edge 1.
    show(game::kWorldMapScreen, 4);
    manager->poll_save_entry(*machine);
    show(game::kLoadScreen, 4);
    err = captured([&] { manager->poll_save_entry(*machine); });
    EXPECT_EQ(err, "QORV_SAVE_ENTRY edge=1 state=4\n");
}

TEST_F(FixtureScreens, SlotFilesMarkTheGamesFilesPresent) {
    auto other = core::Machine::create(std::vector<u8>(0x400, 0));
    ASSERT_TRUE(write_atomic(saves / "Save4", encode_save_file(core::save_state(*other), {})).ok());
    // Created again after Save4 is written, so the manager starts with that slot file already in
    // the folder.
    manager = AutosaveManager::create(dir.path() / "game.sav", testing::kImageKey, saves);
    show(game::kLoadScreen, 11);
    manager->poll_save_entry(*machine);
    // Only the low two presence bits are checked; the image leaves any higher bits unchecked.
    EXPECT_EQ(ewram8(kSelector + game::kSelectorPresenceBits) & 3, 3);
}

TEST_F(FixtureScreens, HungEntryStepIsNotRetriedEveryFrame) {
    show(game::kLoadScreen, 4);
    ewram8(kSelector + game::kSelectorPresenceBits) = 1;
    // The hang switch keeps the load confirmation from returning, so the entry step fails.
    ewram8(kHangSwitch) = 1;
    const std::string err = captured([&] {
        for (int frame = 0; frame < 10; ++frame) manager->poll_save_entry(*machine);
    });
    EXPECT_EQ(err, "QORV_SAVE_ENTRY error=Load confirmation did not return\n");
    // Ten polls make a single call: a failed step is not retried while the screen stays in the
    // same state.
    EXPECT_EQ(calls(), 1);

    // Once the screen has moved on, a new entry step is tried; the same
    // failure is not printed again.
    state_byte() = 6;
    manager->poll_save_entry(*machine);
    // A poll in state 6 counts as leaving, so back in state 4 one new call is made, but its
    // failure prints nothing.
    state_byte() = 4;
    const std::string again = captured([&] {
        for (int frame = 0; frame < 10; ++frame) manager->poll_save_entry(*machine);
    });
    EXPECT_EQ(again, "");
    EXPECT_EQ(calls(), 2);
}

// ---- Retiring the cartridge save ----------------------------------------------

struct ArchiveCase {
    const char* name;
    std::vector<u8> files_in_save;     // game file numbers held by the cartridge save
    std::array<const char*, 2> slots;  // "Save1", "Save2": "valid", "corrupt" or ""
    // Whether the cartridge save is expected to be moved to its backup path.
    bool archived;
};

// A save is archived only when each game file it holds has a valid slot file; with no file or a
// file number of 2 it stays.
const ArchiveCase kArchiveCases[] = {
    {"BothFilesBothSlots", {0, 1}, {"valid", "valid"}, true},
    {"BothFilesOnlyFirstSlot", {0, 1}, {"valid", ""}, false},
    {"BothFilesSecondSlotCorrupt", {0, 1}, {"valid", "corrupt"}, false},
    {"OnlySecondFile", {1}, {"", "valid"}, true},
    {"NoGameFile", {}, {"valid", "valid"}, false},
    {"FileNumberOutOfRange", {2}, {"valid", "valid"}, false},
};

class ArchiveLegacySave : public ::testing::TestWithParam<ArchiveCase> {};

TEST_P(ArchiveLegacySave, OnlyOnceEveryFileIsAValidSlot) {
    const ArchiveCase& c = GetParam();
    ::zolvak::testing::TempDir dir;
    const fs::path cart = dir.path() / "game.sav";
    const fs::path saves = dir.path() / "Saves";
    fs::create_directories(saves);
    // The save is filled with 0xFF and the i-th header is put at 0x100 + 0x1000 * i, so a second
    // header starts at 0x1100.
    std::vector<u8> save(0x8000, 0xFF);
    for (std::size_t i = 0; i < c.files_in_save.size(); ++i) {
        const auto header = game_header("Ayla", 1, 0, 0, c.files_in_save[i]);
        std::copy(header.begin(), header.end(), save.begin() + 0x100 + 0x1000 * i);
    }
    ASSERT_TRUE(write_file_atomic(cart, save).ok());
    auto m = core::Machine::create(std::vector<u8>(0x400, 0));
    auto slot_file = encode_save_file(core::save_state(*m), {});
    for (std::size_t i = 0; i < 2; ++i) {
        const std::string kind = c.slots[i];
        if (kind.empty()) continue;
        std::vector<u8> bytes = slot_file;
        // Flipping one bit of the last byte gives a corrupt slot file of the same length.
        if (kind == "corrupt") bytes.back() ^= 1;
        // Slots are numbered from 1, so index 0 writes Save1 and index 1 writes Save2.
        ASSERT_TRUE(write_file_atomic(slot_path(saves, i + 1), bytes).ok());
    }

    ::testing::internal::CaptureStderr();
    archive_legacy_save(cart, saves / "QuickSave");
    const std::string err = ::testing::internal::GetCapturedStderr();
    const fs::path archive = legacy_backup_path(cart);
    EXPECT_EQ(fs::exists(archive), c.archived);
    EXPECT_EQ(fs::exists(cart), !c.archived);
    // An archive prints one line with the backup's path; a save that stays prints nothing.
    EXPECT_EQ(err, c.archived ? "QORV_IMPORT archived=" + archive.string() + "\n" : "");
}

INSTANTIATE_TEST_SUITE_P(Cases, ArchiveLegacySave, ::testing::ValuesIn(kArchiveCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ArchiveLegacySaveByWriter, SecondSlotWrittenRetiresTheCartridgeSave) {
    ::zolvak::testing::TempDir dir;
    const fs::path cart = dir.path() / "game.sav";
    // Zero-filled, with the headers for files 0 and 1 at 0 and 0x2000.
    std::vector<u8> save(0x8000, 0);
    for (u8 file : {0, 1}) {
        const auto header = game_header("Ayla", 1, 0, 0, file);
        std::copy(header.begin(), header.end(), save.begin() + 0x2000 * file);
    }
    ASSERT_TRUE(write_file_atomic(cart, save).ok());
    auto m = core::Machine::create(std::vector<u8>(0x400, 0));
    auto manager = AutosaveManager::create(cart, testing::kImageKey, dir.path() / "Saves");
    manager->take_snapshot(*m, 1);
    // Slot 0 is Save1; one written slot out of two must leave the cartridge save where it is.
    ASSERT_TRUE(manager->request_save(0).ok());
    manager->shutdown();
    EXPECT_TRUE(fs::exists(cart)) << "archived with only Save1 written";

    manager = AutosaveManager::create(cart, testing::kImageKey, dir.path() / "Saves");
    manager->take_snapshot(*m, 2);
    ASSERT_TRUE(manager->request_save(1).ok());
    manager->shutdown();
    EXPECT_FALSE(fs::exists(cart));
    // The backup holds exactly the bytes the cartridge save had before it was retired.
    EXPECT_EQ(*read_file(legacy_backup_path(cart)), save);
}

}  // namespace
}  // namespace zolvak::session
