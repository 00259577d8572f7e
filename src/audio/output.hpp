#pragma once
// AudioOutput: the running output stream that carries AudioShared to the
// host's default output device.
//
// open() picks a configuration the mixer can render (f32, i16 or u16),
// builds the stream with a data callback that owns a fresh OutputMixer and
// one reference to the shared record, and an error callback that owns
// another, then starts it. When anything is missing it prints one
// "DEGRADED: " line and returns nothing: the session then runs silent and
// paces itself by the wall clock. Destroying the AudioOutput stops the
// device and releases both callbacks.
//
// Main thread only. The callbacks run on the output layer's thread.
#include <memory>
#include <optional>
#include <string_view>

#include "audio/host.hpp"
#include "audio/shared.hpp"

namespace zolvak::audio {

class AudioOutput {
public:
    // On the platform's host (ALSA).
    static std::optional<AudioOutput> open(std::shared_ptr<AudioShared> shared);
    static std::optional<AudioOutput> open(AudioHost& host, std::shared_ptr<AudioShared> shared);

private:
    explicit AudioOutput(std::unique_ptr<OutputStream> stream) : stream_(std::move(stream)) {}

    std::unique_ptr<OutputStream> stream_;
};

// The stream's error callback: prints "audio error: {}" and marks the
// shared record for the watchdog.
void audio_error_callback(AudioShared& shared, std::string_view text);

}  // namespace zolvak::audio
