#pragma once
// The overlay menu's model: its pages and items, the values and option lists
// of the settings rows, navigation, and the input rules with the two layouts
// that hit-testing and drawing share.
//
// Contract:
// - The menu owns no settings. Operations that read or change a setting take
//   the session's `AvSettings` (and `InputBindings` for the binding rows) and
//   write its fields directly; they never save. What changed is reported as a
//   `MenuEvent` and the play session saves and applies it.
// - Coordinates are unsigned window pixels, origin top left; every
//   subtraction saturates at 0.
// - Main thread only; a plain record with no locks. No operation fails.
// - Drawing (`Menu::render`) is in draw.hpp and canvas.hpp.
#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/types.hpp"
#include "settings/av_settings.hpp"
#include "settings/input_bindings.hpp"

namespace zolvak::menu {

using settings::AvSettings;
using settings::GbaButton;
using settings::InputBindings;

enum class MenuPage : u8 {
    DeveloperTools = 0,
    Root = 1,
    QuitConfirm = 2,
    SwitchRom = 3,
    FastForward = 4,
    Audio = 5,
    Video = 6,
    TextBubbles = 7,
    Keyboard = 8,
    Gamepad = 9,
    MouseKeyboard = 10,
};
inline constexpr std::size_t kPageCount = 11;

// Page title; nothing for the root page, an empty text for Switch ROM.
std::optional<std::string_view> page_title(MenuPage page);
// The three input pages (one per tab).
constexpr bool is_input_page(MenuPage page) {
    return static_cast<u8>(page) >= 8;
}

enum class ItemKind : u8 {
    DebugTools,
    WinBattle,
    UnlockCharacters,
    MissionId,
    LoadMission,
    Status,
    MouseKeyboard,
    Resume,
    FastForward,
    Multiplier,
    Audio,
    AudioMode,
    Video,
    TextBubbles,
    Size,
    Length,
    Input,
    SwitchRom,
    DefaultLayout,
    Exit,
    YesExit,
    NoGoBack,
    ReturnToGame,
    ChooseRom,
    Volume,
    EnhancedAudio,
    Screen,
    Brightness,
    Darken,
    Response,
    Grid,
    Scaling,
    Aspect,
    Vsync,
    Bind,  // one GBA button, in `MenuItem::button`
    FastFwd,
    ToggleFastFwd,
    ZoomIn,
    ZoomOut,
    ModMenu,
    WindowMode,
    Back,
};

// Which group of settings a change touched; play applies the group.
enum class SettingGroup : u8 { Audio = 0, Video = 1, FastForward = 2, Vsync = 3, WindowMode = 4 };

struct MenuItem {
    ItemKind kind = ItemKind::Resume;
    GbaButton button = GbaButton::A;  // meaningful for ItemKind::Bind only

    static constexpr MenuItem bind(GbaButton b) { return {ItemKind::Bind, b}; }

    std::string_view caption() const;
    // Rows whose setting Left and Right step (the developer page's mission
    // and the mouse-and-keyboard switch included).
    bool is_value_item() const;
    // The value text of a settings row, or nothing for rows without a
    // setting value (developer and binding rows: `Menu::row_value`).
    std::optional<std::string> value_text(const AvSettings& av) const;
    // Option labels, empty for rows without a list.
    std::vector<std::string> options() const;
    std::size_t option_count() const;
    // Steps the setting one place; nothing when nothing changed or the row
    // has no setting.
    std::optional<SettingGroup> change(AvSettings& av, bool right) const;
    // Steps right until the value text equals `label` (any letter case);
    // the group of the last step, nothing when it already matched.
    std::optional<SettingGroup> select_option(std::string_view label, AvSettings& av) const;

    friend bool operator==(const MenuItem&, const MenuItem&) = default;
};

// The page's fixed rows.
std::span<const MenuItem> page_items(MenuPage page);

// A gamepad binding's caption: "DInputButton7" -> "BUTTON 7", others through
// the gamepad's label table.
std::string button_caption(std::string_view pad_input);

enum class MenuEventKind : u8 {
    WinBattle = 0,
    Resume = 1,
    Quit = 2,
    ChooseRom = 3,
    SettingChanged = 4,  // detail: SettingGroup
    InputMode = 5,       // detail: tab now shown
    DefaultPadLayout = 6,
    None = 255,
};

struct MenuEvent {
    MenuEventKind kind = MenuEventKind::None;
    u8 detail = 0;

    static constexpr MenuEvent none() { return {}; }
    friend bool operator==(const MenuEvent&, const MenuEvent&) = default;
};

enum class BindTarget : u8 {
    KeyboardButton = 0,
    PadButton = 1,
    KeyboardFastForward = 2,
    KeyboardZoomIn = 3,
    KeyboardFastForwardToggle = 4,
    KeyboardZoomOut = 5,
    PadZoomIn = 6,
    PadZoomOut = 7,
    PadFastForward = 8,
    PadFastForwardToggle = 9,
    KeyboardMenu = 10,
    PadMenu = 11,
};
constexpr bool is_pad_target(BindTarget t) {
    switch (t) {
        case BindTarget::PadButton:
        case BindTarget::PadZoomIn:
        case BindTarget::PadZoomOut:
        case BindTarget::PadFastForward:
        case BindTarget::PadFastForwardToggle:
        case BindTarget::PadMenu:
            return true;
        default:
            return false;
    }
}

enum class MenuAction : u8 { Up = 0, Down = 1, Left = 2, Right = 3, Confirm = 4, Cancel = 5 };

inline constexpr u16 kMissionCount = 405;
// The fast-forward multipliers in stepping order (also the row's buttons).
inline constexpr std::array<float, 4> kFastForwardSpeeds{1.5f, 2.0f, 3.0f, 4.0f};

// The page panel: position, size and rows for a page of n rows in a window.
struct MenuLayout {
    u32 x = 0;
    u32 y = 0;
    u32 width = 0;
    u32 height = 0;
    u32 padding = 0;
    u32 row_height = 0;
    u32 rows_top = 0;
    u32 visible_rows = 0;

    static MenuLayout compute(std::size_t rows, u32 w, u32 h);
    friend bool operator==(const MenuLayout&, const MenuLayout&) = default;
};

// An open option list of `count` options.
struct OptionListLayout {
    u32 x = 0;
    u32 y = 0;
    u32 width = 0;
    u32 height = 0;
    u32 visible = 0;
    u32 scroll = 0;
    u32 row_height = 0;      // one option's row
    bool scrollbar = false;  // a 14-pixel strip at the right edge

    friend bool operator==(const OptionListLayout&, const OptionListLayout&) = default;
};
inline constexpr u32 kScrollbarWidth = 14;

struct StackEntry {
    u32 selection = 0;
    MenuPage page = MenuPage::Root;
    friend bool operator==(const StackEntry&, const StackEntry&) = default;
};

struct Menu {
    std::string status = "Experimental";
    // A line under the Switch ROM page's title saying why the last choice
    // could not go on (no file chooser); cleared when the page changes.
    std::string notice;
    std::vector<StackEntry> stack;
    u32 selection = 0;
    MenuPage page = MenuPage::Root;
    u32 list_highlight = 0;
    u32 list_scroll = 0;
    std::optional<MenuItem> open_list;
    u32 row_scroll = 0;
    std::string key_label = "Escape";
    std::optional<BindTarget> bind_target;
    GbaButton bind_key = GbaButton::A;
    u16 mission = 1;
    bool debug_tools = true;
    bool enhanced_live = true;
    u8 input_tab = 0;
    bool mouse_keyboard = false;

    static Menu create(bool enhanced_live);

    // Navigation.
    void open_root();
    void open_developer_tools();
    void push_page(MenuPage page);
    void back_to_root();
    std::span<const MenuItem> items() const { return page_items(page); }

    // Shown value of a row on the current page: settings rows from `av`,
    // developer rows from this record, binding rows from `bindings` (with the
    // capture text while that binding is being captured).
    std::optional<std::string> row_value(MenuItem item, const AvSettings& av,
                                         const InputBindings& bindings) const;
    // The caption drawn for a row ("ENHANCED (RESTART)" when the enhanced
    // mix cannot change while playing).
    std::string_view row_caption(MenuItem item) const;

    // Opens the item's option list with its current value highlighted.
    void open_options(MenuItem item, const AvSettings& av);

    // Input.
    MenuEvent action(MenuAction action, AvSettings& av);
    MenuEvent pointer(u32 x, u32 y, u32 w, u32 h, bool primary, AvSettings& av);
    MenuEvent scroll(bool up, AvSettings& av);
    MenuEvent select_tab(u8 tab);
    // The steps of `action`: an open option list, left and right on an
    // input page, the developer page, and Confirm on any other row.
    MenuEvent list_action(MenuAction act, AvSettings& av);
    MenuEvent input_tab_action(bool right, const MenuItem& current);
    MenuEvent developer_action(MenuAction act, const MenuItem& current, AvSettings& av);
    MenuEvent confirm_item(const MenuItem& current, AvSettings& av);
    // Row under the pointer; keeps the row scroll following the selection.
    std::optional<u32> item_at(u32 x, u32 y, u32 w, u32 h);
    std::optional<u32> row_hit(u32 x, u32 y, u32 w, u32 h);
    std::optional<u32> list_scrollbar_hit(u32 x, u32 y, u32 w, u32 h);

    // Layouts of the current page and of the open list (which stores its
    // scroll back into `list_scroll`); the row scroll rule for drawing.
    MenuLayout layout(u32 w, u32 h) const;
    OptionListLayout option_list_layout(u32 w, u32 h);
    u32 follow_selection(const MenuLayout& layout);
    // Rows of the scrolling list (the input pages draw "Back" as a button).
    std::size_t list_rows() const;

    // Refreshes the mirrors of the input settings (mouse-and-keyboard switch,
    // the menu key's name, the input tab outside the input pages) and draws
    // the page into the frame (draw.hpp has the frame's rules).
    void render(const AvSettings& av, const InputBindings& bindings, std::span<u8> frame, u32 width,
                u32 height);
};

}  // namespace zolvak::menu
