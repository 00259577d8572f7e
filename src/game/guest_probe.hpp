#pragma once
// Reads of one detector attempt: every read goes through `GuestMem` and a
// read outside guest memory yields 0 and marks the attempt failed, so a
// detector reads a whole object and then asks `ok()` once before it trusts
// any of it. Internal to src/game.
#include <algorithm>

#include "core/memory_map.hpp"
#include "game/guest_mem.hpp"

namespace zolvak::game {

// I/O register offsets the detectors compare.
inline constexpr u32 kRegDispcnt = 0x00;
inline constexpr u32 kRegBgCnt = 0x08;   // + 2n
inline constexpr u32 kRegBgHofs = 0x10;  // + 4n
inline constexpr u32 kRegBgVofs = 0x12;  // + 4n

// DISPCNT: mode 0 with BG0-BG3 on.
inline constexpr u16 kModeBitsAllBgs = 0x0F07;
inline constexpr u16 kMode0AllBgs = 0x0F00;

class Probe {
public:
    explicit Probe(const GuestMem& mem) : mem_(mem) {}

    u8 u8_at(u32 address) { return take(mem_.u8_at(address)); }
    u16 u16_at(u32 address) { return take(mem_.u16_at(address)); }
    u32 u32_at(u32 address) { return take(mem_.u32_at(address)); }
    s16 s16_at(u32 address) { return static_cast<s16>(u16_at(address)); }
    s8 s8_at(u32 address) { return static_cast<s8>(u8_at(address)); }

    // EWRAM by offset (guest address − 0x02000000).
    u8 ew8(u64 offset) { return u8_at(ewram(offset)); }
    u16 ew16(u64 offset) { return u16_at(ewram(offset)); }
    u32 ew32(u64 offset) { return u32_at(ewram(offset)); }
    s16 ews16(u64 offset) { return s16_at(ewram(offset)); }

    u16 io(u32 reg) { return u16_at(core::kIoBase + reg); }
    u16 bgcnt(u32 n) { return io(kRegBgCnt + 2 * n); }

    bool ok() const { return ok_; }
    void fail() { ok_ = false; }
    // Starts a new attempt (the next candidate of a scan).
    void reset() { ok_ = true; }

private:
    // An offset past EWRAM is turned into an address no array holds.
    u32 ewram(u64 offset) {
        if (offset >= core::kEwramSize) return 0;
        return core::kEwramBase + static_cast<u32>(offset);
    }

    template <class T>
    T take(std::optional<T> v) {
        if (!v) {
            ok_ = false;
            return 0;
        }
        return *v;
    }

    const GuestMem& mem_;
    bool ok_ = true;
};

// One pixel of text background `n` at screen position (x, y) (the BG's
// scroll is added here): its palette index, 0 for a transparent pixel, or
// none when the map entry or the tile lies beyond VRAM. Honours 16- and
// 256-colour tiles, both flips and the 512-pixel screen sizes.
struct BgSample {
    u16 entry = 0;  // the map entry under the point
    u8 pixel = 0;   // its palette index there
};

inline std::optional<BgSample> bg_text_sample(const GuestMem& mem, u32 n, s32 x, s32 y) {
    const std::optional<u16> cnt = mem.u16_at(core::kIoBase + kRegBgCnt + 2 * n);
    const std::optional<u16> hofs = mem.u16_at(core::kIoBase + kRegBgHofs + 4 * n);
    const std::optional<u16> vofs = mem.u16_at(core::kIoBase + kRegBgVofs + 4 * n);
    if (!cnt || !hofs || !vofs) return std::nullopt;
    const bool wide = (*cnt & 0x4000) != 0, tall = (*cnt & 0x8000) != 0;
    const u32 sx = static_cast<u32>(x + (*hofs & 0x1FF)) & (wide ? 511u : 255u);
    const u32 sy = static_cast<u32>(y + (*vofs & 0x1FF)) & (tall ? 511u : 255u);
    const u32 block = (sx / 256) + (sy / 256) * (wide ? 2u : 1u);
    const u32 map = ((*cnt >> 8) & 0x1Fu) * 0x800 + block * 0x800 +
                    2 * (32 * ((sy % 256) / 8) + (sx % 256) / 8);
    const std::optional<u16> entry = mem.u16_at(core::kVramBase + map);
    if (!entry) return std::nullopt;
    u32 px = sx % 8, py = sy % 8;
    if (*entry & 0x400) px = 7 - px;
    if (*entry & 0x800) py = 7 - py;
    const u32 chars = ((*cnt >> 2) & 3u) * 0x4000;
    const u32 tile = *entry & 0x3FFu;
    if (*cnt & 0x80) {
        const std::optional<u8> one = mem.u8_at(core::kVramBase + chars + tile * 64 + py * 8 + px);
        if (!one) return std::nullopt;
        return BgSample{*entry, *one};
    }
    const std::optional<u8> two = mem.u8_at(core::kVramBase + chars + tile * 32 + py * 4 + px / 2);
    if (!two) return std::nullopt;
    return BgSample{*entry, static_cast<u8>((px & 1) ? (*two >> 4) : (*two & 0xF))};
}

// Whether screen line `y` of text background `n` has a non-transparent pixel
// in columns [from, to). Reads each map entry and tile row once, so a
// detector can sweep many lines per frame; map entries or tiles beyond VRAM
// count as transparent.
inline bool bg_text_line_has_ink(const GuestMem& mem, u32 n, s32 y, s32 from, s32 to) {
    const std::optional<u16> cnt = mem.u16_at(core::kIoBase + kRegBgCnt + 2 * n);
    const std::optional<u16> hofs = mem.u16_at(core::kIoBase + kRegBgHofs + 4 * n);
    const std::optional<u16> vofs = mem.u16_at(core::kIoBase + kRegBgVofs + 4 * n);
    if (!cnt || !hofs || !vofs) return false;
    const bool wide = (*cnt & 0x4000) != 0, tall = (*cnt & 0x8000) != 0;
    const bool eight = (*cnt & 0x80) != 0;
    const u32 sy = static_cast<u32>(y + (*vofs & 0x1FF)) & (tall ? 511u : 255u);
    const u32 chars = ((*cnt >> 2) & 3u) * 0x4000;
    const u32 row_base = ((*cnt >> 8) & 0x1Fu) * 0x800 + (sy / 256) * (wide ? 2u : 1u) * 0x800 +
                         2 * 32 * ((sy % 256) / 8);
    for (s32 x = from; x < to;) {
        const u32 sx = static_cast<u32>(x + (*hofs & 0x1FF)) & (wide ? 511u : 255u);
        const u32 in_tile = sx % 8;
        const s32 run = std::min<s32>(to - x, static_cast<s32>(8 - in_tile));
        const std::optional<u16> entry =
            mem.u16_at(core::kVramBase + row_base + (sx / 256) * 0x800 + 2 * ((sx % 256) / 8));
        if (entry) {
            const u32 py = (*entry & 0x800) ? 7 - sy % 8 : sy % 8;
            const u32 bytes_per_row = eight ? 8 : 4;
            const std::span<const u8> row =
                mem.bytes(core::kVramBase + chars + (*entry & 0x3FFu) * bytes_per_row * 8 +
                              py * bytes_per_row,
                          bytes_per_row);
            for (s32 i = 0; i < run && !row.empty(); ++i) {
                u32 px = in_tile + static_cast<u32>(i);
                if (*entry & 0x400) px = 7 - px;
                const u8 v =
                    eight ? row[px] : static_cast<u8>((row[px / 2] >> ((px & 1) * 4)) & 0xF);
                if (v != 0) return true;
            }
        }
        x += run;
    }
    return false;
}

inline std::optional<u8> bg_text_pixel(const GuestMem& mem, u32 n, s32 x, s32 y) {
    const std::optional<BgSample> s = bg_text_sample(mem, n, x, y);
    if (!s) return std::nullopt;
    return s->pixel;
}

}  // namespace zolvak::game
