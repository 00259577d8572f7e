#pragma once
// The picture hash that the headless commands print (their demo input is
// the profile run's key schedule, `translator::demo_keys`).
//
// A pure function; any thread may call it.
#include <span>

#include "common/types.hpp"

namespace zolvak::app {

// Hash of a native picture (240 x 160 pixels of 15-bit colour, row order):
// the pixels are fed as bytes, low byte first, into an FNV-1a style hash.
// Shown as 16 lower-case hexadecimal digits.
u64 frame_hash(std::span<const u16> pixels);

}  // namespace zolvak::app
