#pragma once
// The GPU presenter's single pass: what it is told per frame and the GLSL
// program that runs it. Every window pixel is mapped back into the emulated
// picture, sampled with one of four scaling filters and, optionally, mixed
// with a band-limited model of the handheld's subpixel grid (three vertical
// colour stripes per pixel, one band per row), integrated exactly over the
// output pixel's footprint so the grid never shows moire.
//
// Plain data and pure functions; any thread.
#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "common/types.hpp"

namespace zolvak::screen {

enum class ScaleMode : u8 { Off = 0, Nearest = 1, Sharp = 2, Epx = 3 };

inline constexpr std::size_t kScaleModeCount = 4;

// The `video.scaling` word as play and the Video page both read it:
// "nearest", "sharp" or "epx" in any letter case, blanks around it allowed;
// every other text (an unknown word too) is off.
ScaleMode parse_scaling(std::string_view text);

// Handed in by the play session every frame.
struct GridSettings {
    float grid_strength = 0.0f;  // 0 plain scaling, 1 full subpixel grid
    float gain = 1.5f;
    float gamma = 2.2f;
    float tint = 0.75f;
    float stripe_d = 1.5f;  // stripe aperture half-width, in thirds of a pixel
    float row_d = 0.63f;    // row aperture half-width, in pixels
    ScaleMode scale_mode = ScaleMode::Nearest;
    bool bgr = true;  // blue stripe leftmost
};

// The visible part of a frame, in frame pixels (the zoom crop).
struct ViewRect {
    float x = 0, y = 0, w = 0, h = 0;
};

// The shader's uniform block, std140 ("Params"). The GL's own offsets are
// checked against these in the tests.
struct GridParams {
    float src_size[2];
    float dst_origin[2];
    float dst_size[2];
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
};
static_assert(sizeof(GridParams) == 80);
static_assert(offsetof(GridParams, grid_strength) == 24);
static_assert(offsetof(GridParams, scale_mode) == 72);

// The block for a frame of frame_w x frame_h shown through `view` in a
// surface of surface_w x surface_h (each at least 1): the view fitted with
// its aspect kept and centred, the other axis letterboxed.
GridParams make_grid_params(u32 frame_w, u32 frame_h, u32 surface_w, u32 surface_h,
                            const GridSettings& grid, const ViewRect& view, bool srgb_surface);

// GLSL ES 3.00 sources. A fragment program is the prelude (version,
// precision, the sRGB decode) followed by its body. Both take the surface
// height in the plain uniform "surface_h": GL numbers rows from the bottom,
// the picture maths from the top.
//
// The screen pass is built once per scale mode, with and without the
// subpixel grid: its body comes after screen_grid_defines() of the variant.
// One program holding every path costs a CPU rasteriser all of them at every
// pixel, since it runs both sides of a branch wherever the pixels of a block
// disagree (the picture's edge).
std::string screen_grid_defines(ScaleMode mode, bool grid);
// The variant with the grid draws it; without, the grid has no effect (no
// strength, or EPX, which never draws it).
bool screen_grid_drawn(const GridSettings& grid);
extern const std::string_view kFullWindowVertexShader;  // vertex i at ((i&1)*4-1, (i>>1)*4-1)
extern const std::string_view kFragmentPrelude;
extern const std::string_view kScreenGridFragmentShader;
extern const std::string_view kNativeUiFragmentShader;

}  // namespace zolvak::screen
