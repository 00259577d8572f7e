#pragma once
// The guest memory map's fixed numbers: how large each memory is and where
// the regions start. Pure data, for any unit that needs an address or a size
// without the whole Bus.
#include <cstddef>

#include "common/types.hpp"

namespace zolvak::core {

// Memory sizes.
inline constexpr std::size_t kBiosSize = 0x4000;
inline constexpr std::size_t kEwramSize = 0x40000;
inline constexpr std::size_t kIwramSize = 0x8000;
inline constexpr std::size_t kIoSize = 0x400;
inline constexpr std::size_t kPaletteSize = 0x400;
inline constexpr std::size_t kVramSize = 0x18000;
inline constexpr std::size_t kOamSize = 0x400;
inline constexpr std::size_t kWaveBankSize = 16;

// Where the regions start, and the mirror masks of the two work RAMs.
inline constexpr u32 kEwramBase = 0x02000000;
inline constexpr u32 kIwramBase = 0x03000000;
inline constexpr u32 kIoBase = 0x04000000;
inline constexpr u32 kPaletteBase = 0x05000000;
inline constexpr u32 kVramBase = 0x06000000;
inline constexpr u32 kOamBase = 0x07000000;
inline constexpr u32 kCartBase = 0x08000000;
inline constexpr u32 kEwramMask = kEwramSize - 1;
inline constexpr u32 kIwramMask = kIwramSize - 1;

}  // namespace zolvak::core
