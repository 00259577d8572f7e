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
