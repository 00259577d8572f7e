// The game's sprite rules of the object renderer; see qorv_obj_rules.hpp.
#include "game/qorv_obj_rules.hpp"

#include "game/qorv_addresses.hpp"
#include "game/qorv_battle_hud.hpp"
#include "game/qorv_bus_view.hpp"
#include "game/qorv_layers.hpp"
#include "game/qorv_layout.hpp"
#include "game/qorv_state.hpp"
#include "ppu/tiles.hpp"

namespace zolvak::game::qorv_obj {

namespace {

using qorv_layout::kBoxTiles;
using qorv_layout::kCursorTiles;
using qorv_layout::kDialogueTiles;
using qorv_layout::kInterfaceTilesFrom;
using qorv_layout::kMapCursorTiles;
using qorv_layout::kMarkerTiles;
using qorv_layout::kStatusPair;
using qorv_layout::kWindowPair;

// Half-open test, lo <= v < hi; 64-bit operands so that sums such as `s.y + box_h` or host
// positions near the 32-bit limits cannot overflow.
bool in_range(s64 v, s64 lo, s64 hi) {
    return v >= lo && v < hi;
}

// Wraps to the console's 9-bit x and 8-bit y screen coordinates.
s32 console_x(s32 x) {
    // floor_mod yields 0..511, and the upper half becomes negative: x = 300 gives 300 - 512 =
    // -212, and x = -5 gives 507 and so -5 again.
    const s32 v = static_cast<s32>(ppu::floor_mod(x, 512));
    return v >= 256 ? v - 512 : v;
}
// Here the split is at 160, not 128: y = 200 gives -56, y = 170 gives -86, and y = 159 stays 159.
s32 console_y(s32 y) {
    const s32 v = static_cast<s32>(ppu::floor_mod(y, 256));
    return v >= 160 ? v - 256 : v;
}

// Low 10 bits of attribute 2, so 0..1023.
u32 tile_of(const ppu::ObjAttrs& a) {
    return a.a2 & 0x3FF;
}
// Top 4 bits of attribute 2, so banks 0..15.
u32 bank_of(const ppu::ObjAttrs& a) {
    return a.a2 >> 12;
}
// Bits 10-11 of attribute 2, so 0..3.
u32 priority_of(const ppu::ObjAttrs& a) {
    return (a.a2 >> 10) & 3;
}
// Bit 13 of attribute 0.
bool eight_bit(const ppu::ObjAttrs& a) {
    return (a.a0 & 0x2000) != 0;
}

// A 4-bit text sprite of priority 0 in palette bank 11 or 12.
bool dialogue_tile(const ppu::ObjAttrs& a) {
    // The 0x2800 mask also requires bit 11 of attribute 0 to be clear, as well as the 8-bit flag.
    return (a.a0 & 0x2800) == 0 && priority_of(a) == 0 && (bank_of(a) == 11 || bank_of(a) == 12) &&
           kDialogueTiles.contains(tile_of(a));
}

// The status screens' 8-bit sprites of priority 0-1 near the picture.
bool status_piece(const ppu::PlacedSprite& s) {
    // Bit 11 of attribute 0 must be clear and tile bit 9 (0x200) set; the position window is y in
    // [-64, 160) and x in [-256, 256).
    const ppu::ObjAttrs& a = s.attrs;
    return eight_bit(a) && !(a.a0 & 0x800) && in_range(s.y, -64, 160) && in_range(s.x, -256, 256) &&
           priority_of(a) <= 1 && (a.a2 & 0x200);
}

}  // namespace

// The checks run in order and the first match wins. On the first release, with the map cursor
// handler and the map cursor, only the cursor's rectangle is taken. A hidden shop cursor takes
// every cursor sprite. So does a battle with the second flag set that shows either the command
// menu with its second window hint or the status layout.
ppu::CursorTakeover cursor_takeover(const core::Bus& bus) {
    const MouseView mouse = mouse_view(bus);
    const ScreenClasses& st = screen_classes(bus);
    if (mouse.battle_active && movement_release(bus) == 1 && map_cursor_handler(bus) &&
        mouse.map_cursor) {
        return ppu::CursorTakeover::Rect;
    }
    if (shop_cursor_hidden(bus)) return ppu::CursorTakeover::All;
    if (mouse.battle_active && mouse.second_flag &&
        ((st.command_menu && st.window_hints[1].found) || st.status_layout)) {
        return ppu::CursorTakeover::All;
    }
    return ppu::CursorTakeover::None;
}

// A cheap gate: any single condition listed here is enough to route the line's sprites through the
// game's rules.
bool rules_apply(const core::Bus& bus) {
    const ScreenClasses& st = screen_classes(bus);
    const ppu::LineState& ls = bus.line;
    const ppu::UiRegion& r2 = ls.second_pass.region;
    const ppu::UiRegion& r3 = st.third_pass.region;
    return qorv_state(bus).release != core::ImageRelease::Unsupported || ls.obj_capture ||
           ls.ui_pass_active || qorv_state(bus).sprite_patch.spr_on || st.stage_size_set ||
           st.hold_off || st.status_layout || st.command_menu || r2.kind == ppu::kRegionStatusBox ||
           r3.kind == ppu::kRegionStatusBox || movement_release(bus) != 0 ||
           mouse_view(bus).battle_active;
}

// Computed once per line, so `left_out` reads the takeover from here rather than asking
// `cursor_takeover` again for each sprite. Both Rect and All count as hidden.
ppu::LineFacts line_facts(const core::Bus& bus) {
    ppu::LineFacts f{bus, bus.line, battle_surface(bus)};
    f.map_cursor_hidden = cursor_takeover(bus) != ppu::CursorTakeover::None;
    return f;
}

// Matches only this exact attribute triple. It applies only to game OAM entries (never host
// sprites), with the sprite patch on and the view widened.
bool parked_placeholder(const core::Bus& bus, bool widened, const ppu::PlacedSprite& s) {
    return !s.host && qorv_state(bus).sprite_patch.spr_on && widened && s.attrs.a0 == 0x00A8 &&
           s.attrs.a1 == 0x00F8 && s.attrs.a2 == 0;
}

// Two independent adjustments. On the interface layer, text sprites over a status box and the
// status layout's 8-bit sprites are wrapped back to console coordinates. In a capture, a dialogue
// tile overlapping the second pass's status box is shifted by the box's offset to the status slot.
// For example, rect x0 = 16 and slot x0 = 40 move a sprite at x = 20 to x = 44.
void place_interface(const ScreenClasses& st, const ppu::LineState& ls, ppu::PlacedSprite& s) {
    const ppu::ObjAttrs& a = s.attrs;
    const u32 tile = tile_of(a);
    if (ls.ui_layer) {
        const bool text_sprite = !eight_bit(a) && (bank_of(a) == 11 || bank_of(a) == 12) &&
                                 kDialogueTiles.contains(tile) &&
                                 (ls.second_pass.region.kind == ppu::kRegionStatusBox ||
                                  st.third_pass.region.kind == ppu::kRegionStatusBox);
        const bool status_sprite =
            st.status_layout && eight_bit(a) && priority_of(a) <= 1 && (tile & 0x200);
        if (text_sprite || status_sprite) {
            s.x = console_x(s.x);
            s.y = console_y(s.y);
        }
    }
    if (ls.obj_capture && dialogue_tile(a) && ls.second_pass.region.present &&
        ls.second_pass.region.kind == ppu::kRegionStatusBox && st.status_slot) {
        const ppu::Rect& r = ls.second_pass.region.rect;
        // Half-open overlap of the sprite's w x h box with the region rectangle.
        if (s.x < r.x1 && r.x0 < s.x + s.w && s.y < r.y1 && r.y0 < s.y + s.h) {
            s.x += st.status_slot->x0 - r.x0;
            s.y += st.status_slot->y0 - r.y0;
        }
    }
}

// Only on stage-sized frames outside the world menu, with layer 0 as the stage layer; elsewhere
// HUD-shaped sprites are drawn normally.
bool in_hud_planes(const core::Bus& bus, const ScreenClasses& st, const ppu::ObjAttrs& attrs) {
    return st.stage_size_set && !st.world_menu && is_stage_layer(bus, 0) &&
           qorv_battle_hud::is_hud_sprite(attrs.packed()) != qorv_battle_hud::kNotHud;
}

// Three exclusions, tested in order. Battle sprites the mouse layer skips are dropped, except in
// the world menu. Overlay entries from `kHeldOverlayAttr2` are dropped while the hold is off. The
// map cursor's plain tiles are dropped when the cursor is hidden.
bool left_out(const ppu::LineFacts& f, const ppu::PlacedSprite& s) {
    const ScreenClasses& st = screen_classes(f.bus);
    const ppu::LineState& ls = f.line;
    const ppu::ObjAttrs& a = s.attrs;
    if (!st.world_menu && battle_sprite_skipped(f.bus, a.packed())) return true;
    if (st.hold_off && (ls.obj_capture || ls.ui_pass_active) &&
        qorv_layout::kHeldOverlayAttr2.contains(a.a2) && (a.a0 & 0xFF00) == 0 && a.a1 < 512) {
        return true;
    }
    if (!f.map_cursor_hidden) return false;
    // Plain means attribute 0 bits 8, 9 and 13 are clear, attribute 1's top two bits are zero, and
    // priority is 0. The exact special entry is exempt so that it stays visible.
    const bool plain = (a.a0 & 0x2300) == 0 && (a.a1 >> 14) == 0 && priority_of(a) == 0;
    const bool special = a.a2 == 0x2122 && a.a1 < 512 && a.a0 >= 0x8000 && a.a0 <= 0x80FF;
    return plain && kMapCursorTiles.contains(tile_of(a)) && !special;
}

bool capture_keeps(const ScreenClasses& st, const ppu::LineState& ls, const ppu::Classes& k,
                   const ppu::ObjAttrs& attrs) {
    // Picks the single class this capture draws: the panel when capturing the panel, otherwise
    // region sprites when side_capture[0] is set, otherwise world sprites.
    bool drawn = st.obj_capture_panel ? k.panel : (st.side_capture[0] ? k.region : k.world);
    if (st.side_capture[1]) {
        const u32 tile = tile_of(attrs);
        // With side_capture[1] set, only bank-11 tiles 496, 512 or 520 over a status-box second
        // region survive. This also requires side_capture[0] to be set and no panel capture.
        drawn = drawn && !st.obj_capture_panel && st.side_capture[0] && bank_of(attrs) == 11 &&
                ls.second_pass.region.kind == ppu::kRegionStatusBox &&
                (tile == 496 || tile == 512 || tile == 520);
    }
    return drawn;
}

bool interface_pass_keeps(const ppu::LineFacts& f, const ppu::Classes& k,
                          const ppu::PlacedSprite& s) {
    const ppu::LineState& ls = f.line;
    // Dialogue tiles are left to the status sprites path on such lines.
    if (ls.status_sprites && k.dialogue_tile) return false;
    if (!ls.ui_layer) return true;
    const bool status_pair = kStatusPair.shown(f.bus);
    const bool window_pair = kWindowPair.shown(f.bus);
    // On stage layer 2, or on stage layer 0 with the status pair shown, status pieces are left to
    // the planes. A priority-1 piece under the window pair is left to them too.
    if (status_piece(s)) {
        if (is_stage_layer(f.bus, 2) ||
            (is_stage_layer(f.bus, 0) &&
             (status_pair || (priority_of(s.attrs) == 1 && window_pair)))) {
            return false;
        }
    }
    if (k.cursor && status_pair && is_stage_layer(f.bus, 0)) return false;
    if (ls.sky && (k.panel || k.world)) return false;
    // Whatever is classed to any region belongs to the planes, so the pass drops it.
    return !(k.region || k.region1 || k.region3);
}

namespace {

// A sprite's position and size as 64-bit numbers: host sprites may lie
// anywhere in the 32-bit range.
struct Box {
    // Host sprites can sit anywhere in 32 bits, so x + w is computed in 64 bits.
    s64 x, y, w, h;

    bool overlaps(const ppu::Rect& r) const {
        // Half-open overlap: a box at x = 8 with w = 8 touches but does not overlap a rect
        // starting at x1 = 8.
        return x < r.x1 && r.x0 < x + w && y < r.y1 && r.y0 < y + h;
    }
    // An 8x8 box tile wholly inside the rectangle.
    bool box_in(const ppu::Rect& r) const {
        // Uses a fixed 8 x 8 size rather than w and h. For example, rect x0 = 0 and x1 = 16
        // accepts x from 0 to 8.
        return x >= r.x0 && y >= r.y0 && x + 8 <= r.x1 && y + 8 <= r.y1;
    }
};

// What the sprite is, whatever the screen shows.
struct Traits {
    u32 tile = 0;
    u32 prio = 0;
    bool box_tile = false;
    bool marker_shape = false;
};

// Besides returning the traits, this fills the cursor, dialogue_tile, wide8_out, special and
// on_screen classes in `k`. `hits_of` reads these, so it must run first.
Traits traits_of(const ppu::PlacedSprite& s, const Box& b, ppu::Classes& k) {
    const ppu::ObjAttrs& a = s.attrs;
    Traits t;
    t.tile = tile_of(a);
    t.prio = priority_of(a);
    const bool plain = (a.a0 & 0x2300) == 0 && (a.a1 >> 14) == 0 && t.prio == 0;
    k.cursor = plain && kCursorTiles.contains(t.tile);
    k.dialogue_tile = dialogue_tile(a);
    // An 8-bit, priority-0 sprite with tile bit 9 set and attribute 0 bits 8, 9 and 11 clear. It
    // counts as outside only when it stands left of x = 64 or at x >= 176.
    const bool wide8 = (a.a0 & 0x0B00) == 0 && (a.a0 & 0x2000) && (a.a2 & 0x200) && t.prio == 0;
    k.wide8_out = wide8 && (b.x < 64 || b.x >= 176);
    k.special = a.a2 == 0x2122 && a.a1 < 512 && a.a0 >= 0x8000 && a.a0 <= 0x80FF;
    // On screen means x in [-64, 240) and y in [-64, 160).
    k.on_screen = in_range(b.x, -64, 240) && in_range(b.y, -64, 160);
    // a2 <= 1023 means priority and palette bank are both zero.
    t.box_tile = kBoxTiles.contains(t.tile) && (a.a0 & 0xFF00) == 0 && a.a1 < 512 && a.a2 <= 1023;
    // Two accepted shapes: a box tile whose attribute 0 is below 256, or a marker tile whose
    // attribute 0 lies between 0x4000 and 0x40FF; both need the x field alone in attribute 1.
    t.marker_shape =
        a.a1 < 512 && ((a.a0 < 256 && kBoxTiles.contains(t.tile)) ||
                       (a.a0 >= 0x4000 && a.a0 <= 0x40FF && kMarkerTiles.contains(t.tile)));
    return t;
}

// Where the sprite stands against the frame's regions and panel.
struct Hits {
    bool near = false;  // a cursor by the menu region
    bool dialogue_sprite = false;
    bool window_sprite = false;
    bool boxed = false;
    bool marker = false;
};

// Also writes the panel_candidate, panel, region3 and region1 classes into `k`. It may force
// on_screen true, which `world_by_default` and `region_sprite` later read.
Hits hits_of(const ScreenClasses& st, const ppu::LineState& ls, const ppu::PlacedSprite& s,
             const Box& b, const Traits& t, ppu::Classes& k) {
    const ppu::UiRegion& r1 = st.first_pass.region;
    const ppu::UiRegion& r2 = ls.second_pass.region;
    const ppu::UiRegion& r3 = st.third_pass.region;
    Hits h;
    // A cursor counts as near when it lies within 16 pixels of the menu rectangle on each side.
    h.near = k.cursor && r2.present && r2.kind == ppu::kRegionMenu &&
             in_range(b.x, r2.rect.x0 - 16, r2.rect.x1 + 16) &&
             in_range(b.y, r2.rect.y0 - 16, r2.rect.y1 + 16);
    // Needs the battle layout, an interface tile, attribute 0 bits 8, 9, 11 and 13 clear, priority
    // 0, and a position at y >= 96 and x >= 152. Cursor tiles whose attribute 1 is below 0x4000
    // are excluded.
    k.panel_candidate = st.battle_layout && t.tile >= kInterfaceTilesFrom &&
                        (s.attrs.a0 & 0x2B00) == 0 && t.prio == 0 && b.y >= 96 && b.x >= 152 &&
                        !(s.attrs.a1 < 0x4000 && kCursorTiles.contains(t.tile));
    // Only the sprite's top-left corner is tested against the cut rectangle.
    k.panel = k.panel_candidate && ls.cut_rect && ls.cut_rect->contains(s.x, s.y);
    k.region3 =
        r3.present && r3.kind == ppu::kRegionStatusBox && k.dialogue_tile && b.overlaps(r3.rect);
    if (r2.kind == ppu::kRegionStatusBox) {
        h.dialogue_sprite = r2.present && k.dialogue_tile && b.overlaps(r2.rect);
        // A dialogue sprite overlapping the status box is kept on screen even outside the usual
        // on-screen window.
        if (h.dialogue_sprite) k.on_screen = true;
    } else if (r2.kind == ppu::kRegionWindow0Panel) {
        // The special entry counts as a window sprite wherever it stands.
        h.window_sprite = (r2.present && t.box_tile && b.box_in(r2.rect)) || k.special;
    } else if (r2.kind == ppu::kRegionMenu && st.window_shown) {
        h.boxed = r2.present && t.box_tile && b.box_in(r2.rect);
    }
    h.marker = st.dialogue_placed && t.marker_shape;
    k.region1 = r1.present && r1.kind != ppu::kRegionNone && (k.wide8_out || k.special);
    return h;
}

// World sprites on a frame without a menu layer or frame box: what belongs
// to the zoomed world rather than the interface.
bool world_by_default(const ScreenClasses& st, const ppu::PlacedSprite& s, const Box& b,
                      const Traits& t, const ppu::Classes& k, const Hits& h) {
    // Any interface hit, or a position off screen, rules out the world class before the per-screen
    // tests.
    if (h.window_sprite || k.panel || k.region1 || h.boxed || h.marker || h.near || !k.on_screen)
        return false;
    const ppu::ObjAttrs& a = s.attrs;
    if (st.status_layout) {
        // The status-piece shape again, with bit 13 set and bit 11 clear, or any cursor.
        return (in_range(b.y, -64, 160) && in_range(b.x, -256, 256) && t.prio <= 1 &&
                (a.a2 & 0x200) && (a.a0 & 0x2000) && !(a.a0 & 0x800)) ||
               k.cursor;
    }
    if (st.window_shown || st.shop_list) {
        if (k.panel_candidate || k.cursor || k.wide8_out || k.special) return true;
        // On the shop list, a priority-0 interface tile with attribute 0 bits 8, 9, 11 and 13
        // clear is world. Other priority-0 interface tiles are world only below
        // `kInterfaceTilesBelow`.
        if (t.prio == 0 && (a.a0 & 0x2B00) == 0 && t.tile >= kInterfaceTilesFrom && st.shop_list)
            return true;
        if (st.shop_list && t.prio == 0 && t.tile >= kInterfaceTilesFrom)
            return t.tile < qorv_layout::kInterfaceTilesBelow;
        if (a.a1 < 512) {
            return (kBoxTiles.contains(t.tile) && a.a0 < 256) ||
                   (kMarkerTiles.contains(t.tile) && a.a0 >= 0x4000 && a.a0 <= 0x40FF);
        }
        return false;
    }
    // A split-scroll frame classes nothing as world by default.
    if (st.split_scroll) return false;
    return k.wide8_out || k.special;
}

bool world_sprite(const ppu::LineFacts& f, const ppu::PlacedSprite& s, const Box& b,
                  const Traits& t, const ppu::Classes& k, const Hits& h) {
    const ScreenClasses& st = screen_classes(f.bus);
    // On the world menu, interface tiles of priority 0 or 1 are what the world class takes.
    const bool by_menu = t.tile >= kInterfaceTilesFrom && t.prio <= 1;
    // In the framed list scene under the command menu, a frame box forces false. Without a frame
    // box, priority-0 command world tiles whose attribute 0 has bits 9, 11 and 13 clear return
    // true.
    if (st.command_menu && f.surface && f.surface->scene == kFramedListScene) {
        if (st.world_menu) return by_menu;
        if (st.frame_box || (t.prio == 0 && (s.attrs.a0 & 0x2A00) == 0 &&
                             qorv_layout::kCommandWorldTiles.contains(t.tile))) {
            return !st.frame_box;
        }
        return world_by_default(st, s, b, t, k, h);
    }
    if (st.world_menu) return by_menu;
    if (st.frame_box) return false;
    return world_by_default(st, s, b, t, k, h);
}

// The sprites of the second region's kind (only those on screen).
bool region_sprite(const ScreenClasses& st, const ppu::LineState& ls, const Box& b, const Traits& t,
                   const ppu::Classes& k, const Hits& h) {
    // Off-screen sprites never count as region sprites, whatever the region kind.
    if (!k.on_screen) return false;
    const ppu::UiRegion& r2 = ls.second_pass.region;
    switch (r2.kind) {
        case ppu::kRegionStatusBox:
            return h.dialogue_sprite;
        case ppu::kRegionMenu:
            if (h.near) return true;
            if (st.window_shown) return t.marker_shape;
            // The x bounds are shifted 8 left: rect x0 = 40 and x1 = 120 accept x from 32 to 112.
            // The y bounds keep all 8 rows inside.
            return r2.present && t.box_tile && b.x >= r2.rect.x0 - 8 && b.x <= r2.rect.x1 - 8 &&
                   b.y >= r2.rect.y0 && b.y + 8 <= r2.rect.y1;
        case ppu::kRegionWindow0Panel:
            return h.window_sprite;
        case ppu::kRegionSceneWindow:
            // The scene window takes the wide outer 8-bit sprites and the special entry.
            return k.wide8_out || k.special;
        default:
            return false;
    }
}

}  // namespace

// The order is fixed because each step reads classes written by the one before: traits, then hits,
// then world, then region.
ppu::Classes classify(const ppu::LineFacts& f, const ppu::PlacedSprite& s) {
    const Box b{s.x, s.y, s.w, s.h};
    ppu::Classes k;
    const Traits t = traits_of(s, b, k);
    const Hits h = hits_of(screen_classes(f.bus), f.line, s, b, t, k);
    k.world = world_sprite(f, s, b, t, k, h);
    k.region = region_sprite(screen_classes(f.bus), f.line, b, t, k, h);
    return k;
}

// `place_interface` runs first, so every later test sees the moved position. `k` is written only
// in a capture or the interface pass and is left as passed otherwise.
bool keeps(const ppu::LineFacts& f, s32 line, ppu::PlacedSprite& s, s32 box_h, ppu::Classes& k) {
    const ScreenClasses& st = screen_classes(f.bus);
    const ppu::LineState& ls = f.line;
    place_interface(st, ls, s);
    if (in_hud_planes(f.bus, st, s.attrs)) return false;
    // The interface pass tests the rows later, after the classes it leaves out.
    if (!ls.ui_pass_active && !in_range(line, s.y, s64{s.y} + box_h)) return false;
    if (left_out(f, s)) return false;
    // The classes matter only to the captures and the interface pass.
    if (ls.obj_capture || ls.ui_pass_active) {
        k = classify(f, s);
        if (ls.obj_capture && !capture_keeps(st, ls, k, s.attrs)) return false;
        if (ls.ui_pass_active && !interface_pass_keeps(f, k, s)) return false;
    }
    return true;
}

}  // namespace zolvak::game::qorv_obj
