#pragma once
// The game's screen classes of the current frame, kept in the game's state
// (`GameState::screen`, reached through `screen_classes`). The game's frame
// setup rewrites them at line 0 of every frame; its picture rules, the
// mouse layer and the play session's presentation read them. What the
// console renderer itself reads is the bus's `ppu::LineState`.
//
// Emulation thread only; the margin-row workers read it while the
// emulation thread waits. A value header: it depends on common and the
// picture unit's leaf headers only, so presentation can read the record
// without linking the machine.
#include <algorithm>
#include <array>
#include <optional>
#include <vector>

#include "common/types.hpp"
#include "ppu/geometry.hpp"
#include "ppu/line_state.hpp"
#include "ppu/side_pixel.hpp"

namespace zolvak::game {

// Text-box settings chosen by the player (overlay menu).
struct DialogueStyle {
    float scale = 1.0f;   // zoom of the interface panels
    float length = 1.0f;  // horizontal stretch of a text box, 1.0-2.0
    float offset_x = 0.0f;
    float offset_y = 0.0f;
};

struct WindowHint {
    u64 found = 0;
    u64 offset = 0;  // EWRAM offset of the game window record found last frame
};

struct RowSpan {
    u64 top = 0;
    u64 bottom = 0;  // exclusive
};

// Grows `rows` to hold `more`; sets it when absent.
inline void take_in(std::optional<RowSpan>& rows, const RowSpan& more) {
    if (!rows) {
        rows = more;
        return;
    }
    rows->top = std::min(rows->top, more.top);
    rows->bottom = std::max(rows->bottom, more.bottom);
}

struct DialogueEdge {
    u8 state = 2;           // 2 = none
    float vertical = 0.0f;  // 0.0 top, 160.0 bottom
};

struct StatusKey {
    u16 valid = 0;
    std::array<u16, 5> values{};  // DISPCNT mode, BG0CNT-BG3CNT
    friend bool operator==(const StatusKey&, const StatusKey&) = default;
};

// Values of `world_blink`, the slide state of the world map's menu layer,
// kept from frame to frame while the layer is shown: 2 at rest (BG1HOFS at
// 0), then 3 while it slides (1 when it was never at rest).
inline constexpr u8 kWorldLayerAtRest = 2;
inline constexpr u8 kWorldLayerSliding = 3;

}  // namespace zolvak::game

namespace zolvak::game {

using ppu::Plane;
using ppu::Rect;
using ppu::UiPass;

// Where a rule reads the second interface region, the panel cut or the
// scene's window, it reads the console's `LineState::second_pass.region`,
// `LineState::cut_rect` (with its BG in `cut_bg`) and `scene_window` here.
// The cursor-keep flag and the centre-panel flag with its 64-bit companion
// have no member here yet.
struct ScreenClasses {
    std::array<WindowHint, 3> window_hints{};
    std::optional<RowSpan> sprite_rows;
    std::vector<u16> curved_cache;  // 0xFFFF = not computed
    ppu::Plane base_side_plane;
    ppu::Plane held_copy;
    ppu::UiPass first_pass;
    ppu::Plane panel_plane;
    ppu::UiPass third_pass;
    ppu::Plane overlay_plane;
    DialogueEdge dialogue_edge{};
    DialogueStyle dialogue_style{};
    u64 curved_hash = 0;
    u64 side_shift = 0;
    u64 split_shift = 0;
    std::optional<ppu::Rect> band;
    std::optional<ppu::Rect> frame_box;
    std::optional<ppu::Rect> right_panel;
    std::optional<ppu::Rect> scene_window;  // exact rectangle of the class-2 scene window
    std::optional<ppu::Rect> menu;
    std::optional<ppu::Rect> status_slot;
    std::optional<ppu::Rect> overlay_rect;
    StatusKey status_key{};
    std::array<float, 3> view{};  // zoom, stage width, stage height (play session)
    std::array<u16, 3> curved_colours{};

    // Flags, one byte each.
    u8 curved_screen = 0;
    std::array<u8, 2> side_capture{};  // draw region sprites; draw status tiles only
    u8 status_layout = 0;              // the unit status box over the battle map
    // The world map's menu layer is shown; its screens include the name entry.
    u8 world_menu = 0;
    u8 menu_kind = 0;
    // The second region is a battle window the game drew at its own size:
    // its panel is never stretched by the text-box length.
    u8 window_shown = 0;
    u8 shop_list = 0;
    u8 hold_off = 0;
    // Line 159 keeps the previous interface plane: the frame setup derives
    // it at line 0 from the mouse layer's pending actions, its PC hooks set
    // it during the frame.
    u8 hold_restore = 0;
    u8 menu_only = 0;
    u8 battle_layout = 0;
    u8 panel_right = 0;
    u8 command_menu = 0;
    u8 obj_capture_panel = 0;
    u8 split_scroll = 0;
    u8 split_layer = 0;
    u8 status_right = 0;
    u8 dialogue_placed = 0;  // the game's text box is shown without a command menu or panel
    u8 stage_size_set = 0;
    u8 world_blink = 0;  // the world map's menu layer slide (`kWorldLayerAtRest`)
    // Set by the frame setup of a picture that is not the game once it has
    // found `overlay_plane` empty; cleared when the game is recognised.
    // Whoever else writes the plane clears it too.
    u8 overlay_kept_empty = 0;

    // The three battle screens whose overlay panels show the game's own
    // tiles at their native places (a click maps texel for texel): the
    // battle box, the command menu (it sits on the first panel and takes
    // clicks without the game's menu window), and a menu or the shop's
    // list shown alone.
    std::array<bool, 3> panel_flags() const {
        return {battle_layout != 0, command_menu != 0, menu_only != 0 || shop_list != 0};
    }

    // The writes from outside the game's rules, by name.
    // The player's text-box size from the overlay menu (play session,
    // between frames).
    void set_dialogue_size(float scale, float length) {
        dialogue_style.scale = scale;
        dialogue_style.length = length;
    }
    // The play session's camera: the zoom factor and the visible part of
    // the stage (play session, every frame step).
    void set_zoom_view(float zoom, float width, float height) {
        view = {zoom, width, height};
        stage_size_set = 1;
    }
    // A game hook saw the shop's list scroll: this frame shows that list.
    void mark_shop_list() { shop_list = 1; }
    // A game hook asks line 159 to keep the previous interface plane.
    void hold_interface_plane() { hold_restore = 1; }

    // After a state load: everything back to the initial state except the
    // player's `dialogue_style`.
    void reset_for_load() {
        const DialogueStyle keep_style = dialogue_style;
        *this = ScreenClasses{};
        dialogue_style = keep_style;
    }
};

}  // namespace zolvak::game
