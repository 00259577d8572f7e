#include "session/input_recorder.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "common/file.hpp"

namespace zolvak::session {

namespace {
constexpr std::string_view kHeader = "gba-input v1\n";

bool write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t wrote = ::write(fd, text.data(), text.size());
        if (wrote < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        text.remove_prefix(static_cast<std::size_t>(wrote));
    }
    return true;
}
}  // namespace

Result<InputRecorder> InputRecorder::create(const std::filesystem::path& path) {
    // The recording is written as the saves are: never through a link that
    // stands at its path (it could name any file of the player's), and
    // never into a device or FIFO. Without blocking, so that a FIFO put
    // there cannot hold the session before the check turns it away.
    const int fd =
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0666);
    if (fd < 0) {
        if (errno == ELOOP) return link_refused(path);
        // A FIFO with no reader refuses a writer that will not wait.
        if (errno == ENXIO) return not_regular_refused(path);
        return fail("{}: {}", path.string(), os_error_text(errno));
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return not_regular_refused(path);
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (::ftruncate(fd, 0) != 0 || flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0 ||
        !write_all(fd, kHeader)) {
        const int error = errno;
        ::close(fd);
        return fail("{}: {}", path.string(), os_error_text(error));
    }
    return InputRecorder(fd);
}

InputRecorder::InputRecorder(InputRecorder&& other) noexcept
    : fd_(other.fd_), last_keys_(other.last_keys_) {
    other.fd_ = -1;
}

InputRecorder& InputRecorder::operator=(InputRecorder&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.fd_;
        last_keys_ = other.last_keys_;
        other.fd_ = -1;
    }
    return *this;
}

InputRecorder::~InputRecorder() {
    if (fd_ >= 0) ::close(fd_);
}

void InputRecorder::write_line(std::string_view line) {
    (void)write_all(fd_, line);
}

void InputRecorder::mouse(u64 frame, u32 code) {
    write_line(fmt::format("{} mouse:{}\n", frame, code));
}

void InputRecorder::keys(u64 frame, u16 keys) {
    if (keys == last_keys_) return;
    last_keys_ = keys;
    write_line(fmt::format("{} {:03x}\n", frame, keys));
}

}  // namespace zolvak::session
