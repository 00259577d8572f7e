#pragma once
// The game's menu screens as the mouse sees them: clickable rectangles, the
// game's selection byte for the screen and the key that confirms it.
#include <array>
#include <limits>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "common/types.hpp"

namespace zolvak::core {
struct Bus;
}

namespace zolvak::game {

// A clickable rectangle in native 240 x 160 coordinates (half-open) and its
// target id, which recorded input scripts carry as codes below 256.
struct MouseTarget {
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    u8 id = 0;
};

inline constexpr u64 kNoSelection = std::numeric_limits<u64>::max();

struct MouseTargetList {
    std::vector<MouseTarget> targets;
    u64 selection_offset = kNoSelection;  // EWRAM offset of the selection byte
    u16 key = 0;                          // KEYINPUT word that confirms
    u8 selection = 0;                     // the byte's value when built
    u8 kind = 0;                          // target id − kind = entry index
};

// Where the name entry keeps its pages: image offset of the page table (six
// row lengths per page) and the page count.
struct NameEntryLayout {
    u64 table = 0;
    u8 pages = 0;
};

// Screen kinds (target id − kind = entry index).
inline constexpr u8 kKindFiveRow = 0;
inline constexpr u8 kKindNameEntry = 80;
inline constexpr u8 kKindPrompt = 152;

// The game's list screens (kinds 32, 40, 48, 56, 60, 64), when one shows.
std::optional<MouseTargetList> list_screen_targets(const core::Bus& bus);
// The five-row menu of the second release (kind 0).
std::optional<MouseTargetList> five_row_targets(const core::Bus& bus);
// The name entry (kind 80): its cells on the current page and its buttons.
std::optional<MouseTargetList> name_entry_targets(const core::Bus& bus);
std::optional<NameEntryLayout> name_entry_layout(std::span<const u8> image);
// The second release's two-choice prompt on the world map's menu layer
// (kind 152).
std::optional<MouseTargetList> prompt_targets(const core::Bus& bus);

// The world map shows its mouse-driven menu layer (screen byte 2). The
// game's frame setup asks it once per frame, before it updates the
// layer's slide state, so a layer that was shown stays open while it
// slides away.
bool world_menu_open(const core::Bus& bus);

// One name-entry queue entry: (kind, byte 1, byte 2).
using NameEntryStep = std::array<u8, 3>;
// Typed text as name-entry characters; characters without a cell are
// skipped. Page 2 stands for the layout's last page.
std::vector<NameEntryStep> text_to_tile_codes(std::string_view text);

}  // namespace zolvak::game
