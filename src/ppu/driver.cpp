// Line driver: the scanline scheduler's entry into the picture unit. Draws
// each visible line at the widened width into the widened frame and at the
// native width into the native frame, and runs the per-frame preparations
// at line 0.
#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <type_traits>

#include "core/trace.hpp"
#include "ppu/bus_view.hpp"
#include "ppu/picture_hooks.hpp"
#include "ppu/ppu.hpp"
#include "ppu/probe_clock.hpp"
#include "ppu/render.hpp"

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

// Line 0: the game's reading of the frame (host sprites, map planes, the
// line state).
void start_frame(core::Bus& bus, u64 margin, u64 wide_y, u64 width) {
    if (const PictureHooks* game = bus.game_hooks.picture)
        game->frame_start(bus, margin, wide_y, width);
}

// After the last line the game holds or lets go of its overlay plane.
void end_frame(core::Bus& bus) {
    if (const PictureHooks* game = bus.game_hooks.picture) game->frame_end(bus);
}

void report_line(core::Bus& bus, u32 line) {
    if (core::trace::oam_log() && bus.frame_count == kSkyReportFrame &&
        (line == 0 || line == 40 || line == 80 || line == 120 || line == 159)) {
        std::fprintf(stderr,
                     "QORV_SKY frame=%llu line=%u palette0=%04x bldcnt=%04x bldy=%04x "
                     "dispcnt=%04x\n",
                     static_cast<unsigned long long>(bus.frame_count), line, palette_colour(bus, 0),
                     bus.io_regs().bldcnt(), bus.io_regs().bldy(), dispcnt(bus));
    }
    if (line == 0 && (core::trace::oam_log() || bus.picture_switches().report_window)) {
        if (const PictureHooks* game = bus.game_hooks.picture) game->forget_owner_pixels(bus);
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
bool backdrop_only(const LineState& st, u16 disp) {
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

// The game's interface planes; when nothing of BG2/BG3 can show, they are
// dropped from the line, and the interface pass is skipped.
void interface_planes(core::Bus& bus, u16 disp, u32 line, LineLayers& layers, u64 margin,
                      u64 width) {
    LineState& st = bus.line;
    st.bg23_shortcut = 0;
    const PictureHooks* game = bus.game_hooks.picture;
    if (game && game->interface_planes(bus, disp, line, layers, margin)) {
        st.bg23_shortcut = 1;
        std::fill_n(layers.bg[2].begin(), width, kTransparent);
        std::fill_n(layers.bg[3].begin(), width, kTransparent);
    }
}

// The interface pass: the line again without the interface, for the
// widened frame.
void interface_pass(core::Bus& bus, u16 disp, u32 line, LineLayers& layers, u64 margin, u64 width) {
    LineState& st = bus.line;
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
        fill_rows(bus, static_cast<s32>(line), kWhite, width);
        return;
    }
    reload_reference_points(bus, line);

    // The layer buffers of such a line are read by no one: the next line
    // that draws resets them itself.
    if (backdrop_only(bus.line, disp) && store_backdrop_line(bus, disp, static_cast<s32>(line))) {
        step_reference_points(bus);
        bus.line.bg23_shortcut = 0;
        if (line == 159) end_frame(bus);
        return;
    }
    // Kept between lines: only the first `width` columns are reset.
    static thread_local LineLayers layers;
    layers.reset_objects();
    draw_backgrounds(bus, disp, line, layers, margin, width);
    draw_objects(bus, disp, line, layers, margin, width);
    step_reference_points(bus);
    interface_planes(bus, disp, line, layers, margin, width);
    // The line as the console shows it.
    store_line(bus, disp, static_cast<s32>(line), layers);
    interface_pass(bus, disp, line, layers, margin, width);

    // The overlay plane is held from the last line on.
    if (line == 159) end_frame(bus);
}

void render_line(core::Bus& bus, u32 line) {
    LineTiming& timing = bus.line.line_timing;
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
    bus.line.line_timing.ns[LineTiming::kLineDriver] += probe_elapsed_ns(start);
}

}  // namespace zolvak::ppu
