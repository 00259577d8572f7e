// The in-house driver shadow on synthetic driver memory: the analysis of a
// hand-encoded mixer in IWRAM, the main and key pins, voice gains, the
// music gate, loops and the discontinuity report.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>

#include "core/shadow_guest.hpp"
#include "sound/engine.hpp"
#include "sound/rdrv.hpp"

namespace zolvak::sound {
namespace {

using zolvak::testing::Guest;

// ---- a hand-encoded driver in IWRAM -------------------------------------

constexpr u32 kMixer = 0x03001000;         // RDRV_MIXER_CODE stands here
// The analysis must report this address as entry_pin; put_driver writes the stack prologue here,
// then eight literal loads and a BL at kEntry + 40.
constexpr u32 kEntry = kMixer + 16;        // SUB SP / STR LR / LDR R5
// Reported as fx_key_pin, and listed last in the pins array, after the entry and the second key
// routine.
constexpr u32 kFxKey = kMixer + 0x100;     // first key routine
// Reported as key_pin, and second in the pins array.
constexpr u32 kMusicKey = kMixer + 0x140;  // second key routine
// The BL at kEntry + 40 targets this address, and the analysis takes the fx volume, tune volume,
// volume table and optional scale table from the literal loads placed here.
constexpr u32 kMixing = kMixer + 0x200;    // routine the mixer calls first
constexpr u32 kInterp = kMixer + 0x400;    // interpolation loops
// Encoder puts forward literals here, one word apart in call order; every load put_driver places
// lies within 4096 bytes of its slot, as the 12-bit offset field needs.
constexpr u32 kPool = kMixer + 0x800;      // literal pool
constexpr u32 kDriverState = 0x03002000;
constexpr u32 kMusicGate = 0x03002100;
constexpr u32 kChunkVar = 0x03002200;
constexpr u32 kFxVolume = 0x03002300;
constexpr u32 kTuneVolume = 0x03002304;
constexpr u32 kVolumeTable = 0x03002310;
constexpr u32 kScaleTable = 0x03002330;
constexpr u32 kFxVoices = 0x03003000;
constexpr u32 kMusicVoices = 0x03003400;
// The fx and music size literals load these addresses, not the sizes; the words behind them hold
// byte sizes of 40-byte records, so 640 and 160 give the fx_count of 16 and music_count of 4 that
// DerivesTheBlobFromTheCode expects.
constexpr u32 kFxSize = 0x08000100;  // image words holding the table sizes
constexpr u32 kMusicSize = 0x08000104;

// Knobs of the encoded driver; the defaults give a shape the analysis accepts, and each case of
// RulesOfTheCodeShape changes one or two of them.
struct Driver {
    u32 fx_table_bytes = 640;
    u32 music_table_bytes = 160;
    // Stored at kChunkVar; 63 is refused as too short, and Playing's tick length is worked out
    // from 224.
    u32 chunk = 224;
    u32 scaled_loads = 0;  // LDRB Rx, [R0, R6] in the mixing routine
    bool scale_literal = false;
    // Each loop is four words, 0x40 after the last; a driver with only one is refused.
    u32 interpolation_loops = 2;
    // When set, the fx voices literal of the load at kEntry + 16 sits below that load, and the
    // analysis must still find kFxVoices.
    bool backward_literal = false;  // one load reads its pool before itself
};

// Writes PC-relative loads with their literal words; pool_ and backward_ give each call its own
// slot, so one Encoder serves a whole driver.
class Encoder {
public:
    explicit Encoder(Guest& g) : g_(g) {}

    // LDR Rd, [PC, #±imm] at `at` fetching `value`, which is placed in the pool.
    void ldr(u32 at, u32 rd, u32 value, bool backward = false) {
        // Worked: the first forward call takes kPool, the next kPool + 4; a backward load at
        // kEntry + 16 takes kEntry + 16 − 0x40 = kMixer − 0x20, and a second backward call would
        // take 4 bytes lower again.
        const u32 slot = backward ? at - 0x40 - 4 * backward_++ : kPool + 4 * pool_++;
        g_.put32(slot, value);
        // An ARM load reads PC as its own address plus 8, so the offset is counted from here.
        const u32 base = at + 8;
        // The two base words differ in the up bit, so a backward slot stores base − slot and a
        // forward one slot − base, each a positive offset in the low 12 bits.
        const u32 word = backward ? 0xE51F0000 | (rd << 12) | (base - slot)
                                  : 0xE59F0000 | (rd << 12) | (slot - base);
        g_.put32(at, word);
    }

private:
    Guest& g_;
    u32 pool_ = 0;
    u32 backward_ = 0;
};

// Lays out the whole driver through one Encoder, then stores the table sizes and the chunk from d;
// every test that locates or analyses the driver starts from it.
void put_driver(Guest& g, const Driver& d) {
    Encoder e(g);
    // The mixer code from sound/rdrv.hpp goes at kMixer, the address rdrv_analyse is given.
    g.put_bytes(kMixer, kRdrvMixerCode);
    g.put32(kEntry, 0xE24DD010);      // SUB SP, SP, #16
    g.put32(kEntry + 4, 0xE58DE008);  // STR LR, [SP, #8]
    e.ldr(kEntry + 8, 5, kDriverState);
    e.ldr(kEntry + 12, 0, kFxSize);
    e.ldr(kEntry + 16, 1, kFxVoices, d.backward_literal);
    e.ldr(kEntry + 20, 2, kMusicGate);
    e.ldr(kEntry + 24, 3, kMusicSize);
    e.ldr(kEntry + 28, 4, kMusicVoices);
    e.ldr(kEntry + 32, 6, kDriverState);
    e.ldr(kEntry + 36, 7, kChunkVar);
    const u32 bl = kEntry + 40;
    // A BL holds a signed word offset from bl + 8 in its low 24 bits: bl is kMixer + 0x38, so
    // kMixing − (kMixer + 0x40) is 0x1C0 bytes, 0x70 words, giving 0xEB000070.
    g.put32(bl, 0xEB000000 | (((kMixing - (bl + 8)) / 4) & 0xFFFFFF));
    // Both key routines get the same five words with their own literals; the tests expect the
    // lower one as fx_key_pin and the higher as key_pin.
    for (const u32 key : {kFxKey, kMusicKey}) {
        g.put32(key, 0xE92D4000);
        e.ldr(key + 4, 11, kDriverState);
        g.put32(key + 8, 0xE59BB000);
        e.ldr(key + 12, 10, kDriverState);
        g.put32(key + 16, 0xE08AA00B);
    }
    e.ldr(kMixing, 0, kFxVolume);
    e.ldr(kMixing + 4, 1, kTuneVolume);
    e.ldr(kMixing + 8, 2, kVolumeTable);
    // Without this literal two scaled loads are refused; with it the analysis reports kScaleTable
    // as scale_table.
    if (d.scale_literal) e.ldr(kMixing + 12, 3, kScaleTable);
    // The scaled loads start at kMixing + 0x20, past the up to four literal loads above.
    for (u32 i = 0; i < d.scaled_loads; ++i) g.put32(kMixing + 0x20 + 4 * i, 0xE7D01006);
    for (u32 i = 0; i < d.interpolation_loops; ++i) {
        const u32 at = kInterp + 0x40 * i;
        g.put32(at, 0xE1D010D0);
        g.put32(at + 4, 0xE1D020D1);
        g.put32(at + 8, 0xE0422001);
        g.put32(at + 12, 0xE0030296);
    }
    // The sizes go into the image words the size literals point at, the chunk into its IWRAM
    // variable.
    g.put32(kFxSize, d.fx_table_bytes);
    g.put32(kMusicSize, d.music_table_bytes);
    g.put32(kChunkVar, d.chunk);
}

// With the default Driver every field comes back: counts 16 and 4 from 640 and 160 bytes, and a
// scale_table of 0 because no scale literal was encoded.
TEST(RdrvAnalyse, DerivesTheBlobFromTheCode) {
    Guest g;
    put_driver(g, {});
    const std::optional<RdrvBlob> blob = rdrv_analyse(g.view(), kMixer);
    ASSERT_TRUE(blob);
    EXPECT_EQ(blob->entry_pin, kEntry);
    EXPECT_EQ(blob->fx_key_pin, kFxKey);
    EXPECT_EQ(blob->key_pin, kMusicKey);
    EXPECT_EQ(blob->fx_voices, kFxVoices);
    EXPECT_EQ(blob->fx_count, 16u);
    EXPECT_EQ(blob->music_voices, kMusicVoices);
    EXPECT_EQ(blob->music_count, 4u);
    EXPECT_EQ(blob->music_gate, kMusicGate);
    EXPECT_EQ(blob->chunk_var, kChunkVar);
    EXPECT_EQ(blob->fx_volume, kFxVolume);
    EXPECT_EQ(blob->tune_volume, kTuneVolume);
    EXPECT_EQ(blob->volume_table, kVolumeTable);
    EXPECT_EQ(blob->scale_table, 0u);
}

TEST(RdrvAnalyse, RulesOfTheCodeShape) {
    struct Case {
        const char* name;
        Driver driver;
        bool found;
        u32 scale_table;
    };
    // Builds a default Driver and applies one edit to it.
    const auto with = [](auto change) {
        Driver d;
        change(d);
        return d;
    };
    const Case cases[] = {
        {"16 effect records", {}, true, 0},
        {"17 effect records", with([](Driver& d) { d.fx_table_bytes = 680; }), false, 0},
        {"table size not a record multiple", with([](Driver& d) { d.fx_table_bytes = 650; }), false,
         0},
        {"music table of 113 records", with([](Driver& d) { d.music_table_bytes = 4520; }), false,
         0},
        {"chunk too short", with([](Driver& d) { d.chunk = 63; }), false, 0},
        {"one scaled load, no scale table", with([](Driver& d) { d.scaled_loads = 1; }), true, 0},
        {"two scaled loads need the scale literal", with([](Driver& d) { d.scaled_loads = 2; }),
         false, 0},
        {"two scaled loads with the scale literal", with([](Driver& d) {
             d.scaled_loads = 2;
             d.scale_literal = true;
         }),
         true, kScaleTable},
        {"a single interpolation loop", with([](Driver& d) { d.interpolation_loops = 1; }), false,
         0},
        {"a literal read before its load", with([](Driver& d) { d.backward_literal = true; }), true,
         0},
    };
    // A fresh Guest per case keeps one case's driver words out of the next.
    for (const Case& c : cases) {
        Guest g;
        put_driver(g, c.driver);
        const std::optional<RdrvBlob> blob = rdrv_analyse(g.view(), kMixer);
        EXPECT_EQ(blob.has_value(), c.found) << c.name;
        if (blob) {
            EXPECT_EQ(blob->scale_table, c.scale_table) << c.name;
            // Checked even for the backward literal, so a literal placed before its load still
            // yields the fx voice table.
            EXPECT_EQ(blob->fx_voices, kFxVoices) << c.name;
        }
    }
}

// The load at 0x03000100 reads 0x03000100 + 8 + 4 = 0x0300010C, the one at 0x03000104 reads
// 0x03000104 + 8 − 16 = 0x030000FC; the LDR from R1 adds no value, and literals come back in code
// order.
TEST(RdrvAnalyse, LiteralsFollowTheSignOfTheOffset) {
    Guest g;
    g.put32(0x03000100, 0xE59F1004);  // LDR R1, [PC, #4]: reads 0x0300010C
    g.put32(0x0300010C, 0x11111111);
    g.put32(0x03000104, 0xE51F2010);  // LDR R2, [PC, #-16]: reads 0x030000FC
    g.put32(0x030000FC, 0x22222222);
    g.put32(0x03000108, 0xE5912000);  // LDR R2, [R1]: not PC-relative
    EXPECT_EQ(rdrv_literals(g.view(), 0x03000100, 0x0300010C),
              (std::vector<u32>{0x11111111, 0x22222222}));
}

// ---- the shadow driven by its pins --------------------------------------

constexpr u32 kInstrument = 0x03004000;
// Sample data lies in the image; the instrument Shadow sets up ends 256 bytes in.
constexpr u32 kSamples = 0x08001000;

// Defaults: an effect voice (index 0x80) with status 0x11, volume 128 and envelope 1 << 19, which
// EffectVoiceGain shows give gain 1.0, and a pitch of one sample byte per driver sample.
struct Voice {
    u8 status = 0x11;
    u8 mode = 0;
    u8 volume = 128;
    u8 index = 0x80;  // an effect voice
    u32 pitch = 1u << 23;
    u32 sample = kSamples;
    u32 envelope = 1u << 19;
};

// Writes a voice record at byte offsets 0, 1, 3, 6, 8, 12, 16, 20 and 32; the word at 16 is
// cleared and the one at 32 points every voice at kInstrument.
void put_voice(Guest& g, u32 record, const Voice& v) {
    g.put8(record + 0, v.status);
    g.put8(record + 1, v.mode);
    g.put8(record + 3, v.volume);
    g.put8(record + 6, v.index);
    g.put32(record + 8, v.pitch);
    g.put32(record + 12, v.sample);
    g.put32(record + 16, 0);
    g.put32(record + 20, v.envelope);
    g.put32(record + 32, kInstrument);
}

// A located shadow over the given driver; it sets both volumes to 128 and gives the shared
// instrument no loop and an end 256 bytes into kSamples.
struct Shadow {
    Guest g;
    RdrvHle rdrv;
    explicit Shadow(Driver d = {}, const core::SoundSwitches& switches = {}) : rdrv(switches) {
        put_driver(g, d);
        g.put8(kFxVolume, 128);
        g.put8(kTuneVolume, 128);
        g.put32(kInstrument + 20, 0);               // no loop
        g.put32(kInstrument + 24, kSamples + 256);  // end
        // LocateEngagesOnTheMixerInIwram checks that these sixteen calls engage the shadow, while
        // thirty-two on an empty guest do not.
        for (int i = 0; i < 16; ++i) rdrv.locate(g.view());
    }
    // Passes kEntry as if the guest reached the entry pin at cycle now.
    void main_step(u64 now) { rdrv.step(g.view(), now, kEntry); }
};

TEST(RdrvShadow, LocateEngagesOnTheMixerInIwram) {
    Shadow s;
    EXPECT_TRUE(s.rdrv.engaged);
    // The pins run entry, second key routine, first key routine.
    EXPECT_EQ(s.rdrv.pins, (std::array<u32, 3>{kEntry, kMusicKey, kFxKey}));

    Guest empty;
    RdrvHle rdrv;
    for (int i = 0; i < 32; ++i) rdrv.locate(empty.view());
    EXPECT_FALSE(rdrv.engaged);
    // Every call counts as a probe, engaged or not.
    EXPECT_EQ(rdrv.probe_count, 32u);
}

TEST(RdrvShadow, EffectVoiceGainFollowsTheDriversArithmetic) {
    struct Case {
        const char* name;
        u8 index;
        u8 fx;
        u8 volume;
        u32 envelope;
        float gain;
    };
    const Case cases[] = {
        {"effect voice at full volume", 0x80, 128, 128, 1u << 19, 1.0f},
        {"effect volume halved", 0x80, 64, 128, 1u << 19, 0.5f},
        // A music voice: tune 128 × (table 127 + 1) >> 7 = 128.
        {"music voice through the volume table", 0x03, 0, 128, 1u << 19, 1.0f},
    };
    for (const Case& c : cases) {
        Shadow s;
        s.g.put8(kFxVolume, c.fx);
        // Index 3 of the volume table serves the music voice whose index is 0x03.
        s.g.put8(kVolumeTable + 3, 127);
        Voice v;
        v.index = c.index;
        v.volume = c.volume;
        v.envelope = c.envelope;
        put_voice(s.g, kFxVoices, v);
        s.main_step(0);
        EXPECT_TRUE(s.rdrv.snaps[0].valid) << c.name;
        EXPECT_FLOAT_EQ(s.rdrv.snaps[0].gain, c.gain) << c.name;
    }
}

TEST(RdrvShadow, MainStepsCloserThan2048CyclesAreIgnoredButTheFirst) {
    Shadow s;
    s.main_step(100);
    EXPECT_EQ(s.rdrv.hooks, 1u);
    // 2047 cycles after the first counted step is too soon; exactly 2048 counts.
    s.main_step(100 + 2047);
    EXPECT_EQ(s.rdrv.hooks, 1u);
    s.main_step(100 + 2048);
    EXPECT_EQ(s.rdrv.hooks, 2u);
}

TEST(RdrvShadow, ReplacedEntryCodeDisengages) {
    Shadow s;
    // A different first word at the entry pin makes the next step count the code as stale and drop
    // engagement.
    s.g.put32(kEntry, 0xE1A00000);
    s.main_step(0);
    EXPECT_EQ(s.rdrv.stale, 1u);
    EXPECT_FALSE(s.rdrv.engaged);
}

TEST(RdrvShadow, MusicGateSilencesMusicVoicesOnly) {
    Shadow s;
    put_voice(s.g, kFxVoices, Voice{});
    Voice music;
    music.index = 0;
    put_voice(s.g, kMusicVoices, music);
    // A nonzero gate word; the second step at 4096 is past the 2048-cycle spacing, so it counts
    // and sees the gate opened.
    s.g.put32(kMusicGate, 1);
    s.main_step(0);
    EXPECT_TRUE(s.rdrv.snaps[0].valid);
    // Snaps 0 to 15 are the sixteen fx voices and 16 to 19 the four music voices, hence
    // voice_count 20 and snap 16 at kMusicVoices.
    EXPECT_FALSE(s.rdrv.snaps[16].valid);
    EXPECT_EQ(s.rdrv.snaps[16].addr, kMusicVoices);
    EXPECT_EQ(s.rdrv.voice_count, 20u);

    s.g.put32(kMusicGate, 0);
    s.main_step(4096);
    EXPECT_TRUE(s.rdrv.snaps[16].valid);
}

TEST(RdrvShadow, BadSampleDataIsCounted) {
    Shadow s;
    Voice v;
    v.sample = kSamples + 512;  // past the instrument's end
    put_voice(s.g, kFxVoices, v);
    s.main_step(0);
    EXPECT_FALSE(s.rdrv.snaps[0].valid);
    EXPECT_EQ(s.rdrv.bad_waves, 1u);
}

// Two main steps a driver tick apart with a voice that advanced by
// `advance` bytes, then the render slot it leaves.
struct Playing {
    Shadow s;
    static constexpr u64 kTick = 896 * 256;  // 896 output samples: 4 per byte at chunk 224
    explicit Playing(u32 loop, u8 mode) {
        s.g.put32(kInstrument + 20, loop);
        // Every byte holds 64, so any position reads the same sample value.
        for (u32 i = 0; i < 256; ++i) s.g.put8(kSamples + i, 64);
        Voice v;
        v.mode = mode;
        v.pitch = 1u << 23;  // one byte per driver sample
        put_voice(s.g, kFxVoices, v);
        s.main_step(kTick);
        // The second snapshot shows the voice 224 bytes on, one chunk in one tick.
        put_voice(s.g, kFxVoices, [&] {
            Voice w = v;
            w.sample = kSamples + 224;
            return w;
        }());
        s.main_step(2 * kTick);
    }
};

TEST(RdrvShadow, VoicesPlayOneTickBehindAndMeasureTheirStep) {
    Playing p(0, 0);
    const RdrvVoice& v = p.s.rdrv.voices[0];
    ASSERT_TRUE(v.valid);
    // The voice starts from the first snapshot's position, one tick behind the driver, and its
    // step is 224 bytes over 896 output samples.
    EXPECT_DOUBLE_EQ(v.pos, kSamples);
    EXPECT_DOUBLE_EQ(v.step, 224.0 / 896.0);
    const HleSample out = p.s.rdrv.render(p.s.g.view(), 0, 2 * Playing::kTick);
    EXPECT_FLOAT_EQ(out.left, 0.25f * 0.5f);
    EXPECT_FLOAT_EQ(out.left, out.right);
}

TEST(RdrvShadow, LoopingVoiceWrapsAndAPlainOneEnds) {
    struct Case {
        const char* name;
        u32 loop;
        u8 mode;
        double pos;
        bool dead;
    };
    const Case cases[] = {
        {"no loop, past the end", 0, 0, kSamples + 256, true},
        {"loop, a little past the end", 32, 2, kSamples + 256 + 40, false},
        {"loop, eight lengths past the end", 32, 4, kSamples + 256 + 8 * 32, true},
        {"loop length but not a looping mode", 32, 1, kSamples + 256, true},
    };
    for (const Case& c : cases) {
        Playing p(c.loop, c.mode);
        RdrvVoice& v = p.s.rdrv.voices[0];
        ASSERT_TRUE(v.valid) << c.name;
        // Placing pos past the end forces the end rule on the next render: with a loop of 32, mode
        // 2 brings 40 bytes past back inside, while eight loop lengths past in mode 4, mode 1, or
        // no loop at all end the voice.
        v.pos = c.pos;
        p.s.rdrv.render(p.s.g.view(), 0, 2 * Playing::kTick);
        EXPECT_EQ(v.dead, c.dead) << c.name;
        if (!c.dead) {
            EXPECT_LT(v.pos, kSamples + 256) << c.name;
        }
    }
}

TEST(RdrvShadow, FirstStepLeavesSilenceUntilTheSecond) {
    Shadow s;
    for (u32 i = 0; i < 256; ++i) s.g.put8(kSamples + i, 100);
    put_voice(s.g, kFxVoices, Voice{});
    s.main_step(1000);
    for (int n = 0; n < 64; ++n) {
        // After one counted step only a single snapshot exists, so 64 renders 256 cycles apart all
        // stay at 0.
        EXPECT_EQ(s.rdrv.render(s.g.view(), 0, 1000 + 256 * n).left, 0.0f);
    }
}

TEST(RdrvShadow, DiscontinuityReportOfAShadowThatNeverRendered) {
    // A default-constructed shadow, never engaged or rendered, reports every cause with zero size
    // and count.
    const RdrvHle rdrv;
    EXPECT_EQ(rdrv.print_disc_report(),
              "rdrv disc |Δ| by cause: boundary=0.00000(n=0) wrap=0.00000(n=0) "
              "death=0.00000(n=0) interior=0.00000(n=0); carry mean|err|=0.000 bias=+0.000 "
              "(carry=0 snap=0)");
}

TEST(RdrvShadow, TraceSwitchChoosesTheTracedSteps) {
    struct Case {
        const char* value;
        u64 hooks_before;
        bool traced;
    };
    const Case cases[] = {{"10-20", 9, true}, {"10-20", 20, false}, {"10-20", 8, false},
                          {"1", 0, true},     {"5-", 100, true},    {"x-3", 2, true}};
    for (const Case& c : cases) {
        core::SoundSwitches switches;
        switches.rdrv_trace = c.value;
        Shadow s({}, switches);
        // The step below adds one hook, so the traced step is hooks_before + 1: 10 lies in
        // "10-20", 21 and 9 do not, 1 matches "1", 101 matches the open "5-", and 3 matches "x-3".
        s.rdrv.hooks = c.hooks_before;
        ::testing::internal::CaptureStderr();
        s.main_step(u64{1} << 20);
        const std::string err = ::testing::internal::GetCapturedStderr();
        // Each traced step writes a line beginning "RDRV tick=" after a newline.
        EXPECT_EQ(err.find("\nRDRV tick=") != std::string::npos, c.traced)
            << c.value << " after " << c.hooks_before;
    }
}

}  // namespace
}  // namespace zolvak::sound
