// The roster PC hook: the pending roster actions carried out at fixed
// instructions of the roster screens of the second release.
#include <algorithm>

#include "core/machine.hpp"
#include "core/memory_map.hpp"
#include "game/guest_mem.hpp"
#include "game/qorv_addresses.hpp"
#include "game/qorv_battle_mouse.hpp"
#include "game/qorv_detectors.hpp"
#include "game/qorv_game_call.hpp"
#include "game/qorv_roster_actions.hpp"
#include "game/qorv_roster_detail.hpp"
#include "game/qorv_state.hpp"

namespace zolvak::game {
namespace {

using namespace roster_detail;

// `hook_runs` refuses to act while IWRAM is smaller than this, so the IWRAM reads and writes below
// never need their own bounds checks.
constexpr u32 kIwramNeeded = 0x2808;

// Written at list + 8 once a party scroll has redrawn its rows, so the game sees the scroll as
// finished.
constexpr u32 kPartyScrollDone = 8;  // the party list's redraw state after a scroll
// `window_scroll_step` counts its visits in `hook_visits` and disarms the scroll at this count.
// This keeps a target the game never reaches from redirecting the flow forever.
constexpr u16 kScrollVisitLimit = 256;

// While a context is saved, a call to `kRosterSkipCall` with this value in r0 is skipped by
// jumping straight to LR.
constexpr u32 kSkipCallArgument = 109;

// Window records of the tabbed and world-map screens are this many bytes apart. A list's window
// index is (list − table − first offset) / 204. For example, a list at table + 2540 + 408 is
// window 2.
constexpr u32 kWindowStride = 204;
constexpr u32 kSecondTable = 11588;
constexpr u32 kFirstTable = 2540;

// Linear search; the address sets are short.
template <std::size_t N>
bool one_of(const std::array<u32, N>& set, u32 v) {
    return std::find(set.begin(), set.end(), v) != set.end();
}

// A live saved context always lets the hook run, even after the mouse is switched off or the
// screen changes. Without this, the return instruction would be missed and the registers never put
// back or dropped. Otherwise the hook runs only with an active mouse, release 1 and a screen word
// in `kRosterScreens`.
bool hook_runs(const core::Bus& bus) {
    const BattleMouse& m = qorv_state(bus).battle_mouse;
    if (m.roster.context.flag != 0) return true;
    if (!m.active || qorv_state(bus).movement.release_b != 1 || bus.iwram.size() < kIwramNeeded)
        return false;
    return one_of(kRosterScreens, screen_word(bus));
}

// Captures all 16 registers, the CPSR and the first 6 IWRAM bytes at the hook's current PC. That
// PC becomes `return_pc`, so restoration happens when the redirected routine comes back to this
// same instruction. The frame and screen word let `context_stale` drop the context later. There is
// one context slot, and saving over a live one loses it.
void save_context(core::Machine& machine) {
    RosterContext& c = qorv_state(machine.bus).battle_mouse.roster.context;
    std::copy_n(machine.cpu.regs, 16, c.regs.begin());
    c.cpsr = machine.cpu.cpsr;
    c.return_pc = machine.cpu.regs[core::kRegPc];
    std::copy_n(machine.bus.iwram.begin(), 6, c.iwram.begin());
    c.saved_frame = machine.bus.frame_count;
    c.screen_word = screen_word(machine.bus);
    c.flag = 1;
}

// CPSR goes through `set_cpsr` rather than a plain copy. The caller must check `context_stale`
// first; this routine restores unconditionally and clears the flag.
void restore_context(core::Machine& machine) {
    RosterContext& c = qorv_state(machine.bus).battle_mouse.roster.context;
    std::copy_n(c.regs.begin(), 16, machine.cpu.regs);
    machine.cpu.set_cpsr(c.cpsr);
    std::copy_n(c.iwram.begin(), 6, machine.bus.iwram.begin());
    c.flag = 0;
}

// Also clears `redraw`, so no pending row redraw outlives the scroll.
void drop_scroll(BattleMouse& m) {
    m.roster.scroll.armed = false;
    m.redraw = 0;
}

// The party list: its scroll and its slot are applied by calling the
// game's own row routines to completion.
bool party_list_step(core::Machine& machine) {
    core::Bus& bus = machine.bus;
    BattleMouse& m = qorv_state(bus).battle_mouse;
    const std::optional<RosterWindow> party = find_party_list(bus);
    if (!party) return false;
    const u64 l = party->list;
    if (m.roster.scroll.armed && m.roster.scroll.list == l) {
        const u16 target = m.roster.scroll.target_top;
        // The top row is clamped so the last page stays full. For example, entries 12, visible 5
        // and target 9 give min(9, 7) = 7. A list that fits on one page always gets top 0.
        const u16 top = party->entries > party->visible
                            ? std::min<u16>(target, party->entries - party->visible)
                            : 0;
        // Checked before anything is written, so a routine missing from ROM leaves the list
        // untouched.
        if (!routine_prologue_at(bus, kPartyRowRoutine)) {
            drop_scroll(m);
            return false;
        }
        // The old top (little-endian halfword at list − 6) is kept so a failed row call can
        // restore it.
        const u16 before = static_cast<u16>(bus.ewram[l - 6] | (bus.ewram[l - 5] << 8));
        put16(bus, l - 6, top);
        // Each visible row k is drawn by the game's own row routine, with the new top already in
        // place.
        for (u32 k = 0; k < party->visible; ++k) {
            if (!call_game_routine(bus, kPartyRowRoutine, {k, 0, 0})) {
                // The row routine never came back: the list keeps its top row
                // and the scroll is given up.
                put16(bus, l - 6, before);
                drop_scroll(m);
                return false;
            }
        }
        RosterWindow moved = *party;
        moved.top = top;
        set_roster_row(bus, moved, top, 0, true);
        put16(bus, l + 8, kPartyScrollDone);
        m.roster.scroll.armed = false;
        return true;
    }
    RosterApply& apply = m.roster.apply;
    // Kind 7 is the party list's slot; it is applied only while its tag is set and its list is the
    // shown party list.
    if (apply.tag != kTagNone && apply.kind == 7 && apply.list == l) {
        if (!call_game_routine(bus, kPartyApplyRoutine, {128, apply.slot, 0})) {
            apply.tag = kTagNone;
            m.redraw = 0;
            return false;
        }
        // Moves the cursor to the chosen row without a redraw, since the top row is unchanged.
        set_roster_row(bus, *party, party->top, apply.slot, false);
        apply.tag = 1;
        apply.frame = bus.frame_count;
        m.redraw = 0;
        return true;
    }
    return false;
}

// A window list scrolled one step by the game's own scroll routine: the
// registers of the interrupted flow are kept and put back when it returns.
bool window_scroll_step(core::Machine& machine, const RosterWindow& w, u32 pc) {
    core::Bus& bus = machine.bus;
    BattleMouse& m = qorv_state(bus).battle_mouse;
    u32* const r = machine.cpu.regs;
    const GuestMem mem(bus);
    const u64 l = w.list;
    const u16 target = m.roster.scroll.target_top;
    // Once the limit is reached the scroll is disarmed, but the target check below still runs this
    // once.
    if (++m.hook_visits >= kScrollVisitLimit) drop_scroll(m);
    // The top row has reached the target. The rows are redrawn with the cursor on row 0 and the
    // scroll ends. Returning false lets the hook carry on with the same instruction.
    if (w.top == target) {
        set_roster_row(bus, w, target, 0, true);
        drop_scroll(m);
        return false;
    }
    if (!m.roster.scroll.armed) return false;

    u32 r0 = r[0];
    u32 lr = 0;
    u32 next = 0;
    // Three flows can be redirected. Each one picks the window index in r0, the return address in
    // LR and the scroll routine to enter; any other instruction is left alone.
    if (pc == kGridListStep && r[0] == ew(l) - 104) {
        lr = kGridListStep | 1;
        next = kGridScrollRoutine;
    } else if (pc == code_of(kWorldMapScreen) && screen_word(bus) == kWorldMapScreen) {
        const std::optional<u64> table = ewram_offset_at(mem, kWindowTableWord, 0x3F400);
        if (!table || l < *table + kFirstTable) return false;
        // The list's window index within the world-map table (see `kWindowStride`).
        r0 = static_cast<u32>((l - *table - kFirstTable) / kWindowStride);
        lr = kWorldMapScreen;
        next = kWorldListScroll;
    } else if ((pc == kTabStep || pc == kTabbedListStep) && mem.u32_at(ew(l)) == kTabbedHandler) {
        const std::optional<u64> e = ewram_offset_at(mem, kTabbedObject, 0x3D200);
        if (!e || l < *e + kSecondTable) return false;
        // The tabbed flow is redirected only when r0 already names this list's window.
        if (r[0] != (l - *e - kSecondTable) / kWindowStride) return false;
        lr = pc + 1;
        next = tabbed_scroll_routine(mem);
    } else {
        return false;
    }
    // Saved before any register is rewritten, so the interrupted flow gets its own values back.
    save_context(machine);
    // The routine moves one step per call. The hook sees the flow again after each step until
    // `top` equals the target.
    const bool down = target > w.top;
    r[0] = r0;
    r[1] = down ? 128 : 64;
    r[2] = down ? w.visible : 255;
    r[3] = 1;
    r[core::kRegLr] = lr;
    r[core::kRegPc] = next;
    return true;
}

// What each kind of slot application works on.
struct SlotStep {
    core::Machine& machine;
    core::Bus& bus;
    BattleMouse& m;
    // The live CPU register array: writes through it change the interrupted flow directly.
    u32* r;
    const GuestMem& mem;
    u64 l;  // the list
    u8 s;   // the slot
    u32 pc;
};

// Kind 6: the tab strip, one tab before the target; Right moves to it.
bool apply_tab(const SlotStep& x) {
    auto& [machine, bus, m, r, mem, l, s, pc] = x;
    // The tab strip is changed only at `kTabStep`, where the game reads keys for it.
    if (pc != kTabStep) return false;
    const std::optional<u64> e = ewram_offset_at(mem, kTabbedObject, 0x3D000);
    if (!e || mem.bytes(ew(*e + 3105), 1).empty()) return false;
    // The wide strip has 8 tabs and the other 5; only tabs that are present are candidates.
    const std::vector<u8> tabs = roster_tabs(bus, *e, wide_tab_strip(mem) ? 8 : 5);
    const auto at = std::find(tabs.begin(), tabs.end(), s);
    if (at == tabs.end()) return false;
    const std::size_t j = static_cast<std::size_t>(at - tabs.begin());
    // One tab before the target, then Right: the game moves to it itself.
    bus.ewram[*e + 3105] = tabs[(j + tabs.size() - 1) % tabs.size()];
    // The original key words are kept before they are overwritten, so they can be put back.
    m.saved_keys_flag = 1;
    m.saved_keys_word = *mem.u32_at(core::kIwramBase);
    m.saved_keys_half = *mem.u16_at(core::kIwramBase + 4);
    // Each of the three halfwords at IWRAM's start becomes 16, the key the comment above calls
    // Right.
    for (u32 i = 0; i < 6; i += 2) {
        bus.iwram[i] = 16;
        bus.iwram[i + 1] = 0;
    }
    return true;
}

// Kind 3: the ring list, its cursor set where the game reads it.
bool apply_ring(const SlotStep& x) {
    auto& [machine, bus, m, r, mem, l, s, pc] = x;
    if (pc != kRingSlotStep || r[2] != ew(l)) return false;
    // Nothing is written unless the ROM holds exactly these bytes at these offsets.
    if (!mem.rom_u64_is(0x88EFE, 0x3001780818C94B26) || !mem.rom_u16_is(0x88F06, 0x7008))
        return false;
    const std::optional<u8> count = mem.u8_at(ew(l + 4724));
    // The slot must be below the list's count byte, so an empty list (count 0) is never applied.
    if (!count || *count == 0 || s >= *count || mem.bytes(ew(l + 4729), 2).empty()) return false;
    bus.ewram[l + 4729] = s;
    bus.ewram[l + 4730] = 0;
    r[3] = 4729;
    r[6] = 0;
    r[7] = kTabbedObject;
    // The registers are set to what the game's own path would hold, and execution jumps past the
    // code that would read the cursor.
    r[core::kRegPc] = kRingSlotDone;
    return true;
}

// Kind 4: the grid, its column and row set.
bool apply_grid(const SlotStep& x) {
    auto& [machine, bus, m, r, mem, l, s, pc] = x;
    if (pc != kGridSlotStep || r[5] != ew(l) ||
        !mem.rom_u64_is(kGridSlotDone - core::kCartBase, 0x31981C29D0092E00))
        return false;
    // The grid's inner object is reached through a pointer at the list's start. Its target must
    // lie no higher than `kGridPointerLimit` before any byte is written through it.
    const std::optional<u32> p = mem.ewram_pointer_at(ew(l), 1380);
    if (!p || *p > kGridPointerLimit) return false;
    // Six columns: slot 14 gives column 14 % 6 = 2 and row 14 / 6 = 2.
    bus.ewram[*p - core::kEwramBase + 1378] = s % 6;
    bus.ewram[*p - core::kEwramBase + 1379] = static_cast<u8>(s / 6);
    r[6] = 1;
    r[core::kRegPc] = kGridSlotDone;
    return true;
}

// Kind 5: a slot of the tabbed list, through the game's scroll routine.
bool apply_tabbed_slot(const SlotStep& x) {
    auto& [machine, bus, m, r, mem, l, s, pc] = x;
    // Refused while any context is saved, since this step needs the single context slot.
    if (!one_of(kTabbedSlotSteps, pc) || m.roster.context.flag != 0) return false;
    const std::optional<u64> e = ewram_offset_at(mem, kTabbedObject, 0x3D200);
    const std::optional<RosterWindow> w = find_roster_window(bus);
    if (!e || !w || w->list != l || l < *e + kSecondTable) return false;
    const u64 i = (l - *e - kSecondTable) / kWindowStride;
    const u64 slot_base = *e + kWindowStride * i;
    // The whole span from offset 11492 to 11640 of the window's slot must be readable before
    // anything is written.
    if (mem.bytes(ew(slot_base + 11492), 11636 + 4 - 11492).empty()) return false;
    save_context(machine);
    put16(bus, slot_base + 11498, 128);
    if (const std::optional<u32> object = mem.ewram_pointer_at(ew(slot_base + 11636), 28)) {
        if (const std::optional<u32> b = mem.ewram_pointer_at(*object + 24, 1)) {
            // Entries are 20 bytes, indexed from the list's top row. For example, top 3 and slot 2
            // give entry b + 100.
            const u32 entry = *b + 20u * (s + w->top);
            put16(bus, slot_base + 11500, mem.u16_at(entry + 14).value_or(0));
            put16(bus, slot_base + 11492, mem.u16_at(entry + 12).value_or(0));
        }
    }
    r[0] = static_cast<u32>(i);
    r[1] = 128;
    // Clamped to the last visible row; a window with no visible rows gets 0.
    r[2] = std::min<u32>(s, w->visible == 0 ? 0 : w->visible - 1u);
    r[3] = 0;
    // pc + 1 returns to this instruction in Thumb state, where `return_pc` restores the flow.
    r[core::kRegLr] = pc + 1;
    r[core::kRegPc] = tabbed_scroll_routine(mem);
    return true;
}

// Kind 0: the icon list, its cursor set.
bool apply_icon(const SlotStep& x) {
    auto& [machine, bus, m, r, mem, l, s, pc] = x;
    if (pc != kIconSlotStep || !mem.rom_u64_is(kIconSlotStep - core::kCartBase, 0x18C14B2168204C21))
        return false;
    const std::optional<RosterList> list = find_roster_list(bus);
    if (!list || list->list != l || s >= list->slots.size()) return false;
    // Four columns: slot 6 gives column 2 and row 1.
    bus.ewram[l + 2417] = s % 4;
    bus.ewram[l + 2418] = static_cast<u8>(s / 4);
    bus.ewram[l + 2416] |= 2;
    bus.ewram[l + 37] = 0;
    return true;
}

// Kind 1: the picked slot, answered in the register the game reads.
bool apply_picked(const SlotStep& x) {
    auto& [machine, bus, m, r, mem, l, s, pc] = x;
    if (pc == kPickedSlot && r[4] == ew(l) && r[6] == ew(l) + 0x105 &&
        mem.rom_u64_is(kPickedSlot - core::kCartBase, 0xD004280040081C28)) {
        // The chosen slot is placed in r5 in place of the game's own pick.
        r[5] = s;
        return true;
    }
    // The list's entry point: the list opens at full height.
    if (pc == kPickedList && r[0] == ew(l)) r[1] = 128;
    return false;
}

void apply_slot_step(core::Machine& machine, u32 pc) {
    core::Bus& bus = machine.bus;
    BattleMouse& m = qorv_state(bus).battle_mouse;
    RosterApply& apply = m.roster.apply;
    // Only a pending action (tag 0) within its deadline is tried. An applied or expired action is
    // left for its owner to clear.
    if (apply.tag != 0 || bus.frame_count > apply.deadline) return;
    const GuestMem mem(bus);
    const SlotStep x{machine, bus, m, machine.cpu.regs, mem, apply.list, apply.slot, pc};
    bool applied = false;
    switch (apply.kind) {
        case 6:
            applied = apply_tab(x);
            break;
        case 3:
            applied = apply_ring(x);
            break;
        case 4:
            applied = apply_grid(x);
            break;
        case 5:
            applied = apply_tabbed_slot(x);
            break;
        case 0:
            applied = apply_icon(x);
            break;
        case 1:
            applied = apply_picked(x);
            break;
        default:
            break;
    }
    // An action not applied here waits for a later instruction; a kind with no case never applies.
    if (!applied) return;
    apply.tag = 1;
    apply.frame = bus.frame_count;
}

}  // namespace

void roster_pc_hook(core::Machine& machine) {
    core::Bus& bus = machine.bus;
    if (!hook_runs(bus)) return;
    BattleMouse& m = qorv_state(bus).battle_mouse;
    u32* const r = machine.cpu.regs;
    const u32 pc = r[core::kRegPc];
    const GuestMem mem(bus);

    // The party list is handled first. When it scrolls or applies a slot, nothing else runs for
    // this instruction.
    if (pc == kPartyListStep && party_list_step(machine)) return;

    if (one_of(kRosterWatched, pc)) {
        RosterContext& c = m.roster.context;
        if (pc == kRosterSkipCall && c.flag != 0 && r[0] == kSkipCallArgument) {
            // The call is skipped by returning straight to the caller, with the Thumb bit cleared
            // from LR.
            r[core::kRegPc] = r[core::kRegLr] & ~1u;
            return;
        }
        // Reaching `return_pc` ends a redirection: a fresh context is restored, while a stale one
        // is only forgotten.
        if (c.flag != 0 && pc == c.return_pc) {
            if (context_stale(bus, c)) {
                c.flag = 0;  // saved in another flow: never restored here
            } else {
                restore_context(machine);
            }
        }
        // An armed scroll is routed by which kind of list currently shows it: grid, window list,
        // or neither.
        if (m.roster.scroll.armed) {
            const u64 l = m.roster.scroll.list;
            const std::optional<RosterList> grid = find_roster_grid(bus);
            const std::optional<RosterWindow> window = find_roster_window(bus);
            const std::optional<RosterWindow> party = find_party_list(bus);
            if (grid && grid->list == l) {
                // Reads the PC again, since a restore above may have changed it.
                if (r[core::kRegPc] == kGridSlotStep && r[5] == ew(l)) {
                    const std::optional<u32> p = mem.ewram_pointer_at(ew(l), 1377);
                    if (p && *p <= kGridPointerLimit) {
                        // The grid's top row is written directly, capped at 16. For example,
                        // target 20 writes 16.
                        bus.ewram[*p - core::kEwramBase + 1376] =
                            static_cast<u8>(std::min<u16>(m.roster.scroll.target_top, 16));
                        r[0] = 0xFFFD;
                        r[core::kRegPc] = kGridScrollDone;
                        m.roster.scroll.armed = false;
                        return;
                    }
                }
            } else if (window && window->list == l && !(party && party->list == l)) {
                const u32 at = r[core::kRegPc];
                if ((at == code_of(kWorldMapScreen) || at == kGridListStep ||
                     at == kTabbedListStep || at == kTabStep) &&
                    window_scroll_step(machine, *window, at)) {
                    return;
                }
            } else {
                drop_scroll(m);  // its list is no longer shown
            }
        }
    }

    if (r[core::kRegPc] == kPickedList &&
        mem.rom_u64_is(kPickedList - core::kCartBase, 0x0C0A04091C04B570) &&
        r[0] >= core::kEwramBase && r[0] - core::kEwramBase <= 0x3FEEC) {
        const u64 a = r[0] - core::kEwramBase;
        if (picked_roster_list(bus, a)) m.roster.pick = RosterPick{1, a, bus.frame_count};
    }
    // Uses the PC as it stands after any restore or redirection above.
    apply_slot_step(machine, r[core::kRegPc]);
}

}  // namespace zolvak::game
