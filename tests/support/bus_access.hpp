#pragma once
// What a test puts on a bus that only the running machine records: the
// audio a frame left for its consumer, and a finished frame.
#include "core/bus.hpp"

namespace zolvak::core {

struct BusTestAccess {
    static AudioOut& audio_out(Bus& bus) { return bus.audio_out_; }
    static bool& frame_ready(Bus& bus) { return bus.frame_ready_; }
};

}  // namespace zolvak::core
