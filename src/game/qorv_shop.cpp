/*
 * Drives the shop screen for the battle mouse. It finds the shop object in EWRAM, reads its entry
 * strip and item list, and turns clicks, wheel steps and row choices into queued keys or pending
 * actions. Every entry point re-reads the shop state, so each action checks that the shop is still
 * shown at that moment. A strip pick is armed by shop_pick_entry. shop_key_step then holds Right
 * until shop_pc_hook puts the wanted entry into r0 at the strip handler, and the pick ends once
 * the cursor shows that entry. A scroll or row choice is armed in shop_scroll and run by
 * shop_pc_hook, which calls the game's list step and restores the saved registers when control
 * returns to the shop routine; both kinds of action expire kActionFrames after arming.
 */
#include "game/qorv_shop.hpp"

#include <algorithm>
#include <cmath>

#include "core/machine.hpp"
#include "core/memory_map.hpp"
#include "game/guest_mem.hpp"
#include "game/qorv_action_detail.hpp"
#include "game/qorv_addresses.hpp"
#include "game/qorv_battle_actions.hpp"
#include "game/qorv_layout.hpp"
#include "game/qorv_map_layers.hpp"
#include "game/qorv_state.hpp"

namespace zolvak::game {

namespace {

using namespace action_detail;

constexpr u32 kDispcnt = core::kIoBase + 0x00;
constexpr u32 kBg0cnt = core::kIoBase + 0x08;
constexpr u32 kBg1cnt = core::kIoBase + 0x0A;
constexpr u32 kBg2cnt = core::kIoBase + 0x0C;
constexpr u32 kBg3cnt = core::kIoBase + 0x0E;
constexpr u32 kWin1h = core::kIoBase + 0x42;
constexpr u32 kWin1v = core::kIoBase + 0x46;

constexpr u32 kHandlerField = 0x148C;
constexpr u32 kItemList = 0x14E0;  // the routine word, also where the item list starts
constexpr u32 kSelfField = 0x14E4;
constexpr u32 kSelfTarget = 0x14C0;
constexpr u32 kStripCursor = 0x4470;
constexpr u32 kStripEntries = 0x4471;
constexpr u32 kStripCount = 0x4477;
constexpr u32 kStripColumn = 0x44E8;
constexpr u32 kStripRow = 0x44E9;

// Item list fields, relative to the list.
constexpr s32 kVisibleRows = -10;
constexpr s32 kTotalRows = -8;
constexpr s32 kTopRow = -6;
constexpr s32 kFirstRowY = 10;
constexpr s32 kCursorPixels = 14;
constexpr s32 kStateBits = 16;
constexpr s32 kCursorRow = 17;

constexpr u16 kShopCursorTile = 0x112F;
constexpr u32 kStripEntryLimit = 5;
constexpr u32 kStripRowLimit = 18;
constexpr u16 kWindow1Bit = 1u << 14;
constexpr u16 kBothWindows = 0x6000;
constexpr u16 kWindow1Only = 0x4000;

// List fields sit at signed offsets from the list; some lie before it.
u32 item(u64 list, s32 field) {
    return ew(list) + static_cast<u32>(field);
}

BattleMouse& mouse_of(core::Bus& bus) {
    return qorv_state(bus).battle_mouse;
}

struct ItemList {
    u8 visible = 0;
    u16 total = 0;
    u16 top = 0;
    u8 cursor_row = 0;
    // Rows per page is the smallest of total, visible and 4. Example: total 10 and visible 6 give
    // 4, while total 3 gives 3.
    u16 page() const { return std::min<u16>({total, visible, 4}); }
};

std::optional<ItemList> usable_item_list(const GuestMem& mem, u64 list) {
    // Every field from the visible-row count to the cursor row.
    if (mem.bytes(item(list, kVisibleRows), kCursorRow - kVisibleRows + 1).empty()) {
        return std::nullopt;
    }
    ItemList l{*mem.u8_at(item(list, kVisibleRows)), *mem.u16_at(item(list, kTotalRows)),
               *mem.u16_at(item(list, kTopRow)), *mem.u8_at(item(list, kCursorRow))};
    const u8 state = *mem.u8_at(item(list, kStateBits));
    // Rejects a list whose low two state bits are not both set, whose top row is at or past the
    // end, or that is empty, longer than 255 or shows no row.
    if ((state & 3) != 3 || l.top >= l.total || l.total == 0 || l.total > 255 || l.visible == 0) {
        return std::nullopt;
    }
    return l;
}

// Scrolling and row choice drive fixed routines of the second release, on
// a list that takes input and without the two-cell choice on screen.
std::optional<ItemList> release_b_list(const core::Bus& bus, const ShopListState& s) {
    const BattleMouse& m = qorv_state(bus).battle_mouse;
    if (!m.shop_code.verified || m.shop_code.routine != kShopRoutineB) return std::nullopt;
    if (s.window1 != 0) return std::nullopt;
    return usable_item_list(GuestMem(bus), s.items);
}

void arm_scroll(core::Bus& bus, u64 items, u16 top, u8 cursor_row) {
    // Arms a scroll for shop_pc_hook that is valid for kActionFrames from now. A later call
    // replaces any scroll already armed.
    mouse_of(bus).shop_scroll =
        ShopScroll{true, items, top, cursor_row, bus.frame_count + kActionFrames};
}

// Drops the strip pick together with what belongs to it.
void drop_pick(BattleMouse& m) {
    m.shop_row_pick.state = kTagNone;
    // Button 2 means no deferred click is waiting; shop_key_step checks this before replaying one.
    m.shop_deferred_click.button = 2;
    m.shop_scroll.armed = false;
    // Clearing shop_flags[1] ends the state in which shop_cursor_hidden reports the list cursor as
    // hidden.
    m.shop_flags[1] = 0;
}

bool same_strip(const ShopRowPick& pick, const ShopListState& s) {
    // A pick stays valid only while the strip shows the same cursor address, count and entries,
    // with window 1 off.
    return s.shown() && s.window1 == 0 && pick.strip_cursor == s.strip_cursor &&
           pick.count == s.count && pick.strip == s.entries;
}

}  // namespace

std::optional<ShopList> find_shop_list(const core::Bus& bus) {
    const ShopCode& code = qorv_state(bus).battle_mouse.shop_code;
    if (!code.verified) return std::nullopt;
    const GuestMem mem(bus);
    const auto dispcnt = mem.u16_at(kDispcnt);
    if (!dispcnt || (*dispcnt & 0xF07) != 0xF00) return std::nullopt;
    if (mem.u16_at(kBg0cnt) != kBattleMapLayerA || mem.u16_at(kBg1cnt) != kBattleMapLayerB ||
        mem.u16_at(kBg2cnt) != qorv_layout::kWindowPair.bg2 ||
        mem.u16_at(kBg3cnt) != qorv_layout::kWindowPair.bg3) {
        return std::nullopt;
    }
    const auto object = mem.ewram_pointer_at(kShopObjectWord, kSelfField + 4);
    if (!object) return std::nullopt;
    const u64 o = *object - core::kEwramBase;
    // Three checks identify the live object. Its handler must be one of the two verified handlers,
    // the routine word at the list start must match, and the self field must hold its target
    // field's address.
    const auto handler = mem.u32_at(ew(o + kHandlerField));
    if (!handler || (*handler != code.handlers[0] && *handler != code.handlers[1])) {
        return std::nullopt;
    }
    if (mem.u32_at(ew(o + kItemList)) != code.routine) return std::nullopt;
    if (mem.u32_at(ew(o + kSelfField)) != ew(o + kSelfTarget)) return std::nullopt;
    return ShopList{o, o + kItemList};
}

ShopListState shop_list_state(const core::Bus& bus) {
    const std::optional<ShopList> shop = find_shop_list(bus);
    if (!shop) return {};
    const GuestMem mem(bus);
    const u64 o = shop->object;
    const auto count = mem.u8_at(ew(o + kStripCount));
    const auto cursor = mem.u8_at(ew(o + kStripCursor));
    const auto column = mem.u8_at(ew(o + kStripColumn));
    const auto row = mem.u8_at(ew(o + kStripRow));
    const std::span<const u8> entries = mem.bytes(ew(o + kStripEntries), 6);
    if (!count || !cursor || !column || !row || entries.empty()) return {};
    // The strip must have 1 to 6 entries, the cursor within them, a row of at most 18, and
    // 16-pixel entries that fit in 240. Example: column 20 with count 6 gives x 160, and 160 + 96
    // = 256 is rejected.
    if (*count < 1 || *count > 6 || *cursor >= *count || *row > kStripRowLimit) return {};
    const u32 x = 8u * *column;
    if (x + 16u * *count > 240) return {};
    ShopListState s;
    // Unused slots are 0xFF, so two strips with the same shown entries compare equal as whole
    // arrays.
    s.entries.fill(0xFF);
    for (u8 i = 0; i < *count; ++i) {
        if (entries[i] > kStripEntryLimit) return {};
        // Each shown entry must be at most 5 and appear once. A duplicate rejects the whole strip.
        if (std::find(entries.begin(), entries.begin() + i, entries[i]) != entries.begin() + i) {
            return {};
        }
        s.entries[i] = entries[i];
    }
    s.strip_cursor = o + kStripCursor;
    s.items = shop->items;
    s.strip_x = x;
    s.strip_y = 8u * *row;
    s.count = *count;
    s.cursor = *cursor;
    // window1 is set when window 1 is enabled. release_b_list and shop_pick_entry refuse that
    // state.
    s.window1 = (*mem.u16_at(kDispcnt) & kWindow1Bit) != 0 ? 1 : 0;
    return s;
}

std::optional<u32> find_shop_cursor_sprite(const core::Bus& bus) {
    const GuestMem mem(bus);
    // Takes the first of the 128 OAM entries whose attribute 2 is the shop cursor tile, and
    // returns its X from attribute 1's low 9 bits.
    for (u32 entry = 0; entry < 128; ++entry) {
        const u32 base = core::kOamBase + 8 * entry;
        if (mem.u16_at(base + 4) == kShopCursorTile) return *mem.u16_at(base + 2) & 0x1FFu;
    }
    return std::nullopt;
}

bool list_window_contains(const MenuWindow& w, float x, float y) {
    if (!std::isfinite(x) || !std::isfinite(y)) return false;
    // The left edge moves in by 8 pixels unless no_inset or presence is 1. A two-column window
    // counts only its first 16 pixel rows.
    const float left = static_cast<float>(w.no_inset == 1 || w.presence == 1 ? w.x0 : w.x0 + 8);
    const s32 bottom = w.two_column == 1 ? w.y0 + 16 : w.y0 + w.rows * w.row_height;
    return left <= x && x < static_cast<float>(w.x1) && static_cast<float>(w.y0) <= y &&
           y < static_cast<float>(bottom);
}

bool shop_click(core::Bus& bus, u8 buttons, float x, float y) {
    BattleMouse& m = mouse_of(bus);
    if (!m.active) return false;
    const ShopListState s = shop_list_state(bus);
    if (!s.shown()) return false;
    const GuestMem mem(bus);

    // In this branch only the two-cell choice takes clicks. A move without buttons, or a display
    // mode other than window 1 alone, is not handled.
    if (s.window1 != 0) {
        // The two-cell choice inside window 1: its cells are 8 pixels wide,
        // at X2 - 24 (left) and X2 - 16 (right).
        if (buttons == 0 || (*mem.u16_at(kDispcnt) & kBothWindows) != kWindow1Only) return false;
        // An unreadable WIN1V reads as 0, which gives an empty row range that rejects every click.
        const u16 win1v = mem.u16_at(kWin1v).value_or(0);
        const u16 win1h = mem.u16_at(kWin1h).value_or(0);
        const float y1 = static_cast<float>(win1v >> 8);
        const float y2 = static_cast<float>(win1v & 0xFF);
        const s32 x2 = win1h & 0xFF;
        if (!(y1 <= y && y < y2)) return false;
        // The click is snapped down to an 8-pixel cell. Example: x 203.5 gives 200, which with X2
        // = 224 is the left cell.
        const s32 c = std::isnan(x) ? 0 : static_cast<s32>(8.0f * std::floor(x / 8.0f));
        if (c != x2 - 16 && c != x2 - 24) return false;
        const std::optional<u32> sprite = find_shop_cursor_sprite(bus);
        if (!sprite) return false;
        // A key is queued only when the cursor sprite is not already on the clicked cell. The
        // click counts as handled either way.
        if (static_cast<s32>(*sprite) != c) m.queue_key(c == x2 - 16 ? keys::kRight : keys::kLeft);
        return true;
    }
    if (!std::isfinite(x) || !std::isfinite(y)) return false;

    const float sx = static_cast<float>(s.strip_x);
    const float sy = static_cast<float>(s.strip_y);
    // The strip is 16 pixels tall and up to six 16-pixel entries wide, cut at 240. A move without
    // buttons inside it is still taken.
    if (sy <= y && y < sy + 16 && sx <= x && x < std::min(sx + 96.0f, 240.0f)) {
        if (buttons == 0) return true;
        // The entry is the pixel offset divided by 16; for example, offset 37 gives entry 2. A
        // click past the last entry cancels instead.
        const auto entry = static_cast<u32>(std::clamp((x - sx) * 0.0625f, 0.0f, 255.0f));
        if (entry < s.count) {
            shop_pick_entry(bus, static_cast<u8>(entry));
        } else {
            m.cancel();
        }
        return true;
    }

    if (m.shop_row_pick.state != kTagNone) {
        // The strip is still changing: the click waits for the new list.
        m.shop_deferred_click = ShopDeferredClick{x, y, buttons};
        return true;
    }

    // The list area starts at the list's first-row Y (160 if unreadable) and spans 16 pixels per
    // visible row, with at most 8 rows counted.
    const float top = static_cast<float>(mem.u16_at(item(s.items, kFirstRowY)).value_or(160));
    const float visible =
        static_cast<float>(std::min<u8>(mem.u8_at(item(s.items, kVisibleRows)).value_or(0), 8));
    if (!(0 <= x && x < 240 && top <= y && y < top + 16 * visible)) return false;
    const MenuWindow window = find_shop_menu_window(bus);
    // A click inside the shop's menu window is not handled here. Any other click on the list area
    // cancels pending actions and is taken.
    if (window.found() && list_window_contains(window, x, y)) return false;
    m.cancel();
    return true;
}

bool shop_pick_entry(core::Bus& bus, u8 entry) {
    BattleMouse& m = mouse_of(bus);
    if (!m.active) return false;
    const ShopListState s = shop_list_state(bus);
    if (!s.shown() || s.window1 != 0 || entry >= s.count) return false;
    ShopRowPick& pick = m.shop_row_pick;
    // Picking the same entry again on the same strip while that pick is pending changes nothing.
    if (pick.state != kTagNone && pick.strip_cursor == s.strip_cursor && pick.wanted == entry &&
        pick.strip == s.entries) {
        return true;
    }
    m.cancel();
    // After cancelling, picking the entry the cursor is already on needs no further action.
    if (entry == s.cursor) return true;
    // The pick starts in state 0 and records the cursor at arming, which shop_pc_hook compares
    // before it injects the entry.
    pick = ShopRowPick{0,         0,     s.strip_cursor, bus.frame_count + kActionFrames,
                       s.entries, entry, s.cursor,       s.count};
    m.event_waiting = 1;
    m.event_code = static_cast<u16>(kShopPickEventBase + entry);
    return true;
}

bool shop_select_row(core::Bus& bus, u8 row) {
    BattleMouse& m = mouse_of(bus);
    if (!m.active) return false;
    const ShopListState s = shop_list_state(bus);
    const std::optional<ItemList> list = release_b_list(bus, s);
    // The row must be on the current page. Clearing shop_flags[1] ends the hidden-cursor state.
    if (!list || row >= list->page()) return false;
    m.shop_flags[1] = 0;
    if (list->cursor_row == row) return true;
    // shop_flags[0] marks a row choice: shop_pc_hook then skips the game's full list redraw, since
    // the top row stays.
    m.shop_flags[0] = 1;
    arm_scroll(bus, s.items, list->top, row);
    return true;
}

bool shop_scroll_to(core::Bus& bus, u16 top) {
    BattleMouse& m = mouse_of(bus);
    if (!m.active) return false;
    const ShopListState s = shop_list_state(bus);
    const std::optional<ItemList> list = release_b_list(bus, s);
    if (!list) return false;
    // The top is clamped to the last full page. Example: total 10 with page 4 gives at most 6.
    const u16 last_top = static_cast<u16>(std::max(s32{list->total} - list->page(), 0));
    top = std::min(top, last_top);
    m.cancel();
    // Only a changed top arms a scroll. Either way the flags mark this as a scroll rather than a
    // row choice, and the list cursor is hidden.
    if (top != list->top) arm_scroll(bus, s.items, top, 0);
    m.shop_flags[0] = 0;
    m.shop_flags[1] = 1;
    return true;
}

bool shop_wheel(core::Bus& bus, bool up) {
    BattleMouse& m = mouse_of(bus);
    if (!m.active) return false;
    const ShopListState s = shop_list_state(bus);
    if (const std::optional<ItemList> list = release_b_list(bus, s)) {
        // Wheel steps build on an armed scroll's target, so several quick steps add up before the
        // hook runs. An up step stops at 0.
        const u16 base = m.shop_scroll.armed && m.shop_scroll.items == s.items
                             ? m.shop_scroll.target_top
                             : list->top;
        return shop_scroll_to(bus, up ? static_cast<u16>(std::max(base - 1, 0))
                                      : static_cast<u16>(std::min(base + 1, 0xFFFF)));
    }
    const GuestMem mem(bus);
    // Without a scrollable list, the wheel becomes an Up or Down key while the strip is shown and
    // not both windows are enabled.
    if (s.shown() && (*mem.u16_at(kDispcnt) & kBothWindows) != kBothWindows) {
        m.queue_key(up ? keys::kUp : keys::kDown);
        return true;
    }
    return false;
}

std::optional<ShopScrollInfo> shop_list_scroll_info(const core::Bus& bus) {
    if (!qorv_state(bus).battle_mouse.active) return std::nullopt;
    const ShopListState s = shop_list_state(bus);
    const std::optional<ItemList> list = release_b_list(bus, s);
    if (!list) return std::nullopt;
    return ShopScrollInfo{s.items, list->total, list->page(), list->top};
}

bool shop_cursor_hidden(const core::Bus& bus) {
    const BattleMouse& m = qorv_state(bus).battle_mouse;
    // The list cursor counts as hidden after a scroll (flag 1), as long as the list still
    // qualifies for mouse actions.
    return m.shop_flags[1] == 1 && m.active && release_b_list(bus, shop_list_state(bus));
}

std::pair<bool, u16> shop_key_step(core::Bus& bus) {
    BattleMouse& m = mouse_of(bus);
    if (m.shop_scroll.armed) {
        const ShopListState s = shop_list_state(bus);
        // An armed scroll is dropped once its deadline passes, the mouse goes inactive, the list
        // stops qualifying, or a different list is shown.
        if (past(bus, m.shop_scroll.deadline) || !m.active || !release_b_list(bus, s) ||
            m.shop_scroll.items != s.items) {
            m.shop_scroll.armed = false;
        } else {
            // Every key stays released while the PC hook applies the scroll.
            return {true, core::kNoKeysPressed};
        }
    }
    ShopRowPick& pick = m.shop_row_pick;
    if (pick.state == kTagNone) return {false, core::kNoKeysPressed};
    const ShopListState s = shop_list_state(bus);
    // A pick whose strip changed or whose deadline passed is dropped together with its deferred
    // click and scroll.
    if (!same_strip(pick, s) || past(bus, pick.deadline)) {
        drop_pick(m);
        return {false, core::kNoKeysPressed};
    }
    // Right stays pressed so that the game runs its strip handler, where the
    // PC hook puts in the wanted entry.
    if (pick.state == 0) return {true, keys::kRight};
    // State 1 waits at least two frames after the hook ran, and until the cursor shows the wanted
    // entry, with every key released.
    if (bus.frame_count < pick.hook_frame + 2 || s.cursor != pick.wanted)
        return {true, core::kNoKeysPressed};
    // A click deferred while the strip was changing is replayed through battle_click once the pick
    // is done. Button 0 or 2 is not replayed.
    const ShopDeferredClick deferred = m.shop_deferred_click;
    drop_pick(m);
    if (deferred.button != 2 && deferred.button != 0) {
        battle_click(bus, deferred.button, deferred.x, deferred.y);
    }
    return {true, core::kNoKeysPressed};
}

void shop_pc_hook(core::Machine& machine) {
    core::Bus& bus = machine.bus;
    // The 16 entries are indexed by the core's register constants.
    u32* const r = machine.cpu.regs;
    BattleMouse& m = qorv_state(bus).battle_mouse;
    const GuestMem mem(bus);
    const u32 pc = r[core::kRegPc];

    // The skip needs a pending row choice, a hooked list call in progress, and the ROM's expected
    // instruction words at the call.
    if (pc == kShopListCall && m.shop_flags[0] == 1 && m.shop_hook_running != 0 &&
        mem.rom_u32_is(kShopListCall - core::kCartBase, 0xA9031C1F) &&
        mem.rom_u16_is(kShopListCall - core::kCartBase + 4, 0x2000)) {
        // A row choice: the list keeps its top row, so the game's redraw of
        // the whole list is skipped.
        r[core::kRegPc] = kShopListSkip;
    } else if (pc == code_of(kShopRoutineB)) {
        // shop_hook_running is cleared on every entry to the shop routine. Only a return from the
        // hooked call (value 1) restores the 16 saved registers and CPSR.
        const u32 was = m.shop_hook_running;
        m.shop_hook_running = 0;
        if (was == 1) {
            // Back from the list routine: the shop routine runs as if it had
            // not been interrupted.
            std::copy_n(m.shop_saved_regs.begin(), 16, r);
            machine.cpu.set_cpsr(m.shop_saved_regs[16]);
            m.shop_flags[0] = 0;
        } else if (m.shop_scroll.armed && !past(bus, m.shop_scroll.deadline) && m.active &&
                   release_b_list(bus, shop_list_state(bus)) &&
                   usable_item_list(mem, m.shop_scroll.items) && r[0] == ew(m.shop_scroll.items) &&
                   mem.rom_u64_is(kShopListStep - core::kCartBase, 0xB4C04646464FB5F0) &&
                   mem.rom_u16_is(kShopListStep - core::kCartBase + 8, 0xB084)) {
            // A scroll starts only on entry to the shop routine with r0 at the armed list and the
            // list step's code as expected. Registers and CPSR are saved for the restore above.
            m.shop_hook_running = 1;
            std::copy_n(r, 16, m.shop_saved_regs.begin());
            m.shop_saved_regs[16] = machine.cpu.cpsr;
            m.shop_saved_frame = bus.frame_count;
            if (m.shop_flags[0] == 0) screen_classes(bus).hold_interface_plane();
            const u64 list = m.shop_scroll.items;
            const u8 row = m.shop_scroll.target_row;
            // The cursor row and its pixel offset are written into the list before the call. The
            // offset is 16 per row, low byte first; row 3 gives 48.
            bus.ewram[list + kCursorRow] = row;
            const u16 pixels = static_cast<u16>(row * 16);
            bus.ewram[list + kCursorPixels] = static_cast<u8>(pixels);
            bus.ewram[list + kCursorPixels + 1] = static_cast<u8>(pixels >> 8);
            // The call gets the new top in r0, the row in r1 and 1 in r2, and returns to
            // kShopRoutineB, where the restore above runs.
            r[0] = m.shop_scroll.target_top;
            r[1] = row;
            r[2] = 1;
            r[core::kRegLr] = kShopRoutineB;
            r[core::kRegPc] = kShopListStep;
            m.shop_scroll.armed = false;
        }
    }

    const ShopRowPick& pick = m.shop_row_pick;
    // At the strip handler's middle, r0 is replaced by the wanted entry. This needs state 0, a
    // strip unchanged since arming, r2 equal to the strip cursor's address, and the deadline not
    // yet passed.
    if (m.shop_code.verified && m.active && r[core::kRegPc] == m.shop_code.range_middle &&
        pick.state == 0) {
        const ShopListState s = shop_list_state(bus);
        if (same_strip(pick, s) && s.cursor == pick.cursor_at_arming && pick.wanted < s.count &&
            r[2] == ew(pick.strip_cursor) && !past(bus, pick.deadline)) {
            r[0] = pick.wanted;
            // State 1 and hook_frame let shop_key_step wait for the game to show the new cursor.
            m.shop_row_pick.state = 1;
            m.shop_row_pick.hook_frame = bus.frame_count;
        }
    }
}

}  // namespace zolvak::game
