/*
 * Builds what one GPU present draws over the picture: four overlay-panel slots, each placed from
 * the scene panels' motion set or left absent, then one record per battle-HUD plane visible at
 * `hud_now`. Every record points at the same world picture, colour table and view, and carries the
 * stage letterbox rectangle. A canvas gets a single absent entry and a grid with no strength and
 * nearest scaling. `present_with_layers` hands the list to the presenter before presenting, so the
 * layers belong to that present.
 */
#include "screen/present_path.hpp"

#include "screen/panel_layout.hpp"

namespace zolvak::screen {

std::optional<UiPlacement> overlay_panel_rect(const UiMotion& panels, double now, u32 window_w,
                                              u32 window_h, float stage_w,
                                              const game::DialogueStyle& style, std::size_t n) {
    // An absent placement means the panel shows nothing at `now`. Otherwise the stage layout is
    // worked out first, then the panel's own motion moves it.
    const auto node = panels.placement(n, now);
    if (!node) return std::nullopt;
    const UiPlacement layout = panel_layout(window_w, window_h, stage_w, style, *node);
    return panels.panel(n).place(layout, now);
}

UiLayerFrame present_viewport(const PanelViewSource& source, const UiPlacement& placement,
                              std::size_t n) {
    UiLayerFrame frame;
    frame.ui = source.panels->panel(n).content;
    // Only panel 1 can swap in its own world picture, and only while that span is non-empty.
    frame.raw_world =
        n == 1 && !source.panel1_world.empty() ? source.panel1_world : source.world.pixels;
    frame.lut = source.lut;
    frame.world_w = source.world.width;
    frame.world_h = source.world.height;
    frame.placement = placement;
    frame.world_view = {source.view.x, source.view.y, source.view.w, source.view.h};
    // Before the window exists, the letterbox is worked out for a 1 x 1 window.
    const auto [w, h] = source.window.value_or(std::pair<u32, u32>{1, 1});
    frame.world_rect = stage_letterbox(w, h, static_cast<u32>(source.stage_w)).rect;
    return frame;
}

std::vector<std::optional<UiLayerFrame>> collect_panel_views(const PanelViewSource& source,
                                                             std::size_t first, std::size_t end) {
    std::vector<std::optional<UiLayerFrame>> views;
    // The same 1 x 1 fallback is used for every panel placement in this range.
    const auto [w, h] = source.window.value_or(std::pair<u32, u32>{1, 1});
    for (std::size_t n = first; n < end; ++n) {
        const auto placement =
            overlay_panel_rect(*source.panels, source.now, w, h, source.stage_w, source.style, n);
        if (placement) {
            views.emplace_back(present_viewport(source, *placement, n));
        } else {
            views.emplace_back(std::nullopt);
        }
    }
    return views;
}

std::vector<std::optional<UiLayerFrame>> present_layers(const PresentRequest& request) {
    std::vector<std::optional<UiLayerFrame>> layers;
    if (request.canvas) {
        // A single absent entry leaves slot 0 undrawn, and every later slot lies beyond the list,
        // so no layer is drawn.
        layers.emplace_back(std::nullopt);
        return layers;
    }
    const PanelViewSource& source = request.panels;
    if (source.panels) {
        layers = collect_panel_views(source, 0, 4);
    } else {
        // Four absent entries keep the HUD planes starting at slot 4 even without a panel set.
        layers.resize(4);
    }
    if (!request.hud) return layers;
    // The HUD is placed by the request's window size, not by the panel source's optional one.
    const StageLetterbox box =
        stage_letterbox(request.window_w, request.window_h, static_cast<u32>(source.stage_w));
    const UiPlacement stage =
        hud_placement(request.window_w, request.window_h, static_cast<u32>(source.stage_w));
    for (std::size_t n = 0; n < 4; ++n) {
        const auto placed = request.hud->visible_rect(n, stage, request.hud_now);
        // Hidden planes take no slot, so visible planes 0 and 2 land in slots 4 and 5.
        if (!placed) continue;
        UiLayerFrame frame;
        frame.ui = request.hud->panel(n).content;
        frame.raw_world = source.world.pixels;
        frame.lut = source.lut;
        frame.world_w = source.world.width;
        frame.world_h = source.world.height;
        frame.placement = *placed;
        frame.world_view = {request.view.x, request.view.y, request.view.w, request.view.h};
        frame.world_rect = box.rect;
        layers.emplace_back(frame);
    }
    return layers;
}

GridSettings present_grid(const PresentRequest& request) {
    GridSettings grid = request.grid;
    if (request.canvas) {
        grid.grid_strength = 0.0f;
        grid.scale_mode = ScaleMode::Nearest;
    }
    return grid;
}

Status present_with_layers(GpuPresenter& presenter, const PresentRequest& request) {
    const auto layers = present_layers(request);
    // The layers must be set first because they are drawn by the next present.
    presenter.set_ui_layers(layers);
    return presenter.present(request.picture, request.picture_w, request.picture_h,
                             request.window_w, request.window_h, present_grid(request),
                             request.view);
}

}  // namespace zolvak::screen
