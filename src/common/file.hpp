#pragma once
// File helpers. Every write goes to a temporary name beside the target and is
// renamed into place, so a failed or interrupted write never damages what the
// user had.
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "common/result.hpp"
#include "common/types.hpp"

namespace zolvak {

// An operating-system error as every message shows it: the system's
// description followed by its number, "{description} (os error {number})".
std::string os_error_text(int number);
std::string os_error_text(const std::error_code& error);

// Reads a whole file. Errors: "{path}: {reason}".
Result<std::vector<u8>> read_file(const std::filesystem::path& path);
Result<std::string> read_text_file(const std::filesystem::path& path);

// Reads a whole file that the user named, refusing before any byte is read a
// path that is not a regular file once links are followed (a device such as
// /dev/zero, a FIFO that would block, a folder) and a file larger than
// `max_bytes`. Errors: "{path}: not a regular file", "{path}: file too large
// ({size} bytes; at most {max})", otherwise those of `read_file`.
// `extra_open_flags` are added to the open (O_NOFOLLOW, say).
Result<std::vector<u8>> read_file(const std::filesystem::path& path, u64 max_bytes,
                                  int extra_open_flags = 0);
Result<std::string> read_text_file(const std::filesystem::path& path, u64 max_bytes);
// The bounded reader's checks and errors, with the file handed to `take`
// piece by piece instead of kept whole: for a large file that is only
// hashed. `extra_open_flags` are added to the open (O_NOFOLLOW, say).
Status read_file_pieces(const std::filesystem::path& path, u64 max_bytes,
                        const std::function<void(std::span<const u8>)>& take,
                        int extra_open_flags = 0);
// The checks of the bounded reader alone, for a file another library opens.
Status check_readable_file(const std::filesystem::path& path, u64 max_bytes);

// What a write does with a path that is a symbolic link.
enum class Links : u8 {
    // The user's own link (a settings file kept elsewhere): the file it names
    // is written.
    Follow,
    // A file beside another that anyone could have put there (a save's
    // backup, a slot): a link, or anything but a regular file, is refused.
    Refuse,
    // A file that belongs beside what a program wrote (a library's check):
    // a link is replaced by the file, never written through; anything else
    // but a regular file is refused.
    Replace,
};

// Writes bytes to `path`. A new path or a regular file is written through a
// temporary name beside it and renamed into place, so an interrupted write
// leaves the old file whole. The new file never gets wider permissions than
// the file it replaces, nor than `at_most_mode` when one is given (a copy
// of a private file stays private). With `Links::Follow` a symbolic link is
// followed and the file it names replaced the same way, and a path that
// exists and is not a regular file (a device such as /dev/null, a FIFO) is
// opened for writing and truncated, never replaced. With `Links::Refuse`
// those are errors: "{path}: a symbolic link; nothing is written through
// it", "{path}: not a regular file". With `Links::Replace` a link gives
// way to the new file (the file it names stays as it was) and anything else
// but a regular file is refused with the second error. Temporaries that a
// dead process left in the folder are removed first.
Status write_file_atomic(const std::filesystem::path& path, std::span<const u8> bytes,
                         Links links = Links::Follow,
                         std::optional<u32> at_most_mode = std::nullopt);
Status write_text_atomic(const std::filesystem::path& path, std::string_view text,
                         Links links = Links::Follow);

// The errors of `Links::Refuse`.
Error link_refused(const std::filesystem::path& path);
Error not_regular_refused(const std::filesystem::path& path);

// Puts a file that another program (a compiler, a linker) wrote under the
// temporary name `written` into the place of `path`, durably: the file is
// flushed to the device (fsync), renamed over `path`, and the folder flushed
// so that the new name survives a crash too. A write that ran out of space
// fails here, before anything takes the file for complete. On error
// `written` is removed. Errors: "{path}: {reason}".
Status commit_written_file(const std::filesystem::path& written, const std::filesystem::path& path);

// Creates the folders above `path` that are missing; nothing for a bare file
// name. With `made`, the folders that were missing are added to it, the
// outermost first (for a caller that removes them again). Error: "{folder}:
// {reason}".
Status create_parent_folders(const std::filesystem::path& path,
                             std::vector<std::filesystem::path>* made = nullptr);

// `path` as the dynamic loader must see it to open that very file: a bare
// name ("game.so") would otherwise be searched for on the system's library
// path, so it gets a "./" in front. Other paths come back unchanged.
std::filesystem::path loader_file_path(const std::filesystem::path& path);

// Makes `folder` for this user alone (mode 0700, each missing folder on the
// way too), or checks the one that is there: it must be a folder (links are
// followed), owned by this user and writable by nobody else, since what is
// in it is trusted (libraries are loaded from it). Errors: "{folder}:
// {reason}", "{folder}: not a folder", "{folder}: owned by another user",
// "{folder}: writable by other users".
Status ensure_private_folder(const std::filesystem::path& folder);

// An exclusive lock on a lock file, held until destruction; closing the
// descriptor releases it, also when the process dies. When another process
// holds it, `waiting` is printed on standard error and the call waits.
// A lock is only taken on the file that stands under the path once it is
// held, so a holder may remove the file (`remove_when_released`): whoever
// waited on the removed file finds it gone and locks a new one.
class FileLock {
public:
    // Errors: "{path}: {reason}".
    static Result<FileLock> take(const std::filesystem::path& path, std::string_view waiting);
    // The same without waiting: when another process holds the lock the
    // error is `held`, as it is.
    static Result<FileLock> try_take(const std::filesystem::path& path, std::string_view held);

    // The lock file goes when the lock is released: for locks that guard
    // one piece of work, so that no file is left per piece.
    void remove_when_released() { remove_ = true; }

    FileLock(FileLock&& other) noexcept;
    FileLock& operator=(FileLock&& other) noexcept;
    FileLock(const FileLock&) = delete;
    ~FileLock();

private:
    FileLock(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
    static Result<FileLock> lock(const std::filesystem::path& path,
                                 std::optional<std::string_view> waiting, std::string_view held);
    void release() noexcept;

    int fd_;
    std::filesystem::path path_;
    bool remove_ = false;
};

// Takes permission bits off the newly made file `fd` so that it has none
// that the file it replaces (`replaced_mode`) or `at_most_mode` lacks; only
// the rwx bits of each count. False when the system refused.
bool narrow_mode(int fd, std::optional<u32> replaced_mode, std::optional<u32> at_most_mode);

// A temporary name beside `path` that no other process or thread uses:
// "{path}.zolvak-tmp-{pid}-{n}".
std::filesystem::path temporary_sibling(const std::filesystem::path& path);
// Removes the temporaries in `folder` that a writer killed before it could
// remove them left: those whose process has ended and whose lock (see
// `TemporaryFile`) is free. Nothing else, and nothing when the folder cannot
// be read.
void remove_stale_temporaries(const std::filesystem::path& folder);

// The temporary file of one write, beside its target under
// `temporary_sibling`'s name, made exclusively (never through a link) and
// locked (flock) for as long as it is held. The lock, not the process id in
// the name, is what keeps another process from taking it for a dead
// writer's: a process of another pid namespace reads that number as one of
// its own. Destroyed before `rename_onto`, the file is removed.
class TemporaryFile {
public:
    // Removes the stale temporaries beside `target` first. Error: the
    // system's reason, without a path.
    static Result<TemporaryFile> create(const std::filesystem::path& target);

    TemporaryFile(TemporaryFile&& other) noexcept;
    TemporaryFile& operator=(TemporaryFile&&) = delete;
    TemporaryFile(const TemporaryFile&) = delete;
    ~TemporaryFile();

    int fd() const { return fd_; }
    // Gives the file `target`'s name in one step (a link there is replaced,
    // never written through), the lock held until then. Error: the system's
    // reason.
    Status rename_onto(const std::filesystem::path& target);

private:
    TemporaryFile(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}

    int fd_;
    std::filesystem::path path_;
    bool renamed_ = false;
};

// flock(fd, operation), repeated when a signal interrupts it; its result.
int lock_file(int fd, int operation);
// Whether `path` names the very file (or folder) open as `fd`: it was not
// removed, nor anything (a link) put in its place.
bool names_open_file(int fd, const std::filesystem::path& path);
// Whether no process has the id `pid` (a number some file name carries):
// one that runs, a zombie included, or that belongs to another user counts
// as there.
bool process_gone(long pid);
// Writes all of `bytes` to `fd`, going on after a signal; false at the
// first failed write. An empty buffer writes nothing.
bool write_all(int fd, std::span<const u8> bytes);
// The process id a file name carries in `text`: digits only, no more than
// any process id has. Nothing for other text.
std::optional<long> process_id_in(std::string_view text);

}  // namespace zolvak
