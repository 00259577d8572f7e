/*
 * Finds the clickable slots of the roster screens by reading guest memory, and turns a pointer
 * position into a slot. Each detector starts from roster_screen's gate, then checks a guest
 * object's handler words, self pointers and field ranges through a Probe. It builds native-pixel
 * rectangles in a RosterList or a RosterWindow. find_roster_list tries the detectors in a fixed
 * order (party list, fresh pick, ring, slot grid, list window, icon grid), and the first that
 * holds wins. find_roster_window keeps the EWRAM offset of the last window it found in the battle
 * mouse state, and roster_scroll_state reuses the detectors to describe what the scroll bar moves.
 */
#include "game/qorv_roster.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "core/bus.hpp"
#include "game/guest_probe.hpp"
#include "game/qorv_addresses.hpp"
#include "game/qorv_screens.hpp"
#include "game/qorv_state.hpp"

namespace zolvak::game {
namespace {

// Bytes per BG window record in the table at kBgWindowRecords; roster_window_at and
// roster_scroll_state index it with a record number of at most 7.
constexpr u32 kBgRecordSize = 76;
// A pick stays fresh for this many frames after pick.frame: picked at frame 100, it is fresh
// through frame 104.
constexpr u64 kPickFrames = 4;

// The roster gate: mouse active, second release, a roster screen. The
// screen routine, or none.
std::optional<u32> roster_screen(const core::Bus& bus) {
    if (!qorv_state(bus).battle_mouse.active || qorv_state(bus).movement.release_b != 1)
        return std::nullopt;
    const std::optional<u32> word = GuestMem(bus).u32_at(kScreenRoutineWord);
    if (!word || (*word != kWorldMapScreen && *word != kGridScreen && *word != kRingScreen))
        return std::nullopt;
    return word;
}

bool in_iwram(u32 address) {
    return address >= core::kIwramBase && address < core::kIwramBase + core::kIwramSize;
}

// An IWRAM word holding an EWRAM pointer, as an offset no greater than
// `last`.
std::optional<u64> ewram_offset_at(Probe& r, u32 address, u64 last) {
    const u32 p = r.u32_at(address);
    // p is checked against kEwramBase before the subtraction, so the unsigned difference cannot
    // wrap; a failed read also gives no offset.
    if (!r.ok() || p < core::kEwramBase || p - core::kEwramBase > last) return std::nullopt;
    return p - core::kEwramBase;
}

bool pick_fresh(const core::Bus& bus) {
    const RosterPick& pick = qorv_state(bus).battle_mouse.roster.pick;
    return pick.tag == 1 && bus.frame_count <= pick.frame + kPickFrames;
}

std::vector<ppu::Rect> window_rows(const RosterWindow& w) {
    std::vector<ppu::Rect> rows;
    // The rows shown are the visible count, cut to the entries left below top: entries 10, top 8
    // and visible 6 give 2 rows.
    const u32 count = std::min<u32>(w.visible, w.entries > w.top ? w.entries - w.top : 0);
    for (u32 i = 0; i < count; ++i) {
        const s32 y = w.first_y + 16 * static_cast<s32>(i);
        // Each row is 16 pixels tall and spans the frame, less 8 pixels on the right.
        rows.push_back({w.frame.x0, y, w.frame.x1 - 8, y + 16});
    }
    return rows;
}

std::optional<RosterList> ring(const core::Bus& bus) {
    const GuestMem mem(bus);
    Probe r(mem);
    // Both roots must be IWRAM pointers before their fields are read; the Probe's failures are
    // checked through ok() after several reads.
    const u32 a = r.u32_at(kWindowTableRoot), b = r.u32_at(kRosterStateWord);
    if (!r.ok() || !in_iwram(a) || !in_iwram(b)) return std::nullopt;
    if (r.u32_at(a + 8) != kRingMark || r.u8_at(b + 2) != 4 || !r.ok()) return std::nullopt;
    const std::optional<u64> e = ewram_offset_at(r, kTabbedObject, 0x3EC00);
    if (!e) return std::nullopt;
    const u32 g = r.ew32(*e + 4724);
    const u8 cursor = r.ew8(*e + 4729);
    // g is the number of ring slots, 1 to 24, and the cursor must name one of them.
    if (!r.ok() || g < 1 || g > 24 || cursor >= g) return std::nullopt;
    const std::optional<u64> t = ewram_offset_at(r, kRingSlotsWord, core::kEwramSize);
    // The slot table holds g records of 28 bytes and must end inside EWRAM.
    if (!t || *t + 28 * u64{g} > core::kEwramSize) return std::nullopt;
    // Slots start default-constructed; a record that fits neither step pattern, or gives a place
    // past g, leaves its slot that way.
    RosterList list{std::vector<ppu::Rect>(g), *e, cursor, 3};
    for (u32 k = 0; k < g; ++k) {
        const u64 rec = *t + 28 * u64{k};
        const u16 o = r.ew16(rec + 22);
        const s32 x = r.ew8(rec + 16), y = r.ew8(rec + 17);
        if (!r.ok()) return std::nullopt;
        u32 place;
        // The half-word at +22 maps to a place in steps of 20: from 664 it counts on from place 8,
        // from 128 it counts from place 0, so 704 gives place 10 and 168 gives place 2.
        if (o >= 664 && (o - 664) % 20 == 0) {
            place = (o - 664) / 20 + 8;
        } else if (o >= 128 && (o - 128) % 20 == 0) {
            place = (o - 128) / 20;
        } else {
            continue;
        }
        if (place >= g) continue;
        // Places run backwards round the ring: place 0 is slot 0 and place 1 is slot g-1. The
        // rectangle is clamped around the record's point, so x 150, y 100 gives {139, 70, 161,
        // 103}. A later record with the same place overwrites an earlier one.
        list.slots[(g - place) % g] = {std::max(x, 123) - 11, std::max(y, 82) - 30,
                                       std::min(x, 229) + 11, std::min(y, 145) + 3};
    }
    return list;
}

struct IconGrid {
    u64 e = 0;
    u8 count = 0, cursor = 0;
    s32 scroll = 0;
};

std::optional<IconGrid> icon_grid(const core::Bus& bus) {
    const GuestMem mem(bus);
    Probe r(mem);
    const std::optional<u64> e = ewram_offset_at(r, kTabbedObject, 254688);
    const u32 b = r.u32_at(kRosterStateWord);
    // The icon grid needs the byte at the roster state word to be 3, where ring needs 4 at its +2.
    if (!e || !r.ok() || !in_iwram(b) || r.u8_at(b) != 3) return std::nullopt;
    // The count, cursor and signed pixel scroll of the icon grid come from fixed offsets in the
    // tabbed object.
    IconGrid g{*e, r.ew8(*e + 2396), r.ew8(*e + 2438), r.ews16(*e + 2456)};
    if (!r.ok() || g.count < 1 || g.count > 24 || g.cursor >= g.count) return std::nullopt;
    return g;
}

std::optional<RosterList> icon_grid_list(const core::Bus& bus) {
    const std::optional<IconGrid> g = icon_grid(bus);
    if (!g) return std::nullopt;
    const GuestMem mem(bus);
    Probe rr(mem);
    RosterList list{{}, g->e, g->cursor, 0};
    for (u32 k = 0; k < g->count; ++k) {
        // Icon k's position sits in 20-byte records from e+2554, and y is moved up by the scroll.
        // Failed reads are checked only after the loop, which then discards the whole list.
        const s32 x = rr.ews16(g->e + 2554 + 20 * u64{k});
        const s32 y = rr.ews16(g->e + 2556 + 20 * u64{k}) - g->scroll;
        // A slot spans 30 pixels from x+2, and its bottom stops at 152 once y passes 112: x 16, y
        // 50 gives {18, 52, 48, 90}.
        list.slots.push_back({x + 2, y + 2, x + 32, std::min(y, 112) + 40});
    }
    if (!rr.ok()) return std::nullopt;
    return list;
}

struct Grid {
    u64 o = 0;
    u8 page = 0, column = 0, row = 0;
};

std::optional<Grid> slot_grid(const core::Bus& bus) {
    const GuestMem mem(bus);
    Probe r(mem);
    const std::optional<u64> o = ewram_offset_at(r, kGridObjectWord, 256768);
    if (!o) return std::nullopt;
    Grid g{*o, r.ew8(*o + 1376), r.ew8(*o + 1378), r.ew8(*o + 1379)};
    // The grid needs its handler word, a self pointer at +5212 back to the object, and the bytes
    // at +5220, +5223 and +1377 at the values checked here.
    if (r.ew32(*o + 5188) != kGridHandler || r.ew32(*o + 5212) != core::kEwramBase + *o ||
        r.ew8(*o + 5220) != 8 || r.ew8(*o + 5223) == 0 || r.ew8(*o + 1377) != 17 || !r.ok()) {
        return std::nullopt;
    }
    // Page 0 to 16, column 0 to 5 and row 0 to 2 keep the cursor inside the 6 by 3 layout of
    // find_roster_grid.
    if (g.page > 16 || g.column > 5 || g.row >= 3) return std::nullopt;
    return g;
}

}  // namespace

std::optional<RosterWindow> find_party_list(const core::Bus& bus) {
    // The party list is looked for on the world map screen only.
    if (roster_screen(bus) != kWorldMapScreen) return std::nullopt;
    const GuestMem mem(bus);
    const u64 party_code = kPartyListStep - core::kCartBase;
    // The ROM at kPartyListStep must hold these code bytes, or the object offsets below are never
    // read.
    if (!mem.rom_u64_is(party_code, 0x4645464E4657B5F0) || !mem.rom_u16_is(party_code + 8, 0xB4E0))
        return std::nullopt;
    Probe r(mem);
    const std::optional<u64> o = ewram_offset_at(r, kPartyObjectWord, 255024);
    if (!o) return std::nullopt;
    // l is the list's handler word, 784 bytes into the party object; the list fields lie just
    // before it.
    const u64 l = *o + 784;
    // The object's word at +4 must be 4 and its first flag bit set. The list handler must be
    // kListHandlerB, the word after it must point 752 bytes into the object, and both low flag
    // bits at l+16 must be set.
    if (r.ew32(*o + 4) != 4 || (r.ew8(*o) & 1) == 0 || r.ew32(l) != kListHandlerB ||
        r.ew32(l + 4) != core::kEwramBase + *o + 752 || (r.ew8(l + 16) & 3) != 3) {
        return std::nullopt;
    }
    RosterWindow w;
    w.entries = r.ew16(l - 8);
    w.top = r.ew16(l - 6);
    w.visible = r.ew8(l - 10);
    const s32 xt = r.ew8(l - 13), yt = r.ew8(l - 12), width = r.ew8(l - 11);
    if (!r.ok() || w.entries < 1 || w.entries > 32 || w.top >= w.entries || w.visible < 1 ||
        w.visible > 8) {
        return std::nullopt;
    }
    w.present = true;
    // Tile fields become pixels at 8 per tile, with rows of 16. For x tile 2, y tile 3, width 20
    // and visible 5, the frame is {8, 24, 176, 108} and rows start at y 28; the right edge stops
    // at 216.
    w.frame = {8 * xt - 8, 8 * yt, std::min(8 * (xt + width), 216), 16 * w.visible + 8 * yt + 4};
    w.list = l;
    w.first_x = 8 * xt;
    w.first_y = 8 * yt + 4;
    return w;
}

std::optional<RosterList> picked_roster_list(const core::Bus& bus, u64 a) {
    const std::optional<u32> screen = roster_screen(bus);
    if (!screen) return std::nullopt;
    const GuestMem mem(bus);
    Probe r(mem);
    // a is the list object's EWRAM offset: entry count at +260, cursor at +261, and 8-byte entries
    // from +5 holding x, then y.
    const u8 count = r.ew8(a + 260), cursor = r.ew8(a + 261), flags = r.ew8(a);
    if (!r.ok() || count < 1 || count > 32 || cursor >= count || (flags & 1) == 0)
        return std::nullopt;
    // On the ring screen, when the first entry's x byte at a+5 is 0, every entry is moved 136
    // right and 8 down.
    const bool shifted = *screen == kRingScreen && r.ew8(a + 5) == 0;
    const s32 dx = shifted ? 136 : 0, dy = shifted ? 8 : 0;
    std::array<s32, 32> sx{}, sy{};
    for (u32 i = 0; i < count; ++i) {
        sx[i] = r.ew8(a + 8 * i + 5);
        sy[i] = r.ew8(a + 8 * i + 6);
    }
    if (!r.ok()) return std::nullopt;
    RosterList list{{}, a, cursor, 1};
    for (u32 i = 0; i < count; ++i) {
        const s32 x = dx + sx[i], y = dy + sy[i];
        // One entry off screen rejects the whole list.
        if (x > 232 || y >= 160) return std::nullopt;
        std::optional<s32> right;
        // The right edge is 2 pixels before the nearest later entry on the same y. Without one it
        // is 128 for entries left of x 120, else 232.
        for (u32 j = i + 1; j < count; ++j) {
            if (sy[j] == sy[i] && sx[j] > sx[i]) {
                const s32 edge = dx + sx[j] - 2;
                right = right ? std::min(*right, edge) : edge;
            }
        }
        // Entries (20, 30) and (80, 30) give {13, 25, 78, 41} and {73, 25, 128, 41}; edges near 0
        // and 160 are pinned to the screen.
        list.slots.push_back({x < 8 ? 0 : x - 7, y < 6 ? 0 : y - 5,
                              right.value_or(x < 120 ? 128 : 232), y >= 149 ? 160 : y + 11});
    }
    return list;
}

namespace {

// The roster, table or tabbed list window whose handler word sits at EWRAM
// offset `w`, when its fields hold together and it lies on the screen.
std::optional<RosterWindow> roster_window_at(const GuestMem& mem, u64 w, u32 screen,
                                             bool table_slots) {
    Probe r(mem);
    const u32 handler = r.ew32(w);
    if (!r.ok() ||
        (handler != kListHandlerB && handler != kTableMenuHandlerB && handler != kTabbedHandler))
        return std::nullopt;
    const u32 self = r.ew32(w + 4);
    const u8 flags = r.ew8(w + 16);
    const u16 n = r.ew16(w - 8), t = r.ew16(w - 6);
    const u8 v = r.ew8(w - 10), cursor = r.ew8(w + 17), width = r.ew8(w - 11);
    s32 y = r.ews16(w + 10);
    // The word after the handler must point 32 bytes before it, so w is at least 32. Entries,
    // visible rows, top, cursor within the shown rows and width in tiles are range-checked.
    if (!r.ok() || w < 32 || self != core::kEwramBase + w - 32 || (flags & 3) != 3 || n < 1 ||
        n > 256 || v < 1 || v > 12 || t >= n || cursor >= std::min<u32>(v, n - t) || width < 1 ||
        width > 29) {
        return std::nullopt;
    }
    s32 x;
    // List windows give x as a tile column at w-13. The other two place themselves through one of
    // 8 BG window records, chosen by the half-word at w-104, adding two signed offsets each for x
    // and y.
    if (handler == kListHandlerB) {
        x = 8 * r.ew8(w - 13);
    } else {
        const u16 m = r.ew16(w - 104);
        if (m > 7) return std::nullopt;
        const u32 rec = kBgWindowRecords + kBgRecordSize * m;
        const s32 across = r.s8_at(rec + 72) + r.s8_at(rec + 52);
        const s32 down = r.s8_at(rec + 73) + r.s8_at(rec + 53);
        if (handler == kTableMenuHandlerB) {
            // A table menu counts on the world map only, with bit 0x80 of its flags set; it adds
            // its own x from w+8.
            if (screen != kWorldMapScreen || (flags & 0x80) == 0) return std::nullopt;
            x = r.ews16(w + 8) + 8 * across - 8;
        } else {
            // The tabbed list counts only among the ring screen's fixed candidates, with byte 6 at
            // w-102.
            if (!table_slots || r.ew8(w - 102) != 6) return std::nullopt;
            x = 8 * across - 8;
        }
        y += 8 * down - 8;
        if (!r.ok()) return std::nullopt;
    }
    if (x >= 240 || y < 0 || y + 16 * v > 160) return std::nullopt;
    RosterWindow rw;
    rw.present = true;
    // The frame adds 8 pixels on the left, 4 above, and 16 past the width in tiles: x 24, y 20,
    // width 10 and v 4 give {16, 16, 120, 84}.
    rw.frame = {std::max(x - 8, 0), std::max(y - 4, 0), std::min(8 * width + x + 16, 240),
                y + 16 * v};
    rw.list = w;
    rw.first_x = x;
    rw.first_y = y;
    rw.entries = n;
    rw.visible = v;
    rw.top = t;
    return rw;
}

}  // namespace

std::optional<RosterWindow> find_roster_window(const core::Bus& bus) {
    // The party list wins over every other window.
    if (std::optional<RosterWindow> party = find_party_list(bus)) return party;
    const std::optional<u32> screen = roster_screen(bus);
    if (!screen) return std::nullopt;
    const RosterPick& pick = qorv_state(bus).battle_mouse.roster.pick;
    // A fresh pick whose list still checks out belongs to picked_roster_list, so no window is
    // reported.
    if (pick_fresh(bus) && picked_roster_list(bus, pick.list)) return std::nullopt;
    const GuestMem mem(bus);
    // remembered holds the last found offset plus one, so 0 means none.
    u64& remembered = qorv_state(bus).battle_mouse.roster.remembered_window;

    std::vector<u64> candidates;
    bool table_slots = false;
    if (*screen == kRingScreen) {
        Probe r(mem);
        const std::optional<u64> e = ewram_offset_at(r, kTabbedObject, 0x3D000);
        if (!e) return std::nullopt;
        // The ring screen tries only three windows at fixed places in the tabbed object and never
        // scans.
        candidates = {*e + 11588, *e + 11792, *e + 11996};
        table_slots = true;
    } else if (remembered != 0) {
        Probe r(mem);
        const u64 w = remembered - 1;
        // A remembered window is retried alone while its handler and flags still hold; otherwise
        // the full scan runs.
        if (r.ew32(w) == kListHandlerB && (r.ew8(w + 16) & 3) == 3 && r.ok()) candidates = {w};
    }
    const bool scan = candidates.empty() && !table_slots;

    std::optional<RosterWindow> found;
    u64 found_at = 0;
    int matches = 0;
    // A second match makes the window uncertain: the search gives up.
    auto consider = [&](u64 w) {
        const std::optional<RosterWindow> rw = roster_window_at(mem, w, *screen, table_slots);
        if (!rw) return true;
        if (++matches > 1) return false;
        found = rw;
        found_at = w;
        return true;
    };
    if (scan) {
        // Every word-aligned EWRAM offset is tried, from 32, the smallest roster_window_at
        // accepts.
        for (u64 w = 32; w <= 262080; w += 4) {
            if (!consider(w)) break;
        }
    } else {
        for (const u64 w : candidates) {
            if (!consider(w)) break;
        }
    }
    // No match or several matches report nothing and leave remembered unchanged.
    if (matches != 1) return std::nullopt;
    remembered = found_at + 1;
    return found;
}

std::optional<RosterList> find_roster_grid(const core::Bus& bus) {
    if (roster_screen(bus) != kGridScreen) return std::nullopt;
    const std::optional<Grid> g = slot_grid(bus);
    if (!g) return std::nullopt;
    // The cursor counts along rows of 6, so column 2, row 1 gives 8; the list is the grid's +5212
    // word.
    RosterList list{{}, g->o + 5212, static_cast<u8>(g->column + 6 * g->row), 4};
    // Page 16 shows 12 cells and other pages show 18. Cell i is 32 pixels square from (16, 60), so
    // cell 7 is {48, 92, 80, 124}.
    const s32 cells = g->page == 16 ? 12 : 18;
    for (s32 i = 0; i < cells; ++i)
        list.slots.push_back(
            {32 * (i % 6) + 16, 32 * (i / 6) + 60, 32 * (i % 6) + 48, 32 * (i / 6) + 92});
    return list;
}

std::optional<RosterList> find_roster_list(const core::Bus& bus) {
    const std::optional<u32> screen = roster_screen(bus);
    if (!screen) return std::nullopt;
    const GuestMem mem(bus);
    // The cursor byte sits 17 bytes after the list's handler word.
    auto cursor_of = [&](u64 w) { return mem.u8_at(core::kEwramBase + static_cast<u32>(w + 17)); };
    // Detectors run in priority order and the first result wins; the icon grid comes last, on the
    // ring screen only.
    if (const std::optional<RosterWindow> party = find_party_list(bus)) {
        const std::optional<u8> cursor = cursor_of(party->list);
        if (cursor) return RosterList{window_rows(*party), party->list, *cursor, 7};
    }
    if (pick_fresh(bus)) {
        if (auto picked = picked_roster_list(bus, qorv_state(bus).battle_mouse.roster.pick.list))
            return picked;
    }
    if (*screen == kRingScreen) {
        if (auto r = ring(bus)) return r;
    }
    if (auto grid = find_roster_grid(bus)) return grid;
    if (const std::optional<RosterWindow> w = find_roster_window(bus)) {
        const std::optional<u8> cursor = cursor_of(w->list);
        const std::optional<u32> handler = mem.u32_at(core::kEwramBase + static_cast<u32>(w->list));
        // A tabbed window gets kind 5 and any other list window kind 2; a failed cursor or handler
        // read falls through to the icon grid.
        if (cursor && handler)
            return RosterList{window_rows(*w), w->list, *cursor,
                              u8(*handler == kTabbedHandler ? 5 : 2)};
    }
    if (*screen == kRingScreen) return icon_grid_list(bus);
    return std::nullopt;
}

std::optional<u8> roster_hit(const RosterList& list, float x, float y) {
    // Non-finite points hit nothing.
    if (!std::isfinite(x) || !std::isfinite(y)) return std::nullopt;
    std::optional<u8> best;
    float best_d = 0.0f;
    // At most 256 slots are tried, so the index fits a u8. Of the slots holding the point, the one
    // with the nearest centre wins, and ties go to the lower index. For slots {0,0,20,20} and
    // {10,0,40,20}, the point (15, 5) gives squared distances 50 and 125, so slot 0.
    for (std::size_t i = 0; i < list.slots.size() && i < 256; ++i) {
        const ppu::Rect& s = list.slots[i];
        if (x < float(s.x0) || x >= float(s.x1) || y < float(s.y0) || y >= float(s.y1)) continue;
        const float cx = (float(s.x0) + float(s.x1)) / 2, cy = (float(s.y0) + float(s.y1)) / 2;
        const float d = (x - cx) * (x - cx) + (y - cy) * (y - cy);
        if (!best || d < best_d) {
            best = static_cast<u8>(i);
            best_d = d;
        }
    }
    return best;
}

std::optional<RosterWindow> roster_scroll_state(const core::Bus& bus) {
    std::optional<RosterWindow> state = find_roster_window(bus);
    const GuestMem mem(bus);
    Probe r(mem);
    // A table menu's scroll frame becomes the bar column of its BG record instead of the list
    // area.
    if (state && r.ew32(state->list) == kTableMenuHandlerB) {
        const u16 m = r.ew16(state->list - 104);
        // m & 7 keeps the reads inside the record table; the m <= 7 test below decides whether
        // they are used.
        const u32 rec = kBgWindowRecords + kBgRecordSize * (m & 7);
        const s32 height = r.u8_at(rec + 57), y = r.s8_at(rec + 53);
        const s32 x0 = 8 * (r.s8_at(rec + 52) + r.s8_at(rec + 56));
        // Record x 28, y 2 and height 10 give {224, 32, 232, 84}; a bar at x0 232 or more reaches
        // 240.
        if (r.ok() && m <= 7 && height > 3 && y >= 0 && height + y <= 20)
            state->frame = {x0, 8 * y + 16, x0 >= 232 ? 240 : x0 + 8, 8 * y + 8 * height - 12};
    }
    if (!state && roster_screen(bus) == kRingScreen) {
        if (const std::optional<IconGrid> g = icon_grid(bus)) {
            // The scrollable height is in pixels: rows of 4 icons at 40 pixels each, less a
            // 128-pixel view. 18 icons make 5 rows and 72; up to 12 icons give 0 and no scroll.
            const s32 c = std::max(40 * ((g->count + 3) / 4) - 128, 0);
            if (c != 0) {
                RosterWindow w;
                w.present = true;
                w.frame = {16, 16, 240, 128};
                w.list = g->e + 2456;
                w.first_x = w.first_y = 16;
                w.row_height = 1;
                // Entries and visible count pixels here: 112 shown of c + 112, with top the
                // clamped scroll.
                w.entries = static_cast<u16>(c + 112);
                w.visible = 112;
                w.top = static_cast<u16>(std::clamp(g->scroll, 0, c));
                state = w;
            }
        }
    }
    if (!state && roster_screen(bus) == kGridScreen) {
        if (const std::optional<Grid> g = slot_grid(bus)) {
            const u32 p = r.ew32(g->o + 5212);
            // The slot grid scrolls by page, 17 entries with 1 visible, and top is the current
            // page.
            if (r.ok() && p >= core::kEwramBase && p <= kGridPointerLimit) {
                RosterWindow w;
                w.present = true;
                w.frame = {8, 56, 232, 160};
                w.list = g->o + 5212;
                w.first_x = 16;
                w.first_y = 60;
                w.row_height = 32;
                w.entries = 17;
                w.visible = 1;
                w.top = g->page;
                state = w;
            }
        }
    }
    const RosterBlock& roster = qorv_state(bus).battle_mouse.roster;
    // A list recorded as dismissed in the roster block reports nothing.
    if (state && roster.dismissed_present == 1 && roster.dismissed_list == state->list)
        return std::nullopt;
    return state;
}

}  // namespace zolvak::game
