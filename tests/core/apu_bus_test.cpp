// The sound unit through the bus: guest register writes in, the audio
// tick's sample streams out, and save states carrying the channels.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "common/file.hpp"
#include "core/machine.hpp"
#include "core/state.hpp"
#include "support/bus_access.hpp"
#include "support/fixtures.hpp"

namespace zolvak::core {
namespace {

using zolvak::testing::blank_machine;

constexpr u32 kIo = 0x04000000;
// SOUNDCNT_L and SOUNDCNT_H as one word: master volumes 7, the given
// channel enables, PSG at full volume.
constexpr u32 sound_control(u8 enables) {
    return 0x00020077u | (u32{enables} << 8);
}
// Square duty 2 (+ - - - - + + +) at volume 15 and full master volume,
// one step per sample: 15 × 8 × 16.
constexpr std::array<s16, 8> kHalfDutyTone{1920, -1920, -1920, -1920, -1920, 1920, 1920, 1920};

std::vector<s16> left_of(const std::vector<s16>& stereo) {
    std::vector<s16> out;
    for (std::size_t i = 0; i < stereo.size(); i += 2) out.push_back(stereo[i]);
    return out;
}

// Square 1 at duty 2, volume 15, one step per sample, to both sides.
void start_square1(Bus& b) {
    b.write32(kIo + 0x80, sound_control(0x11));
    b.write16(kIo + 0x62, 0xF080);
    b.write32(kIo + 0x64, 0x87F0);  // frequency 2032, trigger
}

TEST(ApuBus, RegisterWritesReachTheSampleStream) {
    auto m = blank_machine();
    Bus& b = m->bus;
    b.set_audio_capture(true);
    b.write8(kIo + 0x84, 0x80);
    start_square1(b);
    EXPECT_EQ(b.read8(kIo + 0x84), 0x81);
    b.advance(16 * kCyclesPerSample);
    ASSERT_GE(b.audio_out().mix.size(), 32u);
    for (std::size_t i = 0; i < 16; ++i) {
        EXPECT_EQ(b.audio_out().mix[2 * i], kHalfDutyTone[i % 8]) << i;
        EXPECT_EQ(b.audio_out().mix[2 * i + 1], kHalfDutyTone[i % 8]) << i;
        EXPECT_EQ(b.audio_out().psg[2 * i], kHalfDutyTone[i % 8]) << i;
    }
}

TEST(ApuBus, MasterEnableSilencesTheMixWhileTheChannelsRun) {
    auto m = blank_machine();
    Bus& b = m->bus;
    b.set_audio_capture(true);
    start_square1(b);
    EXPECT_EQ(b.read8(kIo + 0x84), 0x00);
    b.advance(3 * kCyclesPerSample - 1);  // samples 0-2
    ASSERT_EQ(b.audio_out().mix.size(), 6u);
    EXPECT_EQ(b.audio_out().mix, std::vector<s16>(6, 0));
    EXPECT_EQ(left_of(b.audio_out().psg), (std::vector<s16>{1920, -1920, -1920}));
    b.write8(kIo + 0x84, 0x80);
    EXPECT_EQ(b.read8(kIo + 0x84), 0x81);
    b.advance(3 * kCyclesPerSample);  // samples 3-5 continue the pattern
    EXPECT_EQ(left_of(b.audio_out().mix), (std::vector<s16>{0, 0, 0, -1920, -1920, 1920}));
}

TEST(ApuBus, WaveBanksThroughTheBus) {
    auto m = blank_machine();
    Bus& b = m->bus;
    b.write8(kIo + 0x84, 0x80);
    b.write32(kIo + 0x80, sound_control(0x44));
    // With bank 0 selected the guest fills bank 1; selecting bank 1 then
    // plays what it wrote and maps bank 0 for the second set of samples.
    for (u32 i = 0; i < 16; ++i) {
        b.write8(kIo + 0x90 + i, static_cast<u8>((2 * i % 16) << 4 | (2 * i + 1) % 16));
    }
    b.write8(kIo + 0x70, 0xC0);
    for (u32 i = 0; i < 16; i += 2) b.write16(kIo + 0x90 + i, 0xCCFF);  // nibbles F, F, C, C
    b.write8(kIo + 0x70, 0xE0);            // both banks, same selection
    b.write16(kIo + 0x72, 0x2000);         // full volume
    b.write16(kIo + 0x74, 0x8000 | 2016);  // one sample per audio sample, trigger
    EXPECT_EQ(b.read8(kIo + 0x84), 0x84);
    b.advance(128 * kCyclesPerSample - 1);
    const std::vector<s16> got = left_of(b.audio_out().mix);
    ASSERT_EQ(got.size(), 128u);
    for (u32 i = 0; i < got.size(); ++i) {
        const u32 pos = i % 64;
        const u32 nibble = pos < 32 ? pos % 16 : (pos % 4 < 2 ? 15 : 12);
        EXPECT_EQ(got[i], (16 * static_cast<s32>(nibble) - 128) * 16) << i;
    }
}

TEST(ApuBus, LengthExpiryShowsInSoundcntX) {
    auto m = blank_machine();
    Bus& b = m->bus;
    b.write8(kIo + 0x84, 0x80);
    b.write32(kIo + 0x80, sound_control(0x22));
    b.write16(kIo + 0x68, 0xF0BF);         // duty 2, length 64 - 63 = 1, volume 15
    b.write16(kIo + 0x6C, 0xC000 | 2032);  // trigger with the length enabled
    EXPECT_EQ(b.read8(kIo + 0x84), 0x82);
    // The first sequencer tick falls in sample 1023, which still sounds.
    b.advance(1023 * kCyclesPerSample);
    EXPECT_EQ(b.read8(kIo + 0x84), 0x82);
    EXPECT_EQ(b.audio_out().mix.back(), 1920);
    b.advance(kCyclesPerSample);
    EXPECT_EQ(b.read8(kIo + 0x84), 0x80);
    EXPECT_EQ(b.audio_out().mix.back(), 0);
}

TEST(ApuBus, LoadedStateResumesEveryChannel) {
    auto a = blank_machine();
    Bus& b = a->bus;
    b.write8(kIo + 0x84, 0x80);
    b.write32(kIo + 0x80, sound_control(0xF9));
    b.write8(kIo + 0x60, 0x23);            // slow upward sweep
    b.write16(kIo + 0x62, 0x7A85);         // duty 2, length, volume 7 rising
    b.write16(kIo + 0x64, 0xC000 | 1500);  // with its length enabled
    b.write16(kIo + 0x68, 0xF1C0);         // duty 3, volume 15 falling
    b.write16(kIo + 0x6C, 0x8000 | 1900);
    for (u32 i = 0; i < 16; ++i) b.write8(kIo + 0x90 + i, static_cast<u8>(i * 0x1F));
    b.write8(kIo + 0x70, 0xE0);
    b.write16(kIo + 0x72, 0x8000);  // three quarters
    b.write16(kIo + 0x74, 0x8000 | 1800);
    b.write16(kIo + 0x78, 0xA300);  // noise volume 10 falling
    b.write16(kIo + 0x7C, 0x8019);  // 7-bit, ratio 1, shift 1, trigger
    b.advance(300000);

    const std::vector<u8> saved = save_state(*a);
    b.clear_audio_out();
    b.advance(600000);

    auto c = blank_machine();
    ASSERT_TRUE(load_state(*c, saved).ok());
    c->bus.advance(600000);
    EXPECT_EQ(c->bus.audio_out().mix, b.audio_out().mix);
    EXPECT_EQ(c->bus.read8(kIo + 0x84), b.read8(kIo + 0x84));
    // The comparison means something only if the channels were heard.
    EXPECT_GT(std::count_if(b.audio_out().mix.begin(), b.audio_out().mix.end(),
                            [](s16 v) { return v != 0; }),
              1000);
}

TEST(ApuBus, ToneProgram) {
    auto image = read_file(ZOLVAK_ROM_DIR "/apu_tone.gba");
    ASSERT_TRUE(image.ok()) << image.error_text();
    auto m = Machine::create(std::move(*image));
    Bus& b = m->bus;
    for (u64 steps = 0; b.cycles < 64 * kCyclesPerSample; ++steps) {
        m->step();
        ASSERT_LT(steps, 100000u);
    }
    EXPECT_EQ(b.read8(kIo + 0x84), 0x81);
    // Once the program has set the tone up, every sample follows the duty
    // pattern at one phase, on both sides.
    const std::vector<s16> got = left_of(b.audio_out().mix);
    ASSERT_GE(got.size(), 64u);
    const std::size_t from = got.size() - 32;
    std::size_t phase = 8;
    for (std::size_t p = 0; p < 8 && phase == 8; ++p) {
        bool match = true;
        for (std::size_t i = from; i < got.size(); ++i)
            match &= got[i] == kHalfDutyTone[(i + p) % 8];
        if (match) phase = p;
    }
    ASSERT_LT(phase, 8u) << "no duty phase matches";
    for (std::size_t i = from; i < got.size(); ++i) EXPECT_EQ(b.audio_out().mix[2 * i + 1], got[i]);
}

// Without a playing tone channel and without capture, the samples up to an
// event are made in one go. They must equal what the capture path makes
// one sample at a time, whatever the FIFO outputs and the routing, however
// full the mix already is, and across a tone running out on the way.
struct SilentCase {
    const char* name;
    u8 soundcnt_x;
    u16 soundcnt_h;
    s8 fifo_a, fifo_b;
    std::size_t filled;  // values in the mix before
    bool short_tone;     // square 2 plays for 1/64 s first
};

class SilentMixTest : public ::testing::TestWithParam<SilentCase> {};

TEST_P(SilentMixTest, EqualsTheMixOneSampleAtATime) {
    const SilentCase c = GetParam();
    auto run = [&c](bool capture) {
        auto m = blank_machine();
        Bus& b = m->bus;
        b.set_audio_capture(capture);
        b.write8(kIo + 0x84, c.soundcnt_x);
        b.write16(kIo + 0x80, 0x2277);  // square 2 to both sides, master volumes 7
        b.write16(kIo + 0x82, c.soundcnt_h);
        b.fifo_sample = {c.fifo_a, c.fifo_b};
        if (c.short_tone) {
            b.write16(kIo + 0x68, 0xF0BF);  // duty 2, length 1, volume 15
            b.write16(kIo + 0x6C, 0xC000 | 2032);
        }
        core::BusTestAccess::audio_out(b).mix.assign(c.filled, s16{7});
        for (const u64 step : {1u, 255u, 256u, 1000u, 5000u, 300000u, 77u}) b.advance(step);
        return std::tuple{b.audio_out().mix, b.next_sample, b.apu.seq_accum,
                          b.apu.active_channels()};
    };
    const auto batched = run(false);
    EXPECT_EQ(batched, run(true));
    EXPECT_EQ(std::get<3>(batched), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Routes, SilentMixTest,
    ::testing::Values(
        SilentCase{"MasterOff", 0x00, 0x330E, 100, -50, 0, false},
        SilentCase{"FifoAFullBothSides", 0x80, 0x0304, 100, 0, 0, false},
        SilentCase{"FifoBHalfRightOnly", 0x80, 0x1000, 0, -77, 0, false},
        SilentCase{"UnequalSides", 0x80, 0x210C, 90, -30, 0, false},
        SilentCase{"FifosAtTheFloor", 0x80, 0x330C, -128, -128, 0, false},
        SilentCase{"FifosAtTheTop", 0x80, 0x330C, 127, 127, 0, false},
        SilentCase{"ToneRunsOut", 0x80, 0x0306, 40, 0, 0, true},
        SilentCase{"ToneRunsOutMasterOff", 0x00, 0x0306, 40, 0, 0, true},
        SilentCase{"MixBelowItsLimit", 0x80, 0x210C, 90, -30, kAudioArrayLimit - 3, false},
        SilentCase{"MixOneBelowItsLimit", 0x80, 0x210C, 90, -30, kAudioArrayLimit - 1, false},
        SilentCase{"MixAtItsLimit", 0x80, 0x210C, 90, -30, kAudioArrayLimit, false},
        SilentCase{"MixPastItsLimit", 0x80, 0x210C, 90, -30, kAudioArrayLimit + 1, false},
        SilentCase{"SilentFifosEveryRoute", 0x80, 0x330F, 0, 0, 0, false},
        SilentCase{"OneSilentFifo", 0x80, 0x330F, 0, -1, 0, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zolvak::core
