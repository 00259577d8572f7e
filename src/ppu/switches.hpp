#pragma once
// The picture unit's view of its switches. Its own (the asset cache, the
// widened-margin debug words) arrive with the machine in
// `Bus::switches.render`; the game log's are the console's trace values
// (core/trace.hpp). Safe from any thread (the margin-row workers ask too).
#include "common/types.hpp"

namespace zolvak::core {
struct Bus;
}

namespace zolvak::ppu {

// The core's game diagnostics switches (QORV_OAM_LOG is exactly "1";
// QORV_OAM_LOG_FROM, the first frame of the OAM log), read once per process.
bool oam_log_on();
u64 oam_log_from();
// The OAM log is on and `frame` has reached its first frame.
bool oam_log_active(u64 frame);

// The machine draws tiles through the asset cache; announces itself on
// standard error the first time the process finds it on.
bool asset_cache_on(const core::Bus& bus);

// More than one processor is available (false when unknown).
bool multi_core();

}  // namespace zolvak::ppu
