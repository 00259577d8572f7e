#include "session/play_gpu.hpp"

#include <sched.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/file.hpp"
#include "screen/present.hpp"
#include "screen/present_path.hpp"

namespace zolvak::session {

namespace {

// Enough presents to average out one's scheduling noise, few enough that
// a player's launch waits for them no more than for the shaders' build
// (only a clear verdict is acted on before the first picture; the frame
// loop judges the real presents again).
constexpr u32 kProbePresents = 3;
// More other runnable threads than this per processor: the machine is
// clearly busy, not just a moment's burst beside an idle desktop.
constexpr u32 kCrowdedThreadsPerProcessor = 4;

class GlPresenter final : public GpuPresenter {
public:
    GlPresenter(screen::WindowHandle window, screen::GpuPresenter gl)
        : window_(std::move(window)), gl_(std::move(gl)) {}

    void set_vsync(bool on) override { gl_.set_vsync(on); }
    bool cpu_rasteriser() const override { return gl_.cpu_rasteriser(); }
    Result<double> unshown_present_ms(u32 frame_w, u32 frame_h, screen::PixelSize window,
                                      const screen::GridSettings& grid) override {
        return gl_.unshown_present_ms(frame_w, frame_h, window.width, window.height, grid,
                                      kProbePresents);
    }

    Status present(const PresentInput& input) override {
        // The session keeps its picture as packed words; the presenter reads
        // RGBA bytes. The copy keeps its storage between frames.
        rgba_.resize(input.picture.size());
        std::memcpy(static_cast<void*>(rgba_.data()), input.picture.data(),
                    input.picture.size_bytes());
        const screen::PresentRequest request = present_request(input, rgba_);
        return screen::present_with_layers(gl_, request);
    }

private:
    // Declared first so that it is released last: the context lives on it.
    screen::WindowHandle window_;
    screen::GpuPresenter gl_;
    std::vector<screen::Rgba8> rgba_;
};

static_assert(sizeof(screen::Rgba8) == sizeof(u32));

}  // namespace

screen::PresentRequest present_request(const PresentInput& input,
                                       std::span<const screen::Rgba8> picture) {
    screen::PresentRequest request;
    request.picture = picture;
    request.picture_w = input.width;
    request.picture_h = input.height;
    request.window_w = input.window.width;
    request.window_h = input.window.height;
    request.grid = input.grid;
    request.view = {input.view.x, input.view.y, input.view.w, input.view.h};
    request.canvas = input.canvas;
    request.panels = input.panels;
    request.panels.window = std::pair{input.window.width, input.window.height};
    request.hud = input.hud;
    request.hud_now = input.hud_now;
    return request;
}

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

bool processors_crowded(std::string_view loadavg, u32 processors) {
    // "0.52 0.58 0.59 3/467 12345": the fourth field.
    std::size_t at = 0;
    for (int field = 0; field < 3; ++field) {
        at = loadavg.find(' ', at);
        if (at == std::string_view::npos) return false;
        at = loadavg.find_first_not_of(' ', at);
        if (at == std::string_view::npos) return false;
    }
    u32 running = 0;
    const auto [end, error] =
        std::from_chars(loadavg.data() + at, loadavg.data() + loadavg.size(), running);
    if (error != std::errc() || end == loadavg.data() + loadavg.size() || *end != '/') {
        return false;
    }
    const u32 others = running > 0 ? running - 1 : 0;
    return processors > 0 && others > kCrowdedThreadsPerProcessor * processors;
}

bool processors_crowded() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) != 0) return false;
    const auto loadavg = read_text_file("/proc/loadavg");
    return loadavg && processors_crowded(*loadavg, static_cast<u32>(CPU_COUNT(&set)));
}

GpuPresenterFactory gl_gpu_presenter() {
    return [](const screen::WindowHandle& window, u32 max_width, u32 max_height,
              bool vsync) -> Result<std::unique_ptr<GpuPresenter>> {
        // On a crowded machine a CPU rasteriser's shaders alone would take
        // seconds to build, and its presents would never keep up.
        auto gl = screen::GpuPresenter::create(window->sdl_window(), max_width, max_height, vsync,
                                               processors_crowded());
        if (!gl) return Error{gl.error_text()};
        return std::unique_ptr<GpuPresenter>(std::make_unique<GlPresenter>(window, std::move(*gl)));
    };
}

}  // namespace zolvak::session
