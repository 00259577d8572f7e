#pragma once
// Where an overlay panel goes in the window: the one rule that places a
// panel's 480 x 160 interface plane over the stage letterbox (ui_layer.hpp). The present path, the
// pointer code, the scrollbars and the software presenter all use these.
// Pure functions; main thread in play.
#include <optional>

#include "common/types.hpp"
#include "game/qorv_screen_classes.hpp"
#include "game/scene.hpp"
#include "screen/ui_layer.hpp"

namespace zolvak::screen {

// The window placement of a panel showing `node` on a stage of width
// `stage_w` (240 + 2 * the aspect's added columns), sized by the player's
// text-box style.
UiPlacement panel_layout(u32 window_w, u32 window_h, float stage_w,
                         const game::DialogueStyle& style, const game::Node& node);

}  // namespace zolvak::screen
