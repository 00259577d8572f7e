#pragma once
// Image identity: which supported release a cartridge image is, and the
// stage code gate; the game adds its own gates (game/qorv_identity.hpp).
//
// Every decision compares the SHA-256 (as 64 lower-case hexadecimal
// characters) of the whole image or of a fixed byte range with a digest from
// an `IdentityTable`. The shipped table comes from the build's data; with
// its empty defaults no image is a supported release and every gate is
// false. Each function takes the table, so tests can supply their own.
//
// All functions are total and pure: an image too short for a range simply
// fails that check. The whole-image digest is the costly part: an
// `ImageIdentity` computes it once, and the gates that take one only hash
// their small ranges, so a machine's construction identifies its image once
// and hands the identity to every game module. The forms that take the
// image hash it at each call; callers use them once per image (cache key,
// package check), never per frame. Safe from any thread.
#include <array>
#include <span>
#include <string_view>

#include "common/digest.hpp"
#include "common/types.hpp"

namespace zolvak::core {

enum class ImageRelease : u8 { A = 0, B = 1, Unsupported = 2 };

inline constexpr size_t kReleaseCount = 2;

// Checked byte ranges.
inline constexpr u64 kStageCodeOffset = 110344;
inline constexpr u64 kStageCodeSize = 1736;

// Expected digests of one release, as lower-case hexadecimal text. An empty
// text never matches.
struct ReleaseDigests {
    std::string_view image;       // the whole image
    std::string_view stage_code;  // the stage code range
    std::string_view routine_a;   // the first hooked routine
    std::string_view routine_b;   // the second hooked routine
    std::string_view data_c;      // the 48-byte block (checked for release B only)
};

struct IdentityTable {
    std::array<ReleaseDigests, kReleaseCount> releases;
    std::string_view code_block_a;  // 764-byte block, shared by both releases
    std::string_view code_block_b;  // 296-byte block, shared by both releases
};

// The table the build supplies.
const IdentityTable& shipped_identity_table();

// Whether the table names any release digest: without one no image can be
// a release, and identifying an image needs no hash.
bool names_a_release(const IdentityTable& table);

// True when `sha256_hex(bytes)` equals `expected` exactly (all 64 characters,
// lower case).
bool sha256_matches(std::string_view expected, std::span<const u8> bytes);
// The digest check of the image's bytes [start, start + size), false when
// the range does not lie inside the image.
bool range_matches(std::string_view expected, std::span<const u8> image, u64 start, u64 size);

ImageRelease image_release(std::span<const u8> image,
                           const IdentityTable& table = shipped_identity_table());

// One image identified: its release (from the whole-image digest, taken
// once), with the image and the table that the range gates check. Views
// both; they must outlive it.
struct ImageIdentity {
    std::span<const u8> image;
    const IdentityTable* table = &shipped_identity_table();
    ImageRelease release = ImageRelease::Unsupported;

    static ImageIdentity of(std::span<const u8> image,
                            const IdentityTable& table = shipped_identity_table());
    // The same from the image's digest (`sha256_hex` of the whole image),
    // taken once by whoever loaded it: no hash here.
    static ImageIdentity of_digest(std::span<const u8> image, std::string_view digest,
                                   const IdentityTable& table = shipped_identity_table());
};

// The release whose whole-image digest is `digest`.
ImageRelease release_of_digest(std::string_view digest,
                               const IdentityTable& table = shipped_identity_table());

// The gate below for an identity already taken: no whole-image hash.
bool stage_code_matches(const ImageIdentity& identity);

// A supported release whose stage code range has the expected digest.
bool stage_code_matches(std::span<const u8> image,
                        const IdentityTable& table = shipped_identity_table());

}  // namespace zolvak::core
