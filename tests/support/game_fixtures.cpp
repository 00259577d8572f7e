// The helpers of fixtures.hpp that bring the game: the test executables of
// the console alone link fixtures.cpp without this file.
#include <utility>

#include "common/switches.hpp"
#include "core/boot.hpp"
#include "core/memory_map.hpp"
#include "game/qorv_console_hooks.hpp"
#include "game/qorv_identity.hpp"
#include "game/qorv_picture_hooks.hpp"
#include "support/fixtures.hpp"

namespace zolvak::testing {

// Boots with no second boot argument, passing the game's hooks and the current interface layer
// switch in the boot options.
std::unique_ptr<core::Machine> play_machine(std::vector<u8> image) {
    return core::boot_machine(
        std::move(image), std::nullopt,
        core::BootOptions{&game::qorv_game_hooks(), interface_layer_switch()});
}

void SyntheticIdentity::recognise_layout(std::span<const u8> image, core::ImageRelease release) {
    // recognise runs first; the digests below are then written into this release's entry of table.
    recognise(image, release);
    const auto i = static_cast<std::size_t>(release);
    const game::PatchLayout& layout = game::kPatchLayouts[i];
    // Routine addresses are bus addresses, so kCartBase is subtracted first: address kCartBase +
    // 0x100 reads from image byte 0x100.
    const auto rom = [&](u64 address, u64 size) {
        return digest(image.subspan(address - core::kCartBase, size));
    };
    core::ReleaseDigests& digests = table.releases[i];
    digests.routine_a = rom(layout.routine_a, layout.routine_a_end - layout.routine_a);
    digests.routine_b = rom(layout.routine_b, game::kRoutineBSize);
    // The *_rom fields are used as image offsets directly, with no base subtracted.
    digests.data_c = digest(image.subspan(layout.data_c_rom, game::kDataBlockCSize));
    // The code block digests belong to the whole table, so the last release passed in sets them.
    table.code_block_a = digest(image.subspan(layout.code_a_rom, game::kCodeBlockASize));
    table.code_block_b = digest(image.subspan(layout.code_b_rom, game::kCodeBlockBSize));
}

const ppu::PictureHooks* picture_hooks() {
    return &game::kQorvPictureHooks;
}

}  // namespace zolvak::testing
