/*
 * Tests that opening an audio output picks a device configuration or reports a degraded, silent
 * session, and that the opened stream converts, fills and reports errors as expected. FakeHost
 * keeps a FakeSetup and a FakeRecord; its FakeDevice answers the configuration queries from the
 * setup and, when building a stream, records the chosen config and wraps the callbacks in a
 * FakeStream. FakeStream owns those callbacks and publishes raw pointers to them in the record
 * until it is destroyed, so a test can drive the data and error callbacks directly and see when
 * the output lets its stream go. open_capturing captures stderr around AudioOutput::open, so each
 * case can compare the one status line it prints. The last tests run the same path against the
 * platform's ALSA host.
 */
#include "audio/output.hpp"

#include <gtest/gtest.h>

#include <cstdio>

#include <chrono>
#include <thread>
#include <vector>

#include "audio/alsa_host.hpp"
#include "audio/mixer.hpp"

namespace zolvak::audio {
namespace {

// What a fake device offers and what became of its stream.
struct FakeSetup {
    bool has_device = true;
    // The "default f32" case builds exactly this config, so changing it changes that expectation.
    Result<OutputConfig> default_config = OutputConfig{2, 48000, SampleFormat::F32};
    Result<std::vector<SupportedOutputConfig>> supported = std::vector<SupportedOutputConfig>{};
    std::string build_failure;  // non-empty: building the stream fails with it
};

// Only the default and the supported list vary; the device exists and building the stream
// succeeds.
FakeSetup offering(
    Result<OutputConfig> default_config,
    Result<std::vector<SupportedOutputConfig>> supported = std::vector<SupportedOutputConfig>{}) {
    FakeSetup setup;
    setup.default_config = std::move(default_config);
    setup.supported = std::move(supported);
    return setup;
}

// built is set only when building succeeds; data and error point into the live FakeStream and are
// null before it is built and after it is destroyed.
struct FakeRecord {
    std::optional<OutputConfig> built;
    bool played = false;
    DataCallback* data = nullptr;
    ErrorCallback* error = nullptr;
};

// Owns the callbacks the output hands over, so destroying the stream releases whatever they hold,
// such as the mixer's reference to the shared state.
class FakeStream final : public OutputStream {
public:
    FakeStream(FakeRecord& record, std::unique_ptr<DataCallback> data,
               std::unique_ptr<ErrorCallback> error)
        : record_(record), data_(std::move(data)), error_(std::move(error)) {
        record_.data = data_.get();
        record_.error = error_.get();
    }
    // Clearing the pointers lets a test detect that the output dropped its stream.
    ~FakeStream() override {
        record_.data = nullptr;
        record_.error = nullptr;
    }
    Status play() override {
        record_.played = true;
        return {};
    }

private:
    FakeRecord& record_;
    std::unique_ptr<DataCallback> data_;
    std::unique_ptr<ErrorCallback> error_;
};

// Holds references into the FakeHost that created it, so it must not outlive that host.
class FakeDevice final : public OutputDevice {
public:
    FakeDevice(const FakeSetup& setup, FakeRecord& record) : setup_(setup), record_(record) {}
    Result<OutputConfig> default_output_config() override { return setup_.default_config; }
    Result<std::vector<SupportedOutputConfig>> supported_output_configs() override {
        return setup_.supported;
    }
    Result<std::unique_ptr<OutputStream>> build_output_stream(
        const OutputConfig& config, std::unique_ptr<DataCallback> data,
        std::unique_ptr<ErrorCallback> error) override {
        // Returning before recording leaves built empty and stores no callbacks, so played stays
        // false and record.data stays null.
        if (!setup_.build_failure.empty()) return fail("{}", setup_.build_failure);
        record_.built = config;
        return std::unique_ptr<OutputStream>(
            std::make_unique<FakeStream>(record_, std::move(data), std::move(error)));
    }

private:
    const FakeSetup& setup_;
    FakeRecord& record_;
};

class FakeHost final : public AudioHost {
public:
    // The setup is copied into the host, which keeps FakeDevice's reference to it valid while the
    // host lives.
    explicit FakeHost(FakeSetup setup) : setup_(std::move(setup)) {}
    std::unique_ptr<OutputDevice> default_output_device() override {
        if (!setup_.has_device) return nullptr;
        return std::make_unique<FakeDevice>(setup_, record);
    }
    FakeRecord record;

private:
    FakeSetup setup_;
};

struct Opened {
    std::optional<AudioOutput> output;
    std::string err;
};

// Only the output of open itself is captured; later stderr is left to the caller.
Opened open_capturing(AudioHost& host, std::shared_ptr<AudioShared> shared) {
    ::testing::internal::CaptureStderr();
    std::optional<AudioOutput> output = AudioOutput::open(host, std::move(shared));
    return {std::move(output), ::testing::internal::GetCapturedStderr()};
}

struct OpenCase {
    const char* name;
    FakeSetup setup;
    std::string line;
    std::optional<OutputConfig> config;
};

// The exact single line an open that fails is expected to print, with its reason inside.
std::string degraded(const std::string& reason) {
    return "DEGRADED: " + reason + " — silent session, wall-clock pacing\n";
}

TEST(AudioOutput, OpenChoosesConfigurationOrDegrades) {
    using F = SampleFormat;
    // The first entry is I32 and so is skipped; the I16 entry comes before the F32 one in the
    // list, so it wins at its highest rate, 96000 Hz.
    const std::vector<SupportedOutputConfig> i32_then_i16 = {
        {2, 8000, 192000, F::I32}, {2, 8000, 96000, F::I16}, {2, 8000, 48000, F::F32}};
    // Neither entry has a format the output renders, so the I32 default leads to the degraded
    // line.
    const std::vector<SupportedOutputConfig> nothing_renderable = {{2, 8000, 96000, F::I32},
                                                                   {1, 8000, 48000, F::U8}};
    FakeSetup without_device;
    without_device.has_device = false;
    FakeSetup failing_build;
    failing_build.build_failure = "no such pcm";
    const OpenCase cases[] = {
        {"no device", without_device, degraded("no audio output device"), std::nullopt},
        {"default f32", {}, "audio: 48000 Hz, 2 ch, F32\n", OutputConfig{2, 48000, F::F32}},
        {"default u16 mono", offering(OutputConfig{1, 22050, F::U16}),
         "audio: 22050 Hz, 1 ch, U16\n", OutputConfig{1, 22050, F::U16}},
        {"i32 default, first renderable entry at its highest rate",
         offering(OutputConfig{2, 44100, F::I32}, i32_then_i16), "audio: 96000 Hz, 2 ch, I16\n",
         OutputConfig{2, 96000, F::I16}},
        {"i32 default, nothing renderable",
         offering(OutputConfig{2, 44100, F::I32}, nothing_renderable),
         degraded("audio device offers no renderable sample format (I32)"), std::nullopt},
        {"i32 default, list fails", offering(OutputConfig{2, 44100, F::I32}, fail("list gone")),
         degraded("audio device offers no renderable sample format (I32)"), std::nullopt},
        {"default fails, list has an entry",
         offering(fail("busy"), std::vector<SupportedOutputConfig>{{6, 32000, 44100, F::U16}}),
         "audio: 44100 Hz, 6 ch, U16\n", OutputConfig{6, 44100, F::U16}},
        {"default and list fail", offering(fail("busy"), fail("list gone")),
         degraded("audio device config unavailable (busy)"), std::nullopt},
        {"stream fails", failing_build, degraded("audio stream failed (no such pcm)"),
         std::nullopt},
    };
    // Each case gets a fresh host and shared state, so records and reference counts do not carry
    // over between cases.
    for (const OpenCase& c : cases) {
        SCOPED_TRACE(c.name);
        FakeHost host(c.setup);
        auto shared = AudioShared::create();
        Opened opened = open_capturing(host, shared);
        EXPECT_EQ(opened.err, c.line);
        EXPECT_EQ(opened.output.has_value(), c.config.has_value());
        EXPECT_EQ(host.record.played, c.config.has_value());
        if (c.config) {
            ASSERT_TRUE(host.record.built.has_value());
            EXPECT_EQ(host.record.built->channels, c.config->channels);
            EXPECT_EQ(host.record.built->sample_rate, c.config->sample_rate);
            EXPECT_EQ(host.record.built->format, c.config->format);
            // The session, the data callback's mixer and the error callback.
            EXPECT_EQ(shared.use_count(), 3);
            // Dropping the output destroys the stream, which clears the record's data pointer.
            opened.output.reset();
            EXPECT_EQ(host.record.data, nullptr);
        }
        // Whether the open degraded or the output was just reset, nothing but the test still holds
        // the shared state.
        EXPECT_EQ(shared.use_count(), 1);
    }
}

TEST(AudioOutput, SampleConversion) {
    struct Case {
        float v;
        s16 i16;
        u16 u16v;
    };
    // The expected values fit scaling by 32768, rounding to nearest and clamping to the s16 range,
    // with u16 being that value plus 32768: 0.5 gives 16384 and 49152, 1.0 gives 32768 clamped to
    // 32767, and 0.00004 gives 1.31, rounded to 1.
    const Case cases[] = {
        {0.0f, 0, 32768},         {1.0f, 32767, 65535},   {-1.0f, -32768, 0},
        {0.5f, 16384, 49152},     {-0.5f, -16384, 16384}, {-0.00001f, 0, 32768},
        {0.99999f, 32767, 65535}, {0.00004f, 1, 32769},
    };
    for (const Case& c : cases) {
        // Float output passes through unchanged.
        EXPECT_EQ(to_sample<float>(c.v), c.v);
        EXPECT_EQ(to_sample<s16>(c.v), c.i16) << c.v;
        EXPECT_EQ(to_sample<u16>(c.v), c.u16v) << c.v;
    }
}

// Enhanced mix of a PSG sine and a plain mix, the same in every run.
void load_program(AudioState& s) {
    s.enhanced = true;
    s.attenuation = 0.1f;
    s.psg_ring.reserve(8192);
    s.mix_ring.reserve(8192);
    for (int i = 0; i < 4096; ++i) {
        const float v = 0.45f * std::sin(i * 0.07f);
        s.psg_ring.push_back(v);
        s.psg_ring.push_back(-v);
        s.mix_ring.push_back(static_cast<s16>(v * 20000));
        s.mix_ring.push_back(static_cast<s16>(v * -20000));
    }
}

template <class Sample>
std::vector<Sample> pump(SampleFormat format, std::size_t samples, bool muted = false) {
    FakeHost host(offering(OutputConfig{2, 48000, format}));
    auto shared = AudioShared::create();
    {
        auto state = shared->lock();
        load_program(*state);
        state->muted = muted;
    }
    Opened opened = open_capturing(host, shared);
    EXPECT_TRUE(opened.output.has_value());
    std::vector<Sample> buffer(samples);
    if (host.record.data) {
        for (std::size_t start = 0; start < samples; start += 480) {
            host.record.data->fill(SampleBuffer{format, buffer.data() + start, 480});
        }
    }
    // consumed counts frames, so stereo samples divided by two.
    EXPECT_EQ(shared->lock()->consumed, samples / 2);
    return buffer;
}

// The data callback fills buffers of each renderable format from the shared
// record; the integer formats carry the float output through the conversion.
TEST(AudioOutput, DataCallbackFillsEachFormat) {
    constexpr std::size_t kSamples = 4800;
    // Each pump opens its own fresh state loaded the same way, so the three outputs can be
    // compared sample by sample.
    const auto reference = pump<float>(SampleFormat::F32, kSamples);
    const auto i16 = pump<s16>(SampleFormat::I16, kSamples);
    const auto u16v = pump<u16>(SampleFormat::U16, kSamples);
    float peak = 0.0f;
    for (std::size_t i = 0; i < kSamples; ++i) {
        peak = std::max(peak, std::fabs(reference[i]));
        ASSERT_EQ(i16[i], to_sample<s16>(reference[i])) << i;
        ASSERT_EQ(u16v[i], to_sample<u16>(reference[i])) << i;
    }
    // Guards against a silent reference, which would make the comparison above pass trivially.
    EXPECT_GT(peak, 0.3f);

    // Muted before opening: silence from the first sample.
    for (const s16 v : pump<s16>(SampleFormat::I16, kSamples, true)) ASSERT_EQ(v, 0);
    // Unsigned silence is the midpoint, 32768, not zero.
    for (const u16 v : pump<u16>(SampleFormat::U16, kSamples, true)) ASSERT_EQ(v, 32768);
}

TEST(AudioOutput, ErrorCallbackReportsEachErrorAndFlagsOnce) {
    FakeHost host(FakeSetup{});
    auto shared = AudioShared::create();
    Opened opened = open_capturing(host, shared);
    ASSERT_NE(host.record.error, nullptr);
    ::testing::internal::CaptureStderr();
    // The same message twice: each call prints its own line, while the errored flag is simply set
    // again.
    host.record.error->error("device unplugged");
    host.record.error->error("device unplugged");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "audio error: device unplugged\naudio error: device unplugged\n");
    EXPECT_TRUE(shared->device_status().errored);
    // Forgetting the stream clears the errored flag.
    shared->forget_stream();
    EXPECT_FALSE(shared->device_status().errored);
}

// The platform host on this machine: a sound card or none, never a crash.
TEST(AlsaHost, DefaultDeviceOpensOrDegrades) {
    auto shared = AudioShared::create();
    ::testing::internal::CaptureStderr();
    // Without a host argument, open uses the platform host, so either outcome is accepted.
    std::optional<AudioOutput> output = AudioOutput::open(shared);
    const std::string err = ::testing::internal::GetCapturedStderr();
    if (output) {
        EXPECT_EQ(err.rfind("audio: ", 0), 0u) << err;
    } else {
        EXPECT_EQ(err.rfind("DEGRADED: ", 0), 0u) << err;
        // A degraded open prints exactly one line.
        EXPECT_EQ(err.find('\n'), err.size() - 1) << err;
    }
}

TEST(AlsaHost, NoSuchDeviceDegrades) {
    // The test expects a device name ALSA does not know to degrade with the no-device reason
    // rather than fail later.
    auto host = alsa_host("zolvak-no-such-pcm");
    auto shared = AudioShared::create();
    Opened opened = open_capturing(*host, shared);
    EXPECT_FALSE(opened.output.has_value());
    EXPECT_EQ(opened.err, degraded("no audio output device"));
}

// ALSA's "null" sink plays without hardware: the whole stream path (hardware
// parameters, the layer's thread, the data callback, the drop) runs for real.
TEST(AlsaHost, NullSinkStreamsAndStops) {
    auto host = alsa_host("null");
    std::unique_ptr<OutputDevice> device = host->default_output_device();
    // Skipped rather than failed where ALSA offers no null sink.
    if (!device) GTEST_SKIP() << "ALSA has no null sink here";
    Result<std::vector<SupportedOutputConfig>> configs = device->supported_output_configs();
    ASSERT_TRUE(configs.ok()) << configs.error_text();
    ASSERT_FALSE(configs->empty());
    for (const SupportedOutputConfig& c : configs.value()) {
        // Every entry the null sink reports must have between one and eight channels and a rate
        // range no higher than 192000 Hz.
        EXPECT_GE(c.channels, 1);
        EXPECT_LE(c.channels, 8);
        EXPECT_LE(c.min_sample_rate, c.max_sample_rate);
        EXPECT_LE(c.max_sample_rate, 192000u);
    }

    auto shared = AudioShared::create();
    const auto opened_at = std::chrono::steady_clock::now();
    Opened opened = open_capturing(*host, shared);
    ASSERT_TRUE(opened.output.has_value()) << opened.err;
    EXPECT_EQ(opened.err.rfind("audio: ", 0), 0u) << opened.err;
    unsigned rate = 0;
    // The rate the output chose is read back from its status line.
    ASSERT_EQ(std::sscanf(opened.err.c_str(), "audio: %u Hz", &rate), 1) << opened.err;
    // The sink never blocks, so the stream keeps to the wall clock: wait
    // (boundedly) for a fifth of a second of audio.
    const u64 wanted = rate / 5;
    // At most about 5000 one-millisecond sleeps, so a stalled stream fails the check below instead
    // of hanging the test.
    for (int i = 0; i < 5000 && shared->device_status().consumed < wanted; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const u64 consumed = shared->device_status().consumed;
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - opened_at).count();
    EXPECT_GE(consumed, wanted);
    // Never more than the time that passed, plus one device buffer (well
    // under half a second); a spinning thread would take millions of frames.
    EXPECT_LE(static_cast<double>(consumed), rate * (elapsed + 0.5)) << elapsed;
    // A normal run through the null sink must not trip the error callback.
    EXPECT_FALSE(shared->device_status().errored);
    opened.output.reset();
    // Dropping the output stops the stream and releases its callbacks' references to the shared
    // state.
    EXPECT_EQ(shared.use_count(), 1);
}

}  // namespace
}  // namespace zolvak::audio
