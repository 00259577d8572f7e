/*
 * Recognises several of the game's screens for the battle mouse by checking fixed ROM code, I/O
 * registers, VRAM map entries and EWRAM objects, and returns their positions. It also decides
 * which OAM sprites the mouse layer hides. Each detector first requires the battle mouse to be
 * active, then checks known code or register layouts before it follows an EWRAM pointer. Every
 * pointer is bounded so that the fields read from it stay inside EWRAM. Several reads go through a
 * Probe, and r.ok() is checked after a batch of reads. The sprite filter also uses this frame's
 * screen classes and line state to decide whether a battle screen is shown.
 */
#include "game/qorv_screens.hpp"

#include <algorithm>
#include <cmath>
#include <initializer_list>

#include "core/bus.hpp"
#include "game/guest_probe.hpp"
#include "game/qorv_layout.hpp"
#include "game/qorv_map_layers.hpp"
#include "game/qorv_state.hpp"

namespace zolvak::game {

namespace {

// Compares consecutive ROM halfwords starting at offset. The first one that does not match answers
// false.
bool code_halves(const GuestMem& mem, u64 offset, std::initializer_list<u16> values) {
    for (const u16 v : values) {
        if (!mem.rom_u16_is(offset, v)) return false;
        offset += 2;
    }
    return true;
}

// The dialogue and confirm-box detectors act only when the ROM holds exactly these halfwords at
// these offsets.
bool dialog_code(const GuestMem& mem) {
    return code_halves(mem, 0x1194C, {0xB530, 0x4803, 0x6803, 0x1C05}) &&
           code_halves(mem, 0x11AA4, {0x4813, 0x8840, 0x682B, 0x8C1A, 0x4002, 0x2A00}) &&
           code_halves(mem, 0x11B28, {0x4807, 0x682A, 0x8841, 0x8C10, 0x4008});
}

bool yes_no_code(const GuestMem& mem) {
    return code_halves(mem, 0x11B66, {0x4A09, 0x8851, 0x2001, 0x4008, 0x2800}) &&
           code_halves(mem, 0x13214,
                       {0x780A, 0x3102, 0x7809, 0x310B, 0x4351, 0x8EA2, 0x1889, 0x8EE2});
}

// EWRAM offset of the game's active window object.
std::optional<u64> active_window(const GuestMem& mem) {
    // The pointer must lie in EWRAM and at most kActiveWindowLast past its base, so reads at the
    // window field offsets stay in EWRAM.
    const std::optional<u32> p = mem.u32_at(kActiveWindowPointer);
    if (!p || *p < core::kEwramBase || *p - core::kEwramBase > kActiveWindowLast)
        return std::nullopt;
    return *p - core::kEwramBase;
}

// Window object fields.
constexpr u64 kWinKind = 0x08;
constexpr u64 kWinLive = 0x09;
constexpr u64 kWinX = 0x34;
constexpr u64 kWinY = 0x36;
constexpr u64 kWinChoice = 0x41;
constexpr u64 kWinChoiceFlag = 0x42;
constexpr u64 kWinOptionWidth = 0x43;
constexpr u8 kConfirmBoxKind = 9;
constexpr u8 kLiveBelow = 12;

// The world map's register layout.
bool world_layout(Probe& r) {
    return (r.io(kRegDispcnt) & kModeBitsAllBgs) == kMode0AllBgs && r.bgcnt(0) == kWorldMapLayerA &&
           r.bgcnt(1) == kWorldMapLayerB;
}

// The text panel's frame tiles in the screen block at VRAM 0x7800.
constexpr u32 kPanelBlock = core::kVramBase + 0x7800;
constexpr u16 kCornerTopLeft = 0xC005, kCornerTopRight = 0xC405;
constexpr u16 kCornerBottomLeft = 0xC009, kCornerBottomRight = 0xC409;
constexpr u16 kEdgeMark1 = 0xF12B, kEdgeMark2 = 0xF12D;

std::optional<u16> panel_entry(const GuestMem& mem, s32 row, s32 col) {
    // Each map entry is a halfword at 2 * (32 * row + col) from the block. Example: row 2, column
    // 5 is at +0x8A.
    return mem.u16_at(kPanelBlock + static_cast<u32>(2 * (32 * row + col)));
}

bool panel_entry_is(const GuestMem& mem, s32 row, s32 col, u16 value) {
    return panel_entry(mem, row, col) == value;
}

}  // namespace

DialogWindow find_dialog_window(const core::Bus& bus) {
    if (!qorv_state(bus).battle_mouse.active) return {};
    const GuestMem mem(bus);
    if (!dialog_code(mem)) return {};
    const std::optional<u64> w = active_window(mem);
    if (!w) return {};
    const std::optional<u8> live = mem.u8_at(core::kEwramBase + static_cast<u32>(*w + kWinLive));
    // present is true only when the live byte reads below 12. The offset is returned even when
    // present is false.
    return DialogWindow{live && *live < kLiveBelow, *w};
}

std::optional<YesNoBox> find_yes_no_box(const core::Bus& bus) {
    if (!qorv_state(bus).battle_mouse.active) return std::nullopt;
    const GuestMem mem(bus);
    if (!yes_no_code(mem)) return std::nullopt;
    const std::optional<u64> w = active_window(mem);
    if (!w) return std::nullopt;
    Probe r(mem);
    const u8 kind = r.ew8(*w + kWinKind);
    const u8 choice = r.ew8(*w + kWinChoice);
    const u8 flag = r.ew8(*w + kWinChoiceFlag);
    const s32 x = r.ews16(*w + kWinX);
    const s32 y = r.ews16(*w + kWinY);
    const s32 width = r.ew8(*w + kWinOptionWidth);
    // Rejects a box that is not the confirm kind, a choice or flag above 1, or options that would
    // leave the 240 by 160 screen.
    if (!r.ok() || kind != kConfirmBoxKind || choice > 1 || flag > 1 || x < 0 || y < 0 || y > 144 ||
        width == 0 || x + 2 * (width + 11) > 240) {
        return std::nullopt;
    }
    // Two side-by-side options, each width + 11 wide and 16 tall. Example: x 60, y 100, width 20
    // gives {60, 100, 91, 116} and {91, 100, 122, 116}.
    const s32 step = width + 11;
    YesNoBox box;
    box.options[0] = {x, y, x + step, y + 16};
    box.options[1] = {x + step, y, x + 2 * step, y + 16};
    box.offset = *w;
    box.choice = choice;
    return box;
}

std::optional<u8> yes_no_hit(const YesNoBox& box, float x, float y) {
    // Non-finite coordinates hit nothing. Edges are half-open, so option 0's right edge belongs to
    // option 1.
    if (!std::isfinite(x) || !std::isfinite(y)) return std::nullopt;
    for (u8 i = 0; i < 2; ++i) {
        const YesNoBox::Option& o = box.options[i];
        if (x >= float(o.x0) && x < float(o.x1) && y >= float(o.y0) && y < float(o.y1)) return i;
    }
    return std::nullopt;
}

TextPanel find_text_panel(const core::Bus& bus) {
    // Acts only on the second release (release_b equal to 1), with the world-map layers and the
    // tested BG2 and BG3 values.
    if (!qorv_state(bus).battle_mouse.active || qorv_state(bus).movement.release_b != 1) return {};
    const GuestMem mem(bus);
    Probe r(mem);
    if ((r.io(kRegDispcnt) & kModeBitsAllBgs) != kMode0AllBgs || r.bgcnt(0) != kWorldMapLayerA ||
        r.bgcnt(1) != kWorldMapLayerB || r.bgcnt(2) != 0x2E09 || r.bgcnt(3) != 0x2F08 || !r.ok()) {
        return {};
    }
    TextPanel found;
    int matches = 0;
    // Top-left corners are searched in rows 0 to 15 and columns 0 to 25, with the edge marks 2 and
    // 3 rows below. The top-right corner must be 4 or more columns right, and both bottom corners
    // 4 or more rows down, within 30 columns and 20 rows.
    for (s32 row = 0; row <= 15; ++row) {
        for (s32 col = 0; col <= 25; ++col) {
            if (!panel_entry_is(mem, row, col, kCornerTopLeft) ||
                !panel_entry_is(mem, row + 2, col, kEdgeMark1) ||
                !panel_entry_is(mem, row + 3, col, kEdgeMark2)) {
                continue;
            }
            for (s32 right = col + 4; right <= 29; ++right) {
                if (!panel_entry_is(mem, row, right, kCornerTopRight)) continue;
                for (s32 bottom = row + 4; bottom <= 19; ++bottom) {
                    if (!panel_entry_is(mem, bottom, col, kCornerBottomLeft) ||
                        !panel_entry_is(mem, bottom, right, kCornerBottomRight)) {
                        continue;
                    }
                    // A second frame makes the panel ambiguous.
                    if (++matches > 1) return {};
                    // Right and bottom are exclusive. Example: columns 3 to 10 and rows 1 to 6
                    // give {24, 8, 88, 56}.
                    found = {true, 8 * col, 8 * row, 8 * (right + 1), 8 * (bottom + 1)};
                }
            }
        }
    }
    return found;
}

std::optional<WorldCursor> find_world_cursor(const core::Bus& bus) {
    const BattleMouse& mouse = qorv_state(bus).battle_mouse;
    if (!mouse.active || !mouse.world_code.verified) return std::nullopt;
    const GuestMem mem(bus);
    Probe r(mem);
    if (!world_layout(r) || !r.ok()) return std::nullopt;
    // There are two pointer hops: the table word gives a holder in EWRAM, and the holder's word at
    // +4 points to the cursor object. Both are bounded so the reads that follow stay in EWRAM.
    const u32 holder = r.u32_at(kWindowTableWord);
    if (!r.ok() || holder < core::kEwramBase || holder - core::kEwramBase > 0x3FF60)
        return std::nullopt;
    const u32 object = r.ew32(holder - core::kEwramBase + 4);
    if (!r.ok() || object < core::kEwramBase || object - core::kEwramBase > 0x3FF70)
        return std::nullopt;
    const u64 o = object - core::kEwramBase;
    const u8 first = r.ew8(o);
    // Fields at +6, +8 and +12 become x, y and z. The first byte's low two bits must equal 1, and
    // the coordinates must lie within the tested ranges.
    WorldCursor c{o, r.ew16(o + 6), r.ew16(o + 8), r.ew16(o + 12)};
    if (!r.ok() || (first & 3) != 1 || c.x < 14 || c.x > 224 || c.y < 22 || c.y > 330 ||
        c.z > 330) {
        return std::nullopt;
    }
    return c;
}

bool is_roster_screen(const core::Bus& bus) {
    if (!qorv_state(bus).battle_mouse.active || qorv_state(bus).movement.release_b != 1)
        return false;
    const std::optional<u32> word = GuestMem(bus).u32_at(kScreenRoutineWord);
    // A failed read of the routine word answers false, as does a word not listed in
    // kRosterScreens.
    return word &&
           std::find(kRosterScreens.begin(), kRosterScreens.end(), *word) != kRosterScreens.end();
}

namespace {

// The top two bits of attribute 1 (values 0 to 3).
u32 size_of(u16 a1) {
    return a1 >> 14;
}
// The high byte of attribute 0.
u32 shape_byte(u16 a0) {
    return a0 >> 8;
}
constexpr u32 kWideShape = 0x40;

// Checks run cheapest first: any battle flag in this frame's classes, then a window-0 panel in the
// second region, then the battle-map layers with either tested BG2. The roster read comes last.
bool on_battle_screen(const core::Bus& bus, Probe& r) {
    const ScreenClasses& st = screen_classes(bus);
    const ppu::LineState& ls = bus.line;
    if (st.status_layout || st.battle_layout || st.command_menu || st.window_shown ||
        st.menu_only) {
        return true;
    }
    if (ls.second_pass.region.present != 0 &&
        ls.second_pass.region.kind == ppu::kRegionWindow0Panel)
        return true;
    const u16 bg2 = r.bgcnt(2);
    if (r.bgcnt(0) == kBattleMapLayerA && r.bgcnt(1) == kBattleMapLayerB &&
        (bg2 == qorv_layout::kStatusPair.bg2 || bg2 == qorv_layout::kWindowPair.bg2) && r.ok())
        return true;
    return is_roster_screen(bus);
}

}  // namespace

bool battle_sprite_filter(const core::Bus& bus, u64 attrs) {
    const BattleMouse& mouse = qorv_state(bus).battle_mouse;
    // Until the mouse has been used, no sprite is hidden.
    if (!mouse.active || mouse.mouse_used == 0) return false;
    const u16 a0 = static_cast<u16>(attrs), a1 = static_cast<u16>(attrs >> 16),
              a2 = static_cast<u16>(attrs >> 32);
    const GuestMem mem(bus);
    Probe r(mem);
    const u16 disp = r.io(kRegDispcnt);
    const u16 bg0 = r.bgcnt(0), bg1 = r.bgcnt(1);

    // The world map's cursor and marker sprites.
    if ((disp & kModeBitsAllBgs) == kMode0AllBgs && bg0 == kWorldMapLayerA &&
        bg1 == kWorldMapLayerB) {
        // On the world map, two sprite forms are hidden. The first has attribute 2 equal to 0x28
        // or 0x2C (bit 2 ignored). The second is a wide size-0 sprite with attribute 2 equal to 0.
        if (shape_byte(a0) == 0 && size_of(a1) == 1 && (a2 & 0xFFFB) == 0x28) return true;
        if (shape_byte(a0) == kWideShape && size_of(a1) == 0 && a2 == 0) return true;
    }
    // The list screen's pointer hint.
    if (disp == 0xF740 && bg0 == 0x3D83 && bg1 == 0x3E0A && shape_byte(a0) == kWideShape &&
        size_of(a1) == 2 && a2 == 0x40EE) {
        return true;
    }
    // The game's cursor tiles.
    const u32 tile = a2 & 0x3FF;
    // A candidate is a size-0 sprite using tiles 0x120 to 0x12F, with the bits under the tested
    // attribute-0 and attribute-2 masks clear.
    const bool candidate = (a0 & 0x2300) == 0 && size_of(a1) == 0 && (a2 & 0xC00) == 0 &&
                           tile >= 0x120 && tile <= 0x12F;
    if (candidate) {
        // A square cursor of the highlight set stays: the game draws it
        // beside the row the mouse chose, not as a pointer.
        if (a0 < 0x4000 && (a2 & 0x12C) == 0x124) return false;
        // Only tiles up to 0x127 are hidden, and only on a battle screen. A tall marker with
        // exactly these attributes is kept.
        if (tile <= 0x127 && on_battle_screen(bus, r)) {
            const bool tall_marker = a0 >= 0x8000 && a0 <= 0x80FF && a1 < 0x200 && a2 == 0x2122;
            if (!tall_marker) return true;
        }
    }
    // The five-row menu's two arrows.
    return disp == 0x1140 && bg0 == 0x3000 && (a2 == 0x308C || a2 == 0x3090);
}

}  // namespace zolvak::game
