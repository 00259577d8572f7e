#pragma once
// Entry points of the picture unit for the scanline scheduler, and the
// process-wide widening values.
//
// The scheduler calls, on the emulation thread:
//   - `render_line(bus, line)` at cycle 1006 (the HBlank point) of each of
//     lines 0-159, before HBlank DMA starts. Line 0 also runs the frame's
//     preparations (host sprites, battle surface, map planes, frame setup,
//     backdrop latch), so there is no separate frame-start call.
//   - `render_margin_rows(bus)` at the start of line 160, before the frame
//     is handed on (frame_ready, frame_count, VBlank IRQ and DMA come after).
//     When the timing probe is on (`bus.screen.line_timing.enabled`), the
//     scheduler adds its duration to `line_timing.ns[LineTiming::kMarginRows]`.
//
// `WIDE_X`/`WIDE_Y` are written only between frames (never between line 0
// and the end of that frame's margin pass) and must stay within the limits.
#include <atomic>
#include <cstddef>
#include <span>

#include "common/types.hpp"

namespace zolvak::core {
struct Bus;
}

namespace zolvak::ppu {

inline constexpr u64 kMaxWideX = 648;  // 240 + 2 * 648 = 1536 columns
inline constexpr u64 kMaxWideY = 320;  // 160 + 2 * 320 = 800 rows

// Columns added on each side of the 240-pixel line.
extern std::atomic<u64> WIDE_X;
// Rows added above and below the 160 lines (battle-map frames only).
extern std::atomic<u64> WIDE_Y;
// The margin rows may be rendered on the worker pool (default on).
extern std::atomic<bool> PARALLEL_ZOOM;
// Set by the headless runner while its per-frame report window is open.
extern std::atomic<bool> REPORT_WINDOW;

// Draws visible line 0-159 into the native and the widened frame.
void render_line(core::Bus& bus, u32 line);

// The end-of-frame pass: margin rows above and below the picture when the
// battle map is shown; nothing otherwise.
void render_margin_rows(core::Bus& bus);

// Whether this frame gets widened margin rows (the play session letterboxes
// otherwise).
bool stage_shown(const core::Bus& bus);

}  // namespace zolvak::ppu
