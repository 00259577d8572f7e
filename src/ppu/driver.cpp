// Line driver: the scanline scheduler's entry into the picture unit. Draws
// each visible line at the widened width into the widened frame and at the
// native width into the native frame, and runs the per-frame preparations
// at line 0.
#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <type_traits>

#include "ppu/bus_view.hpp"
#include "ppu/layers.hpp"
#include "ppu/obj_attrs.hpp"
#include "ppu/ppu.hpp"
#include "ppu/probe_clock.hpp"
#include "ppu/qorv_battle_hud.hpp"
#include "ppu/qorv_sprites.hpp"
#include "ppu/render.hpp"
#include "ppu/switches.hpp"

namespace zolvak::ppu {

namespace {

constexpr u16 kWhite = 0x7FFF;
constexpr u64 kSkyReportFrame = 13100;

// A 28-bit reference point register, sign-extended.
s32 reference_point(u32 reg) {
    const u32 raw = reg & 0x0FFFFFFF;
    return static_cast<s32>(raw << 4) >> 4;
}

s32 wrapping_add(s32 a, s32 b) {
    return static_cast<s32>(static_cast<u32>(a) + static_cast<u32>(b));
}

void rotate_left(std::span<u16> buffer, u64 amount) {
    const u64 k = amount % 256;
    if (k != 0)
        std::rotate(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(k),
                    buffer.begin() + 256);
}

bool map_covers_native(const core::Bus& bus, u32 n, u32 line) {
    const u16 cnt = bgcnt(bus, n);
    const u32 map_width = (cnt & 0x4000) ? 512 : 256;
    const u32 map_height = (cnt & 0x8000) ? 512 : 256;
    return map_width >= (bg_hofs(bus, n) & 0x1FFu) + 240 &&
           (bg_vofs(bus, n) & 0x1FFu) + line < map_height;
}

// Captures the battle box or status panel of a line into `panel_plane`.
void capture_panel(core::Bus& bus, u16 disp, u32 line) {
    ScreenState& st = bus.screen;
    if (!st.panel || !(disp & kDispObjOn) || static_cast<s32>(line) < st.panel->y0 ||
        static_cast<s32>(line) >= st.panel->y1 || st.panel_plane.size() < kPlaneTexels) {
        return;
    }
    const Rect panel = *st.panel;
    SidePixel* row = st.panel_plane.data() + static_cast<std::size_t>(line) * kPlaneWidth;
    if (st.panel_bg) {
        BgLine buf;
        buf.fill(kTransparent);
        render_bg_line(bus, static_cast<u32>(*st.panel_bg & 3), static_cast<s32>(line), buf, 0, 240,
                       std::nullopt);
        for (s32 x = std::max(panel.x0, 0); x < std::min(panel.x1, 240); ++x) {
            const u16 c = buf[static_cast<std::size_t>(x)];
            if (c != kTransparent) row[x + kPlaneMargin] = SidePixel{c, 16, 0};
        }
        return;
    }
    ObjLine obj;
    obj.fill(ObjPixel{});
    ObjWindowLine objwin{};
    st.obj_capture = 1;
    st.obj_capture_panel = 1;
    render_obj_line(bus, disp, static_cast<s32>(line), obj, objwin, kPlaneMargin, kPlaneWidth);
    st.obj_capture = 0;
    st.obj_capture_panel = 0;
    const u16 bldcnt = bus.io_regs().bldcnt();
    const u16 alpha = bus.io_regs().bldalpha();
    const u8 eva = static_cast<u8>(coefficient(alpha));
    const u8 evb = static_cast<u8>(coefficient(alpha >> 8));
    const u32 evy = coefficient(bus.io_regs().bldy());
    const u32 mode = (bldcnt >> 6) & 3;
    for (std::size_t x = 0; x < kPlaneWidth; ++x) {
        const ObjPixel& p = obj[x];
        if (p.empty()) continue;
        if (p.semi) {
            row[x] = SidePixel{p.colour, eva, evb};
            continue;
        }
        u16 c = p.colour;
        if (bldcnt & 0x10) {
            if (mode == 2) c = blend_brighten(c, evy);
            if (mode == 3) c = blend_darken(c, evy);
        }
        row[x] = SidePixel{c, 16, 0};
    }
}

// Prepares the side BG lines and runs the interface planes of a line;
// returns whether side pixels were drawn.
bool side_planes(core::Bus& bus, u16 disp, u32 line, LineLayers& layers, u64 margin) {
    ScreenState& st = bus.screen;
    BgLine side2;
    BgLine side3;
    side2.fill(kTransparent);
    side3.fill(kTransparent);
    const bool wide_native = st.status_layout || st.split_scroll;
    const u64 side_width = wide_native ? 256 : (st.side_shift != 0 ? 256 : 240);
    const bool unscrolled = wide_native ? true : st.frame_box.has_value();
    for (u32 n = 2; n <= 3; ++n) {
        if (!layers.present[n]) continue;
        BgLine& side = n == 2 ? side2 : side3;
        const bool plain = display_mode(disp) == 0 && st.side_shift == 0 && !unscrolled &&
                           !st.ui_pass_active && !st.rows_shifted;
        const bool special = captured_layer(bus, n) || is_movement_layer(bus, n) ||
                             is_stage_layer(bus, n) || is_stage_layer_alt(bus, n);
        if (plain && (margin == 0 || (!special && map_covers_native(bus, n, line)))) {
            std::copy_n(layers.bg[n].begin() + static_cast<std::ptrdiff_t>(margin), 240,
                        side.begin());
            continue;
        }
        std::optional<ScrollOverride> scroll;
        if (unscrolled) {
            scroll = ScrollOverride{};
            if (n == 2 && st.split_scroll) {
                scroll->hofs = static_cast<u16>((bg_hofs(bus, 2) - bg_hofs(bus, 3)) & 0x1FF);
                scroll->vofs = static_cast<u16>((bg_vofs(bus, 2) - bg_vofs(bus, 3)) & 0x1FF);
            }
        }
        render_bg_line(bus, n, static_cast<s32>(line), side, 0, side_width, scroll);
        if (st.split_scroll) {
            rotate_left(side, st.split_shift);
        } else if (st.side_shift != 0 && st.band && static_cast<s32>(line) >= st.band->y0 &&
                   static_cast<s32>(line) < st.band->y1) {
            rotate_left(side, st.side_shift);
        }
    }
    bool drawn = false;
    const s32 y = static_cast<s32>(line);
    if (st.sky) drawn |= render_side_planes(bus, disp, y, layers, side2, side3, 0);
    if (st.second_pass.region.active()) {
        drawn |= render_side_planes(bus, disp, y, layers, side2, side3, 1);
    }
    for (UiPass* other : {&st.third_pass, &st.first_pass}) {
        if (!other->region.active()) continue;
        std::swap(*other, st.second_pass);
        drawn |= render_side_planes(bus, disp, y, layers, side2, side3, 1);
        std::swap(*other, st.second_pass);
    }
    capture_panel(bus, disp, line);
    return drawn;
}

bool any_hud_sprite(const core::Bus& bus) {
    for (u32 i = 0; i < kOamEntries; ++i) {
        const u64 attrs = ObjAttrs::at(bus, i).packed();
        if (qorv_battle_hud::is_hud_sprite(attrs) != qorv_battle_hud::kNotHud) return true;
    }
    return false;
}

// Whether BG2/BG3 of this line cannot reach the native window, so that the
// interface pass can be skipped.
bool bg23_unseen(const core::Bus& bus, u16 disp, u32 line, const LineLayers& layers, u64 margin) {
    const ScreenState& st = bus.screen;
    if (is_stage_layer(bus, 2) || is_stage_layer(bus, 3) || captured_layer(bus, 2) ||
        captured_layer(bus, 3)) {
        return false;
    }
    if (st.stage_size_set && !st.world_menu && is_stage_layer(bus, 0) && any_hud_sprite(bus)) {
        return false;
    }
    if (window_mask(bus.io_regs(), disp, static_cast<s32>(line), bus.margins().x,
                    layers.present[2] != 0, layers.present[3] != 0, layers.obj_window)) {
        return true;
    }
    for (u32 n = 2; n <= 3; ++n) {
        const auto first = layers.bg[n].begin() + static_cast<std::ptrdiff_t>(margin);
        if (std::any_of(first, first + 240, [](u16 p) { return p != kTransparent; })) return false;
    }
    return true;
}

bool frame_has_interface(const ScreenState& st) {
    return st.world_menu || st.status_layout || st.window_shown || st.shop_list || st.menu_only ||
           st.battle_layout || st.split_scroll || st.window_sprites || st.status_sprites ||
           st.frame_box || st.panel || st.first_pass.region.active() ||
           st.second_pass.region.active() || st.third_pass.region.active();
}

// The overlay plane is held while the shop list is shown, so that it does
// not flicker while the game redraws it.
void hold_overlay(core::Bus& bus) {
    ScreenState& st = bus.screen;
    const auto surface = battle_surface(bus);
    bool hold = st.shop_list != 0;
    if (surface && (surface->scene == 66 || surface->scene == 67)) {
        hold = hold || st.window_hints[1].found != 0;
    }
    if (st.ui_layer && !st.hold_off && hold) {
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

}  // namespace

void LineLayers::reset(u64 width) {
    reset_objects();
    const auto n = static_cast<std::ptrdiff_t>(std::min<u64>(width, kLineMax));
    for (auto& b : bg) std::fill_n(b.begin(), n, kTransparent);
}

void LineLayers::reset_objects() {
    present.fill(0);
    clear_objects();
}

void LineLayers::clear_objects() {
    // Also the columns past the line's width that may hold sprites, once:
    // an `obj_used` left above the width would make every later reset
    // clear the whole width again.
    const auto n = static_cast<std::ptrdiff_t>(std::min(obj_used, kLineMax));
    // One 8-byte store per entry, which the compiler turns into wide ones.
    static_assert(sizeof(ObjPixel) == sizeof(u64) && std::is_trivially_copyable_v<ObjPixel>);
    const u64 empty = std::bit_cast<u64>(ObjPixel{});
    for (std::ptrdiff_t i = 0; i < n; ++i)
        std::memcpy(static_cast<void*>(&obj[static_cast<std::size_t>(i)]), &empty, sizeof empty);
    std::fill_n(obj_window.begin(), n, u8{0});
    obj_used = 0;
    semi_drawn = 0;
}

namespace {

// Line 0: host sprites, map planes and the frame's screen analysis.
void start_frame(core::Bus& bus, u64 margin, u64 wide_y, u64 width) {
    ScreenState& st = bus.screen;
    if (bus.sprite_patch.spr_on && (margin != 0 || wide_y != 0))
        qorv_sprites::refresh_host_sprites(bus);
    bus.map_planes.begin_frame(battle_surface(bus), width, 160 + 2 * wide_y, bus.frame_count);
    if (st.line_timing.enabled) {
        const u64 start = probe_now_ns();
        frame_setup(bus);
        st.line_timing.ns[LineTiming::kFrameSetup] += probe_elapsed_ns(start);
    } else {
        frame_setup(bus);
    }
}

void report_line(core::Bus& bus, u32 line) {
    if (oam_log_on() && bus.frame_count == kSkyReportFrame &&
        (line == 0 || line == 40 || line == 80 || line == 120 || line == 159)) {
        std::fprintf(stderr,
                     "QORV_SKY frame=%llu line=%u palette0=%04x bldcnt=%04x bldy=%04x "
                     "dispcnt=%04x\n",
                     static_cast<unsigned long long>(bus.frame_count), line, palette_colour(bus, 0),
                     bus.io_regs().bldcnt(), bus.io_regs().bldy(), dispcnt(bus));
    }
    if (line == 0 && (oam_log_on() || bus.picture_switches.report_window)) {
        bus.sprite_patch.owner_pixels.clear();
    }
}

// Affine reference points: reloaded at the top of the frame and after the
// guest rewrote them, before any BG of the line is drawn.
void reload_reference_points(core::Bus& bus, u32 line) {
    for (u32 i = 0; i < 2; ++i) {
        if (line == 0 || bus.bg_ref_reload[i]) {
            bus.bg_ref[i * 2] = reference_point(bus.io_regs().bg_x(2 + i));
            bus.bg_ref[i * 2 + 1] = reference_point(bus.io_regs().bg_y(2 + i));
            bus.bg_ref_reload[i] = false;
        }
    }
}

// The reference points step once per drawn line, whatever the mode.
void step_reference_points(core::Bus& bus) {
    for (u32 i = 0; i < 2; ++i) {
        const core::IoRegs regs = bus.io_regs();
        bus.bg_ref[i * 2] = wrapping_add(bus.bg_ref[i * 2], regs.bg_pb(2 + i));
        bus.bg_ref[i * 2 + 1] = wrapping_add(bus.bg_ref[i * 2 + 1], regs.bg_pd(2 + i));
    }
}

// The DISPCNT enable bits of the BGs a display mode draws.
u16 drawn_bg_bits(u16 disp) {
    switch (display_mode(disp)) {
        case 0:
            return kDispBg0On * 0xF;
        case 1:
            return kDispBg0On * 0x7;
        case 2:
            return kDispBg0On * 0xC;
        case 3:
        case 4:
        case 5:
            return kDispBg0On * 0x4;
        default:
            return 0;
    }
}

// A line of the console's pass that draws no BG and no object, in a frame
// without the game's interface planes: only its backdrop can show.
bool backdrop_only(const ScreenState& st, u16 disp) {
    return (disp & (drawn_bg_bits(disp) | kDispObjOn)) == 0 && !st.sky &&
           !st.second_pass.region.active() && !st.window_sprites && !st.status_sprites &&
           !st.ui_pass_active && !st.rows_shifted;
}

// The BGs of the line by display mode; every drawn BG writes all `width`
// columns of its buffer, the others are cleared.
void draw_backgrounds(const core::Bus& bus, u16 disp, u32 line, LineLayers& layers, u64 margin,
                      u64 width) {
    const s32 y = static_cast<s32>(line);
    const u32 mode = display_mode(disp);
    auto on = [&](u32 n) { return bg_enabled(disp, n); };
    auto text = [&](u32 n) {
        render_bg_line(bus, n, y, layers.bg[n], margin, width, std::nullopt);
        layers.present[n] = 1;
    };
    auto affine = [&](u32 n) {
        render_affine_line(bus, n, layers.bg[n]);
        layers.present[n] = 1;
    };
    switch (mode) {
        case 0:
            for (u32 n = 0; n < 2; ++n)
                if (on(n)) text(n);
            for (u32 n = 2; n < 4; ++n) {
                if (!on(n)) continue;
                render_bg23_line(bus, n, y, layers.bg[n]);
                layers.present[n] = 1;
            }
            break;
        case 1:
            for (u32 n = 0; n < 2; ++n)
                if (on(n)) text(n);
            if (on(2)) affine(2);
            break;
        case 2:
            for (u32 n = 2; n < 4; ++n)
                if (on(n)) affine(n);
            break;
        case 3:
        case 4:
        case 5:
            if (on(2)) {
                render_bitmap_line(bus, mode, line, mode != 3 && (disp & kDispFrameSelect),
                                   layers.bg[2], margin, width);
                layers.present[2] = 1;
            }
            break;
        default:
            break;
    }
    for (u32 n = 0; n < 4; ++n) {
        if (!layers.present[n]) std::fill_n(layers.bg[n].begin(), width, kTransparent);
    }
}

void draw_objects(const core::Bus& bus, u16 disp, u32 line, LineLayers& layers, u64 margin,
                  u64 width) {
    if (disp & kDispObjOn)
        render_obj_layers(bus, disp, static_cast<s32>(line), layers, margin, width);
}

// Interface planes; when nothing of BG2/BG3 can show and the frame has no
// interface, they are dropped from the line, and the interface pass is
// skipped.
void interface_planes(core::Bus& bus, u16 disp, u32 line, LineLayers& layers, u64 margin,
                      u64 width) {
    ScreenState& st = bus.screen;
    st.bg23_shortcut = 0;
    bool side_drawn = false;
    if (st.ui_layer && (st.sky || st.second_pass.region.active())) {
        side_drawn = side_planes(bus, disp, line, layers, margin);
    }
    if (st.ui_layer && st.sky && !side_drawn && !frame_has_interface(st) &&
        bg23_unseen(bus, disp, line, layers, margin)) {
        st.bg23_shortcut = 1;
        std::fill_n(layers.bg[2].begin(), width, kTransparent);
        std::fill_n(layers.bg[3].begin(), width, kTransparent);
    }
}

// The interface pass: the line again without the interface, for the
// widened frame.
void interface_pass(core::Bus& bus, u16 disp, u32 line, LineLayers& layers, u64 margin, u64 width) {
    ScreenState& st = bus.screen;
    if (st.bg23_shortcut ||
        !(st.sky || st.second_pass.region.active() || st.window_sprites || st.status_sprites)) {
        return;
    }
    st.ui_pass_active = 1;
    if (display_mode(disp) == 0) {
        for (u32 n = 2; n < 4; ++n) {
            if (layers.present[n]) render_bg23_line(bus, n, static_cast<s32>(line), layers.bg[n]);
        }
    }
    layers.clear_objects();
    draw_objects(bus, disp, line, layers, margin, width);
    store_line(bus, disp, static_cast<s32>(line), layers);
    st.ui_pass_active = 0;
}

}  // namespace

void draw_line(core::Bus& bus, u32 line) {
    ZOLVAK_ASSERT(line < 160, "visible line out of range");
    const u64 margin = bus.margins().x;
    const u64 wide_y = bus.margins().y;
    const u64 width = 240 + 2 * margin;
    ZOLVAK_ASSERT(width <= kLineMax, "widened line wider than 1536 pixels");

    // The backdrop colours that the margin rows interpolate between.
    if (line == 0) {
        start_frame(bus, margin, wide_y, width);
        bus.backdrop_latch[0] = palette_colour(bus, 0);
    }
    if (line == 159) bus.backdrop_latch[1] = palette_colour(bus, 0);
    report_line(bus, line);

    const u16 disp = dispcnt(bus);
    // Forced blank shows white.
    if (disp & kDispForcedBlank) {
        std::fill_n(bus.frame.begin() + static_cast<std::ptrdiff_t>(line) * 240, 240, kWhite);
        std::fill_n(bus.wide_frame.begin() + static_cast<std::ptrdiff_t>(line * width), width,
                    kWhite);
        return;
    }
    reload_reference_points(bus, line);

    // Kept between lines: only the first `width` columns are reset.
    static thread_local LineLayers layers;
    layers.reset_objects();
    // The layer buffers of such a line are read by no one: the next line
    // that draws resets them itself.
    if (backdrop_only(bus.screen, disp) && store_backdrop_line(bus, disp, static_cast<s32>(line))) {
        step_reference_points(bus);
        bus.screen.bg23_shortcut = 0;
        if (line == 159) hold_overlay(bus);
        return;
    }
    draw_backgrounds(bus, disp, line, layers, margin, width);
    draw_objects(bus, disp, line, layers, margin, width);
    step_reference_points(bus);
    interface_planes(bus, disp, line, layers, margin, width);
    // The line as the console shows it.
    store_line(bus, disp, static_cast<s32>(line), layers);
    interface_pass(bus, disp, line, layers, margin, width);

    // The overlay plane is held from the last line on.
    if (line == 159) hold_overlay(bus);
}

void render_line(core::Bus& bus, u32 line) {
    LineTiming& timing = bus.screen.line_timing;
    if (line == 0) {
        timing.ns.fill(0);
        timing.count = 0;
    }
    if (!timing.enabled) {
        draw_line(bus, line);
        return;
    }
    const u64 start = probe_now_ns();
    draw_line(bus, line);
    bus.screen.line_timing.ns[LineTiming::kLineDriver] += probe_elapsed_ns(start);
}

}  // namespace zolvak::ppu
