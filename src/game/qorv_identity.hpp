#pragma once
// The game's identity gates beyond the console's: where each release keeps
// the routines the sprite patch hooks and the code it copies to work RAM,
// and whether an image passes every gate.
//
// The console identifies the release from the whole-image digest and checks
// the stage code range (core/identity.hpp); the rest is the game's. All
// functions are total and pure: an image too short for a range fails that
// check. Safe from any thread.
#include <array>
#include <optional>
#include <span>
#include <string_view>

#include "common/types.hpp"
#include "core/identity.hpp"

namespace zolvak::game {

// Fixed game addresses of the sprite patch for one release. Image offsets
// are byte offsets into the image file; cartridge address A is image offset
// A - the cartridge base.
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

inline constexpr std::array<PatchLayout, core::kReleaseCount> kPatchLayouts = {{
    {0xA3915C, 0xA39458, 0xA38EA0, 0xA38FC8, 0xA398DC, 0x080014C8, 0x080016D4, 0x080016D4,
     0x080018A0, 0x030065A8, 0x03006888, 0x030062EC, 0x0300640E, 0x03006414, 0x083916FA},
    {0xD96F68, 0xD97264, 0xD96CAC, 0xD96DD4, 0x14CED8, 0x08001500, 0x0800170C, 0x0800170C,
     0x080018D8, 0x030065A8, 0x03006888, 0x030062EC, 0x0300640E, 0x03006414, 0x08395102},
}};

// Checked byte ranges of the patch layout.
inline constexpr u64 kRoutineBSize = 460;
inline constexpr u64 kCodeBlockASize = 764;
inline constexpr u64 kCodeBlockBSize = 296;
inline constexpr u64 kDataBlockCSize = 48;

// The release's sprite-patch layout when the image and all its checked
// ranges match: for an identity already taken (no whole-image hash), or
// hashing the image here.
std::optional<PatchLayout> find_patch_layout(const core::ImageIdentity& identity);
std::optional<PatchLayout> find_patch_layout(
    std::span<const u8> image, const core::IdentityTable& table = core::shipped_identity_table());

// A supported release for which every gate holds: the patch layout and the
// stage code.
bool identify_image(const core::ImageIdentity& identity);
bool identify_image(std::span<const u8> image,
                    const core::IdentityTable& table = core::shipped_identity_table());
// The same from the whole image's digest (`sha256_hex`) when its loader took
// it; an empty digest: the image is hashed here, as above.
bool identify_image_with_digest(std::span<const u8> image, std::string_view digest,
                                const core::IdentityTable& table = core::shipped_identity_table());

}  // namespace zolvak::game
