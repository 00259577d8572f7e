// The GPU presenter's cost per present in a real X window: upload, the
// screen pass, the interface layers and the swap, at the two window sizes a
// player meets (852 x 480 windowed, 1920 x 1080 fullscreen). Run it under an
// X server of its own, pinned, for example:
//   xvfb-run -a -s "-screen 0 1920x1080x24" taskset -c 6,7 build/bench/bench_gpu_present
// On Mesa's llvmpipe this is the CPU time a present costs.
#include <SDL.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <vector>

#include <benchmark/benchmark.h>

#include "screen/present.hpp"

namespace {

using namespace zolvak;
using namespace zolvak::screen;

// A 16:9 stage: 240 + 2 x 22 columns.
constexpr u32 kFrameW = 284;
constexpr u32 kFrameH = 160;

struct Window {
    SDL_Window* window = nullptr;
    std::optional<GpuPresenter> presenter;

    Window(u32 w, u32 h) {
        prepare_gpu_window();
        window = SDL_CreateWindow("bench", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
                                  static_cast<int>(w), static_cast<int>(h), SDL_WINDOW_OPENGL);
        if (!window) return;
        auto made = GpuPresenter::create(window, 1536, 800, false);
        if (made) {
            presenter.emplace(std::move(*made));
        } else {
            std::fprintf(stderr, "%s\n", made.error_text().c_str());
        }
    }
    ~Window() {
        presenter.reset();
        if (window) SDL_DestroyWindow(window);
    }
};

std::vector<Rgba8> picture() {
    std::vector<Rgba8> frame(kFrameW * kFrameH);
    for (u32 i = 0; i < frame.size(); ++i) {
        frame[i] = Rgba8{static_cast<u8>(i * 7), static_cast<u8>(i >> 3), static_cast<u8>(i), 255};
    }
    return frame;
}

void present_loop(benchmark::State& state, ScaleMode mode, float grid_strength) {
    const auto w = static_cast<u32>(state.range(0));
    const auto h = static_cast<u32>(state.range(1));
    Window win(w, h);
    if (!win.presenter) {
        state.SkipWithError("no GLES 3 window (run under an X server)");
        return;
    }
    const std::vector<Rgba8> frame = picture();
    GridSettings grid;
    grid.scale_mode = mode;
    grid.grid_strength = grid_strength;
    const ViewRect view{0, 0, kFrameW, kFrameH};
    const std::vector<std::optional<UiLayerFrame>> no_layers(4);
    // The first presents build the shader variants.
    for (int i = 0; i < 3; ++i)
        (void)win.presenter->present(frame, kFrameW, kFrameH, w, h, grid, view);
    for (auto _ : state) {
        win.presenter->set_ui_layers(no_layers);
        if (!win.presenter->present(frame, kFrameW, kFrameH, w, h, grid, view)) {
            state.SkipWithError("present failed");
            return;
        }
    }
}

void BM_PresentNearest(benchmark::State& state) {
    present_loop(state, ScaleMode::Nearest, 0.0f);
}
void BM_PresentNearestGrid(benchmark::State& state) {
    present_loop(state, ScaleMode::Nearest, 1.0f);
}
void BM_PresentSharp(benchmark::State& state) {
    present_loop(state, ScaleMode::Sharp, 0.0f);
}

void sizes(benchmark::internal::Benchmark* b) {
    b->Args({852, 480})->Args({1920, 1080})->Unit(benchmark::kMillisecond)->UseRealTime();
}
BENCHMARK(BM_PresentNearest)->Apply(sizes);
BENCHMARK(BM_PresentNearestGrid)->Apply(sizes);
BENCHMARK(BM_PresentSharp)->Apply(sizes);

// SDL's video subsystem lives for the whole run.
struct SdlVideo {
    SdlVideo() {
        if (SDL_Init(SDL_INIT_VIDEO) != 0) std::fprintf(stderr, "SDL: %s\n", SDL_GetError());
    }
    ~SdlVideo() { SDL_Quit(); }
} sdl_video;

}  // namespace
