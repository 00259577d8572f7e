/*
 * Exposes the window icon and pointer image linked into the program as byte spans, and decodes any
 * such in-memory image through SDL_image into a tightly packed RGBA buffer. The decoder reads
 * through a const-memory stream and converts the decoded surface to SDL_PIXELFORMAT_RGBA32. It
 * then copies the surface row by row, so the surface's row padding never reaches the caller. Every
 * SDL object it creates is freed before it returns, on success and on each failure.
 */
#include "screen/embedded_images.hpp"

#include <cstring>

#include <SDL2/SDL.h>
#include <SDL2/SDL_image.h>

namespace zolvak {
namespace embedded {
// Generated from assets/ at build time (cmake/EmbedBytes.cmake).
extern const u8 window_icon_ico[];
extern const std::size_t window_icon_ico_size;
extern const u8 pointer_png[];
extern const std::size_t pointer_png_size;
}  // namespace embedded

namespace screen {

std::span<const u8> window_icon_bytes() {
    return {embedded::window_icon_ico, embedded::window_icon_ico_size};
}

std::span<const u8> pointer_image_bytes() {
    return {embedded::pointer_png, embedded::pointer_png_size};
}

Result<RgbaImage> decode_rgba_image(std::span<const u8> bytes) {
    if (bytes.empty()) return fail("image: no bytes");
    SDL_RWops* stream = SDL_RWFromConstMem(bytes.data(), static_cast<int>(bytes.size()));
    if (stream == nullptr) return fail("image: {}", SDL_GetError());
    // The 1 tells IMG_Load_RW to close the stream itself, whether decoding succeeds or not, so no
    // path here frees it.
    SDL_Surface* decoded = IMG_Load_RW(stream, 1);
    if (decoded == nullptr) return fail("image: {}", IMG_GetError());
    // Whatever the file held (paletted, BGRA, with a colour key), the caller
    // gets RGBA bytes in memory order.
    SDL_Surface* rgba = SDL_ConvertSurfaceFormat(decoded, SDL_PIXELFORMAT_RGBA32, 0);
    SDL_FreeSurface(decoded);
    if (rgba == nullptr) return fail("image: {}", SDL_GetError());

    RgbaImage image;
    image.width = static_cast<u32>(rgba->w);
    image.height = static_cast<u32>(rgba->h);
    // Four bytes per pixel and no row padding: the 31 x 32 icon gives 31 * 32 * 4 = 3968 bytes.
    image.pixels.resize(static_cast<std::size_t>(image.width) * image.height * 4);
    const std::size_t row_bytes = static_cast<std::size_t>(image.width) * 4;
    // A surface that needs no lock counts as readable. A failed lock leaves the buffer zeroed, but
    // the surface is still freed before the failure is returned.
    const bool locked = SDL_MUSTLOCK(rgba) ? SDL_LockSurface(rgba) == 0 : true;
    if (locked) {
        const auto* src = static_cast<const u8*>(rgba->pixels);
        for (u32 y = 0; y < image.height; ++y) {
            // The source advances by the surface's pitch, which can be wider than row_bytes. Only
            // the first row_bytes of each source row are kept.
            std::memcpy(image.pixels.data() + y * row_bytes,
                        src + static_cast<std::size_t>(y) * static_cast<std::size_t>(rgba->pitch),
                        row_bytes);
        }
        if (SDL_MUSTLOCK(rgba)) SDL_UnlockSurface(rgba);
    }
    SDL_FreeSurface(rgba);
    if (!locked) return fail("image: cannot read the decoded pixels");
    return image;
}

}  // namespace screen
}  // namespace zolvak
