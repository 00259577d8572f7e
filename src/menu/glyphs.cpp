// Gamepad button glyphs and the root page's icons. Both are drawn in a design
// box (32 units for a glyph, 24 for an icon) that a small mapper scales and
// places, so the shapes below read in the box's own numbers.
#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "menu/draw.hpp"

namespace zolvak::menu {

namespace {

// The shared palette: kOutline rims every disc and outlines the trigger, face-symbol and d-pad
// shapes, kAmber marks the highlighted direction, and kWhite is the usual label colour.
constexpr Rgb kOutline = 0x1A1209;
constexpr Rgb kGrey = 0x4B4F58;
constexpr Rgb kShoulderBottom = 0x2D3037;
constexpr Rgb kWhite = 0xFFFFFF;
constexpr Rgb kAmber = 0xFFB81F;

// Design units to canvas pixels: (a, b) -> (ox + a u, oy + b u).
struct Box {
    // ox, oy are the canvas position of design point (0, 0), and u is canvas pixels per design
    // unit. For example, draw_button_glyph with z = 48 gives u = 1.5, so design x 16 lands at ox +
    // 24, the middle of the square.
    float ox, oy, u;
    float x(float a) const { return ox + a * u; }
    float y(float b) const { return oy + b * u; }
};

// A path written in design units.
class BoxPath {
public:
    // The box is held by value, so the path keeps its mapping even if the caller's Box goes away.
    explicit BoxPath(const Box& box) : box_(box) {}
    BoxPath& move(float a, float b) {
        path_.move_to(box_.x(a), box_.y(b));
        return *this;
    }
    BoxPath& line(float a, float b) {
        path_.line_to(box_.x(a), box_.y(b));
        return *this;
    }
    BoxPath& quad(float ca, float cb, float a, float b) {
        path_.quad_to(box_.x(ca), box_.y(cb), box_.x(a), box_.y(b));
        return *this;
    }
    BoxPath& cubic(float c0a, float c0b, float c1a, float c1b, float a, float b) {
        path_.cubic_to(box_.x(c0a), box_.y(c0b), box_.x(c1a), box_.y(c1b), box_.x(a), box_.y(b));
        return *this;
    }
    BoxPath& close() {
        path_.close();
        return *this;
    }
    // The radius is scaled by u alone; this is correct because the box scales both axes by the
    // same factor.
    BoxPath& circle(float a, float b, float r) {
        path_.circle(box_.x(a), box_.y(b), r * box_.u);
        return *this;
    }
    // A closed polygon through the points.
    template <std::size_t N>
    BoxPath& polygon(const std::array<std::pair<float, float>, N>& points) {
        // Reads points[0] unconditionally, so N must be at least 1; every use in this file passes
        // 3 to 12 points.
        move(points[0].first, points[0].second);
        for (std::size_t i = 1; i < N; ++i) line(points[i].first, points[i].second);
        return close();
    }
    const Path& path() const { return path_; }

private:
    Box box_;
    Path path_;
};

struct Glyph {
    Canvas& canvas;
    Box box;

    // The disc is centred in the 32-unit box with radius 13, leaving a 3-unit margin on each side.
    void disc(Rgb fill) const { canvas.circle(fill, kOutline, box.x(16), box.y(16), 13 * box.u); }
    // m and the fixed 28 are scaled by u like the coordinates, so the text grows and shrinks with
    // the glyph.
    void label(std::string_view text, float a, float b, float m) const {
        canvas.draw_text(text, kWhite, MenuFont::Body, box.x(a), box.y(b), m * box.u, 28 * box.u);
    }
    void line(Rgb colour, float a0, float b0, float a1, float b1, float width) const {
        canvas.stroke_line(colour, box.x(a0), box.y(b0), box.x(a1), box.y(b1), width * box.u);
    }
    void panel(Rgb top, Rgb bottom, Rgb border, float a, float b, float w, float h, float r) const {
        canvas.panel(top, bottom, border, box.x(a), box.y(b), w * box.u, h * box.u, r * box.u);
    }
    // The path goes to fill_path twice: first with width 0 in the fill colour, then with the
    // scaled width in the stroke colour. The second pass is painted last, so the outline lies over
    // the edge of the body.
    void fill_and_stroke(const BoxPath& p, Rgb fill, Rgb stroke, float width) const {
        canvas.fill_path(p.path(), fill, 0);
        canvas.fill_path(p.path(), stroke, width * box.u);
    }
    BoxPath path() const { return BoxPath(box); }
};

// Mirrors a design x for the right-hand twins of the trigger glyphs.
float mirror(bool right, float a) {
    // Reflects across the box's vertical centre line x = 16. For example, mirror(true, 3) = 29, so
    // the rounded corner of RT sits on the opposite side from LT.
    return right ? 32 - a : a;
}

void trigger(const Glyph& g, bool right) {
    auto m = [&](float a) { return mirror(right, a); };
    BoxPath p = g.path();
    // The body runs up the left side, curves over the top-left corner to (15, 3), and goes
    // straight along the top and down the right. Mirrored for RT, the curve moves to the
    // top-right.
    p.move(m(3), 27).line(m(3), 13).quad(m(3), 3, m(15), 3).line(m(29), 3).line(m(29), 28).close();
    g.fill_and_stroke(p, 0x3A3D45, kOutline, 1.5f);
}

void second_trigger(const Glyph& g, bool right) {
    auto m = [&](float a) { return mirror(right, a); };
    BoxPath p = g.path();
    // A tapered body, wide at the top (4 to 27) and narrowing to a rounded bottom around x 15.
    p.move(m(4), 5)
        .line(m(27), 5)
        .line(m(25), 20)
        .quad(m(23), 28, m(15), 28)
        .line(m(9), 25)
        .close();
    g.fill_and_stroke(p, 0x42464F, kOutline, 1.5f);
    // A single light ridge across the top of the body.
    g.line(0xAAB0BB, m(8), 11, m(24), 11, 1.0f);
}

void face_symbol(const Glyph& g, std::string_view caption) {
    BoxPath base = g.path();
    // The base disc sits half a unit lower than the ring and symbol, which are drawn next at y 16.
    base.circle(16, 16.5f, 14);
    g.fill_and_stroke(base, 0x040508, 0x4E5057, 0.9f);
    BoxPath ring = g.path();
    ring.circle(16, 16, 11.8f);
    g.canvas.fill_path(ring.path(), 0x27292F, 0.65f * g.box.u);
    // The cross is two strokes, drawn twice: first wide in kOutline, then narrower in blue. Each
    // arm therefore gets a 0.5-unit dark edge on each side.
    if (caption == "CROSS") {
        constexpr Rgb kBlue = 0x5B91DD;
        for (auto [colour, width] : {std::pair{kOutline, 3.5f}, std::pair{kBlue, 2.5f}}) {
            g.line(colour, 8.2f, 8.2f, 23.8f, 23.8f, width);
            g.line(colour, 23.8f, 8.2f, 8.2f, 23.8f, width);
        }
        return;
    }
    BoxPath symbol = g.path();
    // This value is only a placeholder; each branch below sets the symbol's colour.
    Rgb colour = 0;
    if (caption == "CIRCLE") {
        symbol.circle(16, 16, 8.8f);
        colour = 0xF63049;
    } else if (caption == "SQUARE") {
        symbol.polygon(
            std::array<std::pair<float, float>, 4>{{{8, 8}, {24, 8}, {24, 24}, {8, 24}}});
        colour = 0xE177BF;
    } else {
        symbol.polygon(
            std::array<std::pair<float, float>, 3>{{{16, 7}, {24.5f, 23.5f}, {7.5f, 23.5f}}});
        colour = 0x0CD397;
    }
    // The same path is sent twice, 4 units wide in kOutline and then 2.7 wide in colour, so the
    // coloured symbol keeps a dark border.
    g.canvas.fill_path(symbol.path(), kOutline, 4 * g.box.u);
    g.canvas.fill_path(symbol.path(), colour, 2.7f * g.box.u);
}

void dpad(const Glyph& g, std::string_view direction) {
    BoxPath plus = g.path();
    // A plus whose arms are 8 units wide (12 to 20) and reach from 3 to 29 on both axes.
    plus.polygon(std::array<std::pair<float, float>, 12>{{{12, 3},
                                                          {20, 3},
                                                          {20, 12},
                                                          {29, 12},
                                                          {29, 20},
                                                          {20, 20},
                                                          {20, 29},
                                                          {12, 29},
                                                          {12, 20},
                                                          {3, 20},
                                                          {3, 12},
                                                          {12, 12}}});
    g.canvas.fill_path(plus.path(), kGrey, 0);
    struct Arm {
        std::string_view name;
        float a, b, w, h;
    };
    // Each rectangle covers one arm outside the central 12..20 square. For example, UP spans x
    // 12..20 and y 3..12.
    constexpr std::array<Arm, 4> kArms{{{"UP", 12, 3, 8, 9},
                                        {"DOWN", 12, 20, 8, 9},
                                        {"LEFT", 3, 12, 9, 8},
                                        {"RIGHT", 20, 12, 9, 8}}};
    for (const Arm& arm : kArms) {
        // The match is exact, so a direction outside these four names highlights nothing.
        if (arm.name != direction) continue;
        BoxPath box = g.path();
        box.polygon(std::array<std::pair<float, float>, 4>{{{arm.a, arm.b},
                                                            {arm.a + arm.w, arm.b},
                                                            {arm.a + arm.w, arm.b + arm.h},
                                                            {arm.a, arm.b + arm.h}}});
        g.canvas.fill_path(box.path(), kAmber, 0);
    }
    // The outline is painted after the amber arm, so the highlighted arm keeps the plus's border.
    g.canvas.fill_path(plus.path(), kOutline, 1.5f * g.box.u);
}

void stick(const Glyph& g, std::string_view caption) {
    g.disc(0x2B2E35);
    g.canvas.circle(0x5B606B, 0xAAB0BB, g.box.x(16), g.box.y(16), 9 * g.box.u);
    // A press (L3, R3 or any "...CLICK" caption) shows no direction dot.
    const bool press = caption == "L3" || caption == "R3" || caption.ends_with("CLICK");
    if (!press) {
        // The dot sits on the disc's rim. Suffixes are tested UP, DOWN, LEFT in that order, and
        // anything else, including "LS RIGHT", keeps the right-hand default (30, 16).
        float a = 30, b = 16;  // right
        if (caption.ends_with("UP")) {
            a = 16, b = 2;
        } else if (caption.ends_with("DOWN")) {
            a = 16, b = 30;
        } else if (caption.ends_with("LEFT")) {
            a = 2, b = 16;
        }
        g.canvas.circle(kAmber, kOutline, g.box.x(a), g.box.y(b), 3 * g.box.u);
    }
    // Only L3 and "LS " captions are labelled L3; every RS caption and R3 get R3.
    const bool left = caption == "L3" || caption.starts_with("LS ");
    g.label(left ? "L3" : "R3", 9, 10, 14);
}

bool one_of(std::string_view caption, std::initializer_list<std::string_view> names) {
    // The comparison is exact and case-sensitive, as with has_button_glyph.
    return std::find(names.begin(), names.end(), caption) != names.end();
}

// The trailing space is part of the prefix, so "BUTTON" alone does not match.
constexpr std::string_view kNumberedButton = "BUTTON ";

}  // namespace

bool has_button_glyph(std::string_view caption) {
    // The table holds the 45 named captions that draw_button_glyph has a dedicated branch for.
    static constexpr std::array<std::string_view, 45> kCaptions{
        "A",         "B",         "L",         "R",        "X",        "Y",        "LB",
        "RB",        "LT",        "RT",        "ZL",       "ZR",       "L1",       "R1",
        "L2",        "R2",        "L3",        "R3",       "PS",       "BACK",     "PLUS",
        "HOME",      "CROSS",     "START",     "GUIDE",    "MINUS",    "SHARE",    "LS UP",
        "RS UP",     "CIRCLE",    "SQUARE",    "OPTIONS",  "DPAD UP",  "LS DOWN",  "LS LEFT",
        "RS DOWN",   "RS LEFT",   "TRIANGLE",  "LS CLICK", "RS CLICK", "LS RIGHT", "RS RIGHT",
        "DPAD DOWN", "DPAD LEFT", "DPAD RIGHT"};
    if (std::find(kCaptions.begin(), kCaptions.end(), caption) != kCaptions.end()) return true;
    // Any text after the prefix is accepted, including none: "BUTTON " itself returns true.
    return caption.size() >= kNumberedButton.size() && caption.starts_with(kNumberedButton);
}

void draw_button_glyph(Canvas& canvas, std::string_view caption, float x, float y, float z) {
    // One design unit is z / 32 pixels, so the 32-unit design box fills the z x z square.
    const Glyph g{canvas, Box{x, y, z / 32}};
    // Branch order matters: each caption takes the first branch it matches, and anything that
    // matches none falls to the "?" disc at the end.
    if (one_of(caption, {"A", "B", "X", "Y"})) {
        constexpr std::array<Rgb, 4> kFaces{0x4CAF50, 0xE0453A, 0x2F6FD0, 0xF2C12E};
        // one_of has already limited caption to one of the four letters, so find always returns 0
        // to 3 and indexes kFaces in A, B, X, Y order.
        const std::size_t i = std::string_view("ABXY").find(caption[0]);
        g.disc(kFaces[i]);
        // Only Y puts its letter in kOutline rather than white.
        canvas.draw_text(caption, caption == "Y" ? kOutline : kWhite, MenuFont::Body, g.box.x(10),
                         g.box.y(7), 20 * g.box.u, 22 * g.box.u);
    } else if (one_of(caption, {"L", "R", "LB", "RB", "ZL", "ZR", "L1", "R1"})) {
        // The shoulder panel runs from -4 to 36, spilling 4 units past each side of the design
        // box.
        g.panel(kGrey, kShoulderBottom, kOutline, -4, 8, 40, 18, 8);
        g.label(caption, 9, 11, 14);
    } else if (caption == "LT" || caption == "RT") {
        trigger(g, caption == "RT");
        g.label(caption, 9, 11, 14);
    } else if (caption == "L2" || caption == "R2") {
        second_trigger(g, caption == "R2");
        g.label(caption, 9, 11, 14);
    } else if (caption == "PS" || caption == "HOME") {
        g.disc(kGrey);
        g.label(caption, 7, 11, 12);
    } else if (one_of(caption, {"PLUS", "START", "OPTIONS"})) {
        g.disc(kGrey);
        // Three horizontal bars at y 11, 16 and 21.
        for (float b : {11.0f, 16.0f, 21.0f}) g.line(kWhite, 10, b, 22, b, 2);
    } else if (one_of(caption, {"BACK", "MINUS", "SHARE"})) {
        g.disc(kGrey);
        // Two overlapping outlined rectangles, the second offset by 4 units right and down.
        g.panel(kGrey, kGrey, kWhite, 9, 10, 10, 8, 1);
        g.panel(kGrey, kGrey, kWhite, 13, 14, 10, 8, 1);
    } else if (caption == "GUIDE") {
        g.disc(0x2E8B3E);
        g.line(kWhite, 10, 10, 22, 22, 2.5f);
        g.line(kWhite, 22, 10, 10, 22, 2.5f);
    } else if (one_of(caption, {"CROSS", "CIRCLE", "SQUARE", "TRIANGLE"})) {
        face_symbol(g, caption);
    } else if (caption.starts_with("DPAD ") && has_button_glyph(caption)) {
        dpad(g, caption.substr(5));
    } else if (caption.starts_with("LS ") || caption.starts_with("RS ") || caption == "L3" ||
               caption == "R3") {
        // Any "LS " or "RS " prefix reaches stick, including captions missing from the table,
        // which then get the right-hand dot.
        stick(g, caption);
    } else if (caption.size() >= kNumberedButton.size() && caption.starts_with(kNumberedButton)) {
        g.panel(0xEDDCB8, 0xDDC79B, 0xB89241, 0, 5, 32, 22, 5);
        // For example, "BUTTON 12" is drawn as "BTN 12" on a light tab.
        const std::string text = fmt::format("BTN {}", caption.substr(kNumberedButton.size()));
        canvas.draw_text(text, 0x231810, MenuFont::Heading, g.box.x(3), g.box.y(11), 10 * g.box.u,
                         27 * g.box.u);
    } else {
        g.disc(kGrey);
        g.label("?", 9, 10, 14);
    }
}

void draw_menu_icon(Canvas& canvas, MenuItem item, Rgb colour, float x, float y, float k) {
    // The origin is shifted back by 12 scaled units, so design point (12, 12), the middle of the
    // 24-unit box, lands on (x, y).
    const Box box{x - 12 * k, y - 12 * k, k};
    const float stroke = 1.55f * k;
    BoxPath p(box);
    switch (item.kind) {
        // Resume is the only icon sent with width 0, and it returns before the shared stroke
        // below.
        case ItemKind::Resume:
            p.move(8, 4.7f).quad(6.5f, 3.8f, 6.5f, 5.6f).line(6.5f, 18.4f);
            p.quad(6.5f, 20.2f, 8, 19.3f).line(18.5f, 13).quad(20, 12, 18.5f, 11).close();
            canvas.fill_path(p.path(), colour, 0);
            return;
        case ItemKind::FastForward: {
            // The two triangles are built and sent as separate paths with the same stroke width.
            p.move(2, 5).line(10.5f, 12).line(2, 19).close();
            canvas.fill_path(p.path(), colour, stroke);
            BoxPath second(box);
            second.move(12, 5).line(20.5f, 12).line(12, 19).close();
            canvas.fill_path(second.path(), colour, stroke);
            return;
        }
        case ItemKind::Audio:
            p.move(3, 8.5f).line(6.8f, 8.5f).line(12, 4.3f).quad(12.7f, 3.8f, 12.7f, 4.8f);
            p.line(12.7f, 19.2f).quad(12.7f, 20.2f, 12, 19.7f).line(6.8f, 15.5f).line(3, 15.5f);
            p.quad(2, 15.5f, 2, 14.5f).line(2, 9.5f).quad(2, 8.5f, 3, 8.5f).close();
            // The two sound arcs begin with move and are never closed, so they stay open curves
            // beside the closed speaker body.
            p.move(16, 8).cubic(18.6f, 10.1f, 18.6f, 13.9f, 16, 16);
            p.move(19.2f, 4.8f).cubic(23.6f, 8.6f, 23.6f, 15.4f, 19.2f, 19.2f);
            break;
        case ItemKind::Video:
            p.move(4, 3.5f).line(20, 3.5f).quad(22, 3.5f, 22, 5.5f).line(22, 15);
            p.quad(22, 17, 20, 17).line(4, 17).quad(2, 17, 2, 15).line(2, 5.5f);
            p.quad(2, 3.5f, 4, 3.5f).close();
            // After the closed screen outline come open strokes: a line inside the screen, two
            // stand legs and a base.
            p.move(2.8f, 14).line(21.2f, 14);
            p.move(10, 17.5f).line(9.2f, 20.5f);
            p.move(14, 17.5f).line(14.8f, 20.5f);
            p.move(7, 21).line(17, 21);
            break;
        case ItemKind::TextBubbles:
            p.move(6, 4).line(18, 4).quad(22, 4, 22, 8).line(22, 14).quad(22, 18, 18, 18);
            p.line(11, 18).line(6, 22).line(6, 18).quad(2, 18, 2, 14).line(2, 8);
            p.quad(2, 4, 6, 4).close();
            break;
        case ItemKind::Input: {
            p.move(7, 5).cubic(4.6f, 5, 3.6f, 7.1f, 2.8f, 10.2f).line(1.4f, 16.4f);
            p.cubic(0.8f, 19.8f, 3.3f, 21, 5.3f, 18.9f).line(8.1f, 16).quad(12, 14.6f, 15.9f, 16);
            p.line(18.7f, 18.9f).cubic(20.7f, 21, 23.2f, 19.8f, 22.6f, 16.4f).line(21.2f, 10.2f);
            p.cubic(20.4f, 7.1f, 19.4f, 5, 17, 5).quad(12, 6.7f, 7, 5).close();
            // A cross at the left of the controller body; the dots below are then sent with width
            // 0.
            p.move(4.7f, 10.9f).line(10, 10.9f);
            p.move(7.35f, 8.25f).line(7.35f, 13.55f);
            canvas.fill_path(p.path(), colour, stroke);
            BoxPath dots(box);
            // circle returns the path, so both one-unit dots go into a single path and a single
            // call.
            dots.circle(15.6f, 12.2f, 1).circle(18, 9.8f, 1);
            canvas.fill_path(dots.path(), colour, 0);
            return;
        }
        case ItemKind::SwitchRom:
            p.move(6, 3).line(18, 3).line(21, 6).line(21, 19.5f).quad(21, 21, 19.5f, 21);
            p.line(4.5f, 21).quad(3, 21, 3, 19.5f).line(3, 6).close();
            // Two arrows pointing opposite ways across the card, then three short contact lines
            // along its bottom edge.
            p.move(7, 9).line(17, 9).line(14.5f, 6.8f);
            p.move(17, 13.5f).line(7, 13.5f).line(9.5f, 15.7f);
            p.move(8, 18.8f).line(8, 20.5f);
            p.move(12, 18.8f).line(12, 20.5f);
            p.move(16, 18.8f).line(16, 20.5f);
            break;
        case ItemKind::Exit:
            // A closed door shape, the open frame around it, and an arrow pointing right out of
            // it.
            p.move(10, 3).line(3, 4.7f).line(3, 19.3f).line(10, 21).close();
            p.move(10, 3).line(14, 3).line(14, 6.5f);
            p.move(14, 17.5f).line(14, 21).line(10, 21);
            p.move(13, 12).line(22, 12);
            p.move(18.5f, 8.5f).line(22, 12).line(18.5f, 15.5f);
            break;
        default:
            // Items without an icon return here and draw nothing.
            return;
    }
    // Audio, Video, TextBubbles, SwitchRom and Exit all end here and are drawn in one call at the
    // shared stroke width.
    canvas.fill_path(p.path(), colour, stroke);
}

}  // namespace zolvak::menu
