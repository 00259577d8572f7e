#pragma once
// Little-endian values in byte arrays, the console's byte order. The caller
// keeps offset + width inside the bytes. Pure functions, any thread.
#include <cstddef>
#include <cstring>
#include <span>

#include "common/types.hpp"

namespace zolvak::core {

constexpr u16 load_le16(std::span<const u8> bytes, std::size_t offset) {
    return static_cast<u16>(bytes[offset] | (bytes[offset + 1] << 8));
}

constexpr u32 load_le32(std::span<const u8> bytes, std::size_t offset) {
    return u32{load_le16(bytes, offset)} | (u32{load_le16(bytes, offset + 2)} << 16);
}

// A value of T at `p` in the guest arrays' own layout, for the hot paths
// that reach memory through `Bus::plain_read` / `plain_write` (the console
// and every supported host are little-endian).
template <class T>
T load_plain(const u8* p) {
    T value;
    std::memcpy(&value, p, sizeof(T));
    return value;
}
template <class T>
void store_plain(u8* p, T value) {
    std::memcpy(p, &value, sizeof(T));
}

}  // namespace zolvak::core
