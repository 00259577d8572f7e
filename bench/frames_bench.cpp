// Headless frame rate of the frames command's loop on a mode-0 scene with
// all four backgrounds and 128 sprites (tests/roms/frames_scene.s), at the
// native width and widened by 120 columns on each side. Reports frames per
// second as items per second.
#include <benchmark/benchmark.h>

#include <string>

#include "common/file.hpp"
#include "common/switches.hpp"
#include "core/boot.hpp"
#include "core/machine.hpp"
#include "game/qorv_console_hooks.hpp"
#include "ppu/ppu.hpp"

namespace {

using zolvak::u64;

// Frames run before measuring, so the scene is set up and on screen.
constexpr int kWarmUpFrames = 4;

// The frames command's per-frame loop.
void run_frame(zolvak::core::Machine& machine) {
    machine.bus.begin_frame();
    while (!machine.bus.frame_ready()) machine.run(~zolvak::u64{0});
}

void run_scene(benchmark::State& state, u64 wide_x) {
    auto image = zolvak::read_file(std::string(ZOLVAK_ROM_DIR) + "/frames_scene.gba");
    if (!image.ok()) {
        state.SkipWithError(image.error_text().c_str());
        return;
    }
    auto machine =
        zolvak::core::boot_machine(std::move(*image), std::nullopt,
                                   zolvak::core::BootOptions{&zolvak::game::qorv_game_hooks(),
                                                             zolvak::interface_layer_switch()});
    machine->bus.set_margins({wide_x, 0});
    for (int i = 0; i < kWarmUpFrames; ++i) run_frame(*machine);
    for (auto _ : state) {
        run_frame(*machine);
        benchmark::DoNotOptimize(machine->bus.frame.data());
    }
    state.SetItemsProcessed(state.iterations());
    state.SetLabel(wide_x == 0 ? "frames/s, 240 columns" : "frames/s, 480 columns");
}

void BM_FramesNative(benchmark::State& state) {
    run_scene(state, 0);
}
void BM_FramesWide120(benchmark::State& state) {
    run_scene(state, 120);
}

BENCHMARK(BM_FramesNative)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FramesWide120)->Unit(benchmark::kMillisecond);

}  // namespace
