#pragma once
// The picture unit's view of its switches. Its own (the asset cache, the
// widened-margin debug words) arrive with the machine in
// `Bus::switches.render`; the game log's are the console's trace values,
// asked of core/trace.hpp directly. Safe from any thread (the margin-row
// workers ask too).
#include "common/types.hpp"

namespace zolvak::core {
struct Bus;
}

namespace zolvak::ppu {

// The machine draws tiles through the asset cache; announces itself on
// standard error the first time the process finds it on.
bool asset_cache_on(const core::Bus& bus);

// More than one processor is available (false when unknown).
bool multi_core();

}  // namespace zolvak::ppu
