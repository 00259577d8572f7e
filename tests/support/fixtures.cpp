/*
 * Implements the shared test helpers: a temporary folder, fixture program loading, byte images
 * built from words, ID strings or seeded random bytes, an identity table that owns its digest
 * texts, and a blank machine. TempDir makes a unique folder with mkdtemp and removes it on
 * destruction, ignoring errors. SyntheticIdentity stores each text in a deque, so the string_views
 * in its table stay valid for as long as the table.
 */
#include "support/fixtures.hpp"

#include <stdlib.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <system_error>

#include <gtest/gtest.h>

#include "common/digest.hpp"
#include "common/file.hpp"
#include "common/switches.hpp"
#include "core/boot.hpp"

namespace zolvak::testing {

namespace fs = std::filesystem;

TempDir::TempDir() {
    std::string pattern = (fs::temp_directory_path() / "zolvak-test-XXXXXX").string();
    // Without a folder no test that asked for one can mean anything.
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    // The error_code overload keeps the destructor from throwing when removal fails.
    fs::remove_all(path_, ignored);
}

fs::path TempDir::write(const fs::path& relative, std::string_view bytes) const {
    const fs::path target = path_ / relative;
    std::error_code ignored;
    // Folder errors are ignored, and the stream's write reports no failure back to the caller.
    fs::create_directories(target.parent_path(), ignored);
    std::ofstream(target, std::ios::binary)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return target;
}

std::string rom_path(std::string_view name) {
    return std::string(ZOLVAK_ROM_DIR) + "/" + std::string(name) + ".gba";
}

std::vector<u8> read_rom(std::string_view name) {
    Result<std::vector<u8>> bytes = read_file(rom_path(name));
    EXPECT_TRUE(bytes.ok()) << bytes.error_text();
    // On failure the test is already marked failed, and an empty image lets it go on.
    return bytes.ok() ? std::move(*bytes) : std::vector<u8>{};
}

std::vector<u8> words_to_bytes(std::initializer_list<u32> words, std::size_t pad_words) {
    std::vector<u8> out;
    out.reserve(4 * (words.size() + pad_words));
    for (const u32 w : words) {
        // Least significant byte first: 0x11223344 becomes 44 33 22 11.
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<u8>(w >> (8 * i)));
    }
    out.resize(out.size() + 4 * pad_words, 0);
    return out;
}

std::vector<u8> image_with_ids(const std::vector<std::string>& ids) {
    // Starts the image with 0x200 zero bytes, and each ID follows with a zero byte after it.
    std::vector<u8> image(0x200, 0);
    for (const std::string& id : ids) {
        image.insert(image.end(), id.begin(), id.end());
        image.push_back(0);
    }
    return image;
}

std::vector<u8> synthetic_image(u32 seed, std::size_t size) {
    std::vector<u8> image(size);
    // A fixed seed gives the same bytes on every run; each byte is the low 8 bits of one draw.
    std::mt19937 random(seed);
    for (u8& byte : image) byte = static_cast<u8>(random());
    return image;
}

std::string_view SyntheticIdentity::digest(std::span<const u8> bytes) {
    return keep(sha256_hex(bytes));
}

void SyntheticIdentity::recognise(std::span<const u8> image, core::ImageRelease release) {
    const auto i = static_cast<std::size_t>(release);
    table.releases[i].image = digest(image);
    table.releases[i].stage_code =
        digest(image.subspan(core::kStageCodeOffset, core::kStageCodeSize));
    // 1 - i picks the other of the two releases, whose image digest becomes a fixed text of 64
    // zero characters.
    table.releases[1 - i].image = keep(std::string(64, '0'));
}

std::string_view SyntheticIdentity::keep(std::string text) {
    // A deque's push_back leaves earlier elements where they are, so the views returned before
    // stay valid.
    texts_.push_back(std::move(text));
    return texts_.back();
}

std::unique_ptr<core::Machine> blank_machine(std::size_t image_bytes) {
    return core::Machine::create(std::vector<u8>(image_bytes, 0));
}

}  // namespace zolvak::testing
