#include "common/file.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

namespace zolvak {
namespace {
namespace fs = std::filesystem;

TEST(File, AtomicWriteReplacesAndLeavesNoTemporary) {
    const fs::path dir = fs::temp_directory_path() / fmt::format("zolvak-file-{}", ::getpid());
    fs::create_directories(dir);
    const fs::path target = dir / "out.bin";
    ASSERT_TRUE(write_text_atomic(target, "first"));
    ASSERT_TRUE(write_text_atomic(target, "second"));
    EXPECT_EQ(*read_text_file(target), "second");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
    fs::remove_all(dir);
}

TEST(File, ErrorsNameThePath) {
    const auto missing = read_file("/nonexistent/zolvak/file");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error_text(), "/nonexistent/zolvak/file: No such file or directory");
    const auto folder = read_file("/");
    ASSERT_FALSE(folder.ok());
    EXPECT_EQ(folder.error_text(), "/: Is a directory");
    const auto bad_dir = write_text_atomic("/nonexistent/zolvak/out", "x");
    EXPECT_FALSE(bad_dir.ok());
}

// Missing folders above a file are made; a bare name needs none, and a
// file standing where a folder must go is reported by the folder's name.
TEST(File, CreateParentFolders) {
    const fs::path dir = fs::temp_directory_path() / fmt::format("zolvak-parents-{}", ::getpid());
    fs::remove_all(dir);
    ASSERT_TRUE(create_parent_folders(dir / "a" / "b" / "out.bin"));
    EXPECT_TRUE(fs::is_directory(dir / "a" / "b"));
    EXPECT_FALSE(fs::exists(dir / "a" / "b" / "out.bin"));
    ASSERT_TRUE(create_parent_folders(dir / "a" / "b" / "again.bin"));
    EXPECT_TRUE(create_parent_folders("bare-name.bin"));

    ASSERT_TRUE(write_text_atomic(dir / "plain", "x"));
    const Status blocked = create_parent_folders(dir / "plain" / "sub" / "out.bin");
    ASSERT_FALSE(blocked.ok());
    EXPECT_TRUE(blocked.error_text().starts_with((dir / "plain" / "sub").string() + ": "))
        << blocked.error_text();
    fs::remove_all(dir);
}

}  // namespace
}  // namespace zolvak

namespace zolvak {
namespace {

// The bounded reader refuses what is not a regular file and what is too
// large before it reads anything, so neither a device nor a FIFO nor a huge
// file can hold it up. The files live in one folder made for the suite.
struct BoundedCase {
    const char* name;
    const char* file;  // in the suite's folder; an absolute path as it is
    u64 max;
    const char* error;  // after "{path}: "; empty: the 4 bytes are read
};

class BoundedReadTest : public ::testing::TestWithParam<BoundedCase> {
public:
    static void SetUpTestSuite() {
        dir_ = fs::temp_directory_path() / fmt::format("zolvak-bounded-{}", ::getpid());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        ASSERT_TRUE(write_text_atomic(dir_ / "small.bin", "1234"));
        ASSERT_EQ(::mkfifo((dir_ / "pipe").c_str(), 0600), 0);
        std::ofstream(dir_ / "big.bin").put('x');
        fs::resize_file(dir_ / "big.bin", u64{1} << 33);  // sparse
        fs::create_directory(dir_ / "folder");
    }
    static void TearDownTestSuite() { fs::remove_all(dir_); }

protected:
    static inline fs::path dir_;
};

TEST_P(BoundedReadTest, Reads) {
    const BoundedCase& c = GetParam();
    const fs::path path = c.file[0] == '/' ? fs::path(c.file) : dir_ / c.file;
    const auto bytes = read_file(path, c.max);
    if (std::string_view(c.error).empty()) {
        ASSERT_TRUE(bytes.ok()) << bytes.error_text();
        EXPECT_EQ(bytes->size(), 4u);
    } else {
        ASSERT_FALSE(bytes.ok());
        EXPECT_EQ(bytes.error_text(), path.string() + ": " + c.error);
    }
}

INSTANTIATE_TEST_SUITE_P(
    File, BoundedReadTest,
    ::testing::Values(BoundedCase{"AtTheLimit", "small.bin", 4, ""},
                      BoundedCase{"OneByteOver", "small.bin", 3,
                                  "file too large (4 bytes; at most 3)"},
                      BoundedCase{"EndlessDevice", "/dev/zero", 1 << 20, "not a regular file"},
                      BoundedCase{"FifoWithoutWriter", "pipe", 1 << 20, "not a regular file"},
                      BoundedCase{"Folder", "folder", 1 << 20, "not a regular file"},
                      BoundedCase{"HugeFile", "big.bin", 1 << 20,
                                  "file too large (8589934592 bytes; at most 1048576)"},
                      BoundedCase{"Missing", "none.bin", 1 << 20, "No such file or directory"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zolvak
