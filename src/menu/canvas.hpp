#pragma once
// The overlay menu's drawing surface: an RGBA pixmap with anti-aliased
// primitives (line, path, rounded gradient panel, circle) and text in the
// menu's two embedded fonts.
//
// Contract:
// - Pixels are bytes red, green, blue, alpha in memory order, the byte order
//   of the frame the menu is copied from and back to. Every primitive is
//   opaque source-over, so alpha keeps the value the canvas was filled with.
// - Colours are 0xRRGGBB. Coordinates are float canvas pixels, origin top
//   left, y downwards; anything outside the canvas is clipped.
// - Outlines, strokes and glyph coverage come from FreeType's rasteriser and
//   stroker; the fonts are parsed on first use and kept for the process.
// - Main thread only: the fonts and the rasteriser are shared and unlocked.
#include <span>
#include <string_view>
#include <vector>

#include "common/types.hpp"

namespace zolvak::menu {

using Rgb = u32;  // 0xRRGGBB

// A path of subpaths: each move starts one; close joins its end to its start.
class Path {
public:
    enum class Op : u8 { Move, Line, Quad, Cubic, Close };
    struct Segment {
        Op op = Op::Move;
        float x0 = 0, y0 = 0;  // control points (Quad: x0,y0; Cubic: both)
        float x1 = 0, y1 = 0;
        float x = 0, y = 0;  // end point
    };

    Path& move_to(float x, float y);
    Path& line_to(float x, float y);
    Path& quad_to(float cx, float cy, float x, float y);
    Path& cubic_to(float c0x, float c0y, float c1x, float c1y, float x, float y);
    Path& close();
    // A closed circle as its own subpath.
    Path& circle(float cx, float cy, float r);

    std::span<const Segment> segments() const { return segments_; }
    bool empty() const { return segments_.empty(); }

private:
    std::vector<Segment> segments_;
};

enum class MenuFont : u8 { Heading, Body };

class Canvas {
public:
    // A canvas of width x height opaque black pixels; both must be non-zero.
    Canvas(u32 width, u32 height);

    u32 width() const { return width_; }
    u32 height() const { return height_; }
    std::span<u8> pixels() { return pixels_; }
    std::span<const u8> pixels() const { return pixels_; }

    // Stroked with round caps and joins.
    void stroke_line(Rgb colour, float x0, float y0, float x1, float y1, float width);
    // width > 0 strokes (round caps and joins); otherwise fills, non-zero rule.
    void fill_path(const Path& path, Rgb colour, float width);
    // A rounded box with a vertical two-stop gradient and a 1-pixel border;
    // nothing for w <= 0 or h <= 0. The radius is limited to half of each side.
    void panel(Rgb top, Rgb bottom, Rgb border, float x, float y, float w, float h, float radius);
    // A filled circle, then its outline at width 1.5.
    void circle(Rgb fill, Rgb border, float cx, float cy, float r);
    // UTF-8 text with its top-left corner at (x, y), `size` pixels from the
    // font's ascender to its descender. Glyphs stop before the first one that
    // would end past x + max_width; text is never cut mid-glyph.
    void draw_text(std::string_view text, Rgb colour, MenuFont font, float x, float y, float size,
                   float max_width);

private:
    struct Fill;
    void render_fill(const Path& path, const Fill& fill);
    void render_stroke(const Path& path, Rgb colour, float width);

    std::vector<u8> pixels_;
    u32 width_;
    u32 height_;
};

// The horizontal advance of `text` in the menu font at `size` (what
// `Canvas::draw_text` would need as max width to draw all of it).
float text_advance(std::string_view text, MenuFont font, float size);

}  // namespace zolvak::menu
