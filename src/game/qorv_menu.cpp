/*
 * Recognises the game's menu screens from display registers, OAM, EWRAM state and ROM code words,
 * and builds for each the clickable rectangles, the EWRAM offset of its selection byte and the key
 * that confirms it. Each finder returns nothing unless every check passes and the selection byte
 * is in range. world_menu_open gates prompt_targets, name_entry_layout picks the table the
 * name-entry grid is built from, and text_to_tile_codes turns text into grid steps.
 */
#include "game/qorv_menu.hpp"

#include "core/bus.hpp"
#include "core/bytes.hpp"
#include "core/memory_map.hpp"
#include "game/guest_mem.hpp"
#include "game/qorv_addresses.hpp"
#include "game/qorv_map_layers.hpp"
#include "game/qorv_state.hpp"

namespace zolvak::game {
namespace {

constexpr u32 kOamSprites = 128;
constexpr u16 kObjModeMask = 0x300;  // attr0 bits 8-9
// Mode bits of 0x200 alone mean a disabled sprite; sprites with bit 8 set count as shown.
constexpr u16 kObjHidden = 0x200;
// Sprite tiles (attr2) of the world map's menu layer.
constexpr u16 kMenuLayerTile = 0x56D0;
constexpr u16 kNameEntryFrame = 0x120;  // sprite 0 on the name entry
constexpr u64 kPromptWordOffset = 0x11BF8;
constexpr u32 kPromptWord = 0x70014051;

// Sprite 0 of the two-choice prompt, whose frame animates over three tiles.
bool is_prompt_frame(u16 attr2) {
    return attr2 >= 0x125 && attr2 <= 0x127;
}

// The two list-screen layouts; list_screen_targets picks kListA when the ROM holds handler A's
// code and kListB otherwise.
struct ListLayout {
    u32 base;       // the screen object, EWRAM offset
    u32 state;      // the state word, EWRAM offset
    u32 handler;    // the word after the state word on the list screen
    u64 list_word;  // image offsets of the checked code words
    u64 pair_word;
    u32 sub_screen;  // EWRAM offset
    bool a;
};

constexpr ListLayout kListA{0xF3DC, 0xF3BC, kItemListHandlerA, 0x136A78, 0x89072, 0x17D6F, true};
constexpr ListLayout kListB{0xF3D4, 0xF3B8, kItemListHandlerB, 0x13A734, 0x8BE72, 0x17D68, false};
constexpr u32 kListWord = 0x70083001;
constexpr u32 kPairWord = 0x70304028;
constexpr u64 kNarrowPairOffset = 0x13DD74;
constexpr u64 kNarrowPairWord = 0x4645464E4657B5F0;

bool display_is(const core::IoRegs& io, u16 dispcnt, u16 bg0, std::optional<u16> bg1) {
    return io.dispcnt() == dispcnt && io.bgcnt(0) == bg0 && (!bg1 || io.bgcnt(1) == *bg1);
}

// attr is 0-2 within the 8-byte OAM entry; an unreadable halfword reads as 0, which none of this
// file's sprite checks accepts.
u16 sprite_attr(const GuestMem& mem, u32 sprite, u32 attr) {
    return mem.u16_at(core::kOamBase + 8 * sprite + 2 * attr).value_or(0);
}

MouseTarget rect(float x0, float y0, float x1, float y1, u32 id) {
    return {x0, y0, x1, y1, static_cast<u8>(id)};
}

std::optional<MouseTargetList> with_selection(const GuestMem& mem, MouseTargetList list) {
    const std::optional<u8> value =
        mem.u8_at(core::kEwramBase + static_cast<u32>(list.selection_offset));
    if (!value) return std::nullopt;
    list.selection = *value;
    return list;
}

// State 5 gives one target confirmed with Start and reads no selection. State 7 needs the ROM list
// word and a sub-screen byte up to 1 on layout A or 2 on B. Target ids are the kind plus the row:
// sub-screen 0 has 3 or 4 rows 16 apart from y 74, with layout A's third row at 114; sub-screen 1
// has three rows from 82; sub-screen 2 has five rows 13 apart from 71.
std::optional<MouseTargetList> list_screen(const GuestMem& mem, const ListLayout& l) {
    if (!display_is(mem.io(), 0xF740, 0x3D83, 0x3E0A)) return std::nullopt;
    if (mem.u32_at(core::kEwramBase + l.state + 4) != l.handler) return std::nullopt;
    const std::optional<u32> state = mem.u32_at(core::kEwramBase + l.state);
    MouseTargetList list;
    if (state == 5u) {
        list.kind = 64;
        list.targets = {rect(62, 106, 180, 118, 64)};
        list.key = keys::kStart;
        return list;
    }
    if (state != 7u || !mem.rom_u32_is(l.list_word, kListWord)) return std::nullopt;
    const std::optional<u8> sub = mem.u8_at(core::kEwramBase + l.sub_screen);
    if (!sub || *sub > (l.a ? 1 : 2)) return std::nullopt;
    u32 n = 0;
    if (*sub == 0) {
        list.kind = 32;
        n = l.a ? 3 : 4;
        constexpr float kWidths[] = {64, 72, 72, 64};
        for (u32 i = 0; i < n; ++i) {
            const float y = (l.a && i == 2) ? 114 : 74 + 16.0f * i;
            list.targets.push_back(rect(24, y, 8 + kWidths[i], y + 8, 32 + i));
        }
    } else if (*sub == 1) {
        list.kind = 40;
        n = 3;
        for (u32 i = 0; i < n; ++i)
            list.targets.push_back(rect(150, 82 + 16.0f * i, 200, 90 + 16.0f * i, 40 + i));
    } else {
        list.kind = 48;
        n = 5;
        for (u32 i = 0; i < n; ++i)
            list.targets.push_back(rect(156, 71 + 13.0f * i, 220, 79 + 13.0f * i, 48 + i));
    }
    // Each sub-screen has its own selection byte, which must name one of its n rows.
    list.selection_offset = l.base + 0x8962 + *sub;
    list.key = keys::kA;
    std::optional<MouseTargetList> out = with_selection(mem, std::move(list));
    if (!out || out->selection >= n) return std::nullopt;
    return out;
}

// Finds the two-choice object through the file-selector word when the load screen runs and the ROM
// holds the narrow layout, and otherwise takes the layout's fixed object, which the pointer must
// name. Alignment and the 0x2270-byte bound keep the state byte at 0x225C and the selection at
// 0x225D inside EWRAM.
std::optional<MouseTargetList> pair_screen(const GuestMem& mem, const ListLayout& l, u8 screen,
                                           std::optional<u32> pointer) {
    u64 object = 0;
    bool narrow = false;
    if (mem.u32_at(kScreenRoutineWord) == kLoadScreen &&
        mem.rom_u64_is(kNarrowPairOffset, kNarrowPairWord)) {
        const std::optional<u32> p = mem.u32_at(kFileSelectorWord);
        if (!p || *p < core::kEwramBase) return std::nullopt;
        object = *p - core::kEwramBase;
        narrow = true;
    } else {
        if (pointer != core::kEwramBase + l.base) return std::nullopt;
        object = l.base;
    }
    if (object % 4 != 0 || object + 0x2270 > core::kEwramSize) return std::nullopt;
    if (!display_is(mem.io(), 0x1F40, 0xAD0B, 0xAC09)) return std::nullopt;
    const auto at = [&](u64 offset) {
        return static_cast<u32>(core::kEwramBase + object + offset);
    };
    if (mem.u8_at(at(0x225C)) != 2 || !mem.rom_u32_is(l.pair_word, kPairWord)) return std::nullopt;
    MouseTargetList list;
    // Screen 11 shows two side-by-side panels; otherwise two stacked rows whose right edge is 160
    // in the narrow layout and 169 else.
    if (screen == 11) {
        list.kind = 60;
        list.targets = {rect(16, 48, 120, 148, 60), rect(128, 48, 232, 148, 61)};
    } else {
        list.kind = 56;
        const float x1 = narrow ? 160 : 169;
        list.targets = {rect(64, 68, x1, 84, 56), rect(64, 84, x1, 100, 57)};
    }
    list.selection_offset = object + 0x225D;
    list.key = keys::kA;
    std::optional<MouseTargetList> out = with_selection(mem, std::move(list));
    if (!out || out->selection >= 2) return std::nullopt;
    return out;
}

}  // namespace

std::optional<MouseTargetList> list_screen_targets(const core::Bus& bus) {
    const GuestMem mem(bus);
    const u64 first_release_code = code_of(kItemListHandlerA) - core::kCartBase;
    const ListLayout& l = mem.rom_u64_is(first_release_code, 0xB4C04646464FB5F0) &&
                                  mem.rom_u32_is(first_release_code + 8, 0x1C0FB082)
                              ? kListA
                              : kListB;
    const std::optional<u8> screen = mem.u8_at(kScreenStateByte);
    const std::optional<u32> pointer = mem.u32_at(kUnitMode);
    // Screen 1 needs the word at kUnitMode to point at the layout's object; screens 4 and 11 go to
    // pair_screen.
    if (screen == 1) {
        if (pointer != core::kEwramBase + l.base) return std::nullopt;
        return list_screen(mem, l);
    }
    if (screen == 4 || screen == 11) return pair_screen(mem, l, *screen, pointer);
    return std::nullopt;
}

// Accepts the screen only when sprites 0 and 1 and the three sprites of each row match exactly.
// Example: row 1 uses sprites 5-7 with y 46, 54 and 54 and tiles 0x2010, 0x5C and 0x64.
std::optional<MouseTargetList> five_row_targets(const core::Bus& bus) {
    const GuestMem mem(bus);
    if (!display_is(mem.io(), 0x1140, 0x3000, std::nullopt)) return std::nullopt;
    const std::optional<u32> p = mem.u32_at(kFiveRowObjectWord);
    if (!p || *p < core::kEwramBase) return std::nullopt;
    const std::optional<u8> selection = mem.u8_at(*p + 2);
    // The selection's address must also have 0x02 as its top byte, and the value must name one of
    // the five rows.
    if (!selection || *selection > 4 || (*p + 2) >> 24 != 0x02) return std::nullopt;
    if (sprite_attr(mem, 0, 2) != 0x308C || sprite_attr(mem, 1, 2) != 0x3090) return std::nullopt;
    for (u32 r = 0; r < 5; ++r) {
        const u32 s = 2 + 3 * r;
        if (sprite_attr(mem, s, 0) != 28 + 18 * r || sprite_attr(mem, s, 1) != 0x8054 ||
            sprite_attr(mem, s, 2) != 0x2000 + 16 * r ||
            sprite_attr(mem, s + 1, 0) != 0x4000 + 36 + 18 * r ||
            sprite_attr(mem, s + 1, 1) != 0x8070 ||
            (sprite_attr(mem, s + 1, 2) & 0xFFF) != 0x50 + 12 * r ||
            sprite_attr(mem, s + 2, 0) != 36 + 18 * r || sprite_attr(mem, s + 2, 1) != 0x4090 ||
            (sprite_attr(mem, s + 2, 2) & 0xFFF) != 0x58 + 12 * r) {
            return std::nullopt;
        }
    }
    MouseTargetList list;
    list.kind = kKindFiveRow;
    for (u32 r = 0; r < 5; ++r)
        list.targets.push_back(rect(84, 35 + 18.0f * r, 160, 53 + 18.0f * r, r));
    list.selection_offset = *p + 2 - core::kEwramBase;
    list.selection = *selection;
    list.key = keys::kA;
    return list;
}

// Accepts a ROM whose two words match the three-page or the two-page layout and returns the
// table's image offset with the page count; any other ROM gives nothing, which also keeps
// world_menu_open false.
std::optional<NameEntryLayout> name_entry_layout(std::span<const u8> image) {
    auto word = [&](u64 offset, u32 value) { return core::load_le(image, offset, 4) == value; };
    if (word(0x12E81A, 0x70203001) && word(0x12E6A0, kNameEntryRowsThreePages))
        return NameEntryLayout{kNameEntryRowsThreePages - core::kCartBase, 3};
    if (word(0x12AC2E, 0x70203001) && word(0x12AAB4, kNameEntryRowsTwoPages))
        return NameEntryLayout{kNameEntryRowsTwoPages - core::kCartBase, 2};
    return std::nullopt;
}

std::optional<MouseTargetList> name_entry_targets(const core::Bus& bus) {
    const GuestMem mem(bus);
    const std::optional<NameEntryLayout> layout = name_entry_layout(bus.rom);
    if (!layout) return std::nullopt;
    if (mem.u8_at(kScreenStateByte) != 2 ||
        !display_is(mem.io(), 0x1F40, kBattleMapLayerA, kBattleMapLayerB) ||
        sprite_attr(mem, 0, 2) != kNameEntryFrame || mem.u8_at(kNameEntryShown) != 3) {
        return std::nullopt;
    }
    const u8 page = *mem.u8_at(kNameEntryPage), column = *mem.u8_at(kNameEntryColumn),
             row = *mem.u8_at(kNameEntryRow);
    if (page >= layout->pages || column >= 10 || row >= 6) return std::nullopt;
    // Six row lengths per page, each required to be 1-10.
    const std::span<const u8> lengths =
        mem.bytes(core::kCartBase + static_cast<u32>(layout->table + 6u * page), 6);
    if (lengths.empty()) return std::nullopt;
    for (const u8 n : lengths)
        if (n < 1 || n > 10) return std::nullopt;
    MouseTargetList list;
    list.kind = kKindNameEntry;
    // Cell j sits at row j / 10, column j % 10, 16 pixels square from (12, 36), with id 80 + j,
    // and is listed only when its column is within the row's length. Example: j = 23 is row 2,
    // column 3, the rect (60, 68)-(76, 84) with id 103, kept when row 2 holds at least four cells.
    for (u32 j = 0; j < 60; ++j) {
        const u32 r = j / 10, c = j % 10;
        if (c < lengths[r])
            list.targets.push_back(
                rect(12 + 16.0f * c, 36 + 16.0f * r, 28 + 16.0f * c, 52 + 16.0f * r, 80 + j));
    }
    list.targets.push_back(rect(9, 12, 43, 30, 144));
    list.targets.push_back(rect(43, 12, 80, 30, 145));
    // Id 146 exists only on three-page layouts.
    if (layout->pages == 3) list.targets.push_back(rect(80, 12, 115, 30, 146));
    list.targets.push_back(rect(190, 48, 234, 84, 147));
    list.targets.push_back(rect(175, 8, 236, 30, 148));
    // The selection is the cell number column + 10 × row, matching the ids above minus 80; its
    // offset names the column byte.
    list.selection_offset = kNameEntryColumn - core::kEwramBase;
    list.selection = static_cast<u8>(column + 10 * row);
    list.key = keys::kA;
    return list;
}

// Open while any shown sprite uses the menu layer's tile. Failing that, sprite 0 decides: the
// name-entry frame counts as open when its shown byte is 3, a prompt frame does not, and any other
// frame leaves it to the sliding state and BG2's scroll.
bool world_menu_open(const core::Bus& bus) {
    const GuestMem mem(bus);
    if (mem.u8_at(kScreenStateByte) != 2 ||
        !display_is(mem.io(), 0x1F40, kBattleMapLayerA, kBattleMapLayerB) ||
        !name_entry_layout(bus.rom)) {
        return false;
    }
    for (u32 sprite = 0; sprite < kOamSprites; ++sprite) {
        if ((sprite_attr(mem, sprite, 0) & kObjModeMask) != kObjHidden &&
            sprite_attr(mem, sprite, 2) == kMenuLayerTile) {
            return true;
        }
    }
    const u16 first = sprite_attr(mem, 0, 2);
    if (first == kNameEntryFrame) return mem.u8_at(kNameEntryShown) == 3;
    if (is_prompt_frame(first)) return false;
    // No sprite of the layer is left: it is still open while it slides away.
    return screen_classes(bus).world_blink == kWorldLayerSliding &&
           (mem.io().bg_hofs(2) & 0x1FF) != 0;
}

// Since world_menu_open is false for a prompt frame once no layer sprite is shown, this needs the
// menu layer's sprites still on screen, plus the ROM word and the prompt window as the active one.
std::optional<MouseTargetList> prompt_targets(const core::Bus& bus) {
    const GuestMem mem(bus);
    // The layer's test covers the screen byte and the display set-up.
    if (!world_menu_open(bus) || !is_prompt_frame(sprite_attr(mem, 0, 2)) ||
        !mem.rom_u32_is(kPromptWordOffset, kPromptWord) ||
        mem.u32_at(kActiveWindowPointer) != kPromptWindow) {
        return std::nullopt;
    }
    MouseTargetList list;
    list.kind = kKindPrompt;
    list.targets = {rect(50, 66, 86, 82, 152), rect(86, 66, 122, 82, 153)};
    list.selection_offset = 0x173B1;
    list.key = keys::kA;
    std::optional<MouseTargetList> out = with_selection(mem, std::move(list));
    // The selection byte at this fixed EWRAM offset must be 0 or 1, one per target.
    if (!out || out->selection > 1) return std::nullopt;
    return out;
}

// Maps each ASCII letter or digit to one step and drops every other byte, so the result may be
// shorter than the text, or empty. Upper case takes 0-25 and lower case 30-55 in the last value,
// and digits set the middle value to 2: 'c' gives {0, 0, 32}, '7' gives {0, 2, 7}.
std::vector<NameEntryStep> text_to_tile_codes(std::string_view text) {
    std::vector<NameEntryStep> out;
    // Only ASCII letters and digits have cells; every byte of a multi-byte
    // UTF-8 sequence is 0x80 or above, so none of them is taken for one.
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c >= 'A' && c <= 'Z') {
            out.push_back({0, 0, static_cast<u8>(c - 'A')});
        } else if (c >= 'a' && c <= 'z') {
            out.push_back({0, 0, static_cast<u8>(30 + c - 'a')});
        } else if (c >= '0' && c <= '9') {
            out.push_back({0, 2, static_cast<u8>(c - '0')});
        }
    }
    return out;
}

}  // namespace zolvak::game
