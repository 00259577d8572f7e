#include "settings/folders.hpp"

#include <pwd.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <system_error>
#include <vector>

#include "common/env.hpp"

namespace zolvak::settings {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kExeLink = "/proc/self/exe";
constexpr std::size_t kPasswdBufferFallback = 16384;

std::optional<fs::path> non_empty_variable(std::string_view name) {
    std::optional<std::string> value = env::get(name);
    if (!value || value->empty()) return std::nullopt;
    return fs::path(*value);
}

// Status is taken through symbolic links; a path whose status cannot be read
// is not a regular file.
bool is_regular(const fs::path& path) {
    std::error_code error;
    return fs::is_regular_file(path, error);
}

std::optional<fs::path> bios_in(const std::optional<fs::path>& folder) {
    if (!folder) return std::nullopt;
    fs::path candidate = *folder / kBiosFileName;
    if (!is_regular(candidate)) return std::nullopt;
    return candidate;
}

struct XdgRule {
    std::string_view variable;
    std::string_view home_relative;
};

XdgRule rule_of(XdgBase base) {
    switch (base) {
        case XdgBase::Config:
            return {"XDG_CONFIG_HOME", ".config"};
        case XdgBase::Cache:
            return {"XDG_CACHE_HOME", ".cache"};
        case XdgBase::Data:
            return {"XDG_DATA_HOME", ".local/share"};
    }
    return {"XDG_CONFIG_HOME", ".config"};
}

// With no home folder there is no per-user place that lasts: a fixed name
// in the shared temporary folder could be made first by another user, who
// would then choose the libraries this user loads. A folder of this
// process's own, made by mkdtemp (mode 0700, never an existing one), serves
// instead; nothing is kept across runs.
fs::path private_temporary_root() {
    static const fs::path root = [] {
        std::string name = (temporary_folder() / kFolderName).string() + "-XXXXXX";
        if (::mkdtemp(name.data()) == nullptr) {
            // The name of no folder: what is made under it fails, with the
            // system's reason, instead of falling back to a shared place.
            return temporary_folder() / kFolderName / "unavailable";
        }
        return fs::path(name);
    }();
    return root;
}

fs::path user_root(XdgBase base) {
    if (std::optional<fs::path> folder = xdg_base_dir(base)) return *folder / kFolderName;
    return private_temporary_root();
}

}  // namespace

std::optional<fs::path> config_dir() {
    if (std::optional<fs::path> config = non_empty_variable("XDG_CONFIG_HOME")) {
        return *config / kFolderName;
    }
    // An empty HOME still counts: the folder is then relative to the working
    // directory, as it would be for any relative value.
    if (std::optional<std::string> home = env::get("HOME")) {
        return fs::path(*home) / ".config" / kFolderName;
    }
    return std::nullopt;
}

std::optional<fs::path> settings_paths() {
    std::optional<fs::path> folder = config_dir();
    if (!folder) return std::nullopt;
    return *folder / kAvFileName;
}

std::optional<fs::path> input_cfg_path() {
    std::optional<fs::path> folder = config_dir();
    if (!folder) return std::nullopt;
    return *folder / kInputFileName;
}

std::optional<fs::path> exe_path() {
    std::error_code error;
    fs::path exe = fs::read_symlink(fs::path(kExeLink), error);
    if (error || exe.empty()) return std::nullopt;
    if (fs::path real = fs::canonical(exe, error); !error) exe = std::move(real);
    if (!exe.has_relative_path()) return std::nullopt;  // "/" has no parent folder
    fs::path parent = exe.parent_path();
    if (parent.empty()) return std::nullopt;
    return parent;
}

std::optional<fs::path> find_bios_from(const std::optional<fs::path>& exe_folder) {
    if (std::optional<fs::path> named = non_empty_variable(kBiosVariable);
        named && is_regular(*named)) {
        return named;
    }
    if (std::optional<fs::path> beside = bios_in(exe_folder)) return beside;
    return bios_in(config_dir());
}

std::optional<fs::path> find_bios() {
    return find_bios_from(exe_path());
}

std::optional<fs::path> home_folder() {
    if (std::optional<fs::path> home = non_empty_variable("HOME")) return home;
    const long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : kPasswdBufferFallback);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 ||
        found == nullptr || found->pw_dir == nullptr || found->pw_dir[0] == '\0') {
        return std::nullopt;
    }
    return fs::path(found->pw_dir);
}

std::optional<fs::path> data_dir() {
    const std::optional<fs::path> data = xdg_base_dir(XdgBase::Data);
    if (!data) return std::nullopt;
    return *data / kFolderName;
}

std::optional<fs::path> xdg_base_dir(XdgBase base) {
    const XdgRule rule = rule_of(base);
    if (std::optional<fs::path> chosen = non_empty_variable(rule.variable);
        chosen && chosen->is_absolute()) {
        return chosen;
    }
    std::optional<fs::path> home = home_folder();
    if (!home) return std::nullopt;
    return *home / rule.home_relative;
}

fs::path temporary_folder() {
    return non_empty_variable("TMPDIR").value_or(fs::path("/tmp"));
}

fs::path user_config_root() {
    return user_root(XdgBase::Config);
}

fs::path user_cache_root() {
    return user_root(XdgBase::Cache);
}

}  // namespace zolvak::settings
