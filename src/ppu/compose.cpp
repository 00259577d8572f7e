// Windows, BG priority and colour effects: turns one line's layer buffers
// into a row of output pixels and stores it in the frames.
#include <algorithm>
#include <optional>
#include <span>

#include "core/trace.hpp"
#include "ppu/bus_view.hpp"
#include "ppu/picture_hooks.hpp"
#include "ppu/ppu.hpp"

namespace zolvak::ppu {

namespace {

constexpr u32 kLayerObj = 4;
constexpr u32 kLayerBackdrop = 5;

u32 channel(u16 c, u32 shift) {
    return (c >> shift) & 31;
}

struct Blend {
    u32 mode;
    u16 bldcnt;
    u32 eva;
    u32 evb;
    u32 evy;
};

Blend read_blend(const core::Bus& bus) {
    const u16 bldcnt = bus.io_regs().bldcnt();
    const u16 alpha = bus.io_regs().bldalpha();
    return Blend{static_cast<u32>((bldcnt >> 6) & 3), bldcnt, coefficient(alpha),
                 coefficient(alpha >> 8), coefficient(bus.io_regs().bldy())};
}

// The backdrop of a line: palette colour 0, or during the margin pass a
// vertical gradient between the colours latched at lines 0 and 159 that
// extrapolates beyond them and saturates.
u16 backdrop(const core::Bus& bus, s32 line) {
    if (!bus.line.rows_shifted) return palette_colour(bus, 0);
    const u16 c0 = bus.backdrop_latch[0];
    const u16 c159 = bus.backdrop_latch[1];
    u16 out = 0;
    for (u32 shift = 0; shift < 15; shift += 5) {
        const s64 a = channel(c0, shift);
        const s64 b = channel(c159, shift);
        const s64 v = std::clamp<s64>(a + (b - a) * line / 159, 0, 31);
        out |= static_cast<u16>(v << shift);
    }
    return out;
}

// Whether any of the first `width` pixels is opaque. Scans in blocks that
// the compiler can vectorise: most margin-row layers are wholly
// transparent, so the whole line is usually read.
constexpr u64 kBlock = 64;

bool all_transparent(const u16* block) {
    u16 all = kTransparent;
    for (u64 j = 0; j < kBlock; ++j) all &= block[j];
    return all == kTransparent;
}

bool any_opaque(const BgLine& line, u64 width) {
    u64 i = 0;
    for (; i + kBlock <= width; i += kBlock) {
        if (!all_transparent(line.data() + i)) return true;
    }
    if (i == width) return false;
    // The rest as one more block that overlaps the ones before it.
    if (width >= kBlock) return !all_transparent(line.data() + width - kBlock);
    for (; i < width; ++i) {
        if (line[i] != kTransparent) return true;
    }
    return false;
}

// Whether any of the first `width` OBJ line entries holds a sprite pixel.
bool any_sprite(const ObjLine& obj, u64 width) {
    constexpr u64 kBlock = 32;
    u64 i = 0;
    for (; i + kBlock <= width; i += kBlock) {
        u8 all = 255;
        for (u64 j = 0; j < kBlock; ++j) all &= obj[i + j].priority;
        if (all != 255) return true;
    }
    for (; i < width; ++i) {
        if (!obj[i].empty()) return true;
    }
    return false;
}

struct BgEntry {
    u32 n;
    u32 priority;
};

// Composition without windows or effects, a layer at a time from the back:
// the BGs from priority 3 to 0 (higher numbers first within a priority),
// each a plain select over the row that also notes the priority of the
// frontmost opaque BG per column; then one pass of the sprites, which show
// where their priority is at or before that BG's (sprites win ties).
void paint_layers(const LineLayers& layers, const std::array<BgEntry, 4>& list, u32 count, u16 bd,
                  std::span<u16> out, u64 first) {
    constexpr u8 kNoBg = 4;  // behind every BG, in front of empty OBJ entries (255)
    // Columns [0, sprites) of the row may hold sprites; the others are empty.
    const u64 sprites = std::clamp<u64>(layers.obj_used, first, first + out.size()) - first;
    // As wide as a colour, so that the select loops below vectorise.
    std::array<u16, kLineMax> front;
    std::fill_n(front.begin(), sprites, kNoBg);
    std::fill(out.begin(), out.end(), bd);
    for (s32 i = static_cast<s32>(count) - 1; i >= 0; --i) {
        const BgEntry& e = list[static_cast<u32>(i)];
        const u16* bg = layers.bg[e.n].data() + first;
        const u16 p = static_cast<u16>(e.priority);
        u64 x = 0;
        for (; x < sprites; ++x) {
            // Selects by mask: a conditional store per column would not
            // vectorise.
            const u16 opaque = bg[x] != kTransparent ? 0xFFFF : 0;
            out[x] = static_cast<u16>((bg[x] & opaque) | (out[x] & ~opaque));
            front[x] = static_cast<u16>((p & opaque) | (front[x] & ~opaque));
        }
        for (; x < out.size(); ++x) out[x] = bg[x] != kTransparent ? bg[x] : out[x];
    }
    const ObjPixel* obj = layers.obj.data() + first;
    for (u64 x = 0; x < sprites; ++x) {
        out[x] = obj[x].priority <= front[x] ? obj[x].colour : out[x];
    }
}

// BGs in drawing order: priority ascending, ties by BG number.
u32 sorted_bgs(const core::Bus& bus, const LineLayers& layers, u64 width, bool all,
               std::array<BgEntry, 4>& list) {
    u32 count = 0;
    for (u32 n = 0; n < 4; ++n) {
        if (!all) {
            if (layers.present[n] != 1 || !any_opaque(layers.bg[n], width)) continue;
        }
        const BgEntry e{n, static_cast<u32>(bgcnt(bus, n) & 3)};
        u32 at = count++;
        while (at > 0 && list[at - 1].priority > e.priority) {
            list[at] = list[at - 1];
            --at;
        }
        list[at] = e;
    }
    return count;
}

// The colour of every column of a line that shows only the backdrop; none
// when windows decide column by column whether its colour effect applies.
std::optional<u16> backdrop_fill(const Blend& blend, u16 bd, bool honoured) {
    constexpr u16 kBackdropFirstTarget = 0x20;
    constexpr u16 kBackdropSecondTarget = 0x2000;
    if ((blend.bldcnt & kBackdropFirstTarget) == 0) return bd;
    if (honoured) {
        if (blend.mode != 0) return std::nullopt;
        return bd;
    }
    if (blend.mode == 1 && (blend.bldcnt & kBackdropSecondTarget)) {
        return blend_alpha(bd, bd, blend.eva, blend.evb);
    }
    if (blend.mode == 2) return blend_brighten(bd, blend.evy);
    if (blend.mode == 3) return blend_darken(bd, blend.evy);
    return bd;
}

s32 window_line(const core::Bus& bus, s32 line) {
    return bus.line.rows_shifted ? std::clamp<s32>(line, 0, 159) : line;
}

bool counting(const core::Bus& bus) {
    return core::trace::oam_log_active(bus.frame_count) || bus.picture_switches().report_window;
}

}  // namespace

u16 blend_alpha(u16 a, u16 b, u32 eva, u32 evb) {
    const u32 r = std::min<u32>((channel(a, 0) * eva + channel(b, 0) * evb + 8) >> 4, 31);
    const u32 bl = std::min<u32>((channel(a, 10) * eva + channel(b, 10) * evb + 8) >> 4, 31);
    const u32 g6 = std::min<u32>((2 * channel(a, 5) * eva + 2 * channel(b, 5) * evb + 8) >> 4, 63);
    return static_cast<u16>(r | ((g6 >> 1) << 5) | (bl << 10));
}

u16 blend_brighten(u16 c, u32 evy) {
    const u32 r = channel(c, 0);
    const u32 g = channel(c, 5);
    const u32 b = channel(c, 10);
    const u32 r2 = r + (((31 - r) * evy + 8) >> 4);
    const u32 b2 = b + (((31 - b) * evy + 8) >> 4);
    const u32 g2 = g + (((63 - 2 * g) * evy + 8) >> 5);
    return static_cast<u16>(r2 | (g2 << 5) | (b2 << 10));
}

u16 blend_darken(u16 c, u32 evy) {
    const u32 r = channel(c, 0);
    const u32 g = channel(c, 5);
    const u32 b = channel(c, 10);
    const u32 r2 = r - ((r * evy + 7) >> 4);
    const u32 b2 = b - ((b * evy + 7) >> 4);
    const u32 g2 = (2 * g - ((2 * g * evy + 6) >> 4)) >> 1;
    return static_cast<u16>(r2 | (g2 << 5) | (b2 << 10));
}

namespace {

// The window controls of one line: WIN0/WIN1 per native column, then the
// OBJ window and the outside, so that a column costs one lookup.
struct WindowTable {
    static constexpr u8 kNone = 0xFF;
    std::array<u8, 240> native{};  // kNone: neither WIN0 nor WIN1
    u8 obj_ctl = 0x3F;
    u8 outside_ctl = 0x3F;
    bool obj_on = false;
    u64 margin = 0;

    WindowTable(const core::IoRegs& io, u16 disp, s32 line, u64 margin_columns) {
        margin = margin_columns;
        const bool w0 = (disp & kDispWin0On) && window_span_contains(io.win0v(), line);
        const bool w1 = (disp & kDispWin1On) && window_span_contains(io.win1v(), line);
        const u16 winin = io.winin();
        const u16 winout = io.winout();
        native.fill(kNone);
        // WIN0 is drawn last: it wins where the two overlap.
        if (w1) fill_span(io.win1h(), (winin >> 8) & 0x3F);
        if (w0) fill_span(io.win0h(), winin & 0x3F);
        obj_on = (disp & kDispObjWinOn) != 0;
        obj_ctl = (winout >> 8) & 0x3F;
        outside_ctl = winout & 0x3F;
    }

    // The native columns of a WINnH span (X1 high byte, X2 low byte), which
    // wraps past column 239 when X2 < X1; equal ends hold nothing.
    void fill_span(u16 reg, u8 control) {
        const auto put = [&](u32 lo, u32 hi) {
            lo = std::min<u32>(lo, 240);
            hi = std::min<u32>(hi, 240);
            if (lo < hi) std::fill(native.begin() + lo, native.begin() + hi, control);
        };
        const u32 lo = reg >> 8;
        const u32 hi = reg & 0xFF;
        if (lo <= hi) {
            put(lo, hi);
        } else {
            put(lo, 240);
            put(0, hi);
        }
    }

    // Margin columns take the window state of the nearest native edge.
    u8 at(u64 column, std::span<const u8> obj_window) const {
        const s64 x = std::clamp<s64>(static_cast<s64>(column) - static_cast<s64>(margin), 0, 239);
        const u8 v = native[static_cast<std::size_t>(x)];
        if (v != kNone) return v;
        if (obj_on && column < obj_window.size() && obj_window[column] == 1) return obj_ctl;
        return outside_ctl;
    }
};

}  // namespace

u8 window_control(const core::IoRegs& io, u16 disp, u64 column, s32 line, u64 margin,
                  std::span<const u8> obj_window) {
    if ((disp & kDispWindows) == 0) return 0x3F;
    return WindowTable(io, disp, line, margin).at(column, obj_window);
}

bool window_mask(const core::IoRegs& io, u16 disp, s32 line, u64 margin, bool bg2_present,
                 bool bg3_present, std::span<const u8> obj_window) {
    const u8 m = static_cast<u8>((bg2_present ? 4 : 0) | (bg3_present ? 8 : 0));
    if (m == 0) return true;
    if ((disp & kDispWindows) == 0) return false;
    const WindowTable table(io, disp, line, margin);
    for (u64 x = 0; x < 240; ++x) {
        if (table.at(table.margin + x, obj_window) & m) return false;
    }
    return true;
}

namespace {

// The columns [first, last) of the pass.
struct ColumnPass {
    const LineLayers& layers;
    const std::array<BgEntry, 4>& list;  // the shown BGs, front first
    u32 count;
    u16 bd;  // backdrop colour
    const WindowTable& windows;
    bool honoured;  // the windows apply
    std::span<u16> out;
    u64 first;
    u64 last;
};

// Only the top layer matters: the first BG in order that shows at the
// column, with the object in front of BGs of its priority or lower.
void paint_top_layer(const ColumnPass p) {
    for (u64 col = p.first; col < p.last; ++col) {
        const u8 ctl = p.honoured ? p.windows.at(col, p.layers.obj_window) : static_cast<u8>(0x3F);
        const ObjPixel& op = p.layers.obj[col];
        const u32 obj_priority = (ctl & 0x10) ? op.priority : 255u;
        u16 result = obj_priority != 255 ? op.colour : p.bd;
        for (u32 i = 0; i < p.count; ++i) {
            if (p.list[i].priority >= obj_priority) break;
            const u32 n = p.list[i].n;
            const u16 px = p.layers.bg[n][col];
            if ((ctl & (1u << n)) && px != kTransparent) {
                result = px;
                break;
            }
        }
        p.out[col] = result;
    }
}

// The two front layers of every column, blended as BLDCNT says; the owner
// of an object pixel on top is counted when `counts` is given.
void paint_blended(const ColumnPass p, const Blend& blend, bool effects, OwnerCounts* counts) {
    for (u64 col = p.first; col < p.last; ++col) {
        const u8 ctl = p.honoured ? p.windows.at(col, p.layers.obj_window) : static_cast<u8>(0x3F);
        const ObjPixel& op = p.layers.obj[col];
        bool obj_pending = !op.empty() && (ctl & 0x10);
        u32 taken = 0;
        u32 layer_id[2] = {kLayerBackdrop, kLayerBackdrop};
        u16 colour[2] = {p.bd, p.bd};
        auto take = [&](u32 id, u16 c) {
            layer_id[taken] = id;
            colour[taken] = c;
            ++taken;
        };
        for (u32 i = 0; i < p.count && taken < 2; ++i) {
            if (obj_pending && p.list[i].priority >= op.priority) {
                take(kLayerObj, op.colour);
                obj_pending = false;
                if (taken == 2) break;
            }
            const u32 n = p.list[i].n;
            const u16 px = p.layers.bg[n][col];
            if ((ctl & (1u << n)) && px != kTransparent) take(n, px);
        }
        if (obj_pending && taken < 2) take(kLayerObj, op.colour);

        u16 result = colour[0];
        if (effects) {
            const bool second_target = (blend.bldcnt >> (8 + layer_id[1])) & 1;
            if (layer_id[0] == kLayerObj && op.semi && second_target) {
                result = blend_alpha(colour[0], colour[1], blend.eva, blend.evb);
            } else if (blend.mode != 0 && (ctl & 0x20) && ((blend.bldcnt >> layer_id[0]) & 1)) {
                if (blend.mode == 3) {
                    result = blend_darken(colour[0], blend.evy);
                } else if (blend.mode == 2) {
                    result = blend_brighten(colour[0], blend.evy);
                } else if (second_target) {
                    result = blend_alpha(colour[0], colour[1], blend.eva, blend.evb);
                }
            }
        }
        p.out[col] = result;
        if (counts && layer_id[0] == kLayerObj && op.owner != 0) {
            ++(*counts)[static_cast<u32>(op.owner)];
        }
    }
}

}  // namespace

void compose_line(const core::Bus& bus, u16 disp, s32 line, const LineLayers& layers,
                  std::span<u16> out, u64 width, OwnerCounts* counts) {
    ZOLVAK_ASSERT(width <= kLineMax && out.size() >= width, "line wider than its buffer");
    const LineState& st = bus.line;
    const u64 margin = bus.margins().x;
    const u16 bd = backdrop(bus, line);
    const Blend blend = read_blend(bus);

    u64 first = 0;
    u64 last = width;
    const bool all_columns = st.rows_shifted || st.ui_pass_active || st.bg23_shortcut ||
                             !st.ui_layer || (!st.sky && !st.second_pass.region.active());
    if (!all_columns) {
        first = std::min(margin, width);
        last = std::min(margin + 240, width);
    }

    std::array<BgEntry, 4> list{};
    const u32 count = sorted_bgs(bus, layers, width, false, list);

    bool honoured = (disp & kDispWindows) != 0;
    if (honoured && st.ui_layer && st.ui_pass_active) {
        const PictureHooks* game = bus.game_hooks.picture;
        if (game && game->windows_ignored(bus)) honoured = false;
    }

    // A line with nothing but the backdrop.
    if (count == 0 && !any_sprite(layers.obj, std::min(width, layers.obj_used))) {
        if (const std::optional<u16> fill = backdrop_fill(blend, bd, honoured)) {
            std::fill(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(width), *fill);
            return;
        }
    }

    const bool effects = layers.semi_drawn != 0 || blend.mode != 0;
    if (!effects && !counts && !honoured) {
        paint_layers(layers, list, count, bd, out.subspan(first, last - first), first);
        return;
    }
    const WindowTable windows(bus.io_regs(), disp, window_line(bus, line), bus.margins().x);
    const ColumnPass pass{layers, list, count, bd, windows, honoured, out, first, last};
    if (!effects && !counts) {
        paint_top_layer(pass);
    } else {
        paint_blended(pass, blend, effects, counts);
    }
}

void compose_ui_line(const core::Bus& bus, u16 disp, s32 line, const LineLayers& layers,
                     std::span<u16> out, u64 width) {
    ZOLVAK_ASSERT(width <= kLineMax && out.size() >= width, "line wider than its buffer");
    const u16 bd = backdrop(bus, line);
    std::array<BgEntry, 4> list{};
    const u32 count = sorted_bgs(bus, layers, width, true, list);
    const bool windowed = (disp & kDispWindows) != 0;
    const WindowTable windows(bus.io_regs(), disp, window_line(bus, line), bus.margins().x);
    for (u64 col = 0; col < width; ++col) {
        const u8 ctl = windowed ? windows.at(col, layers.obj_window) : static_cast<u8>(0x3F);
        u16 result = bd;
        for (u32 i = 0; i < count; ++i) {
            const u32 n = list[i].n;
            const u16 px = layers.bg[n][col];
            if (layers.present[n] == 1 && (ctl & (1u << n)) && px != kTransparent) {
                result = px;
                break;
            }
        }
        out[col] = result;
    }
}

namespace {

// Where a line goes in the widened frame: the margin pass moved the visible
// rows down by the margin rows.
u16* wide_row(core::Bus& bus, s32 line, u64 width) {
    const s64 y =
        static_cast<s64>(line) + (bus.line.rows_shifted ? static_cast<s64>(bus.margins().y) : 0);
    ZOLVAK_ASSERT(y >= 0 && static_cast<u64>(y + 1) * width <= bus.wide_frame.size(),
                  "widened row outside the frame");
    return bus.wide_frame.data() + static_cast<std::ptrdiff_t>(y * width);
}

// The native frame holds the visible lines of the pass that shows the
// console's picture.
u16* native_row(core::Bus& bus, s32 line) {
    const LineState& st = bus.line;
    if (st.rows_shifted || st.ui_pass_active) return nullptr;
    ZOLVAK_ASSERT(line >= 0 && line < 160, "native line out of range");
    return bus.frame.data() + static_cast<std::ptrdiff_t>(line) * 240;
}

// Row `line` of a frame `width` wide holds something other than one
// colour now. A row written at another width, or in the margin pass, moves
// the others' places: then no row is known.
void forget_row(LineState& st, s32 line, u64 width) {
    if (!st.rows_shifted && line >= 0 && line < static_cast<s32>(kNativeHeight) &&
        width == st.filled_width) {
        st.filled_rows[static_cast<std::size_t>(line)] = 0;
    } else {
        st.forget_filled_rows();
    }
}

// `width` pixels of one colour, kept from the last call: a screen with no
// layer on shows one colour for most of its lines, and two copies of a
// ready row cost far less than filling them pixel by pixel each line.
std::span<const u16> colour_run(u16 colour, u64 width) {
    struct Run {
        std::array<u16, kLineMax> pixels;
        u64 width;
        u16 colour;
    };
    static thread_local Run run{};
    if (run.colour != colour || run.width < width) {
        std::fill_n(run.pixels.begin(), width, colour);
        run.width = width;
        run.colour = colour;
    }
    return {run.pixels.data(), width};
}

}  // namespace

void store_line(core::Bus& bus, u16 disp, s32 line, const LineLayers& layers) {
    const u64 margin = bus.margins().x;
    const u64 width = 240 + 2 * margin;
    ZOLVAK_ASSERT(width <= kLineMax, "widened line wider than 1536 pixels");
    LineState& st = bus.line;
    forget_row(st, line, width);

    // Columns the composition leaves out stay 0; only `width` are stored.
    std::array<u16, kLineMax> row;
    std::fill_n(row.begin(), width, u16{0});
    OwnerCounts counts;
    compose_line(bus, disp, line, layers, row, width, counting(bus) ? &counts : nullptr);
    std::copy_n(row.begin(), width, wide_row(bus, line, width));

    if (st.ui_pass_active && st.second_pass.region.kind == kRegionStatusBox) {
        const s64 y =
            static_cast<s64>(line) + (st.rows_shifted ? static_cast<s64>(bus.margins().y) : 0);
        std::array<u16, kLineMax> ui_row{};
        compose_ui_line(bus, disp, line, layers, ui_row, width);
        auto& dest = st.second_pass.row;
        ZOLVAK_ASSERT(static_cast<u64>(y + 1) * width <= dest.size(),
                      "interface row outside its buffer");
        std::copy_n(ui_row.begin(), width, dest.begin() + static_cast<std::ptrdiff_t>(y * width));
    }

    if (u16* native = native_row(bus, line)) {
        std::copy_n(row.begin() + static_cast<std::ptrdiff_t>(margin), 240, native);
    }

    if (!counts.empty() && (st.ui_pass_active || (!st.sky && !st.second_pass.region.active()))) {
        if (const PictureHooks* game = bus.game_hooks.picture) {
            for (const auto& [owner, n] : counts) game->add_owner_pixels(bus, owner, n);
        }
    }
}

bool store_backdrop_line(core::Bus& bus, u16 disp, s32 line) {
    const LineState& st = bus.line;
    ZOLVAK_ASSERT(!st.ui_pass_active, "a backdrop line outside the console's pass");
    const u64 width = 240 + 2 * bus.margins().x;
    ZOLVAK_ASSERT(width <= kLineMax, "widened line wider than 1536 pixels");
    const std::optional<u16> fill =
        backdrop_fill(read_blend(bus), backdrop(bus, line), (disp & kDispWindows) != 0);
    if (!fill) return false;
    fill_rows(bus, line, *fill, width);
    return true;
}

void fill_rows(core::Bus& bus, s32 line, u16 colour, u64 width) {
    LineState& st = bus.line;
    ZOLVAK_ASSERT(!st.rows_shifted && !st.ui_pass_active, "a fill outside the console's pass");
    ZOLVAK_ASSERT(line >= 0 && line < static_cast<s32>(kNativeHeight), "fill outside the picture");
    // A still screen fills every line with the colour it already holds:
    // the rows are left as they are, as two copies would leave them.
    u32& held = st.filled_rows[static_cast<std::size_t>(line)];
    const u32 filled = LineState::kRowFilled | colour;
    if (held == filled && st.filled_width == width) return;
    if (st.filled_width != width) {
        st.forget_filled_rows();
        st.filled_width = width;
    }
    const std::span<const u16> run = colour_run(colour, width);
    std::copy_n(run.begin(), width, wide_row(bus, line, width));
    std::copy_n(run.begin(), 240, native_row(bus, line));
    held = filled;
}

}  // namespace zolvak::ppu
