// CPU costs of the interface layers per presented frame: sampling a layer
// over a whole window (what the software presenter does for every panel)
// and stepping the four panels of a motion set with unchanged content.
#include <benchmark/benchmark.h>

#include <vector>

#include "screen/ui_layer.hpp"
#include "screen/ui_motion.hpp"

namespace {

using zolvak::u16;
using zolvak::u32;
using zolvak::screen::PanelInput;
using zolvak::screen::PanelRequest;
using zolvak::screen::Rgba8;
using zolvak::screen::SidePixel;
using zolvak::screen::UiLayerFrame;
using zolvak::screen::UiMotion;

// Builds a plane of kPlaneTexels entries, all kEmptySidePixel except a rectangle of columns 128 to
// 351 and rows 104 to 151 (224 x 48 = 10,752 entries), indexed as rows of 480.
std::vector<SidePixel> dialogue_plane() {
    std::vector<SidePixel> plane(zolvak::ppu::kPlaneTexels, zolvak::ppu::kEmptySidePixel);
    for (u32 y = 104; y < 152; ++y) {
        for (u32 x = 128; x < 352; ++x) {
            // Each filled entry's first field is x * 7 + y, so neighbouring texels differ; at x =
            // 128, y = 104 it is 1000.
            plane[y * 480 + x] = {static_cast<u16>(x * 7 + y), static_cast<zolvak::u8>(12),
                                  static_cast<zolvak::u8>(4)};
        }
    }
    return plane;
}

void BM_SampleLayerOverWindow(benchmark::State& state) {
    const auto plane = dialogue_plane();
    const std::vector<u16> world(284 * 160, 0x1234);
    const std::vector<Rgba8> lut(32768, Rgba8{1, 2, 3, 255});
    UiLayerFrame frame;
    frame.ui = plane;
    frame.raw_world = world;
    frame.lut = lut;
    frame.world_w = 284;
    frame.world_h = 160;
    frame.placement = {{-440, 0, 2160, 720}, {0, 0, 1280, 720}};
    frame.world_view = {0, 0, 284, 160};
    frame.world_rect = {0, 0, 1278, 720};
    for (auto _ : state) {
        u32 shown = 0;
        // Samples at each pixel centre of a 1280 x 720 window, 921,600 calls per iteration, the
        // same count the items processed report below.
        for (u32 y = 0; y < 720; ++y) {
            for (u32 x = 0; x < 1280; ++x) {
                if (frame.sample(x + 0.5f, y + 0.5f)) ++shown;
            }
        }
        benchmark::DoNotOptimize(shown);
    }
    state.SetItemsProcessed(state.iterations() * 1280 * 720);
}
BENCHMARK(BM_SampleLayerOverWindow)->Unit(benchmark::kMillisecond);

void BM_StepFourPanels(benchmark::State& state) {
    const auto plane = dialogue_plane();
    zolvak::game::Node node;
    node.bounds = {8, 104, 232, 152};
    std::array<PanelInput, 4> inputs{};
    // All four panels share one node, one plane and a Show request, so nothing changes between
    // iterations.
    for (auto& in : inputs) in = {node, plane, PanelRequest::Show, std::nullopt};
    UiMotion motion;
    double now = 0;
    for (auto _ : state) {
        // The clock advances by one sixtieth of a second per update, a steady 60 frames per
        // second.
        motion.update(std::nullopt, {}, false, 1.0f, inputs, now);
        now += 1.0 / 60;
    }
}
BENCHMARK(BM_StepFourPanels);

}  // namespace
