#pragma once
// The game's switches as values. The commands and the play session read
// them from the environment once (`session::console_switches`) and hand them
// to the machine wrapped as the console's opaque `core::GameOptions`; the
// game's `attach` copies them into its per-machine state, where its modules
// read them (`qorv_state(bus).switches`).
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/types.hpp"
#include "core/switches.hpp"

namespace zolvak::game {

// The game modules' switches, the picture rules' among them. Features are
// on unless their variable is exactly "0"; diagnostics are on when it is
// exactly "1"; a prefix or a list is the variable's text.
struct GameSwitches {
    // --- features (on unless "0") -------------------------------------------
    bool patch_bg = true;         // QORV_PATCH_BG: every map-layer patch
    bool patch_stage = true;      // QORV_PATCH_STAGE: the stage capture
    bool patch_movement = true;   // QORV_PATCH_MOVEMENT: the movement patch
    bool patch_spr = true;        // QORV_PATCH_SPR: the sprite part of the patch
    bool patch_vis = true;        // QORV_PATCH_VIS: the visibility part
    bool patch_stats = true;      // QORV_PATCH_STATS: the stats panel stretched
    bool patch_zoom_spr = true;   // QORV_PATCH_ZOOM_SPR: sprites in margin rows
    bool dialogue_layout = true;  // QORV_DIALOGUE_LAYOUT: the widened interface
    // QORV_BG_EDGE: "clamp", "wrap", anything else transparent (absent too).
    std::optional<std::string> bg_edge;
    bool mouse = false;  // QORV_MOUSE exactly "1": battle mouse control

    // --- diagnostics -------------------------------------------------------
    bool stage_log = false;     // QORV_STAGE_LOG "1"
    bool patch_verify = false;  // QORV_PATCH_VERIFY "1"
    bool debug = false;         // QORV_DEBUG "1": the debug battle result
    bool mouse_verify = false;  // QORV_MOUSE_VERIFY "1"
    // QORV_MOUSE_VERIFY_FROM, the mouse trace's first frame (its text).
    std::optional<std::string> mouse_verify_from;
    bool movement_dump = false;  // QORV_MOVEMENT_DUMP_PREFIX present
    // Path prefixes of the game log's dumps: QORV_BG_DUMP_PREFIX,
    // QORV_OAM_RAM_DUMP_PREFIX, QORV_OAM_CAPTURE_PREFIX.
    std::optional<std::string> bg_dump_prefix;
    std::optional<std::string> oam_ram_dump_prefix;
    std::optional<std::string> oam_capture_prefix;
    // QORV_OAM_CAPTURE_FRAMES: the comma-separated strict decimals of the
    // list (items that do not parse are left out).
    std::vector<u64> oam_capture_frames;

    friend bool operator==(const GameSwitches&, const GameSwitches&) = default;
};

// The switches wrapped for the console to carry (`core::Switches::game`).
std::shared_ptr<const core::GameOptions> carry_switches(GameSwitches switches);
// The switches a console value carries; the defaults (every variable
// absent) when it carries none.
const GameSwitches& carried_switches(const core::Switches& switches);

}  // namespace zolvak::game

namespace zolvak::core {

// What the console carries for the game: its switches, nothing else.
struct GameOptions {
    game::GameSwitches switches;
};

}  // namespace zolvak::core
