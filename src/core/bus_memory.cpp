// The guest address space: region dispatch, mirrors, BIOS read protection,
// open bus and the cartridge's special windows.
#include <cstring>
#include <type_traits>

#include "core/bus.hpp"
#include "core/bytes.hpp"

namespace zolvak::core {
namespace {

inline constexpr u32 kBiosLast = kBiosSize - 1;
inline constexpr u32 kIoMask = 0xFFFFFF;
inline constexpr u32 kPaletteMask = kPaletteSize - 1;
inline constexpr u32 kOamMask = kOamSize - 1;
inline constexpr u32 kHalfwordPairMask = 0x3FE;  // palette/OAM halfword of a byte or word write
inline constexpr u32 kVramBgLast = 0xFFFE;       // byte writes reach only the BG area
inline constexpr u32 kBackupMask = 0xFFFF;
// 0x01 in every byte lane of T: a byte times this repeats it across T.
template <class T>
inline constexpr T kByteLanes = static_cast<T>(0x01010101u);
inline constexpr u32 kRegionEeprom = 0x0D;
inline constexpr std::size_t kSmallCartLimit = 0x1000000;  // 16 MB
inline constexpr u32 kEepromHighWindow = 0x0DFFFF00;
inline constexpr u32 kClockFirst = 0xC4;  // GPIO port offsets 0xC4-0xC9
inline constexpr u32 kClockEnd = 0xCA;

// The byte a wider write puts on the backup chips' 8-bit bus: the value's
// byte lane that the address selects.
template <class T>
constexpr u8 backup_lane(u32 address, T value) {
    return static_cast<u8>(value >> (8 * (address & (sizeof(T) - 1))));
}

constexpr u32 vram_offset(u32 address) {
    const u32 m = address & kVramWindowMask;
    return m >= kVramMirrorStart ? m - kVramMirrorShift : m;
}

}  // namespace

// --- reads -------------------------------------------------------------------

u16 Bus::read16_bytes(u32 address) {
    return static_cast<u16>(read8(address) | (read8(address + 1) << 8));
}

u32 Bus::read32_halves(u32 address) {
    return u32{read16(address)} | (u32{read16(address + 2)} << 16);
}

namespace {

// A wider access that cannot be served in one piece.
template <class T>
T split_read(Bus& bus, u32 address) {
    if constexpr (sizeof(T) == 2) {
        return bus.read16_bytes(address);
    } else {
        return bus.read32_halves(address);
    }
}

// Part of the BIOS latch that an access of this width at this address sees.
template <class T>
T latch_part(u32 latch, u32 address) {
    if constexpr (sizeof(T) == 1) {
        return static_cast<u8>(latch >> ((address & 3) * 8));
    } else if constexpr (sizeof(T) == 2) {
        return static_cast<u16>(latch >> ((address & 2) * 8));
    } else {
        return latch;
    }
}

// A RAM-like array mirrored every `N` bytes: direct unless the access runs
// past the end of the mirror, in which case each part wraps on its own.
template <class T, std::size_t N>
T mirrored_read(Bus& bus, const std::array<u8, N>& array, u32 offset, u32 address) {
    if (offset + sizeof(T) <= N) return load_plain<T>(array.data() + offset);
    return split_read<T>(bus, address);
}

}  // namespace

template <class T>
T Bus::read(u32 address) {
    static_assert(std::is_same_v<T, u8> || std::is_same_v<T, u16> || std::is_same_v<T, u32>);
    constexpr u32 size = sizeof(T);
    switch (region_of(address)) {
        case Region::Bios:
            if (in_bios_ && address <= kBiosLast) {
                return load_plain<T>(bios.data() + (address & (kBiosLast & ~(size - 1))));
            }
            return latch_part<T>(bios_latch, address);
        case Region::Ewram:
            return mirrored_read<T>(*this, ewram, address & kEwramMask, address);
        case Region::Iwram:
            return mirrored_read<T>(*this, iwram, address & kIwramMask, address);
        case Region::Palette:
            return mirrored_read<T>(*this, palette, address & kPaletteMask, address);
        case Region::Oam:
            return mirrored_read<T>(*this, oam, address & kOamMask, address);
        case Region::Vram: {
            const u32 first = vram_offset(address);
            if constexpr (size == 1) {
                return vram[first];
            } else {
                if (vram_offset(address + size - 1) == first + size - 1) {
                    return load_plain<T>(vram.data() + first);
                }
                return split_read<T>(*this, address);
            }
        }
        case Region::Cart:
            if constexpr (size == 1) {
                return cart_read8(address);
            } else {
                const u32 offset = address & kCartMask;
                if (!in_cart_window(address, size) && offset + size <= rom.size()) {
                    return load_plain<T>(rom.data() + offset);
                }
                return split_read<T>(*this, address);
            }
        case Region::Io: {
            // Byte by byte through the register table, lowest address first,
            // as the split read would, without going round the regions.
            const u32 offset = address & kIoMask;
            if (offset + size > kIoSize) {
                if constexpr (size == 1) {
                    return u8{0};
                } else {
                    return split_read<T>(*this, address);
                }
            }
            T value = read_io(offset);
            for (u32 i = 1; i < size; ++i)
                value |= static_cast<T>(T{read_io(offset + i)} << (8 * i));
            return value;
        }
        case Region::Backup: {
            // The chips sit on an 8-bit bus: a wider read sees the one byte
            // at the exact address in every byte lane.
            const u32 offset = address & kBackupMask;
            const u8 byte = flash ? flash->read(static_cast<u16>(offset)) : sram[offset];
            return static_cast<T>(byte * kByteLanes<T>);
        }
        case Region::Unmapped:
            if constexpr (size == 1) {
                return latch_part<T>(bios_latch, address);
            } else {
                return split_read<T>(*this, address);
            }
    }
    return 0;
}

bool Bus::in_cart_window(u32 address, u32 size) const {
    const u32 offset = address & kCartMask;
    if (rtc && offset < kClockEnd && offset + size > kClockFirst) return true;
    if (eeprom && (address >> 24) == kRegionEeprom) {
        return rom.size() <= kSmallCartLimit || address + size - 1 >= kEepromHighWindow;
    }
    return false;
}

u8 Bus::cart_read8(u32 address) {
    const u32 offset = address & kCartMask;
    if (rtc && offset >= kClockFirst && offset < kClockEnd) return rtc->gpio_read(offset);
    if (in_cart_window(address, 1)) {
        // EEPROM: the serial output bit at even addresses.
        return (address & 1) == 0 ? static_cast<u8>(eeprom->read_bit()) : u8{0};
    }
    if (offset < rom.size()) return rom[offset];
    // Past the image the cartridge bus returns the halfword address.
    return static_cast<u8>((address >> 1) >> ((address & 1) * 8));
}

// --- writes ------------------------------------------------------------------

namespace {

// Where a halfword or word store lands in one piece: the memory arrays,
// where the store does not run past the end of the mirror (a word keeps only
// halfword alignment there, as the console does). Null for a store that is
// split or that reaches a device.
template <class T>
u8* plain_store_target(Bus& bus, u32 address) {
    constexpr u32 size = sizeof(T);
    constexpr u32 align = size == 4 ? ~1u : ~0u;
    switch (region_of(address)) {
        case Region::Ewram: {
            const u32 offset = address & kEwramMask & align;
            return offset + size <= kEwramSize ? bus.ewram.data() + offset : nullptr;
        }
        case Region::Iwram: {
            const u32 offset = address & kIwramMask & align;
            return offset + size <= kIwramSize ? bus.iwram.data() + offset : nullptr;
        }
        case Region::Palette: {
            const u32 offset = address & kHalfwordPairMask;
            return offset + size <= kPaletteSize ? bus.palette.data() + offset : nullptr;
        }
        case Region::Oam: {
            const u32 offset = address & kHalfwordPairMask;
            return offset + size <= kOamSize ? bus.oam.data() + offset : nullptr;
        }
        case Region::Vram: {
            const u32 low = address & (kVramWindowMask & ~1u);
            const u32 first = vram_offset(low);
            if (size == 2 || vram_offset(low + 2) == first + 2) return bus.vram.data() + first;
            return nullptr;
        }
        default:
            return nullptr;
    }
}

}  // namespace

template <class T>
void Bus::write(u32 address, T value) {
    static_assert(std::is_same_v<T, u8> || std::is_same_v<T, u16> || std::is_same_v<T, u32>);
    constexpr u32 size = sizeof(T);
    if (writes_watched_) game_hooks.bus_access(*this, address, size, value);

    if constexpr (size == 1) {
        switch (region_of(address)) {
            case Region::Ewram:
                ewram[address & kEwramMask] = value;
                return;
            case Region::Iwram:
                iwram[address & kIwramMask] = value;
                return;
            case Region::Io: {
                const u32 offset = address & kIoMask;
                if (offset < kIoSize) write_io(offset, value);
                return;
            }
            case Region::Palette: {
                // The palette takes byte writes as the byte in both halves.
                const u32 offset = address & kHalfwordPairMask;
                palette[offset] = value;
                palette[offset + 1] = value;
                return;
            }
            case Region::Vram: {
                const u32 offset = vram_offset(address & (kVramWindowMask & ~1u));
                if (offset <= kVramBgLast) {
                    vram[offset] = value;
                    vram[offset + 1] = value;
                }
                return;
            }
            case Region::Cart:
                cart_write8(address, value);
                return;
            case Region::Backup:
                backup_write8(address, value);
                return;
            case Region::Bios:
            case Region::Oam:
            case Region::Unmapped:
                return;
        }
    } else {
        if (u8* at = plain_store_target<T>(*this, address)) return store_plain(at, value);
        if (region_of(address) == Region::Backup) {
            return backup_write8(address, backup_lane(address, value));
        }
        if constexpr (size == 2) {
            write8(address, static_cast<u8>(value));
            write8(address + 1, static_cast<u8>(value >> 8));
        } else {
            const u32 base = address & ~1u;
            write16(base, static_cast<u16>(value));
            write16(base + 2, static_cast<u16>(value >> 16));
        }
    }
}

void Bus::backup_write8(u32 address, u8 value) {
    const u32 offset = address & kBackupMask;
    if (flash) {
        flash->write(static_cast<u16>(offset), value);
    } else {
        sram[offset] = value;
    }
}

void Bus::cart_write8(u32 address, u8 value) {
    const u32 offset = address & kCartMask;
    if (rtc && offset >= kClockFirst && offset < kClockEnd) return rtc->gpio_write(offset, value);
    if (in_cart_window(address, 1)) {
        if ((address & 1) == 0) eeprom->push_bit(value);
        return;
    }
    // The image itself is read-only.
}

template u8 Bus::read<u8>(u32);
template u16 Bus::read<u16>(u32);
template u32 Bus::read<u32>(u32);
template void Bus::write<u8>(u32, u8);
template void Bus::write<u16>(u32, u16);
template void Bus::write<u32>(u32, u32);

u8 Bus::read8(u32 address) {
    return read<u8>(address);
}
u16 Bus::read16(u32 address) {
    return read<u16>(address);
}
u32 Bus::read32(u32 address) {
    return read<u32>(address);
}
void Bus::write8(u32 address, u8 value) {
    write<u8>(address, value);
}
void Bus::write16(u32 address, u16 value) {
    write<u16>(address, value);
}
void Bus::write32(u32 address, u32 value) {
    write<u32>(address, value);
}

}  // namespace zolvak::core
