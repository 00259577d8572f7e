#pragma once
// Cartridge backup memory: kind detection and the Flash and EEPROM chips.
//
// The Bus owns the chips (`Bus::flash`, `Bus::eeprom`, both optional, and the
// SRAM array that every machine has) and routes guest byte accesses here:
// regions 0x0E/0x0F go to `Flash::read`/`Flash::write` when a Flash chip is
// present, the EEPROM window of region 0x0D goes to `Eeprom::push_bit` and
// `Eeprom::read_bit`, and DMA calls `Eeprom::dma_write` after every transfer
// whose destination lies in region 0x0D. The chips only ever see bytes: on
// their 8-bit bus a wider read is the addressed byte repeated and a wider
// write delivers one byte, and the EEPROM window is served byte by byte.
//
// `Bus::load_backup` and `Bus::backup_bytes` (declared in bus.hpp) are
// defined in backup.cpp beside the chips they read and write.
//
// Thread: emulation thread only.
#include <array>
#include <cstddef>
#include <span>
#include <vector>

#include "common/types.hpp"

namespace zolvak::core {

// Which backup memory the cartridge carries. The values are stored in save
// states, so they never change.
enum class BackupKind : u8 {
    None = 0,
    Sram = 1,
    Flash64 = 2,
    Flash128 = 3,
    Eeprom = 4,
};
inline constexpr u8 kBackupKindLast = 4;

inline constexpr std::size_t kSramSize = 0x10000;
inline constexpr std::size_t kFlashBankSize = 0x10000;
inline constexpr std::size_t kEepromSize = 8192;

// Finds the backup library's ID string in the image. The order of the
// strings decides, not where they sit: an image holding both "EEPROM_V" and
// "FLASH_V" has a Flash chip.
BackupKind detect_backup_kind(std::span<const u8> image);

// Position in the Flash command sequence; stored in save states.
enum class FlashState : u8 {
    Ready = 0,         // no sequence under way
    Unlock1 = 1,       // 0xAA at 0x5555
    Unlock2 = 2,       // then 0x55 at 0x2AAA: next write at 0x5555 is a command
    EraseSetup = 3,    // command 0x80
    EraseUnlock1 = 4,  // 0xAA at 0x5555 after 0x80
    EraseUnlock2 = 5,  // 0x55 at 0x2AAA after that: next write is the erase command
    ProgramByte = 6,   // command 0xA0: next write programs one byte
    SelectBank = 7,    // command 0xB0: next write at offset 0 picks the bank
};
inline constexpr u8 kFlashStateLast = 7;

// A 64 KB or 128 KB Flash chip. The guest sees one 64 KB bank at a time;
// cells can only be cleared by programming and set again by an erase.
struct Flash {
    // Erased (0xFF), bank 0, not in identification mode, `Ready`.
    explicit Flash(bool is_128k);

    // Guest byte write at `offset` (low 16 bits of the bus address).
    void write(u16 offset, u8 value);
    // Guest byte read at `offset`: the ID bytes in identification mode,
    // otherwise the cell of the selected bank.
    u8 read(u16 offset) const;

    std::vector<u8> data;  // 65,536 or 131,072 cells
    u64 bank = 0;          // 0 or 1 (1 only on a 128 KB chip)
    bool id_mode = false;
    bool is_128k = false;
    FlashState state = FlashState::Ready;
};

// Where the EEPROM's serial output stands.
struct EepromMode {
    enum class Tag : u8 { Idle = 0, Reading = 1 };
    Tag tag = Tag::Idle;
    u64 address = 0;   // byte address of the block being read (multiple of 8)
    u32 position = 0;  // index of the next bit of the 68-bit read stream
};
inline constexpr u8 kEepromModeTagLast = 1;

// A 64 Kbit serial EEPROM (1,024 blocks of 8 bytes), fed one bit per
// halfword that the game's DMA moves through the EEPROM window.
struct Eeprom {
    static constexpr std::size_t kMaxBits = 81;  // longest request: 14-bit write

    // Erased (0xFF), no bits buffered, `Idle`.
    Eeprom();

    // Bit 0 of a byte written at an even address of the window.
    void push_bit(u8 byte);
    // Decodes the buffered request stream and empties the buffer.
    void dma_write();
    // The next output bit (0 or 1), read at an even address of the window.
    u16 read_bit();

    std::array<u8, kEepromSize> data;
    std::array<u8, kMaxBits> bits{};  // received bits, 0 or 1, first one at [0]
    u8 bit_count = 0;                 // bits buffered, 0..kMaxBits
    EepromMode mode;
    bool wide = false;  // the last accepted request carried a 14-bit address
};

}  // namespace zolvak::core
