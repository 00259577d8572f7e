#pragma once
// Which file holds the cartridge's backup memory for a session, and the
// remembered choice that later sessions reuse.
//
// The rules, first hit wins: QORV_SAVE_PATH; the remembered save in
// "{data}/QORVZolvak/shared-save-path.txt" while it (or its legacy backup)
// exists, for an image of the game whose backup memory it fits; the image's own "{stem}.sav" while
// it or its legacy backup exists; a single save beside the image; otherwise the user picks one of
// several in a file dialog, and Cancel (or no dialog at all) starts a new
// save under the image's own name.
//
// Main thread only; the dialog blocks.
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/file.hpp"
#include "common/result.hpp"
#include "common/types.hpp"
#include "core/backup.hpp"

namespace zolvak::session {

// The native file dialog: picks one file, or none on Cancel or when no
// dialog can be shown.
class SaveDialog {
public:
    virtual ~SaveDialog() = default;
    struct Request {
        std::string title;
        std::string filter_name;
        std::vector<std::string> extensions;
        std::filesystem::path start_folder;
    };
    virtual std::optional<std::filesystem::path> pick_file(const Request& request) = 0;
};

// The desktop's dialog (zenity or kdialog when installed), else always none.
SaveDialog& desktop_save_dialog();

// "{data}/QORVZolvak/shared-save-path.txt"; none without a home folder.
std::optional<std::filesystem::path> shared_save_path_file();

// The image path with its extension replaced by "sav".
std::filesystem::path default_save_path(const std::filesystem::path& image);
// "{save}.legacy-backup".
std::filesystem::path legacy_backup_path(const std::filesystem::path& save);

// Whether a save file of this size can be the backup memory of the image
// being played; a lone save of another name is adopted only when it fits.
bool save_size_fits(u64 size, core::BackupKind kind);

// The image a save is chosen for: its path, its backup memory, and whether
// the identity gates place it in the game (one of its supported releases).
struct SaveImage {
    std::filesystem::path path;
    core::BackupKind kind = core::BackupKind::None;
    bool of_the_game = false;
};

// The remembered save is another game's for any image the identity gates do
// not place in the game, and a file whose size does not fit the image's
// backup memory is never loaded into it (it would be overwritten at the
// first write-back): such an image goes on with the rules after it.
// Errors: listing the image's folder fails (the system's text).
Result<std::filesystem::path> resolve_save_path(const SaveImage& image, SaveDialog& dialog);

// Stores the canonical form of `save` as the remembered save; a failure
// prints "save: cannot remember shared save: {}".
void remember_save_path(const std::filesystem::path& save);

// The file the cartridge save `save` is written to. A save that is not a
// link, or does not exist yet, is itself. A save that is a symbolic link is
// the player's own link to a save kept elsewhere (a synced folder) only when
// it names a regular file of the save's own name (the extension "sav" in
// any case): that file is written, in its own folder, and the link stays.
// Any other link (to another save, to a key, to nothing, to a folder) is
// refused. The save and its backup ("{target}.bak") are held to the rule of
// every save file (`save_file_refusal`) before anything is read: a save
// under several names (a hard link) may be another game's, and its first
// write-back would cut the link; a backup that is a link, anything but a
// plain file or under several names would stop (or be cut by) every write
// of the save, found only at the end of the session, after the player
// played. Neither is refused for only lacking write permission: a save
// that cannot be written is read and left as it is, and its write-back
// fails and says so; a backup that cannot be written holds only the
// version before, and the save's write replaces it by a rename. Errors:
// "{save}: a link to {target}, which is a save of another name; the save is
// never written through it" (or "which is not a save file"), "{bak}: a
// symbolic link; remove it, a save's backup is never written through a
// link", "{bak}: not a regular file; remove it, a save's backup is only ever
// a plain file", "{save}: one file under {n} names (a hard link), which may
// be another game's save; the save is never read or written through it",
// "{bak}: {refusal}; remove it, a save's backup is replaced at every save
// and only ever a plain file of its own" (the hard link).
Result<std::filesystem::path> save_write_target(const std::filesystem::path& save);

// The file a link names when it is the player's own link for the save
// `save`: a regular file of the save's name with the extension "sav" (any
// case), by its canonical path; none for any other link.
std::optional<std::filesystem::path> players_save_link(const std::filesystem::path& link,
                                                       const std::filesystem::path& save);

// Says that the save `link` is a link and the session's save is `target`:
// "save: {link} is a link to {target}; the game's save is read and written
// there".
void announce_save_link(const std::filesystem::path& link, const std::filesystem::path& target);

// Keeps the bytes of a save that the cartridge's backup memory cannot hold
// (`save_size_fits`) under a name of their own beside it, before the first
// write-back replaces them: "{save}.{size}-bytes", or the first of
// "{save}.{size}-bytes.2" and on that is free, or one that already holds
// exactly these bytes. Says where, once: "save: {save} holds {size} bytes,
// a size this cartridge's backup memory cannot hold; the file as found is
// kept as {copy}". Errors: "{save} holds {size} bytes, a size this
// cartridge's backup memory cannot hold, and cannot be kept aside
// ({reason})".
Status keep_misfit_save(const std::filesystem::path& save, std::span<const u8> bytes);

// The saves folder a session writes its slots to: `wanted` when it can be
// made and a file can be written in it; otherwise "Saves" in the per-user
// data folder, announced once with "save: {wanted} cannot be written
// ({reason}); save slots go to {folder}". When that folder is made, the
// slot files already in `wanted` are copied into it, so the player's slots
// of a read-only install stay there to load. Without a data folder, or when
// it cannot be written either, `wanted` stays (its writes then fail and
// are reported).
std::filesystem::path writable_saves_folder(const std::filesystem::path& wanted);

// Takes the lock at `lock_path` that keeps `what` to one session, without
// waiting; the lock file goes again when the lock is released. A lock file
// that cannot be made (a read-only folder, where nothing can be written
// either) goes without a lock and prints "save: cannot lock {what}
// ({reason})". Errors: "{what} is in use by another zolvak session; close
// that one first"; "{lock}: a symbolic link; no lock is taken through it".
Result<std::optional<FileLock>> lock_saves_of(const std::filesystem::path& lock_path,
                                              const std::filesystem::path& what);

// The lock of one play session on its cartridge save: "{save}.lock" beside
// the save named by its canonical path, so that two sessions of one save
// meet while two images with their own saves play side by side. The save
// slots are locked by the save-slot manager when it first writes them.
Result<std::optional<FileLock>> lock_session_save(const std::filesystem::path& save);

}  // namespace zolvak::session
