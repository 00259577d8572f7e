#pragma once
// Reads the binary PPM pictures that `zolvak frames --out` writes, for the
// picture checks of the frames tests.
#include <array>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "run_binary.hpp"

namespace zolvak::testing {

using Rgb = std::array<int, 3>;

struct Picture {
    int width = 0;
    int height = 0;
    std::vector<Rgb> pixels;  // row order

    const Rgb& at(int x, int y) const { return pixels[static_cast<size_t>(y * width + x)]; }
};

// The colour a 15-bit console colour shows as in a dump.
inline Rgb rgb_of(int colour) {
    const auto expand = [](int c) { return (c << 3) | (c >> 2); };
    return {expand(colour & 31), expand((colour >> 5) & 31), expand((colour >> 10) & 31)};
}

// A "P6" file with maximum value 255; none when the file is not one.
inline std::optional<Picture> load_ppm(const std::string& path) {
    const std::string bytes = slurp(path);
    std::istringstream in(bytes);
    std::string magic;
    Picture picture;
    int max = 0;
    if (!(in >> magic >> picture.width >> picture.height >> max) || magic != "P6" || max != 255) {
        return std::nullopt;
    }
    const size_t body = static_cast<size_t>(in.tellg()) + 1;  // one white-space byte
    const size_t count = static_cast<size_t>(picture.width) * static_cast<size_t>(picture.height);
    if (bytes.size() != body + count * 3) return std::nullopt;
    picture.pixels.resize(count);
    for (size_t i = 0; i < count; ++i) {
        for (size_t c = 0; c < 3; ++c) {
            picture.pixels[i][c] = static_cast<unsigned char>(bytes[body + 3 * i + c]);
        }
    }
    return picture;
}

}  // namespace zolvak::testing
