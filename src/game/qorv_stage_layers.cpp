// The battle-map layer tests and the frame's battle surface.
#include "game/qorv_addresses.hpp"
#include "game/qorv_bus_view.hpp"
#include "game/qorv_layers.hpp"
#include "game/qorv_state.hpp"

namespace zolvak::game {

namespace {
// The scene word's offset inside EWRAM, as `ppu::ewram16` reads relative to the array start.
constexpr u32 kSceneValueOffset = kSceneWord - core::kEwramBase;
}  // namespace

// The BG0/BG1 pair counts in modes 0 and 1, and the BG2/BG3 pair only in mode 0. Both layers of
// the pair must be enabled, hold the battle map's control values and scroll alike. For example, n
// = 2 in mode 1 gives false, and any n above 3 gives false.
bool is_stage_layer(const core::Bus& bus, u32 n) {
    const u16 disp = ppu::dispcnt(bus);
    const u32 mode = disp & 7;
    if (n <= 1) {
        if (mode > 1) return false;
        return (disp & 0x300) == 0x300 && ppu::bgcnt(bus, 0) == kBattleMapLayerA &&
               ppu::bgcnt(bus, 1) == kBattleMapLayerB &&
               ppu::bg_hofs(bus, 0) == ppu::bg_hofs(bus, 1) &&
               ppu::bg_vofs(bus, 0) == ppu::bg_vofs(bus, 1);
    }
    if (n <= 3) {
        if (mode != 0) return false;
        return (disp & 0xC00) == 0xC00 && ppu::bgcnt(bus, 2) == kBattleMapLayerA &&
               ppu::bgcnt(bus, 3) == kBattleMapLayerB &&
               ppu::bg_hofs(bus, 2) == ppu::bg_hofs(bus, 3) &&
               ppu::bg_vofs(bus, 2) == ppu::bg_vofs(bus, 3);
    }
    return false;
}

bool is_stage_layer_alt(const core::Bus& bus, u32 n) {
    // A mask of 0x307 equal to 0x300 means mode 0 with BG0 and BG1 both enabled.
    return n <= 1 && movement_enabled(bus) && (ppu::dispcnt(bus) & 0x307) == 0x300 &&
           ppu::bgcnt(bus, 0) == kWorldMapLayerA && ppu::bgcnt(bus, 1) == kWorldMapLayerB;
}

// Answers 0 for layer A and 1 for layer B, chosen by the BG's control value. It needs the capture
// flag and a recorded source and origin. In mode 1 only BG0 and BG1 qualify.
std::optional<u32> captured_layer(const core::Bus& bus, u32 n) {
    if (n > 3 || !qorv_state(bus).stage.enabled) return std::nullopt;
    const u32 mode = ppu::dispcnt(bus) & 7;
    if (!(mode == 0 || (mode == 1 && n <= 1))) return std::nullopt;
    const u16 cnt = ppu::bgcnt(bus, n);
    const auto& s = qorv_state(bus).stage;
    if (cnt == kBattleMapLayerA && s.captured_a && s.source_a && s.origin_a) return 0u;
    if (cnt == kBattleMapLayerB && s.captured_b && s.source_b && s.origin_b) return 1u;
    return std::nullopt;
}

bool is_movement_layer(const core::Bus& bus, u32 n) {
    if (n > 1) return false;
    // Needs mode 0 with all four BGs enabled, and BG2/BG3 showing the battle map pair.
    if ((ppu::dispcnt(bus) & 0x0F07) != 0x0F00 || !is_stage_layer(bus, 2)) return false;
    if (ppu::bgcnt(bus, 0) != 0x0A0B || ppu::bgcnt(bus, 1) != 0x0B0A) return false;
    const u16 hofs0 = ppu::bg_hofs(bus, 0) & 0x1FF;
    // BG0's 9-bit horizontal scroll must lie in 8..15, and BG1's must equal it.
    if ((hofs0 & 0x1F8) != 8 || (ppu::bg_hofs(bus, 1) & 0x1FF) != hofs0) return false;
    return (ppu::bg_vofs(bus, 0) & 0x1FF) == (ppu::bg_vofs(bus, 1) & 0x1FF);
}

std::optional<ppu::MapSurface> battle_surface(const core::Bus& bus) {
    const u16 disp = ppu::dispcnt(bus);
    const u16 scene = ppu::ewram16(bus, kSceneValueOffset);
    // Needs mode 0 with bit 7 of DISPCNT clear and a scene no higher than `kMaxBattleScene`.
    if (movement_release(bus) == 0 || (disp & 0x87) != 0 || scene > kMaxBattleScene)
        return std::nullopt;
    u32 first;
    ppu::MapSurface surface;
    // The BG0/BG1 pair is tried first, and here one enabled layer of a pair is enough.
    if (ppu::bgcnt(bus, 0) == kBattleMapLayerA && ppu::bgcnt(bus, 1) == kBattleMapLayerB &&
        (disp & 0x300) != 0) {
        surface.pair = 0;
        first = 0;
    } else if (ppu::bgcnt(bus, 2) == kBattleMapLayerA && ppu::bgcnt(bus, 3) == kBattleMapLayerB &&
               (disp & 0xC00) != 0) {
        surface.pair = 2;
        first = 2;
    } else {
        return std::nullopt;
    }
    // Example: hofs 0x108 and vofs 0x20 pack as 0x00200108.
    surface.scroll = static_cast<u32>(ppu::bg_hofs(bus, first) & 0x1FF) |
                     (static_cast<u32>(ppu::bg_vofs(bus, first) & 0x1FF) << 16);
    // Only layer A's origin is carried, and only while layer A is captured.
    if (qorv_state(bus).stage.captured_a) surface.captured_origin = qorv_state(bus).stage.origin_a;
    surface.scene = scene;
    return surface;
}

}  // namespace zolvak::game
