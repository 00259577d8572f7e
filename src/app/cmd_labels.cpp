// The labels command: shows, imports and exports the label data of one
// cartridge image. Formats, paths and merge rules belong to the translator's
// label files; this command picks which of them to use and prints the result.
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include <fmt/format.h>

#include "app/commands.hpp"
#include "common/digest.hpp"
#include "common/file.hpp"
#include "core/image_file.hpp"
#include "translator/labels.hpp"

namespace zolvak::app {
namespace {

namespace fs = std::filesystem;
using translator::IwramSnapshot;
using translator::LabelSet;

// Printed when fewer than two arguments are given and after an unknown subcommand.
constexpr std::string_view kUsage = "usage: zolvak labels <show|import|export> <rom> [file]";
// Stripped as often as it repeats, so "games/a.gba.gba" exports to "games/a.labels.toml".
constexpr std::string_view kImageSuffix = ".gba";
constexpr std::string_view kExportSuffix = ".labels.toml";
// An export target ending in this is written as TOML; any other name is written in the v1 form.
constexpr std::string_view kTomlExtension = ".toml";

// Filled once by cmd_labels from the image bytes: the SHA-256 hex digest and byte count that every
// label load, write and per-image path below is keyed on.
struct Image {
    std::string path;
    std::string digest;
    u64 length = 0;
};

Status show_labels(const Image& image) {
    const LabelSet set = LabelSet::load_for_image(image.path, image.digest, image.length, {});
    fmt::print("image {}\n", image.digest);
    fmt::print("labels: {} rom, {} iwram, {} named, {} reserved (ewram)\n", set.rom.size(),
               set.iwram.size(), set.names.size(), set.ewram_records.size());
    const fs::path snapshot_path = translator::user_iwram_snapshot_path(image.digest);
    const std::optional<IwramSnapshot> snapshot =
        translator::read_user_iwram_snapshot(image.digest);
    if (snapshot) {
        fmt::print("iwram snapshot: {} bytes valid ({})\n", snapshot->valid_count(),
                   snapshot_path.string());
    } else {
        fmt::print("iwram snapshot: none (run play/runc --record-labels)\n");
    }
    if (!set.empty_of_code()) {
        // The snapshot is passed into the hash when one exists, and null otherwise.
        const u64 hash = set.seed_hash(snapshot ? &*snapshot : nullptr);
        // The folded hash is zero-padded to eight hex digits, so 0x1a2b prints as "-l00001a2b".
        fmt::print("cache key suffix: -l{:08x}\n", translator::fold_seed_hash(hash));
    }
    return {};
}

Status import_labels(const Image& image, const std::string& file) {
    // The import file is parsed and checked against the image before the lock is taken, so a bad
    // file fails without touching the user's labels.
    Result<LabelSet> imported = LabelSet::load_file(file, image.digest, image.length);
    if (!imported) return imported.error();
    // The lock stays held until return, across the read, merge and write of the target.
    const Result<FileLock> lock = translator::lock_user_labels(image.digest);
    if (!lock) return lock.error();
    // Names and ends only survive in the TOML form.
    const bool plain = imported->names.empty() && imported->ends.empty();
    // A plain import merges only into the v1 file and any other import only into the TOML file;
    // the two stored files are never merged with each other.
    const fs::path target = plain ? translator::user_labels_path(image.digest)
                                  : translator::user_labels_toml_path(image.digest);
    LabelSet accumulator;
    std::error_code error;
    // An error while checking existence counts as absent, so the merge then starts from an empty
    // set.
    if (fs::exists(target, error)) {
        Result<LabelSet> existing = LabelSet::load_file(target, image.digest, image.length);
        if (!existing) return existing.error();
        accumulator = std::move(*existing);
    }
    // The sizes are taken before the merge so the printed "+N" is what the merge added: 10 rom
    // entries before and 14 after prints "+4 rom".
    const std::size_t rom_before = accumulator.rom.size();
    const std::size_t iwram_before = accumulator.iwram.size();
    accumulator.merge(*imported);
    const Status written = plain ? accumulator.write_v1(target, image.digest)
                                 : accumulator.write_toml(target, image.digest);
    if (!written) return written;
    fmt::print("imported: +{} rom, +{} iwram ({} rom, {} iwram total) -> {}\n",
               accumulator.rom.size() - rom_before, accumulator.iwram.size() - iwram_before,
               accumulator.rom.size(), accumulator.iwram.size(), target.string());
    // The note is shown only when iwram entries exist and no local snapshot has been recorded for
    // this image.
    if (!accumulator.iwram.empty() && !translator::read_user_iwram_snapshot(image.digest)) {
        fmt::print(
            "note: iwram entries activate after a local --record-labels session captures their "
            "content\n");
    }
    return {};
}

// "{image path without every trailing .gba}.labels.toml", folders kept.
std::string default_export_path(std::string_view image_path) {
    while (image_path.ends_with(kImageSuffix)) image_path.remove_suffix(kImageSuffix.size());
    return fmt::format("{}{}", image_path, kExportSuffix);
}

Status export_labels(const Image& image, const std::optional<std::string>& file) {
    // An explicit file argument wins over the path derived from the image.
    const std::string target = file ? *file : default_export_path(image.path);
    const LabelSet set = LabelSet::load_for_image(image.path, image.digest, image.length, {});
    // Exporting fails only when the set holds neither code labels nor ewram records.
    if (set.empty_of_code() && set.ewram_records.empty()) {
        return fail("nothing to export \u2014 record some labels first");
    }
    const Status written = std::string_view(target).ends_with(kTomlExtension)
                               ? set.write_toml(target, image.digest)
                               : set.write_v1(target, image.digest);
    if (!written) return written;
    fmt::print(
        "exported {} rom + {} iwram entries ({} named) -> {} (addresses and names only; the local "
        "iwram snapshot is never exported)\n",
        set.rom.size(), set.iwram.size(), set.names.size(), target);
    return {};
}

}  // namespace

// Arguments are the subcommand, the image path and an optional label file; anything after the
// third is ignored.
Status cmd_labels(std::span<const std::string> args) {
    if (args.size() < 2) return fail("{}", kUsage);
    Image image;
    image.path = args[1];
    {
        // The image is read and hashed before the subcommand is checked, so an unreadable image
        // fails even an unknown subcommand; the block frees the bytes once digest and length are
        // kept.
        const Result<std::vector<u8>> bytes = core::read_cartridge_image(image.path);
        if (!bytes) return bytes.error();
        image.digest = sha256_hex(*bytes);
        image.length = bytes->size();
    }
    const std::string& sub = args[0];
    const std::optional<std::string> file =
        args.size() > 2 ? std::optional<std::string>(args[2]) : std::nullopt;
    if (sub == "show") return show_labels(image);
    if (sub == "import") {
        // show ignores a file argument, export treats it as an optional target, and import
        // requires it.
        if (!file) return fail("import needs a label file");
        return import_labels(image, *file);
    }
    if (sub == "export") return export_labels(image, file);
    return fail("unknown labels subcommand {}; {}", sub, kUsage);
}

}  // namespace zolvak::app
