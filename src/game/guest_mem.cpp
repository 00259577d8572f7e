/*
 * Reads guest memory by address without faulting. bytes picks the bus array from the address's top
 * byte, checks that the whole request fits inside it, and returns either a view or an empty span.
 * Every typed reader and the EWRAM pointer check build on it and turn an empty span into no value.
 * The cartridge checks read the image by offset instead.
 */
#include "game/guest_mem.hpp"

#include "core/bus.hpp"
#include "core/bytes.hpp"
#include "core/memory_map.hpp"

namespace zolvak::game {

// Keeps views of the bus arrays, not copies.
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
            area = ewram_, base = core::kEwramBase;
            break;
        case 0x03:
            area = iwram_, base = core::kIwramBase;
            break;
        case 0x04:
            area = io_, base = core::kIoBase;
            break;
        case 0x05:
            area = palette_, base = core::kPaletteBase;
            break;
        case 0x06:
            area = vram_, base = core::kVramBase;
            break;
        case 0x07:
            area = oam_, base = core::kOamBase;
            break;
        case 0x08:
        // Both 0x08 and 0x09 map onto the image from its base, so image bytes past 16 MiB are
        // reached through 0x09xxxxxx addresses.
        case 0x09:
            area = rom_, base = core::kCartBase;
            break;
        default:
            return {};
    }
    const u64 offset = address - base;
    // The test is written as a subtraction so that offset + length cannot overflow. An address
    // past the end of its array fails here instead of mirroring.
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
    return core::load_le16(b, 0);
}

std::optional<u32> GuestMem::u32_at(u32 address) const {
    const std::span<const u8> b = bytes(address, 4);
    if (b.empty()) return std::nullopt;
    return core::load_le32(b, 0);
}

std::optional<u64> GuestMem::u64_at(u32 address) const {
    const std::span<const u8> b = bytes(address, 8);
    if (b.empty()) return std::nullopt;
    return core::load_le64(b, 0);
}

std::optional<u32> GuestMem::ewram_pointer_at(u32 address, u64 length) const {
    const std::optional<u32> p = u32_at(address);
    // A word below EWRAM's base is refused here; any other word goes to the offset test below,
    // which u64 keeps from wrapping.
    if (!p || *p < core::kEwramBase) return std::nullopt;
    const u64 offset = u64{*p} - core::kEwramBase;
    if (offset > ewram_.size() || ewram_.size() - offset < length) return std::nullopt;
    return p;
}

bool GuestMem::rom_u16_is(u64 offset, u16 value) const {
    return core::load_le(rom_, offset, 2) == value;
}
bool GuestMem::rom_u32_is(u64 offset, u32 value) const {
    return core::load_le(rom_, offset, 4) == value;
}
bool GuestMem::rom_u64_is(u64 offset, u64 value) const {
    return core::load_le(rom_, offset, 8) == value;
}

}  // namespace zolvak::game
