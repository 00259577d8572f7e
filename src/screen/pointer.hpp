#pragma once
// Where a pointer event goes. In mouse-and-keyboard mode every pointer move
// and left press over the game is offered, in a fixed order, to the slot
// picker on the file screens, the roster's list and scrollbar, the name
// entry panel, the game's menu screens, its dialogue window and confirm
// box, the facing picker, the list scrollbars, the battle panels shown as
// overlay panels, and finally the game picture itself.
//
// This file holds that order and the coordinate maths; what each target
// does with the event is asked through `PointerTargets`, whose every answer
// defaults to "nothing here". The play session fills a `PointerContext`
// from its state and implements the targets. Main thread, inside window
// event handling.
#include <array>
#include <optional>
#include <span>
#include <utility>

#include "common/types.hpp"
#include "game/qorv_screen_classes.hpp"
#include "game/scene.hpp"
#include "ppu/geometry.hpp"
#include "screen/screen_grid.hpp"
#include "screen/ui_layer.hpp"
#include "screen/ui_motion.hpp"
#include "screen/ui_scrollbar.hpp"

namespace zolvak::screen {

struct StagePoint {
    u32 column = 0, row = 0;
    bool operator==(const StagePoint&) const = default;
};

struct NativePoint {
    float x = 0, y = 0;
    bool operator==(const NativePoint&) const = default;
};

// How window pixels reach the stage.
struct PointerView {
    std::optional<std::pair<u32, u32>> window;  // inner size; none before the window exists
    bool menu_open = false;
    ViewRect view;  // the visible part of the widened frame
    u32 wide_x = 0, wide_y = 0;
};

// The stage pixel under window position (x, y) while the menu is closed
// (none on a letterbox bar), the window-canvas pixel while it is open.
std::optional<StagePoint> pointer_to_stage(const PointerView& view, double x, double y);

// A stage pixel in the game's own 240 x 160 coordinates.
NativePoint native_of_stage(StagePoint p, u32 wide_x, u32 wide_y);
// Texel i of a 480 x 160 interface plane in native coordinates.
NativePoint native_of_texel(std::size_t index);

// A hit passes only while its panel is showing or shown (a name-entry
// panel only once shown).
std::optional<UiPlacement> panel_hit_gate(std::optional<UiPlacement> hit, const UiMotion& panels,
                                          std::size_t n);

// The game-side position of texel `index` of a panel node spanning columns
// left..right whose text bubble is stretched by `length`.
NativePoint ui_sprite_point(std::size_t index, s32 left, s32 right, float length);

// Some dialogue node of the scene has a layer texel that is not fully
// transparent.
bool dialogue_node_visible(const game::Scene& scene,
                           const std::array<std::span<const SidePixel>, 4>& layers);

// The scrollbar drag in progress.
struct ScrollDrag {
    bool active = false;
    float grab = 0;  // rows from the thumb's top to where it was grabbed
};

// A pointer at (u, v) in the bar's coordinates: a press on the track grabs
// the thumb (at the pointer when on it, else at its middle), a move while
// grabbed drags it. Nothing when no drag is active and the pointer is off
// the track (widened by `margin` columns each side); otherwise handled,
// with the top row to scroll to unless it was a mere hover.
struct DragAnswer {
    bool handled = false;
    std::optional<u16> row;
};
DragAnswer drag_scrollbar(ScrollDrag& drag, const ScrollbarGeometry& bar, bool pressed, float u,
                          float v, float margin);

// A list shown in an overlay panel, as the game's list finders report it.
struct ListScrollSource {
    std::size_t panel = 0;  // 1 for the game's list window, else 0
    ppu::Rect rect;         // the panel node's bounds or the screen's own window
    u16 visible = 0, entries = 0, top = 0;
    // Panel 1 only: the open menu window's top row and row height.
    std::optional<std::pair<s32, s32>> menu_window;
};

std::optional<ScrollbarGeometry> list_scrollbar_geometry(const ListScrollSource& source);

// A list the game's list finders or the shop found.
struct FoundList {
    bool list_window = false;  // found by the list-window finder (shown on panel 1)
    u16 visible = 0, entries = 0, top = 0;
};

// The shop's list object at EWRAM offset `object`: its state bytes sit
// before it and its flags after; nothing when they are not a scrollable
// list or lie outside EWRAM.
std::optional<FoundList> shop_list(std::span<const u8> ewram, u64 object);

// Whether the battle scene frames its list in the scene's own window, as
// the session's game door answers it: no, yes, or yes with a window whose
// bar stands up to 8 columns further right.
enum class SceneList : u8 { None, Framed, FramedWide };

// Where a found list's bar goes: the panel node's bounds, or the screen's
// own window on the shop screen (`shop_screen`) and in the scene windows
// of the scenes that frame their lists (`scene_list`). `menu_window` is
// the open menu window's top row and row height.
std::optional<ListScrollSource> list_scroll_source(const FoundList& list, const game::Scene& scene,
                                                   std::optional<std::pair<s32, s32>> menu_window,
                                                   bool shop_screen, SceneList scene_list,
                                                   std::optional<ppu::Rect> scene_window);

// The roster list's scroll state (native pixels).
struct RosterScroll {
    ppu::Rect rect;
    u16 entries = 0, visible = 0, top = 0;
};

std::optional<ScrollbarGeometry> roster_scrollbar_geometry(const RosterScroll& roster);

struct MenuWindowPos {
    s32 x = 0, y = 0;
};

// The answers of the game-side targets. Every default is "nothing here".
class PointerTargets {
public:
    virtual ~PointerTargets() = default;

    virtual void trace_press(double /*x*/, double /*y*/) {}

    // The slot picker on the game's file screens takes every event there: a
    // point of the game picture (a point on a letterbox bar reaches no one)
    // goes to it, with whether the screen is the save screen. Where its cards,
    // buttons and arrows lie is the picker's own.
    virtual void file_screen_pointer(bool /*save*/, bool /*press*/, NativePoint) {}

    // Mouse layer of the game's screens.
    virtual bool roster_click(bool /*press*/, NativePoint) { return false; }
    virtual std::optional<RosterScroll> roster_scroll_state() { return {}; }
    virtual void roster_scroll_to(u16 /*row*/) {}
    virtual bool has_menu_targets() { return false; }
    virtual bool menu_click(NativePoint, bool /*press*/) { return false; }
    virtual void drop_menu_press() {}
    virtual std::optional<MenuWindowPos> find_menu_window() { return {}; }
    virtual bool advance_dialogue() { return false; }
    virtual bool has_yes_no_box() { return false; }
    virtual std::optional<u8> yes_no_hit(NativePoint) { return {}; }
    virtual bool yes_no_choose(u8 /*option*/, bool /*press*/) { return false; }
    virtual bool has_roster_list() { return false; }
    virtual bool has_facing_picker() { return false; }
    // Queues one press of A for the game (dropping what the mouse layers
    // had pending).
    virtual void press_a() {}
    // The screen probes that tell a game menu from the bare game picture:
    // a roster screen, a framed text panel in the tile map.
    virtual bool is_roster_screen() { return false; }
    virtual bool has_text_panel() { return false; }
    virtual std::optional<ListScrollSource> list_scroll_source() { return {}; }
    virtual bool list_scroll_to(u16 /*row*/) { return false; }
    virtual void shop_scroll_to(u16 /*row*/) {}
    virtual void battle_cancel() {}
    virtual bool battle_click(bool /*press*/, NativePoint) { return false; }
};

struct RegionView {
    bool present = false;
    ppu::Rect rect;
    u8 kind = 0;
};

// Which of the game's screens runs, as the session's game door answers it:
// the game's save and load file screens, the roster list screen whose list
// has a scrollbar, the other roster screens, or any other screen.
enum class GameScreen : u8 { Other, SaveFile, LoadFile, Roster, RosterList };

// The session state the dispatch reads.
struct PointerContext {
    bool mouse_keyboard = false;
    PointerView view;
    float stage_w = 240;  // 240 + 2 * the aspect's added columns
    game::DialogueStyle style;
    u8 release = 0;  // 1: the Europe release
    GameScreen screen = GameScreen::Other;
    // The game shows the roster list's scrollbar.
    bool roster_scrollbar_shown = false;
    bool battle_mouse_active = false;
    bool name_entry = false;
    bool dialogue_placed = false;
    bool window_shown = false;
    std::array<bool, 3> panel_flags{};
    RegionView region1, region2;
    game::Scene scene;
    std::array<std::span<const SidePixel>, 4> layers{};
    const UiMotion* panels = nullptr;
    double now = 0;  // seconds on the panels' clock
};

// Whether the battle panels capture a pointer event, and whether it goes to
// the second panel, read from the screen's regions and panel flags and the
// scene's first two nodes; `point` (native) is where the game's menu window
// stands, none when it has none.
struct PanelCapture {
    bool captured = false;
    bool on_second_node = false;
    bool operator==(const PanelCapture&) const = default;
};
PanelCapture pointer_capture_test(const PointerContext& screen, const game::Scene& scene,
                                  std::optional<MenuWindowPos> point);

// The placement of overlay panel n for hit tests: gated by its motion,
// placed by the layout rule from the scene's node n.
std::optional<UiPlacement> panel_hit_rect(const PointerContext& context, std::size_t n);

bool drag_list_scrollbar(const PointerContext& context, PointerTargets& targets, ScrollDrag& drag,
                         bool pressed, double x, double y);
bool drag_roster_scrollbar(const PointerContext& context, PointerTargets& targets, ScrollDrag& drag,
                           bool pressed, double x, double y);

// The game shows its own interface, where a stray A would act: a menu with
// targets or an open menu window; otherwise, unless an overlay panel sign
// says a panel is up, a roster screen or a framed text panel.
bool game_interface_shown(const PointerContext& context, PointerTargets& targets);

// One pointer event: true when some target took it.
bool dispatch_pointer(const PointerContext& context, PointerTargets& targets, ScrollDrag& drag,
                      bool press, double x, double y);

}  // namespace zolvak::screen
