#include "session/save_location.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

#include <fmt/format.h>

#include "common/env.hpp"
#include "common/file.hpp"
#include "session/dialog_program.hpp"
#include "session/save_slots.hpp"
#include "settings/folders.hpp"

namespace zolvak::session {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kSharedFileName = "shared-save-path.txt";
constexpr std::string_view kLegacySuffix = ".legacy-backup";
constexpr std::string_view kLegacySaveSuffix = ".sav.legacy-backup";
// The remembered path is one line of text; a larger file is not ours.
constexpr u64 kSharedFileMaxBytes = 64 * 1024;

bool is_regular(const fs::path& path) {
    std::error_code error;
    return fs::is_regular_file(path, error);
}

bool save_or_legacy_exists(const fs::path& save) {
    return is_regular(save) || is_regular(legacy_backup_path(save));
}

bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

fs::path image_folder(const fs::path& image) {
    fs::path folder = image.parent_path();
    return folder.empty() ? fs::path(".") : folder;
}

Result<std::vector<fs::path>> saves_beside(const fs::path& folder) {
    std::error_code error;
    fs::directory_iterator it(folder, error);
    if (error) return fail("{}", error.message());
    std::vector<fs::path> candidates;
    for (; it != fs::directory_iterator(); it.increment(error)) {
        if (error) return fail("{}", error.message());
        const fs::path path = folder / it->path().filename();
        if (!is_regular(path)) continue;
        const std::string name = path.filename().string();
        if (iequals(path.extension().string(), ".sav")) {
            candidates.push_back(path);
        } else if (name.size() > kLegacySaveSuffix.size() &&
                   iequals(std::string_view(name).substr(name.size() - kLegacySaveSuffix.size()),
                           kLegacySaveSuffix)) {
            candidates.push_back(folder / name.substr(0, name.size() - kLegacySuffix.size()));
        }
    }
    if (error) return fail("{}", error.message());
    std::sort(candidates.begin(), candidates.end());
    candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
    return candidates;
}

class DesktopSaveDialog final : public SaveDialog {
public:
    std::optional<fs::path> pick_file(const Request& request) override {
        // Without a display there is nobody to answer the dialog.
        if (!env::get("DISPLAY") && !env::get("WAYLAND_DISPLAY")) return std::nullopt;
        std::string patterns;
        for (const std::string& ext : request.extensions) {
            if (!patterns.empty()) patterns += ' ';
            patterns += "*." + ext;
        }
        // Arguments go to the program as they are, never through a shell.
        // The folder goes absolute: given a relative one zenity opens on
        // its "Recent" list instead.
        std::error_code error;
        fs::path folder = fs::absolute(request.start_folder, error).lexically_normal();
        if (error) folder = request.start_folder;
        const std::string start = (folder / "").string();
        const std::optional<DialogRun> run = run_dialog_program(
            {"zenity", "--file-selection", "--title=" + request.title, "--filename=" + start,
             "--file-filter=" + request.filter_name + " | " + patterns});
        if (!run) return std::nullopt;
        const std::optional<std::string> chosen = chosen_line(*run);
        if (!chosen) return std::nullopt;
        return fs::path(*chosen);
    }
};

}  // namespace

SaveDialog& desktop_save_dialog() {
    static DesktopSaveDialog dialog;
    return dialog;
}

std::optional<fs::path> shared_save_path_file() {
    const auto data = settings::data_dir();
    if (!data) return std::nullopt;
    return *data / kSharedFileName;
}

fs::path default_save_path(const fs::path& image) {
    fs::path save = image;
    save.replace_extension("sav");
    return save;
}

fs::path legacy_backup_path(const fs::path& save) {
    fs::path legacy = save;
    legacy += kLegacySuffix;
    return legacy;
}

bool save_size_fits(u64 size, core::BackupKind kind) {
    switch (kind) {
        case core::BackupKind::Sram:
            // Saves of 32 KB SRAM carts and of the full window both load;
            // any other size is a fragment or a file of another layout.
            return size == core::kSramSize / 2 || size == core::kSramSize;
        case core::BackupKind::Flash64:
            return size == core::kFlashBankSize;
        case core::BackupKind::Flash128:
            return size == 2 * core::kFlashBankSize;
        case core::BackupKind::Eeprom:
            return size == 512 || size == core::kEepromSize;
        case core::BackupKind::None:
            break;
    }
    return false;
}

namespace {

// The save (or, when only that is left, its legacy backup) has a size that
// the backup memory of `kind` can hold.
bool save_fits(const fs::path& save, core::BackupKind kind) {
    std::error_code error;
    const fs::path sized = is_regular(save) ? save : legacy_backup_path(save);
    const auto size = fs::file_size(sized, error);
    return !error && save_size_fits(size, kind);
}

}  // namespace

Result<fs::path> resolve_save_path(const SaveImage& image, SaveDialog& dialog) {
    if (const auto overridden = env::get("QORV_SAVE_PATH")) return fs::path(*overridden);

    const auto shared = image.of_the_game ? shared_save_path_file() : std::nullopt;
    if (shared) {
        if (auto text = read_file(*shared, kSharedFileMaxBytes)) {
            const fs::path remembered(std::string(text->begin(), text->end()));
            if (!remembered.empty() && save_or_legacy_exists(remembered) &&
                save_fits(remembered, image.kind)) {
                return remembered;
            }
        }
    }

    const fs::path own = default_save_path(image.path);
    if (save_or_legacy_exists(own)) return own;

    const fs::path folder = image_folder(image.path);
    auto candidates = saves_beside(folder);
    if (!candidates) return candidates.error();
    if (candidates->empty()) return own;
    // A save of another name may be another game's: it is loaded into (and
    // later overwritten by) this one only when the player picks it, and a
    // lone one only when its size fits this cartridge's backup memory.
    // Cancel, or no dialog at all, starts a new save beside the image.
    const bool lone = candidates->size() == 1;
    if (lone && !save_fits(candidates->front(), image.kind)) return own;
    const auto picked = dialog.pick_file({"Choose your QORV save - Cancel to start a new save",
                                          "Game Boy Advance save",
                                          {"sav"},
                                          folder});
    if (!picked) return own;
    if (lone && *picked == candidates->front()) {
        fmt::print(stderr, "save: using {} (independent of ROM name)\n", picked->string());
    }
    return *picked;
}

std::optional<fs::path> players_save_link(const fs::path& link, const fs::path& save) {
    std::error_code error;
    const fs::path resolved = fs::canonical(link, error);
    if (error || !is_regular(resolved) || !iequals(resolved.extension().string(), ".sav")) {
        return std::nullopt;
    }
    // A link to a save of another name may be another game's save (a save
    // pack's "game.sav -> Another Game.sav"): this game would load and then
    // overwrite it. Only a save of the same name, kept elsewhere (a synced
    // folder), is the player's own.
    if (resolved.stem() != save.stem()) return std::nullopt;
    return resolved;
}

Result<fs::path> save_write_target(const fs::path& save) {
    std::error_code error;
    fs::path target = save;
    if (fs::is_symlink(save, error)) {
        const auto resolved = players_save_link(save, save);
        if (!resolved) {
            const fs::path named = fs::read_symlink(save, error);
            const fs::path reached = fs::canonical(save, error);
            const bool another_save =
                !error && is_regular(reached) && iequals(reached.extension().string(), ".sav");
            return fail("{}: a link to {}, which is {}; the save is never written through it",
                        save.string(), named.string(),
                        another_save ? "a save of another name" : "not a save file");
        }
        target = *resolved;
    }
    // Nothing shows whose a file under several names is: it is never read.
    // A save that cannot be written is read, and left as it is.
    if (auto refusal = save_file_refusal(target);
        refusal && refusal->fault == SaveFileFault::SeveralNames) {
        return fail("{}; the save is never read or written through it", refusal->error.text);
    }
    // Every write of the save replaces its backup first: a backup that is
    // never written through would stop them all, found at the end of the
    // session after the player played, and one under several names would
    // be cut from the other file without a word. One that only may not be
    // written is replaced by a rename like any other.
    const fs::path bak = bak_path(target);
    const auto refusal = save_file_refusal(bak);
    if (!refusal) return target;
    switch (refusal->fault) {
        case SaveFileFault::Link:
            return fail(
                "{}: a symbolic link; remove it, a save's backup is never written through a "
                "link",
                bak.string());
        case SaveFileFault::NotRegular:
            return fail(
                "{}: not a regular file; remove it, a save's backup is only ever a plain file",
                bak.string());
        case SaveFileFault::SeveralNames:
            break;
    }
    return fail(
        "{}; remove it, a save's backup is replaced at every save and only ever a plain file "
        "of its own",
        refusal->error.text);
}

void announce_save_link(const fs::path& link, const fs::path& target) {
    fmt::print(stderr, "save: {} is a link to {}; the game's save is read and written there\n",
               link.string(), target.string());
}

namespace {
// Names tried for a misfit save's copy before giving up: "{name}", then
// "{name}.2" and on.
constexpr int kAsideNames = 100;
}  // namespace

Status keep_misfit_save(const fs::path& save, std::span<const u8> bytes) {
    const std::string what =
        fmt::format("{} holds {} bytes, a size this cartridge's backup memory cannot hold",
                    save.string(), bytes.size());
    struct stat info {};
    const u32 mode =
        ::stat(save.c_str(), &info) == 0 ? static_cast<u32>(info.st_mode & 0777) : u32{0600};
    fs::path base = save;
    base += fmt::format(".{}-bytes", bytes.size());
    for (int n = 1; n <= kAsideNames; ++n) {
        fs::path aside = base;
        if (n > 1) aside += fmt::format(".{}", n);
        struct stat there {};
        if (::lstat(aside.c_str(), &there) == 0) {
            // Kept by an earlier session that never wrote over the save.
            if (!S_ISREG(there.st_mode)) continue;
            const auto kept = read_file(aside, bytes.size(), O_NOFOLLOW);
            if (!kept || !std::equal(kept->begin(), kept->end(), bytes.begin(), bytes.end())) {
                continue;
            }
        } else if (errno != ENOENT) {
            return fail("{}, and cannot be kept aside ({})", what, os_error_text(errno));
        } else if (Status written = write_file_atomic(aside, bytes, Links::Refuse, mode);
                   !written) {
            return fail("{}, and cannot be kept aside ({})", what, written.error_text());
        }
        fmt::print(stderr, "save: {}; the file as found is kept as {}\n", what, aside.string());
        return {};
    }
    return fail("{}, and cannot be kept aside ({} names in use)", what, kAsideNames);
}

void remember_save_path(const fs::path& save) {
    const auto file = shared_save_path_file();
    if (!file) return;
    auto report = [](std::string_view text) {
        fmt::print(stderr, "save: cannot remember shared save: {}\n", text);
    };
    if (Status made = create_parent_folders(*file); !made) return report(made.error_text());
    std::error_code error;
    if (save.empty()) return report("empty path");
    const fs::path canonical = fs::canonical(save, error);
    if (error) return report(error.message());
    if (Status written = write_text_atomic(*file, canonical.string()); !written) {
        report(written.error_text());
    }
}

namespace {

constexpr std::string_view kSaveLockSuffix = ".lock";
constexpr std::string_view kUserSavesName = "Saves";

// Makes `folder` and writes (and removes) a file of ours in it: a read-only
// mount or an unchangeable folder stop root too, where permission bits do
// not. The reason it cannot be written, or none.
std::optional<std::string> cannot_write_in(const fs::path& folder) {
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) return os_error_text(error);
    const fs::path probe = temporary_sibling(folder / "write-test");
    const int fd =
        ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return os_error_text(errno);
    ::close(fd);
    ::unlink(probe.c_str());
    return std::nullopt;
}

// Copies the slot files of `from` into the new folder `to`: plain files
// only, each no more readable than it was.
void copy_slot_files(const fs::path& from, const fs::path& to) {
    std::error_code error;
    for (fs::directory_iterator it(from, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (!slot_of_file_name(name) || !it->is_regular_file(error) || it->is_symlink(error)) {
            continue;
        }
        struct stat info {};
        if (::lstat(it->path().c_str(), &info) != 0) continue;
        auto bytes = read_file(it->path(), kSlotFileMaxSize, O_NOFOLLOW);
        if (!bytes) continue;
        (void)write_file_atomic(to / name, *bytes, Links::Refuse,
                                static_cast<u32>(info.st_mode & 0777));
    }
}

}  // namespace

fs::path writable_saves_folder(const fs::path& wanted) {
    const std::optional<std::string> reason = cannot_write_in(wanted);
    if (!reason) return wanted;
    const std::optional<fs::path> data = settings::data_dir();
    if (!data) return wanted;
    const fs::path folder = *data / kUserSavesName;
    std::error_code error;
    const bool made_now = !fs::exists(folder, error);
    if (cannot_write_in(folder)) return wanted;
    fmt::print(stderr, "save: {} cannot be written ({}); save slots go to {}\n", wanted.string(),
               *reason, folder.string());
    if (made_now) copy_slot_files(wanted, folder);
    return folder;
}

Result<std::optional<FileLock>> lock_saves_of(const fs::path& lock_path, const fs::path& what) {
    const std::string held =
        fmt::format("{} is in use by another zolvak session; close that one first", what.string());
    auto lock = FileLock::try_take(lock_path, held);
    if (lock) {
        // Nothing of the lock is left beside the player's saves afterwards.
        lock->remove_when_released();
        return std::optional<FileLock>(std::move(*lock));
    }
    if (lock.error_text() == held) return lock.error();
    // A link where the lock belongs would let a second session past it.
    std::error_code error;
    if (fs::is_symlink(lock_path, error)) return lock.error();
    fmt::print(stderr, "save: cannot lock {} ({})\n", what.string(), lock.error_text());
    return std::optional<FileLock>();
}

Result<std::optional<FileLock>> lock_session_save(const fs::path& save) {
    if (save.empty()) return std::optional<FileLock>();
    // Two spellings of one save ("./game.sav", a folder reached through a
    // link) share its lock.
    std::error_code error;
    fs::path lock_path = fs::weakly_canonical(save, error);
    if (error) lock_path = save;
    lock_path += kSaveLockSuffix;
    return lock_saves_of(lock_path, save);
}

}  // namespace zolvak::session
