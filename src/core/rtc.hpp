#pragma once
// The cartridge clock chip on the three-pin GPIO port at 0x080000C4 (data),
// 0x080000C6 (direction) and 0x080000C8 (control).
//
// The Bus owns an optional `Rtc` (`Bus::rtc`), built at construction when
// `detect_rtc` finds the chip and the switches leave it on, in the state
// `make_rtc` returns. For cartridge
// offsets 0xC4-0xC9 (address & 0x1FFFFFF, any mirror) the bus forwards byte
// writes to `gpio_write` and serves byte reads from `gpio_read`; the image
// bytes under the port are never visible while the clock exists.
//
// The switches ZOLVAK_RTC_OFF, ZOLVAK_RTC_EPOCH and ZOLVAK_TRACE_RTC arrive
// as an `RtcSwitches` value with the machine's `Switches`.
//
// Thread: emulation thread only. Trace lines go to standard error whole.
#include <array>
#include <optional>
#include <span>
#include <string_view>

#include "common/types.hpp"
#include "core/switches.hpp"

namespace zolvak::core {

// A civil date and time, proleptic Gregorian.
struct DateTime {
    s32 year = 2000;
    u8 month = 1;    // 1-12
    u8 day = 1;      // 1-31
    u8 weekday = 6;  // 0 = Sunday ... 6 = Saturday
    u8 hour = 0;     // 0-23
    u8 minute = 0;
    u8 second = 0;

    friend bool operator==(const DateTime&, const DateTime&) = default;
};

DateTime civil_from_unix(s64 seconds);
// The weekday is ignored.
s64 unix_from_civil(const DateTime& when);
// The host's local wall time; 2000-01-01 (Saturday) 00:00:00 when the host
// cannot tell.
DateTime local_now();

// ZOLVAK_RTC_EPOCH's syntax: surrounding white space, then an optional sign
// and decimal digits that fit a signed 64-bit number. Anything else is absent.
std::optional<s64> parse_rtc_epoch(std::string_view text);

class Rtc {
public:
    // Serial transfer phase; stored in save states.
    enum class Phase : u8 { Idle = 0, Command = 1, Read = 2, Write = 3 };
    static constexpr u8 kPhaseLast = 3;
    static constexpr std::size_t kBufferSize = 7;

    // Port offsets within the cartridge space.
    static constexpr u32 kPortData = 0xC4;
    static constexpr u32 kPortDirection = 0xC6;
    static constexpr u32 kPortControl = 0xC8;

    // Everything zero: idle, 12-hour mode, no offset, reads disabled, host
    // time as base, no trace.
    Rtc() = default;

    // A byte the guest wrote at cartridge offset 0xC4-0xC9 (odd offsets are
    // ignored).
    void gpio_write(u32 port, u8 value);
    // What the guest reads at cartridge offset 0xC4-0xC9: all zero unless the
    // port's reads are enabled.
    u8 gpio_read(u32 port) const;

    // Port views for the bus and for tests.
    bool readable() const { return read_enable; }
    u8 direction_byte() const { return direction; }

    // The clock's current reading: base (fixed epoch or host local time)
    // plus the offset the game set.
    DateTime now() const;
    // Makes the clock read `when` from now on (changes the offset only).
    void set_clock(const DateTime& when);

    // Fields, in the order save states keep them apart from the encoding.
    std::optional<s64> epoch;  // fixed base instant (unix seconds), else host time
    u64 byte_index = 0;        // data byte of the current transfer being shifted
    u64 byte_count = 0;        // data bytes of the current transfer: 0, 1, 3 or 7
    s64 offset = 0;            // seconds added to the base
    bool read_enable = false;  // control register bit 0
    bool sck = false;          // clock pin at the last data write
    bool cs = false;           // chip select at the last data write
    bool sio_out = false;      // bit the chip drives on the data pin
    bool lsb_first = false;    // command came bit-reversed: data moves LSB first
    bool trace = false;        // ZOLVAK_TRACE_RTC
    Phase phase = Phase::Idle;
    u8 pins = 0;       // low 4 bits of the last data write
    u8 direction = 0;  // low 4 bits of the direction register; 1 = console drives
    u8 command = 0;    // command byte shift register
    u8 bit_count = 0;  // bits shifted in the current byte, 0-7
    std::array<u8, kBufferSize> buffer{};
    u8 reg = 0;     // register of the current command, 0-7
    u8 status = 0;  // bit 6 set: 24-hour mode

private:
    void decode_command();
    void apply_written_register();
    void clock_edge(bool sio);
};

// Whether the image carries the clock ("SIIRTC_V").
bool detect_rtc(std::span<const u8> image);

// The clock a machine gets: none when the image carries none or the
// switches turn it off, else a fresh one with their epoch and trace.
std::optional<Rtc> make_rtc(std::span<const u8> image, const RtcSwitches& switches);

}  // namespace zolvak::core
