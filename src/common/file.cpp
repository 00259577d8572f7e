#include "common/file.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <string_view>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <system_error>
#include <utility>

#include "common/text.hpp"

namespace zolvak {
namespace fs = std::filesystem;

std::string os_error_text(int number) {
    return fmt::format("{} (os error {})", std::strerror(number), number);
}

std::string os_error_text(const std::error_code& error) {
    return fmt::format("{} (os error {})", error.message(), error.value());
}

Result<std::vector<u8>> read_file(const fs::path& path) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return fail("{}: {}", path.string(), os_error_text(errno));
    std::vector<u8> bytes;
    u8 chunk[65536];
    for (;;) {
        const size_t got = std::fread(chunk, 1, sizeof chunk, file);
        bytes.insert(bytes.end(), chunk, chunk + got);
        if (got < sizeof chunk) break;
    }
    // Keep the system's own text: opening a folder succeeds and only the read
    // says "Is a directory", which is what a user needs to see.
    const int error = std::ferror(file) != 0 ? errno : 0;
    std::fclose(file);
    if (error != 0) return fail("{}: {}", path.string(), os_error_text(error));
    return bytes;
}

Result<std::string> read_text_file(const fs::path& path) {
    auto bytes = read_file(path);
    if (!bytes) return bytes.error();
    return std::string(bytes->begin(), bytes->end());
}

namespace {

// Opens `path` for reading once it is known to be a regular file of at most
// `max_bytes`; returns the descriptor and the size. Opened without blocking
// so that a FIFO with no writer cannot hold the program before the check
// turns it away.
Result<std::pair<int, u64>> open_bounded(const fs::path& path, u64 max_bytes, int extra_flags = 0) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | extra_flags);
    if (fd < 0) return fail("{}: {}", path.string(), os_error_text(errno));
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        const int error = errno;
        ::close(fd);
        return fail("{}: {}", path.string(), os_error_text(error));
    }
    if (!S_ISREG(info.st_mode)) {
        ::close(fd);
        return fail("{}: not a regular file", path.string());
    }
    const u64 size = static_cast<u64>(info.st_size);
    if (size > max_bytes) {
        ::close(fd);
        return fail("{}: file too large ({} bytes; at most {})", path.string(), size, max_bytes);
    }
    return std::pair<int, u64>{fd, size};
}

// Reads the open `fd` to its end, piece by piece, into `take`, and closes
// it. A file that grows while it is read is held to the same bound.
Status read_pieces(int fd, const fs::path& path, u64 max_bytes,
                   const std::function<void(std::span<const u8>)>& take) {
    u8 chunk[65536];
    u64 total = 0;
    for (;;) {
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got < 0) {
            if (errno == EINTR) continue;
            const int error = errno;
            ::close(fd);
            return fail("{}: {}", path.string(), os_error_text(error));
        }
        if (got == 0) break;
        total += static_cast<u64>(got);
        if (total > max_bytes) {
            ::close(fd);
            return fail("{}: file too large ({} bytes; at most {})", path.string(), total,
                        max_bytes);
        }
        take(std::span<const u8>(chunk, static_cast<std::size_t>(got)));
    }
    ::close(fd);
    return {};
}

}  // namespace

Status read_file_pieces(const fs::path& path, u64 max_bytes,
                        const std::function<void(std::span<const u8>)>& take,
                        int extra_open_flags) {
    const Result<std::pair<int, u64>> opened = open_bounded(path, max_bytes, extra_open_flags);
    if (!opened) return opened.error();
    return read_pieces(opened->first, path, max_bytes, take);
}

Status check_readable_file(const fs::path& path, u64 max_bytes) {
    const Result<std::pair<int, u64>> opened = open_bounded(path, max_bytes);
    if (!opened) return opened.error();
    ::close(opened->first);
    return {};
}

Result<std::vector<u8>> read_file(const fs::path& path, u64 max_bytes, int extra_open_flags) {
    const Result<std::pair<int, u64>> opened = open_bounded(path, max_bytes, extra_open_flags);
    if (!opened) return opened.error();
    const auto [fd, size] = *opened;
    std::vector<u8> bytes;
    bytes.reserve(static_cast<size_t>(size));
    const Status read = read_pieces(fd, path, max_bytes, [&](std::span<const u8> piece) {
        bytes.insert(bytes.end(), piece.begin(), piece.end());
    });
    if (!read) return read.error();
    return bytes;
}

Result<std::string> read_text_file(const fs::path& path, u64 max_bytes) {
    auto bytes = read_file(path, max_bytes);
    if (!bytes) return bytes.error();
    return std::string(bytes->begin(), bytes->end());
}

Status ensure_private_folder(const fs::path& folder) {
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0) {
        if (errno != ENOENT) return fail("{}: {}", folder.string(), os_error_text(errno));
        const fs::path parent = folder.parent_path();
        if (!parent.empty() && parent != folder) {
            std::error_code error;
            if (!fs::exists(parent, error)) {
                if (Status made = ensure_private_folder(parent); !made) return made;
            }
        }
        if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
            return fail("{}: {}", folder.string(), os_error_text(errno));
        }
        if (::stat(folder.c_str(), &info) != 0) {
            return fail("{}: {}", folder.string(), os_error_text(errno));
        }
    }
    if (!S_ISDIR(info.st_mode)) return fail("{}: not a folder", folder.string());
    if (info.st_uid != ::getuid()) return fail("{}: owned by another user", folder.string());
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        return fail("{}: writable by other users", folder.string());
    }
    return {};
}

int lock_file(int fd, int operation) {
    int result;
    do {
        result = ::flock(fd, operation);
    } while (result != 0 && errno == EINTR);
    return result;
}

// Locks the file under `path`, waiting (after printing `waiting`) when one
// is given, else failing with `held`. Once the lock is held the file must
// still be the one under the path: a holder that removed it released a lock
// nobody else can meet, so the open starts again on the new file.
Result<FileLock> FileLock::lock(const fs::path& path, std::optional<std::string_view> waiting,
                                std::string_view held) {
    for (;;) {
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) {
            // A link where the lock file belongs is never locked through.
            if (errno == ELOOP)
                return fail("{}: a symbolic link; no lock is taken through it", path.string());
            return fail("{}: {}", path.string(), os_error_text(errno));
        }
        FileLock lock(fd, path);
        if (lock_file(fd, LOCK_EX | LOCK_NB) != 0) {
            if (errno != EWOULDBLOCK) return fail("{}: {}", path.string(), os_error_text(errno));
            if (!waiting) return Error{std::string(held)};
            fmt::print(stderr, "{}\n", *waiting);
            std::fflush(stderr);
            if (lock_file(fd, LOCK_EX) != 0)
                return fail("{}: {}", path.string(), os_error_text(errno));
        }
        if (names_open_file(fd, path)) return lock;
        // Removed (or replaced) by its holder meanwhile: the file there now
        // is the one to lock.
        if (struct stat named{}; ::lstat(path.c_str(), &named) != 0 && errno != ENOENT) {
            return fail("{}: {}", path.string(), os_error_text(errno));
        }
    }
}

Result<FileLock> FileLock::take(const fs::path& path, std::string_view waiting) {
    return lock(path, waiting, {});
}

Result<FileLock> FileLock::try_take(const fs::path& path, std::string_view held) {
    return lock(path, std::nullopt, held);
}

FileLock::FileLock(FileLock&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      path_(std::move(other.path_)),
      remove_(std::exchange(other.remove_, false)) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
    if (this != &other) {
        release();
        fd_ = std::exchange(other.fd_, -1);
        path_ = std::move(other.path_);
        remove_ = std::exchange(other.remove_, false);
    }
    return *this;
}

FileLock::~FileLock() {
    release();
}

// The file is removed while the lock is still held, so no other process
// can hold it at that moment.
void FileLock::release() noexcept {
    if (fd_ < 0) return;
    if (remove_) ::unlink(path_.c_str());
    ::close(fd_);
    fd_ = -1;
}

Status create_parent_folders(const fs::path& path, std::vector<fs::path>* made) {
    const fs::path folder = path.parent_path();
    if (folder.empty()) return {};
    std::error_code error;
    std::vector<fs::path> missing;
    for (fs::path at = folder; made != nullptr && !at.empty() && at != at.parent_path();
         at = at.parent_path()) {
        if (fs::exists(fs::symlink_status(at, error))) break;
        missing.push_back(at);
    }
    fs::create_directories(folder, error);
    if (error) return fail("{}: {}", folder.string(), os_error_text(error));
    if (made != nullptr) made->insert(made->end(), missing.rbegin(), missing.rend());
    return {};
}

namespace {

// Temporary names are "{name}.zolvak-tmp-{pid}-{n}": recognisable, so that
// those a killed process left behind can be told apart and removed.
constexpr std::string_view kTemporaryMarker = ".zolvak-tmp-";

// The process id in a temporary name of ours, if `name` is one.
std::optional<long> temporary_owner(std::string_view name) {
    const std::size_t marker = name.rfind(kTemporaryMarker);
    if (marker == std::string_view::npos || marker == 0) return std::nullopt;
    const std::string_view rest = name.substr(marker + kTemporaryMarker.size());
    const std::size_t dash = rest.find('-');
    if (dash == std::string_view::npos || dash == 0 || dash + 1 == rest.size()) {
        return std::nullopt;
    }
    if (!all_decimal_digits(rest.substr(dash + 1))) return std::nullopt;
    return process_id_in(rest.substr(0, dash));
}

// Devices and FIFOs are written as they are, like a shell redirection does:
// replacing the node would put a plain file where /dev/null was.
Status write_in_place(const fs::path& path, std::span<const u8> bytes, int extra_flags) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | extra_flags, 0666);
    if (fd < 0) return fail("{}: {}", path.string(), os_error_text(errno));
    const bool written = write_all(fd, bytes);
    const int error = errno;
    const bool closed = ::close(fd) == 0;
    if (!written || !closed)
        return fail("{}: {}", path.string(), os_error_text(written ? errno : error));
    return {};
}

}  // namespace

bool narrow_mode(int fd, std::optional<u32> replaced_mode, std::optional<u32> at_most_mode) {
    if (!replaced_mode && !at_most_mode) return true;
    struct stat made {};
    if (::fstat(fd, &made) != 0) return false;
    mode_t mode = made.st_mode & 0777;
    if (replaced_mode) mode &= static_cast<mode_t>(*replaced_mode);
    if (at_most_mode) mode &= static_cast<mode_t>(*at_most_mode);
    if (mode == (made.st_mode & 0777)) return true;
    return ::fchmod(fd, mode) == 0;
}

bool process_gone(long pid) {
    return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

std::optional<long> process_id_in(std::string_view text) {
    if (text.size() > 9 || !all_decimal_digits(text)) return std::nullopt;
    return std::stol(std::string(text));
}

bool write_all(int fd, std::span<const u8> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t wrote = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (wrote < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<std::size_t>(wrote);
    }
    return true;
}

fs::path temporary_sibling(const fs::path& path) {
    static std::atomic<u64> counter{0};
    const u64 n = counter.fetch_add(1, std::memory_order_relaxed);
    fs::path tmp = path;
    tmp += fmt::format("{}{}-{}", kTemporaryMarker, static_cast<long>(::getpid()), n);
    return tmp;
}

void remove_stale_temporaries(const fs::path& folder) {
    std::error_code error;
    const fs::path where = folder.empty() ? fs::path(".") : folder;
    fs::directory_iterator it(where, error);
    if (error) return;
    const long self = static_cast<long>(::getpid());
    for (const fs::directory_entry& entry : it) {
        const std::string name = entry.path().filename().string();
        const std::optional<long> owner = temporary_owner(name);
        if (!owner || *owner == self || !process_gone(*owner)) continue;
        // Only plain files of ours: a link or folder of that name is left
        // alone (O_NOFOLLOW; O_NONBLOCK: a FIFO is not waited on).
        const int fd =
            ::open(entry.path().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        if (fd < 0) continue;
        struct stat info {};
        const bool plain = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
        // A writer holds its temporary's lock until the rename: a file whose
        // lock is taken has one, whatever its number says. Where the file
        // system keeps no locks the number alone decides, as it must.
        const bool free = lock_file(fd, LOCK_EX | LOCK_NB) == 0 || errno != EWOULDBLOCK;
        if (plain && free && names_open_file(fd, entry.path())) ::unlink(entry.path().c_str());
        ::close(fd);
    }
}

Result<TemporaryFile> TemporaryFile::create(const fs::path& target) {
    remove_stale_temporaries(target.parent_path());
    // A name that another pid namespace's writer holds, or a dead writer of
    // one left, is passed over; so is a file that a remover took in the
    // moment before its lock.
    constexpr int kAttempts = 16;
    int reason = EEXIST;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        fs::path path = temporary_sibling(target);
        const int fd =
            ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0) {
            reason = errno;
            if (reason == EEXIST) continue;
            return Error{os_error_text(reason)};
        }
        // A remover holds the lock only for a moment. A file system that
        // keeps no locks refuses it, and the process id alone guards the file.
        (void)lock_file(fd, LOCK_EX);
        if (names_open_file(fd, path)) return TemporaryFile(fd, std::move(path));
        ::close(fd);
    }
    return Error{os_error_text(reason)};
}

TemporaryFile::TemporaryFile(TemporaryFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)), renamed_(other.renamed_) {}

TemporaryFile::~TemporaryFile() {
    if (fd_ < 0) return;
    if (!renamed_ && names_open_file(fd_, path_)) ::unlink(path_.c_str());
    ::close(fd_);
}

Status TemporaryFile::rename_onto(const fs::path& target) {
    if (::rename(path_.c_str(), target.c_str()) != 0) return Error{os_error_text(errno)};
    renamed_ = true;
    return {};
}

bool names_open_file(int fd, const fs::path& path) {
    struct stat open_file {};
    struct stat named {};
    return ::fstat(fd, &open_file) == 0 && ::lstat(path.c_str(), &named) == 0 &&
           open_file.st_dev == named.st_dev && open_file.st_ino == named.st_ino;
}

fs::path loader_file_path(const fs::path& path) {
    if (path.native().find('/') != std::string::npos) return path;
    return fs::path(".") / path;
}

Error link_refused(const fs::path& path) {
    return fail("{}: a symbolic link; nothing is written through it", path.string());
}

Error not_regular_refused(const fs::path& path) {
    return fail("{}: not a regular file", path.string());
}

Status write_file_atomic(const fs::path& path, std::span<const u8> bytes, Links links,
                         std::optional<u32> at_most_mode) {
    fs::path target = path;
    // The permissions of the file that is replaced: the new one gets no more.
    std::optional<u32> replaced_mode;
    struct stat info {};
    if (links != Links::Follow) {
        if (::lstat(path.c_str(), &info) == 0) {
            const bool link = S_ISLNK(info.st_mode);
            if (link && links == Links::Refuse) return link_refused(path);
            if (!link && !S_ISREG(info.st_mode)) return not_regular_refused(path);
            // The rename below takes the place of a link, not of its file.
            if (!link) replaced_mode = info.st_mode & 07777;
        } else if (errno != ENOENT) {
            return fail("{}: {}", path.string(), os_error_text(errno));
        }
    } else if (::stat(path.c_str(), &info) == 0) {
        if (!S_ISREG(info.st_mode)) return write_in_place(path, bytes, 0);
        replaced_mode = info.st_mode & 07777;
        // A link is followed: the file it names is replaced, the link stays.
        std::error_code error;
        if (fs::is_symlink(path, error)) {
            target = fs::canonical(path, error);
            if (error) return fail("{}: {}", path.string(), os_error_text(error));
        }
    } else if (errno == ENOENT) {
        std::error_code error;
        // A link to nothing yet: the file is made where it points.
        if (fs::is_symlink(path, error)) return write_in_place(path, bytes, O_CREAT);
    }

    Result<TemporaryFile> tmp = TemporaryFile::create(target);
    if (!tmp) return fail("{}: {}", path.string(), tmp.error_text());
    const int fd = tmp->fd();
    // Flushed before the rename: a write error the device reports late is
    // the flush's; the descriptor stays open (and locked) until the file
    // has its name.
    if (!narrow_mode(fd, replaced_mode, at_most_mode) || !write_all(fd, bytes) ||
        ::fsync(fd) != 0) {
        return fail("{}: {}", path.string(), os_error_text(errno));
    }
    if (Status renamed = tmp->rename_onto(target); !renamed) {
        return fail("{}: {}", path.string(), renamed.error_text());
    }
    return {};
}

Status commit_written_file(const fs::path& written, const fs::path& path) {
    const auto failed = [&](int error) {
        ::unlink(written.c_str());
        return fail("{}: {}", path.string(), os_error_text(error));
    };
    const int fd = ::open(written.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return failed(errno);
    int error = 0;
    while (::fsync(fd) != 0) {
        if (errno == EINTR) continue;
        error = errno;
        break;
    }
    ::close(fd);
    if (error != 0) return failed(error);
    if (::rename(written.c_str(), path.c_str()) != 0) return failed(errno);
    const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
    const int folder_fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder_fd >= 0) {
        // The file is in place; a folder that cannot be flushed (some file
        // systems refuse) only weakens what a crash leaves.
        ::fsync(folder_fd);
        ::close(folder_fd);
    }
    return {};
}

Status write_text_atomic(const fs::path& path, std::string_view text, Links links) {
    return write_file_atomic(
        path, std::span<const u8>(reinterpret_cast<const u8*>(text.data()), text.size()), links);
}

}  // namespace zolvak
