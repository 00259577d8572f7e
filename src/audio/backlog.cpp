/*
 * Keeps the fast-forward backlog in an exclusively created temporary file, with one write handle
 * and one read handle. create() opens both handles and sizes the read buffer, and append() encodes
 * samples as little-endian bytes and writes them through. read_pair() decodes pairs from a 64 KiB
 * buffer that it refills from the read handle. release() is shared by the destructor and move
 * assignment, and the moves hand over both handles and the path so only one object ever removes
 * the file.
 */
#include "audio/backlog.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <system_error>
#include <utility>

#include "common/file.hpp"

namespace zolvak::audio {
namespace {

// Process-wide counter for file names, so two backlogs created in the same nanosecond still get
// distinct names.
std::atomic<u64> g_backlog_counter{0};

// The error as every message shows one: "{description} (os error {n})".
std::string os_error(int code) {
    return os_error_text(code);
}

// Loops because write() may take only part of the bytes, and retries when a signal interrupts it.
Status write_all(int fd, std::span<const u8> bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail("{}", os_error(errno));
        }
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return {};
}

// Resetting to -1 makes a second release() on the same object close nothing.
void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

}  // namespace

Result<Backlog> Backlog::create() {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    if (since_epoch.count() < 0) return fail("system clock is before 1970");
    const auto nanos =
        static_cast<u64>(std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count());

    std::error_code ec;
    const std::filesystem::path dir = std::filesystem::temp_directory_path(ec);
    // Ends here on failure, before any file exists.
    if (ec) return fail("{}", os_error_text(ec));

    Backlog backlog;
    backlog.path_ = dir / fmt::format("qorv-audio-{}-{}-{}.tmp", ::getpid(), nanos,
                                      g_backlog_counter.fetch_add(1));
    // Exclusive create: a name that already exists (or a planted link) fails
    // instead of being reused. Owner-only, since the file holds the session's
    // audio in a shared directory.
    backlog.writer_ =
        ::open(backlog.path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (backlog.writer_ < 0) {
        const int code = errno;
        backlog.path_.clear();  // not ours: never remove it
        return fail("{}", os_error(code));
    }
    // The read handle is separate from the writer, so its position advances only through
    // read_pair().
    backlog.reader_ = ::open(backlog.path_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (backlog.reader_ < 0) {
        const int code = errno;
        // path_ is still set at this point, so release() closes the writer and removes the file
        // just created.
        backlog.release();
        return fail("{}", os_error(code));
    }
    backlog.read_buffer_.resize(kBufferBytes);
    return backlog;
}

Backlog::Backlog(Backlog&& other) noexcept
    : path_(std::move(other.path_)),
      scratch_(std::move(other.scratch_)),
      writer_(std::exchange(other.writer_, -1)),
      reader_(std::exchange(other.reader_, -1)),
      read_buffer_(std::move(other.read_buffer_)),
      read_begin_(other.read_begin_),
      read_end_(other.read_end_),
      pairs_left_(other.pairs_left_) {
    // Cleared explicitly so the moved-from object's destructor never removes the file this object
    // now owns.
    other.path_.clear();
}

Backlog& Backlog::operator=(Backlog&& other) noexcept {
    if (this != &other) {
        // Closes this object's own handles and removes its own file before taking over the
        // other's.
        release();
        path_ = std::move(other.path_);
        other.path_.clear();
        scratch_ = std::move(other.scratch_);
        writer_ = std::exchange(other.writer_, -1);
        reader_ = std::exchange(other.reader_, -1);
        read_buffer_ = std::move(other.read_buffer_);
        read_begin_ = other.read_begin_;
        read_end_ = other.read_end_;
        pairs_left_ = other.pairs_left_;
    }
    return *this;
}

Backlog::~Backlog() {
    release();
}

void Backlog::release() {
    close_fd(writer_);
    close_fd(reader_);
    if (!path_.empty()) {
        std::error_code ignored;
        std::filesystem::remove(path_, ignored);
        path_.clear();
    }
}

Status Backlog::append(std::span<const s16> samples) {
    // Checked before scratch_ is touched, so an odd count writes nothing.
    if (samples.size() % 2 != 0) return fail("incomplete stereo audio pair");
    scratch_.clear();
    for (const s16 sample : samples) {
        // Split through u16 into low byte then high byte: -2 is 0xFFFE and goes out as 0xFE, 0xFF.
        const auto bits = static_cast<u16>(sample);
        scratch_.push_back(static_cast<u8>(bits));
        scratch_.push_back(static_cast<u8>(bits >> 8));
    }
    // Written straight through, so the read handle sees every appended pair
    // when this returns.
    if (Status written = write_all(writer_, scratch_); !written) return written;
    // Counted only after the whole write succeeded.
    pairs_left_ += samples.size() / 2;
    return {};
}

Result<Backlog::Pair> Backlog::read_pair() {
    constexpr std::size_t kPairBytes = 4;
    // Refills until a full 4-byte pair is buffered. With read_begin_ 65534 and read_end_ 65536,
    // the two leftover bytes move to the front, read_end_ becomes 2, and up to 65534 more bytes
    // are read behind them.
    while (read_end_ - read_begin_ < kPairBytes) {
        // Keep the partial pair and refill behind it.
        std::memmove(read_buffer_.data(), read_buffer_.data() + read_begin_,
                     read_end_ - read_begin_);
        read_end_ -= read_begin_;
        read_begin_ = 0;
        const ssize_t n =
            ::read(reader_, read_buffer_.data() + read_end_, read_buffer_.size() - read_end_);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail("{}", os_error(errno));
        }
        // Reached when the file holds fewer bytes than a whole pair, for example when read_pair()
        // is called with pairs_left() at zero.
        if (n == 0) return fail("unexpected end of backlog file");
        read_end_ += static_cast<std::size_t>(n);
    }
    const u8* bytes = read_buffer_.data() + read_begin_;
    read_begin_ += kPairBytes;
    // The guard keeps the count from wrapping below zero.
    if (pairs_left_ > 0) --pairs_left_;
    // Rebuilds each sample from its low and high byte: 0xFE, 0xFF gives 0xFFFE, which is -2 as
    // s16.
    return Pair{static_cast<s16>(bytes[0] | bytes[1] << 8),
                static_cast<s16>(bytes[2] | bytes[3] << 8)};
}

}  // namespace zolvak::audio
