#pragma once
// Sets the console's process-wide trace switches for one test and restores
// them: what the dispatcher does once at start-up from the environment.
#include "core/switches.hpp"
#include "core/trace.hpp"

namespace zolvak::testing {

class ScopedTrace {
public:
    explicit ScopedTrace(const core::TraceSwitches& switches) : old_(core::trace::switches()) {
        core::trace::set_switches(switches);
    }
    ~ScopedTrace() { core::trace::set_switches(old_); }
    ScopedTrace(const ScopedTrace&) = delete;
    ScopedTrace& operator=(const ScopedTrace&) = delete;

private:
    core::TraceSwitches old_;
};

// The game log (QORV_OAM_LOG) on or off, from frame `from` on.
inline core::TraceSwitches game_log_trace(bool on, u64 from = 0) {
    core::TraceSwitches switches;
    switches.oam_log = on;
    switches.oam_log_from = from;
    return switches;
}

// The I/O write lines (ZOLVAK_TRACE_IOW) and the sound FIFO lines
// (ZOLVAK_TRACE_SDMA).
inline core::TraceSwitches io_trace(bool iow, bool sdma) {
    core::TraceSwitches switches;
    switches.iow = iow;
    switches.sdma = sdma;
    return switches;
}

}  // namespace zolvak::testing
