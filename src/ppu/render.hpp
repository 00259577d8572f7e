#pragma once
// The picture unit's line renderers and compositor, for the line driver, the
// margin-row pass and the tests.
//
// Every renderer takes the bus read-only plus the buffers it fills, so the
// margin-row workers can run them in parallel while the emulation thread
// waits; caches written while drawing (the tile cache) are per thread. Only
// the functions that store into the frames (`store_line`, `draw_line`) take
// the bus mutably, and they run on the emulation thread.
//
// Line buffers hold up to 1536 pixels: 0xFFFF is transparent, any other value
// BGR555 with bit 15 clear. `margin` is the output column of native x 0 and
// `width` the number of columns; lines may lie outside 0-159 (margin rows).
#include <array>
#include <map>
#include <optional>
#include <span>

#include "common/types.hpp"
#include "core/io_regs.hpp"

namespace zolvak::core {
struct Bus;
}

namespace zolvak::ppu {

inline constexpr std::size_t kLineMax = 1536;
inline constexpr u16 kTransparent = 0xFFFF;
inline constexpr u32 kNativeWidth = 240;
inline constexpr u32 kNativeHeight = 160;

// One column of the OBJ line.
struct ObjPixel {
    s32 owner = 0;              // owner tag of the sprite, 0 = none
    u16 colour = kTransparent;  // BGR555
    u8 priority = 255;          // 0-3; 255 = empty
    u8 semi = 0;                // 1 for a semi-transparent sprite

    bool empty() const { return priority == 255; }
};

using BgLine = std::array<u16, kLineMax>;
using ObjLine = std::array<ObjPixel, kLineMax>;
using ObjWindowLine = std::array<u8, kLineMax>;

// Scroll used instead of BGnHOFS/BGnVOFS (9 bits each).
struct ScrollOverride {
    u16 hofs = 0;
    u16 vofs = 0;
};

// Composed pixels per sprite owner (diagnostics).
using OwnerCounts = std::map<u32, u32>;

// What the BG and OBJ renderers produced for one line.
struct LineLayers {
    std::array<BgLine, 4> bg;
    std::array<u8, 4> present{};
    ObjLine obj;
    ObjWindowLine obj_window{};
    u8 semi_drawn = 0;  // the OBJ renderer wrote semi-transparent pixels
    // Columns past this one of the OBJ and OBJ-window lines are empty: a
    // line without sprites costs its next reset nothing. Whoever writes
    // those lines other than through `render_obj_layers` leaves it at
    // kLineMax.
    u64 obj_used = kLineMax;

    // All BGs transparent and absent, the OBJ line empty, over the first
    // `width` columns (the renderers and the compositor read no further).
    void reset(u64 width = kLineMax);
    // The same without touching the BG buffers (for callers that draw or
    // clear each of them themselves).
    void reset_objects();
    // The OBJ and OBJ-window lines empty, as far as they were written.
    void clear_objects();
};

// ---- Geometry -------------------------------------------------------------

// The widened frame's width at this frame's margins.
u64 wide_width(const core::Bus& bus);

// ---- Backgrounds ------------------------------------------------------------

// One line of text BG n (0-3) into out[0, width).
void render_bg_line(const core::Bus& bus, u32 n, s32 line, std::span<u16> out, u64 margin,
                    u64 width, std::optional<ScrollOverride> scroll);

// A 4-bit text layer whose 64 x 64 entry map lies in EWRAM at `map_offset`
// (128 bytes per map row); (origin_col, origin_row) is the map tile at the
// native picture's origin.
void render_text_span(const core::Bus& bus, s32 line, std::span<u16> out, u64 margin, u64 width,
                      u32 hofs, u32 vofs, u32 char_base, u32 map_offset, s32 origin_col,
                      s32 origin_row, bool outside_as_tile0);

// One line of affine BG n (2 or 3) over the widened width, from the bus's
// current reference points.
void render_affine_line(const core::Bus& bus, u32 n, std::span<u16> out);

// BG2 of bitmap mode 3, 4 or 5 for one visible line over `width` columns.
void render_bitmap_line(const core::Bus& bus, u32 mode, u32 line, bool second_frame,
                        std::span<u16> out, u64 margin, u64 width);

// The pixel (x, y) of the 4-bit text map of screen blocks 0x5000 + n 0x1000;
// 0x7FFF for index 0.
u16 sample_bg_pixel(const core::Bus& bus, u32 n, u32 x, u32 y);

// The run of red BG1 picture pixels (map 1 of `sample_bg_pixel`) around row
// `y` in column 239 (right) or 0: how far the rounded tab at that row
// reaches, and the colour beyond the run. Absent when the pixel is not red.
struct EdgeBand {
    float inset = 0.0f;
    u16 colour = 0;
};
std::optional<EdgeBand> edge_band(const core::Bus& bus, bool right, u32 y);

// BG2 or BG3 of a text mode at the widened width; as the game's picture
// rules draw it during the interface and margin passes when a game
// attached (stretched by the zoom camera), else as `render_bg_line`.
void render_bg23_line(const core::Bus& bus, u32 n, s32 line, std::span<u16> out);

// ---- Objects ------------------------------------------------------------------

// The sprites of one line into obj/obj_window[0, width); returns 1 when a
// semi-transparent pixel was written.
u8 render_obj_line(const core::Bus& bus, u16 dispcnt, s32 line, std::span<ObjPixel> obj,
                   std::span<u8> obj_window, u64 margin, u64 width);
// The same into a line's layers, whose OBJ lines the caller has cleared:
// sets `semi_drawn` and `obj_used`.
void render_obj_layers(const core::Bus& bus, u16 dispcnt, s32 line, LineLayers& layers, u64 margin,
                       u64 width);

// ---- Windows and composition -------------------------------------------------

// Colour effects on 15-bit colours with coefficients 0-16.
u16 blend_alpha(u16 a, u16 b, u32 eva, u32 evb);
u16 blend_brighten(u16 c, u32 evy);
u16 blend_darken(u16 c, u32 evy);

// The window control (bits 0-3 BGs, 4 objects, 5 effects) of a column.
u8 window_control(const core::IoRegs& io, u16 dispcnt, u64 column, s32 line, u64 margin,
                  std::span<const u8> obj_window);

// True when no native column's window control enables a present BG2/BG3.
bool window_mask(const core::IoRegs& io, u16 dispcnt, s32 line, u64 margin, bool bg2_present,
                 bool bg3_present, std::span<const u8> obj_window);

// Composes one line into out[0, width); `counts` collects per-owner pixels
// when given.
void compose_line(const core::Bus& bus, u16 dispcnt, s32 line, const LineLayers& layers,
                  std::span<u16> out, u64 width, OwnerCounts* counts);

// The BG-only interface-layer row.
void compose_ui_line(const core::Bus& bus, u16 dispcnt, s32 line, const LineLayers& layers,
                     std::span<u16> out, u64 width);

// Composes and stores one line into the frames.
void store_line(core::Bus& bus, u16 dispcnt, s32 line, const LineLayers& layers);
// Stores a line that shows no BG and no object, outside the interface
// pass, as `store_line` would; false, storing nothing, when its colour
// effect varies by window and the line needs `store_line`.
bool store_backdrop_line(core::Bus& bus, u16 dispcnt, s32 line);
// Stores `colour` across visible line `line` of both frames, the widened
// one `width` wide, outside the margin and interface passes. Rows that
// hold that colour from the last fill are left as they are.
void fill_rows(core::Bus& bus, s32 line, u16 colour, u64 width);

// ---- Line driver --------------------------------------------------------------

// Draws one visible line (0-159); see ppu.hpp for `render_line`.
void draw_line(core::Bus& bus, u32 line);

// Every other margin row into `rows` (rows.size() / width rows), with the
// interface-layer rows into `ui_rows` when given.
void render_rows_chunk(const core::Bus& bus, u16 dispcnt, u64 wide_y, u64 width, u64 parity,
                       u64 first_pair, std::span<u16> rows, std::span<u16> ui_rows);

}  // namespace zolvak::ppu
