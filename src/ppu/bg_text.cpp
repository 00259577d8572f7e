// Text (tiled) backgrounds at any width, with the widened view's rules for
// what each kind of layer shows in the margins.
#include <algorithm>

#include "ppu/bus_view.hpp"
#include "ppu/layers.hpp"
#include "ppu/ppu.hpp"
#include "ppu/qorv_layout.hpp"
#include "ppu/qorv_obj_rules.hpp"
#include "ppu/switches.hpp"
#include "ppu/tiles.hpp"

namespace zolvak::ppu {

namespace {

constexpr u16 kWorldPictureCnt = 0x8A01;
constexpr u32 kWorldPictureMap = 0x5000;
constexpr s64 kWorldPictureRows = 320;  // 160 rows and their mirror image
constexpr s64 kWorldPictureCols = 480;  // 240 columns and their mirror image

constexpr u32 kStripMap = 0xE800;
constexpr s64 kStripWidth = 56;
constexpr s64 kStripRightStart = 184;

constexpr u32 kMovementMapBg0 = 0x5CB0;  // EWRAM offsets of the movement maps
constexpr u32 kMovementMapBg1 = 0x3CB0;
constexpr s32 kNoBlockRow = -10000;  // puts every row outside the map

constexpr u32 kHighlightBank = 11;
constexpr u32 kHighlightedBank = 12;

struct TextGeometry {
    u32 map_cols = 32;  // tiles per map row
    s64 width = 256;    // pixels
    s64 height = 256;   // pixels
    u32 screen_base = 0;
    u32 char_base = 0;
    bool eight_bit = false;
};

TextGeometry text_geometry(u16 cnt) {
    TextGeometry g;
    const u32 size = cnt >> 14;
    g.map_cols = (size & 1) ? 64 : 32;
    g.width = g.map_cols * 8;
    g.height = (size & 2) ? 512 : 256;
    g.screen_base = bg_screen_base(cnt);
    g.char_base = bg_char_base(cnt);
    g.eight_bit = (cnt & 0x80) != 0;
    return g;
}

u32 entry_address(const TextGeometry& g, u32 col, u32 row_px) {
    const u32 block = col / 32 + (row_px / 256) * (g.map_cols / 32);
    return g.screen_base + (block * 1024 + ((row_px & 255) / 8) * 32 + col % 32) * 2;
}

// One map entry's texel at (tx, ty) within the tile, flips applied.
struct EntryRow {
    u32 address = ~0u;
    u32 bank = 0;
    u32 row = 0;
    TileRow colours{};
};

u16 entry_pixel(const core::Bus& bus, u16 entry, u32 bank, u32 tx, u32 ty, u32 char_base,
                bool eight_bit, bool cache, EntryRow& last, u32 address) {
    const u32 row = (entry & 0x800) ? 7 - ty : ty;
    if (last.address != address || last.bank != bank || last.row != row) {
        last.address = address;
        last.bank = bank;
        last.row = row;
        last.colours = bg_tile_row(bus, char_base, entry & 0x3FFu, bank, row, eight_bit, cache);
    }
    return last.colours[(entry & 0x400) ? 7 - tx : tx];
}

void fill(std::span<u16> out, u64 width, u16 value) {
    std::fill(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(width), value);
}

// The full-screen world picture: mirrored both ways around the native picture
// so that it continues seamlessly into every margin.
void render_world_picture(const core::Bus& bus, s32 line, std::span<u16> out, u64 margin, u64 width,
                          bool cache) {
    s64 r = floor_mod(line, kWorldPictureRows);
    if (r >= 160) r = kWorldPictureRows - 1 - r;
    EntryRow last;
    for (u64 i = 0; i < width; ++i) {
        s64 c = floor_mod(static_cast<s64>(i) - static_cast<s64>(margin), kWorldPictureCols);
        if (c >= 240) c = kWorldPictureCols - 1 - c;
        const u32 address = kWorldPictureMap + static_cast<u32>(((r / 8) * 32 + c / 8) * 2);
        const u16 entry = vram16(bus, address);
        out[i] = entry_pixel(bus, entry, entry >> 12, static_cast<u32>(c & 7),
                             static_cast<u32>(r & 7), 0, false, cache, last, address);
    }
}

// Both margins of BG0 drawn from the picture's 56-column edge strips,
// ping-ponged outward and faded in from the picture's own edge pixel.
void render_bg0_strips(const core::Bus& bus, s32 line, std::span<u16> out, u64 margin, u64 width) {
    s64 r;
    if (line >= 64 && line <= 127) {
        r = line - 64;
    } else if (line < 64) {
        r = 127 - (line + 64);
    } else {
        r = 127 - (line - 64);
    }
    const s64 src_row = 64 + r;
    const u16 left_edge = out[margin] & 0x7FFF;
    const u16 right_edge = out[margin + 239] & 0x7FFF;
    auto strip_pixel = [&](s64 col) -> u16 {
        const u32 address = kStripMap + static_cast<u32>(((src_row / 8) * 32 + col / 8) * 2);
        const u16 entry = vram16(bus, address);
        const u32 ty =
            (entry & 0x800) ? 7 - static_cast<u32>(src_row & 7) : static_cast<u32>(src_row & 7);
        const u32 tx = (entry & 0x400) ? 7 - static_cast<u32>(col & 7) : static_cast<u32>(col & 7);
        // Every index is opaque here, index 0 included.
        const u32 at = (entry & 0x3FFu) * 64 + ty * 8 + tx;
        return palette_colour(bus, vram8(bus, at));
    };
    auto mix = [](u16 strip, u16 edge, u32 w) -> u16 {
        u16 result = 0;
        for (u32 shift = 0; shift < 15; shift += 5) {
            const u32 s = (strip >> shift) & 31;
            const u32 e = (edge >> shift) & 31;
            result |= static_cast<u16>((((s * w + e * (16 - w) + 8) >> 4) & 31) << shift);
        }
        return result;
    };
    auto strip_index = [](s64 d) {
        const s64 v = d % 112;
        return v >= kStripWidth ? 111 - v : v;
    };
    for (u64 i = 0; i < margin && i < width; ++i) {
        const s64 d = static_cast<s64>(margin) - 1 - static_cast<s64>(i);
        const u32 w = static_cast<u32>(std::min<s64>(d, 16));
        out[i] = mix(strip_pixel(strip_index(d)), left_edge, w);
    }
    for (u64 i = margin + 240; i < width; ++i) {
        const s64 d = static_cast<s64>(i - margin - 240);
        const u32 w = static_cast<u32>(std::min<s64>(d, 16));
        out[i] =
            mix(strip_pixel(kStripRightStart + kStripWidth - 1 - strip_index(d)), right_edge, w);
    }
}

// Which entries of BG2 show the bank-11 highlight in bank 12.
using Highlight = qorv_obj::CursorTakeover;

bool highlighted(const core::Bus& bus, Highlight mode, u32 address) {
    if (mode == Highlight::All) return true;
    if (mode == Highlight::None) return false;
    const auto rect = mouse_map_rect(bus);
    if (!rect || rect->stride == 0) return false;
    const u64 at = u64{kVramBase} + address;
    if (at < rect->base) return false;
    const u64 rel = at - rect->base;
    return rel / rect->stride < rect->rows && rel % rect->stride < rect->width;
}

// One map row of a text BG, drawn a tile at a time: each map entry is read
// once per tile visit and its row decoded once for its run of columns.
struct MapLine {
    const core::Bus& bus;
    const TextGeometry& g;
    u32 row_px;  // map row in pixels, inside the map
    Highlight highlight;
    bool cache;
    u32 last_key = ~0u;  // entry and bank of `colours`
    TileRow colours{};

    const TileRow& tile(u32 col) {
        const u32 address = entry_address(g, col, row_px);
        const u16 entry = vram16(bus, address);
        u32 bank = g.eight_bit ? 0 : entry >> 12;
        if (highlight != Highlight::None && !g.eight_bit && bank == kHighlightBank &&
            (entry & 0x0F00) == 0 && highlighted(bus, highlight, address)) {
            bank = kHighlightedBank;
        }
        const u32 key = (entry & 0x0FFFu) | (bank << 12);
        if (key != last_key) {
            last_key = key;
            colours = bg_entry_row(bus, g.char_base, entry, bank, row_px & 7, g.eight_bit, cache);
        }
        return colours;
    }

    // Map columns u .. u + (b - a) - 1, all inside the map, into out[a, b).
    void inside(std::span<u16> out, u64 a, u64 b, u32 u) {
        while (a < b) {
            const u32 tx = u & 7;
            const u64 count = std::min<u64>(8 - tx, b - a);
            const TileRow& row = tile(u >> 3);
            std::copy_n(row.begin() + tx, count, out.begin() + static_cast<std::ptrdiff_t>(a));
            a += count;
            u += static_cast<u32>(count);
        }
    }

    // Starting at map column u (0 <= u < width), wrapping at the map's width.
    void wrapped(std::span<u16> out, u64 a, u64 b, s64 u) {
        while (a < b) {
            const u64 count = std::min<u64>(b - a, static_cast<u64>(g.width - u));
            inside(out, a, a + count, static_cast<u32>(u));
            a += count;
            u = 0;
        }
    }

    // Starting at map column u; columns outside the map are transparent.
    void bounded(std::span<u16> out, u64 a, u64 b, s64 u) {
        span_outside(out, a, b, u,
                     [&](u64 lo, u64 hi, s64) { fill_span(out, lo, hi, kTransparent); });
    }

    // Starting at map column u; columns outside the map repeat its edge pixel.
    void clamped(std::span<u16> out, u64 a, u64 b, s64 u) {
        span_outside(out, a, b, u, [&](u64 lo, u64 hi, s64 edge) {
            const u32 col = static_cast<u32>(edge);
            fill_span(out, lo, hi, tile(col >> 3)[col & 7]);
        });
    }

private:
    static void fill_span(std::span<u16> out, u64 a, u64 b, u16 value) {
        std::fill(out.begin() + static_cast<std::ptrdiff_t>(a),
                  out.begin() + static_cast<std::ptrdiff_t>(b), value);
    }

    // Splits [a, b) at the map's edges: the part inside is drawn, the parts
    // left and right of the map go to `outside` with the nearest edge column.
    template <typename Outside>
    void span_outside(std::span<u16> out, u64 a, u64 b, s64 u, Outside outside) {
        const s64 len = static_cast<s64>(b - a);
        const s64 before = std::clamp<s64>(-u, 0, len);
        const s64 inside_end = std::clamp<s64>(g.width - u, before, len);
        if (before > 0) outside(a, a + static_cast<u64>(before), 0);
        if (inside_end > before) {
            inside(out, a + static_cast<u64>(before), a + static_cast<u64>(inside_end),
                   static_cast<u32>(u + before));
        }
        if (inside_end < len) outside(a + static_cast<u64>(inside_end), b, g.width - 1);
    }
};

}  // namespace

void render_text_span(const core::Bus& bus, s32 line, std::span<u16> out, u64 margin, u64 width,
                      u32 hofs, u32 vofs, u32 char_base, u32 map_offset, s32 origin_col,
                      s32 origin_row, bool outside_as_tile0) {
    ZOLVAK_ASSERT(width <= kLineMax && out.size() >= width, "line wider than its buffer");
    const bool cache = asset_cache_on();
    const s64 v = static_cast<s64>(line) + vofs;
    const s64 map_row = origin_row + floor_div(v, 8);
    const u32 ty = static_cast<u32>(floor_mod(v, 8));
    const bool row_inside = map_row >= 0 && map_row <= 63;
    u32 last_entry = ~0u;
    TileRow colours{};
    // A tile at a time: spans end at tile boundaries.
    s64 h = static_cast<s64>(hofs) - static_cast<s64>(margin);
    for (u64 i = 0; i < width;) {
        const u32 tx = static_cast<u32>(floor_mod(h, 8));
        const u64 count = std::min<u64>(8 - tx, width - i);
        const s64 map_col = origin_col + floor_div(h, 8);
        const auto at = out.begin() + static_cast<std::ptrdiff_t>(i);
        i += count;
        h += static_cast<s64>(count);
        u16 entry = 0;  // entry 0 outside the map
        if (!row_inside || map_col < 0 || map_col > 63) {
            if (!outside_as_tile0) {
                std::fill_n(at, count, kTransparent);
                continue;
            }
        } else {
            entry = ewram16(bus, map_offset + static_cast<u32>(map_row * 128 + map_col * 2));
        }
        if (entry != last_entry) {
            last_entry = entry;
            colours = bg_entry_row(bus, char_base, entry, entry >> 12, ty, false, cache);
        }
        std::copy_n(colours.begin() + tx, count, at);
    }
}

void render_bg_line(const core::Bus& bus, u32 n, s32 line, std::span<u16> out, u64 margin,
                    u64 width, std::optional<ScrollOverride> scroll) {
    ZOLVAK_ASSERT(n <= 3, "BG index out of range");
    ZOLVAK_ASSERT(width <= kLineMax && out.size() >= width, "line wider than its buffer");
    const ScreenState& screen = bus.screen;
    const bool cache = asset_cache_on();
    const u16 cnt = bgcnt(bus, n);

    // The world picture ignores the scroll registers.
    if (n == 0 && screen.full_screen_picture && cnt == kWorldPictureCnt) {
        render_world_picture(bus, line, out, margin, width, cache);
        return;
    }

    const TextGeometry g = text_geometry(cnt);
    const u32 hofs = scroll ? (scroll->hofs & 0x1FFu) : (bg_hofs(bus, n) & 0x1FFu);
    const u32 vofs = scroll ? (scroll->vofs & 0x1FFu) : (bg_vofs(bus, n) & 0x1FFu);
    const u32 bus_edge = static_cast<u32>(bus.bg_edge);
    const bool alt = margin != 0 && bus_edge != 0 && is_stage_layer_alt(bus, n);
    const WideDebug debug = wide_debug();

    // Rows cut: the full-screen effect pair over the stage keeps BG2 off
    // the margin rows.
    bool rows_cut = false;
    if (movement_enabled(bus) && movement_release(bus) == 1 && n == 2 && bus_edge != 0 &&
        qorv_layout::kWindowPair.shown(bus) && is_stage_layer(bus, 0)) {
        if (line < 0 || line > 159) {
            fill(out, width, kTransparent);
            return;
        }
        rows_cut = true;
    }

    // The stage map, drawn from the game's full map in EWRAM.
    if (margin != 0) {
        if (const auto layer = captured_layer(bus, n)) {
            const auto& stage = bus.stage;
            const u32 source = *layer == 0 ? *stage.source_a : *stage.source_b;
            const TileOrigin origin = *layer == 0 ? *stage.origin_a : *stage.origin_b;
            render_text_span(bus, line, out, margin, width, hofs, vofs, g.char_base,
                             source - kEwramBase, static_cast<s32>(origin.x),
                             static_cast<s32>(origin.y), false);
            return;
        }
        if (is_movement_layer(bus, n) && movement_enabled(bus)) {
            const TrackerView t = movement_tracker(bus, n);
            if (t.verified) {
                const u32 map = n == 0 ? kMovementMapBg0 : kMovementMapBg1;
                render_text_span(bus, line, out, margin, width, hofs, vofs, g.char_base, map,
                                 t.found ? t.col : 0, t.found ? t.row : kNoBlockRow, true);
                return;
            }
        }
    }

    // How this call draws beyond the map's edges (`BgEdge` as a number): the
    // battle map's layers take the machine's edge mode; in the second
    // release, a scrolled layer with margin rows on takes it too unless it is
    // the alternate map pair; everything else keeps the console's wrap.
    const bool stage_like = is_stage_layer(bus, n) || is_movement_layer(bus, n);
    u32 e = 0;
    if (margin == 0 || rows_cut) {
        e = 0;
    } else if (movement_release(bus) == 1 && hofs != 0 && WIDE_Y.load(std::memory_order_relaxed)) {
        e = stage_like ? bus_edge : (alt ? 0 : bus_edge);
    } else {
        e = stage_like ? bus_edge : 0;
    }

    // The map row.
    const bool world_bg0 = n == 0 && screen.full_screen_picture;
    s64 y = static_cast<s64>(vofs) + line;
    const bool outside_rows = y < 0 || y >= g.height;
    if (screen.rows_shifted && !world_bg0 && !stage_like && outside_rows) {
        fill(out, width, kTransparent);
        return;
    }
    if (e == 2) {
        y = std::clamp<s64>(y, 0, g.height - 1);
    } else if (e == 1) {
        if (outside_rows) {
            fill(out, width, kTransparent);
            return;
        }
    } else {
        y = floor_mod(y, g.height);
    }

    // Effect layers stay out of the margin rows.
    const bool effect = is_overlay_layer(bus, n);
    if (effect && (line < 0 || line > 159)) {
        fill(out, width, kTransparent);
        return;
    }

    // Columns, in runs of one kind (left margin, native picture, right
    // margin) and, within a run, one map tile at a time.
    const bool panel_blank = screen.ui_pass_active && screen.panel_bg && *screen.panel_bg == n &&
                             screen.panel && line >= screen.panel->y0 && line < screen.panel->y1;
    const s64 signed_hofs = hofs >= 256 ? static_cast<s64>(hofs) - 512 : hofs;
    MapLine map{bus, g, static_cast<u32>(y),
                n == 2 ? qorv_obj::cursor_takeover(bus) : Highlight::None, cache};
    // Margin columns that stay empty whatever the map holds there.
    const bool margin_blank =
        effect ||
        (!world_bg0 && (rows_cut || debug.no_backgrounds || (e == 0 && !alt && hofs == 0)));
    auto run = [&](u64 a, u64 b) {
        if (a >= b) return;
        const s64 x = static_cast<s64>(a) - static_cast<s64>(margin);
        const bool margin_col = margin != 0 && (x < 0 || x > 239);
        if (margin_col && margin_blank) {
            std::fill(out.begin() + static_cast<std::ptrdiff_t>(a),
                      out.begin() + static_cast<std::ptrdiff_t>(b), kTransparent);
        } else if (alt && margin_col) {
            map.bounded(out, a, b, x + signed_hofs);
        } else if (e == 0) {
            map.wrapped(out, a, b, floor_mod(static_cast<s64>(hofs) + x, g.width));
        } else if (e == 2) {
            map.clamped(out, a, b, static_cast<s64>(hofs) + x);
        } else {
            map.bounded(out, a, b, static_cast<s64>(hofs) + x);
        }
    };
    if (margin == 0) {
        run(0, width);
    } else {
        const u64 left = std::min(margin, width);
        const u64 right = std::min(margin + 240, width);
        run(0, left);
        run(left, right);
        run(right, width);
    }
    if (panel_blank) {
        const s64 lo = std::max<s64>(static_cast<s64>(margin) + screen.panel->x0, 0);
        const s64 hi =
            std::min<s64>(static_cast<s64>(margin) + screen.panel->x1, static_cast<s64>(width));
        if (lo < hi) {
            std::fill(out.begin() + lo, out.begin() + hi, kTransparent);
        }
    }

    // Edge extension of unscrolled layers: the native edge pixels continue
    // into the margins.
    if (hofs == 0 && margin != 0 && !alt && e == 0 && !debug.no_backgrounds && !effect &&
        !rows_cut && width >= margin + 240) {
        bool extend = (n == 0 && !world_bg0) || n == 1 || (n >= 2 && !is_stage_layer_alt(bus, 0));
        if (extend && movement_enabled(bus) && n == 2 && bus_edge != 0 &&
            qorv_layout::kStatusPair.shown(bus) && bg_hofs(bus, 2) == 0 && bg_vofs(bus, 2) == 0) {
            extend = !is_stage_layer(bus, 0);
        }
        if (extend) {
            const u16 left = out[margin];
            const u16 right = out[margin + 239];
            if (left != kTransparent) std::fill(out.begin(), out.begin() + margin, left);
            if (right != kTransparent)
                std::fill(out.begin() + margin + 240, out.begin() + width, right);
        }
    }

    // BG0 margins from the picture's edge strips.
    if (n == 0 && margin != 0 && line <= 159 && screen.triple_bg_screen && width >= margin + 240) {
        render_bg0_strips(bus, line, out, margin, width);
    }

    // The curved panel screen continues into the margins.
    render_curved_bg(bus, n, line, out, margin, width);
}

}  // namespace zolvak::ppu
