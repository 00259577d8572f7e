#pragma once
// A monotonic clock that moves only when the code under test sleeps or the
// test advances it, and a sound device's consumption that follows it: the
// device takes the console's rate of stereo pairs from the shared rings as
// the clock moves and counts the pairs it found missing.
#include <functional>
#include <vector>

#include "audio/mixer.hpp"
#include "audio/shared.hpp"
#include "session/pacing.hpp"

namespace zolvak::session::testing {

class ScriptedClock final : public PacingClock {
public:
    MonoTime now() override { return now_; }
    void sleep_until(MonoTime deadline) override {
        sleeps.push_back(deadline - now_);
        if (deadline > now_) advance(deadline - now_);
    }
    void sleep_for(Nanos duration) override {
        sleeps.push_back(duration);
        advance(duration);
    }
    void advance(Nanos duration) {
        now_ += duration;
        if (on_advance) on_advance(duration);
    }
    std::vector<Nanos> sleeps;
    std::function<void(Nanos)> on_advance;

private:
    MonoTime now_{std::chrono::seconds(1000)};
};

// Pulls from the plain-mix and PSG rings as a playing device would.
class DrainingDevice {
public:
    explicit DrainingDevice(audio::AudioShared& shared) : shared_(shared) {}

    void drain(Nanos elapsed) {
        carry_ += std::chrono::duration<double>(elapsed).count() *
                  static_cast<double>(kMixPairsPerSecond);
        const auto want = static_cast<std::size_t>(carry_);
        carry_ -= static_cast<double>(want);
        auto state = shared_.lock();
        // The plain mix is what is heard; the tone channels' ring follows it.
        const std::size_t take = std::min(want, state->mix_ring.size() / 2);
        for (std::size_t i = 0; i < 2 * take; ++i) state->mix_ring.pop_front();
        const std::size_t psg = std::min(2 * want, state->psg_ring.size());
        for (std::size_t i = 0; i < psg; ++i) state->psg_ring.pop_front();
        state->consumed += want;
        if (counting) missing += want - take;
    }

    bool counting = false;  // missing pairs are counted only once set
    u64 missing = 0;

private:
    audio::AudioShared& shared_;
    double carry_ = 0.0;
};

// The output stream's own mixer, asked for the device frames of a 48 kHz
// stereo device as the clock moves: the rings are drained at the rate the
// mixer steers to, as a real device drains them. Pairs it found missing are
// the shared record's `held`, pairs refused or let go its `dropped`.
class MixerDevice {
public:
    static constexpr u32 kRate = 48000;
    explicit MixerDevice(std::shared_ptr<audio::AudioShared> shared)
        : mixer_(kRate, 2, std::move(shared)) {}

    void drain(Nanos elapsed) {
        carry_ += std::chrono::duration<double>(elapsed).count() * kRate;
        const auto frames = static_cast<std::size_t>(carry_);
        carry_ -= static_cast<double>(frames);
        buffer_.resize(2 * frames);
        mixer_.fill<float>(buffer_);
    }

private:
    audio::OutputMixer mixer_;
    std::vector<float> buffer_;
    double carry_ = 0.0;
};

}  // namespace zolvak::session::testing
