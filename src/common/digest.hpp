#pragma once
// SHA-256 image identity. The hexadecimal digest keys the translation cache,
// label files, the function database, save states and the package manifest.
// Thread safe; cannot fail.
#include <span>
#include <string>

#include "common/types.hpp"

namespace zolvak {

// SHA-256 of the whole byte string as 64 lower-case hexadecimal characters.
std::string sha256_hex(std::span<const u8> bytes);

}  // namespace zolvak
