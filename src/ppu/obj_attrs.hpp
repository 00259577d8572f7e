#pragma once
// One object's three attributes as OAM holds them, and the fields the game
// modules read from them. Shared by the object renderer and the game's
// picture rules (src/game).
#include "core/oam.hpp"
#include "ppu/bus_view.hpp"

namespace zolvak::ppu {

struct ObjAttrs {
    u16 a0 = 0;
    u16 a1 = 0;
    u16 a2 = 0;

    // OAM entry `index` (0-127).
    static ObjAttrs at(const core::Bus& bus, u64 index) {
        const u32 base = static_cast<u32>(index * core::kOamEntryBytes);
        return ObjAttrs{oam16(bus, base), oam16(bus, base + 2), oam16(bus, base + 4)};
    }

    // Hidden: not affine, with the hide bit set.
    bool disabled() const { return (a0 & 0x300) == 0x200; }
    u32 tile() const { return a2 & 0x3FFu; }
    u32 priority() const { return (a2 >> 10) & 3u; }
    u32 palette() const { return a2 >> 12; }
    u32 shape() const { return a0 >> core::kObjShapeShift; }
    u32 size() const { return a1 >> core::kObjSizeShift; }
    // The console's screen position: x as signed 9 bits, y wrapped below 160.
    s32 x() const {
        const s32 v = a1 & core::kObjXMask;
        return v >= 256 ? v - 512 : v;
    }
    s32 y() const {
        const s32 v = a0 & core::kObjYMask;
        return v >= 160 ? v - 256 : v;
    }
    // Width and height in pixels; 0 for the unused shape 3, which is never drawn.
    s32 width() const { return drawable() ? core::kObjSizes[shape()][size()][0] : 0; }
    s32 height() const { return drawable() ? core::kObjSizes[shape()][size()][1] : 0; }
    bool drawable() const { return shape() != core::kObjShapeUnused; }
    // attr0 | attr1 << 16 | attr2 << 32.
    u64 packed() const { return a0 | (u64{a1} << 16) | (u64{a2} << 32); }
};

}  // namespace zolvak::ppu
