#pragma once
// The game's answers to the play session, in one place: the key chain run
// before each frame, the mouse targets to record, whether the game's screen
// takes clicks, dropping every pending synthetic press, and what a pointer
// event or a typed key does on the game's own screens.
//
// Each family of screens is a branch of this class: the menu screens and
// the name entry go to the menu mouse; the battle map, roster, shop and
// world map join as branches of their own. The session builds one
// `QorvHooks` for a recognised release only (the session's default hooks
// stand in for every other image) and tells it when the player changes the
// input device. Main thread (the session's emulation thread), between
// frames; the bus must be the machine's the hooks were built for.
#include <optional>
#include <string_view>

#include "common/types.hpp"
#include "game/qorv_mouse.hpp"

namespace zolvak::core {
struct Bus;
struct Machine;
}  // namespace zolvak::core

namespace zolvak::game {

// A key of the name entry's keyboard input.
enum class NameEntryKey : u8 { Delete, Confirm, Text };

class QorvHooks {
public:
    // `mouse_keyboard`: the player drives the game with mouse and keyboard.
    QorvHooks(const core::Bus& bus, bool mouse_keyboard);

    // The input device changed: every mouse state is built anew for it.
    void set_mouse_keyboard(const core::Bus& bus, bool mouse_keyboard);

    // The key chain before a frame: the player's key word in, the word the
    // game reads out. A real key cancels every pending mouse action. Runs,
    // in order, the roster's slot routine, the menu mouse's filter and the
    // battle key filter.
    u16 filter_keys(core::Machine& machine, u16 keys);

    // The battle mouse's armed target (a battle-map tile, a battle menu
    // row, a shop strip entry or a world-map point), read and cleared.
    std::optional<u32> take_battle_event(core::Bus& bus);

    // The battle, roster, shop and world-map screens: a pointer move (press
    // false) or left press at native coordinates, true when taken; a wheel
    // turn (roster, then list, then shop); a scroll-bar drag.
    bool battle_click(core::Bus& bus, float x, float y, bool press);
    bool wheel(core::Bus& bus, bool up);
    bool list_scroll_to(core::Bus& bus, u16 top);
    void shop_scroll_to(core::Bus& bus, u16 top);
    void roster_scroll_to(core::Bus& bus, u16 top);

    // The menu target that a selection write chose since the last call, read
    // and cleared (a mouse-target code below 256).
    std::optional<u32> take_menu_event();

    // Something on the game's screen takes clicks, so the pointer must stay
    // visible in fullscreen.
    bool pointer_wanted(const core::Bus& bus) const;

    // Focus lost, pointer gone, slot loaded or overlay menu opened: no
    // synthetic press may run on.
    void drop_pending(core::Bus& bus);

    // A right press over the game: the menu mouse's pending press is
    // dropped before the press backs out.
    void right_press(core::Bus& bus);

    // A keyboard direction key was pressed: the keyboard steers again. The
    // menu mouse needs nothing here (its filter sees the real key).
    void keyboard_took_over(core::Bus& bus);

    // Menu screens: a clickable menu is shown; a pointer move (press false)
    // or left press at native coordinates, true when a target took it; the
    // menu mouse's pending press dropped.
    bool has_menu_targets(const core::Bus& bus) const;
    bool menu_click(const core::Bus& bus, float x, float y, bool press);
    void drop_menu_press();

    // A key typed on the name entry: Backspace deletes, Enter confirms, any
    // other key carries its text. True when the name entry took it.
    bool name_entry_key(const core::Bus& bus, NameEntryKey key, std::string_view text);

private:
    // The battle mouse follows the input device: on with mouse and
    // keyboard (where the release supports it), everything pending dropped
    // at each change. Applied before the next frame's keys.
    void follow_device(core::Bus& bus);

    MenuMouse menu_;
    bool mouse_keyboard_ = false;
    bool device_changed_ = true;
};

}  // namespace zolvak::game
