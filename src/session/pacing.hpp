#pragma once
// Fast-forward, frame pacing and the audio-device watchdog: the second half
// of a frame-loop iteration.
//
// While an audio device plays, the fill of the audio rings paces emulation
// until they first reach their target fill and the device has begun to take
// from them; after that (and always without
// a device, and in fast-forward) a wall-clock deadline of one console frame
// paces it, unless QORV_FRAME_PACING asks for audio pacing throughout. A
// device that never lets the rings fill (one that drains faster than real
// time) is given two seconds, then the wall clock takes over for good.
//
// The clock and the output device are seams so that the rules can be run
// against a scripted clock and a device that stops consuming on cue. Main
// thread only; the audio lock is taken for short reads and never across a
// frame step or a sleep.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "audio/shared.hpp"
#include "common/types.hpp"

namespace zolvak::session {

using MonoTime = std::chrono::steady_clock::time_point;
using Nanos = std::chrono::nanoseconds;

// One console frame: 280,896 cycles at 16,777,216 Hz.
inline constexpr Nanos kFramePeriod{16'742'706};
// An iteration that ran no frame sleeps this long.
inline constexpr Nanos kIdleSleep{2'000'000};
// The rings count as filled above this many stereo pairs.
inline constexpr std::size_t kTargetFillPairs = 4095;
inline constexpr int kAudioPacedFramesMax = 4;
// How long a device may take to fill the rings before the wall clock paces.
inline constexpr std::chrono::seconds kPrimingBound{2};
// At most this many frames run in one iteration to catch up with the clock
// after a late present (about 200 ms); time beyond it is given up.
inline constexpr u64 kCatchUpFramesMax = 12;
// The audio rings are kept ahead of presents and stalls up to this long; a
// slower one costs a hole instead of half a second of delay for every sound
// after it.
inline constexpr Nanos kLeadCostMax{250'000'000};
// Plain-mix samples per second of console time, per channel.
inline constexpr std::size_t kMixPairsPerSecond = 65536;

class PacingClock {
public:
    virtual ~PacingClock() = default;
    virtual MonoTime now() = 0;
    // Both continue after interruptions until the time has passed.
    virtual void sleep_until(MonoTime deadline) = 0;
    virtual void sleep_for(Nanos duration) = 0;
};

// The monotonic clock of the system.
PacingClock& system_pacing_clock();

// The session's audio output stream over the shared audio state.
class AudioDevice {
public:
    virtual ~AudioDevice() = default;
    virtual bool is_open() const = 0;
    // Opens a new stream; false when none can be opened (the opener prints
    // its own DEGRADED line).
    virtual bool open() = 0;
    // Stops and releases the stream.
    virtual void close() = 0;
};

// The platform's default output device (ALSA) on `shared`.
std::unique_ptr<AudioDevice> host_audio_device(std::shared_ptr<audio::AudioShared> shared);

// The fast-forward factor of the ff.speed setting: 1.5 for 1, the value for
// 1.5, 2 and 3, and 4 for anything else.
float ff_speed_choice(float setting);
// "silent", "normal" or "fast"; any other word counts as "silent".
audio::FastForwardAudio ff_audio_mode(std::string_view word);

class FramePacer {
public:
    // `wall_clock` false keeps audio pacing for the whole session
    // (QORV_FRAME_PACING "audio").
    FramePacer(PacingClock& clock, audio::AudioShared& shared, AudioDevice& device,
               bool wall_clock);

    struct Request {
        bool ff_wanted = false;   // fast-forward key held xor toggle latched
        float ff_setting = 4.0f;  // ff.speed
        std::string_view ff_audio = "silent";
    };

    // Applies fast-forward, runs the frame steps, watches the device and
    // sleeps to hold the frame rate. Returns the frames that ran; the caller
    // presents when it is not 0.
    //
    // A late iteration (a slow present or frame) is made up by running the
    // frames that fell due meanwhile, so the game and its sound keep the
    // console's rate and only pictures are lost.
    u64 iterate(const Request& request, const std::function<void()>& frame_step);

    // The caller reports how long the present after an iteration took. The
    // audio rings are kept ahead by at least that much (at most
    // kLeadCostMax), so that they do not run dry while the picture is being
    // drawn; the output is told to keep that fill.
    void presented(Nanos took);

    // Emulated frames at normal speed that were never presented (several
    // ran in one iteration to make up for a late one); reads and zeroes.
    u64 take_presents_skipped() { return std::exchange(presents_skipped_, 0); }
    // The audio ring fill kept ahead of a present, in stereo pairs.
    std::size_t lead_pairs() const;

    // A slot load restarts the deadline.
    void restart_deadline() { deadline_ = clock_.now(); }

    bool ff_active() const { return ff_active_; }
    bool ff_audio_silent() const {
        return ff_active_ && ff_mode_ == audio::FastForwardAudio::Silent;
    }
    bool ff_audio_normal() const {
        return ff_active_ && ff_mode_ == audio::FastForwardAudio::Normal;
    }
    bool audio_primed() const { return primed_; }
    bool priming_gave_up() const { return priming_gave_up_; }
    MonoTime deadline() const { return deadline_; }
    double ff_carry() const { return ff_carry_; }

private:
    std::size_t ring_fill_pairs();
    void apply_fast_forward(const Request& request);
    u64 run_frames(const std::function<void()>& frame_step, double speed);
    u64 run_due_frames(const std::function<void()>& frame_step);
    // Waits for the rings to fill and the device to take from them again,
    // as at the start (after a fast-forward change or a restored device).
    void restart_priming();
    void check_priming(MonoTime now);
    void watch_device();
    void drop_device(std::string_view reason);

    PacingClock& clock_;
    audio::AudioShared& shared_;
    AudioDevice& device_;
    bool wall_clock_;

    bool ff_active_ = false;
    float ff_speed_ = 4.0f;  // so the first iteration applies normal speed
    double ff_carry_ = 0.0;
    std::string ff_audio_applied_;
    audio::FastForwardAudio ff_mode_ = audio::FastForwardAudio::Silent;
    bool primed_ = false;
    std::optional<MonoTime> priming_since_;
    // The device's consumption count when the rings first held the target
    // fill; priming waits for it to move.
    std::optional<u64> filled_at_consumed_;
    bool priming_gave_up_ = false;
    MonoTime deadline_;
    MonoTime watchdog_time_;
    u64 watchdog_consumed_ = 0;
    u8 watchdog_strikes_ = 0;
    std::optional<MonoTime> retry_at_;
    Nanos present_cost_{0};  // recent slowest present or stall, decaying slowly
    Nanos stall_{0};         // the lateness seen since the last present
    u64 presents_skipped_ = 0;
};

}  // namespace zolvak::session
