/*
 * Checks the machine's save states: corrupted states refused with the right error text and the
 * target machine unchanged, states bound to their ROM and BIOS, byte-exact round trips over chip
 * mixes and random CPU contents, runs that resume identically, and previews that need no machine.
 * Offsets come from state_layout plus the records that follow the chip flags, so edits hit single
 * fields of a saved state. Edits that change the payload reseal its SHA-256 digest in the header,
 * so the loader gets past the checksum to the field check under test; edits left unsealed test the
 * checksum itself.
 */
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "core/machine.hpp"
#include "core/state.hpp"
#include "ppu/ppu.hpp"
#include "support/bus_access.hpp"
#include "support/fixtures.hpp"

namespace zolvak::core {
namespace {

using zolvak::testing::image_with_ids;
using zolvak::testing::read_rom;

// A clock fixed at `epoch` seconds, as ZOLVAK_RTC_EPOCH would set it.
Switches clock_from(s64 epoch) {
    Switches switches;
    switches.rtc.epoch = epoch;
    return switches;
}

// Where fields sit in a state without a pending branch (state_layout), and
// where the records after the chips' flags sit for the images below.
using state_layout::kBackupKind;
using state_layout::kBus;
using state_layout::kCpsr;
using state_layout::kCycles;
using state_layout::kEwramCount;
using state_layout::kInHblank;
using state_layout::kIrqMaster;
using state_layout::kLineStart;
using state_layout::kSramCount;
using state_layout::kTimer0;
constexpr std::size_t kFlashRecord = state_layout::kFlashFlag + 1;    // image with a Flash only
constexpr std::size_t kEepromRecord = state_layout::kEepromFlag + 1;  // image with an EEPROM only
constexpr std::size_t kClockRecord = state_layout::kClockFlag + 1;    // image with the clock only
// An image without chips, its FIFOs empty: their two counts, the two
// FIFO outputs, the sample time, the sound channels, the event time.
constexpr std::size_t kFifoA = state_layout::kClockFlag + 1;
// With both FIFOs empty, only their two counts and the two output bytes come before the sample
// time.
constexpr std::size_t kNextSample = kFifoA + 2 * state_layout::kCount + 2;
// The square 1 duty sits one byte after the 8-byte sample time.
constexpr std::size_t kSquare1Duty = kNextSample + 8 + 1;
// The sound block of kApuSize bytes, counted from the byte after the sample time, ends where the
// event time starts.
constexpr std::size_t kNextEvent = kNextSample + 8 + state_layout::kApuSize;
// CorruptState asserts a chipless save is exactly this long, and PendingBranchShiftsTheBusPart
// shows a pending branch adds 4 bytes.
constexpr std::size_t kPlainStateSize = kNextEvent + 8;

std::array<u8, 32> sha256(std::span<const u8> bytes) {
    std::array<u8, 32> out{};
    unsigned int size = 0;
    // One-shot digest; the length output is not read, since SHA-256 always gives 32 bytes.
    EVP_Digest(bytes.data(), bytes.size(), out.data(), &size, EVP_sha256(), nullptr);
    return out;
}

// Recomputes the payload digest after an edit, so that the edit itself is
// what the loader sees.
std::vector<u8> reseal(std::vector<u8> state) {
    // The digest covers everything after the fixed header and is stored in the header, so any
    // payload edit needs this call to pass the checksum.
    const auto digest = sha256(std::span<const u8>(state).subspan(kStateHeaderSize));
    std::copy(digest.begin(), digest.end(), state.begin() + state_layout::kPayloadDigest);
    return state;
}

void put_le(std::vector<u8>& state, std::size_t offset, u64 value, int size) {
    // Little-endian, low byte first; at() throws on an offset past the end.
    for (int i = 0; i < size; ++i) state.at(offset + i) = static_cast<u8>(value >> (8 * i));
}

u64 get_le(const std::vector<u8>& state, std::size_t offset, int size) {
    u64 v = 0;
    for (int i = 0; i < size; ++i) v |= u64{state.at(offset + i)} << (8 * i);
    return v;
}

// Sets a byte vector's count to `count` and drops or adds elements to match.
void resize_vector(std::vector<u8>& state, std::size_t count_offset, u64 count, u8 fill = 0) {
    const u64 old = get_le(state, count_offset, 8);
    put_le(state, count_offset, count, 8);
    const auto at =
        state.begin() + static_cast<std::ptrdiff_t>(count_offset + 8 + std::min(old, count));
    if (count < old) {
        state.erase(at, at + static_cast<std::ptrdiff_t>(old - count));
    } else {
        state.insert(at, count - old, fill);
    }
}

using Edit = std::function<std::vector<u8>(std::vector<u8>)>;

// Each Edit takes a saved state by value and returns new bytes; these three factories reseal, so
// the loader reaches the edited field.
Edit set_byte(std::size_t offset, u8 value) {
    return [=](std::vector<u8> s) {
        s.at(offset) = value;
        return reseal(std::move(s));
    };
}
Edit set_u64(std::size_t offset, u64 value) {
    return [=](std::vector<u8> s) {
        put_le(s, offset, value, 8);
        return reseal(std::move(s));
    };
}
Edit set_count(std::size_t offset, u64 count, u8 fill = 0) {
    return [=](std::vector<u8> s) {
        resize_vector(s, offset, count, fill);
        return reseal(std::move(s));
    };
}
// Truncates without resealing the payload digest.
Edit cut(std::size_t size) {
    return [=](std::vector<u8> s) {
        s.resize(size);
        return s;
    };
}

// One refused load: the chips of the image, the edit of a good state, and the exact error text.
struct CorruptCase {
    const char* name;
    std::vector<std::string> ids;  // backup and clock ids of the image
    Edit edit;
    const char* expected;
};

const std::vector<CorruptCase>& corrupt_cases() {
    // Header cuts show the order of checks: a cut 10 bytes before the BIOS digest, inside the ROM
    // digest, reports another ROM; one 12 bytes before the payload digest reports another BIOS;
    // only a cut into the payload digest reports truncation.
    static const std::vector<CorruptCase> cases{
        {"seven_bytes", {}, cut(7), "unsupported state format"},
        {"over_eight_mib",
         {},
         [](std::vector<u8> s) {
             // 9 << 20 is 9 MiB.
             s.resize(9 << 20);
             return s;
         },
         "unsupported state format"},
        {"wrong_magic", {}, set_byte(7, '2'), "unsupported state format"},
        {"cut_in_rom_digest",
         {},
         cut(state_layout::kBiosDigest - 10),
         "state belongs to another ROM"},
        {"cut_in_bios_digest",
         {},
         cut(state_layout::kPayloadDigest - 12),
         "state uses another BIOS"},
        {"cut_in_payload_digest", {}, cut(state_layout::kPayloadDigest + 8), "truncated state"},
        {"rom_digest",
         {},
         [](std::vector<u8> s) {
             // One flipped header byte makes the ROM digest differ from this machine's.
             s[20] ^= 1;
             return s;
         },
         "state belongs to another ROM"},
        {"bios_digest",
         {},
         [](std::vector<u8> s) {
             // Likewise a flipped byte in the BIOS digest.
             s[50] ^= 1;
             return s;
         },
         "state uses another BIOS"},
        {"payload_flipped",
         {},
         [](std::vector<u8> s) {
             // Without a reseal the payload digest no longer matches.
             s[kBus + 100] ^= 1;
             return s;
         },
         "state checksum mismatch"},
        {"trailing_byte",
         {},
         [](std::vector<u8> s) {
             // Resealed, so the digest passes and only the extra byte is refused.
             s.push_back(0);
             return reseal(std::move(s));
         },
         "trailing state data"},
        {"payload_cut_early",
         {},
         [](std::vector<u8> s) {
             // Resealed after the cut, so truncation, not the checksum, is what fails.
             s.resize(kStateHeaderSize + 100);
             return reseal(std::move(s));
         },
         "truncated state"},
        {"payload_cut_in_last_field",
         {},
         [](std::vector<u8> s) {
             // The last field of a chipless state is the 8-byte event time, which this leaves 5
             // bytes of.
             s.resize(s.size() - 3);
             return reseal(std::move(s));
         },
         "truncated state"},
        {"vphase", {}, set_byte(kInHblank, 2), "invalid VPhase"},
        {"boolean", {}, set_byte(kIrqMaster, 2), "invalid boolean"},
        {"backup_kind", {}, set_byte(kBackupKind, 5), "invalid BackupKind"},
        {"vector_over_limit", {}, set_count(kEwramCount, 0x100001), "state allocation limit"},
        {"vector_at_limit_is_parsed",
         {},
         set_count(kEwramCount, 0x100000),
         "invalid state memory size"},
        {"sram_short", {}, set_count(kSramCount, 1000), "invalid state memory size"},
        {"line_start_after_clock", {}, set_u64(kLineStart, 1), "invalid hardware clock/FIFO"},
        {"fifo_33", {}, set_count(kFifoA, 33), "invalid hardware clock/FIFO"},
        {"sample_far_behind",
         {},
         [](std::vector<u8> s) {
             // The clock, line start and event stay together at 50 million cycles while the sample
             // time is 0, so only the sample time is far behind.
             put_le(s, kCycles, 50'000'000, 8);
             put_le(s, kLineStart, 50'000'000, 8);
             put_le(s, kNextEvent, 50'000'100, 8);
             put_le(s, kNextSample, 0, 8);
             return reseal(std::move(s));
         },
         "invalid hardware clock/FIFO"},
        {"event_far_behind",
         {},
         [](std::vector<u8> s) {
             put_le(s, kCycles, 50'000'000, 8);
             put_le(s, kLineStart, 50'000'000, 8);
             put_le(s, kNextSample, 50'000'000, 8);
             return reseal(std::move(s));  // next_event stays near 0
         },
         "invalid hardware clock/FIFO"},
        {"event_far_ahead",
         {},
         [](std::vector<u8> s) {
             // The event 10 million cycles past the clock is refused as too far ahead.
             put_le(s, kCycles, 50'000'000, 8);
             put_le(s, kLineStart, 50'000'000, 8);
             put_le(s, kNextSample, 50'000'000, 8);
             put_le(s, kNextEvent, 60'000'000, 8);
             return reseal(std::move(s));
         },
         "invalid hardware clock/FIFO"},
        {"sample_far_ahead",
         {},
         [](std::vector<u8> s) {
             put_le(s, kNextSample, 10'000'000, 8);  // the clock stays near 0
             return reseal(std::move(s));
         },
         "invalid hardware clock/FIFO"},
        {"running_timer_far_ahead",
         {},
         [](std::vector<u8> s) {
             // The 8-byte field at offset 5 is set 10 million cycles past a clock near 0.
             s.at(kTimer0 + 2) = 0x80;  // enabled, counting cycles
             put_le(s, kTimer0 + 5, 10'000'000, 8);
             return reseal(std::move(s));
         },
         "invalid hardware clock/FIFO"},
        {"duty", {}, set_byte(kSquare1Duty, 4), "invalid sound channel"},
        // Square 1 record: duty 8, step 8, counter 4, frequency 4, volume,
        // envelope direction and period, accumulator 4, length 4, length
        // flag, then the sweep shift and period.
        {"sweep_shift_32", {}, set_byte(kSquare1Duty + 36, 32), "invalid sound channel"},
        {"sweep_shift_8", {}, set_byte(kSquare1Duty + 36, 8), "invalid sound channel"},
        {"sweep_period_8", {}, set_byte(kSquare1Duty + 38, 8), "invalid sound channel"},
        {"volume_16", {}, set_byte(kSquare1Duty + 24, 16), "invalid sound channel"},
        {"frequency_12_bits", {}, set_byte(kSquare1Duty + 21, 0x08), "invalid sound channel"},
        // Flash record: data vector, state, id mode, bank, 128 KB flag.
        {"flash_state", {"FLASH_V"}, set_byte(kFlashRecord + 8 + 0x10000, 8), "invalid FlashState"},
        {"flash_bank_on_64k",
         {"FLASH_V"},
         set_u64(kFlashRecord + 8 + 0x10000 + 2, 1),
         "invalid FlashState"},
        {"flash_bank_2",
         {"FLASH1M_V"},
         set_u64(kFlashRecord + 8 + 0x20000 + 2, 2),
         "invalid FlashState"},
        {"flash_size",
         {"FLASH1M_V"},
         set_count(kFlashRecord, 0x10000, 0xFF),
         "invalid state memory size"},
        {"flash_flag", {"FLASH_V"}, set_byte(kFlashRecord + 8 + 0x10000 + 1, 3), "invalid boolean"},
        // EEPROM record: data vector, bit vector, mode tag (+ fields), wide flag.
        {"eeprom_mode",
         {"EEPROM_V"},
         set_byte(kEepromRecord + 8 + 8192 + 8, 2),
         "invalid EEPROM mode"},
        {"eeprom_size", {"EEPROM_V"}, set_count(kEepromRecord, 1000), "invalid state memory size"},
        {"eeprom_too_many_bits",
         {"EEPROM_V"},
         set_count(kEepromRecord + 8 + 8192, 82),
         "invalid EEPROM mode"},
        {"eeprom_bit_not_flag",
         {"EEPROM_V"},
         set_count(kEepromRecord + 8 + 8192, 1, 2),
         "invalid boolean"},
        {"eeprom_cut_in_bits",
         {"EEPROM_V"},
         [](std::vector<u8> s) {
             // 0x100000 is the count vector_at_limit_is_parsed shows passing the allocation limit,
             // so the missing bytes are reported as truncation.
             put_le(s, kEepromRecord + 8 + 8192, 0x100000, 8);  // announces more than follows
             return reseal(std::move(s));
         },
         "truncated state"},
        // Clock record: pins, direction, 4 flags, phase, command, bit count,
        // byte index, byte count, ...
        {"clock_phase", {"SIIRTC_V"}, set_byte(kClockRecord + 6, 4), "invalid Phase"},
        {"clock_bit_count", {"SIIRTC_V"}, set_byte(kClockRecord + 8, 8), "invalid Phase"},
        {"clock_byte_index", {"SIIRTC_V"}, set_u64(kClockRecord + 9, 8), "invalid Phase"},
        {"clock_byte_count", {"SIIRTC_V"}, set_u64(kClockRecord + 17, 8), "invalid Phase"},
        {"clock_flag", {"SIIRTC_V"}, set_byte(kClockRecord + 2, 7), "invalid boolean"},
    };
    // In the sound record, byte 21 set to 0x08 makes a frequency of 0x800 that needs 12 bits, and
    // volume 16 and sweep shift 8 are out of range; in the clock record a bit count, byte index or
    // byte count of 8 is refused, while the round trip below saves 7.
    return cases;
}

// gtest calls this to print a parameter, so failures show the case name.
void PrintTo(const CorruptCase& c, std::ostream* os) {
    *os << c.name;
}

class CorruptState : public ::testing::TestWithParam<CorruptCase> {};

TEST_P(CorruptState, RefusedWithMachineUnchanged) {
    const CorruptCase& c = GetParam();
    auto source = Machine::create(image_with_ids(c.ids));
    // Source and target hold different values here, so the final checks show whose state got
    // loaded.
    source->bus.ewram[5] = 0x11;
    source->cpu.regs[3] = 0x1111;
    const std::vector<u8> good = save_state(*source);
    if (c.ids.empty()) {
        // The layout offsets above assume a chipless state of exactly this size.
        ASSERT_EQ(good.size(), kPlainStateSize);
    }

    auto target = Machine::create(image_with_ids(c.ids));
    target->bus.ewram[5] = 0x77;
    target->cpu.regs[3] = 0x7777;
    // The audio mix is not part of the state and a successful load empties it, so its four
    // elements show the refused load left it alone too.
    core::BusTestAccess::audio_out(target->bus).mix.assign(4, 1);
    const std::vector<u8> before = save_state(*target);

    const Status status = load_state(*target, c.edit(good));
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error_text(), c.expected);
    // A byte-identical save shows the refused load wrote nothing the state holds.
    EXPECT_EQ(save_state(*target), before);
    EXPECT_EQ(target->bus.audio_out().mix.size(), 4u);
    // The unedited state does load, so the edit is what was refused.
    ASSERT_TRUE(load_state(*target, good).ok());
    EXPECT_EQ(target->bus.ewram[5], 0x11);
    EXPECT_EQ(target->cpu.regs[3], 0x1111u);
}

// Each test name ends in its case name.
INSTANTIATE_TEST_SUITE_P(Cases, CorruptState, ::testing::ValuesIn(corrupt_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(StateLoad, BoundToImageAndBiosMode) {
    auto source = Machine::create(image_with_ids({"SRAM_V"}));
    const std::vector<u8> state = save_state(*source);
    // The extra id "x" makes another image, so the ROM digest no longer matches.
    auto other_image = Machine::create(image_with_ids({"SRAM_V", "x"}));
    EXPECT_EQ(load_state(*other_image, state).error_text(), "state belongs to another ROM");
    // A machine given 16 KiB of 0xEA as its BIOS runs in another BIOS mode from the one the state
    // was saved in.
    const std::vector<u8> bios(0x4000, 0xEA);
    auto with_bios = Machine::create_with_bios(image_with_ids({"SRAM_V"}), bios);
    EXPECT_EQ(load_state(*with_bios, state).error_text(), "state uses another BIOS");
}

// A state has no field for the rest of a BIOS service's time: taken while
// one lasts, it resumes right after the call, never as a halt that only an
// interrupt would end (a game with no interrupt enabled would stop there);
// a plain halt stays a halt. A load leaves no service time of the machine it
// replaces behind.
TEST(StateLoad, ABiosServiceInProgressResumesAfterTheCall) {
    struct Case {
        const char* name;
        u64 busy_for;  // 0: a plain halt
        bool halted_after;
    };
    for (const Case c : {Case{"service", 5000, false}, Case{"halt", 0, true}}) {
        auto source = Machine::create(image_with_ids({"SRAM_V"}));
        source->bus.halted = true;
        if (c.busy_for != 0) source->bus.spend_in_bios(c.busy_for);
        const std::vector<u8> state = save_state(*source);
        auto target = Machine::create(image_with_ids({"SRAM_V"}));
        // The target's own 7000 cycles of service must not survive the load.
        target->bus.spend_in_bios(7000);
        ASSERT_TRUE(load_state(*target, state).ok()) << c.name;
        EXPECT_EQ(target->bus.halted, c.halted_after) << c.name;
        EXPECT_EQ(target->bus.bios_busy_until, 0u) << c.name;
    }
}

// ---- round trips -----------------------------------------------------------

TEST(StateRoundTrip, EveryChipAndFieldSurvives) {
    // Both machines get epoch 86400, so the clock chip's epoch matches after the load.
    const Switches switches = clock_from(86400);
    // One parse buffer serves the loads of every image in turn, as a
    // caller that loads many states keeps one: no chip of an earlier state
    // may be left in it.
    BusSnapshot reused;
    for (const auto& ids : std::vector<std::vector<std::string>>{
             {}, {"SRAM_V"}, {"FLASH_V", "SIIRTC_V"}, {"FLASH1M_V"}, {"EEPROM_V", "SIIRTC_V"}}) {
        auto source = Machine::create(image_with_ids(ids), {}, {}, switches);
        Bus& bus = source->bus;
        // The last EWRAM byte (index 0x3FFFF) and the last pixel of the 240 × 160 frame (index
        // 38399) are set, so both arrays must be saved to their ends.
        bus.ewram[0x3FFFF] = 1;
        bus.frame[38399] = 0x7FFF;
        // Times near the clock, inside the gaps the loader accepts: line start 72 cycles behind,
        // sample 120 and event 934 ahead.
        bus.cycles = 5000;
        bus.line_start = 4928;
        bus.next_event = 5934;
        bus.next_sample = 5120;
        bus.timers[1] = Timer{4990, 0x1234, 0x5678, 0x83};
        bus.dma[2] = DmaChannel{1, 2, 3, 4, 5, 6};
        (void)bus.fifo[0].push(-5);
        (void)bus.fifo[1].push(7);
        bus.apu.square2.duty = 3;
        bus.apu.square2.step = 7;
        bus.apu.noise_env_accum = 99;
        bus.bg_ref = {-1, 2, -3, 4};
        bus.bg_ref_reload = {false, true};
        if (bus.flash) {
            // Bank 1 only where the flash is 128K, since flash_bank_on_64k refuses it on a 64K
            // chip.
            bus.flash->bank = bus.flash->is_128k ? 1 : 0;
            bus.flash->id_mode = true;
            bus.flash->state = FlashState::EraseUnlock1;
            bus.flash->data.back() = 0x12;
        }
        if (bus.eeprom) {
            bus.eeprom->data[8191] = 0;
            // Two pushed bits, checked below as bit_count 2.
            bus.eeprom->push_bit(1);
            bus.eeprom->push_bit(0);
            bus.eeprom->mode = EepromMode{EepromMode::Tag::Reading, 0x1FF8, 30};
            bus.eeprom->wide = true;
        }
        if (bus.rtc) {
            bus.rtc->offset = -77;
            bus.rtc->phase = Rtc::Phase::Write;
            bus.rtc->byte_count = 7;
            // 7 is kept in each, where the corrupt cases refuse 8.
            bus.rtc->byte_index = 7;
            bus.rtc->bit_count = 7;
            bus.rtc->buffer = {1, 2, 3, 4, 5, 6, 7};
        }
        const std::vector<u8> state = save_state(*source);

        auto copy = Machine::create(image_with_ids(ids), {}, {}, switches);
        ASSERT_TRUE(load_state(*copy, state).ok()) << ids.size();
        EXPECT_EQ(save_state(*copy), state);
        auto again = Machine::create(image_with_ids(ids), {}, {}, switches);
        // The second load goes through the shared buffer after loads of other chip mixes.
        ASSERT_TRUE(load_state(*again, state, reused).ok()) << ids.size();
        EXPECT_EQ(save_state(*again), state) << ids.size();
        // The sample pushed on the source comes back at the front of FIFO A.
        EXPECT_EQ(copy->bus.fifo[0][0], -5);
        if (bus.rtc) {
            EXPECT_EQ(copy->bus.rtc->epoch, 86400);
        }
        if (bus.eeprom) {
            EXPECT_EQ(copy->bus.eeprom->bit_count, 2);
        }
    }
}

// Whatever state the machine can reach, it can load again: the CPU part
// takes any register contents and any status word a guest's MSR can write
// (the five mode bits included, undefined modes bank as System), and the
// memories any bytes.
TEST(StateRoundTrip, RandomMachineStatesLoadAgain) {
    // A fixed seed makes the 200 rounds repeat exactly.
    std::mt19937 random(20261213);
    const auto word = [&] { return static_cast<u32>(random()); };
    for (int round = 0; round < 200; ++round) {
        SCOPED_TRACE(round);
        auto source = Machine::create(image_with_ids({}));
        Cpu& cpu = source->cpu;
        // Odd modes in most rounds, every mode value at least once.
        cpu.set_cpsr((word() & ~kModeMask) | static_cast<u32>(round % 32));
        for (u32& reg : cpu.regs) reg = word();
        for (std::size_t b = 0; b < kBankCount; ++b) {
            cpu.banked_sp[b] = word();
            cpu.banked_lr[b] = word();
            cpu.spsr[b] = word();
        }
        for (std::size_t i = 0; i < 5; ++i) {
            cpu.usr_r8_r12[i] = word();
            cpu.fiq_r8_r12[i] = word();
        }
        // Every third round leaves a pending branch, which adds 4 bytes to the state.
        if (round % 3 == 0) cpu.branch_to(word());
        Bus& bus = source->bus;
        for (u8& byte : bus.ewram) byte = static_cast<u8>(random());
        for (u8& byte : bus.iwram) byte = static_cast<u8>(random());
        for (u8& byte : bus.vram) byte = static_cast<u8>(random());
        bus.irq_enable = static_cast<u16>(random());
        bus.irq_flags = static_cast<u16>(random());
        bus.set_keys(static_cast<u16>(random()));

        const std::vector<u8> state = save_state(*source);
        auto copy = Machine::create(image_with_ids({}));
        const Status loaded = load_state(*copy, state);
        ASSERT_TRUE(loaded.ok()) << loaded.error_text();
        EXPECT_EQ(save_state(*copy), state);
        // The status word survives even with an undefined mode.
        EXPECT_EQ(copy->cpu.cpsr, cpu.cpsr);
    }
}

TEST(StateRoundTrip, PendingBranchShiftsTheBusPart) {
    auto source = Machine::create(image_with_ids({}));
    // The branch is left pending, and the state stores its target in 4 extra bytes before the bus
    // part.
    source->cpu.branch_to(0x08001234);
    const std::vector<u8> state = save_state(*source);
    EXPECT_EQ(state.size(), kPlainStateSize + 4);
    auto copy = Machine::create(image_with_ids({}));
    ASSERT_TRUE(load_state(*copy, state).ok());
    EXPECT_EQ(copy->cpu.pending_branch.present, 1u);
    EXPECT_EQ(copy->cpu.pending_branch.target, 0x08001234u);
}

TEST(StateRoundTrip, SavedClockEpochOutlivesTheSwitch) {
    const std::vector<u8> state =
        save_state(*Machine::create(image_with_ids({"SIIRTC_V"}), {}, {}, clock_from(1000)));
    auto machine = Machine::create(image_with_ids({"SIIRTC_V"}));
    // This machine runs without the clock switch, so only the state can give it an epoch.
    ASSERT_FALSE(machine->bus.rtc->epoch.has_value());
    ASSERT_TRUE(load_state(*machine, state).ok());
    EXPECT_EQ(machine->bus.rtc->epoch, 1000);
}

TEST(StateRoundTrip, LoadEmptiesAudioOutputAndKeepsMachineOwnFields) {
    auto machine = Machine::create(image_with_ids({"SRAM_V"}));
    const std::vector<u8> state = save_state(*machine);
    // Every audio buffer is filled and two fields are set that a load must leave as they are.
    core::BusTestAccess::audio_out(machine->bus).mix.assign(8, 3);
    core::BusTestAccess::audio_out(machine->bus).psg.assign(8, 3);
    core::BusTestAccess::audio_out(machine->bus).hle.assign(8, 1.0f);
    core::BusTestAccess::audio_out(machine->bus).fifo[1].push_back(FifoEvent{1, 2});
    machine->bus.set_audio_capture(true);
    machine->bus.fifo_pushes[0] = 9;
    ASSERT_TRUE(load_state(*machine, state).ok());
    // The machine's own fields are not in the state, so the resave still matches it byte for byte.
    EXPECT_EQ(save_state(*machine), state);
    EXPECT_TRUE(machine->bus.audio_out().mix.empty());
    EXPECT_TRUE(machine->bus.audio_out().psg.empty());
    EXPECT_TRUE(machine->bus.audio_out().hle.empty());
    EXPECT_TRUE(machine->bus.audio_out().fifo[1].empty());
    EXPECT_TRUE(machine->bus.audio_capture());
    EXPECT_EQ(machine->bus.fifo_pushes[0], 9u);
}

// A still screen leaves rows alone that hold its colour. A loaded state
// brings back a picture those rows did not hold: the next frame draws it.
TEST(StateRoundTrip, FrameAfterALoadIsDrawnWhole) {
    constexpr u16 kColourA = 0x0421;
    constexpr u16 kColourB = 0x1234;
    auto machine = Machine::create(image_with_ids({"SRAM_V"}));
    Bus& bus = machine->bus;
    // Renders all 160 lines into bus.frame.
    auto draw_frame = [&bus] {
        for (u32 y = 0; y < 160; ++y) ppu::render_line(bus, y);
    };
    bus.write16(0x04000000, 0);  // no layer on: every line shows the backdrop
    bus.write16(0x05000000, kColourB);
    draw_frame();
    // Saved with colour B on the screen and colour A in the palette.
    bus.write16(0x05000000, kColourA);
    // Saved with B in the frame and A at palette entry 0.
    const std::vector<u8> state = save_state(*machine);
    // This draw fills the frame with A before the load.
    draw_frame();
    ASSERT_TRUE(load_state(*machine, state).ok());
    // The load brings back the frame of B while the palette holds A, so the next draw must repaint
    // every row.
    ASSERT_EQ(bus.frame[0], kColourB);
    draw_frame();
    EXPECT_TRUE(
        std::all_of(bus.frame.begin(), bus.frame.end(), [](u16 px) { return px == kColourA; }));
}

TEST(StateRoundTrip, ResumedRunMatchesUninterruptedRun) {
    const Switches switches = clock_from(0);
    constexpr int kBeforeSave = 150000;
    constexpr int kAfterSave = 250000;
    // The state_run image has a Flash and a clock chip, asserted below, so their records are in
    // the midway state.
    const std::vector<u8> image = read_rom("state_run");
    ASSERT_FALSE(image.empty());

    auto straight = Machine::create(image, {}, {}, switches);
    ASSERT_TRUE(straight->bus.flash && straight->bus.rtc);
    for (int i = 0; i < kBeforeSave; ++i) straight->step();
    const std::vector<u8> midway = save_state(*straight);
    const u64 frames_at_save = straight->bus.frame_count;
    for (int i = 0; i < kAfterSave; ++i) straight->step();
    // Crossing a frame after the save makes the comparison cover a frame drawn by the resumed
    // machine.
    ASSERT_GT(straight->bus.frame_count, frames_at_save) << "the run should cross a frame";

    auto resumed = Machine::create(image, {}, {}, switches);
    ASSERT_TRUE(load_state(*resumed, midway).ok());
    for (int i = 0; i < kAfterSave; ++i) resumed->step();

    EXPECT_EQ(resumed->bus.frame_count, straight->bus.frame_count);
    EXPECT_EQ(std::memcmp(resumed->cpu.regs, straight->cpu.regs, sizeof(straight->cpu.regs)), 0);
    EXPECT_EQ(resumed->bus.ewram, straight->bus.ewram);
    EXPECT_EQ(resumed->bus.vram, straight->bus.vram);
    EXPECT_EQ(resumed->bus.frame, straight->bus.frame);
    EXPECT_EQ(resumed->bus.flash->data, straight->bus.flash->data);
    EXPECT_EQ(save_state(*resumed), save_state(*straight));
}

// A machine started afresh on another image runs as one made for it:
// nothing of the first image's run (memories, chips, clock) is left.
TEST(MachineRestart, RunsAsAMachineMadeForTheImage) {
    constexpr int kSteps = 20000;
    const std::vector<u8> second = image_with_ids({"EEPROM_V"});
    auto fresh = Machine::create(second);
    for (int i = 0; i < kSteps; ++i) fresh->step();

    // The first run on another image and the EWRAM write leave traces that restart must clear.
    auto reused = Machine::create(read_rom("smoke"));
    for (int i = 0; i < kSteps; ++i) reused->step();
    reused->bus.ewram[0x100] = 0x5A;
    reused->restart(second);
    for (int i = 0; i < kSteps; ++i) reused->step();

    EXPECT_TRUE(reused->bus.eeprom.has_value());
    EXPECT_EQ(reused->bus.rom, second);
    // Equal saves mean memories, chips and clock all match the fresh machine.
    EXPECT_EQ(save_state(*reused), save_state(*fresh));
}

// ---- previews --------------------------------------------------------------

TEST(StatePreview, NeedsNoMachineAndChecksThePayload) {
    auto source = Machine::create(image_with_ids({"EEPROM_V"}));
    source->bus.ewram[100] = 0x42;
    source->bus.frame[200] = 0x1234;
    const std::vector<u8> state = save_state(*source);

    // Parses the payload without a machine and returns its EWRAM and frame.
    auto preview = read_state_preview(state);
    ASSERT_TRUE(preview.ok()) << preview.error_text();
    ASSERT_EQ(preview->ewram.size(), kEwramSize);
    ASSERT_EQ(preview->frame.size(), kFramePixels);
    EXPECT_EQ(preview->ewram[100], 0x42);
    EXPECT_EQ(preview->frame[200], 0x1234);

    // Image and BIOS digests are not examined; the CPU mode neither.
    std::vector<u8> foreign = state;
    foreign[10] ^= 0xFF;
    foreign[45] ^= 0xFF;
    EXPECT_TRUE(read_state_preview(foreign).ok());
    std::vector<u8> odd_mode = state;
    // A CPSR word with mode bits 0x14, resealed, still previews.
    put_le(odd_mode, kCpsr, 0x14, 4);
    EXPECT_TRUE(read_state_preview(reseal(odd_mode)).ok());

    const std::vector<std::pair<Edit, const char*>> refused{
        {cut(7), "unsupported state format"},
        {cut(103), "truncated state"},
        {[](std::vector<u8> s) {
             // The first payload byte flipped without a reseal.
             s[kBus] ^= 1;
             return s;
         },
         "state checksum mismatch"},
        {set_byte(kInHblank, 9), "invalid VPhase"},
        {set_count(kEepromRecord, 8191), "invalid state memory size"},
        {[](std::vector<u8> s) {
             s.push_back(1);
             return reseal(std::move(s));
         },
         "trailing state data"},
    };
    for (const auto& [edit, text] : refused) {
        const auto result = read_state_preview(edit(state));
        ASSERT_FALSE(result.ok()) << text;
        EXPECT_EQ(result.error_text(), text);
    }
}

}  // namespace
}  // namespace zolvak::core
