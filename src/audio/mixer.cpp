#include "audio/mixer.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>

#include <fmt/format.h>

namespace zolvak::audio {
namespace {

constexpr float kPlainScale = 1.0f / 32768.0f;
constexpr float kOutputBoost = 1.6f;  // the hardware mix peaks well below full scale
constexpr float kClipKnee = 0.5f;
constexpr float kClipRange = 0.125f;
constexpr float kClipSlope = 8.0f;
// Smoother time constants in seconds: crossfades 40 ms, gain 20 ms.
constexpr double kFadeSeconds = 0.04;
constexpr double kGainSeconds = 0.02;

float smoother_step(u32 rate, double seconds) {
    return static_cast<float>(1.0 / (seconds * rate));
}

}  // namespace

DcBlocker::DcBlocker(u32 rate) : coef(1.0f - static_cast<float>(20.0 * std::numbers::pi / rate)) {}

float DcBlocker::process(float x) {
    const float y = coef * prev_out + (x - prev_in);
    prev_in = x;
    prev_out = y;
    return y;
}

float soft_clip(float x) {
    const float magnitude = std::fabs(x);
    if (magnitude <= kClipKnee) return x;
    const float bent = kClipKnee + kClipRange * std::tanh((magnitude - kClipKnee) * kClipSlope);
    return x < 0.0f ? -bent : bent;
}

OutputMixer::OutputMixer(u32 rate, u16 channels, std::shared_ptr<AudioShared> shared)
    : psg_resampler_(rate),
      fifo_a_synth_(rate),
      fifo_b_synth_(rate),
      hle_resampler_(rate),
      enhanced_dc_{DcBlocker(rate), DcBlocker(rate)},
      hle_weight_step_(smoother_step(rate, kFadeSeconds)),
      shared_(std::move(shared)),
      channels_(channels),
      pull_step_(static_cast<double>(kEmulationRate) / rate),
      plain_dc_{DcBlocker(rate), DcBlocker(rate)},
      crossfade_step_(smoother_step(rate, kFadeSeconds)),
      gain_step_(smoother_step(rate, kGainSeconds)) {
    // A stream opened while the enhanced mix or muting is already on starts
    // there, instead of fading in from the plain path or from full volume.
    auto state = shared_->lock();
    crossfade_ = state->enhanced ? 1.0f : 0.0f;
    gain_ = state->muted ? 0.0f : 1.0f - state->attenuation;
}

namespace {

// A pull that found the ring dry: counted, and the run of them measured,
// since only a long run is a hole a player hears.
void note_held(AudioState& state) {
    ++state.held;
    ++state.dry_run;
}

// Before the game's sound first arrives (and after the rings were emptied
// on purpose) the ring is dry by design: that silence is no hole. So is the
// ring running dry while the game is paused, after the last of its sound.
void note_pulled(AudioState& state) {
    if (state.sounding) state.longest_dry = std::max(state.longest_dry, state.dry_run);
    state.dry_run = 0;
    state.sounding = !state.paused;
}

}  // namespace

void OutputMixer::pull_plain(AudioState& state) {
    if (!state.backlog) {
        if (state.mix_ring.size() >= 2) {
            last_pair_[0] = state.mix_ring.pop_front();
            last_pair_[1] = state.mix_ring.pop_front();
            note_pulled(state);
        } else {
            if (state.mix_ring.size() == 1) state.mix_ring.pop_front();
            note_held(state);
        }
        return;
    }
    if (state.backlog->pairs_left() == 0) {
        note_held(state);
        return;
    }
    Result<Backlog::Pair> pair = state.backlog->read_pair();
    if (pair) {
        last_pair_ = {pair->left, pair->right};
        note_pulled(state);
        return;
    }
    fmt::print(stderr, "audio: normal-speed backlog read failed ({}); muting fast-forward audio\n",
               pair.error_text());
    state.backlog.reset();
    state.muted = true;
}

OutputMixer::Frame OutputMixer::mix_frame(AudioState& state, double speed, bool backlog_noted) {
    const double target = static_cast<double>(state.lead_pairs);
    const auto [psg_l, psg_r] = psg_resampler_.next(state.psg_ring, speed, target);
    float a = fifo_a_synth_.next(state.fifo_a_queue, speed);
    if (state.fifo_a_half) a *= 0.5f;
    float b = fifo_b_synth_.next(state.fifo_b_queue, speed);
    if (state.fifo_b_half) b *= 0.5f;
    auto [hle_l, hle_r] = hle_resampler_.next(state.hle_ring, speed, target);
    // The shadow's channels follow the hardware's halving: right with FIFO A,
    // left with FIFO B.
    if (state.fifo_a_half) hle_r *= 0.5f;
    if (state.fifo_b_half) hle_l *= 0.5f;

    hle_weight_ += ((state.hle_engaged ? 1.0f : 0.0f) - hle_weight_) * hle_weight_step_;

    constexpr u8 kRight = 1;
    constexpr u8 kLeft = 2;
    const float fifo_l =
        ((state.fifo_a_route & kLeft) ? a : 0.0f) + ((state.fifo_b_route & kLeft) ? b : 0.0f);
    const float fifo_r =
        ((state.fifo_a_route & kRight) ? a : 0.0f) + ((state.fifo_b_route & kRight) ? b : 0.0f);
    const u8 routes = state.fifo_a_route | state.fifo_b_route;
    if (!(routes & kLeft)) hle_l = 0.0f;
    if (!(routes & kRight)) hle_r = 0.0f;

    const float w = hle_weight_;
    float enh_l = hle_l * w + fifo_l * (1.0f - w) + psg_l;
    float enh_r = hle_r * w + fifo_r * (1.0f - w) + psg_r;
    if (std::fabs(enh_l) > kClipKnee || std::fabs(enh_r) > kClipKnee) ++state.clipped;
    enh_l = enhanced_dc_[0].process(soft_clip(enh_l));
    enh_r = enhanced_dc_[1].process(soft_clip(enh_r));

    const double rate = backlog_noted ? 1.0 : steer_rate(state.mix_ring.size() / 2, target * speed);
    pull_pos_ += rate * pull_step_ * speed;
    while (pull_pos_ >= 1.0) {
        pull_pos_ -= 1.0;
        pull_plain(state);
    }
    const float plain_l = plain_dc_[0].process(last_pair_[0] * kPlainScale);
    const float plain_r = plain_dc_[1].process(last_pair_[1] * kPlainScale);

    const float fade_target = state.enhanced && !backlog_noted ? 1.0f : 0.0f;
    crossfade_ += (fade_target - crossfade_) * crossfade_step_;
    const float gain_target = state.muted ? 0.0f : 1.0f - state.attenuation;
    gain_ += (gain_target - gain_) * gain_step_;

    const auto finish = [this](float plain, float enhanced) {
        const float m = plain + crossfade_ * (enhanced - plain);
        return std::clamp(gain_ * (m * kOutputBoost), -1.0f, 1.0f);
    };
    return {finish(plain_l, enh_l), finish(plain_r, enh_r)};
}

template <class Sample>
void OutputMixer::fill(std::span<Sample> buffer) {
    auto state = shared_->lock();
    const std::size_t channels = std::max<u64>(channels_, 1);
    state->consumed += buffer.size() / channels;
    const double speed = state->effective_speed();
    const bool backlog_noted = state->backlog.has_value();
    // All three sample rings follow the same rule, so that the tones stay
    // in step with the plain mix whichever of them is heard.
    const double target = static_cast<double>(state->lead_pairs) * speed;
    if (!backlog_noted) state->dropped += drop_late_pairs(state->mix_ring, target, speed);
    state->dropped += drop_late_pairs(state->psg_ring, target, speed);
    state->dropped += drop_late_pairs(state->hle_ring, target, speed);

    for (std::size_t start = 0; start < buffer.size(); start += channels) {
        const Frame v = mix_frame(*state, speed, backlog_noted);
        const std::size_t count = std::min(channels, buffer.size() - start);
        const float centre = (v.left + v.right) * 0.5f;
        if (channels == 1) {
            buffer[start] = to_sample<Sample>(centre);
            continue;
        }
        for (std::size_t c = 0; c < count; ++c) {
            const float value = c == 0 ? v.left : c == 1 ? v.right : centre;
            buffer[start + c] = to_sample<Sample>(value);
        }
    }
}

template void OutputMixer::fill<float>(std::span<float>);
template void OutputMixer::fill<s16>(std::span<s16>);
template void OutputMixer::fill<u16>(std::span<u16>);

}  // namespace zolvak::audio
