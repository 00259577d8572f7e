#pragma once
// The software presenter: the CPU draws each frame into a buffer of the
// window's size (0x00RRGGBB pixels) and SDL's window surface shows it. Used
// when the GPU presenter cannot be made or has failed.
//
// What is drawn, in order: black borders and the visible part of the picture
// scaled by one factor with nearest-neighbour sampling (no filter, no grid),
// then each given interface layer where it has colour. The caller decides
// which layers apply (overlay panels, then HUD planes; none while a menu or
// picker canvas is shown).
//
// Contract: one thread at a time (SDL's window surface); in play the
// presenter thread, while the main thread keeps the window's events. The
// presenter keeps the window's surface between presents and draws for the
// window's real drawable size (`Window::inner_size`, which a fullscreen
// request nobody granted leaves smaller than the surface), so placements
// made for that size line up.
// Switching to it from the GPU presenter keeps the window as it is. A
// picture shorter than width * height shows black instead of being read
// past its end.
#include <span>
#include <vector>

#include "common/types.hpp"
#include "screen/ui_layer.hpp"
#include "screen/window.hpp"

namespace zolvak::screen {

// One present's input. The picture holds at least width * height pixels.
struct SoftwareFrame {
    std::span<const u32> picture;          // RGBA8 words, red in the lowest byte
    u32 width = 0;                         // picture size: the stage frame, or the
    u32 height = 0;                        //   window size for a menu canvas
    UiRect view;                           // visible part of the picture (picture pixels)
    std::span<const UiLayerFrame> layers;  // drawn in order over the picture
};

// A buffer of 0x00RRGGBB pixels; `stride` pixels from one row to the next.
struct PixelTarget {
    std::span<u32> pixels;
    u32 width = 0;
    u32 height = 0;
    u32 stride = 0;
};

// Draws one frame into the target: the scaled picture with its black borders,
// then the layers. Pure; what `SoftwarePresenter::present` draws.
void draw_software_frame(const PixelTarget& target, const SoftwareFrame& frame);

class SoftwarePresenter {
public:
    // Draws the frame and shows it in the window. On the first present (and
    // on each present while the surface cannot be made) it writes
    // "video: software presenter active; CPU scaling will be used" on
    // standard error; a surface it cannot make or fill writes its own
    // "video: software ..." line and skips this frame (the next present
    // tries again). A failed show is dropped silently. `drawable` is the
    // window's real drawable size when the caller knows it (each question
    // to the display server is a round trip); 0 x 0: the presenter asks
    // `Window::inner_size`.
    void present(Window& window, const SoftwareFrame& frame, PixelSize drawable = {});

    bool has_surface() const { return has_surface_; }

private:
    bool has_surface_ = false;
    std::vector<u32> scratch_;  // for window surfaces not in 0x00RRGGBB
};

}  // namespace zolvak::screen
