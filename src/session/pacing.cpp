#include "session/pacing.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <ctime>
#include <limits>

#include <fmt/format.h>

#include "audio/output.hpp"

namespace zolvak::session {

namespace {

constexpr std::chrono::seconds kWatchdogInterval{1};
constexpr std::chrono::seconds kRetryInterval{5};
constexpr u8 kWatchdogStrikes = 2;

timespec to_timespec(MonoTime at) {
    const auto since = at.time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(seconds.count());
    ts.tv_nsec = static_cast<long>(std::chrono::duration_cast<Nanos>(since - seconds).count());
    return ts;
}

class SystemClock final : public PacingClock {
public:
    MonoTime now() override { return std::chrono::steady_clock::now(); }
    void sleep_until(MonoTime deadline) override {
        // steady_clock is CLOCK_MONOTONIC on Linux; an absolute sleep resumes
        // after a signal without drifting.
        const timespec ts = to_timespec(deadline);
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
        }
    }
    void sleep_for(Nanos duration) override { sleep_until(now() + duration); }
};

class HostAudioDevice final : public AudioDevice {
public:
    explicit HostAudioDevice(std::shared_ptr<audio::AudioShared> shared)
        : shared_(std::move(shared)) {}
    bool is_open() const override { return output_.has_value(); }
    bool open() override {
        output_ = audio::AudioOutput::open(shared_);
        return output_.has_value();
    }
    void close() override { output_.reset(); }

private:
    std::shared_ptr<audio::AudioShared> shared_;
    std::optional<audio::AudioOutput> output_;
};

}  // namespace

PacingClock& system_pacing_clock() {
    static SystemClock clock;
    return clock;
}

std::unique_ptr<AudioDevice> host_audio_device(std::shared_ptr<audio::AudioShared> shared) {
    return std::make_unique<HostAudioDevice>(std::move(shared));
}

float ff_speed_choice(float setting) {
    if (setting == 1.0f) return 1.5f;
    if (setting == 1.5f || setting == 2.0f || setting == 3.0f) return setting;
    return 4.0f;
}

audio::FastForwardAudio ff_audio_mode(std::string_view word) {
    if (word == "normal") return audio::FastForwardAudio::Normal;
    if (word == "fast") return audio::FastForwardAudio::Fast;
    return audio::FastForwardAudio::Silent;
}

FramePacer::FramePacer(PacingClock& clock, audio::AudioShared& shared, AudioDevice& device,
                       bool wall_clock)
    : clock_(clock), shared_(shared), device_(device), wall_clock_(wall_clock) {
    const MonoTime now = clock_.now();
    deadline_ = now;
    watchdog_time_ = now;
    // The pictures are shown on a thread of their own: handing one over
    // costs the frame loop nothing, however slow the first presents are.
    // The lead starts at none and rises with the loop's own stalls. Frames
    // run ahead for a lead are slept off before the next picture, so a
    // lead kept without need would cost pictures: with the largest lead,
    // five frames to each picture.
    shared_.set_lead(lead_pairs());
}

std::size_t FramePacer::ring_fill_pairs() {
    const audio::AudioShared::Fill fill = shared_.fill();
    return std::min(fill.mix_pairs, fill.psg_pairs);
}

void FramePacer::apply_fast_forward(const Request& request) {
    const float speed = request.ff_wanted ? ff_speed_choice(request.ff_setting) : 1.0f;
    const bool unchanged =
        (speed > 1.0f) == ff_active_ && speed == ff_speed_ && request.ff_audio == ff_audio_applied_;
    if (!unchanged) {
        ff_carry_ = 0.0;
        ff_active_ = speed > 1.0f;
        ff_audio_applied_ = std::string(request.ff_audio);
        ff_mode_ = ff_audio_mode(request.ff_audio);
        shared_.set_fast_forward(speed, ff_mode_);
        const MonoTime now = clock_.now();
        restart_priming();
        watchdog_time_ = now;
        watchdog_strikes_ = 0;
        deadline_ = now;
    }
    ff_speed_ = speed;
}

u64 FramePacer::run_frames(const std::function<void()>& frame_step, double speed) {
    if (ff_active_) {
        const double x = speed + ff_carry_;
        const double whole = std::floor(x);
        const u64 n = whole <= 0.0            ? 0
                      : whole >= 4294967295.0 ? 4294967295u
                                              : static_cast<u64>(whole);
        ff_carry_ = x - static_cast<double>(n);
        for (u64 i = 0; i < n; ++i) frame_step();
        return n;
    }
    // Audio pacing: the device is open and the rings have not filled yet
    // (or QORV_FRAME_PACING asks for it throughout).
    u64 ran = 0;
    for (int i = 0; i < kAudioPacedFramesMax; ++i) {
        if (ring_fill_pairs() > kTargetFillPairs) break;
        frame_step();
        ++ran;
    }
    return ran;
}

void FramePacer::restart_priming() {
    primed_ = false;
    priming_since_.reset();
    filled_at_consumed_.reset();
}

void FramePacer::check_priming(MonoTime now) {
    if (primed_ || !device_.is_open() || ff_active_) return;
    if (ring_fill_pairs() > kTargetFillPairs) {
        // A stream takes its first buffer at once but may start playing
        // only a second or more later (a sound server connecting the
        // stream). Run on the clock meanwhile, the game would overflow the
        // rings and its first sound would be thrown away; so the game waits,
        // its first frames' sound ready, until the device takes from the
        // rings. A device that takes nothing at all is the watchdog's.
        const u64 consumed = shared_.device_status().consumed;
        if (!filled_at_consumed_) filled_at_consumed_ = consumed;
        if (consumed == *filled_at_consumed_) return;
        primed_ = true;
        filled_at_consumed_.reset();
        priming_since_.reset();
        if (wall_clock_) deadline_ = now;
        // A slow first present can hold the game while the device already
        // plays its first sound: the hole that follows is reported.
        shared_.forget_warm_up();
        return;
    }
    if (priming_gave_up_) return;
    if (!priming_since_) priming_since_ = now;
    if (now - *priming_since_ >= kPrimingBound) {
        // A device that takes samples faster than real time never lets the
        // rings fill; left alone it would run the game unpaced.
        priming_gave_up_ = true;
        deadline_ = now;
        fmt::print(stderr,
                   "DEGRADED: audio output never filled its buffer in {} s — wall-clock "
                   "pacing\n",
                   kPrimingBound.count());
    }
}

void FramePacer::drop_device(std::string_view reason) {
    fmt::print(stderr, "DEGRADED: audio device {} — wall-clock pacing, retrying every 5 s\n",
               reason);
    device_.close();
    shared_.forget_stream();
    const MonoTime now = clock_.now();
    watchdog_strikes_ = 0;
    retry_at_ = now;
    deadline_ = now;
}

void FramePacer::watch_device() {
    const MonoTime now = clock_.now();
    if (device_.is_open()) {
        if (now < watchdog_time_ || now - watchdog_time_ < kWatchdogInterval) return;
        watchdog_time_ = now;
        const audio::AudioShared::DeviceStatus status = shared_.device_status();
        if (status.errored) {
            drop_device("errored");
        } else if (status.consumed == watchdog_consumed_) {
            if (++watchdog_strikes_ >= kWatchdogStrikes) drop_device("stopped consuming");
        } else {
            watchdog_strikes_ = 0;
        }
        watchdog_consumed_ = status.consumed;
        return;
    }
    if (!retry_at_ || now < *retry_at_ || now - *retry_at_ < kRetryInterval) return;
    retry_at_ = now;
    if (device_.open()) {
        fmt::print(stderr, "audio: output device restored\n");
        restart_priming();
        watchdog_consumed_ = 0;
        watchdog_strikes_ = 0;
        shared_.reset_counters();
    }
}

u64 FramePacer::run_due_frames(const std::function<void()>& frame_step) {
    // Every console period that passed since the deadline owes a frame: a
    // present that took 100 ms is followed by six frames, so the game and its
    // sound keep time and only the pictures in between are lost.
    u64 due = 1;
    const MonoTime start = clock_.now();
    if (start > deadline_) {
        due += static_cast<u64>((start - deadline_) / kFramePeriod);
        // However the iteration came to be late (a slow present, or the
        // thread waiting for a busy processor), the rings went that long
        // without sound: the lead is kept for it like for a slow present.
        stall_ = std::max(stall_, start - deadline_);
    }
    if (due > kCatchUpFramesMax) {
        // Too far behind to make up without a long stall of its own (a
        // suspended process, a debugger): the excess is given up.
        deadline_ += static_cast<Nanos::rep>(due - kCatchUpFramesMax) * kFramePeriod;
        due = kCatchUpFramesMax;
    }
    u64 ran = 0;
    for (; ran < due; ++ran) frame_step();
    deadline_ += static_cast<Nanos::rep>(due) * kFramePeriod;
    if (!primed_ || priming_gave_up_ || !device_.is_open()) return ran;
    // Keep the rings ahead of the next present: a slow present must not
    // drain them. The frames run early are slept off afterwards, so the
    // rate stays the console's, and the lead is bounded by the present's
    // cost.
    const Nanos lead_time = present_cost_ + kFramePeriod;
    for (int extra = 0; extra < kAudioPacedFramesMax; ++extra) {
        if (ring_fill_pairs() >= lead_pairs()) break;
        if (deadline_ + kFramePeriod - clock_.now() > lead_time) break;
        frame_step();
        ++ran;
        deadline_ += kFramePeriod;
    }
    return ran;
}

std::size_t FramePacer::lead_pairs() const {
    const auto cost_pairs = static_cast<std::size_t>(
        std::chrono::duration<double>(present_cost_).count() * kMixPairsPerSecond);
    return kTargetFillPairs + 1 + cost_pairs;
}

void FramePacer::presented(Nanos took) {
    took = std::clamp(std::max(took, std::exchange(stall_, Nanos(0))), Nanos(0), kLeadCostMax);
    const std::size_t lead_before = lead_pairs();
    // Quick to rise, slow to fall: one slow present in a while is enough to
    // keep the lead for the next.
    if (took >= present_cost_) {
        present_cost_ = took;
    } else {
        present_cost_ -= (present_cost_ - took) / 16;
    }
    if (const std::size_t lead = lead_pairs(); lead != lead_before) shared_.set_lead(lead);
}

u64 FramePacer::iterate(const Request& request, const std::function<void()>& frame_step) {
    apply_fast_forward(request);
    const bool clock_paced_before = (primed_ && wall_clock_) || priming_gave_up_;
    const bool catch_up = !ff_active_ && (clock_paced_before || !device_.is_open());
    const u64 ran = catch_up ? run_due_frames(frame_step) : run_frames(frame_step, ff_speed_);
    check_priming(clock_.now());
    if (!ff_audio_silent()) watch_device();
    if (ran == 0) {
        clock_.sleep_for(kIdleSleep);
        return 0;
    }
    if (catch_up) {
        presents_skipped_ += ran - 1;
        // Still behind: the next iteration makes the difference up.
        if (clock_.now() < deadline_) clock_.sleep_until(deadline_);
    } else if (ff_active_ || !device_.is_open()) {
        deadline_ += kFramePeriod;
        const MonoTime now = clock_.now();
        if (now >= deadline_) {
            deadline_ = now;
        } else {
            clock_.sleep_until(deadline_);
        }
    }
    return ran;
}

}  // namespace zolvak::session
