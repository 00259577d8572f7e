#pragma once
// Checked reads of the console arrays for the picture unit. A read past an
// array is a broken invariant and stops the process. The game's picture
// rules read the console arrays through it too (game/qorv_bus_view.hpp,
// which adds what they read of the game modules, and
// game/window_record.hpp).
#include <span>

#include "common/assert.hpp"
#include "core/bus.hpp"
#include "core/bytes.hpp"
#include "core/io_regs.hpp"
#include "core/memory_map.hpp"

namespace zolvak::ppu {

// DISPCNT fields.
inline constexpr u16 kDispModeMask = 0x0007;
inline constexpr u16 kDispFrameSelect = 1u << 4;  // bitmap modes 4-5: the second frame
inline constexpr u16 kDispObj1D = 1u << 6;        // one-dimensional OBJ tile mapping
inline constexpr u16 kDispForcedBlank = 1u << 7;
inline constexpr u16 kDispBg0On = 1u << 8;  // BG n: kDispBg0On << n
inline constexpr u16 kDispObjOn = 1u << 12;
inline constexpr u16 kDispWin0On = 1u << 13;
inline constexpr u16 kDispWin1On = 1u << 14;
inline constexpr u16 kDispObjWinOn = 1u << 15;
inline constexpr u16 kDispWindows = kDispWin0On | kDispWin1On | kDispObjWinOn;

inline u32 display_mode(u16 disp) {
    return disp & kDispModeMask;
}
inline bool bg_enabled(u16 disp, u32 n) {
    return (disp & (kDispBg0On << n)) != 0;
}

using core::kEwramBase;
using core::kIwramBase;
using core::kVramBase;
inline constexpr u32 kObjVramBase = 0x10000;
inline constexpr u32 kObjVramEnd = core::kVramSize;
inline constexpr u32 kBgVramEnd = 0x10000;

inline u16 le16(std::span<const u8> bytes, std::size_t offset) {
    ZOLVAK_ASSERT(offset + 2 <= bytes.size(), "read past a console array");
    return core::load_le16(bytes, offset);
}

inline u32 le32(std::span<const u8> bytes, std::size_t offset) {
    ZOLVAK_ASSERT(offset + 4 <= bytes.size(), "read past a console array");
    return core::load_le32(bytes, offset);
}

inline u8 byte_at(std::span<const u8> bytes, std::size_t offset) {
    ZOLVAK_ASSERT(offset < bytes.size(), "read past a console array");
    return bytes[offset];
}

inline u16 vram16(const core::Bus& bus, u32 offset) {
    return le16(bus.vram, offset);
}
inline u8 vram8(const core::Bus& bus, u32 offset) {
    return byte_at(bus.vram, offset);
}
inline u16 oam16(const core::Bus& bus, u32 offset) {
    return le16(bus.oam, offset);
}
inline u16 ewram16(const core::Bus& bus, u32 offset) {
    return le16(bus.ewram, offset);
}
inline u32 iwram32(const core::Bus& bus, u32 address) {
    return le32(bus.iwram, address - kIwramBase);
}

// Palette colour `index` (0-511) masked to 15 bits.
inline u16 palette_colour(const core::Bus& bus, u32 index) {
    return static_cast<u16>(le16(bus.palette, static_cast<std::size_t>(index) * 2) & 0x7FFF);
}

// The registers the renderers read most, by name.
inline u16 dispcnt(const core::Bus& bus) {
    return bus.io_regs().dispcnt();
}
inline u16 bgcnt(const core::Bus& bus, u32 n) {
    return bus.io_regs().bgcnt(n);
}
inline u16 bg_hofs(const core::Bus& bus, u32 n) {
    return bus.io_regs().bg_hofs(n);
}
inline u16 bg_vofs(const core::Bus& bus, u32 n) {
    return bus.io_regs().bg_vofs(n);
}

// BGnCNT's tile map (bits 8-12, 2 KB blocks) and tiles (bits 2-3, 16 KB
// blocks) as VRAM offsets.
inline constexpr u32 kScreenBlockBytes = 0x800;
inline constexpr u32 kCharBlockBytes = 0x4000;
inline u32 bg_screen_base(u16 cnt) {
    return ((cnt >> 8) & 0x1Fu) * kScreenBlockBytes;
}
inline u32 bg_char_base(u16 cnt) {
    return ((cnt >> 2) & 3u) * kCharBlockBytes;
}

// Whether `v` lies in a WINnH/WINnV span: start in the high byte, end
// (exclusive) in the low byte; a start past the end wraps around.
inline bool window_span_contains(u16 reg, s64 v) {
    const s64 lo = reg >> 8;
    const s64 hi = reg & 0xFF;
    if (lo <= hi) return v >= lo && v < hi;
    return v >= lo || v < hi;
}

// A 5-bit blend coefficient; 16 or more counts as 16.
inline u32 coefficient(u32 field) {
    return (field & 31) >= 16 ? 16 : (field & 31);
}

}  // namespace zolvak::ppu
