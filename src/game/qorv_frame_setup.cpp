// Frame setup: the screen analysis of each frame at line 0, in the order the
// game's screens are told apart; the families of screens are read in the
// qorv_screen_* files.
#include "game/qorv_frame_setup.hpp"

#include <cmath>

#include "game/qorv_screen_analysis.hpp"

namespace zolvak::game::qorv_screens {

namespace {

// Layouts.
constexpr u16 kTripleBg0Cnt = 0x3D83;
constexpr u16 kTripleBg1Cnt = 0x3E0A;
constexpr u16 kTripleBg2Cnt = 0x3F08;

}  // namespace

void FrameSetup::run() {
    if (gates_.none()) {
        // Only the supported game shows these screens. With one gate the
        // steps run, each asking the gate it needs: the first release with
        // its patches on has the first, the second release with the movement
        // patch switched off the second.
        unrecognised();
        return;
    }
    st_.overlay_kept_empty = 0;
    full_screen_picture();
    curved_screen();
    line_.bg0_edge_strips = gates_.second && (ppu::dispcnt(bus_) & 0x187) == 0x100 &&
                            ppu::bgcnt(bus_, 0) == kTripleBg0Cnt &&
                            ppu::bgcnt(bus_, 1) == kTripleBg1Cnt &&
                            ppu::bgcnt(bus_, 2) == kTripleBg2Cnt;
    status_sprites();
    window_sprites();
    reset();
    if (world_menu()) return;
    scene_windows();
    battle_windows();
    if (!zoom_on()) {
        st_.dialogue_edge.state = 2;
        return;
    }
    if (battle_layout()) return;
    st_.status_layout = ui() && ppu::bgcnt(bus_, 2) == kStatusBg2Cnt &&
                        ppu::bgcnt(bus_, 3) == kStatusBg3Cnt && is_stage_layer(bus_, 0);
    status_box();
    menus();
    command_menu();
    const std::optional<ppu::Rect> w0_panel = window0_panel();
    panels(w0_panel);
    if (bg3_coverage()) return;
    dialogue_placement();
    zoom_camera();
    finish();
}

// Nothing of the game is recognised: no flag, no region, no camera.
void FrameSetup::unrecognised() {
    line_.bg0_fills_frame = 0;
    st_.curved_screen = 0;
    line_.bg0_edge_strips = 0;
    line_.status_sprites = 0;
    line_.window_sprites = 0;
    reset();
    st_.hold_restore = 0;
    st_.hold_off = 0;
    st_.panel_right = 0;
    st_.status_right = 0;
    st_.window_hints = {};
    st_.right_panel.reset();
    st_.dialogue_edge.state = 2;
    // The plane is read once: with every region and the sky gone, nothing
    // of the line driver writes it until the game is recognised again, so
    // the following frames of an image that is not the game skip the read
    // of its 300 KB.
    if (!ui()) {
        st_.overlay_kept_empty = 0;
    } else if (!st_.overlay_kept_empty) {
        keep_plane_empty(st_.overlay_plane);
        st_.overlay_kept_empty = 1;
    }
}

// Everything that is decided anew each frame.
void FrameSetup::reset() {
    previous_status_slot_ = st_.status_slot;
    // After a right-hand panel took its place, the box is in the third pass.
    for (const ppu::UiPass* pass : {&line_.second_pass, &st_.third_pass}) {
        if (pass->region.kind == ppu::kRegionStatusBox) previous_status_rect_ = pass->region.rect;
    }
    line_.ui_pass_active = 0;
    line_.sky.reset();
    st_.sprite_rows.reset();
    st_.overlay_rect.reset();
    st_.status_layout = 0;
    st_.world_menu = 0;
    st_.band.reset();
    st_.frame_box.reset();
    st_.menu_kind = 0;
    st_.side_shift = 0;
    st_.window_shown = 0;
    st_.shop_list = 0;
    st_.hold_restore = probes_.action_pending ? 1 : 0;
    st_.menu_only = 0;
    st_.battle_layout = 0;
    line_.cut_rect.reset();
    line_.cut_bg.reset();
    st_.panel_plane.clear();
    st_.command_menu = 0;
    st_.menu.reset();
    st_.split_scroll = 0;
    st_.split_layer = 0;
    st_.split_shift = 0;
    st_.status_slot.reset();
    st_.dialogue_placed = 0;
    // A scene window found in an earlier frame must not stay lifted.
    st_.first_pass.region.kind = ppu::kRegionNone;
    st_.first_pass.region.present = 0;
    st_.scene_window.reset();
    for (ppu::UiPass* pass : {&line_.second_pass, &st_.third_pass}) {
        pass->region.kind = ppu::kRegionNone;
        pass->region.present = 0;
    }
}

// The zoom camera.
void FrameSetup::zoom_camera() {
    const float w = static_cast<float>(2 * wide_x() + 240);
    const float h = static_cast<float>(2 * wide_y() + 160);
    const DialogueStyle& style = st_.dialogue_style;
    const bool right = st_.panel_right != 0;
    ppu::SkyLayer sky = sky_layout(right, 2 * wide_x() + 240, wide_y(), style);
    const float zoom = st_.view[0];
    if (std::isfinite(zoom) && zoom >= 1.0f) {
        const float s = std::isfinite(style.scale) ? std::clamp(style.scale, 0.5f, 2.0f) : 1.0f;
        const float view_w = st_.view[1], view_h = st_.view[2];
        sky.scale = s * zoom;
        sky.x_offset = style.offset_x * zoom + (w - view_w) / 2.0f;
        if (right) sky.x_offset += view_w - 240.0f * sky.scale;
        sky.y_offset = style.offset_y * zoom + (h - view_h) / 2.0f;
    }
    // Only a widened text box leaves room at its side.
    if (!st_.dialogue_placed) sky.inset = 0;
    line_.sky = sky;
    if (line_.cut_rect)
        set_second_region(ppu::kRegionMenu,
                          find_map_table(bus_).value_or(ppu::Rect{0, 160, 240, 160}));
}

// The open menu's kind and the rows of the window sprites.
void FrameSetup::finish() {
    const MenuWindow& open = probes_.open_menu;
    st_.menu_kind = open.found() ? open.kind : 0;
    if (!ui()) return;
    empty_plane(st_.overlay_plane);
    if (const auto rows = window_sprite_rows()) take_in(st_.sprite_rows, *rows);
}

}  // namespace zolvak::game::qorv_screens

namespace zolvak::game {

using qorv_screens::FrameSetup;

GameProbes probe_game(const core::Bus& bus) {
    GameProbes p;
    p.world_menu = world_menu_open(bus);
    p.battle = scan_battle_windows(bus);
    p.command_menu = detect_command_menu(bus);
    p.off_scene65 = find_menu_window_off_scene65(bus);
    p.on_map = find_menu_window_on_map(bus);
    p.map_menu = find_map_menu_window(bus);
    p.open_menu = find_menu_window(bus);
    p.shop = find_shop_list(bus);
    p.action_pending = battle_action_pending(bus);
    return p;
}

void frame_setup(core::Bus& bus, const GameProbes& probes) {
    FrameSetup(bus, probes).run();
}

void frame_setup(core::Bus& bus) {
    // A machine that passes neither game gate shows none of the game's
    // screens: its frames do not ask the detectors. With one gate they are
    // asked, and each answers by the gates of its own.
    frame_setup(bus, game_gates(bus).none() ? GameProbes{} : probe_game(bus));
}

}  // namespace zolvak::game
