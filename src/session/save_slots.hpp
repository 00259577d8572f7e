#pragma once
// Save slot files of the play session and the harnesses, and the read-only
// previews file beside the cartridge save.
//
// A slot file ("QORVSV02") holds one save state and an optional 240 x 160
// preview, guarded by a SHA-256 of everything after its header. A bare save
// state ("QORVST01") is accepted as a slot too. Slot files are outside input:
// every length, magic, digest and the state itself are checked before any
// byte is used, and a damaged file falls back to its ".bak" copy. Writes go
// through `write_atomic`, which keeps the previous version as ".bak".
//
// Everything here is free of shared state and may run on any thread (the
// slot writer runs it on its own thread).
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "common/result.hpp"
#include "common/types.hpp"
#include "game/qorv_file_screens.hpp"

namespace zolvak::session {

inline constexpr std::string_view kSlotMagic = "QORVSV02";
inline constexpr std::string_view kBareStateMagic = "QORVST01";
inline constexpr std::string_view kPreviewMagicSmall = "QORVPV01";
inline constexpr std::string_view kPreviewMagicFull = "QORVPV02";
inline constexpr std::size_t kMagicSize = 8;
inline constexpr std::size_t kSlotHeaderSize = 80;
inline constexpr std::size_t kSlotDigestOffset = 16;
inline constexpr std::size_t kSlotDigestSize = 64;
inline constexpr u32 kSlotStateLimit = 16 * 1024 * 1024;
inline constexpr u32 kPreviewWidth = 240;
inline constexpr u32 kPreviewHeight = 160;
inline constexpr u32 kPreviewPixels = kPreviewWidth * kPreviewHeight;  // 38,400
inline constexpr u32 kSmallPreviewWidth = 63;
inline constexpr u32 kSmallPreviewHeight = 42;
inline constexpr u32 kSmallPreviewPixels = kSmallPreviewWidth * kSmallPreviewHeight;
// The largest slot file that can be valid: header, state and full preview.
inline constexpr std::size_t kSlotFileMaxSize =
    kSlotHeaderSize + kSlotStateLimit + 2 * std::size_t{kPreviewPixels};
// The previews file holds the pictures of the game's own save files, a few
// at most; records past this many are ignored, and a file larger than this
// many full-size records is not read at all (small records are enlarged, so
// an unbounded file would take hundreds of megabytes).
inline constexpr std::size_t kPreviewRecordsMax = 64;
inline constexpr std::size_t kPreviewsFileMaxSize =
    kMagicSize + kPreviewRecordsMax * (8 + 2 * std::size_t{kPreviewPixels});
inline constexpr std::string_view kQuickSaveName = "QuickSave";
inline constexpr std::size_t kGameTextMax = 20;
// The header the game keeps of its own save files is the game's record
// (game/qorv_file_screens.hpp); the summaries below decode it.
using game::has_game_header_magic;
using game::kGameHeaderSize;

// What the slot picker shows for one slot.
struct SlotSummary {
    std::string name;
    std::string name2;
    std::vector<u16> preview;  // exactly kPreviewPixels, or empty
    u16 hours = 0;             // 0-1023
    u16 value16 = 0;
    u8 level = 0;
    u8 minutes = 0;
    u8 value8b = 0;

    bool operator==(const SlotSummary&) const = default;
};

// The state and preview of an accepted slot file.
struct SlotContents {
    std::vector<u8> state;
    std::vector<u16> preview;
};

// One record of the previews file, enlarged to 240 x 160 when it was small.
struct PreviewRecord {
    u64 key = 0;
    std::vector<u16> pixels;
};

// The slot file image; at most the first kPreviewPixels pixels are kept.
std::vector<u8> encode_save_file(std::span<const u8> state, std::span<const u16> preview);

// The contents of `path`, else of its backup; "No valid save: {path}" when
// neither is usable. A slot file that `save_file_refusal` refuses is not
// read (its refusal is the error), and a refused backup is not fallen back
// on. A file that only may not be written is read as it is.
Result<SlotContents> check_save_file(const std::filesystem::path& path);

// How many names the regular file at `path` has when it has more than one
// (a hard link); none for a file of one name, or no file.
std::optional<u64> hard_link_names(const std::filesystem::path& path);

// What keeps a file of the player's saves from being read or replaced
// through its name.
enum class SaveFileFault : u8 {
    Link,          // a symbolic link: whoever put it there, the saves are plain files
    NotRegular,    // a folder, a pipe or a device
    SeveralNames,  // one file under several names (a hard link)
};

struct SaveFileRefusal {
    SaveFileFault fault;
    Error error;  // names the file
};

// The one rule for every file of the player's saves: the cartridge save,
// the slots ("QuickSave", "Save{n}") and the backup of each. A file under
// several names may be another game's save (a save pack's tar makes such
// links), and a replacement would cut the link without a word. None for an
// absent file or a plain file of one name, also one that may not be
// written: that one is read as it is (see `write_atomic` for its writes).
// Errors: "{path}: a symbolic link; nothing is written through it",
// "{path}: not a regular file", "{path}: one file under {n} names (a hard
// link), which may be another game's save".
std::optional<SaveFileRefusal> save_file_refusal(const std::filesystem::path& path);

// Which current file `write_atomic` keeps as the backup.
enum class Backup : u8 {
    ValidSlot,  // only one that validates as a slot: a damaged slot never replaces a good backup
    Always,     // whatever is there (the cartridge save, which has no form to check)
};

// Replaces `path`: the bytes go to "{path}.tmp" (flushed to the device), the
// current file, as `backup` says, is copied to "{path}.bak" through a
// temporary name and rename (a failed copy leaves the backup as it was),
// then the temporary file is renamed over `path`. A `path` or backup that
// `save_file_refusal` refuses is left as it is and the write fails with
// its refusal. A `path` that this process may not write, or that has no
// write bit at all (the player marked it read-only; root passes the
// permission check alone), is left as it is too: "{path}: {description}
// (os error {number}); it is left as it is: give this user write permission
// on it to save to it" ("…: mount its file system read-write to save to
// it" on a read-only file system). Its backup holds only the version
// before, so a backup that only may not be written is replaced all the
// same, keeping its permissions. The new file and the backup never get
// wider permissions than the file they replace or copy. Every error names
// the file it is about: "{path}: {reason}" (or the backup's name), with the
// system's reason "{description} (os error {number})".
Status write_atomic(const std::filesystem::path& path, std::span<const u8> bytes,
                    Backup backup = Backup::ValidSlot);

// "{path}.bak" in the same folder.
std::filesystem::path bak_path(const std::filesystem::path& path);

// "QuickSave" for slot 0, "Save{n}" otherwise, inside `folder`.
std::filesystem::path slot_path(const std::filesystem::path& folder, u64 slot);

std::optional<SlotSummary> load_slot_summary(const std::filesystem::path& path);
// The summary of "Save{n}" keyed by its index n - 1.
std::optional<std::pair<u64, SlotSummary>> slot_summary_for(const std::filesystem::path& folder,
                                                            u64 n);
SlotSummary slot_summary_from_memory(std::span<const u8> ewram, std::span<const u16> frame);
// None unless the header starts with the game's magic "QORVX000".
std::optional<SlotSummary> game_file_summary(std::span<const u8> header);
std::string decode_game_text(std::span<const u8> bytes);

// A file-system error in the form slot operations report:
// "{description} (os error {number})".
Error os_error(const std::error_code& ec);

// The slot number of a folder entry named "Save{n}" or "Save{n}.bak".
std::optional<u64> parse_slot_name(std::string_view name);
// The slot a slot file of a saves folder belongs to: 0 for "QuickSave" and
// "QuickSave.bak", n for "Save{n}" and "Save{n}.bak"; none for any other
// name.
std::optional<u64> slot_of_file_name(std::string_view name);
// The numbered slots of a folder whose summaries load, keyed by index n - 1.
std::map<u64, SlotSummary> scan_slots(const std::filesystem::path& folder);

// FNV-1a of the first 50 bytes of a game save-file header.
u64 preview_key(std::span<const u8> header);
std::vector<u16> preview_enlarge(std::span<const u16> small);
std::vector<PreviewRecord> collect_slot_records(std::span<const u8> file);
std::vector<PreviewRecord> collect_slot_records(const std::filesystem::path& path);

}  // namespace zolvak::session
