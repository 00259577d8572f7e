// Pages, items and navigation of the overlay menu.
#include <algorithm>

#include "menu/menu.hpp"

namespace zolvak::menu {

namespace {

using K = ItemKind;

// Builds a row that is not a binding row. The button is fixed at A because only Bind rows read it,
// and equality compares both fields, so two such rows of the same kind always compare equal.
constexpr MenuItem item(K kind) {
    return MenuItem{kind, GbaButton::A};
}

// Developer page rows in display order. A selection index saved on the stack for this page refers
// to positions in this list.
constexpr std::array<MenuItem, 7> kDeveloper{
    item(K::DebugTools), item(K::WinBattle),   item(K::UnlockCharacters),
    item(K::MissionId),  item(K::LoadMission), item(K::Status),
    item(K::Resume)};
// Root rows in display order. back_to_root restores a saved selection index into this list, so
// reordering it changes which row is highlighted when a submenu closes.
constexpr std::array<MenuItem, 8> kRoot{
    item(K::Resume), item(K::FastForward), item(K::TextBubbles), item(K::Audio),
    item(K::Video),  item(K::Input),       item(K::SwitchRom),   item(K::Exit)};
// Index 1 is the row push_page preselects on this page, so these two rows must keep this order.
constexpr std::array<MenuItem, 2> kQuit{item(K::YesExit), item(K::NoGoBack)};
constexpr std::array<MenuItem, 2> kSwitchRom{item(K::ReturnToGame), item(K::ChooseRom)};
constexpr std::array<MenuItem, 3> kFastForward{item(K::Multiplier), item(K::AudioMode),
                                               item(K::Back)};
constexpr std::array<MenuItem, 3> kAudio{item(K::Volume), item(K::EnhancedAudio), item(K::Back)};
constexpr std::array<MenuItem, 10> kVideo{
    item(K::WindowMode), item(K::Aspect), item(K::Screen),  item(K::Brightness), item(K::Darken),
    item(K::Response),   item(K::Grid),   item(K::Scaling), item(K::Vsync),      item(K::Back)};
constexpr std::array<MenuItem, 3> kTextBubbles{item(K::Size), item(K::Length), item(K::Back)};

// The binding rows in the order players read a pad (not the key-word order),
// then the session's own inputs.
constexpr std::array<MenuItem, 15> kBindingRows{MenuItem::bind(GbaButton::A),
                                                MenuItem::bind(GbaButton::B),
                                                MenuItem::bind(GbaButton::L),
                                                MenuItem::bind(GbaButton::R),
                                                MenuItem::bind(GbaButton::Start),
                                                MenuItem::bind(GbaButton::Select),
                                                MenuItem::bind(GbaButton::Up),
                                                MenuItem::bind(GbaButton::Down),
                                                MenuItem::bind(GbaButton::Left),
                                                MenuItem::bind(GbaButton::Right),
                                                item(K::FastFwd),
                                                item(K::ToggleFastFwd),
                                                item(K::ZoomIn),
                                                item(K::ZoomOut),
                                                item(K::ModMenu)};

// Fills exactly N rows: the optional first row, the 15 binding rows, the optional row before Back,
// then Back. N must equal that sum. In these constant initialisers a too-small N writes past the
// array and fails to compile. A too-large N leaves default rows (Resume) after Back.
template <std::size_t N>
constexpr std::array<MenuItem, N> input_page(std::optional<MenuItem> first,
                                             std::optional<MenuItem> before_back) {
    // Value-initialised, so every slot holds a default MenuItem before the rows are copied in.
    std::array<MenuItem, N> out{};
    std::size_t i = 0;
    if (first) out[i++] = *first;
    for (const MenuItem& row : kBindingRows) out[i++] = row;
    if (before_back) out[i++] = *before_back;
    // Back is always the last row. list_rows drops exactly that last row on the input pages.
    out[i++] = item(K::Back);
    return out;
}

// 15 binding rows plus Back gives 16.
constexpr auto kKeyboard = input_page<16>(std::nullopt, std::nullopt);
// 15 binding rows, then Default layout, then Back gives 17.
constexpr auto kGamepad = input_page<17>(std::nullopt, item(K::DefaultLayout));
// The mouse-and-keyboard switch comes first, so its binding rows sit one index later than on the
// other two tabs.
constexpr auto kMouseKeyboard = input_page<17>(item(K::MouseKeyboard), std::nullopt);

// Indexed by ItemKind's numeric value, so the entries must follow the enum order exactly. The
// empty entry sits at Bind's position because Bind rows take their caption from kButtonCaptions
// instead.
constexpr std::array<std::string_view, 42> kCaptions{"Debug tools",
                                                     "Win current battle",
                                                     "Unlock characters",
                                                     "Mission ID",
                                                     "Load selected mission",
                                                     "Status",
                                                     "Mouse & Keyboard",
                                                     "Resume",
                                                     "Fast forward",
                                                     "Multiplier",
                                                     "Audio",
                                                     "Audio mode",
                                                     "Video",
                                                     "Text Bubbles",
                                                     "Size",
                                                     "Length",
                                                     "Input",
                                                     "Switch ROM",
                                                     "Default layout",
                                                     "Exit",
                                                     "Yes, exit",
                                                     "No, go back",
                                                     "Return to game",
                                                     "Choose ROM...",
                                                     "Volume",
                                                     "Enhanced Audio",
                                                     "Screen",
                                                     "Brightness",
                                                     "Darken",
                                                     "Response",
                                                     "Grid",
                                                     "Scaling",
                                                     "Aspect",
                                                     "Vsync",
                                                     "",
                                                     "Fast Fwd",
                                                     "Toggle Fast Fwd",
                                                     "Zoom In",
                                                     "Zoom Out",
                                                     "Mod Menu",
                                                     "Window mode",
                                                     "Back"};
// Catches a count mismatch between the table and the enum, but not entries in the wrong order.
static_assert(kCaptions.size() == static_cast<std::size_t>(K::Back) + 1);

// Captions of the GBA buttons in key-word order.
constexpr std::array<std::string_view, settings::kGbaButtonCount> kButtonCaptions{
    "A", "B", "Select", "Start", "Right", "Left", "Up", "Down", "R", "L"};

}  // namespace

// Root gets no title at all, while Switch ROM gets a title that is present but empty, so callers
// can tell the two apart.
std::optional<std::string_view> page_title(MenuPage page) {
    switch (page) {
        case MenuPage::DeveloperTools:
            return "DEVELOPER TOOLS (EUR)";
        case MenuPage::Root:
            return std::nullopt;
        case MenuPage::QuitConfirm:
            return "QUIT GAME?";
        case MenuPage::SwitchRom:
            return "";
        case MenuPage::FastForward:
            return "FAST FORWARD";
        case MenuPage::Audio:
            return "AUDIO SETTINGS";
        case MenuPage::Video:
            return "VIDEO & DISPLAY";
        case MenuPage::TextBubbles:
            return "TEXT BUBBLES";
        case MenuPage::Keyboard:
        case MenuPage::Gamepad:
        case MenuPage::MouseKeyboard:
            return "CONTROLS & INPUT";
    }
    // Reached only for a page value outside the enumerators, such as one cast from 11.
    return std::nullopt;
}

// The spans view namespace-scope constexpr arrays, so they stay valid for the whole run and may be
// kept.
std::span<const MenuItem> page_items(MenuPage page) {
    switch (page) {
        case MenuPage::DeveloperTools:
            return kDeveloper;
        case MenuPage::Root:
            return kRoot;
        case MenuPage::QuitConfirm:
            return kQuit;
        case MenuPage::SwitchRom:
            return kSwitchRom;
        case MenuPage::FastForward:
            return kFastForward;
        case MenuPage::Audio:
            return kAudio;
        case MenuPage::Video:
            return kVideo;
        case MenuPage::TextBubbles:
            return kTextBubbles;
        case MenuPage::Keyboard:
            return kKeyboard;
        case MenuPage::Gamepad:
            return kGamepad;
        case MenuPage::MouseKeyboard:
            return kMouseKeyboard;
    }
    // Out-of-range page values fall back to the root rows, matching page_title, which gives root's
    // missing title for them.
    return kRoot;
}

// Bind rows look up kButtonCaptions by the button's enum value, so kCaptions' empty Bind entry is
// never shown. Every other kind looks up kCaptions by its own enum value.
std::string_view MenuItem::caption() const {
    if (kind == K::Bind) return kButtonCaptions[static_cast<std::size_t>(button)];
    return kCaptions[static_cast<std::size_t>(kind)];
}

// Every other field keeps its member initialiser: root page, empty stack, selection 0, mission 1,
// debug tools on.
Menu Menu::create(bool enhanced_live) {
    Menu menu;
    menu.enhanced_live = enhanced_live;
    return menu;
}

// Returns to a fresh root. History, notice, capture, row scroll and any open option list are
// dropped, so nothing from an earlier visit carries over. The mission, the debug switch and the
// input tab are kept.
void Menu::open_root() {
    page = MenuPage::Root;
    notice.clear();
    stack.clear();
    selection = 0;
    bind_target.reset();
    row_scroll = 0;
    open_list.reset();
}

// Going through open_root leaves the stack with a single {0, Root} entry, so back_to_root from the
// developer page lands on root row 0.
void Menu::open_developer_tools() {
    open_root();
    push_page(MenuPage::DeveloperTools);
}

// Pushing the page already shown records no history entry but still resets the selection, row
// scroll and open list. Example: from Root with row 4 selected, pushing Video saves {4, Root} and
// shows Video with row 0 selected.
void Menu::push_page(MenuPage next) {
    if (next != page) stack.push_back({selection, page});
    notice.clear();
    page = next;
    // The quit page preselects "No, go back" so a stray Confirm does not quit.
    selection = next == MenuPage::QuitConfirm ? 1 : 0;
    row_scroll = 0;
    open_list.reset();
}

// Pops entries until it finds one for Root, discards any pages in between, and restores that
// entry's selection. Example: a stack of [{4, Root}, {2, Video}] returns to root row 4. With no
// Root entry the stack is emptied and row 0 is selected.
void Menu::back_to_root() {
    notice.clear();
    row_scroll = 0;
    open_list.reset();
    while (!stack.empty()) {
        StackEntry top = stack.back();
        stack.pop_back();
        if (top.page == MenuPage::Root) {
            page = MenuPage::Root;
            selection = top.selection;
            return;
        }
    }
    page = MenuPage::Root;
    selection = 0;
}

// Counts the rows of the scrolling list. Input pages drop their last row (Back) because it is
// drawn as a button. Those pages have 16 or 17 rows, so the subtraction cannot underflow.
std::size_t Menu::list_rows() const {
    std::size_t n = items().size();
    return is_input_page(page) ? n - 1 : n;
}

}  // namespace zolvak::menu
