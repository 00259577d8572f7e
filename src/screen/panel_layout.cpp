/*
 * Places a scene node's 480 x 160 interface plane in the window. panel_layout picks a scale from
 * the node's anchor and bounds, judged on bounds widened for long text, and caps it for the small
 * status boxes. It multiplies that scale, kept within 0.5..2, by the stage letterbox factor. It
 * then positions the plane by anchor kind with rounded coordinates and adds the status boxes' edge
 * margin.
 */
#include "screen/panel_layout.hpp"

#include <algorithm>
#include <cmath>

namespace zolvak::screen {
namespace {

using game::AnchorKind;
using game::UiRole;

constexpr float kPlaneW = 480.0f;
constexpr float kPlaneH = 160.0f;

bool small_status_role(UiRole role) {
    return role == UiRole::ActionInfo || role == UiRole::Stats || role == UiRole::Funds;
}

float round_away(float v) {
    return std::round(v);
}

}  // namespace

UiPlacement panel_layout(u32 window_w, u32 window_h, float stage_w,
                         const game::DialogueStyle& style, const game::Node& node) {
    // Bounds pass through s32 first, so an unsigned bound that wrapped below zero comes back
    // negative.
    const float x0 = static_cast<float>(static_cast<s32>(node.bounds[0]));
    const float y0 = static_cast<float>(static_cast<s32>(node.bounds[1]));
    const float x1 = static_cast<float>(static_cast<s32>(node.bounds[2]));
    const float y1 = static_cast<float>(static_cast<s32>(node.bounds[3]));
    const game::Anchor& anchor = node.anchor;

    // The fit test sees the box as wide as its longest text; the drawn
    // plane stays the same.
    std::array<float, 4> fit_bounds{x0, y0, x1, y1};
    if (node.length && std::isfinite(style.length) &&
        (anchor.kind == AnchorKind::Edge || anchor.kind == AnchorKind::Corner)) {
        // A dialogue box is measured as 120 columns wide whatever its bounds.
        const double width = node.role == UiRole::Dialogue ? 120.0 : static_cast<double>(x1 - x0);
        const s32 extra = length_extra(width, style.length);
        if (anchor.right) {
            // Plane columns span native -120..360, so the widened edge stays inside the plane.
            fit_bounds[0] = static_cast<float>(std::max<s64>(static_cast<s64>(x0) - extra, -120));
        } else {
            fit_bounds[2] = static_cast<float>(std::min<s64>(static_cast<s64>(x1) + extra, 360));
        }
    }
    float s = game::fit_anchored_scale(anchor, fit_bounds, style.scale, stage_w);
    if (small_status_role(node.role)) {
        float h = y1 - y0;
        // A height under 2 counts as 1, so the cap 148 / h stays finite; a 20-row box caps at 7.4.
        if (h < 2.0f) h = 1.0f;
        s = std::max(0.5f, std::min(s, 148.0f / h));
    }

    const StageLetterbox box = stage_letterbox(window_w, window_h, static_cast<u32>(stage_w));
    const float k = box.k, off_x = box.rect.x, off_y = box.rect.y;
    // Example: a fit scale of 3 at letterbox factor 4 is held to 2, giving 8 window pixels per
    // plane texel.
    const float big_k = std::min(2.0f, std::max(0.5f, s)) * k;
    UiPlacement out;
    out.clip = box.rect;
    out.rect.w = kPlaneW * big_k;
    out.rect.h = kPlaneH * big_k;
    const float centre_x = off_x + stage_w * k / 2;
    switch (anchor.kind) {
        case AnchorKind::Edge: {
            const bool dialogue = node.role == UiRole::Dialogue;
            const float ox = dialogue ? style.offset_x : 0.0f;
            const float oy = dialogue ? style.offset_y : 0.0f;
            // Left-anchored boxes put native column 0 at the stage's left edge; right-anchored
            // ones put native column 240 at its right edge.
            const float edge_x = anchor.right ? off_x + stage_w * k - 240.0f * big_k : off_x;
            // vertical 0 aligns the plane's top with the stage top. 160 aligns its bottom with the
            // stage bottom, since off_y + (k - big_k) * 160 + 160 * big_k = off_y + 160 * k.
            const float e = std::min(160.0f, std::max(0.0f, anchor.vertical));
            out.rect.x = round_away(edge_x - 120.0f * big_k + ox * k);
            out.rect.y = round_away(off_y + (k - big_k) * e + oy * k);
            break;
        }
        case AnchorKind::Corner: {
            const float edge_x = anchor.right ? off_x + stage_w * k : off_x;
            const float xe = anchor.right ? x1 : x0;
            const float ye = anchor.bottom ? y1 : y0;
            // The node's outer edge column xe, plus 120 to reach the plane column, lands on the
            // stage edge it is anchored to.
            out.rect.x = round_away(edge_x - big_k * (xe + 120.0f));
            out.rect.y = round_away(off_y + (anchor.bottom ? 160.0f * k : 0.0f) - big_k * ye);
            break;
        }
        case AnchorKind::Center:
            out.rect.x = round_away(centre_x - 240.0f * big_k);
            out.rect.y = round_away(off_y + (k - big_k) * 80.0f);
            break;
        case AnchorKind::Modal:
        case AnchorKind::PanelCenter:
            // The centre of the node's bounds lands on the stage centre, column and row 80.
            out.rect.x = round_away(centre_x - big_k * ((x0 + x1) / 2 + 120.0f));
            out.rect.y = round_away(off_y + 80.0f * k - big_k * (y0 + y1) / 2);
            break;
        case AnchorKind::TopCenter:
            out.rect.x = round_away(centre_x - big_k * ((x0 + x1) / 2 + 120.0f));
            out.rect.y = round_away(off_y + 6.0f * k - big_k * y0);
            break;
    }
    // The small status boxes keep a six-row margin from the edge they sit
    // on; added after rounding, so rect y need not be whole.
    if (small_status_role(node.role)) {
        // Only an edge anchor exactly at 160 counts as bottom; other vertical values get the top
        // margin.
        const bool at_bottom = (anchor.kind == AnchorKind::Corner && anchor.bottom) ||
                               (anchor.kind == AnchorKind::Edge && anchor.vertical == 160.0f);
        out.rect.y += at_bottom ? -6.0f * k : 6.0f * k;
    }
    return out;
}

}  // namespace zolvak::screen
