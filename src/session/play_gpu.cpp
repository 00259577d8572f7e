#include "session/play_gpu.hpp"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "common/file.hpp"
#include "screen/present.hpp"
#include "screen/present_path.hpp"

namespace zolvak::session {

namespace fs = std::filesystem;

namespace {

// Enough presents to average out one's scheduling noise, few enough that
// a player's launch waits for them no more than for the shaders' build
// (only a clear verdict is acted on before the first picture; the frame
// loop judges the real presents again). Fewer when the first already fit
// play's budget.
constexpr u32 kProbePresents = 3;
// More other runnable threads than this per processor: the machine is
// clearly busy, not just a moment's burst beside an idle desktop.
constexpr u32 kCrowdedThreadsPerProcessor = 4;
// A thread's stat line is a few hundred bytes.
constexpr u64 kStatLineBytes = 4096;

class GlPresenter final : public GpuPresenter {
public:
    GlPresenter(screen::WindowHandle window, screen::GpuPresenter gl)
        : window_(std::move(window)), gl_(std::move(gl)) {}

    void set_vsync(bool on) override { gl_.set_vsync(on); }
    bool cpu_rasteriser() const override { return gl_.cpu_rasteriser(); }
    Result<double> unshown_present_ms(u32 frame_w, u32 frame_h, screen::PixelSize window,
                                      const screen::GridSettings& grid) override {
        // A present within play's own budget is a clear verdict already.
        auto timed = gl_.unshown_present_ms(frame_w, frame_h, window.width, window.height, grid,
                                            kProbePresents, kRasteriserBudgetMs);
        if (!timed) return timed.error();
        return timed->mean_ms;
    }

    Status present(const PresentInput& input) override {
        // The session keeps its picture as packed words; the presenter reads
        // RGBA bytes. The copy keeps its storage between frames.
        rgba_.resize(input.picture.size());
        std::memcpy(static_cast<void*>(rgba_.data()), input.picture.data(),
                    input.picture.size_bytes());
        screen::PresentRequest grid;
        grid.grid = input.grid;
        grid.canvas = input.canvas;
        gl_.set_ui_layers(input.layers);
        return gl_.present(rgba_, input.width, input.height, input.window.width,
                           input.window.height, screen::present_grid(grid),
                           {input.view.x, input.view.y, input.view.w, input.view.h});
    }

    void leave_thread() override { gl_.release_current(); }

private:
    // Declared first so that it is released last: the context lives on it.
    screen::WindowHandle window_;
    screen::GpuPresenter gl_;
    std::vector<screen::Rgba8> rgba_;
};

static_assert(sizeof(screen::Rgba8) == sizeof(u32));

}  // namespace

screen::GridSettings grid_settings(const settings::AvSettings& av, screen::LcdProfile profile) {
    screen::GridSettings grid;
    const std::string text = av.video_grid;
    char* end = nullptr;
    const float value = std::strtof(text.c_str(), &end);
    if (!text.empty() && end == text.c_str() + text.size() && std::isfinite(value)) {
        grid.grid_strength = std::clamp(value, 0.0f, 1.0f);
    } else {
        const bool lit = profile == screen::LcdProfile::Unlit ||
                         profile == screen::LcdProfile::Frontlit ||
                         profile == screen::LcdProfile::Backlit;
        grid.grid_strength = lit ? 1.0f : 0.0f;
    }
    grid.scale_mode = screen::parse_scaling(av.video_scaling);
    return grid;
}

std::optional<ThreadPlace> thread_place(std::string_view stat) {
    // "pid (name) S ...": the name may hold blanks and parentheses, so the
    // fields are counted from its last ')'. The state is the first field
    // after it, the processor the 37th.
    const std::size_t close = stat.rfind(')');
    if (close == std::string_view::npos) return std::nullopt;
    std::size_t at = close + 1;
    constexpr int kProcessorField = 37;
    ThreadPlace place;
    for (int field = 1; field <= kProcessorField; ++field) {
        at = stat.find_first_not_of(' ', at);
        if (at == std::string_view::npos) return std::nullopt;
        const std::size_t end = std::min(stat.find_first_of(" \n", at), stat.size());
        if (field == 1) place.runnable = stat.substr(at, end - at) == "R";
        if (field == kProcessorField) {
            const auto [stop, error] =
                std::from_chars(stat.data() + at, stat.data() + end, place.processor);
            if (error != std::errc() || stop != stat.data() + end) return std::nullopt;
        }
        at = end;
    }
    return place;
}

bool processors_crowded(u32 runnable_others, u32 processors) {
    return processors > 0 && runnable_others > kCrowdedThreadsPerProcessor * processors;
}

u32 runnable_threads_on(const fs::path& proc, const cpu_set_t& processors, pid_t self) {
    const std::string own = std::to_string(self);
    u32 runnable = 0;
    std::error_code error;
    for (fs::directory_iterator process(proc, error), end; !error && process != end;
         process.increment(error)) {
        const std::string name = process->path().filename().string();
        if (name == own || name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::error_code task_error;
        for (fs::directory_iterator task(process->path() / "task", task_error), done;
             !task_error && task != done; task.increment(task_error)) {
            // A thread that ended meanwhile reads as nothing.
            const auto stat = read_text_file(task->path() / "stat", kStatLineBytes);
            if (!stat) continue;
            const auto place = thread_place(*stat);
            if (place && place->runnable && place->processor < CPU_SETSIZE &&
                CPU_ISSET(place->processor, &processors)) {
                ++runnable;
            }
        }
    }
    return runnable;
}

std::optional<u32> runnable_on_machine(std::string_view loadavg) {
    // "0.52 0.41 0.30 3/512 12345": the fourth field is runnable/all.
    std::size_t at = 0;
    for (int field = 1; field < 4; ++field) {
        at = loadavg.find(' ', at);
        if (at == std::string_view::npos) return std::nullopt;
        at = loadavg.find_first_not_of(' ', at);
        if (at == std::string_view::npos) return std::nullopt;
    }
    const std::size_t slash = loadavg.find('/', at);
    if (slash == std::string_view::npos) return std::nullopt;
    u32 runnable = 0;
    const auto [stop, error] =
        std::from_chars(loadavg.data() + at, loadavg.data() + slash, runnable);
    if (error != std::errc() || stop != loadavg.data() + slash) return std::nullopt;
    return runnable;
}

bool processors_crowded(const fs::path& proc, const cpu_set_t& processors, pid_t self) {
    const auto count = static_cast<u32>(CPU_COUNT(&processors));
    // The kernel's count of runnable threads on the whole machine bounds
    // those on our processors: when even it is no crowd (less the thread
    // asking), the walk over every thread's stat line is spared.
    if (const auto loadavg = read_text_file(proc / "loadavg", kStatLineBytes)) {
        const std::optional<u32> runnable = runnable_on_machine(*loadavg);
        if (runnable && !processors_crowded(*runnable > 0 ? *runnable - 1 : 0, count)) {
            return false;
        }
    }
    return processors_crowded(runnable_threads_on(proc, processors, self), count);
}

bool processors_crowded() {
    cpu_set_t ours;
    CPU_ZERO(&ours);
    if (::sched_getaffinity(0, sizeof ours, &ours) != 0) return false;
    return processors_crowded("/proc", ours, ::getpid());
}

CrowdingLook CrowdingLook::begin() {
    CrowdingLook look;
    // Without a thread to spare the look waits for its first question.
    look.answer_ = std::async(std::launch::async | std::launch::deferred, [] {
                       return processors_crowded();
                   }).share();
    return look;
}

bool CrowdingLook::crowded() const {
    return answer_.valid() ? answer_.get() : processors_crowded();
}

GpuPresenterFactory gl_gpu_presenter(CrowdingLook crowding) {
    return [crowding](const screen::WindowHandle& window, u32 max_width, u32 max_height,
                      bool vsync) -> Result<std::unique_ptr<GpuPresenter>> {
        // On a crowded machine a CPU rasteriser's shaders alone would take
        // seconds to build, and its presents would never keep up.
        auto gl = screen::GpuPresenter::create(window->sdl_window(), max_width, max_height, vsync,
                                               crowding.crowded());
        if (!gl) return Error{gl.error_text()};
        return std::unique_ptr<GpuPresenter>(std::make_unique<GlPresenter>(window, std::move(*gl)));
    };
}

}  // namespace zolvak::session
