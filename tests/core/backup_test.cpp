/*
 * Tests cartridge backup memory at three levels: picking the backup kind from ID strings in a
 * cartridge image, the Flash and EEPROM devices driven directly, and the bus that exposes the
 * chosen device's bytes for saving and loading. Flash cases seed every cell with the low byte of
 * index × 7, feed `write(offset, value)` pairs built from unlock helpers, then check absolute
 * cells, guest reads through the current bank and the final bank. EEPROM tests load `pattern()`,
 * send bit streams one bit per call as DMA would, and read the 68-bit answer back with `read_bit`.
 * Bus tests create a whole `Machine` from an image holding chosen IDs.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/backup.hpp"
#include "core/machine.hpp"
#include "support/fixtures.hpp"

namespace zolvak::core {
namespace {

using zolvak::testing::image_with_ids;

// ---- kind detection -------------------------------------------------------

struct DetectCase {
    std::vector<std::string> ids;  // placed one after another in the image
    BackupKind expected;
};

// The cases expect FLASH1M_V over FLASH512_V, any flash ID over EEPROM_V or SRAM_V, and EEPROM_V
// over SRAM_V. SRAM_F_V also counts as SRAM, while IDs cut short before "_V" or written in lower
// case give None.
TEST(BackupDetect, IdStringOrderDecides) {
    const std::vector<DetectCase> cases{
        {{}, BackupKind::None},
        {{"SRAM_F_V"}, BackupKind::Sram},
        {{"SRAM_V"}, BackupKind::Sram},
        {{"SRAM_V", "FLASH_V"}, BackupKind::Flash64},
        {{"EEPROM_V", "FLASH_V"}, BackupKind::Flash64},
        {{"FLASH512_V"}, BackupKind::Flash64},
        {{"FLASH512_V", "FLASH1M_V"}, BackupKind::Flash128},
        {{"EEPROM_V", "SRAM_V"}, BackupKind::Eeprom},
        {{"SRAM_", "EEPROM", "FLASH1M", "FLASH_"}, BackupKind::None},  // truncated ids
        {{"flash_v", "sram_v"}, BackupKind::None},                     // case matters
    };
    for (const DetectCase& c : cases) {
        // Only the first ID is printed on failure; an empty list prints nothing after "ids[0]=".
        EXPECT_EQ(detect_backup_kind(image_with_ids(c.ids)), c.expected)
            << "ids[0]=" << (c.ids.empty() ? "" : c.ids[0]);
    }
}

// An image that is nothing but the ID, with no trailing zero, is still detected. Dropping its last
// byte leaves "EEPROM_", which is not; an empty image gives None.
TEST(BackupDetect, IdAtImageEdgesAndShortImages) {
    const std::string id = "EEPROM_V";
    const std::vector<u8> exact(id.begin(), id.end());
    EXPECT_EQ(detect_backup_kind(exact), BackupKind::Eeprom);
    const std::vector<u8> short_by_one(id.begin(), id.end() - 1);
    EXPECT_EQ(detect_backup_kind(short_by_one), BackupKind::None);
    EXPECT_EQ(detect_backup_kind({}), BackupKind::None);
}

// ---- Flash command sequences ---------------------------------------------

using Write = std::pair<u16, u8>;
using Cell = std::pair<u32, u8>;  // absolute cell index across both banks

// The three-write unlock that precedes every Flash command: 0xAA at 0x5555, 0x55 at 0x2AAA, then
// the command byte at 0x5555. Every helper below starts with it.
std::vector<Write> command(u8 cmd) {
    return {{0x5555, 0xAA}, {0x2AAA, 0x55}, {0x5555, cmd}};
}

// `a` is taken by value, so chains such as `command(0x80) + ... + ...` append into a copy. `b`'s
// writes follow `a`'s in order.
std::vector<Write> operator+(std::vector<Write> a, const std::vector<Write>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Command 0xA0 followed by one data write. The cases expect the cell to become old AND new, never
// to gain set bits.
std::vector<Write> program(u16 offset, u8 value) {
    return command(0xA0) + std::vector<Write>{{offset, value}};
}
// Command 0xB0, then the bank number written at offset 0. The cases show only bit 0 is used, only
// on the 128K part, and only at offset 0.
std::vector<Write> select_bank(u8 bank) {
    return command(0xB0) + std::vector<Write>{{0, bank}};
}
// Second unlock after the 0x80 setup, then 0x30 at any address in the sector. For 0x3ABC the whole
// 0x3000–0x3FFF block becomes 0xFF.
std::vector<Write> erase_sector(u16 offset) {
    return command(0x80) + std::vector<Write>{{0x5555, 0xAA}, {0x2AAA, 0x55}, {offset, 0x30}};
}
// Same as the sector erase, but 0x10 at 0x5555; on the 128K part both banks are erased.
std::vector<Write> erase_chip() {
    return command(0x80) + std::vector<Write>{{0x5555, 0xAA}, {0x2AAA, 0x55}, {0x5555, 0x10}};
}

// `cells` indexes the whole array, with bank 1 starting at 0x10000. `reads` go through `read()` in
// whatever bank the writes left selected.
struct FlashCase {
    const char* name;
    bool is_128k;
    std::vector<Write> writes;
    std::vector<Cell> cells;                // expected cell values afterwards
    std::vector<std::pair<u16, u8>> reads;  // expected guest reads afterwards
    u64 bank;
};

class FlashSequence : public ::testing::TestWithParam<FlashCase> {};

// Every case, including those left in ID mode, expects the command state machine back at Ready
// after its last write.
TEST_P(FlashSequence, LeavesExpectedCells) {
    const FlashCase& c = GetParam();
    Flash flash(c.is_128k);
    // The 64K part holds 0x10000 bytes and the 128K part twice that, so bank 1 is
    // `data[0x10000..]`.
    ASSERT_EQ(flash.data.size(), c.is_128k ? 0x20000u : 0x10000u);
    // Known contents so that erases and AND-programming show.
    for (std::size_t i = 0; i < flash.data.size(); ++i) flash.data[i] = static_cast<u8>(i * 7);
    // Offsets are 16-bit window offsets, applied in order; their meaning depends on the bank
    // selected so far.
    for (const auto& [offset, value] : c.writes) flash.write(offset, value);
    for (const auto& [index, value] : c.cells) {
        ASSERT_LT(index, flash.data.size());
        EXPECT_EQ(flash.data[index], value) << "cell " << std::hex << index;
    }
    for (const auto& [offset, value] : c.reads) {
        EXPECT_EQ(flash.read(offset), value) << "read " << std::hex << offset;
    }
    EXPECT_EQ(flash.bank, c.bank);
    EXPECT_EQ(flash.state, FlashState::Ready);
}

// Must match the seeding loop above. Example: 0x1234 × 7 = 0x7F6C, so the cell holds 0x6C, and
// programming 0x0F leaves 0x0C.
u8 initial(u32 index) {
    return static_cast<u8>(index * 7);
}

// A second program of 0xF0 over 0x0C gives 0x00. ID mode reads 0xC2 at offset 0, then 0x1C (64K)
// or 0x09 (128K) at offset 1, and 0xFF elsewhere; command 0xF0 leaves it. In the interrupted case
// the repeated 0xAA does not restart the unlock, so the later 0xA0 and data write program nothing.
// Unknown bytes 0xC0, 0xD0, 0xE0 and 0x12 abort, as do a command at 0x5554 or a broken second
// unlock.
const FlashCase kFlashCases[] = {
    {"program_ands_old_value",
     false,
     program(0x1234, 0x0F),
     {{0x1234, static_cast<u8>(initial(0x1234) & 0x0F)}, {0x1235, initial(0x1235)}},
     {},
     0},
    {"second_program_clears_more",
     false,
     program(0x1234, 0x0F) + program(0x1234, 0xF0),
     {{0x1234, 0x00}},
     {},
     0},
    {"plain_write_in_ready_changes_nothing",
     false,
     {{0x0100, 0x00}, {0x5555, 0x00}},
     {{0x0100, initial(0x0100)}, {0x5555, initial(0x5555)}},
     {},
     0},
    {"erase_sector_bank0",
     false,
     erase_sector(0x3ABC),
     {{0x2FFF, initial(0x2FFF)},
      {0x3000, 0xFF},
      {0x3ABC, 0xFF},
      {0x3FFF, 0xFF},
      {0x4000, initial(0x4000)}},
     {},
     0},
    {"erase_sector_bank1_of_128k",
     true,
     select_bank(1) + erase_sector(0x3ABC),
     {{0x3000, initial(0x3000)},
      {0x12FFF, initial(0x12FFF)},
      {0x13000, 0xFF},
      {0x13FFF, 0xFF},
      {0x14000, initial(0x14000)}},
     {{0x3000, 0xFF}},
     1},
    {"erase_chip_both_banks",
     true,
     erase_chip(),
     {{0, 0xFF}, {0xFFFF, 0xFF}, {0x1FFFF, 0xFF}},
     {},
     0},
    {"id_mode_64k", false, command(0x90), {}, {{0, 0xC2}, {1, 0x1C}, {2, 0xFF}, {0xFFFF, 0xFF}}, 0},
    {"id_mode_128k", true, command(0x90), {}, {{0, 0xC2}, {1, 0x09}, {2, 0xFF}}, 0},
    {"id_mode_left",
     false,
     command(0x90) + command(0xF0),
     {},
     {{0, initial(0)}, {1, initial(1)}},
     0},
    {"bank_switch_128k",
     true,
     select_bank(1) + program(0x0010, 0x00),
     {{0x0010, initial(0x0010)}, {0x10010, 0x00}},
     {{0x0011, initial(0x10011)}},
     1},
    {"bank_switch_uses_bit0", true, select_bank(3), {}, {}, 1},
    {"bank_switch_back", true, select_bank(1) + select_bank(0), {}, {{5, initial(5)}}, 0},
    {"bank_switch_ignored_on_64k", false, select_bank(1), {}, {{5, initial(5)}}, 0},
    {"bank_switch_ignored_at_offset1", true, command(0xB0) + std::vector<Write>{{1, 1}}, {}, {}, 0},
    {"interrupted_sequence_resets",
     false,
     std::vector<Write>{{0x5555, 0xAA}, {0x5555, 0xAA}, {0x2AAA, 0x55}, {0x5555, 0xA0}, {0x40, 0}},
     {{0x40, initial(0x40)}},
     {},
     0},
    {"unknown_commands_abort",
     false,
     command(0xC0) + std::vector<Write>{{0x40, 0}} + command(0xD0) + command(0xE0) + command(0x12) +
         std::vector<Write>{{0x41, 0}},
     {{0x40, initial(0x40)}, {0x41, initial(0x41)}},
     {},
     0},
    {"command_at_wrong_address_aborts",
     false,
     std::vector<Write>{{0x5555, 0xAA}, {0x2AAA, 0x55}, {0x5554, 0xA0}, {0x40, 0}},
     {{0x40, initial(0x40)}},
     {},
     0},
    {"erase_broken_after_setup",
     false,
     command(0x80) + std::vector<Write>{{0x5555, 0xAA}, {0x2AAB, 0x55}, {0x3000, 0x30}},
     {{0x3000, initial(0x3000)}},
     {},
     0},
    {"chip_erase_needs_5555",
     false,
     command(0x80) + std::vector<Write>{{0x5555, 0xAA}, {0x2AAA, 0x55}, {0x5554, 0x10}},
     {{0x5554, initial(0x5554)}, {0, initial(0)}},
     {},
     0},
};

// Test names come from each case's `name`, so a failure names the sequence.
INSTANTIATE_TEST_SUITE_P(Cases, FlashSequence, ::testing::ValuesIn(kFlashCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ID mode stays on across a bank switch and a program, and the program still lands in bank 1 at
// 0x10020. Reads at offset 0 show the ID byte until 0xF0 is sent, and the bank stays 1 afterwards.
TEST(Flash, IdModeSurvivesOtherCommandsAndBankPersists) {
    Flash flash(true);
    for (const auto& [o, v] : command(0x90) + select_bank(1) + program(0x20, 0x12)) {
        flash.write(o, v);
    }
    EXPECT_EQ(flash.read(0), 0xC2);
    for (const auto& [o, v] : command(0xF0)) flash.write(o, v);
    EXPECT_EQ(flash.read(0x20), 0x12);  // programmed into bank 1 while in ID mode
    EXPECT_EQ(flash.data[0x10020], 0x12);
}

// ---- EEPROM serial protocol ----------------------------------------------

std::vector<u8> address_bits(u32 address, int width) {
    // Most significant bit first; the tests use widths 6 and 14.
    std::vector<u8> bits;
    for (int i = width - 1; i >= 0; --i) bits.push_back((address >> i) & 1);
    return bits;
}

// Bits 1, 1, the address and a closing 0: 9 bits at width 6, 17 at width 14.
std::vector<u8> read_request(u32 address, int width) {
    std::vector<u8> bits{1, 1};
    const auto a = address_bits(address, width);
    bits.insert(bits.end(), a.begin(), a.end());
    bits.push_back(0);
    return bits;
}

// Bits 1, 0, the address, 64 data bits (each byte high bit first) and a closing 0: 73 bits at
// width 6, 81 at width 14.
std::vector<u8> write_request(u32 address, int width, const std::array<u8, 8>& bytes) {
    std::vector<u8> bits{1, 0};
    const auto a = address_bits(address, width);
    bits.insert(bits.end(), a.begin(), a.end());
    for (const u8 byte : bytes) {
        for (int i = 7; i >= 0; --i) bits.push_back((byte >> i) & 1);
    }
    bits.push_back(0);
    return bits;
}

// Sends a stream the way DMA does: one halfword per bit, the bit in bit 0
// of the low byte (the other bits of the byte must not matter).
void send(Eeprom& eeprom, const std::vector<u8>& bits, bool decode = true) {
    // Bit 0 of 0xA4 is clear, so the OR leaves the stream bit there while setting unrelated bits.
    for (const u8 bit : bits) eeprom.push_bit(static_cast<u8>(0xA4 | bit));
    // With `decode` false the bits stay pending, for checking that `read_bit` decodes them itself.
    if (decode) eeprom.dma_write();
}

std::vector<u8> pattern() {
    std::vector<u8> data(kEepromSize);
    // Multiplying by 37 makes neighbouring blocks differ, so a read or write at the wrong block
    // shows.
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<u8>(i * 37 + 5);
    return data;
}

Eeprom patterned() {
    Eeprom eeprom;
    const auto data = pattern();
    std::copy(data.begin(), data.end(), eeprom.data.begin());
    return eeprom;
}

// The device's answer: four leading zeros, then the eight bytes of the block high bit first, 68
// bits in all.
std::vector<u8> expected_read_stream(const std::vector<u8>& data, u32 byte_address) {
    std::vector<u8> bits{0, 0, 0, 0};
    for (u32 i = 0; i < 8; ++i) {
        for (int b = 7; b >= 0; --b) bits.push_back((data[byte_address + i] >> b) & 1);
    }
    return bits;
}

struct EepromReadCase {
    u32 address;
    int width;
    // The block number times 8, after the device drops address bits above the low 10.
    u32 byte_address;
};

TEST(Eeprom, ReadRequestsOfBothWidths) {
    // 3 × 8 = 24 and 63 × 8 = 504. For 0x3FFF the low 10 bits give 0x3FF, × 8 = 0x1FF8; 0x3C05
    // keeps only 5, × 8 = 40.
    const EepromReadCase cases[] = {
        {3, 6, 24},       {0, 6, 0},        {63, 6, 504}, {0x3FFF, 14, 0x1FF8},
        {0x0005, 14, 40}, {0x3C05, 14, 40},  // only the low 10 address bits count
    };
    for (const EepromReadCase& c : cases) {
        Eeprom eeprom = patterned();
        send(eeprom, read_request(c.address, c.width));
        // The request length sets the `wide` flag: 17 bits means 14 address bits.
        EXPECT_EQ(eeprom.wide, c.width == 14);
        std::vector<u8> got;
        for (int i = 0; i < 68; ++i) got.push_back(static_cast<u8>(eeprom.read_bit()));
        EXPECT_EQ(got, expected_read_stream(pattern(), c.byte_address)) << c.address;
        // Once all 68 bits are out, reads return 1 and the mode goes back to Idle.
        EXPECT_EQ(eeprom.read_bit(), 1) << "69th bit: ready";
        EXPECT_EQ(eeprom.mode.tag, EepromMode::Tag::Idle);
    }
}

TEST(Eeprom, ReadDecodesPendingBitsWithoutDma) {
    Eeprom eeprom = patterned();
    send(eeprom, read_request(3, 6), /*decode=*/false);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(eeprom.read_bit(), 0);
    EXPECT_EQ(eeprom.read_bit(), (pattern()[24] >> 7) & 1);
}

// Thirty bits into one answer, a new request starts over with the four zeros at block 2 (byte 16).
TEST(Eeprom, NewReadRequestRestartsStream) {
    Eeprom eeprom = patterned();
    send(eeprom, read_request(1, 6));
    for (int i = 0; i < 30; ++i) eeprom.read_bit();
    send(eeprom, read_request(2, 6));
    std::vector<u8> got;
    for (int i = 0; i < 68; ++i) got.push_back(static_cast<u8>(eeprom.read_bit()));
    EXPECT_EQ(got, expected_read_stream(pattern(), 16));
}

// The whole array is compared, so a write touching any byte outside its 8-byte block fails. The
// readback uses the same request width.
TEST(Eeprom, WritesChangeExactlyTheirBlock) {
    const std::array<u8, 8> bytes{0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
    const EepromReadCase cases[] = {
        {5, 6, 40}, {0x3C05, 14, 40}, {63, 6, 504}, {0x3FFF, 14, 0x1FF8}};
    for (const EepromReadCase& c : cases) {
        Eeprom eeprom = patterned();
        send(eeprom, write_request(c.address, c.width, bytes));
        EXPECT_EQ(eeprom.wide, c.width == 14);
        std::vector<u8> expected = pattern();
        std::copy(bytes.begin(), bytes.end(), expected.begin() + c.byte_address);
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), eeprom.data.begin())) << c.address;
        EXPECT_EQ(eeprom.read_bit(), 1) << "ready at once after a write";
        // And it reads back.
        send(eeprom, read_request(c.address, c.width));
        std::vector<u8> got;
        for (int i = 0; i < 68; ++i) got.push_back(static_cast<u8>(eeprom.read_bit()));
        EXPECT_EQ(got, expected_read_stream(expected, c.byte_address));
    }
}

TEST(Eeprom, MalformedStreamsChangeNothing) {
    const std::array<u8, 8> zeros{};
    auto starts_with_zero = write_request(5, 6, zeros);
    starts_with_zero[0] = 0;
    auto read_bit_on_write_length = write_request(5, 6, zeros);
    read_bit_on_write_length[1] = 1;
    auto write_bit_on_read_length = read_request(5, 6);
    write_bit_on_read_length[1] = 0;
    std::vector<u8> overlong = write_request(5, 14, zeros);  // 81 bits
    overlong.push_back(0);                                   // 82nd: dropped with the rest
    std::vector<u8> overlong_then_one = overlong;
    overlong_then_one.push_back(1);  // starts a new 1-bit stream, too short

    // From the top: empty, one bit, a write whose first bit is 0, and the wrong second bit for the
    // length. Then all-ones streams of 10, 72 and 80 bits, one off the request lengths 9, 73 and
    // 81, and overlong writes. Each must leave data, mode, bit count and `wide` untouched.
    const std::vector<std::vector<u8>> streams{
        {},
        {1},
        starts_with_zero,
        std::vector<u8>(10, 1),
        read_bit_on_write_length,
        write_bit_on_read_length,
        overlong,
        overlong_then_one,
        std::vector<u8>(72, 1),
        std::vector<u8>(80, 1),
    };
    for (std::size_t i = 0; i < streams.size(); ++i) {
        Eeprom eeprom = patterned();
        send(eeprom, streams[i]);
        EXPECT_TRUE(std::equal(eeprom.data.begin(), eeprom.data.end(), pattern().begin()))
            << "stream " << i;
        EXPECT_EQ(eeprom.mode.tag, EepromMode::Tag::Idle) << "stream " << i;
        EXPECT_EQ(eeprom.bit_count, 0) << "stream " << i;
        EXPECT_FALSE(eeprom.wide) << "stream " << i;
    }
}

TEST(Eeprom, ReadingFromAnAddressOutsideTheArrayGivesOnes) {
    // Only a loaded state can carry such an address.
    Eeprom eeprom = patterned();
    // With an 8192-byte array, bytes 0x1FFC–0x1FFF are the last four. So 32 data bits follow the
    // four zeros, and every bit past the array reads 1.
    eeprom.mode = EepromMode{EepromMode::Tag::Reading, 0x1FFC, 0};
    std::vector<u8> got;
    for (int i = 0; i < 68; ++i) got.push_back(static_cast<u8>(eeprom.read_bit()));
    for (int i = 0; i < 4; ++i) EXPECT_EQ(got[i], 0);
    for (int i = 4 + 32; i < 68; ++i) EXPECT_EQ(got[i], 1) << i;
    // A position of 70 is past the 68-bit answer, so the read gives 1 and ends the transfer, even
    // with an address near the top of the u64 range.
    eeprom.mode = EepromMode{EepromMode::Tag::Reading, ~u64{0} - 3, 70};
    EXPECT_EQ(eeprom.read_bit(), 1);
    EXPECT_EQ(eeprom.mode.tag, EepromMode::Tag::Idle);
}

// ---- cartridge save contents through the bus ------------------------------

std::unique_ptr<Machine> machine_with(const std::vector<std::string>& ids) {
    // The machine's backup kind comes from the IDs placed in its image.
    return Machine::create(image_with_ids(ids));
}

// Each kind exposes its own array size, and a fresh array reads as all 0xFF; with no ID there are
// no bytes at all.
TEST(BackupBytes, ActiveMemoryByKind) {
    struct Case {
        std::vector<std::string> ids;
        std::size_t size;  // 0: no backup bytes
    };
    const Case cases[] = {
        {{}, 0},
        {{"SRAM_V"}, 0x10000},
        {{"FLASH_V"}, 0x10000},
        {{"FLASH1M_V"}, 0x20000},
        {{"EEPROM_V"}, 8192},
    };
    for (const Case& c : cases) {
        auto machine = machine_with(c.ids);
        const auto bytes = machine->bus.backup_bytes();
        if (c.size == 0) {
            EXPECT_FALSE(bytes.has_value());
            continue;
        }
        ASSERT_TRUE(bytes.has_value());
        EXPECT_EQ(bytes->size(), c.size);
        EXPECT_TRUE(std::all_of(bytes->begin(), bytes->end(), [](u8 b) { return b == 0xFF; }));
    }
}

// `load_backup` copies `min(save, memory)` bytes and leaves the rest at 0xFF. Example: a
// 200000-byte save into 64K Flash keeps the first 0x10000 bytes; 512 bytes into EEPROM leaves 7680
// bytes at 0xFF. The `i % 251` pattern does not repeat on power-of-two boundaries.
TEST(BackupBytes, LoadCopiesWhatFitsAndKeepsTheRest) {
    struct Case {
        std::vector<std::string> ids;
        std::size_t save_size;
        std::size_t memory_size;
    };
    const Case cases[] = {
        {{"SRAM_V"}, 100, 0x10000},     {{"SRAM_V"}, 0x10000, 0x10000},
        {{"FLASH_V"}, 200000, 0x10000}, {{"FLASH1M_V"}, 0x10001, 0x20000},
        {{"EEPROM_V"}, 512, 8192},      {{"EEPROM_V"}, 0x10000, 8192},
        {{"SRAM_V"}, 0, 0x10000},
    };
    for (const Case& c : cases) {
        auto machine = machine_with(c.ids);
        std::vector<u8> save(c.save_size);
        for (std::size_t i = 0; i < save.size(); ++i) save[i] = static_cast<u8>(i % 251);
        machine->bus.load_backup(save);
        const auto bytes = machine->bus.backup_bytes();
        ASSERT_TRUE(bytes.has_value());
        ASSERT_EQ(bytes->size(), c.memory_size);
        const std::size_t copied = std::min(c.save_size, c.memory_size);
        EXPECT_TRUE(std::equal(save.begin(), save.begin() + copied, bytes->begin()));
        EXPECT_TRUE(
            std::all_of(bytes->begin() + copied, bytes->end(), [](u8 b) { return b == 0xFF; }))
            << c.ids[0] << " " << c.save_size;
    }
    // Without backup memory nothing is written, SRAM included.
    auto none = machine_with({});
    // Without a backup kind the load is dropped, so the SRAM array keeps its 0xFF.
    none->bus.load_backup(std::vector<u8>(10, 0));
    EXPECT_EQ(none->bus.sram[0], 0xFF);
}

TEST(BackupBytes, GuestFlashWritesReachTheSave) {
    auto machine = machine_with({"FLASH1M_V"});
    Bus& bus = machine->bus;
    // Flash offsets are added to the 0x0E000000 window, so this selects bank 1 and programs window
    // offset 0x0123. That lands at absolute byte 0x10123 of the saved bytes.
    for (const auto& [o, v] : select_bank(1) + program(0x0123, 0x5A)) bus.write8(0x0E000000 + o, v);
    EXPECT_EQ(bus.read8(0x0E000123), 0x5A);
    EXPECT_EQ((*bus.backup_bytes())[0x10123], 0x5A);
    EXPECT_EQ(bus.sram[0x0123], 0xFF);  // the SRAM array is not what the window shows
}

}  // namespace
}  // namespace zolvak::core
