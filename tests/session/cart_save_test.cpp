// Write-back of the cartridge's backup memory: when a copy is handed to the
// writer, and the writer's file handling of it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/digest.hpp"
#include "common/file.hpp"
#include "session/autosave.hpp"
#include "session/cart_save.hpp"
#include "session/input_recorder.hpp"
#include "session/save_slots.hpp"
#include "session/slot_picker_draw.hpp"
#include "support/fixtures.hpp"

namespace zolvak::session {
namespace {
namespace fs = std::filesystem;
using Clock = CartSaveWriteBack::Clock;
using std::chrono::milliseconds;

// Backup contents by letter: the same letter is the same bytes.
std::vector<u8> memory(char which) {
    return std::vector<u8>(1024, static_cast<u8>(which));
}

struct WriteBackCase {
    const char* name;
    bool enabled;
    // The backup memory at each frame, one frame every 100 ms; '.' ends
    // the session (flush); 'X' fills the disk, 'O' frees it again.
    std::string frames;
    std::string written;  // letters that reached the disk, in order
    std::optional<std::string> failure_at_end = std::nullopt;
};

// The writer as the session sees it: jobs are written between frames, and
// its answers come back before the next frame.
struct FakeWriter {
    bool disk_full = false;
    std::string on_disk;
    std::vector<CartWriteOutcome> outcomes;

    bool write(const std::vector<u8>& bytes, u64 fingerprint) {
        if (disk_full) {
            outcomes.push_back({fingerprint, "No space left on device (os error 28)"});
        } else {
            on_disk += static_cast<char>(bytes.front());
            outcomes.push_back({fingerprint, std::nullopt});
        }
        return true;
    }
    void answer(CartSaveWriteBack& write_back) {
        for (const CartWriteOutcome& outcome : std::exchange(outcomes, {})) {
            write_back.confirmed(outcome);
        }
    }
};

class CartWriteBackTest : public ::testing::TestWithParam<WriteBackCase> {};

TEST_P(CartWriteBackTest, CountsOnlyConfirmedWrites) {
    const WriteBackCase& c = GetParam();
    FakeWriter writer;
    Clock::time_point now{};
    CartSaveWriteBack write_back(
        memory('a'), c.enabled,
        [&](std::vector<u8> bytes, u64 fingerprint) { return writer.write(bytes, fingerprint); },
        now);
    char last = 'a';
    for (const char frame : c.frames) {
        if (frame == 'X' || frame == 'O') {
            writer.disk_full = frame == 'X';
            continue;
        }
        if (frame == '.') {
            write_back.flush(memory(last));
        } else {
            now += milliseconds(100);
            last = frame;
            write_back.frame(memory(frame), now);
        }
        writer.answer(write_back);
    }
    EXPECT_EQ(writer.on_disk, c.written);
    EXPECT_EQ(write_back.failure(), c.failure_at_end);
}

const std::string kDiskFull = "No space left on device (os error 28)";

INSTANTIATE_TEST_SUITE_P(
    CartSave, CartWriteBackTest,
    ::testing::Values(
        WriteBackCase{"UnchangedNeverWrites", true, std::string(50, 'a') + ".", ""},
        // Changed before the first check at 1 s, still the same at 2 s.
        WriteBackCase{"ChangedThenSettledForASecond", true,
                      std::string(5, 'a') + std::string(20, 'b'), "b"},
        WriteBackCase{"WrittenOnlyOnceWhileUnchanged", true,
                      std::string(5, 'a') + std::string(60, 'b'), "b"},
        // Different at every check: never written while play goes on.
        WriteBackCase{"StillChangingWaits", true,
                      std::string(10, 'b') + std::string(10, 'c') + std::string(10, 'd') +
                          std::string(9, 'e'),
                      ""},
        WriteBackCase{"ExitWritesWhatIsNotWrittenYet", true, std::string(12, 'b') + ".", "b"},
        WriteBackCase{"ExitAfterAWriteWritesNothingMore", true, std::string(30, 'b') + ".", "b"},
        WriteBackCase{"BackToTheWrittenBytesIsNoChange", true,
                      std::string(25, 'b') + std::string(25, 'a') + ".", "ba"},
        WriteBackCase{"OffNeverWrites", false, std::string(5, 'a') + std::string(30, 'b') + ".",
                      ""},
        // A failed write is tried again at the following checks, and the
        // failure shows until one succeeds.
        WriteBackCase{"FullDiskRetriedAtTheNextCheck", true,
                      "X" + std::string(5, 'a') + std::string(40, 'b') + "O" + std::string(10, 'b'),
                      "b"},
        WriteBackCase{"FullDiskRetriedAtTheSessionEnd", true,
                      "X" + std::string(5, 'a') + std::string(25, 'b') + "O.", "b"},
        WriteBackCase{"FullDiskUntilTheEndStaysShown", true,
                      "X" + std::string(5, 'a') + std::string(25, 'b') + ".", "", kDiskFull},
        // Back to the bytes on disk: nothing is owed, nothing is shown.
        WriteBackCase{"FullDiskThenBackToTheWrittenBytes", true,
                      "X" + std::string(5, 'a') + std::string(25, 'b') + std::string(30, 'a'), ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CartSave, WriterThatIsGoneIsAFailure) {
    Clock::time_point now{};
    CartSaveWriteBack write_back(
        memory('a'), true, [](std::vector<u8>, u64) { return false; }, now);
    write_back.flush(memory('b'));
    EXPECT_EQ(write_back.failure(), std::string(kWriterGone));
}

TEST(CartSave, TitleShowsEachFailedSave) {
    EXPECT_EQ(title_with_save_failures("QORVZolvak", std::nullopt, std::nullopt), "QORVZolvak");
    EXPECT_EQ(title_with_save_failures("QORVZolvak", kDiskFull, std::nullopt),
              "QORVZolvak · GAME SAVE NOT WRITTEN: " + kDiskFull);
    EXPECT_EQ(title_with_save_failures("QORVZolvak", std::nullopt, kDiskFull),
              "QORVZolvak · QuickSave not written: " + kDiskFull);
}

class TempFolder {
public:
    TempFolder()
        : path_(fs::temp_directory_path() / fmt::format("zolvak-cartsave-{}", ::getpid())) {
        fs::remove_all(path_);
        fs::create_directories(path_);
    }
    ~TempFolder() { fs::remove_all(path_); }
    fs::path operator/(std::string_view name) const { return path_ / name; }

private:
    fs::path path_;
};

TEST(CartSave, WriterReplacesTheSaveAndKeepsThePreviousCopy) {
    TempFolder dir;
    const fs::path save = dir / "game.sav";
    ASSERT_TRUE(write_file_atomic(save, memory('a')));
    auto manager = AutosaveManager::create(save, std::string(64, '0'), dir / "Saves");
    ASSERT_TRUE(manager->request_cart_save(save, memory('b'), 1));
    ASSERT_TRUE(manager->request_cart_save(save, memory('c'), 2));
    manager->shutdown();
    EXPECT_EQ(*read_file(save), memory('c'));
    EXPECT_EQ(*read_file(dir / "game.sav.bak"), memory('b'));
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir / "")) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Saves", "game.sav", "game.sav.bak"}));
    const std::vector<CartWriteOutcome> outcomes = manager->take_cart_outcomes();
    ASSERT_EQ(outcomes.size(), 2u);
    EXPECT_EQ(outcomes[0].fingerprint, 1u);
    EXPECT_EQ(outcomes[1].fingerprint, 2u);
    EXPECT_FALSE(outcomes[0].error || outcomes[1].error);
    // After the writer has drained nothing more is taken.
    EXPECT_FALSE(manager->request_cart_save(save, memory('d'), 3));
}

// A real write on a full disk is reported as failed, keeps the old save and
// leaves no temporary file; once there is room the same bytes are written.
TEST(CartSave, WriterReportsAFullDisk) {
    TempFolder dir;
    const fs::path save = dir / "game.sav";
    ASSERT_TRUE(write_file_atomic(save, std::vector<u8>(16, 0x42)));
    std::vector<CartWriteOutcome> outcomes;
    {
        testing::FileSizeLimit full(512);
        auto manager = AutosaveManager::create(save, std::string(64, '0'), dir / "Saves");
        ASSERT_TRUE(manager->request_cart_save(save, memory('C'), 7));
        manager->shutdown();
        outcomes = manager->take_cart_outcomes();
    }
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(outcomes[0].fingerprint, 7u);
    ASSERT_TRUE(outcomes[0].error);
    EXPECT_NE(outcomes[0].error->find("(os error 27)"), std::string::npos) << *outcomes[0].error;
    EXPECT_EQ(*read_file(save), std::vector<u8>(16, 0x42));
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir / "")) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Saves", "game.sav"}));

    auto manager = AutosaveManager::create(save, std::string(64, '0'), dir / "Saves");
    ASSERT_TRUE(manager->request_cart_save(save, memory('C'), 7));
    manager->shutdown();
    outcomes = manager->take_cart_outcomes();
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_FALSE(outcomes[0].error);
    EXPECT_EQ(*read_file(save), memory('C'));
}

// A slot file far beyond the largest valid size is refused without being
// read (a sparse 4 GiB file would otherwise fill memory).
TEST(SlotFiles, OversizedSlotIsRefusedUnread) {
    TempFolder dir;
    const fs::path slot = dir / "Save1";
    std::ofstream(slot).put('Q');
    fs::resize_file(slot, u64{4} << 30);
    const auto contents = check_save_file(slot);
    ASSERT_FALSE(contents.ok());
    EXPECT_EQ(contents.error_text(), "No valid save: " + slot.string());
}

// ---- Input recording ------------------------------------------------------

TEST(InputRecording, WritesChangesOnlyWithMouseLinesFirst) {
    TempFolder dir;
    const fs::path path = dir / "keys.txt";
    {
        auto recorder = InputRecorder::create(path);
        ASSERT_TRUE(recorder.ok()) << recorder.error_text();
        recorder->keys(0, 0x3FF);  // nothing pressed: nothing written
        recorder->keys(120, 0x3FE);
        recorder->keys(121, 0x3FE);
        recorder->mouse(123, 300);
        recorder->keys(123, 0x3FF);
        recorder->keys(124, 0x07F);
    }
    EXPECT_EQ(*read_text_file(path), "gba-input v1\n120 3fe\n123 mouse:300\n123 3ff\n124 07f\n");
}

TEST(InputRecording, CreationErrorNamesThePath) {
    const auto recorder = InputRecorder::create("/nonexistent/zolvak/keys.txt");
    ASSERT_FALSE(recorder.ok());
    EXPECT_EQ(recorder.error_text(),
              "/nonexistent/zolvak/keys.txt: No such file or directory (os error 2)");
}

// What may stand at the recording's path when the session starts: the file
// a link names, or a FIFO, is refused and left as it was.
struct RecordingPathCase {
    const char* name;
    void (*plant)(const fs::path& at, const fs::path& players_file);
    const char* error;  // after "{path}: "
};

const RecordingPathCase kRecordingPaths[] = {
    {"LinkToAPlayersFile",
     [](const fs::path& at, const fs::path& players_file) { fs::create_symlink(players_file, at); },
     "a symbolic link; nothing is written through it"},
    {"LinkToNothingYet",
     [](const fs::path& at, const fs::path& players_file) {
         fs::create_symlink(players_file.parent_path() / "new-file", at);
     },
     "a symbolic link; nothing is written through it"},
    {"Fifo", [](const fs::path& at, const fs::path&) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); },
     "not a regular file"},
};

class RecordingPathTest : public ::testing::TestWithParam<RecordingPathCase> {};

TEST_P(RecordingPathTest, IsRefusedAndLeftAlone) {
    TempFolder dir;
    fs::create_directory(dir / "home");
    const fs::path players_file = dir / "home" / "authorized_keys";
    const std::string_view kept = "ssh-ed25519 AAAA player@host\n";
    ASSERT_TRUE(write_text_atomic(players_file, kept).ok());
    const fs::path path = dir / "keys.txt";
    GetParam().plant(path, players_file);

    const auto recorder = InputRecorder::create(path);
    ASSERT_FALSE(recorder.ok());
    EXPECT_EQ(recorder.error_text(), path.string() + ": " + GetParam().error);
    EXPECT_EQ(*read_text_file(players_file), kept);
    EXPECT_FALSE(fs::exists(dir / "home" / "new-file"));
}

INSTANTIATE_TEST_SUITE_P(InputRecording, RecordingPathTest, ::testing::ValuesIn(kRecordingPaths),
                         [](const auto& info) { return std::string(info.param.name); });

// The failed-save notice is broken between words into rows that fit.
struct WrapCase {
    const char* name;
    std::string line;
    std::size_t columns;
    std::vector<std::string> rows;
};

class NoticeWrapTest : public ::testing::TestWithParam<WrapCase> {};

TEST_P(NoticeWrapTest, RowsFitAndKeepEveryWord) {
    const WrapCase& c = GetParam();
    EXPECT_EQ(wrap_notice_line(c.line, c.columns), c.rows);
}

INSTANTIATE_TEST_SUITE_P(
    SaveNotice, NoticeWrapTest,
    ::testing::Values(
        WrapCase{"FitsInOneRow", "GAME SAVE NOT WRITTEN: X", 40, {"GAME SAVE NOT WRITTEN: X"}},
        WrapCase{"BreaksBetweenWords",
                 "GAME SAVE NOT WRITTEN: PERMISSION DENIED (OS ERROR 13)",
                 46,
                 {"GAME SAVE NOT WRITTEN: PERMISSION DENIED (OS", "ERROR 13)"}},
        WrapCase{"ExactWidthStaysOneRow", "AB CD", 5, {"AB CD"}},
        WrapCase{
            "LongWordIsCut", "SAVE /A/VERY/LONG/PATH", 8, {"SAVE", "/A/VERY/", "LONG/PAT", "H"}},
        WrapCase{"SpacesCollapseAtBreaks", "AAAA  BBBB", 4, {"AAAA", "BBBB"}},
        WrapCase{"EmptyLineIsOneEmptyRow", "", 10, {""}}),
    [](const auto& info) { return std::string(info.param.name); });

// At 1920 x 1080 the 16:9 stage is 284 pixels wide: the notice's band stays
// inside the picture and every letter of the reason is drawn.
TEST(SaveNotice, WholeTextInsideTheShownPicture) {
    constexpr std::size_t kWidth = 284;
    constexpr std::size_t kHeight = 160;
    constexpr u16 kGround = 0x1234;
    static constexpr u16 kWhite = 0x7FFF;
    const std::vector<std::string> lines =
        save_notice_lines(std::string("Permission denied (os error 13)"), std::nullopt);
    ASSERT_EQ(lines.size(), 1u);
    std::vector<u16> picture(kWidth * kHeight, kGround);
    draw_save_notice(picture, kWidth, kHeight, 2, 2, kWidth - 4, lines);

    // The letters of the whole line, drawn on one row wide enough for them.
    const std::size_t wide = 6 * lines[0].size() + 8;
    std::vector<u16> reference(wide * 16, kGround);
    draw_picker_text(reference, wide, 0, 0, lines[0], kWhite);
    const auto lit = [](const std::vector<u16>& pixels) {
        return std::count(pixels.begin(), pixels.end(), kWhite);
    };
    EXPECT_EQ(lit(picture), lit(reference)) << "letters of the notice are missing";
    for (std::size_t y = 0; y < kHeight; ++y) {
        for (std::size_t x = kWidth - 2; x < kWidth; ++x) {
            EXPECT_EQ(picture[y * kWidth + x], kGround) << "the band reaches x " << x;
        }
    }
}

}  // namespace
}  // namespace zolvak::session
