/*
 * Drives the fade and slide of four overlay panel slots from what each emulated frame finds.
 * UiMotion::update or update_overlay first frees every slot when the scene value changes. It then
 * calls each slot's PanelMotion::step, which picks a target node and moves the Hidden, Showing,
 * Shown, Hiding cycle through swap_quick, follow and close. Opacity is never stored per frame: it
 * is recomputed from start_opacity and start_time at whatever instant is asked, so place,
 * placement and visible_rect can be queried at present time between steps. The placement shifts
 * the whole plane by the unseen fraction of the distance that carries the box just past its exit
 * edge.
 */
#include "screen/ui_motion.hpp"
#include "common/assert.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace zolvak::screen {
namespace {

using game::AnchorKind;
using game::Node;
using game::UiRole;

// Smoothstep on u clamped to 0..1, so a fade starts and ends flat; u = 0.5 gives 0.25 * 2 = 0.5, u
// = 0.25 gives 0.0625 * 2.5 = 0.15625.
double smooth(double u) {
    const double v = std::clamp(u, 0.0, 1.0);
    return v * v * (3 - 2 * v);
}

// Roles whose panels switch at once between cursor targets in swap_quick instead of fading out and
// in.
bool quick_role(UiRole role) {
    return role == UiRole::ActionInfo || role == UiRole::Stats;
}

// True when any texel differs from the empty texel; an empty plane or an all-empty one counts as
// showing nothing, and step passes this on as `shows`.
bool shows_something(std::span<const SidePixel> plane) {
    return std::any_of(plane.begin(), plane.end(),
                       [](const SidePixel& t) { return !(t == ppu::kEmptySidePixel); });
}

// Kinds other than Edge and Corner compare only the kind; the anchor's float field is never
// compared.
bool anchor_fields_agree(const game::Anchor& a, const game::Anchor& b) {
    if (a.kind != b.kind) return false;
    switch (a.kind) {
        case AnchorKind::Edge:
            return a.right == b.right && a.vertical == b.vertical;
        case AnchorKind::Corner:
            return a.right == b.right && a.bottom == b.bottom;
        default:
            return true;
    }
}

// Bounds carry signed values in u32 words; the difference is taken in 64 bits so widths near the
// s32 limits cannot overflow.
s64 width_of(const Node& n) {
    return static_cast<s64>(static_cast<s32>(n.bounds[2])) - static_cast<s32>(n.bounds[0]);
}

// A dialogue box that shrinks by 8 columns or more inside the old one with
// the same anchor is a new box the game is about to draw: fade the old one
// out instead of squeezing it.
bool shrinking_dialogue(const Node& node, const Node& target) {
    if (node.role != UiRole::Dialogue || target.role != UiRole::Dialogue) return false;
    if (!anchor_fields_agree(node.anchor, target.anchor)) return false;
    const auto s = [](u32 v) { return static_cast<s32>(v); };
    const bool inside =
        s(node.bounds[0]) >= s(target.bounds[0]) && s(node.bounds[1]) >= s(target.bounds[1]) &&
        s(node.bounds[2]) <= s(target.bounds[2]) && s(node.bounds[3]) <= s(target.bounds[3]);
    // For example, target columns 0..200 and node 10..100 inside it: 90 + 8 <= 200, so the old box
    // counts as shrinking.
    return inside && width_of(node) + 8 <= width_of(target);
}

// An empty plane equals only an empty held copy; otherwise sizes and bytes must both match.
bool same_content(const std::vector<SidePixel>& held, std::span<const SidePixel> plane) {
    return held.size() == plane.size() &&
           (plane.empty() || std::memcmp(held.data(), plane.data(), plane.size_bytes()) == 0);
}

struct HudSlot {
    std::array<u32, 4> bounds;
    game::Anchor anchor;
};

// Fixed bounds and anchors of HUD slots 0 to 3, indexed by slot; hud_node copies them.
const std::array<HudSlot, 4> kHudSlots{{
    {{0, 8, 240, 104}, {AnchorKind::TopCenter, false, false, 0.0f}},
    {{168, 72, 240, 160}, {AnchorKind::Corner, true, true, 0.0f}},
    {{64, 16, 176, 24}, {AnchorKind::TopCenter, false, false, 0.0f}},
    {{179, 128, 235, 144}, {AnchorKind::Corner, true, true, 0.0f}},
}};

}  // namespace

float PanelMotion::opacity(double now) const {
    switch (state) {
        case PanelState::Hidden:
            return 0.0f;
        case PanelState::Shown:
            return 1.0f;
        case PanelState::Showing:
            // For example, start_opacity 0.4 with half of kFadeSeconds elapsed: 0.4 + 0.6 * 0.5 =
            // 0.7; a time before start_time clamps to start_opacity.
            return static_cast<float>(
                start_opacity + (1.0 - start_opacity) * smooth((now - start_time) / kFadeSeconds));
        case PanelState::Hiding: {
            // A dialogue fades out over 0.22 seconds, any other role or no target over 0.15,
            // always from start_opacity down to 0.
            const double fade =
                target && target->role == UiRole::Dialogue ? kDialogueFadeOutSeconds : kFadeSeconds;
            return static_cast<float>(start_opacity * (1.0 - smooth((now - start_time) / fade)));
        }
    }
    // Reached only for a state value outside the four enumerators.
    return 0.0f;
}

bool PanelMotion::same_target(const Node& a, const Node& b) {
    return a.role == b.role && anchor_fields_agree(a.anchor, b.anchor) && a.bounds == b.bounds;
}

// Frees the slot completely, including the remembered cursor identity, so a later quick swap
// cannot compare against a stale one.
void PanelMotion::release() {
    target.reset();
    state = PanelState::Hidden;
    window_match.reset();
    content.clear();
    previous = PanelIdentity{};
}

// start_time, start_opacity and previous are left as they were; with state Hidden, follow restarts
// the fade from 0, so a new target fades in from nothing.
void PanelMotion::retarget(const Node& n) {
    target = n;
    state = PanelState::Hidden;
    content.clear();
    window_match.reset();
}

bool PanelMotion::swap_quick(const Node& node, std::span<const SidePixel> plane,
                             PanelRequest request, bool shows, double now) {
    // Moving the cursor between two units swaps the status box at once
    // rather than fading one out and the next in.
    if (target && quick_role(target->role) && request == PanelRequest::Show && !content.empty() &&
        shows) {
        const float o = opacity(now);
        // Live means at least partly on screen; a Hidden panel, or a Showing or Hiding one at
        // exactly 0, takes the normal path.
        const bool live = (state == PanelState::Showing && o > 0) || state == PanelState::Shown ||
                          (state == PanelState::Hiding && o > 0);
        const bool switched = previous.valid && current.valid && !(previous == current);
        // Swaps when a fade-out is under way, when the cursor moved to another game record, or
        // when the node differs; the new content appears at full opacity with no fade.
        if (live && (state == PanelState::Hiding || switched || !same_target(node, *target))) {
            target = node;
            state = PanelState::Shown;
            start_opacity = 1.0f;
            start_time = now;
            window_match.reset();
            content.assign(plane.begin(), plane.end());
            previous = current;
            return true;
        }
    }
    // Records the identity of every frame that shows content, so the next frame's switch test
    // compares against the last shown record.
    if (request == PanelRequest::Show && shows) previous = current;
    return false;
}

bool PanelMotion::follow(std::span<const SidePixel> plane, PanelRequest request, bool shows,
                         double now) {
    // A Hide fades out from the opacity reached; a panel already Hidden or Hiding is left alone.
    // Returning true keeps step from closing the slot.
    if (request == PanelRequest::Hide) {
        if (state == PanelState::Showing || state == PanelState::Shown) {
            start_opacity = opacity(now);
            start_time = now;
            state = PanelState::Hiding;
        }
        return true;
    }
    // Close, or Show with an empty plane, returns false so step closes the panel instead.
    if (request != PanelRequest::Show || !shows) return false;
    if (!same_content(content, plane)) content.assign(plane.begin(), plane.end());
    const float o = opacity(now);
    if (state == PanelState::Showing && o >= 1.0f) {
        state = PanelState::Shown;
    } else if (state == PanelState::Hidden || state == PanelState::Hiding) {
        // A reversal from Hiding resumes at the opacity reached; from Hidden the fade starts at 0.
        start_opacity = state == PanelState::Hidden ? 0.0f : o;
        start_time = now;
        state = PanelState::Showing;
    }
    return true;
}

// Needs a target: step only gets here once one is set.
void PanelMotion::close(double now) {
    // Attack-name panels vanish at once instead of fading.
    if (target->role == UiRole::AttackName) {
        release();
        return;
    }
    switch (state) {
        case PanelState::Showing:
            start_opacity = opacity(now);
            break;
        case PanelState::Shown:
            start_opacity = 1.0f;
            break;
        case PanelState::Hidden:
            start_opacity = 0.0f;
            break;
        // A running fade-out keeps its start, so repeated closes do not restart it.
        case PanelState::Hiding:
            break;
    }
    if (state != PanelState::Hiding) {
        start_time = now;
        state = PanelState::Hiding;
    }
    // A panel that was Hidden starts at 0 and is freed at once; a Shown one still reads 1 now and
    // stays until a later step finds it faded.
    if (opacity(now) > 0.0f) return;
    release();
}

void PanelMotion::step(const std::optional<Node>& node, std::span<const SidePixel> plane,
                       PanelRequest request, double now) {
    const bool shows = shows_something(plane);
    if (node && quick_role(node->role) && swap_quick(*node, plane, request, shows, now)) return;

    bool to_show_step = false;
    if (!node && !target) return;
    if (node && !target) {
        retarget(*node);
        to_show_step = true;
    } else {
        // Turning the Show into Close makes follow return false, so the old box fades out instead
        // of being squeezed into the new one.
        if (node && request == PanelRequest::Show && shrinking_dialogue(*node, *target)) {
            request = PanelRequest::Close;
        }
        // Text panels keep their target through frames without content and retarget only on a Show
        // that carries texels; other roles retarget whenever a node comes and close when none
        // does.
        const bool text_panel =
            target->role == UiRole::Dialogue || target->role == UiRole::NameEntry;
        bool update_target = false;
        if (text_panel) {
            update_target = node && request == PanelRequest::Show && shows;
            to_show_step = true;
        } else {
            update_target = node.has_value();
            to_show_step = node.has_value();
        }
        // update_target is only true when a node is present.
        if (update_target && !same_target(*node, *target)) retarget(*node);
    }
    if (to_show_step && node && follow(plane, request, shows, now)) return;
    close(now);
}

UiPlacement PanelMotion::place(const UiPlacement& stage, double now) const {
    if (!target) return stage;
    const Node& t = *target;
    const float c = opacity(now);
    // Window pixels per plane texel; a stage column maps to plane column 120 + column.
    const float mx = stage.rect.w / 480.0f, my = stage.rect.h / 160.0f;
    const auto s = [](u32 v) { return static_cast<float>(static_cast<s32>(v)); };
    float x0 = s(t.bounds[0]), y0 = s(t.bounds[1]), x1 = s(t.bounds[2]), y1 = s(t.bounds[3]);
    const bool edge_or_corner =
        t.anchor.kind == AnchorKind::Edge || t.anchor.kind == AnchorKind::Corner;
    // For example, a box 80 columns wide with factor 1.5 grows by 40 columns, on the left for a
    // right-anchored box and on the right otherwise; a dialogue grows by a fixed 120-column base
    // instead.
    if (t.length && edge_or_corner) {
        const float base = t.role == UiRole::Dialogue ? 120.0f : x1 - x0;
        const float e = base * (std::clamp(length_factor, 1.0f, 2.0f) - 1.0f);
        if (t.anchor.right) {
            x0 -= e;
        } else {
            x1 += e;
        }
    }

    const UiRect& clip = stage.clip;
    const UiRect& rect = stage.rect;
    // The offset that moves the box's right edge 8 pixels past the clip's left edge; with clip.x
    // 0, rect.x 0, mx 2 and x1 100 it is 0 - 440 - 8 = -448.
    const float out_left = clip.x - ((120.0f + x1) * mx + rect.x) - 8.0f;
    float distance = 0;
    bool horizontal = true;
    if (t.role == UiRole::ActionInfo || t.role == UiRole::NameEntry) {
        distance = out_left;
    } else if (edge_or_corner) {
        distance =
            t.anchor.right ? clip.x + clip.w - ((120.0f + x0) * mx + rect.x) + 8.0f : out_left;
    } else {
        horizontal = false;
        // A vertical slide leaves by the bottom when the box's centre row is at or below 80 (y0 +
        // y1 >= 160), except for Modal and TopCenter, which leave by the top.
        const bool bottom = t.anchor.kind != AnchorKind::Modal &&
                            t.anchor.kind != AnchorKind::TopCenter && y0 + y1 >= 160.0f;
        distance = bottom ? clip.y + clip.h - (y0 * my + rect.y) + 8.0f
                          : clip.y - (y1 * my + rect.y) - 8.0f;
    }

    UiPlacement out = stage;
    // At opacity 1 the shift is 0; at 0 it is the whole distance; with -448 at opacity 0.5 the
    // plane moves 224 pixels left.
    const float shift = (1.0f - c) * distance;
    if (horizontal) {
        out.rect.x += shift;
    } else {
        out.rect.y += shift;
    }
    // For these two roles the clip is also narrowed to the box's own window area inside the stage
    // clip, so the sliding plane shows nothing beside it; no overlap gives zero width or height.
    if (t.role == UiRole::ActionInfo || t.role == UiRole::ActionMenu) {
        const float px0 = (120.0f + x0) * mx + out.rect.x, py0 = y0 * my + out.rect.y;
        const float px1 = (120.0f + x1) * mx + out.rect.x, py1 = y1 * my + out.rect.y;
        const float ix0 = std::max(clip.x, px0), iy0 = std::max(clip.y, py0);
        const float ix1 = std::min(clip.x + clip.w, px1), iy1 = std::min(clip.y + clip.h, py1);
        out.clip = {ix0, iy0, std::max(ix1 - ix0, 0.0f), std::max(iy1 - iy0, 0.0f)};
    }
    return out;
}

double UiMotion::seconds_at(Clock::time_point instant) const {
    // Instants before the start read as 0, so elapsed times never go negative.
    if (instant < start_) return 0.0;
    return std::chrono::duration<double>(instant - start_).count();
}

void UiMotion::release_all() {
    for (auto& p : panels_) p.release();
}

void UiMotion::follow_scene(std::optional<u16> scene) {
    // Leaving battle frees the slots once; any change of scene value frees all four and remembers
    // the new value.
    if (!scene) {
        if (scene_key_) {
            release_all();
            scene_key_.reset();
        }
        return;
    }
    if (scene_key_ != scene) {
        release_all();
        scene_key_ = scene;
    }
}

void UiMotion::update(std::optional<u16> scene, const PanelIdentity& identity,
                      bool slot0_suppressed, float length_factor,
                      const std::array<PanelInput, 4>& inputs, double now) {
    follow_scene(scene);
    for (std::size_t i = 0; i < panels_.size(); ++i) {
        PanelMotion& p = panels_[i];
        // Identity is set on every slot, a suppressed slot 0 included.
        p.current = identity;
        if (i == 0 && slot0_suppressed) {
            p.release();
            continue;
        }
        const PanelInput& in = inputs[i];
        p.length_factor = length_factor;
        // Without a node the request is forced to Show; with no node, step then fades the slot
        // out.
        p.step(in.node, in.plane, in.node ? in.request : PanelRequest::Show, now);
        // Set after step because retarget and release clear window_match; no new match keeps the
        // previous one.
        if (in.window_match) p.window_match = in.window_match;
    }
}

Node UiMotion::hud_node(std::size_t slot) {
    ZOLVAK_ASSERT(slot < kHudSlots.size(), "HUD slot above 3");
    Node n;
    n.bounds = kHudSlots[slot].bounds;
    n.slot = slot;
    n.anchor = kHudSlots[slot].anchor;
    n.role = UiRole::ServiceMenu;
    // No length flag, so place never widens these boxes.
    n.length = false;
    return n;
}

void UiMotion::update_overlay(std::optional<u16> scene, bool suppressed,
                              const std::array<std::span<const SidePixel>, 4>& planes, double now) {
    follow_scene(scene);
    if (suppressed) {
        release_all();
        return;
    }
    for (std::size_t i = 0; i < panels_.size(); ++i) {
        std::optional<Node> node;
        // An empty plane gives no node, so step fades the slot out; a non-empty one always asks to
        // show.
        if (!planes[i].empty()) node = hud_node(i);
        panels_[i].step(node, planes[i], PanelRequest::Show, now);
    }
}

const PanelMotion& UiMotion::panel(std::size_t n) const {
    ZOLVAK_ASSERT(n < panels_.size(), "panel slot above 3");
    return panels_[n];
}

PanelMotion& UiMotion::panel(std::size_t n) {
    ZOLVAK_ASSERT(n < panels_.size(), "panel slot above 3");
    return panels_[n];
}

UiPlacement UiMotion::rect_now(std::size_t n, const UiPlacement& stage, double now) const {
    return panel(n).place(stage, now);
}

std::optional<Node> UiMotion::placement(std::size_t n, double now) const {
    const PanelMotion& p = panel(n);
    // Content and opacity above 0 are both required; a fading-out panel still reports its target.
    if (p.opacity(now) > 0.0f && !p.content.empty()) return p.target;
    return std::nullopt;
}

std::optional<UiPlacement> UiMotion::visible_rect(std::size_t n, const UiPlacement& stage,
                                                  double now) const {
    const PanelMotion& p = panel(n);
    if (p.opacity(now) <= 0.0f || p.content.empty() || !p.target) return std::nullopt;
    return p.place(stage, now);
}

}  // namespace zolvak::screen
