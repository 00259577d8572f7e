// Runs a public picture test ROM through `zolvak frames` and compares every
// pixel of the final picture with what the ROM draws.
//
// Usage: frames_picture_check <hello|shades|stripes> <rom> <zolvak>
//
// What each ROM draws (read from its code):
//   shades  - mode 0, BG0 with 16 solid tiles; tile column c shows tile c / 2
//             and palette colour i is i * 0x800 (blue 2i): bands of 16
//             pixels whose blue rises by 2 per band, colour 0 transparent
//             over a black backdrop.
//   stripes - mode 0, BG0: even map columns empty (backdrop 0x560B), odd
//             ones a solid tile of colour 0x6290: 8-pixel vertical stripes.
//   hello   - mode 4, palette colour 1 white: "Hello world!" from the ROM's
//             own 8x8 font (at file offset 0x214, one byte per row, bit j =
//             column j, from character 0x20) drawn at x = 72 + 8 * i, y = 76.
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>

#include "frames_ppm.hpp"
#include "run_binary.hpp"

namespace {
using zolvak::testing::Picture;
using zolvak::testing::Rgb;
using zolvak::testing::rgb_of;

constexpr int kWidth = 240;
constexpr int kHeight = 160;

using Expected = std::function<int(int x, int y)>;  // 15-bit colour

Expected hello(const std::string& rom) {
    constexpr size_t kFontOffset = 0x214;
    constexpr std::string_view kText = "Hello world!";
    constexpr int kLeft = 72;
    constexpr int kTop = 76;
    const std::string bytes = zolvak::testing::slurp(rom);
    return [bytes, kText](int x, int y) {
        const int column = x - kLeft;
        const int row = y - kTop;
        if (column < 0 || row < 0 || row >= 8 || column >= static_cast<int>(kText.size()) * 8) {
            return 0;
        }
        const size_t glyph = kFontOffset + static_cast<size_t>(kText[column / 8] - 0x20) * 8;
        const auto line = static_cast<unsigned char>(bytes.at(glyph + static_cast<size_t>(row)));
        return (line >> (column % 8)) & 1 ? 0x7FFF : 0;
    };
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: frames_picture_check <hello|shades|stripes> <rom> <zolvak>\n");
        return 2;
    }
    const std::string kind = argv[1];
    const std::string rom = argv[2];
    Expected expected;
    if (kind == "hello") {
        expected = hello(rom);
    } else if (kind == "shades") {
        expected = [](int x, int) { return (x / 16) * 0x800; };
    } else if (kind == "stripes") {
        expected = [](int x, int) { return (x / 8) % 2 == 0 ? 0x560B : 0x6290; };
    } else {
        std::fprintf(stderr, "unknown picture %s\n", kind.c_str());
        return 2;
    }

    zolvak::testing::TempDir dir;
    const std::string out = (dir.path() / "picture.ppm").string();
    const auto run =
        zolvak::testing::run_binary(argv[3], {"frames", rom, "--frames", "10", "--out", out});
    if (run.status != 0) {
        std::fprintf(stderr, "frames failed (%d): %s", run.status, run.err.c_str());
        return 1;
    }
    const auto picture = zolvak::testing::load_ppm(out);
    if (!picture || picture->width != kWidth || picture->height != kHeight) {
        std::fprintf(stderr, "no 240x160 picture in %s\n", out.c_str());
        return 1;
    }
    int wrong = 0;
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            const Rgb want = rgb_of(expected(x, y));
            const Rgb& got = picture->at(x, y);
            if (got == want) continue;
            if (++wrong <= 10) {
                std::fprintf(stderr, "(%d, %d): got %d,%d,%d want %d,%d,%d\n", x, y, got[0], got[1],
                             got[2], want[0], want[1], want[2]);
            }
        }
    }
    std::printf("%s: %d of %d pixels differ\n", kind.c_str(), wrong, kWidth * kHeight);
    return wrong == 0 ? 0 : 1;
}
