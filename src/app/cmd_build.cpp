// The build command: translates one cartridge image into a native library
// without playing it.
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "app/args.hpp"
#include "app/commands.hpp"
#include "app/headless.hpp"
#include "common/digest.hpp"
#include "common/env.hpp"
#include "common/file.hpp"
#include "core/image_file.hpp"
#include "game/qorv_console_hooks.hpp"
#include "session/stop_signals.hpp"
#include "session/switches.hpp"
#include "translator/cache.hpp"
#include "translator/driver.hpp"
#include "translator/gamedb.hpp"
#include "translator/labels.hpp"
#include "translator/progress.hpp"

namespace zolvak::app {
namespace {

constexpr std::string_view kLibraryFolder = "out";
constexpr std::string_view kLibraryExtension = "so";
constexpr std::string_view kNoStem = "game";
constexpr std::string_view kBiosSuffix = "-bios";
// The bar's last report, when the library is in place.
constexpr u8 kBuiltPercent = 100;
constexpr std::string_view kBuiltText = "translation built";
// A stopped build's one line (after "error: "): the library it was to
// write is not there, nor any file of the build.
constexpr std::string_view kStoppedText = "build: stopped; nothing was written";

// The last normal component of a path: "." components and trailing slashes
// do not count, and a path ending in ".." (or a bare root) has none.
std::optional<std::string_view> last_name(std::string_view path) {
    std::optional<std::string_view> name;
    while (!path.empty()) {
        const std::size_t slash = path.find('/');
        const std::string_view part = path.substr(0, slash);
        if (!part.empty() && part != ".") name = part;
        if (slash == std::string_view::npos) break;
        path.remove_prefix(slash + 1);
    }
    if (name == "..") return std::nullopt;
    return name;
}

// The name without its last extension; a name whose only dot is its first
// character keeps the whole name.
std::string_view file_stem(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return name;
    return name.substr(0, dot);
}

// The build's own words for its end: the translation's "ready to play"
// belongs to a launch, and `build` plays nothing.
void build_progress_bar(u8 percent, std::string_view text) {
    translator::draw_progress_bar(percent, percent >= kBuiltPercent ? kBuiltText : text);
}

}  // namespace

std::string default_library_path(std::string_view image_path, bool with_bios) {
    const std::optional<std::string_view> name = last_name(image_path);
    const std::string_view stem = name ? file_stem(*name) : kNoStem;
    return fmt::format("{}/{}{}.{}", kLibraryFolder, stem, with_bios ? kBiosSuffix : "",
                       kLibraryExtension);
}

// Ctrl+C, a closed terminal or a SIGTERM are only noted, and the build asks
// for the note all through: it ends its compilers and removes its files
// rather than leaving them behind in the output folder.
Status cmd_build(std::span<const std::string> args) {
    session::catch_stop_signals();
    bool profile = false;
    std::optional<std::string> out;
    std::optional<std::vector<u8>> bios;
    std::optional<std::string> labels;
    std::optional<std::string> gamedb;
    const auto keep = [](std::optional<std::string>& slot) {
        return [&slot](const std::string& value) -> Status {
            slot = value;
            return {};
        };
    };
    const OptionWord options[] = {
        {"--ram", false,
         [&](const std::string&) -> Status {
             profile = true;
             return {};
         }},
        {"--out", true, keep(out)},
        bios_option(bios),
        {"--labels", true, keep(labels)},
        {"--gamedb", true, keep(gamedb)},
    };
    const Result<std::string> rom = read_command_args(args, options);
    // The mutual exclusion is reported before a missing image path.
    const bool missing_rom = !rom && rom.error_text() == "missing ROM path";
    if ((rom || missing_rom) && gamedb && labels) {
        return fail("--gamedb and --labels are mutually exclusive");
    }
    if (!rom) return rom.error();

    // The seed source: the function database, or the label files of the image.
    std::optional<translator::GameDb> database;
    std::optional<translator::LabelFiles> label_files;
    translator::SeedSource* seeds = nullptr;
    if (gamedb) {
        Result<translator::GameDb> opened = translator::GameDb::open(*gamedb);
        if (!opened) return opened.error();
        seeds = &database.emplace(std::move(*opened));
    } else {
        std::optional<std::filesystem::path> explicit_file;
        if (labels) {
            // The image is reported first when both are missing.
            if (Status there = check_readable_file(*rom, core::kCartridgeMaxBytes); !there) {
                return there.error();
            }
            // A file named on the command line must be there; the files
            // beside the image and the per-user ones are optional.
            if (Status there = check_readable_file(*labels, translator::kLabelFileMaxBytes);
                !there) {
                return there.error();
            }
            explicit_file = *labels;
        }
        seeds = &label_files.emplace(*rom, std::move(explicit_file));
    }

    translator::BuildOptions build;
    build.image_path = *rom;
    build.profile = profile;
    if (bios) build.bios = *bios;
    build.seeds = seeds;
    build.exhaustive = env::is_set("ZOLVAK_EXHAUSTIVE");
    build.output = out ? *out : default_library_path(*rom, bios.has_value());
    build.progress = build_progress_bar;
    build.boot = boot_for_profile;
    build.game = game::qorv_game_hooks();
    build.switches = session::console_switches();
    build.stop = [] { return session::stop_signal() != 0; };
    const Status built = translator::build_translation(build);
    translator::end_progress_line();
    if (!built && session::stop_signal() != 0) return fail("{}", kStoppedText);
    if (!built) return built;
    // runc and verify load the library only when its check file matches.
    const Result<std::vector<u8>> image = core::read_cartridge_image(*rom);
    if (!image) return image.error();
    return translator::record_library_check(build.output, sha256_hex(*image));
}

}  // namespace zolvak::app
