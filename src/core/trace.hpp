#pragma once
// Diagnostic switches of the console model and the trace lines they print.
//
// The switches are one process-wide `TraceSwitches` value, set once by the
// command before any machine runs (all off until then). None of them
// changes emulation results. Every line goes to standard error whole; write
// failures are ignored. Emulation thread only, except that the switch values
// may be read from any thread.
#include <string_view>

#include "common/types.hpp"
#include "core/switches.hpp"

namespace zolvak::core {

struct Machine;
struct Bus;

namespace trace {

// Sets the process-wide values; the command calls it at start-up, tests
// around a case.
void set_switches(const TraceSwitches& switches);
TraceSwitches switches();

// ZOLVAK_TRACE_IOW (set): "IOW", "IRQDISPATCH" and "INTRWAIT-OK" lines.
bool iow();
// ZOLVAK_TRACE_SDMA (set): the sound FIFOs' "underrun#" and "refill#" lines.
bool sdma();
// QORV_OAM_LOG (is "1"): the game diagnostics log and the "QORV_*" lines.
bool oam_log();
// QORV_OAM_LOG_FROM (number): first frame of the sprite-patch diagnostics.
u64 oam_log_from();

// Prints one line on standard error (the newline is added).
void line(std::string_view text);

// The "QORV_OAM" line and the four "QORV_BG" lines of a sampled frame.
void oam_report(const Bus& bus);

}  // namespace trace

}  // namespace zolvak::core
