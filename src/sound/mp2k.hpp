#pragma once
// Shadow of the stock MP2K (M4A) sound driver.
//
// The driver mixes its sampled voices in software at its own PCM rate into
// the 8-bit samples the Direct Sound FIFOs play. The shadow re-renders the
// same voices natively at 65,536 Hz: whenever the CPU reaches the driver's
// SoundMainRAM routine (a pin) `step` reads the driver's SoundInfo and its
// twelve channel records and turns each sampled channel into a voice (wave,
// pitch, left and right volume); the bus's audio tick asks `render` for one
// stereo sample per 256 cycles. The guest keeps running its own driver: the
// shadow only reads guest memory, through an HleMemView, and never fails;
// unusable driver structures count in `stale` or `bad_waves`.
//
// Ownership: the bus holds the shadow as an optional box (`Bus::attach_shadow`),
// installed by the engine arming. `render` is the hot path (65,536 calls per
// emulated second): it allocates nothing. Emulation thread only.
#include <array>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "common/types.hpp"
#include "core/switches.hpp"
#include "sound/monitor.hpp"

namespace zolvak::sound {

struct Mp2kSite;  // sound/engine.hpp

// Read-only view of guest memory handed to every shadow operation: the
// cartridge image, EWRAM and IWRAM. Addresses resolve by their top byte as
// the console mirrors them (0x02 EWRAM, 0x03 IWRAM, 0x08-0x0D the image);
// anything else, or bytes past the end of a slice, reads nothing.
struct HleMemView {
    std::span<const u8> rom;
    std::span<const u8> ewram;
    std::span<const u8> iwram;

    // The `length` (> 0) bytes from `address`, all within the region the
    // address selects; empty when they are not all there.
    std::span<const u8> bytes(u32 address, u32 length) const;
    std::optional<u8> read8(u32 address) const;
    // Little-endian, any alignment; all four bytes must be readable.
    std::optional<u32> read32(u32 address) const;
};

// One 65,536 Hz stereo sample rendered by a shadow.
struct HleSample {
    float left = 0.0f;
    float right = 0.0f;
};

// Current outputs of the two Direct Sound FIFOs: A's signed byte in bits
// 0-7, B's in bits 8-15.
using FifoWord = u32;

inline constexpr std::size_t kMp2kChannels = 12;
inline constexpr std::size_t kMp2kMaxPins = 4;
// Output samples per driver frame at 59.73 Hz, and the reverb ring, which
// holds 16 such frames of the shadow's own driver-like output.
inline constexpr u32 kMp2kFrameSamples = 1097;
inline constexpr u32 kMp2kRingFrames = 16 * kMp2kFrameSamples;  // 17,552
inline constexpr u32 kMp2kDefaultRate = 13379;                  // driver PCM rate, Hz
inline constexpr u32 kMp2kBlockSamples = 64;                    // per compressed block
inline constexpr u32 kMp2kBlockBytes = 33;
inline constexpr u32 kNoBlock = 0xFFFFFFFF;

// Sample deltas of the compressed (DPCM) wave format, indexed by a nibble.
inline constexpr std::array<s8, 16> kDpcmDeltas{0,   1,   4,   9,   16,  25, 36, 49,
                                                -64, -49, -36, -25, -16, -9, -4, -1};

// The sampled voice of one driver channel.
struct Mp2kVoice {
    std::array<s8, kMp2kBlockSamples> block_cache{};  // decoded block `block_index`
    double pos = 0.0;                                 // play position in samples
    double inc = 0.0;                                 // position step per output sample
    LanePair vol_now{};                               // (right, left) at the last driver step
    LanePair vol_next{};     // (right, left) predicted for the next driver step
    double hold_left = 0.0;  // output samples until `held_sample` is refreshed
    u32 wave_addr = 0;       // first sample byte (wave header + 16)
    u32 wave_size = 0;       // samples
    u32 loop_start = 0;
    u32 block_index = kNoBlock;
    float held_sample = 0.0f;  // the sample held at the driver's rate
    bool on = false;
    bool looping = false;
    bool compressed = false;

    // The sample at `index` in -128..127, or 0 when its bytes cannot be read.
    float sample_at(const HleMemView& view, u32 index);
    // Loads the wave whose header is at `header` for a note start. `count`
    // is the channel's count word, the start offset in start-offset mode 1.
    bool load_wave(const HleMemView& view, u8 type, u32 count, u32 header, u8 mode);
};

struct Mp2kHle {
    // (right, left) held output of every sample, read back for the reverb.
    std::vector<LanePair> ring = std::vector<LanePair>(kMp2kRingFrames);
    ShadowMonitor monitor;
    std::array<Mp2kVoice, kMp2kChannels> voices{};
    // SoundMainRAM addresses, bit 0 set for Thumb.
    std::array<u32, kMp2kMaxPins> pins{};
    u64 hooks = 0;           // pin hits while active
    u64 stale = 0;           // pin hits without a valid SoundInfo
    u64 bad_waves = 0;       // channels skipped: reversed wave or unusable header
    u64 last_hook_time = 0;  // audio time (cycles) of the last frame-length update
    u64 ring_pos = 0;
    double rate_ratio = 65536.0 / kMp2kDefaultRate;  // output samples per driver sample
    u32 ramp = 0;  // output samples since the last frame-length update
    u32 frame_len = kMp2kFrameSamples;
    u32 ones = 0;  // uncorrelated verdicts counted toward a mode switch
    bool active = true;
    bool engaged = false;
    u8 pin_count = 0;    // valid entries of `pins`
    u8 reverb = 0;       // 0-127
    u8 dma_period = 7;   // 1-16
    u8 mode = 0;         // start-offset mode, 0 or 1
    bool trace = false;  // the channel map and voice lines (SoundSwitches::mp2k_trace)

    // A shadow pinned at the sites' SoundMainRAM routines (at most four),
    // tracing as the switches say.
    static std::unique_ptr<Mp2kHle> create(std::span<const Mp2kSite> sites,
                                           const core::SoundSwitches& switches = {});

    // The CPU is about to execute the instruction at `pin` (bit 0 = Thumb);
    // `audio_time` is the cycle time up to which samples have been produced.
    void step(const HleMemView& view, u64 audio_time, u32 pin);
    // One output sample; `fifo` carries the FIFOs' current outputs.
    HleSample render(const HleMemView& view, FifoWord fifo);
};

}  // namespace zolvak::sound
