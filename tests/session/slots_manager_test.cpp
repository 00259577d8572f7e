// The save-slot manager: queued saves on the writer thread in order, per-slot
// status, refusals, failed writes, slot loads and the timed autosave.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <thread>

#include "app/run_binary.hpp"
#include "common/file.hpp"
#include "core/machine.hpp"
#include "core/state.hpp"
#include "named_case.hpp"
#include "session/autosave.hpp"
#include "session/slot_picker.hpp"

namespace zolvak::session {
namespace {
namespace fs = std::filesystem;
using testing::TempDir;
using zolvak::testing::PrintTo;
using namespace std::chrono_literals;

const std::string kKey = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

std::unique_ptr<core::Machine> machine(u8 fill = 0) {
    return core::Machine::create(std::vector<u8>(0x400, fill));
}

// Marks the machine so that two snapshots differ in a way a summary shows.
void mark(core::Machine& m, u8 level) {
    m.bus.ewram[0x89] = level;
    m.bus.frame.fill(level);
}

struct ManagerTest : ::testing::Test {
    TempDir dir;
    fs::path saves = dir.path() / "Saves";
    std::unique_ptr<core::Machine> m = machine();
    std::unique_ptr<AutosaveManager> manager =
        AutosaveManager::create(dir.path() / "game.sav", kKey, saves);
};

// The names the threads of this process carry.
std::vector<std::string> thread_names() {
    std::vector<std::string> names;
    for (const auto& task : fs::directory_iterator("/proc/self/task")) {
        if (auto comm = read_text_file(task.path() / "comm", 64)) names.push_back(*comm);
    }
    return names;
}

// The writer thread has no name of its own: "QuickSave" is the autosave
// slot's file, and a thread of that name reads as if it were one.
TEST_F(ManagerTest, WriterThreadKeepsTheProcessName) {
    const std::vector<std::string> names = thread_names();
    EXPECT_GE(names.size(), 2u) << "the writer thread runs";
    EXPECT_EQ(std::count(names.begin(), names.end(), "QuickSave\n"), 0);
}

TEST_F(ManagerTest, QueuedSavesAreWrittenInOrderAndReported) {
    mark(*m, 1);
    manager->take_snapshot(*m, 10);
    ASSERT_TRUE(manager->request_save(0).ok());
    EXPECT_EQ(manager->save_message, "SAVING");
    ASSERT_TRUE(manager->request_save(4).ok());
    const auto first = manager->snapshot()->state;
    mark(*m, 2);
    manager->take_snapshot(*m, 20);
    ASSERT_TRUE(manager->request_save(0).ok());
    ASSERT_TRUE(manager->request_save(1).ok());
    manager->shutdown();  // waits for all four writes

    EXPECT_EQ(check_save_file(saves / "Save1")->state, manager->snapshot()->state);
    EXPECT_EQ(*read_file(saves / "Save1.bak"),
              encode_save_file(first, std::vector<u16>(kPreviewPixels, 1)));
    EXPECT_EQ(check_save_file(saves / "Save5")->state, first);
    const auto slots = manager->slot_summaries();
    ASSERT_EQ(slots.size(), 3u);
    EXPECT_EQ(slots.at(0).level, 2);
    EXPECT_EQ(slots.at(1).level, 2);
    EXPECT_EQ(slots.at(4).level, 1);
    EXPECT_EQ(manager->slot_status(), (SlotStatus{SlotStatus::Kind::Saved, 2, {}}));

    manager->pending_menu_save = 2;
    manager->autosave_step(*m, false);
    EXPECT_EQ(manager->save_message, "SAVED");
    EXPECT_EQ(manager->load_pending, 2u);
    EXPECT_EQ(manager->slot_status(), SlotStatus{});

    // A second manager finds what the first wrote.
    manager = AutosaveManager::create(dir.path() / "game.sav", kKey, saves);
    EXPECT_EQ(manager->slot_summaries(), slots);
}

// The picker reads the slot summaries, "QuickSave" and the writer's status
// on every frame while the writer replaces them.
TEST_F(ManagerTest, PickerReadsWhileTheWriterReports) {
    manager->take_snapshot(*m, 1);
    constexpr u64 kSlots = 6;
    for (u64 i = 0; i < kSlots; ++i) ASSERT_TRUE(manager->request_save(i).ok());
    const auto t0 = AutosaveManager::Clock::now();
    manager->autosave_step(*m, false, t0);
    manager->autosave_step(*m, true, t0 + 5s);
    u64 saved = 0;
    for (int frame = 0; frame < 100'000 && manager->stored_slot_indices().size() < kSlots;
         ++frame) {
        const auto list = slot_list(*manager, true);
        const auto cards = gather_slot_cards(*manager, m->bus);
        EXPECT_GE(list.size(), 3u);
        EXPECT_EQ(cards.count(0), 1u);
        manager->autosave_step(*m, false, t0 + 6s);
        if (manager->save_message == "SAVED") ++saved;
        manager->save_message.reset();
    }
    manager->shutdown();
    manager->autosave_step(*m, false, t0 + 7s);
    EXPECT_EQ(manager->stored_slot_indices().size(), kSlots);
    EXPECT_TRUE(manager->quick_exists());
    EXPECT_GE(saved + (manager->save_message == "SAVED" ? 1 : 0), 1u);
}

TEST_F(ManagerTest, RefusedRequests) {
    EXPECT_EQ(manager->request_save(0).error_text(), "Return to the world map before saving");
    manager->take_snapshot(*m, 1);
    EXPECT_EQ(manager->request_save(kNoSlotIndex).error_text(), "Invalid save slot");
    manager->shutdown();
    EXPECT_EQ(manager->request_save(0).error_text(), "Save writer unavailable");
    manager->autosave_step(*m, true, AutosaveManager::Clock::now() + 1h);
    EXPECT_FALSE(fs::exists(saves / "QuickSave"));
}

TEST_F(ManagerTest, RequestPendingUntilSnapshotIsRetriedThere) {
    manager->pending_request = 2;
    manager->take_snapshot(*m, 5);
    EXPECT_FALSE(manager->pending_request);
    manager->shutdown();
    EXPECT_TRUE(fs::exists(saves / "Save3"));
}

TEST_F(ManagerTest, SaveRemovesDeletionMarker) {
    ASSERT_TRUE(write_file_atomic(saves / "Save3.deleted", std::vector<u8>{'d'}).ok());
    manager->take_snapshot(*m, 1);
    ASSERT_TRUE(manager->request_save(2).ok());
    manager->shutdown();
    EXPECT_FALSE(fs::exists(saves / "Save3.deleted"));
}

TEST_F(ManagerTest, FailedWriteIsReportedAndKeepsThePreviousFile) {
    mark(*m, 1);
    manager->take_snapshot(*m, 1);
    ASSERT_TRUE(manager->request_save(0).ok());
    manager->shutdown();
    const auto saved = *read_file(saves / "Save1");
    manager = AutosaveManager::create(dir.path() / "game.sav", kKey, saves);

    // The writer cannot keep the current file as the backup.
    fs::create_directory(saves / "Save1.bak");
    mark(*m, 2);
    manager->take_snapshot(*m, 2);
    ASSERT_TRUE(manager->request_save(0).ok());
    manager->pending_menu_save = 1;
    manager->shutdown();
    const SlotStatus status = manager->slot_status();
    ASSERT_EQ(status.kind, SlotStatus::Kind::Failed);
    EXPECT_NE(status.message.find("Save1.bak: "), std::string::npos) << status.message;
    manager->autosave_step(*m, false);
    EXPECT_EQ(manager->save_message, "Save failed: " + status.message);
    EXPECT_FALSE(manager->pending_menu_save);
    EXPECT_FALSE(manager->load_pending);
    EXPECT_EQ(*read_file(saves / "Save1"), saved);
    EXPECT_EQ(manager->slot_summaries().at(0).level, 1);
}

TEST_F(ManagerTest, LoadSlot) {
    mark(*m, 7);
    manager->take_snapshot(*m, 1);
    ASSERT_TRUE(manager->request_save(0).ok());
    manager->shutdown();
    const auto saved = core::save_state(*m);

    // A slot of another image leaves the machine and the manager alone.
    auto other = machine(0xFF);
    const auto other_before = core::save_state(*other);
    const Status refused = manager->load_slot(*other, 1);
    EXPECT_EQ(refused.error_text(), "state belongs to another ROM");
    EXPECT_EQ(core::save_state(*other), other_before);
    EXPECT_TRUE(manager->snapshot());

    EXPECT_EQ(manager->load_slot(*m, 9).error_text(),
              "No valid save: " + (saves / "Save9").string());

    auto fresh = machine();
    manager->battle_preview.assign(kPreviewPixels, 3);
    ASSERT_TRUE(manager->load_slot(*fresh, 1).ok());
    EXPECT_EQ(core::save_state(*fresh), saved);
    EXPECT_FALSE(manager->snapshot());
    EXPECT_EQ(manager->battle_preview, std::vector<u16>(kPreviewPixels, 7));
    EXPECT_FALSE(manager->save_message);
}

TEST_F(ManagerTest, AutosaveNeedsFiveSecondsOfDueFrames) {
    const auto t0 = AutosaveManager::Clock::now();
    manager->autosave_step(*m, false, t0);
    manager->autosave_step(*m, true, t0 + 4900ms);
    manager->autosave_step(*m, false, t0 + 4950ms);  // breaks the run
    manager->autosave_step(*m, true, t0 + 9900ms);
    manager->shutdown();
    EXPECT_FALSE(fs::exists(saves / "QuickSave"));

    manager = AutosaveManager::create(dir.path() / "game.sav", kKey, saves);
    mark(*m, 4);
    manager->autosave_step(*m, false, t0);
    manager->autosave_step(*m, true, t0 + 5s);
    manager->shutdown();
    EXPECT_TRUE(manager->quick_exists());
    EXPECT_EQ(manager->quick_summary()->level, 4);
    EXPECT_EQ(check_save_file(saves / "QuickSave")->state, core::save_state(*m));
}

// A failed "QuickSave" write stays readable for the window until a later
// one succeeds.
TEST_F(ManagerTest, FailedQuickSaveIsKeptUntilOneSucceeds) {
    fs::remove_all(saves);
    ASSERT_TRUE(write_file_atomic(saves, std::vector<u8>{1}).ok());
    const auto t0 = AutosaveManager::Clock::now();
    manager->autosave_step(*m, false, t0);
    manager->autosave_step(*m, true, t0 + 5s);
    // The writer's answer is awaited before the folder comes back.
    while (!manager->quick_failure()) std::this_thread::yield();
    const std::optional<std::string> failure = manager->quick_failure();
    EXPECT_NE(failure->find("(os error "), std::string::npos) << *failure;
    EXPECT_FALSE(manager->quick_exists());

    fs::remove(saves);
    fs::create_directory(saves);
    manager->autosave_step(*m, true, t0 + 10s);
    manager->shutdown();
    EXPECT_FALSE(manager->quick_failure());
    EXPECT_TRUE(manager->quick_exists());
}

TEST(AutosaveManagerStart, ImportsTheLegacyAutosaveOnce) {
    TempDir dir;
    auto m = machine();
    mark(*m, 9);
    const auto state = core::save_state(*m);
    const fs::path legacy = dir.path() / "game.0123456789ab.autosave.state";
    ASSERT_TRUE(write_file_atomic(legacy, state).ok());
    auto manager = AutosaveManager::create(dir.path() / "game.sav", kKey, dir.path() / "Saves");
    EXPECT_TRUE(manager->quick_exists());
    const auto quick = check_save_file(dir.path() / "Saves" / "QuickSave");
    ASSERT_TRUE(quick.ok());
    EXPECT_EQ(quick->state, state);
    EXPECT_EQ(quick->preview, std::vector<u16>(kPreviewPixels, 9));
    EXPECT_TRUE(fs::exists(legacy));
}

TEST(AutosaveManagerStart, UnusableSavesFolderFailsEachWrite) {
    TempDir dir;
    const fs::path blocker = dir.path() / "Saves";
    ASSERT_TRUE(write_file_atomic(blocker, std::vector<u8>{1}).ok());
    ::testing::internal::CaptureStderr();
    auto manager = AutosaveManager::create(dir.path() / "game.sav", kKey, blocker);
    // The line names the folder and carries the system's error number.
    EXPECT_THAT(::testing::internal::GetCapturedStderr(),
                ::testing::HasSubstr(fmt::format(
                    "QORV_SAVE directory_error=Not a directory (os error 20) folder={}\n",
                    blocker.string())));
    auto m = machine();
    manager->take_snapshot(*m, 1);
    ASSERT_TRUE(manager->request_save(0).ok());
    manager->shutdown();
    EXPECT_EQ(manager->slot_status().kind, SlotStatus::Kind::Failed);
    EXPECT_TRUE(manager->slot_summaries().empty());
}

// Slot files of the saves folder met at the start: one under two names
// (the other name another Saves folder's file, as a save pack's tar makes
// it), one marked read-only. A file under two names is said once when the
// manager starts (or, when it comes about during play, at the first write
// that meets it), naming the file; it is not read, no write replaces it or
// its backup, and the write's failure names it; a backup of QuickSave of
// that kind says QuickSave is off for the session and what brings it back.
// A file marked read-only is not said at the start and is read (and loads)
// as it is. A slot of that kind is left as it is: its writes fail, saying
// so once, naming it and what lets it be written. A backup of that kind
// only holds the version before: the writes replace it, keeping its mode.
struct SlotFileCase {
    const char* name;
    u64 slot;            // the slot written: 0 is "QuickSave", 1 "Save1"
    const char* file;    // the planted file
    bool during_play;    // planted after the manager started
    bool second_name;    // a hard link to the file elsewhere; else marked read-only
    bool said_at_start;  // a line names it when the manager starts
    bool slot_is_read;   // the slot is read, and loads
    bool written;        // the slot's writes succeed, replacing the planted file
};

const SlotFileCase kSlotFileCases[] = {
    {"QuickSaveUnderTwoNames", 0, "QuickSave", false, true, true, false, false},
    {"ReadOnlyQuickSave", 0, "QuickSave", false, false, false, true, false},
    {"QuickSaveBackupUnderTwoNames", 0, "QuickSave.bak", false, true, true, true, false},
    {"ReadOnlyQuickSaveBackup", 0, "QuickSave.bak", false, false, false, true, true},
    {"SaveOneUnderTwoNames", 1, "Save1", false, true, true, false, false},
    {"ReadOnlySaveOne", 1, "Save1", false, false, false, true, false},
    {"ReadOnlySaveOneBackup", 1, "Save1.bak", false, false, false, true, true},
    {"QuickSaveMarkedReadOnlyDuringPlay", 0, "QuickSave", true, false, false, true, false},
};

void plant(const SlotFileCase& c, const fs::path& file, const fs::path& elsewhere) {
    if (c.second_name) {
        fs::remove(file);
        fs::create_hard_link(elsewhere, file);
    } else {
        ::chmod(file.c_str(), 0444);
    }
}

// Why a write of the slot fails for the planted file `file`.
std::string write_error(const SlotFileCase& c, const fs::path& file) {
    return fmt::format(
        "{}: {}", file.string(),
        c.second_name ? "one file under 2 names (a hard link), which may be another game's save"
                      : "Permission denied (os error 13); it is left as it is: give this user "
                        "write permission on it to save to it");
}

// What the manager prints of the planted file `file`: at the start, or at
// the first failed write of its slot.
std::string said_of(const SlotFileCase& c, const fs::path& file) {
    const std::string error = write_error(c, file);
    if (!c.said_at_start) return fmt::format("QORV_STATE_SAVE error={}\n", error);
    if (file.filename() == "QuickSave.bak") {
        return fmt::format(
            "save: {}; this slot file is neither read nor replaced, so QuickSave is off for this "
            "session (each QuickSave keeps the one before it under this name); move it away to "
            "have QuickSave again\n",
            error);
    }
    return fmt::format("save: {}; this slot file is neither read nor replaced\n", error);
}

class SlotFileAtStart : public ::testing::TestWithParam<SlotFileCase> {};

TEST_P(SlotFileAtStart, IsReadAndReplacedAsTheRuleSays) {
    const SlotFileCase& c = GetParam();
    TempDir dir;
    const fs::path saves = dir.path() / "Saves";
    auto m = machine();
    mark(*m, 3);
    const std::vector<u8> found = encode_save_file(core::save_state(*m), {});
    fs::create_directories(saves);
    fs::create_directories(dir.path() / "Other");
    const fs::path name = c.slot == 0 ? fs::path("QuickSave") : fs::path("Save1");
    ASSERT_TRUE(write_file_atomic(saves / name, found).ok());
    ASSERT_TRUE(write_file_atomic(bak_path(saves / name), found).ok());
    const fs::path elsewhere = dir.path() / "Other" / c.file;
    ASSERT_TRUE(write_file_atomic(elsewhere, found).ok());
    const fs::path file = saves / c.file;
    if (!c.during_play) plant(c, file, elsewhere);

    ::testing::internal::CaptureStderr();
    auto manager = AutosaveManager::create(dir.path() / "game.sav", kKey, saves);
    if (c.during_play) plant(c, file, elsewhere);
    const bool read = c.slot == 0 ? manager->quick_exists() : manager->slot_summaries().contains(0);
    EXPECT_EQ(read, c.slot_is_read);
    if (c.slot_is_read) {
        mark(*m, 5);
        EXPECT_TRUE(manager->load_slot(*m, c.slot).ok());
        EXPECT_EQ(m->bus.ewram[0x89], 3) << "the slot was not loaded";
    }
    struct stat before {};
    ASSERT_EQ(::stat(file.c_str(), &before), 0);
    // Two writes of the slot, as two autosaves or two picker saves.
    mark(*m, 4);
    const std::vector<u8> state = core::save_state(*m);
    const auto t0 = AutosaveManager::Clock::now();
    manager->autosave_step(*m, false, t0);
    manager->take_snapshot(*m, 1);
    for (int i = 1; i <= 2; ++i) {
        if (c.slot == 0) {
            manager->autosave_step(*m, true, t0 + i * 5s);
        } else {
            ASSERT_TRUE(manager->request_save(c.slot - 1).ok());
        }
    }
    manager->shutdown();
    const std::string err = ::testing::internal::GetCapturedStderr();

    struct stat after {};
    ASSERT_EQ(::stat(file.c_str(), &after), 0);
    EXPECT_EQ(*read_file(elsewhere), found);
    EXPECT_EQ(after.st_mode, before.st_mode);
    if (c.written) {
        const std::string line = fmt::format("QORV_STATE_SAVE slot={} bytes={} path={}\n", c.slot,
                                             state.size(), (saves / name).string());
        EXPECT_EQ(err, line + line);
        EXPECT_EQ(after.st_nlink, 1u);
        // The second write kept the first one's version. (The content shows
        // the backup was replaced: a replacement may take the inode number
        // that the first write freed.)
        for (const fs::path& written : {file, saves / name}) {
            const auto read = check_save_file(written);
            ASSERT_TRUE(read.ok()) << read.error_text();
            EXPECT_EQ(read->state, state);
        }
        if (c.slot == 0) {
            EXPECT_EQ(manager->quick_failure(), std::nullopt);
        } else {
            EXPECT_EQ(manager->slot_status(), (SlotStatus{SlotStatus::Kind::Saved, c.slot, {}}));
        }
        return;
    }
    EXPECT_EQ(after.st_ino, before.st_ino) << "the file was replaced";
    EXPECT_EQ(after.st_nlink, before.st_nlink) << "the link was cut";
    EXPECT_EQ(*read_file(file), found);
    EXPECT_EQ(err, said_of(c, file));
    const std::string refusal = write_error(c, file);
    if (c.slot == 0) {
        EXPECT_EQ(manager->quick_failure(), refusal);
    } else {
        EXPECT_EQ(manager->slot_status(), (SlotStatus{SlotStatus::Kind::Failed, 0, refusal}));
    }
}

INSTANTIATE_TEST_SUITE_P(AutosaveManagerStart, SlotFileAtStart, ::testing::ValuesIn(kSlotFileCases),
                         [](const auto& info) { return std::string(info.param.name); });

// QuickSave is off while its backup is refused, even before there is a
// QuickSave to back up: the start line says so, and no write makes one.
TEST(AutosaveManagerStart, RefusedQuickSaveBackupKeepsTheFirstQuickSaveFromBeingWritten) {
    TempDir dir;
    const fs::path saves = dir.path() / "Saves";
    fs::create_directories(saves);
    fs::create_directories(dir.path() / "Other");
    auto m = machine();
    const fs::path elsewhere = dir.path() / "Other" / "QuickSave.bak";
    ASSERT_TRUE(write_file_atomic(elsewhere, encode_save_file(core::save_state(*m), {})).ok());
    fs::create_hard_link(elsewhere, saves / "QuickSave.bak");

    ::testing::internal::CaptureStderr();
    auto manager = AutosaveManager::create(dir.path() / "game.sav", kKey, saves);
    const auto t0 = AutosaveManager::Clock::now();
    manager->autosave_step(*m, false, t0);
    manager->autosave_step(*m, true, t0 + 5s);
    manager->shutdown();
    const std::string err = ::testing::internal::GetCapturedStderr();

    EXPECT_THAT(err, ::testing::HasSubstr("so QuickSave is off for this session"));
    EXPECT_FALSE(fs::exists(saves / "QuickSave")) << err;
    EXPECT_FALSE(manager->quick_exists());
    EXPECT_EQ(manager->quick_failure(),
              fmt::format("{}: one file under 2 names (a hard link), which may be another game's "
                          "save",
                          (saves / "QuickSave.bak").string()));
}

}  // namespace
}  // namespace zolvak::session
