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

// What one play session holds so that no other session writes its saves:
// a lock on the cartridge save ("{save}.lock" beside it, the save named by
// its canonical path) and one on the saves folder ("session.lock" in it).
// A lock file that cannot be made (a read-only folder, where nothing can be
// written either) is gone without; only a lock that another process holds
// refuses the session. Released when destroyed.
struct SessionSaveLocks {
    std::optional<FileLock> save;
    std::optional<FileLock> saves_folder;
};

// Errors: "{save} is in use by another zolvak session; close that one
// first", and the same with the saves folder.
Result<SessionSaveLocks> lock_session_saves(const std::filesystem::path& save,
                                            const std::filesystem::path& saves_folder);

}  // namespace zolvak::session
