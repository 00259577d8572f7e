// The game's hooks as the play session asks for them: each question goes to
// the game side (`game::QorvHooks`), and the pointer answers of the game's
// screens are the game's answers for the bus of the event at hand.
#include "core/machine.hpp"
#include "session/game_hooks.hpp"

namespace zolvak::session {
namespace {

class QorvPointerTargets final : public screen::PointerTargets {
public:
    explicit QorvPointerTargets(game::QorvHooks& game) : game_(game) {}
    // The bus of the machine whose event is being dispatched.
    void bind(core::Bus& bus) { bus_ = &bus; }

    bool has_menu_targets() override { return game_.has_menu_targets(*bus_); }
    bool menu_click(screen::NativePoint point, bool press) override {
        return game_.menu_click(*bus_, point.x, point.y, press);
    }
    void drop_menu_press() override { game_.drop_menu_press(); }
    bool battle_click(bool press, screen::NativePoint point) override {
        return game_.battle_click(*bus_, point.x, point.y, press);
    }
    void battle_cancel() override { bus_->battle_mouse.cancel(); }
    bool list_scroll_to(u16 row) override { return game_.list_scroll_to(*bus_, row); }
    void shop_scroll_to(u16 row) override { game_.shop_scroll_to(*bus_, row); }
    void roster_scroll_to(u16 row) override { game_.roster_scroll_to(*bus_, row); }

private:
    game::QorvHooks& game_;
    core::Bus* bus_ = nullptr;
};

class QorvGameHooks final : public GameHooks {
public:
    QorvGameHooks(const core::Bus& bus, bool mouse_keyboard)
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
        context.release = bus.release == core::ImageRelease::B ? 1 : 0;
        // The world map's menu layer (the name entry among its screens) is
        // an overlay panel only while the session lays panels out; without
        // them the layer stays in the picture and takes clicks there.
        context.name_entry = bus.screen.world_menu != 0 && context.panels != nullptr;
    }
    screen::PointerTargets& pointer_targets(core::Machine& machine) override {
        targets_.bind(machine.bus);
        return targets_;
    }

private:
    game::QorvHooks game_;
    QorvPointerTargets targets_;
};

}  // namespace

std::unique_ptr<GameHooks> make_game_hooks(const core::Machine& machine, bool mouse_keyboard) {
    if (machine.bus.release == core::ImageRelease::Unsupported) return nullptr;
    return std::make_unique<QorvGameHooks>(machine.bus, mouse_keyboard);
}

}  // namespace zolvak::session
