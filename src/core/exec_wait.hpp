#pragma once
// Recognising loops that only wait, for the interpreter and for the
// translator (which looks at each loop once, as it writes the loop's block).
//
// A waiting loop is a short run of loads, data processing and conditional
// exits forward in the cartridge image, closed by a branch back to its
// start, where every register and flag a pass reads is either one the loop
// never writes or one the same pass wrote before, and which stores nothing.
// A pass then leaves the same registers and flags as the pass before it
// whenever it reads the same memory, and when that memory is what only an
// event can change (the line counter, DISPSTAT, IF, work RAM that an
// interrupt handler writes), every pass until the next event is the same as
// the last one: the clock can move on by whole passes at once, and the
// machine is where stepping would have left it. The one register allowed to
// differ from pass to pass is a timeout's counter (see `WaitLoop`).
// Emulation thread only.
#include <span>

#include "arm/insn.hpp"
#include "common/types.hpp"

namespace zolvak::core {

struct Bus;
struct Cpu;
class DecodeCache;

// Longer loops are rarely waits, and each pass is looked at once.
inline constexpr u32 kMaxWaitLoopInsns = 8;

// A waiting loop as the decode entry of its branch keeps it. A loop that
// gives up after a number of passes counts down in one register, which only
// the count itself reads; its flags end a pass only through an exit on
// reaching zero. Each skipped pass then takes `step` off that register, and
// the skip stops one pass short of the one that would reach zero.
struct WaitLoop {
    static constexpr u32 kNoCounter = 16;
    u32 cost = 0;  // what one pass costs; 0 when the loop does more than wait
    u32 counter = kNoCounter;
    u32 step = 0;  // what one pass takes off the counter (1-255)
};
// Packed into 29 bits, so never `kWaitUnknown`; 0 is the loop that does more.
constexpr u32 pack_wait_loop(const WaitLoop& w) {
    return w.cost == 0 ? 0u : (w.cost & 0xFFFFu) | (w.counter << 16) | (w.step << 21);
}
constexpr WaitLoop unpack_wait_loop(u32 packed) {
    return WaitLoop{packed & 0xFFFFu, (packed >> 16) & 0x1Fu, (packed >> 21) & 0xFFu};
}

// The low half of the guard tag a translated waiting loop's back edge
// hands the runtime (runtime.hpp's `kTagWaitLoop` is the high half): the
// loop, and the cycles of the pass that the block charges only on its way
// out (`owed`). Bits 0-11 the cost, 12-16 the counter, 17-24 the step,
// 25-31 what is owed; 0 when the loop or what is owed does not fit.
inline constexpr u32 kWaitTagCostLimit = 1u << 12;
inline constexpr u32 kWaitTagOwedLimit = 1u << 7;
constexpr u32 wait_loop_tag(const WaitLoop& w, u32 owed) {
    if (w.cost == 0 || w.cost >= kWaitTagCostLimit || owed >= kWaitTagOwedLimit) return 0;
    return w.cost | (w.counter << 12) | (w.step << 17) | (owed << 25);
}
constexpr WaitLoop wait_loop_of_tag(u32 tag) {
    return WaitLoop{tag & 0xFFFu, (tag >> 12) & 0x1Fu, (tag >> 17) & 0xFFu};
}
constexpr u32 wait_owed_of_tag(u32 tag) {
    return tag >> 25;
}

// The loop closed by the taken backward `branch`: what one pass costs, its
// own cost included (`step_cycles` of each instruction, as their cache
// entries charge it), and its timeout counter if it has one. A cost of 0
// when the loop is not a waiting loop.
WaitLoop find_waiting_loop(const Bus& bus, const arm::DecodedInsn& branch);
// The same from the loop's body as decoded elsewhere: `body` is every
// instruction from the branch's target up to the branch, in order.
WaitLoop find_waiting_loop(std::span<const arm::DecodedInsn> body, const arm::DecodedInsn& branch);

// How many passes may follow the one that just ended before one of them
// gives up, with `counter_value` in the counter now: unlimited for a loop
// without a counter, 0 when the count does not end cleanly on zero.
u64 passes_before_timeout(const WaitLoop& loop, u32 counter_value);

// Whether every load of that loop (already found to be one), with the
// registers as the pass that just ended left them, reads memory that
// nothing but an event changes and that a read leaves as it is.
bool waiting_loop_reads_idle(const Cpu& cpu, const Bus& bus, const arm::DecodedInsn& branch);

// A pass of the waiting loop `loop`, closed by the backward branch whose
// entry key (address, bit 0 set for Thumb) is `key`, ends `owed` cycles from
// now, with the registers as that pass leaves them (the branch's cost is
// part of what is owed, or already charged with `owed` 0). When the pass
// before ended exactly one pass earlier with the same next event, and the
// loads read idle memory, moves the clock on by the whole passes that end
// before the next event and before a timeout's last pass, taking them off
// the counter: each of them would read what the last one read and leave
// what it left. Then notes this arrival in `cache.wait_watch`. `branch` is
// the branch when the caller holds it decoded, else null: it is decoded
// from the image only when the passes are to be skipped.
void skip_waiting_passes(Cpu& cpu, Bus& bus, DecodeCache& cache, const WaitLoop& loop, u32 key,
                         u64 owed, const arm::DecodedInsn* branch);

}  // namespace zolvak::core
