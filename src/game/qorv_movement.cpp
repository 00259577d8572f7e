#include "game/qorv_movement.hpp"

namespace zolvak::game {

MovementPatch MovementPatch::create(std::span<const u8> /*image*/) {
    return MovementPatch{};
}

void MovementPatch::on_dma(u32, u32, u32, u32, u16, std::span<const u8>, std::span<const u8>) {
    if (enabled == 0) return;
}

}  // namespace zolvak::game
