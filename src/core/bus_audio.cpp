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

}  // namespace

void Bus::audio_tick(u64 until) {
    const u64 limit = std::min(until, cycles);
    if (limit < next_sample) return;
    const sound::HleMemView view = hle_view();
    while (next_sample <= limit) {
        const sound::StereoSample psg = sound::psg_mix(apu, io_regs(), wave_bank, kCyclesPerSample);
        const u16 soundcnt_h = io_regs().soundcnt_h();
        const u8 volume = static_cast<u8>(soundcnt_h);
        const u8 route = static_cast<u8>(soundcnt_h >> 8);
        s32 a = fifo_sample[0] * kFifoScale;
        if ((volume & kFifoAFull) == 0) a >>= 1;
        s32 b = fifo_sample[1] * kFifoScale;
        if ((volume & kFifoBFull) == 0) b >>= 1;
        s32 left = ((route & kFifoALeft) ? a : 0) + psg.left + ((route & kFifoBLeft) ? b : 0);
        s32 right = ((route & kFifoARight) ? a : 0) + psg.right + ((route & kFifoBRight) ? b : 0);
        left = std::clamp(left, kMixMin, kMixMax);
        right = std::clamp(right, kMixMin, kMixMax);
        if ((io_regs().soundcnt_x() & kSoundMasterEnable) == 0) left = right = 0;
        append_pair(mix_out, static_cast<s16>(left), static_cast<s16>(right));

        if (audio_capture) {
            append_pair(psg_out, psg.left, psg.right);
            const sound::FifoWord fifo_word =
                u32{static_cast<u8>(fifo_sample[0])} | (u32{static_cast<u8>(fifo_sample[1])} << 8);
            // Every armed shadow renders (its trust check follows the driver
            // either way), but only the first of them, in the order MP2K, GAX,
            // in-house, writes the shadow output, so two shadows never
            // interleave their samples in one stream.
            bool written = false;
            auto append_hle = [this, &written](const sound::HleSample& s) {
                if (written) return;
                append_pair(hle_out, s.left, s.right);
                written = true;
            };
            if (mp2k_hle && mp2k_hle->active && mp2k_hle->engaged) {
                append_hle(mp2k_hle->render(view, fifo_word));
            }
            if (gax_hle && gax_hle->active) {
                if (gax_hle->engaged) {
                    append_hle(gax_hle->render(view, fifo_word, next_sample));
                } else {
                    gax_hle->locate(view);
                }
            }
            if (rdrv_hle && rdrv_hle->active) {
                if (rdrv_hle->engaged) {
                    append_hle(rdrv_hle->render(view, fifo_word, next_sample));
                } else {
                    rdrv_hle->locate(view);
                }
            }
        }
        next_sample += kCyclesPerSample;
    }
}

void Bus::mp2k_hook(u32 key) {
    if (mp2k_hle) mp2k_hle->step(hle_view(), next_sample, key);
}

void Bus::gax_hook(u32 key, u32 r0) {
    if (gax_hle) gax_hle->step(hle_view(), next_sample, key, r0);
}

void Bus::rdrv_hook(u32 key) {
    if (rdrv_hle) rdrv_hle->step(hle_view(), next_sample, key);
}

}  // namespace zolvak::core
