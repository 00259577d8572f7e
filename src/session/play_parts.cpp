// The play session's value parts whose operations are more than a line or
// two: the overlay menu's actions and their debounce, and the saves'
// failures as the player is shown them.
#include "session/play_parts.hpp"

#include <fmt/format.h>

#include "session/cart_save.hpp"

namespace zolvak::session {

namespace {

// The six menu actions in `MenuAction` order, with their debounce names.
struct NavAction {
    bool settings::NavInputs::*input;
    const char* name;
};
constexpr std::array<NavAction, 6> kNavActions{{{&settings::NavInputs::up, "menu:up"},
                                                {&settings::NavInputs::down, "menu:down"},
                                                {&settings::NavInputs::left, "menu:left"},
                                                {&settings::NavInputs::right, "menu:right"},
                                                {&settings::NavInputs::confirm, "menu:confirm"},
                                                {&settings::NavInputs::cancel, "menu:cancel"}}};

}  // namespace

void OverlayMenu::open_at(bool developer_tools) {
    open = true;
    if (developer_tools) {
        menu.open_developer_tools();
    } else {
        menu.open_root();
    }
    // What the pointer and the window did belonged to the menu as it was
    // last open: the menu key may close it before an iteration has taken
    // them, and a move or click left over would choose a row, or open a
    // page, of the new opening. Only the pointer from now on counts.
    pointer_events.clear();
    window_changed = false;
    dirty = true;
    key_pressed = settings::kNoKey;
}

bool OverlayMenu::action_ready(std::string_view name, Clock::time_point now) {
    const auto found = action_times.find(name);
    if (found != action_times.end()) {
        if (now < found->second || now - found->second < kDebounce) return false;
        found->second = now;
        return true;
    }
    action_times.emplace(std::string(name), now);
    return true;
}

void OverlayMenu::nav_events(const settings::NavInputs& nav, const settings::NavInputs& previous,
                             Clock::time_point now, settings::AvSettings& av,
                             std::vector<menu::MenuEvent>& events) {
    for (std::size_t i = 0; i < kNavActions.size(); ++i) {
        const NavAction& a = kNavActions[i];
        if (!(nav.*a.input) || previous.*a.input) continue;
        dirty = true;
        if (!action_ready(a.name, now)) continue;
        const menu::MenuEvent event = menu.action(static_cast<menu::MenuAction>(i), av);
        if (event.kind != menu::MenuEventKind::None) events.push_back(event);
    }
}

SaveStatus::Change SaveStatus::follow(std::optional<std::string> cart,
                                      std::optional<std::string> quick) {
    if (cart == cart_failure && quick == quick_failure) return Change::None;
    Change change = Change::Shown;
    if (cart && cart != cart_failure) {
        change = Change::CartFailed;
    } else if (!cart && cart_failure) {
        change = Change::CartWritten;
    }
    cart_failure = std::move(cart);
    quick_failure = std::move(quick);
    return change;
}

std::string SaveStatus::title(std::string_view base) const {
    return title_with_save_failures(base, cart_failure, quick_failure);
}

std::optional<std::string> SaveStatus::unsaved(const std::filesystem::path& target) const {
    if (cart_failure) {
        return fmt::format("the game's last save was not written to {} ({})", target.string(),
                           *cart_failure);
    }
    if (quick_failure) {
        return fmt::format("the last QuickSave was not written ({})", *quick_failure);
    }
    return std::nullopt;
}

std::span<const u16> SaveStatus::notice_over(std::span<const u16> frame, u32 width, u32 height,
                                             const screen::UiRect& view) {
    const std::vector<std::string> lines = save_notice_lines(cart_failure, quick_failure);
    if (lines.empty()) return frame;
    // A failed save is seen in the picture itself, whatever the window
    // shows of its title (nothing, in fullscreen): in the corner of the part
    // of the stage the view shows, until a write succeeds.
    notice_frame.assign(frame.begin(), frame.end());
    draw_save_notice(notice_frame, width, height, static_cast<s64>(view.x) + 2,
                     static_cast<s64>(view.y) + 2, static_cast<s64>(view.w) - 4, lines);
    return notice_frame;
}

}  // namespace zolvak::session
