/*
 * Routes the session's input to the game's mouse layers. The menu mouse held here serves the menu
 * screens and the name entry, while the battle, roster, shop and world-map screens go through the
 * battle mouse kept in the bus's game state. A device change rebuilds the menu mouse at once but
 * only flags the battle mouse; follow_device then resets it before the next keys, click or wheel
 * reach it. Pointer and right presses record whether the mouse drove the last input.
 */
#include "game/qorv_hooks.hpp"

#include "core/machine.hpp"
#include "game/qorv_battle_actions.hpp"
#include "game/qorv_battle_keys.hpp"
#include "game/qorv_battle_mouse.hpp"
#include "game/qorv_roster_actions.hpp"
#include "game/qorv_shop.hpp"
#include "game/qorv_state.hpp"

namespace zolvak::game {

// device_changed_ starts true, so the first follow_device sets the battle mouse's active flag for
// the initial device.
QorvHooks::QorvHooks(const core::Bus& bus, bool mouse_keyboard)
    : menu_(MenuMouse::create(bus, mouse_keyboard)), mouse_keyboard_(mouse_keyboard) {}

void QorvHooks::set_mouse_keyboard(const core::Bus& bus, bool mouse_keyboard) {
    menu_ = MenuMouse::create(bus, mouse_keyboard);
    mouse_keyboard_ = mouse_keyboard;
    // The battle mouse lives in guest state, so it is reset later, by follow_device on the next
    // key chain or pointer event.
    device_changed_ = true;
}

void QorvHooks::follow_device(core::Bus& bus) {
    if (!device_changed_) return;
    device_changed_ = false;
    BattleMouse& m = qorv_state(bus).battle_mouse;
    // The battle mouse is active only when the release supports it and the player uses mouse and
    // keyboard.
    m.active = m.supported && mouse_keyboard_;
    m.cancel();
    m.highlight_off = 0;
    m.mouse_used = 0;
    m.scroll_bar_hidden = 0;
}

u16 QorvHooks::filter_keys(core::Machine& machine, u16 keys) {
    // The device change is applied first. The roster slot routine runs before the filters, and the
    // battle filter receives the menu filter's output.
    follow_device(machine.bus);
    roster_apply_slot(machine);
    const u16 menu_keys = menu_key_filter(menu_, machine.bus, keys);
    return battle_key_filter(machine.bus, menu_keys);
}

std::optional<u32> QorvHooks::take_battle_event(core::Bus& bus) {
    BattleMouse& m = qorv_state(bus).battle_mouse;
    // The event is handed out once: its flag is cleared before the code is returned.
    if (m.event_waiting == 0) return std::nullopt;
    m.event_waiting = 0;
    return m.event_code;
}

bool QorvHooks::battle_click(core::Bus& bus, float x, float y, bool press) {
    follow_device(bus);
    // mouse_used is set only while the battle mouse is active; keyboard_took_over clears it again.
    qorv_state(bus).battle_mouse.mouse_used = qorv_state(bus).battle_mouse.active ? 1 : 0;
    return game::battle_click(bus, press ? 1 : 0, x, y);
}

bool QorvHooks::wheel(core::Bus& bus, bool up) {
    follow_device(bus);
    qorv_state(bus).battle_mouse.mouse_used = qorv_state(bus).battle_mouse.active ? 1 : 0;
    // The first screen that takes the turn stops the others from seeing it.
    return roster_wheel(bus, up) || list_wheel(bus, up) || shop_wheel(bus, up);
}

bool QorvHooks::list_scroll_to(core::Bus& bus, u16 top) {
    return game::list_scroll_to(bus, top);
}

void QorvHooks::shop_scroll_to(core::Bus& bus, u16 top) {
    game::shop_scroll_to(bus, top);
}

void QorvHooks::roster_scroll_to(core::Bus& bus, u16 top) {
    game::roster_scroll_to(bus, top);
}

std::optional<u32> QorvHooks::take_menu_event() {
    if (!menu_.event_pending) return std::nullopt;
    menu_.event_pending = false;
    return menu_.event_id;
}

bool QorvHooks::pointer_wanted(const core::Bus& bus) const {
    return has_menu_targets(bus);
}

void QorvHooks::drop_pending(core::Bus& bus) {
    drop_menu_press();
    qorv_state(bus).battle_mouse.cancel();
}

void QorvHooks::right_press(core::Bus& bus) {
    // The menu's pending press is dropped before the battle right click backs out.
    drop_menu_press();
    qorv_state(bus).battle_mouse.mouse_used = qorv_state(bus).battle_mouse.active ? 1 : 0;
    battle_right_click(bus);
}

void QorvHooks::keyboard_took_over(core::Bus& bus) {
    qorv_state(bus).battle_mouse.mouse_used = 0;
}

bool QorvHooks::has_menu_targets(const core::Bus& bus) const {
    return menu_.targets(bus).has_value();
}

bool QorvHooks::menu_click(const core::Bus& bus, float x, float y, bool press) {
    return on_click(menu_, bus, press ? 1 : 0, x, y);
}

void QorvHooks::drop_menu_press() {
    menu_.cancel();
}

bool QorvHooks::name_entry_key(const core::Bus& bus, NameEntryKey key, std::string_view text) {
    // Each of these answers false away from the name entry.
    switch (key) {
        case NameEntryKey::Delete:
            return menu_.queue_name_command(bus, false);
        case NameEntryKey::Confirm:
            return menu_.queue_name_command(bus, true);
        case NameEntryKey::Text:
            return menu_.queue_text(bus, text);
    }
    // This is reached only for a value outside the three enumerators.
    return false;
}

}  // namespace zolvak::game
