#pragma once
// The console's switches as values. The commands and the play session read
// them from the environment once (`session::console_switches`) and hand them
// to the machine through `BootOptions`; nothing in the console reads the
// environment.
#include <optional>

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

// Every switch a machine is built with. Default: all variables absent.
struct Switches {
    RtcSwitches rtc;
};

}  // namespace zolvak::core
