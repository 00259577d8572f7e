// The ALSA stream on a sound server with a clock of its own (a PulseAudio
// null sink, which the test's script starts and routes ALSA's default
// device to): a stream thread that wakes late starves the device, and the
// stream then keeps more sound queued, so that the next late wake-ups of
// the same length cost no hole.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "audio/alsa_host.hpp"

namespace zolvak::audio {
namespace {

using std::chrono::milliseconds;

// The data callback of a thread that is not given the processor on time:
// on the chosen calls it is held for the given time before it fills.
class StallingData final : public DataCallback {
public:
    struct Stall {
        u64 call;
        milliseconds held;
    };
    explicit StallingData(std::vector<Stall> stalls) : stalls_(std::move(stalls)) {}

    void fill(SampleBuffer buffer) override {
        const u64 call = calls.fetch_add(1);
        for (const Stall& s : stalls_) {
            if (s.call == call) std::this_thread::sleep_for(s.held);
        }
        // A quiet tone is enough: only the timing matters here.
        auto* out = static_cast<float*>(buffer.data);
        for (std::size_t i = 0; i < buffer.len; ++i) out[i] = (i / 2 % 48 < 24) ? 0.1f : -0.1f;
    }

    std::atomic<u64> calls{0};

private:
    std::vector<Stall> stalls_;
};

class CountingErrors final : public ErrorCallback {
public:
    void error(std::string_view) override { errors.fetch_add(1); }
    void underrun() override { underruns.fetch_add(1); }
    std::atomic<u64> errors{0};
    std::atomic<u64> underruns{0};
};

// Waits (boundedly) until the callback has been called `count` times.
bool reached(const StallingData& data, u64 count) {
    for (int i = 0; i < 20000 && data.calls.load() < count; ++i) {
        std::this_thread::sleep_for(milliseconds(1));
    }
    return data.calls.load() >= count;
}

TEST(AlsaStream, LateWakeUpsLengthenTheLead) {
    if (std::getenv("ZOLVAK_TEST_SOUND_SERVER") == nullptr) {
        GTEST_SKIP() << "needs the sound server its script starts";
    }
    auto host = alsa_host();
    std::unique_ptr<OutputDevice> device = host->default_output_device();
    ASSERT_NE(device, nullptr);
    const OutputConfig config{2, 48000, SampleFormat::F32};
    // Three wake-ups far later than any lead, then two later than the
    // first lead (40 ms) but well within what the first ones taught.
    constexpr u64 kChecked = 250;
    auto data_owned = std::make_unique<StallingData>(std::vector<StallingData::Stall>{
        {50, milliseconds(200)},
        {100, milliseconds(200)},
        {150, milliseconds(200)},
        {kChecked, milliseconds(100)},
        {kChecked + 50, milliseconds(100)},
    });
    auto errors_owned = std::make_unique<CountingErrors>();
    StallingData& data = *data_owned;
    CountingErrors& errors = *errors_owned;
    auto stream =
        device->build_output_stream(config, std::move(data_owned), std::move(errors_owned));
    ASSERT_TRUE(stream.ok()) << stream.error_text();
    ASSERT_TRUE((*stream)->play().ok());

    ASSERT_TRUE(reached(data, kChecked));
    const u64 taught = errors.underruns.load();
    // The long stalls did starve the device.
    EXPECT_GE(taught, 1u);
    ASSERT_TRUE(reached(data, kChecked + 100));
    EXPECT_EQ(errors.underruns.load(), taught);
    EXPECT_EQ(errors.errors.load(), 0u);
    stream->reset();
}

}  // namespace
}  // namespace zolvak::audio
