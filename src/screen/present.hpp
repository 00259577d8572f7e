#pragma once
// The GPU presenter: puts the emulated picture into the window through
// OpenGL ES 3 on the window's own context. Each frame it uploads the RGBA8
// picture, draws one full-window pass of the screen-grid program (scaling,
// letterbox, optional subpixel grid) and then the interface layers over it,
// and swaps.
//
// Contract: the caller owns the SDL window and keeps it alive for the
// presenter's lifetime; the window must have been created with
// SDL_WINDOW_OPENGL after `prepare_gpu_window()`. One thread at a time: the
// GL context is current on the thread that made it until
// `release_current`, then on the next thread that draws, which also
// destroys the presenter. Every failure comes back as text; the caller
// prints its own "video: " line and switches to the software presenter.
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "common/types.hpp"
#include "screen/lut.hpp"
#include "screen/screen_grid.hpp"
#include "screen/ui_layer.hpp"

struct SDL_Window;

namespace zolvak::screen {

// Sets the GL attributes the presenter's context needs (OpenGL ES 3.0,
// 8-bit colour, double buffered). Call before creating the window: the
// window's pixel format is chosen when it is made.
void prepare_gpu_window();

// The largest 2D texture the presenter asks of any device.
inline constexpr u32 kGpuTextureLimit = 8192;

class GpuPresenter {
public:
    // Makes the GL context on `window` with a source texture of
    // texture_w x texture_h (the play session passes the largest widened
    // frame so that zooming never reallocates). Prints the adapter line on
    // standard error. A refused swap interval only means presenting without
    // it. With `refuse_cpu_rasteriser`, an adapter that draws on the CPU
    // is refused once its line is printed, before any shader is built.
    static Result<GpuPresenter> create(SDL_Window* window, u32 texture_w, u32 texture_h, bool vsync,
                                       bool refuse_cpu_rasteriser = false);

    GpuPresenter(GpuPresenter&&) noexcept;
    GpuPresenter& operator=(GpuPresenter&&) noexcept;
    ~GpuPresenter();

    // Draws and presents one frame: frame_w x frame_h RGBA8 pixels row by
    // row, in a window of window_w x window_h, showing `view` of the frame.
    Status present(std::span<const Rgba8> frame, u32 frame_w, u32 frame_h, u32 window_w,
                   u32 window_h, const GridSettings& grid, const ViewRect& view);

    // Makes the context current on no thread, so that another thread may
    // draw with it next (a context is current on one thread at a time);
    // the next draw makes it current on the thread that draws.
    void release_current();

    // The adapter runs the pipeline on the CPU (llvmpipe, softpipe, swrast).
    bool cpu_rasteriser() const;

    // The mean time, in milliseconds, of up to `count` draws of a black
    // frame_w x frame_h picture with `grid` into the window's back buffer
    // at window_w x window_h, each waited for and none swapped to the
    // screen (one untimed draw first compiles the program). What a present
    // would cost this adapter, known before the window has shown a
    // picture; the presenter goes on presenting with what it built. The
    // draws stop once their mean is below `enough_below_ms`: a wait only
    // ever lengthens a draw, so more of them could not show a present
    // dearer than that.
    struct UnshownPresents {
        double mean_ms = 0;
        u32 presents = 0;  // draws timed
    };
    Result<UnshownPresents> unshown_present_ms(u32 frame_w, u32 frame_h, u32 window_w, u32 window_h,
                                               const GridSettings& grid, u32 count,
                                               double enough_below_ms);

    // `present` without the swap, so that the drawn picture can be read
    // back (screenshots, tests).
    Status draw(std::span<const Rgba8> frame, u32 frame_w, u32 frame_h, u32 window_w, u32 window_h,
                const GridSettings& grid, const ViewRect& view);

    // This frame's interface layers: entry i fills layer slot i; an absent
    // entry, or a slot beyond the list, is not drawn by the next present.
    // Each given frame must hold 76,800 texels, 32,768 table entries and a
    // world picture of at least world_w x world_h (stops the process
    // otherwise).
    void set_ui_layers(std::span<const std::optional<UiLayerFrame>> frames);

    // The last drawn picture's pixels in (x, y, w, h), rows top-down.
    std::vector<Rgba8> read_pixels(u32 x, u32 y, u32 w, u32 h) const;

    bool srgb_surface() const;
    u32 texture_width() const;
    u32 texture_height() const;
    // The last surface configuration (window size, at least 1 x 1).
    u32 surface_width() const;
    u32 surface_height() const;
    bool vsync_active() const;
    // Waits for the display's refresh at each swap, or not; a driver that
    // refuses leaves the swaps unsynchronised (vsync_active says which).
    void set_vsync(bool on);

    // The linked programs' own layout of a uniform block ("Params" of the
    // screen pass, "UiParams" of the layers): member names as GL reports
    // them with their byte offsets, and the block's data size. Lets the
    // std140 layout be checked against the structs written into it.
    struct BlockMember {
        std::string name;
        s32 offset = 0;
    };
    struct BlockLayout {
        std::vector<BlockMember> members;
        s32 data_size = 0;
    };
    std::optional<BlockLayout> block_layout(std::string_view block) const;

    struct Impl;

private:
    explicit GpuPresenter(std::unique_ptr<Impl> impl);

    std::unique_ptr<Impl> impl_;
};

}  // namespace zolvak::screen
