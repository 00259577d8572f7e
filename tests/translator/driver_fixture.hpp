#pragma once
// Test support for the build driver and the translation cache: the
// drv_seeds fixture's routines, a copy of it in a folder of its own (label
// files sit beside the image), and per-user folders under that folder.
#include <sqlite3.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/run_binary.hpp"
#include "build_fixture.hpp"
#include "common/digest.hpp"
#include "common/file.hpp"
#include "scoped_env.hpp"
#include "translator/native_library.hpp"

namespace zolvak::translator::testing {

// Entry keys of drv_seeds (bit 0 set for Thumb).
inline constexpr u32 kMain = 0x080000C0;
inline constexpr u32 kAfterIwramCall = 0x08000104;  // after a register branch
inline constexpr u32 kHalt = 0x08000114;            // return address of the computed call
inline constexpr u32 kComputed = 0x08000161;        // entered through a computed address
inline constexpr u32 kLabelled = 0x08000181;        // never called
inline constexpr u32 kIwramCode = 0x03000000;       // copied there, then called
inline constexpr std::size_t kIwramCodeRomOffset = 0x140;

// The fixture copied to {dir}/game.gba, with the per-user configuration and
// cache folders in {dir} and the system compiler chosen.
class DriverSandbox {
public:
    DriverSandbox()
        : config_("XDG_CONFIG_HOME", (dir_.path() / "config").string()),
          cache_("XDG_CACHE_HOME", (dir_.path() / "cache").string()),
          cc_("GBA_ZOLVAK_CC", "cc"),
          tcc_("QORV_TCC_LIBRARY", std::nullopt),
          ewram_("ZOLVAK_EWRAM", std::nullopt),
          exhaustive_("ZOLVAK_EXHAUSTIVE", std::nullopt) {
        rom_ = read_fixture(rom_path("drv_seeds"));
        image_ = dir_.path() / "game.gba";
        EXPECT_TRUE(write_file_atomic(image_, rom_).ok());
        digest_ = sha256_hex(rom_);
    }

    const std::filesystem::path& dir() const { return dir_.path(); }
    const std::filesystem::path& image() const { return image_; }
    const std::vector<u8>& rom() const { return rom_; }
    const std::string& digest() const { return digest_; }

    // A text label file with these lines after its header.
    std::filesystem::path write_labels(const std::filesystem::path& path,
                                       const std::vector<std::string>& lines) const {
        std::string text = "gba-labels v1\nrom-sha256 " + digest_ + "\n";
        for (const std::string& line : lines) text += line + "\n";
        EXPECT_TRUE(write_text_atomic(path, text).ok());
        return path;
    }

    // A function database holding these (address, end or "NULL", mode) rows
    // for the image.
    std::filesystem::path write_gamedb(
        const std::vector<std::tuple<u32, std::string, std::string>>& rows) const {
        const std::filesystem::path path = dir_.path() / "gamedb.sqlite";
        sqlite3* db = nullptr;
        EXPECT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
        std::string sql = "CREATE TABLE functions (sha256 TEXT, address, end, mode, name);";
        for (const auto& [address, end, mode] : rows) {
            sql += fmt::format("INSERT INTO functions VALUES ('{}', {}, {}, '{}', NULL);", digest_,
                               address, end, mode);
        }
        EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
        return path;
    }

private:
    zolvak::testing::TempDir dir_;
    zolvak::testing::ScopedEnv config_;
    zolvak::testing::ScopedEnv cache_;
    zolvak::testing::ScopedEnv cc_;
    zolvak::testing::ScopedEnv tcc_;
    zolvak::testing::ScopedEnv ewram_;
    zolvak::testing::ScopedEnv exhaustive_;
    std::vector<u8> rom_;
    std::filesystem::path image_;
    std::string digest_;
};

// Which of `keys` the library translated.
inline std::vector<u32> translated(const NativeLibrary& library, const std::vector<u32>& keys) {
    std::vector<u32> found;
    for (const u32 key : keys) {
        if (library.table().lookup(key)) found.push_back(key);
    }
    return found;
}

inline const std::vector<u32>& hidden_keys() {
    static const std::vector<u32> keys = {kIwramCode, kAfterIwramCall, kHalt, kComputed, kLabelled};
    return keys;
}

}  // namespace zolvak::translator::testing
