#pragma once
// A synthetic guest for the sound-driver shadow tests: cartridge image,
// EWRAM and IWRAM as plain arrays, written by guest address and read back
// through the view every shadow takes.
#include <vector>

#include "common/types.hpp"
#include "sound/mp2k.hpp"

namespace zolvak::testing {

struct Guest {
    std::vector<u8> rom = std::vector<u8>(0x20000);
    std::vector<u8> ewram = std::vector<u8>(0x40000);
    std::vector<u8> iwram = std::vector<u8>(0x8000);

    sound::HleMemView view() const { return {rom, ewram, iwram}; }

    u8* at(u32 address) {
        switch (address >> 24) {
            case 0x02:
                return &ewram.at(address & 0x3FFFF);
            case 0x03:
                return &iwram.at(address & 0x7FFF);
            default:
                return &rom.at(address & 0x1FFFFFF);
        }
    }
    void put8(u32 address, u8 value) { *at(address) = value; }
    void put16(u32 address, u16 value) {
        put8(address, static_cast<u8>(value));
        put8(address + 1, static_cast<u8>(value >> 8));
    }
    void put32(u32 address, u32 value) {
        for (u32 k = 0; k < 4; ++k) put8(address + k, static_cast<u8>(value >> (8 * k)));
    }
    template <class Bytes>
    void put_bytes(u32 address, const Bytes& bytes) {
        for (const u8 b : bytes) put8(address++, b);
    }
};

}  // namespace zolvak::testing
