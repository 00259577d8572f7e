/*
 * Turns a pointer position and press state into pending actions on the shared `BattleMouse` held
 * in `qorv_state`. `battle_click` tries the screens in a fixed order and hands off to the first
 * one whose detector finds something: the facing picker, then a text panel with its menu, then a
 * menu overlay region, then the roster, the shop, the world cursor, and finally map tiles or a
 * plain menu window. Each arming function cancels what was pending, except on a repeat of the same
 * target. It then fills one record with the target, the current frame and a deadline. On a repeat
 * it only ORs in the press and extends the deadline. An event code is recorded only when the
 * game's cursor still has to move.
 */
#include "game/qorv_battle_actions.hpp"

#include <algorithm>
#include <cmath>

#include "core/bus.hpp"
#include "core/memory_map.hpp"
#include "game/guest_mem.hpp"
#include "game/qorv_action_detail.hpp"
#include "game/qorv_battle_mouse.hpp"
#include "game/qorv_detectors.hpp"
#include "game/qorv_roster_actions.hpp"
#include "game/qorv_screen_classes.hpp"
#include "game/qorv_shop.hpp"
#include "game/qorv_state.hpp"

namespace zolvak::game {
namespace {

using action_detail::kWorldMapMaxY;
using action_detail::kWorldMapMinY;

// A pointer within 6 pixels of the picker centre (6 * 6 = 36) keeps the facing chosen before.
constexpr float kFacingDeadZoneSquared = 36.0f;
constexpr u32 kYesNoSelection = 65;  // the confirm box's selection byte
// `world_click` rounds x into 14..224 and y into 0..159 before arming a world move.
constexpr u8 kWorldMinX = 14;
constexpr u8 kWorldMaxX = 224;
constexpr u8 kWorldMaxY = 159;
constexpr u8 kUiRegionMenu = 3;

bool finite(float x, float y) {
    return std::isfinite(x) && std::isfinite(y);
}

// The code is kept as 16 bits; the largest world-point code, 4096 + 239 + 240 * 159 = 42495, still
// fits.
void record_event(BattleMouse& m, u32 code) {
    m.event_waiting = 1;
    m.event_code = static_cast<u16>(code);
}

// The row of a window under a point, by its own geometry: the window found
// over the text panel or the interface region has no row pitch of its own.
std::optional<u8> row_under(const MenuWindow& w, float x, float y) {
    // The hit area starts 8 pixels inside x0 unless the window has presence 1 or `no_inset` set;
    // for example, x0 = 16 gives a left edge of 24.
    const float left = static_cast<float>(w.presence == 1 || w.no_inset != 0 ? w.x0 : w.x0 + 8);
    if (!finite(x, y) || x < left || x >= static_cast<float>(w.x1) ||
        y < static_cast<float>(w.y0)) {
        return std::nullopt;
    }
    // A two-column window has one 16-pixel row, and the column is chosen by `split`: x at or right
    // of it gives 1.
    if (w.two_column == 1) {
        if (y >= static_cast<float>(w.y0 + 16)) return std::nullopt;
        return x >= static_cast<float>(w.split) ? 1 : 0;
    }
    if (y >= static_cast<float>(w.y0 + w.row_height * w.rows)) return std::nullopt;
    // Example: y0 = 40 and row_height 16 with y = 70 gives 1.875, which the cast truncates to row
    // 1. With 3 rows, anything at y 88 or below was already rejected.
    const float row = (y - static_cast<float>(w.y0)) / static_cast<float>(w.row_height);
    return static_cast<u8>(std::clamp(row, 0.0f, 255.0f));
}

bool select_row_under(core::Bus& bus, const MenuWindow& w, u8 pressed, float x, float y) {
    const std::optional<u8> row = row_under(w, x, y);
    // A miss drops whatever was pending, so a stale hover cannot confirm later.
    if (!row) {
        qorv_state(bus).battle_mouse.cancel();
        return false;
    }
    return battle_menu_select(bus, *row, pressed);
}

// A world-map y in map pixels: the target row plus the map's scroll, kept
// inside the part of the map the cursor may reach.
s32 world_map_y(s32 scroll, u8 target_y) {
    // Example: scroll 32 with target row 50 gives 82, kept inside kWorldMapMinY..kWorldMapMaxY.
    return std::clamp(scroll + target_y, kWorldMapMinY, kWorldMapMaxY);
}

// Rounds to the nearest pixel and then clamps; for example, 10.4 with low 14 gives 14.
u8 round_clamped(float v, u8 low, u8 high) {
    return static_cast<u8>(
        std::clamp(std::round(v), static_cast<float>(low), static_cast<float>(high)));
}

// The picture unit lifted an overlay panel out of the picture: its menu is
// the game's, found by the menu detectors.
bool ui_region_is_menu(const core::Bus& bus) {
    const ppu::UiRegion& region = bus.line.second_pass.region;
    return region.present != 0 && region.kind == kUiRegionMenu;
}

}  // namespace

bool battle_click(core::Bus& bus, u8 pressed, float x, float y) {
    BattleMouse& m = qorv_state(bus).battle_mouse;
    // An open facing picker takes every click, ahead of any menu under it.
    if (const std::optional<FacingPicker> picker = find_facing_picker(bus)) {
        return facing_picker_click({picker->x, picker->y}, bus, pressed, x, y);
    }
    if (const TextPanel panel = find_text_panel(bus); panel.present) {
        if (const MenuWindow w = find_menu_window(bus); w.found()) {
            return select_row_under(bus, w, pressed, x, y);
        }
        m.cancel();
        if (!finite(x, y)) return false;
        // Only the part 8 pixels inside the side edges and at least 32 pixels below the panel top
        // counts.
        const bool inner = static_cast<float>(panel.x0 + 8) <= x &&
                           x < static_cast<float>(panel.x1 - 8) &&
                           y >= static_cast<float>(panel.y0 + 32);
        if (!inner) return false;
        // The bottom 8 pixels of that area report false. Above them, a press cancels and queues an
        // A press.
        const bool taken = y < static_cast<float>(panel.y1 - 8);
        if (taken && pressed != 0) m.cancel_and_press(keys::kA);
        return taken;
    }
    if (ui_region_is_menu(bus)) {
        if (const MenuWindow w = find_menu_window(bus); w.found()) {
            return select_row_under(bus, w, pressed, x, y);
        }
        m.cancel();
        return false;
    }
    if (find_roster_list(bus)) return roster_click(bus, pressed, x, y);
    if (shop_click(bus, pressed, x, y)) return true;
    if (find_world_cursor(bus)) return world_click(bus, pressed, x, y);

    const MenuWindow w = find_menu_window(bus);
    if (!w.found()) {
        // With no menu window, a click on a known map tile arms that tile; anything else cancels.
        if (std::optional<MapTiles> map = find_map_tiles(bus)) {
            const PickedTile tile = pick_map_tile(std::move(*map), x, y);
            if (tile.present) return map_tile_target(bus, tile.column, tile.row, pressed);
        }
        m.cancel();
        return false;
    }
    // The row is taken only when the point lies on the menu's text.
    if (menu_text_hit(bus, w.offset, x, y)) {
        if (const std::optional<u8> row = menu_row_at(w, x, y)) {
            return battle_menu_select(bus, *row, pressed);
        }
    }
    m.cancel();
    return false;
}

bool facing_picker_click(std::pair<float, float> centre, core::Bus& bus, u8 pressed, float x,
                         float y) {
    if (!finite(x, y)) return false;
    BattleMouse& m = qorv_state(bus).battle_mouse;
    // A confirm already on its way: nothing more until it has played.
    bool confirming = m.queued_key == keys::kA && m.queued_hold != 0;
    // Works on a copy so that popping to inspect does not drain the real queue.
    KeyQueue waiting = m.key_queue;
    while (const std::optional<u16> key = waiting.pop())
        confirming = confirming || *key == keys::kA;
    if (confirming) return true;

    const float dx = x - centre.first;
    const float dy = y - centre.second;
    u16 key = m.facing_key;
    u16 flag = m.facing_hover;
    if (dx * dx + dy * dy >= kFacingDeadZoneSquared) {
        // Screen orientation, y growing downwards.
        if (dy >= 0) {
            // Quadrants in screen orientation. (5, 5) gives Right, (-5, 5) Down, (-5, -5) Left and
            // (5, -5) Up.
            key = dx >= 0 ? keys::kRight : keys::kDown;
        } else {
            key = dx < 0 ? keys::kLeft : keys::kUp;
        }
        flag = 1;
    }
    // A press queues the direction only if one was chosen, then A. It queues only while the mouse
    // is active, but the facing state is stored either way.
    if (pressed != 0) {
        if (m.active) {
            m.cancel();
            if (flag == 1) m.key_queue.push(key);
            m.key_queue.push(keys::kA);
        }
        m.facing_hover = flag;
        m.facing_key = key;
        return true;
    }
    // A hover queues a direction only when it differs from the last one shown, so repeated moves
    // do not add keys.
    if (flag == 1 && (m.facing_hover != 1 || m.facing_key != key)) {
        if (m.active) {
            m.cancel();
            m.key_queue.push(key);
        }
        m.facing_hover = 1;
        m.facing_key = key;
    }
    return true;
}

bool yes_no_choose(u64 box, core::Bus& bus, u8 choice, u8 pressed) {
    // Only 0 and 1 are choices. The box must still be the one the caller found.
    if (choice >= 2) return false;
    const std::optional<YesNoBox> shown = find_yes_no_box(bus);
    if (!shown || shown->offset != box) return false;
    BattleMouse& m = qorv_state(bus).battle_mouse;
    m.cancel();
    // The detector checked the box object up to its selection bytes.
    bus.ewram[box + kYesNoSelection] = choice;
    if (pressed == 0) return true;
    // With a menu overlay region, an A press is queued. Otherwise `confirm_box_step` in the PC
    // hook adds A before the deadline.
    if (ui_region_is_menu(bus)) return m.cancel_and_press(keys::kA);
    m.yes_no_pick = YesNoPick{true, box, bus.frame_count + kActionFrames};
    return true;
}

bool battle_menu_select(core::Bus& bus, u8 row, u8 pressed) {
    const MenuWindow w = find_menu_window(bus);
    if (!w.found() || row >= w.rows) return false;
    BattleMouse& m = qorv_state(bus).battle_mouse;
    m.highlight_off = 0;
    // `direct` is true when the cursor row could be written into the window straight away.
    const bool direct = set_menu_cursor_row(bus, w, row);
    MenuRowPick& pick = m.menu_row_pick;
    // A repeat on the same window and row keeps the pending pick rather than re-arming it.
    if (pick.state != kTagNone && pick.window == w.offset && pick.wanted == row) {
        // The click after a hover on the same row adds the confirm.
        pick.buttons |= pressed;
        pick.deadline = bus.frame_count + kActionFrames;
        return true;
    }
    m.cancel();
    const bool shop_took = shop_select_row(bus, row);
    const GuestMem mem(bus);
    std::array<u16, 5> regs{};
    for (std::size_t i = 0; i < regs.size(); ++i) {
        // Reads five I/O halfwords, at offsets 0, 8, 10, 12 and 14 from kIoBase; a failed read
        // stores 0.
        const u32 address = core::kIoBase + (i == 0 ? 0u : 6u + 2u * static_cast<u32>(i));
        regs[i] = mem.u16_at(address).value_or(0);
    }
    // State 1 means the cursor is already on the row; 0 leaves the hook to move it there.
    const bool there = direct || shop_took || w.row == row;
    pick = MenuRowPick{there ? 1u : 0u,
                       bus.frame_count,
                       w.offset,
                       bus.frame_count + kActionFrames,
                       regs,
                       pressed,
                       row,
                       w.row};
    // Two-column windows record no event. For example, row 3 records 512 + 3 = 515.
    if (w.two_column != 1 && w.row != row) record_event(m, kMenuRowEventBase + row);
    return true;
}

bool map_tile_target(core::Bus& bus, u8 column, u8 row, u8 pressed) {
    const std::optional<MapTiles> map = find_map_tiles(bus);
    if (!map) return false;
    // Only a tile listed in the current map can be targeted.
    const bool on_map = std::any_of(map->tiles.begin(), map->tiles.end(), [&](const MapTile& t) {
        return t.column == column && t.row == row;
    });
    if (!on_map) return false;
    BattleMouse& m = qorv_state(bus).battle_mouse;
    // A tile click clears any menu-row pick before the repeat check.
    m.menu_row_pick.state = kTagNone;
    TileTarget& target = m.tile_target;
    if (target.tag != kTagNone && target.column == column && target.row == row &&
        target.map == map->identity) {
        target.buttons |= pressed;
        target.deadline = bus.frame_count + kActionFrames;
        return true;
    }
    // Arming a tile drops everything else that was pending.
    m.cancel();
    const bool there = map->cursor_column == column && map->cursor_row == row;
    target = TileTarget{there ? 1u : 0u, bus.frame_count,
                        map->identity,   bus.frame_count + kActionFrames,
                        pressed,         0,
                        column,          row};
    // Example: column 5, row 2 gives 256 + 5 + 16 * 2 = 293.
    if (!there) record_event(m, kMapTileEventBase + column + kMapTileEventColumns * row);
    return true;
}

bool world_click(core::Bus& bus, u8 pressed, float x, float y) {
    const std::optional<WorldCursor> cursor = find_world_cursor(bus);
    // Coordinates outside the 240 by 160 picture are refused.
    if (!cursor || !finite(x, y) || x < 0 || x >= 240 || y < 0 || y >= 160) return false;
    const u8 tx = round_clamped(x, kWorldMinX, kWorldMaxX);
    const u8 ty = round_clamped(y, 0, kWorldMaxY);
    BattleMouse& m = qorv_state(bus).battle_mouse;
    WorldMove& move = m.world_move;
    if (move.tag != kTagNone && move.cursor == cursor->offset && move.x == tx && move.y == ty) {
        move.buttons |= pressed;
        move.deadline = bus.frame_count + kActionFrames;
        return true;
    }
    m.cancel();
    // The cursor's y is in map pixels, so the target row is compared after adding the map scroll
    // `z`.
    const bool there = cursor->x == tx && cursor->y == world_map_y(cursor->z, ty);
    // When the cursor still has to move, the previous move's frame is kept.
    const u64 frame = there ? bus.frame_count : move.frame;
    move = WorldMove{there ? 1u : 0u,
                     frame,
                     cursor->offset,
                     bus.frame_count + kActionFrames,
                     pressed,
                     0,
                     tx,
                     ty};
    // Example: tx 100, ty 50 gives 4096 + 100 + 240 * 50 = 16196.
    if (!there) record_event(m, kWorldPointEventBase + tx + kWorldPointEventWidth * ty);
    return true;
}

bool advance_dialogue(core::Bus& bus) {
    const DialogWindow dialog = find_dialog_window(bus);
    if (!dialog.present) return false;
    const GuestMem mem(bus);
    const u32 window = core::kEwramBase + static_cast<u32>(dialog.offset);
    const u8 kind = mem.u8_at(window + 8).value_or(0);
    const u8 input = mem.u8_at(window + 32).value_or(0);
    // Only windows of kind 6 or 7 with one of the low two input bits set can be advanced.
    // `dialog_step` checks the same bytes again at the hook.
    if ((kind != 6 && kind != 7) || (input & 3) == 0) return false;
    BattleMouse& m = qorv_state(bus).battle_mouse;
    m.cancel();
    m.dialogue_advance = DialogueAdvance{true, dialog.offset, bus.frame_count + kActionFrames};
    return true;
}

namespace {

ListWindow shown_list(const core::Bus& bus) {
    const ListWindow list = find_long_list_window(bus);
    // A long list, when present, wins over the ordinary list window.
    return list.present ? list : find_list_window(bus);
}

}  // namespace

bool list_wheel(core::Bus& bus, bool up) {
    BattleMouse& m = qorv_state(bus).battle_mouse;
    // Over a text panel with a menu, the wheel becomes an Up or Down key instead of a list scroll.
    if (find_text_panel(bus).present && find_menu_window(bus).found()) {
        if (m.active) {
            m.cancel();
            m.key_queue.push(up ? keys::kUp : keys::kDown);
        }
        return true;
    }
    const ListWindow list = shown_list(bus);
    if (!list.present) return false;
    // A pending scroll of the same list counts from its target, so quick wheel steps add up rather
    // than restarting from the shown top.
    const u16 base = m.list_scroll.armed && m.list_scroll.list == list.offset
                         ? m.list_scroll.target_top
                         : list.top;
    // The arithmetic is done in int, so a base of 0 stays 0 going up and 0xFFFF stays put going
    // down.
    return list_scroll_to(bus, up ? static_cast<u16>(std::max(base - 1, 0))
                                  : static_cast<u16>(std::min(base + 1, 0xFFFF)));
}

bool list_scroll_to(core::Bus& bus, u16 top) {
    const ListWindow list = shown_list(bus);
    if (!list.present) return false;
    // Example: 20 entries with 8 visible give a last top of 12. When no more entries exist than
    // are visible, the last top is 0.
    const u16 last = list.count > list.visible ? static_cast<u16>(list.count - list.visible) : 0;
    top = std::min(top, last);
    BattleMouse& m = qorv_state(bus).battle_mouse;
    // The step count carries over only for the same list; it is read before `cancel` clears the
    // record.
    const u8 steps =
        m.list_scroll.armed && m.list_scroll.list == list.offset ? m.list_scroll.steps : 0;
    m.cancel();
    // The highlight stays off until a menu row is selected again, which sets it back to 0.
    m.highlight_off = 1;
    m.list_scroll = ListScroll{true, list.offset, bus.frame_count + kListScrollFrames, top, steps};
    // With the highlight off this repaints the list without a chosen row.
    if (const MenuWindow w = find_menu_window(bus); w.found()) set_menu_cursor_row(bus, w, w.row);
    return true;
}

}  // namespace zolvak::game
