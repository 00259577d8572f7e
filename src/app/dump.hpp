#pragma once
// Dump writers of the headless commands: the picture as a binary PPM, audio
// as 16-bit stereo PCM WAV at 65,536 Hz, Direct Sound FIFO traffic as raw
// 5-byte records, and guest memory as raw byte images.
//
// Each writer builds the whole file in memory and writes it through a
// temporary name and rename, so a failed write never leaves a half file
// under the real name. Main thread only (they read the machine).
#include <array>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "common/types.hpp"
#include "core/bus.hpp"

namespace zolvak::core {
struct Machine;
}

namespace zolvak::app {

// The picture the dumps show: the first (240 + 2 * margin columns) x 160
// pixels of the widened frame while the machine has margin columns, else the
// native frame.
struct PictureView {
    std::span<const u16> pixels;
    size_t width = 0;
};
PictureView current_picture(const core::Bus& bus);

// Writes the current picture as a PPM; nothing without a path. Errors:
// "{path}: {reason}". Prints nothing.
Status write_frame_ppm(const core::Machine& machine, const std::optional<std::string>& path);

// A 44-byte RIFF/WAVE header (PCM, 2 channels, 65,536 Hz, 16 bits), then the
// interleaved left/right values.
// The most 16-bit samples one WAV file holds: its size fields are 32 bits.
inline constexpr u64 kWavMaxSamples = (u64{0xFFFFFFFF} - 36) / 2;

// The samples must number at most `kWavMaxSamples`.
std::vector<u8> encode_wav(std::span<const s16> samples);
Status write_wav(const std::filesystem::path& path, std::span<const s16> samples);

// x * 32768, clamped to the 16-bit range and rounded toward zero; NaN is 0.
std::vector<s16> f32_to_i16_samples(std::span<const float> samples);

// One record per event: the sample as a signed byte, then the period as a
// 32-bit little-endian number.
std::vector<u8> encode_fifo_events(std::span<const core::FifoEvent> events);

// "{path}: {reason}".
std::string format_path_error(std::string_view path, std::string_view reason);

// The reason of a failed write without the path it names (the raw memory
// dumps report it bare).
std::string error_to_string(const Error& error, const std::filesystem::path& path);

// What the frames command collects while it dumps audio: the bus's per-frame
// lists, moved out after every frame.
struct AudioCollection {
    std::vector<s16> mixed;
    std::vector<s16> psg;
    std::vector<float> hle;
    std::array<std::vector<core::FifoEvent>, 2> fifo;

    // Moves the frame's hardware mix, PSG mix and FIFO events out of the bus
    // (leaving those lists empty); `with_hle` moves the shadow output too.
    // Error, and nothing more is kept, once a WAV file of the dump would pass
    // its 4 GiB limit: "audio dump too long for a WAV file ({n} samples; at
    // most {max})". Memory stays bounded by that limit.
    Status take_frame(core::Bus& bus, bool with_audio, bool with_hle);
};

// Writes "{P}.mixed.wav", "{P}.psg.wav", "{P}.hle.wav" (only with shadow
// output), "{P}.fifo0.bin" and "{P}.fifo1.bin", stopping at the first
// failure, then prints the "audio dump: ..." line on standard error.
Status write_audio_dump(const std::string& prefix, const AudioCollection& audio,
                        const core::Bus& bus);

}  // namespace zolvak::app
