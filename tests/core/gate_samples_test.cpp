// Translated code's clock against the audio samples: while the samples
// ahead are all alike the gate stops at events only, and the samples passed
// on the way must come out as if the gate had stopped at each of them.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "core/machine.hpp"
#include "core/runtime.hpp"
#include "core/state.hpp"
#include "support/fixtures.hpp"

namespace zolvak::core {
namespace {

using zolvak::testing::blank_machine;

constexpr u32 kIo = 0x04000000;

// One step of a translated program: charge cycles as the generated code
// does (add, then tick once the event limit is reached), then optionally
// reach the bus through the runtime, or come back to the dispatcher, which
// refreshes the gate before the next block (after the frame loop took a
// finished frame).
struct Op {
    enum Kind : u8 { kCharge, kWrite16, kWrite32, kRead16, kBlockEntry, kFrameTaken };
    Kind kind = kCharge;
    u32 cycles = 0;
    u32 addr = 0;
    u32 value = 0;
};

void charge(Machine& m, u32 cycles) {
    m.bus.cycles += cycles;
    if (m.bus.cycles >= m.gate.event_limit) rt_tick(&m, 0);
}

void run(Machine& m, const std::vector<Op>& program) {
    m.refresh_gate();
    for (const Op& op : program) {
        charge(m, op.cycles);
        switch (op.kind) {
            case Op::kWrite16:
                rt_write16(&m, op.addr, op.value);
                break;
            case Op::kWrite32:
                rt_write32(&m, op.addr, op.value);
                break;
            case Op::kRead16:
                rt_read16(&m, op.addr);
                break;
            case Op::kFrameTaken:
                m.bus.begin_frame();
                m.refresh_gate();
                break;
            case Op::kBlockEntry:
                m.refresh_gate();
                break;
            case Op::kCharge:
                break;
        }
    }
    m.refresh_gate();
}

// A program of the given ops, each after `gap` cycles, between long runs of
// small charges that pass many sample times.
std::vector<Op> program_of(const std::vector<Op>& ops, u32 gap) {
    std::vector<Op> out;
    for (const Op& op : ops) {
        for (u32 i = 0; i < 2000; ++i) out.push_back(Op{Op::kCharge, 7 + i % 13});
        Op at = op;
        at.cycles = gap;
        out.push_back(at);
    }
    return out;
}

struct GateCase {
    const char* name;
    std::vector<Op> ops;
};

class GateSamplesTest : public ::testing::TestWithParam<GateCase> {};

TEST_P(GateSamplesTest, SamplesEqualThoseOfAGateAtEverySample) {
    const GateCase& c = GetParam();
    const std::vector<Op> program = program_of(c.ops, 3);
    // Capture makes every sample count on its own, so its gate stops at each.
    auto deferred = blank_machine();
    auto stepped = blank_machine();
    stepped->bus.set_audio_capture(true);
    // The first sample is due at once; past it, the samples ahead are alike.
    rt_tick(deferred.get(), 0);
    rt_tick(stepped.get(), 0);
    ASSERT_GT(deferred->gate.event_limit, deferred->bus.next_sample);
    ASSERT_EQ(stepped->gate.event_limit, stepped->bus.next_sample);

    run(*deferred, program);
    run(*stepped, program);
    EXPECT_EQ(deferred->bus.cycles, stepped->bus.cycles);
    EXPECT_EQ(deferred->bus.audio_out().mix, stepped->bus.audio_out().mix);
    EXPECT_EQ(deferred->bus.next_sample, stepped->bus.next_sample);
    EXPECT_EQ(save_state(*deferred), save_state(*stepped));
    // The comparison means something only if something was heard.
    EXPECT_NE(std::count_if(stepped->bus.audio_out().mix.begin(),
                            stepped->bus.audio_out().mix.end(), [](s16 v) { return v != 0; }),
              0);
}

const Op kMasterOn{Op::kWrite16, 0, kIo + 0x84, 0x0080};
const Op kMasterOff{Op::kWrite16, 0, kIo + 0x84, 0x0000};
// FIFO A at full volume to both sides, fed by timer 0; its FIFO reset.
const Op kFifoARouted{Op::kWrite16, 0, kIo + 0x82, 0x0B04};
// FIFO A to the right only, at half volume.
const Op kFifoARight{Op::kWrite16, 0, kIo + 0x82, 0x0100};
// Timer 0 overflows every 20,000 cycles: each FIFO sample is held for many
// sample times, across the writes that change how it is heard.
const Op kTimerReload{Op::kWrite16, 0, kIo + 0x100, 0x10000 - 20000};
const Op kTimerOn{Op::kWrite16, 0, kIo + 0x102, 0x0080};
// Stopping the timer holds the FIFO's last sample: alike samples, heard.
const Op kTimerOff{Op::kWrite16, 0, kIo + 0x102, 0x0000};
const Op kFifoWords{Op::kWrite32, 0, kIo + 0xA0, 0x80C0407F};
const Op kFifoMore{Op::kWrite32, 0, kIo + 0xA0, 0x10203040};
const Op kReadStatus{Op::kRead16, 0, kIo + 0x84, 0};
const Op kBlock{Op::kBlockEntry};
const Op kFrameTaken{Op::kFrameTaken};
// Square 1 at full volume to both sides, triggered: a playing channel.
const Op kSquareRouted{Op::kWrite16, 0, kIo + 0x80, 0x1177};
const Op kSquareEnvelope{Op::kWrite16, 0, kIo + 0x62, 0xF0BF};
const Op kSquareTrigger{Op::kWrite16, 0, kIo + 0x64, 0xC000 | 2000};
// SOUNDCNT_H values in work RAM, one per HBlank from the transfer below:
// FIFO A at full volume to both sides, then to the right at half volume.
const Op kRouteTableFirst{Op::kWrite32, 0, 0x02000000, 0x01000304};
const Op kRouteTableSecond{Op::kWrite32, 0, 0x02000004, 0x03040100};
// DMA 0 copies the next halfword of the table into SOUNDCNT_H at every
// HBlank (enabled, HBlank, repeat, fixed destination).
const Op kDmaSource{Op::kWrite32, 0, kIo + 0xB0, 0x02000000};
const Op kDmaDest{Op::kWrite32, 0, kIo + 0xB4, kIo + 0x82};
const Op kDmaCount{Op::kWrite16, 0, kIo + 0xB8, 1};
const Op kDmaOn{Op::kWrite16, 0, kIo + 0xBA, 0xA240};

INSTANTIATE_TEST_SUITE_P(
    Programs, GateSamplesTest,
    ::testing::Values(
        GateCase{"MasterSwitchedOnAndOff",
                 {kFifoARouted, kTimerReload, kTimerOn, kFifoWords, kMasterOn, kFifoMore, kBlock,
                  kMasterOff, kBlock, kMasterOn, kFifoWords}},
        GateCase{"RoutingChangesBetweenEvents",
                 {kMasterOn, kFifoARouted, kTimerReload, kTimerOn, kFifoWords, kFifoMore,
                  kReadStatus, kFifoARight, kFifoWords, kBlock, kFifoARouted, kFifoMore}},
        GateCase{"HeldSampleAcrossLines",
                 {kMasterOn, kFifoARouted, kTimerReload, kTimerOn, kFifoWords, kFifoMore, kBlock,
                  kTimerOff, kBlock, kFifoARight, kBlock, kReadStatus, kFifoARouted, kMasterOff,
                  kBlock, kMasterOn}},
        GateCase{"ToneStartsAndRunsOut",
                 {kMasterOn, kFifoARouted, kTimerReload, kTimerOn, kFifoWords, kSquareRouted,
                  kSquareEnvelope, kSquareTrigger, kFifoMore, kBlock, kFifoWords, kFifoMore}},
        // A held sample, alike until the transfer armed in the middle of a
        // line reroutes it at each HBlank that follows.
        GateCase{"HBlankTransferReroutesAHeldSample",
                 {kRouteTableFirst, kRouteTableSecond, kDmaSource, kDmaDest, kDmaCount, kMasterOn,
                  kFifoARouted, kTimerReload, kTimerOn, kFifoWords, kTimerOff, kFrameTaken, kDmaOn,
                  kReadStatus, kFrameTaken}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zolvak::core
