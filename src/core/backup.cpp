/*
 * Implements cartridge backup memory: choosing the chip kind from ID strings in the image, the
 * Flash command state machine, the EEPROM's bit-serial requests and output, and the Bus's loading
 * and exposing of whichever array the kind selects. Flash::write moves FlashState forward one
 * write at a time and acts only after a complete unlock sequence; Flash::read answers with ID
 * bytes or cells of the selected bank. For the EEPROM, push_bit buffers request bits, dma_write
 * decodes a finished stream into a block write or a read setup, and read_bit then streams the
 * block back, first decoding any bits still buffered.
 */
#include "core/backup.hpp"

#include <algorithm>
#include <string_view>

#include "core/bus.hpp"

namespace zolvak::core {
namespace {

// A plain substring search over the raw bytes; an image shorter than the ID string cannot contain
// it.
bool image_contains(std::span<const u8> image, std::string_view needle) {
    if (needle.size() > image.size()) return false;
    const auto* first = reinterpret_cast<const char*>(image.data());
    const std::string_view haystack(first, image.size());
    return haystack.find(needle) != std::string_view::npos;
}

struct KindTag {
    std::string_view id;
    BackupKind kind;
};

// Searched in this order, each over the whole image.
constexpr std::array<KindTag, 6> kKindTags{{
    {"FLASH1M_V", BackupKind::Flash128},
    {"FLASH512_V", BackupKind::Flash64},
    {"FLASH_V", BackupKind::Flash64},
    {"EEPROM_V", BackupKind::Eeprom},
    {"SRAM_V", BackupKind::Sram},
    {"SRAM_F_V", BackupKind::Sram},
}};

constexpr u16 kFlashCmdAddr = 0x5555;
constexpr u16 kFlashUnlockAddr = 0x2AAA;
constexpr u8 kFlashUnlockA = 0xAA;
constexpr u8 kFlashUnlockB = 0x55;
constexpr u8 kFlashCmdErase = 0x80;
constexpr u8 kFlashCmdIdEnter = 0x90;
constexpr u8 kFlashCmdProgram = 0xA0;
constexpr u8 kFlashCmdBank = 0xB0;
constexpr u8 kFlashCmdIdExit = 0xF0;
constexpr u8 kFlashEraseChip = 0x10;
constexpr u8 kFlashEraseSector = 0x30;
// The mask keeps the top four offset bits, which select one of sixteen 4 KB sectors in a bank:
// offset 0x3123 erases 0x3000..0x3FFF.
constexpr u16 kFlashSectorMask = 0xF000;
constexpr std::size_t kFlashSectorSize = 0x1000;

// Returned at offsets 0 and 1 while id_mode is on; the device byte differs between the 64 KB and
// 128 KB chips.
constexpr u8 kFlashMaker = 0xC2;
constexpr u8 kFlashDevice64k = 0x1C;
constexpr u8 kFlashDevice128k = 0x09;

// Request stream lengths: start bit, read/write bit, 6- or 14-bit address,
// (64 data bits for a write), stop bit.
constexpr u8 kReadShort = 9;
// 9 = 1 + 1 + 6 + 1 and 17 = 1 + 1 + 14 + 1; each write adds 64 data bits, giving 73 and 81.
constexpr u8 kReadWide = 17;
constexpr u8 kWriteShort = 73;
constexpr u8 kWriteWide = 81;
constexpr u64 kEepromBlockMask = 0x1FF8;
// A read streams four zero bits, then 64 data bits, at positions 0..67.
constexpr u32 kEepromLeadZeros = 4;
constexpr u32 kEepromLastBit = 67;  // 4 zeros + 64 data bits

// Reads count bits from bits[first], most significant first, and turns the block number into a
// byte address. The mask keeps only the low 10 bits of the block number, so the address stays
// below 8192. For example, 000011 gives block 3, which is byte 24.
u64 eeprom_block_address(const std::array<u8, Eeprom::kMaxBits>& bits, u8 first, u8 count) {
    u64 address = 0;
    for (u8 i = 0; i < count; ++i) address = (address << 1) | bits[first + i];
    return (address * 8) & kEepromBlockMask;
}

}  // namespace

BackupKind detect_backup_kind(std::span<const u8> image) {
    // The first match in kKindTags order wins.
    for (const KindTag& tag : kKindTags) {
        if (image_contains(image, tag.id)) return tag.kind;
    }
    return BackupKind::None;
}

Flash::Flash(bool is_128k_chip)
    : data(is_128k_chip ? 2 * kFlashBankSize : kFlashBankSize, 0xFF), is_128k(is_128k_chip) {}

void Flash::write(u16 offset, u8 value) {
    const FlashState from = state;
    // Every write that does not continue the sequence breaks it off.
    state = FlashState::Ready;
    // Each case moves on only when the write carries the expected address and value. Otherwise the
    // state stays Ready, so 0xAA at 0x5555 followed by 0x55 at 0x1234 has to start over.
    switch (from) {
        case FlashState::Ready:
            if (offset == kFlashCmdAddr && value == kFlashUnlockA) state = FlashState::Unlock1;
            break;
        case FlashState::Unlock1:
            if (offset == kFlashUnlockAddr && value == kFlashUnlockB) state = FlashState::Unlock2;
            break;
        case FlashState::Unlock2:
            if (offset != kFlashCmdAddr) break;
            switch (value) {
                case kFlashCmdErase:
                    state = FlashState::EraseSetup;
                    break;
                case kFlashCmdIdEnter:
                    // Entering or leaving ID mode finishes the sequence with no further write, so
                    // the state stays Ready.
                    id_mode = true;
                    break;
                case kFlashCmdProgram:
                    state = FlashState::ProgramByte;
                    break;
                case kFlashCmdBank:
                    state = FlashState::SelectBank;
                    break;
                case kFlashCmdIdExit:
                    id_mode = false;
                    break;
                default:
                    break;
            }
            break;
        case FlashState::EraseSetup:
            if (offset == kFlashCmdAddr && value == kFlashUnlockA) state = FlashState::EraseUnlock1;
            break;
        case FlashState::EraseUnlock1:
            if (offset == kFlashUnlockAddr && value == kFlashUnlockB) {
                state = FlashState::EraseUnlock2;
            }
            break;
        case FlashState::EraseUnlock2:
            // A chip erase clears both banks of a 128 KB chip, while a sector erase clears 4 KB of
            // the selected bank only.
            if (offset == kFlashCmdAddr && value == kFlashEraseChip) {
                std::fill(data.begin(), data.end(), u8{0xFF});
            } else if (value == kFlashEraseSector) {
                // Bank 1 and offset 0x2ABC give 0x10000 + 0x2000 = 0x12000.
                const std::size_t start = bank * kFlashBankSize + (offset & kFlashSectorMask);
                if (start + kFlashSectorSize <= data.size()) {
                    std::fill_n(data.begin() + static_cast<std::ptrdiff_t>(start), kFlashSectorSize,
                                u8{0xFF});
                }
            }
            break;
        case FlashState::ProgramByte: {
            const std::size_t cell = bank * kFlashBankSize + offset;
            // Programming ANDs, so it can only clear bits: a cell holding 0xF0 programmed with
            // 0x3C becomes 0x30, and only an erase sets the bits back to 1.
            if (cell < data.size()) data[cell] &= value;
            break;
        }
        case FlashState::SelectBank:
            // The bank write is ignored on a 64 KB chip and at any offset other than 0; only bit 0
            // of the value counts.
            if (offset == 0 && is_128k) bank = value & 1;
            break;
    }
}

u8 Flash::read(u16 offset) const {
    if (id_mode) {
        if (offset == 0) return kFlashMaker;
        if (offset == 1) return is_128k ? kFlashDevice128k : kFlashDevice64k;
        return 0xFF;
    }
    const std::size_t cell = bank * kFlashBankSize + offset;
    // A cell past the array reads as erased.
    return cell < data.size() ? data[cell] : u8{0xFF};
}

Eeprom::Eeprom() {
    data.fill(0xFF);
}

void Eeprom::push_bit(u8 byte) {
    // An overlong stream is dropped as its 82nd bit arrives; the bit after
    // that starts a new one.
    if (bit_count == kMaxBits) {
        bit_count = 0;
        return;
    }
    // Only bit 0 of the byte is stored.
    bits[bit_count++] = byte & 1;
}

void Eeprom::dma_write() {
    const u8 n = bit_count;
    // The buffer is emptied first, so each call uses up the stream whether or not it forms a
    // request.
    bit_count = 0;
    // A stream must start with a 1 bit, and it needs a second bit to tell a read from a write.
    if (n < 2 || bits[0] == 0) return;
    const bool read_request = bits[1] == 1;
    // A read stream of any other length is dropped. In 9 bits the address is bits 2..7 (n - 3 = 6
    // bits); in 17 bits it is bits 2..15.
    if (read_request && (n == kReadShort || n == kReadWide)) {
        wide = n == kReadWide;
        // Position 0 means that the next read_bit calls give the four lead zeros, then the block's
        // 64 bits.
        mode = EepromMode{EepromMode::Tag::Reading, eeprom_block_address(bits, 2, n - 3), 0};
        return;
    }
    if (!read_request && (n == kWriteShort || n == kWriteWide)) {
        wide = n == kWriteWide;
        // At 73 bits the address is bits 2..7 and the data bits 8..71; at 81 bits they are 2..15
        // and 16..79. The last bit is not examined.
        const u64 block = eeprom_block_address(bits, 2, n - 67);
        const u8 first_data = n - 65;
        for (u32 j = 0; j < 64; ++j) {
            u8& cell = data[block + j / 8];
            const u8 mask = static_cast<u8>(1u << (7 - j % 8));
            // Data is stored most significant bit first: j = 0 is bit 7 of the block's first byte,
            // and j = 9 is bit 6 of the second. Unlike Flash, bits can be both set and cleared.
            cell = bits[first_data + j] ? (cell | mask) : (cell & ~mask);
        }
    }
}

u16 Eeprom::read_bit() {
    // Buffered bits are decoded before answering, so a read that follows a request stream sees
    // that request.
    if (bit_count != 0) dma_write();
    if (mode.tag == EepromMode::Tag::Idle) return 1;  // always ready, even mid-write
    const u32 p = mode.position++;
    const u64 address = mode.address;
    // The position advances on every call, and after bit 67 the mode returns to Idle, so the 69th
    // call and later ones give 1.
    if (p >= kEepromLastBit) mode = EepromMode{};
    if (p < kEepromLeadZeros) return 0;
    const u64 bit = p - kEepromLeadZeros;
    const u64 byte = bit / 8;
    // A loaded state may carry any address: past the array reads as erased.
    if (address >= kEepromSize || byte >= kEepromSize - address) return 1;
    // Output order matches the order dma_write stored: bit 7 of each byte comes first.
    return (data[address + byte] >> (7 - bit % 8)) & 1;
}

// A save file of any length is accepted: a short one fills the start of the
// memory and leaves the rest as it was, a long one is cut to the memory.
void Bus::load_backup(std::span<const u8> save) {
    std::span<u8> memory;
    switch (backup_kind) {
        case BackupKind::Sram:
            memory = sram;
            break;
        case BackupKind::Flash64:
        case BackupKind::Flash128:
            if (flash) memory = flash->data;
            break;
        case BackupKind::Eeprom:
            if (eeprom) memory = eeprom->data;
            break;
        case BackupKind::None:
            break;
    }
    // The span stays empty for None or a missing chip, so count is 0 and nothing is copied.
    const std::size_t count = std::min(memory.size(), save.size());
    std::copy_n(save.begin(), count, memory.begin());
}

// Gives nothing when no backup array exists; otherwise the span views the live array itself.
std::optional<std::span<const u8>> Bus::backup_bytes() const {
    switch (backup_kind) {
        case BackupKind::Sram:
            return std::span<const u8>(sram);
        case BackupKind::Flash64:
        case BackupKind::Flash128:
            if (flash) return std::span<const u8>(flash->data);
            break;
        case BackupKind::Eeprom:
            if (eeprom) return std::span<const u8>(eeprom->data);
            break;
        case BackupKind::None:
            break;
    }
    return std::nullopt;
}

}  // namespace zolvak::core
