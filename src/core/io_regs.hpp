#pragma once
// The I/O register file (0x04000000-0x040003FF): every register's offset,
// name, the bits a guest write stores and the bits a guest read sees, and
// which registers have live reads or side-effecting writes. The bus dispatch,
// the "IOW" trace, the picture and sound units and the tests all take their
// offsets and masks from here; there is no other list.
//
// Stored bytes live in `Bus::io`. A write stores (value & write mask); a read
// returns the stored or live value & read mask, so write-only registers
// (scroll, affine, window spans, DMA addresses, sound lengths and triggers)
// read back as 0 as on the console, while the units still see what was
// written. Unused gaps between registers store nothing and read 0. Offsets
// below 0x400 not in the table (serial and link registers) are plain stored
// bytes.
//
// Units read their registers through `IoRegs`, a named view over the array.
// Header only; constant data, any thread.
#include <algorithm>
#include <array>
#include <span>
#include <string_view>

#include "common/assert.hpp"
#include "common/types.hpp"
#include "core/bytes.hpp"
#include "core/memory_map.hpp"

namespace zolvak::core {

enum class IoKind : u8 {
    Plain,      // read and written as stored (through the masks)
    DispStat,   // live VBlank/HBlank/match bits
    VCount,     // live line number; writes ignored
    BgRef2,     // BG2X/BG2Y: writes also flag a reload of the reference point
    BgRef3,     // BG3X/BG3Y
    Psg,        // tone channel registers: writes reach the sound unit
    SoundCntH,  // high byte: bits 3 and 7 empty FIFO A and B
    SoundCntX,  // master enable and live channel-active bits
    FifoA,      // writes push into FIFO A, not stored
    FifoB,
    Dma,       // DMA channel registers, mirrored into the channel
    Timer,     // counter reads are live; reload and control writes
    KeyInput,  // reads the live keypad; writes ignored
    KeyCnt,    // writes re-evaluate the keypad interrupt
    Ie,
    If,  // write-one-to-clear
    Ime,
    HaltCnt,  // any write halts the CPU; not stored
};

// ---- Offsets (from 0x04000000) ---------------------------------------------

inline constexpr u32 kIoDispCnt = 0x000;
inline constexpr u32 kIoGreenSwap = 0x002;
inline constexpr u32 kIoDispStat = 0x004;
inline constexpr u32 kIoVCountSetting = 0x005;  // DISPSTAT's high byte
inline constexpr u32 kIoVCount = 0x006;
inline constexpr u32 kIoBgCnt = 0x008;   // BGnCNT at + 2n
inline constexpr u32 kIoBgHofs = 0x010;  // BGnHOFS at + 4n
inline constexpr u32 kIoBgVofs = 0x012;  // BGnVOFS at + 4n
inline constexpr u32 kIoBgScrollStride = 4;
inline constexpr u32 kIoBg2Pa = 0x020;  // BG2PA-PD, X, Y; BG3's at + 0x10
inline constexpr u32 kIoBg2Pb = 0x022;
inline constexpr u32 kIoBg2Pc = 0x024;
inline constexpr u32 kIoBg2Pd = 0x026;
inline constexpr u32 kIoBg2X = 0x028;
inline constexpr u32 kIoBg2Y = 0x02C;
inline constexpr u32 kIoAffineStride = 0x10;
inline constexpr u32 kIoWin0H = 0x040;
inline constexpr u32 kIoWin1H = 0x042;
inline constexpr u32 kIoWin0V = 0x044;
inline constexpr u32 kIoWin1V = 0x046;
inline constexpr u32 kIoWinIn = 0x048;
inline constexpr u32 kIoWinOut = 0x04A;
inline constexpr u32 kIoMosaic = 0x04C;
inline constexpr u32 kIoBldCnt = 0x050;
inline constexpr u32 kIoBldAlpha = 0x052;
inline constexpr u32 kIoBldY = 0x054;
inline constexpr u32 kIoSound1CntL = 0x060;
inline constexpr u32 kIoSound1CntH = 0x062;
inline constexpr u32 kIoSound1CntX = 0x064;
inline constexpr u32 kIoSound2CntL = 0x068;
inline constexpr u32 kIoSound2CntH = 0x06C;
inline constexpr u32 kIoSound3CntL = 0x070;
inline constexpr u32 kIoSound3CntH = 0x072;
inline constexpr u32 kIoSound3CntX = 0x074;
inline constexpr u32 kIoSound4CntL = 0x078;
inline constexpr u32 kIoSound4CntH = 0x07C;
inline constexpr u32 kIoSoundCntL = 0x080;
inline constexpr u32 kIoSoundCntH = 0x082;
inline constexpr u32 kIoSoundCntX = 0x084;
inline constexpr u32 kIoSoundBias = 0x088;
inline constexpr u32 kIoWaveRam = 0x090;  // 16 bytes of the mapped wave bank
inline constexpr std::size_t kIoWaveRamSize = kWaveBankSize;
inline constexpr u32 kIoFifoA = 0x0A0;
inline constexpr u32 kIoFifoB = 0x0A4;
inline constexpr u32 kIoDmaBase = 0x0B0;  // channel n at + 12n: SAD, DAD, CNT_L, CNT_H
inline constexpr u32 kIoDmaStride = 12;
inline constexpr u32 kIoTimerBase = 0x100;  // timer n at + 4n: CNT_L, CNT_H
inline constexpr u32 kIoTimerStride = 4;
inline constexpr u32 kIoKeyInput = 0x130;
inline constexpr u32 kIoKeyCnt = 0x132;
inline constexpr u32 kIoIe = 0x200;
inline constexpr u32 kIoIf = 0x202;
inline constexpr u32 kIoWaitCnt = 0x204;
inline constexpr u32 kIoIme = 0x208;
inline constexpr u32 kIoPostFlg = 0x300;
inline constexpr u32 kIoHaltCnt = 0x301;

// ---- Register fields used by more than one unit ----------------------------

inline constexpr u16 kBgScrollMask = 0x01FF;  // BGnHOFS/BGnVOFS are 9 bits

// DISPSTAT low byte: bits 0-2 are live status, bits 3-5 the guest's settings.
inline constexpr u8 kDispStatVBlank = 1u << 0;
inline constexpr u8 kDispStatHBlank = 1u << 1;
inline constexpr u8 kDispStatMatch = 1u << 2;  // VCOUNT equals the setting
inline constexpr u8 kDispStatVBlankIrq = 1u << 3;
inline constexpr u8 kDispStatHBlankIrq = 1u << 4;
inline constexpr u8 kDispStatMatchIrq = 1u << 5;

// SOUNDCNT_X bit 7: the sound unit's master enable.
inline constexpr u8 kSoundMasterEnable = 1u << 7;

// ---- The table ---------------------------------------------------------------

struct IoRegister {
    u16 offset;  // first byte
    u8 size;     // bytes: 1, 2 or 4
    IoKind kind;
    bool traced;     // byte writes print an "IOW" line when ZOLVAK_TRACE_IOW is set
    u32 write_mask;  // bits a write stores or acts on
    u32 read_mask;   // bits a read returns
    std::string_view name;
};

namespace detail {
constexpr IoRegister reg(u32 offset, u8 size, u32 write_mask, u32 read_mask, std::string_view name,
                         IoKind kind = IoKind::Plain, bool traced = false) {
    return IoRegister{static_cast<u16>(offset), size, kind, traced, write_mask, read_mask, name};
}
// Gaps between registers: nothing stored, reads 0.
constexpr IoRegister unused(u32 offset, u8 size) {
    return reg(offset, size, 0, 0, "unused");
}
constexpr IoRegister shown(u32 offset, u8 size, u32 write_mask, u32 read_mask,
                           std::string_view name, IoKind kind = IoKind::Plain) {
    return reg(offset, size, write_mask, read_mask, name, kind, true);
}

// The display registers. BG0CNT/BG1CNT keep bit 13 (used only by the affine
// BGs), since the game's screens are recognised by the whole control values
// it wrote.
constexpr auto display_registers() {
    using K = IoKind;
    return std::array{
        shown(0x000, 2, 0xFFF7, 0xFFFF, "DISPCNT"),  // bit 3 is the BIOS's alone
        reg(0x002, 2, 0x0001, 0x0001, "GREENSWAP"),
        reg(0x004, 2, 0xFF38, 0xFF3F, "DISPSTAT", K::DispStat),
        reg(0x006, 2, 0x0000, 0x00FF, "VCOUNT", K::VCount),
        reg(0x008, 2, 0xFFFF, 0xFFFF, "BG0CNT"),
        reg(0x00A, 2, 0xFFFF, 0xFFFF, "BG1CNT"),
        reg(0x00C, 2, 0xFFFF, 0xFFFF, "BG2CNT"),
        reg(0x00E, 2, 0xFFFF, 0xFFFF, "BG3CNT"),
        shown(0x010, 2, kBgScrollMask, 0, "BG0HOFS"),
        shown(0x012, 2, kBgScrollMask, 0, "BG0VOFS"),
        shown(0x014, 2, kBgScrollMask, 0, "BG1HOFS"),
        shown(0x016, 2, kBgScrollMask, 0, "BG1VOFS"),
        shown(0x018, 2, kBgScrollMask, 0, "BG2HOFS"),
        shown(0x01A, 2, kBgScrollMask, 0, "BG2VOFS"),
        shown(0x01C, 2, kBgScrollMask, 0, "BG3HOFS"),
        shown(0x01E, 2, kBgScrollMask, 0, "BG3VOFS"),
        reg(0x020, 2, 0xFFFF, 0, "BG2PA"),
        reg(0x022, 2, 0xFFFF, 0, "BG2PB"),
        reg(0x024, 2, 0xFFFF, 0, "BG2PC"),
        reg(0x026, 2, 0xFFFF, 0, "BG2PD"),
        reg(0x028, 4, 0x0FFFFFFF, 0, "BG2X", K::BgRef2),
        reg(0x02C, 4, 0x0FFFFFFF, 0, "BG2Y", K::BgRef2),
        reg(0x030, 2, 0xFFFF, 0, "BG3PA"),
        reg(0x032, 2, 0xFFFF, 0, "BG3PB"),
        reg(0x034, 2, 0xFFFF, 0, "BG3PC"),
        reg(0x036, 2, 0xFFFF, 0, "BG3PD"),
        reg(0x038, 4, 0x0FFFFFFF, 0, "BG3X", K::BgRef3),
        reg(0x03C, 4, 0x0FFFFFFF, 0, "BG3Y", K::BgRef3),
        shown(0x040, 2, 0xFFFF, 0, "WIN0H"),
        shown(0x042, 2, 0xFFFF, 0, "WIN1H"),
        shown(0x044, 2, 0xFFFF, 0, "WIN0V"),
        shown(0x046, 2, 0xFFFF, 0, "WIN1V"),
        shown(0x048, 2, 0x3F3F, 0x3F3F, "WININ"),
        shown(0x04A, 2, 0x3F3F, 0x3F3F, "WINOUT"),
        reg(0x04C, 2, 0xFFFF, 0, "MOSAIC"),
        unused(0x04E, 2),
        shown(0x050, 2, 0x3FFF, 0x3FFF, "BLDCNT"),
        shown(0x052, 2, 0x1F1F, 0x1F1F, "BLDALPHA"),
        shown(0x054, 2, 0x001F, 0, "BLDY"),
        unused(0x056, 2),
        unused(0x058, 4),
        unused(0x05C, 4),
    };
}

// The sound registers.
constexpr auto sound_registers() {
    using K = IoKind;
    return std::array{
        // Sound: lengths, frequencies and triggers are write-only.
        reg(0x060, 2, 0x007F, 0x007F, "SOUND1CNT_L", K::Psg),
        reg(0x062, 2, 0xFFFF, 0xFFC0, "SOUND1CNT_H", K::Psg),
        reg(0x064, 2, 0xC7FF, 0x4000, "SOUND1CNT_X", K::Psg),
        unused(0x066, 2),
        reg(0x068, 2, 0xFFFF, 0xFFC0, "SOUND2CNT_L", K::Psg),
        unused(0x06A, 2),
        reg(0x06C, 2, 0xC7FF, 0x4000, "SOUND2CNT_H", K::Psg),
        unused(0x06E, 2),
        reg(0x070, 2, 0x00E0, 0x00E0, "SOUND3CNT_L", K::Psg),
        reg(0x072, 2, 0xE0FF, 0xE000, "SOUND3CNT_H", K::Psg),
        reg(0x074, 2, 0xC7FF, 0x4000, "SOUND3CNT_X", K::Psg),
        unused(0x076, 2),
        reg(0x078, 2, 0xFF3F, 0xFF00, "SOUND4CNT_L", K::Psg),
        unused(0x07A, 2),
        reg(0x07C, 2, 0xC0FF, 0x40FF, "SOUND4CNT_H", K::Psg),
        unused(0x07E, 2),
        reg(0x080, 2, 0xFF77, 0xFF77, "SOUNDCNT_L"),
        reg(0x082, 2, 0xFF0F, 0x770F, "SOUNDCNT_H", K::SoundCntH),  // bits 11, 15: FIFO resets
        reg(0x084, 2, 0x0080, 0x008F, "SOUNDCNT_X", K::SoundCntX),
        unused(0x086, 2),
        reg(0x088, 2, 0xC3FF, 0xC3FF, "SOUNDBIAS"),
        unused(0x08A, 2),
        unused(0x08C, 4),
        reg(0x090, 4, 0xFFFFFFFF, 0xFFFFFFFF, "WAVE_RAM0"),
        reg(0x094, 4, 0xFFFFFFFF, 0xFFFFFFFF, "WAVE_RAM1"),
        reg(0x098, 4, 0xFFFFFFFF, 0xFFFFFFFF, "WAVE_RAM2"),
        reg(0x09C, 4, 0xFFFFFFFF, 0xFFFFFFFF, "WAVE_RAM3"),
        // The FIFOs take pushes and store nothing, so reads show zeros.
        reg(0x0A0, 4, 0xFFFFFFFF, 0xFFFFFFFF, "FIFO_A", K::FifoA),
        reg(0x0A4, 4, 0xFFFFFFFF, 0xFFFFFFFF, "FIFO_B", K::FifoB),
        unused(0x0A8, 4),
        unused(0x0AC, 4),
    };
}

// The DMA channels.
constexpr auto dma_registers() {
    using K = IoKind;
    return std::array{
        // DMA: addresses and counts are write-only. Channel 0 cannot read the
        // cartridge, only channel 3 writes it or counts past 0x3FFF, and only
        // channel 3 has the cartridge request bit (11).
        reg(0x0B0, 4, 0x07FFFFFF, 0, "DMA0SAD", K::Dma),
        reg(0x0B4, 4, 0x07FFFFFF, 0, "DMA0DAD", K::Dma),
        reg(0x0B8, 2, 0x3FFF, 0, "DMA0CNT_L", K::Dma),
        reg(0x0BA, 2, 0xF7E0, 0xF7E0, "DMA0CNT_H", K::Dma),
        reg(0x0BC, 4, 0x0FFFFFFF, 0, "DMA1SAD", K::Dma),
        reg(0x0C0, 4, 0x07FFFFFF, 0, "DMA1DAD", K::Dma),
        reg(0x0C4, 2, 0x3FFF, 0, "DMA1CNT_L", K::Dma),
        reg(0x0C6, 2, 0xF7E0, 0xF7E0, "DMA1CNT_H", K::Dma),
        reg(0x0C8, 4, 0x0FFFFFFF, 0, "DMA2SAD", K::Dma),
        reg(0x0CC, 4, 0x07FFFFFF, 0, "DMA2DAD", K::Dma),
        reg(0x0D0, 2, 0x3FFF, 0, "DMA2CNT_L", K::Dma),
        reg(0x0D2, 2, 0xF7E0, 0xF7E0, "DMA2CNT_H", K::Dma),
        reg(0x0D4, 4, 0x0FFFFFFF, 0, "DMA3SAD", K::Dma),
        reg(0x0D8, 4, 0x0FFFFFFF, 0, "DMA3DAD", K::Dma),
        reg(0x0DC, 2, 0xFFFF, 0, "DMA3CNT_L", K::Dma),
        reg(0x0DE, 2, 0xFFE0, 0xFFE0, "DMA3CNT_H", K::Dma),
    };
}

// The timers, the keypad, the interrupt and system registers.
constexpr auto timer_keypad_interrupt_registers() {
    using K = IoKind;
    return std::array{
        // Timers. Timer 0 keeps its count-up bit: with it set the timer
        // waits for a cascade that never comes, and stands still.
        reg(0x100, 2, 0xFFFF, 0xFFFF, "TM0CNT_L", K::Timer),
        reg(0x102, 2, 0x00C7, 0x00C7, "TM0CNT_H", K::Timer),
        reg(0x104, 2, 0xFFFF, 0xFFFF, "TM1CNT_L", K::Timer),
        reg(0x106, 2, 0x00C7, 0x00C7, "TM1CNT_H", K::Timer),
        reg(0x108, 2, 0xFFFF, 0xFFFF, "TM2CNT_L", K::Timer),
        reg(0x10A, 2, 0x00C7, 0x00C7, "TM2CNT_H", K::Timer),
        reg(0x10C, 2, 0xFFFF, 0xFFFF, "TM3CNT_L", K::Timer),
        reg(0x10E, 2, 0x00C7, 0x00C7, "TM3CNT_H", K::Timer),
        // Keypad and interrupts.
        reg(0x130, 2, 0x0000, 0x03FF, "KEYINPUT", K::KeyInput),
        reg(0x132, 2, 0xC3FF, 0xC3FF, "KEYCNT", K::KeyCnt),
        reg(0x200, 2, 0x3FFF, 0x3FFF, "IE", K::Ie),
        reg(0x202, 2, 0x3FFF, 0x3FFF, "IF", K::If),
        reg(0x204, 2, 0x5FFF, 0x5FFF, "WAITCNT"),
        unused(0x206, 2),
        reg(0x208, 2, 0x0001, 0x0001, "IME", K::Ime),
        unused(0x20A, 2),
        reg(0x300, 1, 0x01, 0x01, "POSTFLG"),
        reg(0x301, 1, 0xFF, 0x00, "HALTCNT", K::HaltCnt),
    };
}

template <class T, std::size_t... N>
constexpr auto joined(const std::array<T, N>&... parts) {
    std::array<T, (N + ...)> all{};
    std::size_t at = 0;
    ((std::copy(parts.begin(), parts.end(), all.begin() + at), at += N), ...);
    return all;
}
}  // namespace detail

inline constexpr auto kIoRegisters =
    detail::joined(detail::display_registers(), detail::sound_registers(), detail::dma_registers(),
                   detail::timer_keypad_interrupt_registers());

// What the bus needs per byte offset, built once from the table.
struct IoCell {
    IoKind kind = IoKind::Plain;
    bool traced = false;
    u8 write_mask = 0xFF;
    u8 read_mask = 0xFF;
};

namespace detail {
constexpr std::array<IoCell, kIoSize> make_io_cells() {
    std::array<IoCell, kIoSize> cells{};
    for (const IoRegister& r : kIoRegisters) {
        for (u32 i = 0; i < r.size; ++i) {
            cells[r.offset + i] = IoCell{r.kind, r.traced, static_cast<u8>(r.write_mask >> (8 * i)),
                                         static_cast<u8>(r.read_mask >> (8 * i))};
        }
    }
    return cells;
}

// Registers are listed in address order, aligned to their size, without
// overlaps and inside the file.
constexpr bool io_table_well_formed() {
    u32 next = 0;
    for (const IoRegister& r : kIoRegisters) {
        if (r.size != 1 && r.size != 2 && r.size != 4) return false;
        if (r.offset < next || r.offset % r.size != 0) return false;
        next = r.offset + r.size;
        if (r.size < 4 && ((r.write_mask | r.read_mask) >> (8 * r.size)) != 0) return false;
    }
    return next <= kIoSize;
}
static_assert(io_table_well_formed());
}  // namespace detail

// Per byte offset below kIoSize.
inline constexpr std::array<IoCell, kIoSize> kIoCells = detail::make_io_cells();

// ---- Named view ----------------------------------------------------------------

// The registers as the units read them: the stored bytes (what the guest
// wrote, through the write masks), not what a guest read would return.
// Borrowed from `Bus::io`; read-only.
class IoRegs {
public:
    explicit IoRegs(std::span<const u8, kIoSize> bytes) : bytes_(bytes) {}

    u8 byte(u32 offset) const {
        ZOLVAK_ASSERT(offset < kIoSize, "I/O offset past the register file");
        return bytes_[offset];
    }
    u16 half(u32 offset) const {
        ZOLVAK_ASSERT(offset + 2 <= kIoSize, "I/O offset past the register file");
        return load_le16(bytes_, offset);
    }
    u32 word(u32 offset) const {
        ZOLVAK_ASSERT(offset + 4 <= kIoSize, "I/O offset past the register file");
        return load_le32(bytes_, offset);
    }

    u16 dispcnt() const { return half(kIoDispCnt); }
    u16 bgcnt(u32 n) const { return half(kIoBgCnt + 2 * bg(n)); }
    u16 bg_hofs(u32 n) const { return half(kIoBgHofs + kIoBgScrollStride * bg(n)); }
    u16 bg_vofs(u32 n) const { return half(kIoBgVofs + kIoBgScrollStride * bg(n)); }
    // Affine parameters and reference point of BG n (2 or 3).
    s16 bg_pa(u32 n) const { return static_cast<s16>(half(kIoBg2Pa + affine(n))); }
    s16 bg_pb(u32 n) const { return static_cast<s16>(half(kIoBg2Pb + affine(n))); }
    s16 bg_pc(u32 n) const { return static_cast<s16>(half(kIoBg2Pc + affine(n))); }
    s16 bg_pd(u32 n) const { return static_cast<s16>(half(kIoBg2Pd + affine(n))); }
    u32 bg_x(u32 n) const { return word(kIoBg2X + affine(n)); }  // 28-bit, sign at bit 27
    u32 bg_y(u32 n) const { return word(kIoBg2Y + affine(n)); }
    u16 win0h() const { return half(kIoWin0H); }
    u16 win1h() const { return half(kIoWin1H); }
    u16 win0v() const { return half(kIoWin0V); }
    u16 win1v() const { return half(kIoWin1V); }
    u16 winin() const { return half(kIoWinIn); }
    u16 winout() const { return half(kIoWinOut); }
    u16 bldcnt() const { return half(kIoBldCnt); }
    u16 bldalpha() const { return half(kIoBldAlpha); }
    u16 bldy() const { return half(kIoBldY); }

    u16 soundcnt_l() const { return half(kIoSoundCntL); }
    u16 soundcnt_h() const { return half(kIoSoundCntH); }
    u8 soundcnt_x() const { return byte(kIoSoundCntX); }
    u16 keycnt() const { return half(kIoKeyCnt); }
    std::span<const u8, kIoWaveRamSize> wave_ram() const {
        return bytes_.subspan<kIoWaveRam, kIoWaveRamSize>();
    }

private:
    static u32 bg(u32 n) {
        ZOLVAK_ASSERT(n < 4, "background number past BG3");
        return n;
    }
    static u32 affine(u32 n) {
        ZOLVAK_ASSERT(n == 2 || n == 3, "affine registers of a text background");
        return (n - 2) * kIoAffineStride;
    }

    std::span<const u8, kIoSize> bytes_;
};

}  // namespace zolvak::core
