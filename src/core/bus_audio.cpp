// The audio sample tick: one stereo sample every 256 cycles, mixing the tone
// channels with the two Direct Sound FIFOs, plus the capture streams.
#include <algorithm>

#include "core/bus.hpp"
#include "core/io_regs.hpp"

namespace zolvak::core {
namespace {

inline constexpr s32 kFifoScale = 64;
inline constexpr u8 kFifoAFull = 1u << 2;  // SOUNDCNT_H low byte
inline constexpr u8 kFifoBFull = 1u << 3;
inline constexpr u8 kFifoARight = 1u << 0;  // SOUNDCNT_H high byte
inline constexpr u8 kFifoALeft = 1u << 1;
inline constexpr u8 kFifoBRight = 1u << 4;
inline constexpr u8 kFifoBLeft = 1u << 5;
inline constexpr s32 kMixMin = -0x4000;
inline constexpr s32 kMixMax = 0x3FFF;

template <class T>
void append_pair(std::vector<T>& out, T left, T right) {
    if (out.size() > kAudioArrayLimit) return;
    out.push_back(left);
    out.push_back(right);
}

// Appends `count` copies of one stereo pair, as `count` calls of
// `append_pair` would.
void append_pairs(std::vector<s16>& out, s16 left, s16 right, u64 count) {
    if (out.size() > kAudioArrayLimit) return;
    // A pair is appended while the array holds at most the limit.
    const u64 room = (kAudioArrayLimit - out.size()) / 2 + 1;
    const u64 n = std::min(count, room);
    if (left == right) {
        out.resize(out.size() + 2 * n, left);
        return;
    }
    out.reserve(out.size() + 2 * n);
    for (u64 i = 0; i < n; ++i) {
        out.push_back(left);
        out.push_back(right);
    }
}

}  // namespace

sound::StereoSample Bus::hardware_mix(sound::StereoSample psg) const {
    if ((io_regs().soundcnt_x() & kSoundMasterEnable) == 0) return {};
    // Silence in, silence out, whatever the volumes and routes: the common
    // case of a game that plays nothing, asked at every event.
    if ((fifo_sample[0] | fifo_sample[1] | psg.left | psg.right) == 0) return {};
    const u16 soundcnt_h = io_regs().soundcnt_h();
    const u8 volume = static_cast<u8>(soundcnt_h);
    const u8 route = static_cast<u8>(soundcnt_h >> 8);
    s32 a = fifo_sample[0] * kFifoScale;
    if ((volume & kFifoAFull) == 0) a >>= 1;
    s32 b = fifo_sample[1] * kFifoScale;
    if ((volume & kFifoBFull) == 0) b >>= 1;
    const s32 left = ((route & kFifoALeft) ? a : 0) + psg.left + ((route & kFifoBLeft) ? b : 0);
    const s32 right = ((route & kFifoARight) ? a : 0) + psg.right + ((route & kFifoBRight) ? b : 0);
    return {static_cast<s16>(std::clamp(left, kMixMin, kMixMax)),
            static_cast<s16>(std::clamp(right, kMixMin, kMixMax))};
}

void Bus::produce_samples(u64 limit) {
    // Without playing tone channels and without capture streams, every
    // sample up to `limit` is the same: nothing between two events changes
    // the FIFO outputs or the registers, so they are appended at once.
    if (!audio_capture_ && apu.active_channels() == 0) {
        const u64 count = (limit - next_sample) / kCyclesPerSample + 1;
        sound::psg_skip_silent(apu, count * kCyclesPerSample);
        // A full array takes no more samples (the frames command never
        // drains it), so their value is not needed.
        if (audio_out_.mix.size() <= kAudioArrayLimit) {
            const sound::StereoSample mix = hardware_mix({});
            append_pairs(audio_out_.mix, mix.left, mix.right, count);
        }
        next_sample += count * kCyclesPerSample;
        refresh_due();
        return;
    }
    mix_samples(limit);
}

void Bus::mix_samples(u64 limit) {
    const sound::HleMemView view = hle_view();
    while (next_sample <= limit) {
        const sound::StereoSample psg = sound::psg_mix(apu, io_regs(), wave_bank, kCyclesPerSample);
        const sound::StereoSample mix = hardware_mix(psg);
        append_pair(audio_out_.mix, mix.left, mix.right);

        if (audio_capture_) {
            append_pair(audio_out_.psg, psg.left, psg.right);
            const sound::FifoWord fifo_word =
                u32{static_cast<u8>(fifo_sample[0])} | (u32{static_cast<u8>(fifo_sample[1])} << 8);
            // Every armed shadow renders (its trust check follows the driver
            // either way), but only the first of them, in the order MP2K, GAX,
            // in-house, writes the shadow output, so two shadows never
            // interleave their samples in one stream.
            bool written = false;
            auto append_hle = [this, &written](const sound::HleSample& s) {
                if (written) return;
                append_pair(audio_out_.hle, s.left, s.right);
                written = true;
            };
            if (mp2k_hle_ && mp2k_hle_->active && mp2k_hle_->engaged) {
                append_hle(mp2k_hle_->render(view, fifo_word));
            }
            if (gax_hle_ && gax_hle_->active) {
                if (gax_hle_->engaged) {
                    append_hle(gax_hle_->render(view, fifo_word, next_sample));
                } else {
                    gax_hle_->locate(view);
                }
            }
            if (rdrv_hle_ && rdrv_hle_->active) {
                if (rdrv_hle_->engaged) {
                    append_hle(rdrv_hle_->render(view, fifo_word, next_sample));
                } else {
                    rdrv_hle_->locate(view);
                }
            }
        }
        next_sample += kCyclesPerSample;
    }
    refresh_due();
}

void Bus::mp2k_hook(u32 key) {
    if (mp2k_hle_) mp2k_hle_->step(hle_view(), next_sample, key);
}

void Bus::gax_hook(u32 key, u32 r0) {
    if (gax_hle_) gax_hle_->step(hle_view(), next_sample, key, r0);
}

void Bus::rdrv_hook(u32 key) {
    if (rdrv_hle_) rdrv_hle_->step(hle_view(), next_sample, key);
}

}  // namespace zolvak::core
