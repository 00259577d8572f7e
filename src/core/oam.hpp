#pragma once
// The layout of one object attribute entry in OAM, as the console reads it:
// four halfwords per entry (the fourth belongs to the affine parameters),
// 128 entries. Pure data, usable from any thread.
#include <array>
#include <cstddef>

#include "common/types.hpp"

namespace zolvak::core {

inline constexpr std::size_t kOamEntryBytes = 8;
inline constexpr std::size_t kOamEntryCount = 128;

// Attribute 0.
inline constexpr u16 kObjYMask = 0x00FF;
inline constexpr u16 kObjAffine = 1u << 8;
inline constexpr u16 kObjDoubleOrHidden = 1u << 9;  // double size when affine, else hidden
inline constexpr u32 kObjShapeShift = 14;           // 0 square, 1 wide, 2 tall, 3 unused
inline constexpr u32 kObjShapeUnused = 3;

// Attribute 1.
inline constexpr u16 kObjXMask = 0x01FF;
inline constexpr u16 kObjXSign = 1u << 8;
inline constexpr u32 kObjSizeShift = 14;

// Object width and height in pixels by shape (square, wide, tall) and size.
inline constexpr std::array<std::array<std::array<u8, 2>, 4>, 3> kObjSizes{{
    {{{8, 8}, {16, 16}, {32, 32}, {64, 64}}},
    {{{16, 8}, {32, 8}, {32, 16}, {64, 32}}},
    {{{8, 16}, {8, 32}, {16, 32}, {32, 64}}},
}};

}  // namespace zolvak::core
