// Frame setup, menus: the world map's menu layer, the menus and shop list,
// the window-0 panel and which panel takes the second region.
#include "game/qorv_screen_analysis.hpp"

namespace zolvak::game::qorv_screens {

namespace {

// The window-0 panel's frame in BG3's map.
constexpr u16 kPanelTopLeft = 0xB00D;
constexpr u16 kPanelTopRight = 0xB00E;
constexpr u16 kPanelBottomLeft = 0xB00F;
constexpr u16 kPanelBottomRight = 0xB010;

}  // namespace

// The world map's menu layer takes the whole screen; nothing else is looked at.
bool FrameSetup::world_menu() {
    // Returns false without writing anything when ui() is false or the probe saw no world-map menu
    // layer.
    if (!ui() || !probes_.world_menu) return false;
    st_.world_menu = 1;
    // BG1's horizontal scroll, masked to 9 bits, equal to 0 means the layer is at rest. Trace: at
    // rest (2) and then scrolled gives 3. Scrolled without ever resting gives 1, and it stays 1
    // until the layer once comes to rest.
    if ((ppu::bg_hofs(bus_, 1) & 0x1FF) == 0) {
        st_.world_blink = 2;
    } else {
        st_.world_blink = (st_.world_blink == 2 || st_.world_blink == 3) ? 3 : 1;
    }
    // No window or status sprites are captured on this screen, and the dialogue edge is reset to
    // state 2 (none).
    line_.window_sprites = 0;
    line_.status_sprites = 0;
    st_.dialogue_edge.state = 2;
    st_.overlay_rect = ppu::Rect{0, 0, 240, 160};
    ppu::SkyLayer sky;
    // The sky layer is stretched to cover 2 * wide_y() extra rows. Example: wide_y() = 20 gives
    // (40 + 160) / 160 = 1.25.
    sky.scale = static_cast<float>(2 * wide_y() + 160) / 160.0f;
    sky.x_offset = 0.0f;
    sky.y_offset = 0.0f;
    sky.wide_y = static_cast<s32>(wide_y());
    sky.inset = 0;
    sky.side = false;
    line_.sky = sky;
    // The overlay plane starts empty on every frame that this screen is shown.
    empty_plane(st_.overlay_plane);
    return true;
}

// Menus and the shop list; which menu window is shown.
void FrameSetup::menus() {
    const MenuWindow none{};
    // With ui() false, both windows read as a default MenuWindow, which reports not found.
    off65_ = ui() ? probes_.off_scene65 : none;
    on_map_ = ui() ? probes_.on_map : none;
    const bool shop = ui() && probes_.shop.has_value();
    st_.shop_list = shop ? 1 : 0;
    // On a battle frame without the shop, the window is chosen in priority order: off_scene65,
    // then on_map, then the candidate. If none is found, chosen_ keeps its earlier value.
    if (battle_flag_ && !shop) {
        if (off65_.found()) {
            chosen_ = off65_;
        } else if (on_map_.found()) {
            chosen_ = on_map_;
        } else if (candidate_.found()) {
            chosen_ = candidate_;
        }
    }
    // window_shown is set on any battle frame, even when no window was chosen.
    st_.window_shown = (chosen_.found() || battle_flag_) ? 1 : 0;
    st_.menu_only = ((!shop && !off65_.found() && !on_map_.found() && candidate_.found()) ||
                     (!gates_.first && on_map_.found()))
                        ? 1
                        : 0;
}

// A panel framed by BG3 tiles inside window 0.
std::optional<ppu::Rect> FrameSetup::window0_panel() const {
    if (!ui()) return std::nullopt;
    const u16 disp = ppu::dispcnt(bus_);
    // Window 0 must be enabled without window 1, and WININ and WINOUT must pass the tested bits.
    // Any other setup gives no panel.
    if ((disp & 0x6000) != 0x2000 || (bus_.io_regs().winin() & 0x3F) != 0x1F ||
        !(bus_.io_regs().winout() & 0x20)) {
        return std::nullopt;
    }
    const u16 h = bus_.io_regs().win0h(), v = bus_.io_regs().win0v();
    // The high byte is the left or top edge and the low byte is the right or bottom edge. An empty
    // or inverted box gives no panel.
    const s32 x1 = h >> 8, x2 = h & 0xFF, y1 = v >> 8, y2 = v & 0xFF;
    if (x1 >= x2 || y1 >= y2) return std::nullopt;
    const u32 base = ppu::bg_screen_base(ppu::bgcnt(bus_, 3));
    const ppu::Rect box{x1, y1, x2, y2};
    auto within = [&](const ppu::Rect& r) {
        return r.x0 >= box.x0 && r.x1 <= box.x1 && r.y0 >= box.y0 && r.y1 <= box.y1;
    };
    // BG3's map is searched for a top-left corner, then a top-right corner at least 9 columns
    // further, then a row holding both bottom corners. The first frame lying inside window 0 wins.
    // Example: columns 2 to 12 and rows 3 to 8 give {16, 24, 104, 72}.
    for (u32 row = 0; row <= 17; ++row) {
        for (u32 col = 0; col <= 20; ++col) {
            if (map(base, row, col) != kPanelTopLeft) continue;
            for (u32 right = col + 9; right < 32; ++right) {
                if (map(base, row, right) != kPanelTopRight) continue;
                for (u32 bottom = row + 1; bottom < 32; ++bottom) {
                    if (map(base, bottom, col) != kPanelBottomLeft ||
                        map(base, bottom, right) != kPanelBottomRight) {
                        continue;
                    }
                    const ppu::Rect r{static_cast<s32>(8 * col), static_cast<s32>(8 * row),
                                      static_cast<s32>(8 * (right + 1)),
                                      static_cast<s32>(8 * (bottom + 1))};
                    if (within(r)) return r;
                }
            }
        }
    }
    // When no frame fits, window 0 itself must be tile-aligned and on screen, at least 160 wide
    // and 16 to 128 tall, with the corner tiles in its own corner cells.
    const bool aligned = x1 % 8 == 0 && x2 % 8 == 0 && y1 % 8 == 0 && y2 % 8 == 0;
    if (x2 > 240 || x2 - x1 < 160 || y2 > 160 || y2 - y1 < 16 || y2 - y1 > 128 || !aligned) {
        return std::nullopt;
    }
    // Example: x1 = 40 and x2 = 240 give corner columns 5 and 29.
    const u32 c0 = static_cast<u32>(x1 / 8), c1 = static_cast<u32>(x2 / 8 - 1);
    const u32 r0 = static_cast<u32>(y1 / 8), r1 = static_cast<u32>(y2 / 8 - 1);
    if (map(base, r0, c0) == kPanelTopLeft && map(base, r0, c1) == kPanelTopRight &&
        map(base, r1, c0) == kPanelBottomLeft && map(base, r1, c1) == kPanelBottomRight) {
        return box;
    }
    return std::nullopt;
}

// Marks the second region present with this kind and rectangle and empties its plane, replacing
// whatever an earlier step of this frame put there.
void FrameSetup::set_second_region(u8 kind, const ppu::Rect& rect) {
    ppu::UiRegion& region = line_.second_pass.region;
    region.kind = kind;
    region.present = 1;
    region.rect = rect;
    empty_plane(region.plane);
}

// Which panel takes the second region.
void FrameSetup::panels(const std::optional<ppu::Rect>& w0_panel) {
    // Later writes overwrite earlier ones, so the window-0 panel beats the status layout's right
    // panel, which beats the off-scene menu window.
    if (off65_.found()) {
        const MenuWindow& w = off65_;
        // The window is moved 8 pixels left and 16 up, and its bottom is 4 pixels past the last
        // row, capped at 160. Example: x0 48, y0 40, x1 200 with 3 rows of 16 gives {40, 24, 192,
        // 92}.
        set_second_region(ppu::kRegionMenu,
                          ppu::Rect{w.x0 - 8, w.y0 - 16, w.x1 - 8,
                                    std::min(w.rows * w.row_height + w.y0 + 4, 160)});
    }
    if (st_.status_layout) {
        st_.right_panel = find_map_table(bus_);
        const BandResult band = find_band(bus_);
        st_.band = band.rect;
        st_.side_shift = band.shift;
        if (line_.second_pass.region.kind == ppu::kRegionStatusBox && st_.right_panel) {
            // The status box moves into the third pass, and the second region then takes the map
            // table's right panel.
            std::swap(line_.second_pass, st_.third_pass);
            set_second_region(ppu::kRegionMenu, *st_.right_panel);
        }
    } else {
        // Only right_panel is cleared here; band and side_shift keep the values they last had.
        st_.right_panel.reset();
    }
    if (w0_panel) set_second_region(ppu::kRegionWindow0Panel, *w0_panel);
}

}  // namespace zolvak::game::qorv_screens
