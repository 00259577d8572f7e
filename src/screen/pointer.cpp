/*
 * Routes mouse presses and releases during play to the game's targets. dispatch_pointer tests
 * screens in a fixed order: file screens, roster scrollbar, name entry, menu targets, dialogue
 * advance, yes/no box, roster scrollbar drag, roster list, facing picker, list scrollbar and
 * battle panels, and otherwise sends a click to the game picture. Window points reach native game
 * coordinates through the stage letterbox (pointer_to_stage, then native_of_stage) or through a
 * panel's placed plane (panel_layout, the panel's motion, texel_at, then native_of_texel or
 * ui_sprite_point). The caller's ScrollDrag carries a scrollbar grab from one call to the next.
 */
#include "screen/pointer.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include <fmt/format.h>

#include "common/bytes.hpp"
#include "screen/panel_layout.hpp"
#include "screen/present_path.hpp"

namespace zolvak::screen {
namespace {

using game::AnchorKind;
using game::UiRole;

// Native screen size; the stage adds 2 * wide_x columns and 2 * wide_y rows to it.
constexpr u32 kBaseW = 240;
constexpr u32 kBaseH = 160;

// Negative and not-a-number give 0; too large gives the largest.
u32 saturate_u32(float v) {
    // Written as !(v > 0) so NaN also takes the zero branch.
    if (!(v > 0.0f)) return 0;
    if (v >= 4294967296.0f) return std::numeric_limits<u32>::max();
    return static_cast<u32>(v);
}

float fit_scale(float w, float h, float vw, float vh) {
    const float by_height = h / vh;
    // The smaller ratio fits the view inside the window: 1280 x 720 over 240 x 160 gives min(5.33,
    // 4.5) = 4.5.
    return std::isnan(by_height) ? w / vw : std::min(w / vw, by_height);
}

bool roster_screen(const PointerContext& c) {
    return c.screen == GameScreen::Roster || c.screen == GameScreen::RosterList;
}

// A panel takes the pointer while it is showing or shown; a name-entry
// panel only once it stands still, so that typing is not aimed at a moving
// grid.
bool panel_accepts(const PanelMotion& panel) {
    if (panel.target && panel.target->role == UiRole::NameEntry) {
        return panel.state == PanelState::Shown;
    }
    return panel.state == PanelState::Showing || panel.state == PanelState::Shown;
}

bool file_screen(const PointerContext& c) {
    // The file screens are routed here only when release is 1.
    return c.release == 1 && (c.screen == GameScreen::SaveFile || c.screen == GameScreen::LoadFile);
}

std::pair<u32, u32> window_or_one(const PointerContext& c) {
    // With no known window size the layout runs on a 1 x 1 window instead of failing.
    return c.view.window.value_or(std::pair<u32, u32>{1, 1});
}

// The file screens take every event; the slot picker hit-tests the point.
bool file_screen_event(const PointerContext& c, PointerTargets& t, bool press, double x, double y) {
    // Off-stage points are dropped, but the event still counts as handled so no later handler sees
    // it.
    if (const auto p = pointer_to_stage(c.view, x, y)) {
        t.file_screen_pointer(c.screen == GameScreen::SaveFile, press,
                              native_of_stage(*p, c.view.wide_x, c.view.wide_y));
    }
    return true;
}

bool roster_with_scrollbar(const PointerContext& c) {
    return c.release == 1 && c.screen == GameScreen::RosterList && c.battle_mouse_active &&
           c.roster_scrollbar_shown;
}

std::optional<UiPlacement> overlay_rect(const PointerContext& c, std::size_t n) {
    if (!c.panels) return std::nullopt;
    const auto [w, h] = window_or_one(c);
    return overlay_panel_rect(*c.panels, c.now, w, h, c.stage_w, c.style, n);
}

bool name_entry_event(const PointerContext& c, PointerTargets& t, bool press, double x, double y) {
    if (!c.view.window || !c.panels) return false;
    // Name entry uses panel 0 and its node only, placed where its motion has it now; a point off
    // the plane returns false.
    if (!panel_accepts(c.panels->panel(0)) || !c.scene.nodes[0]) return false;
    const auto [w, h] = *c.view.window;
    const UiPlacement layout = panel_layout(w, h, c.stage_w, c.style, *c.scene.nodes[0]);
    const UiPlacement placed = c.panels->rect_now(0, layout, c.now);
    const auto i = placed.texel_at(static_cast<float>(x), static_cast<float>(y));
    if (!i) return false;
    return t.menu_click(native_of_texel(*i), press);
}

bool layer_texel_visible(std::span<const SidePixel> layer, std::size_t i) {
    // An index past the layer's end counts as not visible.
    return i < layer.size() && ppu::texel_visible(layer[i]);
}

// nullopt: go on to the game picture.
std::optional<bool> battle_panel_event(const PointerContext& c, PointerTargets& t, bool press,
                                       double x, double y) {
    const auto menu = t.find_menu_window();
    bool captured = false;
    std::size_t panel = 0;
    // With a window shown the event is captured outright. Panel 1 takes it only when the menu
    // window's position lies in the second region and the second panel flag is clear.
    if (c.window_shown) {
        captured = true;
        const bool inside = menu && c.region2.present && c.region2.rect.contains(menu->x, menu->y);
        panel = !c.panel_flags[1] && inside ? 1 : 0;
    } else {
        const PanelCapture capture = pointer_capture_test(c, c.scene, menu);
        captured = capture.captured;
        panel = capture.on_second_node ? 1 : 0;
    }
    // Uncaptured events, or ones with neither the second panel flag nor a menu window, go on to
    // the game picture.
    if (!captured || !(c.panel_flags[1] || menu)) return std::nullopt;
    if (!c.view.window) return std::nullopt;
    const auto placement = panel_hit_rect(c, panel);
    if (!placement) return std::nullopt;
    const auto i = placement->texel_at(static_cast<float>(x), static_cast<float>(y));
    // A point off the placed plane cancels the battle input and ends dispatch unhandled.
    if (!i) {
        t.battle_cancel();
        return false;
    }
    const auto& node = c.scene.nodes[panel];
    if (node) {
        s32 x0 = static_cast<s32>(node->bounds[0]), y0 = static_cast<s32>(node->bounds[1]);
        s32 x1 = static_cast<s32>(node->bounds[2]), y1 = static_cast<s32>(node->bounds[3]);
        // The same widening as panel_layout: the box grows by the length extra on the side away
        // from its anchor.
        if (node->length &&
            (node->anchor.kind == AnchorKind::Edge || node->anchor.kind == AnchorKind::Corner)) {
            const s32 e = length_extra(x1 - x0, c.style.length);
            if (node->anchor.right) {
                x0 -= e;
            } else {
                x1 += e;
            }
        }
        const bool listed = node->role == UiRole::ActionMenu || node->role == UiRole::Notice ||
                            node->role == UiRole::ServiceMenu ||
                            node->role == UiRole::ServiceContent;
        if (listed) {
            // Texel to native column and row; for listed roles a point outside the widened bounds
            // or on a transparent texel cancels.
            const auto col = static_cast<s32>(*i % ppu::kPlaneWidth) - 120;
            const auto row = static_cast<s32>(*i / ppu::kPlaneWidth);
            const bool inside = x0 <= col && col < x1 && y0 <= row && row < y1;
            if (!inside || !layer_texel_visible(c.layers[panel], *i)) {
                t.battle_cancel();
                return false;
            }
        }
    }
    NativePoint target;
    const bool flagged = c.panel_flags[0] || c.panel_flags[1] || c.panel_flags[2];
    // With any panel flag set or a region-two kind of 3 the texel maps straight to native;
    // otherwise ui_sprite_point shifts it by the length extra.
    if (flagged || c.region2.kind == 3) {
        target = native_of_texel(*i);
    } else if (node) {
        target = ui_sprite_point(*i, static_cast<s32>(node->bounds[0]),
                                 static_cast<s32>(node->bounds[2]), c.style.length);
    } else {
        t.battle_cancel();
        return false;
    }
    return t.battle_click(press, target);
}

}  // namespace

std::optional<StagePoint> pointer_to_stage(const PointerView& view, double x, double y) {
    if (!view.window) return std::nullopt;
    const float w = static_cast<float>(std::max(view.window->first, 1u));
    const float h = static_cast<float>(std::max(view.window->second, 1u));
    // With the menu open the stage is the window itself, in raw pixels.
    if (view.menu_open) {
        if (x < 0 || y < 0 || x >= w || y >= h) return std::nullopt;
        return StagePoint{static_cast<u32>(x), static_cast<u32>(y)};
    }
    const float vw = std::max(view.view.w, 1.0f), vh = std::max(view.view.h, 1.0f);
    const float k = fit_scale(w, h, vw, vh);
    // Example: a 1280 x 720 window over a 240 x 160 view at scale 4.5 leaves a 100-pixel margin
    // each side. Window x 100 is view column 0, and x 1180 is 240, just off the view.
    const float fx = (static_cast<float>(x) - (w - vw * k) / 2) / k;
    const float fy = (static_cast<float>(y) - (h - vh * k) / 2) / k;
    // The negated tests also turn NaN positions away.
    if (!(fx >= 0) || !(fy >= 0) || fx >= view.view.w || fy >= view.view.h) return std::nullopt;
    // Results clamp to the last stage column and row.
    return StagePoint{std::min(saturate_u32(view.view.x + fx), kBaseW - 1 + 2 * view.wide_x),
                      std::min(saturate_u32(view.view.y + fy), kBaseH - 1 + 2 * view.wide_y)};
}

NativePoint native_of_stage(StagePoint p, u32 wide_x, u32 wide_y) {
    // Stage column wide_x is native column 0; with wide_x 40, stage column 0 is native -40.
    return {static_cast<float>(p.column) - static_cast<float>(wide_x),
            static_cast<float>(p.row) - static_cast<float>(wide_y)};
}

NativePoint native_of_texel(std::size_t index) {
    // Plane column 120 is native column 0, so texel 0 is native (-120, 0).
    return {static_cast<float>(static_cast<s64>(index % ppu::kPlaneWidth) - 120),
            static_cast<float>(index / ppu::kPlaneWidth)};
}

std::optional<UiPlacement> panel_hit_gate(std::optional<UiPlacement> hit, const UiMotion& panels,
                                          std::size_t n) {
    // Passes the placement through only while panel n is showing or shown (only shown, for name
    // entry).
    if (!hit || !panel_accepts(panels.panel(n))) return std::nullopt;
    return hit;
}

NativePoint ui_sprite_point(std::size_t index, s32 left, s32 right, float length) {
    s32 shift = length_extra(static_cast<double>(right) - left, length);
    // Boxes centred left of native column 120 (left + right below 240) shift left instead of
    // right; e.g. bounds 0..100 take the negative extra.
    if (left + right < 240) shift = -shift;
    return {static_cast<float>(static_cast<s64>(index % ppu::kPlaneWidth) - 120 + shift),
            static_cast<float>(index / ppu::kPlaneWidth)};
}

bool dialogue_node_visible(const game::Scene& scene,
                           const std::array<std::span<const SidePixel>, 4>& layers) {
    for (std::size_t i = 0; i < scene.nodes.size(); ++i) {
        if (!scene.nodes[i] || scene.nodes[i]->role != UiRole::Dialogue) continue;
        // One visible texel in a dialogue node's layer is enough.
        if (std::any_of(layers[i].begin(), layers[i].end(), ppu::texel_visible)) return true;
    }
    return false;
}

DragAnswer drag_scrollbar(ScrollDrag& drag, const ScrollbarGeometry& bar, bool pressed, float u,
                          float v, float margin) {
    const auto f = [](s32 value) { return static_cast<float>(value); };
    // A new grab must start on the track, widened horizontally by margin; an active drag follows
    // the pointer anywhere.
    if (!drag.active) {
        const bool on_track = f(bar.track[0]) - margin <= u && u < f(bar.track[2]) + margin &&
                              f(bar.track[1]) <= v && v < f(bar.track[3]);
        if (!on_track) return {};
    }
    const s32 thumb_len = bar.thumb[3] - bar.thumb[1];
    if (!pressed) {
        // A release with no drag is handled but moves nothing.
        if (!drag.active) return {true, std::nullopt};
    } else {
        const bool on_thumb = f(bar.thumb[1]) <= v && v < f(bar.thumb[3]);
        // Grabbing the thumb keeps the offset within it; a press elsewhere on the track centres
        // the thumb on the pointer.
        drag.grab = on_thumb ? v - f(bar.thumb[1]) : f(thumb_len) / 2;
        drag.active = true;
    }
    // A thumb as long as the track leaves no range, and the row stays 0.
    const s32 range = (bar.track[3] - bar.track[1]) - thumb_len;
    u16 row = 0;
    // Example: track rows 10..110 with a 20-row thumb leave range 80. v 50 with grab 10 gives at =
    // (50 - 10 - 10) / 80 = 0.375, and max_scroll 8 gives row 3.
    if (range > 0) {
        const double at = std::clamp((v - drag.grab - f(bar.track[1])) / f(range), 0.0f, 1.0f);
        row = static_cast<u16>(std::clamp(nearest_s32(bar.max_scroll * at), 0, 65535));
    }
    return {true, row};
}

std::optional<ScrollbarGeometry> list_scrollbar_geometry(const ListScrollSource& source) {
    s32 y0 = source.rect.y0, y1 = source.rect.y1;
    // Panel 0 uses the list rect as given; panel 1 needs the menu window's top and row height.
    if (source.panel == 0) {
        return ScrollbarGeometry::compute(y0, source.rect.x1, y1, source.visible, source.entries,
                                          source.top);
    }
    if (!source.menu_window) return std::nullopt;
    const auto [top, row_height] = *source.menu_window;
    // Clips the track to the rows shown: top 40, row height 16 and 4 visible rows give y0 at least
    // 36 and y1 at most 100, so the track spans 40..96 at most.
    y0 = std::max(y0, top - 4);
    y1 = std::min(y1, top + source.visible * row_height - 4);
    return scrollbar_on_track(source.rect.x1 - 6, source.rect.x1 - 2, y0 + 4, y1 - 4,
                              source.visible, source.entries, source.top);
}

std::optional<FoundList> shop_list(std::span<const u8> ewram, u64 object) {
    // The state lies 10 bytes before the object and its flags 16 after;
    // an offset too near either end of EWRAM cannot hold a list.
    if (object < 10 || object > ewram.size() || ewram.size() - object <= 16) return std::nullopt;
    // Both low flag bits must be set for the object to hold a list.
    if ((ewram[object + 16] & 3) != 3) return std::nullopt;
    const u16 entries = load_le16(ewram, object - 8);
    const u16 top = load_le16(ewram, object - 6);
    const u8 visible = ewram[object - 10];
    // Out-of-range counts reject the object. Shown rows are capped at 4 and at the entry count, so
    // visible 6 over 3 entries gives 3.
    if (entries < 1 || entries > 256 || top >= entries || visible == 0) return std::nullopt;
    FoundList list;
    list.entries = entries;
    list.top = top;
    list.visible = std::min<u16>(std::min<u16>(visible, 4), entries);
    return list;
}

std::optional<ListScrollSource> list_scroll_source(const FoundList& list, const game::Scene& scene,
                                                   std::optional<std::pair<s32, s32>> menu_window,
                                                   bool shop_screen, SceneList scene_list,
                                                   std::optional<ppu::Rect> scene_window) {
    ListScrollSource source;
    // A list window selects panel 1, else panel 0; that node's bounds give the default rect.
    source.panel = list.list_window ? 1 : 0;
    const auto& node = scene.nodes[source.panel];
    if (!node) return std::nullopt;
    source.rect = {static_cast<s32>(node->bounds[0]), static_cast<s32>(node->bounds[1]),
                   static_cast<s32>(node->bounds[2]), static_cast<s32>(node->bounds[3])};
    if (shop_screen) {
        // Shop screens and scene lists replace the node's rect; a scene list without a window has
        // no source.
        source.rect = {8, 0, 216, 88};
    } else if (scene_list != SceneList::None) {
        if (!scene_window) return std::nullopt;
        source.rect = *scene_window;
        // FramedWide lists gain 8 columns, capped at native column 240.
        if (scene_list == SceneList::FramedWide) source.rect.x1 = std::min(source.rect.x1 + 8, 240);
    }
    source.visible = list.visible;
    source.entries = list.entries;
    source.top = list.top;
    source.menu_window = menu_window;
    return source;
}

std::optional<ScrollbarGeometry> roster_scrollbar_geometry(const RosterScroll& roster) {
    // The roster bar sits in the rect's last 8 columns, inset 4 rows top and bottom.
    return scrollbar_on_track(roster.rect.x1 - 8, roster.rect.x1, roster.rect.y0 + 4,
                              roster.rect.y1 - 4, roster.visible, roster.entries, roster.top);
}

PanelCapture pointer_capture_test(const PointerContext& screen, const game::Scene& scene,
                                  std::optional<MenuWindowPos> point) {
    const RegionView& second = screen.region2;
    // Checks run in this order: a window-0 panel region claims panel 1, then the menu point inside
    // node 1 or node 0, then a menu region, and last any panel flag captures panel 0.
    if (second.present && second.kind == ppu::kRegionWindow0Panel) return {true, true};
    if (point) {
        const auto holds = [&](std::size_t n) {
            if (!scene.nodes[n]) return false;
            const auto& b = scene.nodes[n]->bounds;
            const auto at = [](u32 v) { return static_cast<s64>(v); };
            return at(b[0]) <= point->x && point->x < at(b[2]) && at(b[1]) <= point->y &&
                   point->y < at(b[3]);
        };
        if (holds(1)) return {true, true};
        if (holds(0)) return {true, false};
    }
    // A menu region away from the menu window still holds the panel's list.
    if (second.present && second.kind == ppu::kRegionMenu) return {true, true};
    const auto& f = screen.panel_flags;
    return {f[0] || f[1] || f[2], false};
}

std::optional<UiPlacement> panel_hit_rect(const PointerContext& c, std::size_t n) {
    if (!c.panels || !c.scene.nodes[n]) return std::nullopt;
    const auto [w, h] = window_or_one(c);
    const UiPlacement layout = panel_layout(w, h, c.stage_w, c.style, *c.scene.nodes[n]);
    // Lays the node out, applies the panel's current motion, then gates on the panel's state.
    return panel_hit_gate(c.panels->panel(n).place(layout, c.now), *c.panels, n);
}

bool drag_list_scrollbar(const PointerContext& c, PointerTargets& t, ScrollDrag& drag, bool pressed,
                         double x, double y) {
    const auto source = c.mouse_keyboard ? t.list_scroll_source() : std::nullopt;
    const auto bar = source ? list_scrollbar_geometry(*source) : std::nullopt;
    // No list bar ends any drag in progress.
    if (!bar) {
        drag = ScrollDrag{};
        return false;
    }
    if (!c.view.window) return false;
    const auto placement = panel_hit_rect(c, source->panel);
    if (!placement) return false;
    // Window to plane coordinates: k is window pixels per texel, and u subtracts 120 to reach
    // native columns, the space the bar geometry is in.
    const float k = placement->rect.w / 480.0f;
    const float v = (static_cast<float>(y) - placement->rect.y) / k;
    const float u = (static_cast<float>(x) - placement->rect.x) / k - 120.0f;
    const DragAnswer answer = drag_scrollbar(drag, *bar, pressed, u, v, 2.0f);
    if (!answer.handled) return false;
    // The list gets the first chance to scroll; if it refuses, the shop list is tried.
    if (answer.row && !t.list_scroll_to(*answer.row)) t.shop_scroll_to(*answer.row);
    return true;
}

bool drag_roster_scrollbar(const PointerContext& c, PointerTargets& t, ScrollDrag& drag,
                           bool pressed, double x, double y) {
    if (!c.mouse_keyboard) return false;
    const auto roster = t.roster_scroll_state();
    // A roster whose entries all fit has no bar to drag.
    if (!roster || roster->visible == 0 || roster->visible >= roster->entries) return false;
    const auto bar = roster_scrollbar_geometry(*roster);
    if (!bar || !c.view.window) return false;
    const float w = static_cast<float>(std::max(c.view.window->first, 1u));
    const float h = static_cast<float>(std::max(c.view.window->second, 1u));
    const float vw = std::max(c.view.view.w, 1.0f), vh = std::max(c.view.view.h, 1.0f);
    const float s = fit_scale(w, h, vw, vh);
    // Unlike pointer_to_stage, this neither rejects nor clamps points off the view, so a drag
    // continues past the stage edge.
    const float px = (static_cast<float>(x) - (w - vw * s) / 2) / s + c.view.view.x -
                     static_cast<float>(c.view.wide_x);
    const float py = (static_cast<float>(y) - (h - vh * s) / 2) / s + c.view.view.y -
                     static_cast<float>(c.view.wide_y);
    const DragAnswer answer = drag_scrollbar(drag, *bar, pressed, px, py, 0.0f);
    if (!answer.handled) return false;
    if (answer.row) t.roster_scroll_to(*answer.row);
    return true;
}

bool game_interface_shown(const PointerContext& c, PointerTargets& t) {
    // Menu targets or a menu window count as shown at once.
    if (t.has_menu_targets() || t.find_menu_window()) return true;
    const bool panel_sign = c.panel_flags[0] || c.panel_flags[1] || c.panel_flags[2] ||
                            c.window_shown || c.region2.kind == 3;
    // A non-zero region-one kind or no panel sign leaves the answer to the roster screen and text
    // panel tests.
    if ((c.region1.present && c.region1.kind != 0) || !panel_sign) {
        return t.is_roster_screen() || t.has_text_panel();
    }
    return true;
}

namespace {

// A roster screen with a scrollbar: the bar drags, anything else picks a
// unit.
bool roster_scrollbar_event(const PointerContext& c, PointerTargets& t, ScrollDrag& drag,
                            bool press, double x, double y) {
    if (drag_roster_scrollbar(c, t, drag, press, x, y)) return true;
    const auto p = pointer_to_stage(c.view, x, y);
    if (!p) return false;
    const NativePoint n = native_of_stage(*p, c.view.wide_x, c.view.wide_y);
    const bool accepted = t.roster_click(press, n);
    // Presses are logged to stderr with the native point and whether the roster took them.
    if (press) {
        std::fputs(
            fmt::format("QORV_PARTY_CLICK native=({:.1f},{:.1f}) accepted={}\n", n.x, n.y, accepted)
                .c_str(),
            stderr);
    }
    return accepted;
}

// Whether a press may advance the dialogue: always in a region-one box,
// otherwise only when no roster or menu window claims the pointer (a shown
// dialogue still takes it while its panel is visible).
bool dialogue_takes_press(const PointerContext& c, PointerTargets& t) {
    if (c.region1.present && c.region1.kind != 0) return true;
    const bool busy = (c.battle_mouse_active && c.release == 1 && roster_screen(c)) ||
                      t.find_menu_window().has_value();
    // A placed dialogue wins over a busy roster or menu only while one of the dialogue nodes'
    // layers shows a texel.
    if (c.dialogue_placed) return dialogue_node_visible(c.scene, c.layers) || !busy;
    return !busy;
}

// The yes/no box takes every event: a hit on its panel (or, with no panel,
// on the stage) chooses, anything else is swallowed.
bool yes_no_event(const PointerContext& c, PointerTargets& t, bool press, double x, double y) {
    // pick_node reports whether a panel holds the box and which one.
    const auto [picked, n] = c.scene.pick_node();
    std::optional<NativePoint> point;
    if (picked) {
        if (!c.view.window || !c.panels) return true;
        const auto placement = panel_hit_gate(overlay_rect(c, n), *c.panels, n);
        if (!placement) return true;
        const auto i = placement->texel_at(static_cast<float>(x), static_cast<float>(y));
        if (!i) return true;
        point = native_of_texel(*i);
    } else {
        const auto p = pointer_to_stage(c.view, x, y);
        if (!p) return true;
        point = native_of_stage(*p, c.view.wide_x, c.view.wide_y);
    }
    const auto k = t.yes_no_hit(*point);
    // A point on neither choice is swallowed as handled.
    if (!k) return true;
    return t.yes_no_choose(*k, press);
}

}  // namespace

bool dispatch_pointer(const PointerContext& c, PointerTargets& t, ScrollDrag& drag, bool press,
                      double x, double y) {
    // Presses are traced before the mouse-and-keyboard check, so they are recorded even when the
    // rest is ignored.
    if (press) t.trace_press(x, y);
    if (!c.mouse_keyboard) return false;
    // Each test below either settles the event, sometimes as unhandled, or passes it on; the order
    // decides which screen wins when several apply.
    if (file_screen(c)) return file_screen_event(c, t, press, x, y);

    if (roster_with_scrollbar(c)) return roster_scrollbar_event(c, t, drag, press, x, y);

    if (c.name_entry) return name_entry_event(c, t, press, x, y);

    if (t.has_menu_targets()) {
        const auto p = pointer_to_stage(c.view, x, y);
        if (!p) return false;
        return t.menu_click(native_of_stage(*p, c.view.wide_x, c.view.wide_y), press);
    }

    // A press advances the dialogue only when the point is on the stage and the advance succeeds;
    // the pending menu press is then dropped.
    if (press && dialogue_takes_press(c, t) && pointer_to_stage(c.view, x, y) &&
        t.advance_dialogue()) {
        t.drop_menu_press();
        return true;
    }

    if (t.has_yes_no_box()) return yes_no_event(c, t, press, x, y);

    if (drag_roster_scrollbar(c, t, drag, press, x, y)) return true;

    if (t.has_roster_list()) {
        const auto p = pointer_to_stage(c.view, x, y);
        if (!p) return false;
        return t.roster_click(press, native_of_stage(*p, c.view.wide_x, c.view.wide_y));
    }

    if (t.has_facing_picker()) {
        // Any press on the facing picker acts as the A button; releases are just consumed.
        if (press) t.press_a();
        return true;
    }

    if (drag_list_scrollbar(c, t, drag, press, x, y)) return true;

    if (const auto taken = battle_panel_event(c, t, press, x, y)) return *taken;

    const auto p = pointer_to_stage(c.view, x, y);
    // Off the stage, pending menu and battle input are cancelled.
    if (!p) {
        t.drop_menu_press();
        t.battle_cancel();
        return false;
    }
    const NativePoint n = native_of_stage(*p, c.view.wide_x, c.view.wide_y);
    // The game picture gets a menu click when menu targets exist, otherwise a battle click.
    if (t.has_menu_targets()) return t.menu_click(n, press);
    return t.battle_click(press, n);
}

}  // namespace zolvak::screen
