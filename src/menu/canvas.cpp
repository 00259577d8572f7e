// Canvas primitives over FreeType: paths become FT outlines (y flipped, since
// FreeType's y grows upwards), strokes go through FT_Stroker, and the
// anti-aliased rasteriser hands back coverage spans that are blended here.
// Glyphs are loaded unscaled and placed with the menu's own scale (size over
// ascender minus descender), so a size means the same for both fonts.
#include "menu/canvas.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <mutex>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_MULTIPLE_MASTERS_H
#include FT_OUTLINE_H
#include FT_STROKER_H

#include <fmt/format.h>

#include "common/assert.hpp"
#include "common/text.hpp"

// The embedded font files (generated at build time).
namespace zolvak::embedded {
extern const u8 heading_font[];
extern const std::size_t heading_font_size;
extern const u8 body_font[];
extern const std::size_t body_font_size;
}  // namespace zolvak::embedded

namespace zolvak::menu {

namespace {

// Far outside any window; keeps 26.6 coordinates well inside the
// rasteriser's range whatever a caller passes.
constexpr float kCoordLimit = 32768.0f;
constexpr float kCircleKappa = 0.5522847498f;  // cubic control distance per radius

// The fonts are built in, so FreeType refusing them is a broken invariant.
[[noreturn]] void font_failure(const char* what, int error) {
    fmt::print(stderr, "menu: FreeType error {}\n", error);
    ZOLVAK_ASSERT(false, what);
}

FT_Library ft_library() {
    static FT_Library library = [] {
        FT_Library lib = nullptr;
        if (FT_Error e = FT_Init_FreeType(&lib)) font_failure("FreeType start-up", e);
        return lib;
    }();
    return library;
}

struct FontFace {
    FT_Face face = nullptr;
    float ascender = 0;  // font units, variation applied
    float descender = 0;
};

// Parses one embedded font and sets its weight axis; the other axes keep
// their defaults.
FontFace open_font(const unsigned char* data, std::size_t size, float weight) {
    FontFace f;
    if (FT_Error e = FT_New_Memory_Face(ft_library(), data, static_cast<FT_Long>(size), 0, &f.face))
        font_failure("menu font parse", e);
    FT_MM_Var* mm = nullptr;
    if (FT_HAS_MULTIPLE_MASTERS(f.face) && FT_Get_MM_Var(f.face, &mm) == 0) {
        std::vector<FT_Fixed> coords(mm->num_axis);
        for (FT_UInt i = 0; i < mm->num_axis; ++i) {
            coords[i] = mm->axis[i].def;
            if (mm->axis[i].tag == FT_MAKE_TAG('w', 'g', 'h', 't'))
                coords[i] = std::clamp<FT_Fixed>(static_cast<FT_Fixed>(weight * 65536.0f),
                                                 mm->axis[i].minimum, mm->axis[i].maximum);
        }
        if (FT_Error e = FT_Set_Var_Design_Coordinates(f.face, mm->num_axis, coords.data()))
            font_failure("menu font weight", e);
        FT_Done_MM_Var(ft_library(), mm);
    }
    f.ascender = static_cast<float>(f.face->ascender);
    f.descender = static_cast<float>(f.face->descender);
    if (!(f.ascender - f.descender > 0)) font_failure("menu font metrics", 0);
    return f;
}

const FontFace& font(MenuFont which) {
    static const FontFace heading =
        open_font(embedded::heading_font, embedded::heading_font_size, 700.0f);
    static const FontFace body = open_font(embedded::body_font, embedded::body_font_size, 600.0f);
    return which == MenuFont::Heading ? heading : body;
}

FT_Pos to_26_6(float v) {
    if (std::isnan(v)) v = 0;
    return static_cast<FT_Pos>(std::lround(std::clamp(v, -kCoordLimit, kCoordLimit) * 64.0f));
}

// Canvas point to FreeType's y-up space.
FT_Vector ft_point(float x, float y) {
    return FT_Vector{to_26_6(x), to_26_6(-y)};
}

// A path as one FT outline, every subpath closed (as filling does).
class OutlineBuilder {
public:
    explicit OutlineBuilder(const Path& path) {
        for (const Path::Segment& s : path.segments()) {
            switch (s.op) {
                case Path::Op::Move:
                    end_contour();
                    add(s.x, s.y, FT_CURVE_TAG_ON);
                    break;
                case Path::Op::Line:
                    start_if_needed();
                    add(s.x, s.y, FT_CURVE_TAG_ON);
                    break;
                case Path::Op::Quad:
                    start_if_needed();
                    add(s.x0, s.y0, FT_CURVE_TAG_CONIC);
                    add(s.x, s.y, FT_CURVE_TAG_ON);
                    break;
                case Path::Op::Cubic:
                    start_if_needed();
                    add(s.x0, s.y0, FT_CURVE_TAG_CUBIC);
                    add(s.x1, s.y1, FT_CURVE_TAG_CUBIC);
                    add(s.x, s.y, FT_CURVE_TAG_ON);
                    break;
                case Path::Op::Close:
                    end_contour();
                    break;
            }
        }
        end_contour();
    }

    // Nothing when the path has no area-enclosing contour or is too large
    // for FreeType's 16-bit counts.
    bool outline(FT_Outline& out) {
        if (contours_.empty() || points_.size() > 32767 || contours_.size() > 32767) return false;
        out = FT_Outline{};
        out.n_points = static_cast<short>(points_.size());
        out.n_contours = static_cast<short>(contours_.size());
        out.points = points_.data();
        out.tags = tags_.data();
        out.contours = contours_.data();
        out.flags = FT_OUTLINE_NONE;
        return true;
    }

private:
    void add(float x, float y, char tag) {
        points_.push_back(ft_point(x, y));
        tags_.push_back(tag);
        last_x_ = x;
        last_y_ = y;
    }
    // A segment after a close continues from the closed subpath's end.
    void start_if_needed() {
        if (static_cast<std::size_t>(start_) == points_.size())
            add(last_x_, last_y_, FT_CURVE_TAG_ON);
    }
    void end_contour() {
        const auto n = static_cast<short>(points_.size());
        // A lone point encloses nothing.
        if (n - start_ >= 2) {
            contours_.push_back(static_cast<short>(n - 1));
            start_ = n;
        } else {
            points_.resize(static_cast<std::size_t>(start_));
            tags_.resize(static_cast<std::size_t>(start_));
        }
    }

    std::vector<FT_Vector> points_;
    std::vector<char> tags_;
    std::vector<short> contours_;
    short start_ = 0;
    float last_x_ = 0, last_y_ = 0;
};

// source-over of one channel: old (1 - c) + new c, rounded half away from
// zero (the sum is never negative) and clamped.
u8 blend_channel(u8 old_value, float value, float c) {
    const float v = static_cast<float>(old_value) * (1.0f - c) + value * c;
    return static_cast<u8>(std::clamp(std::floor(v + 0.5f), 0.0f, 255.0f));
}

float channel(Rgb colour, int shift) {
    return static_cast<float>((colour >> shift) & 0xFF);
}

}  // namespace

// A solid colour (top == bottom) or a vertical two-stop gradient from
// grad_y0 to grad_y1, padded beyond its ends.
struct Canvas::Fill {
    Rgb top = 0;
    Rgb bottom = 0;
    float grad_y0 = 0;
    float grad_y1 = 0;
};

namespace {

struct SpanTarget {
    u8* pixels;
    u32 width;
    u32 height;
    float top[3];
    float bottom[3];
    float grad_y0;
    float grad_h;
    bool gradient;
};

void blend_spans(int y, int count, const FT_Span* spans, void* user) {
    auto& t = *static_cast<SpanTarget*>(user);
    // Span row y covers FreeType y in [y, y + 1), which is canvas row -y - 1.
    const long row = -static_cast<long>(y) - 1;
    if (row < 0 || row >= static_cast<long>(t.height)) return;
    float rgb[3] = {t.top[0], t.top[1], t.top[2]};
    if (t.gradient) {
        float pos = std::clamp((static_cast<float>(row) + 0.5f - t.grad_y0) / t.grad_h, 0.0f, 1.0f);
        for (int i = 0; i < 3; ++i) rgb[i] = t.top[i] + (t.bottom[i] - t.top[i]) * pos;
    }
    // Full coverage is most of a panel: the colour itself, rounded once.
    const u8 solid[3] = {blend_channel(0, rgb[0], 1.0f), blend_channel(0, rgb[1], 1.0f),
                         blend_channel(0, rgb[2], 1.0f)};
    u8* line = t.pixels + static_cast<std::size_t>(row) * t.width * 4;
    for (int s = 0; s < count; ++s) {
        const long x0 = std::max<long>(spans[s].x, 0);
        const long x1 = std::min<long>(static_cast<long>(spans[s].x) + spans[s].len, t.width);
        if (spans[s].coverage == 255) {
            for (long x = x0; x < x1; ++x) std::copy_n(solid, 3, line + x * 4);
            continue;
        }
        const float c = static_cast<float>(spans[s].coverage) / 255.0f;
        for (long x = x0; x < x1; ++x) {
            u8* p = line + x * 4;
            for (int i = 0; i < 3; ++i) p[i] = blend_channel(p[i], rgb[i], c);
        }
    }
}

void render_outline(FT_Outline& outline, SpanTarget& target) {
    FT_Raster_Params params{};
    params.source = &outline;
    params.flags = FT_RASTER_FLAG_AA | FT_RASTER_FLAG_DIRECT | FT_RASTER_FLAG_CLIP;
    params.gray_spans = blend_spans;
    params.user = &target;
    params.clip_box.xMin = 0;
    params.clip_box.xMax = static_cast<FT_Pos>(target.width);
    params.clip_box.yMin = -static_cast<FT_Pos>(target.height);
    params.clip_box.yMax = 0;
    // A failure (an outline the rasteriser cannot take) draws nothing.
    (void)FT_Outline_Render(ft_library(), &outline, &params);
}

SpanTarget solid_target(std::vector<u8>& pixels, u32 w, u32 h, Rgb colour) {
    SpanTarget t{pixels.data(), w, h, {}, {}, 0, 1, false};
    for (int i = 0; i < 3; ++i) t.top[i] = t.bottom[i] = channel(colour, 16 - 8 * i);
    return t;
}

}  // namespace

Path& Path::move_to(float x, float y) {
    segments_.push_back({Op::Move, 0, 0, 0, 0, x, y});
    return *this;
}
Path& Path::line_to(float x, float y) {
    segments_.push_back({Op::Line, 0, 0, 0, 0, x, y});
    return *this;
}
Path& Path::quad_to(float cx, float cy, float x, float y) {
    segments_.push_back({Op::Quad, cx, cy, 0, 0, x, y});
    return *this;
}
Path& Path::cubic_to(float c0x, float c0y, float c1x, float c1y, float x, float y) {
    segments_.push_back({Op::Cubic, c0x, c0y, c1x, c1y, x, y});
    return *this;
}
Path& Path::close() {
    float x = 0, y = 0;
    // The pen returns to the subpath's start.
    for (auto it = segments_.rbegin(); it != segments_.rend(); ++it) {
        if (it->op == Op::Move) {
            x = it->x;
            y = it->y;
            break;
        }
    }
    segments_.push_back({Op::Close, 0, 0, 0, 0, x, y});
    return *this;
}
Path& Path::circle(float cx, float cy, float r) {
    const float k = r * kCircleKappa;
    move_to(cx + r, cy);
    cubic_to(cx + r, cy + k, cx + k, cy + r, cx, cy + r);
    cubic_to(cx - k, cy + r, cx - r, cy + k, cx - r, cy);
    cubic_to(cx - r, cy - k, cx - k, cy - r, cx, cy - r);
    cubic_to(cx + k, cy - r, cx + r, cy - k, cx + r, cy);
    return close();
}

Canvas::Canvas(u32 width, u32 height)
    : pixels_(static_cast<std::size_t>(width) * height * 4, 0), width_(width), height_(height) {
    ZOLVAK_ASSERT(width > 0 && height > 0, "empty canvas");
    for (std::size_t i = 3; i < pixels_.size(); i += 4) pixels_[i] = 255;
}

void Canvas::render_fill(const Path& path, const Fill& fill) {
    OutlineBuilder builder(path);
    FT_Outline outline;
    if (!builder.outline(outline)) return;
    SpanTarget t = solid_target(pixels_, width_, height_, fill.top);
    if (fill.top != fill.bottom) {
        for (int i = 0; i < 3; ++i) t.bottom[i] = channel(fill.bottom, 16 - 8 * i);
        t.gradient = fill.grad_y1 > fill.grad_y0;
        t.grad_y0 = fill.grad_y0;
        t.grad_h = fill.grad_y1 - fill.grad_y0;
    }
    render_outline(outline, t);
}

void Canvas::render_stroke(const Path& path, Rgb colour, float width) {
    FT_Stroker stroker = nullptr;
    if (FT_Stroker_New(ft_library(), &stroker)) return;
    FT_Stroker_Set(stroker, to_26_6(width / 2), FT_STROKER_LINECAP_ROUND, FT_STROKER_LINEJOIN_ROUND,
                   4 << 16);
    // Each subpath is open unless a close ends it; FreeType needs to know
    // that when the subpath begins.
    std::span<const Path::Segment> segs = path.segments();
    bool any = false;
    for (std::size_t i = 0; i < segs.size(); ++i) {
        if (segs[i].op != Path::Op::Move) continue;
        std::size_t end = i + 1;
        while (end < segs.size() && segs[end].op != Path::Op::Move &&
               segs[end].op != Path::Op::Close)
            ++end;
        if (end == i + 1) continue;  // a move with nothing drawn from it
        const bool closed = end < segs.size() && segs[end].op == Path::Op::Close;
        FT_Vector start = ft_point(segs[i].x, segs[i].y);
        if (FT_Stroker_BeginSubPath(stroker, &start, closed ? 0 : 1)) break;
        for (std::size_t j = i + 1; j < end; ++j) {
            const Path::Segment& s = segs[j];
            FT_Vector to = ft_point(s.x, s.y);
            if (s.op == Path::Op::Line) {
                FT_Stroker_LineTo(stroker, &to);
            } else if (s.op == Path::Op::Quad) {
                FT_Vector c = ft_point(s.x0, s.y0);
                FT_Stroker_ConicTo(stroker, &c, &to);
            } else {
                FT_Vector c0 = ft_point(s.x0, s.y0);
                FT_Vector c1 = ft_point(s.x1, s.y1);
                FT_Stroker_CubicTo(stroker, &c0, &c1, &to);
            }
        }
        FT_Stroker_EndSubPath(stroker);
        any = true;
    }
    FT_UInt points = 0, contours = 0;
    if (any && FT_Stroker_GetCounts(stroker, &points, &contours) == 0 && points > 0 &&
        points <= 32767 && contours <= 32767) {
        FT_Outline outline;
        if (FT_Outline_New(ft_library(), points, static_cast<FT_Int>(contours), &outline) == 0) {
            outline.n_points = 0;
            outline.n_contours = 0;
            FT_Stroker_Export(stroker, &outline);
            SpanTarget t = solid_target(pixels_, width_, height_, colour);
            render_outline(outline, t);
            FT_Outline_Done(ft_library(), &outline);
        }
    }
    FT_Stroker_Done(stroker);
}

void Canvas::stroke_line(Rgb colour, float x0, float y0, float x1, float y1, float width) {
    Path p;
    p.move_to(x0, y0).line_to(x1, y1);
    render_stroke(p, colour, width);
}

void Canvas::fill_path(const Path& path, Rgb colour, float width) {
    if (width > 0) {
        render_stroke(path, colour, width);
    } else {
        render_fill(path, Fill{colour, colour, 0, 0});
    }
}

void Canvas::panel(Rgb top, Rgb bottom, Rgb border, float x, float y, float w, float h,
                   float radius) {
    if (!(w > 0) || !(h > 0)) return;
    const float r = std::max(std::min({radius, w / 2, h / 2}), 0.0f);
    Path p;
    p.move_to(x + r, y)
        .line_to(x + w - r, y)
        .quad_to(x + w, y, x + w, y + r)
        .line_to(x + w, y + h - r)
        .quad_to(x + w, y + h, x + w - r, y + h)
        .line_to(x + r, y + h)
        .quad_to(x, y + h, x, y + h - r)
        .line_to(x, y + r)
        .quad_to(x, y, x + r, y)
        .close();
    render_fill(p, Fill{top, bottom, y, y + h});
    render_stroke(p, border, 1.0f);
}

void Canvas::circle(Rgb fill, Rgb border, float cx, float cy, float r) {
    Path p;
    p.circle(cx, cy, r);
    render_fill(p, Fill{fill, fill, 0, 0});
    render_stroke(p, border, 1.5f);
}

namespace {

// Walks the glyphs of `text` in the font at `size`, calling draw(slot, pen)
// for each one that ends within `limit` of `x` and stopping at the first that
// does not. Returns the pen position after the last glyph taken.
template <class Draw>
float lay_out(std::string_view text, MenuFont which, float x, float size, float limit, Draw draw) {
    const FontFace& f = font(which);
    const float s = size / (f.ascender - f.descender);
    float pen = x;
    FT_UInt previous = 0;
    while (!text.empty()) {
        char32_t code = 0xFFFD;
        std::size_t length = 1;
        if (auto decoded = decode_utf8(text)) std::tie(code, length) = *decoded;
        text.remove_prefix(length);
        const FT_UInt glyph = FT_Get_Char_Index(f.face, code);
        if (FT_Load_Glyph(f.face, glyph, FT_LOAD_NO_SCALE | FT_LOAD_NO_BITMAP)) continue;
        if (previous != 0) {
            FT_Vector kern{};
            if (FT_Get_Kerning(f.face, previous, glyph, FT_KERNING_UNSCALED, &kern) == 0)
                pen += s * static_cast<float>(kern.x);
        }
        const float next = pen + s * static_cast<float>(f.face->glyph->metrics.horiAdvance);
        if (next > limit) break;
        draw(f.face->glyph, pen, s, f.ascender);
        pen = next;
        previous = glyph;
    }
    return pen;
}

}  // namespace

void Canvas::draw_text(std::string_view text, Rgb colour, MenuFont which, float x, float y,
                       float size, float max_width) {
    if (text.empty()) return;
    SpanTarget t = solid_target(pixels_, width_, height_, colour);
    lay_out(text, which, x, size, x + max_width,
            [&](FT_GlyphSlot slot, float pen, float s, float ascender) {
                if (slot->format != FT_GLYPH_FORMAT_OUTLINE || slot->outline.n_points == 0) return;
                // Font units to 26.6 canvas pixels in FreeType's y-up space:
                // x' = pen + s x, y' = -(baseline - s y).
                const auto scale = static_cast<FT_Fixed>(std::lround(s * 64.0f * 65536.0f));
                FT_Matrix m{scale, 0, 0, scale};
                FT_Outline_Transform(&slot->outline, &m);
                FT_Outline_Translate(&slot->outline, to_26_6(pen), to_26_6(-(y + s * ascender)));
                render_outline(slot->outline, t);
            });
}

float text_advance(std::string_view text, MenuFont which, float size) {
    return lay_out(text, which, 0.0f, size, std::numeric_limits<float>::infinity(),
                   [](FT_GlyphSlot, float, float, float) {});
}

}  // namespace zolvak::menu
