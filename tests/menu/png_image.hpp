#pragma once
// PNG files for the drawing tests: reference images and what a test drew,
// written and read through libpng as 8-bit RGBA.
#include <filesystem>
#include <optional>
#include <vector>

#include "common/types.hpp"

namespace zolvak::testing {

struct RgbaImage {
    u32 width = 0;
    u32 height = 0;
    std::vector<u8> pixels;  // red, green, blue, alpha per pixel
};

// False when the file cannot be written.
bool write_png(const std::filesystem::path& path, const RgbaImage& image);
// Nothing when the file is missing or not a PNG.
std::optional<RgbaImage> read_png(const std::filesystem::path& path);

}  // namespace zolvak::testing
