/*
 * Re-renders the GAX driver's software mix from guest memory for two driver layouts, chosen by
 * later_lineage. Until engaged, locate scans work RAM on every 16th call for the driver's block,
 * then records its pin addresses and sets engaged. At pins, step either snapshots the first
 * lineage's voice table at each commit and derives mix_step from the commit interval, or collects
 * later-lineage voice descriptors into pending and moves them into playing at the commit pin.
 * render then produces one output sample per call from voices or playing, and feeds the monitor
 * the FIFO lanes next to the shadow's held output. Clearing engaged stops step and render work and
 * lets locate search again.
 */
#include "sound/gax.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <span>
#include <string>

#include "core/bytes.hpp"
#include "core/memory_map.hpp"

namespace zolvak::sound {
namespace {

// Top byte of each work RAM base; addresses are classed by comparing their top byte (address >>
// 24) with these.
constexpr u32 kEwramTop = core::kEwramBase >> 24;
constexpr u32 kIwramTop = core::kIwramBase >> 24;

// Later lineage work block.
constexpr u32 kWorkRateA = 36;  // pointer; the rate is the halfword at +2
constexpr u32 kWorkRateB = 40;
constexpr u32 kWorkBuffers = 84;  // 1 or 2
constexpr u32 kWorkMixingB = 94;  // byte: 2 while buffer B is mixed
constexpr u32 kWorkMixerA = 96;
constexpr u32 kWorkMixerB = 100;
constexpr u32 kWorkCommit = 104;
constexpr u32 kWorkFilter = 116;
// rate_at rejects any rate outside this range, so a candidate block with an implausible rate
// halfword is not taken as a work block.
constexpr u32 kMinRate = 4000;
constexpr u32 kMaxRate = 48000;

// Later lineage voice descriptor (in r0 at a mixer pin).
constexpr u32 kCaptureBytes = 28;
constexpr u32 kCapEnd = 0;
constexpr u32 kCapPosition = 12;  // signed, relative to the end, 1/2048 bytes
constexpr u32 kCapLoop = 16;
constexpr u32 kCapVolume = 20;
constexpr u32 kCapStep = 24;
// Descriptor position, loop and step fields have 11 fraction bits; for example a step word of 4096
// is 2.0 bytes per driver sample.
constexpr double kCapScale = 2048.0;

// First lineage state block.
constexpr u32 kStateVoices = 0;
constexpr u32 kStateTable = 196;
constexpr u32 kStateMixerA = 208;
constexpr u32 kStateMixerB = 212;
constexpr u32 kStateCommit = 216;
constexpr u32 kStateEcho = 220;
constexpr u32 kStateTimerReload = 242;
// The scan only tries blocks whose first 244 bytes lie inside the region, which reaches the timer
// reload halfword at 242.
constexpr u32 kStateScanBytes = 244;
constexpr u32 kStateEchoStart = 248;
constexpr u32 kStateEchoWrite = 252;
constexpr u32 kStateEchoRead = 256;
constexpr u32 kStateEchoEnd = 260;
constexpr u32 kStateEchoFeedback = 264;
constexpr u32 kStateEchoDry = 266;
constexpr u32 kStateEchoWet = 268;
constexpr u32 kStateEchoOn = 270;
// read_echo turns echo off when the buffer would be longer than this many frames.
constexpr u32 kMaxEchoLength = 131072;

// First lineage voice descriptor (pointed to by the voice table).
constexpr u32 kVoiceBytes = 28;
constexpr u32 kVoiceSample = 4;
constexpr u32 kVoiceEnd = 8;
constexpr u32 kVoiceLoopStart = 12;
constexpr u32 kVoiceLoopLength = 16;
constexpr u32 kVoiceStep = 20;  // 1/4096 samples per driver sample
// The fraction is 12 bits: the low byte plus the low nibble of the next byte, divided by
// kVoiceScale.
constexpr u32 kVoiceFraction = 22;
constexpr u32 kVoiceLeft = 24;
constexpr u32 kVoiceRight = 25;
constexpr u32 kVoiceInvert = 26;
constexpr u32 kVoiceEchoSend = 27;
// A step halfword of 6144 is 1.5 samples per driver sample.
constexpr double kVoiceScale = 4096.0;

using Pattern = std::array<u8, 16>;
// locate_state_block accepts a block only when its routine addresses start with these sixteen
// bytes; both commit patterns are tried, and the one that matches sets stereo.
constexpr Pattern kMixerAPattern{0xFE, 0x5F, 0x2D, 0xE9, 0x04, 0x20, 0x90, 0xE5,
                                 0x08, 0xA0, 0x90, 0xE5, 0xB6, 0xB1, 0xD0, 0xE1};
constexpr Pattern kCommitStereo{0xF7, 0x43, 0x2D, 0xE9, 0x00, 0xE0, 0xA0, 0xE3,
                                0x20, 0x90, 0xA0, 0xE3, 0xF4, 0x40, 0xD0, 0xE0};
constexpr Pattern kCommitMono{0xF3, 0x43, 0x2D, 0xE9, 0x00, 0xE0, 0xA0, 0xE3,
                              0x20, 0x90, 0xA0, 0xE3, 0xF0, 0x40, 0xD0, 0xE1};
constexpr Pattern kEchoPattern{0xFE, 0x5F, 0x2D, 0xE9, 0x00, 0x20, 0x90, 0xE5,
                               0x0C, 0x30, 0x90, 0xE5, 0x08, 0x40, 0x90, 0xE5};
// Bytes of each routine body dumped by the engage trace.
constexpr u32 kTraceBodyBytes = 288;

// Held output is clamped to [-1, 127/128], the span a signed FIFO byte covers once divided by 128
// as in fifo_lanes.
constexpr float kHeldMax = 127.0f / 128.0f;
// Every render result is scaled by a quarter, for both lineages.
constexpr float kOutputScale = 0.25f;

// Classifies by top byte only; no bounds on the offset inside the region are checked.
bool in_work_ram(u32 address) {
    const u32 top = address >> 24;
    return top == kEwramTop || top == kIwramTop;
}

// ARM code in EWRAM or IWRAM: top byte 2 or 3, word-aligned.
bool is_ram_code(u32 address) {
    return in_work_ram(address) && (address & 3) == 0;
}

// Where sample data may lie: work RAM or the cartridge image.
bool is_sample_address(u32 address) {
    const u32 top = address >> 24;
    return top == kEwramTop || top == kIwramTop || (top >= 0x08 && top <= 0x0D);
}

// Little-endian halfword; nullopt when the view returns no bytes for the address.
std::optional<u16> read16(const HleMemView& view, u32 address) {
    const std::span<const u8> b = view.bytes(address, 2);
    if (b.empty()) return std::nullopt;
    return static_cast<u16>(b[0] | (b[1] << 8));
}

// False when the view returns no bytes; otherwise a byte-for-byte comparison with the pattern.
bool matches(const HleMemView& view, u32 address, const Pattern& pattern) {
    const std::span<const u8> b = view.bytes(address, pattern.size());
    return !b.empty() && std::equal(b.begin(), b.end(), pattern.begin());
}

// Follows the pointer and reads the rate halfword 2 bytes past it; e.g. a pointer 0x03001000 makes
// the rate the halfword at 0x03001002, accepted at 13379 and rejected at 3000.
std::optional<u32> rate_at(const HleMemView& view, u32 pointer_field) {
    const std::optional<u32> pointer = view.read32(pointer_field);
    if (!pointer) return std::nullopt;
    const std::optional<u16> rate = read16(view, *pointer + 2);
    if (!rate || *rate < kMinRate || *rate > kMaxRate) return std::nullopt;
    return *rate;
}

// The three routine addresses of a work block, when all are RAM code.
std::optional<std::array<u32, 3>> work_pins(const HleMemView& view, u32 block) {
    std::array<u32, 3> pins{};
    const std::array<u32, 3> fields{kWorkMixerA, kWorkMixerB, kWorkCommit};
    // Fields are read in the order of pins (mixer A, mixer B, commit); the first unreadable or
    // non-RAM-code word rejects the whole block.
    for (std::size_t i = 0; i < pins.size(); ++i) {
        const std::optional<u32> word = view.read32(block + fields[i]);
        if (!word || !is_ram_code(*word)) return std::nullopt;
        pins[i] = *word;
    }
    return pins;
}

float clamp_held(float v) {
    return std::clamp(v, -1.0f, kHeldMax);
}

// The low byte is lane 0 and the next byte lane 1, each a signed byte over 128; e.g. 0x80FF gives
// lane 0 = -1/128 and lane 1 = -1.0.
LanePair fifo_lanes(FifoWord fifo) {
    return {static_cast<float>(static_cast<s8>(fifo & 0xFF)) / 128.0f,
            static_cast<float>(static_cast<s8>((fifo >> 8) & 0xFF)) / 128.0f};
}

// Two lowercase hex digits per byte, with no separators.
std::string hex_bytes(std::span<const u8> bytes) {
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const u8 b : bytes) out += fmt::format("{:02x}", b);
    return out;
}

}  // namespace

// With the cap checked in step_later, pending never holds more than kGaxMaxCaptures, so its pushes
// do not reallocate.
GaxHle::GaxHle(const core::SoundSwitches& switches) : trace(switches.gax_trace) {
    pending.reserve(kGaxMaxCaptures);
}

// The first lineage has the single commit pin; the later lineage matches any of its three routine
// addresses.
bool GaxHle::is_pin(u32 key) const {
    if (!later_lineage) return key == v1_pin;
    return std::find(pins.begin(), pins.end(), key) != pins.end();
}

// Does nothing while inactive or engaged; otherwise counts calls and only scans on counts 16, 32,
// 48 and so on.
void GaxHle::locate(const HleMemView& view) {
    if (!active || engaged) return;
    ++locate_count;
    if (locate_count % 16 != 0) return;
    if (later_lineage) {
        locate_work_block(view);
    } else {
        locate_state_block(view);
    }
}

// Scans IWRAM then EWRAM word by word for the magic word; the first block with a buffer count of 1
// or 2, three RAM-code routine words and a plausible rate behind kWorkRateA wins.
void GaxHle::locate_work_block(const HleMemView& view) {
    const std::array<std::pair<u32, std::size_t>, 2> regions{
        std::pair{core::kIwramBase, view.iwram.size()},
        std::pair{core::kEwramBase, view.ewram.size()}};
    for (const auto& [base, size] : regions) {
        for (u32 offset = 0; offset + 4 <= size; offset += 4) {
            const u32 block = base + offset;
            if (view.read32(block) != kGaxWorkMagic) continue;
            const std::optional<u32> buffers = view.read32(block + kWorkBuffers);
            if (!buffers || (*buffers != 1 && *buffers != 2)) continue;
            const std::optional<std::array<u32, 3>> routines = work_pins(view, block);
            if (!routines) continue;
            const std::optional<u32> rate = rate_at(view, block + kWorkRateA);
            if (!rate) continue;
            out_a.rate = *rate;
            // Buffer B takes its own rate when that field is plausible, and otherwise buffer A's
            // rate.
            out_b.rate = rate_at(view, block + kWorkRateB).value_or(*rate);
            work_block = block;
            pins = *routines;
            engaged = true;
            return;
        }
    }
}

void GaxHle::locate_state_block(const HleMemView& view) {
    // EWRAM is eight times larger than IWRAM: it is scanned on every fourth
    // working call only.
    const bool with_ewram = ((locate_count >> 4) & 3) == 0;
    std::vector<std::pair<u32, std::size_t>> regions{{core::kIwramBase, view.iwram.size()}};
    if (with_ewram) regions.emplace_back(core::kEwramBase, view.ewram.size());
    for (const auto& [base, size] : regions) {
        // Offsets step by 4; a block is tried only when kStateScanBytes of it fit in the region.
        for (u32 offset = 0; offset + kStateScanBytes <= size; offset += 4) {
            const u32 block = base + offset;
            const std::optional<u32> mixer_a = view.read32(block + kStateMixerA);
            if (!mixer_a || (*mixer_a & 3) != 0) continue;
            const u32 top = *mixer_a >> 24;
            // Mixer A must be word-aligned and lie in EWRAM, IWRAM or under top byte 0x08.
            if (top != kEwramTop && top != kIwramTop && top != 0x08) continue;
            const std::optional<u32> commit = view.read32(block + kStateCommit);
            // The commit word must be aligned and readable before any pattern is compared at it.
            if (!commit || (*commit & 3) != 0 || view.bytes(*commit, 4).empty()) continue;
            if (!matches(view, *mixer_a, kMixerAPattern)) continue;
            const bool is_stereo = matches(view, *commit, kCommitStereo);
            // A commit routine matching neither pattern rejects the block.
            if (!is_stereo && !matches(view, *commit, kCommitMono)) continue;
            // A usable echo routine word must point at the echo routine; any
            // other value is not an address and is ignored.
            const std::optional<u32> echo = view.read32(block + kStateEcho);
            if (echo && (*echo & 3) == 0 && !view.bytes(*echo, kEchoPattern.size()).empty() &&
                !matches(view, *echo, kEchoPattern)) {
                continue;
            }
            // Only the commit address becomes a pin; mixer addresses are only checked and traced.
            state_block = block;
            v1_pin = *commit;
            stereo = is_stereo;
            engaged = true;
            if (trace) {
                const u32 mixer_b = view.read32(block + kStateMixerB).value_or(0);
                fmt::print(stderr,
                           "gaxengage ss={:08x} mixA={:08x} mixB={:08x} commit={:08x} echo={:08x} "
                           "stereo={}\n",
                           block, *mixer_a, mixer_b, *commit, echo.value_or(0), stereo);
                const std::array<std::pair<const char*, u32>, 3> bodies{
                    std::pair{"mixA", *mixer_a}, std::pair{"mixB", mixer_b},
                    std::pair{"echo", echo.value_or(0)}};
                for (const auto& [name, address] : bodies) {
                    const std::span<const u8> body = view.bytes(address, kTraceBodyBytes);
                    if (!body.empty()) {
                        fmt::print(stderr, "gaxengage {} body {}\n", name, hex_bytes(body));
                    }
                }
            }
            return;
        }
    }
}

// Before locate engages, or while inactive, pins are ignored; the first lineage also ignores every
// pin but its commit.
void GaxHle::step(const HleMemView& view, u64 audio_time, u32 pin, u32 r0) {
    if (!active || !engaged) return;
    if (later_lineage) {
        step_later(view, audio_time, pin, r0);
    } else if (pin == v1_pin) {
        step_first(view, audio_time);
    }
}

void GaxHle::step_later(const HleMemView& view, u64 audio_time, u32 pin, u32 r0) {
    // Read at every pin; each capture is tagged with the buffer being mixed when it was taken.
    const bool mixing_b = view.read8(work_block + kWorkMixingB) == 2;
    if (pin == pins[2]) {
        ++hooks;
        last_commit = audio_time;
        // A commit replaces only the captures of the buffer just mixed: those tagged like mixing_b
        // are dropped and the pending ones appended, so the other buffer's captures keep playing.
        std::erase_if(playing, [&](const GaxVoiceCapture& c) { return c.buffer_b == mixing_b; });
        playing.insert(playing.end(), pending.begin(), pending.end());
        pending.clear();
        const std::optional<u16> value = read16(view, work_block + kWorkFilter);
        // The filter halfword over 256, capped at 1; e.g. 128 gives 0.5, while an unreadable
        // halfword gives 0 and turns the low-pass in render_later off.
        filter = value ? std::min(static_cast<float>(*value) / 256.0f, 1.0f) : 0.0f;
        // A work block that lost its magic word disengages the shadow and drops every voice.
        if (view.read32(work_block) != kGaxWorkMagic) {
            engaged = false;
            playing.clear();
            pending.clear();
        }
        return;
    }
    if (pin != pins[0] && pin != pins[1]) return;
    const std::span<const u8> d = view.bytes(r0, kCaptureBytes);
    // An unreadable descriptor counts as stale and adds nothing.
    if (d.empty()) {
        ++stale;
        return;
    }
    auto word = [&](u32 offset) { return core::load_le32(d, offset); };
    const u32 end = word(kCapEnd);
    const u32 volume = word(kCapVolume);
    const u32 step_raw = word(kCapStep);
    // Descriptors with an end outside sample areas, zero volume or zero step are skipped without
    // counting.
    if (!is_sample_address(end) || volume == 0 || step_raw == 0) return;
    // Once kGaxMaxCaptures are pending, further descriptors before the commit are dropped.
    if (pending.size() >= kGaxMaxCaptures) return;
    GaxVoiceCapture c;
    // Position is the end plus a signed offset; e.g. end 0x08100000 with a position word of -4096
    // starts 2 bytes before the end.
    c.position = end + static_cast<double>(static_cast<s32>(word(kCapPosition))) / kCapScale;
    c.end = end;
    c.loop_length = word(kCapLoop) / kCapScale;
    c.step = step_raw / kCapScale;
    // Volume over 256, capped at 1024; 256 is unity and 4.0 the most.
    c.volume = static_cast<float>(std::min<u32>(volume, 1024)) / 256.0f;
    c.active = true;
    c.buffer_b = mixing_b;
    pending.push_back(c);
}

// d is the commit interval in output samples; the mean interval over kGaxBufferSamples gives
// output samples per driver sample, preferring the timer-derived value when the two agree within
// 5%.
void GaxHle::measure_rate(const HleMemView& view, double d) {
    // Intervals outside 64..4096 are ignored, including the 0 that step_first passes when time
    // went backwards.
    if (d < 64.0 || d > 4096.0) return;
    interval_history[interval_total % interval_history.size()] = d;
    ++interval_total;
    interval_sum += d;
    ++interval_count;
    // Halving both keeps the mean but lets newer intervals weigh more.
    if (interval_count > 4096) {
        interval_sum /= 2.0;
        interval_count /= 2;
    }
    if (interval_total >= 16) {
        double m16 = 0.0;
        for (const double v : interval_history) m16 += v;
        m16 /= static_cast<double>(interval_history.size());
        const double mean = interval_sum / interval_count;
        // After 16 intervals, a last-16 mean more than 5% off the running mean replaces it, so a
        // change of rate takes effect at once.
        if (std::abs(m16 - mean) > 0.05 * mean) {
            interval_sum = 16.0 * m16;
            interval_count = 16;
        } else if (interval_count < 8) {
            return;
        }
    } else if (interval_count < 8) {
        return;
    }
    const double a = interval_sum / interval_count / kGaxBufferSamples;
    const u16 reload = read16(view, state_block + kStateTimerReload).value_or(0);
    const double g = (65536.0 - reload) / 256.0;
    // E.g. reload 0xFC00 gives g = 4.0; a mean interval of 520 gives a = 4.0625, 1.5% away, so
    // mix_step becomes 4.0.
    mix_step = std::abs(g / a - 1.0) < 0.05 ? g : a;
}

namespace {

// A render record that plays `shape`'s sample data and loop from
// `position`, its volumes ramping from `from` to `to`.
GaxVoice render_record(const GaxSnapshot& shape, double position, const GaxSnapshot& from,
                       const GaxSnapshot* to) {
    GaxVoice r;
    r.position = position;
    r.end = shape.end;
    r.loop_start = shape.loop_start;
    r.loop_length = static_cast<s32>(shape.loop_length);
    r.echo_send = shape.echo_send;
    r.left_from = from.left;
    r.right_from = from.right;
    // A null `to` ramps both volumes to zero over the ramp.
    r.left_to = to ? to->left : 0.0f;
    r.right_to = to ? to->right : 0.0f;
    return r;
}

// The driver's voices as it left them at this commit.
std::array<GaxSnapshot, kGaxSlots> take_snapshots(GaxHle& g, const HleMemView& view, u32 table) {
    // Slots at or beyond voice_count, and skipped slots, stay default, so their valid is false.
    std::array<GaxSnapshot, kGaxSlots> fresh{};
    for (u32 k = 0; k < g.voice_count; ++k) {
        const std::optional<u32> pointer = view.read32(table + 4 * k);
        // Table entries that are unreadable or outside work RAM leave the slot invalid and are not
        // counted as bad waves.
        if (!pointer || !in_work_ram(*pointer)) continue;
        const std::span<const u8> v = view.bytes(*pointer, kVoiceBytes);
        if (v.empty()) continue;
        auto word = [&](u32 o) { return core::load_le32(v, o); };
        const u32 sample = word(kVoiceSample);
        // The step is a little-endian halfword.
        const u32 step_raw = u32{v[kVoiceStep]} | (u32{v[kVoiceStep + 1]} << 8);
        const bool valid =
            is_sample_address(sample) && !view.bytes(sample, 1).empty() && step_raw > 0;
        if (!valid) {
            // bad_waves counts only slots that were valid at the previous commit and fail now.
            if (g.snapshots[k].valid) ++g.bad_waves;
            continue;
        }
        const u32 fraction = v[kVoiceFraction] | ((v[kVoiceFraction + 1] & 0x0F) << 8);
        GaxSnapshot& s = fresh[k];
        s.position = sample + fraction / kVoiceScale;
        s.step = step_raw / kVoiceScale;
        s.end = word(kVoiceEnd);
        s.loop_start = word(kVoiceLoopStart);
        s.loop_length = word(kVoiceLoopLength);
        // A volume byte v gives (v + 1)/256, and 0 gives silence; e.g. 255 gives 1.0 and 127 gives
        // 0.5.
        s.left = v[kVoiceLeft] == 0 ? 0.0f : (v[kVoiceLeft] + 1) / 256.0f;
        s.right = v[kVoiceRight] == 0 ? 0.0f : (v[kVoiceRight] + 1) / 256.0f;
        // An invert byte of exactly 1 negates the right volume.
        if (v[kVoiceInvert] == 1) s.right = -s.right;
        s.echo_send = v[kVoiceEchoSend] != 0;
        s.valid = true;
    }
    return fresh;
}

// Each slot's render record from the previous and the fresh snapshot.
void follow_voices(GaxHle& g, const std::array<GaxSnapshot, kGaxSlots>& fresh) {
    for (u32 k = 0; k < kGaxSlots; ++k) {
        const GaxSnapshot& old = g.snapshots[k];
        const GaxSnapshot& now = fresh[k];
        GaxVoice r;
        double step_value = 0.0;
        // The voice carries on only when it stays valid with the same loop; otherwise it restarts
        // or fades.
        if (old.valid && now.valid && old.loop_start == now.loop_start &&
            old.loop_length == now.loop_length) {
            // The driver reports positions one buffer ahead: the voice goes on
            // from the old position at the rate it really advanced.
            double diff = now.position - old.position;
            // Up to four loop lengths are added to undo wraps; e.g. loop length 1000, old 1900 and
            // now 1100 gives diff -800, then 200.
            for (int i = 0; i < 4 && now.loop_length != 0 && diff < 0; ++i) diff += now.loop_length;
            const double span = kGaxBufferSamples * old.step;
            // A forward advance under four buffer spans plus 4 sets the step; e.g. old step 1.0
            // gives span 128, and diff 130 gives step 1.015625.
            if (diff > 0 && diff < 4 * span + 4) {
                step_value = diff / kGaxBufferSamples;
                if (g.trace) g.drift.push_back({k, diff / span, old.step});
            } else {
                step_value = now.step;
            }
            // Playback resumes at the old position, ramping from the old volumes to the new ones.
            r = render_record(now, old.position, old, &now);
        } else if (now.valid) {
            step_value = now.step;
            // A new voice starts one buffer behind its reported position so that it gets there
            // after one buffer; e.g. position 5000, step 2 and forward starts at 4744.
            const double direction = now.end < now.position ? -1.0 : 1.0;
            r = render_record(now, now.position - kGaxBufferSamples * step_value * direction, now,
                              &now);
        } else if (old.valid) {
            // A voice that vanished fades out over one buffer.
            step_value = old.step;
            r = render_record(old, old.position, old, nullptr);
        } else {
            // A slot valid in neither snapshot is silenced.
            g.voices[k].active = false;
            continue;
        }
        // A step that is not positive or not finite leaves the slot's previous record in place.
        if (step_value > 0 && std::isfinite(step_value)) {
            r.step = step_value;
            r.direction = r.end < r.position ? -1.0 : 1.0;
            r.active = true;
            r.ended = false;
            g.voices[k] = r;
        }
    }
}

// The voice flags every 64 commits and the measured drift every 256.
void trace_commit(GaxHle& g, const std::array<GaxSnapshot, kGaxSlots>& fresh) {
    if (g.hooks % 64 == 0) {
        std::string slots;
        for (u32 k = 0; k < kGaxSlots; ++k) {
            const GaxSnapshot& s = fresh[k];
            if (!s.valid) continue;
            slots += fmt::format(
                " v{}[sur={} echo={} bwd={} loop={} step={:.3f} gl={:.2f} "
                "gr={:+.2f}]",
                k, s.right < 0, s.echo_send, s.end < s.position, s.loop_length != 0, s.step, s.left,
                s.right);
        }
        fmt::print(stderr, "gaxflags hooks={} echo_on={}{}\n", g.hooks, g.echo_on, slots);
    }
    // Drift entries are averaged per slot and then cleared; the printed rate is 65536 over
    // mix_step, e.g. 16384 Hz for 4.0.
    if ((g.hooks & 0xFF) == 0 && !g.drift.empty()) {
        std::string line = fmt::format("gaxtrace hooks={} mix_step={:.3f} (rate {} Hz):", g.hooks,
                                       g.mix_step, 65536.0 / g.mix_step);
        for (u32 k = 0; k < kGaxSlots; ++k) {
            double ratio = 0.0;
            double step_sum = 0.0;
            u32 n = 0;
            for (const GaxDrift& e : g.drift) {
                if (e.slot != k) continue;
                ratio += e.ratio;
                step_sum += e.step;
                ++n;
            }
            if (n == 0) continue;
            line += fmt::format(" v{}:r={:.3f},step={:.3f},n={}", k, ratio / n, step_sum / n, n);
        }
        fmt::print(stderr, "{}\n", line);
        g.drift.clear();
    }
}

}  // namespace

void GaxHle::step_first(const HleMemView& view, u64 audio_time) {
    ++hooks;
    // Elapsed audio_time over 256; time that went backwards gives 0.
    const double d =
        audio_time >= last_hook_time ? static_cast<double>(audio_time - last_hook_time) / 256.0 : 0;
    last_hook_time = audio_time;
    measure_rate(view, d);

    const std::optional<u32> commit = view.read32(state_block + kStateCommit);
    // The low two bits are masked; a commit word that no longer points at the pin disengages the
    // shadow, so locate searches again.
    if (!commit || (*commit & ~3u) != v1_pin) {
        ++stale;
        engaged = false;
        return;
    }
    // The voice count byte is capped at kGaxSlots.
    voice_count = std::min<u8>(view.read8(state_block + kStateVoices).value_or(0), kGaxSlots);
    const std::optional<u32> table = view.read32(state_block + kStateTable);
    // A bad table counts as stale, but the shadow stays engaged and the voices keep their previous
    // records.
    if (!table || !in_work_ram(*table)) {
        ++stale;
        return;
    }

    const std::array<GaxSnapshot, kGaxSlots> fresh = take_snapshots(*this, view, *table);
    follow_voices(*this, fresh);
    if (trace) trace_commit(*this, fresh);

    // Stored only after follow_voices, which compares the previous snapshots with the fresh ones.
    snapshots = fresh;
    // Volumes ramp over one buffer of output samples; e.g. mix_step 4.0 gives 512.
    ramp_length = mix_step * kGaxBufferSamples;
    ramp_count = 0.0;
    read_echo(view);
}

void GaxHle::read_echo(const HleMemView& view) {
    echo_on = view.read8(state_block + kStateEchoOn).value_or(0) != 0;
    if (!echo_on) return;
    auto level = [&](u32 offset) {
        const std::optional<u16> v = read16(view, state_block + offset);
        // A level halfword v gives (v + 1)/65536, and 0 gives 0; e.g. 0x7FFF gives 0.5.
        return v && *v != 0 ? static_cast<float>((*v + 1) / 65536.0) : 0.0f;
    };
    echo_feedback = level(kStateEchoFeedback);
    echo_dry = level(kStateEchoDry);
    echo_wet = level(kStateEchoWet);
    const std::optional<u32> start = view.read32(state_block + kStateEchoStart);
    const std::optional<u32> end = view.read32(state_block + kStateEchoEnd);
    // Byte offsets become frame indices by dividing by 4 in stereo and by 2 in mono; e.g. a
    // 0x4000-byte stereo area gives 4096 frames.
    const u32 shift = stereo ? 2 : 1;
    const u64 length = start && end && *end >= *start ? (*end - *start) >> shift : 0;
    if (length == 0 || length > kMaxEchoLength) {
        echo_on = false;
        return;
    }
    // The buffer is cleared and its indices reset only when the length changes.
    if (length != echo_buf.size()) {
        echo_buf.assign(length, LanePair{});
        echo_read = echo_write = 0;
    }
    const std::optional<u32> write = view.read32(state_block + kStateEchoWrite);
    const std::optional<u32> read = view.read32(state_block + kStateEchoRead);
    // Read and write pointers below the start leave the indices as they were; valid ones wrap
    // modulo the length.
    if (write && read && *write >= *start && *read >= *start) {
        echo_read = ((*read - *start) >> shift) % length;
        echo_write = ((*write - *start) >> shift) % length;
    }
}

HleSample GaxHle::render(const HleMemView& view, FifoWord fifo, u64 audio_time) {
    // Each call produces one output sample.
    return later_lineage ? render_later(view, fifo, audio_time) : render_first(view, fifo);
}

HleSample GaxHle::render_later(const HleMemView& view, FifoWord fifo, u64 audio_time) {
    float sum_a = 0.0f;
    float sum_b = 0.0f;
    // No commit for kGaxSilenceCycles counts as stopped; last_commit is reset so the check waits a
    // full period again.
    if (audio_time >= last_commit + kGaxSilenceCycles) {
        // The driver has stopped committing: drop its voices and look at
        // whether its work block is still there.
        last_commit = audio_time;
        pending.clear();
        playing.clear();
        if (view.read32(work_block) != kGaxWorkMagic) engaged = false;
        // The pins are re-read even when the magic word is gone, and keep their old values if the
        // block no longer holds RAM code.
        if (const std::optional<std::array<u32, 3>> routines = work_pins(view, work_block)) {
            pins = *routines;
        }
    } else {
        for (GaxVoiceCapture& c : playing) {
            if (!c.active || c.ended) continue;
            if (c.position >= c.end) {
                // Without a loop the capture ends; with one, up to eight loop lengths are
                // subtracted before it gives up.
                if (c.loop_length <= 0) {
                    c.ended = true;
                } else {
                    for (int i = 0; i < 8 && c.position >= c.end; ++i) c.position -= c.loop_length;
                    if (c.position >= c.end) c.ended = true;
                }
            }
            if (c.ended) continue;
            const double floor_pos = std::floor(c.position);
            const u32 at = static_cast<u32>(floor_pos);
            const std::optional<u8> s0 = view.read8(at);
            if (!s0) {
                c.ended = true;
                continue;
            }
            // The last readable byte is interpolated with itself.
            const u8 s1 = view.read8(at + 1).value_or(*s0);
            const double fraction = c.position - floor_pos;
            // Advances by driver samples per output sample; e.g. step 1.0 at 16384 Hz moves 0.25
            // bytes per output sample.
            c.position += c.step * (c.buffer_b ? out_b.rate : out_a.rate) / 65536.0;
            // These samples are read as unsigned bytes centred on 128.
            const double a = static_cast<double>(*s0) - 128.0;
            const double b = static_cast<double>(s1) - 128.0;
            const float v = static_cast<float>(((b - a) * fraction + a) / 128.0);
            (c.buffer_b ? sum_b : sum_a) += v * c.volume * monitor.gain;
        }
        if (filter > 0.0f) {
            // Two cascaded one-pole stages per buffer; e.g. filter 0.25 gives k of about 0.80.
            const float k = std::min(filter * 3.203125f, 1.0f);
            for (auto* pair : {&out_a, &out_b}) {
                float& sum = pair == &out_a ? sum_a : sum_b;
                for (float& state : pair->filter_state) {
                    state += (sum - state) * k;
                    sum = state;
                }
            }
        }
    }
    // hold falls by one per output sample; when it runs out, the current sum is latched and
    // 65536/rate is added, e.g. every 4 samples at 16384 Hz.
    for (auto* pair : {&out_a, &out_b}) {
        pair->hold -= 1.0;
        if (pair->hold <= 0.0) {
            pair->held = pair == &out_a ? sum_a : sum_b;
            pair->hold += 65536.0 / pair->rate;
        }
    }
    // The held values only feed the monitor; the returned sample uses the unheld sums.
    monitor.observe(fifo_lanes(fifo), {clamp_held(out_a.held), clamp_held(out_b.held)});
    const float out = (sum_a + sum_b) * kOutputScale;
    return {out, out};
}

HleSample GaxHle::render_first(const HleMemView& view, FifoWord fifo) {
    ramp_count += 1.0;
    hold_left -= 1.0;
    // A new frame is mixed once every mix_step output samples; between frames the held value
    // repeats.
    if (hold_left <= 0.0) {
        hold_left += mix_step;
        // Ramp fraction; e.g. 128 samples into a 512-sample ramp gives 0.25.
        const double r = ramp_length > 0.0 ? std::min(ramp_count / ramp_length, 1.0) : 1.0;
        LanePair out{};
        LanePair send{};
        for (GaxVoice& v : voices) {
            if (!v.active || v.ended) continue;
            // Only voices with both a loop start and a loop length loop.
            if (v.loop_start != 0 && v.loop_length != 0) {
                bool looped = false;
                if (v.direction > 0 && v.position >= v.end) {
                    // A forward overshoot carries into the loop; e.g. end 0x2000, loop start
                    // 0x1800 and position 0x2003 give 0x1803.
                    v.position = v.position - v.end + v.loop_start;
                    looped = true;
                } else if (v.direction < 0 && v.position <= v.end) {
                    // A backward voice reflects off the end and turns forward; e.g. end 100 and
                    // position 98 give 102.
                    v.position = 2 * v.end - v.position;
                    v.direction = 1.0;
                    looped = true;
                }
                if (looped) {
                    // After the first wrap the end is the loop end; a position still past it after
                    // seven subtractions ends the voice.
                    v.end = static_cast<double>(v.loop_start) + v.loop_length;
                    int n = 0;
                    while (v.position >= v.end && n < 6) {
                        v.position -= v.loop_length;
                        ++n;
                    }
                    if (v.position >= v.end) {
                        v.position -= v.loop_length;
                        v.ended = true;
                        continue;
                    }
                }
            } else if ((v.direction > 0 && v.position >= v.end) ||
                       (v.direction < 0 && v.position <= v.end)) {
                v.ended = true;
                continue;
            }
            const double floor_pos = std::floor(v.position);
            const u32 at = static_cast<u32>(floor_pos);
            const std::optional<u8> s0 = view.read8(at);
            if (!s0) {
                v.ended = true;
                continue;
            }
            // These samples are read as signed bytes, interpolated with the next byte when it is
            // readable.
            const double a = static_cast<s8>(*s0);
            const std::optional<u8> s1 = view.read8(at + 1);
            const double value = s1 ? a + (static_cast<s8>(*s1) - a) * (v.position - floor_pos) : a;
            v.position += v.direction * v.step;
            const float sample = static_cast<float>(value / 128.0);
            const float left =
                static_cast<float>(v.left_from + (v.left_to - v.left_from) * r) * sample;
            const float right =
                static_cast<float>(v.right_from + (v.right_to - v.right_from) * r) * sample;
            // Echo-send voices mix into the send bus only, so they are heard only through the
            // echo's dry and wet levels.
            LanePair& target = v.echo_send ? send : out;
            target[0] += left * monitor.gain;
            target[1] += right * monitor.gain;
        }
        if (echo_on && !echo_buf.empty()) {
            // The delayed frame is read, the write slot gets the send plus the feedback-scaled old
            // contents, and both indices advance one frame per mixed frame.
            if (!stereo) send[0] = send[1] = (send[0] + send[1]) / 2.0f;
            const LanePair echoed = echo_buf[echo_read];
            const LanePair old = echo_buf[echo_write];
            echo_buf[echo_write] = {echo_feedback * old[0] + send[0],
                                    echo_feedback * old[1] + send[1]};
            echo_read = (echo_read + 1) % echo_buf.size();
            echo_write = (echo_write + 1) % echo_buf.size();
            out[0] += echo_dry * send[0] + echo_wet * echoed[0];
            out[1] += echo_wet * echoed[1] + echo_dry * send[1];
        }
        // Mono drivers get both lanes averaged.
        if (!stereo) out[0] = out[1] = (out[0] + out[1]) / 2.0f;
        held = {clamp_held(out[0]), clamp_held(out[1])};
    }
    // The monitor sees the held frame on every call, not only when a new frame is mixed.
    monitor.observe(fifo_lanes(fifo), held);
    return {held[0] * kOutputScale, held[1] * kOutputScale};
}

}  // namespace zolvak::sound
