#pragma once
// Where things go in the window: the stage letterbox (the widened picture
// fitted into the window with its aspect kept) and the one rule that places
// an overlay panel's 480 x 160 interface plane in it. The present path, the
// pointer code, the scrollbars and the software presenter all use these.
// Pure functions; main thread in play.
#include <optional>

#include "common/types.hpp"
#include "ppu/scene.hpp"
#include "ppu/screen_state.hpp"
#include "screen/ui_layer.hpp"

namespace zolvak::screen {

// A stage of S x 160 fitted into a window of W x H (each taken as at least
// 1): scale k, offsets and the stage's window rectangle.
struct StageLetterbox {
    float k = 1;
    float off_x = 0, off_y = 0;
    RectF rect;
};

StageLetterbox stage_letterbox(u32 window_w, u32 window_h, float stage_w);

// The window placement of a panel showing `node` on a stage of width
// `stage_w` (240 + 2 * the aspect's added columns), sized by the player's
// text-box style.
UiPlacement panel_layout(u32 window_w, u32 window_h, float stage_w, const ppu::DialogueStyle& style,
                         const ppu::Node& node);

// The placement of a battle-HUD plane: the whole plane at the stage's
// scale, centred on the stage and cut to it.
UiPlacement hud_placement(u32 window_w, u32 window_h, float stage_w);

}  // namespace zolvak::screen
