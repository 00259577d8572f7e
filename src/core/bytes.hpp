#pragma once
// Little-endian values in byte arrays, the console's byte order. The caller
// keeps offset + width inside the bytes. Pure functions, any thread.
#include <cstddef>
#include <span>

#include "common/types.hpp"

namespace zolvak::core {

constexpr u16 load_le16(std::span<const u8> bytes, std::size_t offset) {
    return static_cast<u16>(bytes[offset] | (bytes[offset + 1] << 8));
}

constexpr u32 load_le32(std::span<const u8> bytes, std::size_t offset) {
    return u32{load_le16(bytes, offset)} | (u32{load_le16(bytes, offset + 2)} << 16);
}

}  // namespace zolvak::core
