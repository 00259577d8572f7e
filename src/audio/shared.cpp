/*
 * Implements the shared audio record's operations; each public one takes the mutex for a bounded
 * amount of work. The frame step decodes SOUNDCNT_H and appends samples up to a cap set by whole
 * units of speed, counting what does not fit. Counters are read and zeroed through take_counters,
 * and `sounding` decides whether dry runs and underruns count. Backlog failure lines are printed
 * only after the lock is released.
 */
#include "audio/shared.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include <fmt/format.h>

namespace zolvak::audio {
namespace {

// SOUNDCNT_H: bits 2 and 3 give the FIFOs full volume; bits 8-9 and 12-13
// route FIFO A and B (bit 0 right, bit 1 left).
constexpr u16 kFifoAFull = 1u << 2;
constexpr u16 kFifoBFull = 1u << 3;
constexpr unsigned kFifoARouteShift = 8;
constexpr unsigned kFifoBRouteShift = 12;
constexpr u16 kRouteMask = 3;

constexpr float kPsgScale = 1.0f / 32768.0f;

// Appends whole pairs while the ring is below its cap; a pair that does not
// fit is counted and dropped.
template <class T, class Convert>
void push_pairs(Ring<T>& ring, std::span<const typename Convert::Input> values, std::size_t cap,
                u64& dropped, Convert convert) {
    // An odd trailing value is ignored; drops are counted in pairs.
    const std::size_t pairs = values.size() / 2;
    // A full ring skips the reserve and counts the whole frame as dropped.
    if (ring.size() >= cap) {
        dropped += pairs;
        return;
    }
    ring.reserve(cap);
    for (std::size_t i = 0; i < pairs; ++i) {
        // The cap is a multiple of 65,536 and only whole pairs are pushed, so the fill stays even
        // and a pair fits in full or not at all.
        if (ring.size() < cap) {
            ring.push_back(convert(values[2 * i]));
            ring.push_back(convert(values[2 * i + 1]));
        } else {
            ++dropped;
        }
    }
}

template <class T>
struct Same {
    using Input = T;
    T operator()(T value) const { return value; }
};

struct PsgToFloat {
    using Input = s16;
    // Example: -32768 becomes -1.0.
    float operator()(s16 value) const { return value * kPsgScale; }
};

}  // namespace

void AudioState::zero_counters() {
    dropped = 0;
    held = 0;
    clipped = 0;
    underruns = 0;
    longest_dry = 0;
    dry_run = 0;
}

void AudioState::clear_rings() {
    // Emptied on purpose: the silence until the next sound is no hole.
    sounding = false;
    dry_run = 0;
    mix_ring.clear();
    psg_ring.clear();
    fifo_a_queue.clear();
    fifo_b_queue.clear();
    hle_ring.clear();
}

std::size_t AudioShared::ring_cap(const AudioState& state) {
    // Speed 2.5 floors to 2, giving 131,072 values (65,536 pairs); any speed up to 1 gives 65,536
    // values.
    return static_cast<std::size_t>(std::floor(state.effective_speed())) * kRingValuesPerSpeed;
}

void AudioShared::push_samples(AudioState& state, const FrameAudio& frame) {
    const u16 v = frame.soundcnt_h;
    // Example: 0x0104 routes FIFO A to the right only at full volume, and leaves FIFO B unrouted
    // at half volume.
    state.fifo_a_route = static_cast<u8>((v >> kFifoARouteShift) & kRouteMask);
    state.fifo_b_route = static_cast<u8>((v >> kFifoBRouteShift) & kRouteMask);
    state.fifo_a_half = (v & kFifoAFull) == 0;
    state.fifo_b_half = (v & kFifoBFull) == 0;

    const std::size_t cap = ring_cap(state);
    push_pairs(state.mix_ring, frame.mix, cap, state.dropped, Same<s16>{});
    push_pairs(state.psg_ring, frame.psg, cap, state.dropped, PsgToFloat{});
    if (frame.shadow_engaged) {
        push_pairs(state.hle_ring, frame.hle, cap, state.dropped, Same<float>{});
        // The flag rises once 4,096 values (2,048 pairs) are queued; only a frame without the
        // shadow lowers it, and that frame also empties the ring.
        if (state.hle_ring.size() >= kHleEngageValues) state.hle_engaged = true;
    } else {
        state.hle_ring.clear();
        state.hle_engaged = false;
    }
}

void AudioShared::append_backlog(std::span<const s16> mix) {
    // The line is printed after the lock is released: a blocked terminal
    // must never stall the output callback waiting for the lock.
    std::string failure;
    {
        auto state = lock();
        // After a failed write the backlog is gone, so later frames return here and the output
        // stays muted.
        if (!state->backlog) return;
        if (Status written = state->backlog->append(mix); !written) {
            failure = written.error_text();
            state->backlog.reset();
            state->muted = true;
        }
    }
    if (!failure.empty()) {
        fmt::print(stderr,
                   "audio: normal-speed backlog write failed ({}); muting fast-forward audio\n",
                   failure);
    }
}

void AudioShared::set_fast_forward(double speed, FastForwardAudio mode) {
    std::optional<std::string> failure;
    {
        auto state = lock();
        switch_speed(*state, speed, mode, failure);
    }
    if (failure) {
        fmt::print(stderr,
                   "audio: cannot create normal-speed backlog ({}); muting fast-forward audio\n",
                   *failure);
    }
}

void AudioShared::switch_speed(AudioState& state_ref, double speed, FastForwardAudio mode,
                               std::optional<std::string>& failure) {
    AudioState* state = &state_ref;
    const bool fast_forward = speed > 1.0;
    // Mode "normal" plays the rings at speed 1 and sends the plain mix to a new backlog; "silent"
    // mutes and "fast" plays at `speed`.
    if (fast_forward) {
        state->muted = mode == FastForwardAudio::Silent;
        state->speed = mode == FastForwardAudio::Fast ? speed : 1.0;
    } else {
        state->muted = false;
        state->speed = 1.0;
    }
    // The old backlog is always dropped, even when the new mode is "normal" again; a failed
    // creation leaves none and mutes.
    state->backlog.reset();
    if (fast_forward && mode == FastForwardAudio::Normal) {
        Result<Backlog> created = Backlog::create();
        if (created) {
            state->backlog = std::move(created).value();
        } else {
            failure = created.error_text();
            state->muted = true;
        }
    }
    // The rings hold audio queued at the old speed and cap, so they are emptied; underruns and
    // longest_dry keep their values.
    state->clear_rings();
    state->dropped = 0;
    state->held = 0;
    state->clipped = 0;
}

void AudioShared::apply_settings(bool enhanced, double volume) {
    auto state = lock();
    state->enhanced = enhanced;
    // Volume 0.8 gives attenuation 0.2; a volume of 1 or more gives 0, and 0 or less gives 1.
    state->attenuation = static_cast<float>(1.0 - std::clamp(volume, 0.0, 1.0));
}

void AudioShared::reset_counters() {
    take_counters();
}

void AudioShared::pause_sound() {
    auto state = lock();
    state->paused = true;
    // With sounding cleared, count_underrun counts nothing and take_counters reports no dry run
    // until the plain path pulls sound again.
    state->sounding = false;
    state->zero_counters();
}

void AudioShared::resume_sound() {
    auto state = lock();
    state->paused = false;
    state->sounding = false;
    state->zero_counters();
}

void AudioShared::forget_warm_up() {
    auto state = lock();
    if (!state->sounding) state->zero_counters();
}

AudioCounters AudioShared::take_counters() {
    auto state = lock();
    // The longest run includes the one still under way; while nothing sounds it is reported as 0.
    const AudioCounters counters{
        state->dropped, state->held, state->clipped, state->underruns,
        state->sounding ? std::max(state->longest_dry, state->dry_run) : 0};
    state->zero_counters();
    return counters;
}

void AudioShared::count_underrun() {
    auto state = lock();
    if (state->sounding) ++state->underruns;
}

void AudioShared::set_device_errored() {
    lock()->device_errored = true;
}

AudioShared::DeviceStatus AudioShared::device_status() {
    auto state = lock();
    // Since consumed is never reset, a change between two reads shows the device is still taking
    // frames.
    return {state->consumed, state->device_errored};
}

void AudioShared::forget_stream() {
    auto state = lock();
    state->device_errored = false;
    state->clear_rings();
}

void AudioShared::set_lead(std::size_t pairs) {
    // Example: a request for 2,000 pairs keeps the floor of 4,096.
    lock()->lead_pairs = std::max(pairs, kSteerTargetPairs);
}

void AudioShared::set_device_lead(u32 ms) {
    lock()->device_lead_ms = ms;
}

AudioShared::Fill AudioShared::fill() {
    auto state = lock();
    return {state->mix_ring.size() / 2, state->psg_ring.size() / 2};
}

}  // namespace zolvak::audio
