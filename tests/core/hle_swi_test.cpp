// The software BIOS as the interpreter calls it: service numbers, registers
// in and out, and the effects through the real memory map and bus flags.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "core/bus.hpp"
#include "core/cpu.hpp"
#include "core/hle.hpp"
#include "core/hle_services.hpp"
#include "named_case.hpp"

namespace zolvak::core {
namespace {
using zolvak::testing::PrintTo;

constexpr u32 kEwram = 0x02000000;
constexpr u32 kIwram = 0x03000000;
constexpr u32 kVram = 0x06000000;
constexpr u32 kBiosIrqFlags = 0x03007FF8;
constexpr u32 kSwiAddress = 0x08000120;

struct HleMachine {
    std::unique_ptr<Bus> bus = std::make_unique<Bus>(std::vector<u8>(0x200, 0));
    Cpu cpu = Cpu::create();

    HleMachine() { cpu.regs[kRegPc] = kSwiAddress; }
    bool swi(u32 number) { return hle_swi(cpu, *bus, number); }
    void load(u32 address, std::initializer_list<u8> bytes) {
        for (u8 b : bytes) bus->write8(address++, b);
    }
    void load32(u32 address, u32 value) { bus->write32(address, value); }
};

bool handled(u32 n) {
    return n == 0x01 || n == 0x02 || (n >= 0x04 && n <= 0x15) || n == 0x1F;
}

TEST(HleSwi, HandledSetAndUnhandledNumbersChangeNothing) {
    std::vector<u32> numbers;
    for (u32 n = 0; n < 0x42; ++n) numbers.push_back(n);
    numbers.insert(numbers.end(), {0xFF, 0x100, 0x105, 0xFFFFFFFF});
    for (u32 n : numbers) {
        HleMachine m;
        // Harmless operands: empty EWRAM as source and destination, count 0.
        m.cpu.regs[0] = kEwram;
        m.cpu.regs[1] = kEwram + 0x100;
        m.cpu.regs[2] = 0;
        m.cpu.regs[3] = 0;
        m.bus->ewram[0x10] = 0x5A;
        const Cpu before = m.cpu;
        EXPECT_EQ(m.swi(n), handled(n)) << std::hex << n;
        if (handled(n)) continue;
        EXPECT_EQ(std::memcmp(&before, &m.cpu, sizeof(Cpu)), 0) << std::hex << n;
        EXPECT_FALSE(m.bus->halted) << std::hex << n;
        EXPECT_FALSE(m.bus->intr_wait_armed) << std::hex << n;
        EXPECT_EQ(m.bus->irq_master, 0) << std::hex << n;
        EXPECT_EQ(m.bus->ewram[0x10], 0x5A) << std::hex << n;
    }
}

// Services that only compute: r0-r3 in, r0-r3 out, nothing else touched.
TEST(HleSwi, RegisterServices) {
    struct Case {
        const char* name;
        u32 number;
        u32 in[4];
        u32 out[4];
    };
    const u32 m5 = static_cast<u32>(-5);
    const u32 m3 = static_cast<u32>(-3);
    const Case cases[] = {
        {"div", 0x06, {7, static_cast<u32>(-2), 0xAAAA, 0xBBBB}, {m3, 1, 0xAAAA, 3}},
        {"div arm swaps operands", 0x07, {static_cast<u32>(-2), 7, 0xAAAA, 0}, {m3, 1, 0xAAAA, 3}},
        {"div by zero", 0x06, {m5, 0, 0xAAAA, 9}, {0xFFFFFFFF, m5, 0xAAAA, 1}},
        {"div arm by zero keeps r1", 0x07, {0, m5, 0xAAAA, 9}, {0xFFFFFFFF, m5, 0xAAAA, 1}},
        {"div overflow",
         0x06,
         {0x80000000, 0xFFFFFFFF, 0xAAAA, 0},
         {0x80000000, 0, 0xAAAA, 0x80000000}},
        {"sqrt", 0x08, {0xFFFFFFFF, 1, 2, 3}, {65535, 1, 2, 3}},
        {"arc tangent", 0x09, {0xC000, 1, 2, 3}, {0xFFFFE000, 1, 2, 3}},
        {"arc tangent 2", 0x0A, {0, 0xFFFF, 2, 3}, {0xC000, 0xFFFF, 2, 3}},
        {"checksum", 0x0D, {0, 1, 2, 3}, {0xBAAE187F, 1, 2, 3}},
    };
    for (const Case& c : cases) {
        HleMachine m;
        std::copy(std::begin(c.in), std::end(c.in), m.cpu.regs);
        for (u32 i = 4; i < 15; ++i) m.cpu.regs[i] = 0x1000 + i;
        const Cpu before = m.cpu;
        ASSERT_TRUE(m.swi(c.number)) << c.name;
        for (u32 i = 0; i < 4; ++i) EXPECT_EQ(m.cpu.regs[i], c.out[i]) << c.name << " r" << i;
        for (u32 i = 4; i < 16; ++i) EXPECT_EQ(m.cpu.regs[i], before.regs[i]) << c.name;
        EXPECT_EQ(m.cpu.cpsr, before.cpsr) << c.name;
        EXPECT_EQ(m.cpu.pending_branch.present, 0u) << c.name;
    }
}

TEST(HleSwi, MidiKeyReadsTheRecordThroughTheBus) {
    HleMachine m;
    m.load32(kEwram + 0x44, 0x00123456);
    m.cpu.regs[0] = kEwram + 0x40;
    m.cpu.regs[1] = 180;
    m.cpu.regs[2] = 0;
    ASSERT_TRUE(m.swi(0x1F));
    EXPECT_EQ(m.cpu.regs[0], 0x00123456u);
    m.cpu.regs[0] = kEwram + 0x40;
    m.cpu.regs[1] = 168;
    ASSERT_TRUE(m.swi(0x1F));
    EXPECT_EQ(m.cpu.regs[0], 0x00123456u / 2);
}

TEST(HleSwi, RamResetClearsSelectedRegionsButNotTheBiosArea) {
    HleMachine m;
    Bus& bus = *m.bus;
    bus.ewram.fill(0xAA);
    bus.iwram.fill(0xAA);
    bus.palette.fill(0xAA);
    bus.vram.fill(0xAA);
    bus.oam.fill(0xAA);
    m.cpu.regs[0] = 0x60;  // bits 5 and 6 select nothing here
    ASSERT_TRUE(m.swi(0x01));
    EXPECT_EQ(bus.ewram[0], 0xAA);
    EXPECT_EQ(bus.read16(0x04000000), 0);

    m.cpu.regs[0] = 0x9F;
    ASSERT_TRUE(m.swi(0x01));
    auto all = [](const auto& bytes, std::size_t from, std::size_t to, u8 value) {
        return std::all_of(bytes.begin() + from, bytes.begin() + to,
                           [value](u8 b) { return b == value; });
    };
    EXPECT_TRUE(all(bus.ewram, 0, kEwramSize, 0));
    EXPECT_TRUE(all(bus.iwram, 0, 0x7E00, 0));
    EXPECT_TRUE(all(bus.iwram, 0x7E00, kIwramSize, 0xAA));
    EXPECT_TRUE(all(bus.palette, 0, kPaletteSize, 0));
    EXPECT_TRUE(all(bus.vram, 0, kVramSize, 0));
    EXPECT_TRUE(all(bus.oam, 0, kOamSize, 0));
    EXPECT_EQ(bus.read16(0x04000000), 0x0080);
    EXPECT_EQ(m.cpu.regs[0], 0x9Fu);
}

TEST(HleSwi, CopyServicesLeaveRegistersAlone) {
    HleMachine m;
    for (u32 i = 0; i < 16; ++i) m.load32(kEwram + 4 * i, 0xC0DE0000 + i);
    m.cpu.regs[0] = kEwram;
    m.cpu.regs[1] = kIwram + 0x100;
    m.cpu.regs[2] = 9;
    ASSERT_TRUE(m.swi(0x0C));
    for (u32 i = 0; i < 16; ++i) EXPECT_EQ(m.bus->read32(kIwram + 0x100 + 4 * i), 0xC0DE0000 + i);
    EXPECT_EQ(m.bus->read32(kIwram + 0x140), 0u);
    EXPECT_EQ(m.cpu.regs[0], kEwram);
    EXPECT_EQ(m.cpu.regs[1], kIwram + 0x100);
    EXPECT_EQ(m.cpu.regs[2], 9u);

    m.cpu.regs[0] = kEwram + 7;  // aligned down to the top half of word 1
    m.cpu.regs[1] = kVram;
    m.cpu.regs[2] = (1u << 24) | 5;  // 16-bit fill
    ASSERT_TRUE(m.swi(0x0B));
    for (u32 i = 0; i < 5; ++i) EXPECT_EQ(m.bus->read16(kVram + 2 * i), 0xC0DE) << i;
    EXPECT_EQ(m.bus->read16(kVram + 10), 0u);
    EXPECT_EQ(m.cpu.regs[0], kEwram + 7);
    EXPECT_EQ(m.cpu.regs[2], (1u << 24) | 5);
}

// Video RAM ignores byte writes to object tiles and doubles them elsewhere,
// so it shows whether the unpackers write whole halfwords.
TEST(HleSwi, DecompressorsWriteHalfwordsIntoVideoRam) {
    struct Case {
        u32 number;
        u32 header;
        std::initializer_list<u8> body;
        const char* text;
    };
    const Case cases[] = {
        {0x11, 0x00000A10, {0x10, 'A', 'B', 'C', 0x30, 0x02, 'X'}, "ABCABCABCX"},
        {0x12, 0x00000A10, {0x10, 'A', 'B', 'C', 0x30, 0x02, 'X'}, "ABCABCABCX"},
        {0x14, 0x00000530, {0x80, 'x', 0x01, 'a', 'b'}, "xxxab"},
        {0x15, 0x00000530, {0x80, 'x', 0x01, 'a', 'b'}, "xxxab"},
        {0x13, 0x00000328, {1, 0xC0, 'p', 'q', 0x00, 0x00, 0x00, 0x40}, "pqp"},
    };
    for (const Case& c : cases) {
        HleMachine m;
        m.load32(kEwram, c.header);
        m.load(kEwram + 4, c.body);
        const u32 dst = kVram + 0x10000;  // object tiles: byte writes are dropped
        m.cpu.regs[0] = kEwram;
        m.cpu.regs[1] = dst;
        ASSERT_TRUE(m.swi(c.number)) << c.number;
        const std::size_t n = std::strlen(c.text);
        for (std::size_t i = 0; i < n; ++i) {
            EXPECT_EQ(m.bus->read8(dst + static_cast<u32>(i)), static_cast<u8>(c.text[i]))
                << std::hex << c.number << " byte " << i;
        }
        // An odd tail is written zero-extended; nothing follows.
        EXPECT_EQ(m.bus->read16(dst + static_cast<u32>((n + 1) & ~std::size_t{1})), 0u);
        EXPECT_EQ(m.cpu.regs[0], kEwram);
    }
}

TEST(HleSwi, BitUnpackAndAffineSetUpThroughTheBus) {
    HleMachine m;
    m.load(kEwram, {0xB1});
    m.load(kEwram + 0x10, {1, 0, 1, 4, 0, 0, 0, 0});  // length 1, 1 -> 4 bits
    m.cpu.regs[0] = kEwram;
    m.cpu.regs[1] = kVram + 0x10000;
    m.cpu.regs[2] = kEwram + 0x10;
    ASSERT_TRUE(m.swi(0x10));
    EXPECT_EQ(m.bus->read32(kVram + 0x10000), 0x10110001u);

    // Object matrix straight into OAM, stride 8: scale 1, no rotation.
    m.load(kEwram + 0x20, {0x00, 0x01, 0x00, 0x01, 0x00, 0x00});
    m.cpu.regs[0] = kEwram + 0x20;
    m.cpu.regs[1] = 0x07000006;
    m.cpu.regs[2] = 1;
    m.cpu.regs[3] = 8;
    ASSERT_TRUE(m.swi(0x0F));
    EXPECT_EQ(m.bus->read16(0x07000006), 0x0100);
    EXPECT_EQ(m.bus->read16(0x0700000E), 0x0000);
    EXPECT_EQ(m.bus->read16(0x07000016), 0x0000);
    EXPECT_EQ(m.bus->read16(0x0700001E), 0x0100);
    EXPECT_EQ(m.cpu.regs[3], 8u);
}

// The services that move or compute memory take guest time per unit they
// handle (a RAM reset per word it clears, an affine set-up per entry
// counted in the low halfword of r2, as the console counts them): the
// call's work is done at once, then the CPU sleeps until its time is up
// while the clock moves on, the picture's lines with it, and no interrupt
// ends the call early.
struct ServiceTimeCase {
    const char* name;
    u32 number;
    u32 regs[4];
    u64 cycles;
};

constexpr u32 kStream = kEwram + 0x30000;
constexpr u32 kUnpackRecord = kEwram + 0x30100;
constexpr u64 kFill = hle::kSetFill, kWord = hle::kSetWord;

// Operands: the affine set-ups read entries at kEwram and write at kTable
// (stride 2); the copies and fills go from kEwram to kCopy.
constexpr u32 kTable = kEwram + 0x20000;
constexpr u32 kCopy = kEwram + 0x100;
constexpr u64 kBg = hle::kBgAffineEntryCycles, kObj = hle::kObjAffineEntryCycles;
constexpr u64 kSet = hle::kCpuSetUnitCycles, kFast = hle::kCpuFastSetWordCycles;
constexpr u64 kLz = hle::kLz77ByteCycles, kRun = hle::kRunLengthByteCycles;
constexpr u64 kReset = hle::kRamResetWordCycles;
constexpr u32 kVideoEnd = kVram + 0x17000;  // 4 KiB before the end of video RAM

const ServiceTimeCase kServiceTimeCases[] = {
    {"background_none", 0x0E, {kEwram, kTable, 0, 2}, 0},
    {"background_one", 0x0E, {kEwram, kTable, 1, 2}, kBg},
    {"background_sixteen", 0x0E, {kEwram, kTable, 16, 2}, 16 * kBg},
    {"background_high_bits_ignored", 0x0E, {kEwram, kTable, 0x00010003, 2}, 3 * kBg},
    {"background_huge_register", 0x0E, {kEwram, kTable, 0xB3BC6C48, 2}, 0x6C48 * kBg},
    {"background_longest", 0x0E, {kEwram, kTable, 0xFFFF, 2}, 0xFFFF * kBg},
    {"object_none", 0x0F, {kEwram, kTable, 0, 2}, 0},
    {"object_five", 0x0F, {kEwram, kTable, 5, 2}, 5 * kObj},
    {"object_high_bits_ignored", 0x0F, {kEwram, kTable, 0xFFFF0002, 2}, 2 * kObj},
    {"object_longest", 0x0F, {kEwram, kTable, 0xFFFF, 2}, 0xFFFF * kObj},
    {"set_none", 0x0B, {kEwram, kCopy, 0, 0}, 0},
    {"set_halfword_copy", 0x0B, {kEwram, kCopy, 100, 0}, 100 * kSet},
    {"set_word_fill", 0x0B, {kEwram, kCopy, kFill | kWord | 100, 0}, 100 * kSet},
    {"set_largest", 0x0B, {kEwram, kCopy, kFill | kWord | 0xFFFFFFF, 0}, 0x1FFFFF * kSet},
    {"fast_set_rounded_up", 0x0C, {kEwram, kCopy, 9, 0}, 16 * kFast},
    {"fast_set_largest", 0x0C, {kEwram, kCopy, kFill | 0x1FFFFF, 0}, 0x200000 * kFast},
    {"unpack_one_byte", 0x10, {kEwram, kCopy, kUnpackRecord, 0}, 8 * hle::kBitUnpackUnitCycles},
    {"lz77_header_only", 0x11, {kStream + 4, kCopy, 0, 0}, 0},
    {"lz77_held_to_work_ram", 0x11, {kStream, kEwram, 0, 0}, 0x40000 * kLz},
    {"lz77_video", 0x12, {kStream, kVideoEnd, 0, 0}, 0x1000 * kLz},
    {"run_length_held_to_work_ram", 0x14, {kStream, kEwram, 0, 0}, 0x40000 * kRun},
    {"run_length_video", 0x15, {kStream, kVideoEnd, 0, 0}, 0x1000 * kRun},
    // A RAM reset's words: EWRAM 0x10000, IWRAM below the BIOS's top 0x1F80,
    // palette and OAM 0x100 each, VRAM 0x6000. Bits 5-7 clear nothing.
    {"reset_nothing", 0x01, {0xE0, 0, 0, 0}, 0},
    {"reset_palette", 0x01, {0x04, 0, 0, 0}, 0x100 * kReset},
    {"reset_iwram", 0x01, {0x02, 0, 0, 0}, 0x1F80 * kReset},
    {"reset_loop_of_the_fixture", 0x01, {0x1D, 0, 0, 0}, 0x16200 * kReset},
    {"reset_all", 0x01, {0xFF, 0, 0, 0}, 0x18180 * kReset},
};

class ServiceTime : public ::testing::TestWithParam<ServiceTimeCase> {};

TEST_P(ServiceTime, ChargedPerUnit) {
    const ServiceTimeCase& c = GetParam();
    HleMachine m;
    Bus& bus = *m.bus;
    // A stream header of the largest size (16 MiB - 1): LZ77 and run-length
    // alike decode it from zero bytes, held to the destination's room.
    m.load32(kStream, 0xFFFFFF10 | (c.number >= 0x14 ? 0x20 : 0));
    m.load(kUnpackRecord, {1, 0, 1, 4, 0, 0, 0, 0});  // 1 byte, 1 -> 4 bits
    std::copy(std::begin(c.regs), std::end(c.regs), m.cpu.regs);
    // Every interrupt enabled and one flagged: none cuts the call short.
    bus.irq_enable = 0x3FFF;
    bus.irq_master = 1;
    bus.irq_flags = 1;
    const u64 cycles = bus.cycles;
    const u64 frames = bus.frame_count;
    ASSERT_TRUE(m.swi(c.number));
    EXPECT_EQ(bus.halted, c.cycles != 0);
    EXPECT_EQ(bus.cycles, cycles);  // the work is done, its time still to come
    // What the machine's steps do while the CPU sleeps.
    while (bus.halted && bus.sleeping()) {
        bus.sleep_to_next_event();
        bus.run_due_events();
    }
    EXPECT_EQ(bus.cycles - cycles, c.cycles);
    // The display ran on through the call: a frame ends at each line 160,
    // the first 160 lines of 1,232 cycles in, then every 228 lines.
    constexpr u64 kLine = 1232, kFirstEnd = 160 * kLine, kFrame = 228 * kLine;
    EXPECT_EQ(bus.frame_count - frames,
              c.cycles < kFirstEnd ? 0 : (c.cycles - kFirstEnd) / kFrame + 1);
}

INSTANTIATE_TEST_SUITE_P(Services, ServiceTime, ::testing::ValuesIn(kServiceTimeCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(HleSwi, HaltSetsTheBusFlag) {
    HleMachine m;
    ASSERT_TRUE(m.swi(0x02));
    EXPECT_TRUE(m.bus->halted);
    EXPECT_EQ(m.cpu.pending_branch.present, 0u);
}

// IntrWait and VBlankIntrWait: a satisfied wait completes in place; otherwise
// the CPU halts with IME on and the SWI is set to run again.
TEST(HleSwi, InterruptWaitCompletesOrRepeatsTheSwi) {
    struct Case {
        const char* name;
        u32 number, r0, r1;
        u16 flags_before;
        bool waits;
    };
    const Case cases[] = {
        {"flagged, kept", 0x04, 0, 0xFFFF0002, 0x0002, false},
        {"other flag only", 0x04, 0, 0x0002, 0x0001, true},
        {"flagged, discarded first", 0x04, 1, 0x0002, 0x0002, true},
        {"vblank discards first", 0x05, 0, 0, 0x0001, true},
        {"vblank ignores other flags", 0x05, 0, 0, 0x0006, true},
    };
    for (const Case& c : cases) {
        HleMachine m;
        Bus& bus = *m.bus;
        bus.write16(kBiosIrqFlags, c.flags_before);
        m.cpu.regs[0] = c.r0;
        m.cpu.regs[1] = c.r1;
        ASSERT_TRUE(m.swi(c.number)) << c.name;
        const u16 wanted = c.number == 0x05 ? 1 : static_cast<u16>(c.r1);
        if (!c.waits) {
            EXPECT_EQ(m.cpu.pending_branch.present, 0u) << c.name;
            EXPECT_FALSE(bus.halted) << c.name;
            EXPECT_FALSE(bus.intr_wait_armed) << c.name;
            EXPECT_EQ(bus.read16(kBiosIrqFlags), c.flags_before & ~wanted) << c.name;
            continue;
        }
        EXPECT_EQ(m.cpu.pending_branch.present, 1u) << c.name;
        EXPECT_EQ(m.cpu.pending_branch.target, kSwiAddress) << c.name;
        EXPECT_TRUE(bus.halted) << c.name;
        EXPECT_TRUE(bus.intr_wait_armed) << c.name;
        EXPECT_EQ(bus.irq_master, 1) << c.name;

        // The game's handler flags the interrupt; the SWI runs again.
        m.cpu.pending_branch = {};
        bus.halted = false;
        bus.write16(kBiosIrqFlags, static_cast<u16>(bus.read16(kBiosIrqFlags) | wanted | 0x0100));
        ASSERT_TRUE(m.swi(c.number)) << c.name;
        EXPECT_EQ(m.cpu.pending_branch.present, 0u) << c.name;
        EXPECT_FALSE(bus.halted) << c.name;
        EXPECT_FALSE(bus.intr_wait_armed) << c.name;
        EXPECT_EQ(bus.read16(kBiosIrqFlags) & wanted, 0) << c.name;
        EXPECT_NE(bus.read16(kBiosIrqFlags) & 0x0100, 0) << c.name;
    }
}

}  // namespace
}  // namespace zolvak::core
