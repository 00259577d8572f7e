/*
 * Emulates a serial real-time clock behind the cartridge's GPIO port, made only when it is not
 * switched off and the image contains kRtcId. Games drive the data port pin by pin: a rising chip
 * select starts a command byte, and each rising clock shifts in one bit. decode_command then picks
 * the register, direction and bit order, filling the buffer at once for a read. Later clocks move
 * the buffer bit by bit, and the last written byte hands it to apply_written_register. The time is
 * a base, either a fixed epoch or the host's local time, plus an offset in seconds that writes set
 * and a reset clears.
 */
#include "core/rtc.hpp"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <string_view>

#include <fmt/format.h>

#include "common/env.hpp"

namespace zolvak::core {
namespace {

constexpr std::string_view kRtcId = "SIIRTC_V";

// Data register pins.
constexpr u8 kPinSck = 1 << 0;
constexpr u8 kPinSio = 1 << 1;
constexpr u8 kPinCs = 1 << 2;
constexpr u8 kPinMask = 0x0F;

constexpr u8 kStatus24h = 1 << 6;
constexpr u8 kHourPm = 1 << 7;
constexpr u8 kCommandTag = 0x6;  // top nibble of a command sent MSB first

constexpr s64 kSecondsPerDay = 86400;

// Bytes each register's transfer carries.
constexpr std::array<u8, 8> kRegisterBytes{0, 1, 7, 3, 0, 0, 0, 0};
constexpr u8 kRegReset = 0;
constexpr u8 kRegStatus = 1;
constexpr u8 kRegDateTime = 2;
constexpr u8 kRegTime = 3;

// White space as Unicode defines it, UTF-8 encoded, for trimming the epoch.
// U+2000-U+200A share a prefix and are matched separately.
constexpr std::array<std::string_view, 14> kWhiteSpace{
    "\t",           "\n",          "\v",           "\f",           "\r",           " ",
    "\xC2\x85",     "\xC2\xA0",    "\xE1\x9A\x80", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF",
    "\xE2\x81\x9F", "\xE3\x80\x80"};

// Removes at most one leading white-space character per call and says whether it did, so
// parse_rtc_epoch loops until it answers false.
bool strip_space_prefix(std::string_view& text) {
    for (const std::string_view ws : kWhiteSpace) {
        if (text.starts_with(ws)) {
            text.remove_prefix(ws.size());
            return true;
        }
    }
    if (text.size() >= 3 && text.starts_with("\xE2\x80") && u8(text[2]) >= 0x80 &&
        u8(text[2]) <= 0x8A) {
        text.remove_prefix(3);
        return true;
    }
    return false;
}

// The same from the end; the range check looks at the last three bytes.
bool strip_space_suffix(std::string_view& text) {
    for (const std::string_view ws : kWhiteSpace) {
        if (text.ends_with(ws)) {
            text.remove_suffix(ws.size());
            return true;
        }
    }
    const std::size_t n = text.size();
    if (n >= 3 && text.substr(n - 3, 2) == "\xE2\x80" && u8(text[n - 1]) >= 0x80 &&
        u8(text[n - 1]) <= 0x8A) {
        text.remove_suffix(3);
        return true;
    }
    return false;
}

// Packs 0-99 as one decimal digit per nibble: 45 gives 45 + 4 * 6 = 69, which is 0x45.
u8 bcd(u32 value) {
    return static_cast<u8>(value + (value / 10) * 6);
}
u8 from_bcd(u8 value) {
    // The inverse for valid BCD: 0x45 is 69, less 4 * 6, giving 45. Nibbles above 9 yield values
    // no two digits can show.
    return static_cast<u8>(value - (value >> 4) * 6);
}

// In 12-hour mode 0 shows as 12 and 13 as 1. The PM bit marks hours 12-23 in either mode, so hour
// 0 becomes 0x12 without PM and hour 13 becomes 0x01 with PM.
u8 encode_hour(u8 hour, bool mode_24h) {
    u8 shown = hour;
    if (!mode_24h) {
        shown = hour % 12;
        if (shown == 0) shown = 12;
    }
    return bcd(shown) | (hour >= 12 ? kHourPm : u8{0});
}

u8 decode_hour(u8 h, bool mode_24h) {
    // Only the units nibble and two tens bits are read, so the PM bit never enters the value.
    const u8 value = static_cast<u8>((h & 0x0F) + ((h >> 4) & 3) * 10);
    if (mode_24h) return std::min<u8>(value, 23);
    // 12 without PM is midnight (12 % 12 = 0) and 12 with PM is noon, so encode_hour's output
    // comes back unchanged.
    return static_cast<u8>(value % 12 + ((h & kHourPm) ? 12 : 0));
}

// The signed add of two unix times; states can carry any offset, so wrap
// rather than overflow.
s64 add_wrapping(s64 a, s64 b) {
    return static_cast<s64>(static_cast<u64>(a) + static_cast<u64>(b));
}

DateTime base_time(const std::optional<s64>& epoch) {
    return epoch ? civil_from_unix(*epoch) : local_now();
}

}  // namespace

DateTime civil_from_unix(s64 seconds) {
    s64 days = seconds / kSecondsPerDay;
    s64 rem = seconds % kSecondsPerDay;
    // Floor division: -1 second gives day -1 and 86399 seconds, that is 1969-12-31 23:59:59, where
    // truncation would leave day 0 with a negative time.
    if (rem < 0) {
        rem += kSecondsPerDay;
        days -= 1;
    }
    // Days since 1970-01-01 to a proleptic Gregorian date, with years
    // starting in March so that the leap day falls last.
    const s64 z = days + 719468;
    // Each era spans 400 years of 146097 days. The branch makes the division round toward minus
    // infinity for negative counts.
    const s64 era = (z >= 0 ? z : z - 146096) / 146097;
    const s64 doe = z - era * 146097;
    const s64 yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const s64 doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const s64 mp = (5 * doy + 2) / 153;
    const s64 day = doy - (153 * mp + 2) / 5 + 1;
    const s64 month = mp < 10 ? mp + 3 : mp - 9;
    // Traced for seconds 0: z is 719468, era 4, doe 135080, yoe 369, doy 306 and mp 10. That gives
    // day 1, month 1 and year 369 + 1600 + 1 = 1970.
    const s64 year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    // Day 0 was a Thursday, weekday 4 with Sunday as 0, the same numbering local_now takes from
    // tm_wday.
    s64 weekday = (days + 4) % 7;
    if (weekday < 0) weekday += 7;

    DateTime out;
    out.year = static_cast<s32>(year);
    out.month = static_cast<u8>(month);
    out.day = static_cast<u8>(day);
    out.weekday = static_cast<u8>(weekday);
    out.hour = static_cast<u8>(rem / 3600);
    out.minute = static_cast<u8>(rem / 60 % 60);
    out.second = static_cast<u8>(rem % 60);
    return out;
}

s64 unix_from_civil(const DateTime& when) {
    const s64 month = when.month;
    // January and February count with the previous year so the same March-based day of year
    // applies. No field is range-checked here.
    const s64 year = static_cast<s64>(when.year) - (month <= 2 ? 1 : 0);
    const s64 era = (year >= 0 ? year : year - 399) / 400;
    const s64 yoe = year - era * 400;
    const s64 mp = month > 2 ? month - 3 : month + 9;
    const s64 doy = (153 * mp + 2) / 5 + static_cast<s64>(when.day) - 1;
    const s64 doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    const s64 days = era * 146097 + doe - 719468;
    return days * kSecondsPerDay + s64{when.hour} * 3600 + s64{when.minute} * 60 + s64{when.second};
}

DateTime local_now() {
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    // A failing host clock or conversion falls back to the default DateTime instead of failing the
    // read.
    if (now == static_cast<std::time_t>(-1) || localtime_r(&now, &parts) == nullptr) {
        return DateTime{};  // 2000-01-01, Saturday, midnight
    }
    DateTime out;
    out.year = parts.tm_year + 1900;
    out.month = static_cast<u8>(parts.tm_mon + 1);
    out.day = static_cast<u8>(parts.tm_mday);
    out.weekday = static_cast<u8>(parts.tm_wday);
    out.hour = static_cast<u8>(parts.tm_hour);
    out.minute = static_cast<u8>(parts.tm_min);
    out.second = static_cast<u8>(std::min(parts.tm_sec, 59));  // leap second
    return out;
}

// Accepts an optional sign and decimal digits, with any amount of white space around them.
// Anything the decimal reader rejects, or a magnitude outside s64, gives nullopt.
std::optional<s64> parse_rtc_epoch(std::string_view text) {
    while (strip_space_prefix(text)) {
    }
    while (strip_space_suffix(text)) {
    }
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    // One sign only: the digit reader would take a second "+".
    if (text.starts_with('+')) return std::nullopt;
    const std::optional<u64> magnitude = env::parse_decimal_u64(text);
    // The negative range is one larger.
    const u64 limit = negative ? u64{1} << 63 : (u64{1} << 63) - 1;
    if (!magnitude || *magnitude > limit) return std::nullopt;
    // Negating in unsigned arithmetic lets -9223372036854775808 come out as the smallest s64
    // without signed overflow.
    return negative ? static_cast<s64>(u64{0} - *magnitude) : static_cast<s64>(*magnitude);
}

bool detect_rtc(std::span<const u8> image) {
    // The id may sit anywhere in the image; an image shorter than the id never matches.
    if (image.size() < kRtcId.size()) return false;
    const std::string_view haystack(reinterpret_cast<const char*>(image.data()), image.size());
    return haystack.find(kRtcId) != std::string_view::npos;
}

std::optional<Rtc> make_rtc(std::span<const u8> image, const RtcSwitches& switches) {
    if (switches.off || !detect_rtc(image)) return std::nullopt;
    Rtc rtc;
    rtc.epoch = switches.epoch;
    rtc.trace = switches.trace;
    return rtc;
}

void Rtc::gpio_write(u32 port, u8 value) {
    switch (port) {
        case kPortControl:
            // Bit 0 of the control port enables reads; while it is clear, gpio_read answers 0 for
            // every port.
            read_enable = (value & 1) != 0;
            return;
        case kPortDirection:
            // Only the four pin bits are kept; gpio_read treats a set bit as a pin the game
            // drives.
            direction = value & kPinMask;
            return;
        case kPortData:
            break;
        default:
            return;
    }
    pins = value & kPinMask;
    const bool new_cs = (value & kPinCs) != 0;
    const bool new_sck = (value & kPinSck) != 0;
    bool clocked = true;
    if (!new_cs) {
        // CS low: no transfer; a falling CS abandons the current one.
        if (cs) phase = Phase::Idle;
        clocked = false;
    } else if (!cs) {
        // Rising CS always starts over with a fresh command byte.
        phase = Phase::Command;
        command = 0;
        bit_count = 0;
    }
    // Only a rising clock with CS high moves a bit, and a write that raises CS and SCK together
    // already clocks the first command bit. sck and cs are stored last so that the next write
    // compares with this one.
    if (clocked && new_sck && !sck) clock_edge((value & kPinSio) != 0);
    sck = new_sck;
    cs = new_cs;
}

void Rtc::clock_edge(bool sio) {
    switch (phase) {
        case Phase::Idle:
            return;
        case Phase::Command:
            // Bits shift in from the bottom, so the first bit sent ends up in bit 7.
            command = static_cast<u8>((command << 1) | (sio ? 1 : 0));
            if (++bit_count == 8) decode_command();
            return;
        case Phase::Read:
        case Phase::Write:
            break;
    }
    // Clocks beyond the register's byte count are ignored, as are all clocks for registers that
    // carry no bytes.
    if (byte_index >= byte_count || byte_index >= kBufferSize) return;
    // Within a byte the order follows the command: bit_count 0 is bit 0 when LSB first, and bit 7
    // otherwise.
    const u8 bit = lsb_first ? bit_count : static_cast<u8>(7 - bit_count);
    u8& cell = buffer[byte_index];
    if (phase == Phase::Read) {
        sio_out = ((cell >> bit) & 1) != 0;
    } else if (sio) {
        cell = static_cast<u8>(cell | (1u << bit));
    } else {
        cell = static_cast<u8>(cell & ~(1u << bit));
    }
    if (++bit_count < 8) return;
    bit_count = 0;
    ++byte_index;
    // A written register takes effect only once its last byte is complete, so a transfer cut short
    // by CS falling changes nothing.
    if (phase == Phase::Write && byte_index == byte_count) apply_written_register();
}

void Rtc::decode_command() {
    // Games send the command either way round; one sent LSB first also
    // moves its data LSB first.
    if ((command >> 4) == kCommandTag) {
        lsb_first = false;
    } else {
        u8 reversed = 0;
        for (int i = 0; i < 8; ++i)
            reversed = static_cast<u8>(reversed | (((command >> i) & 1) << (7 - i)));
        command = reversed;
        lsb_first = true;
    }
    // Bits 1-3 select the register, and bit 0 asks for a read.
    reg = (command >> 1) & 7;
    byte_index = 0;
    bit_count = 0;
    // Cleared so that a write starts from zero bits and the unused bytes of a read are 0.
    buffer.fill(0);
    byte_count = kRegisterBytes[reg];
    // Addressing the reset register, whether to read or write, clears status and the offset at
    // once.
    if (reg == kRegReset) {
        status = 0;
        offset = 0;
    }
    const bool read = (command & 1) != 0;
    if (read) {
        const bool mode_24h = (status & kStatus24h) != 0;
        if (reg == kRegStatus) {
            buffer[0] = status;
        } else if (reg == kRegDateTime || reg == kRegTime) {
            // A read takes its snapshot when the command is decoded, so all its bytes describe the
            // same moment.
            const DateTime t = now();
            if (reg == kRegDateTime) {
                // Only the year's last two digits are reported; the fix-up keeps negative years in
                // 0-99.
                s32 year = t.year % 100;
                if (year < 0) year += 100;
                buffer = {bcd(static_cast<u32>(year)),
                          bcd(t.month),
                          bcd(t.day),
                          static_cast<u8>(t.weekday & 7),
                          encode_hour(t.hour, mode_24h),
                          bcd(t.minute),
                          bcd(t.second)};
                if (trace) {
                    fmt::print(stderr, "rtc: report {:04}-{:02}-{:02} {:02}:{:02}:{:02} (dow {})\n",
                               t.year, t.month, t.day, t.hour, t.minute, t.second, t.weekday);
                }
            } else {
                buffer[0] = encode_hour(t.hour, mode_24h);
                buffer[1] = bcd(t.minute);
                buffer[2] = bcd(t.second);
            }
        }
        phase = Phase::Read;
    } else {
        phase = Phase::Write;
    }
    if (trace) {
        fmt::print(stderr, "rtc: cmd reg={} {} len={} {}\n", reg, read ? "read" : "write",
                   byte_count, lsb_first ? "lsb" : "msb");
    }
}

void Rtc::apply_written_register() {
    const bool mode_24h = (status & kStatus24h) != 0;
    // Minutes and seconds are capped at 59 after BCD decoding, whatever the game wrote.
    const auto minute_second = [](u8 b) { return std::min<u8>(from_bcd(b), 59); };
    switch (reg) {
        case kRegStatus:
            status = buffer[0];
            return;
        case kRegDateTime: {
            DateTime t;
            // Valid BCD years map to 2000-2099. Month and day are each clamped but not checked
            // against each other.
            t.year = 2000 + from_bcd(buffer[0]);
            t.month = std::clamp<u8>(from_bcd(buffer[1]), 1, 12);
            t.day = std::clamp<u8>(from_bcd(buffer[2]), 1, 31);
            t.weekday = buffer[3] & 7;
            t.hour = decode_hour(buffer[4], mode_24h);
            t.minute = minute_second(buffer[5]);
            t.second = minute_second(buffer[6]);
            set_clock(t);
            return;
        }
        case kRegTime: {
            // A time-only write keeps the current date from now() and replaces only the hour,
            // minute and second.
            DateTime t = now();
            t.hour = decode_hour(buffer[0], mode_24h);
            t.minute = minute_second(buffer[1]);
            t.second = minute_second(buffer[2]);
            set_clock(t);
            return;
        }
        default:
            return;
    }
}

u8 Rtc::gpio_read(u32 port) const {
    if (!read_enable) return 0;
    switch (port) {
        case kPortData: {
            // SIO reads back the game's own pin while the direction makes it an output, and the
            // clock's data bit otherwise. The other pins show only where they are outputs.
            const u8 sio = (direction & kPinSio) ? (pins & kPinSio) : (sio_out ? kPinSio : u8{0});
            return static_cast<u8>(sio | (pins & direction & (kPinMask & ~kPinSio)));
        }
        case kPortDirection:
            return direction;
        case kPortControl:
            // This is reached only with reads enabled, so it reads as 1.
            return 1;
        default:
            return 0;
    }
}

DateTime Rtc::now() const {
    // With an epoch the base is the same on every call, so the reported time stays fixed at epoch
    // plus offset. Without one it follows the host's local time.
    const DateTime base = base_time(epoch);
    if (offset == 0) return base;
    return civil_from_unix(add_wrapping(unix_from_civil(base), offset));
}

void Rtc::set_clock(const DateTime& when) {
    const DateTime base = base_time(epoch);
    // Only the difference from the base is stored, so a clock on local time keeps running on from
    // the time the game set.
    offset = unix_from_civil(when) - unix_from_civil(base);
    if (trace) {
        fmt::print(stderr, "rtc: clock set to {:04}-{:02}-{:02} {:02}:{:02}:{:02} (offset {}s)\n",
                   when.year, when.month, when.day, when.hour, when.minute, when.second, offset);
    }
}

}  // namespace zolvak::core
