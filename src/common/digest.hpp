#pragma once
// Digests. SHA-256 is the image identity: its hexadecimal digest keys the
// translation cache, label files, the function database, save states and the
// package manifest. FNV-1a 64 is the cheap fingerprint of small records
// (interface reference lines, save-preview keys). Thread safe; cannot fail.
#include <array>
#include <span>
#include <string>

#include "common/types.hpp"

namespace zolvak {

// SHA-256 of the whole byte string, as bytes and as 64 lower-case
// hexadecimal characters.
std::array<u8, 32> sha256(std::span<const u8> bytes);
std::string sha256_hex(std::span<const u8> bytes);

// FNV-1a 64 over bytes.
u64 fnv1a64(std::span<const u8> bytes);

}  // namespace zolvak
