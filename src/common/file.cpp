#include "common/file.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <system_error>

namespace zolvak {
namespace fs = std::filesystem;

namespace {
std::string reason_of(int error) {
    return std::strerror(error);
}
}  // namespace

Result<std::vector<u8>> read_file(const fs::path& path) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return fail("{}: {}", path.string(), reason_of(errno));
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
    if (error != 0) return fail("{}: {}", path.string(), reason_of(error));
    return bytes;
}

Result<std::vector<u8>> read_file(const fs::path& path, u64 max_bytes) {
    // Checked before opening too: opening a FIFO would wait for a writer.
    struct stat before {};
    if (::stat(path.c_str(), &before) != 0) return fail("{}: {}", path.string(), reason_of(errno));
    if (!S_ISREG(before.st_mode)) return fail("{}: not a regular file", path.string());
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return fail("{}: {}", path.string(), reason_of(errno));
    struct stat info {};
    if (::fstat(::fileno(file), &info) != 0) {
        const int error = errno;
        std::fclose(file);
        return fail("{}: {}", path.string(), reason_of(error));
    }
    if (!S_ISREG(info.st_mode)) {
        std::fclose(file);
        return fail("{}: not a regular file", path.string());
    }
    const u64 size = static_cast<u64>(info.st_size);
    if (size > max_bytes) {
        std::fclose(file);
        return fail("{}: file too large ({} bytes; at most {})", path.string(), size, max_bytes);
    }
    // The size was taken from the open file; bytes appended meanwhile are
    // not read, so the limit holds even for a file that grows.
    std::vector<u8> bytes(static_cast<std::size_t>(size));
    const std::size_t got = std::fread(bytes.data(), 1, bytes.size(), file);
    const int error = std::ferror(file) != 0 ? errno : 0;
    std::fclose(file);
    if (error != 0) return fail("{}: {}", path.string(), reason_of(error));
    bytes.resize(got);
    return bytes;
}

Result<std::string> read_text_file(const fs::path& path) {
    auto bytes = read_file(path);
    if (!bytes) return bytes.error();
    return std::string(bytes->begin(), bytes->end());
}

Status create_parent_folders(const fs::path& path) {
    const fs::path folder = path.parent_path();
    if (folder.empty()) return {};
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) return fail("{}: {}", folder.string(), error.message());
    return {};
}

fs::path temporary_sibling(const fs::path& path) {
    static std::atomic<u64> counter{0};
    const u64 n = counter.fetch_add(1, std::memory_order_relaxed);
    fs::path tmp = path;
    tmp += fmt::format(".tmp-{}-{}", static_cast<long>(::getpid()), n);
    return tmp;
}

fs::path loader_file_path(const fs::path& path) {
    if (path.native().find('/') != std::string::npos) return path;
    return fs::path(".") / path;
}

Status write_file_atomic(const fs::path& path, std::span<const u8> bytes) {
    const fs::path tmp = temporary_sibling(path);
    std::FILE* file = std::fopen(tmp.c_str(), "wb");
    if (file == nullptr) return fail("{}: {}", path.string(), reason_of(errno));
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    const bool flushed = std::fflush(file) == 0 && ::fsync(::fileno(file)) == 0;
    const bool closed = std::fclose(file) == 0;
    if (!written || !flushed || !closed) {
        const int error = errno;
        std::remove(tmp.c_str());
        return fail("{}: {}", path.string(), reason_of(error));
    }
    if (std::rename(tmp.c_str(), path.c_str()) != 0) {
        const int error = errno;
        std::remove(tmp.c_str());
        return fail("{}: {}", path.string(), reason_of(error));
    }
    return {};
}

Status write_text_atomic(const fs::path& path, std::string_view text) {
    return write_file_atomic(
        path, std::span<const u8>(reinterpret_cast<const u8*>(text.data()), text.size()));
}

}  // namespace zolvak
