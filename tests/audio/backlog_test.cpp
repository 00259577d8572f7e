/*
 * Exercises Backlog, a store of stereo 16-bit sample pairs kept in a file in the temporary
 * directory. The fixture points TMPDIR at a fresh directory under the system temporary path, named
 * with the process id and test name, and deletes it afterwards, so counting files there sees only
 * this test's files. The tests check fresh owner-only file names, reading pairs back in order
 * after appends, refusing an odd sample count without a partial write, removal of the file by its
 * last owner, and failure when TMPDIR names a missing directory.
 */
#include "audio/backlog.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <vector>

#include "scoped_env.hpp"

namespace zolvak::audio {
namespace {

namespace fs = std::filesystem;

// Each test gets its own temporary directory as TMPDIR.
class BacklogTest : public ::testing::Test {
protected:
    // `dir_` is declared before `tmpdir_`, so it is built first. The comma expression then creates
    // the directory before ScopedEnv points TMPDIR at it.
    BacklogTest()
        : dir_(fs::temp_directory_path() /
               fmt::format("zolvak-backlog-test-{}-{}", ::getpid(),
                           ::testing::UnitTest::GetInstance()->current_test_info()->name())),
          tmpdir_("TMPDIR", (fs::create_directories(dir_), dir_.string())) {}
    // `remove_all` runs in the destructor body, before the members are destroyed, and clears
    // anything a failed test left behind.
    ~BacklogTest() override { fs::remove_all(dir_); }

    // Counts the entries in the test's directory; the tests use it to check that no backlog file
    // outlives its owner.
    std::size_t files() const {
        return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir_), {}));
    }

    fs::path dir_;
    testing::ScopedEnv tmpdir_;
};

// Each pair differs from its neighbours: left is seed + 31i, right rises by 7 per pair from
// −32768. For seed 100, pair 0 is (100, −32768) and pair 1 is (131, −32761), so a skipped or
// reordered read shows up.
std::vector<s16> pattern(std::size_t pairs, int seed) {
    std::vector<s16> samples;
    for (std::size_t i = 0; i < pairs; ++i) {
        samples.push_back(static_cast<s16>(seed + static_cast<int>(i) * 31));
        samples.push_back(static_cast<s16>(-32768 + static_cast<int>(i * 7 % 65536)));
    }
    return samples;
}

// Reads one pair for each two samples and stops at the first error or mismatch, with the pair
// index in the message.
void expect_reads(Backlog& backlog, const std::vector<s16>& samples) {
    for (std::size_t i = 0; i < samples.size() / 2; ++i) {
        Result<Backlog::Pair> pair = backlog.read_pair();
        ASSERT_TRUE(pair.ok()) << i << ": " << pair.error_text();
        ASSERT_EQ(pair->left, samples[2 * i]) << i;
        ASSERT_EQ(pair->right, samples[2 * i + 1]) << i;
    }
}

TEST_F(BacklogTest, NamesAreFreshAndOwnerOnly) {
    Result<Backlog> first = Backlog::create();
    Result<Backlog> second = Backlog::create();
    ASSERT_TRUE(first.ok() && second.ok());
    EXPECT_NE(first->path(), second->path());
    EXPECT_EQ(first->path().parent_path(), dir_);
    // File names carry the process id, then a number, then a counter captured by the group; the
    // counter must rise by exactly 1 between consecutive creates.
    const std::regex name(fmt::format("qorv-audio-{}-[0-9]+-([0-9]+)\\.tmp", ::getpid()));
    std::smatch a;
    std::smatch b;
    const std::string first_name = first->path().filename().string();
    const std::string second_name = second->path().filename().string();
    ASSERT_TRUE(std::regex_match(first_name, a, name)) << first_name;
    ASSERT_TRUE(std::regex_match(second_name, b, name)) << second_name;
    EXPECT_EQ(std::stoull(b[1]), std::stoull(a[1]) + 1);
    struct stat info {};
    ASSERT_EQ(::stat(first->path().c_str(), &info), 0);
    // Masking with 0777 keeps only the permission bits, which must be read and write for the owner
    // alone.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(BacklogTest, AppendedPairsReadBackInOrder) {
    Result<Backlog> backlog = Backlog::create();
    ASSERT_TRUE(backlog.ok());
    const std::vector<s16> samples = pattern(1097, 100);
    ASSERT_TRUE(backlog->append(samples).ok());
    EXPECT_EQ(backlog->pairs_left(), 1097u);
    // 1097 pairs × 2 samples × 2 bytes gives 4388 bytes in the file.
    EXPECT_EQ(fs::file_size(backlog->path()), 4388u);
    expect_reads(*backlog, samples);
    EXPECT_EQ(backlog->pairs_left(), 0u);
    // Once every pair has been read, another read fails.
    EXPECT_FALSE(backlog->read_pair().ok());

    // Reads that caught up with the writer see later appends, across more
    // than one read buffer.
    const std::vector<s16> more = pattern(40000, -7);
    // 40000 pairs are 160000 bytes, enough to cross more than one read buffer.
    ASSERT_TRUE(backlog->append(more).ok());
    EXPECT_EQ(backlog->pairs_left(), 40000u);
    expect_reads(*backlog, more);
}

TEST_F(BacklogTest, OddSampleCountChangesNothing) {
    Result<Backlog> backlog = Backlog::create();
    ASSERT_TRUE(backlog.ok());
    ASSERT_TRUE(backlog->append(pattern(2, 0)).ok());
    const std::vector<s16> odd = {1, 2, 3};
    // A three-sample append is refused as a whole. The backlog keeps its 2 pairs and the file
    // stays at 2 × 4 = 8 bytes, so no part of {1, 2, 3} was written.
    const Status status = backlog->append(odd);
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error_text(), "incomplete stereo audio pair");
    EXPECT_EQ(backlog->pairs_left(), 2u);
    EXPECT_EQ(fs::file_size(backlog->path()), 8u);
}

TEST_F(BacklogTest, DestroyingRemovesTheFile) {
    fs::path path;
    {
        Result<Backlog> unused = Backlog::create();
        ASSERT_TRUE(unused.ok());
        ASSERT_TRUE(fs::exists(unused->path()));
    }
    // A backlog that was never appended to is removed as well, leaving the directory empty.
    EXPECT_EQ(files(), 0u);
    {
        Result<Backlog> used = Backlog::create();
        ASSERT_TRUE(used.ok());
        ASSERT_TRUE(used->append(pattern(10, 1)).ok());
        Backlog moved = std::move(used).value();  // only the last owner removes it
        path = moved.path();
        EXPECT_TRUE(fs::exists(path));
    }
    EXPECT_FALSE(fs::exists(path));
    EXPECT_EQ(files(), 0u);
}

TEST_F(BacklogTest, MissingTemporaryDirectoryFailsCleanly) {
    // This ScopedEnv overrides the fixture's TMPDIR for this test only; `files()` then confirms
    // nothing was created in the real test directory.
    testing::ScopedEnv missing("TMPDIR", (dir_ / "absent").string());
    Result<Backlog> backlog = Backlog::create();
    EXPECT_FALSE(backlog.ok());
    EXPECT_EQ(files(), 0u);
}

}  // namespace
}  // namespace zolvak::audio
