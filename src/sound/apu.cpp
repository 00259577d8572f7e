#include "sound/apu.hpp"

#include <algorithm>
#include <limits>

namespace zolvak::sound {
namespace {

// The register bytes the channels react to, by what each holds.
using core::kIoSound1CntH;
using core::kIoSound1CntL;
using core::kIoSound1CntX;
using core::kIoSound2CntH;
using core::kIoSound2CntL;
using core::kIoSound3CntH;
using core::kIoSound3CntL;
using core::kIoSound3CntX;
using core::kIoSound4CntH;
using core::kIoSound4CntL;
inline constexpr u32 kSound1Envelope = kIoSound1CntH + 1;
inline constexpr u32 kSound1Control = kIoSound1CntX + 1;  // frequency bits 8-10, length, trigger
inline constexpr u32 kSound2Envelope = kIoSound2CntL + 1;
inline constexpr u32 kSound2Control = kIoSound2CntH + 1;
inline constexpr u32 kSound3Volume = kIoSound3CntH + 1;
inline constexpr u32 kSound3Control = kIoSound3CntX + 1;
inline constexpr u32 kSound4Envelope = kIoSound4CntL + 1;
inline constexpr u32 kSound4Control = kIoSound4CntH + 1;

inline constexpr u8 kTrigger = 1u << 7;
inline constexpr u8 kLengthEnable = 1u << 6;
inline constexpr u8 kFreqHighMask = 0x07;
inline constexpr u32 kFreqLowMask = 0x0FF;
inline constexpr u32 kFreqHighShift = 8;
inline constexpr u32 kFreqMax = 2047;

inline constexpr u8 kSweepShiftMask = 0x07;
inline constexpr u8 kSweepDown = 1u << 3;
inline constexpr u32 kSweepPeriodShift = 4;
inline constexpr u8 kSweepPeriodMask = 0x07;
// The sweep runs at 128 Hz: two steps of its accumulator per sequencer tick.
inline constexpr u32 kSweepStepsPerTick = 2;

inline constexpr u8 kLengthMask = 0x3F;
inline constexpr u32 kLengthFull = 64;
inline constexpr u32 kDutyShift = 6;
inline constexpr u8 kDutyRowMask = 3;
inline constexpr u8 kDutyStepMask = 7;
// The length counter counts 1/256 s but is clocked by the 64 Hz sequencer.
inline constexpr u32 kLengthPerTick = 4;

inline constexpr u32 kEnvVolumeShift = 4;
inline constexpr u8 kEnvUp = 1u << 3;
inline constexpr u8 kEnvPeriodMask = 0x07;
inline constexpr u8 kVolumeMax = 15;

inline constexpr u8 kWaveTwoBanks = 1u << 5;
inline constexpr u8 kWavePlay = 1u << 7;
inline constexpr u8 kWaveForceThreeQuarters = 1u << 7;
inline constexpr u32 kWaveVolumeShift = 5;
inline constexpr u8 kWaveVolumeMask = 0x03;
inline constexpr u8 kWaveThreeQuarters = 4;
inline constexpr u64 kWaveMaskOneBank = 31;
inline constexpr u64 kWaveMaskTwoBanks = 63;
inline constexpr u64 kWaveSamplesPerBank = 32;
inline constexpr s32 kWaveSampleScale = 16;
inline constexpr s32 kWaveSampleBias = 128;
inline constexpr u8 kNibbleMask = 0x0F;
inline constexpr u32 kHighNibbleShift = 4;

inline constexpr u8 kNoiseShort = 1u << 3;
inline constexpr u8 kNoiseRatioMask = 0x07;
inline constexpr u32 kNoiseShiftShift = 4;
inline constexpr u32 kNoiseBaseDivisor = 8;  // ratio 0 counts as one half
inline constexpr u32 kNoiseDivisorPerRatio = 16;
inline constexpr u32 kNoiseCyclesPerDivisor = 4;
inline constexpr u32 kNoiseMinPeriod = 8;
inline constexpr u16 kLfsrSeed = 0x7FFF;
inline constexpr u32 kLfsrTopBit = 14;
inline constexpr u32 kLfsrShortBit = 6;
inline constexpr s32 kNoiseLevel = 8;

inline constexpr u8 kMasterVolumeMask = 0x07;
inline constexpr u32 kLeftShift = 4;
inline constexpr u8 kPsgShareMask = 0x03;
// A side's sum times its master volume (1-8) is brought to eighths, then
// scaled so that four full channels fill most of the 16-bit mix.
inline constexpr s32 kMasterVolumeSteps = 8;
inline constexpr s32 kMixScale = 16;

// Per-cycle step periods: the square steps 8 times per tone period of
// 128 * (2048 - f) cycles, the wave reads a sample every 8 * (2048 - f).
inline constexpr u32 kSquareCyclesPerUnit = 16;
inline constexpr u32 kWaveCyclesPerUnit = 8;

// An 11-bit frequency with its low byte, or its bits 8-10, replaced.
u32 with_freq_low(u32 freq, u8 value) {
    return (freq & kFreqMax & ~kFreqLowMask) | value;
}
u32 with_freq_high(u32 freq, u8 value) {
    return (freq & kFreqLowMask) | (static_cast<u32>(value & kFreqHighMask) << kFreqHighShift);
}

u32 step_period(u32 freq, u32 cycles_per_unit) {
    return (kFreqMax + 1 - std::min(freq, kFreqMax)) * cycles_per_unit;
}

// Walks `cycles` through a waveform whose value changes every `period`
// cycles: `value()` gives the level of the current step, `advance()` moves
// to the next one when `counter` completes the step. Returns the sum of
// level × cycles over the span. A counter left at or past the period (a
// frequency raised mid-step, or a loaded state) completes its step at once.
template <class Value, class Advance>
s64 walk(u32& counter, u32 period, u32 cycles, Value value, Advance advance) {
    s64 sum = 0;
    u32 remaining = cycles;
    while (remaining > 0) {
        const u32 n = counter >= period ? 0 : std::min(remaining, period - counter);
        sum += s64{n} * value();
        counter += n;
        remaining -= n;
        if (counter >= period) {
            counter = 0;
            advance();
        }
    }
    return sum;
}

// Moves an envelope by the steps its accumulator completes. Each step moves
// the volume by one and saturates, so the steps can be taken at once.
void envelope_ticks(u8& volume, bool up, u8 period, u32& accum, u32 ticks) {
    if (period == 0) return;
    const u64 total = u64{accum} + ticks;
    const u64 steps = total / period;
    accum = static_cast<u32>(total % period);
    if (up) {
        if (volume < kVolumeMax)
            volume = static_cast<u8>(std::min<u64>(kVolumeMax, volume + steps));
    } else {
        volume = static_cast<u8>(volume > steps ? volume - steps : 0);
    }
}

// Frequency sweep. A step that changes nothing (the shift moved no bits, or
// the frequency is held at the top) would change nothing again, so the
// remaining steps are skipped; this keeps an arbitrary accumulator from a
// loaded state from looping for long.
void sweep_ticks(SquareChannel& ch, u32 ticks) {
    if (ch.sweep_period == 0 || ch.sweep_shift == 0) return;
    const u64 total = u64{ch.sweep_accum} + u64{ticks} * kSweepStepsPerTick;
    u64 steps = total / ch.sweep_period;
    ch.sweep_accum = static_cast<u32>(total % ch.sweep_period);
    u32 f = ch.freq;
    for (; steps > 0; --steps) {
        const u32 delta = f >> ch.sweep_shift;
        u32 next = 0;
        if (ch.sweep_down) {
            next = f - delta;
            if (next >= kFreqMax) ch.on = false;
        } else {
            next = f + delta;
            // Reaching the top exactly stops the channel too.
            if (next >= kFreqMax) {
                next = kFreqMax;
                ch.on = false;
            }
        }
        if (next == f) break;
        f = next;
    }
    ch.freq = f;
}

// Volume, direction and period from an envelope byte (SOUNDxCNT high byte).
// Returns whether the byte leaves the channel audible at all: volume 0 going
// down can never rise again.
bool load_envelope(u8 byte, u8& volume, bool& up, u8& period, u32& accum) {
    volume = static_cast<u8>(byte >> kEnvVolumeShift);
    up = (byte & kEnvUp) != 0;
    period = byte & kEnvPeriodMask;
    accum = 0;
    return volume != 0 || up;
}

bool load_square_envelope(SquareChannel& ch, u8 byte) {
    return load_envelope(byte, ch.volume, ch.env_up, ch.env_period, ch.env_accum);
}

void write_square(SquareChannel& ch, const core::IoRegs& io, u32 reg, u32 envelope_offset,
                  u8 value) {
    // `reg` counts the channel's bytes: 0 length/duty, 1 envelope, 2 frequency
    // low, 3 frequency high and control.
    switch (reg) {
        case 0:
            ch.duty = static_cast<u8>(value >> kDutyShift);
            ch.length = kLengthFull - (value & kLengthMask);
            return;
        case 1:
            if (!load_square_envelope(ch, value)) ch.on = false;
            return;
        case 2:
            ch.freq = with_freq_low(ch.freq, value);
            return;
        case 3:
            ch.freq = with_freq_high(ch.freq, value);
            ch.length_on = (value & kLengthEnable) != 0;
            if (value & kTrigger) {
                // Counter and sweep keep running through a trigger.
                ch.on = load_square_envelope(ch, io.byte(envelope_offset));
                ch.step = 0;
                if (ch.length == 0) ch.length = kLengthFull;
            }
            return;
        default:
            return;
    }
}

// The wave channel's mean level over the span, scaled by its volume code.
s32 wave_level(Apu& apu, const core::IoRegs& io, WaveBankView bank, u32 cycles) {
    if (!apu.wave_on || apu.wave_volume == 0) return 0;
    const u64 mask = apu.wave_two_banks ? kWaveMaskTwoBanks : kWaveMaskOneBank;
    const auto sample = [&]() -> s32 {
        const u64 index = apu.wave_pos & mask;
        const u64 byte_index = (index % kWaveSamplesPerBank) / 2;
        const u8 byte = index < kWaveSamplesPerBank ? bank[byte_index] : io.wave_ram()[byte_index];
        const u8 nibble = (index & 1) ? (byte & kNibbleMask) : (byte >> kHighNibbleShift);
        return kWaveSampleScale * nibble - kWaveSampleBias;
    };
    const s64 sum = walk(apu.wave_counter, step_period(apu.wave_freq, kWaveCyclesPerUnit), cycles,
                         sample, [&] { apu.wave_pos = (apu.wave_pos + 1) & mask; });
    const s32 w = static_cast<s32>(sum / cycles);
    switch (apu.wave_volume) {
        case 1:
            return w;
        case 2:
            return w / 2;
        case 3:
            return w / 4;
        default:
            return w * 3 / 4;
    }
}

// The noise channel's mean level over the span times its envelope volume.
s32 noise_level(Apu& apu, u32 cycles, u32 ticks) {
    if (!apu.noise_on) return 0;
    envelope_ticks(apu.noise_volume, apu.noise_env_up, apu.noise_env_period, apu.noise_env_accum,
                   ticks);
    const auto value = [&]() -> s32 { return (apu.lfsr & 1) ? -kNoiseLevel : kNoiseLevel; };
    const auto shift = [&] {
        const u16 b = (apu.lfsr ^ (apu.lfsr >> 1)) & 1;
        u16 next = static_cast<u16>((apu.lfsr >> 1) | (b << kLfsrTopBit));
        if (apu.noise_short) {
            next = static_cast<u16>((next & ~(1u << kLfsrShortBit)) | (b << kLfsrShortBit));
        }
        apu.lfsr = next;
    };
    const s64 sum =
        walk(apu.noise_counter, std::max(apu.noise_period, kNoiseMinPeriod), cycles, value, shift);
    return static_cast<s32>(sum / cycles) * apu.noise_volume;
}

s16 side_output(s32 sum, u8 master_volume, u32 shift) {
    const s32 x = sum * (master_volume + 1);
    const s32 out = ((x / kMasterVolumeSteps) * kMixScale) >> shift;
    // Only a state with out-of-range volumes could leave the 16-bit range.
    return static_cast<s16>(
        std::clamp<s32>(out, std::numeric_limits<s16>::min(), std::numeric_limits<s16>::max()));
}

}  // namespace

s32 Apu::square_step(SquareChannel& ch, u32 cycles, u32 ticks) {
    if (!ch.on) return 0;
    if (ch.length_on) {
        // A counter that ran out in the previous span silences this one.
        if (ch.length == 0) {
            ch.on = false;
            return 0;
        }
        const u64 used = u64{ticks} * kLengthPerTick;
        ch.length = ch.length > used ? static_cast<u32>(ch.length - used) : 0;
    }
    envelope_ticks(ch.volume, ch.env_up, ch.env_period, ch.env_accum, ticks);
    sweep_ticks(ch, ticks);
    const auto& pattern = kSquareDuty[ch.duty & kDutyRowMask];
    const s64 sum = walk(
        ch.counter, step_period(ch.freq, kSquareCyclesPerUnit), cycles,
        [&]() -> s32 { return pattern[ch.step & kDutyStepMask]; },
        [&] { ch.step = static_cast<u8>((ch.step + 1) & kDutyStepMask); });
    return static_cast<s32>(sum * ch.volume / cycles);
}

void psg_write(Apu& apu, const core::IoRegs& io, u32 offset, u8 value) {
    ZOLVAK_ASSERT(offset >= kIoSound1CntL && offset <= kIoSound4CntH + 3,
                  "not a tone-channel register");
    switch (offset) {
        case kIoSound1CntL:
            apu.square1.sweep_shift = value & kSweepShiftMask;
            apu.square1.sweep_down = (value & kSweepDown) != 0;
            apu.square1.sweep_period = (value >> kSweepPeriodShift) & kSweepPeriodMask;
            return;
        case kIoSound1CntH:
        case kSound1Envelope:
        case kIoSound1CntX:
        case kSound1Control:
            write_square(apu.square1, io, offset - kIoSound1CntH, kSound1Envelope, value);
            return;
        case kIoSound2CntL:
        case kSound2Envelope:
            write_square(apu.square2, io, offset - kIoSound2CntL, kSound2Envelope, value);
            return;
        case kIoSound2CntH:
        case kSound2Control:
            write_square(apu.square2, io, offset - kIoSound2CntH + 2, kSound2Envelope, value);
            return;
        case kIoSound3CntL:
            apu.wave_two_banks = (value & kWaveTwoBanks) != 0;
            if ((value & kWavePlay) == 0) apu.wave_on = false;
            return;
        case kSound3Volume:
            apu.wave_volume = (value & kWaveForceThreeQuarters)
                                  ? kWaveThreeQuarters
                                  : static_cast<u8>((value >> kWaveVolumeShift) & kWaveVolumeMask);
            return;
        case kIoSound3CntX:
            apu.wave_freq = with_freq_low(apu.wave_freq, value);
            return;
        case kSound3Control:
            apu.wave_freq = with_freq_high(apu.wave_freq, value);
            if ((value & kTrigger) && (io.byte(kIoSound3CntL) & kWavePlay)) {
                apu.wave_on = true;
                apu.wave_pos = 0;
            }
            return;
        case kSound4Envelope:
            // Unlike the squares, a silent envelope written here does not
            // stop a playing noise channel; only its trigger checks.
            load_envelope(value, apu.noise_volume, apu.noise_env_up, apu.noise_env_period,
                          apu.noise_env_accum);
            return;
        case kIoSound4CntH: {
            apu.noise_short = (value & kNoiseShort) != 0;
            const u32 ratio = value & kNoiseRatioMask;
            const u32 shift = value >> kNoiseShiftShift;
            const u32 base = ratio == 0 ? kNoiseBaseDivisor : kNoiseDivisorPerRatio * ratio;
            apu.noise_period = kNoiseCyclesPerDivisor * std::max(base << shift, kNoiseBaseDivisor);
            return;
        }
        case kSound4Control:
            if (value & kTrigger) {
                apu.lfsr = kLfsrSeed;
                apu.noise_on =
                    load_envelope(io.byte(kSound4Envelope), apu.noise_volume, apu.noise_env_up,
                                  apu.noise_env_period, apu.noise_env_accum);
            }
            return;
        default:
            // Wave and noise have no length counters; the wave bank select
            // is the bus's.
            return;
    }
}

StereoSample psg_mix(Apu& apu, const core::IoRegs& io, WaveBankView bank, u32 cycles) {
    ZOLVAK_ASSERT(cycles != 0, "an empty sample span");
    // Channels that are off neither move nor sound: their length, envelope
    // and sweep only step while they play.
    if (apu.active_channels() == 0) {
        psg_skip_silent(apu, cycles);
        return {};
    }
    const u64 t = u64{apu.seq_accum} + cycles;
    const u32 ticks = static_cast<u32>(t >> kSequencerShift);
    apu.seq_accum = static_cast<u32>(t & (kSequencerPeriod - 1));

    const s32 s1 = Apu::square_step(apu.square1, cycles, ticks);
    const s32 s2 = Apu::square_step(apu.square2, cycles, ticks);
    const s32 w = wave_level(apu, io, bank, cycles);
    const s32 n = noise_level(apu, cycles, ticks);

    const u16 soundcnt_l = io.soundcnt_l();
    const u8 enables = static_cast<u8>(soundcnt_l >> 8);
    const std::array<s32, 4> channels{s1, s2, w, n};
    s32 left = 0;
    s32 right = 0;
    for (u32 i = 0; i < channels.size(); ++i) {
        if (enables & (1u << (i + kLeftShift))) left += channels[i];
        if (enables & (1u << i)) right += channels[i];
    }
    const u8 volume = static_cast<u8>(soundcnt_l);
    // PSG share 0 = quarter, 1 = half, 2 and 3 = full.
    const u32 share = io.soundcnt_h() & kPsgShareMask;
    const u32 shift = share >= 2 ? 0 : 2 - share;
    return {side_output(left, (volume >> kLeftShift) & kMasterVolumeMask, shift),
            side_output(right, volume & kMasterVolumeMask, shift)};
}

}  // namespace zolvak::sound
