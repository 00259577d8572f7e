#pragma once
// Diagnostic and pacing switches of the headless tools and the play loop,
// read from the environment once per process on first use and kept.
//
// Any thread may ask; the first caller reads the environment and others wait
// for it. Tests change the environment and call `env::reread_for_tests()` to
// make the next call read again (the list returned by
// `movement_dump_frames` is replaced then, so tests must not keep it across
// a reread).
#include <vector>

#include "common/switches.hpp"
#include "common/types.hpp"
#include "core/switches.hpp"

namespace zolvak::session {

// ZOLVAK_TRACE_FALLBACK present with any value, even empty or "0"; one
// switch with the translator's dispatch loop.
using zolvak::trace_fallback_enabled;
// QORV_STAGE_DUMP exactly "1".
bool stage_dump_enabled();
// QORV_FRAME_PACING exactly "audio"; anything else is wall-clock pacing.
bool frame_pacing_audio();
// QORV_VISUAL_TRACE exactly "1".
bool visual_trace_enabled();
// QORV_MOVEMENT_DUMP_FRAMES: comma-separated strict decimals, each trimmed of
// white space; items that do not parse are skipped, order and repeats kept.
const std::vector<u64>& movement_dump_frames();

// The console's switches (core/switches.hpp), read from the environment now:
// the one place that reads them. A command calls it once, before it boots,
// and hands the value to the machine through `core::BootOptions`.
core::Switches console_switches();
// The console's trace switches (core/trace.hpp), read from the environment
// now; the dispatcher hands them to `core::trace::set_switches` once.
core::TraceSwitches trace_switches();

}  // namespace zolvak::session
