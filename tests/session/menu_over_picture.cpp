// Draws the overlay menu's root page over a picture, the way the play
// session draws it over the paused game, for the windowed menu test to
// compare a screenshot with. Settings and bindings are read from the
// environment's settings folder, as play reads them.
// Usage: menu_over_picture IN.ppm OUT.ppm
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "menu/menu.hpp"
#include "settings/av_settings.hpp"
#include "settings/input_bindings.hpp"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: menu_over_picture IN.ppm OUT.ppm\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    std::string magic;
    unsigned width = 0;
    unsigned height = 0;
    unsigned maxval = 0;
    in >> magic >> width >> height >> maxval;
    in.get();
    if (!in || magic != "P6" || maxval != 255 || width == 0 || height == 0) {
        std::fprintf(stderr, "%s: not an 8-bit binary PPM\n", argv[1]);
        return 1;
    }
    std::vector<char> rgb(static_cast<std::size_t>(width) * height * 3);
    if (!in.read(rgb.data(), static_cast<std::streamsize>(rgb.size()))) {
        std::fprintf(stderr, "%s: picture is cut short\n", argv[1]);
        return 1;
    }
    std::vector<zolvak::u8> frame(static_cast<std::size_t>(width) * height * 4);
    for (std::size_t i = 0; i < static_cast<std::size_t>(width) * height; ++i) {
        for (int c = 0; c < 3; ++c) frame[i * 4 + c] = static_cast<zolvak::u8>(rgb[i * 3 + c]);
        frame[i * 4 + 3] = 255;
    }
    zolvak::menu::Menu menu = zolvak::menu::Menu::create(true);
    menu.open_root();
    menu.render(zolvak::settings::load_av_settings(), zolvak::settings::load_input_bindings(),
                frame, width, height);
    std::ofstream out(argv[2], std::ios::binary);
    out << "P6\n" << width << ' ' << height << "\n255\n";
    for (std::size_t i = 0; i < static_cast<std::size_t>(width) * height; ++i) {
        out.write(reinterpret_cast<const char*>(&frame[i * 4]), 3);
    }
    return out ? 0 : 1;
}
