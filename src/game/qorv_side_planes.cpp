// Interface planes: the objects and background pixels of a line that belong
// to the game's interface, drawn into 480 x 160 planes of SidePixel with the
// weights that say how each one combines with the world under it.
#include <algorithm>
#include <utility>

#include "game/qorv_bus_view.hpp"
#include "game/qorv_layers.hpp"
#include "ppu/ppu.hpp"
#include "ppu/probe_clock.hpp"
#include "ppu/render.hpp"

namespace zolvak::game {

namespace {

constexpr u32 kLayerObj = 4;
constexpr u32 kBackdropTarget = 13;  // BLDCNT second-target bit of the backdrop
constexpr s32 kPlaneCols = static_cast<s32>(ppu::kPlaneWidth);
constexpr s32 kMargin = static_cast<s32>(ppu::kPlaneMargin);

using SideObjLine = std::array<ppu::ObjPixel, ppu::kPlaneWidth>;
using SideObjWindow = std::array<u8, ppu::kPlaneWidth>;

ppu::Plane& target_plane(ScreenClasses& st, ppu::LineState& ls, u32 p, u32 s) {
    if (p == 0 && s == 0) st.overlay_kept_empty = 0;
    if (p == 0) return s == 0 ? st.overlay_plane : st.base_side_plane;
    return s == 0 ? ls.second_pass.region.plane : ls.second_pass.side_plane;
}

bool inside(const std::optional<ppu::Rect>& r, s32 x, s32 y) {
    return r && r->contains(x, y);
}

enum class Admit : u8 { ObjectsOnly, ObjectsAndBackgrounds };

// The registers a line of the side pass reads.
struct LineRegs {
    u16 disp;
    u16 bldcnt;
    u32 mode;
    u32 eva, evb, evy;
    u16 win0h, win1h, winin, winout;
    bool win0_rows, win1_rows;
    std::array<u32, 4> order;  // BGs by priority, stable
    std::array<u32, 4> priority;
};

LineRegs read_regs(const core::Bus& bus, u16 disp, s32 y) {
    LineRegs r{};
    r.disp = disp;
    r.bldcnt = bus.io_regs().bldcnt();
    r.mode = (r.bldcnt >> 6) & 3;
    const u16 alpha = bus.io_regs().bldalpha();
    r.eva = ppu::coefficient(alpha);
    r.evb = ppu::coefficient(alpha >> 8);
    r.evy = ppu::coefficient(bus.io_regs().bldy());
    r.win0h = bus.io_regs().win0h();
    r.win1h = bus.io_regs().win1h();
    r.winin = bus.io_regs().winin();
    r.winout = bus.io_regs().winout();
    r.win0_rows = (disp & ppu::kDispWin0On) && ppu::window_span_contains(bus.io_regs().win0v(), y);
    r.win1_rows = (disp & ppu::kDispWin1On) && ppu::window_span_contains(bus.io_regs().win1v(), y);
    for (u32 n = 0; n < 4; ++n) {
        r.priority[n] = ppu::bgcnt(bus, n) & 3;
        r.order[n] = n;
    }
    // Ties keep BG order. std::sort, unlike std::stable_sort, needs no
    // buffer, and this runs for every line.
    std::sort(r.order.begin(), r.order.end(), [&](u32 a, u32 b) {
        return r.priority[a] != r.priority[b] ? r.priority[a] < r.priority[b] : a < b;
    });
    return r;
}

// The window control of native column x (bits 0-3 BGs, 4 objects, 5 effects).
u8 window_mask_at(const LineRegs& r, s32 x, bool obj_window) {
    if ((r.disp & ppu::kDispWindows) == 0) return 0x3F;
    if (r.win0_rows && ppu::window_span_contains(r.win0h, x)) return r.winin & 0x3F;
    if (r.win1_rows && ppu::window_span_contains(r.win1h, x)) return (r.winin >> 8) & 0x3F;
    if ((r.disp & ppu::kDispObjWinOn) && obj_window) return (r.winout >> 8) & 0x3F;
    return r.winout & 0x3F;
}

struct Layer {
    u32 id = 0;  // 0-3 BG, 4 object
    u16 colour = 0;
    bool semi = false;
    bool in_plane = false;  // drawn into the plane itself, not part of the world
};

struct Candidates {
    std::array<std::optional<Layer>, 4> bg;
    std::optional<Layer> obj;
    u32 obj_priority = 0;
};

// The top two visible layers: BGs by priority, an object in front of a BG of
// the same priority.
std::array<std::optional<Layer>, 2> top_two(const Candidates& c, const LineRegs& r) {
    std::array<std::optional<Layer>, 2> out;
    std::size_t taken = 0;
    bool obj_pending = c.obj.has_value();
    auto take = [&](const Layer& l) {
        if (taken < 2) out[taken++] = l;
    };
    for (u32 n : r.order) {
        if (obj_pending && r.priority[n] >= c.obj_priority) {
            take(*c.obj);
            obj_pending = false;
        }
        if (c.bg[n]) take(*c.bg[n]);
    }
    if (obj_pending) take(*c.obj);
    return out;
}

bool first_target(const LineRegs& r, u32 id) {
    return (r.bldcnt >> id) & 1;
}

// The plane texel for the top layer `t` over `u`.
ppu::SidePixel shade(const LineRegs& r, const Layer& t, const std::optional<Layer>& u,
                     bool effect) {
    const bool alpha =
        (t.id == kLayerObj && t.semi) || (r.mode == 1 && first_target(r, t.id) && effect);
    const bool second_ok =
        u ? ((r.bldcnt >> (8 + u->id)) & 1) : ((r.bldcnt >> kBackdropTarget) & 1);
    if (alpha && second_ok) {
        if (u && u->in_plane)
            return ppu::SidePixel{ppu::blend_alpha(t.colour, u->colour, r.eva, r.evb), 16, 0};
        // The world under the texel is the second target: the presenter
        // blends it with the game's weights.
        return ppu::SidePixel{t.colour, static_cast<u8>(r.eva), static_cast<u8>(r.evb)};
    }
    if (first_target(r, t.id) && effect) {
        if (r.mode == 2) return ppu::SidePixel{ppu::blend_brighten(t.colour, r.evy), 16, 0};
        if (r.mode == 3) return ppu::SidePixel{ppu::blend_darken(t.colour, r.evy), 16, 0};
    }
    return ppu::SidePixel{t.colour, 16, 0};
}

// What may go into plane `p` at (x, y): the scene window, the command
// menu, the band `in_band` reports, the split layer and the interface region
// decide.
Admit admit_at(const ScreenClasses& st, const ppu::UiRegion& region, bool region_needs_presence,
               u32 p, s32 x, s32 y, bool in_band) {
    auto admit_if = [](bool c) { return c ? Admit::ObjectsAndBackgrounds : Admit::ObjectsOnly; };
    auto region_rule = [&]() {
        if (region_needs_presence) {
            const bool in = region.present != 0 && region.rect.contains(x, y);
            const bool want = region.present != 0 && in == (p == 1);
            return want ? Admit::ObjectsAndBackgrounds : Admit::ObjectsOnly;
        }
        const bool half = p == 0 ? x <= 159 : x > 159;
        return (!st.status_layout || half) ? Admit::ObjectsAndBackgrounds : Admit::ObjectsOnly;
    };
    if (st.world_menu) return Admit::ObjectsAndBackgrounds;
    if (p == 1 && region.kind == ppu::kRegionSceneWindow)
        return admit_if(inside(st.scene_window, x, y));
    if (inside(st.scene_window, x, y)) return Admit::ObjectsOnly;
    if (p != 0) return (st.split_scroll || in_band) ? Admit::ObjectsOnly : region_rule();
    if (st.command_menu == 1 && st.window_hints[1].found) return admit_if(inside(st.menu, x, y));
    if (in_band) return Admit::ObjectsAndBackgrounds;
    if (st.split_scroll) return admit_if(inside(st.overlay_rect, x, y));
    return region_rule();
}

// With every layer admitted, all five layers show and only the colour
// effect follows the window: a window that shows BG2 and BG3 decides it
// across the `wide` band.
u8 all_layers_mask(const LineRegs& regs, u16 disp, u8 mask, bool wide) {
    u8 effect = mask & 0x20;
    if (wide && (disp & ppu::kDispWin0On) && (regs.winin & 0x0C) == 0x0C) {
        effect = regs.winin & 0x20;
    } else if (wide && (disp & ppu::kDispWin1On) && ((regs.winin >> 8) & 0x0C) == 0x0C) {
        effect = (regs.winin >> 8) & 0x20;
    }
    return static_cast<u8>(0x1F | effect);
}

// Working copies of the side BG lines (none for the interface pass); with
// the status layout only the status tiles of BG2 go to the second plane.
void side_bg_lines(core::Bus& bus, s32 y, bool ui, u32 s, std::span<const u16> side_bg2,
                   std::span<const u16> side_bg3, ppu::BgLine& work2, ppu::BgLine& work3) {
    work2.fill(ppu::kTransparent);
    work3.fill(ppu::kTransparent);
    if (!ui) {
        std::copy_n(side_bg2.begin(), std::min(side_bg2.size(), work2.size()), work2.begin());
        std::copy_n(side_bg3.begin(), std::min(side_bg3.size(), work3.size()), work3.begin());
    }
    if (s != 1 || !screen_classes(bus).status_layout) return;
    const u32 base = ppu::bg_screen_base(ppu::bgcnt(bus, 2));
    for (u32 x = 0; x < ppu::kNativeWidth; ++x) {
        const u16 tile =
            ppu::vram16(bus, base + 64 * (static_cast<u32>(y) / 8) + 2 * (x / 8)) & 0x3FF;
        const bool status_tile = (tile >= 5 && tile <= 10) || (tile >= 168 && tile <= 185);
        if (!status_tile) work2[x] = ppu::kTransparent;
    }
}

// The plane columns [first, last) that hold the line's interface objects;
// first >= last when there are none.
std::pair<s32, s32> object_columns(const SideObjLine& obj) {
    s32 first = kPlaneCols, last = 0;
    for (s32 X = 0; X < kPlaneCols; ++X) {
        if (obj[static_cast<std::size_t>(X)].empty()) continue;
        first = std::min(first, X);
        last = X + 1;
    }
    return {first, last};
}

// What one line of the side pass knows before its columns.
struct SideLine {
    const ScreenClasses& st;
    const ppu::LineState& ls;
    const ppu::UiRegion& region;
    const ppu::LineLayers& layers;
    const LineRegs& regs;
    const ppu::BgLine& work2;
    const ppu::BgLine& work3;
    const SideObjLine& obj;
    u16 disp;
    s32 y;
    u32 p;
    u32 s;
    s64 margin;  // the widened frame's left margin
    s32 k;       // the sky inset
    s32 w;       // the width of the BG lines
    bool ui;
    bool side;
    bool limit_bg3;
    bool region_needs_presence;
};

// Plane column X of the line: its texel goes into `row` when an interface
// layer shows there.
void side_column(const SideLine& l, s32 X, ppu::SidePixel* row) {
    const s32 x = X - kMargin;
    const std::size_t native = static_cast<std::size_t>(l.margin + std::clamp(x, 0, 239));

    // Sources.
    u16 bg2 = (x >= 0 && x < l.w) ? l.work2[static_cast<std::size_t>(x)] : ppu::kTransparent;
    s32 x3 = l.side ? x + l.k : x - l.k;
    if (l.limit_bg3) {
        if (l.side && x3 >= 200 && x3 <= l.k + 239) x3 = 200;
        if (!l.side && x3 >= -l.k && x3 <= 38) x3 = 39;
    }
    u16 bg3 = (x3 >= 0 && x3 < l.w) ? l.work3[static_cast<std::size_t>(x3)] : ppu::kTransparent;
    if (l.ui) {
        bg2 = l.layers.bg[2][native];
        bg3 = l.layers.bg[3][native];
    }
    const std::array<u16, 4> bgs{l.layers.bg[0][native], l.layers.bg[1][native], bg2, bg3};

    // What may go into the plane here.
    const bool e = inside(l.st.band, x, l.y);
    const Admit admit = admit_at(l.st, l.region, l.region_needs_presence, l.p, x, l.y, e);
    const bool withheld =
        admit == Admit::ObjectsAndBackgrounds && l.ls.cut_bg && inside(l.ls.cut_rect, x, l.y);
    const ppu::ObjPixel& side_obj = l.obj[static_cast<std::size_t>(X)];
    if (side_obj.empty() &&
        (withheld || l.ui || (bg2 == ppu::kTransparent && bg3 == ppu::kTransparent))) {
        return;
    }
    const bool bgs23 = admit == Admit::ObjectsAndBackgrounds && !withheld;

    // Window mask.
    const bool all_layers = l.st.status_layout || l.st.split_scroll || e || l.ui;
    u8 mask = window_mask_at(l.regs, x, l.layers.obj_window[native] != 0);
    if (all_layers) mask = all_layers_mask(l.regs, l.disp, mask, e || l.st.split_scroll);

    // The top two layers.
    Candidates c;
    for (u32 n = 0; n < 4; ++n) {
        if (bgs[n] == ppu::kTransparent || !((mask >> n) & 1)) continue;
        if (n >= 2 && !bgs23) continue;
        c.bg[n] = Layer{n, bgs[n], false, n >= 2 && !l.ui};
    }
    if ((mask & 0x10) && !side_obj.empty()) {
        c.obj = Layer{kLayerObj, side_obj.colour, side_obj.semi != 0, true};
        c.obj_priority = side_obj.priority;
    } else if (side_obj.empty() && x >= 0 && x < 240 && l.s == 0 &&
               !(l.p == 1 && l.region.kind == ppu::kRegionWindow0Panel) && !all_layers &&
               (mask & 0x10)) {
        const ppu::ObjPixel& world_obj = l.layers.obj[static_cast<std::size_t>(l.margin + x)];
        if (!world_obj.empty()) {
            c.obj = Layer{kLayerObj, world_obj.colour, world_obj.semi != 0, false};
            c.obj_priority = world_obj.priority;
        }
    }
    const auto [top, under] = top_two(c, l.regs);

    // Colour and weights.
    if (!top || top->id <= 1 || (l.ui && top->id <= 3)) return;
    ppu::SidePixel texel = shade(l.regs, *top, under, (mask & 0x20) != 0);

    // The overlay stays clear under a window-0 panel and under the
    // split layer.
    if (l.p == 0 && ((all_layers && l.ls.ui_layer && l.region.present &&
                      l.region.kind == ppu::kRegionWindow0Panel) ||
                     (l.st.split_scroll && l.st.split_layer))) {
        return;
    }
    row[X] = texel;
}

// The interface objects of the line, one entry per plane column: drawn
// for the first plane of each pass and for the interface pass.
SideObjLine side_objects(core::Bus& bus, u16 disp, s32 y, u32 p, u32 s, bool ui) {
    SideObjLine obj;
    SideObjWindow obj_window{};
    obj.fill(ppu::ObjPixel{});
    if ((disp & ppu::kDispObjOn) == 0 || (s != 0 && !ui)) return obj;
    ScreenClasses& st = screen_classes(bus);
    ppu::LineState& ls = bus.line;
    ls.obj_capture = 1;
    st.side_capture = {static_cast<u8>(p), static_cast<u8>(s)};
    render_obj_line(bus, disp, y, obj, obj_window, ppu::kPlaneMargin, ppu::kPlaneWidth);
    ls.obj_capture = 0;
    st.side_capture = {0, 0};
    return obj;
}

}  // namespace

namespace {

// Rows that BG3 reaches belong to the interface sprites' rows.
void note_sprite_row(ScreenClasses& st, s32 y, const ppu::BgLine& work3) {
    if (std::any_of(work3.begin(), work3.end(), [](u16 c) { return c != ppu::kTransparent; })) {
        const u64 row = static_cast<u64>(y);
        take_in(st.sprite_rows, RowSpan{row, row + 1});
    }
}

// How far beside the stage the backgrounds' interface pixels reach: the
// sky's inset, none for the second pass under a placed dialogue.
s32 side_inset(const ppu::LineState& ls, const ScreenClasses& st, u32 p) {
    s32 k = ls.sky ? ls.sky->inset : 0;
    if (p == 1 && st.dialogue_placed) k = 0;
    return std::max(k, 0);
}

// Widens the objects' columns [first, last) to the stage's `w` columns and
// the inset `k` beside them when a background draws on the line.
void widen_to_backgrounds(const ppu::BgLine& work2, const ppu::BgLine& work3, s32 k, s32 w,
                          bool found_obj, s32& first, s32& last) {
    auto blank = [w](const ppu::BgLine& b) {
        return std::all_of(b.begin(), b.begin() + w, [](u16 c) { return c == ppu::kTransparent; });
    };
    if (blank(work2) && blank(work3)) return;
    const s32 lo = std::max(kMargin - k, 0);
    const s32 hi = std::min(kMargin + w + k, kPlaneCols);
    first = found_obj ? std::min(first, lo) : lo;
    last = found_obj ? std::max(last, hi) : hi;
}

// Whether BG3 is held to the inset beside the stage: on a menu screen
// (no window, or a placed dialogue outside a shop list) without a status,
// battle or split layout, outside a window-0 panel.
bool limits_bg3(const ScreenClasses& st, const ppu::UiRegion& region, s32 k) {
    const bool menu_rule = (!st.window_shown && st.shop_list != 1) ||
                           (st.window_shown && st.dialogue_placed == 1 && !st.shop_list);
    return k > 0 && !st.status_layout && !st.battle_layout && !st.split_scroll &&
           region.kind != ppu::kRegionWindow0Panel && menu_rule;
}

// Whether backgrounds enter the line's region by its marked presence
// (inside it for the second pass, outside for the first) rather than by the
// screen's half: a window-0 panel, or a menu on a status or window screen.
bool needs_presence(const ScreenClasses& st, const ppu::UiRegion& region) {
    return region.kind == ppu::kRegionWindow0Panel ||
           (region.kind == ppu::kRegionMenu && (st.status_layout || st.window_shown));
}

}  // namespace

bool render_side_line(core::Bus& bus, u16 disp, s32 y, const ppu::LineLayers& layers,
                      std::span<const u16> side_bg2, std::span<const u16> side_bg3, u32 p, u32 s) {
    ZOLVAK_ASSERT(y >= 0 && y < static_cast<s32>(ppu::kPlaneHeight),
                  "side plane line out of range");
    ScreenClasses& st = screen_classes(bus);
    ppu::LineState& ls = bus.line;
    const ppu::UiRegion& region = ls.second_pass.region;
    const bool ui = p == 1 && region.kind == ppu::kRegionStatusBox;
    const s64 margin = static_cast<s64>(bus.margins().x);

    // The side plane always has the full size.
    ppu::Plane& plane = target_plane(st, ls, p, s);
    if (s == 1) plane.resize(ppu::kPlaneTexels, ppu::kEmptySidePixel);

    // Working copies of the side BG lines.
    ppu::BgLine work2;
    ppu::BgLine work3;
    side_bg_lines(bus, y, ui, s, side_bg2, side_bg3, work2, work3);
    note_sprite_row(st, y, work3);

    // The interface objects of the line, one entry per plane column.
    const SideObjLine obj = side_objects(bus, disp, y, p, s, ui);
    auto [first, last] = object_columns(obj);
    const bool found_obj = first < last;

    // The columns that can hold interface pixels.
    const LineRegs regs = read_regs(bus, disp, y);
    const s32 k = side_inset(ls, st, p);
    const bool side = ls.sky && ls.sky->side;
    const s32 w = st.split_scroll ? 256 : 240;
    if (!ui) widen_to_backgrounds(work2, work3, k, w, found_obj, first, last);

    // Rows are written only into a full plane.
    const bool writable = plane.size() >= ppu::kPlaneTexels;
    ppu::SidePixel* row =
        writable ? plane.data() + static_cast<std::size_t>(y) * ppu::kPlaneWidth : nullptr;
    if (row) std::fill_n(row, ppu::kPlaneWidth, ppu::kEmptySidePixel);

    // Nothing of BG2/BG3 can show through the windows on this line.
    if (!found_obj && !st.status_layout && !st.split_scroll && !st.band && !ui &&
        ppu::window_mask(bus.io_regs(), disp, y, bus.margins().x, layers.present[2] != 0,
                         layers.present[3] != 0, layers.obj_window)) {
        return false;
    }
    if (!row) return found_obj;

    const SideLine line{st,
                        ls,
                        region,
                        layers,
                        regs,
                        work2,
                        work3,
                        obj,
                        disp,
                        y,
                        p,
                        s,
                        margin,
                        k,
                        w,
                        ui,
                        side,
                        limits_bg3(st, region, k),
                        needs_presence(st, region)};
    for (s32 X = first; X < last; ++X) side_column(line, X, row);
    return found_obj;
}

bool render_side_planes(core::Bus& bus, u16 dispcnt, s32 line, const ppu::LineLayers& layers,
                        std::span<const u16> side_bg2, std::span<const u16> side_bg3, u32 p) {
    ppu::LineTiming& timing = bus.line.line_timing;
    const u64 start = timing.enabled ? ppu::probe_now_ns() : 0;
    bool drawn = render_side_line(bus, dispcnt, line, layers, side_bg2, side_bg3, p, 0);
    const ScreenClasses& st = screen_classes(bus);
    const ppu::LineState& ls = bus.line;
    if (st.status_layout || (p == 1 && ls.second_pass.region.kind == ppu::kRegionStatusBox)) {
        drawn |= render_side_line(bus, dispcnt, line, layers, side_bg2, side_bg3, p, 1);
    }
    if (timing.enabled) {
        timing.ns[ppu::LineTiming::kSidePlanes] += ppu::probe_elapsed_ns(start);
        ++timing.count;
    }
    return drawn;
}

}  // namespace zolvak::game
