// The software presenter's CPU work per frame: scaling the picture into a
// window-size buffer, and compositing interface layers over it.
#include <vector>

#include <benchmark/benchmark.h>

#include "screen/software_presenter.hpp"

namespace {

using namespace zolvak;
using namespace zolvak::screen;

// Every benchmark scales into this 1920x1080 window buffer, so each iteration writes 1920 * 1080 =
// 2,073,600 pixels.
constexpr u32 kWindowW = 1920;
constexpr u32 kWindowH = 1080;

// One frame's inputs, built once per benchmark outside the timed loop so that allocation is not
// measured.
struct Scene {
    u32 stage_w = 480;
    // The 480x160 picture is one flat colour, matching stage_w, so the work does not depend on the
    // picture's content.
    std::vector<u32> picture = std::vector<u32>(480 * 160, 0xFF336699);
    std::vector<u16> world = std::vector<u16>(480 * 160, 0x1234);
    std::vector<Rgba8> lut = std::vector<Rgba8>(ColorLut::kEntries, Rgba8{1, 2, 3, 255});
    // A dialogue-box sized opaque block with a mixed border, like a panel.
    std::vector<ppu::SidePixel> plane = [] {
        // The plane is indexed y * 480 + x, so the block covers x 120 to 359 and y 100 to 155: 240
        // by 56 texels.
        std::vector<ppu::SidePixel> p(ppu::kPlaneTexels, ppu::kEmptySidePixel);
        for (u32 y = 100; y < 156; ++y) {
            for (u32 x = 120; x < 360; ++x) p[y * 480 + x] = ppu::SidePixel{0x7FFF, 12, 4};
        }
        return p;
    }();
    // Reused by every iteration, so the loop times only the drawing into it.
    std::vector<u32> target = std::vector<u32>(kWindowW * kWindowH);

    // Each call recomputes the letterbox for the window and covers the plane's whole 480x160
    // source.
    UiLayerFrame layer(UiPlacement placement) const {
        const StageLetterbox stage = stage_letterbox(kWindowW, kWindowH, stage_w);
        return UiLayerFrame{plane, world, lut, 480, 160, placement, {0, 0, 480, 160}, stage.rect};
    }
};

void BM_ScalePicture(benchmark::State& state) {
    Scene s;
    // The empty layer list makes this the picture-only case.
    const SoftwareFrame frame{s.picture, 480, 160, {0, 0, 480, 160}, {}};
    for (auto _ : state) {
        draw_software_frame(PixelTarget{s.target, kWindowW, kWindowH, kWindowW}, frame);
        // Keeps the writes to the target from being optimised away.
        benchmark::DoNotOptimize(s.target.data());
    }
}
BENCHMARK(BM_ScalePicture);

void BM_ScalePictureWithFourLayers(benchmark::State& state) {
    Scene s;
    const StageLetterbox stage = stage_letterbox(kWindowW, kWindowH, s.stage_w);
    const UiPlacement hud = hud_placement(kWindowW, kWindowH, s.stage_w);
    // The first layer is placed from the HUD rect and the stage rect; the other three use the HUD
    // placement unchanged.
    const std::vector<UiLayerFrame> layers{s.layer(UiPlacement{hud.rect, stage.rect}), s.layer(hud),
                                           s.layer(hud), s.layer(hud)};
    const SoftwareFrame frame{s.picture, 480, 160, {0, 0, 480, 160}, layers};
    for (auto _ : state) {
        draw_software_frame(PixelTarget{s.target, kWindowW, kWindowH, kWindowW}, frame);
        benchmark::DoNotOptimize(s.target.data());
    }
}
BENCHMARK(BM_ScalePictureWithFourLayers);

}  // namespace
