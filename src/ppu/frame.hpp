#pragma once
// The widened picture as the picture unit hands it on. A leaf value header:
// it depends on common only, so the session and the presenters take frames
// without reading the machine.
//
// The margins are chosen by the command or the play session and held by the
// machine (`Bus::set_margins`); the renderer reads them on the emulation
// thread, and they change only between frames (never between line 0 and
// the end of that frame's margin pass).
#include <span>

#include "common/types.hpp"

namespace zolvak::ppu {

inline constexpr u64 kMaxWideX = 648;  // 240 + 2 * 648 = 1536 columns
inline constexpr u64 kMaxWideY = 320;  // 160 + 2 * 320 = 800 rows

// What the widened frame adds to the 240 x 160 picture.
struct Margins {
    u64 x = 0;  // columns on each side of the 240-pixel line
    u64 y = 0;  // rows above and below the 160 lines (battle-map frames only)

    u64 width() const { return 240 + 2 * x; }
    u64 height() const { return 160 + 2 * y; }
    bool widened() const { return x != 0 || y != 0; }
    friend bool operator==(const Margins&, const Margins&) = default;
};

// One widened frame: `width` x `height` 15-bit colours (red in bits 0-4),
// row by row, with the console's picture at column `margins.x`, row
// `margins.y`. The pixels belong to the machine and stay valid until its
// next frame.
struct Frame {
    std::span<const u16> pixels;
    u64 width = 240;
    u64 height = 160;
    Margins margins{};
};

// The first `margins.width() * margins.height()` pixels of `wide` as a frame.
inline Frame frame_of(std::span<const u16> wide, const Margins& margins) {
    return Frame{wide.first(margins.width() * margins.height()), margins.width(), margins.height(),
                 margins};
}

// How the picture unit works, chosen by the command or the session.
struct PictureSwitches {
    bool parallel_margins = true;  // margin rows may be drawn on the worker pool
    bool report_window = false;    // the headless runner's per-frame report is open
    // Lines and margin rows are drawn. A run that only watches which code
    // the game reaches (the translator's profile) shows no picture and
    // turns this off.
    bool drawn = true;
};

}  // namespace zolvak::ppu
