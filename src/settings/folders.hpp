#pragma once
// Per-user folders and the BIOS lookup.
//
// Two rules find a per-user folder, and each caller uses the one it was
// built around:
// - `config_dir`, the settings folder: XDG_CONFIG_HOME when set and not
//   empty (a relative value stays relative), else HOME joined with
//   ".config" (an empty HOME counts and gives a relative folder), else none.
// - The XDG base directory rule (`xdg_base_dir`): the variable only when it
//   is an absolute path, else the home folder (HOME when not empty, else the
//   password database) joined with the usual sub-folder, else none. With no
//   home folder, the label files and the translation cache use a folder of
//   the process's own in the temporary folder, made once by mkdtemp (mode
//   0700), never a shared name there (`user_config_root`, `user_cache_root`).
//
// Every path is computed at each call from the environment and never cached,
// except that one private folder; nothing else here creates a folder, and
// nothing prints anything. Environment values are
// taken as bytes, unchanged. Any thread may call these, as long as no other
// thread changes the environment meanwhile.
#include <filesystem>
#include <optional>
#include <string_view>

namespace zolvak::settings {

// The name of every per-user folder of the program.
inline constexpr std::string_view kFolderName = "QORVZolvak";
inline constexpr std::string_view kAvFileName = "av.cfg";
inline constexpr std::string_view kInputFileName = "input.cfg";
inline constexpr std::string_view kBiosFileName = "gba_bios.bin";
inline constexpr std::string_view kBiosVariable = "GBA_ZOLVAK_BIOS";

// The settings folder ("{config}/QORVZolvak"), or none without XDG_CONFIG_HOME
// and HOME.
std::optional<std::filesystem::path> config_dir();
// `config_dir` joined with "av.cfg".
std::optional<std::filesystem::path> settings_paths();
// `config_dir` joined with "input.cfg".
std::optional<std::filesystem::path> input_cfg_path();

// The folder of the running executable, symbolic links resolved; none when
// the system cannot tell.
std::optional<std::filesystem::path> exe_path();

// A BIOS image file, first hit wins: GBA_ZOLVAK_BIOS (when it names a regular
// file, symbolic links followed; returned as written), "gba_bios.bin" beside
// the executable, "gba_bios.bin" in `config_dir`. The contents are not read.
std::optional<std::filesystem::path> find_bios();
// The same search with the executable's folder given (none skips that step).
std::optional<std::filesystem::path> find_bios_from(
    const std::optional<std::filesystem::path>& exe_folder);

enum class XdgBase { Config, Cache, Data };

// The home folder: HOME when set and not empty, else the password database's
// entry of the current user; none when neither gives one.
std::optional<std::filesystem::path> home_folder();
// XDG_CONFIG_HOME, XDG_CACHE_HOME or XDG_DATA_HOME when absolute, else the
// home folder joined with ".config", ".cache" or ".local/share"; none without
// a home folder.
std::optional<std::filesystem::path> xdg_base_dir(XdgBase base);
// The per-user data folder "{data}/QORVZolvak" (XDG_DATA_HOME by the XDG
// rule): the remembered save, and the save slots when the folder beside the
// executable cannot be written. None without a home folder.
std::optional<std::filesystem::path> data_dir();
// TMPDIR when not empty, else "/tmp".
std::filesystem::path temporary_folder();

// "QORVZolvak" in the XDG configuration and cache folders; with no home
// folder, the process's private "QORVZolvak-XXXXXX" in the temporary folder.
// Label files and the translation cache live below these.
std::filesystem::path user_config_root();
std::filesystem::path user_cache_root();

}  // namespace zolvak::settings
