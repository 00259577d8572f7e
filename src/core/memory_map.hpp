#pragma once
// The guest memory map's fixed numbers: how large each memory is and where
// the regions start. Pure data, for any unit that needs an address or a size
// without the whole Bus.
#include <cstddef>

#include "common/types.hpp"

namespace zolvak::core {

// Memory sizes.
inline constexpr std::size_t kBiosSize = 0x4000;
inline constexpr std::size_t kEwramSize = 0x40000;
inline constexpr std::size_t kIwramSize = 0x8000;
inline constexpr std::size_t kIoSize = 0x400;
inline constexpr std::size_t kPaletteSize = 0x400;
inline constexpr std::size_t kVramSize = 0x18000;
inline constexpr std::size_t kOamSize = 0x400;
inline constexpr std::size_t kWaveBankSize = 16;

// Where the regions start, and the mirror masks of the two work RAMs.
inline constexpr u32 kEwramBase = 0x02000000;
inline constexpr u32 kIwramBase = 0x03000000;
inline constexpr u32 kIoBase = 0x04000000;
inline constexpr u32 kPaletteBase = 0x05000000;
inline constexpr u32 kVramBase = 0x06000000;
inline constexpr u32 kOamBase = 0x07000000;
inline constexpr u32 kCartBase = 0x08000000;
inline constexpr u32 kEwramMask = kEwramSize - 1;
inline constexpr u32 kIwramMask = kIwramSize - 1;
// Video RAM repeats every 128 KiB; in each window the 32 KiB past its end
// repeat the object tiles, the 32 KiB below them.
inline constexpr u32 kVramWindowMask = 0x1FFFF;
inline constexpr u32 kVramMirrorStart = kVramSize;
inline constexpr u32 kVramMirrorShift = 0x8000;
// The backup chip's region (SRAM or Flash).
inline constexpr u32 kBackupBase = 0x0E000000;

// The cartridge image's window: up to 32 MiB from kCartBase (top bytes 0x08
// and 0x09), seen again at 0x0A000000 and 0x0C000000. An address in any of
// the three reads the image at its offset masked with kCartMask.
inline constexpr u32 kCartWindow = 0x02000000;
inline constexpr u32 kCartMask = kCartWindow - 1;
// The addresses one top byte spans: a region with its mirrors.
inline constexpr u32 kRegionSpan = 0x01000000;

// The top byte of an address (bits 24-31) selects its region; these are the
// top bytes of the regions code runs from.
constexpr u32 top_byte(u32 address) {
    return address >> 24;
}
inline constexpr u32 kTopBios = 0x00;
inline constexpr u32 kTopEwram = top_byte(kEwramBase);
inline constexpr u32 kTopIwram = top_byte(kIwramBase);
inline constexpr u32 kTopCart = top_byte(kCartBase);

// What an address's top byte selects.
enum class Region : u8 {
    Bios,      // 0x00
    Ewram,     // 0x02
    Iwram,     // 0x03
    Io,        // 0x04
    Palette,   // 0x05
    Vram,      // 0x06
    Oam,       // 0x07
    Cart,      // 0x08-0x0D, three mirrors of the image
    Backup,    // 0x0E-0x0F, SRAM or Flash
    Unmapped,  // 0x01, 0x10-0xFF
};

constexpr Region region_of(u32 address) {
    switch (address >> 24) {
        case 0x00:
            return Region::Bios;
        case 0x02:
            return Region::Ewram;
        case 0x03:
            return Region::Iwram;
        case 0x04:
            return Region::Io;
        case 0x05:
            return Region::Palette;
        case 0x06:
            return Region::Vram;
        case 0x07:
            return Region::Oam;
        case 0x08:
        case 0x09:
        case 0x0A:
        case 0x0B:
        case 0x0C:
        case 0x0D:
            return Region::Cart;
        case 0x0E:
        case 0x0F:
            return Region::Backup;
        default:
            return Region::Unmapped;
    }
}

}  // namespace zolvak::core
