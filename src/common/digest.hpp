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

// SHA-256 over bytes handed in pieces: for a file hashed through one reused
// buffer instead of read whole into fresh memory.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void update(std::span<const u8> bytes);
    // The digest of everything handed in, as 64 lower-case hexadecimal
    // characters. The hasher is spent afterwards.
    std::string finish_hex();

private:
    void* context_;  // the crypto library's digest context
};

// FNV-1a 64 over bytes.
u64 fnv1a64(std::span<const u8> bytes);

}  // namespace zolvak
