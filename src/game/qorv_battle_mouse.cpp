/*
 * Builds the battle mouse's state for one game image and answers the per-PC question of the native
 * block runner. `BattleMouse::create` compares code words at each release's image offsets and, for
 * every screen whose words match, stores the cart address ranges of the hooked routines. `cancel`,
 * `queue_key` and `cancel_and_press` clear the pending-action records and feed the fixed ring of
 * synthetic keys. `needs_interpreter` then tests a PC against those stored ranges, but only for
 * screens with a pending record.
 */
#include "game/qorv_battle_mouse.hpp"

#include "core/bytes.hpp"
#include "core/machine.hpp"
#include "core/memory_map.hpp"
#include "game/guest_mem.hpp"
#include "game/qorv_addresses.hpp"
#include "game/qorv_state.hpp"
#include "game/ui_probe.hpp"

namespace zolvak::game {
namespace {

// Image offsets and code words the mouse compares, per release (A, B).
struct ReleaseCode {
    u64 battle_first;   // 0x4657B5F0
    u64 battle_second;  // 0x89889900
    u64 shop_list;      // S1: the game's shop list step
    u64 shop_routine;   // S2: the routine the shop hook calls
    std::array<u32, 2> shop_handlers;
    u64 world_first;   // W1
    u64 world_second;  // W2 (16-bit word)
    u64 world_third;   // W3 (16-bit word)
    u64 list_first;    // L1
    u64 list_second;   // L2
    u32 list_handler;
};

// Indexed by `static_cast<std::size_t>(release)` in `create`, so the entry order must follow the
// numeric values of `ImageRelease::A` and `ImageRelease::B`.
constexpr std::array<ReleaseCode, core::kReleaseCount> kCode{{
    {0x24AD8, 0x25132, 0x6EFA8, code_of(kShopRoutineA) - core::kCartBase, kShopHandlersA, 0x37428,
     0x375CE, 0x376A2, 0x28708, 0x287A0, kListHandlerA},
    {0x25CEC, 0x26346, 0x71490, code_of(kShopRoutineB) - core::kCartBase, kShopHandlersB, 0x38994,
     0x38B3A, 0x38C0E, 0x29944, 0x299DC, kListHandlerB},
}};

// Distance from the second compared battle word to the end of the hooked
// battle routine.
constexpr u32 kBattleTail = 0x3C;

// Compares consecutive little-endian 32-bit words from `offset` on, 4 bytes apart, and stops at
// the first mismatch; an empty list gives true.
bool u32s_at(std::span<const u8> image, u64 offset, std::initializer_list<u32> words) {
    for (const u32 w : words) {
        if (core::load_le(image, offset, 4) != w) return false;
        offset += 4;
    }
    return true;
}

bool u16_at(std::span<const u8> image, u64 offset, u16 value) {
    return core::load_le(image, offset, 2) == value;
}

// All three comparisons must hold; otherwise the default `ShopCode` comes back with `verified`
// false. `needs_interpreter` checks `verified` before it uses the shop range.
ShopCode check_shop(std::span<const u8> image, const ReleaseCode& c) {
    ShopCode shop;
    const bool ok = u32s_at(image, c.shop_list, {0x1C02B500, 0x0C090409, 0xD0092910}) &&
                    u32s_at(image, c.shop_list + 0x30, {0x1C107010}) &&
                    u32s_at(image, c.shop_routine, {0xB087B5F0, 0x4F111C06, 0x4A116839});
    if (!ok) return shop;
    shop.verified = true;
    shop.handlers = c.shop_handlers;
    // The shop range is the 0x3C bytes from the list step, with `range_middle` at the second
    // compared word (+0x30); the routine address gets its low bit set.
    shop.range_start = core::kCartBase + static_cast<u32>(c.shop_list);
    shop.range_middle = shop.range_start + 0x30;
    shop.range_end = shop.range_start + 0x3C;
    shop.routine = (core::kCartBase + static_cast<u32>(c.shop_routine)) | 1;
    return shop;
}

WorldCode check_world(std::span<const u8> image, const ReleaseCode& c) {
    WorldCode world;
    if (!u32s_at(image, c.world_first, {0x4A16B5F0, 0x26F08810, 0x49154006}) ||
        !u16_at(image, c.world_second, 0x80E0) || !u16_at(image, c.world_third, 0x8120)) {
        return world;
    }
    world.verified = true;
    // The first two words are OR'd with the cart base, while the third is placed 8 bytes past W3.
    // `needs_interpreter` uses `words[0]` to `words[2]` as a half-open range, so the range reaches
    // those 8 bytes beyond W3.
    world.words = {core::kCartBase | static_cast<u32>(c.world_first),
                   core::kCartBase | static_cast<u32>(c.world_second),
                   static_cast<u32>(c.world_third) + core::kCartBase + 8};
    return world;
}

ListCode check_list(std::span<const u8> image, const ReleaseCode& c) {
    ListCode list;
    // Set before any check so that a failed check still keeps the handler; the low bit is cleared
    // before the cart base is subtracted, giving the handler routine's image offset.
    list.handler = c.list_handler;
    const u64 handler_routine = (c.list_handler & ~1u) - core::kCartBase;
    if (!u32s_at(image, c.list_first, {0x1C05B570, 0x0C090409, 0x36581C2E}) ||
        !u32s_at(image, c.list_second, {0x0E210624}) || !u16_at(image, c.list_second + 4, 0x1C30) ||
        !u32s_at(image, handler_routine, {0xB087B570, 0x1C231C04, 0x20047C26})) {
        return list;
    }
    list.verified = true;
    const u32 second = core::kCartBase + static_cast<u32>(c.list_second);
    // `needs_interpreter` uses `words[0]` up to `words[2]` (L2 + 0x20) as the row-pick range.
    list.words = {core::kCartBase + static_cast<u32>(c.list_first), second, second + 0x20};
    return list;
}

constexpr bool in(u32 pc, RoutineSpan r) {
    return r.contains(pc);
}

template <std::size_t N>
constexpr bool in_any(u32 pc, const std::array<RoutineSpan, N>& spans) {
    for (const RoutineSpan& r : spans) {
        if (in(pc, r)) return true;
    }
    return false;
}

// The picked-list open routine always needs the interpreter. With no apply pending and no scroll
// armed, the party-list key routine counts only when bit 0 of the context flag is set, and the
// context routines count when the flag is nonzero. Otherwise the key routine always counts, the
// context routines count while a scroll is armed or the flag is nonzero, and the apply routines
// count while an apply is pending.
bool roster_needs_interpreter(const RosterBlock& roster, u32 pc) {
    if (in(pc, kPickedListOpen)) return true;
    if (roster.apply.tag == kTagNone && !roster.scroll.armed) {
        if (in(pc, kPartyListKeys) && (roster.context.flag & 1) != 0) return true;
        if (roster.context.flag == 0) return false;
        return in_any(pc, kRosterContextRoutines);
    }
    if (in(pc, kPartyListKeys)) return true;
    if ((roster.scroll.armed || roster.context.flag != 0) && in_any(pc, kRosterContextRoutines))
        return true;
    return roster.apply.tag != kTagNone && in_any(pc, kRosterApplyRoutines);
}

// Release B's handler has its own span table; any other handler uses the menu delta routine plus
// the span from 0x130 to 0x13B past its routine (low bit cleared).
bool list_handler_needs_interpreter(u32 handler, u32 pc) {
    if (handler == kListHandlerB) return in_any(pc, kReleaseBHandlerRoutines);
    const u32 routine = handler & ~1u;
    return in(pc, kMenuDeltaRoutineA) || in(pc, {routine + 0x130, routine + 0x13B});
}

}  // namespace

bool KeyQueue::push(u16 key) {
    if (size_ == kCapacity) return false;
    // Writes behind the oldest key, modulo 16: with head 14 and size 5, the key goes to slot 3.
    keys_[(head_ + size_) % kCapacity] = key;
    ++size_;
    return true;
}

std::optional<u16> KeyQueue::pop() {
    if (size_ == 0) return std::nullopt;
    const u16 key = keys_[head_];
    head_ = (head_ + 1) % kCapacity;
    --size_;
    return key;
}

// A release other than A or B, or mismatched battle words, returns the default state with
// `supported` and `active` false. The shop, world and list checks run only after the battle words
// match, and each can fail on its own.
BattleMouse BattleMouse::create(std::span<const u8> image, core::ImageRelease release,
                                const GameSwitches& switches) {
    BattleMouse mouse;
    if (release != core::ImageRelease::A && release != core::ImageRelease::B) return mouse;
    const ReleaseCode& c = kCode[static_cast<std::size_t>(release)];
    if (!u32s_at(image, c.battle_first, {0x4657B5F0}) ||
        !u32s_at(image, c.battle_second, {0x89889900})) {
        return mouse;
    }
    mouse.supported = true;
    mouse.unit_record = kUnitRecord - core::kEwramBase;
    const u32 second = core::kCartBase + static_cast<u32>(c.battle_second);
    mouse.battle_code = {core::kCartBase + static_cast<u32>(c.battle_first), second,
                         second + kBattleTail};
    mouse.shop_code = check_shop(image, c);
    mouse.world_code = check_world(image, c);
    mouse.list_code = check_list(image, c);
    mouse.active = switches.mouse;
    return mouse;
}

void BattleMouse::cancel() {
    // Button 2 means no deferred click. Only `shop_flags[1]` is reset, and the roster pick,
    // dismissed list and context stay as they are.
    shop_scroll.armed = false;
    shop_row_pick.state = kTagNone;
    shop_deferred_click.button = 2;
    shop_flags[1] = 0;
    roster.apply.tag = kTagNone;
    roster.scroll.armed = false;
    redraw = 0;
    world_move.tag = kTagNone;
    tile_target.tag = kTagNone;
    menu_row_pick.state = kTagNone;
    list_scroll.armed = false;
    dialogue_advance.armed = false;
    yes_no_pick.armed = false;
    key_queue.clear();
    facing_hover = 0;
    event_waiting = 0;
    direct_hold = direct_gap = queued_hold = queued_gap = 0;
}

// Leaves the roster apply and scroll, list scroll, dialogue and yes/no records, and the queued
// hold and gap counters, so a queued press already running finishes. Only the direct press
// counters restart; a failed push is ignored.
void BattleMouse::queue_key(u16 key) {
    tile_target.tag = kTagNone;
    menu_row_pick.state = kTagNone;
    world_move.tag = kTagNone;
    shop_row_pick.state = kTagNone;
    shop_deferred_click.button = 2;
    shop_scroll.armed = false;
    shop_flags[1] = 0;
    direct_hold = direct_gap = 0;
    key_queue.push(key);
}

bool BattleMouse::cancel_and_press(u16 key) {
    if (!active) return false;
    // `cancel` empties the queue, so this push always succeeds.
    cancel();
    key_queue.push(key);
    return true;
}

// The hold and gap counters, the deferred shop click, `facing_hover` and `event_waiting` do not
// count as pending here.
bool BattleMouse::action_pending() const {
    return shop_scroll.armed || shop_row_pick.state != kTagNone || roster.apply.tag != kTagNone ||
           roster.scroll.armed || list_scroll.armed || dialogue_advance.armed ||
           yes_no_pick.armed || tile_target.tag != kTagNone || menu_row_pick.state != kTagNone ||
           world_move.tag != kTagNone || !key_queue.empty();
}

bool BattleMouse::needs_interpreter(u32 pc) const {
    // An unsupported image has no routines of these screens, whatever a
    // caller did to `active`.
    if (!active || !supported) return false;
    if (roster_needs_interpreter(roster, pc)) return true;
    if (in(pc, kFramedListRoutine) && pc_hook_flags[1] != 0) return true;
    if (in(pc, kDialogueRoutine) && (dialogue_advance.armed || yes_no_pick.armed)) return true;
    if (list_scroll.armed && in_any(pc, kListScrollRoutines)) return true;
    // Half-open over the 0x3C bytes stored by `check_shop`.
    if (shop_row_pick.state != kTagNone && shop_code.verified && pc >= shop_code.range_start &&
        pc < shop_code.range_end) {
        return true;
    }
    if (in(pc, kShopListRoutine) && (shop_hook_running != 0 || shop_scroll.armed)) return true;
    // Only tag 0 (cursor must move) keeps the battle routine in the interpreter. The range runs
    // from the first battle word to `kBattleTail` past the second.
    if (tile_target.tag == 0 && supported && pc >= battle_code.range_start &&
        pc < battle_code.range_end) {
        return true;
    }
    const bool row_pick = menu_row_pick.state != kTagNone;
    if (row_pick && list_code.verified && pc >= list_code.words[0] && pc < list_code.words[2]) {
        return true;
    }
    // While a verified world move is pending, a PC outside the world range skips the list-handler
    // test unless a menu row pick is also pending.
    if (world_move.tag != kTagNone && world_code.verified) {
        if (pc >= world_code.words[0] && pc < world_code.words[2]) return true;
        if (!row_pick) return false;
    }
    return row_pick && list_code.verified && list_handler_needs_interpreter(list_code.handler, pc);
}

bool battle_action_pending(const core::Bus& bus) {
    return qorv_state(bus).battle_mouse.action_pending();
}

}  // namespace zolvak::game
