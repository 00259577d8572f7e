#pragma once
// Shadow of the GAX sound driver.
//
// GAX mixes its voices in software into the Direct Sound FIFOs, like MP2K.
// The shadow re-renders them at 65,536 Hz from the driver's own records,
// read through an HleMemView, for the two lineages of the driver:
// - the first lineage keeps a state block with a table of voice records and
//   its echo settings; the shadow has one pin (the commit routine) and
//   reconstructs each voice's play position from two snapshots one driver
//   buffer apart, mixing at the driver's rate and holding between samples;
// - the later lineage keeps a work block marked "3XAG"; the shadow pins the
//   two mixer routines, which receive a voice descriptor in r0, and the
//   commit routine, which hands the captured voices to the renderer.
//
// Until it is `engaged` the bus calls `locate` once per output sample (it
// scans on every 16th call); afterwards `render`. Pins call `step`. Nothing
// fails and no guest state changes: unusable driver structures count in
// `stale` or `bad_waves`, silence a voice or disengage the shadow, which then
// locates again. Owned by the bus as an optional box; emulation thread only.
#include <array>
#include <limits>
#include <vector>

#include "common/types.hpp"
#include "sound/monitor.hpp"
#include "sound/mp2k.hpp"

namespace zolvak::sound {

inline constexpr std::size_t kGaxSlots = 16;
inline constexpr std::size_t kGaxMaxCaptures = 32;
// Samples the first lineage mixes per call of its commit routine.
inline constexpr u32 kGaxBufferSamples = 128;
// Cycles (about three frames) after which a silent later-lineage driver is
// treated as stopped.
inline constexpr u64 kGaxSilenceCycles = 0xCE500;
// The later lineage's work block starts with this word ("3XAG").
inline constexpr u32 kGaxWorkMagic = 0x47415833;

// Later lineage: one voice descriptor captured at a mixer pin.
struct GaxVoiceCapture {
    double position = 0.0;  // guest byte address with fraction
    double end = 0.0;       // guest address
    double loop_length = 0.0;
    double step = 0.0;  // bytes per driver sample
    float volume = 0.0f;
    bool active = false;
    bool buffer_b = false;
    bool ended = false;
};

// First lineage: one voice as the driver's table held it at a commit.
struct GaxSnapshot {
    double position = 0.0;
    double step = 0.0;
    u32 end = 0;
    u32 loop_start = 0;
    u32 loop_length = 0;
    float left = 0.0f;
    float right = 0.0f;  // negative for a voice inverted on the right
    bool valid = false;
    bool echo_send = false;
};

// First lineage: one voice as the renderer plays it.
struct GaxVoice {
    double position = 0.0;
    double end = 0.0;
    double direction = 1.0;  // +1 or -1
    double step = 0.0;
    u32 loop_start = 0;
    s32 loop_length = 0;
    float left_from = 0.0f;
    float left_to = 0.0f;
    float right_from = 0.0f;
    float right_to = 0.0f;
    bool active = false;
    bool echo_send = false;
    bool ended = false;
};

// Measured advance of one first-lineage voice, kept for the trace.
struct GaxDrift {
    u32 slot = 0;
    double ratio = 0.0;
    double step = 0.0;
};

// Sample-and-hold of one later-lineage mixing buffer with its low-pass.
struct GaxBufferOut {
    double rate = 15769.0;  // Hz
    double hold = 0.0;      // output samples until the next held value
    std::array<float, 2> filter_state{};
    float held = 0.0f;
};

struct GaxHle {
    ShadowMonitor monitor;
    std::vector<LanePair> echo_buf;
    u64 echo_read = 0;
    u64 echo_write = 0;
    float echo_feedback = 0.0f;
    float echo_dry = 0.0f;
    float echo_wet = 0.0f;
    std::vector<GaxDrift> drift;
    std::vector<GaxVoiceCapture> pending;
    std::vector<GaxVoiceCapture> playing;
    std::array<GaxSnapshot, kGaxSlots> snapshots{};
    std::array<GaxVoice, kGaxSlots> voices{};
    u64 hooks = 0;
    u64 stale = 0;
    u64 bad_waves = 0;
    u8 voice_count = 0;
    double mix_step = 4.0;  // output samples per driver sample
    u64 last_hook_time = 0;
    double interval_sum = 0.0;
    std::array<double, 16> interval_history{};
    double ramp_count = 0.0;
    double ramp_length = std::numeric_limits<double>::max();
    double hold_left = 0.0;
    LanePair held{};
    GaxBufferOut out_a;
    GaxBufferOut out_b;
    u64 last_commit = 0;
    u32 state_block = 0;
    u32 v1_pin = 0;
    u32 locate_count = 0;
    u32 interval_count = 0;
    u32 interval_total = 0;
    u32 work_block = 0;
    std::array<u32, 3> pins{};  // later lineage: mixer A, mixer B, commit
    float filter = 0.0f;
    bool later_lineage = false;
    bool active = true;
    bool engaged = false;
    bool stereo = true;
    bool echo_on = false;
    bool trace = false;  // the shadow's trace lines (SoundSwitches::gax_trace)

    explicit GaxHle(const core::SoundSwitches& switches = {});

    void locate(const HleMemView& view);
    // The CPU reached `pin`; `r0` is the guest's r0 there.
    void step(const HleMemView& view, u64 audio_time, u32 pin, u32 r0);
    HleSample render(const HleMemView& view, FifoWord fifo, u64 audio_time);

    // True when `key` (program counter | Thumb bit) is one of the pins of
    // this shadow's lineage.
    bool is_pin(u32 key) const;

private:
    void locate_work_block(const HleMemView& view);
    void locate_state_block(const HleMemView& view);
    void step_later(const HleMemView& view, u64 audio_time, u32 pin, u32 r0);
    void step_first(const HleMemView& view, u64 audio_time);
    void measure_rate(const HleMemView& view, double interval);
    void read_echo(const HleMemView& view);
    HleSample render_later(const HleMemView& view, FifoWord fifo, u64 audio_time);
    HleSample render_first(const HleMemView& view, FifoWord fifo);
};

}  // namespace zolvak::sound
