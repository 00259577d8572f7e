#pragma once
// Entry points of the picture unit for the scanline scheduler. The widened
// frame's margins and the unit's switches are the machine's
// (`Bus::margins`, `Bus::picture_switches`, see ppu/frame.hpp).
//
// The scheduler calls, on the emulation thread:
//   - `render_line(bus, line)` at cycle 1006 (the HBlank point) of each of
//     lines 0-159, before HBlank DMA starts. Line 0 also runs the frame's
//     preparations (the game's `frame_start` through the picture hooks, the
//     backdrop latch), so there is no separate frame-start call.
//   - `render_margin_rows(bus)` at the start of line 160, before the frame
//     is handed on (frame_ready, frame_count, VBlank IRQ and DMA come after).
//     When the timing probe is on (`bus.line.line_timing.enabled`), the
//     scheduler adds its duration to `line_timing.ns[LineTiming::kMarginRows]`.
#include <atomic>
#include <cstddef>
#include <span>

#include "common/types.hpp"
#include "ppu/frame.hpp"

namespace zolvak::core {
struct Bus;
}

namespace zolvak::ppu {

// Draws visible line 0-159 into the native and the widened frame.
void render_line(core::Bus& bus, u32 line);

// The end-of-frame pass: margin rows above and below the picture when the
// game's picture hooks ask for them (`margin_rows`); nothing otherwise.
void render_margin_rows(core::Bus& bus);

// Whether this frame gets widened margin rows (the play session letterboxes
// otherwise).
bool stage_shown(const core::Bus& bus);

}  // namespace zolvak::ppu
