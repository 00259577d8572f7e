#include "game/guest_mem.hpp"

#include "core/bus.hpp"

namespace zolvak::game {

std::optional<u64> load_le(std::span<const u8> bytes, u64 offset, u32 width) {
    if (width > 8 || offset > bytes.size() || bytes.size() - offset < width) return std::nullopt;
    u64 value = 0;
    for (u32 i = width; i-- > 0;) value = (value << 8) | bytes[offset + i];
    return value;
}

GuestMem::GuestMem(const core::Bus& bus)
    : ewram_(bus.ewram),
      iwram_(bus.iwram),
      io_(bus.io),
      palette_(bus.palette),
      vram_(bus.vram),
      oam_(bus.oam),
      rom_(bus.rom) {}

std::span<const u8> GuestMem::bytes(u32 address, u64 length) const {
    std::span<const u8> area;
    u32 base = 0;
    switch (address >> 24) {
        case 0x02:
            area = ewram_, base = kGuestEwram;
            break;
        case 0x03:
            area = iwram_, base = kGuestIwram;
            break;
        case 0x04:
            area = io_, base = kGuestIo;
            break;
        case 0x05:
            area = palette_, base = 0x05000000;
            break;
        case 0x06:
            area = vram_, base = 0x06000000;
            break;
        case 0x07:
            area = oam_, base = kGuestOam;
            break;
        case 0x08:
        case 0x09:
            area = rom_, base = kGuestRom;
            break;
        default:
            return {};
    }
    const u64 offset = address - base;
    if (offset > area.size() || area.size() - offset < length) return {};
    return area.subspan(offset, length);
}

std::optional<u8> GuestMem::u8_at(u32 address) const {
    const std::span<const u8> b = bytes(address, 1);
    if (b.empty()) return std::nullopt;
    return b[0];
}

std::optional<u16> GuestMem::u16_at(u32 address) const {
    const std::span<const u8> b = bytes(address, 2);
    if (b.empty()) return std::nullopt;
    return static_cast<u16>(*load_le(b, 0, 2));
}

std::optional<u32> GuestMem::u32_at(u32 address) const {
    const std::span<const u8> b = bytes(address, 4);
    if (b.empty()) return std::nullopt;
    return static_cast<u32>(*load_le(b, 0, 4));
}

std::optional<u64> GuestMem::u64_at(u32 address) const {
    const std::span<const u8> b = bytes(address, 8);
    if (b.empty()) return std::nullopt;
    return *load_le(b, 0, 8);
}

std::optional<u32> GuestMem::ewram_pointer_at(u32 address, u64 length) const {
    const std::optional<u32> p = u32_at(address);
    if (!p || *p < kGuestEwram) return std::nullopt;
    const u64 offset = u64{*p} - kGuestEwram;
    if (offset > ewram_.size() || ewram_.size() - offset < length) return std::nullopt;
    return p;
}

bool GuestMem::rom_u16_is(u64 offset, u16 value) const {
    return load_le(rom_, offset, 2) == value;
}
bool GuestMem::rom_u32_is(u64 offset, u32 value) const {
    return load_le(rom_, offset, 4) == value;
}
bool GuestMem::rom_u64_is(u64 offset, u64 value) const {
    return load_le(rom_, offset, 8) == value;
}

}  // namespace zolvak::game
