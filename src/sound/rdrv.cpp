/*
 * Finds a particular sound driver's mixer in IWRAM by its ARM instructions, reads the addresses of
 * its voice tables and volumes from its literal pools, and then produces that driver's output
 * itself at the output sample rate. rdrv_analyse turns a code address into an RdrvBlob.
 * RdrvHle::locate retries that analysis until it succeeds and sets engaged; after that, step is
 * called with the current pc, where the mixer entry pin snapshots every voice record once per
 * driver tick and any other pc is handled as a key routine that refreshes pitches. render is
 * called once per output sample: it mixes the previous tick's snapshots with ramped gains and
 * keeps driver-rate samples in a ring. When main ticks stop arriving, on_stall moves playback onto
 * that ring until the driver ticks again or its code is gone.
 */
#include "sound/rdrv.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string_view>

#include "common/env.hpp"
#include "core/memory_map.hpp"
#include "sound/engine.hpp"

namespace zolvak::sound {
namespace {

// --- The driver's code, as the analysis recognises it -------------------

constexpr u32 kIwramFirst = core::kIwramBase;
// Inclusive upper bound: the mask added to the base gives the last IWRAM address.
constexpr u32 kIwramLast = core::kIwramBase + core::kIwramMask;
constexpr u32 kImageFirst = core::kCartBase;
// The image's three mirrors.
constexpr u32 kImageLast = core::kCartBase + 3 * core::kCartWindow - 1;
constexpr u32 kEntryWindow = 512;  // bytes after the mixer's start
constexpr u32 kCodeWindow = 6144;  // bytes of driver code looked at
// Bytes of the mixing routine searched for literal loads, and bytes searched for scaled byte
// loads.
constexpr u32 kMixerLiterals = 128;
constexpr u32 kMixerScan = 256;
// Caps how many key-routine prologues are collected; only the first two are used.
constexpr std::size_t kMaxKeyRoutines = 4;

// Clears the low 12 bits, the immediate field, so a pattern matches whatever offset or constant
// the driver was built with.
constexpr u32 kImmMask = 0xFFFFF000;
constexpr u32 kSubSpImm = 0xE24DD000;   // SUB SP, SP, #imm
constexpr u32 kStrLrSp8 = 0xE58DE008;   // STR LR, [SP, #8]
constexpr u32 kLdrR5Pc = 0xE59F5000;    // LDR R5, [PC, #imm]
constexpr u32 kPushLr = 0xE92D4000;     // STMFD SP!, {LR}
constexpr u32 kLdrR11Pc = 0xE59FB000;   // LDR R11, [PC, #imm]
constexpr u32 kLdrR11R11 = 0xE59BB000;  // LDR R11, [R11]
constexpr u32 kLdrR10Pc = 0xE59FA000;   // LDR R10, [PC, #imm]
constexpr u32 kAddR10R11 = 0xE08AA00B;  // ADD R10, R10, R11
// The mask clears the U bit (bit 23) and the Rd and offset fields, so kLdrPc matches a PC-based
// word load with any register, offset and sign; kLdrPcUp then picks add or subtract.
constexpr u32 kLdrPcMask = 0xFF7F0000;  // LDR Rd, [PC, #±imm12], either sign
constexpr u32 kLdrPc = 0xE51F0000;
constexpr u32 kLdrPcUp = 1u << 23;
// Bits 12 to 19 are left free, so any destination and base register match as long as the offset
// register is R6.
constexpr u32 kLdrbR0R6Mask = 0xFFF00FFF;
constexpr u32 kLdrbR0R6 = 0xE7D00006;  // LDRB Rx, [R0, R6]
// Top byte of an unconditional BL; the low 24 bits hold the signed word offset.
constexpr u32 kBlTop = 0xEB;
constexpr std::array<u32, 4> kInterpolation{
    0xE1D010D0,  // LDRSB R1, [R0]
    0xE1D020D1,  // LDRSB R2, [R0, #1]
    0xE0422001,  // SUB R2, R2, R1
    0xE0030296,  // MUL R3, R6, R2
};
// Each voice record is 40 bytes, so a table size must be a multiple of it: at most 679 bytes gives
// at most 16 effects records, and 4519 gives at most 112 music records.
constexpr u32 kRecordBytes = 40;
constexpr u32 kMaxFxTable = 679;
constexpr u32 kMaxMusicTable = 4519;
// Bounds on the driver's per-tick sample count, checked at analysis and clamped on each tick.
constexpr u32 kMinChunk = 64;
constexpr u32 kMaxChunk = 512;

// Both ranges are inclusive at each end.
bool is_iwram(u32 v) {
    return v >= kIwramFirst && v <= kIwramLast;
}
bool is_image(u32 v) {
    return v >= kImageFirst && v <= kImageLast;
}

// --- The driver's voice record --------------------------------------------

constexpr u32 kVoiceStatus = 0;
constexpr u32 kVoiceMode = 1;
constexpr u32 kVoiceVolume = 3;
constexpr u32 kVoiceVolumeIndex = 6;
constexpr u32 kVoicePitch = 8;
constexpr u32 kVoiceSample = 12;
constexpr u32 kVoiceFraction = 16;
constexpr u32 kVoiceEnvelope = 20;
constexpr u32 kVoiceInstrument = 32;
constexpr u32 kInstrLoop = 20;
constexpr u32 kInstrEnd = 24;
constexpr u32 kFractionMask = 0x7FFFFF;
// The pitch and the position fraction are fixed point with 23 fraction bits: a raw pitch of
// 0x800000 is a step of exactly 1.0.
constexpr double kPitchScale = 1.0 / (1u << 23);
// Set in the byte at kVoiceVolumeIndex, this bit selects the effects volume; the low four bits
// index the volume tables.
constexpr u8 kFxVoiceBit = 0x80;

// Main hooks closer than this to the previous one are ignored, apart from the very first.
constexpr u64 kMinStepCycles = 2048;
// An effects key hook within this many cycles of the last key hook of either kind is ignored.
constexpr u64 kFxKeyCycles = 16384;
// Tick spacings in this cycle range are the only ones used to measure a voice's advance.
constexpr u64 kMinMeasureCycles = 65536;
constexpr u64 kMaxMeasureCycles = 1048831;
// After this many cycles without a main tick, on_stall starts re-checking for the driver's code.
constexpr u64 kStalledCycles = 845056;
// Tick gaps are in output samples, one per 256 cycles: 256 to 4096 samples is 65536 to 1048576
// cycles.
constexpr double kMinGap = 256.0;
constexpr double kMaxGap = 4096.0;
constexpr u32 kDefaultChunk = 224;
// 127/128, the largest positive value a signed byte sample can hold.
constexpr float kHeldMax = 0.9921875f;
constexpr float kOutputScale = 0.25f;
// Sentinel for last_gap when the latest tick gap fell outside the accepted range; render compares
// it exactly.
constexpr double kNoGap = std::numeric_limits<double>::max();
// Marks a measured step that has not been obtained yet; code checks it with isnan or isfinite.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Indexes disc_stats, in the same order as kCauseNames.
enum Cause : std::size_t { kBoundary, kWrap, kDeath, kInterior };
constexpr std::array<std::string_view, 4> kCauseNames{"boundary", "wrap", "death", "interior"};

std::optional<u64> trace_number(std::string_view text) {
    // A leading '+' is dropped before the decimal parse, so "+5" and "5" both give 5.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    return env::parse_decimal_u64(text);
}

// The trace switch's text: "lo-hi" traces main steps lo to hi, anything
// else the first 599.
std::optional<RdrvTraceRange> trace_range(const std::optional<std::string>& value) {
    if (!value) return std::nullopt;
    const std::size_t dash = value->find('-');
    // Text with no dash gives the default range.
    if (dash == std::string::npos) return RdrvTraceRange{};
    const std::string_view text = *value;
    // A side that is empty or unparsable falls back to 0 or to the largest value: "100-" traces
    // from 100 on, "-50" traces 0 to 50.
    return RdrvTraceRange{trace_number(text.substr(0, dash)).value_or(0),
                          trace_number(text.substr(dash + 1)).value_or(~u64{0})};
}

// A voice position moved past its end: wraps a looping voice back by its
// loop length (at most eight times). False when the voice dies; `wrapped`
// tells whether it wrapped.
bool keep_in_bounds(double& pos, double end, bool looping, u32 loop, bool& wrapped) {
    // wrapped is only ever set to true here, never cleared, so the caller must start it as false.
    if (pos < end) return true;
    if (!looping || loop == 0) return false;
    // Example: pos 1030, end 1000, loop 200 gives 830, still playing. If pos is still at or past
    // end after eight subtractions, the voice dies, though wrapped is already true.
    for (int i = 0; i < 8 && pos >= end; ++i) pos -= loop;
    wrapped = true;
    return pos < end;
}

// The interpolated sample at `pos` in -1..1; none when its first byte cannot
// be read.
std::optional<double> sample_at(const HleMemView& view, double pos) {
    // Positions are memory addresses with a fraction. The sample is interpolated linearly between
    // the bytes at floor(pos) and floor(pos)+1, read as signed.
    const double floor_pos = std::floor(pos);
    const u32 at = static_cast<u32>(floor_pos);
    const std::optional<u8> b0 = view.read8(at);
    if (!b0) return std::nullopt;
    const double s0 = static_cast<s8>(*b0);
    const std::optional<u8> b1 = view.read8(at + 1);
    if (!b1) return s0 / 128.0;
    const double s1 = static_cast<s8>(*b1);
    // Example: pos 10.25 with bytes 16 and 32 gives 16 + 16 × 0.25 = 20, returned as 20/128 =
    // 0.15625.
    return (s0 + (s1 - s0) * (pos - floor_pos)) / 128.0;
}

// First IWRAM offset of the mixer's opening instructions.
std::optional<u32> find_mixer(const HleMemView& view) {
    // Returns an offset into the IWRAM buffer; callers add kIwramBase to get an address.
    if (view.iwram.size() < kRdrvMixerCode.size()) return std::nullopt;
    const std::optional<std::size_t> at = find_bytes(view.iwram, kRdrvMixerCode);
    if (!at) return std::nullopt;
    return static_cast<u32>(*at);
}

}  // namespace

// Resolves every PC-relative LDR in [from, to) to the word it loads. The PC reads as the
// instruction's address plus 8, and the word's U bit chooses whether the offset is added or
// subtracted. Results keep instruction order and duplicates; loads whose instruction or literal
// cannot be read are skipped. A 64-bit cursor keeps p + 4 from wrapping near the top of the
// address space.
std::vector<u32> rdrv_literals(const HleMemView& view, u32 from, u32 to) {
    std::vector<u32> out;
    for (u64 p = from; p + 4 <= to; p += 4) {
        const u32 at = static_cast<u32>(p);
        const std::optional<u32> w = view.read32(at);
        if (!w || (*w & kLdrPcMask) != kLdrPc) continue;
        const u32 imm = *w & 0xFFF;
        const u32 source = (*w & kLdrPcUp) ? at + 8 + imm : at + 8 - imm;
        if (const std::optional<u32> value = view.read32(source)) out.push_back(*value);
    }
    return out;
}

namespace {

// False when the word cannot be read.
bool masked_at(const HleMemView& view, u32 address, u32 mask, u32 expected) {
    const std::optional<u32> w = view.read32(address);
    return w && (*w & mask) == expected;
}

// The mixer's entry: its stack frame set-up, a little way into the code.
bool find_mixer_entry(const HleMemView& view, u32 a, RdrvBlob& blob) {
    // Tries each word-aligned position within kEntryWindow bytes of a for the three-instruction
    // frame set-up (SUB SP, then STR LR, then LDR R5 from the pool); the first match becomes
    // entry_pin. An unreadable word compares unequal to the expected value.
    for (u32 k = 0; k < kEntryWindow; k += 4) {
        const u32 p = a + k;
        if (masked_at(view, p, kImmMask, kSubSpImm) && view.read32(p + 4) == kStrLrSp8 &&
            masked_at(view, p + 8, kImmMask, kLdrR5Pc)) {
            blob.entry_pin = p;
            return true;
        }
    }
    return false;
}

// The two key routines (effects first), recognised by their prologue.
bool find_key_routines(const HleMemView& view, u32 a, RdrvBlob& blob) {
    std::vector<u32> keys;
    // The test p + 20 keeps all five prologue words inside kCodeWindow. Matches are taken in
    // address order and collection stops at kMaxKeyRoutines.
    for (u64 p = a; p + 20 <= u64{a} + kCodeWindow && keys.size() < kMaxKeyRoutines; p += 4) {
        const u32 at = static_cast<u32>(p);
        if (view.read32(at) == kPushLr && masked_at(view, at + 4, kImmMask, kLdrR11Pc) &&
            view.read32(at + 8) == kLdrR11R11 && masked_at(view, at + 12, kImmMask, kLdrR10Pc) &&
            view.read32(at + 16) == kAddR10R11) {
            keys.push_back(at);
        }
    }
    // Fewer than two matches fails; the first match is taken as the effects key routine and the
    // second as the music key routine.
    if (keys.size() < 2) return false;
    blob.fx_key_pin = keys[0];
    blob.key_pin = keys[1];
    return true;
}

// The mixer's literal pool names the voice tables, their sizes, the music
// gate and the tick length.
bool read_mixer_pool(const HleMemView& view, RdrvBlob& blob) {
    // Only the loads between the mixer entry and the effects key routine count, so this relies on
    // both pins being set already. If the entry lies after the key routine, the list is empty and
    // the size check fails.
    const std::vector<u32> l = rdrv_literals(view, blob.entry_pin, blob.fx_key_pin);
    if (l.size() < 8 || !is_iwram(l[0])) return false;
    const std::size_t n = l.size();
    auto first_from = [&](std::size_t from, auto&& accept) -> std::optional<std::size_t> {
        for (std::size_t i = from; i < n; ++i) {
            if (accept(i)) return i;
        }
        return std::nullopt;
    };
    // k1 is the first literal that points into the image, the word holding the effects table's
    // size in bytes; the first IWRAM literal after it is the effects voice table.
    const auto k1 = first_from(0, [&](std::size_t i) { return is_image(l[i]); });
    if (!k1 || *k1 + 1 >= n) return false;
    const auto fx = first_from(*k1 + 1, [&](std::size_t i) { return is_iwram(l[i]); });
    if (!fx) return false;
    blob.fx_voices = l[*fx];
    // k3 is the next image literal after k1 with a different value, the music table's size. It
    // must be at least two places after k1 so that the gate search below has a slot to look at.
    const auto k3 =
        first_from(*k1 + 1, [&](std::size_t i) { return is_image(l[i]) && l[i] != l[*k1]; });
    if (!k3 || *k3 + 1 >= n || *k3 < *k1 + 2) return false;
    const auto music = first_from(*k3 + 1, [&](std::size_t i) { return is_iwram(l[i]); });
    if (!music) return false;
    blob.music_voices = l[*music];
    std::optional<std::size_t> gate;
    // Walks backwards from k3 - 1 down to k1 + 1 and takes the last IWRAM literal that is not the
    // effects table as the music gate word.
    for (std::size_t i = *k3; i-- > *k1 + 1;) {
        if (is_iwram(l[i]) && l[i] != blob.fx_voices) {
            gate = i;
            break;
        }
    }
    if (!gate) return false;
    blob.music_gate = l[*gate];
    // The literal right after the second load of l[0]'s value is taken as the per-tick sample
    // count variable.
    const auto j = first_from(1, [&](std::size_t i) { return l[i] == l[0]; });
    if (!j || *j + 1 >= n || !is_iwram(l[*j + 1])) return false;
    blob.chunk_var = l[*j + 1];

    // Example: a size word of 320 gives 8 effects records; 300 (not a multiple of 40) or 720 (over
    // 679) rejects the whole analysis.
    const std::optional<u32> fx_bytes = view.read32(l[*k1]);
    if (!fx_bytes || *fx_bytes % kRecordBytes != 0 || *fx_bytes < kRecordBytes ||
        *fx_bytes > kMaxFxTable) {
        return false;
    }
    blob.fx_count = *fx_bytes / kRecordBytes;
    const std::optional<u32> music_bytes = view.read32(l[*k3]);
    if (!music_bytes || *music_bytes % kRecordBytes != 0 || *music_bytes < kRecordBytes ||
        *music_bytes > kMaxMusicTable) {
        return false;
    }
    blob.music_count = *music_bytes / kRecordBytes;
    const std::optional<u32> chunk = view.read32(blob.chunk_var);
    // The chunk is only validated here; step_main reads it again on every tick.
    if (!chunk || *chunk < kMinChunk || *chunk > kMaxChunk) return false;
    return true;
}

// The mixing routine the mixer calls first holds the volume addresses in
// its literal pool.
bool read_volume_addresses(const HleMemView& view, u32 a, RdrvBlob& blob) {
    std::optional<u32> mixing;
    // The mixing routine is the first BL between the entry and the effects key routine whose
    // target lies strictly inside the code window after a.
    for (u32 p = blob.entry_pin; p < blob.fx_key_pin; p += 4) {
        const std::optional<u32> w = view.read32(p);
        if (!w || (*w >> 24) != kBlTop) continue;
        // Shifting left then arithmetic right by 8 sign-extends the 24-bit word offset. Example:
        // 0xEBFFFFFE gives -2, so the target is p + 8 - 8 = p.
        const s32 offset = static_cast<s32>(*w << 8) >> 8;
        const u32 target = p + 8 + static_cast<u32>(offset * 4);
        if (target > a && target < a + kCodeWindow) {
            mixing = target;
            break;
        }
    }
    if (!mixing) return false;
    const std::vector<u32> m = rdrv_literals(view, *mixing, *mixing + kMixerLiterals);
    // The first three literal loads of the mixing routine must all be IWRAM addresses: the effects
    // volume, the tune volume and the volume table, in that order.
    if (m.size() < 3 || !is_iwram(m[0]) || !is_iwram(m[1]) || !is_iwram(m[2])) {
        return false;
    }
    blob.fx_volume = m[0];
    blob.tune_volume = m[1];
    blob.volume_table = m[2];
    u32 scaled_loads = 0;
    for (u32 p = *mixing; p < *mixing + kMixerScan; p += 4) {
        if (masked_at(view, p, kLdrbR0R6Mask, kLdrbR0R6)) ++scaled_loads;
    }
    // Two or more scaled byte loads mean the routine also reads a scale table, which then has to
    // be the fourth literal; otherwise scale_table is not set here.
    if (scaled_loads >= 2) {
        if (m.size() < 4 || !is_iwram(m[3])) return false;
        blob.scale_table = m[3];
    }
    return true;
}

// The interpolating inner loop appears once per output channel.
bool has_channel_loops(const HleMemView& view, u32 a) {
    u32 loops = 0;
    // Counts every position where the four interpolation instructions appear in a row; at least
    // two occurrences are required.
    for (u64 p = a; p + 20 <= u64{a} + kCodeWindow; p += 4) {
        const u32 at = static_cast<u32>(p);
        bool same = true;
        for (std::size_t i = 0; i < kInterpolation.size() && same; ++i) {
            same = view.read32(at + 4 * static_cast<u32>(i)) == kInterpolation[i];
        }
        if (same) ++loops;
    }
    return loops >= 2;
}

}  // namespace

// The order matters: each step fills fields of blob that the next one reads, and short-circuiting
// stops at the first failure, so a partly filled blob is never returned.
std::optional<RdrvBlob> rdrv_analyse(const HleMemView& view, u32 a) {
    RdrvBlob blob;
    if (!find_mixer_entry(view, a, blob) || !find_key_routines(view, a, blob) ||
        !read_mixer_pool(view, blob) || !read_volume_addresses(view, a, blob) ||
        !has_channel_loops(view, a)) {
        return std::nullopt;
    }
    return blob;
}

RdrvHle::RdrvHle(const core::SoundSwitches& switches)
    : disc_on(switches.rdrv_disc), trace(trace_range(switches.rdrv_trace)) {}

// pins records the three hook addresses; the whole blob is replaced, so anything learned from an
// earlier analysis is dropped.
void RdrvHle::adopt(const RdrvBlob& found) {
    blob = found;
    pins = {blob.entry_pin, blob.key_pin, blob.fx_key_pin};
}

void RdrvHle::locate(const HleMemView& view) {
    // Searching all of IWRAM is costly, so it runs on every 16th call only, and only while not
    // engaged.
    if (!active || engaged) return;
    ++probe_count;
    if (probe_count % 16 != 0) return;
    const std::optional<u32> at = find_mixer(view);
    if (!at) return;
    const std::optional<RdrvBlob> found = rdrv_analyse(view, core::kIwramBase + *at);
    if (!found) return;
    adopt(*found);
    engaged = true;
    // Cleared so that render does not treat the time before the first main tick as a stall.
    stepped = false;
    if (trace) fmt::print(stderr, "rdrv: re-engage hooks={}\n", hooks);
}

void RdrvHle::step(const HleMemView& view, u64 now, u32 pc) {
    if (!active || !engaged) return;
    // Only the mixer entry drives ticks; every other pc is handled as a key routine.
    if (pc == blob.entry_pin) {
        step_main(view, now, pc);
    } else {
        step_key(view, now, pc);
    }
}

void RdrvHle::step_key(const HleMemView& view, u64 now, u32 pc) {
    const bool fx_key = pc == blob.fx_key_pin;
    // last_key is updated by both kinds of key hook, so the throttle also applies to an effects
    // key that comes soon after a music key.
    if (fx_key && (now > last_key ? now - last_key : 0) < kFxKeyCycles) return;
    last_key = now;
    const bool traced = trace && hooks < 600;
    for (std::size_t i = 0; i < voice_count; ++i) {
        RdrvSnap& s = snaps[i];
        if (!s.valid) continue;
        // An unreadable pitch reads as 0, which invalidates the snapshot until the next tick
        // re-reads the record.
        const u32 raw = view.read32(s.addr + kVoicePitch).value_or(0);
        s.cache_step = raw * kPitchScale;
        s.valid = raw != 0;
        // A measured step is never overwritten here; a missing one is estimated from the pitch,
        // converting from bytes per driver sample to bytes per output sample by dividing by
        // mix_step.
        if (std::isnan(s.tel_step)) s.tel_step = raw * kPitchScale / mix_step;
        if (traced && s.valid) {
            fmt::print(stderr,
                       "  step v@{:08x} raw={:#010x} step={:.4f} grid_step={:.5f} key_is_fx={}\n",
                       s.addr, raw, s.cache_step, s.tel_step, fx_key);
        }
    }
}

namespace {

// Keeps the mean gap between driver ticks, in output samples, over a long
// sum that restarts from the last 16 gaps when those move away from it; the
// mix step follows the mean.
void note_gap(RdrvHle& h, double gap, double chunk) {
    // gap_history is a ring of the most recent gaps, indexed by the running gap_count.
    h.gap_history[h.gap_count % h.gap_history.size()] = gap;
    ++h.gap_count;
    h.gap_sum += gap;
    ++h.gap_sum_count;
    // Halving the sum and the count together keeps the mean but makes older gaps weigh less as new
    // ones come in.
    if (h.gap_sum_count > 4096) {
        h.gap_sum /= 2.0;
        h.gap_sum_count /= 2;
    }
    double mean = h.gap_sum / h.gap_sum_count;
    if (h.gap_count >= 16) {
        double m16 = 0.0;
        for (const double g : h.gap_history) m16 += g;
        m16 /= static_cast<double>(h.gap_history.size());
        // Example: a long mean of 1000 against a recent mean of 1060 differs by 60, more than 50,
        // so the long sum restarts as 16 gaps of 1060.
        if (std::abs(m16 - mean) > 0.05 * mean) {
            h.gap_sum = 16.0 * m16;
            h.gap_sum_count = 16;
            mean = m16;
        } else if (h.gap_sum_count < 8) {
            mean = gap;
        }
    } else if (h.gap_sum_count < 8) {
        mean = gap;
    }
    // Output samples per driver sample: a mean gap of 896 with a chunk of 224 gives a mix_step of
    // 4.0.
    h.mix_step = mean / chunk;
    h.last_gap = gap;
}

// What one tick's voice snapshots are taken against.
struct SnapContext {
    const HleMemView& view;
    const std::array<RdrvSnap, kRdrvSlots>& old;  // the previous tick's snapshots
    u64 d;                                        // cycles since the previous tick
    double gap;                                   // the same, in output samples
    // When true, music records are given empty slots.
    bool gate;                                    // the music voices are gated off
    // Effects volume and tune volume, read once per tick; an unreadable tune volume counts as 0.
    u8 fx;
    std::optional<u8> tune;
};

// Snapshots of the `count` voice records at `table`, into the slots from
// `filled` on; returns the next free slot.
std::size_t snap_voices(RdrvHle& h, const SnapContext& c, u32 table, u32 count, bool music,
                        std::size_t filled) {
    // Every record uses one slot and gets its address even when it is skipped, so a slot index
    // always names the same record from tick to tick, which the comparison with old relies on.
    // Slots run out at kRdrvSlots.
    for (u32 k = 0; k < count && filled < kRdrvSlots; ++k, ++filled) {
        const u32 r = table + k * kRecordBytes;
        RdrvSnap& s = h.snaps[filled];
        s = RdrvSnap{};
        s.addr = r;
        if (music && c.gate) continue;
        const std::optional<u8> status = c.view.read8(r + kVoiceStatus);
        // Only status values 0x11 and 0x12 are played; an unreadable status fails both tests.
        if (status != 0x11 && status != 0x12) continue;
        const u8 mode = c.view.read8(r + kVoiceMode).value_or(0);
        const u32 vol = c.view.read8(r + kVoiceVolume).value_or(0);
        const u8 b6 = c.view.read8(r + kVoiceVolumeIndex).value_or(0xFF);
        const u64 envelope = c.view.read32(r + kVoiceEnvelope).value_or(0);
        const std::optional<u32> sample = c.view.read32(r + kVoiceSample);
        const u32 fraction = c.view.read32(r + kVoiceFraction).value_or(0) & kFractionMask;
        const std::optional<u32> instr = c.view.read32(r + kVoiceInstrument);
        if (!instr) continue;
        const std::optional<u32> loop = c.view.read32(*instr + kInstrLoop);
        const std::optional<u32> end = c.view.read32(*instr + kInstrEnd);
        // An unreadable loop, end or sample start, or an end before the start, is counted in
        // bad_waves and the voice is left out.
        if (!loop || !end || !sample || *end < *sample) {
            ++h.bad_waves;
            continue;
        }
        const u32 index = b6 & 0x0F;
        u32 base = 0;
        if (b6 & kFxVoiceBit) {
            base = c.fx;
        } else {
            const u32 t = c.tune.value_or(0);
            const std::optional<u8> level = c.view.read8(h.blob.volume_table + index);
            // Tune voices scale the tune volume by (level + 1)/128 from the volume table, and by
            // scale/128 when a scale table is known (128 when unreadable, which leaves the value
            // unchanged).
            base = level ? (t * (u32{*level} + 1)) >> 7 : t >> 7;
            if (h.blob.scale_table != 0) {
                base = (base * c.view.read8(h.blob.scale_table + index).value_or(128)) >> 7;
            }
        }
        const u32 v = (base * vol) >> 7;
        // Example: base 128 and vol 128 give v = 128; an envelope of 65536 gives g = 65536 × 128
        // >> 19 = 16, so gain = 16/128 = 0.125.
        const u64 g = (envelope * v) >> 19;
        s.gain = static_cast<float>(static_cast<s32>(static_cast<u32>(g))) / 128.0f;
        // The driver's start position is the sample pointer plus the 23-bit fraction, as an
        // absolute address.
        s.pos = s.start = *sample + fraction * kPitchScale;
        s.end = *end;
        s.loop = *loop;
        s.instr = *instr;
        s.looping = mode == 2 || mode == 4;
        s.valid = true;

        const RdrvSnap& before = c.old[filled];
        // A step is measured only when the previous tick was a normal distance away and this slot
        // held the same record playing the same instrument then.
        if (c.d >= kMinMeasureCycles && c.d <= kMaxMeasureCycles && before.addr == r &&
            before.valid && before.instr == s.instr) {
            double advance = s.pos - before.start;
            // Adds up to four loop lengths when the position has wrapped since the last tick.
            for (int i = 0; i < 4 && s.looping && s.loop != 0 && advance < 0; ++i) {
                advance += s.loop;
            }
            if (advance > 0 && advance < 4 * c.gap) {
                double elapsed = c.gap;
                if (h.gap_sum_count >= 8) {
                    const double mean = h.gap_sum / h.gap_sum_count;
                    // Once 8 gaps are known, the elapsed time is rounded to a whole number of mean
                    // gaps, so a missed tick counts as two. Example: gap 1890 with mean 950 gives
                    // round(1.99) = 2, so 1900.
                    elapsed = std::max(std::round(c.gap / mean), 1.0) * mean;
                }
                s.tel_step = advance / elapsed;
            }
        }
    }
    return filled;
}

// Each voice plays from where the driver had it one tick ago, continuing
// the previous render position when it stayed close to the driver's.
void continue_voices(RdrvHle& h, const std::array<RdrvSnap, kRdrvSlots>& old, bool gap_in_range) {
    // Each render voice plays the previous tick's snapshot (was) over the coming tick, ramping its
    // gain towards the current snapshot's gain, or towards 0 if the voice has stopped.
    for (std::size_t i = 0; i < h.voice_count; ++i) {
        // A copy is taken before v is reset, because v and previous name the same slot.
        const RdrvVoice previous = h.voices[i];
        RdrvVoice& v = h.voices[i];
        v = RdrvVoice{};
        const RdrvSnap& was = old[i];
        const RdrvSnap& now_snap = h.snaps[i];
        // A gap out of range, a slot that was empty last tick, or a different record in the slot
        // all leave the voice silent for this tick.
        if (!gap_in_range || !was.valid || was.addr != now_snap.addr) continue;
        // The step comes from this tick's measurement, then last tick's, then the pitch converted
        // by mix_step.
        double step_size = kNaN;
        if (std::isfinite(now_snap.tel_step)) {
            step_size = now_snap.tel_step;
        } else if (std::isfinite(was.tel_step)) {
            step_size = was.tel_step;
        } else {
            step_size = was.cache_step / h.mix_step;
        }
        if (!(step_size > 0) || !std::isfinite(step_size)) continue;
        v.end = was.end;
        v.addr = was.addr;
        v.loop = was.loop;
        v.instr = was.instr;
        v.looping = was.looping;
        v.gain_from = was.gain;
        v.gain_to = now_snap.valid ? now_snap.gain : 0.0f;
        v.valid = true;
        const bool continues = previous.addr == v.addr && previous.instr == v.instr &&
                               previous.valid && !previous.dead && std::isfinite(previous.pos);
        const double err = continues ? was.start - previous.pos : 0.0;
        // The render position is kept when it is within 5% of a tick's travel plus 8 bytes of
        // where the driver started. The step is then nudged to close a fifth of the error over the
        // tick. Example: step 0.5 and last_gap 1000 give a tolerance of 33; an error of 10 adds
        // 0.002 to the step.
        if (continues && std::abs(err) < step_size * h.last_gap * 0.05 + 8) {
            v.pos = previous.pos;
            v.step = step_size + err * 0.2 / h.last_gap;
            if (h.disc_on) {
                ++h.carries;
                h.carry_abs += std::abs(err);
                h.carry_bias += err;
            }
        } else {
            v.pos = was.start;
            v.step = step_size;
            if (h.disc_on) ++h.snap_count;
        }
    }
}

// The tick's snapshots and render voices, inside the traced tick range.
void trace_tick(const RdrvHle& h, const HleMemView& view, u64 now, double gap, double chunk,
                bool gate, u8 fx, std::optional<u8> tune) {
    // Prints only while hooks lies inside the trace range; with no trace switch, nothing is
    // printed.
    if (const std::optional<RdrvTraceRange>& range = h.trace;
        !range || h.hooks < range->lo || h.hooks > range->hi) {
        return;
    }
    fmt::print(stderr,
               "\nRDRV tick={} cursor={} gap={} chunk={} mix_step={:.4f} gate_music={} "
               "fxvol={} tunevol={}\n",
               h.hooks, now / 256, gap, chunk, h.mix_step, gate, fx, tune.value_or(0));
    for (std::size_t i = 0; i < kRdrvSlots; ++i) {
        const RdrvSnap& s = h.snaps[i];
        if (!s.valid) continue;
        fmt::print(stderr,
                   "  v@{:08x} st={:02x} mode={} pos={:.1f} end={:.1f} loop={} gain={:.3f} "
                   "fx={} cache_step={:.4f} tel_step={:.5f} instr={:08x}\n",
                   s.addr, view.read8(s.addr + kVoiceStatus).value_or(0),
                   view.read8(s.addr + kVoiceMode).value_or(0), s.pos, s.end, s.loop, s.gain,
                   s.addr < h.blob.music_voices, s.cache_step, s.tel_step, s.instr);
    }
    for (std::size_t i = 0; i < kRdrvSlots; ++i) {
        const RdrvVoice& v = h.voices[i];
        if (!v.valid) continue;
        fmt::print(stderr, "  render v@{:08x} step={:.5f} gain={:.3f}->{:.3f} pos={:.1f}\n", v.addr,
                   v.step, v.gain_from, v.gain_to, v.pos);
    }
}

}  // namespace

void RdrvHle::step_main(const HleMemView& view, u64 now, u32 pc) {
    // Cycles since the last main tick, 0 if time appears to have gone backwards; gap is the same
    // in output samples, 256 cycles each.
    const u64 d = now > last_step ? now - last_step : 0;
    const double gap = static_cast<double>(d) / 256.0;
    if (d < kMinStepCycles && hooks != 0) return;
    ++hooks;

    // The driver may have replaced its code since the analysis.
    const std::optional<u32> at_pin = view.read32(pc);
    // hooks has already been counted, but when the entry no longer starts with SUB SP the tick is
    // abandoned and the HLE disengages so that locate can search again.
    if (!at_pin || (*at_pin & kImmMask) != kSubSpImm) {
        ++stale;
        engaged = false;
        return;
    }
    const double chunk =
        std::clamp<u32>(view.read32(blob.chunk_var).value_or(kDefaultChunk), kMinChunk, kMaxChunk);
    last_step = now;
    stepped = true;

    const bool gap_in_range = gap >= kMinGap && gap <= kMaxGap;
    if (!gap_in_range) {
        last_gap = kNoGap;
    } else {
        note_gap(*this, gap, chunk);
    }

    const bool gate = view.read32(blob.music_gate) == 1;
    const u8 fx = view.read8(blob.fx_volume).value_or(0);
    const std::optional<u8> tune = view.read8(blob.tune_volume);

    // The previous snapshots are copied before snap_voices overwrites snaps; snap_voices needs
    // them to measure steps and continue_voices needs them to play.
    const std::array<RdrvSnap, kRdrvSlots> old = snaps;
    const SnapContext context{view, old, d, gap, gate, fx, tune};
    std::size_t filled = snap_voices(*this, context, blob.fx_voices, blob.fx_count, false, 0);
    filled = snap_voices(*this, context, blob.music_voices, blob.music_count, true, filled);

    voice_count = filled;
    since_step = 0.0;
    // boundary marks the next rendered sample as a tick boundary in the discontinuity statistics.
    boundary = true;
    // Two chunks of driver samples, capped at the ring's capacity; also clears any draining left
    // from a stall.
    ring_len = std::min<u64>(static_cast<u64>(2 * chunk), kRdrvRing);
    draining = false;

    continue_voices(*this, old, gap_in_range);
    trace_tick(*this, view, now, gap, chunk, gate, fx, tune);
}

// Renders half a ring of driver-rate samples from the current snapshots, starting at each driver
// start position. The step is the measured step times mix_step, giving bytes per driver sample, or
// else the pitch step. Gains are the snapshots' own, with no ramp and without monitor.gain.
void RdrvHle::fill_ring(const HleMemView& view) {
    struct Playing {
        double pos;
        double step;
        const RdrvSnap* snap;
        bool dead;
    };
    std::array<Playing, kRdrvSlots> playing{};
    std::size_t count = 0;
    for (const RdrvSnap& s : snaps) {
        if (!s.valid) continue;
        const double step_size = std::isfinite(s.tel_step) ? s.tel_step * mix_step : s.cache_step;
        if (!(step_size > 0) || !std::isfinite(step_size)) continue;
        playing[count++] = {s.start, step_size, &s, false};
    }
    for (u64 n = 0; n < ring_len / 2; ++n) {
        float sum = 0.0f;
        for (std::size_t i = 0; i < count; ++i) {
            Playing& p = playing[i];
            if (p.dead) continue;
            bool wrapped = false;
            if (!keep_in_bounds(p.pos, p.snap->end, p.snap->looping, p.snap->loop, wrapped)) {
                p.dead = true;
                continue;
            }
            const std::optional<double> value = sample_at(view, p.pos);
            if (!value) {
                p.dead = true;
                continue;
            }
            p.pos += p.step;
            sum += static_cast<float>(*value) * p.snap->gain;
        }
        ring_write = (ring_write + 1) % ring_len;
        ring[ring_write] = std::clamp(sum, -1.0f, kHeldMax);
        ring_read = ring_write;
    }
    // Leaves the read cursor half a ring behind the last write. Example: chunk 224 gives ring_len
    // 448, so 224 samples are written and reading starts 224 slots back.
    ring_read = (ring_len + ring_write - ring_len / 2) % ring_len;
}

void RdrvHle::on_stall(const HleMemView& view, u64 since_step, u64 now) {
    // The driver has stopped calling its mixer: play on what it had
    // queued, and check now and then whether its code is still there.
    if (!draining) {
        // The ring is filled only on the first stalled call; draining is cleared only by the next
        // main tick.
        if (ring_len > 0) fill_ring(view);
        draining = true;
    }
    voice_count = 0;
    for (RdrvVoice& v : voices) v.valid = false;
    // Once the stall passes kStalledCycles, every 1024th call searches for the mixer again. A
    // match re-adopts the blob while draining continues; no match disengages.
    if (since_step < kStalledCycles) return;
    ++probe_count;
    if (probe_count % 1024 != 0) return;
    const std::optional<u32> at = find_mixer(view);
    const std::optional<RdrvBlob> found =
        at ? rdrv_analyse(view, core::kIwramBase + *at) : std::nullopt;
    if (found) {
        adopt(*found);
        return;
    }
    engaged = false;
    if (trace) {
        fmt::print(stderr, "rdrv: blob gone at cursor={} hooks={} — disengage\n", now / 256, hooks);
    }
}

// Steps the read cursor one slot every mix_step output samples and repeats the held sample in
// between. Example: with mix_step 4.0, each ring entry lasts four output samples.
HleSample RdrvHle::play_queued(LanePair hw) {
    if (ring_len == 0) return {};
    countdown -= 1.0;
    if (countdown <= 0.0) {
        ring_read = (ring_read + 1) % ring_len;
        held_sample = ring[ring_read];
        countdown += mix_step;
    }
    monitor.observe(hw, {held_sample, 0.0f});
    return {held_sample * kOutputScale, held_sample * kOutputScale};
}

// Advances every live render voice by one output sample. Gain moves linearly from gain_from to
// gain_to as ramp goes from 0 to 1, and is scaled by monitor.gain. died and wrapped are only ever
// set, never cleared.
float RdrvHle::mix_voices(const HleMemView& view, double ramp, bool& died, bool& wrapped) {
    float mix = 0.0f;
    for (std::size_t i = 0; i < voice_count; ++i) {
        RdrvVoice& v = voices[i];
        if (!v.valid || v.dead) continue;
        if (!keep_in_bounds(v.pos, v.end, v.looping, v.loop, wrapped)) {
            v.dead = died = true;
            continue;
        }
        const std::optional<double> value = sample_at(view, v.pos);
        if (!value) {
            v.dead = died = true;
            continue;
        }
        v.pos += v.step;
        const double gain = (v.gain_to - v.gain_from) * ramp + v.gain_from;
        mix += static_cast<float>(gain * *value) * monitor.gain;
    }
    return mix;
}

HleSample RdrvHle::render(const HleMemView& view, FifoWord fifo, u64 now) {
    const u64 d = now > last_step ? now - last_step : 0;
    // A stall is declared after 1.25 mean gaps once 8 gaps are known, or after 1375 output samples
    // before that.
    const double limit = gap_sum_count >= 8 ? 1.25 * gap_sum / gap_sum_count : 1375.0;
    if (stepped && static_cast<double>(d) / 256.0 > limit) on_stall(view, d, now);
    // The FIFO word's low and high bytes, read as signed samples, give the hardware pair that is
    // compared against the HLE output.
    const LanePair hw{static_cast<float>(static_cast<s8>(fifo & 0xFF)) / 128.0f,
                      static_cast<float>(static_cast<s8>((fifo >> 8) & 0xFF)) / 128.0f};
    // After a gap outside the accepted range, the voices were not continued, so queued output
    // plays instead.
    if (draining || (stepped && last_gap == kNoGap)) return play_queued(hw);

    // Fraction of the tick already played, capped at 1, used to ramp each voice's gain.
    const double ramp = std::min(since_step / last_gap, 1.0);
    since_step += 1.0;
    bool died = false;
    bool wrapped = false;
    const float mix = mix_voices(view, ramp, died, wrapped);
    if (disc_on) {
        const float y = kOutputScale * mix;
        // The first sample after a tick counts as a boundary; otherwise a voice death takes
        // priority over a wrap, and anything else is interior.
        const Cause cause = boundary ? kBoundary : died ? kDeath : wrapped ? kWrap : kInterior;
        disc_stats[cause].count += 1;
        disc_stats[cause].sum += std::abs(y - disc_prev);
        disc_prev = y;
        boundary = false;
    }
    if (last_gap != kNoGap) {
        countdown -= 1.0;
        // The mix is also decimated to the driver rate into the ring, so that a later stall can go
        // on from recent output.
        if (countdown <= 0.0) {
            held_sample = std::clamp(mix, -1.0f, kHeldMax);
            countdown += mix_step;
            if (ring_len > 0) {
                ring_write = (ring_write + 1) % ring_len;
                ring[ring_write] = held_sample;
                ring_read = ring_write;
            }
        }
        monitor.observe(hw, {held_sample, 0.0f});
    }
    return {mix * kOutputScale, mix * kOutputScale};
}

// Reports the mean absolute step between consecutive outputs for each cause, then the mean and
// signed error of carried positions; causes with a count of zero show 0.
std::string RdrvHle::print_disc_report() const {
    std::string out = "rdrv disc |Δ| by cause:";
    for (std::size_t i = 0; i < disc_stats.size(); ++i) {
        const RdrvDisc& c = disc_stats[i];
        out += fmt::format(" {}={:.5f}(n={})", kCauseNames[i],
                           c.count ? c.sum / static_cast<double>(c.count) : 0.0, c.count);
    }
    const double n = static_cast<double>(carries);
    out += fmt::format("; carry mean|err|={:.3f} bias={:+.3f} (carry={} snap={})",
                       carries ? carry_abs / n : 0.0, carries ? carry_bias / n : 0.0, carries,
                       snap_count);
    return out;
}

}  // namespace zolvak::sound
