// Timers (evaluated lazily from elapsed cycles), DMA transfers and the
// Direct Sound FIFOs they feed.
#include <fmt/format.h>

#include "core/bus.hpp"
#include "core/bytes.hpp"
#include "core/io_regs.hpp"
#include "core/trace.hpp"

namespace zolvak::core {
namespace {

// Value at which a count-up timer in the cascade below reloads instead of incrementing.
inline constexpr u16 kTimerMax = 0xFFFF;

inline constexpr u16 kDmaIrq = 1u << 14;
inline constexpr u16 kDmaRepeat = 1u << 9;
inline constexpr u16 kDmaWord = 1u << 10;
// The masked compare `(control & kDmaFifoStart) == kDmaFifoStart` holds only when the enable bit
// and both timing bits are set, so a channel in any other timing never refills a FIFO.
inline constexpr u16 kDmaFifoStart = 0xB000;  // enabled, timing 3
// Keeps the control's low byte when the high byte is written, so the address modes set earlier
// survive the write that starts the channel.
inline constexpr u16 kDmaControlLowMask = 0x00FF;
inline constexpr u32 kDmaDstModeShift = 5;
inline constexpr u32 kDmaSrcModeShift = 7;
inline constexpr u32 kDmaAddrModeMask = 3;
inline constexpr u32 kAddrIncrement = 0;
inline constexpr u32 kAddrDecrement = 1;
inline constexpr u32 kAddrFixed = 2;
inline constexpr u32 kAddrReload = 3;        // destination: increment, then reload when repeating
inline constexpr u32 kDmaMaxUnits = 0x4000;  // a count of 0 on channels 0-2
inline constexpr u32 kDmaMaxUnitsCh3 = 0x10000;  // a count of 0 on channel 3
// A non-FIFO transfer costs 2 cycles per unit plus 4; for example, 16 units cost 36 cycles.
inline constexpr u32 kDmaCostPerUnit = 2;
inline constexpr u64 kDmaCostBase = 4;
inline constexpr u32 kFifoUnits = 4;  // a FIFO refill always moves four words
inline constexpr u64 kFifoDmaCost = 12;
// Each slice charges 16 units × 2 = 32 cycles at once. The final cost subtracts what the slices
// already charged, so slicing does not change the total.
inline constexpr u32 kDmaSliceUnits = 16;  // timers and audio catch up every 16 units
inline constexpr u64 kDmaSliceCost = 32;
// After a pop, a FIFO holding 16 samples or fewer asks its DMA for four more words.
inline constexpr std::size_t kFifoRefillLevel = 16;
// These are compared with a channel's current destination after its low two bits are cleared.
inline constexpr std::array<u32, 2> kFifoAddress{0x040000A0, 0x040000A4};
inline constexpr std::array<u32, 2> kFifoTimerSelect{10, 14};  // SOUNDCNT_H bits
// The underrun trace fires when the count modulo this is 1, so it logs underruns #1, #201, #401
// and so on. The refill trace works the same way.
inline constexpr u64 kUnderrunTraceEvery = 200;
inline constexpr u64 kRefillTraceEvery = 64;
// Destination windows of the OAM trace.
inline constexpr u32 kObjVramLast = kVramBase + kVramSize - 1;
inline constexpr u32 kOamRegionLast = kOamBase + kRegionSpan - 1;
// Top byte of an address in the EEPROM window; checked against the original destination after a
// transfer.
inline constexpr u32 kRegionEeprom = 0x0D;

constexpr bool in_range(u32 value, u32 first, u32 last) {
    return value >= first && value <= last;
}

}  // namespace

// --- timers ---------------------------------------------------------------------

void Bus::update_timers() {
    // Each timer that counts cycles advances by the whole prescaler ticks since `t.last`. Cascaded
    // timers are skipped here and are advanced by `timer_overflow` instead.
    for (u32 i = 0; i < timers.size(); ++i) {
        Timer& t = timers[i];
        if (!timer_counts_cycles(t.control)) continue;
        const u32 shift = timer_prescaler_shift(t.control);
        // With shift 6 and 200 elapsed cycles, ticks is 3 and `t.last` moves by 192, leaving 8
        // cycles toward the next tick.
        const u64 ticks = cycles > t.last ? (cycles - t.last) >> shift : 0;
        if (ticks == 0) continue;
        t.last += ticks << shift;  // the part below one tick carries over
        const u64 total = t.counter + ticks;
        if (total < kTimerWrap) {
            t.counter = static_cast<u16>(total);
            continue;
        }
        // Reaching the wrap is the first overflow, and each further full period adds one. With
        // period 256 and past 272, the counter becomes reload + 16 and the overflow count is 272 /
        // 256 + 1 = 2.
        const u64 past = total - kTimerWrap;
        const u64 period = kTimerWrap - t.reload;
        t.counter = static_cast<u16>(t.reload + past % period);
        timer_overflow(i, past / period + 1);
    }
}

// One call handles `count` overflows of one timer. The IRQ flag is set once however large the
// count is. Timers 0 and 1 clock the FIFOs, and each overflow steps a count-up neighbour.
void Bus::timer_overflow(u32 index, u64 count) {
    const Timer& t = timers[index];
    if (t.control & kTimerIrq) irq_flags |= static_cast<u16>(kIrqTimer0 << index);

    if (index < 2) {
        const u16 soundcnt_h = io_regs().soundcnt_h();
        // The overflow period in cycles (reload distance times prescaler), stored with each
        // captured FIFO event.
        const s32 period =
            static_cast<s32>((kTimerWrap - t.reload) << timer_prescaler_shift(t.control));
        for (u32 f = 0; f < 2; ++f) {
            // The select bit holds 0 or 1, the timer that drives this FIFO; a FIFO that another
            // timer drives is skipped.
            if (((soundcnt_h >> kFifoTimerSelect[f]) & 1u) != index) continue;
            // Each overflow pops one sample. On an empty FIFO, `fifo_sample` keeps its last value
            // and only the underrun counter moves.
            for (u64 k = 0; k < count; ++k) {
                if (!fifo[f].empty()) {
                    fifo_sample[f] = fifo[f].pop();
                } else {
                    ++fifo_underruns[f];
                    if (f == 0 && trace::sdma() && fifo_underruns[0] % kUnderrunTraceEvery == 1) {
                        const DmaChannel& ch = dma[1];
                        trace::line(fmt::format(
                            "underrun#{} clock={} dma1: en={} timing={} repeat={} dst={:08x} "
                            "src={:08x} cnt_h={:04x}",
                            fifo_underruns[0], cycles, (ch.control & kDmaEnable) != 0,
                            dma_timing(ch.control), (ch.control & kDmaRepeat) != 0, ch.cur_dst,
                            ch.cur_src, ch.control));
                    }
                }
                // Capture stops growing at `kFifoEventLimit` events, but playback continues.
                if (audio_capture_ && audio_out_.fifo[f].size() < kFifoEventLimit) {
                    audio_out_.fifo[f].push_back(FifoEvent{fifo_sample[f], period});
                }
                if (fifo[f].size() > kFifoRefillLevel) continue;
                // Channels 1 and 2 both run if both point at this FIFO in FIFO timing. `run_dma`
                // can advance cycles and run further DMAs before the next overflow in the batch.
                for (u32 c = 1; c <= 2; ++c) {
                    const DmaChannel& ch = dma[c];
                    if ((ch.control & kDmaFifoStart) != kDmaFifoStart) continue;
                    if ((ch.cur_dst & ~3u) != kFifoAddress[f]) continue;
                    ++fifo_refills[f];
                    if (trace::sdma() && fifo_refills[f] % kRefillTraceEvery == 1) {
                        trace::line(fmt::format("sdma f{} ch{} refill#{} src={:08x} clock={}", f, c,
                                                fifo_refills[f], ch.cur_src, cycles));
                    }
                    run_dma(c);
                }
            }
        }
    }

    // Only an enabled count-up neighbour is stepped. It takes one increment per overflow, and when
    // it passes `kTimerMax` it reloads and recurses, so a chain cascades through all timers above.
    if (index + 1 < timers.size()) {
        Timer& next = timers[index + 1];
        if ((next.control & (kTimerEnable | kTimerCountUp)) != (kTimerEnable | kTimerCountUp))
            return;
        for (u64 k = 0; k < count; ++k) {
            if (next.counter == kTimerMax) {
                next.counter = next.reload;
                timer_overflow(index + 1, 1);
            } else {
                ++next.counter;
            }
        }
    }
}

// Catches up first, so the value reflects the current cycle and not the last event.
u16 Bus::read_timer(u32 index) {
    update_timers();
    return timers[index].counter;
}

void Bus::write_timer_control(u32 index, u8 value) {
    // Elapsed cycles must be settled under the old control (its prescaler and enable) before the
    // new one takes effect.
    update_timers();
    Timer& t = timers[index];
    const u8 old = t.control;
    t.control = value;
    // Only an off-to-on change reloads the counter. Rewriting control on a running timer keeps its
    // count and phase.
    if ((old & kTimerEnable) == 0 && (value & kTimerEnable) != 0) {
        // The first tick comes one full prescaler period after the start.
        t.counter = t.reload;
        t.last = cycles;
    }
    // The change of prescaler or enable moves the next overflow, so the event time is recomputed.
    next_event_time();
}

// --- FIFOs ----------------------------------------------------------------------

void Bus::fifo_push(u32 fifo_index, u8 value) {
    // The byte is queued as a signed 8-bit sample.
    ++fifo_pushes[fifo_index];
    fifo[fifo_index].push(static_cast<s8>(value));
}

// --- DMA ------------------------------------------------------------------------

void Bus::write_dma_control(u32 channel, u8 value) {
    DmaChannel& ch = dma[channel];
    const u16 old = ch.control;
    ch.control = static_cast<u16>((ch.control & kDmaControlLowMask) | (u16{value} << 8));
    // Only a rising edge of enable latches the programmed addresses. A write that leaves the
    // channel enabled keeps the current pointers, so a repeating transfer continues where it
    // stopped.
    if ((old & kDmaEnable) != 0 || (ch.control & kDmaEnable) == 0) return;
    game_hooks.dma_enabled(*this, channel);
    ch.cur_src = ch.src;
    ch.cur_dst = ch.dst;
    if (dma_timing(ch.control) == kDmaTimingImmediate) run_dma(channel);
}

// Channels run in index order, so a lower channel finishes before a higher one with the same
// timing starts.
void Bus::trigger_dma_channels(u32 timing) {
    for (u32 c = 0; c < dma.size(); ++c) {
        const u16 control = dma[c].control;
        if ((control & kDmaEnable) && dma_timing(control) == timing) run_dma(c);
    }
}

void Bus::run_dma(u32 channel) {
    DmaChannel& ch = dma[channel];
    const u16 control = ch.control;
    const u32 timing = dma_timing(control);
    // FIFO mode ignores the count, the width and the destination mode: it always moves four words
    // to a fixed address.
    const bool fifo_mode = (channel == 1 || channel == 2) && timing == kDmaTimingSpecial;
    const u32 max_units = channel == 3 ? kDmaMaxUnitsCh3 : kDmaMaxUnits;
    const u32 units = fifo_mode ? kFifoUnits : (ch.count == 0 ? max_units : ch.count);
    const bool word = fifo_mode || (control & kDmaWord) != 0;
    const u32 size = word ? 4 : 2;
    const u32 dst_mode = fifo_mode ? kAddrFixed : (control >> kDmaDstModeShift) & kDmaAddrModeMask;
    const u32 src_mode = (control >> kDmaSrcModeShift) & kDmaAddrModeMask;

    // Addresses are aligned down to the unit size. `dr` keeps the unaligned destination for the
    // EEPROM check and for reload on repeat.
    u32 s = ch.cur_src & ~(size - 1);
    u32 d = ch.cur_dst & ~(size - 1);
    const u32 s0 = s;
    const u32 d0 = d;
    const u32 dr = ch.cur_dst;

    const DmaTransfer transfer{channel, s0, d0, dr, units, size, control};
    game_hooks.dma_begin(*this, transfer);
    if (trace::oam_log() &&
        (in_range(d, kOamBase, kOamRegionLast) || in_range(d, kVramBase, kObjVramLast))) {
        trace::line(fmt::format(
            "QORV_DMA frame={} channel={} src=0x{:08X} dst=0x{:08X} count={} unit={} timing={} "
            "control=0x{:04X}",
            frame_count, channel, s0, d0, units, size, timing, control));
    }

    auto step = [size](u32 address, u32 mode) {
        if (mode == kAddrIncrement || mode == kAddrReload) return address + size;
        if (mode == kAddrDecrement) return address - size;
        return address;
    };
    // Mode 3 reloads only the destination; as a source mode it leaves the address fixed.
    const u32 src_step_mode =
        src_mode == kAddrReload ? kAddrFixed : src_mode;  // source: 3 is fixed
    u64 charged = 0;
    for (u32 k = 0; k < units; ++k) {
        if (word) {
            write32(d, read32(s));
        } else {
            write16(d, read16(s));
        }
        s = step(s, src_step_mode);
        d = step(d, dst_mode);
        // Every 16th unit of a long transfer advances time, so timers and audio catch up
        // mid-transfer. Timer overflows here can run FIFO DMAs from inside this one.
        if (!fifo_mode && (k + 1) % kDmaSliceUnits == 0) {
            // Long transfers let timers and sound run; line events wait.
            cycles += kDmaSliceCost;
            charged += kDmaSliceCost;
            update_timers();
            audio_tick(cycles);
        }
    }
    ch.cur_src = s;

    game_hooks.dma_done(*this, transfer);

    // For 100 units, the total is 2 × 100 + 4 = 204. Six slices already charged 192 cycles, so 12
    // are added here. A FIFO refill costs a flat 12.
    const u64 total = fifo_mode ? kFifoDmaCost : kDmaCostPerUnit * u64{units} + kDmaCostBase;
    cycles += total - charged;

    if ((dr >> 24) == kRegionEeprom && eeprom) eeprom->dma_write();

    // A one-shot or immediate transfer clears its enable bit. It also writes the control's high
    // byte back to the register file, so reads see the channel stopped.
    if ((control & kDmaRepeat) == 0 || timing == kDmaTimingImmediate) {
        ch.cur_dst = d;
        ch.control &= static_cast<u16>(~kDmaEnable);
        io[kIoDmaBase + kIoDmaStride * channel + kIoDmaStride - 1] =
            static_cast<u8>(ch.control >> 8);
    } else {
        // Destination mode 3 restarts from the destination this run began at; every other mode
        // continues from where it ended.
        ch.cur_dst = dst_mode == kAddrReload ? dr : d;
    }
    if (control & kDmaIrq) irq_flags |= static_cast<u16>(kIrqDma0 << channel);
}

}  // namespace zolvak::core
