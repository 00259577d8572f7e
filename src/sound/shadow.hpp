#pragma once
// High-level shadows of the cartridge's sound driver (MP2K, GAX and the
// game's in-house driver).
//
// The bus holds each shadow as an optional owned box (none at construction;
// the play session's engine arming installs them). The bus and the CPU step
// read only the fields below: whether the shadow may run (`active`), whether
// it is attached to the running driver (`engaged`) and its pins, guest code
// addresses with bit 0 set for Thumb. Shadows only read guest memory,
// through an HleMemView, and never change guest state. Emulation thread only.
//
// The MP2K shadow lives in mp2k.hpp (with the memory view every shadow
// reads through) and the trust check shared by all shadows in monitor.hpp.
// GAX and the in-house driver are still in their declared form: records carry
// only what the core consults, and the operations do nothing.
#include <array>

#include "common/types.hpp"
#include "sound/monitor.hpp"
#include "sound/mp2k.hpp"

namespace zolvak::sound {

struct GaxHle {
    u32 v1_pin = 0;             // first lineage: the single pin
    std::array<u32, 3> pins{};  // later lineage: mixer A, mixer B, commit
    bool later_lineage = false;
    bool active = true;
    bool engaged = false;

    void step(const HleMemView& view, u64 audio_time, u32 pin, u32 r0);
    HleSample render(const HleMemView& view, FifoWord fifo, u64 audio_time);
    void locate(const HleMemView& view);
};

struct RdrvHle {
    std::array<u32, 3> pins{};
    bool active = true;
    bool engaged = false;

    void step(const HleMemView& view, u64 audio_time, u32 pin);
    HleSample render(const HleMemView& view, FifoWord fifo, u64 audio_time);
    void locate(const HleMemView& view);
};

}  // namespace zolvak::sound
