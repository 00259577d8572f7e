/*
 * Checks how settings paths come from the environment. config_dir takes XDG_CONFIG_HOME, or else
 * HOME/.config, and appends QORVZolvak; av.cfg and input.cfg sit beneath it. xdg_base_dir, the
 * user roots and temporary_folder apply stricter XDG and TMPDIR rules. find_bios_from searches the
 * BIOS variable, then the executable's folder, then the settings folder. exe_path gives the
 * running program's folder.
 */
#include "settings/folders.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "scoped_env.hpp"
#include "settings_fixture.hpp"

namespace zolvak::settings {
namespace {
namespace fs = std::filesystem;
using testing::TempDir;
using zolvak::testing::ScopedEnv;

// One environment setup for config_dir. An unset expected means no folder can be found, and then
// both file paths must be none as well.
struct ConfigCase {
    std::optional<std::string> xdg;
    std::optional<std::string> home;
    std::optional<std::string> expected;  // "{T}" stands for the temporary folder
};

// Replaces only the first "{T}" with the temporary folder and leaves an unset text unset.
std::optional<std::string> expand(const std::optional<std::string>& text, const fs::path& temp) {
    if (!text) return std::nullopt;
    std::string out = *text;
    if (const std::size_t at = out.find("{T}"); at != std::string::npos) {
        out.replace(at, 3, temp.string());
    }
    return out;
}

TEST(ConfigDir, FollowsXdgConfigHomeThenHome) {
    // An empty XDG_CONFIG_HOME is skipped, but an empty HOME is used, which gives the relative
    // path ".config/QORVZolvak". A relative XDG_CONFIG_HOME is also kept as it stands. There is no
    // folder only when XDG_CONFIG_HOME is empty or unset and HOME is unset.
    const ConfigCase cases[] = {
        {"{T}/xdg", "{T}/home", "{T}/xdg/QORVZolvak"},
        {"relative/xdg", "{T}/home", "relative/xdg/QORVZolvak"},  // relative stays relative
        {"", "{T}/home", "{T}/home/.config/QORVZolvak"},          // empty counts as unset
        {std::nullopt, "{T}/home", "{T}/home/.config/QORVZolvak"},
        {std::nullopt, "", ".config/QORVZolvak"},  // an empty HOME counts
        {"{T}/xdg", std::nullopt, "{T}/xdg/QORVZolvak"},
        {"", std::nullopt, std::nullopt},
        {std::nullopt, std::nullopt, std::nullopt},
    };
    TempDir dir;
    for (const ConfigCase& c : cases) {
        ScopedEnv xdg("XDG_CONFIG_HOME", expand(c.xdg, dir.path()));
        ScopedEnv home("HOME", expand(c.home, dir.path()));
        const std::optional<std::string> expected = expand(c.expected, dir.path());
        const std::string label = c.xdg.value_or("(unset)") + " / " + c.home.value_or("(unset)");
        // Presence is asserted for all three paths first, so the dereferences below run only when
        // a path exists and the expected text is set.
        ASSERT_EQ(config_dir().has_value(), expected.has_value()) << label;
        ASSERT_EQ(settings_paths().has_value(), expected.has_value()) << label;
        ASSERT_EQ(input_cfg_path().has_value(), expected.has_value()) << label;
        if (!expected) continue;
        EXPECT_EQ(config_dir()->string(), *expected) << label;
        EXPECT_EQ(settings_paths()->string(), *expected + "/av.cfg") << label;
        EXPECT_EQ(input_cfg_path()->string(), *expected + "/input.cfg") << label;
    }
}

// Label files and the cache take XDG variables only when absolute and never
// go without a folder.
TEST(XdgBaseDir, TakesAbsoluteVariablesElseTheHomeFolder) {
    TempDir dir;
    const fs::path home = dir.path() / "home";
    ScopedEnv home_env("HOME", home.string());
    {
        ScopedEnv config("XDG_CONFIG_HOME", (dir.path() / "xdg").string());
        // A relative cache path and an empty data path are both refused, so those two fall back to
        // .cache and .local/share under HOME. The absolute config path is taken as given. This is
        // stricter than config_dir, which keeps a relative XDG_CONFIG_HOME.
        ScopedEnv cache("XDG_CACHE_HOME", "relative/cache");
        ScopedEnv data("XDG_DATA_HOME", "");
        EXPECT_EQ(xdg_base_dir(XdgBase::Config), dir.path() / "xdg");
        EXPECT_EQ(xdg_base_dir(XdgBase::Cache), home / ".cache");
        EXPECT_EQ(xdg_base_dir(XdgBase::Data), home / ".local/share");
        EXPECT_EQ(user_config_root(), dir.path() / "xdg" / "QORVZolvak");
        EXPECT_EQ(user_cache_root(), home / ".cache" / "QORVZolvak");
    }
    ScopedEnv tmp("TMPDIR", (dir.path() / "tmp").string());
    EXPECT_EQ(temporary_folder(), dir.path() / "tmp");
    // An empty TMPDIR counts as unset and gives /tmp.
    ScopedEnv no_tmp("TMPDIR", "");
    EXPECT_EQ(temporary_folder(), fs::path("/tmp"));
}

// How GBA_ZOLVAK_BIOS is set in a case: unset, empty, a regular file, a symlink to that file, a
// folder, or a path that does not exist.
enum class BiosVar { Unset, Empty, File, Link, Folder, Missing };
// Which of the three places the search should return, or none at all.
enum class Found { None, Variable, Exe, Config };

struct BiosCase {
    BiosVar variable;
    bool beside_exe;
    bool in_config;
    Found expected;
};

TEST(FindBios, FirstRegularFileWinsInOrder) {
    // The places are tried in order: the variable, then gba_bios.bin beside the executable, then
    // the one in the settings folder. Only a regular file ends the search, so an empty, missing or
    // folder-valued variable falls through to the next place.
    const BiosCase cases[] = {
        {BiosVar::File, true, true, Found::Variable},
        {BiosVar::Link, true, true, Found::Variable},  // the link's own path comes back
        {BiosVar::Folder, true, true, Found::Exe},
        {BiosVar::Missing, true, true, Found::Exe},
        {BiosVar::Empty, true, false, Found::Exe},
        {BiosVar::Unset, false, true, Found::Config},
        {BiosVar::Missing, false, true, Found::Config},
        {BiosVar::Unset, false, false, Found::None},
        {BiosVar::Folder, false, false, Found::None},
    };
    for (const BiosCase& c : cases) {
        // Each case gets a fresh temporary folder, so files written for one case can never satisfy
        // another.
        TempDir dir;
        const fs::path exe_folder = dir.path() / "bin";
        const fs::path user_bios = dir.path() / "dumps" / "my.bin";
        const fs::path link = dir.path() / "dumps" / "link.bin";
        dir.write("dumps/my.bin", "bios");
        fs::create_symlink(user_bios, link);
        fs::create_directories(exe_folder);
        if (c.beside_exe) dir.write("bin/gba_bios.bin", "bios");
        if (c.in_config) dir.write("config/QORVZolvak/gba_bios.bin", "bios");

        std::optional<std::string> value;
        switch (c.variable) {
            case BiosVar::Unset:
                break;
            case BiosVar::Empty:
                value = "";
                break;
            case BiosVar::File:
                value = user_bios.string();
                break;
            case BiosVar::Link:
                value = link.string();
                break;
            case BiosVar::Folder:
                value = (dir.path() / "dumps").string();
                break;
            case BiosVar::Missing:
                value = (dir.path() / "dumps" / "none.bin").string();
                break;
        }
        ScopedEnv bios("GBA_ZOLVAK_BIOS", value);
        ScopedEnv config("XDG_CONFIG_HOME", (dir.path() / "config").string());

        std::optional<fs::path> expected;
        switch (c.expected) {
            case Found::None:
                break;
            case Found::Variable:
                // Only the Variable cases dereference value, and those cases set it to the file
                // path or the link path.
                expected = fs::path(*value);
                break;
            case Found::Exe:
                expected = exe_folder / "gba_bios.bin";
                break;
            case Found::Config:
                expected = dir.path() / "config" / "QORVZolvak" / "gba_bios.bin";
                break;
        }
        EXPECT_EQ(find_bios_from(exe_folder), expected)
            << static_cast<int>(c.variable) << " " << c.beside_exe << " " << c.in_config;
    }
}

// Without a settings folder the variable and the executable's folder are
// still searched; a folder named gba_bios.bin is not a BIOS.
TEST(FindBios, SearchesWithoutASettingsFolder) {
    TempDir dir;
    ScopedEnv xdg("XDG_CONFIG_HOME", std::nullopt);
    ScopedEnv home("HOME", std::nullopt);
    ScopedEnv bios("GBA_ZOLVAK_BIOS", std::nullopt);
    const fs::path beside = dir.write("bin/gba_bios.bin", "bios");
    EXPECT_EQ(find_bios_from(dir.path() / "bin"), beside);
    // A folder that merely has the name gba_bios.bin is passed over. With no executable folder
    // given either, nothing is found.
    fs::create_directories(dir.path() / "other" / "gba_bios.bin");
    EXPECT_EQ(find_bios_from(dir.path() / "other"), std::nullopt);
    EXPECT_EQ(find_bios_from(std::nullopt), std::nullopt);
}

TEST(ExePath, IsTheFolderOfTheRunningProgram) {
    // exe_path must give an absolute folder. Joining it with the file name of the resolved
    // /proc/self/exe, which Linux provides, must name a regular file.
    const std::optional<fs::path> folder = exe_path();
    ASSERT_TRUE(folder.has_value());
    EXPECT_TRUE(folder->is_absolute());
    EXPECT_TRUE(fs::is_regular_file(*folder / fs::canonical("/proc/self/exe").filename()));
}

}  // namespace
}  // namespace zolvak::settings
