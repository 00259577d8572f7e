/*
 * Decides whether a game image is a supported release whose sprite-patch ranges all match the
 * identity table's digests, and if so returns that release's fixed PatchLayout. Every public
 * overload builds or takes an ImageIdentity and ends in layout_for. layout_for checks the
 * release's ranges in a fixed order and stops at the first mismatch. identify_image additionally
 * requires the console's stage-code check.
 */
#include "game/qorv_identity.hpp"

#include "core/memory_map.hpp"

namespace zolvak::game {
namespace {

using core::range_matches;

// [start, end) inside the image with end not before start.
bool bounded_range_matches(std::string_view expected, std::span<const u8> image, u64 start,
                           u64 end) {
    // A reversed range is rejected here because end - start would otherwise wrap to a huge u64
    // length.
    if (end < start) return false;
    return range_matches(expected, image, start, end - start);
}

u64 image_offset(u32 cartridge_address) {
    // Addresses below the cartridge wrap to offsets past any image, so their
    // ranges fail instead of reading elsewhere.
    return static_cast<u32>(cartridge_address - core::kCartBase);
}

std::optional<PatchLayout> layout_for(core::ImageRelease release, std::span<const u8> image,
                                      const core::IdentityTable& table) {
    if (release == core::ImageRelease::Unsupported) return std::nullopt;
    // The enum value indexes both kPatchLayouts and the table's releases, so both arrays must list
    // releases in the enum's order.
    const size_t index = static_cast<size_t>(release);
    const PatchLayout& layout = kPatchLayouts[index];
    const core::ReleaseDigests& digests = table.releases[index];

    // Only the second release's copy of the 48-byte block differs from the
    // game's shared code, so only it is checked.
    if (release == core::ImageRelease::B &&
        !range_matches(digests.data_c, image, layout.data_c_rom, kDataBlockCSize)) {
        return std::nullopt;
    }
    if (!bounded_range_matches(digests.routine_a, image, image_offset(layout.routine_a),
                               image_offset(layout.routine_a_end))) {
        return std::nullopt;
    }
    // The end bound is compared with the image size before 460 bytes are matched from the start.
    // In the first layout, routine_b_end - routine_b = 0x080018A0 - 0x080016D4 = 0x1CC = 460.
    if (image_offset(layout.routine_b_end) > image.size() ||
        !range_matches(digests.routine_b, image, image_offset(layout.routine_b), kRoutineBSize)) {
        return std::nullopt;
    }
    // Block A is matched over its stored bounds, 0xA39458 - 0xA3915C = 764 bytes in the first
    // layout. For block B only the end is compared with the image size here; its 296 bytes are
    // matched next.
    if (!bounded_range_matches(table.code_block_a, image, layout.code_a_rom,
                               layout.code_a_rom_end) ||
        layout.code_b_rom_end > image.size()) {
        return std::nullopt;
    }
    if (!range_matches(table.code_block_b, image, layout.code_b_rom, kCodeBlockBSize)) {
        return std::nullopt;
    }
    return layout;
}

}  // namespace

// identity.table is dereferenced without a check, so the identity must carry a table.
std::optional<PatchLayout> find_patch_layout(const core::ImageIdentity& identity) {
    return layout_for(identity.release, identity.image, *identity.table);
}

std::optional<PatchLayout> find_patch_layout(std::span<const u8> image,
                                             const core::IdentityTable& table) {
    return find_patch_layout(core::ImageIdentity::of(image, table));
}

bool identify_image(const core::ImageIdentity& identity) {
    // The layout gates run first, so the stage-code check is skipped once any of them fails.
    return find_patch_layout(identity).has_value() && core::stage_code_matches(identity);
}

bool identify_image(std::span<const u8> image, const core::IdentityTable& table) {
    return identify_image(core::ImageIdentity::of(image, table));
}

bool identify_image_with_digest(std::span<const u8> image, std::string_view digest,
                                const core::IdentityTable& table) {
    if (digest.empty()) return identify_image(image, table);
    return identify_image(core::ImageIdentity::of_digest(image, digest, table));
}

}  // namespace zolvak::game
