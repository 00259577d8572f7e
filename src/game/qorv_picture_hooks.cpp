// The game's picture table (ppu/picture_hooks.hpp): the steps of the line
// driver that look at the game (frame start, interface planes, panel
// capture, the overlay hold) and the entries that hand the renderers' other
// questions to the game's BG and sprite rules.
#include "game/qorv_picture_hooks.hpp"

#include <algorithm>

#include "game/qorv_addresses.hpp"
#include "game/qorv_battle_hud.hpp"
#include "game/qorv_bg_rules.hpp"
#include "game/qorv_bus_view.hpp"
#include "game/qorv_layers.hpp"
#include "game/qorv_layout.hpp"
#include "game/qorv_obj_rules.hpp"
#include "game/qorv_sprites.hpp"
#include "game/qorv_state.hpp"
#include "ppu/obj_attrs.hpp"
#include "ppu/probe_clock.hpp"
#include "ppu/render.hpp"

namespace zolvak::game {

namespace {

// Rotates only the first 256 entries, by amount mod 256, so the span must hold at least 256. For
// example, an amount of 260 rotates by 4, moving entry 4 to index 0.
void rotate_left(std::span<u16> buffer, u64 amount) {
    const u64 k = amount % 256;
    if (k != 0)
        std::rotate(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(k),
                    buffer.begin() + 256);
}

// Map size comes from BGCNT bits 14 and 15. The result is true when the 240 native columns and
// this line fit without wrapping: a 256-wide map with hofs 16 fits, while hofs 17 does not.
bool map_covers_native(const core::Bus& bus, u32 n, u32 line) {
    const u16 cnt = ppu::bgcnt(bus, n);
    const u32 map_width = (cnt & 0x4000) ? 512 : 256;
    const u32 map_height = (cnt & 0x8000) ? 512 : 256;
    return map_width >= (ppu::bg_hofs(bus, n) & 0x1FFu) + 240 &&
           (ppu::bg_vofs(bus, n) & 0x1FFu) + line < map_height;
}

// Captures the battle box or status panel of a line into `panel_plane`.
void capture_panel(core::Bus& bus, u16 disp, u32 line) {
    // Does nothing unless a cut rectangle covers this line, objects are enabled and the panel
    // plane is full-sized. A cut BG is drawn alone; otherwise the OBJ line is rendered with
    // capture flags.
    ScreenClasses& st = screen_classes(bus);
    ppu::LineState& ls = bus.line;
    if (!ls.cut_rect || !(disp & ppu::kDispObjOn) || static_cast<s32>(line) < ls.cut_rect->y0 ||
        static_cast<s32>(line) >= ls.cut_rect->y1 || st.panel_plane.size() < ppu::kPlaneTexels) {
        return;
    }
    const ppu::Rect panel = *ls.cut_rect;
    // The plane row is kPlaneWidth wide. The BG path offsets columns by kPlaneMargin, while the
    // OBJ path renders with that margin built in.
    ppu::SidePixel* row = st.panel_plane.data() + static_cast<std::size_t>(line) * ppu::kPlaneWidth;
    if (ls.cut_bg) {
        ppu::BgLine buf;
        buf.fill(ppu::kTransparent);
        ppu::render_bg_line(bus, static_cast<u32>(*ls.cut_bg & 3), static_cast<s32>(line), buf, 0,
                            240, std::nullopt);
        // Clamped to the native 0..239 columns of the panel rectangle.
        for (s32 x = std::max(panel.x0, 0); x < std::min(panel.x1, 240); ++x) {
            const u16 c = buf[static_cast<std::size_t>(x)];
            if (c != ppu::kTransparent) row[x + ppu::kPlaneMargin] = ppu::SidePixel{c, 16, 0};
        }
        return;
    }
    ppu::ObjLine obj;
    obj.fill(ppu::ObjPixel{});
    ppu::ObjWindowLine objwin{};
    // Set only around the render call, so that `capture_keeps` sees a panel capture; both flags
    // are cleared again afterwards.
    ls.obj_capture = 1;
    st.obj_capture_panel = 1;
    render_obj_line(bus, disp, static_cast<s32>(line), obj, objwin, ppu::kPlaneMargin,
                    ppu::kPlaneWidth);
    ls.obj_capture = 0;
    st.obj_capture_panel = 0;
    const u16 bldcnt = bus.io_regs().bldcnt();
    const u16 alpha = bus.io_regs().bldalpha();
    const u8 eva = static_cast<u8>(ppu::coefficient(alpha));
    const u8 evb = static_cast<u8>(ppu::coefficient(alpha >> 8));
    const u32 evy = ppu::coefficient(bus.io_regs().bldy());
    // BLDCNT bits 6-7 select the blend mode, and bit 4 marks OBJ as a first target. Only modes 2
    // and 3 change opaque pixels here, and semi-transparent pixels keep the EVA/EVB weights.
    const u32 mode = (bldcnt >> 6) & 3;
    for (std::size_t x = 0; x < ppu::kPlaneWidth; ++x) {
        const ppu::ObjPixel& p = obj[x];
        if (p.empty()) continue;
        if (p.semi) {
            row[x] = ppu::SidePixel{p.colour, eva, evb};
            continue;
        }
        u16 c = p.colour;
        if (bldcnt & 0x10) {
            if (mode == 2) c = ppu::blend_brighten(c, evy);
            if (mode == 3) c = ppu::blend_darken(c, evy);
        }
        row[x] = ppu::SidePixel{c, 16, 0};
    }
}

// Prepares the side BG lines and runs the interface planes of a line;
// returns whether side pixels were drawn.
bool side_planes(core::Bus& bus, u16 disp, u32 line, ppu::LineLayers& layers, u64 margin) {
    ScreenClasses& st = screen_classes(bus);
    ppu::LineState& ls = bus.line;
    ppu::BgLine side2;
    ppu::BgLine side3;
    side2.fill(ppu::kTransparent);
    side3.fill(ppu::kTransparent);
    // Status and split-scroll screens, and lines with a side shift, render 256 columns; otherwise
    // 240. Status, split-scroll and frame-box screens render without scroll.
    const bool wide_native = st.status_layout || st.split_scroll;
    const u64 side_width = wide_native ? 256 : (st.side_shift != 0 ? 256 : 240);
    const bool unscrolled = wide_native ? true : st.frame_box.has_value();
    for (u32 n = 2; n <= 3; ++n) {
        if (!layers.present[n]) continue;
        ppu::BgLine& side = n == 2 ? side2 : side3;
        const bool plain = ppu::display_mode(disp) == 0 && st.side_shift == 0 && !unscrolled &&
                           !ls.ui_pass_active && !ls.rows_shifted;
        const bool special = captured_layer(bus, n) || is_movement_layer(bus, n) ||
                             is_stage_layer(bus, n) || is_stage_layer_alt(bus, n);
        // The fast path copies the already rendered native 240 pixels. It applies without a
        // margin, or when the layer is not special and its map covers the native window.
        if (plain && (margin == 0 || (!special && map_covers_native(bus, n, line)))) {
            std::copy_n(layers.bg[n].begin() + static_cast<std::ptrdiff_t>(margin), 240,
                        side.begin());
            continue;
        }
        std::optional<ppu::ScrollOverride> scroll;
        if (unscrolled) {
            scroll = ppu::ScrollOverride{};
            if (n == 2 && st.split_scroll) {
                // Split scroll draws BG2 relative to BG3, mod 512: hofs 10 and 30 give (10 - 30) &
                // 0x1FF = 492.
                scroll->hofs =
                    static_cast<u16>((ppu::bg_hofs(bus, 2) - ppu::bg_hofs(bus, 3)) & 0x1FF);
                scroll->vofs =
                    static_cast<u16>((ppu::bg_vofs(bus, 2) - ppu::bg_vofs(bus, 3)) & 0x1FF);
            }
        }
        ppu::render_bg_line(bus, n, static_cast<s32>(line), side, 0, side_width, scroll);
        if (st.split_scroll) {
            rotate_left(side, st.split_shift);
        } else if (st.side_shift != 0 && st.band && static_cast<s32>(line) >= st.band->y0 &&
                   static_cast<s32>(line) < st.band->y1) {
            rotate_left(side, st.side_shift);
        }
    }
    bool drawn = false;
    const s32 y = static_cast<s32>(line);
    // The sky runs as pass 0 and the second region as pass 1. The third and first passes are
    // swapped into `ls.second_pass` in turn, because that is where the pass reads its region, and
    // then swapped back.
    if (ls.sky) drawn |= render_side_planes(bus, disp, y, layers, side2, side3, 0);
    if (ls.second_pass.region.active()) {
        drawn |= render_side_planes(bus, disp, y, layers, side2, side3, 1);
    }
    for (ppu::UiPass* other : {&st.third_pass, &st.first_pass}) {
        if (!other->region.active()) continue;
        std::swap(*other, ls.second_pass);
        drawn |= render_side_planes(bus, disp, y, layers, side2, side3, 1);
        std::swap(*other, ls.second_pass);
    }
    // Runs after the planes so the panel capture is taken on every line reached here.
    capture_panel(bus, disp, line);
    return drawn;
}

// Scans the whole OAM and stops at the first HUD-shaped entry.
bool any_hud_sprite(const core::Bus& bus) {
    for (u32 i = 0; i < ppu::kOamEntries; ++i) {
        const u64 attrs = ppu::ObjAttrs::at(bus, i).packed();
        if (qorv_battle_hud::is_hud_sprite(attrs) != qorv_battle_hud::kNotHud) return true;
    }
    return false;
}

// Whether BG2/BG3 of this line cannot reach the native window, so that the
// interface pass can be skipped.
bool bg23_unseen(const core::Bus& bus, u16 disp, u32 line, const ppu::LineLayers& layers,
                 u64 margin) {
    // Stage and captured layers always count as seen, as does a HUD frame with any HUD sprite. A
    // window mask hiding both layers counts as unseen; otherwise any opaque native pixel of BG2 or
    // BG3 counts as seen.
    const ScreenClasses& st = screen_classes(bus);
    if (is_stage_layer(bus, 2) || is_stage_layer(bus, 3) || captured_layer(bus, 2) ||
        captured_layer(bus, 3)) {
        return false;
    }
    if (st.stage_size_set && !st.world_menu && is_stage_layer(bus, 0) && any_hud_sprite(bus)) {
        return false;
    }
    if (ppu::window_mask(bus.io_regs(), disp, static_cast<s32>(line), bus.margins().x,
                         layers.present[2] != 0, layers.present[3] != 0, layers.obj_window)) {
        return true;
    }
    for (u32 n = 2; n <= 3; ++n) {
        const auto first = layers.bg[n].begin() + static_cast<std::ptrdiff_t>(margin);
        if (std::any_of(first, first + 240, [](u16 p) { return p != ppu::kTransparent; }))
            return false;
    }
    return true;
}

bool frame_has_interface(const ScreenClasses& st, const ppu::LineState& ls) {
    return st.world_menu || st.status_layout || st.window_shown || st.shop_list || st.menu_only ||
           st.battle_layout || st.split_scroll || ls.window_sprites || ls.status_sprites ||
           st.frame_box || ls.cut_rect || st.first_pass.region.active() ||
           ls.second_pass.region.active() || st.third_pass.region.active();
}

// The overlay plane is held while the shop list is shown, so that it does
// not flicker while the game redraws it.
void hold_overlay(core::Bus& bus) {
    // Runs at frame end. While holding, a restore frame puts the saved plane back, but only if the
    // sizes match; other frames save the current plane. When not holding, the copy is cleared so a
    // new hold starts afresh.
    ScreenClasses& st = screen_classes(bus);
    ppu::LineState& ls = bus.line;
    const auto surface = battle_surface(bus);
    bool hold = st.shop_list != 0;
    if (surface && scene_in(surface->scene, kFramedListScenes)) {
        hold = hold || st.window_hints[1].found != 0;
    }
    if (ls.ui_layer && !st.hold_off && hold) {
        if (st.hold_restore) {
            if (st.held_copy.size() == st.overlay_plane.size()) {
                st.overlay_plane = st.held_copy;
                st.overlay_kept_empty = 0;
            }
        } else {
            st.held_copy = st.overlay_plane;
        }
    } else {
        st.held_copy.clear();
    }
}

// Line 0: host sprites, map planes and the frame's screen analysis.
void frame_start(core::Bus& bus, u64 margin, u64 wide_y, u64 width) {
    // With the sprite patch on, host sprites are refreshed only for a widened view. The map planes
    // get a height of 160 + 2 * wide_y (wide_y = 16 gives 192), and frame setup is timed only when
    // line timing is on.
    ppu::LineState& ls = bus.line;
    if (qorv_state(bus).sprite_patch.spr_on && (margin != 0 || wide_y != 0))
        qorv_sprites::refresh_host_sprites(bus);
    qorv_state(bus).map_planes.begin_frame(battle_surface(bus), width, 160 + 2 * wide_y,
                                           bus.frame_count, game_switches(bus).stage_log);
    if (ls.line_timing.enabled) {
        const u64 start = ppu::probe_now_ns();
        frame_setup(bus);
        ls.line_timing.ns[ppu::LineTiming::kFrameSetup] += ppu::probe_elapsed_ns(start);
    } else {
        frame_setup(bus);
    }
}

// The interface planes of a line; true when nothing of BG2/BG3 can show
// and the frame has no interface, so that they are dropped from the line.
bool interface_planes(core::Bus& bus, u16 disp, u32 line, ppu::LineLayers& layers, u64 margin) {
    // Side planes run only on the interface layer with the sky or an active second region.
    // Dropping BG2/BG3 also needs a sky line, no side pixels, no interface and unseen layers.
    const ScreenClasses& st = screen_classes(bus);
    const ppu::LineState& ls = bus.line;
    bool side_drawn = false;
    if (ls.ui_layer && (ls.sky || ls.second_pass.region.active())) {
        side_drawn = side_planes(bus, disp, line, layers, margin);
    }
    return ls.ui_layer && ls.sky && !side_drawn && !frame_has_interface(st, ls) &&
           bg23_unseen(bus, disp, line, layers, margin);
}

bool world_picture(const core::Bus& bus, s32 line, std::span<u16> out, u64 margin, u64 width,
                   bool cache) {
    // Returning false leaves the line to the renderer's own BG0 path.
    if (!qorv_bg::world_picture(bus.line, ppu::bgcnt(bus, 0))) return false;
    qorv_bg::render_world_picture(bus, line, out, margin, width, cache);
    return true;
}

// The native edge pixels continue into the margins, except over the
// second map pattern and for the status pair's BG2 over the battle map.
bool edges_extend(const core::Bus& bus, u32 n, bool world_bg0) {
    // BG0 extends unless it is the world picture and BG1 always does. BG2 and BG3 extend unless
    // BG0 is the alternate stage layer. BG2 with the status pair at zero scroll under movement
    // extends only when BG0 is not the stage layer.
    bool extend = (n == 0 && !world_bg0) || n == 1 || (n >= 2 && !is_stage_layer_alt(bus, 0));
    if (extend && movement_enabled(bus) && n == 2 && qorv_state(bus).bg_edge != BgEdge::Wrap &&
        qorv_layout::kStatusPair.shown(bus) && ppu::bg_hofs(bus, 2) == 0 &&
        ppu::bg_vofs(bus, 2) == 0) {
        extend = !is_stage_layer(bus, 0);
    }
    return extend;
}

// The framed list scene's interface pass of the battle layout ignores the windows.
bool windows_ignored(const core::Bus& bus) {
    // True only on the battle layout in the framed list scene.
    if (screen_classes(bus).battle_layout == 0) return false;
    const auto surface = battle_surface(bus);
    return surface && surface->scene == kFramedListScene;
}

// Null when the sprite patch holds no host list.
const std::vector<ppu::HostSprite>* host_sprites(const core::Bus& bus) {
    const auto& hosts = qorv_state(bus).sprite_patch.host_list;
    return hosts ? &*hosts : nullptr;
}

u32 owner_tag(const core::Bus& bus, u32 index) {
    // Indexes `owner_tags` directly with the caller's index.
    return qorv_state(bus).sprite_patch.owner_tags[index];
}

void forget_owner_pixels(core::Bus& bus) {
    // Clears the per-owner counts that `add_owner_pixels` accumulates.
    qorv_state(bus).sprite_patch.owner_pixels.clear();
}

void add_owner_pixels(core::Bus& bus, u32 owner, u32 pixels) {
    qorv_state(bus).sprite_patch.owner_pixels[owner] += pixels;
}

bool sprites_native(const core::Bus& bus) {
    // Only on the first movement release while the IWRAM screen routine word equals the ring
    // screen value.
    return movement_release(bus) == 1 && ppu::iwram32(bus, kScreenRoutineWord) == kRingScreen;
}

}  // namespace

// The table the line driver calls through; each entry hands a renderer question to the game's
// frame, BG or sprite rules above.
const ppu::PictureHooks kQorvPictureHooks{
    .frame_start = frame_start,
    .frame_end = hold_overlay,
    .margin_rows = qorv_margin::stage_shown,
    .interface_planes = interface_planes,
    .bg23_line = qorv_margin::render_bg23_line,
    .world_picture = world_picture,
    .wide_rules = qorv_bg::wide_rules,
    .edges_extend = edges_extend,
    .bg0_strips = qorv_bg::render_bg0_strips,
    .curved_bg = render_curved_bg,
    .cursor_takeover = qorv_obj::cursor_takeover,
    .shown_bank = qorv_bg::shown_bank,
    .overlay_layer = is_overlay_layer,
    .windows_ignored = windows_ignored,
    .sprites_native = sprites_native,
    .sprite_rules_apply = qorv_obj::rules_apply,
    .line_facts = qorv_obj::line_facts,
    .parked_placeholder = qorv_obj::parked_placeholder,
    .sprite_keeps = qorv_obj::keeps,
    .host_sprites = host_sprites,
    .owner_tag = owner_tag,
    .forget_owner_pixels = forget_owner_pixels,
    .add_owner_pixels = add_owner_pixels,
};

}  // namespace zolvak::game
