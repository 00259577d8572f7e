/*
 * Opens the host's default output device and picks a configuration the mixer can render. It then
 * wires an OutputMixer, wrapped in a callback for that sample format, together with an error
 * callback, and both forward to the same AudioShared. Every failure before the stream exists
 * prints a DEGRADED line and yields nothing, and a stream that is built is started and handed to
 * AudioOutput. Runtime device errors arrive later through audio_error_callback, which marks the
 * shared state.
 */
#include "audio/output.hpp"

#include <cstdio>

#include <fmt/format.h>

#include "audio/alsa_host.hpp"
#include "audio/mixer.hpp"
#include "common/assert.hpp"

namespace zolvak::audio {
namespace {

// Maps each sample type to its buffer format, and anything other than s16 or u16 falls back to
// F32.
template <class Sample>
constexpr SampleFormat kFormatOf = SampleFormat::F32;
template <>
constexpr SampleFormat kFormatOf<s16> = SampleFormat::I16;
template <>
constexpr SampleFormat kFormatOf<u16> = SampleFormat::U16;

// The data callback in the variant of one sample format.
template <class Sample>
class MixerCallback final : public DataCallback {
public:
    explicit MixerCallback(std::unique_ptr<OutputMixer> mixer) : mixer_(std::move(mixer)) {}

    void fill(SampleBuffer buffer) override {
        // The stream must hand over buffers in the format the callback was chosen for, since the
        // pointer is reinterpreted as Sample.
        ZOLVAK_ASSERT(buffer.format == kFormatOf<Sample>, "buffer of another sample format");
        mixer_->fill(std::span<Sample>(static_cast<Sample*>(buffer.data), buffer.len));
    }

private:
    std::unique_ptr<OutputMixer> mixer_;
};

class SharedErrorCallback final : public ErrorCallback {
public:
    explicit SharedErrorCallback(std::shared_ptr<AudioShared> shared)
        : shared_(std::move(shared)) {}
    void error(std::string_view text) override { audio_error_callback(*shared_, text); }
    // Underruns are only counted and do not mark the device as errored.
    void underrun() override { shared_->count_underrun(); }

private:
    std::shared_ptr<AudioShared> shared_;
};

std::unique_ptr<DataCallback> data_callback_for(SampleFormat format,
                                                std::unique_ptr<OutputMixer> mixer) {
    switch (format) {
        case SampleFormat::I16:
            return std::make_unique<MixerCallback<s16>>(std::move(mixer));
        case SampleFormat::U16:
            return std::make_unique<MixerCallback<u16>>(std::move(mixer));
        // choose_config yields only renderable formats, so here only F32 is left.
        default:
            ZOLVAK_ASSERT(format == SampleFormat::F32, "unknown sample format");
            return std::make_unique<MixerCallback<float>>(std::move(mixer));
    }
}

void degraded(std::string_view reason) {
    fmt::print(stderr, "DEGRADED: {} — silent session, wall-clock pacing\n", reason);
}

// The device's default configuration when the mixer can render it, else the
// first renderable entry of its list at that entry's highest rate. Prints
// the reason when there is none.
std::optional<OutputConfig> choose_config(OutputDevice& device) {
    Result<OutputConfig> preferred = device.default_output_config();
    // When the default exists but cannot be rendered, its format is kept for the message below.
    if (preferred && renderable(preferred->format)) return preferred.value();

    if (Result<std::vector<SupportedOutputConfig>> list = device.supported_output_configs()) {
        for (const SupportedOutputConfig& entry : list.value()) {
            if (renderable(entry.format)) {
                // The highest rate of the range is used. lead_ms keeps its default here and open()
                // overwrites it.
                return OutputConfig{entry.channels, entry.max_sample_rate, entry.format};
            }
        }
    }
    // A default config that exists but cannot be rendered reports its format name, while a failed
    // query reports its error text.
    if (!preferred) {
        degraded(fmt::format("audio device config unavailable ({})", preferred.error_text()));
    } else {
        degraded(fmt::format("audio device offers no renderable sample format ({})",
                             format_name(preferred->format)));
    }
    return std::nullopt;
}

}  // namespace

void audio_error_callback(AudioShared& shared, std::string_view text) {
    fmt::print(stderr, "audio error: {}\n", text);
    // Marks the shared state so the rest of the session can see the device failed.
    shared.set_device_errored();
}

std::optional<AudioOutput> AudioOutput::open(std::shared_ptr<AudioShared> shared) {
    // The host lives until the inner open returns, and only the stream outlives it.
    const std::unique_ptr<AudioHost> host = alsa_host();
    return open(*host, std::move(shared));
}

std::optional<AudioOutput> AudioOutput::open(AudioHost& host, std::shared_ptr<AudioShared> shared) {
    const std::unique_ptr<OutputDevice> device = host.default_output_device();
    if (!device) {
        degraded("no audio output device");
        return std::nullopt;
    }
    std::optional<OutputConfig> config = choose_config(*device);
    if (!config) return std::nullopt;
    // The temporary lock is released at the end of this statement, before OutputMixer's
    // constructor locks the shared state again to read its starting gain and crossfade.
    config->lead_ms = shared->lock()->device_lead_ms;

    auto mixer = std::make_unique<OutputMixer>(config->sample_rate, config->channels, shared);
    auto error = std::make_unique<SharedErrorCallback>(shared);
    // The mixer is built before the stream, so its starting crossfade and gain reflect the state
    // at open time.
    auto data = data_callback_for(config->format, std::move(mixer));
    Result<std::unique_ptr<OutputStream>> stream =
        device->build_output_stream(*config, std::move(data), std::move(error));
    if (!stream) {
        degraded(fmt::format("audio stream failed ({})", stream.error_text()));
        return std::nullopt;
    }
    // A stream that cannot start shows up as a stalled consumption count,
    // which the session's watchdog handles.
    (void)stream.value()->play();
    fmt::print(stderr, "audio: {} Hz, {} ch, {}\n", config->sample_rate, config->channels,
               format_name(config->format));
    return AudioOutput(std::move(stream).value());
}

}  // namespace zolvak::audio
