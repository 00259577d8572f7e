#pragma once
// The screen analysis of frame setup, as one class whose steps are defined
// by screen family in the qorv_screen_* files. Internal to frame setup:
// emulation thread only, one object per frame.
#include <optional>

#include "core/oam.hpp"
#include "game/qorv_bus_view.hpp"
#include "game/qorv_effects.hpp"
#include "game/qorv_finders.hpp"
#include "game/qorv_frame_setup.hpp"
#include "game/qorv_gates.hpp"
#include "game/qorv_layers.hpp"
#include "game/qorv_layout.hpp"
#include "game/qorv_scanners.hpp"
#include "game/qorv_stage.hpp"
#include "game/qorv_state.hpp"
#include "game/qorv_ui.hpp"
#include "ppu/obj_attrs.hpp"
#include "ppu/ppu.hpp"
#include "ppu/switches.hpp"

namespace zolvak::game::qorv_screens {

constexpr u16 kStatusBg2Cnt = qorv_layout::kStatusPair.bg2;  // status screens
constexpr u16 kStatusBg3Cnt = qorv_layout::kStatusPair.bg3;

// Window sprites of the scene windows: 8 bpp, normal, palette bank 1.
constexpr u64 kWindowSpriteMask = 0xE0000002B00;
constexpr u64 kWindowSpriteBits = 0x20000002000;

// An object's attributes and where it shows: its OAM position, or a host
// sprite's own.
struct Sprite {
    ppu::ObjAttrs attrs;
    s32 x = 0;
    s32 y = 0;
};

inline Sprite oam_sprite(const core::Bus& bus, u32 i) {
    const ppu::ObjAttrs attrs = ppu::ObjAttrs::at(bus, i);
    return Sprite{attrs, attrs.x(), attrs.y()};
}

class FrameSetup {
public:
    FrameSetup(core::Bus& bus, const GameProbes& probes)
        : bus_(bus),
          st_(screen_classes(bus)),
          line_(bus.line),
          probes_(probes),
          gates_(game_gates(bus)) {}

    void run();

private:
    bool ui() const { return line_.ui_layer != 0; }
    u64 wide_x() const { return bus_.margins().x; }
    u64 wide_y() const { return bus_.margins().y; }
    u16 map(u32 base, u32 row, u32 col) const {
        return ppu::vram16(bus_, base + 64 * row + 2 * col);
    }

    // The interface is only laid out when the picture is widened.
    bool zoom_on() const {
        return (wide_x() != 0 || wide_y() != 0) && game_switches(bus_).dialogue_layout;
    }

    // Nothing of the game is recognised: no flag, no region, no camera.
    void unrecognised();
    // A full-screen picture: BG0 numbered in reading order, or a repeating pattern.
    void full_screen_picture();
    // The curved panel screen and the average colours of its sky.
    void curved_screen();
    // The status box's sprites are on screen.
    void status_sprites();
    // A game window's sprites are on screen.
    void window_sprites();
    // Everything that is decided anew each frame.
    void reset();
    // The world map's menu layer takes the whole screen; nothing else is looked at.
    bool world_menu();
    // The battle scene windows; a class-2 window is lifted into the first pass.
    void scene_windows();
    // Whether a battle window is shown, and the menu the window scan offers.
    void battle_windows();
    // The battle layout with its box or status panel, or a notice window over
    // the battle map. Returns true when a notice window ends the analysis.
    bool battle_layout();
    // The notice window's frame in BG0's map: its top-left corner, the top
    // edge running right to the top-right corner and the left edge running
    // down to the bottom-left corner.
    std::optional<ppu::Rect> notice_frame() const;
    // The status box from its corner (or side) sprite.
    void status_box();
    void mark_status_region(const ppu::Rect& rect);
    // Menus and the shop list; which menu window is shown.
    void menus();
    // The command menu.
    void command_menu();
    // A panel framed by BG3 tiles inside window 0.
    std::optional<ppu::Rect> window0_panel() const;
    void set_second_region(u8 kind, const ppu::Rect& rect);
    // Which panel takes the second region.
    void panels(const std::optional<ppu::Rect>& w0_panel);
    // Where BG3 covers the picture. Returns true when a small full-screen
    // effect ends the analysis.
    bool bg3_coverage();
    // The banner scrolls BG3 sideways: find the widest run of columns of its
    // 256-pixel map row that no line covers, so that the side pass can rotate
    // the banner to start at column 0.
    void split_scroll(bool layer_test);
    // The rows of the dialogue box's window sprites.
    std::optional<RowSpan> window_sprite_rows() const;
    // Where the dialogue box sits.
    void dialogue_placement();
    // The zoom camera.
    void zoom_camera();
    // The open menu's kind and the rows of the window sprites.
    void finish();

    core::Bus& bus_;
    ScreenClasses& st_;
    ppu::LineState& line_;
    const GameProbes& probes_;
    const GameGates gates_;

    std::optional<ppu::Rect> previous_status_slot_;
    ppu::Rect previous_status_rect_{};
    qorv_sprites::SceneWindow class1_{};
    bool battle_flag_ = false;
    MenuWindow candidate_{};
    MenuWindow off65_{};
    MenuWindow on_map_{};
    MenuWindow chosen_{};
};

}  // namespace zolvak::game::qorv_screens
