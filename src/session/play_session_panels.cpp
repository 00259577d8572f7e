// The frame's interface layers and overlay panels: after each emulated frame
// the battle HUD planes are placed and faded, the picture unit's interface
// regions are laid out into the four layers (one per overlay panel slot),
// the scene's nodes are recognised, and the panels fade and slide toward
// what the game shows now. The present path then draws the layers at their
// panels' places, and the pointer dispatch hit-tests them.
#include <algorithm>
#include <cstring>

#include "core/machine.hpp"
#include "game/qorv_finders.hpp"
#include "game/qorv_layers.hpp"
#include "game/qorv_scene.hpp"
#include "game/qorv_state.hpp"
#include "ppu/ppu.hpp"
#include "screen/pointer.hpp"
#include "screen/ui_scrollbar.hpp"
#include "session/game_controls.hpp"
#include "session/play_session.hpp"
#include "session/visual_trace.hpp"

namespace zolvak::session {

namespace {

using game::UiRole;
using game::qorv_dialogue::LayoutCache;
using ppu::Plane;
using ppu::Rect;
using ppu::UiRegion;

// The action info box of the status layout, lower left.
constexpr Rect kActionInfoRect{0, 48, 160, 160};
// A panel still looking for its game window searches every eighth frame.
constexpr u64 kWindowSearchPeriod = 8;
// The "A" action marker sprite: 256 colours, tile 0x240, priority 0 or 1,
// at the screen's left edge.
constexpr u16 kAttr0Colours256 = 0x2000;
constexpr u16 kAttr0ModeMask = 0x0300;
constexpr u16 kAttr0Disabled = 0x0200;
constexpr u16 kAttr1XMask = 0x01FF;
constexpr u16 kAttr2TileMask = 0x03FF;
constexpr u16 kActionTile = 0x240;
constexpr u32 kOamEntries = 128;
constexpr u32 kOamEntryBytes = 8;
// The world map's menu layer while it slides: 1 sliding in, 3 sliding out.
constexpr u8 kWorldMenuSlidingIn = 1;
constexpr u8 kWorldMenuSlidingOut = 3;

// A box whose panel hangs on the right grows to the left.
u8 grow_side(bool leftward) {
    return leftward ? game::qorv_dialogue::kGrowLeft : game::qorv_dialogue::kGrowRight;
}

bool right_half(const Rect& r) {
    return r.x0 + r.x1 >= 240;
}

bool bottom_half(const Rect& r) {
    return r.y0 + r.y1 >= 160;
}

Rect node_rect(const game::Node& node) {
    return {static_cast<s32>(node.bounds[0]), static_cast<s32>(node.bounds[1]),
            static_cast<s32>(node.bounds[2]), static_cast<s32>(node.bounds[3])};
}

game::Node region_node(u64 slot, const Rect& r, UiRole role, game::Anchor anchor, bool length) {
    auto hold = [](s32 v, s32 hi) { return static_cast<u32>(std::clamp(v, 0, hi)); };
    game::Node node;
    node.bounds = {hold(r.x0, 240), hold(r.y0, 160), hold(r.x1, 240), hold(r.y1, 160)};
    node.slot = slot;
    node.anchor = anchor;
    node.role = role;
    node.length = length;
    return node;
}

// Slot 0's region is drawn by the picture unit itself while the second
// region is the game's window-0 panel.
bool slot0_suppressed(const ppu::LineState& ls) {
    return ls.ui_layer != 0 && ls.second_pass.region.active() &&
           ls.second_pass.region.kind == ppu::kRegionWindow0Panel;
}

bool action_sprite(u16 a0, u16 a2) {
    return (a0 & kAttr0Colours256) != 0 && (a0 & kAttr0ModeMask) != kAttr0Disabled &&
           (a2 & kAttr2TileMask) == kActionTile && ((a2 >> 10) & 3) <= 1;
}

// The action marker is on screen at x 0. When the published host sprites
// hold the marker they decide (they carry its true position in the widened
// view); otherwise the console's own OAM does.
bool action_marker_shown(const core::Bus& bus) {
    if (const auto& hosts = game::qorv_state(bus).sprite_patch.host_list) {
        bool listed = false;
        for (const ppu::HostSprite& s : *hosts) {
            if (!action_sprite(s.attrs[0], s.attrs[2])) continue;
            if (s.x == 0) return true;
            listed = true;
        }
        if (listed) return false;
    }
    for (u32 i = 0; i < kOamEntries; ++i) {
        u16 a[3];
        std::memcpy(a, bus.oam.data() + i * kOamEntryBytes, sizeof a);
        if (action_sprite(a[0], a[2]) && (a[1] & kAttr1XMask) == 0) return true;
    }
    return false;
}

screen::PanelRequest request_of_grade(u8 grade) {
    switch (grade) {
        case 0:
            return screen::PanelRequest::Hide;
        case 1:
            return screen::PanelRequest::Show;
        default:
            return screen::PanelRequest::Close;
    }
}

}  // namespace

screen::PanelRequest panel_request(const core::Bus& bus, game::UiRole role,
                                   std::optional<u8> grade) {
    switch (role) {
        case UiRole::ActionInfo:
            return action_marker_shown(bus) ? request_of_grade(grade.value_or(1))
                                            : screen::PanelRequest::Hide;
        case UiRole::NameEntry:
            // The world map's menu follows its own slide, not a game window.
            return screen_classes(bus).world_blink == kWorldMenuSlidingIn
                       ? screen::PanelRequest::Hide
                   : screen_classes(bus).world_blink == kWorldMenuSlidingOut
                       ? screen::PanelRequest::Close
                       : screen::PanelRequest::Show;
        default:
            return request_of_grade(grade.value_or(1));
    }
}

void PanelSet::drop(std::size_t n) {
    layers[n].clear();
    layouts[n] = LayoutCache{};
}

void PanelSet::reset(std::chrono::steady_clock::time_point now) {
    motion = screen::UiMotion(now);
    hud_motion = screen::UiMotion(now);
    for (std::size_t n = 0; n < layers.size(); ++n) drop(n);
    scene = game::Scene{};
}

void PlaySession::reset_panels() {
    panels_.reset(clock_.now());
}

SecondLayerShape second_layer_shape(const ppu::LineState& ls, const ScreenClasses& st) {
    const UiRegion& second = ls.second_pass.region;
    const bool unscaled = st.window_shown != 0;
    const bool stretched = !unscaled && second.kind != ppu::kRegionWindow0Panel;
    return {unscaled || right_half(second.rect), stretched ? st.dialogue_style.length : 1.0f};
}

ThirdLayerShape third_layer_shape(const ppu::LineState& ls, const ScreenClasses& st) {
    return {bottom_half(st.third_pass.region.rect), &ls.second_pass.side_plane};
}

game::Anchor dialogue_anchor(const ScreenClasses& st) {
    const float vertical = bottom_half(st.first_pass.region.rect) ? 160.0f : 0.0f;
    return {game::AnchorKind::Edge, st.panel_right != 0, false, vertical};
}

void PlaySession::lay_out_layers() {
    const ScreenClasses& st = screen_classes(machine_->bus);
    const ppu::LineState& ls = machine_->bus.line;
    const bool ui = ls.ui_layer != 0;
    const float length = st.dialogue_style.length;
    static const Plane kNoPlane;

    // Layer 0: the overlay plane (text boxes, menus drawn on BG3). The
    // status layout's action info box stretches with the text length unless
    // an attack name is shown over it.
    if (ui && ls.sky && st.overlay_plane.size() == ppu::kPlaneTexels) {
        if (st.status_layout) {
            const float stretch = st.split_scroll ? 1.0f : length;
            game::qorv_dialogue::update_layout(panels_.layouts[0], st.overlay_plane,
                                               st.base_side_plane, grow_side(false), stretch,
                                               kActionInfoRect, panels_.layers[0]);
        } else {
            game::qorv_dialogue::update_layout(panels_.layouts[0], st.overlay_plane, kNoPlane,
                                               grow_side(true), 1.0f, std::nullopt,
                                               panels_.layers[0]);
        }
    } else {
        panels_.drop(0);
    }

    // Layer 1: the second region, pinned to where the scene puts its node.
    const UiRegion& second = ls.second_pass.region;
    if (ui && second.active()) {
        std::optional<Rect> rect = second.rect;
        game::Scene first_look;
        game::detect_scene(first_look, ls, st, game::PreviousRects{});
        if (const auto& node = first_look.nodes[1]) {
            rect = node_rect(*node);
        }
        const SecondLayerShape shape = second_layer_shape(ls, st);
        game::qorv_dialogue::update_layout(panels_.layouts[1], second.plane,
                                           ls.second_pass.side_plane, grow_side(shape.narrow),
                                           shape.stretch, rect, panels_.layers[1]);
    } else {
        panels_.drop(1);
    }

    game::detect_scene(panels_.scene, ls, st,
                       {panels_.layouts[0].bounds, panels_.layouts[1].bounds});

    // Layer 2: the status box moved to the third pass when a right-hand
    // panel took the second; it hangs in a right corner.
    const UiRegion& third = st.third_pass.region;
    if (ui && third.active()) {
        const ThirdLayerShape shape = third_layer_shape(ls, st);
        game::qorv_dialogue::update_layout(panels_.layouts[2], third.plane, *shape.reference,
                                           grow_side(shape.narrow), length, third.rect,
                                           panels_.layers[2]);
        game::Anchor corner{game::AnchorKind::Corner, true, shape.narrow, 0.0f};
        panels_.scene.nodes[2] = region_node(2, third.rect, UiRole::Stats, corner, true);
    } else {
        panels_.drop(2);
    }

    // Layer 3: a battle scene window lifted into the first pass, shown as a
    // text box on the upper or lower edge, on the side the game puts it.
    const UiRegion& first = st.first_pass.region;
    if (ui && first.active()) {
        game::qorv_dialogue::update_layout(panels_.layouts[3], first.plane, kNoPlane,
                                           grow_side(false), 1.0f, first.rect, panels_.layers[3]);
        panels_.scene.nodes[3] =
            region_node(3, first.rect, UiRole::Dialogue, dialogue_anchor(st), false);
    } else {
        panels_.drop(3);
    }
    if (bindings_.mouse_keyboard) draw_list_scrollbar();
}

void PlaySession::draw_list_scrollbar() {
    // The list scrollbar goes into the layer of the panel that shows the list.
    screen::PointerTargets& targets = controls_.pointer_targets(*machine_);
    const auto source = targets.list_scroll_source();
    const auto bar = source ? screen::list_scrollbar_geometry(*source) : std::nullopt;
    if (bar && source->panel < panels_.layers.size()) {
        screen::draw_scrollbar(*bar, panels_.layers[source->panel]);
        panels_.layouts[source->panel] = LayoutCache{};
    }
}

void PlaySession::move_panels(std::optional<u16> scene_key, double now) {
    const core::Bus& bus = machine_->bus;
    const ScreenClasses& st = screen_classes(bus);
    const bool slot0_off = slot0_suppressed(bus.line);
    std::array<screen::PanelInput, 4> inputs;
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        screen::PanelInput& in = inputs[i];
        in.node = panels_.scene.nodes[i];
        in.plane = panels_.layers[i];
        if (!in.node || (i == 0 && slot0_off)) continue;
        const game::Node& node = *in.node;
        const screen::PanelMotion& panel = panels_.motion.panel(i);

        std::optional<u8> grade;
        const bool wait =
            !panel.window_match && !panel.free() && bus.frame_count % kWindowSearchPeriod != 0;
        if (!wait) {
            const game::qorv_sprites::PanelRef ref{static_cast<u32>(node.role), node_rect(node)};
            const auto [offset, found] = game::qorv_sprites::find_panel_window(
                bus, ref, panel.window_match.has_value(), panel.window_match.value_or(0));
            if (found != game::qorv_sprites::kNoWindow) {
                grade = found;
                in.window_match = offset;
            }
        }

        in.request = panel_request(bus, node.role, grade);
    }
    panels_.motion.update(scene_key, controls_.panel_identity(*machine_), slot0_off,
                          st.dialogue_style.length, inputs, now);
}

void PlaySession::update_panels() {
    core::Bus& bus = machine_->bus;
    const MonoTime now = clock_.now();

    game::qorv_battle_hud::place_hud(bus, panels_.hud_placement);
    const auto surface = game::battle_surface(bus);
    const std::optional<u16> scene_key =
        surface ? std::optional<u16>(surface->scene) : std::nullopt;
    std::array<std::span<const ppu::SidePixel>, 4> hud_planes;
    for (std::size_t n = 0; n < hud_planes.size(); ++n)
        hud_planes[n] = panels_.hud_placement.planes[n];
    panels_.hud_motion.update_overlay(scene_key, slot0_suppressed(bus.line), hud_planes,
                                      panels_.hud_motion.seconds_at(now));

    lay_out_layers();
    move_panels(scene_key, panels_.motion.seconds_at(now));

    ui_refs_capture(ui_refs_, bus, panels_.scene);
    visual_trace_capture(bus, panels_.scene, pointer_pos_,
                         TraceView{view_rect_.x, view_rect_.y, view_rect_.w, view_rect_.h}, false);
}

std::span<const u16> PlaySession::roster_bar_frame(std::span<const u16> frame, u32 width) {
    if (!bindings_.mouse_keyboard) return frame;
    const auto roster = controls_.pointer_targets(*machine_).roster_scroll_state();
    if (!roster) return frame;
    // The roster list is drawn by the game into its tile maps, not onto an
    // overlay panel, so its bar goes into the picture: 4 columns wide,
    // 2 in from the list's right edge.
    const ppu::Rect& r = roster->rect;
    const auto bar =
        screen::scrollbar_on_track(std::max(r.x1 - 6, 0), std::min(r.x1 - 2, 240), r.y0 + 4,
                                   r.y1 - 4, roster->visible, roster->entries, roster->top);
    if (!bar) return frame;
    roster_frame_.assign(frame.begin(), frame.end());
    const s64 wide_x = static_cast<s64>(machine_->bus.margins().x);
    const s64 wide_y = static_cast<s64>(machine_->bus.margins().y);
    const auto paint = [&](const std::array<s32, 4>& rect, u32 word) {
        const u16 colour = static_cast<u16>(word & 0x7FFF);
        for (s32 y = std::max(rect[1], 0); y < std::min(rect[3], 160); ++y) {
            for (s32 x = rect[0]; x < rect[2]; ++x) {
                const s64 at = (y + wide_y) * static_cast<s64>(width) + x + wide_x;
                if (at >= 0 && static_cast<u64>(at) < roster_frame_.size()) {
                    roster_frame_[static_cast<std::size_t>(at)] = colour;
                }
            }
        }
    };
    paint(bar->track, screen::kScrollTrackTexel);
    paint(bar->thumb, screen::kScrollThumbTexel);
    return roster_frame_;
}

void PlaySession::fill_layer_sources(screen::PresentRequest& request, screen::PixelSize window) {
    const core::Bus& bus = machine_->bus;
    const ScreenClasses& st = screen_classes(bus);
    const MonoTime now = clock_.now();
    const u32 w = static_cast<u32>(bus.margins().width());
    const u32 h = static_cast<u32>(bus.margins().height());
    const std::size_t pixels = static_cast<std::size_t>(w) * h;
    // Layers read the world under them from the widened frame; without a
    // whole one there is nothing to draw them over.
    if (bus.wide_frame.size() < pixels) return;

    screen::PanelViewSource& source = request.panels;
    source.panels = &panels_.motion;
    source.now = panels_.motion.seconds_at(now);
    source.window = std::pair{window.width, window.height};
    source.stage_w = static_cast<float>(240 + 2 * base_wide_x_);
    source.style = st.dialogue_style;
    source.world = {bus.wide_picture().pixels, w, h};
    // A status box carries its own picture of the world under it.
    const ppu::UiPass& second = bus.line.second_pass;
    if (second.region.kind == ppu::kRegionStatusBox && second.row.size() >= pixels) {
        source.panel1_world = std::span<const u16>(second.row.data(), pixels);
    }
    source.lut = lut_.entries();
    source.view = {view_rect_.x, view_rect_.y, view_rect_.w, view_rect_.h};
    request.hud = &panels_.hud_motion;
    request.hud_now = panels_.hud_motion.seconds_at(now);
}

}  // namespace zolvak::session
