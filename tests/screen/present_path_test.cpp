// The layer list of a present: overlay panels, HUD planes, canvases.
#include <gtest/gtest.h>

#include <vector>

#include "screen/panel_layout.hpp"
#include "screen/present_path.hpp"

namespace zolvak::screen {
namespace {

using game::AnchorKind;
using game::Node;
using game::UiRole;

// Shared inputs: a plane with one opaque texel at row 50, texel column 200, and two worlds filled
// with different values, so a test can tell by data pointer which one a layer views.
struct PathFixture {
    std::vector<SidePixel> plane = std::vector<SidePixel>(ppu::kPlaneTexels, ppu::kEmptySidePixel);
    std::vector<u16> world = std::vector<u16>(240 * 160, 0x1111);
    std::vector<u16> region_world = std::vector<u16>(240 * 160, 0x2222);
    std::vector<Rgba8> lut = std::vector<Rgba8>(ColorLut::kEntries);
    std::vector<Rgba8> picture = std::vector<Rgba8>(240 * 160);
    UiMotion panels;
    UiMotion hud;

    PathFixture() { plane[50 * 480 + 200] = {0x7FFF, 16, 0}; }

    // A 1280 x 720 request with Sharp scaling and a full grid. Panels and HUD are read at time
    // 1.0, after the 0.0 and 0.5 updates that show_hud and show_panel make.
    PresentRequest request() const {
        PresentRequest r;
        r.picture = picture;
        r.picture_w = 240;
        r.picture_h = 160;
        r.window_w = 1280;
        r.window_h = 720;
        r.grid.grid_strength = 1.0f;
        r.grid.scale_mode = ScaleMode::Sharp;
        r.view = {0, 0, 240, 160};
        r.panels.panels = &panels;
        r.panels.now = 1.0;
        r.panels.window = std::pair<u32, u32>{1280, 720};
        r.panels.stage_w = 240;
        r.panels.world = {world, 240, 160};
        r.panels.lut = lut;
        r.panels.view = r.view;
        r.hud = &hud;
        r.hud_now = 1.0;
        return r;
    }

    void show_hud(std::initializer_list<std::size_t> slots) {
        std::array<std::span<const SidePixel>, 4> planes{};
        // Slots not listed keep empty spans and so show no plane.
        for (std::size_t s : slots) planes[s] = plane;
        hud.update_overlay(std::nullopt, false, planes, 0.0);
        hud.update_overlay(std::nullopt, false, planes, 0.5);
    }

    void show_panel(std::size_t slot, const Node& node) {
        std::array<PanelInput, 4> inputs{};
        inputs[slot] = {node, plane, PanelRequest::Show, std::nullopt};
        panels.update(std::nullopt, {}, false, 1.0f, inputs, 0.0);
        panels.update(std::nullopt, {}, false, 1.0f, inputs, 0.5);
    }
};

Node notice() {
    Node n;
    n.bounds = {40, 40, 200, 120};
    n.role = UiRole::Notice;
    n.anchor.kind = AnchorKind::Center;
    return n;
}

// A canvas request gets one empty layer slot, and neither the shown panel nor the HUD plane
// appears. Its grid is off with nearest scaling, while the same request without canvas keeps
// Sharp.
TEST(PresentLayers, CanvasGetsOneAbsentLayerNoGridAndNearest) {
    PathFixture fx;
    fx.show_hud({0});
    fx.show_panel(0, notice());
    PresentRequest r = fx.request();
    r.canvas = true;
    const auto layers = present_layers(r);
    ASSERT_EQ(layers.size(), 1u);
    EXPECT_FALSE(layers[0].has_value());
    const GridSettings grid = present_grid(r);
    EXPECT_EQ(grid.grid_strength, 0.0f);
    EXPECT_EQ(grid.scale_mode, ScaleMode::Nearest);
    EXPECT_EQ(present_grid(fx.request()).scale_mode, ScaleMode::Sharp);
}

// The four panel slots come first, empty when hidden, then one layer per shown HUD plane: slots 1
// and 3 give 4 + 2 = 6.
TEST(PresentLayers, HiddenPanelsKeepTheirPlacesAndHudPlanesFollow) {
    PathFixture fx;
    fx.show_hud({1, 3});
    const auto layers = present_layers(fx.request());
    ASSERT_EQ(layers.size(), 6u);
    for (std::size_t i = 0; i < 4; ++i) EXPECT_FALSE(layers[i].has_value()) << i;
    ASSERT_TRUE(layers[4].has_value());
    ASSERT_TRUE(layers[5].has_value());
    // Plane 1 is a corner node: it is placed differently from plane 3.
    const StageLetterbox box = stage_letterbox(1280, 720, 240);
    EXPECT_EQ(layers[4]->world_rect, box.rect);
    EXPECT_EQ(layers[4]->placement.clip, box.rect);
    EXPECT_EQ(layers[4]->ui.size(), ppu::kPlaneTexels);
}

TEST(PresentLayers, VisiblePanelIsPlacedByTheLayoutRule) {
    PathFixture fx;
    fx.show_panel(2, notice());
    const auto layers = present_layers(fx.request());
    ASSERT_EQ(layers.size(), 4u);
    ASSERT_TRUE(layers[2].has_value());
    const UiPlacement want = panel_layout(1280, 720, 240, {}, notice());
    EXPECT_EQ(layers[2]->placement, want);
    // The layer's world has the fixture buffer's data pointer, so it views that buffer rather than
    // holding its own.
    EXPECT_EQ(layers[2]->raw_world.data(), fx.world.data());
}

TEST(PresentLayers, PanelOneShowsTheRegionsOwnWorld) {
    PathFixture fx;
    fx.show_panel(1, notice());
    PresentRequest r = fx.request();
    // The region world, filled differently, replaces the shared world for panel 1 only.
    r.panels.panel1_world = fx.region_world;
    const auto layers = present_layers(r);
    ASSERT_TRUE(layers[1].has_value());
    EXPECT_EQ(layers[1]->raw_world.data(), fx.region_world.data());
}

TEST(PresentLayers, PanelWithoutWindowUsesAOnePixelStage) {
    PathFixture fx;
    fx.show_panel(0, notice());
    PanelViewSource source = fx.request().panels;
    source.window.reset();
    // Without a window, the world rect is the letterbox of a 1 x 1 stage.
    const auto views = collect_panel_views(source, 0, 1);
    ASSERT_EQ(views.size(), 1u);
    ASSERT_TRUE(views[0].has_value());
    EXPECT_EQ(views[0]->world_rect, stage_letterbox(1, 1, 240).rect);
}

}  // namespace
}  // namespace zolvak::screen
