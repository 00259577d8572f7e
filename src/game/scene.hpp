#pragma once
// The recognised interface regions of one frame, as the play session keeps
// them: up to four nodes (one per overlay panel slot), each with what the
// region is, where it sits on the 240 x 160 base and how its panel attaches.
// A leaf value header: it depends on common only, so presentation can take
// scenes without linking the machine. The game finds the nodes of a frame
// (game/qorv_scene.hpp); everything here is a pure function of its values.
#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <utility>

#include "common/types.hpp"
#include "ppu/geometry.hpp"
#include "ppu/side_pixel.hpp"

namespace zolvak::game {

enum class UiRole : u8 {
    Dialogue = 0,
    ActionInfo = 1,
    ActionMenu = 2,
    Stats = 3,
    Notice = 4,
    ServiceMenu = 5,
    ServiceContent = 6,
    Funds = 7,
    AttackName = 8,
    NameEntry = 9,
};

enum class AnchorKind : u8 {
    Edge = 0,    // uses `right` and `vertical`
    Corner = 1,  // uses `bottom` and `right`
    Center = 2,
    Modal = 3,
    PanelCenter = 4,
    TopCenter = 5,
};

struct Anchor {
    AnchorKind kind = AnchorKind::Edge;
    bool right = false;     // Edge, Corner: attached to the right edge
    bool bottom = false;    // Corner
    float vertical = 0.0f;  // Edge: 0.0 top, 160.0 bottom; rows in between allowed
};

struct Node {
    std::array<u32, 4> bounds{};  // x0, y0, x1, y1 on the 240 x 160 base, ends exclusive
    u64 slot = 0;
    Anchor anchor{};
    UiRole role = UiRole::Dialogue;
    bool length = false;  // the extent follows the dialogue text

    // The zoom of the node's panel, limited so that it stays on screen:
    // `requested` clamped to 0.5-2.0 (1.0 when not finite), then reduced to
    // what `available` columns and the 160 rows allow, never below 0.5.
    float fit_scale(float requested, float available) const;
};

// `Node::fit_scale` for bounds that may reach past the 240-column base
// (a box widened for the text length can start left of column 0).
inline float fit_anchored_scale(const Anchor& anchor, const std::array<float, 4>& bounds,
                                float requested, float available) {
    const float s = std::isfinite(requested) ? std::clamp(requested, 0.5f, 2.0f) : 1.0f;
    const float x0 = bounds[0], y0 = bounds[1];
    const float x1 = bounds[2], y1 = bounds[3];
    float w, h;
    switch (anchor.kind) {
        case AnchorKind::Edge:
            w = anchor.right ? 240.0f - x0 : x1;
            h = anchor.vertical < 80.0f ? y1 : 160.0f - y0;
            break;
        case AnchorKind::Center:
            w = 2.0f * std::max(std::fabs(x1 - 120.0f), std::fabs(120.0f - x0));
            h = 2.0f * std::max(std::fabs(y1 - 80.0f), std::fabs(80.0f - y0));
            break;
        default:
            w = x1 - x0;
            h = y1 - y0;
            break;
    }
    const float width_room = std::fmax(available, 1.0f);
    const float height_room =
        anchor.kind == AnchorKind::Modal ? std::fmax(160.0f - std::max(y0, 0.0f), 1.0f) : 160.0f;
    float result = s;
    for (float ratio : {width_room / std::max(w, 1.0f), height_room / std::max(h, 1.0f)}) {
        if (!std::isnan(ratio)) result = std::min(result, ratio);
    }
    return std::max(0.5f, result);
}

inline float Node::fit_scale(float requested, float available) const {
    return fit_anchored_scale(anchor,
                              {static_cast<float>(bounds[0]), static_cast<float>(bounds[1]),
                               static_cast<float>(bounds[2]), static_cast<float>(bounds[3])},
                              requested, available);
}

// The rectangles the play session kept for slots 0 and 1 last frame.
using PreviousRects = std::array<std::optional<ppu::Rect>, 2>;

struct Scene {
    std::array<std::optional<Node>, 4> nodes{};

    // The node that takes a click: (true, slot) for the last notice, else
    // the last dialogue; otherwise (false, the first present slot), or
    // (false, 2) when no node is present.
    std::pair<bool, u64> pick_node() const {
        for (UiRole wanted : {UiRole::Notice, UiRole::Dialogue}) {
            for (std::size_t i = nodes.size(); i-- > 0;) {
                if (nodes[i] && nodes[i]->role == wanted) return {true, i};
            }
        }
        for (std::size_t i = 0; i < nodes.size(); ++i) {
            if (nodes[i]) return {false, i};
        }
        return {false, 2};
    }
};

}  // namespace zolvak::game
