#pragma once
// The picture hash that the headless commands print, and the deterministic
// demo input used when no input script is given.
//
// Both are pure functions; any thread may call them.
#include <span>

#include "common/types.hpp"

namespace zolvak::app {

// Hash of a native picture (240 x 160 pixels of 15-bit colour, row order):
// the pixels are fed as bytes, low byte first, into an FNV-1a style hash.
// Shown as 16 lower-case hexadecimal digits.
u64 frame_hash(std::span<const u16> pixels);

// KEYINPUT (active low) for the frame count: nothing pressed for the first
// 240 frames, then, every 180 frames, Start for 10 frames and A for 10
// frames starting 60 frames later.
u16 demo_keys(u64 frame);

}  // namespace zolvak::app
