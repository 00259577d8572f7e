#pragma once
// Backlog: the normal-speed audio of fast-forward "normal".
//
// While the game runs faster than real time, each frame's plain hardware mix
// is appended to a temporary file, which the output mixer reads back one
// stereo pair per pull at the device's pace. The file holds raw pairs, left
// then right, signed 16-bit little-endian, 65,536 Hz, with no header.
//
// The file is created exclusively under a fresh name
// "qorv-audio-{pid}-{nanoseconds}-{counter}.tmp" in the temporary directory
// ($TMPDIR honoured), readable by its owner only, and removed when the
// Backlog is destroyed. Appends (main thread) and reads (audio thread) go
// through two independent handles, each with its own position; both happen
// only under AudioShared's lock.
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "common/types.hpp"

namespace zolvak::audio {

class Backlog {
public:
    static Result<Backlog> create();

    Backlog(Backlog&& other) noexcept;
    Backlog& operator=(Backlog&& other) noexcept;
    Backlog(const Backlog&) = delete;
    Backlog& operator=(const Backlog&) = delete;
    // Closes both handles and removes the file; never fails.
    ~Backlog();

    // Appends interleaved left, right samples. Everything appended is in the
    // file (visible to the reader) when this returns. An odd count fails
    // with "incomplete stereo audio pair" and writes nothing.
    Status append(std::span<const s16> samples);

    // Reads the next pair; call only while pairs_left() > 0. A success
    // counts the pair as played.
    struct Pair {
        s16 left = 0;
        s16 right = 0;
    };
    Result<Pair> read_pair();

    u64 pairs_left() const { return pairs_left_; }
    const std::filesystem::path& path() const { return path_; }

private:
    Backlog() = default;
    void release();

    static constexpr std::size_t kBufferBytes = 64 * 1024;

    std::filesystem::path path_;
    std::vector<u8> scratch_;
    int writer_ = -1;
    int reader_ = -1;
    std::vector<u8> read_buffer_;
    std::size_t read_begin_ = 0;
    std::size_t read_end_ = 0;
    u64 pairs_left_ = 0;
};

}  // namespace zolvak::audio
