#pragma once
// The play session's one door into the game's mouse control and hooks.
//
// The frame step and the window events ask the game modules for a few
// things: the key filters run before each frame, the mouse targets armed
// for the input recording, whether the game shows something clickable, and
// dropping every pending synthetic press when focus goes. Everything goes
// through this interface so that the session runs unchanged while the
// mouse layer is absent: the default answers "nothing" (keys pass through,
// no events, nothing clickable). A recognised release gets the game's own
// controls (`make_game_controls`). Main thread, between frames.
//
// Below the controls, the door answers the session's named questions about
// the game's screens from the bus alone (which screen runs, the world map,
// the battle scene, the roster, the file screens), so that the rest of the
// session asks here instead of reading the game's memory or naming its
// screens.
#include <memory>
#include <optional>
#include <string_view>

#include "common/types.hpp"
#include "game/qorv_file_screens.hpp"
#include "game/qorv_hooks.hpp"
#include "game/qorv_screen_classes.hpp"
#include "game/scene.hpp"
#include "screen/pointer.hpp"

namespace zolvak::core {
struct Bus;
struct Machine;
}  // namespace zolvak::core

namespace zolvak::session {

// The keys the game's name entry takes from the keyboard.
using NameEntryKey = game::NameEntryKey;

class GameControls {
public:
    virtual ~GameControls() = default;
    // The key chain before a frame; returns the key word the game reads.
    virtual u16 filter_keys(core::Machine& machine, u16 keys) {
        (void)machine;
        return keys;
    }
    // The battle mouse's and then the menu mouse's last armed target, each
    // read and cleared (mouse-target event codes).
    virtual std::optional<u32> take_battle_event(core::Machine& machine) {
        (void)machine;
        return std::nullopt;
    }
    virtual std::optional<u32> take_menu_event() { return std::nullopt; }
    // Whether the pointer must stay visible in fullscreen: something of the
    // game's screen takes clicks.
    virtual bool pointer_wanted(core::Machine& machine) {
        (void)machine;
        return false;
    }
    // Focus lost, pointer gone or a slot loaded: no synthetic press may run on.
    virtual void drop_pending(core::Machine& machine) { (void)machine; }
    // A right press over the game in mouse-and-keyboard mode: it backs out,
    // so no pending press may finish first.
    virtual void right_press(core::Machine& machine) { (void)machine; }
    // A wheel turn over the game in mouse-and-keyboard mode (up: away from
    // the player); true when a list of the game's screen took it.
    virtual bool wheel(core::Machine& machine, bool up) {
        (void)machine;
        (void)up;
        return false;
    }
    // A direction key was pressed: the keyboard steers again.
    virtual void keyboard_took_over(core::Machine& machine) { (void)machine; }
    // The player chose another input device; `mouse_keyboard` is the new
    // mouse-and-keyboard setting.
    virtual void mouse_setting(core::Machine& machine, bool mouse_keyboard) {
        (void)machine;
        (void)mouse_keyboard;
    }
    // A key pressed while the menu is closed, offered to the game's name
    // entry first; true when it took the key.
    virtual bool name_entry_key(core::Machine& machine, NameEntryKey key, std::string_view text) {
        (void)machine;
        (void)key;
        (void)text;
        return false;
    }
    // A pointer event is about to be dispatched: the game's side of what the
    // dispatch reads (release, battle mouse, screen state, scene, layers,
    // panels). The session has already filled the window view and the
    // screen words; the default adds nothing.
    virtual void pointer_state(core::Machine& machine, screen::PointerContext& context) {
        (void)machine;
        (void)context;
    }
    // Who answers the pointer on the game's screens; the default answers
    // "nothing here" to everything.
    virtual screen::PointerTargets& pointer_targets(core::Machine& machine);
    // The session's scene of overlay panels, which the game's list
    // scrollbar is placed on (`pointer_targets`' `list_scroll_source`). The
    // session hands its own once; it stays valid while the hooks are used.
    virtual void watch_scene(const game::Scene& scene) { (void)scene; }
    // The game's list cursor that the overlay panels follow (the row and
    // column of the record the battle mouse points at); invalid by default,
    // and whenever the battle mouse is unsupported or the cursor is out of
    // its list.
    virtual screen::PanelIdentity panel_identity(core::Machine& machine) {
        (void)machine;
        return {};
    }
};

// The controls whose every answer is "nothing".
GameControls& default_game_controls();

// The game's screen classes of the frame on the bus, which the session's
// panels, pointer and traces read (and the session's camera and text-box
// size are written into): the game's state's, or a default one on a bus no
// game attached to (the mutable one then builds the game's empty state).
using ScreenClasses = game::ScreenClasses;
const ScreenClasses& screen_classes(const core::Bus& bus);
ScreenClasses& screen_classes(core::Bus& bus);

// The game's current screen routine: which screen runs.
using game::screen_routine;

// The game's save and load file screens, as the save slots use them
// (game/qorv_file_screens.hpp): whether the release is the one whose file
// screens the slots serve, which file screen it shows and in which state,
// where its header of each of its two files lies, its own load or save of
// one of them, the load screen's entry step, and which of its files a
// cartridge save holds.
using game::confirm_entry_step;
using game::entry_step_waiting;
using game::file_screen;
using game::file_screen_state;
using game::FileScreen;
using game::game_files_held;
using game::game_header_offset;
using game::manual_save_load;
using game::mark_game_files_present;
using game::release_b;
// Where the game keeps what a slot's card shows: the player's names, play
// time and level, in EWRAM while it runs and in its header of a saved file.
using game::kHeaderMinutesShift;
using game::kHeaderProgress;
using game::kHeaderValue16;
using game::kHeaderValue8;
using game::kPlayHoursMask;
using game::kRunningMinutes;
using game::kRunningProgress;

// What the timed save asks of the game's screens, from the bus alone.
// The world map runs: its screen routine with its display set-up (mode 0,
// BG0-BG3 on, its two layers), blanked or not.
bool world_map_shown(const core::Bus& bus);
// The player roams the world map freely: it is shown and not blanked, busy
// with nothing else, and the game accepts input.
bool world_map_roaming(const core::Bus& bus);
// The scene of the battle the game shows, none outside battles.
std::optional<u16> shown_battle_scene(const core::Bus& bus);
// A battle scene whose picture may become a slot's preview (the scenes of
// the battle's menus and lists never do).
bool preview_scene(u16 scene);
// A roster list is shown (also where it stands over a map).
bool roster_list_shown(const core::Bus& bus);
// A menu window of the game is open.
bool menu_window_shown(const core::Bus& bus);

// What the pointer dispatch asks of the game's screens: which screen runs,
// and whether the roster list's scrollbar shows.
screen::GameScreen pointer_screen(const core::Bus& bus);
bool roster_scrollbar_shown(const core::Bus& bus);

// The game's controls for the machine's image when it is a recognised release
// (the bus identified it at construction); null for any other image, which
// then runs with the default controls. The machine must outlive the result.
std::unique_ptr<GameControls> make_game_controls(const core::Machine& machine, bool mouse_keyboard);

}  // namespace zolvak::session
