// The picture unit alone, without the CPU: the 160 visible lines of the
// four-layer, 128-sprite scene (tests/roms/frames_scene.s) and, for the
// widest frame, its margin rows. The scene is run for a few frames first;
// the timed loop then draws the same machine state again and again.
//
// Widths: native (240 columns), 120 extra columns on each side, and the
// widest frame (648 extra columns, 320 margin rows) with the battle map
// shown, so that the margin pass runs. The margin pass uses the worker pool;
// pin the process (taskset) to compare thread counts.
//
// The scene's image is not a supported release, so its frames pay nothing
// for the game's rules. The Supported case draws the same state on a
// machine that takes the image for the second supported release: frame
// setup reads the game's screens and the renderers ask the game's rules,
// which find nothing to change.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>

#include "common/file.hpp"
#include "common/switches.hpp"
#include "core/boot.hpp"
#include "core/machine.hpp"
#include "game/qorv_console_hooks.hpp"
#include "game/qorv_picture_hooks.hpp"
#include "game/qorv_state.hpp"
#include "ppu/ppu.hpp"

namespace {

using zolvak::u64;

constexpr int kWarmUpFrames = 4;

// The battle map's BG control pair, which makes the frame show margin rows.
constexpr zolvak::u16 kStageCntA = 0x4C03;
constexpr zolvak::u16 kStageCntB = 0x4E02;

void run_frame(zolvak::core::Machine& machine) {
    machine.bus.begin_frame();
    while (!machine.bus.frame_ready()) machine.step();
}

void put16(zolvak::core::Bus& bus, zolvak::u32 offset, zolvak::u16 value) {
    bus.io[offset] = static_cast<zolvak::u8>(value);
    bus.io[offset + 1] = static_cast<zolvak::u8>(value >> 8);
}

// BG0/BG1 become the battle map's pair (their maps copied into the pair's
// screen blocks, so the layers look as before) and the stage capture is on:
// the frame gets margin rows.
void show_stage(zolvak::core::Bus& bus) {
    auto copy_block = [&](zolvak::u32 from, zolvak::u32 to) {
        std::copy_n(bus.vram.begin() + from * 0x800, 0x800, bus.vram.begin() + to * 0x800);
    };
    for (zolvak::u32 k = 0; k < 2; ++k) {
        copy_block(28, 12 + k);
        copy_block(29, 14 + k);
    }
    put16(bus, 0x08, kStageCntA);
    put16(bus, 0x0A, kStageCntB);
    zolvak::game::qorv_state(bus).stage.enabled = true;
}

void run_picture(benchmark::State& state, u64 wide_x, u64 wide_y, bool supported = false) {
    auto image = zolvak::read_file(std::string(ZOLVAK_ROM_DIR) + "/frames_scene.gba");
    if (!image.ok()) {
        state.SkipWithError(image.error_text().c_str());
        return;
    }
    auto machine =
        zolvak::core::boot_machine(std::move(*image), std::nullopt,
                                   zolvak::core::BootOptions{&zolvak::game::qorv_game_hooks(),
                                                             zolvak::interface_layer_switch()});
    // The fixture stands in for a supported image: the game's picture rules
    // draw it, as when the game attaches.
    machine->bus.game_hooks.picture = &zolvak::game::kQorvPictureHooks;
    machine->bus.set_margins({wide_x, wide_y});
    for (int i = 0; i < kWarmUpFrames; ++i) run_frame(*machine);
    auto& bus = machine->bus;
    if (wide_y != 0) {
        show_stage(bus);
        if (!zolvak::ppu::stage_shown(bus)) {
            state.SkipWithError("the stage is not shown: no margin rows");
            return;
        }
    }
    if (supported) {
        zolvak::game::qorv_state(bus).release = zolvak::core::ImageRelease::B;
        zolvak::game::qorv_state(bus).movement.enabled = 1;
        zolvak::game::qorv_state(bus).movement.release_b = 1;
    }
    for (auto _ : state) {
        for (zolvak::u32 line = 0; line < 160; ++line) zolvak::ppu::render_line(bus, line);
        zolvak::ppu::render_margin_rows(bus);
        benchmark::DoNotOptimize(bus.wide_frame.data());
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_PictureNative(benchmark::State& state) {
    run_picture(state, 0, 0);
}
void BM_PictureWide120(benchmark::State& state) {
    run_picture(state, 120, 0);
}
void BM_PictureWidest(benchmark::State& state) {
    run_picture(state, zolvak::ppu::kMaxWideX, zolvak::ppu::kMaxWideY);
}

void BM_PictureNativeSupported(benchmark::State& state) {
    run_picture(state, 0, 0, true);
}

BENCHMARK(BM_PictureNative)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PictureWide120)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PictureWidest)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PictureNativeSupported)->Unit(benchmark::kMicrosecond);

}  // namespace
