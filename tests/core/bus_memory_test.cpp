// Memory map, I/O register rules and machine construction.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/machine.hpp"
#include "core/trace.hpp"
#include "named_case.hpp"
#include "ppu/ppu.hpp"
#include "scoped_trace.hpp"

namespace zolvak::core {
namespace {

// An image of `size` bytes whose byte i is i & 0xFF, with `id` (a backup or
// clock library string) at offset 0x200 when given.
std::vector<u8> image_of(std::size_t size, std::string_view id = {}) {
    std::vector<u8> image(size);
    for (std::size_t i = 0; i < size; ++i) image[i] = static_cast<u8>(i);
    std::copy(id.begin(), id.end(), image.begin() + 0x200);
    return image;
}

std::unique_ptr<Machine> machine_of(std::size_t size = 0x1000, std::string_view id = {}) {
    return Machine::create(image_of(size, id));
}

// ---- construction -----------------------------------------------------------

TEST(MachineCreate, SoftwareBiosStartsInSystemModeAtTheCartridge) {
    auto m = machine_of();
    EXPECT_EQ(m->cpu.regs[15], 0x08000000u);
    EXPECT_EQ(m->cpu.regs[13], 0x03007F00u);
    EXPECT_EQ(m->cpu.cpsr, 0x1Fu);
    EXPECT_EQ(m->cpu.banked_sp[kBankIrq], 0x03007FA0u);
    EXPECT_EQ(m->cpu.banked_sp[kBankSupervisor], 0x03007FE0u);
    EXPECT_FALSE(m->bus.real_bios);
    EXPECT_EQ(m->bus.bios_latch, 0xE129F000u);
    EXPECT_EQ(m->bus.read16(0x04000130), 0x03FF);  // KEYINPUT: nothing pressed
    EXPECT_EQ(m->bus.read8(0x04000006), 0);        // VCOUNT
    EXPECT_EQ(m->bus.next_event, 1006u);
    EXPECT_TRUE(m->bus.bg_ref_reload[0] && m->bus.bg_ref_reload[1]);
    EXPECT_TRUE(
        std::all_of(m->bus.sram.begin(), m->bus.sram.end(), [](u8 b) { return b == 0xFF; }));
    // Translated code reaches the registers through the machine pointer.
    EXPECT_EQ(reinterpret_cast<const u32*>(m.get())[15], 0x08000000u);
    EXPECT_EQ(reinterpret_cast<const u32*>(m.get())[16], 0x1Fu);
}

TEST(MachineCreate, BiosImageIsCopiedUpToSixteenKilobytes) {
    struct Case {
        std::size_t bios_size;
        std::size_t copied;
    };
    for (const Case c : {Case{20000, 0x4000}, Case{100, 100}, Case{0, 0}}) {
        std::vector<u8> bios(c.bios_size, 0xA5);
        auto m = Machine::create_with_bios(image_of(0x400), bios);
        SCOPED_TRACE(c.bios_size);
        EXPECT_TRUE(m->bus.real_bios);
        EXPECT_EQ(m->cpu.regs[15], 0u);
        EXPECT_EQ(m->cpu.regs[13], 0u);
        EXPECT_EQ(m->cpu.cpsr, 0xD3u);
        const auto copied = std::count(m->bus.bios.begin(), m->bus.bios.end(), 0xA5);
        EXPECT_EQ(static_cast<std::size_t>(copied), c.copied);
        EXPECT_TRUE(std::all_of(m->bus.bios.begin() + c.copied, m->bus.bios.end(),
                                [](u8 b) { return b == 0; }));
    }
}

TEST(MachineCreate, BackupChipFollowsTheImage) {
    auto flash = machine_of(0x1000, "FLASH1M_V");
    ASSERT_TRUE(flash->bus.flash.has_value());
    EXPECT_TRUE(flash->bus.flash->is_128k);
    EXPECT_EQ(flash->bus.flash->data.size(), 0x20000u);
    EXPECT_TRUE(std::all_of(flash->bus.flash->data.begin(), flash->bus.flash->data.end(),
                            [](u8 b) { return b == 0xFF; }));
    EXPECT_EQ(flash->bus.sram[0], 0xFF);

    auto eeprom = machine_of(0x1000, "EEPROM_V");
    EXPECT_TRUE(eeprom->bus.eeprom.has_value());
    EXPECT_FALSE(eeprom->bus.flash.has_value());

    auto plain = machine_of();
    EXPECT_FALSE(plain->bus.flash || plain->bus.eeprom || plain->bus.rtc);
}

// ---- reads ------------------------------------------------------------------

struct ReadCase {
    const char* name;
    u32 address;
    int width;  // 8, 16 or 32
    u32 expected;
};

u32 read_width(Bus& bus, u32 address, int width) {
    switch (width) {
        case 8:
            return bus.read8(address);
        case 16:
            return bus.read16(address);
        default:
            return bus.read32(address);
    }
}

// A bus whose RAM-like arrays hold distinct marker bytes at their ends, a
// 4 MB image, and a few stored I/O bytes.
class BusReads : public ::testing::TestWithParam<ReadCase> {
protected:
    static void SetUpTestSuite() {
        machine_ = Machine::create(image_of(0x400000)).release();
        Bus& b = machine_->bus;
        b.ewram[0] = 0x11;
        b.ewram[0x3FFFF] = 0x22;
        b.iwram[0] = 0x33;
        b.iwram[0x7FFE] = 0x44;
        b.iwram[0x7FFF] = 0x55;
        b.palette[0] = 0x66;
        b.palette[0x3FF] = 0x77;
        b.oam[0] = 0x88;
        b.oam[0x3FF] = 0x99;
        b.vram[0] = 0x01;
        b.vram[0x10000] = 0xAB;
        b.vram[0x10001] = 0xCD;
        b.vram[0x17FFF] = 0xEF;
        b.io[0x008] = 0x42;  // BG0CNT, a plain register
        b.io[0x0A0] = 0x5A;  // FIFO A bytes are read as stored
        b.bios[0] = 0x13;
    }
    static void TearDownTestSuite() { delete machine_; }
    static Machine* machine_;
};
Machine* BusReads::machine_ = nullptr;

TEST_P(BusReads, ServesTheMappedByte) {
    const ReadCase& c = GetParam();
    EXPECT_EQ(read_width(machine_->bus, c.address, c.width), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    MemoryMap, BusReads,
    ::testing::Values(
        // BIOS outside the BIOS: bytes of the latch 0xE129F000.
        ReadCase{"bios_byte0", 0x00000000, 8, 0x00}, ReadCase{"bios_byte1", 0x00000001, 8, 0xF0},
        ReadCase{"bios_byte3", 0x00000003, 8, 0xE1}, ReadCase{"bios_half2", 0x00000002, 16, 0xE129},
        ReadCase{"bios_word", 0x00000000, 32, 0xE129F000},
        ReadCase{"bios_past_end", 0x00004000, 32, 0xE129F000},
        ReadCase{"unmapped_01", 0x01000001, 8, 0xF0},
        ReadCase{"unmapped_10_word", 0x10000000, 32, 0xE129F000},
        ReadCase{"unmapped_ff_half", 0xFFFFFFFE, 16, 0xE129},
        // Work RAM mirrors, and halfwords that wrap through the mirror.
        ReadCase{"ewram_mirror", 0x02040000, 8, 0x11},
        ReadCase{"ewram_half_wrap", 0x0203FFFF, 16, 0x1122},
        ReadCase{"ewram_word_wrap", 0x0203FFFE, 32, 0x00112200},
        ReadCase{"iwram_mirror", 0x03FF8000, 8, 0x33},
        ReadCase{"iwram_word_wrap", 0x03007FFE, 32, 0x00335544},
        ReadCase{"palette_mirror_wrap", 0x050003FF, 16, 0x6677},
        ReadCase{"oam_mirror_wrap", 0x070007FF, 16, 0x8899},
        // VRAM: the upper 32 KB of each 128 KB window repeat the OBJ area.
        ReadCase{"vram_upper_mirror", 0x06018000, 8, 0xAB},
        ReadCase{"vram_upper_half", 0x06018000, 16, 0xCDAB},
        ReadCase{"vram_window_mirror", 0x06020000, 8, 0x01},
        ReadCase{"vram_obj_end_wraps", 0x06017FFF, 16, 0xABEF},
        ReadCase{"vram_mirror_end", 0x0601FFFF, 16, 0x01EF},
        // Cartridge: image bytes in all three mirrors, open bus past the end.
        ReadCase{"cart_byte", 0x08000123, 8, 0x23},
        ReadCase{"cart_word", 0x08000004, 32, 0x07060504},
        ReadCase{"cart_mirror_0a", 0x0A000010, 16, 0x1110},
        ReadCase{"cart_mirror_0c", 0x0C3FFFFF, 8, 0xFF},
        ReadCase{"open_bus_half", 0x08400000, 16, 0x0000},
        ReadCase{"open_bus_half_next", 0x08400002, 16, 0x0001},
        ReadCase{"open_bus_word", 0x08400004, 32, 0x00030002},
        ReadCase{"open_bus_byte_even", 0x08400246, 8, 0x23},
        ReadCase{"open_bus_byte_odd", 0x08400247, 8, 0x01},
        ReadCase{"straddles_end", 0x083FFFFE, 32, 0x0000FFFE},
        // I/O: plain registers as stored, nothing from 0x400 on.
        ReadCase{"io_plain", 0x04000008, 16, 0x0042},
        ReadCase{"io_fifo_stored", 0x040000A0, 8, 0x5A}, ReadCase{"io_past_end", 0x04000400, 32, 0},
        ReadCase{"io_far", 0x04FFFFFC, 8, 0},
        // SRAM is 0xFF when new, mirrored every 64 KB.
        ReadCase{"sram", 0x0E000000, 8, 0xFF},
        ReadCase{"sram_mirror_word", 0x0F01FFFC, 32, 0xFFFFFFFF}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BusBios, InsideTheBiosTheImageIsVisible) {
    auto m = Machine::create_with_bios(image_of(0x400), std::vector<u8>{0x10, 0x20, 0x30, 0x40});
    Bus& b = m->bus;
    b.follow_pc(0x00000000);  // r15 inside the BIOS image
    EXPECT_EQ(b.read8(0x00000000), 0x10);
    EXPECT_EQ(b.read16(0x00000002), 0x4030);
    EXPECT_EQ(b.read32(0x00000000), 0x40302010u);
    EXPECT_EQ(b.read8(0x00004000), 0x00);  // past the image: latch byte 0
    b.follow_pc(0x08000000);
    EXPECT_EQ(b.read8(0x00000001), 0xF0);
    b.bios_latch = 0xE3A02004;
    EXPECT_EQ(b.read32(0x00000100), 0xE3A02004u);
    EXPECT_EQ(b.read8(0x01000002), 0xA0);  // unmapped space returns the latch too
}

// ---- writes -----------------------------------------------------------------

struct WriteCase {
    const char* name;
    u32 address;
    int width;
    u32 value;
    std::function<void(const Bus&)> check;
};

void write_width(Bus& bus, u32 address, int width, u32 value) {
    switch (width) {
        case 8:
            bus.write8(address, static_cast<u8>(value));
            break;
        case 16:
            bus.write16(address, static_cast<u16>(value));
            break;
        default:
            bus.write32(address, value);
            break;
    }
}

bool all_zero(std::span<const u8> bytes) {
    return std::all_of(bytes.begin(), bytes.end(), [](u8 b) { return b == 0; });
}

TEST(BusWrites, RegionRules) {
    const std::vector<WriteCase> cases{
        {"vram_byte_bg_both_bytes", 0x06000001, 8, 0x12,
         [](const Bus& b) {
             EXPECT_EQ(b.vram[0], 0x12);
             EXPECT_EQ(b.vram[1], 0x12);
         }},
        {"vram_byte_obj_ignored", 0x06010000, 8, 0x12,
         [](const Bus& b) { EXPECT_TRUE(all_zero(b.vram)); }},
        {"vram_byte_upper_mirror_ignored", 0x06018001, 8, 0x12,
         [](const Bus& b) { EXPECT_TRUE(all_zero(b.vram)); }},
        {"vram_half_upper_mirror", 0x06018002, 16, 0xBEEF,
         [](const Bus& b) {
             EXPECT_EQ(b.vram[0x10002], 0xEF);
             EXPECT_EQ(b.vram[0x10003], 0xBE);
         }},
        {"vram_word_window_end_splits", 0x0601FFFE, 32, 0xAABBCCDD,
         [](const Bus& b) {
             EXPECT_EQ(b.vram[0x17FFE], 0xDD);
             EXPECT_EQ(b.vram[0x17FFF], 0xCC);
             EXPECT_EQ(b.vram[0], 0xBB);
             EXPECT_EQ(b.vram[1], 0xAA);
         }},
        {"palette_byte_both_bytes", 0x05000003, 8, 0x7F,
         [](const Bus& b) {
             EXPECT_EQ(b.palette[2], 0x7F);
             EXPECT_EQ(b.palette[3], 0x7F);
             EXPECT_EQ(b.palette[1], 0);
         }},
        {"palette_half_aligns_down", 0x05000401, 16, 0x1234,
         [](const Bus& b) {
             EXPECT_EQ(b.palette[0], 0x34);
             EXPECT_EQ(b.palette[1], 0x12);
         }},
        {"palette_word_wraps", 0x050003FE, 32, 0x11223344,
         [](const Bus& b) {
             EXPECT_EQ(b.palette[0x3FE], 0x44);
             EXPECT_EQ(b.palette[0x3FF], 0x33);
             EXPECT_EQ(b.palette[0], 0x22);
             EXPECT_EQ(b.palette[1], 0x11);
         }},
        {"oam_byte_ignored", 0x07000000, 8, 0x55,
         [](const Bus& b) { EXPECT_TRUE(all_zero(b.oam)); }},
        {"oam_half", 0x07000006, 16, 0x0102,
         [](const Bus& b) {
             EXPECT_EQ(b.oam[6], 0x02);
             EXPECT_EQ(b.oam[7], 0x01);
         }},
        {"ewram_half_last_byte_splits", 0x0203FFFF, 16, 0xA1B2,
         [](const Bus& b) {
             EXPECT_EQ(b.ewram[0x3FFFF], 0xB2);
             EXPECT_EQ(b.ewram[0], 0xA1);
         }},
        {"ewram_half_unaligned", 0x02000011, 16, 0xA1B2,
         [](const Bus& b) {
             EXPECT_EQ(b.ewram[0x11], 0xB2);
             EXPECT_EQ(b.ewram[0x12], 0xA1);
         }},
        {"ewram_word_halfword_aligned", 0x02000013, 32, 0x01020304,
         [](const Bus& b) {
             EXPECT_EQ(b.ewram[0x12], 0x04);
             EXPECT_EQ(b.ewram[0x15], 0x01);
             EXPECT_EQ(b.ewram[0x16], 0x00);
         }},
        {"iwram_word_end_splits", 0x03007FFE, 32, 0x01020304,
         [](const Bus& b) {
             EXPECT_EQ(b.iwram[0x7FFE], 0x04);
             EXPECT_EQ(b.iwram[0x7FFF], 0x03);
             EXPECT_EQ(b.iwram[0], 0x02);
             EXPECT_EQ(b.iwram[1], 0x01);
         }},
        {"bios_ignored", 0x00000010, 32, 0xFFFFFFFF,
         [](const Bus& b) { EXPECT_TRUE(all_zero(b.bios)); }},
        {"cart_ignored", 0x08000010, 32, 0xFFFFFFFF,
         [](const Bus& b) { EXPECT_EQ(b.rom[0x10], 0x10); }},
        {"sram_byte_mirrored", 0x0E010005, 8, 0x3C,
         [](const Bus& b) { EXPECT_EQ(b.sram[5], 0x3C); }},
        // The backup chips' bus is 8 bits wide: one byte, the lane the
        // address selects, lands at the exact address.
        {"sram_word_stores_one_byte", 0x0E000009, 32, 0x11223344,
         [](const Bus& b) {
             EXPECT_EQ(b.sram[8], 0xFF);
             EXPECT_EQ(b.sram[9], 0x33);
             EXPECT_EQ(b.sram[10], 0xFF);
             EXPECT_EQ(b.sram[11], 0xFF);
         }},
    };
    for (const WriteCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto m = machine_of();
        write_width(m->bus, c.address, c.width, c.value);
        c.check(m->bus);
    }
}

// ---- I/O registers ------------------------------------------------------------

TEST(BusIo, InterruptRegisters) {
    auto m = machine_of();
    Bus& b = m->bus;
    b.irq_flags = 0x3FFF;
    b.write16(0x04000202, 0x0005);
    EXPECT_EQ(b.irq_flags, 0x3FFA);  // write-one-to-clear
    b.write16(0x04000202, 0x0000);
    EXPECT_EQ(b.irq_flags, 0x3FFA);
    b.write8(0x04000203, 0x30);  // high byte alone
    EXPECT_EQ(b.irq_flags, 0x0FFA);
    EXPECT_EQ(b.read16(0x04000202), 0x0FFA);

    b.write32(0x04000200, 0xFFFF1234);  // IE and IF in one word
    EXPECT_EQ(b.irq_enable, 0x1234);
    EXPECT_EQ(b.irq_flags, 0x0000);
    EXPECT_EQ(b.read16(0x04000200), 0x1234);

    b.write8(0x04000208, 0xFE);
    EXPECT_EQ(b.irq_master, 0);
    b.write16(0x04000208, 0x0003);
    EXPECT_EQ(b.irq_master, 1);
    EXPECT_EQ(b.read8(0x04000208), 1);
}

TEST(BusIo, AnyByteToHaltcntHalts) {
    for (u8 value : {0x00, 0x80, 0xFF}) {
        auto m = machine_of();
        m->bus.write8(0x04000301, value);
        EXPECT_TRUE(m->bus.halted);
        EXPECT_EQ(m->bus.io[0x301], 0);  // not stored
    }
    auto m = machine_of();
    m->bus.write16(0x04000300, 0x0001);  // POSTFLG then HALTCNT, byte by byte
    EXPECT_TRUE(m->bus.halted);
}

TEST(BusIo, LiveRegistersIgnoreTheirStoredBytes) {
    auto m = machine_of();
    Bus& b = m->bus;
    b.write16(0x04000130, 0x0000);  // KEYINPUT is the front end's
    EXPECT_EQ(b.read16(0x04000130), 0x03FF);
    b.set_keys(0x03FE);
    EXPECT_EQ(b.read16(0x04000130), 0x03FE);
    b.write8(0x04000006, 77);  // VCOUNT is the clock's
    EXPECT_EQ(b.read8(0x04000006), 0);
    b.write8(0x040000A0, 0x12);  // FIFO bytes are pushed, not stored
    EXPECT_EQ(b.read8(0x040000A0), 0);
    EXPECT_EQ(b.fifo[0].size(), 1u);
}

TEST(BusIo, LineAndDispstatFollowTheClock) {
    struct Case {
        u64 cycles;
        u8 vcount_setting;
        u8 expected_vcount;
        u8 expected_dispstat;  // with the stored enable bits 0x38
    };
    const std::vector<Case> cases{
        {0, 0, 0, 0x38 | 0x04},
        {1005, 5, 0, 0x38},
        {1006, 5, 0, 0x38 | 0x02},
        {100 * 1232 + 10, 100, 100, 0x38 | 0x04},
        {160 * 1232, 0, 160, 0x38 | 0x01},
        {226 * 1232 + 1231, 0, 226, 0x38 | 0x01 | 0x02},
        {227 * 1232, 0, 227, 0x38},  // the VBlank flag is clear in the last line
        {228 * 1232 + 3, 0, 0, 0x38 | 0x04},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cycles);
        auto m = machine_of();
        Bus& b = m->bus;
        b.write16(0x04000004,
                  static_cast<u16>(0x3F | (c.vcount_setting << 8)));  // bits 0-2 are live
        b.cycles = c.cycles;
        EXPECT_EQ(b.read8(0x04000006), c.expected_vcount);
        EXPECT_EQ(b.read8(0x04000004), c.expected_dispstat);
        EXPECT_EQ(b.read8(0x04000005), c.vcount_setting);
    }
}

TEST(BusIo, SoundRegisters) {
    auto m = machine_of();
    Bus& b = m->bus;
    // SOUNDCNT_X reads 0 while the master enable is clear, whatever was stored.
    b.write8(0x04000084, 0x0F);
    EXPECT_EQ(b.read8(0x04000084), 0x00);
    b.write8(0x04000084, 0x80);
    EXPECT_EQ(b.read8(0x04000084), 0x80);
    b.apu.square2.on = true;
    b.apu.noise_on = true;
    EXPECT_EQ(b.read8(0x04000084), 0x8A);

    // Changing the wave bank select swaps the mapped 16 bytes with the other bank.
    for (u32 i = 0; i < 16; ++i) b.write8(0x04000090 + i, static_cast<u8>(0xA0 + i));
    b.write8(0x04000070, 0x40);
    EXPECT_EQ(b.wave_bank[0], 0xA0);
    EXPECT_EQ(b.wave_bank[15], 0xAF);
    EXPECT_EQ(b.read8(0x04000090), 0x00);
    b.write8(0x04000070, 0xC0);  // same bank: no swap
    EXPECT_EQ(b.wave_bank[0], 0xA0);
    b.write8(0x04000070, 0x00);
    EXPECT_EQ(b.read8(0x0400009F), 0xAF);
    EXPECT_EQ(b.wave_bank[0], 0x00);

    // SOUNDCNT_H high byte: bit 3 empties FIFO A, bit 7 FIFO B.
    b.write32(0x040000A0, 0x04030201);
    b.write16(0x040000A4, 0x0605);
    EXPECT_EQ(b.fifo[0].size(), 4u);
    EXPECT_EQ(b.fifo[1].size(), 2u);
    EXPECT_EQ(b.fifo[0][0], 1);
    b.write8(0x04000083, 0x08);
    EXPECT_EQ(b.fifo[0].size(), 0u);
    EXPECT_EQ(b.fifo[1].size(), 2u);
    b.write8(0x04000083, 0x80);
    EXPECT_EQ(b.fifo[1].size(), 0u);
    EXPECT_EQ(b.fifo_pushes[0], 4u);
    EXPECT_EQ(b.fifo_pushes[1], 2u);
}

TEST(BusIo, AffineReferenceWritesFlagAReload) {
    struct Case {
        u32 address;
        bool bg2;
        bool bg3;
    };
    for (const Case c : {Case{0x04000028, true, false}, Case{0x0400002F, true, false},
                         Case{0x04000038, false, true}, Case{0x0400003F, false, true},
                         Case{0x04000030, false, false}}) {
        auto m = machine_of();
        m->bus.bg_ref_reload = {false, false};
        m->bus.write8(c.address, 1);
        EXPECT_EQ(m->bus.bg_ref_reload[0], c.bg2) << std::hex << c.address;
        EXPECT_EQ(m->bus.bg_ref_reload[1], c.bg3) << std::hex << c.address;
        EXPECT_EQ(m->bus.io[c.address & 0x3FF], 1) << std::hex << c.address;
        EXPECT_EQ(m->bus.read8(c.address), 0) << "write-only";
    }
}

TEST(BusIo, DmaAndTimerRegistersMirrorIntoTheirRecords) {
    auto m = machine_of();
    Bus& b = m->bus;
    b.write32(0x040000C8, 0x02001234);  // DMA2 source
    b.write32(0x040000CC, 0x06000010);  // DMA2 destination
    b.write16(0x040000D0, 0x0020);      // count
    b.write8(0x040000D2, 0x40);         // control low byte
    EXPECT_EQ(b.dma[2].src, 0x02001234u);
    EXPECT_EQ(b.dma[2].dst, 0x06000010u);
    EXPECT_EQ(b.dma[2].count, 0x20);
    EXPECT_EQ(b.dma[2].control, 0x0040);
    EXPECT_EQ(b.read32(0x040000C8), 0u);  // the address registers are write-only

    b.write16(0x04000108, 0xFF00);  // timer 2 reload
    EXPECT_EQ(b.timers[2].reload, 0xFF00);
    EXPECT_EQ(b.read16(0x04000108), 0);  // the counter, not the reload
    b.write16(0x0400010A, 0x0080);       // start
    EXPECT_EQ(b.read16(0x04000108), 0xFF00);
    EXPECT_EQ(b.read16(0x0400010A), 0x0080);
}

// Every register keeps only the bits the console keeps, and a read shows
// only the bits the console returns: write-only fields read 0 while the units
// still see what was written.
struct MaskCase {
    const char* name;
    u32 address;
    u32 width;  // 16 or 32
    u32 written;
    u32 stored;  // the register's bytes in `Bus::io` afterwards
    u32 read;    // a guest read of the same width
};
using zolvak::testing::PrintTo;

class IoMasks : public ::testing::TestWithParam<MaskCase> {};

TEST_P(IoMasks, WritesKeepAndReadsShowTheConsolesBits) {
    const MaskCase& c = GetParam();
    auto m = machine_of();
    Bus& b = m->bus;
    const u32 offset = c.address - kIoBase;
    if (c.width == 16) {
        b.write16(c.address, static_cast<u16>(c.written));
        EXPECT_EQ(load_le16(b.io, offset), c.stored);
        EXPECT_EQ(b.read16(c.address), c.read);
    } else {
        b.write32(c.address, c.written);
        EXPECT_EQ(load_le32(b.io, offset), c.stored);
        EXPECT_EQ(b.read32(c.address), c.read);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Registers, IoMasks,
    ::testing::Values(
        MaskCase{"dispcnt_bios_only_bit", 0x04000000, 16, 0xFFFF, 0xFFF7, 0xFFF7},
        // Line 0, setting 0xFF: no live bit is set.
        MaskCase{"dispstat_unused_bits", 0x04000004, 16, 0xFFC7, 0xFF00, 0xFF00},
        MaskCase{"vcount_read_only", 0x04000006, 16, 0xFFFF, 0x0000, 0x0000},
        MaskCase{"bgcnt_whole", 0x04000008, 16, 0xFFFF, 0xFFFF, 0xFFFF},
        MaskCase{"bg_scroll_nine_bits", 0x04000012, 16, 0xFFFF, 0x01FF, 0x0000},
        MaskCase{"bg_affine_write_only", 0x04000020, 16, 0x1234, 0x1234, 0x0000},
        MaskCase{"bg_reference_28_bits", 0x04000038, 32, 0xFFFFFFFF, 0x0FFFFFFF, 0},
        MaskCase{"window_span_write_only", 0x04000040, 16, 0x10E0, 0x10E0, 0x0000},
        MaskCase{"winin_six_bits_each", 0x04000048, 16, 0xFFFF, 0x3F3F, 0x3F3F},
        MaskCase{"unused_gap", 0x0400004E, 16, 0xFFFF, 0x0000, 0x0000},
        MaskCase{"bldcnt", 0x04000050, 16, 0xFFFF, 0x3FFF, 0x3FFF},
        MaskCase{"bldalpha", 0x04000052, 16, 0xFFFF, 0x1F1F, 0x1F1F},
        MaskCase{"bldy_write_only", 0x04000054, 16, 0xFFFF, 0x001F, 0x0000},
        MaskCase{"sound1_length_write_only", 0x04000062, 16, 0xF0BF, 0xF0BF, 0xF080},
        // No trigger: frequency written, only the length enable reads back.
        MaskCase{"sound1_frequency_write_only", 0x04000064, 16, 0x7FFF, 0x47FF, 0x4000},
        MaskCase{"sound3_select", 0x04000070, 16, 0xFF3F, 0x0020, 0x0020},
        MaskCase{"soundcnt_l", 0x04000080, 16, 0xFFFF, 0xFF77, 0xFF77},
        MaskCase{"soundcnt_h_resets_write_only", 0x04000082, 16, 0xFFFF, 0xFF0F, 0x770F},
        MaskCase{"soundcnt_x_master_only", 0x04000084, 16, 0xFF7F, 0x0000, 0x0000},
        MaskCase{"dma0_source_internal_only", 0x040000B0, 32, 0xFFFFFFFF, 0x07FFFFFF, 0},
        MaskCase{"dma3_source_cartridge", 0x040000D4, 32, 0xFFFFFFFF, 0x0FFFFFFF, 0},
        MaskCase{"dma0_count_14_bits", 0x040000B8, 16, 0xFFFF, 0x3FFF, 0x0000},
        MaskCase{"dma0_control_no_cartridge_request", 0x040000BA, 16, 0x7FFF, 0x77E0, 0x77E0},
        MaskCase{"dma3_control", 0x040000DE, 16, 0x7FFF, 0x7FE0, 0x7FE0},
        MaskCase{"timer_control", 0x04000102, 16, 0xFF38, 0x0000, 0x0000},
        MaskCase{"keycnt", 0x04000132, 16, 0x3C00, 0x0000, 0x0000},
        MaskCase{"ie_fourteen_sources", 0x04000200, 16, 0xFFFF, 0x0000, 0x3FFF},
        MaskCase{"waitcnt", 0x04000204, 16, 0xFFFF, 0x5FFF, 0x5FFF},
        MaskCase{"ime_one_bit", 0x04000208, 32, 0xFFFFFFFF, 0x00000000, 0x00000001}),
    [](const ::testing::TestParamInfo<MaskCase>& info) { return std::string(info.param.name); });

TEST(BusIo, MaskedWritesReachTheRecordsMasked) {
    auto m = machine_of();
    Bus& b = m->bus;
    b.write32(0x040000B0, 0x08001234);  // DMA0 cannot read the cartridge
    EXPECT_EQ(b.dma[0].src, 0x00001234u);
    b.write16(0x040000B8, 0xC000);  // 0 = the channel's largest count
    EXPECT_EQ(b.dma[0].count, 0);
    b.write16(0x04000208, 0xFFFE);  // IME bit 0 clear, whatever the rest
    EXPECT_EQ(b.irq_master, 0);
    b.write32(0x04000208, 0x00000001);  // the high bytes do not clear it again
    EXPECT_EQ(b.irq_master, 1);
}

TEST(BusIo, WideWritesToIoAreByteSequences) {
    testing::ScopedTrace iow(testing::io_trace(true, false));
    auto m = machine_of();
    ::testing::internal::CaptureStderr();
    m->bus.write16(0x04000000, 0x0403);  // DISPCNT
    m->bus.write8(0x04000002, 0x01);     // not a traced register
    m->bus.write32(0x04000050, 0x00100F41);
    const std::string out = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(out,
              "IOW f=0 line=0 lcyc=0 off=00 val=03\n"
              "IOW f=0 line=0 lcyc=0 off=01 val=04\n"
              "IOW f=0 line=0 lcyc=0 off=50 val=41\n"
              "IOW f=0 line=0 lcyc=0 off=51 val=0f\n"
              "IOW f=0 line=0 lcyc=0 off=52 val=10\n"
              "IOW f=0 line=0 lcyc=0 off=53 val=00\n");
}

// The image is hashed once per machine: a digest its loader took is the
// machine's (never taken again), and without one the machine takes it at
// the first ask and keeps it.
TEST(BusIo, ImageDigestIsTheLoadersOrTakenOnce) {
    const std::vector<u8> image = image_of(0x1000);
    const std::string handed_in(64, 'a');
    auto handed = Machine::create(image, {}, handed_in);
    EXPECT_EQ(handed->bus.image_digest(), handed_in);
    auto plain = Machine::create(image);
    EXPECT_TRUE(plain->bus.image_sha256.empty());
    EXPECT_EQ(plain->bus.image_digest(), sha256_hex(image));
    EXPECT_EQ(plain->bus.image_sha256, sha256_hex(image));
}

// The sampled-frame report: which OAM entries count as enabled, visible,
// outside and vertically present, by shape, size, double size and the
// wrap of the coordinates.
TEST(BusIo, OamReportCountsEntriesByTheirBoxes) {
    auto m = machine_of();
    Bus& b = m->bus;
    struct Entry {
        u16 attr0, attr1;
    };
    const Entry entries[] = {
        {0x0014, 0x000A},  // 8x8 at (10, 20): visible
        {0x0200, 0x0000},  // hidden
        {0xC000, 0x0000},  // shape 3
        {0x0300, 0x41EC},  // affine double 16x16 at x -20: 32 wide, so visible, but outside
        {0x0000, 0x00F0},  // x 240: outside, not visible
        {0x80C8, 0x4000},  // tall 8x32 at y 200 (-56): ends above the screen
    };
    for (std::size_t i = 0; i < 128; ++i) {
        const Entry e = i < std::size(entries) ? entries[i] : Entry{0x0200, 0};
        b.write16(0x07000000 + static_cast<u32>(8 * i), e.attr0);
        b.write16(0x07000002 + static_cast<u32>(8 * i), e.attr1);
    }
    b.vram[0x10000] = 1;
    b.vram[0x17FFF] = 2;
    b.vram[0x0FFFF] = 3;            // background area: not counted
    b.write16(0x0400000A, 0x1234);  // BG1CNT
    b.write16(0x04000014, 0x03FF);  // BG1HOFS
    b.write16(0x04000016, 0x0201);  // BG1VOFS
    b.frame_count = 30;
    b.set_margins({37, 5});
    ::testing::internal::CaptureStderr();
    trace::oam_report(b);
    const std::string out = ::testing::internal::GetCapturedStderr();
    const std::string oam_line =
        "QORV_OAM frame=30 enabled=4 visible_bbox_240x160=2 outside_x=2 vertical=3 "
        "obj_vram_nonzero_bytes=2 extra=37\n";
    EXPECT_EQ(out.substr(0, oam_line.size()), oam_line);
    EXPECT_NE(out.find("QORV_BG frame=30 bg=1 control=0x1234 hofs=511 vofs=1 dispcnt=0x0000\n"),
              std::string::npos)
        << out;
}

TEST(BusIo, NoTraceWithoutTheSwitch) {
    testing::ScopedTrace iow(testing::io_trace(false, false));
    auto m = machine_of();
    ::testing::internal::CaptureStderr();
    m->bus.write16(0x04000000, 0x0403);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

// ---- cartridge windows ------------------------------------------------------

TEST(BusCart, ClockPortHidesTheImageBytes) {
    auto m = machine_of(0x1000, "SIIRTC_V");
    ASSERT_TRUE(m->bus.rtc.has_value());
    Bus& b = m->bus;
    for (u32 mirror : {0x08000000u, 0x0A000000u, 0x0C000000u}) {
        for (u32 off = 0xC4; off <= 0xC9; ++off) EXPECT_EQ(b.read8(mirror + off), 0) << off;
        EXPECT_EQ(b.read8(mirror + 0xC3), 0xC3);
        EXPECT_EQ(b.read8(mirror + 0xCA), 0xCA);
    }
    b.write16(0x080000C8, 1);  // make the port readable
    EXPECT_EQ(b.read8(0x080000C8), 1);
    EXPECT_EQ(b.read16(0x080000C8), 0x0001);
    b.write16(0x080000C6, 0x0007);
    EXPECT_EQ(b.read8(0x080000C6), 7);
    EXPECT_EQ(b.read8(0x080000C7), 0);
    EXPECT_EQ(b.read32(0x080000C4) >> 16, 7u);
}

TEST(BusCart, EepromWindow) {
    struct Case {
        std::size_t image_size;
        u32 address;
        bool in_window;
    };
    const std::vector<Case> cases{
        {0x1000, 0x0D000000, true},
        {0x1000, 0x0DFFFF00, true},
        {0x1000001, 0x0D000000, false},  // large image: only the top 256 bytes
        {0x1000001, 0x0DFFFF00, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        auto m = machine_of(c.image_size, "EEPROM_V");
        Bus& b = m->bus;
        b.write16(c.address, 0x0001);
        b.write8(c.address + 1, 0x01);  // odd addresses are ignored
        EXPECT_EQ(b.eeprom->bit_count, c.in_window ? 1 : 0);
        if (c.in_window) {
            EXPECT_EQ(b.read8(c.address + 1), 0);
            EXPECT_EQ(b.read16(c.address) & 0xFFFE, 0);  // one bit
        }
    }
}

TEST(BusBackup, FlashCommandsGoThroughTheBus) {
    auto m = machine_of(0x1000, "FLASH512_V");
    Bus& b = m->bus;
    b.write8(0x0E005555, 0xAA);
    b.write8(0x0E002AAA, 0x55);
    b.write8(0x0E005555, 0x90);  // identification mode
    EXPECT_EQ(b.read8(0x0E000000), 0xC2);
    EXPECT_EQ(b.read8(0x0E000001), 0x1C);
    // A wider read repeats the addressed byte in every lane.
    EXPECT_EQ(b.read16(0x0F000000), 0xC2C2);
    EXPECT_EQ(b.read32(0x0F000001), 0x1C1C1C1Cu);
    EXPECT_EQ(b.sram[0x5555], 0xFF);  // SRAM untouched while a Flash chip exists
}

}  // namespace
}  // namespace zolvak::core
