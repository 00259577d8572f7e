#include "game/qorv_hooks.hpp"

#include "core/machine.hpp"

namespace zolvak::game {

QorvHooks::QorvHooks(const core::Bus& bus, bool mouse_keyboard)
    : menu_(MenuMouse::create(bus, mouse_keyboard)) {}

void QorvHooks::set_mouse_keyboard(const core::Bus& bus, bool mouse_keyboard) {
    menu_ = MenuMouse::create(bus, mouse_keyboard);
}

u16 QorvHooks::filter_keys(core::Machine& machine, u16 keys) {
    return menu_key_filter(menu_, machine.bus, keys);
}

std::optional<u32> QorvHooks::take_menu_event() {
    if (!menu_.event_pending) return std::nullopt;
    menu_.event_pending = false;
    return menu_.event_id;
}

bool QorvHooks::pointer_wanted(const core::Bus& bus) const {
    return has_menu_targets(bus);
}

void QorvHooks::drop_pending() {
    drop_menu_press();
}

void QorvHooks::right_press() {
    drop_menu_press();
}

void QorvHooks::keyboard_took_over() {}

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
    return false;
}

}  // namespace zolvak::game
