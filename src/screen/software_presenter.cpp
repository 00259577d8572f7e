#include "screen/software_presenter.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string_view>

#include <SDL2/SDL.h>
#include <fmt/format.h>

namespace zolvak::screen {

namespace {

// A float truncated to an unsigned index: negative or not-a-number gives 0,
// beyond the range the largest value.
std::size_t to_index(float v) {
    if (!(v > 0)) return 0;
    if (v >= static_cast<float>(std::numeric_limits<std::size_t>::max())) {
        return std::numeric_limits<std::size_t>::max();
    }
    return static_cast<std::size_t>(v);
}

u32 to_u32(float v) {
    if (!(v > 0)) return 0;
    if (v >= 4294967296.0f) return std::numeric_limits<u32>::max();
    return static_cast<u32>(v);
}

// RGBA8 (red in the lowest byte) to 0x00RRGGBB.
inline u32 to_xrgb(u32 rgba) {
    return ((rgba & 0xFF) << 16) | (rgba & 0xFF00) | ((rgba >> 16) & 0xFF);
}

inline u32 to_xrgb(Rgba8 c) {
    return (u32{c.r} << 16) | (u32{c.g} << 8) | c.b;
}

void draw_picture(const PixelTarget& t, const SoftwareFrame& f) {
    const u32 W = t.width;
    const u32 H = t.height;
    const UiRect& view = f.view;

    const float by_width = static_cast<float>(W) / view.w;
    const float by_height = static_cast<float>(H) / view.h;
    const float s = std::isnan(by_height) ? by_width : std::min(by_width, by_height);
    u32 out_w = to_u32(view.w * s);
    u32 out_h = to_u32(view.h * s);
    const u32 pad_x = out_w < W ? W - out_w : 0;
    const u32 pad_y = out_h < H ? H - out_h : 0;
    out_w = std::min(out_w, W);
    out_h = std::min(out_h, H);
    const u32 left = pad_x / 2;
    const u32 top = pad_y / 2;

    // A picture shorter than its stated size (callers never hand one in)
    // shows as black rather than reading past its end.
    const bool have_picture = f.width > 0 && f.height > 0 &&
                              f.picture.size() >= static_cast<std::size_t>(f.width) * f.height;
    if (!have_picture) out_w = out_h = 0;

    // One division per output column and row, none per pixel.
    std::vector<std::size_t> columns(out_w);
    for (u32 c = 0; c < out_w; ++c) {
        columns[c] =
            std::min<std::size_t>(to_index(static_cast<float>(c) / s + view.x), f.width - 1);
    }
    std::vector<std::size_t> rows(out_h);
    for (u32 r = 0; r < out_h; ++r) {
        rows[r] = std::min<std::size_t>(to_index(static_cast<float>(r) / s + view.y), f.height - 1);
    }

    const u32 span_end = std::min(left + out_w, W);
    std::size_t previous_source = std::numeric_limits<std::size_t>::max();
    u32* previous_row = nullptr;
    for (u32 y = 0; y < H; ++y) {
        u32* row = t.pixels.data() + static_cast<std::size_t>(y) * t.stride;
        if (y < top || y - top >= out_h) {
            std::fill(row, row + W, 0u);
            previous_row = nullptr;
            continue;
        }
        const std::size_t source = rows[y - top];
        if (previous_row != nullptr && source == previous_source) {
            std::memcpy(row, previous_row, sizeof(u32) * W);
            continue;
        }
        std::fill(row, row + left, 0u);
        std::fill(row + span_end, row + W, 0u);
        const u32* src = f.picture.data() + source * f.width;
        for (u32 c = 0; c < out_w && left + c < W; ++c) row[left + c] = to_xrgb(src[columns[c]]);
        previous_source = source;
        previous_row = row;
    }
}

// The plane cells that hold anything but the transparent texel; ends
// exclusive.
struct PlaneBounds {
    u32 x0 = ppu::kPlaneWidth, y0 = ppu::kPlaneHeight, x1 = 0, y1 = 0;
    bool empty() const { return x0 >= x1 || y0 >= y1; }
};

PlaneBounds visible_bounds(std::span<const ppu::SidePixel> plane) {
    PlaneBounds b;
    const std::size_t texels = std::min(plane.size(), ppu::kPlaneTexels);
    for (std::size_t i = 0; i < texels; ++i) {
        if (plane[i] == ppu::kEmptySidePixel) continue;
        const u32 x = static_cast<u32>(i % ppu::kPlaneWidth);
        const u32 y = static_cast<u32>(i / ppu::kPlaneWidth);
        b.x0 = std::min(b.x0, x);
        b.x1 = std::max(b.x1, x + 1);
        b.y0 = std::min(b.y0, y);
        b.y1 = y + 1;
    }
    return b;
}

void composite_layer(const PixelTarget& t, const UiLayerFrame& layer) {
    const UiRect& rect = layer.placement.rect;
    const UiRect& clip = layer.placement.clip;
    // The window pixels the layer's rect covers, starting no earlier than the
    // clip: everything outside samples as nothing anyway.
    const u32 x0 = std::max(to_u32(std::max(rect.x, 0.0f)), to_u32(clip.x));
    const u32 x1 = to_u32(std::min(rect.x + rect.w, static_cast<float>(t.width)));
    const u32 y0 = std::max(to_u32(std::max(rect.y, 0.0f)), to_u32(clip.y));
    const u32 y1 = to_u32(std::min(rect.y + rect.h, static_cast<float>(t.height)));
    if (x0 >= x1 || y0 >= y1) return;

    // Panels are mostly transparent: only the window pixels over the plane's
    // visible texels are sampled.
    const PlaneBounds bounds = visible_bounds(layer.ui);
    if (bounds.empty()) return;
    std::vector<UiLayerFrame::Axis> columns(x1 - x0);
    u32 first = x1;
    u32 end = x0;
    for (u32 x = x0; x < x1; ++x) {
        const UiLayerFrame::Axis column = layer.column_at(static_cast<float>(x) + 0.5f);
        columns[x - x0] = column;
        if (column.texel && *column.texel >= bounds.x0 && *column.texel < bounds.x1) {
            first = std::min(first, x);
            end = x + 1;
        }
    }
    for (u32 y = y0; y < y1; ++y) {
        const UiLayerFrame::Axis row = layer.row_at(static_cast<float>(y) + 0.5f);
        if (!row.texel || *row.texel < bounds.y0 || *row.texel >= bounds.y1) continue;
        u32* out = t.pixels.data() + static_cast<std::size_t>(y) * t.stride;
        for (u32 x = first; x < end; ++x) {
            if (const std::optional<Rgba8> c = layer.sample_at(columns[x - x0], row)) {
                out[x] = to_xrgb(*c);
            }
        }
    }
}

}  // namespace

void draw_software_frame(const PixelTarget& target, const SoftwareFrame& frame) {
    if (target.width == 0 || target.height == 0 || target.stride < target.width) return;
    if (target.pixels.size() <
        static_cast<std::size_t>(target.height - 1) * target.stride + target.width) {
        return;
    }
    draw_picture(target, frame);
    for (const UiLayerFrame& layer : frame.layers) composite_layer(target, layer);
}

void SoftwarePresenter::present(Window& window, const SoftwareFrame& frame, PixelSize drawable) {
    SDL_Window* sdl = window.sdl_window();
    if (!has_surface_) {
        std::fputs("video: software presenter active; CPU scaling will be used\n", stderr);
        // The display connection is SDL's video subsystem, which the event
        // loop holds for the whole session.
        if (SDL_WasInit(SDL_INIT_VIDEO) == 0) {
            fmt::print(stderr, "video: software context unavailable ({})\n",
                       "the video subsystem is not running");
            return;
        }
        // On X11 SDL would otherwise show the surface through a 2D renderer
        // of its own, which on a window made for the GPU presenter's
        // context re-creates the window (a black flash, and a windowed
        // window placed anew); the X server's shared-memory images show the
        // buffer without touching the window.
        if (const char* driver = SDL_GetCurrentVideoDriver();
            driver != nullptr && std::string_view(driver) == "x11") {
            SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
        }
        if (SDL_GetWindowSurface(sdl) == nullptr) {
            fmt::print(stderr, "video: software surface unavailable ({})\n", SDL_GetError());
            return;
        }
        has_surface_ = true;
    }

    // SDL remakes the window surface at the window's new size after a resize.
    SDL_Surface* surface = SDL_GetWindowSurface(sdl);
    if (surface == nullptr || surface->w <= 0 || surface->h <= 0) {
        fmt::print(stderr, "video: software resize failed ({})\n", SDL_GetError());
        return;
    }
    const bool must_lock = SDL_MUSTLOCK(surface);
    if (must_lock && SDL_LockSurface(surface) != 0) {
        fmt::print(stderr, "video: software buffer unavailable ({})\n", SDL_GetError());
        return;
    }

    // The surface has the size SDL believes the window has; with no window
    // manager to grant a fullscreen request that is the asked-for size,
    // while the window keeps its own. The picture is drawn for the window's
    // real drawable size (what the GPU path draws for) into the surface's
    // top-left corner, which is what the window shows.
    const PixelSize real =
        drawable.width != 0 && drawable.height != 0 ? drawable : window.inner_size();
    const u32 w = std::min(static_cast<u32>(surface->w), std::max(real.width, 1u));
    const u32 h = std::min(static_cast<u32>(surface->h), std::max(real.height, 1u));
    const Uint32 format = surface->format->format;
    // 0x00RRGGBB as SDL names it; the alpha byte of ARGB8888 is not shown.
    const bool direct = (format == SDL_PIXELFORMAT_RGB888 || format == SDL_PIXELFORMAT_ARGB8888) &&
                        surface->pitch % 4 == 0;
    if (direct) {
        const u32 stride = static_cast<u32>(surface->pitch / 4);
        PixelTarget target{std::span<u32>(static_cast<u32*>(surface->pixels),
                                          static_cast<std::size_t>(h - 1) * stride + w),
                           w, h, stride};
        draw_software_frame(target, frame);
    } else {
        scratch_.resize(static_cast<std::size_t>(w) * h);
        draw_software_frame(PixelTarget{scratch_, w, h, w}, frame);
        SDL_ConvertPixels(static_cast<int>(w), static_cast<int>(h), SDL_PIXELFORMAT_RGB888,
                          scratch_.data(), static_cast<int>(w * 4), format, surface->pixels,
                          surface->pitch);
    }
    if (must_lock) SDL_UnlockSurface(surface);
    // A frame that cannot be shown is simply lost; the next one tries again.
    SDL_UpdateWindowSurface(sdl);
}

}  // namespace zolvak::screen
