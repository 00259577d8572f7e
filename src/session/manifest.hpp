#pragma once
// The package manifest "zolvak.pack.toml" beside the executable, and the
// search for the one cartridge image it pins.
//
// A package ships the executable with a manifest that pins the SHA-256 of
// one cartridge image and one BIOS image, names a translation made in
// advance and sets a few run-time switches; the user supplies both images,
// and the image is found by its digest. A manifest binds every session it
// sits beside, also one that names an image on the command line.
//
// Main thread only. Reads files and folders; writes nothing.
#include <filesystem>
#include <optional>
#include <string>

#include "common/result.hpp"
#include "translator/native_library.hpp"

namespace zolvak::session {

inline constexpr std::string_view kPackManifestName = "zolvak.pack.toml";

struct PackManifest {
    std::string name = "zolvak";
    std::string rom_sha256;   // 64 lower-case hexadecimal characters
    std::string bios_sha256;  // the same form
    std::string translation_file;
    std::filesystem::path dir;              // the folder holding the manifest
    std::optional<std::string> engine_hle;  // lower-cased; none = detect
    bool interpreter = true;
    bool menu = true;

    friend bool operator==(const PackManifest&, const PackManifest&) = default;
};

// The manifest beside the running executable (links resolved): none when
// there is no regular file of that name, else the manifest or its error.
Result<std::optional<PackManifest>> read_pack_manifest();
// The same for a given folder (the executable's real folder in play).
Result<std::optional<PackManifest>> read_pack_manifest_in(const std::filesystem::path& dir);

// The first "*.gba" file whose digest equals the ROM pin, searched in the
// manifest's folder, then in "{config}/QORVZolvak" (XDG rule).
Result<std::filesystem::path> find_pack_image(const PackManifest& manifest);

// The package's translation, loaded only when play is not interpreting:
// under `interp` nothing is opened (opening a library runs its code). The
// file (inside the package folder, as the manifest reader makes sure) must
// pass the checks of a cached translation: a plain file of this user's, not
// a link, with a check file that records it for the image with
// `image_digest`. Errors: those of `translator::load_checked_library`.
Result<std::optional<translator::NativeLibrary>> load_pack_translation(
    const PackManifest& manifest, std::string_view image_digest, bool interp);

// The first 16 characters of a digest followed by "…", as messages show it.
std::string short_digest(std::string_view digest);

}  // namespace zolvak::session
