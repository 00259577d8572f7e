/*
 * Computes SHA-256 through the crypto library's EVP interface and FNV-1a 64 with a plain byte
 * loop. SHA-256 comes either in one call or piecewise, through a context that a Sha256 object owns
 * from construction to destruction. Both hexadecimal forms pass the 32-byte digest to
 * append_hex_lower. Any failure of the library stops the program through ZOLVAK_ASSERT instead of
 * returning.
 */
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
        // XOR comes before the multiply, which is the 1a order. An empty span returns the starting
        // value unchanged.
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

Sha256::Sha256() : context_(EVP_MD_CTX_new()) {
    // The short-circuit keeps a null context away from EVP_DigestInit_ex. Either way the bool
    // converts to 1 only on success.
    const int ok = context_ != nullptr &&
                   EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(context_), EVP_sha256(), nullptr);
    ZOLVAK_ASSERT(ok == 1, "the crypto library cannot hash");
}

Sha256::~Sha256() {
    EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(context_));
}

void Sha256::update(std::span<const u8> bytes) {
    const int ok = EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(context_), bytes.data(), bytes.size());
    ZOLVAK_ASSERT(ok == 1, "the crypto library cannot hash");
}

std::string Sha256::finish_hex() {
    std::array<u8, 32> digest{};
    unsigned int length = 0;
    const int ok = EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(context_), digest.data(), &length);
    ZOLVAK_ASSERT(ok == 1 && length == digest.size(), "the crypto library cannot hash");
    std::string hex;
    append_hex_lower(digest, hex);
    return hex;
}

std::string sha256_hex(std::span<const u8> bytes) {
    std::string hex;
    append_hex_lower(sha256(bytes), hex);
    return hex;
}

}  // namespace zolvak
