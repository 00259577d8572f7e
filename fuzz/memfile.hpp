#pragma once
// The fuzz input as a file the readers can open by path: an anonymous
// in-memory file, named through /proc/self/fd, so that every input goes
// through the same type and size checks as a file on disk.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <string>

namespace zolvak::fuzz {

class MemFile {
public:
    MemFile(const std::uint8_t* data, std::size_t size)
        : fd_(::memfd_create("fuzz-input", MFD_CLOEXEC)) {
        std::size_t done = 0;
        while (fd_ >= 0 && done < size) {
            const ssize_t n = ::write(fd_, data + done, size - done);
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
    }
    ~MemFile() {
        if (fd_ >= 0) ::close(fd_);
    }
    MemFile(const MemFile&) = delete;
    MemFile& operator=(const MemFile&) = delete;

    std::string path() const { return "/proc/self/fd/" + std::to_string(fd_); }

private:
    int fd_;
};

}  // namespace zolvak::fuzz
