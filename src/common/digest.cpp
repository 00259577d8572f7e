#include "common/digest.hpp"

#include <openssl/evp.h>

#include <array>

#include "common/assert.hpp"
#include "common/text.hpp"

namespace zolvak {
namespace {

constexpr u64 kFnvOffset = 0xcbf29ce484222325ULL;
constexpr u64 kFnvPrime = 0x100000001b3ULL;

}  // namespace

u64 fnv1a64(std::span<const u8> bytes) {
    u64 hash = kFnvOffset;
    for (const u8 b : bytes) {
        hash ^= b;
        hash *= kFnvPrime;
    }
    return hash;
}

std::array<u8, 32> sha256(std::span<const u8> bytes) {
    std::array<u8, 32> digest{};
    unsigned int length = 0;
    // EVP_Digest fails only when the crypto library is out of memory or
    // broken; an identity that silently came out wrong would key caches and
    // saves to the wrong image, so stop instead.
    const int ok =
        EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr);
    ZOLVAK_ASSERT(ok == 1 && length == digest.size(), "the crypto library cannot hash");
    return digest;
}

std::string sha256_hex(std::span<const u8> bytes) {
    std::string hex;
    append_hex_lower(sha256(bytes), hex);
    return hex;
}

}  // namespace zolvak
