#pragma once
// Diagnostic switches of the console model and the trace lines they print.
//
// The switches are one process-wide `TraceSwitches` value, set once by the
// command before any machine runs (all off until then). None of them
// changes emulation results. Every line goes to standard error whole; write
// failures are ignored. Emulation thread only, except that the switch values
// may be read from any thread.
#include <atomic>
#include <string_view>

#include "common/types.hpp"
#include "core/switches.hpp"

namespace zolvak::core {

struct Machine;
struct Bus;

namespace trace {

namespace detail {
// Relaxed atomics: written before the threads that read them start, and a
// load costs what a plain read does on the I/O write path. Defined here so
// that the picture unit and the sound unit read them without linking the
// core.
inline std::atomic<bool> iow{false};
inline std::atomic<bool> sdma{false};
inline std::atomic<bool> oam_log{false};
inline std::atomic<u64> oam_log_from{0};
}  // namespace detail

// Sets the process-wide values; the command calls it at start-up, tests
// around a case.
void set_switches(const TraceSwitches& switches);
TraceSwitches switches();

// ZOLVAK_TRACE_IOW (set): "IOW", "IRQDISPATCH" and "INTRWAIT-OK" lines.
inline bool iow() {
    return detail::iow.load(std::memory_order_relaxed);
}
// ZOLVAK_TRACE_SDMA (set): the sound FIFOs' "underrun#" and "refill#" lines.
inline bool sdma() {
    return detail::sdma.load(std::memory_order_relaxed);
}
// QORV_OAM_LOG (is "1"): the game diagnostics log and the "QORV_*" lines.
inline bool oam_log() {
    return detail::oam_log.load(std::memory_order_relaxed);
}
// QORV_OAM_LOG_FROM (number): first frame of the sprite-patch diagnostics.
inline u64 oam_log_from() {
    return detail::oam_log_from.load(std::memory_order_relaxed);
}
// The OAM log is on and `frame` has reached its first frame.
inline bool oam_log_active(u64 frame) {
    return oam_log() && frame >= oam_log_from();
}

// Prints one line on standard error (the newline is added).
void line(std::string_view text);

// The "QORV_OAM" line and the four "QORV_BG" lines of a sampled frame.
void oam_report(const Bus& bus);

}  // namespace trace

}  // namespace zolvak::core
