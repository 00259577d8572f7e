#pragma once
// Synthetic cartridge images and identity tables made for them, so that a
// test can pass the identity gates of the game modules (or fail them on
// purpose) without the real cartridge.
#include <deque>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "common/digest.hpp"
#include "core/identity.hpp"

namespace zolvak::ppu::testing {

// Large enough for the stage code range and the second release's window code.
inline constexpr std::size_t kSyntheticImageSize = 0x20000;

// Reproducible random bytes.
inline std::vector<u8> synthetic_image(u32 seed, std::size_t size = kSyntheticImageSize) {
    std::vector<u8> image(size);
    std::mt19937 random(seed);
    for (u8& byte : image) byte = static_cast<u8>(random());
    return image;
}

// An identity table that owns the digest texts it views.
class SyntheticIdentity {
public:
    SyntheticIdentity() = default;
    SyntheticIdentity(const SyntheticIdentity&) = delete;
    SyntheticIdentity& operator=(const SyntheticIdentity&) = delete;

    // The SHA-256 of `bytes`, kept for as long as the table.
    std::string_view digest(std::span<const u8> bytes) { return keep(sha256_hex(bytes)); }

    // `image` becomes `release` with matching stage code; the other release
    // recognises no image.
    void recognise(std::span<const u8> image, core::ImageRelease release) {
        const auto i = static_cast<std::size_t>(release);
        table.releases[i].image = digest(image);
        table.releases[i].stage_code =
            digest(image.subspan(core::kStageCodeOffset, core::kStageCodeSize));
        table.releases[1 - i].image = keep(std::string(64, '0'));
    }

    core::IdentityTable table{};

private:
    std::string_view keep(std::string text) {
        texts_.push_back(std::move(text));
        return texts_.back();
    }

    std::deque<std::string> texts_;  // a deque never moves its elements
};

}  // namespace zolvak::ppu::testing
