#pragma once
// The per-frame screen record of the picture unit, held in the Bus
// (`screen`). Frame setup rewrites it at line 0 of every frame; every later
// stage of the frame (renderers, compositor, side planes, the play session)
// reads it. `ScreenState{}` is the state of a new machine.
//
// Emulation thread only; the margin-row workers read it while the
// emulation thread waits. A leaf value header: it depends on common only,
// so presentation can read the record without linking the machine.
#include <algorithm>
#include <array>
#include <optional>
#include <vector>

#include "common/types.hpp"
#include "ppu/geometry.hpp"
#include "ppu/side_pixel.hpp"

namespace zolvak::ppu {

// The stretch of BG2/BG3 into the widened view (the zoom camera).
struct SkyLayer {
    float scale = 1.0f;     // source-to-widened factor
    float x_offset = 0.0f;  // widened columns
    float y_offset = 0.0f;  // widened rows
    s32 wide_y = 0;
    s32 inset = 0;      // 0 ... 120 columns
    bool side = false;  // placed on the right
};

// Text-box settings chosen by the player (overlay menu).
struct DialogueStyle {
    float scale = 1.0f;   // zoom of the interface panels
    float length = 1.0f;  // horizontal stretch of a text box, 1.0-2.0
    float offset_x = 0.0f;
    float offset_y = 0.0f;
};

// Kinds of the second pass's region.
enum RegionKind : u8 {
    kRegionNone = 0,
    kRegionStatusBox = 1,
    kRegionMenu = 2,
    kRegionWindow0Panel = 3,
    kRegionSceneWindow = 4,  // the first pass's region
};

// An interface region lifted out of the picture.
struct UiRegion {
    Plane plane;
    s32 present = 0;
    Rect rect{};
    u8 kind = kRegionNone;

    // Present with a non-zero kind.
    bool active() const { return present != 0 && kind != kRegionNone; }
};

// One interface pass of the side-plane renderer.
struct UiPass {
    Plane side_plane;
    // Interface layer of the widened frame, laid out like it
    // (`Margins::width()` x `Margins::height()`).
    std::vector<u16> row;
    UiRegion region;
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

// Nanosecond accumulators of the picture unit's timing probe.
struct LineTiming {
    enum Slot : u8 { kSidePlanes = 0, kLineDriver = 1, kFrameSetup = 2, kMarginRows = 3 };
    std::array<u64, 4> ns{};
    u32 count = 0;
    u8 enabled = 0;
};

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

// The mouse layer and the play session know several members by other
// names; they are these:
//   second `UiRegion` (present bit 0, rectangle, kind 3 = overlay panel)
//                                 -> `second_pass.region`
//   action-info flag              -> `status_layout`: the unit status box
//                                    over the battle map
//   panel flag, panel rectangle and its valid flag
//                                 -> `panel` (present = both flags)
//   scene word                    -> `scene_window`'s present word
//   list-scroll flag, `keep_ui_plane`
//                                 -> `hold_restore`: frame setup derives it
//                                    at line 0 from the mouse layer's
//                                    pending actions, its PC hooks set it
//                                    during the frame, and line 159 then
//                                    keeps the previous interface plane
//   `world_menu_phase`            -> `world_blink`
//   `ScreenState::name_entry`     -> `world_menu`: the menu layer, whose
//                                    screens include the name entry
//   `ScreenState::dialogue_shown` -> `dialogue_placed`
//   `ScreenState::region2_unscaled`, `ScreenState::panel_flags`
//                                 -> derived from `window_shown`,
//                                    `battle_layout`, `command_menu`,
//                                    `menu_only` and `shop_list` (below)
// The cursor-keep flag and the centre-panel flag with its 64-bit companion
// have no member here yet.
struct ScreenState {
    std::array<WindowHint, 3> window_hints{};
    std::optional<u64> panel_bg;  // the BG holding the battle box
    std::optional<RowSpan> sprite_rows;
    std::vector<u16> curved_cache;  // 0xFFFF = not computed
    Plane base_side_plane;
    Plane held_copy;
    UiPass first_pass;
    Plane panel_plane;
    UiPass second_pass;
    UiPass third_pass;
    Plane overlay_plane;
    LineTiming line_timing{};
    DialogueEdge dialogue_edge{};
    std::optional<SkyLayer> sky;  // absent: BG2/BG3 are not stretched
    DialogueStyle dialogue_style{};
    u64 curved_hash = 0;
    u64 side_shift = 0;
    u64 split_shift = 0;
    std::optional<Rect> band;
    std::optional<Rect> frame_box;
    std::optional<Rect> right_panel;
    std::optional<Rect> scene_window;  // exact rectangle of the class-2 scene window
    std::optional<Rect> panel;
    std::optional<Rect> menu;
    std::optional<Rect> status_slot;
    std::optional<Rect> overlay_rect;
    StatusKey status_key{};
    std::array<float, 3> view{};  // zoom, stage width, stage height (play session)
    std::array<u16, 3> curved_colours{};

    // Flags, one byte each.
    u8 bg23_shortcut = 0;
    u8 ui_layer = 0;
    u8 full_screen_picture = 0;
    u8 triple_bg_screen = 0;
    u8 curved_screen = 0;
    u8 obj_capture = 0;
    std::array<u8, 2> side_capture{};  // draw region sprites; draw status tiles only
    u8 status_layout = 0;
    u8 world_menu = 0;
    u8 window_sprites = 0;
    u8 status_sprites = 0;
    u8 menu_kind = 0;
    u8 window_shown = 0;
    u8 shop_list = 0;
    u8 hold_off = 0;
    u8 hold_restore = 0;
    u8 menu_only = 0;
    u8 battle_layout = 0;
    u8 panel_right = 0;
    u8 command_menu = 0;
    u8 obj_capture_panel = 0;
    u8 split_scroll = 0;
    u8 split_layer = 0;
    u8 status_right = 0;
    u8 dialogue_placed = 0;
    u8 stage_size_set = 0;
    u8 ui_pass_active = 0;
    u8 world_blink = 0;
    // Set by the frame setup of a picture that is not the game once it has
    // found `overlay_plane` empty; cleared when the game is recognised.
    // Whoever else writes the plane clears it too.
    u8 overlay_kept_empty = 0;

    // Picture-unit state outside the screen analysis: set while the margin
    // rows of a frame are drawn (lines outside 0-159 go to row line + margin rows).
    u8 rows_shifted = 0;

    // Rows 0-159 of both frames that hold one colour all across, as the
    // last fill of a line left them: `kRowFilled` with the colour, or 0 for
    // a row that holds anything else, all laid out `filled_width` wide in
    // the widened frame. A fill with the colour a row holds leaves it
    // alone; whoever writes a row otherwise forgets it here.
    static constexpr u32 kRowFilled = 1u << 16;
    std::array<u32, 160> filled_rows{};
    u64 filled_width = 0;
    // For a writer that moves or overwrites the rows wholesale.
    void forget_filled_rows() { filled_rows.fill(0); }

    // The second region is a battle window the game drew at its own size:
    // its panel is never stretched by the text-box length.
    bool region2_unscaled() const { return window_shown != 0; }
    // The game's text box is shown without a command menu or panel.
    bool dialogue_shown() const { return dialogue_placed != 0; }
    // The three battle screens whose overlay panels show the game's own
    // tiles at their native places (a click maps texel for texel): the
    // battle box, the command menu (it sits on the first panel and takes
    // clicks without the game's menu window), and a menu or the shop's
    // list shown alone.
    std::array<bool, 3> panel_flags() const {
        return {battle_layout != 0, command_menu != 0, menu_only != 0 || shop_list != 0};
    }

    // The writes from outside the picture unit, by name.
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
    // switch-driven `ui_layer` and the player's `dialogue_style`.
    void reset_for_load() {
        const u8 keep_ui_layer = ui_layer;
        const DialogueStyle keep_style = dialogue_style;
        *this = ScreenState{};
        ui_layer = keep_ui_layer;
        dialogue_style = keep_style;
    }
};

}  // namespace zolvak::ppu
