#pragma once
// Frame setup: once per frame, at line 0, the one place that recognises what
// the game shows (battle map windows and menus, dialogue box, status box and
// panels, world-map menu, full-screen pictures, the curved panel screen,
// full-screen effects) and records it, with the frame's zoom camera, in
// `game::screen_classes(bus)`. Every later stage of the frame reads that record.
//
// `frame_setup(bus)` (declared in game/qorv_layers.hpp) asks the mouse layer's
// window detectors first (`probe_game`) and then analyses the console state;
// the two-argument form takes the detectors' answers as given. Emulation
// thread only; apart from sizing and clearing planes and filling the curved
// screen's colours it draws nothing.
#include "game/ui_probe.hpp"

namespace zolvak::core {
struct Bus;
}

namespace zolvak::game {

// What the mouse layer's detectors report for the frame.
struct GameProbes {
    bool world_menu = false;       // world_menu_open
    BattleWindows battle{};        // scan_battle_windows
    MenuWindow command_menu{};     // detect_command_menu
    MenuWindow off_scene65{};      // find_menu_window_off_scene65
    MenuWindow on_map{};           // find_menu_window_on_map
    MenuWindow map_menu{};         // find_map_menu_window
    MenuWindow open_menu{};        // find_menu_window
    std::optional<ShopList> shop;  // find_shop_list
    bool action_pending = false;   // a mouse action is pending
};

GameProbes probe_game(const core::Bus& bus);

void frame_setup(core::Bus& bus, const GameProbes& probes);

}  // namespace zolvak::game
