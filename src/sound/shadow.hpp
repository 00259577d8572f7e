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
// This is the declared form: records carry only what the core consults, and
// the operations do nothing. The voice rendering replaces the operation
// bodies and adds fields; the names and signatures stay.
#include <array>
#include <span>

#include "common/types.hpp"

namespace zolvak::sound {

// Read-only view of guest memory handed to every shadow operation.
struct HleMemView {
    std::span<const u8> rom;
    std::span<const u8> ewram;
    std::span<const u8> iwram;
};

// One 65,536 Hz stereo sample rendered by a shadow.
struct HleSample {
    float left = 0.0f;
    float right = 0.0f;
};

// Current outputs of the two Direct Sound FIFOs: A's signed byte in bits
// 0-7, B's in bits 8-15.
using FifoWord = u32;

struct Mp2kHle {
    std::array<u32, 4> pins{};
    bool active = true;
    bool engaged = false;
    u8 pin_count = 0;  // valid entries of `pins`

    void step(const HleMemView& view, u64 audio_time, u32 pin);
    HleSample render(const HleMemView& view, FifoWord fifo);
};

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
