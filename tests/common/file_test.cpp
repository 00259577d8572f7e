#include "common/file.hpp"

#include <gtest/gtest.h>

#include <filesystem>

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

}  // namespace
}  // namespace zolvak
