#pragma once
// The recognised interface regions of one frame, as the play session keeps
// them: up to four nodes (one per overlay panel slot), each with what the
// region is, where it sits on the 240 x 160 base and how its panel attaches.
// Pure functions of `ScreenState` and the planes; the play session calls them
// on the emulation thread after a frame.
#include <array>
#include <optional>
#include <utility>

#include "common/types.hpp"
#include "ppu/geometry.hpp"
#include "ppu/side_pixel.hpp"

namespace zolvak::ppu {

struct ScreenState;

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
float fit_anchored_scale(const Anchor& anchor, const std::array<float, 4>& bounds, float requested,
                         float available);

// The rectangles the play session kept for slots 0 and 1 last frame.
using PreviousRects = std::array<std::optional<Rect>, 2>;

struct Scene {
    std::array<std::optional<Node>, 4> nodes{};

    // The interface regions of the frame that frame setup analysed: slot 0
    // for the overlay plane's content, slot 1 for the second interface
    // region. Called by the play session after the emulated frame.
    static void detect(Scene& out, const ScreenState& screen, const PreviousRects& previous);

    // The node that takes a click: (true, slot) for the last notice, else
    // the last dialogue; otherwise (false, the first present slot), or
    // (false, 2) when no node is present.
    std::pair<bool, u64> pick_node() const;
};

// The visible part of an interface plane (480 texels per row): plane `b`
// when it has a visible texel, else plane `a`; absent when neither has one.
// Columns are native x (column - 120), so the result may reach beyond
// 0-239.
std::optional<Rect> opaque_bounds(const Plane& a, const Plane& b);

}  // namespace zolvak::ppu
