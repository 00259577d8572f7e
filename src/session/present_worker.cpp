#include "session/present_worker.hpp"

#include <pthread.h>

#include <fmt/format.h>

#include "common/assert.hpp"

namespace zolvak::session {

namespace {

// A CPU rasteriser's presents are judged over windows of this many, after
// the first few, which build shaders and textures.
constexpr u64 kRasteriserWarmup = 30;
constexpr u64 kRasteriserWindow = 60;
constexpr const char* kThreadName = "QORV-present";

}  // namespace

void report_slow_rasteriser(double mean_ms) {
    fmt::print(stderr,
               "video: GPU presenter on a CPU rasteriser takes {:.1f} ms a present; CPU scaling "
               "active\n",
               mean_ms);
}

void PresentJob::keep_layers(std::span<const std::optional<screen::UiLayerFrame>> from) {
    ZOLVAK_ASSERT(from.size() <= kMaxLayers, "more interface layers than a present holds");
    layers.assign(from.begin(), from.end());
    // Layers share their world picture (panel 1 may have one of its own) and
    // the colour table: each is copied once.
    std::array<const u16*, kMaxLayers> world_from{};
    std::size_t worlds = 0;
    const screen::Rgba8* lut_from = nullptr;
    for (std::size_t i = 0; i < layers.size(); ++i) {
        std::optional<screen::UiLayerFrame>& layer = layers[i];
        if (!layer) continue;
        planes_[i].assign(layer->ui.begin(), layer->ui.end());
        layer->ui = planes_[i];
        std::size_t w = 0;
        while (w < worlds && world_from[w] != layer->raw_world.data()) ++w;
        if (w == worlds) {
            world_from[w] = layer->raw_world.data();
            worlds_[w].assign(layer->raw_world.begin(), layer->raw_world.end());
            ++worlds;
        }
        layer->raw_world = worlds_[w];
        if (lut_from == nullptr) {
            lut_from = layer->lut.data();
            lut_.assign(layer->lut.begin(), layer->lut.end());
        }
        ZOLVAK_ASSERT(layer->lut.data() == lut_from, "interface layers with two colour tables");
        layer->lut = lut_;
    }
}

PresentInput PresentJob::input() const {
    PresentInput input = frame;
    input.picture = picture;
    input.layers = layers;
    return input;
}

PresentWorker::PresentWorker(PacingClock& clock, UiTiming timing)
    : clock_(clock), timing_(timing) {}

PresentWorker::~PresentWorker() {
    stop();
}

void PresentWorker::start(screen::WindowHandle window, std::unique_ptr<GpuPresenter> gpu,
                          bool vsync) {
    window_ = std::move(window);
    // Asked once, at the hand-over; resizes then tell it.
    window_resized(window_->inner_size());
    gpu_ = std::move(gpu);
    started_gpu_ = gpu_ != nullptr;
    vsync_ = vsync;
}

void PresentWorker::run_on_thread() {
    if (thread_.joinable() || !window_) return;
    if (gpu_) gpu_->leave_thread();
    thread_ = std::thread([this] { run(); });
    pthread_setname_np(thread_.native_handle(), kThreadName);
}

void PresentWorker::post() {
    if (!thread_.joinable()) {
        show(slots_[filling_]);
        return;
    }
    {
        const std::lock_guard lock(mutex_);
        const int replaced = posted_;
        posted_ = filling_;
        if (replaced >= 0) {
            replaced_.fetch_add(1);
            filling_ = replaced;
        } else {
            // A job neither posted nor being shown.
            for (int i = 0; i < 3; ++i) {
                if (i != posted_ && i != showing_) filling_ = i;
            }
        }
    }
    wake_.notify_one();
}

void PresentWorker::wait_idle() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return posted_ < 0 && showing_ < 0; });
}

void PresentWorker::stop() {
    if (thread_.joinable()) {
        {
            const std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_one();
        thread_.join();
    }
    // Released on the thread that used them last: the GL context is current
    // there (the presenter thread's ended above, after releasing them).
    gpu_.reset();
    window_.reset();
}

void PresentWorker::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return posted_ >= 0 || stopping_; });
        if (posted_ < 0) break;
        showing_ = std::exchange(posted_, -1);
        lock.unlock();
        show(slots_[showing_]);
        lock.lock();
        showing_ = -1;
        idle_.notify_all();
    }
    lock.unlock();
    // The GL context is current on this thread: it is destroyed here.
    gpu_.reset();
}

void PresentWorker::show(const PresentJob& job) {
    if (!window_) return;
    const Instant timing_begin =
        timing_.enabled ? Instant(std::chrono::steady_clock::now()) : std::nullopt;
    const PresentInput input = job.input();
    if (gpu_ && job.vsync != vsync_) {
        gpu_->set_vsync(job.vsync);
        vsync_ = job.vsync;
    }
    bool shown = false;
    if (gpu_) {
        const MonoTime begin = clock_.now();
        const Status presented = gpu_->present(input);
        if (presented) {
            shown = true;
            // The window's first picture builds the shaders: it is not
            // judged with the presents of play.
            if (std::exchange(opened_, true)) watch_rasteriser(clock_.now() - begin);
        } else {
            fmt::print(stderr, "video: GPU presenter failed ({}); CPU scaling active\n",
                       presented.error_text());
            gpu_.reset();
        }
    }
    if (!shown) {
        // The software presenter draws the layers that are there.
        std::array<screen::UiLayerFrame, PresentJob::kMaxLayers> drawn;
        std::size_t count = 0;
        for (const auto& layer : job.layers) {
            if (layer) drawn[count++] = *layer;
        }
        screen::SoftwareFrame frame;
        frame.picture = input.picture;
        frame.width = input.width;
        frame.height = input.height;
        frame.view = input.view;
        frame.layers = std::span<const screen::UiLayerFrame>(drawn.data(), count);
        soft_.present(*window_, frame, input.window);
    }
    timing_.present_sample(timing_begin);
}

void PresentWorker::window_resized(screen::PixelSize size) {
    window_size_.store(u64{size.width} << 32 | size.height);
}

screen::PixelSize PresentWorker::window_size() const {
    const u64 size = window_size_.load();
    return {static_cast<u32>(size >> 32), static_cast<u32>(size)};
}

// A CPU rasteriser runs the GPU presenter's shaders on the CPU; on a busy or
// small machine that can cost a large part of every frame, where the
// software presenter's plain scaling costs a few milliseconds.
void PresentWorker::watch_rasteriser(Nanos took) {
    if (!gpu_ || !gpu_->cpu_rasteriser()) return;
    ++rasteriser_presents_;
    if (rasteriser_presents_ <= kRasteriserWarmup) return;
    rasteriser_time_ += took;
    if (rasteriser_presents_ < kRasteriserWarmup + kRasteriserWindow) return;
    const double mean_ms = std::chrono::duration<double, std::milli>(rasteriser_time_).count() /
                           static_cast<double>(kRasteriserWindow);
    rasteriser_presents_ = kRasteriserWarmup;
    rasteriser_time_ = Nanos(0);
    if (mean_ms <= kRasteriserBudgetMs) return;
    report_slow_rasteriser(mean_ms);
    gpu_.reset();
}

}  // namespace zolvak::session
