// Frame setup, boxes: the status box and its sprites, the window sprites,
// where BG3 covers the picture (with the sideways banner) and where the
// dialogue box sits.
#include <algorithm>
#include <array>

#include "game/qorv_screen_analysis.hpp"
#include "game/qorv_state.hpp"

namespace zolvak::game::qorv_screens {

namespace {

// Status box sprites: palette 11, the corner tile and the two side tiles.
constexpr u16 kStatusPalette = 11;
constexpr u16 kStatusCorner = 0x1F0;
constexpr u16 kStatusSideA = 0x200;
constexpr u16 kStatusSideB = 0x208;
constexpr s32 kStatusWidth = 88;
constexpr s32 kStatusHeight = 48;
constexpr s32 kStatusSideDrop = 32;  // the side tiles sit this far below the corner
constexpr ppu::Rect kStatusSlotLeft{0, 104, 88, 152};
constexpr s32 kStatusSlotRightX = 152;

// The banner record that scrolls BG3 sideways (attack names).
constexpr u16 kBannerKey = 0x0800;
constexpr u32 kBannerClass = 0x3000D;

// Every host sprite, then every OAM entry, until `f` answers true.
template <class F>
bool any_shown_sprite(const core::Bus& bus, F&& f) {
    if (const auto& hosts = qorv_state(bus).sprite_patch.host_list) {
        for (const ppu::HostSprite& h : *hosts) {
            if (f(Sprite{ppu::ObjAttrs{h.attrs[0], h.attrs[1], h.attrs[2]}, h.x, h.y})) {
                return true;
            }
        }
    }
    for (u32 i = 0; i < core::kOamEntryCount; ++i) {
        if (f(oam_sprite(bus, i))) return true;
    }
    return false;
}

}  // namespace

// The status box's sprites are on screen.
void FrameSetup::status_sprites() {
    line_.status_sprites = 0;
    if (!ui()) return;
    const bool layout = is_stage_layer(bus_, 2) ||
                        (is_stage_layer(bus_, 0) && ppu::bgcnt(bus_, 2) == kStatusBg2Cnt &&
                         ppu::bgcnt(bus_, 3) == kStatusBg3Cnt);
    if (!layout) return;
    line_.status_sprites = any_shown_sprite(bus_, [](const Sprite& s) {
        const u32 tile = s.attrs.tile();
        const u32 group = tile & 0x3F8;
        return !s.attrs.disabled() && (s.attrs.a0 & 0xC00) == 0 &&
               s.attrs.palette() == kStatusPalette && group >= 456 && group <= 568 &&
               (tile == 496 || tile == 504 || tile == 512 || tile == 520);
    });
}

// A game window's sprites are on screen.
void FrameSetup::window_sprites() {
    line_.window_sprites = 0;
    if (!ui()) return;
    const core::Bus& bus = bus_;
    line_.window_sprites = any_shown_sprite(bus_, [&bus](const Sprite& s) {
        const u64 attrs = static_cast<u64>(s.attrs.a0) | (static_cast<u64>(s.attrs.a1) << 32);
        return is_window_sprite(bus, attrs, s.x, s.y);
    });
}

// The status box from its corner (or side) sprite.
void FrameSetup::status_box() {
    if (!ui()) return;
    std::optional<Sprite> corner, side;
    for (u32 i = 0; i < core::kOamEntryCount; ++i) {
        const Sprite s = oam_sprite(bus_, i);
        const ppu::ObjAttrs& a = s.attrs;
        const u32 group = a.tile() & 0x3F8;
        if ((a.a0 & 0x2000) || a.disabled() || a.priority() != 0 || ((a.a0 >> 10) & 3) == 2 ||
            a.palette() != kStatusPalette || group < 456 || group > 575) {
            continue;
        }
        if (a.tile() == kStatusCorner && !corner) corner = s;
        if ((a.tile() == kStatusSideA || a.tile() == kStatusSideB) && !side) side = s;
    }
    const StatusKey key{1,
                        {static_cast<u16>(ppu::dispcnt(bus_) & 7), ppu::bgcnt(bus_, 0),
                         ppu::bgcnt(bus_, 1), ppu::bgcnt(bus_, 2), ppu::bgcnt(bus_, 3)}};
    const std::optional<Sprite>& anchor = corner ? corner : side;
    if (!anchor) {
        // The game hides the box's sprites for a frame now and then; keep
        // the box where it was while the screen is unchanged.
        if (st_.status_key == key && previous_status_slot_) {
            mark_status_region(previous_status_rect_);
            st_.status_slot = previous_status_slot_;
        }
        return;
    }
    const bool flipped = (anchor->attrs.a1 & 0x1000) != 0;
    const s32 x = flipped ? anchor->x + anchor->attrs.width() - kStatusWidth : anchor->x;
    const s32 top = corner ? anchor->y : anchor->y - kStatusSideDrop;
    st_.status_right = flipped ? 0 : 1;
    st_.status_key = key;
    mark_status_region(ppu::Rect{x, top, x + kStatusWidth, top + kStatusHeight});
    ppu::Rect slot = kStatusSlotLeft;
    if (st_.status_right) {
        slot.x0 += kStatusSlotRightX;
        slot.x1 += kStatusSlotRightX;
    }
    st_.status_slot = slot;
}

void FrameSetup::mark_status_region(const ppu::Rect& rect) {
    ppu::UiPass& pass = line_.second_pass;
    pass.region.kind = ppu::kRegionStatusBox;
    pass.region.present = 1;
    pass.region.rect = rect;
    pass.row.resize((2 * wide_x() + 240) * (2 * wide_y() + 160), 0);
    empty_plane(pass.region.plane);
}

// Where BG3 covers the picture. Returns true when a small full-screen
// effect ends the analysis.
bool FrameSetup::bg3_coverage() {
    const u16 disp = ppu::dispcnt(bus_);
    const bool bg3_drawn = (disp & 7) == 0 && (disp & 0x800);
    const ppu::UiRegion& region = line_.second_pass.region;
    // Pixels of the second region belong to that region, not the overlay.
    const bool skip_region = region.present && region.kind != ppu::kRegionNone;
    const ppu::Rect skip = region.rect;
    std::optional<ppu::Rect> covered;
    ppu::BgLine line;
    if (bg3_drawn) {
        for (s32 y = 0; y < 160; ++y) {
            line.fill(ppu::kTransparent);
            ppu::render_bg_line(bus_, 3, y, line, 0, 240, std::nullopt);
            for (s32 x = 0; x < 240; ++x) {
                if (line[static_cast<std::size_t>(x)] == ppu::kTransparent) continue;
                if ((st_.band && st_.band->contains(x, y)) ||
                    (skip_region && skip.contains(x, y))) {
                    continue;
                }
                take_in(covered, ppu::Rect{x, y, x + 1, y + 1});
            }
        }
    }
    st_.overlay_rect = covered;
    const bool layer_test = has_window_record(bus_);
    if (qorv_effects::is_fullscreen_effect(bus_, 3) || layer_test) {
        const s32 w = covered ? covered->x1 - covered->x0 : 0;
        const s32 h = covered ? covered->y1 - covered->y0 : 0;
        if (w - 8 < 25 || h - 25 < 24) {
            st_.dialogue_edge.state = 2;
            st_.overlay_rect.reset();
            return true;
        }
    }
    if (bg3_drawn && find_window_record(bus_, 1, 20, kBannerKey, kBannerClass).found) {
        split_scroll(layer_test);
    }
    return false;
}

// The banner scrolls BG3 sideways: find the widest run of columns of its
// 256-pixel map row that no line covers, so that the side pass can rotate
// the banner to start at column 0.
void FrameSetup::split_scroll(bool layer_test) {
    std::array<bool, 256> used{};
    s32 top = 160, bottom = 0;
    ppu::BgLine line;
    for (s32 y = 0; y < 160; ++y) {
        line.fill(ppu::kTransparent);
        ppu::render_bg_line(bus_, 3, y, line, 0, 256, ppu::ScrollOverride{});
        bool any = false;
        for (std::size_t x = 0; x < 256; ++x) {
            if (line[x] == ppu::kTransparent) continue;
            used[x] = true;
            any = true;
        }
        if (any) {
            top = std::min(top, y);
            bottom = std::max(bottom, y + 1);
        }
    }
    if (top >= bottom) return;
    // Widest run of unused columns on the 256-column ring.
    u64 best_start = 0, best_len = 0;
    for (u64 start = 0; start < 256; ++start) {
        if (used[start] || !used[(start + 255) % 256]) continue;
        u64 len = 0;
        while (len < 256 && !used[(start + len) % 256]) ++len;
        if (len > best_len) {
            best_len = len;
            best_start = start;
        }
    }
    st_.split_layer = layer_test ? 1 : 0;
    st_.split_scroll = 1;
    st_.split_shift = (best_start + best_len) & 0xFF;
    st_.overlay_rect = ppu::Rect{0, top, static_cast<s32>(256 - best_len), bottom};
    st_.status_layout = 0;
    ppu::UiRegion& region = line_.second_pass.region;
    if (region.kind == ppu::kRegionMenu) {
        region.kind = ppu::kRegionNone;
        region.present = 0;
    }
}

// The rows of the dialogue box's window sprites.
std::optional<RowSpan> FrameSetup::window_sprite_rows() const {
    std::optional<RowSpan> rows;
    for (u32 i = 0; i < core::kOamEntryCount; ++i) {
        const ppu::ObjAttrs a = ppu::ObjAttrs::at(bus_, i);
        const u32 raw_y = a.a0 & core::kObjYMask;
        if ((a.packed() & kWindowSpriteMask) != kWindowSpriteBits || raw_y >= 160 ||
            !a.drawable()) {
            continue;
        }
        take_in(rows, RowSpan{raw_y, std::min<u64>(raw_y + static_cast<u32>(a.height()), 160)});
    }
    return rows;
}

// Where the dialogue box sits.
void FrameSetup::dialogue_placement() {
    const ppu::UiRegion& region = line_.second_pass.region;
    const bool panel_or_menu =
        line_.cut_rect || st_.command_menu || st_.window_shown || st_.shop_list || st_.menu_only ||
        (region.present &&
         (region.kind == ppu::kRegionMenu || region.kind == ppu::kRegionWindow0Panel));
    const auto rows = window_sprite_rows();
    const bool dialogue = line_.window_sprites != 0 && rows.has_value();
    if (panel_or_menu || !dialogue) {
        st_.dialogue_edge.state = 2;
    } else {
        const bool bottom = rows->top + rows->bottom >= 160;
        st_.dialogue_edge.state = bottom ? 1 : 0;
        st_.dialogue_edge.vertical = bottom ? 160.0f : 0.0f;
    }
    st_.dialogue_placed = dialogue && !st_.command_menu && !line_.cut_rect ? 1 : 0;
    if (st_.dialogue_placed && chosen_.found()) {
        const MenuWindow& w = chosen_;
        set_second_region(ppu::kRegionMenu,
                          ppu::Rect{w.x0, w.y0, w.x1, w.y0 + w.rows * w.row_height});
    }
}

}  // namespace zolvak::game::qorv_screens
