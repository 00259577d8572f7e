/*
 * Finds the game's menu windows on screen by reading guest memory. It checks the BG register
 * layout and ROM code bytes, sweeps EWRAM for a handler word, and reads the list, menu, choice or
 * window-table object around each hit; most detectors keep a result only when exactly one object
 * fits. Each detector returns a MenuWindow (bounds, row count, row height, current row).
 * find_menu_window tries them in a fixed order, and scan_battle_windows fills three slots from one
 * shared sweep. Row heights come from the cursor offset or from measuring BG2 ink, cached in the
 * per-machine battle-mouse window cache, which also remembers the last matched menu object.
 * menu_row_at maps a point to a row of a result.
 */
#include "game/qorv_windows.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "core/bus.hpp"
#include "core/bytes.hpp"
#include "game/guest_probe.hpp"
#include "game/qorv_addresses.hpp"
#include "game/qorv_layers.hpp"
#include "game/qorv_layout.hpp"
#include "game/qorv_map_layers.hpp"
#include "game/qorv_screens.hpp"
#include "game/qorv_state.hpp"

namespace zolvak::game {

namespace {

// Upper bound on an object's visible rows in the list and menu tests below.
constexpr u32 kMaxVisibleRows = 12;
constexpr s32 kScreenW = 240;
constexpr s32 kScreenH = 160;

// ---- register layouts ----------------------------------------------------------

struct Layout {
    // Display control and the four BG controls; ok is false when any register read failed, and
    // every layout test requires it through map_pair.
    u16 disp = 0;
    std::array<u16, 4> cnt{};
    bool ok = false;
};

Layout layout_of(const GuestMem& mem) {
    Probe r(mem);
    Layout l;
    l.disp = r.io(kRegDispcnt);
    for (u32 n = 0; n < 4; ++n) l.cnt[n] = r.bgcnt(n);
    l.ok = r.ok();
    return l;
}

// BG0 and BG1 hold the battle map's layers; the other layout tests build on this one.
bool map_pair(const Layout& l) {
    return l.ok && l.cnt[0] == kBattleMapLayerA && l.cnt[1] == kBattleMapLayerB;
}
// The battle map with the game's window layer on BG2/BG3.
bool battle_map_layout(const Layout& l) {
    // Adds the mode test and the window pair on BG2/BG3.
    return map_pair(l) && (l.disp & kModeBitsAllBgs) == kMode0AllBgs &&
           l.cnt[2] == qorv_layout::kWindowPair.bg2 && l.cnt[3] == qorv_layout::kWindowPair.bg3;
}
// The battle map with the status layers on BG2/BG3.
bool alt_map_layout(const Layout& l) {
    return map_pair(l) && (l.disp & kModeBitsAllBgs) == kMode0AllBgs &&
           l.cnt[2] == qorv_layout::kStatusPair.bg2 && l.cnt[3] == qorv_layout::kStatusPair.bg3;
}

// The battle surface's scene number, or none when there is no surface.
std::optional<u16> surface_scene(const core::Bus& bus) {
    const std::optional<ppu::MapSurface> s = battle_surface(bus);
    if (!s) return std::nullopt;
    return s->scene;
}

// ---- list window objects (handler word at p = base + 0x20) ----------------------

struct ListObject {
    // p is the EWRAM offset of the handler word; read_list takes the fields before it at negative
    // offsets and the rest after it.
    u64 p = 0;
    u8 column = 0, width = 0, visible = 0;
    u16 count = 0, top = 0;
    u32 handler = 0, self = 0;
    s32 cursor_x = 0, y = 0;
    u16 cursor_dy = 0;
    u8 flags = 0, row = 0;

    // The low four bits of the flags byte.
    u8 kind() const { return flags & 0xF; }
    // The word after the handler must hold the object's own base address, 0x20 below the handler
    // word: with p = 0x120, self must equal kEwramBase + 0x100.
    bool self_ok() const { return self == core::kEwramBase + p - 0x20; }
    // The object's own cursor: x and y of the pointer the game draws.
    CursorAt own_cursor() const {
        // Flag bit 2 moves the pointer 15 right and 1 down; otherwise bit 3 moves it 24 right; bit
        // 2 wins when both are set.
        const s32 dx = (flags & 4) ? 15 : (flags & 8) ? 24 : 0;
        return {cursor_x + dx, y + cursor_dy + ((flags & 4) ? 1 : 0)};
    }
};

// read_list's fields run from p - 0xD to p + 0x11, so p needs these margins inside EWRAM.
constexpr u64 kListBack = 0x20;  // bytes of the object before its handler word
constexpr u64 kListTail = 0x12;  // bytes from the handler word to the object's end

std::optional<ListObject> read_list(const GuestMem& mem, u64 p) {
    // Out-of-range positions and any failed read (Probe::ok) both give none.
    if (p < kListBack || p + kListTail > core::kEwramSize) return std::nullopt;
    Probe r(mem);
    ListObject o;
    o.p = p;
    o.column = r.ew8(p - 0xD);
    o.width = r.ew8(p - 0xB);
    o.visible = r.ew8(p - 0xA);
    o.count = r.ew16(p - 8);
    o.top = r.ew16(p - 6);
    o.handler = r.ew32(p);
    o.self = r.ew32(p + 4);
    o.cursor_x = r.ews16(p + 8);
    o.y = r.ews16(p + 0xA);
    o.cursor_dy = r.ew16(p + 0xE);
    o.flags = r.ew8(p + 0x10);
    o.row = r.ew8(p + 0x11);
    if (!r.ok()) return std::nullopt;
    return o;
}

// The window record of list object `o` shown with these bounds.
MenuWindow list_window_record(const ListObject& o, s32 x0, s32 x1, u8 rows, s32 row_height) {
    MenuWindow w;
    w.x0 = x0;
    w.y0 = o.y;
    w.offset = o.p;
    w.row_height = row_height;
    w.x1 = x1;
    w.rows = rows;
    w.row = o.row;
    w.presence = 1;
    w.kind = o.kind();
    return w;
}

// Offsets of every word-aligned position holding `word`, from `first`.
// Frame setup sweeps EWRAM this way many times per frame, so the sweep
// compares blocks of words without branching and looks closer only at a
// block that holds the word.
template <class F>
void for_each_word(const GuestMem& mem, u64 first, u64 tail, u32 word, F&& f) {
    // Requires a full EWRAM view and a word-aligned first offset; otherwise nothing is visited.
    const std::span<const u8> ewram = mem.bytes(core::kEwramBase, core::kEwramSize);
    if (ewram.size() < core::kEwramSize || (first & 3) != 0) return;
    // end keeps at least tail bytes after each reported position.
    const u64 end = core::kEwramSize - std::max<u64>(tail, 4);  // last position, inclusive
    constexpr u64 kBlock = 16;
    u64 p = first;
    while (p <= end) {
        // A block of 16 words is tested only when it fits before end; memcpy reads it without
        // alignment or aliasing concerns, and a block with no match skips 64 bytes at once.
        if (p + 4 * kBlock <= end + 4) {
            std::array<u32, kBlock> block;
            std::memcpy(block.data(), ewram.data() + p, sizeof(block));
            u32 hit = 0;
            for (u64 i = 0; i < kBlock; ++i) hit |= u32{block[i] == word} << i;
            if (hit == 0) {
                p += 4 * kBlock;
                continue;
            }
        }
        // A block with a hit, or the short stretch at the end, is walked word by word; f returning
        // false ends the whole sweep.
        const u64 stop = std::min(p + 4 * kBlock, end + 4);
        for (; p < stop; p += 4) {
            if (core::load_plain<u32>(ewram.data() + p) == word && !f(p)) return;
        }
    }
}

// Either the given candidates or every aligned EWRAM position holding
// `word`.
template <class F>
void for_each_candidate(const GuestMem& mem, Candidates candidates, u64 first, u64 tail, u32 word,
                        F&& f) {
    // Given candidates are passed to f without checking their word again, so each callback
    // re-checks the handler it reads.
    if (candidates) {
        for (const u64 p : *candidates) {
            if (!f(p)) return;
        }
        return;
    }
    for_each_word(mem, first, tail, word, f);
}

// Exactly-one rule: a second match clears the result.
struct One {
    MenuWindow found{};
    int matches = 0;
    // False once the result is decided as ambiguous (stop scanning).
    bool take(const MenuWindow& w) {
        if (++matches > 1) {
            found = MenuWindow{};
            return false;
        }
        found = w;
        return true;
    }
};

// A pending row pick on this window holds up to and including its deadline frame.
bool pick_pending_on(const BattleMouse& m, u64 window, u64 frame) {
    return m.menu_row_pick.state != kTagNone && m.menu_row_pick.window == window &&
           frame <= m.menu_row_pick.deadline;
}

// ---- menu objects (handler word at base + 0x58) --------------------------------

constexpr u64 kMenuHandler = 0x58;
constexpr u64 kMenuSelf = 0x5C;
constexpr u64 kMenuTail = 0x6A;
// The self word holds the object's own address + 0x38.
constexpr u32 kMenuSelfBias = 0x38;

struct MenuCode {
    u64 first, second, alternative;
};

// ROM offsets of the routines a menu object points at, chosen by which list handler was verified.
MenuCode menu_code(bool release_b) {
    return release_b ? MenuCode{0x5AEE4, 0x5E7B4, 0x5B624} : MenuCode{0x58D40, 0x5C594, 0x59454};
}

// The bounds test is written as a subtraction so offset plus length cannot overflow.
bool rom_bytes(const GuestMem& mem, u64 offset, std::initializer_list<u8> bytes) {
    const std::span<const u8> rom = mem.rom();
    if (offset > rom.size() || rom.size() - offset < bytes.size()) return false;
    return std::equal(bytes.begin(), bytes.end(),
                      rom.begin() + static_cast<std::ptrdiff_t>(offset));
}

// Both routines must begin with the expected bytes; the third byte of the first pattern differs
// between the two builds.
bool menu_routines_present(const GuestMem& mem, bool release_b) {
    const MenuCode c = menu_code(release_b);
    const u8 third = release_b ? 0x85 : 0x83;
    return rom_bytes(mem, c.first,
                     {0xF0, 0xB5, third, 0xB0, 0x0E, 0x1C, 0x00, 0x06, 0x05, 0x0E, 0x31, 0x78}) &&
           rom_bytes(mem, c.second,
                     {0xF0, 0xB5, 0x57, 0x46, 0x4E, 0x46, 0x45, 0x46, 0xE0, 0xB4, 0x8E, 0xB0});
}

// The alternative first routine is matched against its own per-build byte pattern.
bool alternative_routine_present(const GuestMem& mem, bool release_b) {
    const u64 at = menu_code(release_b).alternative;
    return release_b
               ? rom_bytes(mem, at,
                           {0xF0, 0xB5, 0x57, 0x46, 0x4E, 0x46, 0x45, 0x46, 0xE0, 0xB4, 0x86, 0xB0})
               : rom_bytes(
                     mem, at,
                     {0xF0, 0xB5, 0x4F, 0x46, 0x46, 0x46, 0xC0, 0xB4, 0x84, 0xB0, 0x0F, 0x1C});
}

struct MenuObject {
    u64 base = 0;
    u32 routine_a = 0, routine_b = 0, handler = 0, self = 0, tag = 0;
    u8 rows = 0, column = 0, width = 0, flags = 0, row = 0;
    s32 x = 0, y = 0;
    u16 cursor_dy = 0;

    bool self_ok() const { return self == core::kEwramBase + kMenuSelfBias + base; }
    // Column and width count 8-pixel tiles: column 2 and width 10 give x0 16 and x1 96. Rows are
    // fixed at 16 pixels.
    MenuWindow window() const {
        MenuWindow w;
        w.x0 = column * 8;
        w.y0 = y;
        w.offset = base;
        w.row_height = 16;
        w.x1 = (column + width) * 8;
        w.rows = rows;
        w.row = row;
        w.presence = 1;
        w.kind = flags & 0xF;
        return w;
    }
};

// Any failed read gives none, as in read_list.
std::optional<MenuObject> read_menu(const GuestMem& mem, u64 base) {
    if (base + kMenuTail > core::kEwramSize) return std::nullopt;
    Probe r(mem);
    MenuObject o;
    o.base = base;
    o.routine_a = r.ew32(base);
    o.routine_b = r.ew32(base + 4);
    o.rows = r.ew8(base + 9);
    o.column = r.ew8(base + 0x1C);
    o.width = r.ew8(base + 0x1E);
    o.handler = r.ew32(base + kMenuHandler);
    o.self = r.ew32(base + kMenuSelf);
    o.x = r.ews16(base + 0x60);
    o.y = r.ews16(base + 0x62);
    o.cursor_dy = r.ew16(base + 0x66);
    o.flags = r.ew8(base + 0x68);
    o.row = r.ew8(base + 0x69);
    if (!r.ok()) return std::nullopt;
    return o;
}

// The shape every menu object has, whatever routines drive it.
bool menu_shape(const MenuObject& o, u32 handler, u32 max_rows) {
    return o.handler == handler && o.self_ok() && o.rows >= 1 && o.rows <= max_rows &&
           o.row < o.rows && o.cursor_dy == o.row * 16 && o.column + o.width <= 30 &&
           o.width >= 2 && o.y >= 0 && o.y + o.rows * 16 <= kScreenH;
}

// A Thumb routine address whose first instruction is a push.
bool thumb_push(const GuestMem& mem, u32 word) {
    // The address must be odd and at least kCartBase + 1; the byte tested sits at offset + 1 of
    // the routine's first halfword in ROM.
    if (word < core::kCartBase + 1 || (word & 1) == 0) return false;
    const std::span<const u8> rom = mem.rom();
    const u64 at = (word & ~1u) - core::kCartBase + 1;
    return at < rom.size() && rom[at] == 0xB5;
}

// ---- BG2 measurement ---------------------------------------------------------------

constexpr u64 kPitchValid = u64{1} << 63;

// Bits 0-31 hold the object offset, 32-39 the rows, 40-47 the width clamped to 0-255; remember
// adds the pitch in bits 48-55 and a valid flag in bit 63. p 0x3A0, 4 rows and width 96 give
// 0x6004000003A0.
u64 pitch_key(u64 p, u8 rows, s32 width) {
    return (p & 0xFFFFFFFF) | (u64{rows} << 32) | (u64(std::clamp(width, 0, 255)) << 40);
}

// Scans BG2 lines from y with 8 pixels trimmed off each side, recording up to 4 lines where ink
// starts after a blank line. The middle gap (the lower-middle one when the count is even) becomes
// the pitch, and every gap must lie within 1 of it: starts 40, 56, 73 give gaps 16 and 17 and
// pitch 17.
std::optional<s32> measure_pitch(const GuestMem& mem, s32 x0, s32 x1, s32 y, u8 rows) {
    if (rows <= 1 || y < 0 || y >= kScreenH || x0 < 0 || x1 > kScreenW || x1 - x0 < 24)
        return std::nullopt;
    std::array<s32, 4> starts{};
    std::size_t n = 0;
    bool previous = false;
    const s32 end = std::min(y + 24 * rows, kScreenH);
    for (s32 line = y; line < end && n < starts.size(); ++line) {
        const bool ink = bg_text_line_has_ink(mem, 2, line, x0 + 8, x1 - 8);
        if (ink && !previous) starts[n++] = line;
        previous = ink;
    }
    if (n < 2) return std::nullopt;
    std::array<s32, 3> diffs{};
    for (std::size_t i = 0; i + 1 < n; ++i) diffs[i] = starts[i + 1] - starts[i];
    std::sort(diffs.begin(), diffs.begin() + static_cast<std::ptrdiff_t>(n - 1));
    const s32 pitch = diffs[(n - 1) / 2];
    if (pitch < 8 || pitch > 24) return std::nullopt;
    for (std::size_t i = 0; i + 1 < n; ++i) {
        if (std::abs(diffs[i] - pitch) > 1) return std::nullopt;
    }
    return pitch;
}

}  // namespace

// Tries in order: the cursor offset at p + 0xE divided by the row, kept when exact and 8-24 (row 3
// with offset 48 gives 16); the cached pitch for the same key; a measurement of BG2. A failed
// measurement is remembered for the rest of the frame, so repeated calls with the same key, y and
// x0 return 16 without measuring again.
s32 menu_row_pitch(const core::Bus& bus, u64 p, u8 row, s32 x0, s32 x1, s32 y, u8 rows) {
    const GuestMem mem(bus);
    WindowCache& cache = qorv_state(bus).battle_mouse.window_cache;
    const u64 key = pitch_key(p, rows, x1 - x0);
    auto remember = [&](s32 pitch) {
        cache.pitch = kPitchValid | (u64(pitch) << 48) | key;
        return pitch;
    };
    // The cursor offset is row × pitch; row 0 tells nothing about the pitch.
    if (row != 0 && p + 0x10 <= core::kEwramSize) {
        if (const std::optional<u16> dy =
                mem.u16_at(core::kEwramBase + static_cast<u32>(p + 0xE))) {
            if (*dy % row == 0 && *dy / row >= 8 && *dy / row <= 24) return remember(*dy / row);
        }
    }
    // A hit needs the stored low 48 bits to equal the key; the pitch is read back from bits 48-55.
    if ((cache.pitch & kPitchValid) != 0 && (cache.pitch & 0xFFFFFFFFFFFF) == key)
        return static_cast<s32>((cache.pitch >> 48) & 0xFF);
    // y and the low byte of x0 are folded into the key's upper bits, so a failed measurement at
    // one position does not block another.
    const u64 measure_key = key ^ (u64(static_cast<u32>(y)) << 48) ^ (u64(x0 & 0xFF) << 56);
    if (cache.unmeasured_frame == bus.frame_count && cache.unmeasured_key == measure_key) return 16;
    if (const std::optional<s32> measured = measure_pitch(mem, x0, x1, y, rows))
        return remember(*measured);
    cache.unmeasured_key = measure_key;
    cache.unmeasured_frame = bus.frame_count;
    return 16;
}

// Visits objects with the handler word that pass the shape checks. Command menus (3 or 4 rows, low
// three flag bits set, column 1, y 92) always count; kind 7 needs a cursor or 2+ rows; others need
// a cursor or kind 3 or 15. Exactly one counting object gives the result.
MenuWindow scan_window_objects(const core::Bus& bus, u32 handler, std::optional<CursorAt> cursor,
                               Candidates candidates) {
    const GuestMem mem(bus);
    const BattleMouse& mouse = qorv_state(bus).battle_mouse;
    One one;
    for_each_candidate(mem, candidates, kListBack, kListTail, handler, [&](u64 p) {
        const std::optional<ListObject> o = read_list(mem, p);
        if (!o || o->handler != handler || !o->self_ok() || o->kind() == 0 || o->visible < 1 ||
            o->visible > kMaxVisibleRows || o->row >= o->visible) {
            return true;
        }
        const bool command = (o->visible == 3 || o->visible == 4) && (o->flags & 7) == 7 &&
                             o->column == 1 && o->y == 92;
        bool counts;
        if (command) {
            counts = true;
        } else if (o->kind() == 7) {
            counts = cursor || o->visible >= 2;
        } else {
            counts = cursor || o->kind() == 3 || o->kind() == 15;
        }
        if (!counts) return true;
        const s32 x0 = o->column * 8;
        // The window reaches 16 pixels past the object's width, capped at the screen edge.
        const s32 x1 = std::min(x0 + o->width * 8 + 16, kScreenW);
        const s32 pitch = menu_row_pitch(bus, p, o->row, x0, x1, o->y, o->visible);
        if (o->column > 29 || o->y < 0 || o->y + pitch * o->visible > kScreenH) return true;
        if (cursor) {
            const CursorAt own = o->own_cursor();
            const s32 dx = cursor->x - own.x;
            // The cursor x must equal the own cursor's x when flag bit 2 is set, else lie up to 8
            // pixels left of it.
            const bool x_ok = (o->flags & 4) ? dx == 0 : (dx >= -8 && dx <= 0);
            const s32 band = (o->flags >> 2) & 1;
            const bool pending = pick_pending_on(mouse, p, bus.frame_count);
            // During a pending row pick the cursor may sit on any row line offset by band: y 92,
            // pitch 16, band 1 accepts cursor y 109 since 17 mod 16 is 1.
            const bool row_ok = pending && cursor->y >= o->y &&
                                (cursor->y - o->y) % pitch == band &&
                                cursor->y < o->y + pitch * o->visible;
            if (!x_ok || (!row_ok && cursor->y != own.y)) return true;
        }
        return one.take(list_window_record(*o, x0, x1, o->visible, pitch));
    });
    return one.found;
}

// Requires the battle layout and the expected routine bytes in ROM; the verified list handler
// selects the build. need_active demands flag bit 2 and rules out the alternative routine. The
// cached object is tried first, then a sweep that needs exactly one match, and the match is
// cached.
MenuWindow find_menu_object(const core::Bus& bus, bool need_active, Candidates candidates) {
    const GuestMem mem(bus);
    const BattleMouse& mouse = qorv_state(bus).battle_mouse;
    if (!battle_map_layout(layout_of(mem))) return {};
    const u32 handler = mouse.list_code.handler;
    const bool release_b = handler == kListHandlerB;
    if (!menu_routines_present(mem, release_b)) return {};
    const MenuCode code = menu_code(release_b);
    const u32 first = core::kCartBase + 1 + static_cast<u32>(code.first);
    const u32 alternative = core::kCartBase + 1 + static_cast<u32>(code.alternative);
    const bool alternative_ok = !need_active && alternative_routine_present(mem, release_b);
    auto matches = [&](u64 base) {
        const std::optional<MenuObject> o = read_menu(mem, base);
        if (!o) return false;
        const bool routine =
            o->routine_a == first || (alternative_ok && o->routine_a == alternative);
        return routine && o->routine_b == core::kCartBase + 1 + static_cast<u32>(code.second) &&
               (!need_active || (o->flags & 4) != 0) && menu_shape(*o, handler, kMaxVisibleRows);
    };
    auto result = [&](u64 base) {
        // The cache stores base + 1 so that 0 means none while base 0 stays usable.
        mouse.window_cache.last_object = base + 1;
        return read_menu(mem, base)->window();
    };
    if (const u64 cached = mouse.window_cache.last_object; cached != 0 && matches(cached - 1))
        return result(cached - 1);
    std::optional<u64> found;
    int count = 0;
    // Positions visited are handler words, so each object's base is p - 0x58, and the tail keeps
    // the rest of the object inside EWRAM.
    for_each_candidate(mem, candidates, kMenuHandler, kMenuTail - kMenuHandler, handler,
                       [&](u64 p) {
                           if (p < kMenuHandler || !matches(p - kMenuHandler)) return true;
                           found = p - kMenuHandler;
                           // The sweep stops at the second match; a count of 2 yields no window.
                           return ++count < 2;
                       });
    if (count != 1) return {};
    return result(*found);
}

// Skips the ROM routine check: both routine words only need to be odd ROM addresses whose first
// halfword passes thumb_push. Kind must be 7 or 15 (or 0 if allowed) with 2+ rows. One result is
// shared across both handlers, so a match under each counts as ambiguous.
MenuWindow find_menu_object_loose(const core::Bus& bus, bool allow_kind_0, Candidates candidates) {
    const GuestMem mem(bus);
    if (!battle_map_layout(layout_of(mem))) return {};
    One one;
    for (const u32 handler : {kListHandlerB, kListHandlerA}) {
        bool stop = false;
        for_each_candidate(
            mem, candidates, kMenuHandler, kMenuTail - kMenuHandler, handler, [&](u64 p) {
                if (p < kMenuHandler) return true;
                const std::optional<MenuObject> o = read_menu(mem, p - kMenuHandler);
                if (!o || !thumb_push(mem, o->routine_a) || !thumb_push(mem, o->routine_b)) {
                    return true;
                }
                const u8 kind = o->flags & 0xF;
                if (kind != 7 && kind != 15 && !(allow_kind_0 && kind == 0)) return true;
                if (o->rows < 2 || !menu_shape(*o, handler, kMaxVisibleRows)) return true;
                stop = !one.take(o->window());
                return !stop;
            });
        if (stop) break;
    }
    return one.found;
}

MenuWindow find_shop_menu_window(const core::Bus& bus) {
    const GuestMem mem(bus);
    const BattleMouse& mouse = qorv_state(bus).battle_mouse;
    if (!mouse.shop_code.verified) return {};
    const Layout l = layout_of(mem);
    // Besides the battle layout, the display control masked with 0x4F07 must equal kMode0AllBgs
    // exactly.
    if ((l.disp & 0x4F07) != kMode0AllBgs || !battle_map_layout(l)) return {};
    One one;
    for_each_word(mem, kListBack, kListTail, mouse.shop_code.routine, [&](u64 p) {
        const std::optional<ListObject> o = read_list(mem, p);
        if (!o || !o->self_ok() || (o->flags & 1) == 0 || o->visible < 1 || o->visible > 8 ||
            o->count <= o->top) {
            return true;
        }
        // Rows shown are the visible rows or what remains below top: visible 6, count 10, top 7
        // give 3 rows, and the cursor row must then be below 3.
        const u8 rows = static_cast<u8>(std::min<u32>(o->visible, o->count - o->top));
        if (rows <= o->row || o->column >= 30 || o->y < 0 || o->y + rows * 16 > kScreenH)
            return true;
        const s32 x0 = o->column * 8;
        return one.take(
            list_window_record(*o, x0, std::min(x0 + o->width * 8 + 16, kScreenW), rows, 16));
    });
    return one.found;
}

namespace {

// read_choice reads up to base + 0x8F.
constexpr u64 kChoiceTail = 0x90;

// x and y hold the two options' positions, read from offsets 0x84/0x86 and 0x8C/0x8E.
struct ChoiceObject {
    u64 base = 0;
    u8 kind = 0, flags = 0, choice = 0;
    u32 handler = 0, zero = 0;
    std::array<u16, 2> x{}, y{};
};

std::optional<ChoiceObject> read_choice(const GuestMem& mem, u64 base) {
    if (base + kChoiceTail > core::kEwramSize) return std::nullopt;
    Probe r(mem);
    ChoiceObject o;
    o.base = base;
    o.kind = r.ew8(base + 8);
    o.handler = r.ew32(base + 0x58);
    o.zero = r.ew32(base + 0x5C);
    o.flags = r.ew8(base + 0x68);
    o.choice = r.ew8(base + 0x69);
    o.x = {r.ew16(base + 0x84), r.ew16(base + 0x8C)};
    o.y = {r.ew16(base + 0x86), r.ew16(base + 0x8E)};
    if (!r.ok()) return std::nullopt;
    return o;
}

bool choice_shape(const ChoiceObject& o, u32 handler) {
    // Kind 10, the handler word, a zero word after it, flag bit 2, choice 0 or 1, and the second
    // option exactly 16 pixels below the first.
    return o.kind == 10 && o.handler == handler && o.zero == 0 && (o.flags & 4) != 0 &&
           o.choice <= 1 && o.x[0] <= 160 && o.y[0] <= 128 && o.y[1] == o.y[0] + 16;
}

// A fixed 80-pixel-wide, two-row window at the first option, with no left inset.
MenuWindow choice_window(const ChoiceObject& o) {
    MenuWindow w;
    w.x0 = o.x[0];
    w.y0 = o.y[0];
    w.offset = o.base;
    w.x1 = w.x0 + 80;
    w.row_height = 16;
    w.rows = 2;
    w.row = o.choice;
    w.no_inset = 1;
    w.presence = 0;
    return w;
}

// Four consecutive halfwords at a per-build ROM offset must all match.
bool choice_code(const GuestMem& mem, u32 handler) {
    u64 at = handler == kListHandlerB ? 0x2A58C : 0x29350;
    for (const u16 v : {0xB5F0, 0x1C04, 0x1C26, 0x3658}) {
        if (!mem.rom_u16_is(at, v)) return false;
        at += 2;
    }
    return true;
}

}  // namespace

MenuWindow find_choice_object(const core::Bus& bus, u32 handler) {
    const GuestMem mem(bus);
    if (!choice_code(mem, handler)) return {};
    One one;
    // Positions are handler words 0x58 into each object, and the tail keeps the full 0x90 bytes
    // inside EWRAM.
    for_each_word(mem, 0x58, kChoiceTail - 0x58, handler, [&](u64 p) {
        const std::optional<ChoiceObject> o = read_choice(mem, p - 0x58);
        if (!o || !choice_shape(*o, handler)) return true;
        return one.take(choice_window(*o));
    });
    return one.found;
}

namespace {

// The window table of the game's window-table menus.
constexpr u32 kBgWindowRecordSize = 76;
// The first slot starts this many bytes past the table pointer, and slots follow 204 bytes apart;
// find_window_table_menu checks 8 of them.
constexpr u64 kTableSlots = 2508;
constexpr u64 kTableSlotSize = 204;

struct TableCode {
    u64 offset;
    u32 handler;
};

TableCode table_code(bool release_b) {
    return release_b ? TableCode{0x397EC, kTableMenuHandlerB}
                     : TableCode{0x38028, kTableMenuHandlerA};
}

}  // namespace

// Sets presence to 2 first and overwrites result only when exactly one of the 8 slots fits;
// otherwise the caller's other fields stay as passed.
void find_window_table_menu(MenuWindow& result, const core::Bus& bus, bool release_b) {
    result.presence = 2;
    const GuestMem mem(bus);
    const TableCode code = table_code(release_b);
    // The routine bytes at the per-build offset must match before the table pointer is trusted.
    if (!mem.rom_u64_is(code.offset, 0x1C0E4684B087B5F0) ||
        !mem.rom_u32_is(code.offset + 8, 0x7C311C34)) {
        return;
    }
    const std::optional<u32> table = mem.u32_at(kWindowTableWord);
    // The table pointer must be a bus address from kEwramBase up to kWindowTableLimit.
    if (!table || *table < core::kEwramBase || *table > kWindowTableLimit) return;
    bool panel_mode = false;
    bool panel = false;
    // Only the second build has panel mode, entered when a text panel is present or the screen
    // routine word holds the battle screen; it allows scrolling lists and uses the top word.
    if (release_b) {
        panel = find_text_panel(bus).present;
        panel_mode = panel || mem.u32_at(kScreenRoutineWord) == kBattleScreen;
    }
    MenuWindow found;
    int matches = 0;
    for (u64 i = 0; i < 8; ++i) {
        // w is the slot's handler word, 32 bytes into the slot, as an EWRAM offset.
        const u64 w = *table - core::kEwramBase + kTableSlots + kTableSlotSize * i + 32;
        Probe r(mem);
        const u8 record = r.ew8(w - 104);
        const u8 visible = r.ew8(w - 10);
        const u16 entries = r.ew16(w - 8);
        const u16 top_word = r.ew16(w - 6);
        const u32 handler = r.ew32(w);
        const u32 self = r.ew32(w + 4);
        const s32 y = r.ews16(w + 10);
        const u8 flags = r.ew8(w + 16);
        const u8 cursor = r.ew8(w + 17);
        // The self word must equal the handler word's own bus address. The record index at w - 104
        // selects one of 8 window records of 76 bytes each.
        if (!r.ok() || handler != code.handler || self != core::kEwramBase + w || record > 7 ||
            entries == 0 || visible < 1 || visible > 16) {
            continue;
        }
        const u32 rec = kBgWindowRecords + kBgWindowRecordSize * record;
        const u8 in_use = r.u8_at(rec);
        const s32 x_tile = r.s8_at(rec + 52);
        const s32 y_tile = r.s8_at(rec + 53);
        const s32 width = r.u8_at(rec + 54);
        const s32 y_more = r.s8_at(rec + 73);
        // Bit 1 of the record's first byte must be set.
        if (!r.ok() || (in_use & 2) == 0) continue;
        if (panel && (flags & 3) != 3) continue;
        if (entries > visible && !panel_mode) continue;
        const u16 top = panel_mode ? top_word : 0;
        if (entries <= top) continue;
        const u8 rows = static_cast<u8>(std::min<u32>(visible, entries - top));
        // A cursor at or past the row count is read as an absolute entry and made relative to top:
        // top 5 and 4 rows turn cursor 6 into row 1 and reject cursor 9.
        u8 row = cursor;
        if (row >= rows) {
            if (row < top || row - top >= rows) continue;
            row = static_cast<u8>(row - top);
        }
        // In panel mode the window starts one tile right and is clipped to the screen.
        const s32 x0 = 8 * (panel ? x_tile + 1 : x_tile);
        s32 x1 = x0 + 8 * width;
        if (panel) x1 = std::min(x1, kScreenW);
        // y 0, y_tile 10 and y_more 2 give y0 84.
        const s32 y0 = y + 8 * (y_tile + y_more) - 12;
        const s32 h = menu_row_pitch(bus, w, row, x0, x1, y0, rows);
        if (y + 8 * (y_tile + y_more) - 8 < 4 || x1 <= x0 || x0 < 0 || x1 > kScreenW ||
            rows * h + y0 > kScreenH) {
            continue;
        }
        // Two such menus at once are never guessed between.
        if (++matches > 1) return;
        found = MenuWindow{};
        found.x0 = x0;
        found.y0 = y0;
        found.offset = w;
        found.row_height = h;
        found.x1 = x1;
        found.rows = rows;
        found.row = row;
        found.presence = 1;
        found.kind = flags & 0xF;
    }
    if (matches == 1) result = found;
}

ListWindow find_list_window(const core::Bus& bus) {
    // Reuses find_menu_window's result and accepts it only as a kind-7 list on handler B with
    // 1-256 entries, top below count and 1-12 visible rows.
    if (!qorv_state(bus).battle_mouse.active || !screen_classes(bus).status_layout) return {};
    const MenuWindow w = find_menu_window(bus);
    if (!w.found()) return {};
    const std::optional<ListObject> o = read_list(GuestMem(bus), w.offset);
    if (!o || o->handler != kListHandlerB || o->kind() != 7 || !o->self_ok() || o->count < 1 ||
        o->count > 256 || o->top >= o->count || o->visible < 1 || o->visible > 12) {
        return {};
    }
    // The visible count is capped by the entry count.
    return ListWindow{true, w.offset, o->count, std::min<u16>(o->visible, o->count), o->top};
}

ListWindow find_long_list_window(const core::Bus& bus) {
    const ScreenClasses& st = screen_classes(bus);
    const ppu::LineState& ls = bus.line;
    // Needs mouse control, a cut rectangle, a scene window and a surface scene in kLongListScenes.
    if (!qorv_state(bus).battle_mouse.active || !ls.cut_rect || !st.scene_window) return {};
    const std::optional<u16> scene = surface_scene(bus);
    if (!scene || !scene_in(*scene, kLongListScenes)) return {};
    const ppu::Rect panel = *ls.cut_rect;
    const GuestMem mem(bus);
    ListWindow found;
    int matches = 0;
    // Looks for kind-3 lists whose left edge and y lie inside the cut rectangle; a second such
    // list clears the result and stops the sweep.
    for_each_word(mem, kListBack, kListTail, kListHandlerB, [&](u64 p) {
        const std::optional<ListObject> o = read_list(mem, p);
        if (!o || !o->self_ok() || o->kind() != 3 || o->count < 1 || o->count > 4096 ||
            o->top >= o->count || o->visible < 1 || o->visible > 16) {
            return true;
        }
        const s32 x = o->column * 8;
        if (x < panel.x0 || x >= panel.x1 || o->y < panel.y0 || o->y >= panel.y1) return true;
        if (++matches > 1) {
            found = {};
            return false;
        }
        found = ListWindow{true, p, o->count, std::min<u16>(o->visible, o->count), o->top};
        return true;
    });
    return found;
}

MenuWindow find_map_menu_window(const core::Bus& bus) {
    const BattleMouse& mouse = qorv_state(bus).battle_mouse;
    const GuestMem mem(bus);
    // Needs the verified list handler and the battle layout, then a cursor-free window-object
    // scan.
    if (!mouse.list_code.verified || !battle_map_layout(layout_of(mem))) return {};
    return scan_window_objects(bus, mouse.list_code.handler, std::nullopt);
}

namespace {

// Low three kind bits set at x 8 and y 92, the corner of the command menu.
bool command_corner(const MenuWindow& w) {
    return w.found() && (w.kind & 7) == 7 && w.x0 == 8 && w.y0 == 92;
}

// The command-menu slots of one `scan_window_objects` result.
MenuWindow four_row_command(const MenuWindow& w, std::optional<u16> scene) {
    // A 4-row command window lands here off kCommandScene and in command_on_map on it; a 3-row one
    // always lands there, so no input fills both.
    if (command_corner(w) && w.rows == 4 && scene != kCommandScene) return w;
    return {};
}
MenuWindow command_on_map(const MenuWindow& w, std::optional<u16> scene) {
    if (command_corner(w) && (w.rows == 3 || (w.rows == 4 && scene == kCommandScene))) return w;
    return {};
}

MenuWindow kind7_window(const MenuWindow& w) {
    // Kind exactly 7 with 2-12 rows.
    if (w.found() && w.kind == 7 && w.rows >= 2 && w.rows <= 12) return w;
    return {};
}

// The fold over || calls the detectors left to right and stops at the first whose result is found;
// with none found, the last detector's result is returned.
template <class... F>
MenuWindow first_found(F&&... detectors) {
    MenuWindow w;
    ((w = detectors(), w.found()) || ...);
    return w;
}

}  // namespace

MenuWindow find_menu_window_off_scene65(const core::Bus& bus) {
    return four_row_command(find_map_menu_window(bus), surface_scene(bus));
}

MenuWindow find_menu_window_on_map(const core::Bus& bus) {
    return command_on_map(find_map_menu_window(bus), surface_scene(bus));
}

// The first detector in order whose result is found supplies the window.
MenuWindow find_menu_window_any(const core::Bus& bus) {
    return first_found([&] { return find_menu_object(bus, false); },
                       [&] { return find_menu_object_loose(bus, false); },
                       [&] { return kind7_window(find_map_menu_window(bus)); });
}

BattleWindows scan_battle_windows(const core::Bus& bus) {
    BattleWindows result;
    const BattleMouse& mouse = qorv_state(bus).battle_mouse;
    const GuestMem mem(bus);
    if (!mouse.list_code.verified || !battle_map_layout(layout_of(mem))) return result;
    const u32 handler = mouse.list_code.handler;
    // One sweep gathers up to 256 handler-word positions; all three slots then reuse them and one
    // window-object scan.
    std::array<u64, 256> found{};
    std::size_t n = 0;
    bool overflow = false;
    for_each_word(mem, kListBack, 4, handler, [&](u64 p) {
        if (n == found.size()) {
            overflow = true;
            return false;
        }
        found[n++] = p;
        return true;
    });
    // Past 256 positions, each slot falls back to its own full sweeps, and seen is set.
    if (overflow) {
        result.slots = {find_menu_window_any(bus), find_menu_window_off_scene65(bus),
                        find_menu_window_on_map(bus)};
        result.seen = true;
        return result;
    }
    const std::span<const u64> candidates(found.data(), n);
    const std::optional<u16> scene = surface_scene(bus);
    const MenuWindow windows = scan_window_objects(bus, handler, std::nullopt, candidates);
    result.slots[0] = first_found([&] { return find_menu_object(bus, false, candidates); },
                                  [&] { return find_menu_object_loose(bus, false, candidates); },
                                  [&] { return kind7_window(windows); });
    // Slots 1 and 2 split the same scan by rows and scene, as four_row_command and command_on_map
    // do.
    result.slots[1] = four_row_command(windows, scene);
    result.slots[2] = command_on_map(windows, scene);
    // seen reports whether any position held the handler word.
    result.seen = n != 0;
    return result;
}

// After the four detectors, gives up when the battle layout shows some window that is not a
// command menu. Otherwise it checks only BG0-BG3 against the battle pairs, without the mode test,
// and looks for exactly one 3- or 4-row list at column 1, at y 92 or a kind-7 list at y -64 to
// 159, skipping the self check.
MenuWindow detect_command_menu(const core::Bus& bus) {
    const MenuWindow first = first_found([&] { return find_menu_window_off_scene65(bus); },
                                         [&] { return find_menu_window_on_map(bus); },
                                         [&] { return find_menu_window_any(bus); },
                                         [&] { return find_menu_object_loose(bus, true); });
    if (first.found()) return first;
    const BattleMouse& mouse = qorv_state(bus).battle_mouse;
    const GuestMem mem(bus);
    const Layout l = layout_of(mem);
    if (!mouse.list_code.verified) return {};
    if (battle_map_layout(l) &&
        scan_window_objects(bus, mouse.list_code.handler, std::nullopt).found()) {
        return {};
    }
    if (!map_pair(l) || l.cnt[2] != qorv_layout::kWindowPair.bg2 ||
        l.cnt[3] != qorv_layout::kWindowPair.bg3)
        return {};
    One one;
    for_each_word(mem, kListBack, kListTail, mouse.list_code.handler, [&](u64 p) {
        const std::optional<ListObject> o = read_list(mem, p);
        if (!o || (o->visible != 3 && o->visible != 4) || o->row >= o->visible || o->column != 1)
            return true;
        if (o->y != 92 && !(o->kind() == 7 && o->y >= -64 && o->y <= 159)) return true;
        // Width 6 gives x1 min(56, 224) + 16 = 72; width 30 is capped to 224 + 16 = 240.
        return one.take(
            list_window_record(*o, 8, std::min((1 + o->width) * 8, 224) + 16, o->visible, 16));
    });
    return one.found;
}

namespace {

// Unsigned fields: x keeps 9 bits and y 8 bits with no sign or wrap, and the tile 10 bits.
struct Oam {
    u16 a0, a1, a2;
    s32 x() const { return a1 & 0x1FF; }
    s32 y() const { return a0 & 0xFF; }
    u32 tile() const { return a2 & 0x3FF; }
};

template <class F>
std::optional<Oam> single_sprite(const GuestMem& mem, F&& is) {
    std::optional<Oam> found;
    // Walks 128 entries 8 bytes apart, skipping unreadable ones; a second match gives none.
    for (u32 i = 0; i < 128; ++i) {
        Probe r(mem);
        const Oam o{r.u16_at(core::kOamBase + 8 * i), r.u16_at(core::kOamBase + 8 * i + 2),
                    r.u16_at(core::kOamBase + 8 * i + 4)};
        if (!r.ok() || !is(o)) continue;
        if (found) return std::nullopt;
        found = o;
    }
    return found;
}

// Non-zero pixels of the 8 × 8 BG2 block at (x, y), or none beyond VRAM.
std::optional<std::array<u8, 64>> bg2_block(const GuestMem& mem, s32 x, s32 y) {
    std::array<u8, 64> px{};
    for (s32 j = 0; j < 8; ++j) {
        for (s32 i = 0; i < 8; ++i) {
            const std::optional<u8> p = bg_text_pixel(mem, 2, x + i, y + j);
            if (!p) return std::nullopt;
            // Pixels are stored row-major, index 8 j + i.
            px[static_cast<std::size_t>(8 * j + i)] = *p;
        }
    }
    return px;
}

// The two-option prompt drawn in the window-0 panel.
MenuWindow overlay_prompt(const core::Bus& bus) {
    // Finds exactly one cursor sprite inside the panel region and requires BG2 control bit 7
    // clear. The 8 × 8 BG2 block under the cursor must have 8-56 inked pixels; across the region
    // at the cursor's y exactly two positions must show an identical block, at least 16 apart, one
    // of them the cursor's.
    const BattleMouse& mouse = qorv_state(bus).battle_mouse;
    if (!mouse.active || !mouse.list_code.verified) return {};
    const ppu::Rect region = bus.line.second_pass.region.rect;
    const GuestMem mem(bus);
    const std::optional<Oam> cursor = single_sprite(mem, [&](const Oam& o) {
        return (o.a0 & 0xFF00) == 0 && (o.a1 & 0xFE00) == 0 && ((o.a2 >> 2) & 0xFF) == 0x49 &&
               o.a2 < 0x400 && o.x() >= region.x0 && o.x() + 8 <= region.x1 && o.y() >= region.y0 &&
               o.y() + 8 <= region.y1;
    });
    const std::optional<u16> bg2 = mem.u16_at(core::kIoBase + kRegBgCnt + 4);
    if (!cursor || !bg2 || (*bg2 & 0x80) != 0) return {};
    const s32 cx = cursor->x(), cy = cursor->y();
    const std::optional<std::array<u8, 64>> block = bg2_block(mem, cx, cy);
    if (!block) return {};
    const auto ink = std::count_if(block->begin(), block->end(), [](u8 p) { return p != 0; });
    if (ink < 8 || ink > 56) return {};
    std::array<s32, 2> at{};
    int same = 0;
    bool on_one = false;
    for (s32 x = region.x0; x + 8 <= region.x1; ++x) {
        // An unreadable block compares unequal to the readable one and is skipped.
        if (bg2_block(mem, x, cy) != block) continue;
        if (++same > 2) return {};
        at[static_cast<std::size_t>(same - 1)] = x;
        on_one = on_one || x == cx;
    }
    if (same != 2 || at[1] - at[0] < 16 || !on_one) return {};
    s32 right = at[1] + 8;
    // The right edge is the first inked column found scanning leftward from the region's right
    // side, on lines cy - 1 to cy + 10; with none it stays 8 past the second option.
    for (s32 x = region.x1 - 8 - 1; x >= at[1] + 8; --x) {
        bool inked = false;
        for (s32 y = cy - 1; y <= cy + 10 && !inked; ++y) {
            const std::optional<u8> p = bg_text_pixel(mem, 2, x, y);
            inked = p && *p != 0;
        }
        if (inked) {
            right = x;
            break;
        }
    }
    MenuWindow w;
    w.x0 = at[0];
    w.y0 = cy - 4;
    w.offset = kNoWindowObject;
    w.row_height = 16;
    w.split = at[1];
    w.x1 = 2 + right;
    w.rows = 2;
    // Row 1 when the cursor sits on the second option.
    w.row = cx == at[1] ? 1 : 0;
    w.no_inset = 1;
    w.two_column = 1;
    w.presence = 0;
    return w;
}

// The game's own cursor: its sprite, else the cursor of the one list
// window, else that of the window a row pick is moving.
std::optional<CursorAt> game_cursor(const core::Bus& bus, const Layout& l) {
    const GuestMem mem(bus);
    // On-screen sprites with attr1 below 0x200: attr0 high byte 0 on tiles 0x124-0x127, or 0x40 on
    // tiles 0x120-0x123.
    const std::optional<Oam> sprite = single_sprite(mem, [](const Oam& o) {
        if (o.x() >= kScreenW || o.y() >= kScreenH || o.a1 >= 0x200) return false;
        if ((o.a0 & 0xFF00) == 0) return o.tile() >= 0x124 && o.tile() <= 0x127;
        return (o.a0 >> 8) == 0x40 && o.tile() >= 0x120 && o.tile() <= 0x123;
    });
    if (sprite) return CursorAt{sprite->x(), sprite->y()};
    const BattleMouse& mouse = qorv_state(bus).battle_mouse;
    if (battle_map_layout(l)) {
        const MenuWindow w = scan_window_objects(bus, mouse.list_code.handler, std::nullopt);
        // The list window's raw cursor fields are used here, without own_cursor's flag offsets.
        if (const std::optional<ListObject> o = w.found() ? read_list(mem, w.offset) : std::nullopt)
            return CursorAt{o->cursor_x, o->y + o->cursor_dy};
    }
    const MenuRowPick& pick = mouse.menu_row_pick;
    // The pick's window is trusted only before its deadline and while the five saved registers
    // still equal the current ones.
    if (pick.state != kTagNone && bus.frame_count <= pick.deadline && l.ok &&
        pick.regs == std::array<u16, 5>{l.disp, l.cnt[0], l.cnt[1], l.cnt[2], l.cnt[3]}) {
        if (const std::optional<ListObject> o = read_list(mem, pick.window)) return o->own_cursor();
    }
    return std::nullopt;
}

MenuWindow off_map_menu(const core::Bus& bus, CursorAt cursor) {
    const MenuWindow w = find_map_menu_window(bus);
    if (w.found()) return w;
    return scan_window_objects(bus, qorv_state(bus).battle_mouse.list_code.handler, cursor);
}

// A menu object under the game's cursor on the battle map.
MenuWindow menu_object_at_cursor(const core::Bus& bus, CursorAt cursor) {
    // Objects must have the handler, up to 32 rows, flag bit 2 and x below 224, with the cursor at
    // x + 15 and row × 16 + 1 below y. Checks the row pick's window within 2 frames of the pick,
    // then the cached object, then a sweep. The window spans from the object's x to the screen's
    // right edge.
    const GuestMem mem(bus);
    const BattleMouse& mouse = qorv_state(bus).battle_mouse;
    const u32 handler = mouse.list_code.handler;
    const MenuRowPick& pick = mouse.menu_row_pick;
    auto shape = [&](const MenuObject& o) {
        return menu_shape(o, handler, 32) && (o.flags & 4) != 0 && o.x < 224;
    };
    auto at_cursor = [&](const MenuObject& o) {
        return cursor.x == o.x + 15 && cursor.y == o.y + o.row * 16 + 1;
    };
    auto window = [](const MenuObject& o) {
        MenuWindow w = o.window();
        w.x0 = o.x;
        w.x1 = kScreenW;
        w.presence = 0;
        return w;
    };
    // The row pick's window, for the frames right after its cursor arrived.
    if (pick.state == 1 && bus.frame_count <= pick.frame + 2) {
        if (const std::optional<MenuObject> o = read_menu(mem, pick.window); o && shape(*o))
            return window(*o);
    }
    if (const u64 cached = mouse.window_cache.last_object; cached != 0) {
        const std::optional<MenuObject> o = read_menu(mem, cached - 1);
        if (o && o->routine_b != 0 && shape(*o) && at_cursor(*o)) return window(*o);
    }
    std::vector<MenuObject> matches;
    for_each_word(mem, kMenuHandler, kMenuTail - kMenuHandler, handler, [&](u64 p) {
        const std::optional<MenuObject> o = read_menu(mem, p - kMenuHandler);
        if (o && shape(*o) && at_cursor(*o)) matches.push_back(*o);
        return true;
    });
    // Objects with routine_b 0 move to the front in order. Two or more non-zero ones give none;
    // one is chosen over the zero ones; with only zero ones the last is chosen.
    std::stable_partition(matches.begin(), matches.end(),
                          [](const MenuObject& o) { return o.routine_b == 0; });
    if (matches.empty()) return {};
    if (matches.size() >= 2 && matches[matches.size() - 2].routine_b != 0) return {};
    mouse.window_cache.last_object = matches.back().base + 1;
    return window(matches.back());
}

}  // namespace

MenuWindow find_menu_window(const core::Bus& bus) {
    const ppu::UiRegion& region = bus.line.second_pass.region;
    // In a window-0 panel region only the overlay prompt is tried.
    if (region.present != 0 && region.kind == ppu::kRegionWindow0Panel) return overlay_prompt(bus);
    const BattleMouse& mouse = qorv_state(bus).battle_mouse;
    const GuestMem mem(bus);
    const Layout l = layout_of(mem);
    // Needs the verified list handler, mouse control, readable registers and the display control
    // masked with 0x1007 equal to 0x1000.
    if (!mouse.list_code.verified || !mouse.active || !l.ok || (l.disp & 0x1007) != 0x1000)
        return {};
    const u32 handler = mouse.list_code.handler;

    if (const ListWindow list = find_long_list_window(bus); list.present) {
        const std::optional<ListObject> o = read_list(mem, list.offset);
        // A long list wins when its cursor row is among the rows shown, with the pitch measured or
        // cached.
        const u8 rows = o ? static_cast<u8>(std::min<u32>(o->visible, o->count - o->top)) : 0;
        if (o && o->row < rows) {
            const s32 x0 = o->column * 8;
            const s32 x1 = std::min(x0 + o->width * 8 + 16, kScreenW);
            return list_window_record(*o, x0, x1, rows,
                                      menu_row_pitch(bus, list.offset, o->row, x0, x1, o->y, rows));
        }
    }
    // The object-based detectors come next, in order, before choice and cursor-based searches.
    MenuWindow w = first_found([&] { return find_menu_object(bus, true); },
                               [&] { return find_menu_object_loose(bus, false); },
                               [&] { return find_shop_menu_window(bus); },
                               [&] {
                                   MenuWindow t;
                                   find_window_table_menu(t, bus, handler == kListHandlerB);
                                   return t;
                               });
    if (w.found()) return w;

    const bool on_map = battle_map_layout(l) || alt_map_layout(l);
    if (on_map) {
        if ((w = find_choice_object(bus, handler)).found()) return w;
        // In the status layout with the status pair on BG2, any single window object is taken
        // without a cursor.
        if (screen_classes(bus).status_layout && l.cnt[2] == qorv_layout::kStatusPair.bg2) {
            if ((w = scan_window_objects(bus, handler, std::nullopt)).found()) return w;
        }
    }
    // Every later search needs the game's cursor.
    const std::optional<CursorAt> cursor = game_cursor(bus, l);
    if (!cursor) return {};
    if (!on_map) return off_map_menu(bus, *cursor);

    if (l.cnt[2] == qorv_layout::kStatusPair.bg2) {
        if ((w = scan_window_objects(bus, handler, cursor)).found()) return w;
    }
    if (choice_code(mem, handler)) {
        std::optional<MenuWindow> choice;
        for_each_word(mem, 0x58, kChoiceTail - 0x58, handler, [&](u64 p) {
            const std::optional<ChoiceObject> o = read_choice(mem, p - 0x58);
            if (!o || !choice_shape(*o, handler)) return true;
            // The first choice object whose chosen option has the cursor at x + 9, y + 4, or that
            // a row pick targets at that option, is taken with no ambiguity check.
            const bool under = cursor->x == o->x[o->choice] + 9 && cursor->y == o->y[o->choice] + 4;
            const MenuRowPick& pick = mouse.menu_row_pick;
            const bool picked =
                pick.state != kTagNone && pick.window == o->base && pick.wanted == o->choice;
            if (!under && !picked) return true;
            choice = choice_window(*o);
            return false;
        });
        if (choice) return *choice;
    }
    if ((w = menu_object_at_cursor(bus, *cursor)).found()) return w;
    return off_map_menu(bus, *cursor);
}

std::optional<u8> menu_row_at(const MenuWindow& window, float x, float y) {
    // Non-finite coordinates or an empty window give none.
    if (!std::isfinite(x) || !std::isfinite(y) || !window.found()) return std::nullopt;
    // Left edge insets 8 pixels unless the window came from an object record (presence 1) or has
    // no_inset.
    const float left = float(window.presence == 1 || window.no_inset ? window.x0 : window.x0 + 8);
    if (x < left || x >= float(window.x1) || y < float(window.y0)) return std::nullopt;
    if (window.two_column) {
        // A two-column prompt has one 16-pixel row; the split picks the column.
        if (y >= float(window.y0 + 16)) return std::nullopt;
        return x >= float(window.split) ? 1 : 0;
    }
    if (window.row_height <= 0 || y >= float(window.y0 + window.row_height * window.rows))
        return std::nullopt;
    // y0 92, row height 16 and y 125.5 give floor(33.5 / 16) = row 2.
    const double row = std::floor((double(y) - window.y0) / window.row_height);
    return static_cast<u8>(std::clamp(row, 0.0, 255.0));
}

}  // namespace zolvak::game
