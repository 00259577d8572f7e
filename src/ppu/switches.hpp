#pragma once
// The picture unit's lazily read switches: each is read from the
// environment once, on first use, into a process-wide value. Safe from any
// thread (the margin-row workers read them too).
#include "common/types.hpp"

namespace zolvak::ppu {

// QORV_WIDE_DEBUG: "nospr" leaves out sprite pixels in the widened margins,
// "nobg" the widened BG re-renders, "none" both. Compared exactly.
struct WideDebug {
    bool no_sprites = false;
    bool no_backgrounds = false;
};
WideDebug wide_debug();

// The core's game diagnostics switches (QORV_OAM_LOG is exactly "1";
// QORV_OAM_LOG_FROM, the first frame of the OAM log), read once per process.
bool oam_log_on();
u64 oam_log_from();
// The OAM log is on and `frame` has reached its first frame.
bool oam_log_active(u64 frame);

// QORV_ASSET_CACHE is exactly "1"; announces itself on standard error the
// first time it is found on.
bool asset_cache_on();

bool patch_stats_on();      // QORV_PATCH_STATS, on unless "0"
bool patch_zoom_spr_on();   // QORV_PATCH_ZOOM_SPR, on unless "0"
bool stage_log_on();        // QORV_STAGE_LOG is "1"
bool dialogue_layout_on();  // QORV_DIALOGUE_LAYOUT, on unless "0"

// More than one processor is available (false when unknown).
bool multi_core();

}  // namespace zolvak::ppu
