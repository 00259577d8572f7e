/*
 * Rebuilds the battle map's visible tiles from game data in EWRAM and finds the facing picker in
 * OAM, reading through a Probe whose ok() turns false after any failed read, so each function
 * checks it before using what it read. Placement turns a column, row and height into the screen
 * centre of a tile's top face for both the tile list and the picker, and pick_map_tile then works
 * on the list alone.
 */
#include "game/qorv_map_tiles.hpp"

#include <cmath>

#include "core/bus.hpp"
#include "game/guest_probe.hpp"
#include "game/qorv_addresses.hpp"
#include "game/qorv_layout.hpp"
#include "game/qorv_map_layers.hpp"
#include "game/qorv_state.hpp"
#include "game/qorv_windows.hpp"

namespace zolvak::game {

namespace {

// Two 16 × 16 marker grids lie back to back, so the second starts 0x100 bytes after the first.
constexpr u32 kMarkerGridBytes = 0x100;
constexpr u8 kHiddenTile = 0x08;
constexpr u32 kMaxSide = 16;

// The map's placement on screen: the top face of (c, r) at height h.
struct Placement {
    // A column step moves a tile 16 pixels right and 8 down, a row step 16 left and 8 down, and a
    // height unit 8 up. Example: a = 120, b = 40, c = d = 0, column 2, row 1, height 2 give x =
    // 120 + 16 = 136 and y = 40 + 24 + 8 - 16 = 56.
    s32 a = 0, b = 0, c = 0, d = 0;
    float x(s32 col, s32 row) const { return float(a - c + 16 * (col - row)); }
    float y(s32 col, s32 row, s32 h) const { return float(b - d + 8 * (col + row) + 8 - 8 * h); }
};

Placement placement(Probe& r) {
    return {r.s16_at(kMapOffsetA), r.s16_at(kMapOffsetB), r.s16_at(kMapScrollC),
            r.s16_at(kMapScrollD)};
}

// The height map of a `width` × `height` map, as a guest address whose
// whole extent lies inside EWRAM.
std::optional<u32> height_map(const GuestMem& mem, u32 width, u32 height) {
    return mem.ewram_pointer_at(kMapHeightsWord, u64{2} * width * height);
}

// Wants mode 0 with sprites on. If BG2 and BG3 are not both on, or BG2 but not BG3 holds the
// window pair's value, the map must be on enabled BG0/BG1. The full window pair means no map.
// Otherwise the map may be on BG2/BG3 or on enabled BG0/BG1.
bool map_layout(Probe& r) {
    const u16 d = r.io(kRegDispcnt);
    const u16 bg0 = r.bgcnt(0), bg1 = r.bgcnt(1), bg2 = r.bgcnt(2), bg3 = r.bgcnt(3);
    const bool pair01 = bg0 == kBattleMapLayerA && bg1 == kBattleMapLayerB;
    const bool bg23_on = (d & 0x0C00) == 0x0C00;
    if (!bg23_on || (bg2 == qorv_layout::kWindowPair.bg2 && bg3 != qorv_layout::kWindowPair.bg3))
        return (d & 0x1307) == 0x1300 && pair01;
    if (bg2 == qorv_layout::kWindowPair.bg2) return false;  // the window layer: no map
    const bool pair01_on = (d & 0x0300) == 0x0300 && pair01;
    return (d & 0x1007) == 0x1000 &&
           ((bg2 == kBattleMapLayerA && bg3 == kBattleMapLayerB) || pair01_on);
}

// Falls back to the second grid when the first grid's byte is zero, then returns the highest
// non-zero two-bit field, bits 6-7 first. Example: 0x24 has 0 in bits 6-7 and 2 in bits 4-5, so
// the marker is 2.
u8 marker_of(Probe& r, bool markers, u32 col, u32 row) {
    if (!markers || col > 15 || row > 15) return 0;
    const u32 at = row * 16 + col;
    u8 v = r.u8_at(kMapMarkerGrids + at);
    if (v == 0) v = r.u8_at(kMapMarkerGrids + kMarkerGridBytes + at);
    for (const u32 shift : {6u, 4u, 2u}) {
        if (((v >> shift) & 3) != 0) return (v >> shift) & 3;
    }
    return v & 3;
}

}  // namespace

std::optional<MapTiles> find_map_tiles(const core::Bus& bus) {
    const BattleMouse& mouse = qorv_state(bus).battle_mouse;
    if (!mouse.supported || !mouse.active || find_menu_window(bus).found()) return std::nullopt;
    const GuestMem mem(bus);
    Probe r(mem);
    if (!map_layout(r) || !r.ok()) return std::nullopt;
    if (!mem.ewram_pointer_at(kUnitRecord, 1)) return std::nullopt;
    const u8 mode = r.u8_at(kUnitMode);
    const u32 width = r.u8_at(kMapWidth), height = r.u8_at(kMapHeight);
    const u32 col0 = r.u8_at(kMapFirstColumn), cols = r.u8_at(kMapShownColumns);
    const u32 row0 = r.u8_at(kMapFirstRow), rows = r.u8_at(kMapShownRows);
    const u8 cursor_col = static_cast<u8>(r.u16_at(kMapCursorColumn));
    const u8 cursor_row = static_cast<u8>(r.u16_at(kMapCursorRow));
    const Placement at = placement(r);
    const bool markers = r.u8_at(kMapMarkerSwitch) != 0 && r.u8_at(kMapMarkerSwitch + 1) == 3;
    // col0 + cols > width rejects a window running off the map, e.g. first column 10 with 8 shown
    // on a 16-wide map.
    if (!r.ok() || (mode != 1 && mode != 2) || width < 1 || width > kMaxSide || height < 1 ||
        height > kMaxSide || cols == 0 || col0 + cols > width || rows == 0 ||
        row0 + rows > height || cursor_col >= width || cursor_row >= height) {
        return std::nullopt;
    }
    const std::optional<u32> heights = height_map(mem, width, height);
    if (!heights) return std::nullopt;
    MapTiles out;
    out.identity = mouse.unit_record;
    out.cursor_column = cursor_col;
    out.cursor_row = cursor_row;
    out.width = static_cast<u8>(width);
    out.height = static_cast<u8>(height);
    for (u32 row = row0; row < row0 + rows; ++row) {
        for (u32 col = col0; col < col0 + cols; ++col) {
            const u32 entry = *heights + 2 * (row * width + col);
            const u8 h = r.u8_at(entry);
            const u8 flags = r.u8_at(entry + 1);
            if (h == 0 || (flags & kHiddenTile) != 0) continue;
            const s32 c = static_cast<s32>(col), rr = static_cast<s32>(row);
            out.tiles.push_back({at.x(c, rr), at.y(c, rr, h), static_cast<u8>(col),
                                 static_cast<u8>(row), h, marker_of(r, markers, col, row)});
        }
    }
    // A failed read inside the loop discards the whole list, never returning a partial one.
    if (!r.ok()) return std::nullopt;
    return out;
}

// A point hits a tile when |dx|/16 + |dy|/8 < 1, a 32 × 16 diamond around its centre. Among hits
// the larger column + row wins, then the higher tile, and a later tile wins a full tie. Example: a
// point on both (2, 1) and (1, 3) picks (1, 3), depth 4 over 3.
PickedTile pick_map_tile(MapTiles tiles, float x, float y) {
    PickedTile best;
    if (!std::isfinite(x) || !std::isfinite(y)) return best;
    for (const MapTile& t : tiles.tiles) {
        if (std::fabs(x - t.x) / 16.0f + std::fabs(y - t.y) / 8.0f >= 1.0f) continue;
        const int depth = t.column + t.row;
        const int best_depth = best.column + best.row;
        if (best.present && (depth < best_depth || (depth == best_depth && t.height < best.height)))
            continue;
        best = {true, t.x, t.y, t.column, t.row, t.height, t.marker};
    }
    return best;
}

// Needs exactly four arrow sprites: an unflipped upper one (tile up to 312) as corner, a flipped
// upper one 16 pixels right, and unflipped and flipped lower ones 8 below each. The result is the
// cursor tile's top-face centre, not the sprites' position.
std::optional<FacingPicker> find_facing_picker(const core::Bus& bus) {
    if (!qorv_state(bus).battle_mouse.supported) return std::nullopt;
    const GuestMem mem(bus);
    Probe r(mem);
    if (r.u8_at(kUnitMode) != 0 || !r.ok()) return std::nullopt;
    struct Arrow {
        s32 x, y;
        u32 tile;
        bool flip;
    };
    std::array<Arrow, 4> arrows{};
    std::size_t n = 0;
    for (u32 i = 0; i < 128; ++i) {
        const u16 a0 = r.u16_at(core::kOamBase + 8 * i), a1 = r.u16_at(core::kOamBase + 8 * i + 2),
                  a2 = r.u16_at(core::kOamBase + 8 * i + 4);
        // Keeps sprites whose attr0 upper byte is clear, whose attr1 holds nothing but x and the
        // horizontal flip, and whose whole attr2 is a tile from 309 to 314.
        if (a0 >= 0x100 || (a1 & 0xEE00) != 0 || a2 < 309 || a2 > 314) continue;
        if (n == arrows.size()) return std::nullopt;
        arrows[n++] = {a1 & 0x1FF, a0 & 0xFF, a2, (a1 & 0x1000) != 0};
    }
    if (!r.ok() || n != 4) return std::nullopt;
    const Arrow* corner = nullptr;
    for (const Arrow& a : arrows) {
        if (a.tile <= 312 && !a.flip) {
            corner = &a;
            break;
        }
    }
    if (!corner) return std::nullopt;
    const s32 cx = corner->x, cy = corner->y;
    auto has = [&](s32 x, s32 y, bool upper, bool flip) {
        for (const Arrow& a : arrows) {
            if (a.x == x && a.y == y && a.flip == flip && (a.tile <= 312) == upper) return true;
        }
        return false;
    };
    if (!has(cx + 16, cy, true, true) || !has(cx, cy + 8, false, false) ||
        !has(cx + 16, cy + 8, false, true)) {
        return std::nullopt;
    }
    // Read as signed here, so a negative cursor fails the range check below.
    const s32 col = r.s16_at(kMapCursorColumn), row = r.s16_at(kMapCursorRow);
    const s32 width = r.u8_at(kMapWidth), height = r.u8_at(kMapHeight);
    const Placement at = placement(r);
    if (!r.ok() || width < 1 || width > 16 || height < 1 || height > 16 || col < 0 ||
        col >= width || row < 0 || row >= height) {
        return std::nullopt;
    }
    const std::optional<u32> heights = height_map(mem, u32(width), u32(height));
    if (!heights) return std::nullopt;
    const u8 h = r.u8_at(*heights + static_cast<u32>(2 * (row * width + col)));
    if (!r.ok() || h == 0) return std::nullopt;
    return FacingPicker{at.x(col, row), at.y(col, row, h)};
}

}  // namespace zolvak::game
