// Frame setup, battle screens: the scene windows, the battle windows and
// layout, the notice window over the battle map and the command menu.
#include "game/qorv_addresses.hpp"
#include "game/qorv_screen_analysis.hpp"
#include "game/qorv_state.hpp"

namespace zolvak::game::qorv_screens {

namespace {

constexpr u16 kWindowBg2Cnt = qorv_layout::kWindowPair.bg2;  // battle windows over the map
constexpr u16 kWindowBg3Cnt = qorv_layout::kWindowPair.bg3;

// The framed notice window drawn in BG0's map (`kMapBlock`) over the battle
// map.
constexpr u16 kNoticeTopLeft = 0x70E0;
constexpr u16 kNoticeTop = 0x74E0;
constexpr u16 kNoticeLeft = 0x7CE0;
constexpr u16 kNoticeTopRight = 0x70E2;
constexpr u16 kNoticeBottomLeft = 0x70E5;

// The command scene's command menu at (8, 92).
constexpr u64 kCommandMenuIdentity = 0x5C00000008;

}  // namespace

// The battle scene windows; a class-2 window is lifted into the first pass.
void FrameSetup::scene_windows() {
    std::array<qorv_sprites::SceneWindow, 3> windows{};
    if (ui()) {
        std::array<std::optional<u64>, 3> cached;
        for (std::size_t c = 0; c < 3; ++c) {
            if (st_.window_hints[c].found) cached[c] = st_.window_hints[c].offset;
        }
        windows = qorv_sprites::find_scene_window(bus_, cached);
    }
    for (std::size_t c = 0; c < 3; ++c) {
        st_.window_hints[c].found = windows[c].found() ? 1 : 0;
        st_.window_hints[c].offset = windows[c].found() ? windows[c].offset : 0;
    }
    class1_ = windows[1];
    const auto surface = battle_surface(bus_);
    if (!surface || surface->scene != kCommandScene) {
        st_.hold_off = 0;
    } else if (windows[1].found()) {
        st_.hold_off = windows[1].kind >= 2 ? 1 : 0;
    }
    st_.panel_right = 0;
    const qorv_sprites::SceneWindow& w2 = windows[2];
    if (!w2.found() || w2.kind == 3) return;
    ppu::UiRegion& region = st_.first_pass.region;
    region.present = 1;
    region.kind = ppu::kRegionSceneWindow;
    region.rect = w2.padded;
    empty_plane(region.plane);
    st_.scene_window = w2.exact;
    for (u32 i = 0; i < core::kOamEntryCount; ++i) {
        const Sprite s = oam_sprite(bus_, i);
        const u32 x = s.attrs.a1 & core::kObjXMask;
        if (!((x & 0x1F0) < 64 || (x & 0x1F0) > 160)) continue;
        if ((s.attrs.packed() & kWindowSpriteMask) != kWindowSpriteBits) continue;
        st_.panel_right = (x & 0x1F8) >= 120 ? 1 : 0;
        return;
    }
    if (w2.kind == 0) st_.panel_right = w2.padded.x0 + w2.padded.x1 >= 240 ? 1 : 0;
}

// Whether a battle window is shown, and the menu the window scan offers.
void FrameSetup::battle_windows() {
    if (!ui()) return;
    const auto surface = battle_surface(bus_);
    if (surface && ppu::bgcnt(bus_, 2) == kWindowBg2Cnt && ppu::bgcnt(bus_, 3) == kWindowBg3Cnt) {
        const bool command = probes_.battle.seen && probes_.command_menu.found();
        battle_flag_ = battle_scene(surface->scene) || command;
    }
    if (probes_.battle.seen && probes_.battle.slots[0].found()) {
        candidate_ = probes_.battle.slots[0];
    }
}

// The battle layout with its box or status panel, or a notice window over
// the battle map. Returns true when a notice window ends the analysis.
bool FrameSetup::battle_layout() {
    if (!gates_.second || qorv_state(bus_).bg_edge == BgEdge::Wrap ||
        (ppu::dispcnt(bus_) & 0x87) != 0) {
        return false;
    }
    st_.battle_layout = battle_flag_ ? 1 : 0;
    if (st_.battle_layout) {
        if (const auto box = qorv_ui::find_box(bus_)) {
            line_.cut_bg = box->first;
            line_.cut_rect = box->second;
        } else {
            const auto surface = battle_surface(bus_);
            const bool boxless_scene =
                gates_.first && surface && scene_in(surface->scene, kBoxlessScenes);
            if (!boxless_scene) line_.cut_rect = qorv_ui::panel_bounds(bus_);
        }
        if (line_.cut_rect) empty_plane(st_.panel_plane);
        return false;
    }
    if (!is_stage_layer(bus_, 0) || !(ppu::dispcnt(bus_) & 0x8) ||
        ppu::bgcnt(bus_, 2) != kWindowBg2Cnt || ppu::bgcnt(bus_, 3) != kWindowBg3Cnt) {
        return false;
    }
    const auto box = notice_frame();
    if (!box) return false;
    st_.frame_box = box;
    st_.overlay_rect = box;
    st_.sprite_rows = RowSpan{static_cast<u64>(box->y0), static_cast<u64>(box->y1)};
    st_.dialogue_edge.state = 2;
    line_.sky = sky_layout(false, 2 * wide_x() + 240, wide_y(), st_.dialogue_style);
    empty_plane(st_.overlay_plane);
    return true;
}

// The notice window's frame in BG0's map: its top-left corner, the top
// edge running right to the top-right corner and the left edge running
// down to the bottom-left corner.
std::optional<ppu::Rect> FrameSetup::notice_frame() const {
    for (u32 row = 0; row <= 17; ++row) {
        for (u32 col = 0; col <= 26; ++col) {
            if (map(kMapBlock, row, col) != kNoticeTopLeft) continue;
            u32 right = col + 1;
            while (right < 32 && map(kMapBlock, row, right) == kNoticeTop) ++right;
            if (right >= 32 || map(kMapBlock, row, right) != kNoticeTopRight) continue;
            u32 bottom = row + 1;
            while (bottom < 32 && map(kMapBlock, bottom, col) == kNoticeLeft) ++bottom;
            if (bottom >= 32 || map(kMapBlock, bottom, col) != kNoticeBottomLeft) continue;
            return ppu::Rect{static_cast<s32>(8 * col), static_cast<s32>(8 * row),
                             static_cast<s32>(8 * (right + 1)), static_cast<s32>(8 * (bottom + 1))};
        }
    }
    return std::nullopt;
}

// The command menu.
void FrameSetup::command_menu() {
    if (class1_.found() && class1_.kind != 3) {
        st_.command_menu = 1;
        st_.menu = class1_.padded;
    } else {
        if (!battle_flag_ && !chosen_.found()) {
            const MenuWindow& w = probes_.map_menu;
            const bool scene65_menu =
                w.identity() == kCommandMenuIdentity && (w.kind == 3 || w.kind == 4);
            if (w.found() && !scene65_menu && !off65_.found()) {
                st_.command_menu = 1;
                const s32 x0 = w.x0 - 8, y0 = w.y0 - 16;
                st_.menu = ppu::Rect{x0 < 1 ? 0 : x0, y0 < 1 ? 0 : y0, w.x1,
                                     std::min(w.rows * w.row_height + w.y0 + 4, 160)};
            }
        }
        if (st_.shop_list) st_.menu = ppu::Rect{8, 0, 224, 160};
    }
    if (st_.shop_list || st_.window_shown) {
        empty_plane(st_.base_side_plane);
        empty_plane(line_.second_pass.side_plane);
    }
}

}  // namespace zolvak::game::qorv_screens
