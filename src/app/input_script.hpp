#pragma once
// Recorded input scripts ("gba-input v1") and their replay in headless runs.
//
// A play session records the final key word of every frame in which it
// changed and the mouse-target events the mouse layer armed, each stamped
// with the bus frame counter. The headless commands read such a file with
// `read_input_script` and, once per frame, write `InputScript::keys_at` into
// `Bus::set_keys` and call `replay_mouse_events` before the frame runs.
//
// The script is outside input: the reader only reads the one file it is
// given, and every malformed line ends the read with a fixed error text that
// names the file. Main thread only.
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "common/types.hpp"
#include "core/keypad.hpp"

namespace zolvak::core {
struct Bus;
}

namespace zolvak::app {

using core::kNoKeysPressed;

struct KeyEvent {
    u64 frame = 0;
    u16 mask = 0;  // stored as read, not limited to 10 bits

    friend bool operator==(const KeyEvent&, const KeyEvent&) = default;
};

struct MouseTargetEvent {
    u64 frame = 0;
    u16 target = 0;

    friend bool operator==(const MouseTargetEvent&, const MouseTargetEvent&) = default;
};

struct InputScript {
    // Each sorted by frame; events of one frame keep their file order.
    std::vector<KeyEvent> keys;
    std::vector<MouseTargetEvent> mouse;

    // The mask of the last key event whose frame is at most `frame`;
    // nothing pressed before the first.
    u16 keys_at(u64 frame) const;
};

// Whether a recorded mouse-target code names something the replay can aim
// at: a menu target id, a battle-map tile, one of the first 32 battle menu
// rows, an entry of the shop strip, or a world-map point.
bool mouse_target_accepted(u32 code);

// Parses script text; `path` only names the file in error texts.
Result<InputScript> parse_input_script(std::string_view path, std::string_view text);

// Reads and parses the file at `path`. Errors begin with the path as given.
Result<InputScript> read_input_script(const std::string& path);

// What a recorded mouse-target event does to the running game. Each aim
// returns false when its target is not there on the current screen (a
// different screen, release or state than at recording time).
class MouseReplay {
public:
    virtual ~MouseReplay() = default;
    // A point of the world map, in native screen pixels.
    virtual bool world_point(core::Bus& bus, float x, float y) = 0;
    // A menu target id (0-255).
    virtual bool menu_target(core::Bus& bus, u16 target) = 0;
    // A battle-map tile.
    virtual bool map_tile(core::Bus& bus, u32 column, u32 row) = 0;
    // A row of the battle menu or of a battle list.
    virtual bool battle_menu_row(core::Bus& bus, u32 row) = 0;
    // An entry of the shop's strip (0-5).
    virtual bool shop_entry(core::Bus& bus, u32 entry) = 0;
    // After the frame's events, on every frame: runs the battle key filter
    // on the frame's key word, since no play-session filter chain runs
    // headless; a recorded key stays in the latch.
    virtual void drive_keys(core::Bus& bus) = 0;
};

// The replay that the headless commands use: menu targets through the menu
// mouse, the others through the battle mouse's arming functions; a frame
// with an action pending runs the battle key filter.
MouseReplay& mouse_replay();

// Applies the events of `mouse` (sorted by frame) whose frame equals `frame`,
// in order, then `drive_keys`. The first target that is not there ends the
// replay with "{kind} mismatch at frame {frame}".
Status replay_mouse_events(std::span<const MouseTargetEvent> mouse, core::Bus& bus, u64 frame,
                           MouseReplay& replay);

}  // namespace zolvak::app
