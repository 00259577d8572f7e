#pragma once
// The window icon and the pointer image that the program carries, and the
// decoder that turns them (or any in-memory ICO or PNG) into RGBA.
//
// Contract: pure functions over bytes built into the program; any thread
// (the decoder keeps no state). The play session decodes both on the main
// thread when it opens its window.
#include <span>

#include "common/result.hpp"
#include "common/types.hpp"
#include "screen/window.hpp"

namespace zolvak::screen {

// An ICO holding one 31 x 32 image with alpha.
std::span<const u8> window_icon_bytes();
// A PNG of 32 x 40 RGBA: an arrow with its tip at the top left.
std::span<const u8> pointer_image_bytes();
inline constexpr u32 kPointerHotX = 2;
inline constexpr u32 kPointerHotY = 2;

// Decodes an image whose format is recognised from its first bytes (ICO,
// PNG, ...) into 8-bit RGBA. The error says why ("image: ...").
Result<RgbaImage> decode_rgba_image(std::span<const u8> bytes);

}  // namespace zolvak::screen
