// Write-back of the cartridge's backup memory: when a copy is handed to the
// writer, and the writer's file handling of it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/digest.hpp"
#include "common/file.hpp"
#include "session/autosave.hpp"
#include "session/cart_save.hpp"
#include "session/input_recorder.hpp"
#include "session/save_slots.hpp"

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
    // the session (flush).
    std::string frames;
    std::string written;  // letters handed to the writer, in order
};

class CartWriteBackTest : public ::testing::TestWithParam<WriteBackCase> {};

TEST_P(CartWriteBackTest, HandsSettledBytesToTheWriter) {
    const WriteBackCase& c = GetParam();
    std::string written;
    Clock::time_point now{};
    CartSaveWriteBack write_back(
        memory('a'), c.enabled,
        [&](std::vector<u8> bytes) { written += static_cast<char>(bytes.front()); }, now);
    char last = 'a';
    for (const char frame : c.frames) {
        if (frame == '.') {
            write_back.flush(memory(last));
            continue;
        }
        now += milliseconds(100);
        last = frame;
        write_back.frame(memory(frame), now);
    }
    EXPECT_EQ(written, c.written);
}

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
                      ""}),
    [](const auto& info) { return std::string(info.param.name); });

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
    ASSERT_TRUE(manager->request_cart_save(save, memory('b')));
    ASSERT_TRUE(manager->request_cart_save(save, memory('c')));
    manager->shutdown();
    EXPECT_EQ(*read_file(save), memory('c'));
    EXPECT_EQ(*read_file(dir / "game.sav.bak"), memory('b'));
    EXPECT_FALSE(fs::exists(dir / "game.sav.tmp"));
    // After the writer has drained nothing more is taken.
    EXPECT_FALSE(manager->request_cart_save(save, memory('d')));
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
    EXPECT_EQ(recorder.error_text(), "/nonexistent/zolvak/keys.txt: No such file or directory");
}

}  // namespace
}  // namespace zolvak::session
