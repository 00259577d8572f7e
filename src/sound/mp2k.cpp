/*
 * Mirrors the driver's mixing from guest memory alone: at each pin hit `step` validates the
 * SoundInfo the driver points to from IWRAM, reads the channel records and sets up one voice per
 * sampled channel (wave, position, pitch, and volumes for this and the next driver frame).
 * `render` then mixes those voices once per output sample into two kinds of lanes. The smooth
 * lanes ramp each voice's volume across the measured frame length and form the returned sample.
 * The driver-like lanes hold each sample at the driver's PCM rate and feed both the reverb ring
 * and the monitor. `step` sets `ramp`, `frame_len`, `rate_ratio` and the voices that `render`
 * reads. In turn, `render` may flip `mode`, which the next note start uses as its start-offset
 * convention.
 */
#include "sound/mp2k.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <limits>

#include "core/bytes.hpp"
#include "core/memory_map.hpp"
#include "sound/engine.hpp"

namespace zolvak::sound {
namespace {

using core::load_le32;

// Guest regions as the view resolves them, by the address's top byte.
constexpr u32 kRomMask = core::kCartMask;  // the cartridge space, mirrored every 32 MB
constexpr u32 kRegionEwram = core::kEwramBase >> 24;
constexpr u32 kRegionIwram = core::kIwramBase >> 24;
constexpr u32 kRegionRomFirst = core::kCartBase >> 24;
// Top bytes 0x08 through 0x0D all select the cartridge slice; `HleMemView::bytes` reduces the
// offset with `kRomMask`.
constexpr u32 kRegionRomLast = 0x0D;

// The driver keeps the address of its SoundInfo in the last words of IWRAM.
constexpr u32 kSoundInfoPointer = 0x7FF0;             // IWRAM offset
// Shifting by 25 keeps seven bits, so 0x02xxxxxx and 0x03xxxxxx both give 1, and one compare
// accepts a pointer into either work RAM.
constexpr u32 kWorkRamTop7 = core::kEwramBase >> 25;  // EWRAM or IWRAM

// SoundInfo.
constexpr std::array<u8, 4> kInfoIdent{'T', 'm', 's', 'h'};  // while the driver's main runs
constexpr std::size_t kInfoReverb = 0x05;
constexpr std::size_t kInfoMaxChannels = 0x06;
constexpr std::size_t kInfoMasterVolume = 0x07;
constexpr std::size_t kInfoDmaPeriod = 0x0B;
constexpr std::size_t kInfoMustBeSet = 0x10;
constexpr std::size_t kInfoPcmRate = 0x14;
// Record j starts at SoundInfo + 0x50 + 64 × j, and only its first 40 bytes are read; that covers
// the last field used, the wave word at 0x24 to 0x27.
constexpr u32 kInfoFixedBytes = 0x50;  // the channel records follow
constexpr u32 kChannelStride = 64;
constexpr u32 kChannelReadBytes = 40;
constexpr u8 kReverbMask = 0x7F;
constexpr u8 kMasterVolumeMask = 0x0F;
constexpr u8 kMaxDmaPeriod = 16;

// Channel record.
constexpr std::size_t kChStatus = 0x00;
constexpr std::size_t kChType = 0x01;
constexpr std::size_t kChRight = 0x02;
constexpr std::size_t kChLeft = 0x03;
constexpr std::size_t kChAttack = 0x04;
constexpr std::size_t kChDecay = 0x05;
constexpr std::size_t kChSustain = 0x06;
constexpr std::size_t kChRelease = 0x07;
constexpr std::size_t kChEnvelope = 0x09;
constexpr std::size_t kChEnvRight = 0x0A;
constexpr std::size_t kChEnvLeft = 0x0B;
constexpr std::size_t kChEchoLevel = 0x0C;
constexpr std::size_t kChEchoLength = 0x0D;
constexpr std::size_t kChCount = 0x18;
constexpr std::size_t kChFrequency = 0x20;
constexpr std::size_t kChWave = 0x24;

constexpr u8 kStatusStart = 0x80;
constexpr u8 kStatusStop = 0x40;
constexpr u8 kStatusEcho = 0x04;
constexpr u8 kStatusPhase = 0x03;
// A status with none of these bits set is an idle channel and turns its voice off.
constexpr u8 kStatusLive = kStatusStart | kStatusStop | kStatusEcho | kStatusPhase;
constexpr u8 kPhaseAttack = 3;
constexpr u8 kPhaseDecay = 2;

constexpr u8 kTypeNotSampled = 0x07;  // tone, wave and noise channels
constexpr u8 kTypeFixedPitch = 0x08;
constexpr u8 kTypeReversed = 0x10;
constexpr u8 kTypeCompressed = 0x20;

// Wave header, 16 bytes before the samples.
constexpr u32 kWaveHeaderBytes = 16;
constexpr std::size_t kWaveFlags = 3;
constexpr std::size_t kWaveLoopStart = 8;
constexpr std::size_t kWaveSize = 12;
// The flags byte is compared, not masked, so any value from 0x40 up counts as looping.
constexpr u8 kWaveLoops = 0x40;
constexpr u32 kMaxWaveSize = 0x1000000;

constexpr u32 kEnvelopeMax = 255;
// Pin hits closer together than this belong to one driver frame.
constexpr u64 kFrameGap = 0x3FFF;
constexpr u32 kMinFrameLen = 256;
constexpr u32 kMaxFrameLen = 8192;
constexpr double kPitchUnit = 65536.0;  // frequency words are 16.16 samples
constexpr double kOutputRate = 65536.0;
constexpr float kFullScale = 128.0f;
// Held lanes are clamped to what a signed byte over 128 can reach, −1 to 127/128.
constexpr float kHeldMax = 127.0f / 128.0f;
constexpr float kReverbScale = 1.0f / 512.0f;
constexpr float kOutputScale = 0.25f;
constexpr u32 kSwitchAfterOnes = 2;

constexpr u32 kTraceHeaderEvery = 30;
constexpr u64 kTraceChannelHooks = 400;

// Ceiling of 33 bytes per 64 samples; for example, 64 samples give (2112 + 63) / 64 = 33 bytes.
u32 compressed_bytes(u32 samples) {
    return static_cast<u32>((u64{kMp2kBlockBytes} * samples + kMp2kBlockSamples - 1) /
                            kMp2kBlockSamples);
}

// Where the driver's SoundInfo lives, when a valid one is there.
struct SoundInfo {
    u32 address = 0;
    std::span<const u8> bytes;  // the fixed part
};

std::optional<SoundInfo> find_sound_info(const HleMemView& view) {
    // A shorter IWRAM slice would make the pointer read run past its end.
    if (view.iwram.size() < kSoundInfoPointer + 4) return std::nullopt;
    const u32 address = load_le32(view.iwram, kSoundInfoPointer);
    if ((address >> 25) != kWorkRamTop7) return std::nullopt;
    const std::span<const u8> info = view.bytes(address, kInfoFixedBytes);
    if (info.empty() || !std::equal(kInfoIdent.begin(), kInfoIdent.end(), info.begin())) {
        return std::nullopt;
    }
    // A PCM rate of zero is rejected here, so the division by it in `step` never sees zero.
    if (load_le32(info, kInfoMustBeSet) == 0 || load_le32(info, kInfoPcmRate) == 0) {
        return std::nullopt;
    }
    return SoundInfo{address, info};
}

// Envelope level now and the one expected at the next driver step.
struct Levels {
    u32 now = 0;
    u32 next = 0;
};

// The driver's envelope for a channel without its start bit (echo, release,
// decay, attack or sustain); none when the voice falls silent.
std::optional<Levels> running_levels(std::span<const u8> ch) {
    const u8 status = ch[kChStatus];
    const u32 decay = ch[kChDecay];
    const u32 sustain = ch[kChSustain];
    const u32 release = ch[kChRelease];
    const u32 env = ch[kChEnvelope];
    const u32 echo = ch[kChEchoLevel];
    if (status & kStatusEcho) {
        // An echo whose length count is below 2 is treated as finished.
        if (ch[kChEchoLength] < 2) return std::nullopt;
        return Levels{env, env};
    }
    if (status & kStatusStop) {
        const u32 now = env * release >> 8;
        if (now <= echo) {
            if (echo == 0) return std::nullopt;
            return Levels{echo, echo};
        }
        return Levels{now, std::max(now * release >> 8, echo)};
    }
    switch (status & kStatusPhase) {
        case kPhaseDecay: {
            const u32 now = env * decay >> 8;
            if (now > sustain) return Levels{now, std::max(now * decay >> 8, sustain)};
            if (sustain != 0) return Levels{sustain, sustain};
            if (echo == 0) return std::nullopt;
            return Levels{echo, echo};
        }
        case kPhaseAttack: {
            const u32 attack = ch[kChAttack];
            const u32 now = env + attack;
            if (now < kEnvelopeMax) return Levels{now, std::min(now + attack, kEnvelopeMax)};
            // The attack step reached full scale, so the next level is the first decay step,
            // floored at the sustain.
            return Levels{kEnvelopeMax, std::max(kEnvelopeMax * decay >> 8, sustain)};
        }
        default:
            return Levels{env, env};
    }
}

// The envelope right after a note start.
Levels start_levels(std::span<const u8> ch) {
    const u32 attack = ch[kChAttack];
    if (attack == kEnvelopeMax) {
        return Levels{kEnvelopeMax,
                      std::max(kEnvelopeMax * u32{ch[kChDecay]} >> 8, u32{ch[kChSustain]})};
    }
    return Levels{attack, std::min(2 * attack, kEnvelopeMax)};
}

// The driver's channel volume for an envelope level: its own integer steps.
u32 channel_volume(u32 level, u32 master_plus_one, u32 pan) {
    return pan * ((level * master_plus_one) >> 4) >> 8;
}

LanePair volumes(u32 level, u32 master_plus_one, std::span<const u8> ch) {
    return {static_cast<float>(channel_volume(level, master_plus_one, ch[kChRight])) / 256.0f,
            static_cast<float>(channel_volume(level, master_plus_one, ch[kChLeft])) / 256.0f};
}

}  // namespace

std::span<const u8> HleMemView::bytes(u32 address, u32 length) const {
    const u32 region = address >> 24;
    std::span<const u8> slice;
    u32 offset = 0;
    if (region == kRegionEwram) {
        slice = ewram;
        offset = address & core::kEwramMask;
    } else if (region == kRegionIwram) {
        slice = iwram;
        offset = address & core::kIwramMask;
    } else if (region >= kRegionRomFirst && region <= kRegionRomLast) {
        slice = rom;
        offset = address & kRomMask;
    } else {
        return {};
    }
    // The sum is taken in 64 bits so that an offset near the top cannot wrap past the size check.
    // A zero length reads nothing, the same as a failed read.
    if (length == 0 || u64{offset} + length > slice.size()) return {};
    return slice.subspan(offset, length);
}

std::optional<u8> HleMemView::read8(u32 address) const {
    const std::span<const u8> b = bytes(address, 1);
    if (b.empty()) return std::nullopt;
    return b[0];
}

std::optional<u32> HleMemView::read32(u32 address) const {
    const std::span<const u8> b = bytes(address, 4);
    if (b.empty()) return std::nullopt;
    return load_le32(b, 0);
}

// Compressed waves are decoded one 64-sample block at a time into `block_cache`, and the block is
// decoded again only when `index` falls into a different block. Sequential playback therefore
// decodes each block once.
float Mp2kVoice::sample_at(const HleMemView& view, u32 index) {
    if (!compressed) {
        const std::optional<u8> b = view.read8(wave_addr + index);
        return b ? static_cast<float>(static_cast<s8>(*b)) : 0.0f;
    }
    const u32 block = index / kMp2kBlockSamples;
    if (block != block_index) {
        const std::span<const u8> src =
            view.bytes(wave_addr + kMp2kBlockBytes * block, kMp2kBlockBytes);
        if (src.empty()) return 0.0f;
        // Byte 0 is the first sample; the 63 deltas come from the low nibble
        // of byte 1, then high and low nibbles of bytes 2-32, wrapping at 8 bits.
        u8 sample = src[0];
        block_cache[0] = static_cast<s8>(sample);
        // out ends at exactly 64: one stored sample, one delta from byte 1 and two deltas from
        // each of bytes 2 to 32.
        std::size_t out = 1;
        auto add = [&](u8 nibble) {
            // The sum wraps at 8 bits; for example, 120 + 16 = 136 is stored as −120.
            sample = static_cast<u8>(sample + kDpcmDeltas[nibble]);
            block_cache[out++] = static_cast<s8>(sample);
        };
        add(src[1] & 0x0F);
        for (std::size_t k = 2; k < kMp2kBlockBytes; ++k) {
            add(src[k] >> 4);
            add(src[k] & 0x0F);
        }
        block_index = block;
    }
    return static_cast<float>(block_cache[index % kMp2kBlockSamples]);
}

// Refuses a header that is unreadable, a size of zero, a size above 16 M samples, a loop start
// beyond the size, or sample data that does not fit in the same region. Only after every check
// passes does it overwrite the voice's fields. `block_index` is reset so that a block decoded from
// the previous wave is never reused.
bool Mp2kVoice::load_wave(const HleMemView& view, u8 type, u32 count, u32 header, u8 start_mode) {
    const std::span<const u8> head = view.bytes(header, kWaveHeaderBytes);
    if (head.empty()) return false;
    const u32 loop = load_le32(head, kWaveLoopStart);
    const u32 size = load_le32(head, kWaveSize);
    if (size == 0 || size > kMaxWaveSize || size < loop) return false;
    const bool packed = (type & kTypeCompressed) != 0;
    const u32 data_bytes = packed ? compressed_bytes(size) : size;
    // Header and samples must be one run of bytes in one region.
    if (view.bytes(header, kWaveHeaderBytes + data_bytes).empty()) return false;
    wave_addr = header + kWaveHeaderBytes;
    wave_size = size;
    loop_start = loop;
    looping = head[kWaveFlags] >= kWaveLoops;
    compressed = packed;
    block_index = kNoBlock;
    // In mode 1 the count word is the start offset, capped at the size; a count past the end
    // starts the voice at its last position.
    pos = start_mode == 1 ? static_cast<double>(std::min(size, count)) : 0.0;
    return true;
}

std::unique_ptr<Mp2kHle> Mp2kHle::create(std::span<const Mp2kSite> sites,
                                         const core::SoundSwitches& switches) {
    auto shadow = std::make_unique<Mp2kHle>();
    shadow->trace = switches.mp2k_trace;
    for (const Mp2kSite& site : sites) {
        if (shadow->pin_count == kMp2kMaxPins) break;
        // A Thumb entry keeps its bit 0; an ARM entry is word-aligned.
        const u32 address = site.sound_main_ram;
        // For example, 0x03001235 is kept as it is, while 0x03001236 becomes 0x03001234.
        shadow->pins[shadow->pin_count++] = (address & 1) ? address : address & ~3u;
    }
    return shadow;
}

namespace {

using ChannelRecords = std::array<std::span<const u8>, kMp2kChannels>;

// What every channel record of one hook is read against.
struct ChannelContext {
    std::size_t channels;  // the channels the driver mixes
    u32 master;            // its master volume
    u32 m;                 // master + 1, the volume scale
    u32 rate;              // its PCM rate
    bool trace;
};

// The live channels of the driver's map, every kTraceHeaderEvery hooks.
void trace_channel_map(u64 hooks, u32 master, std::size_t channels, u32 reverb, u32 rate,
                       const ChannelRecords& records) {
    fmt::memory_buffer line;
    fmt::format_to(std::back_inserter(line),
                   "mp2k map hook={} mv={} maxch={} rev={} freq={}:", hooks, master, channels,
                   reverb, rate);
    for (std::size_t j = 0; j < kMp2kChannels; ++j) {
        const std::span<const u8> ch = records[j];
        if (ch.empty() || (ch[kChStatus] & kStatusLive) == 0) continue;
        fmt::format_to(std::back_inserter(line),
                       " [{}] st={:02x} ty={:02x} env={} eRL=({},{}) vRL=({},{})", j, ch[kChStatus],
                       ch[kChType], ch[kChEnvelope], ch[kChEnvRight], ch[kChEnvLeft], ch[kChRight],
                       ch[kChLeft]);
    }
    line.push_back('\n');
    std::fwrite(line.data(), 1, line.size(), stderr);
}

// Channel j's voice from its record `ch`: off unless the channel plays a
// sampled wave the shadow can read.
void update_voice(Mp2kHle& h, const HleMemView& view, const ChannelContext& c,
                  std::span<const u8> ch, std::size_t j) {
    Mp2kVoice& voice = h.voices[j];
    if (j >= c.channels || ch.empty() || (ch[kChType] & kTypeNotSampled) != 0 ||
        (ch[kChStatus] & kStatusLive) == 0) {
        voice.on = false;
        return;
    }
    const u8 status = ch[kChStatus];
    const u8 type = ch[kChType];
    if (type & kTypeReversed) {
        voice.on = false;
        ++h.bad_waves;
        return;
    }
    std::optional<Levels> levels;
    if (status & kStatusStart) {
        if (status & kStatusStop) {
            voice.on = false;
            return;
        }
        const u32 count = load_le32(ch, kChCount);
        const u32 wave = load_le32(ch, kChWave);
        if (c.trace) {
            fmt::print(stderr, "mp2k note-on hook={} ch={} count={} freq={} wav={:08x}\n", h.hooks,
                       j, count, load_le32(ch, kChFrequency), wave);
        }
        if (!voice.load_wave(view, type, count, wave, h.mode)) {
            ++h.bad_waves;
            voice.on = false;
            return;
        }
        levels = start_levels(ch);
    } else {
        levels = running_levels(ch);
    }
    if (!levels) {
        voice.on = false;
        return;
    }
    voice.vol_now = volumes(levels->now, c.m, ch);
    voice.vol_next = volumes(levels->next, c.m, ch);
    const u32 frequency = load_le32(ch, kChFrequency);
    if (c.trace && h.hooks < kTraceChannelHooks) {
        fmt::print(stderr,
                   "mp2k trace hook={} ch={} status={:02x} type={:02x} env={} env_now={} "
                   "mv={} vol_rl=({},{}) guest_envRL=({},{}) mine_envRL=({},{}) freq={} "
                   "pos={}/{}\n",
                   h.hooks, j, status, type, ch[kChEnvelope], levels->now, c.master, ch[kChRight],
                   ch[kChLeft], ch[kChEnvRight], ch[kChEnvLeft],
                   channel_volume(levels->now, c.m, ch[kChRight]),
                   channel_volume(levels->now, c.m, ch[kChLeft]), frequency, voice.pos,
                   voice.wave_size);
    }
    // A frequency word of 0x00010000 gives one sample per output sample. A fixed-pitch voice uses
    // the PCM rate instead, so 13379 gives 13379 / 65536 ≈ 0.204.
    voice.inc = static_cast<double>((type & kTypeFixedPitch) ? c.rate : frequency) / kPitchUnit;
    voice.on = true;
}

}  // namespace

// Cycle gaps are divided by 256 because one output sample is produced per 256 cycles. For example,
// 280,896 cycles between hooks give a `frame_len` of 1097. Hits closer together than `kFrameGap`
// leave `ramp` running, so they count as the same frame.
void Mp2kHle::step(const HleMemView& view, u64 audio_time, u32 pin) {
    if (!active) return;
    ++hooks;
    // Several candidate entries: the one the game really calls wins.
    if (pin_count > 1) {
        pins[0] = pin;
        pin_count = 1;
    }
    if (audio_time < last_hook_time) {
        // The clock went back (a state was loaded): start measuring afresh.
        last_hook_time = audio_time;
        ramp = 0;
    } else if (audio_time - last_hook_time > kFrameGap) {
        const u64 samples = (audio_time - last_hook_time) / 256;
        frame_len = static_cast<u32>(std::clamp<u64>(samples, kMinFrameLen, kMaxFrameLen));
        ramp = 0;
        last_hook_time = audio_time;
    }

    const std::optional<SoundInfo> info = find_sound_info(view);
    if (!info) {
        // No voice is touched when the SoundInfo is invalid, so the voices from the previous step
        // keep playing.
        ++stale;
        return;
    }
    const std::span<const u8> si = info->bytes;
    const u32 master = si[kInfoMasterVolume] & kMasterVolumeMask;
    reverb = si[kInfoReverb] & kReverbMask;
    const std::size_t channels = std::clamp<std::size_t>(si[kInfoMaxChannels], 1, kMp2kChannels);
    const u32 rate = load_le32(si, kInfoPcmRate);
    dma_period = std::clamp<u8>(si[kInfoDmaPeriod], 1, kMaxDmaPeriod);
    // Nonzero by `find_sound_info`; 13379 Hz gives about 4.9 output samples per driver sample.
    rate_ratio = kOutputRate / rate;
    engaged = true;

    // An unreadable record stays empty, and `update_voice` turns that channel's voice off.
    ChannelRecords records{};
    for (std::size_t j = 0; j < kMp2kChannels; ++j) {
        records[j] =
            view.bytes(info->address + kInfoFixedBytes + kChannelStride * static_cast<u32>(j),
                       kChannelReadBytes);
    }
    if (trace && hooks % kTraceHeaderEvery == 0) {
        trace_channel_map(hooks, master, channels, reverb, rate, records);
    }
    const ChannelContext context{channels, master, master + 1, rate, trace};
    for (std::size_t j = 0; j < kMp2kChannels; ++j) {
        update_voice(*this, view, context, records[j], j);
    }
}

HleSample Mp2kHle::render(const HleMemView& view, FifoWord fifo) {
    // `elapsed` counts output samples since the last frame-length update, and `t` runs from 0 to 1
    // across `frame_len`, then stays at 1. Stopping the increment at the maximum keeps `ramp` from
    // wrapping back to 0.
    const u32 elapsed = ramp;
    if (ramp != std::numeric_limits<u32>::max()) ++ramp;
    const float t = static_cast<float>(std::min(static_cast<double>(elapsed) / frame_len, 1.0));

    // Lanes: 0 smooth right, 1 driver-like right, 2 smooth left, 3 driver-like left.
    float reverb_term = 0.0f;
    if (reverb != 0) {
        // Reads back the driver-like output from `dma_period` frames ago, for example 7 × 1097 =
        // 7679 samples. Adding the ring size before the modulo keeps the unsigned difference from
        // going below zero.
        const u64 k =
            (ring_pos + kMp2kRingFrames - u64{dma_period} * kMp2kFrameSamples) % kMp2kRingFrames;
        const u64 k2 = (k + 1) % kMp2kRingFrames;
        reverb_term = static_cast<float>(reverb) * kReverbScale *
                      (ring[k][0] + ring[k][1] + ring[k2][0] + ring[k2][1]);
    }
    std::array<float, 4> lane{reverb_term, reverb_term, reverb_term, reverb_term};
    const float gain = monitor.gain;

    for (Mp2kVoice& voice : voices) {
        if (!voice.on) continue;
        float v = 0.0f;
        // Example: size 1000, loop start 200 and pos 1003.5 wrap to 200 + fmod(803.5, 800) =
        // 203.5.
        if (voice.pos >= voice.wave_size && voice.looping && voice.wave_size > voice.loop_start) {
            voice.pos = voice.loop_start +
                        std::fmod(voice.pos - voice.loop_start,
                                  static_cast<double>(voice.wave_size - voice.loop_start));
        }
        // A non-looping voice past its end contributes 0, but its hold counter below keeps
        // running.
        if (voice.pos < voice.wave_size) {
            const u32 i = static_cast<u32>(std::clamp(voice.pos, 0.0, 4294967295.0));
            const float s0 = voice.sample_at(view, i);
            u32 j = i + 1;
            // The last sample interpolates toward the loop start when the voice loops; otherwise
            // it interpolates toward itself.
            if (u64{i} + 1 >= voice.wave_size) j = voice.looping ? voice.loop_start : i;
            const float s1 = voice.sample_at(view, j);
            const double frac = voice.pos - i;
            voice.pos += voice.inc;
            v = static_cast<float>((s0 + (s1 - s0) * frac) / kFullScale);
        }
        // The counter drops by one per output sample and is refilled by `rate_ratio`. At about 4.9
        // output samples per driver sample, the held value therefore changes on roughly every
        // fifth call, as the driver's own output would.
        voice.hold_left -= 1.0;
        if (voice.hold_left <= 0.0) {
            voice.held_sample = v;
            voice.hold_left += rate_ratio;
        }
        const float h = voice.held_sample;
        // The smooth lanes ramp the volume from `vol_now` toward `vol_next`, while the driver-like
        // lanes keep the step value `vol_now` for the whole frame.
        const float right = voice.vol_now[0] + (voice.vol_next[0] - voice.vol_now[0]) * t;
        const float left = voice.vol_now[1] + (voice.vol_next[1] - voice.vol_now[1]) * t;
        lane[0] += gain * (right * v);
        lane[1] += gain * (voice.vol_now[0] * h);
        lane[2] += gain * (left * v);
        lane[3] += gain * (voice.vol_now[1] * h);
    }

    // Only the driver-like lanes are stored for the reverb and compared by the monitor; the
    // returned sample comes from the smooth lanes.
    const LanePair held{std::clamp(lane[1], -1.0f, kHeldMax), std::clamp(lane[3], -1.0f, kHeldMax)};
    ring[ring_pos] = held;
    ring_pos = (ring_pos + 1) % kMp2kRingFrames;

    // Example: fifo 0x80FF gives A = −1/128 and B = −128/128 = −1.
    const LanePair hw{static_cast<s8>(fifo & 0xFF) / kFullScale,
                      static_cast<s8>((fifo >> 8) & 0xFF) / kFullScale};
    switch (monitor.observe(hw, held)) {
        case Verdict::Good:
            ones = 0;
            break;
        // Mode switching applies only while the shadow is not proven, and every good verdict
        // resets the count.
        case Verdict::Uncorrelated:
            // Shapes that do not line up at matching levels: try the other
            // start-offset convention for note starts.
            if (!monitor.proven && ++ones >= kSwitchAfterOnes) {
                mode ^= 1;
                ones = 0;
            }
            break;
        default:
            break;
    }
    // Returned as (left, right), so smooth left goes first and smooth right second, both scaled by
    // 0.25.
    return {lane[2] * kOutputScale, lane[0] * kOutputScale};
}

}  // namespace zolvak::sound
