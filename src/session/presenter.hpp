#pragma once
// The session's presenter seam: what one present is handed, and the GPU
// presenter the present path drives (the OpenGL ES one of play_gpu.hpp, or
// a stand-in in tests). A presenter is made and first used on the main
// thread; from then on it is called on the presenter thread only
// (present_worker.hpp), and released there.
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <span>

#include "common/result.hpp"
#include "common/types.hpp"
#include "screen/screen_grid.hpp"
#include "screen/ui_layer.hpp"
#include "screen/window.hpp"

namespace zolvak::session {

// What a presenter is handed for one frame. Everything it refers to stays
// valid for the call only.
struct PresentInput {
    std::span<const u32> picture;  // RGBA8 words, red in the lowest byte
    u32 width = 0;
    u32 height = 0;
    screen::UiRect view;
    screen::PixelSize window;
    screen::GridSettings grid;
    // The picture is a window-size canvas (overlay menu, slot picker): no
    // interface layers, no grid, nearest scaling.
    bool canvas = false;
    // The interface layers drawn over the picture, in order: the four
    // overlay panel slots (absent entries draw nothing), then the visible
    // battle-HUD planes; one absent entry over a canvas.
    std::span<const std::optional<screen::UiLayerFrame>> layers;
};

// The GPU presenter as the present path drives it.
class GpuPresenter {
public:
    virtual ~GpuPresenter() = default;
    // An error text when the frame could not be shown; the session then
    // drops this presenter for good and draws on the CPU.
    virtual Status present(const PresentInput& input) = 0;
    // Follows a change of the vsync setting while playing.
    virtual void set_vsync(bool) {}
    // The adapter draws on the CPU: when it cannot keep up, drawing on the
    // CPU directly is cheaper.
    virtual bool cpu_rasteriser() const { return false; }
    // The mean milliseconds of a few presents of a frame_w x frame_h picture
    // at the window's size, drawn but not shown before the first present.
    virtual Result<double> unshown_present_ms(u32 /*frame_w*/, u32 /*frame_h*/,
                                              screen::PixelSize /*window*/,
                                              const screen::GridSettings& /*grid*/) {
        return 0.0;
    }
    // Lets go of the presenter on the calling thread, so that another
    // thread may present with it next (a GL context is current on one
    // thread at a time).
    virtual void leave_thread() {}
};

// Makes the GPU presenter for a window: (window, largest frame width and
// height, vsync) → presenter or the reason it cannot be made.
using GpuPresenterFactory = std::function<Result<std::unique_ptr<GpuPresenter>>(
    const screen::WindowHandle& window, u32 max_width, u32 max_height, bool vsync)>;

// A factory that never makes one: the session draws on the CPU throughout.
GpuPresenterFactory unavailable_gpu_presenter();

// One look at whether this process's processors are crowded, for the parts
// of a session's start-up that ask (the sound device's lead, the GPU
// presenter). On a busy machine the look reads the stat line of every
// thread on it, tens of milliseconds (play_gpu.hpp): begun at
// the start of a session, it runs on a thread of its own beside reading the
// image and loading its translation, and every part gets the one answer.
// A look that was not begun looks when first asked, on the asking thread.
// Copies share the one answer; any thread may ask.
class CrowdingLook {
public:
    CrowdingLook() = default;
    static CrowdingLook begin();
    bool crowded() const;

private:
    std::shared_future<bool> answer_;
};

// The OpenGL ES presenter (play_gpu.cpp) on the session's window, which
// must have been made for OpenGL. The presenter keeps its own handle of the
// window so that the context never outlives it. It refuses a CPU rasteriser
// when `crowding` finds the processors crowded.
GpuPresenterFactory gl_gpu_presenter(CrowdingLook crowding = {});

}  // namespace zolvak::session
