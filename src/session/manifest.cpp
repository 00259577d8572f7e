/*
 * Reads the package manifest beside the executable, checks its digest pins and translation path,
 * finds the pinned cartridge image by hashing candidate files, and loads the packaged translation.
 * read_pack_manifest finds the executable's folder and hands it to read_pack_manifest_in, which
 * reports no manifest when the file is absent and an error when it is present but malformed. The
 * PackManifest it returns is the input to find_pack_image and load_pack_translation. The pins are
 * lower-cased on reading, and the translation path is checked twice: by its text here and by its
 * resolved folder at load time.
 */
#include "session/manifest.hpp"

#include <algorithm>
#include <cctype>
#include <system_error>
#include <vector>

#include <toml++/toml.h>

#include "common/digest.hpp"
#include "common/file.hpp"
#include "settings/folders.hpp"
#include "translator/cache.hpp"

namespace zolvak::session {
namespace fs = std::filesystem;

namespace {

// A SHA-256 digest in hexadecimal: 32 bytes, two characters each.
constexpr std::size_t kDigestChars = 64;
// A manifest is a few lines; anything far larger is not one.
constexpr u64 kManifestMaxBytes = 1 << 20;
// The cartridge space; a larger file is never the pinned image.
constexpr u64 kImageMaxBytes = u64{32} << 20;

// The cast through unsigned char keeps bytes above 127 from reaching std::tolower as negative
// values.
std::string ascii_lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// Either case of hexadecimal passes, and the caller lower-cases it; a string of 63 or 65
// characters fails.
bool is_pin(std::string_view text) {
    return text.size() == kDigestChars &&
           std::all_of(text.begin(), text.end(),
                       [](unsigned char c) { return std::isxdigit(c) != 0; });
}

// Fails with "table.key" when the table is absent or not a table, or the key is missing or not a
// string; for example, a missing ROM pin reads "{path}: missing image.rom-sha256".
Result<std::string> required_string(const toml::table& root, const fs::path& path,
                                    std::string_view table, std::string_view key) {
    const toml::table* section = root[table].as_table();
    const std::optional<std::string> value =
        section == nullptr ? std::nullopt : (*section)[key].value<std::string>();
    if (!value) return fail("{}: missing {}.{}", path.string(), table, key);
    return *value;
}

// A missing runtime table, a missing key or a non-boolean value all yield true, so only an
// explicit false turns a switch off.
bool switch_or_true(const toml::table& root, std::string_view key) {
    const toml::table* runtime = root["runtime"].as_table();
    if (runtime == nullptr) return true;
    const toml::node* node = runtime->get(key);
    if (node == nullptr || !node->is_boolean()) return true;
    return node->as_boolean()->get();
}

}  // namespace

// substr clamps, so a digest shorter than 16 characters is shown whole before the ellipsis.
std::string short_digest(std::string_view digest) {
    return fmt::format("{}…", digest.substr(0, 16));
}

namespace {

// A relative path that names a file below the folder: no root, no "..", no
// empty or "." last part.
bool inside_package(std::string_view file) {
    // For example "lib/a.so" passes, while "/x.so", "../x.so", "a/../b.so", "lib/" (no filename)
    // and "lib/." fail.
    const fs::path path(file);
    if (file.empty() || path.has_root_path() || !path.has_filename()) return false;
    if (path.filename() == ".") return false;
    return std::none_of(path.begin(), path.end(),
                        [](const fs::path& part) { return part == ".."; });
}

}  // namespace

Result<std::optional<PackManifest>> read_pack_manifest() {
    const std::optional<fs::path> dir = settings::exe_path();
    // An executable path that cannot be found counts as no manifest, not as an error.
    if (!dir) return std::optional<PackManifest>{};
    return read_pack_manifest_in(*dir);
}

Result<std::optional<PackManifest>> read_pack_manifest_in(const fs::path& dir) {
    const fs::path path = dir / kPackManifestName;
    std::error_code error;
    // An error while checking the file, such as a denied permission, also counts as no manifest.
    if (!fs::is_regular_file(path, error)) return std::optional<PackManifest>{};
    auto bytes = read_file(path, kManifestMaxBytes);
    if (!bytes) return bytes.error();
    const std::string text(bytes->begin(), bytes->end());

    toml::table root;
    try {
        root = toml::parse(text, path.string());
    } catch (const toml::parse_error& parse_error) {
        return fail("{}: {}", path.string(), parse_error.description());
    }

    PackManifest manifest;
    auto rom = required_string(root, path, "image", "rom-sha256");
    if (!rom) return rom.error();
    auto bios = required_string(root, path, "image", "bios-sha256");
    if (!bios) return bios.error();
    // Both pins are checked before either is stored, so a partly filled manifest is never
    // returned.
    if (!is_pin(*rom) || !is_pin(*bios)) return fail("{}: malformed sha pin", path.string());
    manifest.rom_sha256 = ascii_lower(*rom);
    manifest.bios_sha256 = ascii_lower(*bios);
    if (const toml::table* package = root["package"].as_table()) {
        if (auto name = (*package)["name"].value<std::string>()) manifest.name = *name;
    }
    manifest.interpreter = switch_or_true(root, "interpreter");
    manifest.menu = switch_or_true(root, "menu");
    auto translation = required_string(root, path, "translation", "file");
    if (!translation) return translation.error();
    // The translation is a library whose code runs when it is loaded: it
    // must be a file of the package itself, never one elsewhere on the
    // machine.
    if (!inside_package(*translation)) {
        return fail("{}: translation.file must name a file inside the package folder",
                    path.string());
    }
    manifest.translation_file = *translation;
    if (const toml::table* runtime = root["runtime"].as_table()) {
        if (auto engine = (*runtime)["engine-hle"].value<std::string>()) {
            const std::string lower = ascii_lower(*engine);
            // "auto" in any case leaves engine_hle empty, which means the engine is detected.
            if (lower != "auto") manifest.engine_hle = lower;
        }
    }
    manifest.dir = dir;
    return std::optional<PackManifest>(std::move(manifest));
}

Result<fs::path> find_pack_image(const PackManifest& manifest) {
    // The manifest's folder is searched first and the configuration folder second, so a match
    // beside the executable wins.
    std::vector<fs::path> folders{manifest.dir};
    if (auto config = settings::xdg_base_dir(settings::XdgBase::Config)) {
        folders.push_back(*config / settings::kFolderName);
    }
    for (const fs::path& folder : folders) {
        std::error_code error;
        fs::directory_iterator it(folder, error);
        // A folder that cannot be opened is skipped, and so is the rest of a listing that fails
        // partway.
        if (error) continue;
        std::vector<fs::path> images;
        for (; it != fs::directory_iterator(); it.increment(error)) {
            if (error) break;
            const fs::path& path = it->path();
            if (path.extension() == ".gba") images.push_back(path);
        }
        // Sorting makes the choice among several matching files follow path order instead of
        // directory order.
        std::sort(images.begin(), images.end());
        for (const fs::path& path : images) {
            auto bytes = read_file(path, kImageMaxBytes);
            // Files that cannot be read, or that exceed 32 MiB, are skipped rather than ending the
            // search.
            if (!bytes) continue;
            if (sha256_hex(*bytes) == manifest.rom_sha256) return path;
        }
    }
    return fail(
        "this package plays exactly one cartridge image (sha256 {}) and none was found.\n"
        "Place your own dump (.gba) next to the executable:\n  {}",
        short_digest(manifest.rom_sha256), manifest.dir.string());
}

Result<std::optional<translator::NativeLibrary>> load_pack_translation(
    const PackManifest& manifest, std::string_view image_digest, bool interp) {
    if (interp) return std::optional<translator::NativeLibrary>();
    const fs::path library = manifest.dir / manifest.translation_file;
    // A folder on the way that is a link to elsewhere leaves the package too.
    std::error_code error;
    // Both calls share one error code, and a failure in either one is rejected below.
    const fs::path real_dir = fs::weakly_canonical(manifest.dir, error);
    const fs::path real_folder = fs::weakly_canonical(library.parent_path(), error);
    // real_dir must match the leading parts of real_folder: "/pkg" against "/pkg/lib" passes, but
    // a link "/pkg/lib" that resolves to "/other" fails.
    const auto ends =
        std::mismatch(real_dir.begin(), real_dir.end(), real_folder.begin(), real_folder.end());
    if (error || ends.first != real_dir.end()) {
        return fail("{}: not inside the package folder", library.string());
    }
    // The image digest ties the library to this cartridge; the checks against it are made by the
    // translator.
    auto loaded = translator::load_checked_library(library, image_digest);
    if (!loaded) return loaded.error();
    return std::optional<translator::NativeLibrary>(std::move(*loaded));
}

}  // namespace zolvak::session
