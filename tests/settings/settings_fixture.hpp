#pragma once
// Test support for the settings library: a temporary folder and a settings
// folder pointed at it through XDG_CONFIG_HOME.
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

#include "scoped_env.hpp"
#include "settings/cfg_text.hpp"
#include "support/fixtures.hpp"

namespace zolvak::settings::testing {

using zolvak::testing::TempDir;

inline std::optional<std::string> read_all(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// XDG_CONFIG_HOME at "{temp}/config", so the settings folder is
// "{temp}/config/QORVZolvak".
class ConfigFolder {
public:
    ConfigFolder() : config_("XDG_CONFIG_HOME", (dir_.path() / "config").string()) {}

    const TempDir& dir() const { return dir_; }
    std::filesystem::path folder() const { return dir_.path() / "config" / "QORVZolvak"; }
    std::filesystem::path put(std::string_view name, std::string_view bytes) const {
        return dir_.write(std::filesystem::path("config") / "QORVZolvak" / name, bytes);
    }

private:
    TempDir dir_;
    zolvak::testing::ScopedEnv config_;
};

// The value a written settings text holds for one key, or "(missing)".
inline std::string value_in(std::string_view text, std::string_view key) {
    for (const CfgLine& line : cfg_lines(text)) {
        if (line.key == key) return std::string(line.value);
    }
    return "(missing)";
}

}  // namespace zolvak::settings::testing
