#include "screen/embedded_images.hpp"

namespace zolvak::screen {

std::span<const u8> window_icon_bytes() {
    return {};
}

std::span<const u8> pointer_image_bytes() {
    return {};
}

Result<RgbaImage> decode_rgba_image(std::span<const u8>) {
    return fail("image: not decoded yet");
}

}  // namespace zolvak::screen
