/*
 * Writes and reads 8-bit RGBA PNG files through libpng's simplified png_image API, with pixel rows
 * packed tightly (row stride 0) in both directions.
 */
#include "png_image.hpp"

#include <png.h>

namespace zolvak::testing {

bool write_png(const std::filesystem::path& path, const RgbaImage& image) {
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    png.width = image.width;
    png.height = image.height;
    png.format = PNG_FORMAT_RGBA;
    return png_image_write_to_file(&png, path.c_str(), 0, image.pixels.data(), 0, nullptr) != 0;
}

std::optional<RgbaImage> read_png(const std::filesystem::path& path) {
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&png, path.c_str())) return std::nullopt;
    // Setting the format after the header is read makes libpng convert any PNG to RGBA, and
    // PNG_IMAGE_SIZE then sizes the buffer for that format.
    png.format = PNG_FORMAT_RGBA;
    RgbaImage image{png.width, png.height, std::vector<u8>(PNG_IMAGE_SIZE(png))};
    if (!png_image_finish_read(&png, nullptr, image.pixels.data(), 0, nullptr)) {
        png_image_free(&png);
        return std::nullopt;
    }
    return image;
}

}  // namespace zolvak::testing
