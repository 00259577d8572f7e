// The game's rules of the text BG renderer: its full-screen world picture,
// the edge strips of the three-layer screen, the battle map's highlight
// under the mouse layer's map cursor, and how each kind of layer continues
// into the widened view's margins.
#include "game/qorv_bg_rules.hpp"

#include <algorithm>

#include "game/qorv_addresses.hpp"
#include "game/qorv_bus_view.hpp"
#include "game/qorv_layers.hpp"
#include "game/qorv_layout.hpp"
#include "game/qorv_state.hpp"
#include "ppu/ppu.hpp"
#include "ppu/switches.hpp"
#include "ppu/tiles.hpp"

namespace zolvak::game::qorv_bg {

namespace {

using qorv_obj::CursorTakeover;

constexpr u16 kWorldPictureCnt = 0x8A01;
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

// One map entry's texel at (tx, ty) within the tile, flips applied.
struct EntryRow {
    u32 address = ~0u;
    u32 bank = 0;
    u32 row = 0;
    ppu::TileRow colours{};
};

u16 entry_pixel(const core::Bus& bus, u16 entry, u32 bank, u32 tx, u32 ty, u32 char_base,
                bool eight_bit, bool cache, EntryRow& last, u32 address) {
    const u32 row = (entry & 0x800) ? 7 - ty : ty;
    if (last.address != address || last.bank != bank || last.row != row) {
        last.address = address;
        last.bank = bank;
        last.row = row;
        last.colours =
            ppu::bg_tile_row(bus, char_base, entry & 0x3FFu, bank, row, eight_bit, cache);
    }
    return last.colours[(entry & 0x400) ? 7 - tx : tx];
}

bool highlighted(const core::Bus& bus, ppu::CursorTakeover mode, u32 address) {
    if (mode == ppu::CursorTakeover::All) return true;
    if (mode == ppu::CursorTakeover::None) return false;
    const auto rect = mouse_map_rect(bus);
    if (!rect || rect->stride == 0) return false;
    const u64 at = u64{core::kVramBase} + address;
    if (at < rect->base) return false;
    const u64 rel = at - rect->base;
    return rel / rect->stride < rect->rows && rel % rect->stride < rect->width;
}

}  // namespace

bool world_picture(const ppu::LineState& ls, u16 bg0cnt) {
    return ls.bg0_fills_frame && bg0cnt == kWorldPictureCnt;
}

// Mirrored both ways around the native picture
// so that it continues seamlessly into every margin.
void render_world_picture(const core::Bus& bus, s32 line, std::span<u16> out, u64 margin, u64 width,
                          bool cache) {
    s64 r = ppu::floor_mod(line, kWorldPictureRows);
    if (r >= 160) r = kWorldPictureRows - 1 - r;
    EntryRow last;
    for (u64 i = 0; i < width; ++i) {
        s64 c = ppu::floor_mod(static_cast<s64>(i) - static_cast<s64>(margin), kWorldPictureCols);
        if (c >= 240) c = kWorldPictureCols - 1 - c;
        const u32 address = kMapBlock + static_cast<u32>(((r / 8) * 32 + c / 8) * 2);
        const u16 entry = ppu::vram16(bus, address);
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
        const u16 entry = ppu::vram16(bus, address);
        const u32 ty =
            (entry & 0x800) ? 7 - static_cast<u32>(src_row & 7) : static_cast<u32>(src_row & 7);
        const u32 tx = (entry & 0x400) ? 7 - static_cast<u32>(col & 7) : static_cast<u32>(col & 7);
        // Every index is opaque here, index 0 included.
        const u32 at = (entry & 0x3FFu) * 64 + ty * 8 + tx;
        return ppu::palette_colour(bus, ppu::vram8(bus, at));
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

u32 shown_bank(const core::Bus& bus, ppu::CursorTakeover mode, u16 entry, u32 address) {
    const u32 bank = entry >> 12;
    if (mode != ppu::CursorTakeover::None && bank == kHighlightBank && (entry & 0x0F00) == 0 &&
        highlighted(bus, mode, address)) {
        return kHighlightedBank;
    }
    return bank;
}

// Works out the rules; true when the line was drawn whole (the stage map
// from the game's full map, the movement overlay, a cut row).
bool wide_rules(const core::Bus& bus, u32 n, s32 line, std::span<u16> out, u64 margin, u64 width,
                u32 hofs, u32 vofs, u32 char_base, ppu::WideRules& r) {
    const u32 bus_edge = static_cast<u32>(qorv_state(bus).bg_edge);
    r.alt = margin != 0 && bus_edge != 0 && is_stage_layer_alt(bus, n);

    // Rows cut: the full-screen effect pair over the stage keeps BG2 off
    // the margin rows.
    if (movement_enabled(bus) && movement_release(bus) == 1 && n == 2 && bus_edge != 0 &&
        qorv_layout::kWindowPair.shown(bus) && is_stage_layer(bus, 0)) {
        if (line < 0 || line > 159) {
            std::fill_n(out.begin(), width, ppu::kTransparent);
            return true;
        }
        r.rows_cut = true;
    }

    // The stage map, drawn from the game's full map in EWRAM.
    if (margin != 0) {
        if (const auto layer = captured_layer(bus, n)) {
            const auto& stage = qorv_state(bus).stage;
            const u32 source = *layer == 0 ? *stage.source_a : *stage.source_b;
            const ppu::TileOrigin origin = *layer == 0 ? *stage.origin_a : *stage.origin_b;
            ppu::render_text_span(bus, line, out, margin, width, hofs, vofs, char_base,
                                  source - core::kEwramBase, static_cast<s32>(origin.x),
                                  static_cast<s32>(origin.y), false);
            return true;
        }
        if (is_movement_layer(bus, n) && movement_enabled(bus)) {
            const TrackerView t = movement_tracker(bus, n);
            if (t.verified) {
                const u32 map = n == 0 ? kMovementMapBg0 : kMovementMapBg1;
                ppu::render_text_span(bus, line, out, margin, width, hofs, vofs, char_base, map,
                                      t.found ? t.col : 0, t.found ? t.row : kNoBlockRow, true);
                return true;
            }
        }
    }

    // The battle map's layers take the machine's edge mode; in the second
    // release, a scrolled layer with margin rows on takes it too unless it is
    // the alternate map pair; everything else keeps the console's wrap.
    r.stage_like = is_stage_layer(bus, n) || is_movement_layer(bus, n);
    if (margin == 0 || r.rows_cut) {
        r.e = 0;
    } else if (movement_release(bus) == 1 && hofs != 0 && bus.margins().y) {
        r.e = r.stage_like ? bus_edge : (r.alt ? 0 : bus_edge);
    } else {
        r.e = r.stage_like ? bus_edge : 0;
    }
    r.effect = is_overlay_layer(bus, n);
    return false;
}

}  // namespace zolvak::game::qorv_bg
