/*
 * Turns the whole machine into a save state and back. `save_state` writes the CPU part and then
 * the Bus part behind a header that holds the magic and three SHA-256 digests: ROM, BIOS and
 * payload. `load_state` first checks the magic, the ROM and BIOS digests against the running
 * machine, and the payload digest. It then parses both parts with `StateReader` into a
 * `BusSnapshot` and checks sizes and clock limits; only then does it copy the snapshot into the
 * machine and replace the decode cache. `StateReader` keeps its first error: after a failure every
 * read returns zero, so a parse runs to its end and is checked once.
 */
#include "core/state.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

#include "common/assert.hpp"
#include "common/digest.hpp"
#include "core/identity.hpp"
#include "core/machine.hpp"

namespace zolvak::core {
namespace {

// Error texts of the loaders.
constexpr const char* kErrFormat = "unsupported state format";
constexpr const char* kErrRom = "state belongs to another ROM";
constexpr const char* kErrBios = "state uses another BIOS";
constexpr const char* kErrTruncated = "truncated state";
constexpr const char* kErrChecksum = "state checksum mismatch";
constexpr const char* kErrOverflow = "state length overflow";
constexpr const char* kErrAllocation = "state allocation limit";
constexpr const char* kErrBoolean = "invalid boolean";
constexpr const char* kErrVPhase = "invalid VPhase";
constexpr const char* kErrBackupKind = "invalid BackupKind";
constexpr const char* kErrFlashState = "invalid FlashState";
constexpr const char* kErrEepromMode = "invalid EEPROM mode";
// Also reported by `read_rtc` when a transfer's bit count, byte count or byte index is out of
// range, not only for a bad phase value.
constexpr const char* kErrPhase = "invalid Phase";
constexpr const char* kErrSoundChannel = "invalid sound channel";
constexpr const char* kErrTrailing = "trailing state data";
constexpr const char* kErrMemorySize = "invalid state memory size";
// Covers every timing check of `validate_state` and also the two sample FIFO lengths.
constexpr const char* kErrClock = "invalid hardware clock/FIFO";

// `in_hblank` is stored as a byte that must be 0 or 1; a 2 fails the parse with `kErrVPhase`.
constexpr u8 kVPhaseLast = 1;
// Each frame pixel is a 16-bit value, so `get_count` makes sure two bytes per pixel remain before
// the frame vector is resized.
constexpr u32 kFrameBytes = 2;

// The scheduler never lets its event times fall behind the cycle clock by
// more than the step in progress; a state whose times lag by more than a
// whole frame would make the machine replay that gap line by line. Nor does
// it schedule anything more than a line ahead of the clock; a time a frame
// ahead would stall the machine (a halted one jumps the clock to its next
// event and would then replay every line up to it).
constexpr u64 kScheduleSlack = kCyclesPerFrame;

// Limits of the duty pattern of a tone channel.
constexpr u64 kDutyLast = 3;
// Duty and step are stored as 64-bit fields. With these limits, duty 3 and step 7 pass, while duty
// 4 or step 8 fail.
constexpr u64 kDutyStepLast = 7;
// Limits of the tone generators' register fields: the 3-bit sweep shift and
// period and envelope period, the 4-bit volume and the 11-bit frequency. A
// state holding more would shift by 32 or more or step past the tables.
constexpr u8 kThreeBitLast = 7;
// Four-bit volume: 0-15. The 11-bit frequency tops out at 0x7FF, which is 2047.
constexpr u8 kVolumeLast = 15;
constexpr u32 kFreqLast = 0x7FF;

using Digest = std::array<u8, kStateDigestSize>;
// Ties `Digest` to what `sha256` returns, so a stored field and a fresh hash can be compared and
// copied as whole arrays of `kStateDigestSize` bytes.
static_assert(std::is_same_v<Digest, decltype(sha256(std::span<const u8>{}))>);

// Hashes `bytes` and compares the result with the stored field; the four-iterator `std::equal`
// also gives false when the field's length differs from the digest's.
bool digest_matches(std::span<const u8> field, std::span<const u8> bytes) {
    const Digest expected = sha256(bytes);
    return std::equal(field.begin(), field.end(), expected.begin(), expected.end());
}

// The size bounds are tested first and `&&` stops early, so `memcmp` runs only on a buffer of at
// least `kStateMinSize` bytes.
bool magic_ok(std::span<const u8> bytes) {
    return bytes.size() >= kStateMinSize && bytes.size() <= kStateMaxSize &&
           std::memcmp(bytes.data(), kStateMagic.data(), kStateMagic.size()) == 0;
}

// ---- records ----------------------------------------------------------------

void write_envelope(StateWriter& w, u8 volume, bool increase, u8 period, u32 accum) {
    // A shared record for square and noise envelopes: volume byte, direction flag, period byte,
    // 32-bit accumulator. The readers read these four fields inline in the same order.
    w.put8(volume);
    w.put_flag(increase);
    w.put8(period);
    w.put32(accum);
}

// The format has no tags or per-field lengths, so this order must match `read_square` exactly;
// swapping two fields would shift every later one.
void write_square(StateWriter& w, const sound::SquareChannel& ch) {
    w.put_flag(ch.on);
    w.put64(ch.duty);
    w.put64(ch.step);
    w.put32(ch.counter);
    w.put32(ch.freq);
    write_envelope(w, ch.volume, ch.env_up, ch.env_period, ch.env_accum);
    w.put32(ch.length);
    w.put_flag(ch.length_on);
    w.put8(ch.sweep_shift);
    w.put_flag(ch.sweep_down);
    w.put8(ch.sweep_period);
    w.put32(ch.sweep_accum);
}

// Reads every field first and range-checks afterwards; once the reader has failed, the later reads
// give zeros and the check is moot.
void read_square(StateReader& r, sound::SquareChannel& ch) {
    ch.on = r.get_flag();
    // Checked as 64-bit values before narrowing. For example, a duty of 0x100 would turn into 0 if
    // it were cast first and would then pass.
    const u64 duty = r.get64();
    const u64 step = r.get64();
    // The duty table has four rows of eight steps.
    if (duty > kDutyLast || step > kDutyStepLast) r.fail(kErrSoundChannel);
    ch.duty = static_cast<u8>(duty);
    ch.step = static_cast<u8>(step);
    ch.counter = r.get32();
    ch.freq = r.get32();
    ch.volume = r.get8();
    ch.env_up = r.get_flag();
    ch.env_period = r.get8();
    ch.env_accum = r.get32();
    ch.length = r.get32();
    ch.length_on = r.get_flag();
    ch.sweep_shift = r.get8();
    ch.sweep_down = r.get_flag();
    ch.sweep_period = r.get8();
    ch.sweep_accum = r.get32();
    // For example, a sweep shift of 8 or a frequency of 0x800 is refused, so no tone step shifts
    // by too much or indexes past its tables.
    if (ch.sweep_shift > kThreeBitLast || ch.sweep_period > kThreeBitLast ||
        ch.env_period > kThreeBitLast || ch.volume > kVolumeLast || ch.freq > kFreqLast) {
        r.fail(kErrSoundChannel);
    }
}

// Square 1, square 2, wave, noise, then the frame sequencer accumulator; `read_apu` mirrors this
// order.
void write_apu(StateWriter& w, const sound::Apu& apu) {
    write_square(w, apu.square1);
    write_square(w, apu.square2);
    w.put_flag(apu.wave_on);
    w.put64(apu.wave_pos);
    w.put32(apu.wave_counter);
    w.put32(apu.wave_freq);
    w.put8(apu.wave_volume);
    w.put_flag(apu.wave_two_banks);
    w.put_flag(apu.noise_on);
    w.put16(apu.lfsr);
    w.put32(apu.noise_counter);
    write_envelope(w, apu.noise_volume, apu.noise_env_up, apu.noise_env_period,
                   apu.noise_env_accum);
    w.put32(apu.noise_period);
    w.put_flag(apu.noise_short);
    w.put32(apu.seq_accum);
}

// The square channels are range-checked in `read_square`. Here only the wave frequency and the
// noise volume and envelope period are checked.
void read_apu(StateReader& r, sound::Apu& apu) {
    read_square(r, apu.square1);
    read_square(r, apu.square2);
    apu.wave_on = r.get_flag();
    apu.wave_pos = r.get64();
    apu.wave_counter = r.get32();
    apu.wave_freq = r.get32();
    apu.wave_volume = r.get8();
    apu.wave_two_banks = r.get_flag();
    apu.noise_on = r.get_flag();
    apu.lfsr = r.get16();
    apu.noise_counter = r.get32();
    apu.noise_volume = r.get8();
    apu.noise_env_up = r.get_flag();
    apu.noise_env_period = r.get8();
    apu.noise_env_accum = r.get32();
    apu.noise_period = r.get32();
    apu.noise_short = r.get_flag();
    apu.seq_accum = r.get32();
    if (apu.wave_freq > kFreqLast || apu.noise_volume > kVolumeLast ||
        apu.noise_env_period > kThreeBitLast) {
        r.fail(kErrSoundChannel);
    }
}

// The data goes out with a length prefix, so the chip's size travels with the state, and
// `validate_state` matches it against `is_128k`.
void write_flash(StateWriter& w, const Flash& flash) {
    w.put_bytes(flash.data);
    w.put8(static_cast<u8>(flash.state));
    w.put_flag(flash.id_mode);
    w.put64(flash.bank);
    w.put_flag(flash.is_128k);
}

// Starts from a `Flash` built with `false` and overwrites every stored field.
Flash read_flash(StateReader& r) {
    Flash flash(false);
    flash.data = r.get_bytes();
    flash.state = static_cast<FlashState>(r.get_enum(kFlashStateLast, kErrFlashState));
    flash.id_mode = r.get_flag();
    flash.bank = r.get64();
    flash.is_128k = r.get_flag();
    // Bank 1 exists only on the 128 KB chip.
    if (flash.bank > (flash.is_128k ? 1u : 0u)) r.fail(kErrFlashState);
    return flash;
}

// Only the first `bit_count` stream bits are written, one byte each. The address and position
// follow only for the Reading mode, so the record's length depends on the tag.
void write_eeprom(StateWriter& w, const Eeprom& eeprom) {
    w.put_bytes(eeprom.data);
    w.put_bytes(std::span<const u8>(eeprom.bits.data(), eeprom.bit_count));
    w.put8(static_cast<u8>(eeprom.mode.tag));
    if (eeprom.mode.tag == EepromMode::Tag::Reading) {
        w.put64(eeprom.mode.address);
        w.put32(eeprom.mode.position);
    }
    w.put_flag(eeprom.wide);
}

EepromSnapshot read_eeprom(StateReader& r) {
    EepromSnapshot eeprom;
    eeprom.data = r.get_bytes();
    // `get_count(1)` checks that one byte per bit remains before anything is allocated.
    const u64 bit_count = r.get_count(1);
    // The chip drops a stream before it grows past its longest request.
    if (bit_count > Eeprom::kMaxBits) r.fail(kErrEepromMode);
    // After a failure nothing is resized. This, together with the `kMaxBits` cap, keeps the bit
    // vector within the fixed array that `adopt_state` copies it into.
    if (!r.failed()) {
        eeprom.bits.resize(bit_count);
        for (u8& bit : eeprom.bits) bit = r.get_flag() ? 1 : 0;
    }
    // Any tag other than Reading carries no further fields and leaves the snapshot's default mode
    // in place.
    const u8 tag = r.get_enum(kEepromModeTagLast, kErrEepromMode);
    if (tag == static_cast<u8>(EepromMode::Tag::Reading)) {
        eeprom.mode.tag = EepromMode::Tag::Reading;
        eeprom.mode.address = r.get64();
        eeprom.mode.position = r.get32();
    }
    eeprom.wide = r.get_flag();
    return eeprom;
}

// The order here differs from the field order in `Rtc`; `read_rtc` must follow this one. The epoch
// is a presence flag followed by the value only when one is set.
void write_rtc(StateWriter& w, const Rtc& rtc) {
    w.put8(rtc.pins);
    w.put8(rtc.direction);
    w.put_flag(rtc.read_enable);
    w.put_flag(rtc.sck);
    w.put_flag(rtc.cs);
    w.put_flag(rtc.sio_out);
    w.put8(static_cast<u8>(rtc.phase));
    w.put8(rtc.command);
    w.put8(rtc.bit_count);
    w.put64(rtc.byte_index);
    w.put64(rtc.byte_count);
    w.put_raw(rtc.buffer);
    w.put8(rtc.reg);
    w.put_flag(rtc.lsb_first);
    w.put8(rtc.status);
    w.put_s64(rtc.offset);
    w.put_flag(rtc.epoch.has_value());
    if (rtc.epoch) w.put_s64(*rtc.epoch);
    w.put_flag(rtc.trace);
}

Rtc read_rtc(StateReader& r) {
    Rtc rtc;
    rtc.pins = r.get8();
    rtc.direction = r.get8();
    rtc.read_enable = r.get_flag();
    rtc.sck = r.get_flag();
    rtc.cs = r.get_flag();
    rtc.sio_out = r.get_flag();
    rtc.phase = static_cast<Rtc::Phase>(r.get_enum(Rtc::kPhaseLast, kErrPhase));
    rtc.command = r.get8();
    rtc.bit_count = r.get8();
    rtc.byte_index = r.get64();
    rtc.byte_count = r.get64();
    r.get_raw(rtc.buffer);
    rtc.reg = r.get8();
    rtc.lsb_first = r.get_flag();
    rtc.status = r.get8();
    rtc.offset = r.get_s64();
    if (r.get_flag()) rtc.epoch = r.get_s64();
    rtc.trace = r.get_flag();
    // A transfer never shifts more than eight bits per byte nor runs past the
    // seven-byte buffer.
    if (rtc.bit_count > 7 || rtc.byte_count > Rtc::kBufferSize ||
        rtc.byte_index > Rtc::kBufferSize) {
        // For example, a bit count of 8 or a byte count of 8 is refused, while a byte index equal
        // to `kBufferSize` (7, one past the last byte) is accepted.
        r.fail(kErrPhase);
    }
    return rtc;
}

// A presence flag, then the record only when present; `read_bus_state` reads the flag and calls
// the matching reader only when it is set.
template <class T>
void write_optional(StateWriter& w, const std::optional<T>& value,
                    void (*write)(StateWriter&, const T&)) {
    w.put_flag(value.has_value());
    if (value) write(w, *value);
}

// Parses the payload's two parts and checks that nothing follows them.
// Parses into `bus`, whose buffers are filled again rather than made anew.
Result<Cpu> parse_payload(std::span<const u8> payload, BusSnapshot& bus) {
    // Reads the CPU part first, because the Bus part starts right after it, and its position moves
    // with the optional branch field.
    StateReader reader(payload);
    Result<Cpu> cpu = read_cpu_state(reader);
    // A CPU parse failure returns before the bus snapshot is touched.
    if (!cpu) return cpu.error();
    if (Status read = read_bus_state(reader, bus); !read) return read.error();
    // For example, a payload with one extra byte after a valid Bus part is refused here, even
    // though both parts parsed cleanly.
    if (reader.position() != reader.size()) return Error{kErrTrailing};
    return cpu;
}

template <class Array>
void copy_into(Array& dst, const std::vector<typename Array::value_type>& src) {
    // Sizes were checked by validate_state.
    std::copy(src.begin(), src.end(), dst.begin());
}

}  // namespace

// ---- reader -------------------------------------------------------------------

bool StateReader::take(u64 size) {
    // Only checks that `size` bytes remain; callers move `pos_` forward themselves. Once an error
    // is latched, every later request fails at once.
    if (error_) return false;
    // Without this test, a huge `size` could wrap `pos_ + size` around to a small number and pass
    // the bound check below.
    if (pos_ > UINT64_MAX - size) {
        fail(kErrOverflow);
        return false;
    }
    if (pos_ + size > data_.size()) {
        fail(kErrTruncated);
        return false;
    }
    return true;
}

// Little-endian: the bytes 0x34 0x12 give 0x1234. On failure it returns 0 and does not move
// `pos_`.
u64 StateReader::get_le(int size) {
    if (!take(static_cast<u64>(size))) return 0;
    u64 v = 0;
    for (int i = 0; i < size; ++i) v |= static_cast<u64>(data_[pos_ + i]) << (8 * i);
    pos_ += static_cast<u64>(size);
    return v;
}

u8 StateReader::get8() {
    return static_cast<u8>(get_le(1));
}
u16 StateReader::get16() {
    return static_cast<u16>(get_le(2));
}
u32 StateReader::get32() {
    return static_cast<u32>(get_le(4));
}
u64 StateReader::get64() {
    return get_le(8);
}

// A stored 2 latches `kErrBoolean` and yields false; only 1 reads as true.
bool StateReader::get_flag() {
    const u8 v = get8();
    if (v > 1) fail(kErrBoolean);
    return v == 1;
}

// An out-of-range value returns 0, so the caller's cast always produces a valid enumerator even
// though the parse has failed.
u8 StateReader::get_enum(u8 last, const char* message) {
    const u8 v = get8();
    if (v > last) {
        fail(message);
        return 0;
    }
    return v;
}

// On failure `out` is left as it was and the position does not move.
void StateReader::get_raw(std::span<u8> out) {
    if (!take(out.size())) return;
    std::copy_n(data_.begin() + static_cast<std::ptrdiff_t>(pos_), out.size(), out.begin());
    pos_ += out.size();
}

// Reads an element count for a vector the caller then fills one element at a time.
u64 StateReader::get_count(u64 element_size) {
    const u64 count = get64();
    if (error_) return 0;
    // The limit is checked before the count is multiplied by the element size.
    if (count > kStateVectorLimit) {
        fail(kErrAllocation);
        return 0;
    }
    // Refuse a vector whose elements are not all there before allocating it.
    if (!take(count * element_size)) return 0;
    // `take` has not moved `pos_`, so the caller's own reads of each element consume the bytes
    // checked here.
    return count;
}

std::vector<u8> StateReader::get_bytes() {
    std::vector<u8> out;
    get_bytes(out);
    return out;
}

// Fills an existing vector so its capacity is reused. On failure the vector is emptied, and
// `get_raw` then returns at once.
void StateReader::get_bytes(std::vector<u8>& into) {
    const u64 count = get_count(1);
    into.resize(error_ ? 0 : count);
    get_raw(into);
}

// ---- the two parts ------------------------------------------------------------

void write_cpu_state(const Cpu& cpu, std::vector<u8>& out) {
    // Registers, CPSR, the optional pending branch, then the banked registers. Only the branch
    // target is optional, and it moves everything after it by four bytes.
    StateWriter w(out);
    const std::size_t start = out.size();
    for (const u32 reg : cpu.regs) w.put32(reg);
    // The general registers must end exactly at the CPSR's named offset, which other code reads at
    // a fixed position.
    ZOLVAK_ASSERT(out.size() - start == state_layout::kCpsr - state_layout::kCpu, "state layout");
    w.put32(cpu.cpsr);
    w.put_flag(cpu.pending_branch.present != 0);
    if (cpu.pending_branch.present != 0) w.put32(cpu.pending_branch.target);
    for (const u32 v : cpu.banked_sp) w.put32(v);
    for (const u32 v : cpu.banked_lr) w.put32(v);
    for (const u32 v : cpu.spsr) w.put32(v);
    for (const u32 v : cpu.usr_r8_r12) w.put32(v);
    for (const u32 v : cpu.fiq_r8_r12) w.put32(v);
    const std::size_t branch = cpu.pending_branch.present != 0 ? sizeof(u32) : 0;
    // The part's size is the fixed layout size plus four bytes when a branch is pending.
    ZOLVAK_ASSERT(out.size() - start == state_layout::kCpuSize + branch, "state layout");
}

// `Cpu` starts value-initialized, so a cleared branch flag leaves `present` at 0. All reads happen
// before the single failure check.
Result<Cpu> read_cpu_state(StateReader& r) {
    Cpu cpu{};
    for (u32& reg : cpu.regs) reg = r.get32();
    cpu.cpsr = r.get32();
    if (r.get_flag()) {
        cpu.pending_branch.present = 1;
        cpu.pending_branch.target = r.get32();
    }
    for (u32& v : cpu.banked_sp) v = r.get32();
    for (u32& v : cpu.banked_lr) v = r.get32();
    for (u32& v : cpu.spsr) v = r.get32();
    for (u32& v : cpu.usr_r8_r12) v = r.get32();
    for (u32& v : cpu.fiq_r8_r12) v = r.get32();
    if (r.failed()) return Error{r.error()};
    return cpu;
}

void write_bus_state(const Bus& bus, std::vector<u8>& out) {
    StateWriter w(out);
    // The named offsets of the layout hold relative to the Bus part's start
    // (a pending branch moves the whole part).
    const std::size_t start = out.size();
    // Asserts that `offset`, measured from the start of the Bus part, matches where writing has
    // reached.
    const auto at = [&](std::size_t offset) {
        ZOLVAK_ASSERT(out.size() - start == offset - state_layout::kBus, "state layout");
    };
    w.put_bytes(bus.ewram);
    w.put_bytes(bus.iwram);
    w.put_bytes(bus.io);
    w.put_bytes(bus.palette);
    w.put_bytes(bus.vram);
    w.put_bytes(bus.oam);
    at(state_layout::kSramCount);
    w.put_bytes(bus.sram);
    at(state_layout::kCycles);
    w.put64(bus.cycles);
    w.put16(bus.irq_enable);
    w.put16(bus.irq_flags);
    at(state_layout::kIrqMaster);
    w.put_flag(bus.irq_master != 0);
    // The state has no field for the rest of a BIOS service's time: a state
    // taken while one lasts resumes right after the call, never as a halt
    // that only an interrupt would end.
    w.put_flag(bus.halted && bus.bios_busy_until == 0);
    w.put_flag(bus.intr_wait_armed);
    // Saved through the `keys()` accessor; loading stores it as `keyinput` and applies it with
    // `set_keys`.
    w.put16(bus.keys());
    w.put_flag(bus.keypad_latch);
    // The wave bank has a fixed size and carries no length prefix, unlike the memory arrays above.
    w.put_raw(bus.wave_bank);
    at(state_layout::kTimer0);
    // Each timer takes 2 + 1 + 2 + 8 = 13 bytes: reload, control, counter and last update time.
    for (const Timer& t : bus.timers) {
        w.put16(t.reload);
        w.put8(t.control);
        w.put16(t.counter);
        w.put64(t.last);
    }
    // Each DMA channel takes 4 + 4 + 2 + 2 + 4 + 4 = 20 bytes.
    for (const DmaChannel& d : bus.dma) {
        w.put32(d.src);
        w.put32(d.dst);
        w.put16(d.count);
        w.put16(d.control);
        w.put32(d.cur_src);
        w.put32(d.cur_dst);
    }
    at(state_layout::kLineStart);
    w.put64(bus.line_start);
    at(state_layout::kInHblank);
    // A plain byte (0 or 1), read back through `get_enum` with `kVPhaseLast`, not as a flag.
    w.put8(bus.in_hblank ? 1 : 0);
    w.put_flag(bus.frame_ready());
    w.put64(bus.frame_count);
    at(state_layout::kFrame);
    // A pixel count, then the pixels; `validate_state` demands exactly `kFramePixels`.
    w.put64(bus.frame.size());
    for (const u16 px : bus.frame) w.put16(px);
    for (const s32 v : bus.bg_ref) w.put_s32(v);
    for (const bool v : bus.bg_ref_reload) w.put_flag(v);
    w.put64(bus.unhandled_swi);
    w.put32(bus.bios_latch);
    w.put_flag(bus.real_bios);
    w.put_flag(bus.in_bios());
    at(state_layout::kBackupKind);
    w.put8(static_cast<u8>(bus.backup_kind));
    at(state_layout::kFlashFlag);
    write_optional<Flash>(w, bus.flash, write_flash);
    write_optional<Eeprom>(w, bus.eeprom, write_eeprom);
    write_optional<Rtc>(w, bus.rtc, write_rtc);
    // Each FIFO is its current sample count followed by the samples; on load, `validate_state`
    // caps the count at `kFifoCapacity`.
    for (const SampleFifo& fifo : bus.fifo) {
        w.put64(fifo.size());
        for (std::size_t i = 0; i < fifo.size(); ++i) w.put_s8(fifo[i]);
    }
    for (const s8 sample : bus.fifo_sample) w.put_s8(sample);
    w.put64(bus.next_sample);
    const std::size_t apu = out.size();
    write_apu(w, bus.apu);
    // The sound record's size is fixed, so this assert catches a field added to `write_apu`
    // without a matching layout change.
    ZOLVAK_ASSERT(out.size() - apu == state_layout::kApuSize, "state layout");
    w.put64(bus.next_event);
}

Status read_bus_state(StateReader& r, BusSnapshot& s) {
    // These seven arrays must come in the same order as the first seven `put_bytes` calls of
    // `write_bus_state`.
    for (std::vector<u8>* array :
         {&s.ewram, &s.iwram, &s.io, &s.palette, &s.vram, &s.oam, &s.sram}) {
        r.get_bytes(*array);
    }
    s.cycles = r.get64();
    s.irq_enable = r.get16();
    s.irq_flags = r.get16();
    s.irq_master = r.get_flag() ? 1 : 0;
    s.halted = r.get_flag();
    s.intr_wait_armed = r.get_flag();
    s.keyinput = r.get16();
    s.keypad_latch = r.get_flag();
    r.get_raw(s.wave_bank);
    for (Timer& t : s.timers) {
        t.reload = r.get16();
        t.control = r.get8();
        t.counter = r.get16();
        t.last = r.get64();
    }
    for (DmaChannel& d : s.dma) {
        d.src = r.get32();
        d.dst = r.get32();
        d.count = r.get16();
        d.control = r.get16();
        d.cur_src = r.get32();
        d.cur_dst = r.get32();
    }
    s.line_start = r.get64();
    s.in_hblank = r.get_enum(kVPhaseLast, kErrVPhase) == 1;
    s.frame_ready = r.get_flag();
    s.frame_count = r.get64();
    s.frame.resize(r.get_count(kFrameBytes));
    for (u16& px : s.frame) px = r.get16();
    for (s32& v : s.bg_ref) v = r.get_s32();
    for (bool& v : s.bg_ref_reload) v = r.get_flag();
    s.unhandled_swi = r.get64();
    s.bios_latch = r.get32();
    s.real_bios = r.get_flag();
    s.in_bios = r.get_flag();
    s.backup_kind = static_cast<BackupKind>(r.get_enum(kBackupKindLast, kErrBackupKind));
    // Cleared first, so a reused snapshot whose flag is clear does not keep the flash chip, EEPROM
    // or clock of an earlier parse.
    s.flash.reset();
    s.eeprom.reset();
    s.rtc.reset();
    if (r.get_flag()) s.flash = read_flash(r);
    if (r.get_flag()) s.eeprom = read_eeprom(r);
    if (r.get_flag()) s.rtc = read_rtc(r);
    for (std::vector<s8>& fifo : s.fifo) {
        fifo.resize(r.get_count(1));
        for (s8& sample : fifo) sample = r.get_s8();
    }
    for (s8& sample : s.fifo_sample) sample = r.get_s8();
    s.next_sample = r.get64();
    // Reset before reading, so fields left over from an earlier parse in a reused snapshot cannot
    // survive.
    s.apu = {};
    read_apu(r, s.apu);
    s.next_event = r.get64();
    // Every read above returns zero after a failure, so one check at the end reports the first
    // error.
    if (r.failed()) return Error{r.error()};
    return {};
}

// ---- checks and application ---------------------------------------------------

Status validate_state(const BusSnapshot& s) {
    // Every array must have exactly its hardware size, because `adopt_state` copies into fixed
    // arrays. Flash data must be one bank, or two when `is_128k` is set.
    const bool sizes_ok =
        s.ewram.size() == kEwramSize && s.iwram.size() == kIwramSize && s.io.size() == kIoSize &&
        s.palette.size() == kPaletteSize && s.vram.size() == kVramSize &&
        s.oam.size() == kOamSize && s.sram.size() == kSramSize && s.frame.size() == kFramePixels &&
        (!s.flash || s.flash->data.size() == (s.flash->is_128k ? 2 : 1) * kFlashBankSize) &&
        (!s.eeprom || s.eeprom->data.size() == kEepromSize);
    if (!sizes_ok) return Error{kErrMemorySize};

    // The distance from the clock in either direction, without signed arithmetic. For example,
    // cycles 1000 and time 900 give 100, which is then compared with a frame's worth of cycles.
    const auto far = [&](u64 when) {
        return when < s.cycles ? s.cycles - when > kScheduleSlack
                               : when - s.cycles > kScheduleSlack;
    };
    // Only timers for which `timer_counts_cycles` holds have their last update time held to the
    // slack.
    const auto timer_far = [&](const Timer& t) {
        return timer_counts_cycles(t.control) && far(t.last);
    };
    // The current line must not start after the clock, and no event, sample or timer time may be
    // more than a frame away from it.
    const bool clock_ok = s.line_start <= s.cycles && !far(s.line_start) && !far(s.next_event) &&
                          !far(s.next_sample) &&
                          std::none_of(s.timers.begin(), s.timers.end(), timer_far) &&
                          s.fifo[0].size() <= kFifoCapacity && s.fifo[1].size() <= kFifoCapacity;
    if (!clock_ok) return Error{kErrClock};
    return {};
}

// The flags a state restores that no operation of the running machine sets
// from outside.
struct BusStateAccess {
    // Write access to two private flags of `Bus`, used only by `adopt_state` to restore them.
    static bool& frame_ready(Bus& bus) { return bus.frame_ready_; }
    static bool& in_bios(Bus& bus) { return bus.in_bios_; }
};

// Takes a snapshot that `validate_state` has accepted. It cannot fail, so `load_state` calls it
// only after every check has passed.
void adopt_state(Bus& bus, BusSnapshot&& s) {
    copy_into(bus.ewram, s.ewram);
    copy_into(bus.iwram, s.iwram);
    copy_into(bus.io, s.io);
    copy_into(bus.palette, s.palette);
    copy_into(bus.vram, s.vram);
    copy_into(bus.oam, s.oam);
    copy_into(bus.sram, s.sram);
    copy_into(bus.frame, s.frame);

    bus.cycles = s.cycles;
    bus.line_start = s.line_start;
    bus.in_hblank = s.in_hblank;
    bus.frame_count = s.frame_count;
    BusStateAccess::frame_ready(bus) = s.frame_ready;
    bus.next_event = s.next_event;
    bus.next_sample = s.next_sample;
    // Runs once the clock, line, frame and event times have all been loaded from the snapshot.
    bus.refresh_due();

    bus.irq_enable = s.irq_enable;
    bus.irq_flags = s.irq_flags;
    bus.irq_master = s.irq_master;
    bus.halted = s.halted;
    // Matches the save side, which records a halt only when no BIOS service time was owed, so none
    // is owed after loading.
    bus.bios_busy_until = 0;
    bus.intr_wait_armed = s.intr_wait_armed;
    bus.set_keys(s.keyinput);
    bus.keypad_latch = s.keypad_latch;

    bus.timers = s.timers;
    bus.dma = s.dma;
    // Rebuilt by pushing each sample in order; `validate_state` has already capped each count at
    // the FIFO's capacity.
    for (std::size_t i = 0; i < bus.fifo.size(); ++i) {
        bus.fifo[i].clear();
        for (const s8 sample : s.fifo[i]) bus.fifo[i].push(sample);
    }
    bus.fifo_sample = s.fifo_sample;
    bus.apu = s.apu;
    bus.wave_bank = s.wave_bank;

    bus.bg_ref = s.bg_ref;
    bus.bg_ref_reload = s.bg_ref_reload;
    bus.unhandled_swi = s.unhandled_swi;
    bus.bios_latch = s.bios_latch;
    bus.real_bios = s.real_bios;
    BusStateAccess::in_bios(bus) = s.in_bios;

    bus.backup_kind = s.backup_kind;
    bus.flash = std::move(s.flash);
    bus.eeprom.reset();
    if (s.eeprom) {
        // A freshly built EEPROM, then the stored contents, stream and mode copied over it;
        // `read_eeprom` caps the stream at `kMaxBits`.
        Eeprom& eeprom = bus.eeprom.emplace();
        std::copy(s.eeprom->data.begin(), s.eeprom->data.end(), eeprom.data.begin());
        std::copy(s.eeprom->bits.begin(), s.eeprom->bits.end(), eeprom.bits.begin());
        eeprom.bit_count = static_cast<u8>(s.eeprom->bits.size());
        eeprom.mode = s.eeprom->mode;
        eeprom.wide = s.eeprom->wide;
    }
    // The clock comes back whole from the state, including its epoch and trace flag.
    bus.rtc = std::move(s.rtc);

    // No audio of the old timeline is delivered.
    bus.clear_audio_out();

    bus.line.reset_for_load();
    // The game rebuilds its per-machine data from the running image over the
    // next frames; only its switch-driven flags survive.
    bus.game_hooks.state_loaded(bus);
}

// ---- whole states -------------------------------------------------------------

std::vector<u8> save_state(const Machine& machine) {
    // The payload is written in place behind a header whose digests are
    // filled in last.
    std::vector<u8> out(kStateHeaderSize, 0);
    // Reserves room for the payload up front so the writes behind the header do not keep
    // reallocating.
    out.reserve(kStateHeaderSize + kStatePayloadReserve);
    write_cpu_state(machine.cpu, out);
    write_bus_state(machine.bus, out);

    const std::span<u8> header(out.data(), kStateHeaderSize);
    std::copy(kStateMagic.begin(), kStateMagic.end(), header.begin());
    const std::span<const u8> payload = std::span<const u8>(out).subspan(kStateHeaderSize);
    // ROM, BIOS and payload digests, in that order, at consecutive slots from `kRomDigest`;
    // `load_state` reads them back at `kRomDigest`, `kBiosDigest` and `kPayloadDigest`.
    const std::array<Digest, 3> digests{sha256(machine.bus.rom), sha256(machine.bus.bios),
                                        sha256(payload)};
    for (std::size_t i = 0; i < digests.size(); ++i) {
        std::copy(digests[i].begin(), digests[i].end(),
                  header.begin() +
                      static_cast<std::ptrdiff_t>(state_layout::kRomDigest + i * kStateDigestSize));
    }
    return out;
}

Status load_state(Machine& machine, std::span<const u8> bytes) {
    BusSnapshot parsed;
    // Parses into a temporary snapshot; the other overload lets a caller reuse one snapshot's
    // buffers across loads.
    return load_state(machine, bytes, parsed);
}

// Checks run in this order: format, ROM, BIOS, length, checksum, parse, then limits. The machine
// is not touched until all of them pass.
Status load_state(Machine& machine, std::span<const u8> bytes, BusSnapshot& parsed) {
    const std::size_t n = bytes.size();
    if (!magic_ok(bytes)) return Error{kErrFormat};
    using namespace state_layout;
    // The length test keeps the ROM digest field's `subspan` within `bytes`; a shorter state
    // reports the ROM error.
    if (n < kBiosDigest ||
        !digest_matches(bytes.subspan(kRomDigest, kStateDigestSize), machine.bus.rom)) {
        return Error{kErrRom};
    }
    // In the same way, the BIOS digest field must lie within `bytes` before it is sliced.
    if (n < kPayloadDigest ||
        !digest_matches(bytes.subspan(kBiosDigest, kStateDigestSize), machine.bus.bios)) {
        return Error{kErrBios};
    }
    if (n < kStateHeaderSize) return Error{kErrTruncated};
    const std::span<const u8> payload = bytes.subspan(kStateHeaderSize);
    if (!digest_matches(bytes.subspan(state_layout::kPayloadDigest, kStateDigestSize), payload))
        return Error{kErrChecksum};

    // Parsing happens only after the payload digest matched, so a damaged file is refused before
    // any field is read.
    const Result<Cpu> cpu = parse_payload(payload, parsed);
    if (!cpu) return cpu.error();
    if (Status valid = validate_state(parsed); !valid) return valid;

    // Every check has passed: from here on nothing can refuse the state.
    DecodeCache fresh_cache;
    // Samples the old clock still owed go the way of its mix.
    machine.samples_deferred = false;
    // The CPU is restored before the bus; neither step can fail.
    machine.cpu = *cpu;  // as saved; the banks were saved alongside
    adopt_state(machine.bus, std::move(parsed));
    // The old cache's entries came from the memory just replaced, so they are swapped for an empty
    // cache.
    machine.cache = std::move(fresh_cache);
    return {};
}

// Skips the ROM and BIOS digest checks, so a state made with another game or BIOS can still be
// previewed, as long as its payload is intact.
Result<StatePreview> read_state_preview(std::span<const u8> bytes) {
    if (!magic_ok(bytes)) return Error{kErrFormat};
    if (bytes.size() < kStateHeaderSize) return Error{kErrTruncated};
    const std::span<const u8> payload = bytes.subspan(kStateHeaderSize);
    if (!digest_matches(bytes.subspan(state_layout::kPayloadDigest, kStateDigestSize), payload))
        return Error{kErrChecksum};
    BusSnapshot parsed;
    if (const Result<Cpu> cpu = parse_payload(payload, parsed); !cpu) return cpu.error();
    if (Status valid = validate_state(parsed); !valid) return valid.error();
    // Hands back only the work RAM and the frame, moved out of the snapshot.
    return StatePreview{std::move(parsed.ewram), std::move(parsed.frame)};
}

}  // namespace zolvak::core
