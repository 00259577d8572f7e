// The object (sprite) line renderer: the console's object rules at any width,
// the host sprites of the sprite patch merged into OAM order, and the
// widened view's rules for which sprites reach the margins and how each
// sprite is classed (world or interface) for the interface passes.
#include <algorithm>

#include "core/oam.hpp"
#include "ppu/bus_view.hpp"
#include "ppu/layers.hpp"
#include "ppu/numeric.hpp"
#include "ppu/obj_attrs.hpp"
#include "ppu/ppu.hpp"
#include "ppu/qorv_obj_rules.hpp"
#include "ppu/switches.hpp"
#include "ppu/tiles.hpp"

namespace zolvak::ppu {

namespace {

constexpr u32 kObjPaletteBase = 256;
constexpr u32 kNoMarginHandler = 0x08072929;  // screen handler that keeps sprites native
constexpr s32 kStatsPadding = 6;
constexpr u32 kStatsTile = 520;

struct Sprite {
    s32 owner = 0;
    s32 x = 0;
    s32 y = 0;
    ObjAttrs attrs;
    bool host = false;
    bool stats_background = false;
    bool stats_padding = false;
};

bool in_range(s64 v, s64 lo, s64 hi) {
    return v >= lo && v < hi;
}

struct Context {
    const core::Bus& bus;
    const ScreenState& screen;
    u16 dispcnt;
    s32 line;
    std::span<ObjPixel> obj;
    std::span<u8> obj_window;
    s64 margin;
    s64 width;
    bool widened;  // margin or WIDE_Y non-zero
    bool cache;
    bool margin_ok;    // sprite pixels may reach the margins
    bool bitmap_mode;  // modes 3-5
    qorv_obj::LineFacts facts;
    u8 result = 0;
};

// The texels of one sprite, a tile row at a time: the eight colours of the
// row last asked for are kept, so a line decodes each tile row it crosses
// once. 0xFFFF is transparent.
class SpriteTexels {
    static constexpr TileRow kClearRow = {kTransparent, kTransparent, kTransparent, kTransparent,
                                          kTransparent, kTransparent, kTransparent, kTransparent};

public:
    SpriteTexels(const Context& c, const ObjAttrs& attrs, s32 w)
        : c_(c),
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
        const u32 row = ty & 7;
        if (tile != tile_ || row != row_) {
            tile_ = tile;
            row_ = row;
            decode();
        }
        return colours_;
    }

private:
    // Rows are 4- or 8-byte aligned, so a row lies wholly inside OBJ VRAM or
    // wholly past it.
    void decode() {
        const core::Bus& bus = c_.bus;
        if (!eight_) {
            const u32 tile_at = kObjVramBase + tile_ * 32;
            if (c_.cache && tile_at + 32 <= kObjVramEnd) {
                colours_ =
                    asset_cache::with_cache(bus.vram, bus.palette, tile_at, false, palette_, row_);
                return;
            }
            const u32 at = tile_at + row_ * 4;
            const u32 bits = at + 4 <= kObjVramEnd ? core::load_le32(bus.vram, at) : 0;
            for (u32 tx = 0; tx < 8; ++tx) {
                const u32 index = (bits >> (4 * tx)) & 0xF;
                colours_[tx] = index == 0 ? kTransparent : palette_at(bus, palette_ + index);
            }
            return;
        }
        const u32 tile_at = kObjVramBase + ((tile_ * 32) & ~0x20u);
        if (c_.cache && tile_at + 64 <= kObjVramEnd) {
            colours_ =
                asset_cache::with_cache(bus.vram, bus.palette, tile_at, true, palette_, row_);
            return;
        }
        const u32 at = tile_at + row_ * 8;
        for (u32 tx = 0; tx < 8; ++tx) {
            const u32 index = at + 8 <= kObjVramEnd ? bus.vram[at + tx] : 0;
            colours_[tx] = index == 0 ? kTransparent : palette_at(bus, palette_ + index);
        }
    }

    const Context& c_;
    bool eight_;
    u32 base_;
    u32 palette_;
    u32 stride_ = 32;
    u32 tile_ = ~0u;
    u32 row_ = ~0u;
    TileRow colours_{};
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
        if (obj_mode == 2) {
            c.obj_window[at] = 1;
            return;
        }
        ObjPixel& px = c.obj[at];
        if (px.empty() || px.priority > priority) {
            px.owner = owner;
            px.colour = colour;
            px.priority = priority;
            px.semi = obj_mode == 1 ? 1 : 0;
            if (px.semi) c.result = 1;
        }
    }
};

// Whether OAM entry `index`, drawn at its console position, has a row on
// `line`: hidden entries and the unused shape have none; double-size affine
// sprites twice their height.
bool crosses_line(const core::Bus& bus, u32 index, s32 line) {
    static_assert(core::kOamSize >= kOamEntries * core::kOamEntryBytes);
    const u32 at = (index % kOamEntries) * core::kOamEntryBytes;
    const ObjAttrs a{core::load_le16(bus.oam, at), core::load_le16(bus.oam, at + 2), 0};
    if (a.disabled() || !a.drawable()) return false;
    const s32 y = a.y();
    const s32 box = ((a.a0 >> 8) & 3) == 3 ? 2 * a.height() : a.height();
    return line >= y && line < y + box;
}

// The columns and rows of the sprite's box that one line draws.
struct Span {
    s64 first = 0;  // line columns [first, last)
    s64 last = 0;
    bool sky = false;
    s32 sky_row = 0;  // row within the box (sky mapping)
};

void draw_sprite(Context& c, const Sprite& in, u32 oam_index) {
    const ScreenState& st = c.screen;
    Sprite s = in;
    const u32 mode_bits = (s.attrs.a0 >> 8) & 3;
    qorv_obj::PlacedSprite placed{s.attrs, s.x, s.y, s.attrs.width(), s.attrs.height(), s.host};
    if (qorv_obj::parked_placeholder(c.bus, c.widened, placed)) return;
    if (s.attrs.disabled() || !s.attrs.drawable()) return;
    const s32 w = s.attrs.width();
    const s32 h = s.attrs.height();
    // Double-size affine sprites draw into a box twice as large.
    const bool affine = (mode_bits & 1) != 0;
    const s32 bw = mode_bits == 3 ? 2 * w : w;
    const s32 bh = mode_bits == 3 ? 2 * h : h;
    const bool eight = (s.attrs.a0 & 0x2000) != 0;
    const u32 tile = s.attrs.a2 & 0x3FF;
    const u32 bank = s.attrs.a2 >> 12;
    const u32 prio = (s.attrs.a2 >> 10) & 3;
    // Sprites past the right edge of the line come in from the left.
    if (!s.host) {
        placed.x = s.attrs.a1 & 0x1FF;
        placed.y = s.attrs.a0 & 0xFF;
        if (placed.x >= (st.obj_capture ? 256 : c.margin + 240)) placed.x -= 512;
        if (placed.y >= 160) placed.y -= 256;
    }
    qorv_obj::place_interface(st, placed);
    s.x = placed.x;
    s.y = placed.y;
    if (qorv_obj::in_hud_planes(c.bus, st, s.attrs)) return;
    // Vertical test; the interface pass tests later, after the classes that
    // it leaves out.
    if (!st.ui_pass_active && !in_range(c.line, s.y, static_cast<s64>(s.y) + bh)) return;
    if (qorv_obj::left_out(c.facts, placed)) return;
    // The classes matter only to the captures and the interface pass.
    qorv_obj::Classes k;
    if (st.obj_capture || st.ui_pass_active) {
        k = qorv_obj::classify(c.facts, placed);
        if (st.obj_capture && !qorv_obj::capture_keeps(st, k, s.attrs)) return;
        if (st.ui_pass_active && !qorv_obj::interface_pass_keeps(c.facts, k, placed)) return;
    }
    // Vertical test of the interface pass, or the zoom camera's mapping.
    Span span;
    const bool stats =
        s.host && s.stats_background && tile == kStatsTile && !eight && !affine && !st.obj_capture;
    if (st.ui_pass_active) {
        if (!st.ui_layer && k.world && st.sky) {
            const SkyLayer& sky = *st.sky;
            const double scale = sky.scale;
            const s64 row =
                s64{floor_i32((static_cast<double>(sky.wide_y) + c.line - sky.y_offset) / scale)} -
                s.y;
            if (row < 0 || row >= bh) return;
            span.sky = true;
            span.sky_row = static_cast<s32>(row);
            span.first = std::max<s64>(0, ceil_i32(s.x * scale + sky.x_offset));
            span.last = std::min<s64>(
                c.width, ceil_i32((static_cast<double>(s.x) + bw) * scale + sky.x_offset));
        } else if (!in_range(c.line, s.y, static_cast<s64>(s.y) + bh)) {
            return;
        }
    }
    // Sprites whose palette bank is blank are parked by the game.
    if (c.margin != 0 && !eight) {
        bool blank = true;
        for (u32 i = 1; i < 16 && blank; ++i) {
            blank = le16(c.bus.palette, (kObjPaletteBase + bank * 16 + i) * 2) == 0;
        }
        if (blank) return;
    }

    const s32 padding = s.stats_padding ? kStatsPadding : 0;
    const bool hflip = !affine && (s.attrs.a1 & 0x1000);
    const bool vflip = !affine && (s.attrs.a1 & 0x2000);
    if (!span.sky) {
        s64 first = s.x;
        s64 end = static_cast<s64>(s.x) + bw;
        if (stats) {
            if (!hflip) {
                first = static_cast<s64>(s.x) - padding;
                end = std::max<s64>(c.width - c.margin, end);
            } else {
                first = -c.margin;
                end = static_cast<s64>(s.x) + w + padding;
            }
        }
        span.first = std::max<s64>(first + c.margin, 0);
        span.last = std::min<s64>(end + c.margin, c.width);
    }

    s16 pa = 0, pb = 0, pc = 0, pd = 0;
    if (affine) {
        const u32 group = (s.attrs.a1 >> 9) & 0x1F;
        pa = static_cast<s16>(oam16(c.bus, group * 32 + 6));
        pb = static_cast<s16>(oam16(c.bus, group * 32 + 14));
        pc = static_cast<s16>(oam16(c.bus, group * 32 + 22));
        pd = static_cast<s16>(oam16(c.bus, group * 32 + 30));
    }
    const u32 obj_mode = (s.attrs.a0 >> 10) & 3;
    const s32 owner =
        s.host ? s.owner
               : static_cast<s32>(oam_index < kOamEntries ? c.bus.sprite_patch.owner_tags[oam_index]
                                                          : 0);
    const s32 row_in_box = span.sky ? span.sky_row : c.line - s.y;
    const SkyLayer* sky = span.sky ? &*st.sky : nullptr;
    SpriteTexels texels(c, s.attrs, w);
    const Writer put{c, owner, static_cast<u8>(prio), obj_mode};
    // Line columns [lo, hi) of the sprite with its box at native x `x`.
    auto draw_at = [&](s64 x, s64 lo, s64 hi) {
        if (!affine && !sky && !stats) {
            // A plain sprite row: one texture row, columns straight or mirrored.
            if (!c.margin_ok) {
                lo = std::max<s64>(lo, c.margin);
                hi = std::min<s64>(hi, c.margin + 240);
            }
            const u32 ty = static_cast<u32>(vflip ? h - 1 - row_in_box : row_in_box);
            const s64 origin = c.margin + x;
            // A tile of the row at a time: box columns [b, b + n) of one tile.
            for (s64 col = lo; col < hi;) {
                const s64 box_col = col - origin;
                const s64 n = std::min<s64>(8 - (box_col & 7), hi - col);
                const TileRow& row =
                    texels.row(static_cast<u32>(hflip ? w - 1 - box_col : box_col), ty);
                const u32 first = static_cast<u32>(box_col & 7);
                for (s64 i = 0; i < n; ++i) {
                    const u32 k = first + static_cast<u32>(i);
                    put(col + i, row[hflip ? 7 - k : k]);
                }
                col += n;
            }
            return;
        }
        for (s64 col = lo; col < hi; ++col) {
            const s64 native_x = col - c.margin;
            if ((native_x < 0 || native_x > 239) && !c.margin_ok) continue;
            // Column within the bounding box.
            s64 box_col;
            if (sky) {
                box_col =
                    s64{floor_i32((static_cast<double>(col) - sky->x_offset) / sky->scale)} - x;
                if (box_col < 0 || box_col >= bw) continue;
            } else {
                box_col = native_x - x;
            }
            s32 tx;
            s32 ty;
            if (affine) {
                const s64 dx = box_col - bw / 2;
                const s64 dy = row_in_box - bh / 2;
                tx = static_cast<s32>(((pa * dx + pb * dy) >> 8) + w / 2);
                ty = static_cast<s32>(((pc * dx + pd * dy) >> 8) + h / 2);
                if (tx < 0 || tx >= w || ty < 0 || ty >= h) continue;
            } else {
                if (box_col < 0 || box_col >= w) {
                    // Stretched stats box: the middle column in the widened view.
                    tx = c.margin != 0 ? w / 2 : (box_col < 0 ? 0 : w - 1);
                } else {
                    tx = static_cast<s32>(hflip ? w - 1 - box_col : box_col);
                }
                ty = vflip ? h - 1 - row_in_box : row_in_box;
            }
            put(col, texels.at(static_cast<u32>(tx), static_cast<u32>(ty)));
        }
    };
    draw_at(s.x, span.first, span.last);
    // The console shows an OAM x of 256 or more at x - 512, across the left
    // edge. A margin wide enough keeps such a sprite in the right margin;
    // its part inside the native picture is drawn at the console's place as
    // well, so that the native picture does not change with the widening.
    const s64 console_x = static_cast<s64>(s.x) - 512;
    if (!s.host && !st.obj_capture && !sky && !stats && s.x >= 256 && console_x + bw > 0) {
        draw_at(console_x, c.margin, std::min<s64>(c.margin + console_x + bw, c.margin + 240));
    }
}

}  // namespace

u8 render_obj_line(const core::Bus& bus, u16 disp, s32 line, std::span<ObjPixel> obj,
                   std::span<u8> obj_window, u64 margin, u64 width) {
    ZOLVAK_ASSERT(width <= kLineMax && obj.size() >= width && obj_window.size() >= width,
                  "line wider than its buffer");
    const ScreenState& st = bus.screen;
    const bool widened = margin != 0 || WIDE_Y.load(std::memory_order_relaxed) != 0;
    const WideDebug debug = wide_debug();
    const bool margin_ok =
        (movement_release(bus) != 1 || iwram32(bus, kScreenHandlerWord) != kNoMarginHandler) &&
        !debug.no_sprites;
    const u32 mode = display_mode(disp);
    Context c{bus,
              st,
              disp,
              line,
              obj,
              obj_window,
              static_cast<s64>(margin),
              static_cast<s64>(width),
              widened,
              asset_cache_on(),
              margin_ok,
              mode >= 3 && mode <= 5,
              qorv_obj::line_facts(bus),
              0};

    // Outside the captures an OAM entry is tested at the console's position,
    // unless the interface pass may draw it through the zoom camera's
    // mapping; then the vertical test can come before all else.
    const bool vertical_first = !st.obj_capture && (!st.ui_pass_active || !st.sky || st.ui_layer);
    const auto& host_list = bus.sprite_patch.host_list;
    const bool use_hosts = !st.obj_capture && host_list && widened;
    std::size_t h = 0;
    auto draw_host = [&](const HostSprite& hs) {
        Sprite s;
        s.owner = static_cast<s32>(hs.owner);
        s.x = hs.x;
        s.y = hs.y;
        s.attrs = ObjAttrs{hs.attrs[0], hs.attrs[1], hs.attrs[2]};
        s.host = true;
        s.stats_background = hs.stats_background != 0;
        s.stats_padding = s.stats_background && hs.stats_inner_padding != 0;
        draw_sprite(c, s, static_cast<u32>(kOamEntries));
    };
    for (u32 index = 0; index < kOamEntries; ++index) {
        // Host sprites of this slot and earlier come first; one that
        // replaces this entry is drawn in its place.
        bool replaced = false;
        if (use_hosts) {
            while (h < host_list->size() && (*host_list)[h].slot <= index) {
                const HostSprite& hs = (*host_list)[h];
                draw_host(hs);
                replaced = hs.replaces && hs.slot == index;
                ++h;
            }
        }
        if (replaced) continue;
        if (vertical_first && !crosses_line(bus, index, line)) continue;
        Sprite s;
        s.attrs = ObjAttrs::at(bus, index);
        draw_sprite(c, s, index);
    }
    if (use_hosts) {
        for (; h < host_list->size(); ++h) draw_host((*host_list)[h]);
    }
    return c.result;
}

}  // namespace zolvak::ppu
