/*
 * Reproduces on the CPU, one window pixel at a time, the screen-grid fragment program, using
 * 32-bit float arithmetic. A `Shader` holds the grid parameters and the source frame for a single
 * call. Its `run` first maps the window position into the destination rectangle and then into
 * source texel space. It picks a base sampler by `scale_mode`, and at large enough scales it
 * blends in the phosphor-grid model from `grid_sample`. The result can be sRGB-decoded, and
 * `screen_grid_reference` then quantises it to 8 bits with opaque alpha.
 */
#include "screen/screen_grid_reference.hpp"

#include <algorithm>
#include <array>
#include <cmath>

namespace zolvak::screen::testing {
namespace {

using Vec3 = std::array<float, 3>;

struct Shader {
    const GridParams& p;
    std::span<const Rgba8> frame;

    // Clamps both coordinates into the texture, so a read past any edge repeats the border texel.
    // The frame is indexed row-major with stride `tex_w`, so it must hold at least `tex_w * tex_h`
    // texels.
    Vec3 fetch(int x, int y) const {
        const int w = static_cast<int>(p.tex_w), h = static_cast<int>(p.tex_h);
        const Rgba8 t =
            frame[static_cast<std::size_t>(std::clamp(y, 0, h - 1) * w + std::clamp(x, 0, w - 1))];
        return {t.r / 255.0f, t.g / 255.0f, t.b / 255.0f};
    }

    static Vec3 mix(const Vec3& a, const Vec3& b, float t) {
        return {a[0] * (1 - t) + b[0] * t, a[1] * (1 - t) + b[1] * t, a[2] * (1 - t) + b[2] * t};
    }

    // Returns the fraction of a footprint of width `du`, centred at `p`, that falls inside the
    // unit cell [cell, cell+1]. For example, cell 3, p 3.5 and du 2 give (4 − 3) / 2 = 0.5. A
    // footprint that does not touch the cell gives 0.
    static float box_overlap(float cell, float p, float du) {
        return std::max(std::min(cell + 1.0f, p + du * 0.5f) - std::max(cell, p - du * 0.5f),
                        0.0f) /
               du;
    }

    // Area-weighted mean over the 3×3 texels around (px, py). The weights sum to one only while
    // the footprint is at most two texels wide. A wider footprint loses whatever falls outside the
    // neighbourhood.
    Vec3 flat_sample(float px, float py, float dux, float duy) const {
        const float ix = std::floor(px), iy = std::floor(py);
        Vec3 sum{};
        for (int dy = -1; dy <= 1; ++dy) {
            const float wy = box_overlap(iy + dy, py, duy);
            if (wy <= 0) continue;
            for (int dx = -1; dx <= 1; ++dx) {
                const float wx = box_overlap(ix + dx, px, dux);
                if (wx <= 0) continue;
                const Vec3 c = fetch(static_cast<int>(ix) + dx, static_cast<int>(iy) + dy);
                for (int k = 0; k < 3; ++k) sum[k] += c[k] * wx * wy;
            }
        }
        return sum;
    }

    // WGSL round and GLSL roundEven: halves go to the even neighbour.
    static float round_even(float v) { return std::nearbyint(v); }

    // Nearest-texel sampling with a softened edge. `ex` is the nearest texel boundary, and the
    // weight ramps from one texel to the next across one output pixel (1/sx texels) centred on
    // that boundary. With sx 4, px 10.1 gives wx 0.9 (mostly texel 10, a little of texel 9). At px
    // 10.4 the weight clamps to 1, so only texel 10 is used.
    template <class Pick>
    static Vec3 seam(float px, float py, float sx, float sy, Pick pick) {
        const float ex = round_even(px), ey = round_even(py);
        const float wx = std::clamp((px - ex) * sx + 0.5f, 0.0f, 1.0f);
        const float wy = std::clamp((py - ey) * sy + 0.5f, 0.0f, 1.0f);
        const int ix = static_cast<int>(ex), iy = static_cast<int>(ey);
        const Vec3 top = mix(pick(ix - 1, iy - 1), pick(ix, iy - 1), wx);
        const Vec3 bottom = mix(pick(ix - 1, iy), pick(ix, iy), wx);
        return mix(top, bottom, wy);
    }

    // Works on a doubled grid. Output (x, y) starts from source texel `m` and its neighbours:
    // above `a`, right `b`, left `c`, below `d`. The quadrant (qx, qy) selects one corner rule,
    // which replaces `m` with a neighbour only when the two neighbours touching that corner agree
    // and each differs from its opposite.
    Vec3 epx_px(int x, int y) const {
        const int mx = x >> 1, my = y >> 1;
        const Vec3 m = fetch(mx, my), a = fetch(mx, my - 1), b = fetch(mx + 1, my),
                   c = fetch(mx - 1, my), d = fetch(mx, my + 1);
        const int qx = x & 1, qy = y & 1;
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

    // Horner evaluation in z² of z·(c0 + c1·z² + … + c6·z¹²).
    static float odd_poly(float z, const std::array<float, 7>& c) {
        const float z2 = z * z;
        float r = c[6];
        for (int k = 5; k >= 0; --k) r = r * z2 + c[static_cast<std::size_t>(k)];
        return r * z;
    }

    // Takes the difference of the polynomial at the two clamped ends of the footprint, times `d`,
    // divided by the width `dx`. This gives the mean of its derivative over [x − dx/2, x + dx/2].
    // A footprint lying wholly beyond distance `d` on one side clamps both ends alike and
    // contributes 0. `dx` must be nonzero.
    static float smear(float x, float dx, float d, const std::array<float, 7>& c) {
        const float zl = std::clamp((x - dx * 0.5f) / d, -1.0f, 1.0f);
        const float zh = std::clamp((x + dx * 0.5f) / d, -1.0f, 1.0f);
        return d * (odd_poly(zh, c) - odd_poly(zl, c)) / dx;
    }

    static constexpr std::array<float, 7> kStripe{
        1.0f, -2.0f / 3.0f, -1.0f / 5.0f, 4.0f / 7.0f, -1.0f / 9.0f, -2.0f / 11.0f, 1.0f / 13.0f};
    static constexpr std::array<float, 7> kRow{
        1.0f, 0.0f, -4.0f / 5.0f, 2.0f / 7.0f, 4.0f / 9.0f, -4.0f / 11.0f, 1.0f / 13.0f};

    // Each source texel spans three stripe columns, measured in units of `sx = 3·px`. Only the two
    // rows whose centres bracket `py`, and the three texel columns around `px`, contribute. Each
    // channel is linearised through gain and gamma, weighted by its stripe and row profiles,
    // summed, tinted, and re-encoded with 1/gamma.
    Vec3 grid_sample(float px, float py, float dux, float duy) const {
        const float sx = 3.0f * px, dx3 = 3.0f * dux;
        const int ix = static_cast<int>(std::floor(px));
        const int iy0 = static_cast<int>(std::floor(py - 0.5f));
        Vec3 sum{};
        for (int r = 0; r < 2; ++r) {
            const int jy = iy0 + r;
            const float wy = smear((jy + 0.5f) - py, duy, p.row_d, kRow);
            if (wy <= 0) continue;
            for (int dx = -1; dx <= 1; ++dx) {
                const int jx = ix + dx;
                const Vec3 c = fetch(jx, jy);
                for (int k = 0; k < 3; ++k) {
                    const float lin =
                        std::pow(std::max(c[static_cast<std::size_t>(k)] * p.gain, 0.0f), p.gamma);
                    const float stripe =
                        p.bgr > 0.5f ? static_cast<float>(2 - k) : static_cast<float>(k);
                    // Example: jx 5 and green (k 1) in RGB order give a centre of 16.5. That
                    // equals `sx` at px 5.5, the middle of texel 5.
                    const float centre = 3.0f * jx + stripe + 0.5f;
                    sum[static_cast<std::size_t>(k)] +=
                        lin * smear(centre - sx, dx3, p.stripe_d, kStripe) * wy;
                }
            }
        }
        Vec3 out;
        for (int k = 0; k < 3; ++k) {
            out[static_cast<std::size_t>(k)] =
                std::pow(std::max(sum[static_cast<std::size_t>(k)] * p.tint, 0.0f), 1.0f / p.gamma);
        }
        return out;
    }

    static float srgb_eotf(float c) {
        return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f);
    }

    // Positions outside the destination rectangle stay black.
    Vec3 run(float x, float y) const {
        const float qx = x - p.dst_origin[0], qy = y - p.dst_origin[1];
        Vec3 color{};
        if (qx >= 0 && qy >= 0 && qx < p.dst_size[0] && qy < p.dst_size[1]) {
            const float scx = p.dst_size[0] / p.src_size[0], scy = p.dst_size[1] / p.src_size[1];
            const float px = qx / scx + p.view_x0, py = qy / scy + p.view_y0;
            const float dux = 1.0f / scx, duy = 1.0f / scy;
            Vec3 base;
            // `scale_mode` is a float, so it is compared against half-way thresholds. Above 2.5
            // means seam sampling of the doubled EPX grid, above 1.5 plain seam, above 0.5
            // nearest, and otherwise area sampling.
            if (p.scale_mode > 2.5f) {
                base = seam(px * 2.0f, py * 2.0f, scx * 0.5f, scy * 0.5f,
                            [this](int i, int j) { return epx_px(i, j); });
            } else if (p.scale_mode > 1.5f) {
                base = seam(px, py, scx, scy, [this](int i, int j) { return fetch(i, j); });
            } else if (p.scale_mode > 0.5f) {
                base = fetch(static_cast<int>(std::floor(px)), static_cast<int>(std::floor(py)));
            } else {
                base = flat_sample(px, py, dux, duy);
            }
            // Smoothstep of the smaller scale over [1.5, 2.5]. A scale of 2 gives t 0.5 and a
            // strength of 0.5·`grid_strength`; at 2.5 and above the grid is at full strength.
            const float t = std::clamp(std::min(scx, scy) - 1.5f, 0.0f, 1.0f);
            float strength = p.grid_strength * t * t * (3.0f - 2.0f * t);
            if (p.scale_mode > 2.5f) strength = 0;
            if (strength <= 0) {
                color = base;
            } else {
                // The grid footprint is scaled by 0.5 in seam mode and by 0.05 in nearest mode.
                // Area mode keeps the full one-pixel footprint.
                const float gk = p.scale_mode > 1.5f ? 0.5f : (p.scale_mode > 0.5f ? 0.05f : 1.0f);
                color = mix(base, grid_sample(px, py, dux * gk, duy * gk), strength);
            }
        }
        if (p.srgb_surface > 0.5f) {
            for (float& c : color) c = srgb_eotf(std::clamp(c, 0.0f, 1.0f));
        }
        return color;
    }
};

// Clamps to [0, 1] and rounds to the nearest step of 255, with halves rounding away from zero.
u8 unorm8(float c) {
    return static_cast<u8>(std::lround(std::clamp(c, 0.0f, 1.0f) * 255.0f));
}

}  // namespace

// Each call builds a fresh `Shader`. The returned alpha is always 255.
Rgba8 screen_grid_reference(const GridParams& p, std::span<const Rgba8> frame, float x, float y) {
    const auto c = Shader{p, frame}.run(x, y);
    return {unorm8(c[0]), unorm8(c[1]), unorm8(c[2]), 255};
}

}  // namespace zolvak::screen::testing
