#pragma once
// OutputMixer: the body of the output stream's data callback.
//
// Each device frame is mixed along two paths and crossfaded:
// - the plain path pulls the bus's own 16-bit mix (or the fast-forward
//   backlog) at the device rate with rate control, as a zero-order hold;
// - the enhanced mix rebuilds the sound from the PSG (band-limited
//   resampler), the two Direct Sound FIFOs (band-limited step synthesis) and
//   the engine shadow (which replaces the FIFOs once trusted), then soft
//   clips and removes DC.
// Every level change (output gain, enhanced/plain crossfade, shadow weight)
// moves by a one-pole smoother per output frame, never in one step.
//
// Built once per stream by AudioOutput::open; runs on the output layer's
// thread only, holding AudioShared's lock for a whole buffer. fill() never
// allocates except to print a backlog failure.
#include <array>
#include <memory>
#include <span>

#include "audio/resample.hpp"
#include "audio/shared.hpp"
#include "common/types.hpp"

namespace zolvak::audio {

// One-pole high-pass at about 10 Hz.
struct DcBlocker {
    explicit DcBlocker(u32 rate);
    float process(float x);

    float coef;
    float prev_in = 0.0f;
    float prev_out = 0.0f;
};

// Values beyond +-0.5 bend smoothly towards +-0.625.
float soft_clip(float x);

// Device sample conversion of a value in -1..1.
template <class Sample>
Sample to_sample(float v);
template <>
inline float to_sample<float>(float v) {
    return v;
}
template <>
inline s16 to_sample<s16>(float v) {
    const float scaled = v * 32768.0f;
    return static_cast<s16>(scaled < -32768.0f ? -32768.0f : scaled > 32767.0f ? 32767.0f : scaled);
}
template <>
inline u16 to_sample<u16>(float v) {
    return static_cast<u16>(static_cast<u16>(to_sample<s16>(v)) ^ 0x8000u);
}

class OutputMixer {
public:
    // Reads the starting crossfade and gain from `shared` under its lock.
    OutputMixer(u32 rate, u16 channels, std::shared_ptr<AudioShared> shared);

    // Fills a buffer of interleaved frames of `channels` samples each (a last,
    // shorter frame gets as many as remain).
    template <class Sample>
    void fill(std::span<Sample> buffer);

    // Smoother states, for the stream's owner and tests.
    float gain() const { return gain_; }
    float crossfade() const { return crossfade_; }
    float hle_weight() const { return hle_weight_; }

private:
    struct Frame {
        float left;
        float right;
    };
    Frame mix_frame(AudioState& state, double speed, bool backlog_noted);
    void pull_plain(AudioState& state);

    SincResampler psg_resampler_;
    FifoSynth fifo_a_synth_;
    FifoSynth fifo_b_synth_;
    SincResampler hle_resampler_;
    std::array<DcBlocker, 2> enhanced_dc_;
    float hle_weight_ = 0.0f;
    float hle_weight_step_;
    std::shared_ptr<AudioShared> shared_;
    u64 channels_;
    double pull_pos_ = 0.0;
    double pull_step_;
    std::array<DcBlocker, 2> plain_dc_;
    std::array<s16, 2> last_pair_{};
    float crossfade_ = 0.0f;
    float crossfade_step_;
    float gain_ = 0.0f;
    float gain_step_;
};

extern template void OutputMixer::fill<float>(std::span<float>);
extern template void OutputMixer::fill<s16>(std::span<s16>);
extern template void OutputMixer::fill<u16>(std::span<u16>);

}  // namespace zolvak::audio
