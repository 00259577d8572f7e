#pragma once
// Guest memory as the game hooks read it: by guest address, little-endian,
// and never with a fault. The game hooks follow the game's own pointers,
// which hold anything while a screen is being built or after a state from
// another screen was loaded; a read that would leave its memory array (or a
// pointer that does not lead where the game keeps its objects) answers
// "none", and the hook simply does not act. Unlike the picture unit's
// readers, nothing here stops the process.
//
// Only the arrays themselves are reachable: EWRAM 0x02000000, IWRAM
// 0x03000000, I/O 0x04000000, palette 0x05000000, VRAM 0x06000000, OAM
// 0x07000000 and the cartridge image from 0x08000000, each without the
// console's mirrors (the game never addresses its data through a mirror, so
// a mirrored address is a stray pointer). Emulation thread only; views the
// bus, which must outlive it.
#include <optional>
#include <span>

#include "common/types.hpp"
#include "core/io_regs.hpp"
#include "core/keypad.hpp"

namespace zolvak::core {
struct Bus;
}

namespace zolvak::game {

// KEYINPUT words (active low) that the mouse produces, beside the console's
// word with nothing pressed (`core::kNoKeysPressed`).
namespace keys {
inline constexpr u16 kA = 1022;
inline constexpr u16 kB = 1021;
inline constexpr u16 kStart = 1015;
inline constexpr u16 kRight = 1007;
inline constexpr u16 kLeft = 991;
inline constexpr u16 kUp = 959;
inline constexpr u16 kDown = 895;
inline constexpr u16 kR = 767;
inline constexpr u16 kL = 511;
inline constexpr u16 kRightDown = 879;
}  // namespace keys

class GuestMem {
public:
    explicit GuestMem(const core::Bus& bus);

    // `length` bytes from `address`, or empty when any of them lies outside
    // the array the address starts in (or in no array at all).
    std::span<const u8> bytes(u32 address, u64 length) const;

    std::optional<u8> u8_at(u32 address) const;
    std::optional<u16> u16_at(u32 address) const;
    std::optional<u32> u32_at(u32 address) const;
    std::optional<u64> u64_at(u32 address) const;

    // An EWRAM pointer stored at `address`: present when the word is
    // readable and the `length` bytes it points at lie inside EWRAM.
    std::optional<u32> ewram_pointer_at(u32 address, u64 length) const;

    // Code words of the cartridge image at an image offset (address −
    // 0x08000000): false when the image is too short.
    bool rom_u16_is(u64 offset, u16 value) const;
    bool rom_u32_is(u64 offset, u32 value) const;
    bool rom_u64_is(u64 offset, u64 value) const;

    std::span<const u8> rom() const { return rom_; }
    // The I/O registers by name.
    core::IoRegs io() const { return core::IoRegs(io_); }

private:
    std::span<const u8> ewram_, iwram_;
    std::span<const u8, core::kIoSize> io_;
    std::span<const u8> palette_, vram_, oam_, rom_;
};

}  // namespace zolvak::game
