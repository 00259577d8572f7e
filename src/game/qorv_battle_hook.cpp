// The battle PC hook: the pending battle-mouse actions carried out at fixed
// game instructions, before the interpreter executes them. The game's own
// routines then put the cursor where the mouse chose, take the confirm, or
// skip a scroll animation.
#include <algorithm>
#include <cstdio>

#include <fmt/core.h>

#include "core/machine.hpp"
#include "core/memory_map.hpp"
#include "core/trace.hpp"
#include "game/guest_mem.hpp"
#include "game/qorv_action_detail.hpp"
#include "game/qorv_addresses.hpp"
#include "game/qorv_battle_mouse.hpp"
#include "game/qorv_detectors.hpp"
#include "game/qorv_layers.hpp"
#include "game/qorv_roster_actions.hpp"
#include "game/qorv_shop.hpp"
#include "game/qorv_state.hpp"

namespace zolvak::game {
namespace {

using namespace action_detail;

// The pair of hook addresses whose values depend on which list handler the game uses.
struct ReleaseWords {
    u32 menu_delta;
    u32 shop_routine;
};

// Handler B selects the B words; any other handler value selects the A words.
ReleaseWords release_words(const BattleMouse& m) {
    // The list handler word tells the releases apart for the hook's needs.
    const bool b = m.list_code.handler == kListHandlerB;
    return b ? ReleaseWords{kMenuDeltaB, kShopRoutineB} : ReleaseWords{kMenuDeltaA, kShopRoutineA};
}

// Code words at an image offset: a 64-bit value then a 32-bit one.
bool code_is(const GuestMem& mem, u32 address, u64 first, u32 second) {
    // Addresses are turned into image offsets from kCartBase before the code words are compared.
    const u64 offset = address - core::kCartBase;
    return mem.rom_u64_is(offset, first) && mem.rom_u32_is(offset + 8, second);
}

// A 32-bit value then a 16-bit one.
bool short_code_is(const GuestMem& mem, u32 address, u32 first, u16 second) {
    const u64 offset = address - core::kCartBase;
    return mem.rom_u32_is(offset, first) && mem.rom_u16_is(offset + 4, second);
}

// Empty when no battle surface is found. The scene checks below then compare unequal and return.
std::optional<u32> scene(const core::Bus& bus) {
    const auto surface = battle_surface(bus);
    if (!surface) return std::nullopt;
    return static_cast<u32>(surface->scene);
}

void set_list_scroll_flag(core::Bus& bus) {
    screen_classes(bus).mark_shop_list();
}

// Adds the dialogue's pending input bits to the game's register at one of two steps, once per
// arming, only before the deadline.
void dialog_step(core::Machine& machine, u32 pc) {
    core::Bus& bus = machine.bus;
    BattleMouse& m = qorv_state(bus).battle_mouse;
    u32* const r = machine.cpu.regs;
    if ((pc != kDialogueKind6Step && pc != kDialogueKind7Step) || !m.dialogue_advance.armed ||
        past(bus, m.dialogue_advance.deadline)) {
        return;
    }
    const DialogWindow dialog = find_dialog_window(bus);
    if (!dialog.present || dialog.offset != m.dialogue_advance.window) return;
    const GuestMem mem(bus);
    const u32 window = ew(dialog.offset);
    const u8 kind = mem.u8_at(window + 8).value_or(0);
    const u8 input = mem.u8_at(window + 32).value_or(0);
    const bool first = pc == kDialogueKind6Step;
    if (kind != (first ? 6 : 7) || (input & 3) == 0) return;
    // The window register is r3 at the kind 6 step and r2 at the kind 7 step. A different window
    // leaves the action armed until its deadline.
    if (r[first ? 3 : 2] != window) return;
    // The low two input bits go into r0 (kind 6) or r1 (kind 7); then the action is disarmed so it
    // fires once.
    r[first ? 0 : 1] |= input & 3u;
    m.dialogue_advance.armed = false;
}

void confirm_box_step(core::Machine& machine, u32 pc) {
    core::Bus& bus = machine.bus;
    BattleMouse& m = qorv_state(bus).battle_mouse;
    u32* const r = machine.cpu.regs;
    if (pc != kConfirmBoxStep || !m.yes_no_pick.armed || past(bus, m.yes_no_pick.deadline)) return;
    const std::optional<YesNoBox> box = find_yes_no_box(bus);
    if (!box || box->offset != m.yes_no_pick.window) return;
    // r4 must hold kActiveWindowPointer and r2 the IWRAM base, or the confirm stays armed for a
    // later pass.
    if (r[4] != kActiveWindowPointer || r[2] != core::kIwramBase) return;
    r[1] |= 1;  // A
    // Disarmed after one use so the confirm is added only once.
    m.yes_no_pick.armed = false;
}

void world_step(core::Machine& machine, u32 pc) {
    core::Bus& bus = machine.bus;
    BattleMouse& m = qorv_state(bus).battle_mouse;
    u32* const r = machine.cpu.regs;
    // Runs only once the world-cursor code words have been verified.
    if (!m.world_code.verified || !m.active) return;
    const u32 x_pc = m.world_code.words[1];
    // The y step lies 8 bytes before the third verified word, and the x step is at the second.
    const u32 y_pc = m.world_code.words[2] - 8;
    // Both steps expect r4 to hold the armed cursor's EWRAM address; a different cursor leaves the
    // move untouched.
    if ((pc != x_pc && pc != y_pc) || m.world_move.tag == kTagNone) return;
    const std::optional<WorldCursor> cursor = find_world_cursor(bus);
    if (!cursor || cursor->offset != m.world_move.cursor || r[4] != ew(cursor->offset) ||
        past(bus, m.world_move.deadline)) {
        return;
    }
    // The game's next instruction stores r0 as the cursor's x or y.
    if (pc == x_pc) {
        r[0] = m.world_move.x;
        return;
    }
    // The stored y is in map pixels: the map scroll `z` plus the target row, clamped as in
    // `world_map_y`.
    r[0] = static_cast<u32>(
        std::clamp(static_cast<s32>(cursor->z) + m.world_move.y, kWorldMapMinY, kWorldMapMaxY));
    // Reaching the y step marks the move as done (tag 1) and stamps the frame, once.
    if (m.world_move.tag == 0) {
        m.world_move.tag = 1;
        m.world_move.frame = bus.frame_count;
    }
}

// True when `w` is the pick's window, the wanted row exists, the deadline is not past and r0
// points at the window.
bool window_matches(const core::Bus& bus, const MenuWindow& w, u32 r0) {
    const MenuRowPick& pick = qorv_state(bus).battle_mouse.menu_row_pick;
    return w.found() && w.offset == pick.window && pick.wanted < w.rows &&
           !past(bus, pick.deadline) && r0 == ew(w.offset);
}

// State 1 stops the row steps from rewriting the registers again.
void row_reached(core::Bus& bus) {
    MenuRowPick& pick = qorv_state(bus).battle_mouse.menu_row_pick;
    pick.state = 1;
    pick.frame = bus.frame_count;
}

void list_row_steps(core::Machine& machine, u32 pc) {
    core::Bus& bus = machine.bus;
    BattleMouse& m = qorv_state(bus).battle_mouse;
    u32* const r = machine.cpu.regs;
    const MenuRowPick& pick = m.menu_row_pick;
    // Acts only while a pick is still moving (state 0) and the list code has been verified.
    if (!m.list_code.verified || !m.active || pick.state != 0) return;
    // The hook point lies 0x130 bytes past the list handler word less one.
    if (pc != m.list_code.handler - 1 + 0x130) return;
    const GuestMem mem(bus);
    // The instruction words at the hook must match before any register is changed.
    if (!code_is(mem, pc, 0x010974410E090609, 0x477081C1)) return;
    const u32 row = pick.wanted;
    // lr with bit 0 cleared, so it can be used as a code address.
    const u32 lr = r[core::kRegLr] & ~1u;

    // The map menu window is tried first, then the shop's.
    MenuWindow w = find_menu_window_on_map(bus);
    if (!w.found()) w = find_shop_menu_window(bus);
    // The caller's code 10 bytes before the return address.
    if (window_matches(bus, w, r[0]) && r[core::kRegLr] >= core::kCartBase + 10 &&
        short_code_is(mem, lr - 10, 0x304C4648, 0x0E21) && r[9] <= 0xFFFFFFFFu - 76 &&
        r[9] + 76 == r[0] && r[6] == r[1] && (r[4] >> 24) == r[6]) {
        // Writes the row into r1 and r6, and into the top byte of r4; for example, row 2 gives r4
        // = 0x02000000. The guard on r9 keeps r9 + 76 from wrapping.
        r[1] = row;
        r[6] = row;
        r[4] = row << 24;
        row_reached(bus);
        return;
    }
    // A second calling pattern, for the window found off scene 65, is tried when the first does
    // not match.
    const MenuWindow four = find_menu_window_off_scene65(bus);
    if (window_matches(bus, four, r[0]) && r[core::kRegLr] >= core::kCartBase &&
        mem.rom_u64_is(lr - core::kCartBase, 0x220B1631303C1C20) && (r[6] >> 24) == (r[1] & 0xFF)) {
        r[1] = row;
        // Replaces only the top byte of r6; for example, r6 = 0x05001234 with row 1 becomes
        // 0x01001234.
        r[6] = (row << 24) | (r[6] & 0xFFFFFF);
        row_reached(bus);
    }
}

// Where the long list lies and whether a scroll of it is pending.
struct LongList {
    // The list found by `find_long_list_window`.
    ListWindow list;
    bool scrolling;  // a ListScroll armed for it, deadline not passed
};

std::optional<LongList> long_list(const core::Bus& bus) {
    const ListWindow list = find_long_list_window(bus);
    if (!list.present) return std::nullopt;
    const ListScroll& s = qorv_state(bus).battle_mouse.list_scroll;
    return LongList{list, s.armed && s.list == list.offset && !past(bus, s.deadline)};
}

// Skips the list routine's wait while a mouse scroll runs; true when it
// jumped.
bool list_wait_skip(core::Machine& machine) {
    core::Bus& bus = machine.bus;
    u32* const r = machine.cpu.regs;
    // Only at the long list's wait step, and only with a list scroll armed.
    if (r[core::kRegPc] != kLongListWaitSkip || !qorv_state(bus).battle_mouse.list_scroll.armed)
        return false;
    if (!find_long_list_window(bus).present) return false;
    if (!short_code_is(GuestMem(bus), kLongListWaitCall, 0xF0E3206D, 0xFA49)) return false;
    // Jumping to the done address skips the wait animation. The caller then skips the other list
    // steps for this instruction.
    r[core::kRegPc] = kLongListWaitDone;
    return true;
}

void list_cursor(core::Machine& machine) {
    core::Bus& bus = machine.bus;
    const BattleMouse& m = qorv_state(bus).battle_mouse;
    u32* const r = machine.cpu.regs;
    if (r[core::kRegPc] != kLongListCursor) return;
    const std::optional<LongList> l = long_list(bus);
    if (!l) return;
    const u64 offset = l->list.offset;
    std::optional<u32> c;
    const MenuRowPick& pick = m.menu_row_pick;
    // A row pick still moving on this list wins. Otherwise a pending scroll places the cursor at
    // an edge.
    if (pick.state == 0 && pick.window == offset && !past(bus, pick.deadline)) {
        c = pick.wanted;
    } else if (l->scrolling) {
        // The index of the last visible row; a list with 0 visible rows gives 0 instead of
        // wrapping.
        const u32 last = l->list.visible == 0 ? 0 : l->list.visible - 1u;
        // Scrolling down puts the cursor on the last visible row, and scrolling up puts it on row
        // 0.
        c = l->list.top < m.list_scroll.target_top ? last : 0;
    }
    if (!c || r[0] != ew(offset) - 92 || r[3] != 0) return;
    if (!code_is(GuestMem(bus), kLongListCursor, 0xB4C04646464FB5F0, 0x1C1C1C05)) return;
    // r4 follows r2 only when the two held the same value.
    if (r[4] == r[2]) r[4] = *c;
    r[2] = *c;
}

// Makes the game call its list scroll routine one row towards the target;
// true when it did.
bool list_scroll_call(core::Machine& machine) {
    core::Bus& bus = machine.bus;
    const BattleMouse& m = qorv_state(bus).battle_mouse;
    u32* const r = machine.cpu.regs;
    if (r[core::kRegPc] != kLongListScrollCall) return false;
    const std::optional<LongList> l = long_list(bus);
    // Nothing is called once the shown top has reached the target. Each call moves the list by one
    // row, so a jump of several rows takes several passes.
    if (!l || !l->scrolling || l->list.top == m.list_scroll.target_top) return false;
    const u64 offset = l->list.offset;
    if (r[5] != ew(offset) - 92) return false;
    if (!code_is(GuestMem(bus), kLongListScrollCall, 0xBCF046A14698BC18, 0x4700BC01)) return false;
    // A target further down the list scrolls by +1 with Down, one further
    // up by -1 with Up.
    const bool down = m.list_scroll.target_top > l->list.top;
    r[0] = ew(offset) - 32;
    r[1] = bus.ewram[offset + 17];
    r[2] = 255;
    r[4] = 1;
    // -1 is passed as 0xFFFFFFFF in two's complement.
    r[6] = down ? 1 : 0xFFFFFFFF;
    r[7] = down ? 128 : 64;
    // lr is set so that the routine returns to kLongListScrollReturn rather than to the original
    // call.
    r[core::kRegLr] = kLongListScrollReturn;
    r[core::kRegPc] = kListScrollRoutine;
    return true;
}

// The game's shop object, as an EWRAM offset no higher than `limit`.
std::optional<u64> shop_object(const GuestMem& mem, u64 limit) {
    const std::optional<u32> p = mem.u32_at(kShopObjectWord);
    // Example: a pointer 0x100 bytes above kEwramBase gives offset 0x100. A pointer below the base
    // or past `limit` gives nothing.
    if (!p || *p < core::kEwramBase || *p - core::kEwramBase > limit) return std::nullopt;
    return *p - core::kEwramBase;
}

// The lists of the wide framed list scene; true when the step jumped past
// the framed list scene's step.
bool scene67_lists(core::Machine& machine) {
    core::Bus& bus = machine.bus;
    BattleMouse& m = qorv_state(bus).battle_mouse;
    u32* const r = machine.cpu.regs;
    const u32 pc = r[core::kRegPc];
    // Only the wide list's step addresses are handled here.
    if (std::find(kWideListSteps.begin(), kWideListSteps.end(), pc) == kWideListSteps.end()) {
        return false;
    }
    if (scene(bus) != kWideFramedListScene) return false;
    const std::optional<LongList> l = long_list(bus);
    if (!l) return false;
    const u64 offset = l->list.offset;
    const GuestMem mem(bus);
    MenuRowPick& pick = m.menu_row_pick;
    switch (pc) {
        case kWideListRowPick:
            // The pick must still be pending on this list and before its deadline, r0 must point
            // 32 bytes before the list, and the code word must match.
            if (pick.state != kTagNone && pick.window == offset && !past(bus, pick.deadline) &&
                r[0] == ew(offset) - 32 &&
                mem.rom_u32_is(kWideListRowPick - core::kCartBase, 0xFC94F7C4) &&
                !mem.bytes(ew(offset + 14), 4).empty()) {
                // Writes the wanted row at offset 17 and its pixel position, row * 16 in
                // little-endian, at offsets 14 and 15; for example, row 3 gives 48, stored as
                // bytes 48 and 0.
                bus.ewram[offset + 17] = pick.wanted;
                const u16 pixels = static_cast<u16>(pick.wanted * 16);
                bus.ewram[offset + 14] = static_cast<u8>(pixels);
                bus.ewram[offset + 15] = static_cast<u8>(pixels >> 8);
                r[1] = pick.wanted;
                row_reached(bus);
            }
            // No jump here, so `scene66_lists` still runs for this instruction.
            return false;
        case kWideListScrollOpen:
            // While this flag is set, `battle_pc_hook` keeps running even with the mouse inactive.
            m.pc_hook_flags[0] = 1;
            set_list_scroll_flag(bus);
            return false;
        case kWideListScrollClose:
            m.pc_hook_flags[0] = 0;
            return false;
        default:
            break;
    }
    // The steps below act only while a mouse scroll of this list is pending.
    if (!l->scrolling) return false;
    if (pc == kWideListWaitCall) {
        if (!short_code_is(mem, kWideListWaitCall, 0xF0F0206D, 0xFE44)) return false;
        r[core::kRegPc] = kWideListWaitDone;
        return true;
    }
    // The list must sit at 3388 bytes into the shop object, and r7 must point 3308 bytes into it.
    const std::optional<u64> p = shop_object(mem, 254650);
    const u16 target = m.list_scroll.target_top;
    if (!p || offset != *p + 3388 || target == l->list.top || r[7] != ew(*p) + 3308 ||
        !mem.rom_u64_is(kWideListScrollStore - core::kCartBase, 0x18884A0968014809)) {
        return false;
    }
    // Stores the target top as 16-bit little-endian in the shop object. The jump past the game's
    // own scroll store keeps that store from overwriting it.
    bus.ewram[*p + 3382] = static_cast<u8>(target);
    bus.ewram[*p + 3383] = static_cast<u8>(target >> 8);
    r[core::kRegPc] = kWideListScrollDone;
    return true;
}

void scene66_lists(core::Machine& machine) {
    core::Bus& bus = machine.bus;
    BattleMouse& m = qorv_state(bus).battle_mouse;
    u32* const r = machine.cpu.regs;
    const u32 pc = r[core::kRegPc];
    // Only the framed list's wait call, wait done and scroll store steps are handled.
    if (pc != kFramedListWaitCall && pc != kFramedListWaitDone && pc != kFramedListScrollStore)
        return;
    if (scene(bus) != kFramedListScene) return;
    const GuestMem mem(bus);
    // The jump happens only when the call's code words match.
    const auto skip_wait = [&] {
        if (short_code_is(mem, kFramedListWaitCall, 0xF0E8206D, 0xFE90))
            r[core::kRegPc] = kFramedListWaitDone;
    };
    // Reaching the wait's end clears the flag set by the scroll store.
    if (pc == kFramedListWaitDone) {
        m.pc_hook_flags[1] = 0;
        return;
    }
    // Once the store has run, later waits are skipped until the done step, even if the scroll is
    // no longer pending.
    if (pc == kFramedListWaitCall && m.pc_hook_flags[1] != 0) {
        skip_wait();
        return;
    }
    const std::optional<LongList> l = long_list(bus);
    if (!l || !l->scrolling) return;
    if (pc == kFramedListWaitCall) {
        skip_wait();
        return;
    }
    const std::optional<u64> p = shop_object(mem, 255049);
    const u16 target = m.list_scroll.target_top;
    // The list must be 3392 bytes into the shop object and r7 3312 bytes into it.
    if (!p || target == l->list.top || l->list.offset != *p + 3392 || r[7] != ew(*p) + 3312 ||
        !mem.rom_u64_is(kFramedListScrollStore - core::kCartBase, 0x012424D468284D29)) {
        return;
    }
    // Only the low byte of the target top is stored for this list.
    bus.ewram[*p + 7093] = static_cast<u8>(target);
    // Setting this flag makes the next wait calls skip and keeps the hook from going idle.
    m.pc_hook_flags[1] = 1;
    set_list_scroll_flag(bus);
    r[core::kRegPc] = kFramedListScrollDone;
}

void menu_delta(core::Machine& machine) {
    core::Bus& bus = machine.bus;
    const BattleMouse& m = qorv_state(bus).battle_mouse;
    u32* const r = machine.cpu.regs;
    const MenuRowPick& pick = m.menu_row_pick;
    // Acts only while a row pick is moving (0) or reached (1), at the release's menu-delta
    // address.
    if (!m.list_code.verified || !m.active || r[core::kRegPc] != release_words(m).menu_delta ||
        (pick.state != 0 && pick.state != 1)) {
        return;
    }
    const GuestMem mem(bus);
    if (!code_is(mem, r[core::kRegPc], 0x160906091C03B510, 0x18098B58)) return;
    const MenuWindow w = find_menu_window(bus);
    if (!w.found() || w.offset != pick.window || w.presence != 1 || r[0] != ew(w.offset) - 32)
        return;
    // Windows of the window table are moved by the direct cursor write.
    if (mem.u32_at(ew(w.offset)) == kTableMenuHandlerB) return;
    // r1 gets the signed row delta as u32; for example, wanted 1 with the cursor on row 3 gives
    // 0xFFFFFFFE (-2). Once the row is reached, the delta is 0.
    r[1] = pick.state == 0 ? static_cast<u32>(pick.wanted) - w.row : 0;
}

void menu_flags_and_commit(core::Machine& machine) {
    core::Bus& bus = machine.bus;
    BattleMouse& m = qorv_state(bus).battle_mouse;
    u32* const r = machine.cpu.regs;
    if (!m.list_code.verified || !m.active) return;
    MenuRowPick& pick = m.menu_row_pick;
    const u32 pc = r[core::kRegPc];
    const u32 window = ew(pick.window);
    // At the first verified word, bits 6 and 7 of r1 are cleared for a pending pick, and 0x80 is
    // set back while the pick is still moving.
    if (pc == m.list_code.words[0] && pick.state != kTagNone && r[0] == window) {
        r[1] &= ~0xC0u;
        if (pick.state == 0) r[1] |= 0x80;
    }
    // The commit step is the second verified word, and only for a pick still moving.
    if (pc != m.list_code.words[1] || pick.state != 0) return;
    const MenuWindow w = find_menu_window(bus);
    // With the window gone, everything pending is dropped.
    if (!w.found()) {
        m.cancel();
        return;
    }
    // r5 must be the window and r6 the window plus 88 before the row is written.
    if (w.offset != pick.window || r[5] != window || r[6] != window + 88 || pick.wanted >= w.rows ||
        past(bus, pick.deadline)) {
        return;
    }
    // r4 carries the wanted row into the game's own commit, and the pick is then marked reached.
    r[4] = pick.wanted;
    row_reached(bus);
    // With the mouse-verify switch on, each committed menu row is logged to stderr.
    if (game_switches(bus).mouse_verify) {
        fmt::print(stderr,
                   "QORV_MOUSE_MENU frame={} base={:08x} count={} target={} pc={:08x} "
                   "original_commit=true\n",
                   bus.frame_count, r[5], w.rows, pick.wanted, pc);
    }
}

void battle_cursor(core::Machine& machine) {
    core::Bus& bus = machine.bus;
    BattleMouse& m = qorv_state(bus).battle_mouse;
    u32* const r = machine.cpu.regs;
    TileTarget& target = m.tile_target;
    // Acts once per armed tile, at the verified battle-code word, while the target is still moving
    // (tag 0).
    if (!m.supported || !m.active || r[core::kRegPc] != m.battle_code.second_word ||
        target.tag != 0) {
        return;
    }
    const std::optional<MapTiles> map = find_map_tiles(bus);
    const GuestMem mem(bus);
    const u32 sp = r[core::kRegSp];
    // The stack pointer must be in IWRAM (same top address byte), and the word at it must be the
    // armed map object's EWRAM address.
    const bool fresh = map && (sp >> 24) == (core::kIwramBase >> 24) &&
                       mem.u32_at(sp) == ew(target.map) && map->identity == target.map &&
                       !past(bus, target.deadline);
    if (!fresh) {
        // The armed map's object is no longer on the stack: the screen
        // changed, and no key may be replayed on it.
        m.cancel();
        return;
    }
    // Column goes into r10 and row into r9, then the target is marked reached with this frame.
    r[10] = target.column;
    r[9] = target.row;
    target.tag = 1;
    target.frame = bus.frame_count;
    // Logged to stderr when OAM tracing or mouse verification is on.
    if (core::trace::oam_log() || game_switches(bus).mouse_verify) {
        fmt::print(
            stderr,
            "QORV_MOUSE_BATTLE frame={} target={},{} pc={:08x} original_cursor_commit=true\n",
            bus.frame_count, target.column, target.row, r[core::kRegPc]);
    }
}

}  // namespace

void battle_pc_hook(core::Machine& machine) {
    // Every hook address checked here is a Thumb step, so ARM state is ignored.
    if (!machine.cpu.thumb()) return;
    BattleMouse& m = qorv_state(machine.bus).battle_mouse;
    // Idle: only a saved context or a flag of a running redirection may
    // still need the hook.
    if (!m.active && m.roster.context.flag == 0 && m.shop_hook_running == 0 &&
        m.pc_hook_flags[0] == 0 && m.pc_hook_flags[1] == 0) {
        return;
    }
    const u32* const r = machine.cpu.regs;
    // Each step checks its own address, so at most the steps matching this PC change registers.
    dialog_step(machine, r[core::kRegPc]);
    confirm_box_step(machine, r[core::kRegPc]);
    world_step(machine, r[core::kRegPc]);
    roster_pc_hook(machine);
    shop_pc_hook(machine);
    list_row_steps(machine, r[core::kRegPc]);
    bool past_scene66 = false;
    // When a wait skip moves the PC, the cursor, scroll-call and wide-list steps are not tried for
    // the old address.
    if (!list_wait_skip(machine)) {
        list_cursor(machine);
        if (!list_scroll_call(machine)) past_scene66 = scene67_lists(machine);
    }
    // After a wide-list jump, the framed-list step would see a PC that is no longer the hook
    // address, so it is skipped.
    if (!past_scene66) scene66_lists(machine);
    // The menu delta and commit steps run last, after the roster, shop and list steps.
    menu_delta(machine);
    menu_flags_and_commit(machine);
    battle_cursor(machine);
}

}  // namespace zolvak::game
