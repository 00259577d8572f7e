#pragma once
// Little-endian values in byte arrays, the console's byte order. The caller
// keeps offset + width inside the bytes. Pure functions, any thread.
#include <cstddef>
#include <optional>
#include <span>

#include "common/types.hpp"

namespace zolvak {

constexpr u16 load_le16(std::span<const u8> bytes, std::size_t offset) {
    return static_cast<u16>(bytes[offset] | (bytes[offset + 1] << 8));
}

constexpr u32 load_le32(std::span<const u8> bytes, std::size_t offset) {
    return u32{load_le16(bytes, offset)} | (u32{load_le16(bytes, offset + 2)} << 16);
}

constexpr u64 load_le64(std::span<const u8> bytes, std::size_t offset) {
    return u64{load_le32(bytes, offset)} | (u64{load_le32(bytes, offset + 4)} << 32);
}

// The checked form, for images that may be shorter than expected: the value
// of `width` bytes (at most 8) at `offset`, or none when they do not all lie
// inside `bytes`.
constexpr std::optional<u64> load_le(std::span<const u8> bytes, u64 offset, u32 width) {
    if (width > 8 || offset > bytes.size() || bytes.size() - offset < width) return std::nullopt;
    u64 value = 0;
    for (u32 i = width; i-- > 0;) value = (value << 8) | bytes[offset + i];
    return value;
}

}  // namespace zolvak
