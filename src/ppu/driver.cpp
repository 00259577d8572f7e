// Line driver: the scanline scheduler's entry into the picture unit.
#include "ppu/ppu.hpp"

namespace zolvak::ppu {

void render_line(core::Bus& /*bus*/, u32 /*line*/) {}

void render_margin_rows(core::Bus& /*bus*/) {}

bool stage_shown(const core::Bus& /*bus*/) {
    return false;
}

}  // namespace zolvak::ppu
