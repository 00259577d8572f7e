#include "game/qorv_battle_mouse.hpp"

#include "core/machine.hpp"

namespace zolvak::game {

BattleMouse BattleMouse::create(std::span<const u8> /*image*/) {
    return BattleMouse{};
}

void BattleMouse::cancel() {}

bool BattleMouse::needs_interpreter(u32 /*pc*/) const {
    return false;
}

void battle_pc_hook(core::Machine& machine) {
    // The hook only acts in Thumb code of an active mouse.
    if (!machine.bus.battle_mouse.active) return;
}

}  // namespace zolvak::game
