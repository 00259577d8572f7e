#pragma once
// Detectors of the battle mouse for the screens that are neither menus nor
// the battle map: the confirm box, the dialogue window, a framed text panel,
// the world-map cursor and the roster screens, and the filter that hides the
// game's own cursor sprites while the mouse is in use.
//
// Each reads guest memory through `GuestMem` only and answers "none" (or
// false) on any mismatch, including a field outside guest memory; none of
// them writes anything. Every detector answers none while the battle mouse
// is inactive. `battle_sprite_filter` is also called by the picture unit's
// margin workers while the emulation thread waits; the others run on the
// emulation thread only.
#include <array>
#include <optional>

#include "common/types.hpp"
#include "game/qorv_addresses.hpp"

namespace zolvak::core {
struct Bus;
}

namespace zolvak::game {

// The highest object offset at which the window's fields fit in EWRAM.
inline constexpr u64 kActiveWindowLast = 0x3FFBC;

struct DialogWindow {
    bool present = false;
    u64 offset = 0;  // EWRAM offset of the window object
};

struct YesNoBox {
    struct Option {
        s32 x0, y0, x1, y1;
    };
    std::array<Option, 2> options{};
    u64 offset = 0;
    u8 choice = 0;
};

struct TextPanel {
    bool present = false;
    s32 x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

struct WorldCursor {
    u64 offset = 0;  // EWRAM offset of the cursor object
    u16 x = 0, y = 0, z = 0;
};

DialogWindow find_dialog_window(const core::Bus& bus);
std::optional<YesNoBox> find_yes_no_box(const core::Bus& bus);
// The option under (x, y), native pixels.
std::optional<u8> yes_no_hit(const YesNoBox& box, float x, float y);
TextPanel find_text_panel(const core::Bus& bus);
std::optional<WorldCursor> find_world_cursor(const core::Bus& bus);
bool is_roster_screen(const core::Bus& bus);

// Whether the sprite with OAM attributes `attrs` (attribute 0 in bits 0-15,
// 1 in bits 16-31, 2 in bits 32-47) is one of the game's cursor or hint
// sprites that the mouse layer replaces. Reads only.
bool battle_sprite_filter(const core::Bus& bus, u64 attrs);

}  // namespace zolvak::game
