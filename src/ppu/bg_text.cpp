// Text (tiled) backgrounds at any width, a map tile at a time; what each kind
// of the game's layers shows in the margins is asked of the game's picture
// rules (ppu/picture_hooks.hpp).
#include <algorithm>
#include <bit>
#include <cstring>

#include "common/assert.hpp"
#include "ppu/bus_view.hpp"
#include "ppu/picture_hooks.hpp"
#include "ppu/ppu.hpp"
#include "ppu/switches.hpp"
#include "ppu/tiles.hpp"

namespace zolvak::ppu {

namespace {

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

void fill(std::span<u16> out, u64 width, u16 value) {
    std::fill(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(width), value);
}

// One map row of a text BG, drawn a tile at a time: each map entry is read
// once per tile visit and its row decoded once for its run of columns.
struct MapLine {
    const core::Bus& bus;
    const TextGeometry& g;
    u32 row_px;                // map row in pixels, inside the map
    const PictureHooks* game;  // set whenever `highlight` is not None
    CursorTakeover highlight;
    bool cache;
    u32 last_key = ~0u;  // entry and bank of `colours`
    TileRow colours{};

    const TileRow& tile(u32 col) {
        const u32 address = entry_address(g, col, row_px);
        const u16 entry = vram16(bus, address);
        const u32 bank = g.eight_bit ? 0
                         : highlight == CursorTakeover::None
                             ? entry >> 12
                             : game->shown_bank(bus, highlight, entry, address);
        const u32 key = (entry & 0x0FFFu) | (bank << 12);
        if (key != last_key) {
            last_key = key;
            colours = bg_entry_row(bus, g.char_base, entry, bank, row_px & 7, g.eight_bit, cache);
        }
        return colours;
    }

    // Map columns u .. u + (b - a) - 1, all inside the map, into out[a, b).
    void inside(std::span<u16> out, u64 a, u64 b, u32 u) {
        if (highlight != CursorTakeover::None) {
            inside_highlighted(out, a, b, u);
            return;
        }
        // The entries of one screen block's row lie side by side: read them
        // in order, a tile at a time, and decode a row only when the entry
        // changes.
        const u32 block_row = (row_px / 256) * (g.map_cols / 32);
        const u32 row_in_block = ((row_px & 255) / 8) * 32;
        while (a < b) {
            const u32 col = u >> 3;
            const u32 block_end = std::min<u32>((col / 32 + 1) * 32 * 8, static_cast<u32>(g.width));
            const u64 stop = std::min<u64>(b, a + (block_end - u));
            const u32 first = g.screen_base + ((col / 32 + block_row) * 1024 + row_in_block) * 2;
            ZOLVAK_ASSERT(first + 64 <= bus.vram.size(), "read past a console array");
            const u8* entries = bus.vram.data() + first;
            // A partial tile first, then whole tiles, then a partial tile.
            if ((u & 7) != 0) {
                const u64 count = std::min<u64>(8 - (u & 7), stop - a);
                put_texels(out, a, u & 7, texel_row(entries, u >> 3), count);
                a += count;
                u += static_cast<u32>(count);
            }
            const u64 tiles = (stop - a) / 8;
            whole_tiles(out.data() + a, tiles, entries, u >> 3);
            a += tiles * 8;
            u += static_cast<u32>(tiles * 8);
            if (a < stop) {
                const u64 count = stop - a;
                put_texels(out, a, 0, texel_row(entries, u >> 3), count);
                a += count;
                u += static_cast<u32>(count);
            }
        }
    }

    // The row of map column `col` of the screen block row at `entries`,
    // decoded only when the entry differs from the last one.
    const TileRow& texel_row(const u8* entries, u32 col) {
        const u16 entry = core::load_le16({entries, 64}, (col % 32) * 2);
        const u32 key = g.eight_bit ? entry & 0x0FFFu : entry;
        if (key != last_key) {
            last_key = key;
            colours = bg_entry_row(bus, g.char_base, entry, g.eight_bit ? 0 : entry >> 12,
                                   row_px & 7, g.eight_bit, cache);
        }
        return colours;
    }

    // `tiles` whole tiles from map column `col` on, all in the screen block
    // row at `entries`, into dst. The last entry and its row stay in locals
    // while the loop runs: stores into the line could alias the members.
    void whole_tiles(u16* dst, u64 tiles, const u8* entries, u32 col) {
        const bool eight_bit = g.eight_bit;
        u32 key_now = last_key;
        TileRow row = colours;
        ZOLVAK_ASSERT((col % 32) + tiles <= 32, "whole tiles past their screen block row");
        const u8* at = entries + (col % 32) * 2;
        for (u64 t = 0; t < tiles; ++t, at += 2) {
            // The console and every supported host are little-endian.
            static_assert(std::endian::native == std::endian::little);
            u16 entry;
            std::memcpy(&entry, at, sizeof entry);
            const u32 key = eight_bit ? entry & 0x0FFFu : entry;
            if (key != key_now) {
                key_now = key;
                row = bg_entry_row(bus, g.char_base, entry, eight_bit ? 0 : entry >> 12, row_px & 7,
                                   eight_bit, cache);
            }
            std::memcpy(dst + t * 8, row.data(), sizeof(TileRow));
        }
        last_key = key_now;
        colours = row;
    }

    // Texels tx.. of `row` into out[a, a + count).
    static void put_texels(std::span<u16> out, u64 a, u32 tx, const TileRow& row, u64 count) {
        u16* dst = out.data() + a;
        for (u64 i = 0; i < count; ++i) dst[i] = row[tx + i];
    }

    // As `inside`, with the bank-11 highlight of the mouse layer's map cursor.
    void inside_highlighted(std::span<u16> out, u64 a, u64 b, u32 u) {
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
    const bool cache = asset_cache_on(bus);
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

namespace {

// The widened view's rules for a layer's line, asked for margin columns,
// margin rows and shifted rows (a native line keeps the console's wrap).
// True when they drew or emptied the whole line.
bool wide_line_done(const core::Bus& bus, const PictureHooks* game, u32 n, s32 line,
                    std::span<u16> out, u64 margin, u64 width, u32 hofs, u32 vofs,
                    const TextGeometry& g, s64 y, bool world_bg0, WideRules& wide) {
    if (game && game->wide_rules(bus, n, line, out, margin, width, hofs, vofs, g.char_base, wide)) {
        return true;
    }
    const LineState& screen = bus.line;
    const bool outside_rows = y < 0 || y >= g.height;
    if (screen.rows_shifted && !world_bg0 && !wide.stage_like && outside_rows) {
        fill(out, width, kTransparent);
        return true;
    }
    if (wide.e == 1 && outside_rows) {
        fill(out, width, kTransparent);
        return true;
    }
    // Effect layers stay out of the margin rows.
    if (wide.effect && (line < 0 || line > 159)) {
        fill(out, width, kTransparent);
        return true;
    }
    return false;
}

// How the columns of a line read the map.
struct ColumnRule {
    u32 hofs = 0;
    u32 e = 0;                  // 0 wrap, 1 bounded, 2 clamped
    bool alt = false;           // margin columns read the map bounded
    bool margin_blank = false;  // margin columns stay empty whatever the map holds
};

// Columns [a, b), all of one kind (left margin, native picture or right
// margin), one map tile at a time.
void draw_run(MapLine& map, std::span<u16> out, u64 a, u64 b, u64 margin, const ColumnRule& r) {
    if (a >= b) return;
    const s64 x = static_cast<s64>(a) - static_cast<s64>(margin);
    const bool margin_col = margin != 0 && (x < 0 || x > 239);
    const s64 signed_hofs = r.hofs >= 256 ? static_cast<s64>(r.hofs) - 512 : r.hofs;
    if (margin_col && r.margin_blank) {
        std::fill(out.begin() + static_cast<std::ptrdiff_t>(a),
                  out.begin() + static_cast<std::ptrdiff_t>(b), kTransparent);
    } else if (r.alt && margin_col) {
        map.bounded(out, a, b, x + signed_hofs);
    } else if (r.e == 0) {
        map.wrapped(out, a, b, floor_mod(static_cast<s64>(r.hofs) + x, map.g.width));
    } else if (r.e == 2) {
        map.clamped(out, a, b, static_cast<s64>(r.hofs) + x);
    } else {
        map.bounded(out, a, b, static_cast<s64>(r.hofs) + x);
    }
}

// The interface pass leaves the cut rectangle's columns of its layer empty.
void blank_cut(const LineState& ls, u32 n, s32 line, std::span<u16> out, u64 margin, u64 width) {
    const bool cut = ls.ui_pass_active && ls.cut_bg && *ls.cut_bg == n && ls.cut_rect &&
                     line >= ls.cut_rect->y0 && line < ls.cut_rect->y1;
    if (!cut) return;
    const s64 lo = std::max<s64>(static_cast<s64>(margin) + ls.cut_rect->x0, 0);
    const s64 hi =
        std::min<s64>(static_cast<s64>(margin) + ls.cut_rect->x1, static_cast<s64>(width));
    if (lo < hi) {
        std::fill(out.begin() + lo, out.begin() + hi, kTransparent);
    }
}

// Edge extension of an unscrolled layer: the native edge pixels continue
// into the margins.
void extend_edges(const core::Bus& bus, const PictureHooks* game, u32 n, std::span<u16> out,
                  u64 margin, u64 width, bool world_bg0) {
    const bool extend = game ? game->edges_extend(bus, n, world_bg0) : n != 0 || !world_bg0;
    if (extend) {
        const u16 left = out[margin];
        const u16 right = out[margin + 239];
        if (left != kTransparent) std::fill(out.begin(), out.begin() + margin, left);
        if (right != kTransparent)
            std::fill(out.begin() + margin + 240, out.begin() + width, right);
    }
}

}  // namespace

void render_bg_line(const core::Bus& bus, u32 n, s32 line, std::span<u16> out, u64 margin,
                    u64 width, std::optional<ScrollOverride> scroll) {
    ZOLVAK_ASSERT(n <= 3, "BG index out of range");
    ZOLVAK_ASSERT(width <= kLineMax && out.size() >= width, "line wider than its buffer");
    const LineState& screen = bus.line;
    const bool cache = asset_cache_on(bus);
    const u16 cnt = bgcnt(bus, n);
    const PictureHooks* game = bus.game_hooks.picture;

    // The world picture ignores the scroll registers.
    if (n == 0 && game && game->world_picture(bus, line, out, margin, width, cache)) return;

    const TextGeometry g = text_geometry(cnt);
    const u32 hofs = scroll ? (scroll->hofs & 0x1FFu) : (bg_hofs(bus, n) & 0x1FFu);
    const u32 vofs = scroll ? (scroll->vofs & 0x1FFu) : (bg_vofs(bus, n) & 0x1FFu);
    const bool world_bg0 = n == 0 && screen.bg0_fills_frame;
    s64 y = static_cast<s64>(vofs) + line;

    WideRules wide;
    if ((margin != 0 || line < 0 || line > 159 || screen.rows_shifted) &&
        wide_line_done(bus, game, n, line, out, margin, width, hofs, vofs, g, y, world_bg0, wide)) {
        return;
    }
    // The map row.
    if (wide.e == 2) {
        y = std::clamp<s64>(y, 0, g.height - 1);
    } else if (wide.e == 0) {
        y = floor_mod(y, g.height);
    }
    const bool no_margin_bg = bus.switches.render.no_margin_backgrounds;

    MapLine map{bus,
                g,
                static_cast<u32>(y),
                game,
                n == 2 && game ? game->cursor_takeover(bus) : CursorTakeover::None,
                cache};
    const ColumnRule rule{hofs, wide.e, wide.alt,
                          wide.effect || (!world_bg0 && (wide.rows_cut || no_margin_bg ||
                                                         (wide.e == 0 && !wide.alt && hofs == 0)))};
    if (margin == 0) {
        draw_run(map, out, 0, width, margin, rule);
    } else {
        const u64 left = std::min(margin, width);
        const u64 right = std::min(margin + 240, width);
        draw_run(map, out, 0, left, margin, rule);
        draw_run(map, out, left, right, margin, rule);
        draw_run(map, out, right, width, margin, rule);
    }
    blank_cut(screen, n, line, out, margin, width);

    if (hofs == 0 && margin != 0 && !wide.alt && wide.e == 0 && !no_margin_bg && !wide.effect &&
        !wide.rows_cut && width >= margin + 240) {
        extend_edges(bus, game, n, out, margin, width, world_bg0);
    }

    // BG0 margins from the picture's edge strips.
    if (n == 0 && margin != 0 && line <= 159 && screen.bg0_edge_strips && width >= margin + 240 &&
        game) {
        game->bg0_strips(bus, line, out, margin, width);
    }

    // The curved panel screen continues into the margins.
    if (game) game->curved_bg(bus, n, line, out, margin, width);
}

void render_bg23_line(const core::Bus& bus, u32 n, s32 line, std::span<u16> out) {
    if (const PictureHooks* game = bus.game_hooks.picture) {
        game->bg23_line(bus, n, line, out);
        return;
    }
    const u64 margin = bus.margins().x;
    render_bg_line(bus, n, line, out, margin, 240 + 2 * margin, std::nullopt);
}

}  // namespace zolvak::ppu
