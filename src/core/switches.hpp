#pragma once
// The console's switches as values. The commands and the play session read
// them from the environment once (`session::console_switches`) and hand them
// to the machine through `BootOptions`; nothing in the console reads the
// environment.
#include <memory>
#include <optional>
#include <string>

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

// The game's own switches: only the game defines them, and only its
// `attach` reads them. The console carries them from the command to the
// game as an opaque value, as it holds the game's per-machine state.
struct GameOptions;

// Every switch a machine is built with. Default: all variables absent.
// The bus keeps them for its life (`Bus::switches`): the picture unit and
// the sound shadows (when armed) read them there, and the game's `attach`
// takes its own.
struct Switches {
    RtcSwitches rtc;
    RenderSwitches render;
    SoundSwitches sound;
    std::shared_ptr<const GameOptions> game;  // null: the game's defaults
};

}  // namespace zolvak::core
