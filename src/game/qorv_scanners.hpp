#pragma once
// Screen scanners: recognise the game's windows from the console state
// alone (I/O registers, VRAM maps, EWRAM, OAM attributes, the cartridge
// image). Frame setup and the object renderer call them; each returns a
// small result and writes nothing. Safe on the margin-row workers (they
// only read the bus).
#include <optional>

#include "common/types.hpp"
#include "ppu/geometry.hpp"

namespace zolvak::core {
struct Bus;
}

namespace zolvak::game {

// The framed one-line band drawn with BG3 tiles. `shift` is non-zero when the
// band wraps past the right edge of BG3's map: the band's pixels then start
// `shift` columns into the 256-pixel map row.
struct BandResult {
    std::optional<ppu::Rect> rect;
    u64 shift = 0;
};
BandResult find_band(const core::Bus& bus);

// The one game window record in EWRAM with a height in [min_height,
// max_height], the given key and class; two matches count as none.
struct WindowRecordResult {
    bool found = false;
    ppu::Rect rect{};
    u64 shift = 0;
};
WindowRecordResult find_window_record(const core::Bus& bus, u32 min_height, u32 max_height, u16 key,
                                      u32 class_key);

// A two-row list window record (class 0x30032, key 0x0404) exists.
bool has_window_record(const core::Bus& bus);

// A sprite that belongs to a game window; `attrs` holds attribute 0 in bits
// 0-15 and attribute 1 in bits 32-47, (x, y) its screen position.
bool is_window_sprite(const core::Bus& bus, u64 attrs, s32 x, s32 y);

// The EWRAM pointer to the game's active window object is usable (always
// true unless the second release's window code is present).
bool window_pointer_valid(const core::Bus& bus);

}  // namespace zolvak::game
