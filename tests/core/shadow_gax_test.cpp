// The GAX shadow on synthetic driver memory: locating the later lineage's
// work block and the first lineage's state block, capturing and committing
// voices, rate measurement, snapshots and their render records.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/shadow_guest.hpp"
#include "sound/gax.hpp"

namespace zolvak::sound {
namespace {

using zolvak::testing::Guest;

// Render times in these tests are n × 256 cycles for output sample n.
constexpr u64 kCyclesPerSample = 256;

// Runs `locate` until it has done its work once (every 16th call works).
void locate_once(GaxHle& gax, const HleMemView& view) {
    // On a new shadow, the sixteenth call is the one that searches, as the IWRAM test checks call
    // by call.
    for (int i = 0; i < 16; ++i) gax.locate(view);
}

// ---- later lineage ------------------------------------------------------

constexpr u32 kMixerA = 0x03000100;
// The routine addresses are word-aligned IWRAM, which the work block check accepts; an odd ROM
// address is rejected.
constexpr u32 kMixerB = 0x03000200;
constexpr u32 kCommit = 0x03000300;
constexpr u32 kRateRecord = 0x03000400;  // the rate halfword lies at +2

// A work block at `block` naming the three routines and a mixing rate.
void put_work_block(Guest& g, u32 block, u16 rate) {
    // Layout the later-lineage search matches: the magic word at +0, the same rate record pointer
    // at +36 and +40, the word 1 at +84, and the two mixer routines and the commit routine at +96,
    // +100 and +104.
    g.put32(block, kGaxWorkMagic);
    g.put32(block + 36, kRateRecord);
    g.put32(block + 40, kRateRecord);
    // locate reads this halfword as out_a.rate, and it must lie between 4000 and 48000.
    g.put16(kRateRecord + 2, rate);
    g.put32(block + 84, 1);
    g.put32(block + 96, kMixerA);
    g.put32(block + 100, kMixerB);
    g.put32(block + 104, kCommit);
}

// A GaxHle left at its defaults looks for the first lineage's state block instead, which
// FirstGuest relies on.
GaxHle later_shadow() {
    GaxHle gax;
    gax.later_lineage = true;
    return gax;
}

TEST(GaxLocate, LaterLineageAcceptsRatesFrom4000To48000) {
    struct Case {
        u16 rate;
        bool engaged;
    };
    // Both bounds are inclusive: 4000 and 48000 engage, while one below and one above do not.
    const Case cases[] = {
        {3999, false}, {4000, true}, {15769, true}, {48000, true}, {48001, false}};
    for (const Case& c : cases) {
        Guest g;
        put_work_block(g, 0x03001000, c.rate);
        GaxHle gax = later_shadow();
        locate_once(gax, g.view());
        EXPECT_EQ(gax.engaged, c.engaged) << c.rate;
        if (c.engaged) {
            EXPECT_EQ(gax.work_block, 0x03001000u);
            EXPECT_EQ(gax.out_a.rate, c.rate);
            // The pins keep the block's order: mixer A, mixer B, commit.
            EXPECT_EQ(gax.pins, (std::array<u32, 3>{kMixerA, kMixerB, kCommit}));
        }
    }
}

TEST(GaxLocate, IwramBlockWinsOverEwramAndBadRoutinesAreSkipped) {
    Guest g;
    // The EWRAM block sits at the lower address, yet the IWRAM block below is the one chosen.
    put_work_block(g, 0x02000100, 8000);
    put_work_block(g, 0x03002000, 16000);
    GaxHle gax = later_shadow();
    for (int i = 0; i < 15; ++i) gax.locate(g.view());
    EXPECT_FALSE(gax.engaged) << "works on every 16th call only";
    gax.locate(g.view());
    EXPECT_EQ(gax.work_block, 0x03002000u);

    // A block whose commit routine is not word-aligned RAM code is no block.
    Guest h;
    put_work_block(h, 0x03002000, 16000);
    // An odd ROM address disqualifies the IWRAM block, so the EWRAM block at 0x02000100 wins.
    h.put32(0x03002000 + 104, 0x08000301);
    put_work_block(h, 0x02000100, 8000);
    GaxHle other = later_shadow();
    locate_once(other, h.view());
    EXPECT_EQ(other.work_block, 0x02000100u);
}

constexpr u32 kBlock = 0x03001000;
constexpr u32 kDescriptor = 0x03005000;
constexpr u32 kSamples = 0x08001000;

// A voice descriptor at `at`: `length` bytes of samples ending at
// kSamples + length, played from its start at `step` bytes per sample.
void put_descriptor(Guest& g, u32 at, u32 length, double step, u32 volume) {
    g.put32(at + 0, kSamples + length);
    // The signed negation, cast back to u32, stores the two's-complement word.
    g.put32(at + 12, static_cast<u32>(-static_cast<s32>(length * 2048)));
    g.put32(at + 16, 0);
    g.put32(at + 20, volume);
    g.put32(at + 24, static_cast<u32>(step * 2048));
}

struct LaterGuest {
    Guest g;
    GaxHle gax = later_shadow();
    LaterGuest() {
        // A rate of 16384 lies inside the accepted range, so every test using LaterGuest starts
        // with an engaged shadow.
        put_work_block(g, kBlock, 16384);
        locate_once(gax, g.view());
    }
};

TEST(GaxLaterStep, MixerPinsCaptureAndTheCommitPlays) {
    LaterGuest t;
    put_descriptor(t.g, kDescriptor, 64, 1.0, 256);
    // A mixer A hook with r0 pointing at a descriptor adds one capture to pending, marked as
    // buffer A; nothing plays until a commit.
    t.gax.step(t.g.view(), 0, kMixerA, kDescriptor);
    ASSERT_EQ(t.gax.pending.size(), 1u);
    const GaxVoiceCapture& c = t.gax.pending[0];
    EXPECT_DOUBLE_EQ(c.position, kSamples);
    EXPECT_DOUBLE_EQ(c.end, kSamples + 64);
    EXPECT_FLOAT_EQ(c.volume, 1.0f);
    EXPECT_FALSE(c.buffer_b);
    EXPECT_TRUE(t.gax.playing.empty());

    // The commit counts one hook, moves pending into playing and records its time, 100, as
    // last_commit.
    t.gax.step(t.g.view(), 100, kCommit, 0);
    EXPECT_EQ(t.gax.hooks, 1u);
    EXPECT_TRUE(t.gax.pending.empty());
    EXPECT_EQ(t.gax.playing.size(), 1u);
    EXPECT_EQ(t.gax.last_commit, 100u);
}

TEST(GaxLaterStep, UnusableDescriptorsAreCountedOrIgnored) {
    struct Case {
        const char* name;
        u32 r0;
        u32 end;
        u32 volume;
        double step;
        u64 stale;
        std::size_t captured;
    };
    // A descriptor address in VRAM counts as stale. An end outside memory, zero volume or zero
    // step is dropped without counting. Only the usable descriptor is captured.
    const Case cases[] = {
        {"descriptor in VRAM", 0x06000000, kSamples + 64, 256, 1.0, 1, 0},
        {"end outside memory", kDescriptor, 0x06000040, 256, 1.0, 0, 0},
        {"silent voice", kDescriptor, kSamples + 64, 0, 1.0, 0, 0},
        {"no step", kDescriptor, kSamples + 64, 256, 0.0, 0, 0},
        {"usable", kDescriptor, kSamples + 64, 256, 1.0, 0, 1},
    };
    for (const Case& c : cases) {
        LaterGuest t;
        put_descriptor(t.g, kDescriptor, 64, c.step, c.volume);
        // Only the end word is overwritten, so the +12 offset still measures back 64 bytes from
        // the original end.
        t.g.put32(kDescriptor, c.end);
        t.gax.step(t.g.view(), 0, kMixerB, c.r0);
        EXPECT_EQ(t.gax.stale, c.stale) << c.name;
        EXPECT_EQ(t.gax.pending.size(), c.captured) << c.name;
    }
}

TEST(GaxLaterStep, AThirtyThirdCaptureIsDropped) {
    LaterGuest t;
    put_descriptor(t.g, kDescriptor, 64, 1.0, 256);
    // 33 calls are one more than the limit, and the extra capture is dropped without replacing
    // anything.
    for (int i = 0; i < 33; ++i) t.gax.step(t.g.view(), 0, kMixerA, kDescriptor);
    EXPECT_EQ(t.gax.pending.size(), kGaxMaxCaptures);
}

TEST(GaxLaterStep, CommitReplacesOnlyTheBufferBeingMixed) {
    LaterGuest t;
    put_descriptor(t.g, kDescriptor, 64, 1.0, 256);
    // The byte at kBlock + 94 is still 0, so this capture and the commit after it belong to buffer
    // A.
    t.gax.step(t.g.view(), 0, kMixerA, kDescriptor);  // buffer A
    t.gax.step(t.g.view(), 0, kCommit, 0);
    t.g.put8(kBlock + 94, 2);  // now buffer B is mixed
    t.gax.step(t.g.view(), 0, kMixerB, kDescriptor);
    t.gax.step(t.g.view(), 0, kCommit, 0);
    ASSERT_EQ(t.gax.playing.size(), 2u);
    // A commit for buffer B with nothing pending removes the B voice and leaves the A voice
    // playing.
    t.gax.step(t.g.view(), 0, kCommit, 0);  // B again, nothing captured
    ASSERT_EQ(t.gax.playing.size(), 1u);
    EXPECT_FALSE(t.gax.playing[0].buffer_b);

    // A commit that finds the magic word gone disengages and drops the voices.
    t.g.put32(kBlock, 0);
    t.gax.step(t.g.view(), 0, kCommit, 0);
    EXPECT_FALSE(t.gax.engaged);
    EXPECT_TRUE(t.gax.playing.empty());
}

TEST(GaxLaterRender, PlaysTheCapturedVoiceAtTheMixingRate) {
    LaterGuest t;
    // A square wave of period 8 bytes: +64 then -64 around the centre 128.
    for (u32 i = 0; i < 64; ++i) t.g.put8(kSamples + i, (i / 4) % 2 ? 64 : 192);
    put_descriptor(t.g, kDescriptor, 64, 1.0, 256);
    t.gax.step(t.g.view(), 0, kMixerA, kDescriptor);
    t.gax.step(t.g.view(), 0, kCommit, 0);
    // 16,384 Hz mixing: four output samples per sample byte.
    std::vector<float> out;
    for (u64 n = 0; n < 64; ++n) {
        // Output sample n is rendered at n × 256 cycles, so out[n] reads sample byte n / 4.
        out.push_back(t.gax.render(t.g.view(), 0, n * kCyclesPerSample).left);
    }
    // Byte 0 is 192, 64 above the centre. Byte 5 at out[20] is 64, hence the negative value, and
    // byte 9 at out[36] is 192 again.
    EXPECT_FLOAT_EQ(out[0], 0.125f);   // 64/128 × volume 1 × 0.25
    EXPECT_FLOAT_EQ(out[12], 0.125f);  // byte 3, still high
    EXPECT_FLOAT_EQ(out[20], -0.125f);
    EXPECT_FLOAT_EQ(out[36], 0.125f);  // the next period
}

TEST(GaxLaterRender, ThreeSilentFramesEmptyTheVoices) {
    LaterGuest t;
    for (u32 i = 0; i < 64; ++i) t.g.put8(kSamples + i, 200);
    // A step of 0.01 keeps the voice far from its 64-byte end, so only the silence limit can stop
    // it.
    put_descriptor(t.g, kDescriptor, 64, 0.01, 256);
    t.gax.step(t.g.view(), 0, kMixerA, kDescriptor);
    t.gax.step(t.g.view(), 0, kCommit, 0);
    // One cycle short of kGaxSilenceCycles after the last commit at 0, the voice is still audible.
    EXPECT_NE(t.gax.render(t.g.view(), 0, kGaxSilenceCycles - 1).left, 0.0f);
    // A capture with no commit after it; reaching the silence limit drops it along with the
    // playing voice.
    t.gax.step(t.g.view(), 0, kMixerA, kDescriptor);
    EXPECT_EQ(t.gax.render(t.g.view(), 0, kGaxSilenceCycles).left, 0.0f);
    EXPECT_TRUE(t.gax.playing.empty());
    EXPECT_TRUE(t.gax.pending.empty());
    EXPECT_TRUE(t.gax.engaged) << "the work block is still there";
}

// ---- first lineage ------------------------------------------------------

constexpr u32 kState = 0x03002000;
constexpr u32 kMixerCode = 0x03000100;
constexpr u32 kCommitCode = 0x03000200;
constexpr u32 kTable = 0x03003000;
constexpr u32 kVoice = 0x03003100;

// Routine code copied into guest memory for locate to recognise. FirstGuest and the locate test
// put one of the two commit patterns in place, depending on stereo.
constexpr std::array<u8, 16> kMixerAPattern{0xFE, 0x5F, 0x2D, 0xE9, 0x04, 0x20, 0x90, 0xE5,
                                            0x08, 0xA0, 0x90, 0xE5, 0xB6, 0xB1, 0xD0, 0xE1};
constexpr std::array<u8, 16> kStereoCommit{0xF7, 0x43, 0x2D, 0xE9, 0x00, 0xE0, 0xA0, 0xE3,
                                           0x20, 0x90, 0xA0, 0xE3, 0xF4, 0x40, 0xD0, 0xE0};
constexpr std::array<u8, 16> kMonoCommit{0xF3, 0x43, 0x2D, 0xE9, 0x00, 0xE0, 0xA0, 0xE3,
                                         0x20, 0x90, 0xA0, 0xE3, 0xF0, 0x40, 0xD0, 0xE1};

struct FirstVoice {
    u32 sample = kSamples;
    u32 end = kSamples + 256;
    u32 loop_start = 0;
    u32 loop_length = 0;
    // 4096 is one step, so 1024 is a quarter step, as the fade test uses.
    u16 step = 4096;  // one sample per driver sample
    u8 left = 255;
    u8 right = 255;
};

void put_voice(Guest& g, u32 slot, const FirstVoice& v) {
    // Voice records lie 32 bytes apart from kVoice, and table slot n points at its record: slot 1
    // is at 0x03003120.
    const u32 at = kVoice + 32 * slot;
    g.put32(kTable + 4 * slot, at);
    g.put32(at + 4, v.sample);
    g.put32(at + 8, v.end);
    g.put32(at + 12, v.loop_start);
    g.put32(at + 16, v.loop_length);
    g.put16(at + 20, v.step);
    g.put16(at + 22, 0);
    g.put8(at + 24, v.left);
    g.put8(at + 25, v.right);
}

struct FirstGuest {
    Guest g;
    GaxHle gax;
    explicit FirstGuest(bool stereo = true, u8 voices = 1) {
        // State block layout: mixer routine pointer at +208, commit routine pointer at +216, voice
        // count byte at +0 and voice table pointer at +196. The constructor locates it, so the
        // shadow starts engaged.
        g.put32(kState + 208, kMixerCode);
        g.put32(kState + 216, kCommitCode);
        g.put_bytes(kMixerCode, kMixerAPattern);
        g.put_bytes(kCommitCode, stereo ? kStereoCommit : kMonoCommit);
        g.put8(kState, voices);
        g.put32(kState + 196, kTable);
        locate_once(gax, g.view());
    }
    // Every first-lineage hook is a call at the commit routine, with r0 left at 0.
    void hook(u64 time) { gax.step(g.view(), time, kCommitCode, 0); }
};

TEST(GaxFirstLocate, FindsTheStateBlockByItsRoutines) {
    struct Case {
        const char* name;
        bool stereo;
        bool break_mixer;
        bool engaged;
    };
    const Case cases[] = {
        {"stereo driver", true, false, true},
        {"mono driver", false, false, true},
        {"mixer code differs", true, true, false},
    };
    for (const Case& c : cases) {
        Guest g;
        g.put32(kState + 208, kMixerCode);
        g.put32(kState + 216, kCommitCode);
        g.put_bytes(kMixerCode, kMixerAPattern);
        // Changing one byte of the mixer code is enough to stop the state block from being found.
        if (c.break_mixer) g.put8(kMixerCode + 5, 0);
        g.put_bytes(kCommitCode, c.stereo ? kStereoCommit : kMonoCommit);
        GaxHle gax;
        locate_once(gax, g.view());
        EXPECT_EQ(gax.engaged, c.engaged) << c.name;
        if (!c.engaged) continue;
        EXPECT_EQ(gax.state_block, kState) << c.name;
        // The first lineage pins the commit routine, and the stereo flag follows from which commit
        // pattern was found.
        EXPECT_EQ(gax.v1_pin, kCommitCode) << c.name;
        EXPECT_EQ(gax.stereo, c.stereo) << c.name;
    }
}

TEST(GaxFirstStep, MixStepFollowsTheTimerWhenItAgreesWithTheHooks) {
    struct Case {
        const char* name;
        u64 interval;  // output samples between hooks
        double mix_step;
    };
    const Case cases[] = {
        // 0xFBE8 gives 4.09375 output samples per driver sample, which 524
        // samples per 128-sample buffer confirm.
        {"timer agrees", 524, 4.09375},
        {"timer disagrees", 1024, 8.0},
        {"too short to count", 50, 4.0},
    };
    for (const Case& c : cases) {
        FirstGuest t;
        t.g.put16(kState + 242, 0xFBE8);
        // 21 hooks spaced interval × 256 cycles apart give 20 measured intervals.
        for (u64 n = 0; n <= 20; ++n) t.hook(n * c.interval * kCyclesPerSample);
        EXPECT_DOUBLE_EQ(t.gax.mix_step, c.mix_step) << c.name;
    }
}

TEST(GaxFirstStep, ReplacedCommitRoutineDisengages) {
    FirstGuest t;
    // The state block now points at a different commit routine; the next hook notices, disengages
    // and counts one stale.
    t.g.put32(kState + 216, kCommitCode + 0x40);
    t.hook(1000);
    EXPECT_FALSE(t.gax.engaged);
    EXPECT_EQ(t.gax.stale, 1u);
}

TEST(GaxFirstStep, AVanishingVoiceFadesOutOverOneBuffer) {
    FirstGuest t;
    for (u32 i = 0; i < 256; ++i) t.g.put8(kSamples + i, 64);
    FirstVoice v;
    v.step = 1024;  // a quarter sample per driver sample: never reaches its end
    put_voice(t.g, 0, v);
    t.hook(0);
    // Clearing the sample pointer counts one bad wave at the next hook; the voice stays active and
    // ramps from its current level to zero.
    t.g.put32(kVoice + 4, 0);  // the sample address is gone
    t.hook(4 * 128 * kCyclesPerSample);
    EXPECT_EQ(t.gax.bad_waves, 1u);
    const GaxVoice& r = t.gax.voices[0];
    EXPECT_TRUE(r.active);
    EXPECT_FLOAT_EQ(r.left_to, 0.0f);
    EXPECT_GT(r.left_from, 0.99f);

    // Volume ramps from full to nothing across mix_step × 128 output samples.
    std::vector<float> left;
    // Time 0 on every call: each render still advances the voice and its ramp by one output
    // sample.
    for (int n = 0; n < 4 * 128 + 8; ++n) left.push_back(t.gax.render(t.g.view(), 0, 0).left);
    EXPECT_GT(left[4], 0.1f);
    EXPECT_LT(std::abs(left[2 * 128]), left[4]);
    EXPECT_FLOAT_EQ(left.back(), 0.0f);
}

TEST(GaxFirstRender, BackwardLoopReflectsAndPlaysForward) {
    FirstGuest t;
    for (u32 i = 0; i < 64; ++i) t.g.put8(kSamples + i, static_cast<u8>(i));
    FirstVoice v;
    v.sample = kSamples + 10;
    // An end below the start makes the voice play backward, so direction starts at −1.
    v.end = kSamples + 4;  // below the position: the voice plays backward
    v.loop_start = kSamples + 4;
    v.loop_length = 16;
    put_voice(t.g, 0, v);
    t.hook(0);
    GaxVoice& r = t.gax.voices[0];
    ASSERT_TRUE(r.active);
    EXPECT_EQ(r.direction, -1.0);
    // r refers to the shadow's own voice, so these writes steer what the next renders play.
    r.position = kSamples + 5;  // one sample before the reflection point
    t.gax.mix_step = 1.0;
    t.gax.hold_left = 0.0;
    t.gax.render(t.g.view(), 0, 0);  // plays 5, moves to 4
    t.gax.render(t.g.view(), 0, 0);  // reflects at 4
    EXPECT_EQ(r.direction, 1.0);
    // After the reflection at loop_start, the voice plays forward and its end becomes loop_start +
    // loop_length = kSamples + 20.
    EXPECT_DOUBLE_EQ(r.end, kSamples + 4 + 16);
    EXPECT_FALSE(r.ended);
}

TEST(GaxFirstRender, MonoDriverGivesTheSameOnBothSides) {
    FirstGuest t(false);
    for (u32 i = 0; i < 256; ++i) t.g.put8(kSamples + i, static_cast<u8>(i * 7));
    FirstVoice v;
    v.left = 255;
    // Very different left and right volumes; the mono driver still renders both sides alike.
    v.right = 31;
    put_voice(t.g, 0, v);
    t.hook(0);
    for (int n = 0; n < 64; ++n) {
        const HleSample s = t.gax.render(t.g.view(), 0, 0);
        ASSERT_FLOAT_EQ(s.left, s.right) << n;
    }
}

}  // namespace
}  // namespace zolvak::sound
