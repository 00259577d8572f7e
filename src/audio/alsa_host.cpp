#include "audio/alsa_host.hpp"

#include <alsa/asoundlib.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <thread>

namespace zolvak::audio {
namespace {

// Native-endian ALSA formats in the order the default configuration prefers
// them; the supported list follows the same order.
struct FormatPair {
    SampleFormat ours;
    snd_pcm_format_t alsa;
};
constexpr FormatPair kFormats[] = {
    {SampleFormat::F32, SND_PCM_FORMAT_FLOAT},   {SampleFormat::I16, SND_PCM_FORMAT_S16},
    {SampleFormat::U16, SND_PCM_FORMAT_U16},     {SampleFormat::I32, SND_PCM_FORMAT_S32},
    {SampleFormat::I24, SND_PCM_FORMAT_S24},     {SampleFormat::U32, SND_PCM_FORMAT_U32},
    {SampleFormat::I8, SND_PCM_FORMAT_S8},       {SampleFormat::U8, SND_PCM_FORMAT_U8},
    {SampleFormat::F64, SND_PCM_FORMAT_FLOAT64},
};

// Plugin PCMs report absurd ranges (up to 2^30 channels, 2^32 Hz); the list
// is kept to what a sound card plays.
constexpr unsigned kMaxChannels = 8;
constexpr unsigned kMinRate = 8000;
constexpr unsigned kMaxRate = 192000;
constexpr unsigned kPreferredChannels = 2;
constexpr unsigned kPreferredRate = 48000;
// The device's buffer is room, not what is kept in it: the stream keeps a
// lead of sound queued (the configuration's, 40 ms while the thread wakes in
// time), and each underrun (a wake-up later than the lead) doubles it, up
// to the whole buffer. A loaded machine costs latency instead of holes.
constexpr unsigned kBufferMicros = 240000;
constexpr unsigned kPeriodMicros = 10000;
constexpr int kWaitMillis = 100;

void quiet_alsa(const char*, int, const char*, int, const char*, ...) {}

void silence_alsa_diagnostics() {
    static std::once_flag once;
    std::call_once(once, [] { snd_lib_error_set_handler(quiet_alsa); });
}

struct PcmCloser {
    void operator()(snd_pcm_t* pcm) const { snd_pcm_close(pcm); }
};
using Pcm = std::unique_ptr<snd_pcm_t, PcmCloser>;

struct HwParamsFree {
    void operator()(snd_pcm_hw_params_t* params) const { snd_pcm_hw_params_free(params); }
};
using HwParams = std::unique_ptr<snd_pcm_hw_params_t, HwParamsFree>;

struct SwParamsFree {
    void operator()(snd_pcm_sw_params_t* params) const { snd_pcm_sw_params_free(params); }
};
using SwParams = std::unique_ptr<snd_pcm_sw_params_t, SwParamsFree>;

Error alsa_error(int code) {
    return fail("{}", snd_strerror(code));
}

Result<Pcm> open_pcm(const std::string& name) {
    snd_pcm_t* raw = nullptr;
    const int r = snd_pcm_open(&raw, name.c_str(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
    if (r < 0) return alsa_error(r);
    return Pcm(raw);
}

Result<HwParams> any_params(snd_pcm_t* pcm) {
    snd_pcm_hw_params_t* raw = nullptr;
    if (const int r = snd_pcm_hw_params_malloc(&raw); r < 0) return alsa_error(r);
    HwParams params(raw);
    if (const int r = snd_pcm_hw_params_any(pcm, params.get()); r < 0) return alsa_error(r);
    return params;
}

HwParams copy_params(const snd_pcm_hw_params_t* from) {
    snd_pcm_hw_params_t* raw = nullptr;
    if (snd_pcm_hw_params_malloc(&raw) < 0) return nullptr;
    snd_pcm_hw_params_copy(raw, from);
    return HwParams(raw);
}

class AlsaStream final : public OutputStream {
public:
    AlsaStream(Pcm pcm, SampleFormat format, u16 channels, u32 rate, snd_pcm_uframes_t period,
               snd_pcm_uframes_t buffer, snd_pcm_uframes_t lead, std::size_t frame_bytes,
               std::unique_ptr<DataCallback> data, std::unique_ptr<ErrorCallback> error)
        : pcm_(std::move(pcm)),
          format_(format),
          channels_(channels),
          rate_(rate),
          period_(period),
          buffer_frames_(buffer),
          lead_(lead),
          frame_bytes_(frame_bytes),
          buffer_(period * frame_bytes),
          data_(std::move(data)),
          error_(std::move(error)) {}

    ~AlsaStream() override {
        stop_.store(true);
        if (thread_.joinable()) thread_.join();
        snd_pcm_drop(pcm_.get());
        // Callbacks go before the PCM closes; the thread has ended, so no
        // callback is running.
        data_.reset();
        error_.reset();
    }

    Status play() override {
        if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
        return {};
    }

private:
    void run() {
        pthread_setname_np(pthread_self(), "zolvak-audio");
        snd_pcm_t* pcm = pcm_.get();
        while (!stop_.load()) {
            const snd_pcm_sframes_t avail = snd_pcm_avail_update(pcm);
            if (avail < 0) {
                if (!recover(static_cast<int>(avail))) return;
                continue;
            }
            const auto room = static_cast<snd_pcm_uframes_t>(avail);
            if (room < period_) {
                anchored_ = false;  // the device keeps the time
                const int waited = snd_pcm_wait(pcm, kWaitMillis);
                if (waited < 0 && !recover(waited)) return;
                continue;
            }
            const snd_pcm_uframes_t queued = room < buffer_frames_ ? buffer_frames_ - room : 0;
            if (queued + period_ > lead_) {
                // The lead is queued: sleep until a period of it has played.
                anchored_ = false;
                sleep_frames(queued + period_ - lead_);
                continue;
            }
            if (!pace()) return;
            data_->fill(SampleBuffer{format_, buffer_.data(), period_ * channels_});
            if (!write_period()) return;
            paced_frames_ += period_;
        }
    }

    // A device that never makes the thread wait (ALSA's null sink, a
    // broken plugin) has no clock: without one the thread would spin a core
    // and drain the game's audio far faster than it is made. Since the last
    // wait on the device, the frames written may run ahead of the wall clock
    // by the lead at most; beyond that the thread sleeps. A device
    // that blocks re-anchors the count at every wait and is never held back.
    // Returns false when the stream is stopping.
    bool pace() {
        using Clock = std::chrono::steady_clock;
        const Clock::time_point now = Clock::now();
        if (!anchored_) {
            anchored_ = true;
            origin_ = now;
            paced_frames_ = 0;
            return true;
        }
        const u64 ahead_frames = paced_frames_ > lead_ ? paced_frames_ - lead_ : 0;
        const auto due =
            origin_ + std::chrono::duration_cast<Clock::duration>(
                          std::chrono::duration<double>(static_cast<double>(ahead_frames) / rate_));
        for (Clock::time_point t = now; t < due; t = Clock::now()) {
            if (stop_.load()) return false;
            std::this_thread::sleep_for(
                std::min<Clock::duration>(due - t, std::chrono::milliseconds(kWaitMillis)));
        }
        return !stop_.load();
    }

    bool write_period() {
        snd_pcm_t* pcm = pcm_.get();
        snd_pcm_uframes_t done = 0;
        while (done < period_ && !stop_.load()) {
            const snd_pcm_sframes_t n =
                snd_pcm_writei(pcm, buffer_.data() + done * frame_bytes_, period_ - done);
            if (n >= 0) {
                done += static_cast<snd_pcm_uframes_t>(n);
            } else if (n == -EAGAIN) {
                anchored_ = false;
                snd_pcm_wait(pcm, kWaitMillis);
            } else if (!recover(static_cast<int>(n))) {
                return false;
            }
        }
        return true;
    }

    // Underruns and suspends are recovered; an underrun is a hole in the
    // sound and is counted for the session's report. Anything else is the
    // stream's runtime error.
    bool recover(int code) {
        if (code == -EPIPE) {
            error_->underrun();
            lengthen_lead();
        }
        if (snd_pcm_recover(pcm_.get(), code, 1) == 0) return true;
        error_->error(snd_strerror(code));
        return false;
    }

    void sleep_frames(snd_pcm_uframes_t frames) {
        const auto wait = std::chrono::duration<double>(static_cast<double>(frames) / rate_);
        std::this_thread::sleep_for(std::clamp<std::chrono::duration<double>>(
            wait, std::chrono::milliseconds(1), std::chrono::milliseconds(kWaitMillis)));
    }

    // An underrun: the thread woke later than the lead lasted. The lead
    // doubles, so that a loaded machine costs a few holes at most, and
    // playback restarts once the new lead is queued.
    void lengthen_lead() {
        lead_ = std::min(lead_ * 2, buffer_frames_);
        snd_pcm_sw_params_t* raw = nullptr;
        if (snd_pcm_sw_params_malloc(&raw) < 0) return;
        const SwParams sw(raw);
        if (snd_pcm_sw_params_current(pcm_.get(), sw.get()) < 0) return;
        if (snd_pcm_sw_params_set_start_threshold(pcm_.get(), sw.get(), lead_) < 0) return;
        snd_pcm_sw_params(pcm_.get(), sw.get());
    }

    Pcm pcm_;
    SampleFormat format_;
    u16 channels_;
    u32 rate_;
    snd_pcm_uframes_t period_;
    snd_pcm_uframes_t buffer_frames_;
    // Frames kept queued on the device: the configuration's lead, doubled
    // after each underrun.
    snd_pcm_uframes_t lead_;
    // Wall-clock pacing (see `pace`): frames written since `origin_`.
    bool anchored_ = false;
    std::chrono::steady_clock::time_point origin_{};
    u64 paced_frames_ = 0;
    std::size_t frame_bytes_;
    std::vector<u8> buffer_;
    std::unique_ptr<DataCallback> data_;
    std::unique_ptr<ErrorCallback> error_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

class AlsaDevice final : public OutputDevice {
public:
    explicit AlsaDevice(std::string name) : name_(std::move(name)) {}

    Result<OutputConfig> default_output_config() override {
        Result<Pcm> pcm = open_pcm(name_);
        if (!pcm) return pcm.error();
        Result<HwParams> params = any_params(pcm->get());
        if (!params) return params.error();
        snd_pcm_t* p = pcm->get();
        snd_pcm_hw_params_t* hw = params->get();
        for (const FormatPair& f : kFormats) {
            if (snd_pcm_hw_params_set_format(p, hw, f.alsa) < 0) continue;
            unsigned channels = kPreferredChannels;
            if (const int r = snd_pcm_hw_params_set_channels_near(p, hw, &channels); r < 0) {
                return alsa_error(r);
            }
            unsigned rate = kPreferredRate;
            if (const int r = snd_pcm_hw_params_set_rate_near(p, hw, &rate, nullptr); r < 0) {
                return alsa_error(r);
            }
            return OutputConfig{static_cast<u16>(channels), rate, f.ours};
        }
        return fail("device offers no known sample format");
    }

    Result<std::vector<SupportedOutputConfig>> supported_output_configs() override {
        Result<Pcm> pcm = open_pcm(name_);
        if (!pcm) return pcm.error();
        Result<HwParams> params = any_params(pcm->get());
        if (!params) return params.error();
        snd_pcm_t* p = pcm->get();
        std::vector<SupportedOutputConfig> configs;
        for (const FormatPair& f : kFormats) {
            HwParams with_format = copy_params(params->get());
            if (!with_format || snd_pcm_hw_params_set_format(p, with_format.get(), f.alsa) < 0) {
                continue;
            }
            unsigned min_channels = 0;
            unsigned max_channels = 0;
            snd_pcm_hw_params_get_channels_min(with_format.get(), &min_channels);
            snd_pcm_hw_params_get_channels_max(with_format.get(), &max_channels);
            for (unsigned c = std::max(min_channels, 1u); c <= std::min(max_channels, kMaxChannels);
                 ++c) {
                HwParams with_channels = copy_params(with_format.get());
                if (!with_channels ||
                    snd_pcm_hw_params_set_channels(p, with_channels.get(), c) < 0) {
                    continue;
                }
                unsigned min_rate = 0;
                unsigned max_rate = 0;
                snd_pcm_hw_params_get_rate_min(with_channels.get(), &min_rate, nullptr);
                snd_pcm_hw_params_get_rate_max(with_channels.get(), &max_rate, nullptr);
                min_rate = std::max(min_rate, kMinRate);
                max_rate = std::min(max_rate, kMaxRate);
                if (min_rate > max_rate) continue;
                configs.push_back({static_cast<u16>(c), min_rate, max_rate, f.ours});
            }
        }
        return configs;
    }

    Result<std::unique_ptr<OutputStream>> build_output_stream(
        const OutputConfig& config, std::unique_ptr<DataCallback> data,
        std::unique_ptr<ErrorCallback> error) override {
        const FormatPair* format =
            std::find_if(std::begin(kFormats), std::end(kFormats),
                         [&](const FormatPair& f) { return f.ours == config.format; });
        if (format == std::end(kFormats)) return fail("sample format not supported");

        Result<Pcm> pcm = open_pcm(name_);
        if (!pcm) return pcm.error();
        snd_pcm_t* p = pcm->get();
        Result<HwParams> params = any_params(p);
        if (!params) return params.error();
        snd_pcm_hw_params_t* hw = params->get();
        unsigned buffer_micros = kBufferMicros;
        unsigned period_micros = kPeriodMicros;
        int r = snd_pcm_hw_params_set_access(p, hw, SND_PCM_ACCESS_RW_INTERLEAVED);
        if (r >= 0) r = snd_pcm_hw_params_set_format(p, hw, format->alsa);
        if (r >= 0) r = snd_pcm_hw_params_set_channels(p, hw, config.channels);
        if (r >= 0) r = snd_pcm_hw_params_set_rate(p, hw, config.sample_rate, 0);
        if (r >= 0) r = snd_pcm_hw_params_set_buffer_time_near(p, hw, &buffer_micros, nullptr);
        if (r >= 0) r = snd_pcm_hw_params_set_period_time_near(p, hw, &period_micros, nullptr);
        if (r >= 0) r = snd_pcm_hw_params(p, hw);
        if (r < 0) return alsa_error(r);

        snd_pcm_uframes_t period = 0;
        if (r = snd_pcm_hw_params_get_period_size(hw, &period, nullptr); r < 0) {
            return alsa_error(r);
        }
        snd_pcm_uframes_t buffer = 0;
        if (r = snd_pcm_hw_params_get_buffer_size(hw, &buffer); r < 0) return alsa_error(r);
        snd_pcm_sw_params_t* raw_sw = nullptr;
        if (r = snd_pcm_sw_params_malloc(&raw_sw); r < 0) return alsa_error(r);
        SwParams sw(raw_sw);
        r = snd_pcm_sw_params_current(p, sw.get());
        // Playback starts (and restarts after an underrun) only once the
        // lead is queued: started with one period queued, the first late
        // wake-up of this thread is already a hole.
        const snd_pcm_uframes_t periods_in_lead =
            std::max<snd_pcm_uframes_t>(config.lead_ms * 1000 / kPeriodMicros, 1);
        const snd_pcm_uframes_t lead = std::min(periods_in_lead * period, buffer);
        if (r >= 0) r = snd_pcm_sw_params_set_start_threshold(p, sw.get(), lead);
        if (r >= 0) r = snd_pcm_sw_params_set_avail_min(p, sw.get(), period);
        if (r >= 0) r = snd_pcm_sw_params(p, sw.get());
        if (r >= 0) r = snd_pcm_prepare(p);
        if (r < 0) return alsa_error(r);

        const auto frame_bytes = static_cast<std::size_t>(
            snd_pcm_format_physical_width(format->alsa) / 8 * config.channels);
        return std::unique_ptr<OutputStream>(std::make_unique<AlsaStream>(
            std::move(pcm).value(), config.format, config.channels, config.sample_rate, period,
            buffer, lead, frame_bytes, std::move(data), std::move(error)));
    }

private:
    std::string name_;
};

class AlsaHost final : public AudioHost {
public:
    explicit AlsaHost(std::string name) : name_(std::move(name)) { silence_alsa_diagnostics(); }

    std::unique_ptr<OutputDevice> default_output_device() override {
        // The device exists when its PCM opens, or is only busy elsewhere.
        snd_pcm_t* probe = nullptr;
        const int r =
            snd_pcm_open(&probe, name_.c_str(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
        if (r >= 0) snd_pcm_close(probe);
        if (r < 0 && r != -EBUSY) return nullptr;
        return std::make_unique<AlsaDevice>(name_);
    }

private:
    std::string name_;
};

}  // namespace

std::unique_ptr<AudioHost> alsa_host(std::string pcm_name) {
    return std::make_unique<AlsaHost>(std::move(pcm_name));
}

}  // namespace zolvak::audio
