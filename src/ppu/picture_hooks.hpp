#pragma once
// The picture part of the hook table: where the console renderer asks the
// game's picture rules, and the values that cross between them.
//
// Contract:
// - The table is `core::GameHooks::picture`: the game's `PictureHooks`
//   while a game attached to the machine, null otherwise. The renderer
//   tests the pointer once where it would ask (once per line, or once per
//   frame) and, with no table, draws by the console's own rules alone, as
//   the hardware does.
// - Entries are plain function pointers, all filled in a table: no virtual
//   calls, no allocation on the drawing paths.
// - Entries marked "emulation thread" run inside `render_line` or
//   `render_margin_rows` on the emulation thread and may write the line
//   state; all others only read the bus and run on any thread that draws
//   lines (the margin-row workers too).
#include <array>
#include <optional>
#include <span>
#include <vector>

#include "common/types.hpp"
#include "ppu/geometry.hpp"
#include "ppu/line_state.hpp"
#include "ppu/obj_attrs.hpp"
#include "ppu/render.hpp"

namespace zolvak::core {
struct Bus;
}

namespace zolvak::ppu {

// The frame's map surface as the game found it: which BG pair holds the
// map, where its captured window starts, its scroll and scene.
struct MapSurface {
    u64 pair = 0;  // 0: BG0/BG1 hold the map; 2: BG2/BG3
    std::optional<TileOrigin> captured_origin;
    u32 scroll = 0;  // HOFS & 0x1FF in bits 0-15, VOFS & 0x1FF in bits 16-31
    u16 scene = 0;

    friend bool operator==(const MapSurface&, const MapSurface&) = default;
};

inline constexpr std::size_t kOamEntries = 128;

// A sprite the game's own routines would have written had nothing been
// culled, drawn in the widened margins under the OAM slot it belongs to.
struct HostSprite {
    u32 owner = 0;  // owning game object (IWRAM routine), else 0
    u64 group = 0;  // (frame count << 32) | routine entries at production
    s32 x = 0;      // left edge in native screen coordinates, anywhere
    s32 y = 0;
    std::array<u16, 3> attrs{};
    u8 stats_background = 0;     // stretched stats panel piece
    u8 stats_inner_padding = 0;  // that piece gets 6 pixels of inner padding
    // The one panel piece whose pixels the renderer stretches to the
    // screen's edge (the game decides which; the renderer only draws it).
    u8 stats_stretched = 0;
    u64 slot = 0;           // relative to the OAM buffer while cached, absolute once published
    bool replaces = false;  // OAM entry `slot` holds exactly `attrs`; draw this instead

    friend bool operator==(const HostSprite&, const HostSprite&) = default;
};

// How far the mouse layer takes the game's map cursor over: not at all,
// within the mouse's map rectangle (the map's bank-11 highlight is
// redrawn there), or wholly. While it does, the game's own cursor sprites
// are left out.
enum class CursorTakeover : u8 { None, Rect, All };

// What the sprite rules read of the line: decided once per line.
struct LineFacts {
    const core::Bus& bus;
    const LineState& line;
    std::optional<MapSurface> surface;
    bool map_cursor_hidden = false;  // the mouse layer draws its own map cursor
};

// One sprite at its position in the line (host sprites at their own).
struct PlacedSprite {
    ObjAttrs attrs;
    s32 x = 0;
    s32 y = 0;
    s32 w = 0;  // sprite size, not the double-size box
    s32 h = 0;
    bool host = false;
};

// Everything the interface rules need to know about one sprite.
struct Classes {
    bool cursor = false;
    bool dialogue_tile = false;
    bool wide8_out = false;  // wide-8 outside native columns 64-175
    bool special = false;
    bool on_screen = false;
    bool panel_candidate = false;
    bool panel = false;
    bool region3 = false;
    bool region1 = false;
    bool world = false;
    bool region = false;
};

// The widened view's rules for one text BG line: how the layer continues
// past the map's edges (the game's edge mode as a number), and which kind of layer it
// is. The console's own line wraps and is none of these.
struct WideRules {
    bool alt = false;         // the second map pattern, bounded in the margins
    bool rows_cut = false;    // kept off the margin rows
    bool stage_like = false;  // the game's map or its movement overlay
    bool effect = false;      // an interface or full-screen effect layer
    u32 e = 0;                // edge mode
};

struct PictureHooks {
    // --- once per frame, emulation thread ------------------------------------
    // Line 0, before it is drawn: the game's reading of the frame into the
    // line state and its own screen classes (with its host sprites and map
    // planes). `width` is the
    // widened line's width.
    void (*frame_start)(core::Bus& bus, u64 margin, u64 wide_y, u64 width);
    // After line 159: the game holds or lets go of its overlay plane.
    void (*frame_end)(core::Bus& bus);
    // Whether this frame gets widened margin rows.
    bool (*margin_rows)(const core::Bus& bus);

    // --- per visible line, emulation thread -----------------------------------
    // After a line's BGs and objects: the game's interface planes. True
    // when BG2/BG3 of the line can show nowhere, so the renderer drops them
    // and skips the interface pass.
    bool (*interface_planes)(core::Bus& bus, u16 dispcnt, u32 line, LineLayers& layers, u64 margin);

    // --- backgrounds ------------------------------------------------------------
    // BG2 or BG3 of a text mode at the widened width, as the interface and
    // margin passes draw it.
    void (*bg23_line)(const core::Bus& bus, u32 n, s32 line, std::span<u16> out);
    // BG0's line when it shows the game's world picture; false otherwise.
    bool (*world_picture)(const core::Bus& bus, s32 line, std::span<u16> out, u64 margin, u64 width,
                          bool cache);
    // The widened rules of BG n's line (only for lines that reach margin
    // columns or rows); true when the line was drawn whole.
    bool (*wide_rules)(const core::Bus& bus, u32 n, s32 line, std::span<u16> out, u64 margin,
                       u64 width, u32 hofs, u32 vofs, u32 char_base, WideRules& rules);
    // Whether the native edge pixels of an unscrolled BG n continue into
    // the margins.
    bool (*edges_extend)(const core::Bus& bus, u32 n, bool world_bg0);
    // BG0's margins from the picture's edge strips (screens with three BG
    // pictures).
    void (*bg0_strips)(const core::Bus& bus, s32 line, std::span<u16> out, u64 margin, u64 width);
    // The curved panel screen continued into the margins of BG n.
    void (*curved_bg)(const core::Bus& bus, u32 n, s32 line, std::span<u16> out, u64 start,
                      u64 end);
    // The map cursor takeover of BG2's line, and the palette bank a 4-bit
    // map entry at VRAM `address` shows under it.
    CursorTakeover (*cursor_takeover)(const core::Bus& bus);
    u32 (*shown_bank)(const core::Bus& bus, CursorTakeover mode, u16 entry, u32 address);
    // BG n carries an interface or full-screen effect and stays inside the
    // native picture.
    bool (*overlay_layer)(const core::Bus& bus, u32 n);
    // Whether the windows are laid aside on this composed line of the
    // interface pass.
    bool (*windows_ignored)(const core::Bus& bus);

    // --- objects -------------------------------------------------------------
    // Sprites stay inside the native picture this frame.
    bool (*sprites_native)(const core::Bus& bus);
    // Whether any sprite rule below can act on a line; the renderer asks
    // the others only then, in this order per sprite: `parked_placeholder`,
    // then (once the sprite is placed) `sprite_keeps`.
    bool (*sprite_rules_apply)(const core::Bus& bus);
    LineFacts (*line_facts)(const core::Bus& bus);
    // The game's parked placeholder OAM entry, hidden in the widened view.
    bool (*parked_placeholder)(const core::Bus& bus, bool widened, const PlacedSprite& sprite);
    // Places the sprite (interface sprites, captured boxes) and answers
    // whether it is drawn on `line`; `box_h` is its box's height. Fills the
    // classes a capture or the interface pass drew it by.
    bool (*sprite_keeps)(const LineFacts& facts, s32 line, PlacedSprite& sprite, s32 box_h,
                         Classes& classes);
    // The sprites the game publishes for the widened view, ascending slots;
    // null when none. Read once per object line (margin workers too).
    const std::vector<HostSprite>* (*host_sprites)(const core::Bus& bus);
    // The game object that owns OAM entry `index` (below kOamEntries), 0 if none.
    u32 (*owner_tag)(const core::Bus& bus, u32 index);

    // --- diagnostics, emulation thread ---------------------------------------
    // The per-owner pixel counts of a frame: forgotten at line 0, then
    // added to per composed line while the counts are on.
    void (*forget_owner_pixels)(core::Bus& bus);
    void (*add_owner_pixels)(core::Bus& bus, u32 owner, u32 pixels);
};

}  // namespace zolvak::ppu
