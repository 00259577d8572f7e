#pragma once
// Image identity: which supported release a cartridge image is, and the gates
// with which the game modules switch themselves on.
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
#include <optional>
#include <span>
#include <string_view>

#include "common/digest.hpp"
#include "common/types.hpp"

namespace zolvak::core {

enum class ImageRelease : u8 { A = 0, B = 1, Unsupported = 2 };

inline constexpr size_t kReleaseCount = 2;

// Fixed game addresses of the sprite patch for one release. Image offsets
// are byte offsets into the image file; cartridge address A is image offset
// A - 0x08000000.
struct PatchLayout {
    u64 code_a_rom;  // 764-byte block copied to `code_a_iwram`
    u64 code_a_rom_end;
    u64 code_b_rom;  // 296-byte block copied to `code_b_iwram`
    u64 code_b_rom_end;
    u64 data_c_rom;  // 48-byte block copied to IWRAM 0x03006D28
    u32 routine_a;   // first hooked cartridge routine
    u32 routine_a_end;
    u32 routine_b;  // second hooked cartridge routine (460 bytes)
    u32 routine_b_end;
    u32 code_a_iwram;
    u32 code_a_iwram_end;  // end of the part the sprite patch watches
    u32 code_b_iwram;
    u32 code_b_iwram_mark;  // an instruction inside the block
    u32 code_b_iwram_end;
    u32 rom_mark;  // a cartridge address the sprite patch recognises

    friend constexpr bool operator==(const PatchLayout&, const PatchLayout&) = default;
};

inline constexpr std::array<PatchLayout, kReleaseCount> kPatchLayouts = {{
    {0xA3915C, 0xA39458, 0xA38EA0, 0xA38FC8, 0xA398DC, 0x080014C8, 0x080016D4, 0x080016D4,
     0x080018A0, 0x030065A8, 0x03006888, 0x030062EC, 0x0300640E, 0x03006414, 0x083916FA},
    {0xD96F68, 0xD97264, 0xD96CAC, 0xD96DD4, 0x14CED8, 0x08001500, 0x0800170C, 0x0800170C,
     0x080018D8, 0x030065A8, 0x03006888, 0x030062EC, 0x0300640E, 0x03006414, 0x08395102},
}};

// Checked byte ranges.
inline constexpr u64 kStageCodeOffset = 110344;
inline constexpr u64 kStageCodeSize = 1736;
inline constexpr u64 kRoutineBSize = 460;
inline constexpr u64 kCodeBlockASize = 764;
inline constexpr u64 kCodeBlockBSize = 296;
inline constexpr u64 kDataBlockCSize = 48;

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

// The gates below for an identity already taken: no whole-image hash.
bool stage_code_matches(const ImageIdentity& identity);
std::optional<PatchLayout> find_patch_layout(const ImageIdentity& identity);
bool identify_image(const ImageIdentity& identity);

// A supported release whose stage code range has the expected digest.
bool stage_code_matches(std::span<const u8> image,
                        const IdentityTable& table = shipped_identity_table());

// The release's sprite-patch layout when the image and all its checked
// ranges match.
std::optional<PatchLayout> find_patch_layout(std::span<const u8> image,
                                             const IdentityTable& table = shipped_identity_table());

// A supported release for which every gate above holds.
bool identify_image(std::span<const u8> image,
                    const IdentityTable& table = shipped_identity_table());
// The same from the whole image's digest (`sha256_hex`) when its loader took
// it; an empty digest: the image is hashed here, as above.
bool identify_image_with_digest(std::span<const u8> image, std::string_view digest,
                                const IdentityTable& table = shipped_identity_table());

}  // namespace zolvak::core
