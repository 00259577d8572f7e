#pragma once
// Finders of the game's interface window records in EWRAM.
//
// For every interface window the game draws into its BG tile maps it keeps a
// 40-byte record in EWRAM: the two tile maps it draws into, a signature of
// the window type, the rectangle in tiles and its cursor state. These finders
// locate such records and give frame setup, the play session and the overlay
// panels the windows' exact rectangles. They read guest memory only; callers
// keep the offsets they found and hand them back as hints on the next call.
// Emulation thread only.
#include <array>
#include <optional>
#include <utility>

#include "common/types.hpp"
#include "game/window_record.hpp"
#include "ppu/geometry.hpp"

namespace zolvak::core {
struct Bus;
}

namespace zolvak::game::qorv_sprites {

inline constexpr u8 kNoWindow = 255;

struct SceneWindow {
    u8 kind = kNoWindow;  // 0-3 from the cursor fields; 255 = none
    u64 offset = 0;       // EWRAM offset of the record
    ppu::Rect padded{};   // the window with the frame the game draws around it
    ppu::Rect exact{};    // the record's rectangle in pixels
    u16 t = 0;            // cursor fields
    u16 r = 0;
    u16 u = 0;
    u16 v = 0;
    u8 window_class = 0;  // 0, 1 or 2

    bool found() const { return kind != kNoWindow; }
};

// A window record's kind from its cursor fields: with u and v both set, 1
// when (t, r) = (u, v) else 0; otherwise 3 when r or t is 0, else 2.
u8 window_kind(u16 t, u16 r, u16 u, u16 v);

// The scene window whose record starts at `offset`, when it is one.
std::optional<SceneWindow> parse_scene_window(const core::Bus& bus, u64 offset);

// The battle windows of the three scene classes (kind 255 where none), with
// the offsets found last frame as the places to look first.
std::array<SceneWindow, 3> find_scene_window(const core::Bus& bus,
                                             const std::array<std::optional<u64>, 3>& cached);

// The tile maps a record must draw into: BG2's and BG3's screen blocks.
struct MapAddresses {
    u32 bg2 = 0;
    u32 bg3 = 0;
};

// One interface panel of the overlay: its type and rectangle.
struct PanelRef {
    u32 type = 0;
    ppu::Rect rect{};
};

// The signature of a panel type; absent for types without one.
std::optional<WindowSignature> panel_signature(u32 type);

// The kind (0-3) of the record at `offset` when it belongs to the panel,
// else 255.
u8 match_window_record(const core::Bus& bus, const std::optional<MapAddresses>& maps,
                       const WindowSignature& signature, u32 type, const ppu::Rect& panel,
                       u64 offset);

// The record behind an interface panel: (offset, kind), kind 255 when none.
std::pair<u64, u8> find_panel_window(const core::Bus& bus, const PanelRef& panel, bool cached,
                                     u64 offset);

}  // namespace zolvak::game::qorv_sprites
