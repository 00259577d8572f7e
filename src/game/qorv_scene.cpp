// The interface regions of a frame as scene nodes: what each region is, where
// it sits and how its panel attaches to the window.
#include "game/qorv_scene.hpp"

#include <algorithm>
#include <cmath>

#include "game/qorv_screen_classes.hpp"

namespace zolvak::game {

namespace {

constexpr ppu::Rect kWholeScreen{0, 0, 240, 160};
// The action info panel of the status layout, lower left.
constexpr ppu::Rect kStatusPanel{0, 48, 160, 160};

// Node bounds live on the 240 x 160 base; a region measured on a plane may
// reach into the margins and is held to the base.
std::array<u32, 4> to_bounds(const ppu::Rect& r) {
    // Clamps each edge into [0, hi] before the unsigned cast, so a region measured on a wide plane
    // keeps only its on-screen part: {-8, 30, 250, 170} becomes {0, 30, 240, 160}.
    auto hold = [](s32 v, s32 hi) { return static_cast<u32>(std::clamp(v, 0, hi)); };
    return {hold(r.x0, 240), hold(r.y0, 160), hold(r.x1, 240), hold(r.y1, 160)};
}

Node make_node(u64 slot, const ppu::Rect& bounds, UiRole role, Anchor anchor, bool length) {
    Node node;
    node.bounds = to_bounds(bounds);
    node.slot = slot;
    node.anchor = anchor;
    node.role = role;
    node.length = length;
    return node;
}

// Both fields must agree; a region with a matching kind but `present` at 0 does not count.
bool region_is(const ppu::UiRegion& region, u8 kind) {
    return region.present != 0 && region.kind == kind;
}

// Where a dialogue box sits: frame setup's placement, else the half of the
// screen its sprites reach.
float dialogue_vertical(const ScreenClasses& st) {
    // State 2 is what frame setup writes when it found no placement; the sprite rows then decide
    // by their midpoint: rows 100-150 sum to 250 ≥ 160 and give the bottom (160), rows 10-60 give
    // the top (0). With no rows the box goes to the top.
    if (st.dialogue_edge.state != 2) return st.dialogue_edge.vertical;
    if (st.sprite_rows && st.sprite_rows->top + st.sprite_rows->bottom >= 160) return 160.0f;
    return 0.0f;
}

std::optional<Node> overlay_node(const ppu::LineState& ls, const ScreenClasses& st,
                                 const PreviousRects& previous) {
    // Without a sky layout, or with an overlay plane of the wrong size, slot 0 stays empty.
    if (!ls.sky || st.overlay_plane.size() != ppu::kPlaneTexels) return std::nullopt;
    // On the status layout a window-0 panel is shown by slot 1 as a notice, and slot 0 gives way
    // to it.
    if (st.status_layout && region_is(ls.second_pass.region, ppu::kRegionWindow0Panel)) {
        return std::nullopt;
    }
    // The rect for most roles, in order of preference: this frame's overlay rect, then last
    // frame's slot 0, then the visible texels of the planes, then the whole screen. The status
    // layout overrides all of these.
    ppu::Rect fallback = kWholeScreen;
    if (st.overlay_rect) {
        fallback = *st.overlay_rect;
    } else if (previous[0]) {
        fallback = *previous[0];
    } else if (auto seen = opaque_bounds(st.overlay_plane, st.base_side_plane)) {
        fallback = *seen;
    }
    if (st.status_layout) fallback = kStatusPanel;

    // Every other anchor starts from this edge anchor on the sky's side and changes only its kind
    // or corner flags.
    const Anchor edge{AnchorKind::Edge, ls.sky->side, true, 0.0f};
    auto with = [&](AnchorKind kind) {
        Anchor a = edge;
        a.kind = kind;
        return a;
    };
    // The checks run in priority order and the first screen class that matches decides the role. A
    // world menu outranks a frame box, which outranks the banner, then a placed dialogue, and so
    // on down to plain dialogue.
    if (st.world_menu) {
        return make_node(0, kWholeScreen, UiRole::NameEntry, with(AnchorKind::Center), false);
    }
    if (st.frame_box) {
        return make_node(0, *st.frame_box, UiRole::Notice, with(AnchorKind::Modal), false);
    }
    if (st.split_scroll) {
        // Prefers the measured or previous rect even where the status layout would have put the
        // fixed status panel into `fallback`.
        const ppu::Rect r =
            st.overlay_rect ? *st.overlay_rect : (previous[0] ? *previous[0] : fallback);
        return make_node(0, r, UiRole::AttackName, with(AnchorKind::TopCenter), false);
    }
    Anchor dialogue = edge;
    dialogue.vertical = dialogue_vertical(st);
    if (st.dialogue_placed) return make_node(0, fallback, UiRole::Dialogue, dialogue, true);
    if (st.command_menu) {
        return make_node(0, st.menu ? *st.menu : fallback, UiRole::ServiceContent,
                         with(AnchorKind::PanelCenter), false);
    }
    Anchor right_edge = edge;
    right_edge.right = true;
    if (st.battle_layout) {
        return make_node(0, fallback, UiRole::ServiceContent, right_edge, false);
    }
    if (st.status_layout) {
        Anchor corner = with(AnchorKind::Corner);
        corner.right = false;
        corner.bottom = true;
        return make_node(0, kStatusPanel, UiRole::ActionInfo, corner, true);
    }
    if (st.shop_list || st.menu_only) {
        return make_node(0, fallback, UiRole::ServiceContent, with(AnchorKind::Center), false);
    }
    if (st.window_shown) {
        return make_node(0, fallback, UiRole::ServiceContent, right_edge, false);
    }
    return make_node(0, fallback, UiRole::Dialogue, dialogue, true);
}

std::optional<Node> region_node(const ppu::LineState& ls, const ScreenClasses& st,
                                const PreviousRects& previous) {
    const ppu::UiRegion& region = ls.second_pass.region;
    const u8 k = region.kind;
    // No node when the second pass found no region.
    if (k == ppu::kRegionNone || region.present == 0) return std::nullopt;

    ppu::Rect r;
    if (k == ppu::kRegionMenu) {
        if (region.present) {
            r = region.rect;
        } else if (previous[1]) {
            r = *previous[1];
        } else if (auto seen = opaque_bounds(region.plane, ls.second_pass.side_plane)) {
            r = *seen;
        } else {
            return std::nullopt;
        }
    } else if (k == ppu::kRegionStatusBox && st.status_slot) {
        r = *st.status_slot;
    } else {
        r = region.rect;
    }

    // Worked example: rows at {16, 40, 200, 90} grow to {8, 40, 208, 106}, and an x0 of 6 drops to
    // 0 rather than going negative.
    if (k == ppu::kRegionMenu && !st.window_shown) {
        // Room for the menu's frame and cursor around the listed rows.
        r.x0 = r.x0 <= 8 ? 0 : r.x0 - 8;
        r.x1 = std::min(r.x1 + 8, 240);
        r.y1 = std::min(r.y1 + 16, 160);
    } else if (k == ppu::kRegionStatusBox && !st.status_slot) {
        if (auto seen = opaque_bounds(region.plane, ppu::Plane{})) r = join(r, *seen);
    }

    UiRole role;
    Anchor anchor;
    // In battle every region is a service menu tied to the lower left, modal for a window-0 panel
    // and a corner otherwise.
    if (st.battle_layout) {
        role = UiRole::ServiceMenu;
        anchor.kind = k == ppu::kRegionWindow0Panel ? AnchorKind::Modal : AnchorKind::Corner;
        anchor.bottom = true;
        anchor.right = false;
    } else {
        role = k == ppu::kRegionStatusBox      ? UiRole::Stats
               : k == ppu::kRegionWindow0Panel ? UiRole::Notice
                                               : UiRole::ActionMenu;
        if (k == ppu::kRegionWindow0Panel) {
            anchor.kind = AnchorKind::Modal;
        } else if (st.dialogue_placed) {
            anchor.kind = AnchorKind::Center;
        } else {
            anchor.kind = AnchorKind::Corner;
            // The corner comes from the rect's centre: {152, 104, 240, 152} gives 256 ≥ 160
            // (bottom) and 392 ≥ 240 (right).
            anchor.bottom = r.y0 + r.y1 >= 160;
            const bool right_half = r.x0 + r.x1 >= 240;
            if (k == ppu::kRegionStatusBox) {
                // A slotted status box follows the side its sprites chose, not its measured
                // position.
                anchor.right = st.status_slot ? st.status_right != 0 : right_half;
            } else {
                anchor.right = st.window_shown ? true : right_half;
            }
        }
    }
    // Slot 1's flag is set only when no game window is shown and the region is not a window-0
    // panel.
    return make_node(1, r, role, anchor, !st.window_shown && k != ppu::kRegionWindow0Panel);
}

// Grows the rect by each visible texel. Index 480 * 3 + 130 gives column 130 - 120 = 10 and row 3,
// so the texel covers {10, 3, 11, 4}.
std::optional<ppu::Rect> plane_bounds(const ppu::Plane& plane) {
    std::optional<ppu::Rect> out;
    for (std::size_t i = 0; i < plane.size(); ++i) {
        if (!texel_visible(plane[i])) continue;
        const s32 col =
            static_cast<s32>(i % ppu::kPlaneWidth) - static_cast<s32>(ppu::kPlaneMargin);
        const s32 row = static_cast<s32>(i / ppu::kPlaneWidth);
        take_in(out, ppu::Rect{col, row, col + 1, row + 1});
    }
    return out;
}

}  // namespace

std::optional<ppu::Rect> opaque_bounds(const ppu::Plane& a, const ppu::Plane& b) {
    if (auto r = plane_bounds(b)) return r;
    return plane_bounds(a);
}

void detect_scene(Scene& out, const ppu::LineState& ls, const ScreenClasses& screen,
                  const PreviousRects& previous) {
    // Nodes are cleared before the layer test, so an early return or a missed slot never leaves
    // last frame's node behind. Only `ui_layer` 1 produces nodes.
    out.nodes.fill(std::nullopt);
    if (ls.ui_layer != 1) return;
    out.nodes[0] = overlay_node(ls, screen, previous);
    out.nodes[1] = region_node(ls, screen, previous);
}

}  // namespace zolvak::game
