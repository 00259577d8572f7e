#include "translator/scratch.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <system_error>
#include <utility>

#include "common/file.hpp"

namespace zolvak::translator {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kScratchMarker = ".zolvak-build-";
constexpr std::string_view kUniqueTemplate = "XXXXXX";
// Attempts at a folder of one's own, each lost only to another build's
// stale removal taking the new folder in the moment before its lock.
constexpr int kMakeAttempts = 16;

bool letter_or_digit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

enum class FolderLock { Taken, Held, Unsupported };

FolderLock lock_folder(int fd, bool wait) {
    if (lock_file(fd, LOCK_EX | (wait ? 0 : LOCK_NB)) == 0) return FolderLock::Taken;
    return errno == EWOULDBLOCK ? FolderLock::Held : FolderLock::Unsupported;
}

// The names in the folder open as `fd`, read relative to it, so that
// nothing is reached through a path another process could change; nothing
// when it holds a folder, which no build makes: such a folder is not a
// build's to empty.
std::optional<std::vector<std::string>> plain_entries(int fd) {
    const int listing = ::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0) return std::nullopt;
    DIR* dir = ::fdopendir(listing);
    if (dir == nullptr) {
        ::close(listing);
        return std::nullopt;
    }
    std::vector<std::string> names;
    bool plain = true;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        struct stat info {};
        if (::fstatat(fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISDIR(info.st_mode)) {
            plain = false;
        }
        names.emplace_back(name);
    }
    ::closedir(dir);
    if (!plain) return std::nullopt;
    return names;
}

// Removes the folder open as `fd` under `path`, while its lock is held, with
// the files in it (a link among them is removed itself, never what it
// names).
void remove_locked_folder(int fd, const fs::path& path) {
    const std::optional<std::vector<std::string>> names = plain_entries(fd);
    if (!names) return;
    for (const std::string& name : *names) ::unlinkat(fd, name.c_str(), 0);
    ::rmdir(path.c_str());
}

}  // namespace

std::optional<ScratchFolderName> scratch_folder_name(std::string_view name) {
    const std::size_t marker = name.rfind(kScratchMarker);
    if (marker == std::string_view::npos || marker == 0) return std::nullopt;
    const std::string_view unique = name.substr(marker + kScratchMarker.size());
    if (unique.size() != kUniqueTemplate.size() ||
        !std::all_of(unique.begin(), unique.end(), letter_or_digit)) {
        return std::nullopt;
    }
    return ScratchFolderName{name.substr(0, marker), unique};
}

void remove_stale_scratch(const fs::path& folder) {
    std::error_code error;
    fs::directory_iterator it(folder.empty() ? fs::path(".") : folder, error);
    if (error) return;
    for (const fs::directory_entry& entry : it) {
        if (!scratch_folder_name(entry.path().filename().native())) continue;
        // O_NOFOLLOW: a link of such a name is not opened, let alone emptied.
        const int fd =
            ::open(entry.path().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat info {};
        const bool ours = ::fstat(fd, &info) == 0 && info.st_uid == ::getuid();
        if (ours && lock_folder(fd, false) == FolderLock::Taken &&
            names_open_file(fd, entry.path())) {
            remove_locked_folder(fd, entry.path());
        }
        ::close(fd);
    }
}

Result<BuildScratch> BuildScratch::make(const fs::path& output) {
    std::vector<fs::path> made;
    if (Status folders = create_parent_folders(output, &made); !folders) return folders.error();
    // From here on the folders just made go again if the build fails.
    BuildScratch scratch(std::move(made));
    const fs::path where = output.parent_path();
    remove_stale_scratch(where);
    const std::string pattern = (where / output.filename()).string() + std::string(kScratchMarker) +
                                std::string(kUniqueTemplate);
    for (int attempt = 0; attempt < kMakeAttempts; ++attempt) {
        std::string path = pattern;
        if (::mkdtemp(path.data()) == nullptr) {
            const int reason = errno;
            return fail("{}: {}", (where.empty() ? fs::path(".") : where).string(),
                        os_error_text(reason));
        }
        const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) continue;  // removed as stale before it could be opened
        // Another build's stale removal may hold the new folder for a moment
        // (it is not locked yet): wait for it, then make sure the folder is
        // still there. Where the file system keeps no locks, nobody can take
        // the folder either: it is used as it is.
        if (lock_folder(fd, true) != FolderLock::Held && names_open_file(fd, path)) {
            scratch.fd_ = fd;
            scratch.folder_ = std::move(path);
            return scratch;
        }
        ::close(fd);
    }
    return fail("{}: no scratch folder of this build's own could be made", where.string());
}

BuildScratch::BuildScratch(BuildScratch&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      folder_(std::move(other.folder_)),
      made_(std::move(other.made_)) {
    other.made_.clear();
}

BuildScratch::~BuildScratch() {
    if (fd_ >= 0) {
        remove_locked_folder(fd_, folder_);
        ::close(fd_);
    }
    // rmdir removes only an empty folder: one that holds the library, kept
    // C or another build's scratch stays.
    for (auto it = made_.rbegin(); it != made_.rend(); ++it) ::rmdir(it->c_str());
}

}  // namespace zolvak::translator
