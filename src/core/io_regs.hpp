#pragma once
// The I/O register file as the bus sees it: which byte offsets (from
// 0x04000000) have live reads or side-effecting writes, and which writes the
// "IOW" trace reports. Every offset below 0x400 not listed here is a plain
// stored byte. The bus dispatch, the trace and the tests all use this one
// table.
#include <array>
#include <string_view>

#include "common/types.hpp"

namespace zolvak::core {

enum class IoKind : u8 {
    Plain,          // read and written as stored
    DispStat,       // 0x004: live VBlank/HBlank/match bits
    VCount,         // 0x006: live line number; writes stored, never read back
    BgRef2,         // BG2X/BG2Y: writes also flag a reload of the reference point
    BgRef3,         // BG3X/BG3Y
    Psg,            // tone channel registers: writes reach the sound unit
    SoundCntHHigh,  // 0x083: bits 3 and 7 empty FIFO A and B
    SoundCntX,      // 0x084: master enable and channel-active bits
    FifoA,          // writes push into FIFO A, not stored
    FifoB,
    Dma,       // DMA channel registers, mirrored into the channel
    Timer,     // counter reads are live; reload and control writes
    KeyInput,  // reads the live keypad; writes stored, never read back
    KeyCnt,    // writes re-evaluate the keypad interrupt
    Ie,
    If,  // write-one-to-clear
    Ime,
    HaltCnt,  // any write halts the CPU; not stored
};

struct IoRegister {
    u16 first;  // byte offsets, inclusive
    u16 last;
    IoKind kind;
    bool traced;  // byte writes print an "IOW" line when ZOLVAK_TRACE_IOW is set
    std::string_view name;
};

inline constexpr std::array<IoRegister, 24> kIoRegisters{{
    {0x000, 0x001, IoKind::Plain, true, "DISPCNT"},
    {0x004, 0x004, IoKind::DispStat, false, "DISPSTAT"},
    {0x006, 0x006, IoKind::VCount, false, "VCOUNT"},
    {0x010, 0x01F, IoKind::Plain, true, "BGHOFS/BGVOFS"},
    {0x028, 0x02F, IoKind::BgRef2, false, "BG2X/BG2Y"},
    {0x038, 0x03F, IoKind::BgRef3, false, "BG3X/BG3Y"},
    {0x040, 0x04B, IoKind::Plain, true, "WIN"},
    {0x050, 0x055, IoKind::Plain, true, "BLD"},
    {0x060, 0x07F, IoKind::Psg, false, "SOUND1-4"},
    {0x083, 0x083, IoKind::SoundCntHHigh, false, "SOUNDCNT_H"},
    {0x084, 0x084, IoKind::SoundCntX, false, "SOUNDCNT_X"},
    {0x0A0, 0x0A3, IoKind::FifoA, false, "FIFO_A"},
    {0x0A4, 0x0A7, IoKind::FifoB, false, "FIFO_B"},
    {0x0B0, 0x0DF, IoKind::Dma, false, "DMA0-3"},
    {0x100, 0x10F, IoKind::Timer, false, "TM0-3"},
    {0x130, 0x131, IoKind::KeyInput, false, "KEYINPUT"},
    {0x132, 0x133, IoKind::KeyCnt, false, "KEYCNT"},
    {0x200, 0x201, IoKind::Ie, false, "IE"},
    {0x202, 0x203, IoKind::If, false, "IF"},
    {0x208, 0x208, IoKind::Ime, false, "IME"},
    {0x301, 0x301, IoKind::HaltCnt, false, "HALTCNT"},
    // Plain registers named for traces and tests only.
    {0x005, 0x005, IoKind::Plain, false, "DISPSTAT_H"},
    {0x082, 0x082, IoKind::Plain, false, "SOUNDCNT_H"},
    {0x080, 0x081, IoKind::Plain, false, "SOUNDCNT_L"},
}};

inline constexpr u32 kIoDispCnt = 0x000;
inline constexpr u32 kIoBgCnt = 0x008;   // BGnCNT at + 2n
inline constexpr u32 kIoBgHofs = 0x010;  // BGnHOFS at + 4n
inline constexpr u32 kIoBgVofs = 0x012;  // BGnVOFS at + 4n
inline constexpr u16 kBgScrollMask = 0x01FF;
inline constexpr u32 kIoDmaBase = 0x0B0;
inline constexpr u32 kIoDmaStride = 12;
inline constexpr u32 kIoTimerBase = 0x100;
inline constexpr u32 kIoTimerStride = 4;
inline constexpr u32 kIoWaveRam = 0x090;  // 16 bytes of the mapped wave bank
inline constexpr u32 kIoSoundCntL = 0x080;
inline constexpr u32 kIoSoundCntH = 0x082;
inline constexpr u32 kIoSoundCntX = 0x084;
inline constexpr u32 kIoSound3CntL = 0x070;
inline constexpr u32 kIoDispStat = 0x004;
inline constexpr u32 kIoVCountSetting = 0x005;

// DISPSTAT low byte: bits 0-2 are live status, bits 3-7 the guest's settings.
inline constexpr u8 kDispStatVBlank = 1u << 0;
inline constexpr u8 kDispStatHBlank = 1u << 1;
inline constexpr u8 kDispStatMatch = 1u << 2;  // VCOUNT equals the setting
inline constexpr u8 kDispStatVBlankIrq = 1u << 3;
inline constexpr u8 kDispStatHBlankIrq = 1u << 4;
inline constexpr u8 kDispStatMatchIrq = 1u << 5;
inline constexpr u8 kDispStatStoredMask = 0xF8;
inline constexpr u32 kIoKeyCnt = 0x132;

// SOUNDCNT_X bit 7: the sound unit's master enable.
inline constexpr u8 kSoundMasterEnable = 1u << 7;

struct IoCell {
    IoKind kind = IoKind::Plain;
    bool traced = false;
};

namespace detail {
constexpr std::array<IoCell, 0x400> make_io_cells() {
    std::array<IoCell, 0x400> cells{};
    for (const IoRegister& r : kIoRegisters) {
        for (u32 off = r.first; off <= r.last; ++off) cells[off] = IoCell{r.kind, r.traced};
    }
    return cells;
}
}  // namespace detail

// Per byte offset below 0x400.
inline constexpr std::array<IoCell, 0x400> kIoCells = detail::make_io_cells();

}  // namespace zolvak::core
