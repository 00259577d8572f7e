#pragma once
// Reference pictures of 15-bit console colours kept as 8-bit RGB PNG files:
// each 5-bit channel c is stored as (c << 3) | (c >> 2) and read back as its
// top five bits, so a picture survives the round trip exactly.
#include <png.h>

#include <cstring>
#include <filesystem>
#include <optional>
#include <vector>

#include "common/types.hpp"

namespace zolvak::session::testing {

struct Picture {
    u32 width = 0;
    u32 height = 0;
    std::vector<u16> pixels;

    bool operator==(const Picture&) const = default;
};

inline bool write_png(const std::filesystem::path& path, const Picture& picture) {
    std::vector<u8> rgb(picture.pixels.size() * 3);
    for (std::size_t i = 0; i < picture.pixels.size(); ++i) {
        for (u32 ch = 0; ch < 3; ++ch) {
            const u8 v = static_cast<u8>((picture.pixels[i] >> (5 * ch)) & 31);
            rgb[i * 3 + ch] = static_cast<u8>(v << 3 | v >> 2);
        }
    }
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = picture.width;
    image.height = picture.height;
    image.format = PNG_FORMAT_RGB;
    const bool ok = png_image_write_to_file(&image, path.c_str(), 0, rgb.data(), 0, nullptr) != 0;
    png_image_free(&image);
    return ok;
}

inline std::optional<Picture> read_png(const std::filesystem::path& path) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_file(&image, path.c_str()) == 0) return std::nullopt;
    image.format = PNG_FORMAT_RGB;
    std::vector<u8> rgb(PNG_IMAGE_SIZE(image));
    if (png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr) == 0) {
        png_image_free(&image);
        return std::nullopt;
    }
    Picture picture{image.width, image.height, {}};
    picture.pixels.resize(std::size_t{image.width} * image.height);
    for (std::size_t i = 0; i < picture.pixels.size(); ++i) {
        u16 c = 0;
        for (u32 ch = 0; ch < 3; ++ch) c |= static_cast<u16>((rgb[i * 3 + ch] >> 3) << (5 * ch));
        picture.pixels[i] = c;
    }
    png_image_free(&image);
    return picture;
}

}  // namespace zolvak::session::testing
