#pragma once
// The recognised interface regions of one frame, as the play session keeps
// them: up to four nodes (one per overlay panel slot), each with what the
// region is, where it sits on the 240 x 160 base and how its panel attaches.
#include <array>
#include <optional>

#include "common/types.hpp"

namespace zolvak::ppu {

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
};

struct Scene {
    std::array<std::optional<Node>, 4> nodes{};
};

}  // namespace zolvak::ppu
