// The object (sprite) line renderer: the console's object rules at any width,
// the host sprites of the sprite patch merged into OAM order, and the
// widened view's rules for which sprites reach the margins and how each
// sprite is classed (world or interface) for the interface passes.
#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>

#include "core/oam.hpp"
#include "ppu/bus_view.hpp"
#include "ppu/numeric.hpp"
#include "ppu/obj_attrs.hpp"
#include "ppu/obj_lines.hpp"
#include "ppu/picture_hooks.hpp"
#include "ppu/ppu.hpp"
#include "ppu/switches.hpp"
#include "ppu/tiles.hpp"

namespace zolvak::ppu {

namespace {

constexpr u32 kObjPaletteBase = 256;
constexpr s32 kStatsPadding = 6;

struct Sprite {
    s32 owner = 0;
    s32 x = 0;
    s32 y = 0;
    ObjAttrs attrs;
    bool host = false;
    bool stats_stretched = false;
    bool stats_padding = false;
};

bool in_range(s64 v, s64 lo, s64 hi) {
    return v >= lo && v < hi;
}

struct Context {
    const core::Bus& bus;
    const LineState& screen;
    u16 dispcnt;
    s32 line;
    std::span<ObjPixel> obj;
    std::span<u8> obj_window;
    s64 margin;
    s64 width;
    bool widened;  // margin columns or margin rows
    bool cache;
    bool margin_ok;            // sprite pixels may reach the margins
    bool bitmap_mode;          // modes 3-5
    const PictureHooks* game;  // the game's picture rules, when a game attached
    bool rules;                // the game's sprite rules may act on this line
    LineFacts facts;
    u8 result = 0;
    s64 written_end = 0;  // columns past this one of the OBJ lines were not written
};

// Tile rows decoded during one call, by VRAM address, palette and depth:
// sprites that share tiles (a character's frames, a font) decode a row once
// per line. VRAM and the palette do not change during a call.
class RowCache {
public:
    static constexpr u32 kSlots = 64;

    // The slot for `key`; `fresh` tells whether it must be decoded.
    TileRow& slot(u32 key, bool& fresh) {
        const u32 at = (key ^ (key >> 9)) % kSlots;
        fresh = keys_[at] != key;
        keys_[at] = key;
        return colours_[at];
    }

private:
    // Only the keys start out set: a row is decoded before it is first read.
    std::array<u32, kSlots> keys_ = filled_keys();
    std::array<TileRow, kSlots> colours_;

    static constexpr std::array<u32, kSlots> filled_keys() {
        std::array<u32, kSlots> keys{};
        keys.fill(~0u);
        return keys;
    }
};

// The texels of one sprite, a tile row at a time. 0xFFFF is transparent.
class SpriteTexels {
    static constexpr TileRow kClearRow = {kTransparent, kTransparent, kTransparent, kTransparent,
                                          kTransparent, kTransparent, kTransparent, kTransparent};

public:
    SpriteTexels(const Context& c, RowCache& rows, const ObjAttrs& attrs, s32 w)
        : c_(c),
          rows_(rows),
          eight_((attrs.a0 & 0x2000) != 0),
          base_(attrs.a2 & 0x3FF),
          palette_(kObjPaletteBase + (eight_ ? 0u : (attrs.a2 >> 12) * 16u)) {
        const bool one_d = (c.dispcnt & kDispObj1D) != 0;
        stride_ = one_d ? static_cast<u32>(w / 8) * (eight_ ? 2 : 1) : 32;
    }

    u16 at(u32 tx, u32 ty) { return row(tx, ty)[tx & 7]; }

    // The eight texels of the tile row holding texel (tx, ty).
    const TileRow& row(u32 tx, u32 ty) {
        const u32 tile = base_ + (ty / 8) * stride_ + (tx / 8) * (eight_ ? 2 : 1);
        if (c_.bitmap_mode && tile < 512) return kClearRow;
        // Row addresses are below 0x20000, palettes below 0x200.
        const u32 at = eight_ ? kObjVramBase + ((tile * 32) & ~0x20u) + (ty & 7) * 8
                              : kObjVramBase + tile * 32 + (ty & 7) * 4;
        const u32 key = at | (palette_ << 18) | (eight_ ? 1u << 31 : 0);
        bool fresh = false;
        TileRow& colours = rows_.slot(key, fresh);
        if (fresh) decode(colours, tile, ty & 7);
        return colours;
    }

private:
    // Rows are 4- or 8-byte aligned, so a row lies wholly inside OBJ VRAM or
    // wholly past it.
    void decode(TileRow& out, u32 tile, u32 row) const {
        const core::Bus& bus = c_.bus;
        if (!eight_) {
            const u32 tile_at = kObjVramBase + tile * 32;
            if (c_.cache && tile_at + 32 <= kObjVramEnd) {
                out = asset_cache::with_cache(bus.vram, bus.palette, tile_at, false, palette_, row);
                return;
            }
            const u32 at = tile_at + row * 4;
            const u32 bits = at + 4 <= kObjVramEnd ? core::load_le32(bus.vram, at) : 0;
            for (u32 tx = 0; tx < 8; ++tx) {
                const u32 index = (bits >> (4 * tx)) & 0xF;
                out[tx] = index == 0 ? kTransparent : palette_at(bus, palette_ + index);
            }
            return;
        }
        const u32 tile_at = kObjVramBase + ((tile * 32) & ~0x20u);
        if (c_.cache && tile_at + 64 <= kObjVramEnd) {
            out = asset_cache::with_cache(bus.vram, bus.palette, tile_at, true, palette_, row);
            return;
        }
        const u32 at = tile_at + row * 8;
        for (u32 tx = 0; tx < 8; ++tx) {
            const u32 index = at + 8 <= kObjVramEnd ? bus.vram[at + tx] : 0;
            out[tx] = index == 0 ? kTransparent : palette_at(bus, palette_ + index);
        }
    }

    const Context& c_;
    RowCache& rows_;
    bool eight_;
    u32 base_;
    u32 palette_;
    u32 stride_ = 32;
};

// Writes a sprite's texels into the OBJ line: an OBJ-window sprite marks the
// window line only; otherwise a column is taken when it is empty or holds a
// sprite of lower priority (a greater number), so that earlier sprites keep
// it on equal priority.
struct Writer {
    Context& c;
    s32 owner;
    u8 priority;
    u32 obj_mode;  // attr0 bits 10-11

    void operator()(s64 col, u16 colour) const {
        if (colour == kTransparent) return;
        const std::size_t at = static_cast<std::size_t>(col);
        c.written_end = std::max(c.written_end, col + 1);
        if (obj_mode == 2) {
            c.obj_window[at] = 1;
            return;
        }
        ObjPixel& px = c.obj[at];
        // Empty entries have priority 255, above any sprite's.
        if (px.priority > priority) {
            px.owner = owner;
            px.colour = colour;
            px.priority = priority;
            px.semi = obj_mode == 1 ? 1 : 0;
            if (px.semi) c.result = 1;
        }
    }

    // Columns [col, col + n) from texels[0, n).
    void run(s64 col, const u16* texels, s64 n) const {
        if (obj_mode == 2) {
            run_as<true>(col, texels, n);
        } else {
            run_as<false>(col, texels, n);
        }
    }

private:
    template <bool kWindow>
    void run_as(s64 col, const u16* texels, s64 n) const {
        const std::size_t at = static_cast<std::size_t>(col);
        const u8 semi = obj_mode == 1 ? 1 : 0;
        bool wrote = false;
        if constexpr (kWindow) {
            u8* window = c.obj_window.data() + at;
            for (s64 i = 0; i < n; ++i) {
                if (texels[i] != kTransparent) window[i] = 1;
            }
        } else {
            // An entry is stored as one word: the sprite's fields with the
            // colour put in its place. The fields are copied into locals, which
            // the stores into the line cannot alias.
            static_assert(sizeof(ObjPixel) == sizeof(u64) &&
                          std::endian::native == std::endian::little);
            const u8 prio = priority;
            const u64 stamp = std::bit_cast<u64>(ObjPixel{owner, 0, prio, semi});
            constexpr u32 kColourShift = offsetof(ObjPixel, colour) * 8;
            ObjPixel* obj = c.obj.data() + at;
            // Runs are mostly a tile or two long: unrolled, the loop's own
            // count and branch weigh less against its few instructions.
#pragma GCC unroll 4
            for (s64 i = 0; i < n; ++i) {
                const u16 colour = texels[i];
                if (colour == kTransparent || obj[i].priority <= prio) continue;
                const u64 entry = stamp | (u64{colour} << kColourShift);
                std::memcpy(static_cast<void*>(&obj[i]), &entry, sizeof entry);
                wrote = true;
            }
        }
        if (semi && wrote) c.result = 1;
        if (kWindow || wrote) c.written_end = std::max(c.written_end, col + n);
    }
};

bool in_rows(s64 line, s64 y, s64 box) {
    return in_range(line, y, y + box);
}

// The columns and rows of the sprite's box that one line draws.
struct Span {
    s64 first = 0;  // line columns [first, last)
    s64 last = 0;
    bool sky = false;
    s32 sky_row = 0;  // row within the box (sky mapping)
};

// A sprite as the pixel loops see it: its size, its box (twice the size for
// double-size affine sprites) and its flips.
struct Shape {
    s32 w = 0;
    s32 h = 0;
    s32 bw = 0;
    s32 bh = 0;
    bool affine = false;
    bool eight = false;
    bool hflip = false;
    bool vflip = false;
    bool stats = false;                  // a stretched stats box
    s16 pa = 0, pb = 0, pc = 0, pd = 0;  // affine parameters

    Shape(const Sprite& s, bool capture) {
        const u32 mode_bits = (s.attrs.a0 >> 8) & 3;
        w = s.attrs.width();
        h = s.attrs.height();
        affine = (mode_bits & 1) != 0;
        bw = mode_bits == 3 ? 2 * w : w;
        bh = mode_bits == 3 ? 2 * h : h;
        eight = (s.attrs.a0 & 0x2000) != 0;
        hflip = !affine && (s.attrs.a1 & 0x1000);
        vflip = !affine && (s.attrs.a1 & 0x2000);
        stats = s.host && s.stats_stretched && !eight && !affine && !capture;
    }
};

// The game's rules for one sprite, after its position is known: where its
// interface sprites are placed, which sprites are left to other layers, and
// the classes a capture or the interface pass draws. False when the sprite
// is not drawn.
bool game_keeps(Context& c, Sprite& s, const Shape& shape, Classes& k) {
    PlacedSprite placed{s.attrs, s.x, s.y, shape.w, shape.h, s.host};
    const bool kept = c.game->sprite_keeps(c.facts, c.line, placed, shape.bh, k);
    s.x = placed.x;
    s.y = placed.y;
    return kept;
}

// The line columns the sprite covers; false when the line misses it. In the
// interface pass a world sprite may go through the zoom camera's mapping.
bool line_span(const Context& c, const Sprite& s, const Shape& shape, const Classes& k,
               Span& span) {
    const LineState& st = c.screen;
    if (st.ui_pass_active && !st.ui_layer && k.world && st.sky) {
        const SkyLayer& sky = *st.sky;
        const double scale = sky.scale;
        const s64 row =
            s64{floor_i32((static_cast<double>(sky.wide_y) + c.line - sky.y_offset) / scale)} - s.y;
        if (row < 0 || row >= shape.bh) return false;
        span.sky = true;
        span.sky_row = static_cast<s32>(row);
        span.first = std::max<s64>(0, ceil_i32(s.x * scale + sky.x_offset));
        span.last = std::min<s64>(
            c.width, ceil_i32((static_cast<double>(s.x) + shape.bw) * scale + sky.x_offset));
        return true;
    }
    if (!in_rows(c.line, s.y, shape.bh)) return false;
    s64 first = s.x;
    s64 end = static_cast<s64>(s.x) + shape.bw;
    if (shape.stats) {
        const s32 padding = s.stats_padding ? kStatsPadding : 0;
        if (!shape.hflip) {
            first = static_cast<s64>(s.x) - padding;
            end = std::max<s64>(c.width - c.margin, end);
        } else {
            first = -c.margin;
            end = static_cast<s64>(s.x) + shape.w + padding;
        }
    }
    span.first = std::max<s64>(first + c.margin, 0);
    span.last = std::min<s64>(end + c.margin, c.width);
    return true;
}

// Sprites whose palette bank is blank are parked by the game.
bool blank_bank(const Context& c, const ObjAttrs& attrs) {
    const u32 bank = attrs.a2 >> 12;
    for (u32 i = 1; i < 16; ++i) {
        if (le16(c.bus.palette, (kObjPaletteBase + bank * 16 + i) * 2) != 0) return false;
    }
    return true;
}

// One row of a plain sprite: one texture row, a tile at a time, columns
// straight or mirrored. Line columns [lo, hi) with the box at native x `x`.
void paint_plain(const Context& c, SpriteTexels& texels, const Writer& put, const Shape& shape,
                 s32 row_in_box, s64 x, s64 lo, s64 hi) {
    if (!c.margin_ok) {
        lo = std::max<s64>(lo, c.margin);
        hi = std::min<s64>(hi, c.margin + 240);
    }
    if (lo >= hi) return;
    const u32 ty = static_cast<u32>(shape.vflip ? shape.h - 1 - row_in_box : row_in_box);
    const s64 origin = c.margin + x;
    // Box columns [box_lo, box_hi): the caller's span lies inside the box.
    const s64 box_lo = lo - origin;
    const s64 box_hi = hi - origin;
    ZOLVAK_ASSERT(box_lo >= 0 && box_hi <= shape.w, "sprite span outside its box");
    // The tile rows that cover those columns, in line order: a mirrored
    // sprite's box tile at t shows the row holding texel w - 1 - t reversed.
    constexpr std::size_t kMaxWidth = 64;
    std::array<u16, kMaxWidth> line;
    const s64 first_tile = box_lo & ~s64{7};
    ZOLVAK_ASSERT(box_hi - first_tile <= static_cast<s64>(kMaxWidth), "sprite wider than 64");
    u16* dst = line.data();
    for (s64 t = first_tile; t < box_hi; t += 8, dst += 8) {
        if (shape.hflip) {
            const TileRow& row = texels.row(static_cast<u32>(shape.w - 1 - t), ty);
            for (u32 k = 0; k < 8; ++k) dst[k] = row[7 - k];
        } else {
            std::memcpy(dst, texels.row(static_cast<u32>(t), ty).data(), sizeof(TileRow));
        }
    }
    put.run(lo, line.data() + (box_lo - first_tile), hi - lo);
}

// Any other sprite row (affine, zoom-mapped or a stretched stats box), a
// column at a time.
void paint_columns(const Context& c, SpriteTexels& texels, const Writer& put, const Shape& shape,
                   const SkyLayer* sky, s32 row_in_box, s64 x, s64 lo, s64 hi) {
    for (s64 col = lo; col < hi; ++col) {
        const s64 native_x = col - c.margin;
        if ((native_x < 0 || native_x > 239) && !c.margin_ok) continue;
        // Column within the bounding box.
        s64 box_col;
        if (sky) {
            box_col = s64{floor_i32((static_cast<double>(col) - sky->x_offset) / sky->scale)} - x;
            if (box_col < 0 || box_col >= shape.bw) continue;
        } else {
            box_col = native_x - x;
        }
        s32 tx;
        s32 ty;
        if (shape.affine) {
            const s64 dx = box_col - shape.bw / 2;
            const s64 dy = row_in_box - shape.bh / 2;
            tx = static_cast<s32>(((shape.pa * dx + shape.pb * dy) >> 8) + shape.w / 2);
            ty = static_cast<s32>(((shape.pc * dx + shape.pd * dy) >> 8) + shape.h / 2);
            if (tx < 0 || tx >= shape.w || ty < 0 || ty >= shape.h) continue;
        } else {
            if (box_col < 0 || box_col >= shape.w) {
                // Stretched stats box: the middle column in the widened view.
                tx = c.margin != 0 ? shape.w / 2 : (box_col < 0 ? 0 : shape.w - 1);
            } else {
                tx = static_cast<s32>(shape.hflip ? shape.w - 1 - box_col : box_col);
            }
            ty = shape.vflip ? shape.h - 1 - row_in_box : row_in_box;
        }
        put(col, texels.at(static_cast<u32>(tx), static_cast<u32>(ty)));
    }
}

// The sprite's pixels on the line. The console shows an OAM x of 256 or
// more at x - 512, across the left edge; a margin wide enough keeps such a
// sprite in the right margin, and its part inside the native picture is
// drawn at the console's place as well, so that the native picture does
// not change with the widening.
void paint_sprite(Context& c, RowCache& rows, const Sprite& s, Shape& shape, const Span& span,
                  u32 oam_index) {
    const LineState& st = c.screen;
    if (shape.affine) {
        const u32 group = (s.attrs.a1 >> 9) & 0x1F;
        shape.pa = static_cast<s16>(oam16(c.bus, group * 32 + 6));
        shape.pb = static_cast<s16>(oam16(c.bus, group * 32 + 14));
        shape.pc = static_cast<s16>(oam16(c.bus, group * 32 + 22));
        shape.pd = static_cast<s16>(oam16(c.bus, group * 32 + 30));
    }
    const s32 owner = s.host ? s.owner
                             : static_cast<s32>(oam_index < kOamEntries && c.game != nullptr
                                                    ? c.game->owner_tag(c.bus, oam_index)
                                                    : 0);
    const u8 priority = static_cast<u8>((s.attrs.a2 >> 10) & 3);
    const Writer put{c, owner, priority, static_cast<u32>((s.attrs.a0 >> 10) & 3)};
    SpriteTexels texels(c, rows, s.attrs, shape.w);
    const s32 row_in_box = span.sky ? span.sky_row : c.line - s.y;
    const SkyLayer* sky = span.sky ? &*st.sky : nullptr;
    const bool plain = !shape.affine && !sky && !shape.stats;
    auto paint_at = [&](s64 x, s64 lo, s64 hi) {
        if (plain) {
            paint_plain(c, texels, put, shape, row_in_box, x, lo, hi);
        } else {
            paint_columns(c, texels, put, shape, sky, row_in_box, x, lo, hi);
        }
    };
    paint_at(s.x, span.first, span.last);
    const s64 console_x = static_cast<s64>(s.x) - 512;
    if (!s.host && !st.obj_capture && !sky && !shape.stats && s.x >= 256 &&
        console_x + shape.bw > 0) {
        paint_at(console_x, c.margin,
                 std::min<s64>(c.margin + console_x + shape.bw, c.margin + 240));
    }
}

void draw_sprite(Context& c, RowCache& rows, Sprite s, u32 oam_index) {
    const LineState& st = c.screen;
    if (c.rules && c.game->parked_placeholder(c.bus, c.widened,
                                              PlacedSprite{s.attrs, s.x, s.y, s.attrs.width(),
                                                           s.attrs.height(), s.host})) {
        return;
    }
    if (s.attrs.disabled() || !s.attrs.drawable()) return;
    Shape shape(s, st.obj_capture != 0);
    // Sprites past the right edge of the line come in from the left.
    if (!s.host) {
        s.x = s.attrs.a1 & 0x1FF;
        s.y = s.attrs.a0 & 0xFF;
        if (s.x >= (st.obj_capture ? 256 : c.margin + 240)) s.x -= 512;
        if (s.y >= 160) s.y -= 256;
    }
    Classes k;
    if (c.rules && !game_keeps(c, s, shape, k)) return;
    Span span;
    if (!line_span(c, s, shape, k, span)) return;
    if (c.margin != 0 && !shape.eight && blank_bank(c, s.attrs)) return;
    paint_sprite(c, rows, s, shape, span, oam_index);
}
}  // namespace

namespace {

// The OAM entries the line draws: every entry while the interface pass may
// map sprites through the zoom camera or a capture places them its own
// way; otherwise those whose rows at the console's position cross the line.
OamSet entries_of_line(const core::Bus& bus, s32 line) {
    const LineState& st = bus.line;
    const bool vertical_first = !st.obj_capture && (!st.ui_pass_active || !st.sky || st.ui_layer);
    if (!vertical_first) return OamSet::all();
    static thread_local ObjLineIndex index;
    return index.entries(bus.oam, line);
}

Sprite host_sprite(const HostSprite& hs) {
    Sprite s;
    s.owner = static_cast<s32>(hs.owner);
    s.x = hs.x;
    s.y = hs.y;
    s.attrs = ObjAttrs{hs.attrs[0], hs.attrs[1], hs.attrs[2]};
    s.host = true;
    s.stats_stretched = hs.stats_background != 0 && hs.stats_stretched != 0;
    s.stats_padding = hs.stats_background != 0 && hs.stats_inner_padding != 0;
    return s;
}

}  // namespace

namespace {

struct LineResult {
    u8 semi = 0;
    u64 written_end = 0;
};

LineResult draw_obj_line(const core::Bus& bus, u16 disp, s32 line, std::span<ObjPixel> obj,
                         std::span<u8> obj_window, u64 margin, u64 width) {
    ZOLVAK_ASSERT(width <= kLineMax && obj.size() >= width && obj_window.size() >= width,
                  "line wider than its buffer");
    const LineState& st = bus.line;
    const bool widened = margin != 0 || bus.margins().y != 0;
    const PictureHooks* game = bus.game_hooks.picture;
    const bool margin_ok =
        !(game && game->sprites_native(bus)) && !bus.switches.render.no_margin_sprites;
    const u32 mode = display_mode(disp);
    const bool rules = game && game->sprite_rules_apply(bus);
    Context c{bus,
              st,
              disp,
              line,
              obj,
              obj_window,
              static_cast<s64>(margin),
              static_cast<s64>(width),
              widened,
              asset_cache_on(bus),
              margin_ok,
              mode >= 3 && mode <= 5,
              game,
              rules,
              rules ? game->line_facts(bus) : LineFacts{bus, bus.line, std::nullopt},
              0};
    RowCache rows;

    // Host sprites of an entry's slot and earlier come before it; one that
    // replaces the entry is drawn in its place. Entries that draw nothing
    // on the line are passed over without changing that order.
    const std::vector<HostSprite>* host_list = game != nullptr ? game->host_sprites(bus) : nullptr;
    const bool use_hosts = !st.obj_capture && host_list != nullptr && widened;
    const std::size_t hosts = use_hosts ? host_list->size() : 0;
    std::size_t h = 0;
    const OamSet set = entries_of_line(bus, line);
    for (u32 word = 0; word < set.words.size(); ++word) {
        for (u64 bits = set.words[word]; bits != 0; bits &= bits - 1) {
            const u32 index = word * 64 + static_cast<u32>(std::countr_zero(bits));
            bool replaced = false;
            for (; h < hosts && (*host_list)[h].slot <= index; ++h) {
                const HostSprite& hs = (*host_list)[h];
                draw_sprite(c, rows, host_sprite(hs), static_cast<u32>(kOamEntries));
                replaced = hs.replaces && hs.slot == index;
            }
            if (!replaced) draw_sprite(c, rows, Sprite{.attrs = ObjAttrs::at(bus, index)}, index);
        }
    }
    for (; h < hosts; ++h) {
        draw_sprite(c, rows, host_sprite((*host_list)[h]), static_cast<u32>(kOamEntries));
    }
    return LineResult{c.result, static_cast<u64>(c.written_end)};
}

}  // namespace

u8 render_obj_line(const core::Bus& bus, u16 disp, s32 line, std::span<ObjPixel> obj,
                   std::span<u8> obj_window, u64 margin, u64 width) {
    return draw_obj_line(bus, disp, line, obj, obj_window, margin, width).semi;
}

void render_obj_layers(const core::Bus& bus, u16 disp, s32 line, LineLayers& layers, u64 margin,
                       u64 width) {
    const LineResult r =
        draw_obj_line(bus, disp, line, layers.obj, layers.obj_window, margin, width);
    layers.semi_drawn = r.semi;
    layers.obj_used = std::max(layers.obj_used, r.written_end);
}

}  // namespace zolvak::ppu
