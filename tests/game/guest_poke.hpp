#pragma once
// Writes into a machine's memory arrays by guest address, for tests that lay
// out game objects by hand.
#include "core/bus.hpp"

namespace zolvak::game::testing {

inline u8* guest_byte(core::Bus& bus, u32 address) {
    const u32 at = address & 0x00FFFFFF;
    switch (address >> 24) {
        case 0x02:
            return &bus.ewram.at(at);
        case 0x03:
            return &bus.iwram.at(at);
        case 0x04:
            return &bus.io.at(at);
        case 0x06:
            return &bus.vram.at(at);
        case 0x07:
            return &bus.oam.at(at);
        default:
            return &bus.rom.at(address - 0x08000000);
    }
}

inline void poke8(core::Bus& bus, u32 address, u8 v) {
    *guest_byte(bus, address) = v;
}
inline void poke16(core::Bus& bus, u32 address, u16 v) {
    poke8(bus, address, static_cast<u8>(v));
    poke8(bus, address + 1, static_cast<u8>(v >> 8));
}
inline void poke32(core::Bus& bus, u32 address, u32 v) {
    poke16(bus, address, static_cast<u16>(v));
    poke16(bus, address + 2, static_cast<u16>(v >> 16));
}

// DISPCNT and BG0CNT-BG3CNT.
inline void set_layout(core::Bus& bus, u16 disp, u16 bg0, u16 bg1, u16 bg2, u16 bg3) {
    poke16(bus, 0x04000000, disp);
    const u16 cnt[4] = {bg0, bg1, bg2, bg3};
    for (u32 n = 0; n < 4; ++n) poke16(bus, 0x04000008 + 2 * n, cnt[n]);
}

// The battle map with the game's window layer.
inline void battle_map_layout(core::Bus& bus) {
    set_layout(bus, 0x1F00, 0x4C03, 0x4E02, 0x0B08, 0x0A08);
}

// A 4 x 4 battle map with its cursor on (0, 0), seen from A = 120, B = 40
// (tile (2, 1) lies at (136, 64)), shown on BG0/BG1.
inline void small_battle_map(core::Bus& bus) {
    poke16(bus, 0x04000000, 0x1300);
    poke16(bus, 0x04000008, 0x4C03);
    poke16(bus, 0x0400000A, 0x4E02);
    poke32(bus, 0x0200F3AC, 0x02010000);  // the selected unit's record
    poke8(bus, 0x0200F3B0, 1);            // mode: on the map
    poke32(bus, 0x02007F14, 0x02020000);  // height map
    for (const u32 size_field : {0x02007F18u, 0x02007F19u, 0x02007F1Du, 0x02007F1Fu}) {
        poke8(bus, size_field, 4);
    }
    poke16(bus, 0x02007F60, 120);
    poke16(bus, 0x02007F62, 40);
    for (u32 t = 0; t < 16; ++t) poke8(bus, 0x02020000 + 2 * t, 1);
}

// A list window object whose handler word sits at EWRAM offset `p`.
struct ListObjectSpec {
    u8 column = 1, width = 10, visible = 3;
    u16 count = 3, top = 0;
    u32 handler = 0x08018FC5;
    s16 cursor_x = 0, y = 92;
    u16 cursor_dy = 0;
    u8 flags = 7, row = 0;
    bool self = true;
};

inline void put_list_object(core::Bus& bus, u32 p, const ListObjectSpec& s) {
    const u32 at = 0x02000000 + p;
    poke8(bus, at - 0xD, s.column);
    poke8(bus, at - 0xB, s.width);
    poke8(bus, at - 0xA, s.visible);
    poke16(bus, at - 8, s.count);
    poke16(bus, at - 6, s.top);
    poke32(bus, at, s.handler);
    poke32(bus, at + 4, s.self ? at - 0x20 : 0);
    poke16(bus, at + 8, static_cast<u16>(s.cursor_x));
    poke16(bus, at + 0xA, static_cast<u16>(s.y));
    poke16(bus, at + 0xE, s.cursor_dy);
    poke8(bus, at + 0x10, s.flags);
    poke8(bus, at + 0x11, s.row);
}

// The party list object at EWRAM offset `o`.
inline void party_list(core::Bus& bus, u32 o, u16 entries, u16 top, u8 visible) {
    const u32 at = 0x02000000 + o, l = at + 784;
    poke32(bus, 0x02009188, at);
    poke8(bus, at, 1);
    poke32(bus, at + 4, 4);
    poke32(bus, l, 0x08018FC5);
    poke32(bus, l + 4, at + 752);
    poke8(bus, l + 16, 3);
    poke16(bus, l - 8, entries);
    poke16(bus, l - 6, top);
    poke8(bus, l - 10, visible);
    poke8(bus, l - 13, 3);   // x tile
    poke8(bus, l - 12, 2);   // y tile
    poke8(bus, l - 11, 12);  // width
}

}  // namespace zolvak::game::testing
