// DMA transfers and the Direct Sound FIFOs.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/file.hpp"
#include "core/machine.hpp"
#include "scoped_trace.hpp"

namespace zolvak::core {
namespace {

constexpr u16 kEnable = 0x8000;
constexpr u16 kIrq = 0x4000;
constexpr u16 kWord = 0x0400;
constexpr u16 kRepeat = 0x0200;
constexpr u16 kAtVBlank = 0x1000;
constexpr u16 kAtHBlank = 0x2000;
constexpr u16 kSpecial = 0x3000;

std::unique_ptr<Machine> blank_machine(std::string_view id = {}) {
    std::vector<u8> image(0x400, 0);
    std::copy(id.begin(), id.end(), image.begin() + 0x100);
    return Machine::create(std::move(image));
}

constexpr u16 modes(u32 src_mode, u32 dst_mode) {
    return static_cast<u16>((src_mode << 7) | (dst_mode << 5));
}

// Programs a channel through its registers, control last (as games do).
void program_dma(Bus& b, u32 ch, u32 src, u32 dst, u16 count, u16 control) {
    const u32 base = 0x040000B0 + 12 * ch;
    b.write32(base, src);
    b.write32(base + 4, dst);
    b.write16(base + 8, count);
    b.write16(base + 10, control);
}

u16 half_at(const std::array<u8, kIwramSize>& ram, u32 offset) {
    return static_cast<u16>(ram[offset] | (ram[offset + 1] << 8));
}

TEST(Dma, ImmediateCopyUnitCountAndCost) {
    struct Case {
        u32 channel;
        u16 count;
        bool word;
        u32 units;
    };
    for (const Case c : {Case{0, 0, false, 0x4000}, Case{3, 0, false, 0x10000}, Case{1, 5, true, 5},
                         Case{2, 0x4000, true, 0x4000}}) {
        SCOPED_TRACE(c.channel);
        auto m = blank_machine();
        Bus& b = m->bus;
        for (u32 i = 0; i < 0x20000; ++i) b.ewram[i] = static_cast<u8>(i * 7 + 1);
        const u32 bytes = c.units * (c.word ? 4 : 2);
        program_dma(b, c.channel, 0x02000000, 0x02020000, c.count,
                    static_cast<u16>(kEnable | (c.word ? kWord : 0)));
        EXPECT_EQ(b.cycles, 2 * u64{c.units} + 4);
        EXPECT_TRUE(
            std::equal(b.ewram.begin(), b.ewram.begin() + bytes, b.ewram.begin() + 0x20000));
        if (0x20000 + bytes < kEwramSize) {
            EXPECT_EQ(b.ewram[0x20000 + bytes], 0);
        }
        EXPECT_EQ(b.dma[c.channel].control & kEnable, 0);
        EXPECT_EQ(b.read16(0x040000BA + 12 * c.channel) & kEnable, 0);  // reads back disabled
        EXPECT_EQ(b.dma[c.channel].cur_src, 0x02000000 + bytes);
    }
}

TEST(Dma, AddressModes) {
    struct Case {
        const char* name;
        u16 modes;
        std::vector<u16> dst;  // IWRAM halfwords 0x08-0x17 (8 of them) afterwards
        u32 cur_src;
        u32 cur_dst;
    };
    const std::vector<Case> cases{
        {"inc_inc",
         modes(0, 0),
         {0, 0, 0, 0, 0x1111, 0x2222, 0x3333, 0x4444},
         0x02000018,
         0x03000018},
        {"dec_inc",
         modes(1, 0),
         {0, 0, 0, 0, 0x1111, 0xCCCC, 0xBBBB, 0xAAAA},
         0x02000008,
         0x03000018},
        {"fixed_inc",
         modes(2, 0),
         {0, 0, 0, 0, 0x1111, 0x1111, 0x1111, 0x1111},
         0x02000010,
         0x03000018},
        {"src_mode3_is_fixed",
         modes(3, 0),
         {0, 0, 0, 0, 0x1111, 0x1111, 0x1111, 0x1111},
         0x02000010,
         0x03000018},
        {"inc_dec",
         modes(0, 1),
         {0, 0x4444, 0x3333, 0x2222, 0x1111, 0, 0, 0},
         0x02000018,
         0x03000008},
        {"inc_fixed", modes(0, 2), {0, 0, 0, 0, 0x4444, 0, 0, 0}, 0x02000018, 0x03000010},
        {"inc_reload_once",
         modes(0, 3),
         {0, 0, 0, 0, 0x1111, 0x2222, 0x3333, 0x4444},
         0x02000018,
         0x03000018},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto m = blank_machine();
        Bus& b = m->bus;
        const u16 src[] = {0xAAAA, 0xBBBB, 0xCCCC, 0x1111, 0x2222, 0x3333, 0x4444};
        for (u32 i = 0; i < 7; ++i) {
            b.ewram[0x0A + 2 * i] = static_cast<u8>(src[i]);
            b.ewram[0x0B + 2 * i] = static_cast<u8>(src[i] >> 8);
        }
        // Unaligned addresses are aligned to the unit.
        program_dma(b, 3, 0x02000011, 0x03000011, 4, static_cast<u16>(kEnable | c.modes));
        for (u32 i = 0; i < 8; ++i) EXPECT_EQ(half_at(b.iwram, 0x08 + 2 * i), c.dst[i]) << i;
        EXPECT_EQ(b.dma[3].cur_src, c.cur_src);
        EXPECT_EQ(b.dma[3].cur_dst, c.cur_dst);
    }
}

TEST(Dma, CompletionInterrupt) {
    for (u32 ch = 0; ch < 4; ++ch) {
        auto m = blank_machine();
        m->bus.irq_flags = 0;
        program_dma(m->bus, ch, 0x02000000, 0x03000000, 1, kEnable | kIrq);
        EXPECT_EQ(m->bus.irq_flags, kIrqDma0 << ch);
    }
}

TEST(Dma, VBlankChannelRunsOnceAtLine160) {
    auto m = blank_machine();
    Bus& b = m->bus;
    b.ewram[0] = 0x5A;
    program_dma(b, 0, 0x02000000, 0x03000000, 1, kEnable | kAtVBlank);
    EXPECT_EQ(b.iwram[0], 0);
    // Rewriting the enable bit while enabled neither restarts nor re-latches.
    b.write32(0x040000B0, 0x02000100);
    b.write8(0x040000BB, static_cast<u8>((kEnable | kAtVBlank) >> 8));
    EXPECT_EQ(b.dma[0].cur_src, 0x02000000u);
    b.advance(160 * 1232 - 1);
    EXPECT_EQ(b.iwram[0], 0);
    b.advance(1);
    EXPECT_EQ(b.iwram[0], 0x5A);
    EXPECT_EQ(b.dma[0].control & kEnable, 0);
}

TEST(Dma, RepeatingHBlankChannelWithDestinationReload) {
    auto m = blank_machine();
    Bus& b = m->bus;
    for (u32 i = 0; i < 228; ++i) {
        b.ewram[2 * i] = static_cast<u8>(i + 1);
        b.ewram[2 * i + 1] = 0x80;
    }
    program_dma(b, 0, 0x02000000, 0x03000100, 2,
                static_cast<u16>(kEnable | kAtHBlank | kRepeat | modes(0, 3)));
    b.advance(5 * 1232 + 1006);                  // the HBlank of line 5
    EXPECT_EQ(half_at(b.iwram, 0x100), 0x800B);  // source halfwords 10 and 11
    EXPECT_EQ(half_at(b.iwram, 0x102), 0x800C);
    EXPECT_EQ(b.dma[0].cur_dst, 0x03000100u);
    // Through the VBlank lines into the next frame (each transfer also
    // charges its own cycles, so run to a time rather than for a span).
    while (b.cycles < kCyclesPerFrame + 5 * 1232 + 1006) b.advance(1);
    EXPECT_EQ(b.dma[0].control & kEnable, kEnable);
    // Lines 0-159 of the first frame and 0-5 of the second: HBlank DMA
    // skips the VBlank lines.
    EXPECT_EQ(b.dma[0].cur_src, 0x02000000u + 4 * (160 + 6));
}

TEST(Fifo, HoldsAtMostThirtyTwoSamples) {
    auto m = blank_machine();
    Bus& b = m->bus;
    for (int i = 0; i < 33; ++i) b.write8(0x040000A4, static_cast<u8>(i));
    EXPECT_EQ(b.fifo[1].size(), 32u);
    EXPECT_EQ(b.fifo[1][31], 31);
    EXPECT_EQ(b.fifo_pushes[1], 33u);
}

TEST(Fifo, RefillMovesFourWordsToTheFixedFifoAddress) {
    auto m = blank_machine();
    Bus& b = m->bus;
    for (u32 i = 0; i < 64; ++i) b.ewram[i] = static_cast<u8>(i);
    program_dma(b, 1, 0x02000000, 0x040000A0, 100, kEnable | kSpecial | kRepeat | kWord);
    EXPECT_EQ(b.cycles, 0u);  // started by the FIFO, not now
    for (int i = 0; i < 17; ++i) b.fifo_push(0, 0xF0);
    b.write16(0x04000100, 0xFF00);
    b.write16(0x04000102, 0x0080);
    b.cycles = 256;
    b.update_timers();  // one pop leaves 16: channel 1 refills
    EXPECT_EQ(b.fifo[0].size(), 32u);
    EXPECT_EQ(b.fifo[0][16], 0);
    EXPECT_EQ(b.fifo[0][31], 15);
    EXPECT_EQ(b.fifo_refills[0], 1u);
    EXPECT_EQ(b.dma[1].cur_src, 0x02000010u);
    EXPECT_EQ(b.dma[1].cur_dst, 0x040000A0u);
    EXPECT_EQ(b.dma[1].control & kEnable, kEnable);
    EXPECT_EQ(b.cycles, 256u + 12u);
    // Channel 2 aimed at FIFO B does not take FIFO A's request.
    EXPECT_EQ(b.fifo_refills[1], 0u);
}

TEST(Fifo, TimerDrivenStreamFedByDma) {
    auto m = blank_machine();
    Bus& b = m->bus;
    std::vector<s8> source(64);
    for (u32 i = 0; i < source.size(); ++i) {
        source[i] = static_cast<s8>(i * 5 - 100);
        b.ewram[i] = static_cast<u8>(source[i]);
    }
    b.set_audio_capture(true);
    b.write16(0x04000082, 0x4304);  // FIFO A: full volume, both sides, timer 0; B: timer 1
    b.write8(0x04000084, 0x80);
    program_dma(b, 1, 0x02000000, 0x040000A0, 0, kEnable | kSpecial | kRepeat | kWord);
    b.write16(0x04000100, 0x10000 - 512);
    b.write16(0x04000102, 0x0080);
    constexpr u64 kPops = 40;
    while (b.cycles < 512 * kPops + 256) b.advance(1);

    // The first pop finds the FIFO empty; from then on the samples come in order.
    std::vector<s8> expected{0};
    expected.insert(expected.end(), source.begin(), source.begin() + kPops - 1);
    ASSERT_EQ(b.audio_out().fifo[0].size(), kPops);
    for (u64 k = 0; k < kPops; ++k) {
        EXPECT_EQ(b.audio_out().fifo[0][k].sample, expected[k]) << k;
        EXPECT_EQ(b.audio_out().fifo[0][k].period, 512);
    }
    EXPECT_EQ(b.fifo_underruns[0], 1u);
    EXPECT_TRUE(b.audio_out().fifo[1].empty());

    // Each audio sample carries the FIFO output of the last pop before it.
    ASSERT_EQ(b.audio_out().mix.size(), 2 * (2 * kPops + 2));
    for (u64 j = 0; j < b.audio_out().mix.size() / 2; ++j) {
        const s64 k = static_cast<s64>((j + 1) / 2) - 2;
        const s16 want = static_cast<s16>(64 * (k < 0 ? 0 : expected[k]));
        EXPECT_EQ(b.audio_out().mix[2 * j], want) << j;
        EXPECT_EQ(b.audio_out().mix[2 * j + 1], want) << j;
    }
}

TEST(Fifo, UnderrunTraceEveryTwoHundred) {
    testing::ScopedTrace sdma(testing::io_trace(false, true));
    auto m = blank_machine();
    Bus& b = m->bus;
    b.write16(0x04000100, 0xFFFF);
    b.write16(0x04000102, 0x0080);
    b.cycles = 201;
    ::testing::internal::CaptureStderr();
    b.update_timers();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "underrun#1 clock=201 dma1: en=false timing=0 repeat=false dst=00000000 "
              "src=00000000 cnt_h=0000\n"
              "underrun#201 clock=201 dma1: en=false timing=0 repeat=false dst=00000000 "
              "src=00000000 cnt_h=0000\n");
    EXPECT_EQ(b.fifo_underruns[0], 201u);
}

TEST(Dma, EepromTransferIsHandedToTheChip) {
    auto m = blank_machine("EEPROM_V");
    Bus& b = m->bus;
    ASSERT_TRUE(b.eeprom.has_value());
    for (u32 i = 0; i < 9; ++i) b.ewram[2 * i] = 1;
    program_dma(b, 3, 0x02000000, 0x0D000000, 9, kEnable);
    EXPECT_EQ(b.eeprom->bit_count, 0);  // pushed bit by bit, then taken as a request
}

// A repeating HBlank transfer that lasts longer than a scanline (the fixture
// moves 0x400 halfwords at every HBlank) stalls the CPU and misses the
// HBlanks inside it: every step returns, the clock stays with the lines and
// the channel runs on only part of the visible lines.
TEST(Dma, HBlankTransferLongerThanALineMissesTheHBlanksItCovers) {
    auto image = read_file(ZOLVAK_ROM_DIR "/dma_hblank_long.gba");
    ASSERT_TRUE(image.ok()) << image.error_text();
    auto m = Machine::create(std::move(*image));
    constexpr u64 kFrames = 3;
    constexpr int kStepLimit = 1'000'000;
    int steps = 0;
    while (m->bus.frame_count < kFrames && steps < kStepLimit) {
        const u64 before = m->bus.cycles;
        (void)m->step();
        ASSERT_GT(m->bus.cycles, before);
        // The scheduler never lags the clock by more than one transfer.
        ASSERT_LE(m->bus.cycles - m->bus.line_start, 3 * kCyclesPerLine);
        ++steps;
    }
    ASSERT_EQ(m->bus.frame_count, kFrames);

    const DmaChannel& ch = m->bus.dma[1];
    EXPECT_NE(ch.control & kEnable, 0);
    constexpr u32 kTransferBytes = 0x400 * 2;
    const u64 transfers = (ch.cur_dst - 0x06000000u) / kTransferBytes;
    EXPECT_GT(transfers, kFrames * kVisibleLines / 3);
    EXPECT_LT(transfers, kFrames * kVisibleLines / 2 + kFrames);
}

}  // namespace
}  // namespace zolvak::core
