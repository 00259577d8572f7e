#pragma once
// Interface sprite classification: which single OAM entries belong to the
// game's interface (menu cursors and icons, status figures, the funds
// counter, dialogue decorations) and to which kind of region, plus two boxes
// that frame setup needs: the status-sprite cluster in the lower right and
// the 80 x 24 box drawn in BG2's map.
//
// Everything here reads the bus (OAM, VRAM, I/O) and the frame's
// `game::ScreenClasses` and keeps no state. Any thread that may read the bus.
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "common/types.hpp"
#include "game/scene.hpp"
#include "ppu/geometry.hpp"

namespace zolvak::core {
struct Bus;
}

namespace zolvak::game::qorv_ui {

// The role byte of a sprite that is not part of the interface.
inline constexpr u8 kNotUi = 255;

// One classified OAM entry.
struct UiSprite {
    u64 index = 0;  // OAM entry number
    s32 x = 0;      // signed 9-bit x
    s32 y = 0;      // y, wrapped below 160
    u16 attr0 = 0;
    u16 attr1 = 0;
    u16 attr2 = 0;
    u8 role = kNotUi;  // a `UiRole` value, or kNotUi

    friend bool operator==(const UiSprite&, const UiSprite&) = default;
};

// Classifies the entry `index` whose attributes are the first 6 bytes of
// `attrs` (little-endian attr0, attr1, attr2). `node` is a node of the
// frame's scene, or absent.
UiSprite classify_sprite(const core::Bus& bus, const std::optional<Node>& node, u64 index,
                         std::span<const u8> attrs);

// Every OAM entry that classifies as interface, in OAM order.
std::vector<UiSprite> collect_ui_sprites(const core::Bus& bus, const std::optional<Node>& node);

// The cluster of status sprites that reaches lowest in the lower right of
// the battle layout; absent without `battle_layout` or without any.
std::optional<ppu::Rect> panel_bounds(const core::Bus& bus);

// The BG that holds the battle box (always 2) and the box, when its four
// corner entries are found in BG2's map at VRAM 0x5800.
std::optional<std::pair<u64, ppu::Rect>> find_box(const core::Bus& bus);

}  // namespace zolvak::game::qorv_ui
