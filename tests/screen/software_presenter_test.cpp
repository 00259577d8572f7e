/*
 * Checks `draw_software_frame` against a plain per-pixel reference. Fixtures build a picture whose
 * pixels encode their own coordinates, a colour table, and two planes. `reference` letterboxes the
 * view at one uniform scale, picks source texels by truncation, swaps red and blue, then overlays
 * each layer through `UiLayerFrame::sample`. Parameterised cases compare whole windows. Geometry
 * tests pin exact pixels, row padding and a short picture. A last test presents through SDL's
 * offscreen driver and reads back the window surface, before and after a resize.
 */
#include "screen/software_presenter.hpp"

#include <SDL2/SDL.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "scoped_env.hpp"
#include "test_window.hpp"

namespace zolvak::screen {
namespace {

using ppu::SidePixel;

// ---- fixtures ---------------------------------------------------------------------

// Each picture pixel tells where it came from: x in red, y in green, and a
// fixed blue; alpha is set and must not reach the window.
std::vector<u32> make_picture(u32 w, u32 h) {
    // Per-pixel layout is red in bits 0–7, green in 8–15, blue in 16–23, and alpha in the top
    // byte. Only the low 8 bits of each coordinate are kept, so x 256 repeats x 0.
    std::vector<u32> p(static_cast<std::size_t>(w) * h);
    for (u32 y = 0; y < h; ++y) {
        for (u32 x = 0; x < w; ++x)
            p[y * w + x] = (x & 0xFF) | ((y & 0xFF) << 8) | 0x5A0000 | 0xFF000000;
    }
    return p;
}

std::vector<Rgba8> make_lut() {
    std::vector<Rgba8> lut(ColorLut::kEntries);
    for (std::size_t i = 0; i < lut.size(); ++i) {
        // The index splits into 5-bit fields: bits 0–4 give red, 5–9 green and 10–14 blue, each
        // times 8. So plane_a's 0x001F maps to red 248 and plane_b's 0x7C00 to blue 248.
        lut[i] = Rgba8{static_cast<u8>((i & 31) << 3), static_cast<u8>(((i >> 5) & 31) << 3),
                       static_cast<u8>((i >> 10) << 3), 255};
    }
    return lut;
}

// A plane with an opaque block, a half-mixed block and transparency elsewhere.
std::vector<SidePixel> make_plane(u16 colour) {
    // Rows are 480 entries wide. The blocks cover rows 20–59, with columns 100–199 and 260–399.
    std::vector<SidePixel> plane(ppu::kPlaneTexels, ppu::kEmptySidePixel);
    for (u32 y = 20; y < 60; ++y) {
        for (u32 x = 100; x < 200; ++x) plane[y * 480 + x] = SidePixel{colour, 16, 0};
        for (u32 x = 260; x < 400; ++x) plane[y * 480 + x] = SidePixel{colour, 8, 8};
    }
    return plane;
}

struct Fixture {
    std::vector<u32> picture;
    u32 width, height;
    std::vector<u16> world;
    std::vector<Rgba8> lut = make_lut();
    std::vector<SidePixel> plane_a = make_plane(0x001F);
    std::vector<SidePixel> plane_b = make_plane(0x7C00);

    Fixture(u32 w, u32 h) : picture(make_picture(w, h)), width(w), height(h), world(w * h) {
        // Fills the world with varied 15-bit indices, so neighbouring texels differ.
        for (std::size_t i = 0; i < world.size(); ++i) world[i] = static_cast<u16>(i * 37 & 0x7FFF);
    }

    UiLayerFrame layer(const std::vector<SidePixel>& plane, UiPlacement placement, UiRect view,
                       UiRect world_rect) const {
        return UiLayerFrame{plane, world, lut, width, height, placement, view, world_rect};
    }
};

// ---- the reference: the scaling rule per pixel, layers by `sample` ---------------

u32 trunc_u32(float v) {
    // Negative values, zero and NaN all return 0 (NaN fails `v > 0`). Values past the u32 range
    // saturate, so no out-of-range float is ever cast.
    if (!(v > 0)) return 0;
    if (v >= 4294967296.0f) return std::numeric_limits<u32>::max();
    return static_cast<u32>(v);
}

std::vector<u32> reference(u32 W, u32 H, const SoftwareFrame& f) {
    std::vector<u32> out(static_cast<std::size_t>(W) * H, 0);
    // Uses the largest uniform scale at which the whole view fits. For 240×160 in 1280×720,
    // min(5.33, 4.5) = 4.5 gives an output of 1080×720 with left 100 and top 0.
    const float s = std::min(W / f.view.w, H / f.view.h);
    const u32 out_w = std::min(trunc_u32(f.view.w * s), W);
    const u32 out_h = std::min(trunc_u32(f.view.h * s), H);
    const u32 left = (W - out_w) / 2;
    const u32 top = (H - out_h) / 2;
    for (u32 y = 0; y < H; ++y) {
        for (u32 x = 0; x < W; ++x) {
            // Bar pixels outside the scaled rectangle keep 0.
            if (x < left || x >= left + out_w || y < top || y >= top + out_h) continue;
            // Truncates the offset of the pixel's top-left corner, not its centre. Negative view
            // starts truncate to 0, and overshoot clamps to the last column or row.
            const u32 sx =
                std::min(trunc_u32(static_cast<float>(x - left) / s + f.view.x), f.width - 1);
            const u32 sy =
                std::min(trunc_u32(static_cast<float>(y - top) / s + f.view.y), f.height - 1);
            const u32 p = f.picture[sy * f.width + sx];
            // Swaps the red and blue bytes and drops alpha, giving 0x00RRGGBB with x in red.
            out[y * W + x] = ((p & 0xFF) << 16) | (p & 0xFF00) | ((p >> 16) & 0xFF);
        }
    }
    // Layers are applied in list order, so a later layer (the HUD) covers earlier ones. Each layer
    // is clipped to the window and sampled at pixel centres. An empty sample leaves the pixel
    // beneath unchanged.
    for (const UiLayerFrame& layer : f.layers) {
        const UiRect& r = layer.placement.rect;
        for (u32 y = trunc_u32(std::max(r.y, 0.0f)); y < trunc_u32(std::min(r.y + r.h, float(H)));
             ++y) {
            for (u32 x = trunc_u32(std::max(r.x, 0.0f));
                 x < trunc_u32(std::min(r.x + r.w, float(W))); ++x) {
                if (auto c = layer.sample(x + 0.5f, y + 0.5f)) {
                    out[y * W + x] = (u32{c->r} << 16) | (u32{c->g} << 8) | c->b;
                }
            }
        }
    }
    return out;
}

std::vector<u32> draw(u32 W, u32 H, const SoftwareFrame& f) {
    // Stale colour everywhere, so a pixel the presenter forgets shows.
    std::vector<u32> out(static_cast<std::size_t>(W) * H, 0xDEADBEEF);
    // The stride equals the width here, so the target has no padding.
    draw_software_frame(PixelTarget{out, W, H, W}, f);
    return out;
}

void expect_same(const std::vector<u32>& got, const std::vector<u32>& want, u32 W) {
    ASSERT_EQ(got.size(), want.size());
    std::size_t differences = 0;
    for (std::size_t i = 0; i < got.size(); ++i) {
        // Every mismatch is counted, but only the first five are reported.
        if (got[i] != want[i] && differences++ < 5) {
            ADD_FAILURE() << "pixel (" << i % W << ", " << i / W << ") is " << std::hex << got[i]
                          << ", expected " << want[i];
        }
    }
    EXPECT_EQ(differences, 0u);
}

// ---- cases -------------------------------------------------------------------------

struct DrawCase {
    const char* name;
    u32 src_w, src_h;  // picture
    UiRect view;
    u32 W, H;    // window
    int layers;  // 0: none; 1: a panel; 2: a panel and a HUD plane
    UiRect panel_rect;
};

// Test names and failure messages show the case's name, not its bytes.
void PrintTo(const DrawCase& c, std::ostream* os) {
    *os << c.name;
}

class SoftwareDraw : public ::testing::TestWithParam<DrawCase> {};

TEST_P(SoftwareDraw, MatchesTheReference) {
    const DrawCase& c = GetParam();
    Fixture fx(c.src_w, c.src_h);
    // The panel placement and both layers' `world_rect` use the stage letterbox computed for this
    // window and picture width.
    const StageLetterbox stage = stage_letterbox(c.W, c.H, c.src_w);
    std::vector<UiLayerFrame> layers;
    if (c.layers >= 1) {
        layers.push_back(
            fx.layer(fx.plane_a, UiPlacement{c.panel_rect, stage.rect}, c.view, stage.rect));
    }
    if (c.layers >= 2) {
        layers.push_back(
            fx.layer(fx.plane_b, hud_placement(c.W, c.H, c.src_w), c.view, stage.rect));
    }
    const SoftwareFrame frame{fx.picture, c.src_w, c.src_h, c.view, layers};
    expect_same(draw(c.W, c.H, frame), reference(c.W, c.H, frame), c.W);
}

// NativeViewAtThreeTimes puts 240×160 in 720×480 at an exact scale of 3 with no bars. The other
// cases cover bars, fractional views, clamped views, downscaling, and layers over the picture.
const DrawCase kDrawCases[] = {
    {"NativeViewAtThreeTimes", 240, 160, {0, 0, 240, 160}, 720, 480, 0, {}},
    {"NativeViewInWideWindow", 240, 160, {0, 0, 240, 160}, 1280, 720, 0, {}},
    {"MenuCanvasCopiedOneToOne", 320, 200, {0, 0, 320, 200}, 320, 200, 0, {}},
    {"ZoomedViewOfAWideStage", 480, 200, {60.5f, 20.25f, 300, 100}, 903, 517, 0, {}},
    {"TallWindowBarsAboveAndBelow", 240, 160, {0, 0, 240, 160}, 300, 900, 0, {}},
    {"ViewPastTheRightEdgeClamps", 240, 160, {200, 100, 240, 160}, 480, 320, 0, {}},
    {"NegativeViewStartClamps", 240, 160, {-10, -5, 240, 160}, 480, 320, 0, {}},
    {"WindowSmallerThanThePicture", 480, 320, {0, 0, 480, 320}, 101, 67, 0, {}},
    {"PanelPartlyLeftOfTheWindow",
     240,
     160,
     {0, 0, 240, 160},
     720,
     480,
     1,
     {-200, 10.5f, 960, 320}},
    {"PanelCutByTheStageClip",
     240,
     160,
     {0, 0, 240, 160},
     1280,
     720,
     1,
     {-300.25f, -40, 1800, 600}},
    {"HudPlaneOverAPanel", 480, 160, {0, 0, 480, 160}, 1280, 720, 2, {10, 200, 1280, 426.5f}},
};

INSTANTIATE_TEST_SUITE_P(Scaling, SoftwareDraw, ::testing::ValuesIn(kDrawCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SoftwareDrawGeometry, NativeViewInA1280By720WindowIsCentredAtFourAndAHalf) {
    Fixture fx(240, 160);
    const SoftwareFrame frame{fx.picture, 240, 160, {0, 0, 240, 160}, {}};
    const std::vector<u32> out = draw(1280, 720, frame);
    auto px = [&](u32 x, u32 y) { return out[y * 1280 + x]; };
    // Output is 1080 wide starting at 100, so columns 0–99 and 1180–1279 are black bars.
    EXPECT_EQ(px(99, 0), 0u);
    EXPECT_EQ(px(1180, 719), 0u);
    EXPECT_EQ(px(100, 0), 0x00005Au);  // source (0, 0): red 0, green 0, blue 0x5A
    EXPECT_EQ(px(1179, 719), (239u << 16) | (159u << 8) | 0x5Au);
    EXPECT_EQ(px(104, 4), (0u << 16) | (0u << 8) | 0x5Au);  // still source (0, 0) at 4.5x
    EXPECT_EQ(px(105, 5), (1u << 16) | (1u << 8) | 0x5Au);
}

TEST(SoftwareDrawGeometry, RowPaddingOfTheTargetIsLeftAlone) {
    Fixture fx(240, 160);
    const SoftwareFrame frame{fx.picture, 240, 160, {0, 0, 240, 160}, {}};
    std::vector<u32> out(480 * 160, 0x12345678);
    // Stride 480 with width 240, at scale 1. Columns 240–479 of every row are padding and must
    // keep 0x12345678.
    draw_software_frame(PixelTarget{out, 240, 160, 480}, frame);
    // Source (239, 0): red 239, green 0, blue 0x5A.
    EXPECT_EQ(out[239], (239u << 16) | 0x5Au);
    EXPECT_EQ(out[240], 0x12345678u);
    EXPECT_EQ(out[159 * 480 + 479], 0x12345678u);
}

TEST(SoftwareDrawGeometry, ShortPictureShowsBlackInsteadOfReadingPastIt) {
    Fixture fx(240, 160);
    // Only 100 of the 38400 pixels a 240×160 picture needs are supplied. The whole window must
    // come out black.
    const SoftwareFrame frame{
        std::span<const u32>(fx.picture).first(100), 240, 160, {0, 0, 240, 160}, {}};
    const std::vector<u32> out = draw(480, 320, frame);
    EXPECT_EQ(std::count(out.begin(), out.end(), 0u), static_cast<std::ptrdiff_t>(out.size()));
}

// ---- a real window ------------------------------------------------------------------

// The presenter's picture as SDL shows it, under SDL's offscreen driver: the
// window surface is the buffer it presents.
TEST(SoftwarePresenterWindow, ShowsTheDrawnFrameAndFollowsAResize) {
    // Selects SDL's offscreen video driver while `driver` is in scope.
    testing::ScopedEnv driver("SDL_VIDEODRIVER", "offscreen");
    Result<std::unique_ptr<EventLoop>> loop = EventLoop::create();
    ASSERT_TRUE(loop.ok()) << loop.error_text();
    Result<WindowHandle> window = open_test_window(**loop, "zolvak software present");
    ASSERT_TRUE(window.ok()) << window.error_text();

    Fixture fx(240, 160);
    const StageLetterbox stage = stage_letterbox(720, 480, 240);
    const std::vector<UiLayerFrame> layers{fx.layer(
        fx.plane_a, UiPlacement{{-360, 0, 1440, 480}, stage.rect}, {0, 0, 240, 160}, stage.rect)};
    const SoftwareFrame frame{fx.picture, 240, 160, {0, 0, 240, 160}, layers};

    SoftwarePresenter presenter;
    // There is no surface before the first present.
    EXPECT_FALSE(presenter.has_surface());
    ::testing::internal::CaptureStderr();
    // Two presents, yet the captured stderr must hold exactly one notice line, so the second
    // present must not repeat it.
    presenter.present(**window, frame);
    presenter.present(**window, frame);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "video: software presenter active; CPU scaling will be used\n");
    EXPECT_TRUE(presenter.has_surface());

    // Reads the window surface row by row using its pitch. The top byte is masked off because only
    // colour is compared.
    auto shown = [&](u32 W, u32 H) {
        SDL_Surface* surface = SDL_GetWindowSurface((*window)->sdl_window());
        EXPECT_NE(surface, nullptr);
        std::vector<u32> pixels;
        if (surface == nullptr) return pixels;
        EXPECT_EQ(surface->w, static_cast<int>(W));
        EXPECT_EQ(surface->h, static_cast<int>(H));
        for (int y = 0; y < surface->h; ++y) {
            const auto* row = reinterpret_cast<const u32*>(static_cast<const u8*>(surface->pixels) +
                                                           y * surface->pitch);
            for (int x = 0; x < surface->w; ++x) pixels.push_back(row[x] & 0xFFFFFF);
        }
        return pixels;
    };
    expect_same(shown(720, 480), reference(720, 480, frame), 720);

    // Pumping events lets the window report the new 400×300 size. The next present must then fill
    // a surface of that size.
    SDL_SetWindowSize((*window)->sdl_window(), 400, 300);
    SDL_PumpEvents();
    ASSERT_EQ((*window)->inner_size(), (PixelSize{400, 300}));
    const SoftwareFrame plain{fx.picture, 240, 160, {0, 0, 240, 160}, {}};
    presenter.present(**window, plain);
    expect_same(shown(400, 300), reference(400, 300, plain), 400);
}

}  // namespace
}  // namespace zolvak::screen
