#include "game/qorv_menu_cursor.hpp"

#include <cmath>

#include "core/bus.hpp"
#include "game/guest_probe.hpp"
#include "game/qorv_addresses.hpp"
#include "game/qorv_layers.hpp"
#include "game/qorv_map_layers.hpp"
#include "game/qorv_screens.hpp"
#include "game/qorv_state.hpp"

namespace zolvak::game {
namespace {

constexpr u64 kCompoundListOffset = 88;
constexpr u8 kHighlightBank = 0xB;
constexpr u8 kPlainBank = 0xC;

// Window object fields, relative to the handler word.
constexpr u64 kMapAddress = 24;  // before
constexpr u64 kTileBuffer = 20;  // before
constexpr u64 kTextWidth = 11;   // before
constexpr u64 kEntries = 8;      // before
constexpr u64 kTopRow = 6;       // before
constexpr u64 kMapStride = 2;    // before
constexpr u64 kCursorY = 14;     // after
constexpr u64 kFlags = 16;       // after
constexpr u64 kCursorRow = 17;   // after

bool highlight_bank(u16 entry) {
    const u8 bank = entry >> 12;
    return bank == kHighlightBank || bank == kPlainBank;
}

u16 with_bank(u16 entry, u8 bank) {
    return static_cast<u16>((entry & 0x0FFF) | (bank << 12));
}

// A run of guest bytes the repaint may write: its array and offset, found
// only after the whole run was checked to lie inside.
struct Span {
    std::span<u8> bytes;
    u16 at(u64 i) const { return static_cast<u16>(bytes[i] | (bytes[i + 1] << 8)); }
    void set(u64 i, u16 v) const {
        bytes[i] = static_cast<u8>(v);
        bytes[i + 1] = static_cast<u8>(v >> 8);
    }
};

// The window's tile map: in EWRAM (masked to its 256 KiB) or in VRAM (the
// 96 KiB the console has, not the 128 KiB its address mask would allow).
std::optional<Span> map_span(core::Bus& bus, u32 address, u64 length) {
    std::span<u8> area;
    u64 offset = 0;
    if (core::region_of(address) == core::Region::Ewram) {
        area = bus.ewram;
        offset = address & core::kEwramMask;
    } else if (core::region_of(address) == core::Region::Vram) {
        area = bus.vram;
        offset = address & core::kVramWindowMask;
    } else {
        return std::nullopt;
    }
    if (offset > area.size() || area.size() - offset < length) return std::nullopt;
    return Span{area.subspan(offset, length)};
}

std::optional<Span> ewram_span(core::Bus& bus, u32 address, u64 length) {
    if (address < core::kEwramBase) return std::nullopt;
    const u64 offset = address - core::kEwramBase;
    if (offset > bus.ewram.size() || bus.ewram.size() - offset < length) return std::nullopt;
    return Span{std::span<u8>(bus.ewram).subspan(offset, length)};
}

}  // namespace

bool menu_text_hit(const core::Bus& bus, u64 window, float x, float y) {
    const GuestMem mem(bus);
    Probe r(mem);
    const u32 handler = r.ew32(window);
    const u16 bg0 = r.bgcnt(0), bg1 = r.bgcnt(1);
    if (!r.ok() || handler != kTableMenuHandlerB || bg0 != kWorldMapLayerA ||
        bg1 != kWorldMapLayerB)
        return true;
    if (!std::isfinite(x) || !std::isfinite(y) || x < 0 || x >= 240 || y < 0 || y >= 160)
        return false;
    const std::optional<BgSample> s =
        bg_text_sample(mem, 2, static_cast<s32>(std::floor(x)), static_cast<s32>(std::floor(y)));
    return s && (s->entry & 0xF000) == 0xC000 && s->pixel != 0;
}

namespace {

// Which of the lists the cursor can be set in the window is: the long
// list of scene 66, the B list, the compound list, a table menu, or a
// battle command list.
struct CursorList {
    bool is_long = false;
    bool b_list = false;
    bool compound = false;
    bool table = false;
    bool command = false;
};

CursorList cursor_list(const core::Bus& bus, const MenuWindow& window, u32 handler, u32 second,
                       u8 flags) {
    const std::optional<ppu::MapSurface> surface = battle_surface(bus);
    const u16 scene = surface ? surface->scene : 0xFFFF;
    const ListWindow long_list = find_long_list_window(bus);
    CursorList kind;
    kind.is_long =
        long_list.present && long_list.offset == window.offset && scene == kFramedListScene;
    kind.b_list = qorv_state(bus).movement.release_b == 1 && screen_classes(bus).status_layout &&
                  handler == kListHandlerB && (flags & 0xF) == 7;
    kind.compound = scene == kFramedListScene && handler == kCompoundListHandler &&
                    second == kCompoundListSecond && window.x0 == 0 && window.y0 == 92 &&
                    window.rows == 2;
    kind.table = handler == kTableMenuHandlerB;
    kind.command = handler == kListHandlerB && scene_in(scene, kCornerListScenes) &&
                   window.x0 == 8 && window.y0 == 92 && (window.rows == 3 || window.rows == 4);
    return kind;
}

// Every entry's tiles in the list's tile buffer take the plain bank, the
// chosen entry's the chosen bank.
void recolour_entries(const Span& buffer, u64 entries, u64 tiles, u64 chosen_entry, u8 chosen) {
    for (u64 e = 0; e < entries; ++e) {
        const u8 bank = e == chosen_entry ? chosen : kPlainBank;
        for (u64 t = 0; t < tiles; ++t) {
            const u64 i = 2 * (e * tiles + t);
            const u16 v = buffer.at(i);
            if (highlight_bank(v)) buffer.set(i, with_bank(v, bank));
        }
    }
}

// The shape of a row in the window's map: tile lines per row, tiles of
// text per line, and the map's stride in tiles.
struct RowShape {
    u64 lines;
    u64 width;
    u64 stride;
};

// The same for the rows shown in the window's map.
void recolour_rows(const Span& map, u64 rows, RowShape shape, u8 row, u8 chosen) {
    for (u64 rr = 0; rr < rows; ++rr) {
        const u8 bank = rr == row ? chosen : kPlainBank;
        for (u64 line = 0; line < shape.lines; ++line) {
            for (u64 t = 0; t < shape.width; ++t) {
                const u64 i = 2 * (shape.stride * shape.lines * rr + shape.stride * line + t);
                const u16 v = map.at(i);
                if (highlight_bank(v)) map.set(i, with_bank(v, bank));
            }
        }
    }
}

}  // namespace

bool set_menu_cursor_row(core::Bus& bus, const MenuWindow& window, u8 row) {
    if (!window.found()) return false;
    const GuestMem mem(bus);
    const BattleMouse& mouse = qorv_state(bus).battle_mouse;
    const u64 w = window.offset;
    Probe r(mem);
    const u32 handler = r.ew32(w);
    const u32 second = r.ew32(w + 4);
    const u8 flags = r.ew8(w + kFlags);
    if (!r.ok()) return false;

    const CursorList kind = cursor_list(bus, window, handler, second, flags);
    const bool is_long = kind.is_long, b_list = kind.b_list, compound = kind.compound;
    const bool table = kind.table;
    if (row >= window.rows) return false;
    if (!kind.command && !(is_long || b_list || compound || table)) return false;

    const u64 o = compound ? w + kCompoundListOffset : w;
    if (o < kMapAddress) return false;
    const u32 map_address = r.ew32(o - kMapAddress);
    const u32 buffer_address = r.ew32(o - kTileBuffer);
    const u8 text_width = r.ew8(o - kTextWidth);
    const u16 entries = r.ew16(o - kEntries);
    const u16 top = r.ew16(o - kTopRow);
    const u8 stride = r.ew8(o - kMapStride);
    r.ew8(o + kCursorRow);  // the cursor bytes must be writable too
    if (!r.ok() || stride > 64 || text_width < 1 || text_width > 30 || text_width > stride)
        return false;
    const s32 h = window.row_height;
    if (h < 8 || h > 31) return false;
    const u64 g = static_cast<u64>(h / 8);
    const u64 f = text_width;
    const u64 s = stride;

    if (!is_long && !b_list) {
        const bool passed = table && find_text_panel(bus).present;
        if (!passed && top != 0) return false;
    }
    const u8 chosen = mouse.highlight_off == 0 ? kHighlightBank : kPlainBank;

    // Every bound first, then the writes.
    std::optional<Span> buffer;
    if (b_list) {
        if (entries < 1 || entries > 256) return false;
        buffer = ewram_span(bus, buffer_address, u64{entries} * 2 * f * g);
        if (!buffer) return false;
    }
    const std::optional<Span> map = map_span(bus, map_address, 2 * (f + s * (window.rows * g - 1)));
    if (!map) return false;

    if (buffer) recolour_entries(*buffer, entries, f * g, u64{top} + row, chosen);
    recolour_rows(*map, window.rows, {g, f, s}, row, chosen);
    bus.ewram[o + kCursorRow] = row;
    const u16 cursor_y = static_cast<u16>(row * h);
    bus.ewram[o + kCursorY] = static_cast<u8>(cursor_y);
    bus.ewram[o + kCursorY + 1] = static_cast<u8>(cursor_y >> 8);
    return true;
}

}  // namespace zolvak::game
