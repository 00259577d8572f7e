#pragma once
// AudioShared: the one record that the frame loop (main thread) and the audio
// output callback (the output layer's thread) share, under one mutex.
//
// The frame step moves each emulated frame's audio into the rings; the
// output callback drains them at the device rate. Every access from either
// side takes the mutex, does a bounded amount of work and lets go; no other
// lock is ever taken while it is held. The record is held through
// std::shared_ptr: the play session holds one reference, each open output
// stream's two callbacks hold one each.
//
// Producer operations allocate (the rings grow to their caps); the consumer
// side (OutputMixer) only pops, so the callback never allocates.
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "audio/backlog.hpp"
#include "audio/host.hpp"
#include "audio/resample.hpp"
#include "audio/ring.hpp"
#include "common/types.hpp"

namespace zolvak::audio {

// Fields of the shared record; reach them through AudioShared::lock().
struct AudioState {
    Ring<s16> mix_ring;    // plain hardware mix at 65,536 Hz, interleaved left, right
    Ring<float> psg_ring;  // tone channels alone, value x 2^-15, interleaved
    Ring<FifoEvent> fifo_a_queue;
    Ring<FifoEvent> fifo_b_queue;
    Ring<float> hle_ring;            // engine shadow output on the +-1 scale, interleaved
    std::optional<Backlog> backlog;  // present only during fast-forward "normal"
    double speed = 0.0;              // readers use max(speed, 1)
    u64 dropped = 0;                 // pairs and events refused by a full ring
    u64 held = 0;                    // plain-path pulls that found nothing
    u64 dry_run = 0;                 // plain-path pulls in a row that found nothing
    u64 longest_dry = 0;             // the longest such run since the counters were taken
    bool sounding = false;           // the plain path has pulled the game's sound
    bool paused = false;             // the game runs no frames on purpose (the menu)
    u64 clipped = 0;                 // output frames bent by the soft clip
    u64 underruns = 0;               // times the device ran dry and restarted
    u64 consumed = 0;                // device frames requested; never reset
    float attenuation = 0.0f;        // output gain follows 1 - attenuation
    bool fifo_a_half = false;        // SOUNDCNT_H bit 2 clear
    bool fifo_b_half = false;        // SOUNDCNT_H bit 3 clear
    u8 fifo_a_route = 0;             // bit 0 to the right, bit 1 to the left
    u8 fifo_b_route = 0;
    bool enhanced = false;
    bool muted = false;
    bool hle_engaged = false;
    bool device_errored = false;
    // The fill (stereo pairs at speed 1) the output steers the sample rings
    // towards; the session raises it to outlast its slowest presents.
    std::size_t lead_pairs = kSteerTargetPairs;
    // The sound the device keeps queued when a stream opens; a stream
    // doubles its own after each underrun. The session asks for more on a
    // crowded machine, where the sound thread is sure to wake late.
    u32 device_lead_ms = kDeviceLeadMs;

    double effective_speed() const { return speed > 1.0 ? speed : 1.0; }
    // Empties the five rings and queues (not the backlog).
    void clear_rings();
    // Zeroes the trouble counters (not `consumed`).
    void zero_counters();
};

// One emulated frame's audio as the bus produced it. The FIFO event lists
// are handed to push_frame separately, as any range of records with
// `sample` and `period` members.
struct FrameAudio {
    u16 soundcnt_h = 0;           // read from the bus before locking
    std::span<const s16> mix;     // hardware mix, interleaved
    std::span<const s16> psg;     // tone channels alone, interleaved
    std::span<const float> hle;   // engine shadow output, interleaved
    bool shadow_engaged = false;  // a shadow is active, engaged and proven
};

enum class FastForwardAudio : u8 { Silent, Normal, Fast };

struct AudioCounters {
    u64 dropped = 0;
    u64 held = 0;
    u64 clipped = 0;
    u64 underruns = 0;
    u64 longest_dry = 0;  // the longest run of held pulls, in pairs

    // A dry ring of this many pairs in a row (10 ms) is a hole a player
    // hears; a few pairs held now and then are not: the held pair lasts
    // too short a time to tell.
    static constexpr u64 kAudibleDryPairs = 656;
    // What a player could have heard: sound that never played, a hole in
    // the ring's output, or the device running dry after the game's sound
    // had started.
    bool audible() const {
        return dropped != 0 || longest_dry >= kAudibleDryPairs || underruns != 0;
    }
};

class AudioShared {
public:
    // Fills above which the shadow counts as engaged for the mix.
    static constexpr std::size_t kHleEngageValues = 4096;
    // Values per ring per whole unit of speed: half a second of stereo.
    static constexpr std::size_t kRingValuesPerSpeed = 65536;

    static std::shared_ptr<AudioShared> create() { return std::make_shared<AudioShared>(); }

    // Exclusive access to the fields for as long as the Locked lives.
    class Locked {
    public:
        AudioState& operator*() { return *state_; }
        AudioState* operator->() { return state_; }

    private:
        friend class AudioShared;
        Locked(std::mutex& mutex, AudioState& state) : lock_(mutex), state_(&state) {}
        std::unique_lock<std::mutex> lock_;
        AudioState* state_;
    };
    Locked lock() { return Locked(mutex_, state_); }

    // Frame step hand-off (no fast-forward, or fast-forward "fast"): copies
    // the FIFO flags, appends the frame's samples and events up to the caps
    // and counts what does not fit in `dropped`.
    template <class Events>
    void push_frame(const FrameAudio& frame, const Events& fifo_a, const Events& fifo_b) {
        auto state = lock();
        push_samples(*state, frame);
        const std::size_t limit = ring_cap(*state) / 2;
        push_events(*state, state->fifo_a_queue, fifo_a, limit);
        push_events(*state, state->fifo_b_queue, fifo_b, limit);
    }

    // Frame step during fast-forward "normal": appends the plain mix to the
    // backlog; a write failure prints its line, drops the backlog and mutes.
    void append_backlog(std::span<const s16> mix);

    // Switches between normal play (speed <= 1) and fast-forward at `speed`
    // with the given audio mode; empties the rings and zeroes the counters.
    void set_fast_forward(double speed, FastForwardAudio mode);

    // Settings: the enhanced switch and the volume (clamped to 0..1).
    void apply_settings(bool enhanced, double volume);

    void reset_counters();
    AudioCounters take_counters();  // reads and zeroes the three counters
    // The menu pauses the game, and with it the sound, from `pause_sound`
    // to `resume_sound`: the rings running dry meanwhile, the device
    // running dry and the refill after the pause are silence on purpose, not
    // a hole a player heard, so none of it is counted. Both zero the
    // counters.
    void pause_sound();
    void resume_sound();

    // Error callback: marks the stream as failed for the watchdog.
    void set_device_errored();
    // Error callback: the device underran and was restarted. Not counted
    // before the game's sound has reached the device: silence running dry
    // is silence.
    void count_underrun();

    // Watchdog: reads the consumption count and the error flag.
    struct DeviceStatus {
        u64 consumed = 0;
        bool errored = false;
    };
    DeviceStatus device_status();
    // Watchdog, after dropping a stream: clears the flag and the rings.
    void forget_stream();

    // Frame pacing: the fill the output should keep (at least
    // kSteerTargetPairs).
    void set_lead(std::size_t pairs);
    // Frame pacing, once the rings first fill and the device takes from
    // them: the counters of the warm-up are zeroed, unless the game's sound
    // was already playing (then a hole since is one a player heard).
    void forget_warm_up();
    // Start-up, before a stream opens: the sound its device keeps queued.
    void set_device_lead(u32 ms);

    // Fill of the plain-mix and PSG rings in stereo pairs (frame pacing).
    struct Fill {
        std::size_t mix_pairs = 0;
        std::size_t psg_pairs = 0;
    };
    Fill fill();

private:
    static std::size_t ring_cap(const AudioState& state);
    static void switch_speed(AudioState& state, double speed, FastForwardAudio mode,
                             std::optional<std::string>& failure);
    static void push_samples(AudioState& state, const FrameAudio& frame);

    template <class Events>
    static void push_events(AudioState& state, Ring<FifoEvent>& queue, const Events& events,
                            std::size_t limit) {
        queue.reserve(limit);
        for (const auto& event : events) {
            if (queue.size() < limit) {
                queue.push_back(
                    FifoEvent{static_cast<s8>(event.sample), static_cast<u32>(event.period)});
            } else {
                ++state.dropped;
            }
        }
    }

    std::mutex mutex_;
    AudioState state_;
};

}  // namespace zolvak::audio
