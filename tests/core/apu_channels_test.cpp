// The tone and noise channels on their own: register bytes in, samples out.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "sound/apu.hpp"

namespace zolvak::sound {
namespace {

constexpr u32 kSpan = 256;           // cycles per sample
constexpr u32 kSpansPerTick = 1024;  // samples per 64 Hz sequencer tick
constexpr u8 kFullShare = 0x02;      // SOUNDCNT_H: PSG at full volume
constexpr u8 kFullMasterVolume = 0x77;

// A sound unit with its I/O block. With both master volumes at 7 and the
// full PSG share, one side's output is exactly 16 × the sum of its channels.
struct Psg {
    Apu apu;
    std::array<u8, core::kIoSize> io{};
    std::array<u8, core::kWaveBankSize> bank{};

    explicit Psg(u8 enables) {
        io[0x80] = kFullMasterVolume;
        io[0x81] = enables;
        io[0x82] = kFullShare;
    }
    void write(u32 offset, u8 value) {
        io[offset] = value;
        psg_write(apu, core::IoRegs(io), offset, value);
    }
    // The frequency bytes of a channel whose low frequency byte is at `offset`.
    void write_freq(u32 offset, u32 freq, u8 control) {
        write(offset, static_cast<u8>(freq));
        write(offset + 1, static_cast<u8>(control | (freq >> 8)));
    }
    StereoSample mix() { return psg_mix(apu, core::IoRegs(io), bank, kSpan); }
    // The left channel sum of the next span.
    s32 level() { return mix().left / 16; }
    std::vector<s32> levels(std::size_t count) {
        std::vector<s32> out;
        for (std::size_t i = 0; i < count; ++i) out.push_back(level());
        return out;
    }
    void run(std::size_t spans) {
        for (std::size_t i = 0; i < spans; ++i) mix();
    }
};

constexpr u8 kTrigger = 0x80;
constexpr u8 kTriggerWithLength = 0xC0;
// Frequencies whose step lasts exactly one span: the square steps every
// 16 × (2048 - f) cycles, the wave every 8 × (2048 - f).
constexpr u32 kSquareStepPerSpan = 2032;
constexpr u32 kWaveStepPerSpan = 2016;

// Square 1 at volume 15, duty `duty`, triggered at `freq`.
Psg square1(u8 duty, u32 freq, u8 envelope = 0xF0) {
    Psg p(0x10);
    p.write(0x62, static_cast<u8>(duty << 6));
    p.write(0x63, envelope);
    p.write_freq(0x64, freq, kTrigger);
    return p;
}

// ---- squares ------------------------------------------------------------------

TEST(ApuSquare, DutyPatternsOneStepPerSpan) {
    // High (+8) and low (-8) steps of the 12.5 %, 25 %, 50 % and 75 % waves,
    // times volume 15, over two periods.
    const std::array<std::array<s32, 8>, 4> expected{{
        {-120, -120, -120, -120, -120, -120, -120, 120},
        {120, -120, -120, -120, -120, -120, -120, 120},
        {120, -120, -120, -120, -120, 120, 120, 120},
        {-120, 120, 120, 120, 120, 120, 120, -120},
    }};
    for (u8 duty = 0; duty < 4; ++duty) {
        SCOPED_TRACE(duty);
        Psg p = square1(duty, kSquareStepPerSpan);
        const std::vector<s32> got = p.levels(16);
        for (std::size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], expected[duty][i % 8]) << i;
    }
}

TEST(ApuSquare, SpanIsTheTimeWeightedMean) {
    struct Case {
        u32 freq;
        u8 duty;
        u8 envelope;
        std::array<s32, 2> levels;
    };
    const Case cases[] = {
        // 16-cycle steps: one span holds two whole periods, which cancel.
        {2047, 2, 0xF0, {0, 0}},
        // 48-cycle steps, duty 1 (+ - - - - - - +): five steps and 16 cycles
        // of the sixth, -1280 in all, × 15 / 256; then 32 + 4 × 48 + 32
        // cycles, -512 × 15 / 256.
        {2045, 1, 0xF0, {-75, -30}},
        {2045, 1, 0x70, {-35, -14}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.freq);
        Psg p = square1(c.duty, c.freq, c.envelope);
        EXPECT_EQ(p.level(), c.levels[0]);
        EXPECT_EQ(p.level(), c.levels[1]);
    }
}

TEST(ApuSquare, RetriggerRestartsThePatternButKeepsTheStepClock) {
    // 48-cycle steps, duty 1: the first span ends 16 cycles into step 5.
    Psg p = square1(1, 2045);
    EXPECT_EQ(p.level(), -75);
    p.write(0x65, kTrigger | (2045 >> 8));
    // Step 0 resumes with 16 of its 48 cycles spent: 32 high, four steps
    // low, 32 cycles of step 5 low: -1536 × 15 / 256.
    EXPECT_EQ(p.level(), -90);
}

TEST(ApuSquare, EnvelopeSteps) {
    struct Case {
        u8 envelope;  // SOUND1CNT_H high byte
        u32 ticks;
        u8 volume;
        bool on;
    };
    const Case cases[] = {
        {0x00, 0, 0, false},  // volume 0 going down: stopped at the trigger
        {0x08, 3, 0, true},   // volume 0 going up without steps keeps playing, silent
        {0x09, 5, 5, true},   // up one step per tick
        {0x09, 20, 15, true}, {0xF3, 5, 14, true},  // down one step per three ticks
        {0xF3, 6, 13, true},  {0x2A, 7, 5, true},   // up one step per two ticks
        {0x31, 10, 0, true},  // an envelope that reaches 0 does not stop the channel
        {0xA0, 9, 10, true},  // period 0: no steps
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << int{c.envelope} << " ticks " << c.ticks);
        Psg p = square1(2, kSquareStepPerSpan, c.envelope);
        p.run(c.ticks * kSpansPerTick);
        EXPECT_EQ(p.apu.square1.volume, c.volume);
        EXPECT_EQ(p.apu.square1.on, c.on);
        EXPECT_EQ(p.apu.active_channels() & 1, c.on ? 1 : 0);
    }
}

TEST(ApuSquare, EnvelopeStepHoldsForItsWholeSpan) {
    Psg p = square1(2, kSquareStepPerSpan, 0x09);
    const std::vector<s32> got = p.levels(kSpansPerTick + 1);
    EXPECT_EQ(got[kSpansPerTick - 2], 0);  // still volume 0
    EXPECT_EQ(got[kSpansPerTick - 1], 8);  // the tick's span: step 7 (+8) at volume 1
    EXPECT_EQ(got[kSpansPerTick], 8);      // step 0 (+8)
}

TEST(ApuSquare, EnvelopeWritesWhilePlaying) {
    Psg p = square1(2, kSquareStepPerSpan);
    p.write(0x63, 0x08);  // volume 0 going up: keeps playing
    EXPECT_TRUE(p.apu.square1.on);
    EXPECT_EQ(p.level(), 0);
    p.write(0x63, 0x00);  // volume 0 going down: stops at once
    EXPECT_FALSE(p.apu.square1.on);
    p.write(0x63, 0xF0);  // a louder envelope alone starts nothing
    EXPECT_EQ(p.level(), 0);
    EXPECT_FALSE(p.apu.square1.on);
}

TEST(ApuSquare, Sweep) {
    struct Case {
        u8 sweep;  // SOUND1CNT_L: shift bits 0-2, down bit 3, period bits 4-6
        u32 freq;
        u32 ticks;
        u32 expected_freq;
        bool on;
    };
    const Case cases[] = {
        {0x12, 100, 1, 156, true},     // period 1/128 s: two steps a tick, 100 → 125 → 156
        {0x1B, 1000, 1, 766, true},    // down: 1000 → 875 → 766
        {0x11, 1000, 1, 2047, false},  // 1000 → 1500 → 2250: held at the top and stopped
        {0x21, 1365, 1, 2047, false},  // 1365 + 682 reaches 2047 exactly: stopped too
        {0x21, 1364, 1, 2046, true},  {0x21, 1364, 2, 2047, false},
        {0x71, 100, 3, 100, true},  // period 7: six half-ticks are not enough
        {0x71, 100, 4, 150, true},    {0x10, 1000, 3, 1000, true},  // shift 0: no sweep
        {0x03, 1000, 3, 1000, true},                                // period 0: no sweep
        {0x1F, 100, 2, 100, true},                                  // down by 100 >> 7 = 0
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << int{c.sweep} << std::dec << " f=" << c.freq
                                        << " ticks " << c.ticks);
        Psg p(0x10);
        p.write(0x60, c.sweep);
        p.write(0x63, 0xF0);
        p.write_freq(0x64, c.freq, kTrigger);
        p.run(kSpansPerTick - 1);
        EXPECT_EQ(p.apu.square1.freq, c.freq) << "no tick yet";
        p.run(c.ticks * kSpansPerTick - (kSpansPerTick - 1));
        EXPECT_EQ(p.apu.square1.freq, c.expected_freq);
        EXPECT_EQ(p.apu.square1.on, c.on);
    }
}

TEST(ApuSquare, SecondSquareNeverSweeps) {
    Psg p(0x20);
    p.write(0x60, 0x11);  // the first channel's sweep register
    p.write(0x69, 0xF0);
    p.write_freq(0x6C, 1000, kTrigger);
    p.run(4 * kSpansPerTick);
    EXPECT_EQ(p.apu.square2.freq, 1000u);
    EXPECT_EQ(p.apu.active_channels(), 2);
}

TEST(ApuSquare, LengthExpiry) {
    struct Case {
        u8 length_byte;  // SOUND2CNT_L low: length bits 0-5
        u8 control;      // trigger, with or without the length enable
        u32 spans_on;    // spans that still sound; the next one is silent
    };
    const Case cases[] = {
        {0x3F, kTriggerWithLength, kSpansPerTick},       // 64 - 63 = 1: gone after the first tick
        {0x3B, kTriggerWithLength, 2 * kSpansPerTick},   // 5: two ticks of 4
        {0x00, kTriggerWithLength, 16 * kSpansPerTick},  // 64: sixteen ticks
        {0x3F, kTrigger, 20 * kSpansPerTick},            // length disabled: never ends
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << int{c.length_byte} << " " << int{c.control});
        Psg p(0x20);
        p.write(0x68, static_cast<u8>(0x80 | c.length_byte));  // duty 2
        p.write(0x69, 0xF0);
        p.write_freq(0x6C, kSquareStepPerSpan, c.control);
        p.run(c.spans_on - 1);
        EXPECT_NE(p.level(), 0) << "the last span that sounds";
        EXPECT_EQ(p.apu.active_channels(), 2);
        if (c.control == kTrigger) continue;
        EXPECT_EQ(p.apu.square2.length, 0u);
        EXPECT_EQ(p.level(), 0);
        EXPECT_EQ(p.apu.active_channels(), 0);
    }
}

TEST(ApuSquare, TriggerAfterExpiryReloadsTheFullLength) {
    Psg p(0x20);
    p.write(0x68, 0xBF);  // length 1
    p.write(0x69, 0xF0);
    p.write_freq(0x6C, kSquareStepPerSpan, kTriggerWithLength);
    p.run(kSpansPerTick + 1);
    ASSERT_FALSE(p.apu.square2.on);
    p.write(0x6D, kTriggerWithLength | (kSquareStepPerSpan >> 8));
    EXPECT_EQ(p.apu.square2.length, 64u);
    EXPECT_EQ(p.apu.square2.step, 0);
    p.run(15 * kSpansPerTick);
    EXPECT_TRUE(p.apu.square2.on);
    p.run(kSpansPerTick);
    EXPECT_FALSE(p.apu.square2.on);
}

// ---- wave -----------------------------------------------------------------------

// Wave channel playing at one sample per span, full volume, both sides.
Psg wave(u8 select) {
    Psg p(0x40);
    for (u32 i = 0; i < core::kWaveBankSize; ++i) {
        // Playback bank nibbles 0, 1, ... 15, 0, 1 ...; mapped bank 15, 14 ... 0, 15 ...
        p.bank[i] = static_cast<u8>(((2 * i) % 16) << 4 | ((2 * i + 1) % 16));
        p.io[0x90 + i] = static_cast<u8>((15 - (2 * i) % 16) << 4 | (14 - (2 * i) % 16));
    }
    p.write(0x70, select);
    p.write(0x73, 0x20);
    p.write_freq(0x74, kWaveStepPerSpan, kTrigger);
    return p;
}

s32 wave_value(u32 nibble) {
    return 16 * static_cast<s32>(nibble) - 128;
}

TEST(ApuWave, OneBankPlaysThePlaybackBankOnly) {
    Psg p = wave(0x80);
    const std::vector<s32> got = p.levels(70);
    for (u32 i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], wave_value(i % 16)) << i;
}

TEST(ApuWave, TwoBanksPlaySixtyFourSamples) {
    Psg p = wave(0xA0);
    const std::vector<s32> got = p.levels(130);
    for (u32 i = 0; i < got.size(); ++i) {
        const u32 pos = i % 64;
        EXPECT_EQ(got[i], wave_value(pos < 32 ? pos % 16 : 15 - pos % 16)) << i;
    }
}

TEST(ApuWave, VolumeCodes) {
    struct Case {
        u8 volume_byte;             // SOUND3CNT_H high byte
        std::array<s32, 3> levels;  // for nibbles 0, 7 and 15
    };
    const Case cases[] = {
        {0x20, {-128, -16, 112}}, {0x40, {-64, -8, 56}},
        {0x60, {-32, -4, 28}},    {0x80, {-96, -12, 84}},  // bit 7 forces three quarters
        {0xE0, {-96, -12, 84}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int{c.volume_byte});
        const std::array<u8, 3> nibbles{0, 7, 15};
        for (std::size_t n = 0; n < nibbles.size(); ++n) {
            Psg p = wave(0x80);
            p.bank.fill(static_cast<u8>(nibbles[n] * 0x11));
            p.write(0x73, c.volume_byte);
            EXPECT_EQ(p.level(), c.levels[n]) << int{nibbles[n]};
        }
    }
}

TEST(ApuWave, MutedChannelHoldsItsPosition) {
    Psg p = wave(0x80);
    EXPECT_EQ(p.levels(3), (std::vector<s32>{wave_value(0), wave_value(1), wave_value(2)}));
    p.write(0x73, 0x00);
    EXPECT_EQ(p.levels(5), std::vector<s32>(5, 0));
    EXPECT_TRUE(p.apu.wave_on);
    p.write(0x73, 0x20);
    EXPECT_EQ(p.level(), wave_value(3));
    p.write(0x75, kTrigger | (kWaveStepPerSpan >> 8));  // a trigger starts over
    EXPECT_EQ(p.level(), wave_value(0));
}

TEST(ApuWave, StartAndStop) {
    Psg p(0x40);
    p.bank.fill(0xFF);
    p.write(0x73, 0x20);
    p.write_freq(0x74, kWaveStepPerSpan, kTrigger);  // playback not enabled in SOUND3CNT_L
    EXPECT_FALSE(p.apu.wave_on);
    p.write(0x70, 0x80);  // enabling alone starts nothing
    EXPECT_FALSE(p.apu.wave_on);
    p.write(0x75, kTrigger | (kWaveStepPerSpan >> 8));
    EXPECT_TRUE(p.apu.wave_on);
    EXPECT_EQ(p.apu.active_channels(), 4);
    EXPECT_EQ(p.level(), 112);
    p.write(0x70, 0x00);
    EXPECT_FALSE(p.apu.wave_on);
    EXPECT_EQ(p.level(), 0);
}

// ---- noise ----------------------------------------------------------------------

TEST(ApuNoise, PeriodFromTheDivider) {
    struct Case {
        u8 divider;  // SOUND4CNT_H low: ratio bits 0-2, width bit 3, shift bits 4-7
        u32 period;
        bool short_mode;
    };
    const Case cases[] = {
        {0x00, 32, false},  {0x08, 32, true},   {0x01, 64, false},       {0x10, 64, false},
        {0x23, 768, false}, {0x04, 256, false}, {0xF7, 14680064, false}, {0xF0, 32 << 15, false},
    };
    for (const Case& c : cases) {
        Psg p(0x80);
        p.write(0x7C, c.divider);
        EXPECT_EQ(p.apu.noise_period, c.period) << int{c.divider};
        EXPECT_EQ(p.apu.noise_short, c.short_mode);
    }
}

// Noise at volume 15 shifting once per span (ratio 4, shift 0).
Psg noise(bool short_mode) {
    Psg p(0x80);
    p.write(0x79, 0xF0);
    p.write(0x7C, short_mode ? 0x0C : 0x04);
    p.write(0x7D, kTrigger);
    return p;
}

TEST(ApuNoise, ShiftRegisterSequences) {
    struct Case {
        bool short_mode;
        std::vector<u16> registers;  // after each shift, from 0x7FFF
    };
    const Case cases[] = {
        // 15-bit: bit 0 XOR bit 1 enters at bit 14. Ones drain out for 15
        // shifts, then the first feedback bit travels down.
        {false,
         {0x3FFF, 0x1FFF, 0x0FFF, 0x07FF, 0x03FF, 0x01FF, 0x00FF, 0x007F, 0x003F, 0x001F, 0x000F,
          0x0007, 0x0003, 0x0001, 0x4000, 0x2000, 0x1000, 0x0800, 0x0400, 0x0200, 0x0100, 0x0080,
          0x0040, 0x0020, 0x0010, 0x0008, 0x0004, 0x0002, 0x4001, 0x6000, 0x3000}},
        // 7-bit: the same bit also replaces bit 6.
        {true, {0x3FBF, 0x1F9F, 0x0F8F, 0x0787, 0x0383, 0x0181, 0x40C0, 0x2020, 0x1010, 0x0808}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.short_mode);
        Psg p = noise(c.short_mode);
        u16 before = p.apu.lfsr;
        ASSERT_EQ(before, 0x7FFF);
        for (std::size_t i = 0; i < c.registers.size(); ++i) {
            // A span plays the register as it stood: bit 0 clear is high.
            EXPECT_EQ(p.level(), (before & 1) ? -120 : 120) << i;
            EXPECT_EQ(p.apu.lfsr, c.registers[i]) << i;
            before = p.apu.lfsr;
        }
    }
}

TEST(ApuNoise, SequencesHaveFullLength) {
    struct Case {
        bool short_mode;
        u32 period;
    };
    for (const Case c : {Case{false, 32767}, Case{true, 127}}) {
        SCOPED_TRACE(c.short_mode);
        Psg p = noise(c.short_mode);
        std::vector<u8> bits;
        for (u32 i = 0; i < 2 * c.period; ++i) {
            bits.push_back(p.apu.lfsr & 1);
            p.mix();
        }
        // One period holds every non-zero state once: (period + 1) / 2 ones.
        u32 ones = 0;
        for (u32 i = 0; i < c.period; ++i) ones += bits[i];
        EXPECT_EQ(ones, (c.period + 1) / 2);
        for (u32 i = 0; i < c.period; ++i) ASSERT_EQ(bits[i], bits[i + c.period]) << i;
        // And no proper divisor of the period repeats it.
        for (u32 d = 1; d < c.period; ++d) {
            if (c.period % d != 0) continue;
            bool repeats = true;
            for (u32 i = 0; i + d < c.period && repeats; ++i) repeats = bits[i] == bits[i + d];
            EXPECT_FALSE(repeats) << d;
        }
    }
}

TEST(ApuNoise, SpanIsTheTimeWeightedMean) {
    Psg p(0x80);
    p.write(0x79, 0xF0);
    p.write(0x7C, 0x00);  // a shift every 32 cycles: eight per span
    p.write(0x7D, kTrigger);
    EXPECT_EQ(p.level(), -120);  // registers 0-7 all end in 1
    // Registers 8-14 end in 1 and register 15 (0x4000) in 0: (-7 + 1) × 8 × 32
    // / 256 = -6, then × 15.
    EXPECT_EQ(p.level(), -90);
}

TEST(ApuNoise, EnvelopeAndTrigger) {
    Psg p = noise(false);
    p.write(0x79, 0x00);  // a silent envelope does not stop a playing channel
    EXPECT_TRUE(p.apu.noise_on);
    EXPECT_EQ(p.level(), 0);
    p.write(0x7D, kTrigger);  // but a trigger with it does
    EXPECT_FALSE(p.apu.noise_on);
    EXPECT_EQ(p.apu.active_channels(), 0);

    p.write(0x79, 0x0A);  // volume 0 going up, a step every two ticks
    p.write(0x7D, kTrigger);
    EXPECT_TRUE(p.apu.noise_on);
    EXPECT_EQ(p.apu.active_channels(), 8);
    p.run(4 * kSpansPerTick);
    EXPECT_EQ(p.apu.noise_volume, 2);
    p.write(0x7D, 0x00);  // no trigger bit: nothing happens
    EXPECT_EQ(p.apu.noise_volume, 2);
}

// ---- mixing -----------------------------------------------------------------------

TEST(ApuMix, VolumesEnablesAndPanning) {
    // Square 1 +8 × 15, square 2 -8 × 7, wave nibble 7 at a quarter (-4),
    // noise -8 × 1.
    auto setup = [](u8 enables, u8 master, u8 share) {
        Psg p(enables);
        p.io[0x80] = master;
        p.io[0x82] = share;
        p.write(0x62, 0x40);  // duty 1 starts high
        p.write(0x63, 0xF0);
        p.write_freq(0x64, 0, kTrigger);
        p.write(0x68, 0x00);  // duty 0 starts low
        p.write(0x69, 0x70);
        p.write_freq(0x6C, 0, kTrigger);
        p.bank.fill(0x77);
        p.write(0x70, 0x80);
        p.write(0x73, 0x60);
        p.write_freq(0x74, 0, kTrigger);
        p.write(0x79, 0x10);
        p.write(0x7C, 0xF7);
        p.write(0x7D, kTrigger);
        return p;
    };
    struct Case {
        const char* name;
        u8 enables;  // SOUNDCNT_L high: right bits 0-3, left bits 4-7
        u8 master;   // SOUNDCNT_L low: right bits 0-2, left bits 4-6
        u8 share;    // SOUNDCNT_H low bits 0-1
        s16 left;
        s16 right;
    };
    const Case cases[] = {
        {"square1_both", 0x11, 0x77, 2, 1920, 1920},
        {"square2_left_square1_right", 0x21, 0x70, 2, -896, 240},
        {"all_four", 0xFF, 0x77, 2, 832, 832},
        {"quarter_share", 0xFF, 0x77, 0, 208, 208},
        {"half_share", 0xFF, 0x77, 1, 416, 416},
        {"share_3_is_full", 0xFF, 0x77, 3, 832, 832},
        {"separate_master_volumes", 0x11, 0x30, 2, 960, 240},
        {"right_only", 0x01, 0x77, 2, 0, 1920},
        {"none", 0x00, 0x77, 2, 0, 0},
        // -12 × 1 / 8 truncates to -1 before the × 16.
        {"truncates_toward_zero", 0xCC, 0x00, 2, -16, -16},
        {"wave_and_noise_quarter", 0xCC, 0x77, 0, -48, -48},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Psg p = setup(c.enables, c.master, c.share);
        const StereoSample s = p.mix();
        EXPECT_EQ(s.left, c.left);
        EXPECT_EQ(s.right, c.right);
    }
}

TEST(ApuMix, FullScaleLimits) {
    // Every channel at its extreme: squares ±120, wave +112 / -128, noise ±120.
    for (const bool high : {true, false}) {
        Psg p(0xFF);
        p.write(0x62, high ? 0x40 : 0x00);
        p.write(0x63, 0xF0);
        p.write_freq(0x64, 0, kTrigger);
        p.write(0x68, high ? 0x40 : 0x00);
        p.write(0x69, 0xF0);
        p.write_freq(0x6C, 0, kTrigger);
        p.bank.fill(high ? 0xFF : 0x00);
        p.write(0x70, 0x80);
        p.write(0x73, 0x20);
        p.write_freq(0x74, 0, kTrigger);
        p.write(0x79, 0xF0);
        p.write(0x7C, 0xF7);
        p.write(0x7D, kTrigger);
        if (high) p.apu.lfsr = 0x7FFE;
        const StereoSample s = p.mix();
        EXPECT_EQ(s.left, high ? 7552 : -7808);
        EXPECT_EQ(s.right, s.left);
    }
}

TEST(ApuMix, SequencerRunsWithEveryChannelOff) {
    Psg p(0xFF);
    for (u32 i = 0; i < kSpansPerTick + 3; ++i) {
        const StereoSample s = p.mix();
        EXPECT_EQ(s.left, 0);
        EXPECT_EQ(s.right, 0);
    }
    EXPECT_EQ(p.apu.seq_accum, 3 * kSpan);
}

}  // namespace
}  // namespace zolvak::sound
