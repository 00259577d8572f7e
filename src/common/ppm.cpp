/*
 * Turns a 15-bit picture into a binary PPM byte buffer: the text header, then three bytes per
 * pixel, with red from the low five bits, green from the next five and blue from the five above
 * those.
 */
#include "common/ppm.hpp"

#include <string>

#include <fmt/format.h>

#include "common/assert.hpp"

namespace zolvak {

std::vector<u8> encode_ppm(std::span<const u16> pixels, u64 width, u64 height) {
    ZOLVAK_ASSERT(pixels.size() >= width * height, "picture larger than its pixels");
    const std::string header = fmt::format("P6\n{} {}\n255\n", width, height);
    std::vector<u8> out(header.begin(), header.end());
    out.reserve(out.size() + width * height * 3);
    // Widens 5 bits to 8 by repeating the top bits in the low ones: 31 gives 248 | 7 = 255, 16
    // gives 128 | 4 = 132, and 0 stays 0.
    auto channel = [](u32 c) { return static_cast<u8>((c << 3) | (c >> 2)); };
    // Only the first width x height entries are written, so a longer span's extra pixels are left
    // out.
    for (const u16 p : pixels.first(width * height)) {
        out.push_back(channel(p & 0x1F));
        out.push_back(channel((p >> 5) & 0x1F));
        out.push_back(channel((p >> 10) & 0x1F));
    }
    return out;
}

}  // namespace zolvak
