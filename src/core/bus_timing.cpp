// The scanline scheduler: HBlank and line-end events, the interrupts they
// raise, the keypad interrupt and the bus side of IntrWait.
#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "core/bus.hpp"
#include "core/bytes.hpp"
#include "core/io_regs.hpp"
#include "core/trace.hpp"
#include "ppu/ppu.hpp"

namespace zolvak::core {
namespace {

inline constexpr u16 kKeyCntIrq = 1u << 14;
inline constexpr u16 kKeyCntAnd = 1u << 15;
inline constexpr u32 kBiosIrqFlagsOffset = kBiosIrqFlagsAddress & (kIwramSize - 1);

}  // namespace

void Bus::line_event(u64& hblank_dma_end) {
    update_timers();
    const u64 due = line_start + (in_hblank ? kCyclesPerLine : kHBlankStart);
    if (cycles >= due) {
        if (!in_hblank) {
            const u32 line = current_line();
            if (line < kVisibleLines) {
                // Drawn before HBlank DMA can change registers for the next line.
                if (picture_switches_.drawn) ppu::render_line(*this, line);
                // The CPU is stalled while a transfer runs, and an HBlank that
                // falls inside the transfer started at an earlier one is
                // missed. Without this, a repeating transfer longer than a
                // line would start again at every line it overran and the
                // clock would never catch up with the events.
                if (due >= hblank_dma_end) {
                    const u64 before = cycles;
                    trigger_dma(kDmaTimingHBlank);
                    if (cycles > before) hblank_dma_end = due + (cycles - before);
                }
            }
            if (io[kIoDispStat] & kDispStatHBlankIrq) irq_flags |= kIrqHBlank;
            in_hblank = true;
        } else {
            line_start += kCyclesPerLine;
            in_hblank = false;
            check_keypad_irq();
            const u32 line = current_line();
            if ((io[kIoDispStat] & kDispStatMatchIrq) && line == io[kIoVCountSetting]) {
                irq_flags |= kIrqVCount;
            }
            if (line == kVisibleLines) {
                if (picture_switches_.drawn && this->line.line_timing.enabled) {
                    const auto start = std::chrono::steady_clock::now();
                    ppu::render_margin_rows(*this);
                    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                        std::chrono::steady_clock::now() - start)
                                        .count();
                    this->line.line_timing.ns[ppu::LineTiming::kMarginRows] +=
                        ns > 0 ? static_cast<u64>(ns) : 0;
                } else if (picture_switches_.drawn) {
                    ppu::render_margin_rows(*this);
                }
                frame_ready_ = true;
                ++frame_count;
                arm_hooks();
                if (frame_count % kDiagnosticFrames == 0) {
                    if (writes_watched_) game_hooks.frame_sample(*this);
                    if (trace::oam_log()) trace::oam_report(*this);
                }
                if (io[kIoDispStat] & kDispStatVBlankIrq) irq_flags |= kIrqVBlank;
                trigger_dma(kDmaTimingVBlank);
            }
        }
    }
    next_event_time();
}

void Bus::next_event_time() {
    u64 next = line_start + (in_hblank ? kCyclesPerLine : kHBlankStart);
    for (const Timer& t : timers) {
        // Count-up timers advance only when the timer below them overflows.
        if (!timer_counts_cycles(t.control)) continue;
        const u64 overflow =
            t.last + ((kTimerWrap - t.counter) << timer_prescaler_shift(t.control));
        next = std::min(next, overflow);
    }
    next_event = next;
    refresh_due();
}

void Bus::check_keypad_irq() {
    const u16 keycnt = io_regs().keycnt();
    const u16 keys = keycnt & kNoKeysPressed;
    const u16 pressed = static_cast<u16>(~keyinput_) & kNoKeysPressed;
    bool condition;
    if (keycnt & kKeyCntAnd) {
        if (keys == 0) {
            keypad_latch = false;
            return;
        }
        condition = (pressed & keys) == keys;
    } else {
        condition = (pressed & keys) != 0;
    }
    if ((keycnt & kKeyCntIrq) == 0) condition = false;
    // Raised once per rising edge, not at every line while keys stay held.
    if (condition && !keypad_latch) irq_flags |= kIrqKeypad;
    keypad_latch = condition;
}

bool Bus::intr_wait_satisfied(bool discard, u16 mask) {
    auto flags_now = [this] { return load_le16(iwram, kBiosIrqFlagsOffset); };
    auto clear_flags = [this, mask, &flags_now] {
        const u16 value = static_cast<u16>(flags_now() & ~mask);
        iwram[kBiosIrqFlagsOffset] = static_cast<u8>(value);
        iwram[kBiosIrqFlagsOffset + 1] = static_cast<u8>(value >> 8);
        if (writes_watched_) game_hooks.bus_access(*this, kBiosIrqFlagsAddress, 2, value);
    };
    if (!intr_wait_armed) {
        if (discard) clear_flags();
        intr_wait_armed = true;
    }
    const u16 flags = flags_now();
    if (flags & mask) {
        if (trace::iow()) {
            trace::line(fmt::format("INTRWAIT-OK f={} line={} mask={:04x} flags={:04x}",
                                    frame_count, current_line(), mask, flags));
        }
        clear_flags();
        intr_wait_armed = false;
        return true;
    }
    irq_master = 1;
    halted = true;
    return false;
}

void Bus::run_due_events() {
    // Running code meets an event or two per call, with a sample or so
    // between them: asking whether the samples may wait costs more here
    // than making them at each event.
    run_line_events(false);
    audio_tick(cycles);
}

void Bus::run_line_events(bool samples_wait) {
    // Every HBlank before the end of a transfer lies at or before the clock
    // once that transfer has been charged, so the stall never outlives one
    // catch-up.
    // One call of `line_event`, so that it is compiled into the loop.
    u64 hblank_dma_end = 0;
    while (next_event <= cycles) {
        const bool frame_end = samples_wait && frame_ends_at_next_event();
        if (!samples_wait || frame_end) audio_tick(next_event);
        line_event(hblank_dma_end);
        if (frame_end) samples_wait = samples_may_wait();
    }
}

}  // namespace zolvak::core
