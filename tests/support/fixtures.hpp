#pragma once
// What the test suites share: a temporary folder, the fixture programs
// assembled at build time, images made from words, carrying backup ID
// strings or standing in for the game's releases, and a blank machine. Test threads only; failures
// to set up are reported through GoogleTest where a test can go on, and stop the process where it
// cannot (no temporary folder).
#include <sys/resource.h>

#include <csignal>
#include <deque>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/types.hpp"
#include "core/identity.hpp"
#include "core/machine.hpp"

namespace zolvak::ppu {
struct PictureHooks;
}

namespace zolvak::testing {

// A fresh folder under the system temporary folder, removed with everything
// in it at the end of the scope.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }

    // Writes `bytes` to `relative` inside the folder (making the folders on
    // the way) and returns the file's path.
    std::filesystem::path write(const std::filesystem::path& relative,
                                std::string_view bytes) const;

private:
    std::filesystem::path path_;
};

// "{built fixture folder}/{name}.gba".
std::string rom_path(std::string_view name);
// The fixture program's bytes; empty, with a test failure, when it is missing.
std::vector<u8> read_rom(std::string_view name);

// Words in little-endian byte order, then `pad_words` zero words.
std::vector<u8> words_to_bytes(std::initializer_list<u32> words, std::size_t pad_words = 0);

// A cartridge image of zeros (no code worth running) followed by the given
// library ID strings, each ended by a zero byte.
std::vector<u8> image_with_ids(const std::vector<std::string>& ids);

// Synthetic images and identity tables made for them pass the identity gates
// of the game modules (or fail them on purpose) without the real cartridge.
// The default size holds the stage code range and the second release's
// window code.
inline constexpr std::size_t kSyntheticImageSize = 0x20000;

// Reproducible random bytes.
std::vector<u8> synthetic_image(u32 seed, std::size_t size = kSyntheticImageSize);

// An identity table that owns the digest texts it views.
class SyntheticIdentity {
public:
    SyntheticIdentity() = default;
    SyntheticIdentity(const SyntheticIdentity&) = delete;
    SyntheticIdentity& operator=(const SyntheticIdentity&) = delete;

    // The SHA-256 of `bytes`, kept for as long as the table.
    std::string_view digest(std::span<const u8> bytes);

    // `image` becomes `release` with matching stage code; the other release
    // recognises no image.
    void recognise(std::span<const u8> image, core::ImageRelease release);
    // As `recognise`, and the release's patch layout matches too (routines,
    // data and code blocks): the image must reach past every range of it.
    // With the game's helpers (game_fixtures.cpp): the layout is the game's.
    void recognise_layout(std::span<const u8> image, core::ImageRelease release);

    core::IdentityTable table{};

private:
    std::string_view keep(std::string text);

    std::deque<std::string> texts_;  // a deque never moves its elements
};

// A machine on an image of `image_bytes` zero bytes, without a BIOS image.
std::unique_ptr<core::Machine> blank_machine(std::size_t image_bytes = 0x400);

// A machine booted as the play session boots it, without a BIOS image: with
// the game's hooks, and the interface layer as QORV_UI_LAYER says.
std::unique_ptr<core::Machine> play_machine(std::vector<u8> image);

// The picture rules the tests' own buses draw with: the game's, or none in
// the test executables of the console alone (zolvak_console_tests).
const ppu::PictureHooks* picture_hooks();

// Holds the size any file of this process may grow to, so that a write
// fails part-way as on a full disk (also for root, unlike permissions). A
// write past the limit fails with EFBIG instead of raising SIGXFSZ.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &old_);
        old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = old_;
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, old_handler_);
    }

private:
    rlimit old_{};
    void (*old_handler_)(int) = nullptr;
};

}  // namespace zolvak::testing
