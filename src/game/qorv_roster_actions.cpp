/*
 * Carries out mouse input on the roster screens by writing guest memory and the battle mouse's
 * roster block. roster_click hit-tests the list from find_roster_list and then does one of three
 * things: presses a key at once, moves a list window's row through set_roster_row, or records a
 * RosterApply with a deadline. roster_apply_slot carries out a pending icon-grid apply by setting
 * the grid's column and row and running the game's slot routine. roster_key_step reports keys as
 * handled while an apply is pending and queues A once it is confirmed. roster_wheel and
 * roster_scroll_to arm a RosterScroll or write the icon grid's scroll words.
 */
#include "game/qorv_roster_actions.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include <fmt/core.h>

#include "core/machine.hpp"
#include "core/memory_map.hpp"
#include "game/guest_mem.hpp"
#include "game/qorv_addresses.hpp"
#include "game/qorv_battle_mouse.hpp"
#include "game/qorv_detectors.hpp"
#include "game/qorv_game_call.hpp"
#include "game/qorv_roster_detail.hpp"
#include "game/qorv_state.hpp"

namespace zolvak::game {
namespace {

using namespace roster_detail;

// roster_key_step compares the first I/O half-word with this to hold keys on a roster screen where
// no list is detected.
constexpr u16 kRosterDispcnt = 0x3D40;

// Offsets in the tabbed object: one half-word per tab from kTabWords, nonzero where the tab
// exists, and the current tab's byte. Each tab is 16 pixels wide.
constexpr u32 kTabWords = 3168;
constexpr u32 kCurrentTab = 3105;
constexpr u32 kTabWidth = 16;

// The icon grid's fields (relative to its object).
constexpr u32 kIconFlags = 2416;
constexpr u32 kIconColumn = 2417;
constexpr u32 kIconRow = 2418;
// The busy byte is cleared before the slot routine runs and restored with the other three bytes if
// the routine fails.
constexpr u32 kIconBusy = 37;
constexpr u32 kIconCount = 2396;
// roster_scroll_to writes the same value to all three scroll words and zeroes the clear words with
// them.
constexpr u32 kIconScrollA = 2452;
constexpr u32 kIconScrollB = 2456;
constexpr u32 kIconScrollC = 2460;
constexpr u32 kIconScrollClear = 2448;
constexpr u32 kIconScrollClearHalf = 2454;
constexpr u32 kIconPerRow = 4;

constexpr u64 kSlotRoutineCode = 0x4645464E4657B5F0;

// Frames an applied slot waits before it is confirmed.
constexpr u64 kConfirmWaitFrames = 2;

bool roster_screen(u32 word) {
    return word == kWorldMapScreen || word == kRingScreen || word == kGridScreen;
}

// Forgets the pending apply, disarms any scroll and clears the redraw request.
void drop_apply(BattleMouse& m) {
    m.roster.apply.tag = kTagNone;
    m.roster.scroll.armed = false;
    m.redraw = 0;
}

// The tab strip of the tabbed list screen: where it lies and how many tabs.
struct TabStrip {
    float y0;
    float x0;
    u32 count;
};

std::optional<TabStrip> tab_strip(const GuestMem& mem) {
    if (!tab_strip_shown(mem)) return std::nullopt;
    // The wide strip has 8 tabs along the top of the screen from x 24; the other has 5 tabs from x
    // 72 at y 48.
    return wide_tab_strip(mem) ? TabStrip{0, 24, 8} : TabStrip{48, 72, 5};
}

void fill_redraw(core::Bus& bus, u64 list, u16 visible) {
    const GuestMem mem(bus);
    RosterRedraw& d = qorv_state(bus).battle_mouse.roster.redraw;
    d = RosterRedraw{};
    // The map pointer sits 24 bytes before the list handler, the width in tiles 11 before, and the
    // map stride 2 before.
    const std::optional<u32> map = mem.u32_at(ew(list) - 24);
    const std::optional<u8> width = mem.u8_at(ew(list) - 11);
    const std::optional<u8> stride = mem.u8_at(ew(list) - 2);
    if (!map || !width || !stride) return;
    if (core::region_of(*map) != core::Region::Vram || *width == 0 || *stride < *width) return;
    // Only a VRAM map is recorded, with width at least 1 and a stride at least that wide. Sizes
    // are in bytes at 2 per map entry, with 2 map lines per visible entry: width 12, stride 32 and
    // visible 5 give 24, 64 and 10.
    d = RosterRedraw{1, *map & core::kVramWindowMask, u64{*width} * 2, u64{*stride} * 2,
                     u64{visible} * 2};
}

// Six consecutive tile numbers n, n+1, n+4 over n+2, n+3, n+5: a unit icon
// at the start of a list entry, whose palette the row highlight leaves alone.
bool icon_entry(std::span<const u8> slot, u32 width) {
    // Tile numbers are the low 10 bits of each little-endian map entry. The caller requires a
    // width above 2, so tile(width + 2) stays inside the entry's two lines.
    const auto tile = [&](u32 i) {
        return static_cast<u32>(slot[2 * i] | (slot[2 * i + 1] << 8)) & 0x3FF;
    };
    const u32 n = tile(0);
    return tile(1) == n + 1 && tile(2) == n + 4 && tile(width) == n + 2 &&
           tile(width + 1) == n + 3 && tile(width + 2) == n + 5;
}

u16 highlight(u16 entry, bool chosen) {
    // Only entries in palette 0xB or 0xC change: chosen ones go to 0xB and the rest to 0xC, so
    // 0xC123, when chosen, becomes 0xB123.
    const u16 nibble = entry >> 12;
    if (nibble != 0xB && nibble != 0xC) return entry;
    return static_cast<u16>((entry & 0x0FFF) | ((chosen ? 0xBu : 0xCu) << 12));
}

}  // namespace

std::vector<u8> roster_tabs(const core::Bus& bus, u64 e, u32 count) {
    const GuestMem mem(bus);
    std::vector<u8> tabs;
    for (u32 i = 0; i < count; ++i) {
        // Tab i exists when its half-word is nonzero; the result lists existing tab indices in
        // order, skipping gaps.
        const std::optional<u16> word = mem.u16_at(ew(e + kTabWords + 2 * i));
        if (word && *word != 0) tabs.push_back(static_cast<u8>(i));
    }
    return tabs;
}

void set_roster_row(core::Bus& bus, const RosterWindow& w, u16 top, u8 row, bool redraw) {
    const u64 l = w.list;
    // The redraw record is filled before any check, so it reflects this list even when the repaint
    // below gives up.
    fill_redraw(bus, l, w.visible);
    const GuestMem mem(bus);
    const std::optional<u8> width = mem.u8_at(ew(l) - 11);
    const std::optional<u8> stride = mem.u8_at(ew(l) - 2);
    const std::optional<u8> slots = mem.u8_at(ew(l) - 9);
    // Entries sit in a ring of `slots` entries of 4 * width bytes each, that is, two map lines of
    // width two-byte tile entries; the ring buffer's pointer must cover all of them.
    if (!width || !stride || !slots || *width == 0 || *width > *stride || *stride > 64 ||
        *slots < 1 || *slots > 32) {
        return;
    }
    const u32 f = *width;
    const u32 s = *stride;
    const u32 k = *slots;
    const std::optional<u32> buffer = mem.ewram_pointer_at(ew(l) - 20, u64{f} * 4 * k);
    if (!buffer) return;

    const u16 entries = w.entries;
    // Top is clamped so that a full page stays shown, and the row is clamped to the shown entries:
    // entries 10, visible 4, top 8 and row 5 give top 6 and row 3.
    const u16 new_top = entries > w.visible ? std::min<u16>(top, entries - w.visible) : 0;
    const u16 shown =
        std::min<u16>(w.visible, static_cast<u16>(entries - std::min(new_top, entries)));
    const u8 new_row = static_cast<u8>(std::min<u32>(row, shown == 0 ? 0 : shown - 1u));

    const std::optional<u32> map = mem.u32_at(ew(l) - 24);
    if (!map) return;
    std::span<u8> target;
    // The last shown line starts (2 * shown - 1) * 2 * stride bytes in and needs 2 * width bytes.
    // The whole span must lie in EWRAM or in VRAM.
    const u64 map_bytes = shown == 0 ? 0 : (u64{2} * shown - 1) * 2 * s + 2 * f;
    const u32 ewram_at = *map & core::kEwramMask;
    const u32 vram_at = *map & core::kVramWindowMask;
    if (core::region_of(*map) == core::Region::Ewram && ewram_at + map_bytes <= bus.ewram.size()) {
        target = std::span(bus.ewram).subspan(ewram_at, map_bytes);
    } else if (core::region_of(*map) == core::Region::Vram &&
               vram_at + map_bytes <= bus.vram.size()) {
        target = std::span(bus.vram).subspan(vram_at, map_bytes);
    } else {
        return;
    }
    // The top half-word and the four bytes from +14 must be in range before the writes at the end.
    if (mem.bytes(ew(l) - 6, 2).empty() || mem.bytes(ew(l) + 14, 4).empty()) return;

    // Every bound holds: repaint the ring of entry slots, then copy the
    // shown ones into the window's map.
    const u32 entry_bytes = 4 * f;
    std::span<u8> ring =
        std::span(bus.ewram).subspan(*buffer - core::kEwramBase, u64{entry_bytes} * k);
    bool keep_icons = false;
    // When any entry begins with a unit icon, the first two tile entries of every line keep their
    // palette.
    if (f > 2) {
        for (u32 e = 0; e < k && !keep_icons; ++e) {
            keep_icons = icon_entry(ring.subspan(u64{e} * entry_bytes, entry_bytes), f);
        }
    }
    // The ring is indexed modulo its slot count. With redraw set, no entry is marked chosen.
    const u32 chosen = (u32{new_top} + new_row) % k;
    for (u32 e = 0; e < k; ++e) {
        for (u32 j = 0; j < 2 * f; ++j) {
            if (keep_icons && j % f < 2) continue;
            u8* p = &ring[u64{e} * entry_bytes + 2 * j];
            const u16 value =
                highlight(static_cast<u16>(p[0] | (p[1] << 8)), e == chosen && !redraw);
            p[0] = static_cast<u8>(value);
            p[1] = static_cast<u8>(value >> 8);
        }
    }
    for (u32 q = 0; q < shown; ++q) {
        const u32 e = (u32{new_top} + q) % k;
        for (u32 line = 0; line < 2; ++line) {
            const auto from = ring.subspan(u64{e} * entry_bytes + u64{line} * 2 * f, 2 * f);
            std::copy(from.begin(), from.end(), target.begin() + (2 * q + line) * 2 * s);
        }
    }
    // The game's top, its cursor row and the row's pixel offset (row times row_height) are written
    // back last.
    put16(bus, l - 6, new_top);
    bus.ewram[l + 17] = new_row;
    put16(bus, l + 14, static_cast<u16>(new_row * w.row_height));
    qorv_state(bus).battle_mouse.redraw = redraw ? 1 : 0;
}

bool roster_click(core::Bus& bus, u8 pressed, float x, float y) {
    const std::optional<RosterList> list = find_roster_list(bus);
    if (!list) return false;
    BattleMouse& m = qorv_state(bus).battle_mouse;
    RosterApply& apply = m.roster.apply;
    const GuestMem mem(bus);

    // A press on the icon grid's top 16 lines maps x below 72 to L, x from 176 to R, and anything
    // else to Start.
    if (pressed != 0 && list->kind == 0 && y >= 0 && y < 16) {
        // The icon grid's top strip: the page and sort buttons.
        const u16 key = x < 72 ? keys::kL : x >= 176 ? keys::kR : keys::kStart;
        return m.cancel_and_press(key);
    }
    if (list->kind == 5 && std::isfinite(x) && std::isfinite(y)) {
        const std::optional<TabStrip> strip = tab_strip(mem);
        const std::optional<u64> e = ewram_offset_at(mem, kTabbedObject, 0x3D000);
        // Over a tabbed list's tab strip the click is consumed, even on hover. A press on a tab
        // other than the current one queues a kind 6 apply, with the tab as its slot.
        if (strip && e && y >= strip->y0 && y < strip->y0 + 16) {
            const std::vector<u8> tabs = roster_tabs(bus, *e, strip->count);
            const float end = strip->x0 + static_cast<float>(kTabWidth * tabs.size());
            if (x >= strip->x0 && x < end) {
                if (pressed != 0) {
                    // x lies before end, so the index is below tabs.size().
                    const u8 tab = tabs[static_cast<std::size_t>((x - strip->x0) / kTabWidth)];
                    if (mem.u8_at(ew(*e + kCurrentTab)) != tab) {
                        apply = RosterApply{
                            0, bus.frame_count, list->list, bus.frame_count + kActionFrames, 0, tab,
                            6};
                    }
                }
                return true;
            }
        }
    }
    if (list->kind == 0 && pressed == 0 && apply.tag != kTagNone && apply.kind == 0 &&
        (apply.buttons & 1) != 0) {
        return true;  // a hover must not undo the click that is being applied
    }
    const std::optional<u8> slot = roster_hit(*list, x, y);
    // A point over no slot cancels any pending apply and passes the input on.
    if (!slot) {
        drop_apply(m);
        return false;
    }
    // A plain list window moves at once with its row highlighted, and a press adds A.
    if (list->kind == 2) {
        const std::optional<RosterWindow> window = find_roster_window(bus);
        if (!window) return false;
        set_roster_row(bus, *window, window->top, *slot, false);
        return pressed != 0 ? m.cancel_and_press(keys::kA) : true;
    }
    // Repeats on the same slot of the same list add their buttons and push the deadline back
    // instead of starting over.
    if (apply.tag != kTagNone && apply.list == list->list && apply.slot == *slot &&
        apply.kind == list->kind) {
        apply.buttons |= pressed;
        apply.deadline = bus.frame_count + kActionFrames;
        return true;
    }
    m.redraw = 0;
    const bool through_hook = list->kind == 1 || list->kind == 7;
    // Kinds 1 and 7 start at tag 0. Other kinds start at tag 1, ready to confirm, when the game's
    // cursor already sits on the slot.
    const u64 tag = through_hook ? 0 : list->cursor == *slot ? 1 : 0;
    apply = RosterApply{tag,     bus.frame_count, list->list, bus.frame_count + kActionFrames,
                        pressed, *slot,           list->kind};
    return true;
}

bool roster_wheel(core::Bus& bus, bool up) {
    const std::optional<RosterWindow> state = roster_scroll_state(bus);
    if (!state) return false;
    // top is a u16 promoted to int, so stepping up from 0 stays at 0 and stepping down stops at
    // 0xFFFF; roster_scroll_to clamps it further.
    return roster_scroll_to(bus, up ? static_cast<u16>(std::max(state->top - 1, 0))
                                    : static_cast<u16>(std::min(state->top + 1, 0xFFFF)));
}

bool roster_scroll_to(core::Bus& bus, u16 top) {
    BattleMouse& m = qorv_state(bus).battle_mouse;
    const GuestMem mem(bus);
    // The roster's scroll state: the list window, else the icon grid (its
    // scroll counted in pixels, row height 1), else the slot grid's pages.
    const std::optional<RosterWindow> state = roster_scroll_state(bus);
    const std::optional<RosterWindow> window = find_roster_window(bus);
    // The icon grid path runs only when there is no list window and the scroll state counts in
    // pixels (row_height 1).
    if (const std::optional<RosterWindow> grid =
            !window && state && state->row_height == 1 ? state : std::nullopt) {
        // grid->list is the icon grid's scroll word, so subtracting its offset gives the object.
        const u64 e = grid->list - kIconScrollB;
        const u16 height = static_cast<u16>(grid->entries - grid->visible);
        const u16 scroll = std::min(top, height);
        const std::optional<u8> count = mem.u8_at(ew(e + kIconCount));
        const std::optional<u8> column = mem.u8_at(ew(e + kIconColumn));
        if (!count || !column || *count == 0 || mem.bytes(ew(e + kIconScrollClear), 14).empty()) {
            return false;
        }
        put16(bus, e + kIconScrollA, scroll);
        put16(bus, e + kIconScrollB, scroll);
        put16(bus, e + kIconScrollC, scroll);
        put16(bus, e + kIconScrollClear, 0);
        put16(bus, e + kIconScrollClear + 2, 0);
        put16(bus, e + kIconScrollClearHalf, 0);
        const u32 g = *count;
        // The apply lands on the first row the new scroll shows, in the current column: scroll 72,
        // 18 icons and column 2 give row 3 and slot 14.
        const u32 first_row = std::min((g - 1) / kIconPerRow, (u32{scroll} + 48) / 40);
        const u8 slot = static_cast<u8>(std::min(g - 1, kIconPerRow * first_row + *column));
        // A kind 0, tag 0 apply with no buttons, left for roster_apply_slot to carry out.
        m.roster.apply =
            RosterApply{0, bus.frame_count, e, bus.frame_count + kActionFrames, 0, slot, 0};
        m.redraw = 1;
        return true;
    }
    const std::optional<RosterWindow> list = window ? window : state;
    // A list that fits without scrolling is left alone.
    if (!list || list->entries <= list->visible) return false;
    m.roster.apply.tag = kTagNone;
    m.hook_visits = 0;
    // The scroll is armed with the top clamped to entries minus visible, and any pending apply is
    // dropped.
    m.roster.scroll = RosterScroll{
        true, list->list, std::min<u16>(top, static_cast<u16>(list->entries - list->visible))};
    fill_redraw(bus, list->list, list->visible);
    m.redraw = 1;
    return true;
}

bool roster_apply_slot(core::Machine& machine) {
    core::Bus& bus = machine.bus;
    BattleMouse& m = qorv_state(bus).battle_mouse;
    RosterApply& apply = m.roster.apply;
    // Goes ahead only for a pending icon-grid apply (kind 0, tag 0) whose list is still the
    // detected icon grid and whose slot is in range.
    if (apply.kind != 0 || apply.tag != 0) return false;
    const std::optional<RosterList> list = find_roster_list(bus);
    if (!list || list->kind != 0 || list->list != apply.list || apply.slot >= list->slots.size()) {
        return false;
    }
    const GuestMem mem(bus);
    // The slot routine runs only when the ROM holds these code bytes at kIconSlotRoutine.
    if (!mem.rom_u64_is(kIconSlotRoutine - core::kCartBase, kSlotRoutineCode)) return false;
    const u64 e = apply.list;
    // Bounds for every byte touched below, up to the word at e+7440 that the log line reads.
    if (mem.bytes(ew(e), kIconRow + 1).empty() ||
        mem.bytes(ew(e + 2424), 7440 - 2424 + 4).empty()) {
        return false;
    }
    const std::array<u8, 4> before = {bus.ewram[e + kIconFlags], bus.ewram[e + kIconColumn],
                                      bus.ewram[e + kIconRow], bus.ewram[e + kIconBusy]};
    // Four icons per row, so slot 14 becomes column 2, row 3.
    bus.ewram[e + kIconColumn] = apply.slot % kIconPerRow;
    bus.ewram[e + kIconRow] = static_cast<u8>(apply.slot / kIconPerRow);
    bus.ewram[e + kIconFlags] |= 2;
    bus.ewram[e + kIconBusy] = 0;

    if (!run_game_routine(bus, slot_routine_call(kIconSlotRoutine, {0xFFFF, 1, 0}))) {
        // The routine never came back: the slot stays as the game had it.
        bus.ewram[e + kIconFlags] = before[0];
        bus.ewram[e + kIconColumn] = before[1];
        bus.ewram[e + kIconRow] = before[2];
        bus.ewram[e + kIconBusy] = before[3];
        drop_apply(m);
        return false;
    }
    const auto half = [&](u64 offset) {
        return static_cast<u16>(bus.ewram[e + offset] | (bus.ewram[e + offset + 1] << 8));
    };
    // After the routine, the half-words at +2432 and +2434 are copied to +2424 and +2426, and
    // +2436 is cleared.
    put16(bus, e + 2424, half(2432));
    put16(bus, e + 2426, half(2434));
    put16(bus, e + 2436, 0);
    // Tag 1 with this frame starts roster_key_step's confirmation wait.
    apply.tag = 1;
    apply.frame = bus.frame_count;
    fmt::print(stderr,
               "QORV_PARTY_EVENT frame={} target={} unit={} portrait={:08x} yellow=({}, {}) "
               "native_publisher=true\n",
               bus.frame_count, apply.slot, bus.ewram[e + 2439], *mem.u32_at(ew(e + 7440)),
               half(2424), half(2426));
    return true;
}

std::pair<bool, u16> roster_key_step(core::Bus& bus) {
    BattleMouse& m = qorv_state(bus).battle_mouse;
    if (m.saved_keys_flag != 0) {
        m.saved_keys_flag = 0;
        // While the saved flag is set, the six saved key bytes go back to the start of IWRAM
        // before anything else, and the flag is cleared.
        for (u32 i = 0; i < 4; ++i) bus.iwram[i] = static_cast<u8>(m.saved_keys_word >> (8 * i));
        bus.iwram[4] = static_cast<u8>(m.saved_keys_half);
        bus.iwram[5] = static_cast<u8>(m.saved_keys_half >> 8);
    }
    constexpr std::pair<bool, u16> kHandled{true, core::kNoKeysPressed};
    constexpr std::pair<bool, u16> kPassed{false, core::kNoKeysPressed};
    // Both results carry no keys pressed; only the bool differs. An armed scroll or an open
    // context gives handled.
    if (m.roster.scroll.armed || m.roster.context.flag != 0) return kHandled;
    RosterApply& apply = m.roster.apply;
    const std::optional<RosterList> list = find_roster_list(bus);
    if (apply.tag == kTagNone) {
        // With no apply pending, a detected list gives handled. So does a roster screen with the
        // mouse active, the second release and the matching display control half-word.
        if (list) return kHandled;
        const GuestMem mem(bus);
        const bool quiet_screen = m.active && qorv_state(bus).movement.release_b == 1 &&
                                  roster_screen(screen_word(bus)) &&
                                  mem.u16_at(core::kIoBase) == kRosterDispcnt;
        return quiet_screen ? kHandled : kPassed;
    }
    // A missed deadline, or a list that changed or vanished, drops the apply.
    if (past(bus, apply.deadline) || !list || list->list != apply.list) {
        drop_apply(m);
        return kPassed;
    }
    if (apply.kind != list->kind) {
        // Only a tab apply (kind 6) may meet a tabbed list (kind 5), and it waits for tag 1.
        if (apply.kind != 6 || list->kind != 5) {
            drop_apply(m);
            return kPassed;
        }
        if (apply.tag != 1) return kHandled;
    } else if (apply.kind == 0) {
        const u8 flags = bus.ewram[apply.list + kIconFlags];
        // The icon grid also waits until the low two bits of its flags read 1.
        if (apply.tag != 1 || (flags & 3) != 1) return kHandled;
    } else if (apply.tag != 1) {
        return kHandled;
    }
    // Applied at frame 200, an apply confirms from frame 202; A is queued only when the recorded
    // buttons are exactly 1.
    if (bus.frame_count < apply.frame + kConfirmWaitFrames) return kHandled;
    apply.tag = kTagNone;
    if (apply.buttons == 1) m.queue_key(keys::kA);
    return kHandled;
}

void drop_stale_contexts(core::Bus& bus) {
    BattleMouse& m = qorv_state(bus).battle_mouse;
    // A stale roster context is dropped. A shop hook still marked running more than kContextFrames
    // after its saved frame is cleared, along with its first flag.
    if (m.roster.context.flag != 0 && context_stale(bus, m.roster.context))
        m.roster.context.flag = 0;
    if (m.shop_hook_running != 0 && bus.frame_count > m.shop_saved_frame + kContextFrames) {
        m.shop_hook_running = 0;
        m.shop_flags[0] = 0;
    }
}

void reset_battle_mouse_for_load(BattleMouse& m) {
    // Besides cancel(), clears the shop hook state, the roster context, the saved key bytes, the
    // pick and pc_hook_flags.
    m.cancel();
    m.shop_hook_running = 0;
    m.shop_saved_regs = {};
    m.shop_flags = {};
    m.roster.context = RosterContext{};
    m.saved_keys_flag = 0;
    m.saved_keys_word = 0;
    m.saved_keys_half = 0;
    m.roster.pick.tag = kTagNone;
    m.pc_hook_flags = {};
}

}  // namespace zolvak::game
