// Scanline events, interrupts, timers and the audio sample tick.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "common/file.hpp"
#include "core/machine.hpp"
#include "core/state.hpp"
#include "support/fixtures.hpp"

namespace zolvak::core {
namespace {

using zolvak::testing::blank_machine;

// ---- a whole program: frames, VBlank handler, audio rate --------------------

TEST(FrameTiming, SixtyFramesOfAVBlankLoop) {
    auto image = read_file(ZOLVAK_ROM_DIR "/vblank_frames.gba");
    ASSERT_TRUE(image.ok()) << image.error_text();
    auto m = Machine::create(std::move(*image));
    Bus& b = m->bus;
    // VBlank begins after 160 lines of 1232 cycles, so the first frame ends at cycle 197120, and
    // each later frame is one kCyclesPerFrame past the one before.
    constexpr u64 kFirstVBlank = 160 * 1232;
    u64 audio_pairs = 0;
    for (u64 frame = 1; frame <= 60; ++frame) {
        u64 steps = 0;
        while (!b.frame_ready()) {
            m->step();
            // This bound makes a program that never reaches VBlank fail the test instead of
            // hanging it.
            ASSERT_LT(++steps, 100000u) << "frame " << frame;
        }
        b.begin_frame();
        EXPECT_EQ(b.frame_count, frame);
        // The program sleeps in the BIOS wait, so the frame ends exactly on
        // the line boundary.
        EXPECT_EQ(b.line_start, kFirstVBlank + (frame - 1) * kCyclesPerFrame);
        // The clock has not run past the line boundary, so cycles and line_start are equal.
        EXPECT_EQ(b.cycles, b.line_start);
        const u64 pairs = b.audio_out().mix.size() / 2;
        if (frame > 1) {
            // The first frame is skipped because it covers only 160 lines. A full frame is 228
            // lines of 1232 cycles, which is 280896 cycles, or 1097.25 sample periods of 256, so
            // it must produce 1097 or 1098 pairs.
            EXPECT_TRUE(pairs == 1097 || pairs == 1098) << pairs;
        }
        audio_pairs += pairs;
        // Clearing after each frame means a frame's count never includes samples from an earlier
        // frame.
        b.clear_audio_out();
        // Let the handler run and the program go back to sleep.
        do {
            // At least one step always runs, so the handler begins even though halted may still be
            // set from before the frame.
            m->step();
        } while (!b.halted);
        // The program keeps a frame count in the first two IWRAM bytes, read little-endian, and it
        // must match the bus's own count.
        EXPECT_EQ(b.iwram[0] | (b.iwram[1] << 8), static_cast<int>(frame));
    }
    // Every pair ever mixed (the cleared ones plus whatever is still buffered) must equal the
    // number of sample points passed, because next_sample is the next multiple of kCyclesPerSample
    // still to come.
    EXPECT_EQ(audio_pairs + b.audio_out().mix.size() / 2, b.next_sample / kCyclesPerSample);
    EXPECT_EQ(b.irq_flags, 0);
}

// ---- scanline events ----------------------------------------------------------

TEST(LineEvents, FirstEventsOfAFreshBus) {
    auto m = blank_machine();
    Bus& b = m->bus;
    // On a fresh bus, HBlank starts at cycle 1006 of the 1232-cycle line, and that is the first
    // scheduled event.
    EXPECT_EQ(b.next_event, 1006u);
    b.advance(1005);
    EXPECT_FALSE(b.in_hblank);
    // The event fires on the exact cycle. One cycle earlier, the flag was still clear.
    b.advance(1);
    EXPECT_TRUE(b.in_hblank);
    EXPECT_EQ(b.next_event, 1232u);
    // 1006 + 226 = 1232 ends the line, so HBlank clears and the next HBlank is scheduled at 1232 +
    // 1006.
    b.advance(226);
    EXPECT_FALSE(b.in_hblank);
    EXPECT_EQ(b.line_start, 1232u);
    EXPECT_EQ(b.next_event, 1232u + 1006u);
}

TEST(LineEvents, InterruptRequestsOverOneFrame) {
    auto m = blank_machine();
    Bus& b = m->bus;
    b.io[0x004] = 0x38;  // VBlank, HBlank and VCOUNT-match interrupts
    b.io[0x005] = 0;     // match line 0
    int hblank = 0, vblank = 0, vcount = 0;
    u64 vblank_at = 0, match_at = 0;
    // Two frames, one cycle at a time around the events.
    while (b.cycles < 2 * kCyclesPerFrame) {
        // Advancing exactly to the next event each time keeps the requests of separate events
        // apart, so each one is counted once before the flags are reset.
        b.advance(b.next_event - b.cycles);
        if (b.irq_flags & kIrqHBlank) ++hblank;
        if (b.irq_flags & kIrqVBlank) {
            ++vblank;
            if (vblank_at == 0) vblank_at = b.cycles;
            EXPECT_EQ(b.frame_count, static_cast<u64>(vblank));  // counted before the request
        }
        if (b.irq_flags & kIrqVCount) {
            ++vcount;
            if (match_at == 0) match_at = b.cycles;
        }
        b.irq_flags = 0;
    }
    // HBlank is requested on every line of both frames, 228 lines each, including the lines after
    // VBlank starts.
    EXPECT_EQ(hblank, 2 * 228);  // VBlank lines included
    EXPECT_EQ(vblank, 2);
    EXPECT_EQ(vblank_at, 160u * 1232u);
    EXPECT_EQ(vcount, 2);  // when line 227 ends
    EXPECT_EQ(match_at, kCyclesPerFrame);
}

TEST(LineEvents, LongClockJumpPlaysOutEveryLine) {
    auto m = blank_machine();
    Bus& b = m->bus;
    // One call crossing three frames must still run each line's events in order, leaving the bus 5
    // cycles into frame 4.
    b.advance(3 * kCyclesPerFrame + 5);
    EXPECT_EQ(b.frame_count, 3u);
    EXPECT_EQ(b.line_start, 3 * kCyclesPerFrame);
    EXPECT_EQ(b.next_event, 3 * kCyclesPerFrame + 1006);
    // Samples fall on multiples of 256 counted from cycle 0. For example, 3 × 280896 + 5 = 842693,
    // which rounds down to 842496, so the next sample is at 842752.
    EXPECT_EQ(b.next_sample, (3 * kCyclesPerFrame + 5) / 256 * 256 + 256);
}

TEST(Keypad, InterruptOncePerRisingEdge) {
    struct Case {
        const char* name;
        u16 keycnt;
        u16 keyinput;  // held for the whole run
        // These counts are over 100 lines with the keys held the whole time, so each case that
        // raises an interrupt raises it exactly once.
        int expected;  // keypad requests over 100 lines
    };
    // KEYINPUT is active-low, so 0x03FE has only bit 0 clear. The cases that differ only in bit 14
    // of KEYCNT show that bit gating the request, and the cases with bit 15 set need every
    // selected key held.
    const std::vector<Case> cases{
        {"or_a_held", 0x4001, 0x03FE, 1},    {"or_irq_disabled", 0x0001, 0x03FE, 0},
        {"or_other_key", 0x4001, 0x03FD, 0}, {"and_no_keys", 0xC000, 0x0000, 0},
        {"and_partial", 0xC003, 0x03FE, 0},  {"and_all", 0xC003, 0x03FC, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto m = blank_machine();
        Bus& b = m->bus;
        b.set_keys(c.keyinput);
        b.write16(0x04000132, c.keycnt);
        int raised = 0;
        for (int line = 0; line < 100; ++line) {
            // The flags are sampled and cleared once per line, so a level-triggered request would
            // be counted again on each of the 100 lines.
            if (b.irq_flags & kIrqKeypad) ++raised;
            b.irq_flags = 0;
            b.advance(kCyclesPerLine);
        }
        EXPECT_EQ(raised, c.expected);
    }
}

TEST(Keypad, ReleaseAndPressAgainRaisesAgain) {
    auto m = blank_machine();
    Bus& b = m->bus;
    b.write16(0x04000132, 0x4001);
    b.set_keys(0x03FE);
    b.advance(kCyclesPerLine);
    EXPECT_TRUE(b.irq_flags & kIrqKeypad);
    b.irq_flags = 0;
    // Releasing every key for a line re-arms the edge, so pressing again makes a second request.
    b.set_keys(0x03FF);
    b.advance(kCyclesPerLine);
    b.set_keys(0x03FE);
    b.advance(kCyclesPerLine);
    EXPECT_TRUE(b.irq_flags & kIrqKeypad);
}

TEST(IntrWait, DiscardThenWaitThenSatisfied) {
    auto m = blank_machine();
    Bus& b = m->bus;
    b.iwram[0x7FF8] = 0x01;  // the wanted flag is already set
    // With discard set, a flag already present is cleared rather than accepted. The call then
    // halts, sets irq_master to 1, and arms the wait.
    EXPECT_FALSE(b.intr_wait_satisfied(true, 0x0001));
    EXPECT_EQ(b.iwram[0x7FF8], 0);
    EXPECT_TRUE(b.halted);
    EXPECT_EQ(b.irq_master, 1);
    EXPECT_TRUE(b.intr_wait_armed);
    b.halted = false;
    b.iwram[0x7FF8] = 0x03;  // the handler sets it (and another one)
    // Once armed, a set wanted flag satisfies the wait. Only the wanted bit is cleared, so 0x03
    // becomes 0x02, and the wait is disarmed.
    EXPECT_TRUE(b.intr_wait_satisfied(true, 0x0001));
    EXPECT_EQ(b.iwram[0x7FF8], 0x02);
    EXPECT_FALSE(b.intr_wait_armed);
    EXPECT_FALSE(b.halted);
}

// ---- timers -------------------------------------------------------------------

void start_timer(Bus& bus, u32 index, u16 reload, u16 control) {
    // Each timer has a reload halfword followed by a control halfword, and timers are 4 bytes
    // apart.
    bus.write16(0x04000100 + 4 * index, reload);
    bus.write16(0x04000102 + 4 * index, control);
}

TEST(Timers, CounterFollowsThePrescaler) {
    struct Case {
        u16 control;
        u64 elapsed;
        u16 expected;
    };
    const std::vector<Case> cases{
        {0x80, 0, 0x0000}, {0x80, 1, 0x0001},   {0x80, 999, 999}, {0x81, 63, 0},
        {0x81, 64, 1},     {0x81, 640, 10},     {0x82, 255, 0},   {0x82, 256 * 3 + 5, 3},
        {0x83, 1023, 0},   {0x83, 1024 * 7, 7}, {0x84, 5000, 0},  {0x00, 5000, 0},
    };
    for (const Case& c : cases) {
        auto m = blank_machine();
        Bus& b = m->bus;
        // Starting at cycle 1000 shows the count is measured from the enabling write, not from
        // cycle 0.
        b.cycles = 1000;
        start_timer(b, 0, 0, c.control);
        b.cycles += c.elapsed;
        // read16 is given no update_timers call, so the counter value is derived from the clock
        // when it is read.
        EXPECT_EQ(b.read16(0x04000100), c.expected)
            << std::hex << c.control << std::dec << " " << c.elapsed;
    }
}

TEST(Timers, ManyOverflowsInOneCatchUpPopTheFifoEachTime) {
    auto m = blank_machine();
    Bus& b = m->bus;
    // Thirty bytes 0 to 29 are queued in FIFO A. Each overflow pops one of them into fifo_sample.
    for (int i = 0; i < 30; ++i) b.fifo_push(0, static_cast<u8>(i));
    start_timer(b, 0, 0xFFFF, 0x00C0);  // overflows every cycle, IRQ on
    // Reload 0xFFFF overflows on every cycle, so 10 cycles of catch-up give 10 overflows. They pop
    // bytes 0 to 9, leaving 20 queued with 9 as the current sample, and the request flag is set
    // only once.
    b.cycles += 10;
    b.update_timers();
    EXPECT_EQ(b.fifo[0].size(), 20u);
    EXPECT_EQ(b.fifo_sample[0], 9);
    EXPECT_EQ(b.irq_flags, kIrqTimer0);
    EXPECT_EQ(b.read16(0x04000100), 0xFFFF);
}

TEST(Timers, NextEventIsTheEarlierOfLineAndOverflow) {
    struct Case {
        u16 reload;
        u16 control;
        u64 expected;
    };
    const std::vector<Case> cases{
        {0xFF00, 0x80, 256},   // 256 cycles: before the HBlank
        {0xFF00, 0x81, 1006},  // 16,384 cycles: the HBlank first
        {0xFFFF, 0x83, 1006},  // 1024 cycles: still after 1006
        {0xFFFF, 0x82, 256},   // 256 cycles
        {0x0000, 0x84, 1006},  // count-up: no event of its own
    };
    for (const Case& c : cases) {
        auto m = blank_machine();
        start_timer(m->bus, 0, c.reload, c.control);
        EXPECT_EQ(m->bus.next_event, c.expected) << std::hex << c.reload << " " << c.control;
    }
}

TEST(Timers, OverflowReloadsAndRequestsAnInterrupt) {
    auto m = blank_machine();
    Bus& b = m->bus;
    start_timer(b, 1, 0xFF00, 0x00C1);  // 256 ticks of 64 cycles, IRQ on
    // 256 ticks of 64 cycles reach overflow at cycle 16384. One cycle short of that, no request is
    // made.
    b.cycles = 256 * 64 - 1;
    b.update_timers();
    EXPECT_EQ(b.irq_flags, 0);
    b.cycles += 1;
    b.update_timers();
    EXPECT_EQ(b.irq_flags, kIrqTimer0 << 1);
    EXPECT_EQ(b.timers[1].counter, 0xFF00);
    // Three more full periods plus five ticks bring the counter back around to 0xFF00 + 5.
    b.cycles += 64 * 256 * 3 + 64 * 5;
    EXPECT_EQ(b.read16(0x04000104), 0xFF05);
}

TEST(Timers, CascadeCountsOverflowsOfTheTimerBelow) {
    auto m = blank_machine();
    Bus& b = m->bus;
    // Timers 2 and 1 are set up before timer 0, so they are already counting up when timer 0's
    // overflows begin.
    start_timer(b, 2, 0, 0x0084);       // count-up, at 0
    start_timer(b, 1, 0x1234, 0x00C4);  // count-up with IRQ
    // This is set after the enabling write because that write loads the reload value, 0x1234.
    b.timers[1].counter = 0xFFFF;
    start_timer(b, 0, 0xFFF0, 0x0080);  // 16 cycles per overflow
    b.cycles += 16;
    // Timer 0 overflows once. Timer 1 steps from 0xFFFF, overflows, reloads 0x1234 and requests
    // its interrupt, and its overflow carries into timer 2.
    b.update_timers();
    EXPECT_EQ(b.timers[1].counter, 0x1234);
    EXPECT_EQ(b.timers[2].counter, 1);
    EXPECT_EQ(b.irq_flags, kIrqTimer0 << 1);
    b.cycles += 16 * 5;
    b.update_timers();
    // Five more timer 0 overflows add 5 to timer 1 without overflowing it, so timer 2 stays at 1.
    EXPECT_EQ(b.timers[1].counter, 0x1239);
    EXPECT_EQ(b.timers[2].counter, 1);
    // A count-up timer never counts cycles by itself, timer 0 included.
    b.timers[0].control = 0x84;
    b.cycles += 5000;
    b.update_timers();
    // 96 cycles is exactly six periods of 16, so timer 0 was at its reload value when it was
    // switched to count-up, and it has not moved since.
    EXPECT_EQ(b.timers[0].counter, 0xFFF0 + 0);
}

TEST(Timers, EnablingLatchesOnlyOnTheRisingEdge) {
    auto m = blank_machine();
    Bus& b = m->bus;
    start_timer(b, 0, 0x1000, 0x0080);
    b.cycles += 100;
    b.write8(0x04000102, 0x80);  // written again while running: keeps counting
    // 0x1000 + 100 cycles at prescaler 1 is 0x1064. Writing the enable bit again while it is
    // already set does not reload the counter.
    EXPECT_EQ(b.read16(0x04000100), 0x1064);
    b.write8(0x04000102, 0x00);  // stopped: keeps its count
    b.cycles += 100;
    EXPECT_EQ(b.read16(0x04000100), 0x1064);
    b.write8(0x04000102, 0x80);  // restarted: reloads
    EXPECT_EQ(b.read16(0x04000100), 0x1000);
}

// ---- audio tick -----------------------------------------------------------------

TEST(AudioTick, SamplesFallOnTheAbsoluteGrid) {
    auto m = blank_machine();
    Bus& b = m->bus;
    b.advance(1000);
    // 1000 cycles pass the sample points 0, 256, 512 and 768. Each adds a left and right value,
    // giving 8 values.
    EXPECT_EQ(b.audio_out().mix.size(), 8u);  // samples at 0, 256, 512, 768
    EXPECT_EQ(b.next_sample, 1024u);
    // Reaching 1024 exactly adds the sample due there.
    b.advance(24);
    EXPECT_EQ(b.audio_out().mix.size(), 10u);
    EXPECT_TRUE(std::all_of(b.audio_out().mix.begin(), b.audio_out().mix.end(),
                            [](s16 v) { return v == 0; }));
    // With capture off, only the mix buffer grows.
    EXPECT_TRUE(b.audio_out().psg.empty());  // only while capturing
}

TEST(AudioTick, FifoVolumeRoutingAndMasterEnable) {
    struct Case {
        const char* name;
        u8 soundcnt_h_low;
        u8 soundcnt_h_high;
        u8 soundcnt_x;
        s8 sample_a;
        s8 sample_b;
        s16 left;
        s16 right;
    };
    const std::vector<Case> cases{
        {"full_both_sides", 0x04, 0x03, 0x80, -128, 0, -8192, -8192},
        {"half_both_sides", 0x00, 0x03, 0x80, -128, 0, -4096, -4096},
        {"a_left_b_right", 0x0C, 0x12, 0x80, 10, -20, 640, -1280},
        {"a_and_b_add", 0x0C, 0x33, 0x80, 127, 127, 16256, 16256},
        {"low_limit", 0x0C, 0x33, 0x80, -128, -128, -16384, -16384},
        {"half_rounds_down", 0x00, 0x03, 0x80, -1, 0, -32, -32},
        {"master_off", 0x0C, 0x33, 0x00, 100, 100, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto m = blank_machine();
        Bus& b = m->bus;
        b.io[0x082] = c.soundcnt_h_low;
        b.io[0x083] = c.soundcnt_h_high;
        b.io[0x084] = c.soundcnt_x;
        b.fifo_sample = {c.sample_a, c.sample_b};
        // A single cycle reaches only the sample at cycle 0, which is mixed from the fifo_sample
        // values set just above.
        b.advance(1);
        ASSERT_EQ(b.audio_out().mix.size(), 2u);
        EXPECT_EQ(b.audio_out().mix[0], c.left);
        EXPECT_EQ(b.audio_out().mix[1], c.right);
    }
}

// ---- samples made after the line events they fall between --------------------

struct EventSamplesCase {
    const char* name;
    // Both buses reach from through run_event_by_event, so they start from the same state.
    u64 from;  // the clock both start at, reached event by event
    u64 span;  // how far the clock then moves before the events run
    bool sound = false;
    u16 timer0 = 0;     // TM0CNT_H (reload 0xFF00); 0 leaves it off
    bool dma = false;   // an HBlank transfer that silences SOUNDCNT_H
    bool tone = false;  // square 1 playing
};

class EventSamplesTest : public ::testing::TestWithParam<EventSamplesCase> {};

// The step-by-step path: the samples due before each event made before it.
void run_event_by_event(Bus& b) {
    // Passing false makes the events run with samples produced step by step. The batched path
    // passes whatever samples_may_wait() reports instead, and every compared field must come out
    // the same either way.
    b.run_line_events(false);
    b.audio_tick(b.cycles);
}

TEST_P(EventSamplesTest, SameAsEventByEvent) {
    const EventSamplesCase c = GetParam();
    auto start = [&c] {
        auto m = blank_machine();
        Bus& b = m->bus;
        if (c.sound) {
            b.write16(0x04000084, 0x0080);
            // FIFOs A and B at full volume on both sides, fed by timer 0.
            b.write16(0x04000082, 0x330C);
            // A non-zero current sample makes the output audible even before any FIFO pop.
            b.fifo_sample[0] = 0x21;
            for (u32 i = 0; i < 28; ++i) b.fifo_push(0, static_cast<u8>(i * 9 + 1));
        }
        if (c.timer0 != 0) start_timer(b, 0, 0xFF00, c.timer0);
        if (c.dma) {
            // The HBlank transfer copies this zero word into SOUNDCNT_H, which removes all FIFO
            // routing from that point on.
            b.write32(0x02000000, 0);  // SOUNDCNT_H routing nothing
            b.write32(0x040000D4, 0x02000000);
            b.write32(0x040000D8, 0x04000082);
            b.write16(0x040000DC, 1);
            b.write16(0x040000DE, 0xA240);  // enabled, HBlank, repeat, fixed destination
        }
        if (c.tone) {
            b.write16(0x04000080, 0x1177);
            b.write16(0x04000062, 0xF0BF);
            b.write16(0x04000064, 0xC000 | 2000);
        }
        b.cycles = c.from;
        run_event_by_event(b);
        return m;
    };
    auto batched = start();
    auto stepped = start();
    Bus& waiting = batched->bus;
    waiting.cycles += c.span;
    // The batched bus catches up the whole span in one call, and only then produces its samples.
    waiting.run_line_events(waiting.samples_may_wait());
    waiting.audio_tick(waiting.cycles);
    stepped->bus.cycles += c.span;
    run_event_by_event(stepped->bus);

    const Bus& a = batched->bus;
    const Bus& b = stepped->bus;
    EXPECT_EQ(a.cycles, b.cycles);
    EXPECT_EQ(a.irq_flags, b.irq_flags);
    EXPECT_EQ(a.next_event, b.next_event);
    EXPECT_EQ(a.next_sample, b.next_sample);
    EXPECT_EQ(a.frame_count, b.frame_count);
    EXPECT_EQ(a.apu.seq_accum, b.apu.seq_accum);
    EXPECT_EQ(a.fifo_sample, b.fifo_sample);
    EXPECT_EQ(a.io, b.io);
    EXPECT_EQ(a.audio_out().mix, b.audio_out().mix);
    // Comparing the full saved state catches differences in any field not checked above.
    EXPECT_EQ(save_state(*batched), save_state(*stepped));
    // The sound cases mean something only if something was heard.
    if (c.sound) {
        // In the sound cases, an all-zero mix would let both paths match without testing anything.
        EXPECT_NE(std::count_if(b.audio_out().mix.begin(), b.audio_out().mix.end(),
                                [](s16 v) { return v != 0; }),
                  0);
    }
}

constexpr u64 kLastLineStart = 159 * kCyclesPerLine;

INSTANTIATE_TEST_SUITE_P(
    Spans, EventSamplesTest,
    ::testing::Values(EventSamplesCase{"SilentAcrossLines", 0, 5000},
                      EventSamplesCase{"HeardAcrossLines", 100, 5000, true},
                      EventSamplesCase{"HeardUpToAnEvent", 0, kHBlankStart, true},
                      EventSamplesCase{"HeardAcrossTheFrameEnd", kLastLineStart - 100, 3000, true},
                      EventSamplesCase{"HeardAcrossFrames", 300, 2 * kCyclesPerFrame + 777, true},
                      // A count-up timer never overflows on its own: the samples may wait.
                      EventSamplesCase{"CountUpTimerStands", 0, 9000, true, 0x0084},
                      // Each overflow pops the FIFO: a new sample at every 256 cycles.
                      EventSamplesCase{"TimerPopsTheFifo", 0, 9000, true, 0x0080},
                      // The transfer at the first HBlank silences the rest.
                      EventSamplesCase{"HBlankTransferReroutes", 0, 5000, true, 0, true},
                      EventSamplesCase{"ToneAcrossLines", 0, 5000, true, 0, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AudioTick, OutputStopsGrowingWithoutADrain) {
    auto m = blank_machine();
    Bus& b = m->bus;
    b.set_audio_capture(true);
    // 70000 sample points would be 140000 values, but both buffers stop at 0x20000 values.
    // next_sample still moves past the clock, so the extra samples are dropped rather than held
    // back.
    b.cycles = 70000 * kCyclesPerSample;
    b.audio_tick(b.cycles);
    EXPECT_EQ(b.audio_out().mix.size(), 0x20000u);
    EXPECT_EQ(b.audio_out().psg.size(), 0x20000u);
    EXPECT_EQ(b.next_sample, 70001 * kCyclesPerSample);
}

TEST(AudioTick, ShadowsRenderOnlyWhenCapturingAndReady) {
    struct Case {
        bool capture;
        bool active;
        bool engaged;
        std::size_t values;
    };
    // HLE output is rendered only when capture, active and engaged are all true. In that case,
    // 1000 cycles give the same 4 sample points as the mix, which is 8 values.
    for (const Case c : {Case{true, true, true, 8}, Case{false, true, true, 0},
                         Case{true, false, true, 0}, Case{true, true, false, 0}}) {
        auto m = blank_machine();
        Bus& b = m->bus;
        b.set_audio_capture(c.capture);
        b.attach_shadow(std::make_unique<sound::Mp2kHle>());
        b.mp2k_hle()->active = c.active;
        b.mp2k_hle()->engaged = c.engaged;
        b.advance(1000);
        EXPECT_EQ(b.audio_out().hle.size(), c.values);
        // Even when no samples are rendered, the shadow stays attached.
        EXPECT_TRUE(b.mp2k_hle()) << "the shadow stays installed";
    }
}

}  // namespace
}  // namespace zolvak::core
