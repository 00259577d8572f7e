#pragma once
// The host audio output layer: the narrow set of operations the program
// needs from the platform's sound system, so that the ALSA implementation
// (alsa_host.hpp) and the fakes of the tests are interchangeable.
//
// - AudioHost: the default output device, or none.
// - OutputDevice: its default output configuration, its supported
//   configurations, and building an output stream with the default buffer
//   size.
// - OutputStream: play(); destroying it stops the device and destroys both
//   callbacks (and whatever they own) before the destructor returns.
//
// The data callback runs on the layer's own thread, once per device buffer;
// the error callback on the same thread, once per runtime error. Failure
// texts are the layer's own.
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "common/types.hpp"

namespace zolvak::audio {

enum class SampleFormat : u8 { I8, I16, I24, I32, I64, U8, U16, U32, U64, F32, F64 };

// Upper-case name: "I16", "F32", ...
std::string_view format_name(SampleFormat format);
// The formats the mixer can write: f32, i16 and u16.
bool renderable(SampleFormat format);

// What a device keeps queued while its thread wakes in time.
inline constexpr u32 kDeviceLeadMs = 40;

struct OutputConfig {
    u16 channels = 0;
    u32 sample_rate = 0;
    SampleFormat format = SampleFormat::F32;
    // The sound a stream keeps queued on the device when it starts.
    u32 lead_ms = kDeviceLeadMs;
};

struct SupportedOutputConfig {
    u16 channels = 0;
    u32 min_sample_rate = 0;
    u32 max_sample_rate = 0;
    SampleFormat format = SampleFormat::F32;
};

// A device buffer of `len` interleaved samples in `format`.
struct SampleBuffer {
    SampleFormat format = SampleFormat::F32;
    void* data = nullptr;
    std::size_t len = 0;
};

class DataCallback {
public:
    virtual ~DataCallback() = default;
    virtual void fill(SampleBuffer buffer) = 0;
};

class ErrorCallback {
public:
    virtual ~ErrorCallback() = default;
    virtual void error(std::string_view text) = 0;
    // The device ran out of samples and was restarted: a hole in the sound
    // that the stream recovered from by itself.
    virtual void underrun() {}
};

class OutputStream {
public:
    virtual ~OutputStream() = default;
    virtual Status play() = 0;
};

class OutputDevice {
public:
    virtual ~OutputDevice() = default;
    virtual Result<OutputConfig> default_output_config() = 0;
    virtual Result<std::vector<SupportedOutputConfig>> supported_output_configs() = 0;
    virtual Result<std::unique_ptr<OutputStream>> build_output_stream(
        const OutputConfig& config, std::unique_ptr<DataCallback> data,
        std::unique_ptr<ErrorCallback> error) = 0;
};

class AudioHost {
public:
    virtual ~AudioHost() = default;
    // Nothing when the host has no output device.
    virtual std::unique_ptr<OutputDevice> default_output_device() = 0;
};

}  // namespace zolvak::audio
