// Label recording: counting fallback entries, capturing IWRAM around them,
// the census reports, and the merge into the per-user files at the end of a
// run.
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/run_binary.hpp"
#include "common/file.hpp"
#include "scoped_env.hpp"
#include "translator/label_recording.hpp"

namespace zolvak::translator {
namespace {

namespace fs = std::filesystem;
using zolvak::testing::ScopedEnv;
using zolvak::testing::TempDir;

constexpr std::string_view kDigest =
    "5555555555555555555555555555555555555555555555555555555555555555";
constexpr u64 kImageLength = 0x00100000;

std::vector<u8> filled(u8 value, std::size_t size = kIwramBytes) {
    return std::vector<u8>(size, value);
}

TEST(LabelRecorder, CountsEntriesAndReportsTheFirstOne) {
    LabelRecorder recorder;
    EXPECT_TRUE(recorder.note_fallback(0x08000101));
    EXPECT_FALSE(recorder.note_fallback(0x08000101));
    EXPECT_TRUE(recorder.note_fallback(0x08000100));  // the ARM key is another entry
    EXPECT_EQ(recorder.fallback_count(0x08000101), 2u);
    EXPECT_EQ(recorder.fallback_count(0x08000100), 1u);
    EXPECT_EQ(recorder.fallback_count(0x08000000), 0u);
}

// Which bytes each capture refreshes: the first takes everything, later ones
// the window from 64 bytes before the entry to 2 KiB after it, cut at the
// ends of the contents.
TEST(LabelRecorder, CaptureTakesAllOnceThenTheWindowAroundEachEntry) {
    struct Window {
        u32 key;
        std::size_t from;
        std::size_t to;
        std::size_t contents;
    };
    const Window windows[] = {
        {0x03000021, 0x0000, 0x0820, kIwramBytes},  // cut at offset 0
        {0x03004000, 0x3FC0, 0x4800, kIwramBytes},
        {0x03007F00, 0x7EC0, 0x8000, kIwramBytes},  // cut at the end of IWRAM
        {0x0300FF00, 0x7EC0, 0x8000, kIwramBytes},  // mirror: offset from the low bits
        {0x03000400, 0x03C0, 0x0500, 0x500},        // cut at the end of short contents
    };
    for (const Window& w : windows) {
        LabelRecorder recorder;
        recorder.capture_iwram(filled(0x11), 0x03000000);
        const std::vector<u8> later = filled(0x22, w.contents);
        recorder.capture_iwram(later, w.key);
        TempDir dir;
        ScopedEnv config("XDG_CONFIG_HOME", dir.path().string());
        ::testing::internal::CaptureStderr();
        ASSERT_TRUE(recorder.update_iwram_file(kDigest).ok());
        EXPECT_EQ(::testing::internal::GetCapturedStderr(),
                  "labels: iwram snapshot updated (32768 bytes valid)\n");
        const std::optional<IwramSnapshot> file =
            IwramSnapshot::read(user_iwram_snapshot_path(kDigest));
        ASSERT_TRUE(file.has_value());
        for (std::size_t i = 0; i < kIwramBytes; ++i) {
            const u8 want = i >= w.from && i < w.to ? 0x22 : 0x11;
            ASSERT_EQ(file->bytes[i], want) << std::hex << w.key << " offset " << i;
        }
        EXPECT_FALSE(recorder.has_capture());
    }
}

TEST(LabelRecorder, CollectedEntriesKeepCodeRegionsOnly) {
    LabelRecorder recorder;
    for (const u32 key :
         {0x08000101u, 0x08000100u, 0x0A000200u, 0x080FFFFEu, 0x08100000u, 0x03000011u, 0x02000101u,
          0x02000010u, 0x00000138u, 0x0E000000u, 0x06000000u}) {
        recorder.note_fallback(key);
    }
    const LabelSet set = recorder.collect_entries(kImageLength);
    EXPECT_EQ(std::vector<u32>(set.rom.begin(), set.rom.end()),
              (std::vector<u32>{0x08000100, 0x08000101, 0x080FFFFE, 0x0A000200}));
    EXPECT_EQ(std::vector<u32>(set.iwram.begin(), set.iwram.end()), std::vector<u32>{0x03000011});
    EXPECT_EQ(set.ewram_records,
              (std::vector<std::string>{"ewram 02000010 a", "ewram 02000100 t"}));
    EXPECT_TRUE(set.names.empty());
}

TEST(LabelRecorder, CensusReportsByRegionAndByCount) {
    LabelRecorder recorder;
    const std::pair<u32, int> hits[] = {
        {0x08000101, 5}, {0x08000200, 2}, {0x00000138, 3},
        {0x03000010, 1}, {0x06000000, 1}, {0x02000001, 4},
    };
    for (const auto& [key, count] : hits) {
        for (int i = 0; i < count; ++i) recorder.note_fallback(key);
    }
    EXPECT_EQ(recorder.fallback_census(),
              "FALLBACK census: 6 distinct entries\n"
              "   bios: 1 entries, 3 hits\n"
              "  ewram: 1 entries, 4 hits\n"
              "  iwram: 1 entries, 1 hits\n"
              "  other: 1 entries, 1 hits\n"
              "    rom: 2 entries, 7 hits\n"
              "  rom 08000100 t 5\n"
              "  ewram 02000000 t 4\n"
              "  bios 00000138 a 3\n"
              "  rom 08000200 a 2\n"
              "  iwram 03000010 a 1\n"
              "  other 06000000 a 1\n");

    for (u32 i = 0; i < 40; ++i) {
        for (u32 n = 0; n <= i; ++n) recorder.note_fallback(0x08100000 + 4 * i);
    }
    std::string census = recorder.fallback_census();
    EXPECT_EQ(std::count(census.begin(), census.end(), '\n'), 1 + 5 + 25);

    for (u32 i = 0; i < 35; ++i) {
        for (u32 n = 0; n <= i; ++n) recorder.count_iwram_native(0x03000001 + 0x10 * i);
    }
    census = recorder.iwram_native_census();
    EXPECT_THAT(census, ::testing::StartsWith("iwram native 03000221: 35\n"
                                              "iwram native 03000211: 34\n"));
    EXPECT_THAT(census, ::testing::EndsWith("iwram native 03000051: 6\n"
                                            "iwram natives executed: 35\n"));
    EXPECT_EQ(LabelRecorder().iwram_native_census(), "iwram natives executed: 0\n");
}

// One play or runc session: the thread's own recorder, saved at its end.
struct Session {
    std::vector<u32> fallbacks = {};
    std::vector<u8> iwram = {};  // captured at the first IWRAM fallback, when not empty
};

struct Saved {
    Status status;
    std::string err;
};

Saved run_session(const Session& session) {
    Saved saved;
    std::thread thread([&] {
        // As the dispatcher reports them.
        for (const u32 key : session.fallbacks) {
            const bool first = record_fallback(key);
            if (first && (key >> 24) == kTopIwram && !session.iwram.empty()) {
                record_iwram_capture(session.iwram, key);
            }
        }
        EXPECT_EQ(LabelRecorder::current().fallback_count(session.fallbacks.front()), 1u);
        ::testing::internal::CaptureStderr();
        saved.status = save_recorded_labels(kDigest, kImageLength);
        saved.err = ::testing::internal::GetCapturedStderr();
    });
    thread.join();
    return saved;
}

// The names in the per-user labels folder, sorted.
std::vector<std::string> labels_folder_names() {
    std::vector<std::string> names;
    for (const fs::directory_entry& entry :
         fs::directory_iterator(user_labels_path(kDigest).parent_path())) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

TEST(SaveRecordedLabels, MergesRunsIntoTheUserFiles) {
    TempDir dir;
    ScopedEnv config("XDG_CONFIG_HOME", dir.path().string());
    const std::string labels = user_labels_path(kDigest).string();

    // Only BIOS code fell back: nothing grows, no rebuild line, no snapshot.
    Saved saved = run_session({.fallbacks = {0x00000138, 0x00000200}});
    ASSERT_TRUE(saved.status.ok()) << saved.status.error_text();
    EXPECT_EQ(saved.err, "labels: +0 rom, +0 iwram entries recorded (0 rom, 0 iwram total) -> " +
                             labels + "\n");
    EXPECT_FALSE(fs::exists(user_iwram_snapshot_path(kDigest)));

    std::vector<u8> iwram = filled(0x33);
    saved = run_session({.fallbacks = {0x08000100, 0x03000101, 0x02000000}, .iwram = iwram});
    ASSERT_TRUE(saved.status.ok()) << saved.status.error_text();
    EXPECT_EQ(saved.err,
              "labels: iwram snapshot updated (32768 bytes valid)\n"
              "labels: +1 rom, +1 iwram entries recorded (1 rom, 1 iwram total) -> " +
                  labels +
                  "\n"
                  "labels: the next translation rebuild covers the new entries\n");

    // The same entries again, with a capture that never reaches offset 0x100:
    // one entry each, and the older byte there stays.
    saved = run_session(
        {.fallbacks = {0x08000100, 0x03000001, 0x02000000}, .iwram = filled(0x44, 0x80)});
    ASSERT_TRUE(saved.status.ok()) << saved.status.error_text();
    EXPECT_THAT(saved.err, ::testing::HasSubstr("+0 rom, +1 iwram entries recorded (1 rom, 2 "
                                                "iwram total)"));
    EXPECT_EQ(*read_text_file(labels), fmt::format("gba-labels v1\n"
                                                   "rom-sha256 {}\n"
                                                   "rom 08000100 a\n"
                                                   "iwram 03000000 t\n"
                                                   "iwram 03000100 t\n"
                                                   "ewram 02000000 a\n",
                                                   kDigest));
    const std::optional<IwramSnapshot> snapshot =
        IwramSnapshot::read(user_iwram_snapshot_path(kDigest));
    ASSERT_TRUE(snapshot.has_value());
    EXPECT_EQ(snapshot->valid_count(), kIwramBytes);
    EXPECT_EQ(snapshot->bytes[0x7F], 0x44);
    EXPECT_EQ(snapshot->bytes[0x100], 0x33);
    // The merges' lock went with them.
    EXPECT_EQ(labels_folder_names(), (std::vector<std::string>{std::string(kDigest) + ".iwram",
                                                               std::string(kDigest) + ".labels"}));
}

TEST(SaveRecordedLabels, BrokenLabelFileStopsTheMergeAndStaysAsItWas) {
    TempDir dir;
    ScopedEnv config("XDG_CONFIG_HOME", dir.path().string());
    const fs::path labels = user_labels_path(kDigest);
    fs::create_directories(labels.parent_path());
    const std::string broken = "gba-labels v1\nrom-sha256 0000\nrom 08000000 a\n";
    ASSERT_TRUE(write_text_atomic(labels, broken).ok());
    const Saved saved = run_session({.fallbacks = {0x08000100}});
    ASSERT_FALSE(saved.status.ok());
    EXPECT_EQ(saved.status.error_text(),
              labels.string() + ": labels are for image 0000\u2026, not 55555555\u2026");
    EXPECT_EQ(*read_text_file(labels), broken);
    EXPECT_EQ(labels_folder_names(), (std::vector<std::string>{std::string(kDigest) + ".labels"}));
}

// A recording process of its own: forked, it waits for a byte on `go`, then
// records `key` and merges it into the user files, its standard error going
// to `err`. Exit status 0 when the merge succeeded.
struct Recorder {
    pid_t pid = -1;
    int go = -1;
    int err = -1;
    std::string text;
};

Recorder start_recorder(u32 key) {
    int go_fds[2];
    int err_fds[2];
    if (::pipe(go_fds) != 0 || ::pipe(err_fds) != 0) return {};
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(go_fds[1]);
        ::close(err_fds[0]);
        ::dup2(err_fds[1], STDERR_FILENO);
        char byte = 0;
        if (::read(go_fds[0], &byte, 1) != 1) ::_exit(2);
        record_fallback(key);
        const Status saved = save_recorded_labels(kDigest, kImageLength);
        std::fflush(nullptr);
        ::_exit(saved.ok() ? 0 : 1);
    }
    ::close(go_fds[0]);
    ::close(err_fds[1]);
    return {pid, go_fds[1], err_fds[0], {}};
}

// Reads what the recorders write until each has written `line`, or one of
// them closes its standard error (it ended) or 60 s pass without it: false.
bool wait_for_line(std::array<Recorder, 2>& recorders, std::string_view line) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    const auto has_line = [&](const Recorder& r) { return r.text.find(line) != std::string::npos; };
    while (!has_line(recorders[0]) || !has_line(recorders[1])) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::array<pollfd, 2> fds{};
        for (std::size_t i = 0; i < fds.size(); ++i) fds[i] = {recorders[i].err, POLLIN, 0};
        if (::poll(fds.data(), fds.size(), 100) < 0) return false;
        for (std::size_t i = 0; i < fds.size(); ++i) {
            if ((fds[i].revents & (POLLIN | POLLHUP)) == 0) continue;
            char buffer[256];
            const ssize_t n = ::read(recorders[i].err, buffer, sizeof buffer);
            if (n <= 0) return false;
            recorders[i].text.append(buffer, static_cast<std::size_t>(n));
        }
    }
    return true;
}

// Two runs end at the same time while a third process is in the middle of
// its own merge: each waits for the image's lock, then reads the file as the
// one before it left it, so no run's labels are lost.
TEST(SaveRecordedLabels, ConcurrentRecordersKeepEveryRunsLabels) {
    TempDir dir;
    ScopedEnv config("XDG_CONFIG_HOME", dir.path().string());
    const fs::path path = user_labels_path(kDigest);

    // The recorders start before the lock is taken, so that they do not
    // inherit its descriptor (and with it the lock).
    std::array<Recorder, 2> recorders = {start_recorder(0x08000100), start_recorder(0x08000201)};
    ASSERT_GT(recorders[0].pid, 0);
    ASSERT_GT(recorders[1].pid, 0);
    std::optional<Result<FileLock>> held(lock_user_labels(kDigest));
    ASSERT_TRUE(held->ok()) << held->error_text();
    for (Recorder& recorder : recorders) {
        ASSERT_EQ(::write(recorder.go, "g", 1), 1);
        ::close(recorder.go);
    }
    const bool both_waiting = wait_for_line(
        recorders, "labels: another process is updating this image's labels; waiting for it\n");

    // The holder's own merge lands while both wait.
    LabelSet own;
    own.rom.insert(0x08000300);
    ASSERT_TRUE(own.write_v1(path, kDigest).ok());
    held.reset();

    for (Recorder& recorder : recorders) {
        int status = 0;
        ASSERT_EQ(::waitpid(recorder.pid, &status, 0), recorder.pid);
        char buffer[256];
        for (ssize_t n; (n = ::read(recorder.err, buffer, sizeof buffer)) > 0;) {
            recorder.text.append(buffer, static_cast<std::size_t>(n));
        }
        ::close(recorder.err);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << recorder.text;
    }
    EXPECT_TRUE(both_waiting) << "first recorder:\n"
                              << recorders[0].text << "second recorder:\n"
                              << recorders[1].text;
    const Result<LabelSet> merged = LabelSet::load_file(path, kDigest, kImageLength);
    ASSERT_TRUE(merged.ok()) << merged.error_text();
    EXPECT_EQ(std::vector<u32>(merged->rom.begin(), merged->rom.end()),
              (std::vector<u32>{0x08000100, 0x08000201, 0x08000300}));
    EXPECT_EQ(labels_folder_names(), (std::vector<std::string>{std::string(kDigest) + ".labels"}));
}

}  // namespace
}  // namespace zolvak::translator
