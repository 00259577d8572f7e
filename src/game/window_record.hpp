#pragma once
// The record the game keeps in EWRAM for every interface window it draws
// into its BG tile maps (40 bytes, 4-byte aligned): the two tile maps it
// draws into, a signature of the window type, the rectangle in tiles and its
// cursor fields. Read only by the game's modules (src/game); pure reads.
#include <optional>
#include <span>

#include "common/types.hpp"
#include "ppu/bus_view.hpp"
#include "ppu/geometry.hpp"

namespace zolvak::game {

inline constexpr std::size_t kWindowRecordSize = 40;

// The three parts of a window type's signature (record offsets 20, 22, 24).
struct WindowSignature {
    u16 part1 = 0;
    u16 part2 = 0;
    u32 part3 = 0;
    friend bool operator==(const WindowSignature&, const WindowSignature&) = default;
};

struct WindowRecord {
    u32 bg2_map = 0;   // guest address of the BG2 tile map it draws into
    u32 bg3_map = 0;   // and of the BG3 one
    u32 geometry = 0;  // bytes x, y, width, height in tiles (low to high)
    WindowSignature signature;
    // Cursor fields (offsets 32-38): t and u are limits across, r and v
    // limits down, in tiles; a live window keeps them inside its size.
    u16 t = 0, r = 0, u = 0, v = 0;

    u32 x() const { return geometry & 0xFF; }
    u32 y() const { return (geometry >> 8) & 0xFF; }
    u32 w() const { return (geometry >> 16) & 0xFF; }
    u32 h() const { return geometry >> 24; }
    // The cursor fields lie within the window's size in tiles.
    bool cursor_inside() const { return t <= w() && r <= h() && u <= w() && v <= h(); }
    // The rectangle in native pixels.
    ppu::Rect pixels() const {
        return ppu::Rect{static_cast<s32>(8 * x()), static_cast<s32>(8 * y()),
                         static_cast<s32>(8 * (x() + w())), static_cast<s32>(8 * (y() + h()))};
    }
};

// The record at `offset`; absent when it would run past the end of EWRAM.
inline std::optional<WindowRecord> read_window_record(std::span<const u8> ewram, u64 offset) {
    if (offset > ewram.size() || ewram.size() - offset < kWindowRecordSize) return std::nullopt;
    const auto o = static_cast<std::size_t>(offset);
    WindowRecord rec;
    rec.bg2_map = ppu::le32(ewram, o);
    rec.bg3_map = ppu::le32(ewram, o + 4);
    rec.geometry = ppu::le32(ewram, o + 16);
    rec.signature = {ppu::le16(ewram, o + 20), ppu::le16(ewram, o + 22), ppu::le32(ewram, o + 24)};
    rec.t = ppu::le16(ewram, o + 32);
    rec.r = ppu::le16(ewram, o + 34);
    rec.u = ppu::le16(ewram, o + 36);
    rec.v = ppu::le16(ewram, o + 38);
    return rec;
}

}  // namespace zolvak::game
