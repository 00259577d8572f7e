/*
 * Turns the play session's grid settings and the frame, view and surface sizes into the std140
 * Params block, and holds the GLSL sources the GPU presenter compiles. A fragment program is
 * kFragmentPrelude, then, for the screen pass, the defines from screen_grid_defines, then the
 * body. The vertex shader draws one oversized triangle, so every window pixel runs the fragment
 * body. The screen body maps each pixel back into the frame and samples it with the compiled scale
 * mode, blending in the subpixel-grid model when GRID is set. The UI body composites an interface
 * plane over the world picture through a colour lookup texture.
 */
#include "screen/screen_grid.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "common/text.hpp"
#include "screen/options.hpp"
#include "settings/cfg_text.hpp"

namespace zolvak::screen {
namespace {

// Words are matched only after trimming and lower-casing; "off" maps explicitly, though any
// unmatched word also ends at Off.
constexpr std::array<OptionWord<ScaleMode>, 4> kScaleWords{{
    {"off", ScaleMode::Off},
    {"nearest", ScaleMode::Nearest},
    {"sharp", ScaleMode::Sharp},
    {"epx", ScaleMode::Epx},
}};

}  // namespace

ScaleMode parse_scaling(std::string_view text) {
    // Trimming and ASCII lower-casing first means " Sharp " parses as Sharp; empty text or any
    // word not in the table falls back to Off.
    const std::string word = settings::ascii_lower(trim_unicode_space(text));
    return parse_option_word(kScaleWords, word).value_or(ScaleMode::Off);
}

GridParams make_grid_params(u32 frame_w, u32 frame_h, u32 surface_w, u32 surface_h,
                            const GridSettings& grid, const ViewRect& view, bool srgb_surface) {
    const float fw = static_cast<float>(frame_w), fh = static_cast<float>(frame_h);
    // Surface sides of at least 1 keep the scale below finite for a zero-sized surface.
    const float sw = static_cast<float>(std::max(surface_w, 1u));
    const float sh = static_cast<float>(std::max(surface_h, 1u));
    // The source span is held between one pixel and the frame's size, so an empty or oversized
    // view still gives a finite, positive scale.
    const float src_w = std::min(fw, std::max(view.w, 1.0f));
    const float src_h = std::min(fh, std::max(view.h, 1.0f));
    // One factor for both axes keeps the view's aspect, and the tighter axis fills the surface.
    // Example: a 240 x 160 view in a 1920 x 1080 surface gives s = min(8, 6.75) = 6.75, so
    // dst_size is 1620 x 1080 and dst_origin is (150, 0).
    const float s = std::min(sw / src_w, sh / src_h);
    GridParams p{};
    p.src_size[0] = src_w;
    p.src_size[1] = src_h;
    p.dst_size[0] = src_w * s;
    p.dst_size[1] = src_h * s;
    p.dst_origin[0] = (sw - src_w * s) * 0.5f;
    p.dst_origin[1] = (sh - src_h * s) * 0.5f;
    p.grid_strength = grid.grid_strength;
    p.gain = grid.gain;
    p.gamma = grid.gamma;
    p.tint = grid.tint;
    p.stripe_d = grid.stripe_d;
    p.row_d = grid.row_d;
    // Booleans become floats because every member of the block is a float; the shader tests them
    // against 0.5.
    p.bgr = grid.bgr ? 1.0f : 0.0f;
    p.srgb_surface = srgb_surface ? 1.0f : 0.0f;
    // A view reaching past the frame is pulled back inside it, so that the
    // picture never samples beyond the right or bottom edge.
    p.view_x0 = std::min(fw - src_w, std::max(view.x, 0.0f));
    p.view_y0 = std::min(fh - src_h, std::max(view.y, 0.0f));
    // The full frame size goes in separately, so the shader's fetch clamps neighbours to the
    // frame's edge rather than the view's.
    p.tex_w = fw;
    p.tex_h = fh;
    // The mode travels as its enum value 0 to 3, the same numbers screen_grid_defines writes for
    // SCALE_MODE.
    p.scale_mode = static_cast<float>(static_cast<u8>(grid.scale_mode));
    // The padding fills the block out to the 80 bytes the header asserts.
    p.padding = 0.0f;
    return p;
}

// Vertices 0, 1 and 2 land at (-1,-1), (3,-1) and (-1,3). This gives one triangle covering the
// whole clip square, so drawing three vertices with no buffers reaches every window pixel.
const std::string_view kFullWindowVertexShader = R"(#version 300 es
// One triangle covering the whole window; no vertex buffers.
void main() {
    int i = gl_VertexID;
    gl_Position = vec4(float((i & 1) * 4 - 1), float((i >> 1) * 4 - 1), 0.0, 1.0);
}
)";

// The prelude holds #version, so it must come first. srgb_eotf is used by both bodies when the
// surface encodes sRGB on write, so that the decode and the hardware's encode cancel.
const std::string_view kFragmentPrelude = R"(#version 300 es
precision highp float;
precision highp int;

// The exact piecewise sRGB decode: on a surface that encodes sRGB itself,
// decoding first makes the stored bytes the computed ones.
vec3 srgb_eotf(vec3 c) {
    vec3 lo = c / 12.92;
    vec3 hi = pow((c + 0.055) / 1.055, vec3(2.4));
    return mix(hi, lo, lessThanEqual(c, vec3(0.04045)));
}
)";

// Emits the two macros the screen body's #if lines test. For example, Sharp with the grid gives
// SCALE_MODE 2 and GRID 1. The text goes between the prelude and the body.
std::string screen_grid_defines(ScaleMode mode, bool grid) {
    return fmt::format("#define SCALE_MODE {}\n#define GRID {}\n", static_cast<int>(mode),
                       grid ? 1 : 0);
}

// Picks the GRID variant: a zero or negative strength adds nothing, and EPX never takes the grid
// path.
bool screen_grid_drawn(const GridSettings& grid) {
    return grid.grid_strength > 0.0f && grid.scale_mode != ScaleMode::Epx;
}

// Rows are flipped to top-down via surface_h, then offset by dst_origin and divided by scale into
// frame coordinates p; du is one output pixel's size in frame pixels. Pixels outside dst_size stay
// black. The grid fades in by a smoothstep of the scale between 1.5 and 2.5. Its footprint is
// narrowed to 0.5 for Sharp and 0.05 for Nearest.
const std::string_view kScreenGridFragmentShader = R"(

layout(std140) uniform Params {
    vec2 src_size;
    vec2 dst_origin;
    vec2 dst_size;
    float grid_strength;
    float gain;
    float gamma;
    float tint;
    float stripe_d;
    float row_d;
    float bgr;
    float srgb_surface;
    float view_x0;
    float view_y0;
    float tex_w;
    float tex_h;
    float scale_mode;
    float padding;
} P;

uniform highp sampler2D src;
uniform float surface_h;
out vec4 frag;

// Neighbours outside the view are real frame pixels; only the frame's own
// edge repeats.
vec3 fetch(int x, int y) {
    ivec2 at = ivec2(clamp(x, 0, int(P.tex_w) - 1), clamp(y, 0, int(P.tex_h) - 1));
    return texelFetch(src, at, 0).rgb;
}

float box_overlap(float cell, float p, float du) {
    return max(min(cell + 1.0, p + du * 0.5) - max(cell, p - du * 0.5), 0.0) / du;
}

// Exact area average of the 3 x 3 cells around p.
vec3 flat_sample(vec2 p, vec2 du) {
    float ix = floor(p.x);
    float iy = floor(p.y);
    vec3 sum = vec3(0.0);
    for (int dy = -1; dy <= 1; dy++) {
        float wy = box_overlap(iy + float(dy), p.y, du.y);
        if (wy <= 0.0) continue;
        for (int dx = -1; dx <= 1; dx++) {
            float wx = box_overlap(ix + float(dx), p.x, du.x);
            if (wx <= 0.0) continue;
            sum += fetch(int(ix) + dx, int(iy) + dy) * wx * wy;
        }
    }
    return sum;
}

vec3 nearest_sample(vec2 p) {
    return fetch(int(floor(p.x)), int(floor(p.y)));
}

// Texels stay flat; only the seam between two is blended, over one output
// pixel.
vec3 sharp_sample(vec2 p, vec2 scale) {
    vec2 e = roundEven(p);
    vec2 w = clamp((p - e) * scale + 0.5, 0.0, 1.0);
    int ex = int(e.x);
    int ey = int(e.y);
    vec3 top = mix(fetch(ex - 1, ey - 1), fetch(ex, ey - 1), w.x);
    vec3 bottom = mix(fetch(ex - 1, ey), fetch(ex, ey), w.x);
    return mix(top, bottom, w.y);
}

vec3 epx_px(int x, int y) {
    int mx = x >> 1;
    int my = y >> 1;
    vec3 m = fetch(mx, my);
    vec3 a = fetch(mx, my - 1);
    vec3 b = fetch(mx + 1, my);
    vec3 c = fetch(mx - 1, my);
    vec3 d = fetch(mx, my + 1);
    int qx = x & 1;
    int qy = y & 1;
    if (qx == 0 && qy == 0) {
        if (c == a && c != d && a != b) return a;
    } else if (qx == 1 && qy == 0) {
        if (a == b && a != c && b != d) return b;
    } else if (qx == 0 && qy == 1) {
        if (d == c && d != b && c != a) return c;
    } else {
        if (b == d && b != a && d != c) return d;
    }
    return m;
}

vec3 epx_sample(vec2 p, vec2 scale) {
    vec2 p2 = p * 2.0;
    vec2 s2 = scale * 0.5;
    vec2 e = roundEven(p2);
    vec2 w = clamp((p2 - e) * s2 + 0.5, 0.0, 1.0);
    int ex = int(e.x);
    int ey = int(e.y);
    vec3 top = mix(epx_px(ex - 1, ey - 1), epx_px(ex, ey - 1), w.x);
    vec3 bottom = mix(epx_px(ex - 1, ey), epx_px(ex, ey), w.x);
    return mix(top, bottom, w.y);
}

// Antiderivatives of the squared aperture profiles, as sums of odd powers.
float odd_poly(float z, float c1, float c3, float c5, float c7, float c9, float c11, float c13) {
    float z2 = z * z;
    float r = c13;
    r = r * z2 + c11;
    r = r * z2 + c9;
    r = r * z2 + c7;
    r = r * z2 + c5;
    r = r * z2 + c3;
    r = r * z2 + c1;
    return r * z;
}

float smear_f_x(float z) {
    return odd_poly(z, 1.0, -2.0 / 3.0, -1.0 / 5.0, 4.0 / 7.0, -1.0 / 9.0, -2.0 / 11.0, 1.0 / 13.0);
}

float smear_f_y(float z) {
    return odd_poly(z, 1.0, 0.0, -4.0 / 5.0, 2.0 / 7.0, 4.0 / 9.0, -4.0 / 11.0, 1.0 / 13.0);
}

float smear_x(float x, float dx, float d) {
    float zl = clamp((x - dx * 0.5) / d, -1.0, 1.0);
    float zh = clamp((x + dx * 0.5) / d, -1.0, 1.0);
    return d * (smear_f_x(zh) - smear_f_x(zl)) / dx;
}

float smear_y(float x, float dx, float d) {
    float zl = clamp((x - dx * 0.5) / d, -1.0, 1.0);
    float zh = clamp((x + dx * 0.5) / d, -1.0, 1.0);
    return d * (smear_f_y(zh) - smear_f_y(zl)) / dx;
}

// The subpixel grid, integrated in linear light.
vec3 grid_sample(vec2 p, vec2 du) {
    float sx = 3.0 * p.x;
    float dux = 3.0 * du.x;
    int ix = int(floor(p.x));
    int iy0 = int(floor(p.y - 0.5));
    vec3 sum = vec3(0.0);
    for (int r = 0; r < 2; r++) {
        int jy = iy0 + r;
        float wy = smear_y((float(jy) + 0.5) - p.y, du.y, P.row_d);
        if (wy <= 0.0) continue;
        for (int dx = -1; dx <= 1; dx++) {
            int jx = ix + dx;
            vec3 lin = pow(max(fetch(jx, jy) * P.gain, vec3(0.0)), vec3(P.gamma));
            for (int c = 0; c < 3; c++) {
                float stripe = P.bgr > 0.5 ? float(2 - c) : float(c);
                float centre = 3.0 * float(jx) + stripe + 0.5;
                float wx = smear_x(centre - sx, dux, P.stripe_d);
                sum[c] += lin[c] * wx * wy;
            }
        }
    }
    return pow(max(sum * P.tint, vec3(0.0)), vec3(1.0 / P.gamma));
}

void main() {
    vec2 pos = vec2(gl_FragCoord.x, surface_h - gl_FragCoord.y);
    vec2 q = pos - P.dst_origin;
    vec3 color = vec3(0.0);
    if (q.x >= 0.0 && q.y >= 0.0 && q.x < P.dst_size.x && q.y < P.dst_size.y) {
        vec2 scale = P.dst_size / P.src_size;
        vec2 p = q / scale + vec2(P.view_x0, P.view_y0);
        vec2 du = 1.0 / scale;
#if SCALE_MODE == 3
        vec3 base = epx_sample(p, scale);
#elif SCALE_MODE == 2
        vec3 base = sharp_sample(p, scale);
#elif SCALE_MODE == 1
        vec3 base = nearest_sample(p);
#else
        vec3 base = flat_sample(p, du);
#endif
#if GRID
        float t = clamp(min(scale.x, scale.y) - 1.5, 0.0, 1.0);
        float strength = P.grid_strength * t * t * (3.0 - 2.0 * t);
        if (strength <= 0.0) {
            color = base;
        } else {
            float gk = SCALE_MODE == 2 ? 0.5 : (SCALE_MODE == 1 ? 0.05 : 1.0);
            color = mix(base, grid_sample(p, du * gk), strength);
        }
#else
        color = base;
#endif
    }
    if (P.srgb_surface > 0.5) color = srgb_eotf(clamp(color, 0.0, 1.0));
    frag = vec4(color, 1.0);
}
)";

// Pixels outside either rect or clip are discarded. Each 480 x 160 ui texel holds a 15-bit colour
// in two bytes plus two weights in sixteenths. A texel with no own weight and world weight 16 is
// discarded, leaving the picture below. Otherwise it mixes with the world texel using mix_texel's
// arithmetic, and the result indexes colors by low byte and high bits.
const std::string_view kNativeUiFragmentShader = R"(
precision highp usampler2D;

layout(std140) uniform UiParams {
    vec4 rect;
    vec4 clip;
    vec4 world_view;
    vec4 flags;
    vec4 world_rect;
} L;

uniform highp usampler2D ui;
uniform highp usampler2D world;
uniform highp sampler2D colors;
uniform float surface_h;
out vec4 frag;

void main() {
    vec2 pos = vec2(gl_FragCoord.x, surface_h - gl_FragCoord.y);
    vec2 q = (pos - L.rect.xy) / L.rect.zw;
    vec2 c = (pos - L.clip.xy) / L.clip.zw;
    if (any(lessThan(q, vec2(0.0))) || any(greaterThanEqual(q, vec2(1.0))) ||
        any(lessThan(c, vec2(0.0))) || any(greaterThanEqual(c, vec2(1.0)))) {
        discard;
    }
    // Texel bytes: colour low, colour high, own weight, world weight.
    uvec4 t = texelFetch(ui, ivec2(floor(q * vec2(480.0, 160.0))), 0);
    uint own = t.b;
    uint below = t.a;
    if (own == 0u && below == 16u) discard;
    uint f = t.r | (t.g << 8u);
    uint w = 0u;
    if (below > 0u) {
        ivec2 dims = textureSize(world, 0);
        vec2 wp = floor(L.world_view.xy + (pos - L.world_rect.xy) / L.world_rect.zw *
                        L.world_view.zw);
        ivec2 at = clamp(ivec2(wp), ivec2(0), dims - 1);
        w = texelFetch(world, at, 0).r;
    }
    uint red = min(31u, ((f & 31u) * own + (w & 31u) * below + 8u) >> 4u);
    uint green = min(63u, (2u * ((f >> 5u) & 31u) * own + 2u * ((w >> 5u) & 31u) * below + 8u) >> 4u) / 2u;
    uint blue = min(31u, (((f >> 10u) & 31u) * own + ((w >> 10u) & 31u) * below + 8u) >> 4u);
    uint colour = red | (green << 5u) | (blue << 10u);
    vec3 rgb = texelFetch(colors, ivec2(int(colour & 255u), int(colour >> 8u)), 0).rgb;
    if (L.flags.x > 0.5) rgb = srgb_eotf(rgb);
    frag = vec4(rgb, 1.0);
}
)";

}  // namespace zolvak::screen
