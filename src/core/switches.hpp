#pragma once
// The console's switches as values. The commands and the play session read
// them from the environment once (`session::console_switches`) and hand them
// to the machine through `BootOptions`; nothing in the console reads the
// environment.
#include <optional>
#include <string>
#include <vector>

#include "common/types.hpp"

namespace zolvak::core {

// The cartridge clock: ZOLVAK_RTC_OFF (present: no clock even when the image
// carries one), ZOLVAK_RTC_EPOCH (the clock's fixed start instant, in Unix
// seconds, see `parse_rtc_epoch`; absent: the host's wall time) and
// ZOLVAK_TRACE_RTC (present: the clock's trace lines).
struct RtcSwitches {
    bool off = false;
    std::optional<s64> epoch;
    bool trace = false;
};

// The console model's trace lines (core/trace.hpp): ZOLVAK_TRACE_IOW and
// ZOLVAK_TRACE_SDMA (present, any value), QORV_OAM_LOG (exactly "1") and
// QORV_OAM_LOG_FROM (a decimal number, 0 when absent or not a number).
// Unlike the others these are one process-wide value, set once by the
// command (`trace::set_switches`): the translator asks them without a
// machine, and the bus asks on its I/O write and DMA paths.
struct TraceSwitches {
    bool iow = false;
    bool sdma = false;
    bool oam_log = false;
    u64 oam_log_from = 0;
};

// The console renderer's own: QORV_ASSET_CACHE (exactly "1": tiles through
// the upscaled asset cache) and QORV_WIDE_DEBUG ("nospr" leaves out sprite
// pixels in the widened margins, "nobg" the widened BG re-renders, "none"
// both; compared exactly).
struct RenderSwitches {
    bool asset_cache = false;
    bool no_margin_sprites = false;
    bool no_margin_backgrounds = false;

    friend bool operator==(const RenderSwitches&, const RenderSwitches&) = default;
};

// The sound-driver shadows' traces: ZOLVAK_MP2K_TRACE, ZOLVAK_GAX_TRACE and
// ZOLVAK_RDRV_DISC (present, any value) and ZOLVAK_RDRV_TRACE (its text:
// "lo-hi" traces those main steps, any other text the first ones).
struct SoundSwitches {
    bool mp2k_trace = false;
    bool gax_trace = false;
    std::optional<std::string> rdrv_trace;
    bool rdrv_disc = false;

    friend bool operator==(const SoundSwitches&, const SoundSwitches&) = default;
};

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

// Every switch a machine is built with. Default: all variables absent.
// The bus keeps them for its life (`Bus::switches`): the picture unit, the
// sound shadows (when armed) and the game's modules (at attach) read them
// there.
struct Switches {
    RtcSwitches rtc;
    RenderSwitches render;
    SoundSwitches sound;
    GameSwitches game;
};

}  // namespace zolvak::core
