#pragma once
// The writer of recorded input scripts ("gba-input v1"): the key word the
// game read on every frame where it changed, and the mouse targets that the
// mouse layer armed, each stamped with the machine's frame counter. The
// headless commands replay such a file.
//
// Lines go straight to the file (no buffering), so a session that ends
// abruptly keeps every frame it recorded; a failed write loses that line and
// never stops play. Main thread only.
#include <filesystem>
#include <string_view>

#include "common/result.hpp"
#include "common/types.hpp"
#include "core/keypad.hpp"

namespace zolvak::session {

class InputRecorder {
public:
    // Creates (or truncates) the file and writes the header line. Errors:
    // "{path}: {reason}" when it cannot be created, the system's text when
    // the header cannot be written.
    static Result<InputRecorder> create(const std::filesystem::path& path);

    InputRecorder(InputRecorder&& other) noexcept;
    InputRecorder& operator=(InputRecorder&& other) noexcept;
    InputRecorder(const InputRecorder&) = delete;
    InputRecorder& operator=(const InputRecorder&) = delete;
    ~InputRecorder();

    // "{frame} mouse:{code}".
    void mouse(u64 frame, u32 code);
    // "{frame} {keys:03x}" when `keys` differs from the last word written
    // (nothing pressed before the first line).
    void keys(u64 frame, u16 keys);

private:
    explicit InputRecorder(int fd) : fd_(fd) {}
    void write_line(std::string_view line);

    int fd_ = -1;
    u16 last_keys_ = core::kNoKeysPressed;
};

}  // namespace zolvak::session
