// The game's hooks as the play session asks for them: each question goes to
// the game side (`game::QorvHooks`), and the pointer answers of the game's
// screens are the game's answers for the bus of the event at hand.
#include "core/bytes.hpp"
#include "core/machine.hpp"
#include "core/memory_map.hpp"
#include "game/guest_mem.hpp"
#include "game/qorv_addresses.hpp"
#include "game/qorv_battle_actions.hpp"
#include "game/qorv_layers.hpp"
#include "game/qorv_map_layers.hpp"
#include "game/qorv_map_tiles.hpp"
#include "game/qorv_roster.hpp"
#include "game/qorv_roster_actions.hpp"
#include "game/qorv_screens.hpp"
#include "game/qorv_shop.hpp"
#include "game/qorv_state.hpp"
#include "game/qorv_windows.hpp"
#include "session/game_controls.hpp"

namespace zolvak::session {
namespace {

// The battle map's side in cells is at most this.
constexpr u8 kMapSideMax = 16;
// The cursor cell in the game's record of the selected unit.
constexpr u32 kRecordRow = 12;
constexpr u32 kRecordColumn = 16;

// The battle scenes whose lists stand in the scene's own window.
screen::SceneList scene_list(const core::Bus& bus) {
    const auto surface = game::battle_surface(bus);
    if (!surface) return screen::SceneList::None;
    if (surface->scene == game::kFramedListScene) return screen::SceneList::Framed;
    if (surface->scene == game::kWideFramedListScene) return screen::SceneList::FramedWide;
    return screen::SceneList::None;
}

class QorvPointerTargets final : public screen::PointerTargets {
public:
    explicit QorvPointerTargets(game::QorvHooks& game) : game_(game) {}
    // The bus of the machine whose event is being dispatched.
    void bind(core::Bus& bus) {
        bus_ = &bus;
        box_.reset();
    }
    void watch_scene(const game::Scene& scene) { scene_ = &scene; }

    bool has_menu_targets() override { return game_.has_menu_targets(*bus_); }
    bool menu_click(screen::NativePoint point, bool press) override {
        return game_.menu_click(*bus_, point.x, point.y, press);
    }
    void drop_menu_press() override { game_.drop_menu_press(); }
    bool battle_click(bool press, screen::NativePoint point) override {
        return game_.battle_click(*bus_, point.x, point.y, press);
    }
    void battle_cancel() override { game::qorv_state(*bus_).battle_mouse.cancel(); }
    std::optional<screen::ListScrollSource> list_scroll_source() override {
        // A list the player backed out of with B shows no bar until the
        // game shows no list.
        if (scene_ == nullptr || game::qorv_state(*bus_).battle_mouse.scroll_bar_hidden != 0)
            return std::nullopt;
        const game::ListWindow window = game::find_list_window(*bus_);
        game::ListWindow list = game::find_long_list_window(*bus_);
        if (!list.present) list = window;
        std::optional<screen::FoundList> found;
        if (list.present) {
            found = screen::FoundList{window.present, list.visible, list.count, list.top};
        } else {
            found = shop_list();
        }
        if (!found) return std::nullopt;
        std::optional<std::pair<s32, s32>> menu;
        if (const game::MenuWindow w = game::find_menu_window(*bus_); w.found()) {
            menu = std::pair{w.y0, w.row_height};
        }
        return screen::list_scroll_source(
            *found, *scene_, menu, game::screen_classes(*bus_).shop_list != 0, scene_list(*bus_),
            game::screen_classes(*bus_).scene_window);
    }
    bool list_scroll_to(u16 row) override { return game_.list_scroll_to(*bus_, row); }
    void shop_scroll_to(u16 row) override { game_.shop_scroll_to(*bus_, row); }
    void roster_scroll_to(u16 row) override { game_.roster_scroll_to(*bus_, row); }

    bool roster_click(bool press, screen::NativePoint point) override {
        return game::roster_click(*bus_, press ? 1 : 0, point.x, point.y);
    }
    std::optional<screen::RosterScroll> roster_scroll_state() override {
        const auto window = game::roster_scroll_state(*bus_);
        if (!window || !window->present) return std::nullopt;
        return screen::RosterScroll{window->frame, window->entries, window->visible, window->top};
    }
    std::optional<screen::MenuWindowPos> find_menu_window() override {
        const game::MenuWindow window = game::find_menu_window(*bus_);
        if (!window.found()) return std::nullopt;
        return screen::MenuWindowPos{window.x0, window.y0};
    }
    bool advance_dialogue() override { return game::advance_dialogue(*bus_); }
    // The box found here is the one the hit test and the choice below act
    // on, so that all three see the same box within one event.
    bool has_yes_no_box() override {
        box_ = game::find_yes_no_box(*bus_);
        return box_.has_value();
    }
    std::optional<u8> yes_no_hit(screen::NativePoint point) override {
        if (!box_) return std::nullopt;
        return game::yes_no_hit(*box_, point.x, point.y);
    }
    bool yes_no_choose(u8 option, bool press) override {
        if (!box_) return false;
        return game::yes_no_choose(box_->offset, *bus_, option, press ? 1 : 0);
    }
    bool has_roster_list() override { return game::find_roster_list(*bus_).has_value(); }
    bool has_facing_picker() override { return game::find_facing_picker(*bus_).has_value(); }
    void press_a() override {
        game::qorv_state(*bus_).battle_mouse.cancel_and_press(game::keys::kA);
    }
    bool is_roster_screen() override { return game::is_roster_screen(*bus_); }
    bool has_text_panel() override { return game::find_text_panel(*bus_).present; }

private:
    // The shop's item list while the shop shows it in its list window.
    std::optional<screen::FoundList> shop_list() const {
        if (!game::qorv_state(*bus_).battle_mouse.active) return std::nullopt;
        const game::ShopListState shop = game::shop_list_state(*bus_);
        if (!shop.shown() || shop.window1 != 0) return std::nullopt;
        return screen::shop_list(bus_->ewram, shop.items);
    }

    game::QorvHooks& game_;
    const game::Scene* scene_ = nullptr;
    core::Bus* bus_ = nullptr;
    std::optional<game::YesNoBox> box_;
};

class QorvGameControls final : public GameControls {
public:
    QorvGameControls(const core::Bus& bus, bool mouse_keyboard)
        : game_(bus, mouse_keyboard), targets_(game_) {}

    u16 filter_keys(core::Machine& machine, u16 keys) override {
        return game_.filter_keys(machine, keys);
    }
    std::optional<u32> take_battle_event(core::Machine& machine) override {
        return game_.take_battle_event(machine.bus);
    }
    std::optional<u32> take_menu_event() override { return game_.take_menu_event(); }
    bool pointer_wanted(core::Machine& machine) override {
        return game_.pointer_wanted(machine.bus);
    }
    void drop_pending(core::Machine& machine) override { game_.drop_pending(machine.bus); }
    void right_press(core::Machine& machine) override { game_.right_press(machine.bus); }
    bool wheel(core::Machine& machine, bool up) override { return game_.wheel(machine.bus, up); }
    void keyboard_took_over(core::Machine& machine) override {
        game_.keyboard_took_over(machine.bus);
    }
    void mouse_setting(core::Machine& machine, bool mouse_keyboard) override {
        game_.set_mouse_keyboard(machine.bus, mouse_keyboard);
    }
    bool name_entry_key(core::Machine& machine, game::NameEntryKey key,
                        std::string_view text) override {
        return game_.name_entry_key(machine.bus, key, text);
    }
    void pointer_state(core::Machine& machine, screen::PointerContext& context) override {
        const core::Bus& bus = machine.bus;
        context.release = game::qorv_state(bus).release == core::ImageRelease::B ? 1 : 0;
        // The world map's menu layer (the name entry among its screens) is
        // an overlay panel only while the session lays panels out; without
        // them the layer stays in the picture and takes clicks there.
        context.name_entry = game::screen_classes(bus).world_menu != 0 && context.panels != nullptr;
        context.battle_mouse_active = game::qorv_state(bus).battle_mouse.active;
        // The screen's regions and battle-panel signs decide whether a
        // click over the overlay panels is the panels' or the picture's.
        const auto region = [](const ppu::UiRegion& r) {
            return screen::RegionView{r.present != 0, r.rect, r.kind};
        };
        context.region1 = region(game::screen_classes(bus).first_pass.region);
        context.region2 = region(bus.line.second_pass.region);
        context.dialogue_placed = game::screen_classes(bus).dialogue_placed != 0;
        context.window_shown = game::screen_classes(bus).window_shown != 0;
        context.panel_flags = game::screen_classes(bus).panel_flags();
    }
    screen::PointerTargets& pointer_targets(core::Machine& machine) override {
        targets_.bind(machine.bus);
        return targets_;
    }
    void watch_scene(const game::Scene& scene) override { targets_.watch_scene(scene); }
    // The battle cursor's cell from the game's record of the selected unit,
    // inside the battle map's size: the panels tell one unit's panel from
    // the next by it.
    screen::PanelIdentity panel_identity(core::Machine& machine) override {
        const core::Bus& bus = machine.bus;
        if (!game::qorv_state(bus).battle_mouse.supported) return {};
        const game::GuestMem mem(bus);
        const std::optional<u8> rows = mem.u8_at(game::kMapWidth);
        const std::optional<u8> columns = mem.u8_at(game::kMapHeight);
        const auto sized = [](std::optional<u8> n) { return n && *n >= 1 && *n <= kMapSideMax; };
        if (!sized(rows) || !sized(columns)) return {};
        const u32 record =
            core::kEwramBase + static_cast<u32>(game::qorv_state(bus).battle_mouse.unit_record);
        const std::optional<u16> row = mem.u16_at(record + kRecordRow);
        const std::optional<u16> column = mem.u16_at(record + kRecordColumn);
        if (!row || !column || *row >= *rows || *column >= *columns) return {};
        return {true, static_cast<u8>(*row), static_cast<u8>(*column)};
    }

private:
    game::QorvHooks game_;
    QorvPointerTargets targets_;
};

}  // namespace

const ScreenClasses& screen_classes(const core::Bus& bus) {
    return game::screen_classes(bus);
}
ScreenClasses& screen_classes(core::Bus& bus) {
    return game::screen_classes(bus);
}

namespace {

// The world map's display set-up in DISPCNT: mode 0, BG0-BG3 on, with or
// without the forced-blank bit among the bits compared.
constexpr u16 kDispcntMapMask = 0x0F87;
constexpr u16 kDispcntMapMaskNoBlank = 0x0F07;
constexpr u16 kDispcntMap = 0x0F00;

bool map_layers(const core::Bus& bus, u16 mask) {
    const core::IoRegs io = bus.io_regs();
    return (io.dispcnt() & mask) == kDispcntMap && io.bgcnt(0) == game::kWorldMapLayerA &&
           io.bgcnt(1) == game::kWorldMapLayerB;
}

bool in_ewram(u32 address, u32 size) {
    return address >= core::kEwramBase &&
           u64{address} - core::kEwramBase + size <= core::kEwramSize;
}

// The window table's record points at a byte whose low two bits are 1 once
// the game accepts input.
bool game_ready(const core::Bus& bus) {
    const u32 record = core::load_le32(bus.iwram, game::kWindowTableWord - core::kIwramBase);
    if (!in_ewram(record, 8)) return false;
    const u32 flag = core::load_le32(bus.ewram, record - core::kEwramBase + 4);
    if (!in_ewram(flag, 1)) return false;
    return (bus.ewram[flag - core::kEwramBase] & 3) == 1;
}

}  // namespace

bool world_map_shown(const core::Bus& bus) {
    return map_layers(bus, kDispcntMapMaskNoBlank) && screen_routine(bus) == game::kWorldMapScreen;
}

bool world_map_roaming(const core::Bus& bus) {
    return map_layers(bus, kDispcntMapMask) && screen_routine(bus) == game::kWorldMapScreen &&
           bus.ewram[game::kMapBusyByte - core::kEwramBase] == 0 && game_ready(bus);
}

std::optional<u16> shown_battle_scene(const core::Bus& bus) {
    const auto surface = game::battle_surface(bus);
    if (!surface) return std::nullopt;
    return surface->scene;
}

bool preview_scene(u16 scene) {
    return !game::battle_scene(scene);
}

screen::GameScreen pointer_screen(const core::Bus& bus) {
    if (const std::optional<FileScreen> file = game::file_screen_routine(bus)) {
        return *file == FileScreen::Save ? screen::GameScreen::SaveFile
                                         : screen::GameScreen::LoadFile;
    }
    switch (screen_routine(bus)) {
        case game::kRingScreen:
            return screen::GameScreen::RosterList;
        case game::kWorldMapScreen:
        case game::kGridScreen:
            return screen::GameScreen::Roster;
        default:
            return screen::GameScreen::Other;
    }
}

// The scrollbar shows while the state pointer names an IWRAM byte holding
// its mark; a pointer anywhere else (a stale or cleared one) means no bar.
bool roster_scrollbar_shown(const core::Bus& bus) {
    const u32 pointer = core::load_le32(bus.iwram, game::kRosterStateWord - core::kIwramBase);
    if (pointer < core::kIwramBase || pointer - core::kIwramBase >= bus.iwram.size()) return false;
    return bus.iwram[pointer - core::kIwramBase] == game::kRosterScrollbarShown;
}

bool roster_list_shown(const core::Bus& bus) {
    return game::find_roster_list(bus).has_value();
}

bool menu_window_shown(const core::Bus& bus) {
    return game::find_menu_window(bus).found();
}

std::unique_ptr<GameControls> make_game_controls(const core::Machine& machine,
                                                 bool mouse_keyboard) {
    if (game::qorv_state(machine.bus).release == core::ImageRelease::Unsupported) return nullptr;
    return std::make_unique<QorvGameControls>(machine.bus, mouse_keyboard);
}

}  // namespace zolvak::session
