/*
 * Builds the headless commands' dump files in memory and passes each one whole to
 * write_file_atomic. The current picture is encoded with encode_ppm, audio becomes a WAV built
 * byte by byte with the little-endian helpers, and FIFO events become 5-byte records.
 * AudioCollection::take_frame drains the bus's per-frame audio lists into growing vectors after
 * each frame, checking the WAV size limit before it moves anything. write_audio_dump writes those
 * vectors at the end of the run, converting the float shadow output to 16-bit only at that point.
 */
#include "app/dump.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>

#include <fmt/format.h>

#include "common/assert.hpp"
#include "common/file.hpp"
#include "common/ppm.hpp"
#include "core/machine.hpp"
#include "ppu/ppu.hpp"

namespace zolvak::app {
namespace {

// Every picture is this many rows, native or widened; only the width changes with the margins.
constexpr size_t kPictureHeight = core::kScreenHeight;
constexpr u32 kSampleRate = 65536;
constexpr u16 kChannels = 2;
constexpr u16 kBitsPerSample = 16;
// Bytes per stereo frame: 2 channels x 16 bits / 8 = 4. The same value serves as block align and
// gives the byte rate, 65,536 x 4 = 262,144.
constexpr u16 kBlockAlign = kChannels * kBitsPerSample / 8;
// The 36 is 4 ("WAVE") + 8 (fmt header) + 16 (fmt body) + 8 (data header).
constexpr u32 kWavHeaderRest = 36;  // header bytes after the RIFF size field, up to the data
// This is 12 (RIFF header) + 24 (fmt chunk) + 8 (data header); here it only sizes the reserve.
constexpr size_t kWavHeaderSize = 44;

// RIFF wants the low byte first, so 0x1234 goes out as 0x34 and then 0x12.
void put_le16(std::vector<u8>& out, u16 value) {
    out.push_back(static_cast<u8>(value));
    out.push_back(static_cast<u8>(value >> 8));
}

void put_le32(std::vector<u8>& out, u32 value) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<u8>(value >> shift));
}

void put_text(std::vector<u8>& out, std::string_view text) {
    out.insert(out.end(), text.begin(), text.end());
}

}  // namespace

// With no margin, the native frame is returned whole at 240 wide. Otherwise only the first width x
// 160 pixels of the widened buffer are taken: a margin of 8 gives 256 x 160 = 40,960 pixels.
PictureView current_picture(const core::Bus& bus) {
    const ppu::Margins margins = bus.margins();
    if (margins.x == 0) return {bus.frame, core::kScreenWidth};
    const size_t width = margins.width();
    return {std::span<const u16>(bus.wide_frame).first(width * kPictureHeight), width};
}

// A missing path is a quiet success, so callers can pass an optional --out straight through.
Status write_frame_ppm(const core::Machine& machine, const std::optional<std::string>& path) {
    if (!path) return {};
    const PictureView picture = current_picture(machine.bus);
    return write_file_atomic(*path, encode_ppm(picture.pixels, picture.width, kPictureHeight));
}

std::vector<u8> encode_wav(std::span<const s16> samples) {
    // With at most kWavMaxSamples samples, the data is at most twice that in bytes, so 36 + data
    // still fits the u32 RIFF size.
    ZOLVAK_ASSERT(samples.size() <= kWavMaxSamples, "more samples than a WAV file holds");
    const u32 data_size = static_cast<u32>(samples.size() * sizeof(s16));
    std::vector<u8> out;
    out.reserve(kWavHeaderSize + data_size);
    put_text(out, "RIFF");
    put_le32(out, kWavHeaderRest + data_size);
    put_text(out, "WAVE");
    put_text(out, "fmt ");
    put_le32(out, 16);  // fmt chunk size
    put_le16(out, 1);   // PCM
    put_le16(out, kChannels);
    put_le32(out, kSampleRate);
    put_le32(out, kSampleRate * kBlockAlign);
    put_le16(out, kBlockAlign);
    put_le16(out, kBitsPerSample);
    put_text(out, "data");
    put_le32(out, data_size);
    // The unsigned cast keeps each sample's bits, so -1 goes out as FF FF.
    for (const s16 s : samples) put_le16(out, static_cast<u16>(s));
    return out;
}

Status write_wav(const std::filesystem::path& path, std::span<const s16> samples) {
    return write_file_atomic(path, encode_wav(samples));
}

std::vector<s16> f32_to_i16_samples(std::span<const float> samples) {
    std::vector<s16> out;
    out.reserve(samples.size());
    for (const float x : samples) {
        // NaN would pass through clamp unchanged, so it is replaced by silence before any
        // conversion.
        if (std::isnan(x)) {
            out.push_back(0);
            continue;
        }
        // Clamp in float first: the product of a huge value must saturate,
        // never overflow the conversion.
        const float scaled = std::clamp(x * 32768.0f, -32768.0f, 32767.0f);
        // Truncation rounds toward zero. For example, 0.5 gives 16384, -0.99999 scales to
        // -32767.67 and gives -32767, and 1.0 clamps to 32767.
        out.push_back(static_cast<s16>(std::trunc(scaled)));
    }
    return out;
}

std::vector<u8> encode_fifo_events(std::span<const core::FifoEvent> events) {
    std::vector<u8> out;
    out.reserve(events.size() * 5);
    for (const core::FifoEvent& e : events) {
        // Only the sample's low 8 bits are kept; a reader takes them as a signed byte.
        out.push_back(static_cast<u8>(e.sample));
        put_le32(out, static_cast<u32>(e.period));
    }
    return out;
}

std::string format_path_error(std::string_view path, std::string_view reason) {
    return fmt::format("{}: {}", path, reason);
}

// Only an exact leading "{path}: ", as format_path_error builds it, is removed; any other text
// comes back whole.
std::string error_to_string(const Error& error, const std::filesystem::path& path) {
    const std::string prefix = path.string() + ": ";
    if (error.text.starts_with(prefix)) return error.text.substr(prefix.size());
    return error.text;
}

Status AudioCollection::take_frame(core::Bus& bus, bool with_audio, bool with_hle) {
    // The size fields of a WAV file would wrap past this; and the dump would
    // already hold several gigabytes of memory.
    const u64 mixed_after = u64{mixed.size()} + bus.audio_out().mix.size();
    const u64 psg_after = u64{psg.size()} + bus.audio_out().psg.size();
    const u64 hle_after = with_hle ? u64{hle.size()} + bus.audio_out().hle.size() : 0;
    // Only streams this call would extend take part: mixed and PSG count only with audio, and the
    // shadow only with with_hle.
    const u64 longest =
        std::max({with_audio ? mixed_after : 0, with_audio ? psg_after : 0, hle_after});
    // Nothing of this frame is moved on failure, so the bus keeps its lists.
    if (longest > kWavMaxSamples) {
        return fail("audio dump too long for a WAV file ({} samples; at most {})", longest,
                    kWavMaxSamples);
    }
    if (with_audio) bus.take_audio_out(mixed, psg, fifo);
    if (with_hle) bus.take_shadow_out(hle);
    return {};
}

Status write_audio_dump(const std::string& prefix, const AudioCollection& audio,
                        const core::Bus& bus) {
    // Each failure returns at once, so a later file is attempted only after every earlier one was
    // written.
    if (Status s = write_wav(fmt::format("{}.mixed.wav", prefix), audio.mixed); !s) return s;
    if (Status s = write_wav(fmt::format("{}.psg.wav", prefix), audio.psg); !s) return s;
    // Mixed and PSG are written even when empty, as a 44-byte header-only file. The shadow file
    // exists only if shadow samples were collected.
    if (!audio.hle.empty()) {
        const std::vector<s16> hle = f32_to_i16_samples(audio.hle);
        if (Status s = write_wav(fmt::format("{}.hle.wav", prefix), hle); !s) return s;
    }
    for (size_t i = 0; i < audio.fifo.size(); ++i) {
        const std::string path = fmt::format("{}.fifo{}.bin", prefix, i);
        if (Status s = write_file_atomic(path, encode_fifo_events(audio.fifo[i])); !s) return s;
    }
    // The mixed vector holds interleaved left/right values, so halving gives stereo frames: 2,048
    // values make 1,024 frames.
    fmt::print(stderr,
               "audio dump: {} mixed stereo frames, fifo events A={} B={}, underruns A={} B={}, "
               "refills A={} B={}, pushes A={} B={}\n",
               audio.mixed.size() / 2, audio.fifo[0].size(), audio.fifo[1].size(),
               bus.fifo_underruns[0], bus.fifo_underruns[1], bus.fifo_refills[0],
               bus.fifo_refills[1], bus.fifo_pushes[0], bus.fifo_pushes[1]);
    return {};
}

}  // namespace zolvak::app
