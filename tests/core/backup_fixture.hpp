#pragma once
// Images and fixture programs shared by the backup, clock and save-state
// tests.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/file.hpp"
#include "common/types.hpp"

namespace zolvak::core::fixtures {

// A cartridge image of zeros (no code worth running) followed by the given
// library ID strings, each ended by a zero byte.
inline std::vector<u8> image_with(const std::vector<std::string>& ids) {
    std::vector<u8> image(0x200, 0);
    for (const std::string& id : ids) {
        image.insert(image.end(), id.begin(), id.end());
        image.push_back(0);
    }
    return image;
}

// A fixture program assembled at build time; empty (with a failure) when missing.
inline std::vector<u8> fixture(const char* name) {
    auto image = read_file(std::string(ZOLVAK_ROM_DIR) + "/" + name);
    EXPECT_TRUE(image.ok()) << image.error_text();
    return image.ok() ? std::move(*image) : std::vector<u8>{};
}

}  // namespace zolvak::core::fixtures
