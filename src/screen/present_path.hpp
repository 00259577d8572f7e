#pragma once
// The GPU half of presenting one frame: which interface layers go with the
// picture (the four overlay panels, then the visible battle-HUD planes),
// where they are placed, and the grid settings a window canvas (overlay
// menu, slot picker) is shown with. The play session gathers its state into
// these plain records and calls `present_with_layers`; when that fails it
// prints its line and carries on with the software presenter.
//
// Main thread in play. The layer records refer to the caller's planes,
// frames and table in place; nothing is copied.
#include <optional>
#include <span>
#include <vector>

#include "common/result.hpp"
#include "common/types.hpp"
#include "game/qorv_screen_classes.hpp"
#include "screen/lut.hpp"
#include "screen/present.hpp"
#include "screen/screen_grid.hpp"
#include "screen/ui_layer.hpp"
#include "screen/ui_motion.hpp"

namespace zolvak::screen {

// The widened frame in console colours, as the layers see the world.
struct WorldPicture {
    std::span<const u16> pixels;
    u32 width = 0, height = 0;
};

// What placing and filling the overlay panels needs.
struct PanelViewSource {
    const UiMotion* panels = nullptr;           // the scene panels' motion set
    double now = 0;                             // seconds on that set's clock
    std::optional<std::pair<u32, u32>> window;  // inner size; none before the window exists
    float stage_w = 240;                        // 240 + 2 * the aspect's added columns
    game::DialogueStyle style;
    WorldPicture world;
    // Panel 1's own world picture while the second interface region is a
    // status box; empty otherwise.
    std::span<const u16> panel1_world;
    std::span<const Rgba8> lut;
    ViewRect view;  // the visible part of the widened frame
};

// The window placement of overlay panel n (0-3) while it shows anything.
std::optional<UiPlacement> overlay_panel_rect(const UiMotion& panels, double now, u32 window_w,
                                              u32 window_h, float stage_w,
                                              const game::DialogueStyle& style, std::size_t n);

// The layer record of overlay panel n placed by `placement`.
UiLayerFrame present_viewport(const PanelViewSource& source, const UiPlacement& placement,
                              std::size_t n);

// One entry per panel index in [first, end): the placed panel, or absent.
std::vector<std::optional<UiLayerFrame>> collect_panel_views(const PanelViewSource& source,
                                                             std::size_t first, std::size_t end);

struct PresentRequest {
    std::span<const Rgba8> picture;  // RGBA8, row by row
    u32 picture_w = 0, picture_h = 0;
    u32 window_w = 1, window_h = 1;
    GridSettings grid;
    ViewRect view;
    // The picture is a window-size canvas (overlay menu, slot picker): no
    // interface layers, no grid, nearest scaling.
    bool canvas = false;
    PanelViewSource panels;
    const UiMotion* hud = nullptr;  // the battle-HUD planes' motion set
    double hud_now = 0;
};

// The layer list of one present: four overlay panel entries (present or
// absent) followed by the visible HUD planes in plane order; one absent
// entry for a canvas.
std::vector<std::optional<UiLayerFrame>> present_layers(const PresentRequest& request);

// The grid a present uses.
GridSettings present_grid(const PresentRequest& request);

// Hands the layers to the presenter and presents the picture.
Status present_with_layers(GpuPresenter& presenter, const PresentRequest& request);

}  // namespace zolvak::screen
