#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "core/machine.hpp"
#include "core/rtc.hpp"
#include "scoped_env.hpp"
#include "support/fixtures.hpp"

namespace zolvak::core {
namespace {

using zolvak::testing::read_rom;

using testing::ScopedEnv;

}  // namespace

// gtest finds this overload by argument-dependent lookup, so it sits in DateTime's namespace
// outside the anonymous one. The int() casts print the small fields as numbers rather than
// characters.
void PrintTo(const DateTime& t, std::ostream* os) {
    *os << t.year << '-' << int(t.month) << '-' << int(t.day) << " dow " << int(t.weekday) << ' '
        << int(t.hour) << ':' << int(t.minute) << ':' << int(t.second);
}

namespace {

// ---- switches and calendar ------------------------------------------------

TEST(RtcEpoch, ParsesTrimmedSignedDecimal) {
    // Surrounding whitespace, including Unicode spaces, is trimmed, and one optional sign may
    // precede the decimal digits. Anything else, broken UTF-8, or a value outside s64 gives
    // nullopt; INT64_MIN and INT64_MAX parse exactly, and one past either fails.
    const std::vector<std::pair<std::string, std::optional<s64>>> cases{
        {"0", 0},
        {" 86400 ", 86400},
        {"\t12\n", 12},
        {"\xC2\xA0"
         "7\xE2\x80\x83",
         7},  // no-break space, em space
        {"+5", 5},
        {"-5", -5},
        {"9223372036854775807", INT64_MAX},
        {"-9223372036854775808", INT64_MIN},
        {"9223372036854775808", std::nullopt},
        {"-9223372036854775809", std::nullopt},
        {"-", std::nullopt},
        {"+", std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"1e9", std::nullopt},
        {"1 2", std::nullopt},
        {"--5", std::nullopt},
        {"+-5", std::nullopt},
        {"++5", std::nullopt},
        {"-+5", std::nullopt},
        {"0x10", std::nullopt},
        {"\xFF"
         "7",
         std::nullopt},           // not UTF-8
        {"7\xC2", std::nullopt},  // cut UTF-8 sequence
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(parse_rtc_epoch(text), expected) << '"' << text << '"';
    }
}

// Each row is checked both ways; the fourth field is the weekday, with 1970-01-01 a Thursday, 4.
// 4107542400 - 4102444800 = 5097600 s = 59 days (31 for January, 28 for February), so 2100-03-01
// follows February 28.
TEST(RtcCalendar, CivilFromUnixAndBack) {
    struct Case {
        s64 seconds;
        DateTime when;
    };
    const Case cases[] = {
        {0, {1970, 1, 1, 4, 0, 0, 0}},
        {86399, {1970, 1, 1, 4, 23, 59, 59}},
        {-1, {1969, 12, 31, 3, 23, 59, 59}},
        {951782400, {2000, 2, 29, 2, 0, 0, 0}},
        {1052216430, {2003, 5, 6, 2, 10, 20, 30}},
        {4102444800, {2100, 1, 1, 5, 0, 0, 0}},
        {4107542400, {2100, 3, 1, 1, 0, 0, 0}},  // 2100 is not a leap year
        {-62135596800, {1, 1, 1, 1, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(civil_from_unix(c.seconds), c.when) << c.seconds;
        EXPECT_EQ(unix_from_civil(c.when), c.seconds) << c.seconds;
    }
    // Extreme instants must not overflow.
    (void)civil_from_unix(INT64_MIN);
    (void)civil_from_unix(INT64_MAX);
}

// The identifier at 0x1F8 ends at 0x200, so the first 0x1FF bytes are one byte short and the image
// gets no clock.
TEST(RtcSwitches, AppliedAtConstruction) {
    std::vector<u8> image(0x200, 0);
    const std::string id = "SIIRTC_V";
    std::copy(id.begin(), id.end(), image.begin() + 0x1F8);
    EXPECT_TRUE(detect_rtc(image));
    EXPECT_FALSE(detect_rtc(std::span<const u8>(image).first(0x1FF)));
    // The clock is a property of the image and the switches alone: the
    // environment of the process no longer reaches it.
    ScopedEnv off("ZOLVAK_RTC_OFF", "");
    EXPECT_TRUE(detect_rtc(image));
    EXPECT_TRUE(make_rtc(image, RtcSwitches{}).has_value());
    RtcSwitches off_switch;
    off_switch.off = true;
    // The off switch wins over detection, and a truncated image gets no clock even with default
    // switches.
    EXPECT_FALSE(make_rtc(image, off_switch).has_value());
    EXPECT_FALSE(make_rtc(std::span<const u8>(image).first(0x1FF), RtcSwitches{}).has_value());

    // Epoch and trace are copied into the Rtc; the defaults leave epoch unset and trace off.
    RtcSwitches fixed_switches;
    fixed_switches.epoch = -42;
    fixed_switches.trace = true;
    const std::optional<Rtc> fixed = make_rtc(image, fixed_switches);
    ASSERT_TRUE(fixed.has_value());
    EXPECT_EQ(fixed->epoch, -42);
    EXPECT_TRUE(fixed->trace);
    const std::optional<Rtc> plain = make_rtc(image, RtcSwitches{});
    ASSERT_TRUE(plain.has_value());
    EXPECT_FALSE(plain->epoch.has_value());
    EXPECT_FALSE(plain->trace);
}

// ---- serial sessions through the port -------------------------------------

constexpr u8 kSck = 1, kSio = 2, kCs = 4;

// Bit i moves to bit 7 - i; for example, 0x03 becomes 0xC0.
u8 reverse(u8 v) {
    u8 r = 0;
    for (int i = 0; i < 8; ++i) r = static_cast<u8>(r | (((v >> i) & 1) << (7 - i)));
    return r;
}

// Drives the port as a game does: CS up with SCK high, then per bit SCK low
// with the data bit and SCK high again; the chip's output bit is read after
// each rising edge.
class Port {
public:
    // Sets control to 1 first; ReadsFollowControlAndDirection shows that port reads give 0 until
    // control is set.
    explicit Port(Rtc& rtc) : rtc_(rtc) { rtc_.gpio_write(Rtc::kPortControl, 1); }

    void begin() {
        // Direction 0x07 makes all three pins outputs. SCK goes high with CS low, then CS rises
        // while SCK stays high, which starts a session.
        rtc_.gpio_write(Rtc::kPortDirection, 0x07);
        pins(kSck);
        pins(kSck | kCs);
    }
    // Drops CS while SCK stays high, which ends the transfer.
    void end() { pins(kSck); }
    // Each data bit is set while SCK is low and is taken on the rising edge.
    void send_bit(bool bit) {
        const u8 s = bit ? kSio : 0;
        pins(kCs | s);
        pins(kCs | kSck | s);
    }
    void send_byte(u8 byte, bool lsb_first) {
        for (int i = 0; i < 8; ++i) send_bit((byte >> (lsb_first ? i : 7 - i)) & 1);
    }
    u8 receive_byte(bool lsb_first) {
        // Direction 0x05 leaves SIO to the chip. The chip's bit is read from bit 1 of the data
        // register after each rising edge.
        rtc_.gpio_write(Rtc::kPortDirection, 0x05);
        u8 byte = 0;
        for (int i = 0; i < 8; ++i) {
            pins(kCs);
            pins(kCs | kSck);
            const u8 bit = (rtc_.gpio_read(Rtc::kPortData) >> 1) & 1;
            byte = static_cast<u8>(byte | (bit << (lsb_first ? i : 7 - i)));
        }
        return byte;
    }

    // One whole transfer. `command` is the byte as the chip sees it once
    // put in order (0x6N); `lsb_first` sends it and the data bit-reversed.
    std::vector<u8> read(u8 command, std::size_t count, bool lsb_first = false) {
        begin();
        send_byte(command, lsb_first);
        std::vector<u8> out;
        for (std::size_t i = 0; i < count; ++i) out.push_back(receive_byte(lsb_first));
        end();
        return out;
    }
    void write(u8 command, const std::vector<u8>& bytes, bool lsb_first = false) {
        begin();
        send_byte(command, lsb_first);
        for (const u8 b : bytes) send_byte(b, lsb_first);
        end();
    }

    // Writes the whole pin byte: kSck, kSio and kCs are bits 0, 1 and 2.
    void pins(u8 v) { rtc_.gpio_write(Rtc::kPortData, v); }

private:
    Rtc& rtc_;
};

// The low bit of a command selects read (1) or write (0), and bits 1-3 hold the register; the
// trace lines show 0x65 as register 2 read and 0x62 as register 1 write.
constexpr u8 kReadStatus = 0x63, kWriteStatus = 0x62;
constexpr u8 kReadDateTime = 0x65, kWriteDateTime = 0x64;
constexpr u8 kReadTime = 0x67, kWriteTime = 0x66;
constexpr u8 kReset = 0x60;

// A default Rtc with only epoch set, so now() is that fixed instant plus any offset that has been
// written.
Rtc fixed_clock(s64 epoch) {
    Rtc rtc;
    rtc.epoch = epoch;
    return rtc;
}

// With status 0, hours read in 12-hour form, so midnight reads 0x12; after status 0x40 the same
// hour reads 0x00. The year byte 0x70 is BCD for 1970, and the weekday 4 is Thursday.
TEST(RtcSession, EpochZeroReadsThursdayMidnight) {
    Rtc rtc = fixed_clock(0);
    Port port(rtc);
    EXPECT_EQ(port.read(kReadDateTime, 7), (std::vector<u8>{0x70, 0x01, 0x01, 4, 0x12, 0, 0}));
    port.write(kWriteStatus, {0x40});
    EXPECT_EQ(port.read(kReadStatus, 1), std::vector<u8>{0x40});
    EXPECT_EQ(port.read(kReadDateTime, 7), (std::vector<u8>{0x70, 0x01, 0x01, 4, 0x00, 0, 0}));
}

TEST(RtcSession, HourBytesInBothModes) {
    struct Case {
        s64 epoch;
        u8 status;
        std::vector<u8> time;
    };
    // Hours are BCD with bit 7 set from noon on. 15:07:09 reads 0x95 (0x80 | 0x15) with status
    // 0x40 and 0x83 (3 PM) with status 0; 12:00 reads 0x92 in both modes, and 11:00 in 12-hour
    // mode reads plain 0x11.
    const Case cases[] = {
        {15 * 3600 + 7 * 60 + 9, 0x40, {0x95, 0x07, 0x09}},
        {15 * 3600 + 7 * 60 + 9, 0x00, {0x83, 0x07, 0x09}},
        {12 * 3600, 0x00, {0x92, 0x00, 0x00}},
        {12 * 3600, 0x40, {0x92, 0x00, 0x00}},
        {23 * 3600 + 59 * 60 + 59, 0x40, {0xA3, 0x59, 0x59}},
        {11 * 3600, 0x00, {0x11, 0x00, 0x00}},
        {-1, 0x40, {0xA3, 0x59, 0x59}},  // 1969-12-31
    };
    for (const Case& c : cases) {
        Rtc rtc = fixed_clock(c.epoch);
        Port port(rtc);
        port.write(kWriteStatus, {c.status});
        EXPECT_EQ(port.read(kReadTime, 3), c.time) << c.epoch << " status " << int(c.status);
    }
    Rtc rtc = fixed_clock(-1);
    // The year byte keeps only the year's last two digits in BCD, so 1969 reads 0x69.
    EXPECT_EQ(Port(rtc).read(kReadDateTime, 1), std::vector<u8>{0x69});  // year 1969
}

// The chip takes the bit order from how the command byte arrives and records it in lsb_first; the
// data then follows in that same order.
TEST(RtcSession, CommandAcceptedInEitherBitOrder) {
    Rtc rtc = fixed_clock(1052216430);  // 2003-05-06 10:20:30, a Tuesday
    rtc.status = 0x40;
    Port port(rtc);
    const std::vector<u8> expected{0x03, 0x05, 0x06, 2, 0x10, 0x20, 0x30};
    EXPECT_EQ(port.read(kReadDateTime, 7, /*lsb_first=*/false), expected);
    EXPECT_FALSE(rtc.lsb_first);
    EXPECT_EQ(port.read(kReadDateTime, 7, /*lsb_first=*/true), expected);
    EXPECT_TRUE(rtc.lsb_first);
    // The LSB-first session must really move the data bit 0 first: reading it
    // MSB first gives the mirrored bytes.
    port.begin();
    port.send_byte(kReadDateTime, true);
    EXPECT_EQ(port.receive_byte(false), reverse(0x03));
    port.end();
}

// Writing a date stores an offset from the fixed epoch. Because the fixed clock does not advance,
// repeated reads return exactly the written time.
TEST(RtcSession, WrittenDateTimeHoldsOnAFixedEpoch) {
    Rtc rtc = fixed_clock(1'700'000'000);
    Port port(rtc);
    port.write(kWriteStatus, {0x40});
    port.write(kWriteDateTime, {0x03, 0x05, 0x06, 2, 0x10, 0x20, 0x30});
    EXPECT_EQ(rtc.now(), (DateTime{2003, 5, 6, 2, 10, 20, 30}));
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(port.read(kReadDateTime, 7),
                  (std::vector<u8>{0x03, 0x05, 0x06, 2, 0x10, 0x20, 0x30}));
    }
    // The time register keeps the date.
    port.write(kWriteTime, {0x23, 0x45, 0x01});
    EXPECT_EQ(rtc.now(), (DateTime{2003, 5, 6, 2, 23, 45, 1}));
    // Register 0 resets status and offset, with either direction bit.
    port.write(kReset, {});
    EXPECT_EQ(rtc.offset, 0);
    EXPECT_EQ(rtc.status, 0);
    port.write(kWriteStatus, {0x40});
    port.write(kWriteTime, {0x01, 0x00, 0x00});
    // A count of 0 sends only the command byte for register 0 read, and that alone resets.
    port.read(0x61, 0);
    EXPECT_EQ(rtc.offset, 0);
    EXPECT_EQ(rtc.now(), civil_from_unix(1'700'000'000));
}

// Out-of-range fields are clamped: month and day 0 become 1, month 0x13 becomes 12, day 0x32
// becomes 31, hour 0x25 becomes 23, and minute 0x60 and second 0x99 become 59. The written weekday
// is ignored and recomputed, so 2099-01-01 gets 4, not 7. In 12-hour mode 0x12 is midnight, and
// bit 7 adds twelve hours.
TEST(RtcSession, WrittenFieldsAreClamped) {
    struct Case {
        u8 status;
        std::vector<u8> bytes;
        DateTime expected;
    };
    const Case cases[] = {
        {0x40, {0x99, 0x00, 0x00, 7, 0x00, 0x00, 0x00}, {2099, 1, 1, 4, 0, 0, 0}},
        {0x40, {0x00, 0x13, 0x32, 0, 0x25, 0x60, 0x99}, {2000, 12, 31, 0, 23, 59, 59}},
        {0x00, {0x00, 0x01, 0x01, 0, 0x12, 0x00, 0x00}, {2000, 1, 1, 6, 0, 0, 0}},   // 12 AM
        {0x00, {0x00, 0x01, 0x01, 0, 0x92, 0x00, 0x00}, {2000, 1, 1, 6, 12, 0, 0}},  // 12 PM
        {0x00, {0x00, 0x01, 0x01, 0, 0x91, 0x00, 0x00}, {2000, 1, 1, 6, 23, 0, 0}},
        {0x00, {0x00, 0x01, 0x01, 0, 0x3F, 0x00, 0x00}, {2000, 1, 1, 6, 9, 0, 0}},  // 45 mod 12
    };
    for (const Case& c : cases) {
        Rtc rtc = fixed_clock(0);
        Port port(rtc);
        port.write(kWriteStatus, {c.status});
        port.write(kWriteDateTime, c.bytes);
        EXPECT_EQ(rtc.now(), c.expected) << int(c.bytes[1]) << " " << int(c.bytes[4]);
    }
}

TEST(RtcSession, BrokenAndOverlongTransfers) {
    Rtc rtc = fixed_clock(0);
    Port port(rtc);
    // CS falls in the middle of the status byte: the transfer is abandoned.
    port.begin();
    port.send_byte(kWriteStatus, false);
    // Only four bits of the status byte arrive before CS drops.
    for (int i = 0; i < 4; ++i) port.send_bit(true);
    port.end();
    EXPECT_EQ(rtc.phase, Rtc::Phase::Idle);
    EXPECT_EQ(rtc.status, 0);
    // Clocking beyond the byte count changes nothing more.
    port.write(kWriteStatus, {0x40, 0xFF, 0x00});
    EXPECT_EQ(rtc.status, 0x40);
    port.write(kWriteStatus, {0x00});
    port.begin();
    port.send_byte(kReadStatus, false);
    EXPECT_EQ(port.receive_byte(false), 0x00);
    const bool out = rtc.sio_out;
    // Sixteen bits sent after the one status byte, each the opposite of the chip's output, leave
    // that output unchanged.
    for (int i = 0; i < 16; ++i) port.send_bit(!out);
    EXPECT_EQ(rtc.sio_out, out);
    port.end();
    // A fresh CS rise starts with a new command byte.
    EXPECT_EQ(port.read(kReadDateTime, 7), (std::vector<u8>{0x70, 0x01, 0x01, 4, 0x12, 0, 0}));
}

TEST(RtcPort, ReadsFollowControlAndDirection) {
    Rtc rtc;
    rtc.pins = 0x0F;
    rtc.direction = 0x05;
    rtc.sio_out = false;
    // Control is still 0, so every offset reads 0.
    for (u32 port = 0xC4; port <= 0xC9; ++port) EXPECT_EQ(rtc.gpio_read(port), 0) << port;
    rtc.gpio_write(Rtc::kPortControl, 0xFF);
    EXPECT_TRUE(rtc.readable());
    // In order: data shows the console-driven pins 0x0F & 0x05 = 0x05 with SIO from sio_out, 0;
    // direction reads back 0x05; control reads 1.
    const u8 expected[] = {0x05, 0, 0x05, 0, 1, 0};
    for (u32 port = 0xC4; port <= 0xC9; ++port) {
        EXPECT_EQ(rtc.gpio_read(port), expected[port - 0xC4]) << port;
    }
    rtc.sio_out = true;
    // sio_out now adds bit 1: 0x05 | 0x02 = 0x07.
    EXPECT_EQ(rtc.gpio_read(Rtc::kPortData), 0x07);
    rtc.gpio_write(Rtc::kPortDirection, 0xF7);  // console drives SIO: the pin shows
    rtc.pins = 0x0D;
    EXPECT_EQ(rtc.direction_byte(), 0x07);
    // With SIO an output the pin itself shows, 0x0D & 0x07 = 0x05, and sio_out no longer matters.
    EXPECT_EQ(rtc.gpio_read(Rtc::kPortData), 0x05);
    // Bit 0 is clear in 0x02, so reading turns off again.
    rtc.gpio_write(Rtc::kPortControl, 0x02);
    EXPECT_EQ(rtc.gpio_read(Rtc::kPortControl), 0);
    // Odd offsets do nothing on write.
    rtc.gpio_write(0xC5, 0x07);
    rtc.gpio_write(0xC7, 0x00);
    rtc.gpio_write(0xC9, 0x01);
    EXPECT_EQ(rtc.pins, 0x0D);
    EXPECT_EQ(rtc.direction, 0x07);
    EXPECT_FALSE(rtc.read_enable);
}

// With trace on, each read of the date-time register prints a report line, each session prints a
// cmd line, and a written date prints the new offset. len is the register's size, so it is 7 even
// for the LSB session that read no bytes. 2003-05-06 10:20:30 is 1052216430 s after the fixed
// epoch 0.
TEST(RtcTrace, ExactLines) {
    Rtc rtc = fixed_clock(0);
    rtc.trace = true;
    Port port(rtc);
    ::testing::internal::CaptureStderr();
    port.read(kReadDateTime, 7);
    port.read(kReadDateTime, 0, /*lsb_first=*/true);
    port.write(kWriteStatus, {0x40});
    port.write(kWriteDateTime, {0x03, 0x05, 0x06, 2, 0x10, 0x20, 0x30});
    const std::string text = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(text,
              "rtc: report 1970-01-01 00:00:00 (dow 4)\n"
              "rtc: cmd reg=2 read len=7 msb\n"
              "rtc: report 1970-01-01 00:00:00 (dow 4)\n"
              "rtc: cmd reg=2 read len=7 lsb\n"
              "rtc: cmd reg=1 write len=1 msb\n"
              "rtc: cmd reg=2 write len=7 msb\n"
              "rtc: clock set to 2003-05-06 10:20:30 (offset 1052216430s)\n");
}

// With no epoch set, the base is host local time and set_clock stores an offset from it. now()
// then returns the set instant plus the time that has passed, allowed to be 0 to 5 seconds.
TEST(RtcClock, HostBaseFollowsOffset) {
    Rtc rtc;  // host local time as base
    rtc.set_clock(DateTime{2030, 6, 15, 6, 8, 0, 0});
    const DateTime now = rtc.now();
    // The set instant plus the (short) time the test took.
    const s64 drift = unix_from_civil(now) - unix_from_civil(DateTime{2030, 6, 15, 6, 8, 0, 0});
    EXPECT_GE(drift, 0);
    EXPECT_LE(drift, 5);
}

// ---- the clock seen by guest code through the bus -------------------------

TEST(RtcMachine, GuestReadsDateAndTimeThroughThePort) {
    // The fixture leaves the seven date-time bytes at the start of IWRAM and writes 0xAA at offset
    // 0x10 when done. The loop stops at that marker or after 200000 steps.
    Switches switches;
    switches.rtc.epoch = 1052216430;  // 2003-05-06 10:20:30, Tuesday
    auto machine = Machine::create(read_rom("rtc_port"), {}, {}, switches);
    ASSERT_TRUE(machine->bus.rtc.has_value());
    for (int i = 0; i < 200000 && machine->bus.iwram[0x10] != 0xAA; ++i) machine->step();
    ASSERT_EQ(machine->bus.iwram[0x10], 0xAA) << "fixture did not finish";
    const std::vector<u8> got(machine->bus.iwram.begin(), machine->bus.iwram.begin() + 7);
    EXPECT_EQ(got, (std::vector<u8>{0x03, 0x05, 0x06, 2, 0x10, 0x20, 0x30}));
    // The hour byte 0x10 is read in the 24-hour mode that the fixture set through status.
    EXPECT_EQ(machine->bus.rtc->status, 0x40);
    // The port hides the image bytes beneath it.
    for (u32 a = 0x080000C4; a <= 0x080000C9; ++a) {
        // Cartridge offsets 0xC4 to 0xC9 read from the clock's port.
        EXPECT_EQ(machine->bus.read8(a), machine->bus.rtc->gpio_read(a & 0xFF)) << std::hex << a;
    }
}

TEST(RtcMachine, SwitchedOffShowsImageBytes) {
    Switches switches;
    switches.rtc.off = true;
    auto machine = Machine::create(read_rom("rtc_port"), {}, {}, switches);
    // With the switch off there is no clock, and the same six addresses read straight from the
    // image.
    EXPECT_FALSE(machine->bus.rtc.has_value());
    for (u32 a = 0x080000C4; a <= 0x080000C9; ++a) {
        EXPECT_EQ(machine->bus.read8(a), machine->bus.rom[a & 0xFF]) << std::hex << a;
    }
}

}  // namespace
}  // namespace zolvak::core
