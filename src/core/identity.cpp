/*
 * Identifies which release a cartridge image is by comparing SHA-256 hex digests with an
 * IdentityTable, and gates the stage code on that release. image_release hashes the whole image
 * and passes the hex text to release_of_digest. ImageIdentity::of does the same once and keeps the
 * image, the table and the release together, so stage_code_matches then hashes only the fixed
 * stage range. Range checks go through range_matches, which bounds-checks before sha256_matches
 * compares.
 */
#include "core/identity.hpp"

#include "core/identity_digests.hpp"

namespace zolvak::core {
namespace {

// Release A has no data_c digest; its empty text fails sha256_matches's length check, so that
// block never matches for A.
constexpr IdentityTable kShippedTable = {
    .releases = {{
        {kReleaseAImageSha256, kReleaseAStageSha256, kReleaseARoutineASha256,
         kReleaseARoutineBSha256, ""},
        {kReleaseBImageSha256, kReleaseBStageSha256, kReleaseBRoutineASha256,
         kReleaseBRoutineBSha256, kReleaseBDataCSha256},
    }},
    .code_block_a = kCodeBlockASha256,
    .code_block_b = kCodeBlockBSha256,
};

bool is_supported(ImageRelease release) {
    return release != ImageRelease::Unsupported;
}

bool stage_matches_for(ImageRelease release, std::span<const u8> image,
                       const IdentityTable& table) {
    if (!is_supported(release)) return false;
    // Indexing by the enum value is valid only because Unsupported (2) was rejected above, leaving
    // A as 0 and B as 1.
    const ReleaseDigests& digests = table.releases[static_cast<size_t>(release)];
    return range_matches(digests.stage_code, image, kStageCodeOffset, kStageCodeSize);
}

}  // namespace

bool range_matches(std::string_view expected, std::span<const u8> image, u64 start, u64 size) {
    // Comparing size against image.size() - start avoids computing start + size, which could wrap.
    // For example, with a 100-byte image, start 90 and size 20, 20 > 10 returns false.
    if (start > image.size() || size > image.size() - start) return false;
    return sha256_matches(expected, image.subspan(start, size));
}

const IdentityTable& shipped_identity_table() {
    return kShippedTable;
}

bool sha256_matches(std::string_view expected, std::span<const u8> bytes) {
    // Every real digest is 64 characters; an empty (unset) expectation must
    // not cost a hash, and can never match.
    if (expected.size() != 64) return false;
    return sha256_hex(bytes) == expected;
}

ImageRelease release_of_digest(std::string_view digest, const IdentityTable& table) {
    const auto& releases = table.releases;
    // An unset (empty) expectation never matches, not even an empty digest.
    if (digest.size() != 64) return ImageRelease::Unsupported;
    // A is tested first, so if both releases had the same image digest the result would be A.
    if (digest == releases[0].image) return ImageRelease::A;
    if (digest == releases[1].image) return ImageRelease::B;
    return ImageRelease::Unsupported;
}

bool names_a_release(const IdentityTable& table) {
    return !table.releases[0].image.empty() || !table.releases[1].image.empty();
}

ImageRelease image_release(std::span<const u8> image, const IdentityTable& table) {
    // With both image digests empty no image can match, so the whole-image hash is skipped.
    if (!names_a_release(table)) return ImageRelease::Unsupported;
    return release_of_digest(sha256_hex(image), table);
}

ImageIdentity ImageIdentity::of(std::span<const u8> image, const IdentityTable& table) {
    // The identity keeps a pointer to table, so the table must outlive the returned value.
    return {image, &table, image_release(image, table)};
}

ImageIdentity ImageIdentity::of_digest(std::span<const u8> image, std::string_view digest,
                                       const IdentityTable& table) {
    return {image, &table, release_of_digest(digest, table)};
}

bool stage_code_matches(const ImageIdentity& identity) {
    return stage_matches_for(identity.release, identity.image, *identity.table);
}

bool stage_code_matches(std::span<const u8> image, const IdentityTable& table) {
    return stage_code_matches(ImageIdentity::of(image, table));
}

}  // namespace zolvak::core
