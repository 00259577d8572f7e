// The MP2K shadow: reading the driver's SoundInfo and channel records,
// envelopes, wave loading, rendering, and the shadow driven by its pin
// through the interpreter's step.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "core/machine.hpp"
#include "core/shadow_guest.hpp"
#include "sound/arming.hpp"
#include "sound/engine.hpp"
#include "sound/shadow.hpp"

namespace zolvak::sound {
namespace {

// ---- a synthetic guest: image, EWRAM and IWRAM laid out as the driver does

constexpr u32 kInfoPointer = 0x03007FF0;
// Address of the SoundInfo the helpers build in IWRAM. write_info stores it at kInfoPointer, and
// the shadow finds it there. Channel records follow at kInfo + 0x50.
constexpr u32 kInfo = 0x03003000;  // SoundInfo
constexpr u32 kWaves = 0x08001000;
// Output rate written into SoundInfo. The tests expect a rate_ratio of 65536 / kRate, and an
// increment of kRate / 65536 for fixed-pitch voices.
constexpr u32 kRate = 13379;

using zolvak::testing::Guest;

// What the driver keeps in one channel record.
struct Channel {
    u8 status = 0;
    u8 type = 0;
    u8 right = 255;
    u8 left = 128;
    u8 attack = 0;
    u8 decay = 0;
    u8 sustain = 0;
    u8 release = 0;
    u8 envelope = 0;
    u8 echo_level = 0;
    u8 echo_length = 0;
    u32 count = 0;
    // The step turns 0x10000 into an increment of 1.0, and 0x8000 into 0.5 (see
    // SoundInfoSetsTheDriverParameters).
    u32 frequency = 0x10000;  // one sample per output sample
    u32 wave = kWaves;
};

// Records are 64 bytes apart starting at kInfo + 0x50. For example, index 0 is at 0x03003050 and
// index 11 is at 0x03003310. This assumes the SoundInfo sits at kInfo, so tests that move it
// compute addresses themselves.
u32 channel_address(std::size_t index) {
    return kInfo + 0x50 + 64 * static_cast<u32>(index);
}

// Writes only the offsets listed here. Bytes between them keep whatever the guest already held.
void write_channel(Guest& g, std::size_t index, const Channel& c) {
    const u32 a = channel_address(index);
    g.put8(a + 0x00, c.status);
    g.put8(a + 0x01, c.type);
    g.put8(a + 0x02, c.right);
    g.put8(a + 0x03, c.left);
    g.put8(a + 0x04, c.attack);
    g.put8(a + 0x05, c.decay);
    g.put8(a + 0x06, c.sustain);
    g.put8(a + 0x07, c.release);
    g.put8(a + 0x09, c.envelope);
    g.put8(a + 0x0C, c.echo_level);
    g.put8(a + 0x0D, c.echo_length);
    g.put32(a + 0x18, c.count);
    g.put32(a + 0x20, c.frequency);
    g.put32(a + 0x24, c.wave);
}

// Defaults give a fully valid SoundInfo: 12 channels, master volume 15, DMA period 7, rate kRate.
// UnusableSoundInfoCountsStaleAndKeepsTheVoices breaks one piece at a time.
struct Info {
    u32 address = kInfo;
    u8 reverb = 0;
    u8 channels = 12;
    u8 master = 15;
    u8 dma_period = 7;
    u32 rate = kRate;
};

// Writes the pointer first, so a SoundInfo placed elsewhere is still found. The word at +0x10 and
// the rate at +0x14 must both be nonzero, or the step counts the hit as stale.
void write_info(Guest& g, const Info& i) {
    g.put32(kInfoPointer, i.address);
    const u32 a = i.address;
    g.put32(a, 0x68736D54);  // "Tmsh"
    g.put8(a + 0x05, i.reverb);
    g.put8(a + 0x06, i.channels);
    g.put8(a + 0x07, i.master);
    g.put8(a + 0x0B, i.dma_period);
    g.put32(a + 0x10, 1);
    g.put32(a + 0x14, i.rate);
}

// A wave header and its samples.
void write_wave(Guest& g, u32 header, const std::vector<s8>& samples, u32 loop_start,
                bool looping) {
    // Bit 6 of the type byte marks a looping wave. StartOffsetModeAndLoopFlag shows 0xC0 loops
    // while 0x3F does not.
    g.put8(header + 3, looping ? 0x40 : 0x00);
    g.put32(header + 8, loop_start);
    // Header layout: loop start at +8, sample count at +12, samples from +16. The shadow's
    // wave_addr is therefore header + 16.
    g.put32(header + 12, static_cast<u32>(samples.size()));
    for (std::size_t k = 0; k < samples.size(); ++k) {
        g.put8(header + 16 + static_cast<u32>(k), static_cast<u8>(samples[k]));
    }
}

// Sample k is k * step cut to 8 bits. For example, n = 8 and step = 10 gives 0, 10, …, 70, and
// steps that pass 127 wrap.
std::vector<s8> ramp_wave(std::size_t n, int step) {
    std::vector<s8> w(n);
    for (std::size_t k = 0; k < n; ++k) w[k] = static_cast<s8>(static_cast<int>(k) * step);
    return w;
}

// The driver's volume for a level: its integer steps, as a fraction of 256.
float driver_volume(u32 level, u32 master, u32 pan) {
    // Integer steps as the driver takes them. For level 255, master 15, pan 255: 255 * 16 >> 4 =
    // 255, then 255 * 255 >> 8 = 254, giving 254/256. Pan 128 gives 127/256. With master 11 and
    // pan 255: 255 * 12 >> 4 = 191, then 191 * 255 >> 8 = 190.
    return static_cast<float>((pan * ((level * (master + 1)) >> 4)) >> 8) / 256.0f;
}

// Time passed to step. A first step at this time gives frame_len = kHitTime / 256 = 3906, so
// frames are measured in 256-unit output samples.
constexpr u64 kHitTime = 1'000'000;

// ---- reading the driver's state at a pin ----------------------------------

TEST(Mp2kStep, EnvelopesFollowTheDriversPhases) {
    // Each case gives a channel record, whether the voice stays on, and the envelope levels the
    // step should derive for this frame (now) and the next driver frame (next).
    struct Case {
        const char* name;
        Channel ch;
        bool on;
        u32 now;
        u32 next;
    };
    // Worked levels. Attack adds to the level and caps at 255 (100 → 200, 200 + 200 → 255). Decay
    // multiplies by decay/256 down to sustain (200 * 128 >> 8 = 100, then 50). Release does the
    // same toward zero (10 * 200 >> 8 = 7, then 5). A result of zero ends the voice unless
    // echo_level holds it up. Status 0xC0 ends at once. An echo with one step left ends. A
    // tone-type channel is never voiced here.
    const Case cases[] = {
        {"start, attack 255",
         {.status = 0x80, .attack = 255, .decay = 200, .sustain = 100},
         true,
         255,
         199},
        {"start, attack 100", {.status = 0x80, .attack = 100}, true, 100, 200},
        {"start, attack 200", {.status = 0x80, .attack = 200}, true, 200, 255},
        {"start and stop", {.status = 0xC0, .attack = 100}, false, 0, 0},
        {"echo", {.status = 0x04, .envelope = 30, .echo_length = 5}, true, 30, 30},
        {"echo ending", {.status = 0x04, .envelope = 30, .echo_length = 1}, false, 0, 0},
        {"release to echo",
         {.status = 0x40, .release = 200, .envelope = 10, .echo_level = 20},
         true,
         20,
         20},
        {"release", {.status = 0x40, .release = 200, .envelope = 10}, true, 7, 5},
        {"release ends", {.status = 0x40, .release = 200, .envelope = 1}, false, 0, 0},
        {"decay", {.status = 0x02, .decay = 128, .sustain = 50, .envelope = 200}, true, 100, 50},
        {"decay to sustain",
         {.status = 0x02, .decay = 128, .sustain = 50, .envelope = 80},
         true,
         50,
         50},
        {"decay to nothing", {.status = 0x02, .decay = 128, .envelope = 1}, false, 0, 0},
        {"decay to echo",
         {.status = 0x02, .decay = 128, .envelope = 1, .echo_level = 9},
         true,
         9,
         9},
        {"attack", {.status = 0x03, .attack = 100, .envelope = 100}, true, 200, 255},
        {"attack peaks",
         {.status = 0x03, .attack = 100, .decay = 200, .sustain = 100, .envelope = 200},
         true,
         255,
         199},
        {"sustain", {.status = 0x01, .envelope = 77}, true, 77, 77},
        {"idle", {.status = 0x00, .envelope = 77}, false, 0, 0},
        {"tone channel", {.status = 0x01, .type = 0x01, .envelope = 77}, false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Guest g;
        write_info(g, {.master = 11});
        write_wave(g, kWaves, ramp_wave(100, 1), 0, false);
        write_channel(g, 0, c.ch);
        Mp2kHle s;
        // Starting from the opposite of the expected state proves the step writes `on` in both
        // directions, rather than leaving a stale value.
        s.voices[0].on = !c.on;  // the step must set it either way
        s.step(g.view(), kHitTime, 0);
        const Mp2kVoice& v = s.voices[0];
        EXPECT_EQ(v.on, c.on);
        EXPECT_EQ(s.bad_waves, 0u);
        // Levels are checked only for voices that stay on. Master 11 makes every expected volume
        // differ from the default master's.
        if (!c.on) continue;
        EXPECT_EQ(v.vol_now[0], driver_volume(c.now, 11, 255));
        EXPECT_EQ(v.vol_now[1], driver_volume(c.now, 11, 128));
        EXPECT_EQ(v.vol_next[0], driver_volume(c.next, 11, 255));
        EXPECT_EQ(v.vol_next[1], driver_volume(c.next, 11, 128));
        // The default frequency 0x10000 plays one wave sample per output sample.
        EXPECT_EQ(v.inc, 1.0);
    }
}

TEST(Mp2kStep, SoundInfoSetsTheDriverParameters) {
    struct Case {
        Info info;
        std::size_t voices_on;
        u8 dma_period;
    };
    // Worked parameters. The reverb byte is masked to 0x7F (0xC5 → 0x45). A channel count of 0
    // still voices one channel, and 20 is capped at the 12 voices. A DMA period of 0 becomes 1,
    // and 20 is capped at 16.
    const Case cases[] = {
        {{.reverb = 0xC5, .channels = 0, .dma_period = 0}, 1, 1},
        {{.channels = 5, .dma_period = 9}, 5, 9},
        {{.channels = 20, .dma_period = 20}, 12, 16},
        {{.address = 0x02000100, .channels = 12, .rate = 10512}, 12, 7},
        // The third record runs past the end of IWRAM: that voice stays off
        // (the later ones wrap into the start of IWRAM, as on the console).
        {{.address = 0x03007F10}, 11, 7},
    };
    for (const Case& c : cases) {
        Guest g;
        write_info(g, c.info);
        for (std::size_t j = 0; j < kMp2kChannels; ++j) {
            // Computed from the case's own address, since channel_address assumes kInfo.
            const u32 a = c.info.address + 0x50 + 64 * static_cast<u32>(j);
            g.put8(a, 0x01);  // sustaining
            g.put8(a + 0x09, 100);
            // Frequency 0x8000 makes every voiced channel's increment 0.5, which the final check
            // reads from voice 0.
            g.put32(a + 0x20, 0x8000);
        }
        Mp2kHle s;
        s.step(g.view(), kHitTime, 0);
        EXPECT_TRUE(s.engaged);
        EXPECT_EQ(s.stale, 0u);
        const auto on = std::count_if(s.voices.begin(), s.voices.end(),
                                      [](const Mp2kVoice& v) { return v.on; });
        EXPECT_EQ(static_cast<std::size_t>(on), c.voices_on);
        EXPECT_EQ(s.reverb, c.info.reverb & 0x7F);
        EXPECT_EQ(s.dma_period, c.dma_period);
        EXPECT_EQ(s.rate_ratio, 65536.0 / c.info.rate);
        EXPECT_EQ(s.voices[0].inc, 0.5);
    }
}

TEST(Mp2kStep, FixedPitchPlaysAtTheDriverRate) {
    Guest g;
    write_info(g, {});
    write_wave(g, kWaves, ramp_wave(100, 1), 0, false);
    // Type 0x08 ignores the channel's frequency. The increment comes from the SoundInfo rate
    // alone, so the odd 0x12345 must not show up.
    write_channel(g, 0, {.status = 0x80, .type = 0x08, .attack = 255, .frequency = 0x12345});
    Mp2kHle s;
    s.step(g.view(), kHitTime, 0);
    EXPECT_EQ(s.voices[0].inc, kRate / 65536.0);
}

TEST(Mp2kStep, UnusableSoundInfoCountsStaleAndKeepsTheVoices) {
    struct Case {
        const char* name;
        u32 pointer;
        void (*spoil)(Guest&);
        std::size_t iwram_bytes;
    };
    // Each case breaks one requirement: the pointer region, the fixed part fitting in EWRAM or
    // IWRAM, the ident word, the word at +0x10, the rate, or (with IWRAM cut to 0x7FF0 bytes) the
    // pointer word itself lying outside readable memory.
    const Case cases[] = {
        {"pointer to the image", kWaves, nullptr, 0x8000},
        {"pointer to I/O", 0x04000000, nullptr, 0x8000},
        {"pointer below EWRAM", 0x01003000, nullptr, 0x8000},
        {"fixed part past IWRAM", 0x03007FC0, nullptr, 0x8000},
        {"fixed part past EWRAM", 0x0203FFC0, nullptr, 0x8000},
        {"ident not taken", kInfo, [](Guest& g) { g.put32(kInfo, 0x68736D53); }, 0x8000},
        {"zero word", kInfo, [](Guest& g) { g.put32(kInfo + 0x10, 0); }, 0x8000},
        {"no rate", kInfo, [](Guest& g) { g.put32(kInfo + 0x14, 0); }, 0x8000},
        {"short IWRAM", kInfo, nullptr, 0x7FF0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Guest g;
        write_info(g, {});
        // For the image pointer, a complete SoundInfo is written there, so only the region is
        // wrong. For RAM pointers, only the ident is written, so the bounds checks alone reject
        // them.
        if (c.pointer >= 0x08000000) {
            write_info(g, {.address = kWaves});  // a SoundInfo in the image is still refused
        } else if (c.pointer >> 24 == 0x02 || c.pointer >> 24 == 0x03) {
            g.put32(c.pointer, 0x68736D54);
        }
        g.put32(kInfoPointer, c.pointer);
        if (c.spoil) c.spoil(g);
        HleMemView view = g.view();
        // Cutting the view shrinks the memory the step may read without changing the guest's
        // bytes.
        view.iwram = view.iwram.first(c.iwram_bytes);
        Mp2kHle s;
        // A voice left on before the stale hit must still be on after it: a refused SoundInfo
        // leaves earlier voice state alone.
        s.voices[3].on = true;
        s.step(view, kHitTime, 0);
        EXPECT_EQ(s.hooks, 1u);
        EXPECT_EQ(s.stale, 1u);
        EXPECT_FALSE(s.engaged);
        EXPECT_TRUE(s.voices[3].on);
    }
}

TEST(Mp2kStep, OnlyAnActiveShadowCountsHits) {
    Guest g;
    write_info(g, {});
    Mp2kHle s;
    // An inactive shadow ignores the hit entirely, so neither hooks nor engaged changes.
    s.active = false;
    s.step(g.view(), kHitTime, 0);
    EXPECT_EQ(s.hooks, 0u);
    EXPECT_FALSE(s.engaged);
}

TEST(Mp2kStep, FrameLengthFollowsHitsFarApart) {
    struct Case {
        u64 gap;
        u32 frame_len;
        bool restarted;
    };
    // Gaps below 0x4000 keep the old frame length and the running volume ramp (five renders, so
    // ramp 5). Larger gaps restart the ramp and set the length to gap / 256, held between 256 and
    // 8192 by these cases. 0x4000 gives 256 rather than 64, 280896 gives 1097, and 3,000,000 gives
    // 8192 rather than 11718.
    const Case cases[] = {
        {10000, 3906, false}, {0x3FFF, 3906, false},   {0x4000, 256, true},
        {280896, 1097, true}, {3'000'000, 8192, true},
    };
    for (const Case& c : cases) {
        Guest g;
        write_info(g, {});
        Mp2kHle s;
        s.step(g.view(), kHitTime, 0);
        ASSERT_EQ(s.frame_len, kHitTime / 256);
        // Five renders advance the ramp counter so that a restart is visible as a return to 0.
        for (int k = 0; k < 5; ++k) s.render(g.view(), 0);
        s.step(g.view(), kHitTime + c.gap, 0);
        EXPECT_EQ(s.frame_len, c.frame_len) << c.gap;
        EXPECT_EQ(s.ramp, c.restarted ? 0u : 5u) << c.gap;
    }
}

TEST(Mp2kStep, TheFirstPinToFireBecomesTheOnlyPin) {
    const Mp2kSite sites[] = {{0x100, 0x03001001},
                              {0x200, 0x03002000},
                              {0x300, 0x02003002},
                              {0x400, 0x03004000},
                              {0x500, 0x03005000}};
    // create keeps only the first four sites' addresses. It lowers 0x02003002 to 0x02003000 but
    // keeps the odd 0x03001001 as given.
    const auto s = Mp2kHle::create(sites);
    EXPECT_EQ(s->pin_count, 4);
    EXPECT_EQ(s->pins, (std::array<u32, 4>{0x03001001, 0x03002000, 0x02003000, 0x03004000}));
    Guest g;
    // The fourth argument names the pin that fired. Once one fires, the others are dropped. The
    // empty guest then makes this hit stale.
    s->step(g.view(), kHitTime, 0x03002000);
    EXPECT_EQ(s->pin_count, 1);
    EXPECT_EQ(s->pins[0], 0x03002000u);
    EXPECT_EQ(s->stale, 1u) << "no SoundInfo yet";
}

TEST(Mp2kStep, TraceLinesWhenTheSwitchIsSet) {
    Guest g;
    write_info(g, {});
    write_wave(g, kWaves, ramp_wave(100, 1), 0, false);
    write_channel(g, 0, {.status = 0x80, .attack = 255});
    for (const bool on : {false, true}) {
        Mp2kHle s;
        s.trace = on;
        // The step raises hooks to 30 before tracing, which is what every line of the expected
        // text reports.
        s.hooks = 29;  // the map line comes every 30th hit
        ::testing::internal::CaptureStderr();
        s.step(g.view(), kHitTime, 0);
        const std::string err = ::testing::internal::GetCapturedStderr();
        if (!on) {
            EXPECT_EQ(err, "");
            continue;
        }
        // Three lines for one hit: the map of channels, a note-on for channel 0, and that
        // channel's trace. mine_envRL (254,127) are the numerators of driver_volume(255, 15, 255)
        // and driver_volume(255, 15, 128).
        EXPECT_EQ(err,
                  "mp2k map hook=30 mv=15 maxch=12 rev=0 freq=13379: [0] st=80 ty=00 env=0 "
                  "eRL=(0,0) vRL=(255,128)\n"
                  "mp2k note-on hook=30 ch=0 count=0 freq=65536 wav=08001000\n"
                  "mp2k trace hook=30 ch=0 status=80 type=00 env=0 env_now=255 mv=15 "
                  "vol_rl=(255,128) guest_envRL=(0,0) mine_envRL=(254,127) freq=65536 "
                  "pos=0/100\n");
    }
}

// ---- waves ----------------------------------------------------------------

TEST(Mp2kWave, NoteStartsCheckTheWaveHeader) {
    // End of the test image: the edge case below writes rom[0x20000 - 40], so the image holds
    // 0x20000 bytes from 0x08000000.
    constexpr u32 kRomEnd = 0x08020000;
    struct Case {
        const char* name;
        u32 header;
        u32 size;
        u32 loop_start;
        u8 type;
        bool loads;
    };
    // Boundary arithmetic. The header at 0x0203FF00 puts samples at 0x0203FF10, and 0xF0 of them
    // end exactly at 0x02040000, while 0xF1 pass it. A compressed wave takes 33 bytes per 64
    // samples, so with data 33 bytes before the image's end, 64 samples fit and 65 need a second
    // block.
    const Case cases[] = {
        {"plain", kWaves, 100, 0, 0x00, true},
        {"no memory there", 0x01000000, 100, 0, 0x00, false},
        {"header past the image", kRomEnd, 100, 0, 0x00, false},
        {"empty", kWaves, 0, 0, 0x00, false},
        {"too long", kWaves, 0x1000001, 0, 0x00, false},
        {"loop after the end", kWaves, 100, 101, 0x00, false},
        {"samples fit EWRAM", 0x0203FF00, 0xF0, 0, 0x00, true},
        {"samples past EWRAM", 0x0203FF00, 0xF1, 0, 0x00, false},
        {"compressed block fits", kRomEnd - 16 - 33, 64, 0, 0x20, true},
        {"compressed block short", kRomEnd - 16 - 33, 65, 0, 0x20, false},
        {"reversed", kWaves, 100, 0, 0x10, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Guest g;
        write_info(g, {});
        // Header fields are written only where the Guest has backing memory, so the unmapped case
        // leaves nothing behind.
        if (c.header >> 24 == 0x02 || (c.header >= 0x08000000 && c.header + 16 <= kRomEnd)) {
            g.put32(c.header + 8, c.loop_start);
            g.put32(c.header + 12, c.size);
        }
        write_channel(g, 0, {.status = 0x80, .type = c.type, .attack = 255, .wave = c.header});
        Mp2kHle s;
        // The voice starts on, so a refused wave must visibly switch it off as well as count in
        // bad_waves.
        s.voices[0].on = true;
        s.step(g.view(), kHitTime, 0);
        EXPECT_EQ(s.voices[0].on, c.loads);
        EXPECT_EQ(s.bad_waves, c.loads ? 0u : 1u);
        if (!c.loads) continue;
        EXPECT_EQ(s.voices[0].wave_addr, c.header + 16);
        EXPECT_EQ(s.voices[0].wave_size, c.size);
        EXPECT_EQ(s.voices[0].compressed, c.type == 0x20);
    }
}

TEST(Mp2kWave, StartOffsetModeAndLoopFlag) {
    struct Case {
        u8 mode;
        u32 count;
        u8 flags;
        double pos;
        bool looping;
    };
    // Mode 0 always starts at 0. Mode 1 starts at the channel's count, clamped to the 100-sample
    // size (500 → 100). The loop flag is bit 6 of header byte 3, written after write_wave so each
    // case's flags win.
    for (const Case c : {Case{0, 40, 0x40, 0.0, true}, Case{1, 40, 0x3F, 40.0, false},
                         Case{1, 500, 0xC0, 100.0, true}}) {
        Guest g;
        write_info(g, {});
        write_wave(g, kWaves, ramp_wave(100, 1), 10, false);
        g.put8(kWaves + 3, c.flags);
        write_channel(g, 0, {.status = 0x80, .attack = 255, .count = c.count});
        Mp2kHle s;
        s.mode = c.mode;
        // A leftover position of 77 proves the note start overwrites it.
        s.voices[0].pos = 77.0;
        s.step(g.view(), kHitTime, 0);
        EXPECT_EQ(s.voices[0].pos, c.pos);
        EXPECT_EQ(s.voices[0].looping, c.looping);
        EXPECT_EQ(s.voices[0].loop_start, 10u);
    }
}

TEST(Mp2kWave, CompressedBlocksDecodeWithWrapAround) {
    Guest g;
    // Compressed layout, as the expectations trace it: a block's first byte is its first sample,
    // and later samples add nibble-coded deltas with 8-bit wrap. For example, 1 → +1, 8 → -64, F →
    // -1, 7 → +49.
    constexpr u32 kData = kWaves + 16;
    // Block 0: 127, then +1 (wraps to -128), then -64 and -1 from the nibbles
    // 8 and F of byte 2, then zeros.
    g.put8(kData + 0, 0x7F);
    g.put8(kData + 1, 0xF1);  // only the low nibble counts
    g.put8(kData + 2, 0x8F);
    // Block 1: -128 then +49.
    g.put8(kData + 33, 0x80);
    g.put8(kData + 34, 0x07);
    Mp2kVoice v;
    v.wave_addr = kData;
    v.wave_size = 128;
    v.compressed = true;
    const HleMemView view = g.view();
    // Traced: 127, then 127 + 1 wraps to -128, then -128 - 64 wraps to 64, then 64 - 1 = 63. Zero
    // deltas hold 63 through sample 63.
    const float expected[] = {127, -128, 64, 63, 63};
    for (u32 i = 0; i < 5; ++i) EXPECT_EQ(v.sample_at(view, i), expected[i]) << i;
    EXPECT_EQ(v.sample_at(view, 63), 63.0f);
    // sample_at caches the last decoded block, and block_index names it.
    EXPECT_EQ(v.block_index, 0u);
    // Sample 64 starts block 1 at byte 33 from its own first byte (0x80 = -128). The 0x07 delta
    // gives -128 + 49 = -79.
    EXPECT_EQ(v.sample_at(view, 64), -128.0f);
    EXPECT_EQ(v.sample_at(view, 65), -79.0f);
    EXPECT_EQ(v.block_index, 1u);

    // A block whose bytes pass the end of the image reads as silence and
    // leaves the cache as it was.
    Mp2kVoice edge;
    // Block 0 spans bytes 0–32 of the 40 left in the image, so it decodes. Block 1 would need
    // bytes 33–65.
    edge.wave_addr = 0x08020000 - 40;
    edge.wave_size = 128;
    edge.compressed = true;
    g.rom[0x20000 - 40] = 5;
    EXPECT_EQ(edge.sample_at(view, 0), 5.0f);
    EXPECT_EQ(edge.sample_at(view, 64), 0.0f);
    EXPECT_EQ(edge.block_index, 0u);
    // Reading block 0 again returns 5 with its zero deltas, confirming the refused block left the
    // cache holding block 0.
    EXPECT_EQ(edge.sample_at(view, 1), 5.0f);
}

// ---- rendering ------------------------------------------------------------

// A shadow whose voice 0 plays `wave` at the given pitch and a steady
// envelope (level 255, master volume 15: right 254/256, left 127/256).
struct Playing {
    // Owns both the guest memory and the shadow, so render calls can keep reading the same view.
    Guest g;
    Mp2kHle s;

    Playing(const std::vector<s8>& wave, u32 loop_start, bool looping, u32 frequency) {
        write_info(g, {});
        write_wave(g, kWaves, wave, loop_start, looping);
        write_channel(g, 0, {.status = 0x80, .attack = 255, .frequency = frequency});
        // The note-on step sets level 255 now. The second step, only 100 later (below the 0x4000
        // gap), reports a sustaining 255, so both now and next stay at 255 and the volume is
        // steady.
        s.step(g.view(), kHitTime, 0);
        write_channel(g, 0, {.status = 0x01, .envelope = 255, .frequency = frequency});
        s.step(g.view(), kHitTime + 100, 0);
    }
};

// driver_volume(255, 15, 128) and driver_volume(255, 15, 255), worked out.
constexpr float kLeft = 127.0f / 256.0f;
constexpr float kRight = 254.0f / 256.0f;

TEST(Mp2kRender, InterpolatesLoopsAndStopsAtTheEnd) {
    struct Case {
        const char* name;
        bool looping;
        u32 frequency;
        std::vector<float> v;  // expected samples, in wave units
    };
    // The ramp is 0, 10, …, 70 with the loop from sample 4. At three steps, positions 0, 3, 6, 9 →
    // 5, 8 → 4, 7, 10 → 6 give 0, 30, 60, 50, 40, 70, 60. At 1.5 steps, 7.5 blends 70 with the
    // loop start's 40 to give 55. Without a loop, 7.5 reads 70 and 9 is silent.
    const Case cases[] = {
        {"loop, three steps", true, 3 * 0x10000, {0, 30, 60, 50, 40, 70, 60}},
        {"loop, one and a half", true, 0x18000, {0, 15, 30, 45, 60, 55, 50}},
        {"no loop", false, 0x18000, {0, 15, 30, 45, 60, 70, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Playing p(ramp_wave(8, 10), 4, c.looping, c.frequency);
        for (std::size_t k = 0; k < c.v.size(); ++k) {
            const HleSample out = p.s.render(p.g.view(), 0);
            // Render scales each voice by 0.25 and the wave by 1/128 on top of the channel volume.
            EXPECT_FLOAT_EQ(out.left, 0.25f * kLeft * c.v[k] / 128.0f) << k;
            EXPECT_FLOAT_EQ(out.right, 0.25f * kRight * c.v[k] / 128.0f) << k;
        }
        if (!c.looping) {
            EXPECT_EQ(p.s.voices[0].pos, 9.0) << "the position stops growing";
        }
    }
}

TEST(Mp2kRender, HeldSampleFollowsTheDriverRate) {
    // rate_ratio is about 4.9 output samples per driver sample, so the held sample should change
    // about kRate times in 65536 renders.
    Playing p(ramp_wave(256, 1), 0, true, 0x10000);
    ASSERT_EQ(p.s.rate_ratio, 65536.0 / kRate);
    int refreshes = 0;
    float held = p.s.voices[0].held_sample;
    for (int k = 0; k < 65536; ++k) {
        p.s.render(p.g.view(), 0);
        if (p.s.voices[0].held_sample != held) ++refreshes;
        held = p.s.voices[0].held_sample;
    }
    EXPECT_NEAR(refreshes, static_cast<int>(kRate), 1);
}

TEST(Mp2kRender, VolumeRampsAcrossOneDriverFrame) {
    Guest g;
    write_info(g, {});
    write_wave(g, kWaves, std::vector<s8>(64, 64), 0, true);
    // Start: level 255 now, 199 next.
    write_channel(g, 0, {.status = 0x80, .attack = 255, .decay = 200, .sustain = 100});
    Mp2kHle s;
    s.step(g.view(), kHitTime, 0);
    // frame_len is set by hand to 1000 so the ramp's end is easy to locate. Past sample 1000, t
    // clamps to 1 and the volume holds at the next level.
    s.frame_len = 1000;
    for (u32 k = 0; k < 1200; ++k) {
        const HleSample out = s.render(g.view(), 0);
        const float t = std::min(k / 1000.0f, 1.0f);
        const float left = driver_volume(255, 15, 128) +
                           (driver_volume(199, 15, 128) - driver_volume(255, 15, 128)) * t;
        // A constant wave of 64 is 0.5 of full scale, times the 0.25 render scale.
        ASSERT_NEAR(out.left, 0.25f * left * 0.5f, 1e-6) << k;
    }
}

TEST(Mp2kRender, ReverbReadsTheRingOneDmaPeriodBack) {
    struct Case {
        u8 reverb_byte;
        u8 dma_byte;
        u64 ring_pos;
        u64 read_at;  // first of the two ring frames read
        float out;
    };
    // The read lands dma_period * 1097 frames back: 2000 - 1097 = 903. Period 0 reads as 1, and
    // period 20 caps at 16, which lands on the write slot itself. Both lanes get reverb/512 times
    // the sum of both frames' four values (0.1 + 0.2 + 0.3 + 0.4 = 1.0), times 0.25. Reverb 0x40
    // gives 64/512, and zero gives nothing.
    const Case cases[] = {
        {0xC0, 1, 2000, 903, 64.0f / 512.0f * 1.0f * 0.25f},
        {0x40, 0, 2000, 903, 64.0f / 512.0f * 1.0f * 0.25f},
        {0x20, 20, kMp2kRingFrames - 1, kMp2kRingFrames - 1, 32.0f / 512.0f * 1.0f * 0.25f},
        {0x00, 1, 2000, 903, 0.0f},
    };
    for (const Case& c : cases) {
        Guest g;
        write_info(g, {.reverb = c.reverb_byte, .dma_period = c.dma_byte});
        Mp2kHle s;
        s.step(g.view(), kHitTime, 0);
        s.ring_pos = c.ring_pos;
        s.ring[c.read_at] = {0.1f, 0.2f};
        s.ring[(c.read_at + 1) % kMp2kRingFrames] = {0.3f, 0.4f};
        // A distinct value at the write slot would show if the read used the current slot instead
        // of the delayed one.
        if (c.read_at != c.ring_pos) s.ring[c.ring_pos] = {0.9f, 0.9f};
        const HleSample out = s.render(g.view(), 0);
        EXPECT_NEAR(out.left, c.out, 1e-6) << int{c.reverb_byte};
        EXPECT_NEAR(out.right, c.out, 1e-6);
        // The ring always takes this sample's driver-like output.
        EXPECT_NEAR(s.ring[c.ring_pos][0], 4 * out.right, 1e-6);
        EXPECT_EQ(s.ring_pos, (c.ring_pos + 1) % kMp2kRingFrames);
    }
}

TEST(Mp2kRender, HeldOutputIsClampedToTheDriversRange) {
    Guest g;
    write_info(g, {});
    Mp2kHle s;
    for (Mp2kVoice& v : s.voices) {
        v.on = true;
        v.held_sample = 0.9f;
        // Every voice is held at 0.9 with opposite lane volumes, so the summed driver-like lanes
        // far exceed full scale in both directions.
        v.hold_left = 100.0;
        v.vol_now = {1.0f, -1.0f};
    }
    const HleSample out = s.render(g.view(), 0);
    EXPECT_EQ(s.ring[0], (LanePair{127.0f / 128.0f, -1.0f}));
    EXPECT_EQ(out.left, 0.0f) << "no wave: the smooth lanes stay silent";
}

// Start-offset mode: two "shapes do not match" verdicts in a row flip it.
TEST(Mp2kRender, UncorrelatedVerdictsFlipTheStartOffsetMode) {
    // A wave of 65,536 samples whose loudness jumps every 256 samples, and
    // a second pattern of the same loudness but another shape.
    auto level = [](u32 t, u32 seed) {
        // Amplitude stays fixed over each 256-sample stretch, between 13 and 115, and the sign
        // alternates each sample. seed picks one pattern or the other.
        u32 x = (t / 256) * 2654435761u + seed * 0x9E3779B9u;
        x ^= x >> 15;
        x *= 0x85EBCA6Bu;
        x ^= x >> 13;
        const int amp = 13 + static_cast<int>(x % 103);
        return static_cast<s8>((t & 1) ? -amp : amp);
    };
    enum Second { kSame, kOther, kQuietOther };
    struct Case {
        const char* name;
        bool proven;
        std::vector<Second> seconds;
        u8 mode;
        u32 ones;
    };
    // Each pass feeds one full 65536-sample period. The cases expect two mismatched passes in a
    // row to set mode 1. A too-quiet mismatch neither counts nor breaks the run. A match between
    // mismatches resets it, and four in a row flip it back. A proven monitor never flips.
    const Case cases[] = {
        {"two in a row", false, {kOther, kOther}, 1, 0},
        {"a bad level between", false, {kOther, kQuietOther, kOther}, 1, 0},
        {"a good verdict between", false, {kOther, kSame, kOther}, 0, 1},
        {"four flip back", false, {kOther, kOther, kOther, kOther}, 0, 0},
        {"not while proven", true, {kOther, kOther}, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Guest g;
        // Pattern 1 fills the image as the wave the voice plays.
        for (u32 t = 0; t < 65536; ++t) g.rom[t] = static_cast<u8>(level(t, 1));
        Mp2kHle s;
        s.monitor.need = 16;
        s.monitor.proven = c.proven;
        // A ratio of 1 refreshes the held sample at every output sample. With volumes of 1 on both
        // lanes, the driver-like lanes reproduce the wave for comparison with the FIFO.
        s.rate_ratio = 1.0;  // hold every sample: the driver-like lanes are the wave
        Mp2kVoice& v = s.voices[0];
        v.on = true;
        v.wave_addr = 0x08000000;
        v.wave_size = 65536;
        v.looping = true;
        v.inc = 1.0;
        v.vol_now = v.vol_next = {1.0f, 1.0f};
        u32 t = 0;
        for (const Second second : c.seconds) {
            for (u32 k = 0; k < 65536; ++k, ++t) {
                const u32 i = t % 65536;
                s8 fifo = level(i, 1);
                if (second == kOther) fifo = level(i, 2);
                if (second == kQuietOther) fifo = static_cast<s8>(level(i, 2) / 3);
                const u8 b = static_cast<u8>(fifo);
                // The FIFO byte is passed in both of the word's low bytes, one copy per byte.
                s.render(g.view(), b | (u32{b} << 8));
            }
        }
        EXPECT_EQ(s.mode, c.mode);
        EXPECT_EQ(s.ones, c.ones);
    }
}

// ---- the whole path: arming, the pin in the interpreter, the audio tick ----

constexpr u32 kPin = 0x03001000;

void put_word(std::vector<u8>& image, std::size_t offset, u32 word) {
    // Little-endian, as the ARM reads its words.
    for (u32 k = 0; k < 4; ++k) image[offset + k] = static_cast<u8>(word >> (8 * k));
}

// ARM code that calls the driver's SoundMainRAM routine in IWRAM once per
// frame, as the game's VBlank does (when VCOUNT reaches 160), and the
// driver's literal pool that names the routine.
std::vector<u8> driver_image() {
    std::vector<u8> image(0x400);
    // Waits for VCOUNT to reach 160, calls kPin through r4 with lr set to return, then waits for
    // the line to move on. This gives exactly one call per frame.
    const u32 code[] = {
        0xE59F4024,  // 00: ldr r4, =kPin
        0xE59F1024,  // 04: ldr r1, =VCOUNT
        0xE1D120B0,  // 08: ldrh r2, [r1]
        0xE35200A0,  // 0c: cmp r2, #160
        0x1AFFFFFC,  // 10: bne 08
        0xE1A0E00F,  // 14: mov lr, pc
        0xE12FFF14,  // 18: bx r4
        0xE1D120B0,  // 1c: ldrh r2, [r1]
        0xE35200A0,  // 20: cmp r2, #160
        0x0AFFFFFC,  // 24: beq 1c
        0xEAFFFFF6,  // 28: b 08
        kPin,        // 2c
        0x04000006,  // 30: VCOUNT
    };
    for (std::size_t k = 0; k < std::size(code); ++k) put_word(image, 4 * k, code[k]);
    // A literal pool at 0x100. The arming report below expects it to name kPin as SoundMainRAM.
    const u32 pool[] = {0x03007FF0, 0x68736D53, kPin, 0x04000006, 0x350};
    for (std::size_t k = 0; k < 5; ++k) put_word(image, 0x100 + 4 * k, pool[k]);
    return image;
}

struct DriverMachine {
    std::unique_ptr<core::Machine> m = core::Machine::create(driver_image());
    // Runs after m is built, because members initialise in declaration order. The report string is
    // kept for the test to compare.
    std::string report = arm_engine_hle(*m, std::nullopt);

    DriverMachine() { put_routine(); }
    // Places a `bx lr` at kPin so the call returns at once. The shadow acts on the pin hit, not on
    // any routine body.
    void put_routine() {
        constexpr u32 kBxLr = 0xE12FFF1E;
        for (u32 k = 0; k < 4; ++k) m->bus.write8(kPin + k, static_cast<u8>(kBxLr >> (8 * k)));
    }
    // Takes the work RAM of a guest laid out by the helpers above.
    void install(const Guest& g) {
        std::copy(g.iwram.begin(), g.iwram.end(), m->bus.iwram.begin());
        std::copy(g.ewram.begin(), g.ewram.end(), m->bus.ewram.begin());
        // The copied IWRAM covers kPin and holds zeros there, so the return instruction has to be
        // placed again.
        put_routine();
    }
    // Steps until the shadow has seen `hits` pin hits; returns the index of
    // the first shadow sample rendered after the last one.
    std::size_t run_to_hit(u64 hits) {
        for (int guard = 0; guard < 1'000'000; ++guard) {
            // The HLE buffer holds interleaved left and right values, so half its size counts
            // sample frames.
            const std::size_t before = m->bus.audio_out().hle.size() / 2;
            m->step();
            // Stops at the step whose pin hit makes hooks equal `hits`.
            if (m->bus.mp2k_hle()->hooks == hits) return before;
        }
        ADD_FAILURE() << "no pin hit " << hits;
        return 0;
    }
};

TEST(Mp2kMachine, ThePinRunsTheStepAndTheTickRendersTheVoice) {
    DriverMachine d;
    EXPECT_EQ(d.report, "M4A/MP2K — HLE shadow armed (SoundMainRAM 0x03001000)");
    ASSERT_TRUE(d.m->bus.mp2k_hle());
    const Mp2kHle& s = *d.m->bus.mp2k_hle();

    Guest g;
    write_info(g, {.address = 0x03003000});
    constexpr u32 kEwramWave = 0x02010000;
    write_wave(g, kEwramWave, std::vector<s8>(64, 64), 0, true);
    // The note starts at every hit (the status still says so): level 255
    // now and 199 expected at the next driver frame.
    write_channel(
        g, 0, {.status = 0x80, .attack = 255, .decay = 200, .sustain = 100, .wave = kEwramWave});
    d.install(g);
    const auto ewram_before = d.m->bus.ewram;
    const auto iwram_before = d.m->bus.iwram;

    d.run_to_hit(1);
    EXPECT_TRUE(s.engaged);
    EXPECT_TRUE(s.voices[0].on);
    EXPECT_EQ(s.rate_ratio, 65536.0 / kRate);
    // First hit just after line 160 of the first frame begins (cycle
    // 197,120): the audio clock then stands at the next sample time.
    EXPECT_EQ(s.frame_len, 160 * 1232 / 256 + 1);
    const u32 first_len = s.frame_len;

    d.m->bus.set_audio_capture(true);
    const std::size_t second = d.run_to_hit(2);
    // 280896 cycles per frame over 256 gives 1097 samples between hits.
    EXPECT_EQ(s.frame_len, 1097u) << "one frame between hits";
    while (d.m->bus.audio_out().hle.size() < 2 * (second + 1000)) d.m->step();
    EXPECT_EQ(s.hooks, 2u);
    EXPECT_EQ(s.stale, 0u);
    EXPECT_NEAR(static_cast<double>(second), 280896.0 / 256, 1.0);

    // Smooth lanes: the wave's 0.5 at a volume that ramps from this frame's
    // level to the next frame's across one driver frame.
    const std::vector<float>& out = d.m->bus.audio_out().hle;
    for (std::size_t k = 0; k < second + 1000; ++k) {
        // Before the second hit the ramp runs over first_len from sample 0. After it, the ramp
        // restarts at `second` with length 1097.
        const std::size_t since = k < second ? k : k - second;
        const u32 len = k < second ? first_len : 1097u;
        const float t = std::min(static_cast<float>(since) / len, 1.0f);
        auto volume = [t](u32 pan) {
            return driver_volume(255, 15, pan) +
                   (driver_volume(199, 15, pan) - driver_volume(255, 15, pan)) * t;
        };
        // Even slots are the left lane at pan 128, and odd slots are the right lane at pan 255.
        ASSERT_NEAR(out[2 * k], 0.25f * volume(128) * 0.5f, 1e-6) << k;
        ASSERT_NEAR(out[2 * k + 1], 0.25f * volume(255) * 0.5f, 1e-6) << k;
    }
    // The shadow only reads guest memory, so both work RAMs must match their state before the run.
    EXPECT_EQ(d.m->bus.ewram, ewram_before);
    EXPECT_EQ(d.m->bus.iwram, iwram_before);
}

TEST(Mp2kMachine, WithoutSoundInfoTheHitsAreStaleAndNothingRenders) {
    DriverMachine d;
    ASSERT_TRUE(d.m->bus.mp2k_hle());
    d.m->bus.set_audio_capture(true);
    // Nothing is installed, so the pointer word reads zero and every one of the three hits is
    // stale.
    d.run_to_hit(3);
    EXPECT_EQ(d.m->bus.mp2k_hle()->stale, 3u);
    EXPECT_FALSE(d.m->bus.mp2k_hle()->engaged);
    EXPECT_TRUE(d.m->bus.audio_out().hle.empty());
    // The normal mix still produces output while the shadow renders nothing.
    EXPECT_FALSE(d.m->bus.audio_out().mix.empty());
}

}  // namespace
}  // namespace zolvak::sound
