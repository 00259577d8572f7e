#pragma once
// The presenter thread: shows the session's pictures so that the frame loop
// never waits on the display server or the rasteriser. Emulation, and the
// sound it makes, keep the console's rate whatever a present costs; a slow
// present costs pictures only.
//
// Contract:
// - The main thread fills the job `job()` returns and posts it. Posting
//   never waits for a present: a picture posted before the last one was
//   taken is replaced (the latest picture wins) and counted. Three jobs are
//   kept and reused, so a steady frame allocates nothing.
// - A job owns everything its present reads: the picture and copies of the
//   interface layers' planes, world pictures and colour table, since the
//   emulation goes on changing the originals.
// - `start` hands over the window and the GPU presenter; the first present
//   after it runs on the main thread (a presenter builds its shaders there,
//   before any sound is made), and `run_on_thread` then moves presenting to
//   the thread. From then on only the thread touches the presenters and
//   releases them; the GPU presenter's failure and the CPU rasteriser's
//   slowness are judged there and fall back to the software presenter in
//   the same window.
// - `stop` shows what is still posted, ends the thread and releases the
//   presenters; it runs at the session's exit and in its destructor, so no
//   thread outlives the session.
// - A session on a scripted clock (tests) never calls `run_on_thread`:
//   such a clock moves only when the one thread that owns it sleeps, so
//   its presents are shown, and timed, on the main thread as they are
//   posted.
#include <array>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "common/types.hpp"
#include "ppu/side_pixel.hpp"
#include "screen/lut.hpp"
#include "screen/software_presenter.hpp"
#include "screen/window.hpp"
#include "session/pacing.hpp"
#include "session/presenter.hpp"
#include "session/timing_probe.hpp"

namespace zolvak::session {

// A CPU rasteriser's presents above this mean leave a 60 Hz frame no room:
// the software presenter takes over.
inline constexpr double kRasteriserBudgetMs = 10.0;

// Says that the CPU rasteriser's presents of `mean_ms` are too slow and the
// CPU draws from now on.
void report_slow_rasteriser(double mean_ms);

// One picture for the presenter thread, with what its layers read.
struct PresentJob {
    // The four overlay panels and the four battle-HUD planes.
    static constexpr std::size_t kMaxLayers = 8;

    std::vector<u32> picture;  // RGBA8 words, red in the lowest byte
    // The present's size, view, window, grid and kind; `input` points its
    // picture and layers at the job's own copies.
    PresentInput frame;
    bool vsync = false;
    std::vector<std::optional<screen::UiLayerFrame>> layers;

    // Takes `from` as this job's layers, their texels, world pictures and
    // colour table copied into the job. At most kMaxLayers.
    void keep_layers(std::span<const std::optional<screen::UiLayerFrame>> from);
    // The presenter's view of the job, valid while the job is unchanged.
    PresentInput input() const;

private:
    std::array<std::vector<ppu::SidePixel>, kMaxLayers> planes_;
    std::array<std::vector<u16>, kMaxLayers> worlds_;
    std::vector<screen::Rgba8> lut_;
};

class PresentWorker {
public:
    PresentWorker(PacingClock& clock, UiTiming timing);
    ~PresentWorker();
    PresentWorker(const PresentWorker&) = delete;
    PresentWorker& operator=(const PresentWorker&) = delete;

    // The window and its GPU presenter (none: the CPU draws), made with
    // `vsync`. Main thread, before the first present.
    void start(screen::WindowHandle window, std::unique_ptr<GpuPresenter> gpu, bool vsync);
    // Whether a GPU presenter was handed over; on the main thread this is
    // what `start` was given.
    bool has_gpu() const { return started_gpu_; }
    // Moves presenting to the presenter thread. Main thread, once.
    void run_on_thread();

    // The job the main thread fills next.
    PresentJob& job() { return slots_[filling_]; }
    // Hands the filled job to the presenter (or shows it at once before the
    // thread runs).
    void post();
    // Waits until every posted picture has been shown.
    void wait_idle();
    // Shows what is still posted, ends the thread and releases the
    // presenters. Later calls do nothing.
    void stop();

    // Pictures replaced by a later one before they were shown, since the
    // last call.
    u64 take_replaced() { return replaced_.exchange(0); }

    // The window's drawable size: asked of the display server when the
    // window is handed over, then taken from each resize the window layer
    // reports. A question to the display server is a round trip, which on
    // a busy machine can take as long as a present: none is asked per
    // picture. The main thread places its pictures and reads the pointer
    // with it.
    screen::PixelSize window_size() const;
    // The window layer reported the window's new drawable size. Main
    // thread.
    void window_resized(screen::PixelSize size);

private:
    void run();
    void show(const PresentJob& job);
    void watch_rasteriser(Nanos took);

    PacingClock& clock_;
    std::array<PresentJob, 3> slots_;
    int filling_ = 0;
    int posted_ = -1;   // waiting to be shown
    int showing_ = -1;  // being shown by the thread
    bool stopping_ = false;
    std::mutex mutex_;
    std::condition_variable wake_;  // a job was posted, or stop
    std::condition_variable idle_;  // a job was shown
    std::thread thread_;
    std::atomic<u64> replaced_{0};
    std::atomic<u64> window_size_{0};  // width in the high half, height in the low
    bool started_gpu_ = false;

    // The presenter thread's own, once it runs.
    screen::WindowHandle window_;
    std::unique_ptr<GpuPresenter> gpu_;
    screen::SoftwarePresenter soft_;
    bool vsync_ = false;
    bool opened_ = false;  // the window's first picture was shown
    // Presents timed on a CPU rasteriser, and their sum past the warm-up.
    u64 rasteriser_presents_ = 0;
    Nanos rasteriser_time_{0};
    // QORV_UI_PRESENT: what showing the pictures costs, per 120 shown.
    UiTiming timing_;
};

}  // namespace zolvak::session
