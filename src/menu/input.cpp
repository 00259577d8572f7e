// Navigation actions, pointer presses, wheel turns and the two layouts that
// hit-testing and drawing share. All window arithmetic is unsigned and
// saturating, so a tiny window shrinks the panel instead of wrapping.
#include <algorithm>
#include <cmath>
#include <limits>

#include "menu/menu.hpp"

namespace zolvak::menu {

namespace {

using K = ItemKind;

// Saturating subtraction: sub(3, 5) is 0, not a wrapped huge value.
constexpr u32 sub(u32 a, u32 b) {
    return a > b ? a - b : 0;
}

u32 to_u32(float v) {
    // The negated test also sends NaN to 0, since every comparison with NaN is false.
    if (!(v > 0.0f)) return 0;
    // Values at or beyond the u32 range clamp to its maximum; everything else is truncated toward
    // zero.
    if (v >= static_cast<float>(std::numeric_limits<u32>::max()))
        return std::numeric_limits<u32>::max();
    return static_cast<u32>(v);
}
u32 round_u32(float v) {
    // Rounds before converting. For example, 44 × 0.63 = 27.72 becomes 28 rather than 27.
    return to_u32(std::round(v));
}

// The scale never drops below kMinScale, so very small windows still get rows of at least 12
// pixels (the floor in compute).
constexpr float kMinScale = 0.28f;
// compute identifies the root page only by this row count: an 8-row page gets no header and the
// narrower panel.
constexpr u32 kRootRows = 8;

MenuEvent setting_event(std::optional<SettingGroup> group) {
    if (!group) return MenuEvent::none();
    // The changed group travels as the event's one-byte payload; nullopt means nothing changed and
    // gives no event.
    return {MenuEventKind::SettingChanged, static_cast<u8>(*group)};
}

std::optional<MenuPage> linked_page(ItemKind kind) {
    // Maps items that open another page; every other kind returns nullopt and is handled elsewhere
    // in confirm_item.
    switch (kind) {
        case K::FastForward:
            return MenuPage::FastForward;
        case K::Audio:
            return MenuPage::Audio;
        case K::Video:
            return MenuPage::Video;
        case K::TextBubbles:
            return MenuPage::TextBubbles;
        case K::SwitchRom:
            return MenuPage::SwitchRom;
        case K::Exit:
            return MenuPage::QuitConfirm;
        default:
            return std::nullopt;
    }
}

std::optional<BindTarget> session_target(ItemKind kind, bool pad) {
    // The page decides the family: pad picks the Pad* target, otherwise the Keyboard* twin.
    switch (kind) {
        case K::FastFwd:
            return pad ? BindTarget::PadFastForward : BindTarget::KeyboardFastForward;
        case K::ToggleFastFwd:
            return pad ? BindTarget::PadFastForwardToggle : BindTarget::KeyboardFastForwardToggle;
        case K::ZoomIn:
            return pad ? BindTarget::PadZoomIn : BindTarget::KeyboardZoomIn;
        case K::ZoomOut:
            return pad ? BindTarget::PadZoomOut : BindTarget::KeyboardZoomOut;
        case K::ModMenu:
            return pad ? BindTarget::PadMenu : BindTarget::KeyboardMenu;
        default:
            return std::nullopt;
    }
}

// j-th of `count` equal buttons right-aligned in the row, `gap` pixels apart.
std::optional<u32> choice_button(const MenuLayout& l, u32 x, u32 count, u32 divisor) {
    // Each button is inner / divisor wide, but at least 16 pixels. For example, width 512 and
    // padding 20 give inner 472; divisor 8 gives b = 59, and four buttons plus three gaps take 242
    // pixels. The row therefore starts at x + 250 and ends exactly at the right padding.
    u32 inner = sub(l.width, 2 * l.padding);
    u32 b = std::max<u32>(inner / divisor, 16);
    constexpr u32 kGap = 2;
    u32 bx = sub(l.x + l.width, l.padding + count * b + (count - 1) * kGap);
    for (u32 j = 0; j < count; ++j) {
        u32 left = bx + j * (b + kGap);
        if (x >= left && x < left + b) return j;
    }
    return std::nullopt;
}

}  // namespace

MenuLayout MenuLayout::compute(std::size_t rows, u32 w, u32 h) {
    // Input pages are recognised only by having 16 or 17 rows; their last row is the BACK button,
    // which sits outside the list.
    const bool input = rows == 16 || rows == 17;
    // The scale is the smaller of the two ratios to a 560 x 480 reference, so the whole panel fits
    // either dimension.
    float scale = std::max(std::min(static_cast<float>(w) / 560.0f, static_cast<float>(h) / 480.0f),
                           kMinScale);
    MenuLayout l;
    l.row_height = std::max<u32>(round_u32(44.0f * scale), 12);
    u32 header = 0;
    // Header heights are 82 for input pages, 90 for 2-row pages, 50 for other non-root pages, and
    // 0 for the root page.
    if (rows != kRootRows) header = to_u32((input ? 82.0f : rows == 2 ? 90.0f : 50.0f) * scale);
    l.padding = round_u32(20.0f * scale);
    // Input pages keep room below the list for the BACK button.
    u32 bottom = input ? to_u32(50.0f * scale) : 0;
    u32 limit = sub(h, 2 * l.padding);
    if (input) limit = std::min(to_u32(460.0f * scale), limit);
    l.width =
        std::min(to_u32(scale * (rows == kRootRows ? 320.0f : 512.0f)), sub(w, 2 * l.padding));
    u32 chrome = bottom + 2 * l.padding + header;
    // At least one row is always visible, even when padding and header use up the whole limit. For
    // example, at 560 x 480 the root page has chrome 40 and limit 440, giving 400 / 44 = 9 rows;
    // all 8 fit, height is 392, and the panel sits at (120, 44).
    u32 visible = std::max<u32>(sub(limit, chrome) / l.row_height, 1);
    u32 list_rows = static_cast<u32>(input ? rows - 1 : rows);
    l.visible_rows = std::min(list_rows, visible);
    // With the one-row floor the content can exceed limit, so height is clamped to it.
    l.height = std::min(l.visible_rows * l.row_height + chrome, limit);
    l.x = sub(w, l.width) / 2;
    l.y = sub(h, l.height) / 2;
    l.rows_top = l.y + l.padding + header;
    return l;
}

MenuLayout Menu::layout(u32 w, u32 h) const {
    return MenuLayout::compute(items().size(), w, h);
}

u32 Menu::follow_selection(const MenuLayout& l) {
    // Using list_rows() rather than items() keeps the input pages' BACK row out of the scroll
    // range.
    u32 rows = static_cast<u32>(list_rows());
    u32 v = l.visible_rows;
    // The stored scroll is first clamped so the last page of rows is never scrolled past.
    u32 s = std::min(sub(rows, v), row_scroll);
    // The BACK button of the input pages is outside the list: selecting it
    // leaves the list where it is.
    if (selection < rows) {
        s = std::min(s, selection);
        // For example, 20 rows, 8 visible, scroll 0 and selection 15 give scroll 15 - 8 + 1 = 8,
        // putting the selection on the bottom visible row.
        if (selection >= s + v) s = selection - v + 1;
    }
    // The result is written back so that drawing and later hit-tests use the same scroll.
    row_scroll = s;
    return s;
}

OptionListLayout Menu::option_list_layout(u32 w, u32 h) {
    // With no open list c is 0, which leaves zero visible rows and a 12-pixel-high box.
    u32 c = open_list ? static_cast<u32>(open_list->option_count()) : 0;
    OptionListLayout l;
    // For example, h = 480 gives 32-pixel rows and at most 456 / 32 = 14 visible options.
    l.row_height = std::clamp<u32>(h / 15, 14, 40);
    l.visible = std::min(c, std::max<u32>(sub(h, 24) / l.row_height, 1));
    // Like follow_selection, this clamps the stored scroll and then pulls it just far enough to
    // keep list_highlight visible, storing the result in list_scroll.
    u32 s = std::min(sub(c, l.visible), list_scroll);
    if (list_highlight < s) s = list_highlight;
    if (list_highlight >= s + l.visible) s = list_highlight - l.visible + 1;
    list_scroll = s;
    l.scroll = s;
    l.width = std::min<u32>(sub(w, 20), 320);
    l.x = sub(w, l.width) / 2;
    l.height = l.row_height * l.visible + 12;
    l.y = sub(h, l.height) / 2;
    l.scrollbar = c > l.visible;
    return l;
}

MenuEvent Menu::select_tab(u8 tab) {
    // With mouse-and-keyboard on, tab 0 cannot be chosen and nothing changes.
    if (tab == 0 && mouse_keyboard) return MenuEvent::none();
    input_tab = tab;
    // The input pages are the MenuPage values 8, 9 and 10, one per tab.
    auto next = static_cast<MenuPage>(8 + tab);
    if (!is_input_page(page)) {
        // Only entering from outside the input pages pushes a return point, so moving between tabs
        // does not grow the stack.
        stack.push_back({selection, page});
        selection = 0;
    } else {
        // The keyboard page has one row fewer than the other two: a selected
        // BACK keeps being BACK.
        selection = std::min<u32>(selection, static_cast<u32>(page_items(next).size()) - 1);
    }
    page = next;
    row_scroll = 0;
    // Switching tabs always starts at the top of the list with no option list open.
    open_list.reset();
    // Tab 2 with mouse-and-keyboard off produces no event; every other accepted switch reports the
    // tab as InputMode.
    if (tab == 2 && !mouse_keyboard) return MenuEvent::none();
    return {MenuEventKind::InputMode, tab};
}

// An open option list takes every action: moves wrap around, Confirm picks
// the highlighted option, Cancel closes the list.
MenuEvent Menu::list_action(MenuAction act, AvSettings& av) {
    MenuItem list = *open_list;
    // The list is closed first and reopened only for moves, so Confirm, Cancel and an empty list
    // all leave it closed.
    open_list.reset();
    u32 c = static_cast<u32>(list.option_count());
    u32 k = list_highlight;
    if (c == 0) return MenuEvent::none();
    switch (act) {
        case MenuAction::Up:
        case MenuAction::Left:
            open_list = list;
            // Adding c before subtracting keeps the unsigned value from wrapping. For example, c =
            // 5 and k = 0 give 4.
            list_highlight = (k + c - 1) % c;
            return MenuEvent::none();
        case MenuAction::Down:
        case MenuAction::Right:
            open_list = list;
            list_highlight = (k + 1) % c;
            return MenuEvent::none();
        case MenuAction::Confirm: {
            if (list.kind == K::MissionId) {
                // The mission list's options map highlight k to mission k + 1, clamped to
                // kMissionCount.
                mission = static_cast<u16>(std::min<u32>(k, kMissionCount - 1) + 1);
                return MenuEvent::none();
            }
            std::vector<std::string> labels = list.options();
            // A highlight past the current labels changes nothing.
            if (k >= labels.size()) return MenuEvent::none();
            return setting_event(list.select_option(labels[k], av));
        }
        case MenuAction::Cancel:
            return MenuEvent::none();
    }
    return MenuEvent::none();
}

// Left and right on an input page: the mouse-and-keyboard row flips the
// switch, any other row moves to the neighbouring tab.
MenuEvent Menu::input_tab_action(bool right, const MenuItem& current) {
    if (page == MenuPage::MouseKeyboard && current.kind == K::MouseKeyboard) {
        mouse_keyboard = !mouse_keyboard;
        // Mouse-and-keyboard mode is tied to tab 2 and leaves tab 0 when turned off.
        input_tab = mouse_keyboard ? 2 : 0;
        return {MenuEventKind::InputMode, input_tab};
    }
    u8 tab = static_cast<u8>(static_cast<u8>(page) - 8);
    // Adding 2 modulo 3 is a left step without unsigned underflow. For example, tab 0 goes left to
    // 2.
    u8 next = static_cast<u8>(right ? (tab + 1) % 3 : (tab + 2) % 3);
    // With mouse-and-keyboard on, tab 0 is skipped in either direction: from 2 going right lands
    // on 1, and from 1 going left lands on 2.
    if (mouse_keyboard && next == 0) next = right ? 1 : 2;
    return select_tab(next);
}

// Up and Down never reach this function (action handles them first), so act is Left, Right,
// Confirm or Cancel.
MenuEvent Menu::developer_action(MenuAction act, const MenuItem& current, AvSettings& av) {
    if (act == MenuAction::Cancel) {
        back_to_root();
        return MenuEvent::none();
    }
    const bool confirm = act == MenuAction::Confirm;
    const bool left = act == MenuAction::Left;
    const bool right = act == MenuAction::Right;
    switch (current.kind) {
        case K::DebugTools:
            // The toggle flips on Confirm, Left or Right alike.
            debug_tools = !debug_tools;
            break;
        case K::WinBattle:
            if (!confirm) break;
            if (debug_tools) return {MenuEventKind::WinBattle, 0};
            status = "Enable debug tools first";
            break;
        case K::MissionId:
            // The mission wraps within 1..kMissionCount: Left from 1 goes to kMissionCount, and
            // Right from kMissionCount goes to kMissionCount % kMissionCount + 1 = 1.
            if (left) mission = mission <= 1 ? kMissionCount : static_cast<u16>(mission - 1);
            if (right) mission = static_cast<u16>(mission % kMissionCount + 1);
            if (confirm) open_options(current, av);
            break;
        case K::UnlockCharacters:
        case K::LoadMission:
            if (confirm) status = "Not validated - locked";
            break;
        case K::Resume:
            if (confirm) return {MenuEventKind::Resume, 0};
            break;
        default:
            break;
    }
    return MenuEvent::none();
}

MenuEvent Menu::confirm_item(const MenuItem& current, AvSettings& av) {
    // Page links are tested before anything else, so a linked kind never reaches the switch below.
    if (std::optional<MenuPage> link = linked_page(current.kind)) {
        push_page(*link);
        return MenuEvent::none();
    }
    // Binding targets follow the page: only the Gamepad page yields pad targets.
    const bool pad = page == MenuPage::Gamepad;
    switch (current.kind) {
        case K::MouseKeyboard:
            mouse_keyboard = !mouse_keyboard;
            input_tab = mouse_keyboard ? 2 : 0;
            return {MenuEventKind::InputMode, input_tab};
        case K::Resume:
        case K::ReturnToGame:
            return {MenuEventKind::Resume, 0};
        case K::Input:
            return select_tab(input_tab);
        case K::DefaultLayout:
            return {MenuEventKind::DefaultPadLayout, 0};
        case K::YesExit:
            return {MenuEventKind::Quit, 0};
        case K::ChooseRom:
            return {MenuEventKind::ChooseRom, 0};
        case K::NoGoBack:
        case K::Back:
            back_to_root();
            return MenuEvent::none();
        case K::Bind:
            bind_target = pad ? BindTarget::PadButton : BindTarget::KeyboardButton;
            // The row's button is remembered, and the bind waits until bind_target is cleared
            // elsewhere; until then action and pointer ignore input.
            bind_key = current.button;
            return MenuEvent::none();
        default:
            break;
    }
    if (std::optional<BindTarget> target = session_target(current.kind, pad)) {
        bind_target = target;
        return MenuEvent::none();
    }
    // This is the last fallback: value items open their option list, and other items do nothing.
    if (current.is_value_item()) open_options(current, av);
    return MenuEvent::none();
}

MenuEvent Menu::action(MenuAction act, AvSettings& av) {
    // While a binding is pending every action is swallowed; after that, an open option list takes
    // every action.
    if (bind_target) return MenuEvent::none();
    if (open_list) return list_action(act, av);

    const bool left = act == MenuAction::Left;
    const bool right = act == MenuAction::Right;
    std::span<const MenuItem> rows = items();
    const u32 count = static_cast<u32>(rows.size());
    // Defensive: a selection left out of range by a caller points at the last row.
    if (selection >= count) selection = count - 1;
    const MenuItem current = rows[selection];

    // On input pages Left and Right are taken before any row logic, so value rows there never
    // receive them.
    if (is_input_page(page) && (left || right)) return input_tab_action(right, current);
    if (act == MenuAction::Up || act == MenuAction::Down) {
        // Up and Down wrap. For example, with count 5, Up from 0 goes to 4.
        selection =
            act == MenuAction::Up ? (selection + count - 1) % count : (selection + 1) % count;
        return MenuEvent::none();
    }
    // The developer page takes every remaining action itself.
    if (page == MenuPage::DeveloperTools) return developer_action(act, current, av);

    if (left) {
        return current.is_value_item() ? setting_event(current.change(av, false))
                                       : MenuEvent::none();
    }
    if (right) {
        if (current.is_value_item()) return setting_event(current.change(av, true));
        // Right on a page link or on Input behaves as Confirm; the recursive call runs once,
        // because neither check above it can now be true.
        if (linked_page(current.kind) || current.kind == K::Input)
            return action(MenuAction::Confirm, av);
        return MenuEvent::none();
    }
    if (act == MenuAction::Cancel) {
        // Cancel on the root page resumes the game; on any other page it returns to the root.
        if (page == MenuPage::Root) return {MenuEventKind::Resume, 0};
        back_to_root();
        return MenuEvent::none();
    }
    return confirm_item(current, av);
}

std::optional<u32> Menu::item_at(u32 x, u32 y, u32 w, u32 h) {
    const MenuLayout l = layout(w, h);
    const u32 n = static_cast<u32>(items().size());
    const u32 right_edge = sub(l.x + l.width, l.padding);
    const u32 back_left = sub(right_edge, 3 * l.row_height);
    if (is_input_page(page)) {
        // The input pages' BACK button is a box three rows wide at the panel's bottom-right,
        // inside the padding; a hit there returns the last item, BACK.
        u32 bottom = sub(l.y + l.height, l.padding);
        if (y >= sub(bottom, l.row_height) + 6 && y < bottom && x >= back_left && x < right_edge)
            return n - 1;
    }
    // A 2-pixel inset on both sides, and 2 pixels above rows_top, match the drawn row area.
    if (x < l.x + 2 || x >= sub(l.x + l.width, 2)) return std::nullopt;
    const u32 top = sub(l.rows_top, 2);
    if (y < top) return std::nullopt;
    const u32 r = (y - top) / l.row_height;
    if (r >= l.visible_rows) return std::nullopt;
    // This calls follow_selection, so a hit-test also stores the clamped row scroll.
    const u32 index = r + follow_selection(l);
    if (index >= n) return std::nullopt;
    // A BACK row inside the list counts only over its button area at the right, not across the
    // whole row.
    if (items()[index].kind == K::Back && x < back_left) return std::nullopt;
    return index;
}

std::optional<u32> Menu::row_hit(u32 x, u32 y, u32 w, u32 h) {
    if (!open_list) return std::nullopt;
    const OptionListLayout l = option_list_layout(w, h);
    // When a scrollbar is shown, its strip is excluded from the row area so it can be hit
    // separately.
    const u32 right = sub(l.x + l.width, l.scrollbar ? kScrollbarWidth : 0);
    if (y < l.y + 6 || x < l.x || x >= right) return std::nullopt;
    // Rows begin 6 pixels below the list box's top; the result is an option index, not a visible
    // row.
    const u32 r = (y - l.y - 6) / l.row_height;
    if (r >= l.visible) return std::nullopt;
    return l.scroll + r;
}

std::optional<u32> Menu::list_scrollbar_hit(u32 x, u32 y, u32 w, u32 h) {
    if (!open_list) return std::nullopt;
    const OptionListLayout l = option_list_layout(w, h);
    if (!l.scrollbar) return std::nullopt;
    if (x < sub(l.x + l.width, kScrollbarWidth) || x >= l.x + l.width) return std::nullopt;
    if (y < l.y + 6 || y >= sub(l.y + l.height, 6)) return std::nullopt;
    const u32 c = static_cast<u32>(open_list->option_count());
    // The track spans height - 13 pixels and maps linearly onto options 0..c - 1, with the product
    // taken in u64. For example, c = 30, height 460 and y 223 pixels into the track give 223 × 29
    // / 447 = 14.
    const u64 span = std::max<u32>(sub(l.height, 13), 1);
    const u64 option = static_cast<u64>(y - l.y - 6) * (c - 1) / span;
    return static_cast<u32>(std::min<u64>(c - 1, option));
}

MenuEvent Menu::pointer(u32 x, u32 y, u32 w, u32 h, bool primary, AvSettings& av) {
    if (bind_target) return MenuEvent::none();
    if (open_list) {
        // With a list open, a secondary press closes it, a scrollbar press only moves the
        // highlight, a row press confirms that row, and a press elsewhere closes the list.
        if (!primary) {
            open_list.reset();
            return MenuEvent::none();
        }
        if (std::optional<u32> i = list_scrollbar_hit(x, y, w, h)) {
            list_highlight = *i;
            return MenuEvent::none();
        }
        if (std::optional<u32> i = row_hit(x, y, w, h)) {
            list_highlight = *i;
            return action(MenuAction::Confirm, av);
        }
        open_list.reset();
        return MenuEvent::none();
    }
    const MenuLayout l = layout(w, h);
    if (is_input_page(page)) {
        const u32 inner = sub(l.width, 2 * l.padding);
        // The tab strip lies between the first row height below the top padding and the rows. Its
        // width is split into thirds, and x at the far right is clamped to tab 2.
        if (y >= l.y + l.padding + l.row_height && y < sub(l.rows_top, 2) && x >= l.x + l.padding &&
            x < sub(l.x + l.width, l.padding) && inner > 0) {
            u32 tab = std::min<u32>(3 * (x - l.x - l.padding) / inner, 2);
            return select_tab(static_cast<u8>(tab));
        }
    }
    std::optional<u32> hit = item_at(x, y, w, h);
    // Missing every row with a secondary press counts as Cancel; with a primary press it is
    // ignored.
    if (!hit) return primary ? MenuEvent::none() : action(MenuAction::Cancel, av);
    // The selection moves to the pressed row before any action, so the actions below apply to it.
    selection = *hit;
    const MenuItem item = items()[*hit];
    // A secondary press on a value row steps it down (Left); on any other row it acts as Cancel.
    if (!primary) return action(item.is_value_item() ? MenuAction::Left : MenuAction::Cancel, av);
    if (item.kind == K::Multiplier) {
        // Pressing one of the row's inline choice buttons sets the value directly, without opening
        // the list; a press elsewhere on the row falls through.
        if (std::optional<u32> j = choice_button(l, x, 4, 8)) {
            av.ff_speed = kFastForwardSpeeds[*j];
            return {MenuEventKind::SettingChanged, static_cast<u8>(SettingGroup::FastForward)};
        }
    } else if (item.kind == K::AudioMode) {
        if (std::optional<u32> j = choice_button(l, x, 3, 6)) {
            constexpr std::array<std::string_view, 3> kModes{"normal", "silent", "fast"};
            av.ff_audio = kModes[*j];
            return {MenuEventKind::SettingChanged, static_cast<u8>(SettingGroup::FastForward)};
        }
    }
    // Rows with options open their list on a primary press instead of stepping the value.
    if (item.option_count() > 0) {
        open_options(item, av);
        return MenuEvent::none();
    }
    return action(item.is_value_item() ? MenuAction::Right : MenuAction::Confirm, av);
}

MenuEvent Menu::scroll(bool up, AvSettings& av) {
    // Without a list, the wheel moves the selection like Up and Down, wrapping included.
    if (!open_list) return action(up ? MenuAction::Up : MenuAction::Down, av);
    if (up) {
        // The wheel moves three options at a time; up saturates at 0 and down clamps to the last
        // option. option_list_layout later pulls the scroll back so the highlight stays visible.
        list_highlight = sub(list_highlight, 3);
        list_scroll = sub(list_scroll, 3);
    } else {
        const u32 last = sub(static_cast<u32>(open_list->option_count()), 1);
        list_highlight = std::min(list_highlight + 3, last);
        list_scroll = std::min(list_scroll + 3, last);
    }
    return MenuEvent::none();
}

}  // namespace zolvak::menu
