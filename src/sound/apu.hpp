#pragma once
// The sound unit's tone and noise channels (two squares, wave, noise).
//
// The Apu is a plain record held by value in core::Bus and saved whole by
// save states, field by field in declaration order, so the order below is
// part of the state format. The bus calls `psg_write` after it has stored a
// byte of a tone-channel register (I/O 0x060-0x07F; at 0x070 after it has
// swapped the wave banks) and `psg_mix` once per audio sample; both run on
// the emulation thread only, never allocate and never fail.
//
// Timing is in CPU cycles (16,777,216 Hz). Length, envelope and sweep move
// only on the ticks of one shared 64 Hz sequencer (2^18 cycles), and a
// span's output is the time-weighted mean of each waveform over the span.
// The master enable (SOUNDCNT_X bit 7) is the bus's business: it silences
// its own mix, while the channels here keep running.
#include <array>
#include <cstddef>
#include <span>

#include "common/assert.hpp"
#include "common/types.hpp"
#include "core/io_regs.hpp"

namespace zolvak::sound {

// Cycles per tick of the 64 Hz length/envelope/sweep sequencer (2^18).
inline constexpr u32 kSequencerShift = 18;
inline constexpr u32 kSequencerPeriod = 1u << kSequencerShift;

// Step values of the four square duty patterns (12.5 %, 25 %, 50 %, 75 %).
inline constexpr std::array<std::array<s16, 8>, 4> kSquareDuty{{
    {-8, -8, -8, -8, -8, -8, -8, +8},
    {+8, -8, -8, -8, -8, -8, -8, +8},
    {+8, -8, -8, -8, -8, +8, +8, +8},
    {-8, +8, +8, +8, +8, +8, +8, -8},
}};

// One bank of wave RAM (32 four-bit samples).
using WaveBankView = std::span<const u8, core::kWaveBankSize>;

struct SquareChannel {
    bool on = false;
    u8 duty = 0;      // row of the duty table, 0-3
    u8 step = 0;      // step within the pattern, 0-7
    u32 counter = 0;  // cycles spent at the current step
    u32 freq = 0;     // 11-bit frequency value
    u8 volume = 0;    // envelope volume 0-15
    bool env_up = false;
    u8 env_period = 0;  // sequencer ticks per envelope step; 0 = no steps
    u32 env_accum = 0;
    u32 length = 0;  // length counter in 1/256 s units
    bool length_on = false;
    u8 sweep_shift = 0;  // sweep fields: first channel only
    bool sweep_down = false;
    u8 sweep_period = 0;
    u32 sweep_accum = 0;
};

struct Apu {
    // One square channel over a span of `cycles` in which `ticks` sequencer
    // ticks fall: length, envelope and sweep first, then the waveform. Gives
    // the channel's mean level times its volume, -120..+120.
    static s32 square_step(SquareChannel& ch, u32 cycles, u32 ticks);

    SquareChannel square1;
    SquareChannel square2;
    bool wave_on = false;
    u64 wave_pos = 0;      // sample index, used modulo 32 or 64
    u32 wave_counter = 0;  // cycles spent at the current wave sample
    u32 wave_freq = 0;
    u8 wave_volume = 0;  // 0 silent, 1 full, 2 half, 3 quarter, others three quarters
    bool wave_two_banks = false;
    bool noise_on = false;
    u16 lfsr = 0;  // 15-bit shift register; 0x7FFF on trigger
    u32 noise_counter = 0;
    u8 noise_volume = 0;
    bool noise_env_up = false;
    u8 noise_env_period = 0;
    u32 noise_env_accum = 0;
    u32 noise_period = 0;  // cycles per shift
    bool noise_short = false;
    u32 seq_accum = 0;  // always below kSequencerPeriod

    // SOUNDCNT_X bits 0-3: bit 0 square 1 ... bit 3 noise.
    u8 active_channels() const {
        return static_cast<u8>((square1.on ? 1u : 0u) | (square2.on ? 2u : 0u) |
                               (wave_on ? 4u : 0u) | (noise_on ? 8u : 0u));
    }
};

struct StereoSample {
    s16 left = 0;
    s16 right = 0;
};

// Side effect of one byte written to tone-channel register `offset`
// (0x060-0x07F); `io` already holds the new byte. Triggers read the other
// control byte of their channel from `io`.
void psg_write(Apu& apu, const core::IoRegs& io, u32 offset, u8 value);

// Advances the channels of an Apu whose channels are all off by `cycles`,
// as any number of `psg_mix` calls over the same cycles would: only the
// sequencer moves, and their samples are all 0.
// Inline: the bus asks it at every event of a silent game.
inline void psg_skip_silent(Apu& apu, u64 cycles) {
    ZOLVAK_ASSERT(apu.active_channels() == 0, "a playing channel skipped");
    apu.seq_accum = static_cast<u32>((apu.seq_accum + cycles) & (kSequencerPeriod - 1));
}

// Advances the channels by `cycles` (never 0; the bus passes 256) and
// returns one stereo sample of the tone channels alone, scaled by the PSG
// volume, enables and panning of SOUNDCNT_L/H (I/O 0x080-0x082): at most
// -7,808..+7,552 per side. `bank` is the wave RAM bank selected for
// playback, the one not mapped at 0x04000090; the 64-sample mode plays it
// first and then the mapped bank.
StereoSample psg_mix(Apu& apu, const core::IoRegs& io, WaveBankView bank, u32 cycles);

}  // namespace zolvak::sound
