#pragma once
// Labels: the known code entry points of one cartridge image, their two file
// forms, the IWRAM snapshot that makes IWRAM entries translatable, and where
// the per-user copies live.
//
// Contract:
// - An entry key is a guest address with bit 0 set for Thumb code. A
//   `LabelSet` keeps ROM (0x08000000-0x0DFFFFFF) and IWRAM (top byte 0x03)
//   keys, optional names and end addresses for them, and EWRAM entries as
//   text records only (they never seed a build nor key the cache).
// - Label files and snapshots are outside input: a malformed file yields an
//   error text naming it and never stops the process; entries that break the
//   rules are skipped. Every write goes through a temporary name and rename,
//   so a failed write leaves the previous file as it was.
// - The per-user files live in `{config}/QORVZolvak/labels/`, where
//   {config} is XDG_CONFIG_HOME when absolute, else ~/.config, else the
//   temporary folder. Their names come from the image digest only.
// - Plain data and functions: any thread, as long as one set is not used by
//   two threads at once. `load_for_image` writes its report lines to
//   standard error.
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/file.hpp"
#include "common/result.hpp"
#include "common/types.hpp"
#include "core/memory_map.hpp"
#include "settings/folders.hpp"

namespace zolvak::translator {

inline constexpr std::size_t kLabelLimit = 65536;  // ROM and IWRAM keys each, when adding
inline constexpr std::size_t kIwramBytes = core::kIwramSize;
// Room for every key a set may hold with a long name each; a larger file is
// not a label file.
inline constexpr u64 kLabelFileMaxBytes = u64{64} << 20;

// Label keys speak the console's memory map (core/memory_map.hpp).
using core::kTopEwram;
using core::kTopIwram;
using core::top_byte;
inline constexpr u32 kRomFirst = core::kCartBase;
inline constexpr u32 kRomOffsetMask = core::kCartMask;  // cartridge offset of a ROM address
inline constexpr u32 kIwramOffsetMask = core::kIwramMask;
inline constexpr u32 kThumbBit = 1;

// The cartridge window and its mirrors (0x08000000-0x0DFFFFFF).
constexpr bool in_rom_range(u32 address) {
    return core::region_of(address) == core::Region::Cart;
}

enum class LabelMode : u8 { Arm, Thumb };

// "a" and "arm" are ARM, "t" and "thumb" Thumb; anything else (other case
// included) is none.
std::optional<LabelMode> parse_label_mode(std::string_view word);

// A name as the inside of a TOML basic string: backslash and double quote
// are escaped, and so are control characters (which a TOML reader refuses
// raw), so that a written file always reads back.
std::string toml_escape(std::string_view name);

// IWRAM contents captured from running machines, with a per-byte mark of
// what was captured. File: "gba-iwram v1\n", the bytes, the marks (65,549
// bytes in all).
struct IwramSnapshot {
    std::vector<u8> bytes = std::vector<u8>(kIwramBytes, 0);
    std::vector<u8> valid = std::vector<u8>(kIwramBytes, 0);  // nonzero = captured

    std::size_t valid_count() const;

    // None when the file is missing, unreadable, of another size or without
    // the magic; no message.
    static std::optional<IwramSnapshot> read(const std::filesystem::path& path);
    // Creates the parent folders. Errors: "{folder}: {reason}", "{path}: {reason}".
    static Status write(const IwramSnapshot& snapshot, const std::filesystem::path& path);
};

struct LabelSet {
    std::vector<std::string> ewram_records;  // "ewram {:08x} {a|t}" or a v1 line as it stood
    std::set<u32> rom;
    std::set<u32> iwram;
    std::map<u32, std::string> names;
    std::map<u32, u32> ends;

    bool empty_of_code() const { return rom.empty() && iwram.empty(); }

    // Takes one entry under the rules for new entries (region, alignment,
    // image length, the per-region limit). A non-empty name replaces the
    // stored one; an end is kept only when it lies above the address.
    bool add(u32 address, bool thumb, std::optional<u32> end, std::optional<std::string_view> name,
             u64 image_length);
    // Takes every entry of `other` (no limit); names and ends of this set win.
    void merge(const LabelSet& other);
    // FNV-style hash over the ROM keys, the IWRAM keys and the snapshot; it
    // names the translation in the cache.
    u64 seed_hash(const IwramSnapshot* snapshot) const;

    // The whole file text of each form.
    std::string v1_text(std::string_view digest) const;
    std::string toml_text(std::string_view digest) const;

    // Reads either form; the image digest must match. Errors name the file.
    static Result<LabelSet> load_file(const std::filesystem::path& path, std::string_view digest,
                                      u64 image_length);
    // Create the parent folders, then replace the file as a whole.
    Status write_v1(const std::filesystem::path& path, std::string_view digest) const;
    Status write_toml(const std::filesystem::path& path, std::string_view digest) const;

    // Merges every label file that applies to the image: the explicit file,
    // those beside the image, then the per-user ones; earlier files win for
    // names and ends. A broken file is reported ("labels: ignoring …") and
    // left out; never fails.
    static LabelSet load_for_image(const std::filesystem::path& image_path, std::string_view digest,
                                   u64 image_length,
                                   const std::optional<std::filesystem::path>& explicit_file);
};

// The 32-bit form of a seed hash used in names: high half XOR low half.
constexpr u32 fold_seed_hash(u64 hash) {
    return static_cast<u32>(hash >> 32) ^ static_cast<u32>(hash);
}

// Per-user folders named QORVZolvak under the XDG configuration and cache
// folders (the temporary folder when no home folder is known).
using settings::user_cache_root;
using settings::user_config_root;

// `{config}/QORVZolvak/labels/{digest}.labels`, `.labels.toml` and `.iwram`.
// The digest is a `sha256_hex` value; anything else is an internal error.
std::filesystem::path user_labels_path(std::string_view digest);
std::filesystem::path user_labels_toml_path(std::string_view digest);
std::filesystem::path user_iwram_snapshot_path(std::string_view digest);

// Makes `{config}/QORVZolvak/labels/` for this user alone, or checks the one
// there (`ensure_private_folder` on it and on QORVZolvak): its files become
// translated code, so a folder another user owns or can write to is refused.
Status ensure_user_labels_folder();
// The per-user snapshot of the image; none when there is none, it is
// malformed, or the folder is refused.
std::optional<IwramSnapshot> read_user_iwram_snapshot(std::string_view digest);
// The image's lock over its per-user label files and snapshot, for a
// read-merge-write: two processes recording at once keep both runs'
// entries. Makes the folder first (`ensure_user_labels_folder`). The lock
// file is removed when the lock is released.
Result<FileLock> lock_user_labels(std::string_view digest);

// Where a build takes its seed entries from.
class SeedSource {
public:
    virtual ~SeedSource() = default;
    virtual Result<LabelSet> load_seeds(std::string_view digest, u64 image_length) = 0;
};

// The label files of an image (see `LabelSet::load_for_image`).
class LabelFiles final : public SeedSource {
public:
    LabelFiles(std::filesystem::path image_path,
               std::optional<std::filesystem::path> explicit_file = std::nullopt)
        : image_path_(std::move(image_path)), explicit_file_(std::move(explicit_file)) {}

    Result<LabelSet> load_seeds(std::string_view digest, u64 image_length) override;

private:
    std::filesystem::path image_path_;
    std::optional<std::filesystem::path> explicit_file_;
};

}  // namespace zolvak::translator
