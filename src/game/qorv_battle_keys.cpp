/*
 * Turns the battle mouse's pending intents into the key state handed to the game.
 * battle_key_filter takes the real keys, lets any real key cancel the mouse work, and otherwise
 * asks for this frame's keys in a fixed order: the dialogue and yes/no holds, the shop, the queued
 * keys, the roster, menus, the world cursor, list scrolls and finally the map cursor. All state
 * lives in qorv_state(bus).battle_mouse; the mouse side arms targets and deadlines there, and
 * these steps advance or cancel them. Presses go out through a direct or a queued channel that
 * holds a key and then releases it for a gap.
 */
#include "game/qorv_battle_keys.hpp"

#include <cstdio>

#include <fmt/core.h>

#include "common/env.hpp"
#include "core/bus.hpp"
#include "core/memory_map.hpp"
#include "game/guest_mem.hpp"
#include "game/qorv_action_detail.hpp"
#include "game/qorv_addresses.hpp"
#include "game/qorv_battle_mouse.hpp"
#include "game/qorv_detectors.hpp"
#include "game/qorv_roster_actions.hpp"
#include "game/qorv_shop.hpp"
#include "game/qorv_state.hpp"

namespace zolvak::game {
namespace {

using namespace action_detail;

// B counts as held when this bit is clear in keys.
constexpr u16 kKeyB = 1u << 1;
// The first traced frame when the mouse_verify_from switch is missing or does not parse.
constexpr u64 kTraceDefaultFrom = 12550;
constexpr u64 kTraceEvery = 10;
// Frames to wait after a cursor reaches its target before confirming, counted from the recorded
// arrival frame.
constexpr u64 kConfirmWaitFrames = 2;
constexpr u8 kSteadyGap = 2;  // after the cursor reached a known row
constexpr u8 kSettleGap = 4;  // after the cursor moved one row
// A list scroll cycles through 8 step counts; the first 4 press the key and the last 4 release it.
constexpr u8 kListScrollSteps = 8;
constexpr u8 kListScrollPressed = 4;

// Returns the key for this call, so the key is out for 1 + kPressHold calls before kPressGap
// released calls follow.
u16 press_direct(BattleMouse& m, u16 key) {
    m.direct_key = key;
    m.direct_hold = kPressHold;
    m.direct_gap = kPressGap;
    return key;
}

// The direct press channel: a press runs on for its hold frames, then the
// channel stays quiet for its gap frames.
std::optional<u16> direct_channel(BattleMouse& m) {
    if (m.direct_hold > 0) {
        --m.direct_hold;
        return m.direct_key;
    }
    if (m.direct_gap > 0) {
        --m.direct_gap;
        return core::kNoKeysPressed;
    }
    return std::nullopt;
}

// A new key is popped only after the previous one has finished its hold and gap, so queued keys
// never overlap; nullopt means the channel is idle and the queue is empty.
std::optional<u16> queue_channel(BattleMouse& m) {
    if (m.queued_hold > 0) {
        --m.queued_hold;
        return m.queued_key;
    }
    if (m.queued_gap > 0) {
        --m.queued_gap;
        return core::kNoKeysPressed;
    }
    if (const std::optional<u16> key = m.key_queue.pop()) {
        m.queued_key = *key;
        m.queued_hold = kPressHold;
        m.queued_gap = kPressGap;
        return *key;
    }
    return std::nullopt;
}

// Remembers the roster list that B (key or right button) closes, so that
// its scroll bar stays away until another list is shown.
void remember_dismissed(core::Bus& bus) {
    const std::optional<RosterWindow> shown = roster_scroll_state(bus);
    qorv_state(bus).battle_mouse.roster.dismissed_present = shown ? 1 : 0;
    qorv_state(bus).battle_mouse.roster.dismissed_list = shown ? shown->list : 0;
}

// The dismissed mark is kept only while the same list is still shown; once another list or none is
// shown, the mark drops and is not restored here.
void forget_dismissed_when_gone(core::Bus& bus) {
    RosterBlock& roster = qorv_state(bus).battle_mouse.roster;
    if (roster.dismissed_present != 1) return;
    // The list shown now, whether or not it is the dismissed one.
    roster.dismissed_present = 0;
    const std::optional<RosterWindow> shown = roster_scroll_state(bus);
    if (shown && shown->list == roster.dismissed_list) roster.dismissed_present = 1;
}

// Arrival at frame 100 gives no keys on frames 100 and 101 and confirms at 102. A row that drifted
// away cancels everything, and a pick with no buttons ends without pressing A.
u16 confirm(core::Bus& bus, const MenuWindow& w) {
    BattleMouse& m = qorv_state(bus).battle_mouse;
    MenuRowPick& pick = m.menu_row_pick;
    if (bus.frame_count < pick.frame + kConfirmWaitFrames) return core::kNoKeysPressed;
    if (w.row != pick.wanted) {
        m.cancel();
        return core::kNoKeysPressed;
    }
    pick.state = kTagNone;
    return pick.buttons == 0 ? core::kNoKeysPressed : press_direct(m, keys::kA);
}

// State 0 walks the cursor; state 1 has reached the wanted row and waits to confirm. A running
// direct press or gap is finished first. The pick is cancelled when its deadline passes, a
// different window is open or the wanted row is out of range.
u16 menu_row_step(core::Bus& bus, const MenuWindow& w) {
    BattleMouse& m = qorv_state(bus).battle_mouse;
    MenuRowPick& pick = m.menu_row_pick;
    m.tile_target.tag = kTagNone;  // a menu is open
    if (const std::optional<u16> key = direct_channel(m)) return *key;
    if (pick.state == kTagNone) return core::kNoKeysPressed;
    if (past(bus, pick.deadline) || w.offset != pick.window || pick.wanted >= w.rows) {
        m.cancel();
        return core::kNoKeysPressed;
    }
    const bool known_row = w.presence == 1 || w.no_inset != 0;
    if (known_row) {
        if (pick.state == 0 && w.row == pick.wanted) {
            pick.state = 1;
            pick.frame = bus.frame_count;
            // Arrival leaves a two-call quiet gap in the direct channel before confirm is tried.
            m.direct_gap = kSteadyGap;
            return core::kNoKeysPressed;
        }
        if (w.presence == 1) {
            if (pick.state == 1) return confirm(bus, w);
            // Each new row is recorded and followed by a four-call gap, so the next step key waits
            // until the cursor has settled.
            if (w.row != pick.seen) {
                pick.seen = w.row;
                m.direct_gap = kSettleGap;
                return core::kNoKeysPressed;
            }
            if (w.two_column == 1) return pick.wanted > w.row ? keys::kRight : keys::kLeft;
            return w.row > pick.wanted ? keys::kUp : keys::kDown;
        }
    }
    // The row is not known from the window: step blindly towards it.
    if (pick.state == 0) {
        // Without a known row a one-column menu keeps getting Down while state stays 0, until the
        // deadline or a window change cancels it.
        if (w.two_column == 1) return pick.wanted > w.row ? keys::kRight : keys::kLeft;
        return keys::kDown;
    }
    return confirm(bus, w);
}

// Tag 0 sends Right and Down together on every call. Once the tag leaves 0, A waits
// kConfirmWaitFrames from move.frame. A cursor at another offset, or a passed deadline, cancels
// the move.
u16 world_step(core::Bus& bus, const WorldCursor& cursor) {
    BattleMouse& m = qorv_state(bus).battle_mouse;
    WorldMove& move = m.world_move;
    if (const std::optional<u16> key = direct_channel(m)) return *key;
    if (move.tag == kTagNone) return core::kNoKeysPressed;
    if (cursor.offset != move.cursor || past(bus, move.deadline)) {
        m.cancel();
        return core::kNoKeysPressed;
    }
    // Right and Down together make the game run its cursor routine, where
    // the PC hook puts in the target.
    if (move.tag == 0) return keys::kRightDown;
    if (bus.frame_count < move.frame + kConfirmWaitFrames) return core::kNoKeysPressed;
    move.tag = kTagNone;
    return move.buttons == 0 ? core::kNoKeysPressed : press_direct(m, keys::kA);
}

// A list scroll: Down or Up for 4 frames, then nothing for 4, until the
// list's top row reaches the target.
std::optional<u16> list_scroll_step(core::Bus& bus, const ListWindow& list) {
    // Returns nullopt only when no scroll is armed; reaching the target top, a list change or a
    // passed deadline still gives one released frame. While a plain list window is shown, the menu
    // cursor is parked on the last row when scrolling down and on row 0 when scrolling up.
    BattleMouse& m = qorv_state(bus).battle_mouse;
    ListScroll& scroll = m.list_scroll;
    if (!scroll.armed) return std::nullopt;
    if (list.top == scroll.target_top || list.offset != scroll.list || past(bus, scroll.deadline)) {
        scroll.armed = false;
        return core::kNoKeysPressed;
    }
    if (find_list_window(bus).present) {
        const MenuWindow w = find_menu_window(bus);
        if (w.found()) {
            // An empty menu parks on row 0 instead of rows - 1.
            const u8 last = w.rows == 0 ? 0 : static_cast<u8>(w.rows - 1);
            set_menu_cursor_row(bus, w, scroll.target_top > list.top ? last : 0);
        }
    }
    const u8 step = scroll.steps;
    scroll.steps = static_cast<u8>((step + 1) % kListScrollSteps);
    if (step >= kListScrollPressed) return core::kNoKeysPressed;
    return scroll.target_top < list.top ? keys::kUp : keys::kDown;
}

// Reached only when no menu window is found, so a pending menu pick is cancelled first, and a
// missing map cancels everything. Tag 0 sends a single Right, guarded by sent. After the tag
// changes, the cursor must sit on the target tile or the target is cancelled. A target with no
// buttons stays set and gives no keys until its deadline or a map change cancels it.
u16 map_step(core::Bus& bus) {
    BattleMouse& m = qorv_state(bus).battle_mouse;
    if (m.menu_row_pick.state != kTagNone) m.cancel();
    const std::optional<MapTiles> map = find_map_tiles(bus);
    if (!map) {
        m.cancel();
        return core::kNoKeysPressed;
    }
    if (const std::optional<u16> key = direct_channel(m)) return *key;
    TileTarget& target = m.tile_target;
    if (target.tag == kTagNone) return core::kNoKeysPressed;
    if (past(bus, target.deadline) || map->identity != target.map) {
        m.cancel();
        return core::kNoKeysPressed;
    }
    if (target.tag == 0) {
        if (target.sent != 0) return core::kNoKeysPressed;
        // One Right makes the game run its cursor routine, where the PC
        // hook steers the map cursor to the tile.
        target.sent = 1;
        return keys::kRight;
    }
    if (map->cursor_column != target.column || map->cursor_row != target.row) {
        m.cancel();
        return core::kNoKeysPressed;
    }
    if (bus.frame_count < target.frame + kConfirmWaitFrames || target.buttons == 0) {
        return core::kNoKeysPressed;
    }
    target.tag = kTagNone;
    return press_direct(m, keys::kA);
}

}  // namespace

u16 battle_key_filter(core::Bus& bus, u16 keys) {
    BattleMouse& m = qorv_state(bus).battle_mouse;
    // These checks run on every call, before a real key can return.
    drop_stale_contexts(bus);
    forget_dismissed_when_gone(bus);
    if ((keys & kKeyB) == 0) {
        remember_dismissed(bus);
        m.scroll_bar_hidden = 1;
    }
    if (keys != core::kNoKeysPressed) {
        // A real key always wins and ends whatever the mouse had started.
        m.highlight_off = 0;
        m.cancel();
        return keys;
    }
    if (!m.active) return core::kNoKeysPressed;

    // The armed dialogue window holds back all keys while it is still shown, its deadline has not
    // passed, its byte at +8 is 6 or 7 and either low bit of its byte at +32 is set. A byte that
    // cannot be read counts as 0, and any failed check disarms the hold.
    if (m.dialogue_advance.armed) {
        const DialogWindow dialog = find_dialog_window(bus);
        const GuestMem mem(bus);
        const u32 window = core::kEwramBase + static_cast<u32>(m.dialogue_advance.window);
        const u8 kind = mem.u8_at(window + 8).value_or(0);
        const u8 input = mem.u8_at(window + 32).value_or(0);
        if (!past(bus, m.dialogue_advance.deadline) && dialog.present &&
            dialog.offset == m.dialogue_advance.window && (kind == 6 || kind == 7) &&
            (input & 3) != 0) {
            return core::kNoKeysPressed;  // the PC hook advances the text
        }
        m.dialogue_advance.armed = false;
    }
    // The yes/no hold lasts while the same box is found and its deadline has not passed.
    if (m.yes_no_pick.armed) {
        const std::optional<YesNoBox> box = find_yes_no_box(bus);
        if (!past(bus, m.yes_no_pick.deadline) && box && box->offset == m.yes_no_pick.window) {
            return core::kNoKeysPressed;
        }
        m.yes_no_pick.armed = false;
    }
    // This order decides which intent wins a frame: the shop, then queued keys, then the roster.
    // An open facing picker then blocks every later step.
    if (const auto [handled, key] = shop_key_step(bus); handled) return key;
    if (const std::optional<u16> key = queue_channel(m)) return *key;
    if (const auto [handled, key] = roster_key_step(bus); handled) return key;
    if (find_facing_picker(bus)) return core::kNoKeysPressed;
    // A menu window inside a text panel is stepped before the world cursor is looked for.
    if (find_text_panel(bus).present) {
        const MenuWindow w = find_menu_window(bus);
        if (w.found()) return menu_row_step(bus, w);
    }
    if (const std::optional<WorldCursor> cursor = find_world_cursor(bus)) {
        return world_step(bus, *cursor);
    }

    m.facing_hover = 0;
    ListWindow list = find_long_list_window(bus);
    if (!list.present) list = find_list_window(bus);
    if (list.present) {
        if (const std::optional<u16> key = list_scroll_step(bus, list)) return *key;
    } else if (!shop_list_scroll_info(bus)) {
        // With no list and no shop list scroll on screen, the highlight and scroll-bar flags are
        // reset.
        m.highlight_off = 0;
        m.scroll_bar_hidden = 0;
    }
    // A menu window gets this frame only when no list scroll key was given; failing both, the map
    // cursor steps.
    if (const MenuWindow w = find_menu_window(bus); w.found()) return menu_row_step(bus, w);
    return map_step(bus);
}

// Hides the scroll bar and records the shown list as dismissed, as a held B does in the filter,
// then hands B to cancel_and_press.
void battle_right_click(core::Bus& bus) {
    BattleMouse& m = qorv_state(bus).battle_mouse;
    m.scroll_bar_hidden = 1;
    remember_dismissed(bus);
    m.cancel_and_press(keys::kB);
}

// True only when no pick, move, scroll, advance or roster context is pending, the key queue is
// empty and neither channel has hold or gap left.
bool battle_mouse_idle(const core::Bus& bus) {
    const BattleMouse& m = qorv_state(bus).battle_mouse;
    return m.shop_row_pick.state == kTagNone && m.roster.apply.tag == kTagNone &&
           m.tile_target.tag == kTagNone && m.menu_row_pick.state == kTagNone &&
           m.world_move.tag == kTagNone && !m.list_scroll.armed && !m.dialogue_advance.armed &&
           !m.roster.scroll.armed && (m.roster.context.flag & 0xFF) == 0 && m.key_queue.empty() &&
           m.direct_hold == 0 && m.direct_gap == 0 && m.queued_hold == 0 && m.queued_gap == 0;
}

// Missing or non-decimal text falls back to frame 12550.
u64 mouse_verify_from(std::optional<std::string_view> text) {
    if (!text) return kTraceDefaultFrom;
    return env::parse_decimal_u64(*text).value_or(kTraceDefaultFrom);
}

// With the mouse_verify switch on, prints one line on every tenth frame from the start frame. The
// selected values are signed 16-bit reads at +12 and +16 of the unit record, -1 when unreadable,
// and mode is the byte at +4, 0 when unreadable.
void battle_mouse_trace(const core::Bus& bus) {
    if (!game_switches(bus).mouse_verify) return;
    const std::optional<std::string>& from_text = game_switches(bus).mouse_verify_from;
    const u64 from =
        mouse_verify_from(from_text ? std::optional<std::string_view>(*from_text) : std::nullopt);
    const u64 frame = bus.frame_count;
    if (frame < from || frame % kTraceEvery != 0) return;
    const GuestMem mem(bus);
    const u32 record = kUnitRecord;
    const u8 mode = mem.u8_at(record + 4).value_or(0);
    const auto selected = [&](u32 address) -> s32 {
        const std::optional<u16> v = mem.u16_at(address);
        return v ? static_cast<s16>(*v) : -1;
    };
    std::string scene = "None";
    if (const std::optional<MapTiles> map = find_map_tiles(bus)) {
        scene = fmt::format("Some(({}, {}, {}))", map->width, map->height, map->tiles.size());
    }
    fmt::print("QORV_MOUSE_STATE frame={} mode={} selected={},{} scene={}\n", frame, mode,
               selected(record + 12), selected(record + 16), scene);
    // Flushing makes each line reach stdout at once, even when it is a pipe.
    std::fflush(stdout);
}

}  // namespace zolvak::game
