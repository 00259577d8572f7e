// What the battle mouse's window detectors cost the picture unit, read from
// its own per-line timing probe: the frame-setup slot holds the detectors
// (they run once per frame, at line 0) and the line-driver slot the lines.
//
// The machine is a synthetic image of the second release on the battle-map
// layout with one list window object in EWRAM, drawn line by line without
// the CPU. With the mouse inactive the detectors stop at their first test;
// with it active they scan EWRAM for window objects every frame.
#include <benchmark/benchmark.h>

#include "game/game_fixture.hpp"
#include "game/guest_poke.hpp"
#include "game/qorv_frame_setup.hpp"
#include "game/qorv_state.hpp"
#include "ppu/ppu.hpp"

namespace {

using namespace zolvak;

void run_lines(benchmark::State& state, bool mouse_active, bool window) {
    game::testing::ReleaseMachine m(core::ImageRelease::B);
    core::Bus& bus = m.bus();
    game::testing::battle_map_layout(bus);
    if (window) game::testing::put_list_object(bus, 0x1000, {.visible = 5, .count = 5, .y = 16});
    zolvak::game::qorv_state(bus).battle_mouse.active = mouse_active;
    ppu::LineTiming& timing = bus.line.line_timing;
    for (auto _ : state) {
        timing.enabled = 1;
        for (u32 line = 0; line < 160; ++line) ppu::render_line(bus, line);
        benchmark::DoNotOptimize(bus.wide_frame.data());
    }
    // The probe starts over at line 0: it holds the last frame drawn.
    state.counters["frame_setup_us"] =
        static_cast<double>(timing.ns[ppu::LineTiming::kFrameSetup]) / 1000.0;
    state.counters["lines_us"] =
        static_cast<double>(timing.ns[ppu::LineTiming::kLineDriver]) / 1000.0;
}

void BM_FrameDetectorsInactive(benchmark::State& state) {
    run_lines(state, false, true);
}
void BM_FrameDetectorsActiveNoWindow(benchmark::State& state) {
    run_lines(state, true, false);
}
void BM_FrameDetectorsActiveWindow(benchmark::State& state) {
    run_lines(state, true, true);
}

// The probe alone, as frame setup calls it.
void BM_ProbeGame(benchmark::State& state) {
    game::testing::ReleaseMachine m(core::ImageRelease::B);
    core::Bus& bus = m.bus();
    game::testing::battle_map_layout(bus);
    game::testing::put_list_object(bus, 0x1000, {.visible = 5, .count = 5, .y = 16});
    zolvak::game::qorv_state(bus).battle_mouse.active = state.range(0) != 0;
    for (auto _ : state) benchmark::DoNotOptimize(game::probe_game(bus));
}

BENCHMARK(BM_FrameDetectorsInactive)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FrameDetectorsActiveNoWindow)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FrameDetectorsActiveWindow)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ProbeGame)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
