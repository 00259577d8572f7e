// Per-frame screen analysis and the game-facing steps of the line driver.
//
// The screen recognisers (interface regions, zoom camera, effect layers,
// battle HUD, interface planes) act only on a supported release with the
// game-feature gates set. No image enables those gates yet, so every frame
// takes the path of a frame in which nothing was recognised: the record is
// reset, no region or camera is present, and the renderers draw the
// console's picture with the widened margins.
#include <algorithm>

#include "ppu/bus_view.hpp"
#include "ppu/layers.hpp"
#include "ppu/ppu.hpp"
#include "ppu/switches.hpp"

namespace zolvak::ppu {

namespace {

// The two game-feature gates of the machine; off for every image until the
// recognisers that need them are enabled.
struct Gates {
    bool first = false;
    bool second = false;
};
Gates game_gates(const core::Bus&) {
    return Gates{};
}

void reset_frame_record(ScreenState& s) {
    s.ui_pass_active = 0;
    s.sky.reset();
    s.sprite_rows.reset();
    s.overlay_rect.reset();
    s.status_layout = 0;
    s.world_menu = 0;
    s.band.reset();
    s.frame_box.reset();
    s.menu_kind = 0;
    s.side_shift = 0;
    s.window_shown = 0;
    s.shop_list = 0;
    s.hold_restore = 0;  // no mouse action is pending
    s.menu_only = 0;
    s.battle_layout = 0;
    s.panel.reset();
    s.panel_bg.reset();
    s.panel_plane.clear();
    s.command_menu = 0;
    s.menu.reset();
    s.split_scroll = 0;
    s.split_layer = 0;
    s.split_shift = 0;
    s.status_slot.reset();
    s.dialogue_placed = 0;
    s.second_pass.region.kind = kRegionNone;
    s.second_pass.region.present = 0;
    s.third_pass.region.kind = kRegionNone;
    s.third_pass.region.present = 0;
}

}  // namespace

void frame_setup(core::Bus& bus) {
    ScreenState& s = bus.screen;
    const Gates gates = game_gates(bus);
    // Screens that only the supported game shows.
    if (!gates.first && !gates.second) {
        s.full_screen_picture = 0;
        s.curved_screen = 0;
        s.triple_bg_screen = 0;
    }
    s.status_sprites = 0;
    s.window_sprites = 0;
    reset_frame_record(s);
    // Nothing found: no scene window, no menus.
    s.first_pass.region.kind = kRegionNone;
    s.first_pass.region.present = 0;
    s.scene_window.reset();
    s.hold_off = 0;
    s.dialogue_edge.state = 2;
    s.menu_kind = 0;
    if (s.ui_layer) empty_plane(s.overlay_plane);
}

bool is_overlay_layer(const core::Bus& bus, u32 n) {
    if (n == 0 && bus.screen.full_screen_picture) return false;
    // Effect layers are recognised only with the game-feature gates set.
    const Gates gates = game_gates(bus);
    if (!gates.first || !gates.second) return false;
    return false;
}

void render_curved_bg(const core::Bus& bus, u32 n, s32 /*line*/, std::span<u16> /*out*/, u64 start,
                      u64 /*end*/) {
    // Only a recognised curved screen is continued into the margins.
    if (start == 0 || n >= 2 || !bus.screen.curved_screen || bus.bg_edge == BgEdge::Wrap) return;
}

bool render_side_planes(core::Bus& /*bus*/, u16 /*dispcnt*/, s32 /*line*/,
                        const LineLayers& /*layers*/, std::span<const u16> /*side_bg2*/,
                        std::span<const u16> /*side_bg3*/, u32 /*p*/) {
    // Interface planes exist only for recognised interface regions.
    return false;
}

}  // namespace zolvak::ppu
