// The picture unit's process-wide widening values, and the construction of
// the sprite patch record held in the Bus.
#include "common/env.hpp"
#include "core/identity.hpp"
#include "ppu/ppu.hpp"
#include "ppu/sprite_patch.hpp"

namespace zolvak::ppu {

std::atomic<u64> WIDE_X{0};
std::atomic<u64> WIDE_Y{0};
std::atomic<bool> PARALLEL_ZOOM{true};
std::atomic<bool> REPORT_WINDOW{false};

SpritePatch SpritePatch::create(std::span<const u8> image) {
    // Without a layout for the image both parts stay off. The switches are
    // read at every construction.
    SpritePatch patch;
    patch.layout = core::find_patch_layout(image);
    patch.layout_found = patch.layout.has_value();
    patch.spr_on = patch.layout_found && env::not_zero("QORV_PATCH_SPR");
    patch.vis_on = patch.layout_found && env::not_zero("QORV_PATCH_VIS");
    return patch;
}

}  // namespace zolvak::ppu
