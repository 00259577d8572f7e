// The I/O register file: live reads and side-effecting writes, one byte at a
// time (wider accesses arrive here as byte sequences, lowest address first).
// Every byte goes through the register table's masks: a write keeps only the
// bits the console stores, a read shows only the bits it returns.
#include <algorithm>

#include <fmt/format.h>

#include "core/bus.hpp"
#include "core/io_regs.hpp"
#include "core/trace.hpp"

namespace zolvak::core {
namespace {

inline constexpr u64 kLastVBlankLine = 226;  // the flag is clear in line 227
inline constexpr u8 kSound3BankSelect = 1u << 6;
inline constexpr u8 kFifoAReset = 1u << 3;  // in SOUNDCNT_H's high byte
inline constexpr u8 kFifoBReset = 1u << 7;
// Byte 2 of each timer block is control; byte 3 is ignored by `write_timer_byte`.
inline constexpr u32 kTimerControlByte = 2;
inline constexpr u32 kDmaControlHighByte = 11;
inline constexpr u32 kDmaControlLowByte = 10;

// Replaces one byte of a wider value; for example, `with_byte(0x12345678, 1, 0xAB)` is
// `0x1234AB78`.
template <class W>
constexpr W with_byte(W word, u32 byte_index, u8 value) {
    const u32 shift = byte_index * 8;
    return static_cast<W>((word & ~(W{0xFF} << shift)) | (W{value} << shift));
}

constexpr u8 byte_of(u32 word, u32 byte_index) {
    return static_cast<u8>(word >> (byte_index * 8));
}

// A DMA channel's register byte, mirrored into the channel; the control's
// high byte starts or stops the transfer.
void write_dma_byte(Bus& bus, u32 offset, u8 value) {
    // Within each block, bytes 0–3 are the source, 4–7 the destination, 8–9 the count, 10 the
    // control's low byte and 11 its high byte.
    const u32 channel = (offset - kIoDmaBase) / kIoDmaStride;
    const u32 byte = (offset - kIoDmaBase) % kIoDmaStride;
    DmaChannel& ch = bus.dma[channel];
    if (byte < 4) {
        ch.src = with_byte(ch.src, byte, value);
    } else if (byte < 8) {
        ch.dst = with_byte(ch.dst, byte - 4, value);
    } else if (byte < kDmaControlLowByte) {
        ch.count = with_byte(ch.count, byte - 8, value);
    } else if (byte == kDmaControlLowByte) {
        // The low control byte is stored directly and starts nothing; only the high byte goes
        // through `write_dma_control`.
        ch.control = with_byte(ch.control, 0, value);
    } else {
        static_assert(kDmaControlHighByte == kIoDmaStride - 1);
        bus.write_dma_control(channel, value);
    }
}

// A timer's reload or control byte.
void write_timer_byte(Bus& bus, u32 offset, u8 value) {
    const u32 index = (offset - kIoTimerBase) / kIoTimerStride;
    const u32 byte = (offset - kIoTimerBase) % kIoTimerStride;
    if (byte < 2) {
        bus.timers[index].reload = with_byte(bus.timers[index].reload, byte, value);
    } else if (byte == kTimerControlByte) {
        bus.write_timer_control(index, value);
    }
}

}  // namespace

// The stored byte supplies the settings. The VBlank, HBlank and match flags are ORed in from the
// current cycle, so they never need storing.
u8 Bus::read_dispstat() const {
    const u64 line = cycles / kCyclesPerLine % kLinesPerFrame;
    const u64 dot = cycles % kCyclesPerLine;
    u8 value = io[kIoDispStat];
    if (line >= kVisibleLines && line <= kLastVBlankLine) value |= kDispStatVBlank;
    if (dot >= kHBlankStart) value |= kDispStatHBlank;
    if (line == io[kIoVCountSetting]) value |= kDispStatMatch;
    return value;
}

// The live value is masked after it is computed, so bits the console does not return read as 0
// even when the derived value has them.
u8 Bus::read_io(u32 offset) {
    const IoCell cell = kIoCells[offset];
    return static_cast<u8>(live_io(cell.kind, offset) & cell.read_mask);
}

u8 Bus::live_io(IoKind kind, u32 offset) {
    switch (kind) {
        case IoKind::DispStat:
            return offset == kIoDispStat ? read_dispstat() : io[offset];
        case IoKind::VCount:
            // The line number comes from the cycle count; the byte above VCOUNT reads 0.
            return offset == kIoVCount ? static_cast<u8>(cycles / kCyclesPerLine % kLinesPerFrame)
                                       : u8{0};
        case IoKind::SoundCntX:
            if (offset != kIoSoundCntX) return io[offset];
            // With master enable set, the low bits show which tone channels are playing; with it
            // clear, the whole byte reads 0.
            return (io[offset] & kSoundMasterEnable)
                       ? static_cast<u8>(kSoundMasterEnable | apu.active_channels())
                       : u8{0};
        case IoKind::Timer: {
            const u32 index = (offset - kIoTimerBase) / kIoTimerStride;
            const u32 byte = (offset - kIoTimerBase) % kIoTimerStride;
            // Reload offsets read the live counter, caught up first; the control byte reads its
            // stored value.
            if (byte < 2) return byte_of(read_timer(index), byte);
            return io[offset];
        }
        case IoKind::KeyInput:
            return byte_of(keyinput_, offset & 1);
        case IoKind::Ie:
            return byte_of(irq_enable, offset & 1);
        case IoKind::If:
            return byte_of(irq_flags, offset & 1);
        case IoKind::Ime:
            return offset == kIoIme ? irq_master : u8{0};
        case IoKind::Plain:
        case IoKind::BgRef2:
        case IoKind::BgRef3:
        case IoKind::Psg:
        case IoKind::SoundCntH:
        case IoKind::FifoA:
        case IoKind::FifoB:
        case IoKind::Dma:
        case IoKind::KeyCnt:
        case IoKind::HaltCnt:
            return io[offset];
    }
    // Reached only for a kind outside the listed ones.
    return io[offset];
}

void Bus::write_io(u32 offset, u8 written) {
    const IoCell cell = kIoCells[offset];
    if (cell.traced && trace::iow()) {
        const std::string text =
            fmt::format("IOW f={} line={} lcyc={} off={:02x} val={:02x}", frame_count,
                        current_line(), cycles - line_start, offset, written);
        trace::line(text);
    }
    // The FIFOs take whole bytes and HALTCNT reacts to any value; everything
    // else sees only the bits the console keeps.
    const u8 value = static_cast<u8>(written & cell.write_mask);
    switch (cell.kind) {
        case IoKind::Plain:
        case IoKind::DispStat:
        case IoKind::VCount:
        case IoKind::KeyInput:
            io[offset] = value;
            return;
        case IoKind::BgRef2:
            io[offset] = value;
            bg_ref_reload[0] = true;
            return;
        case IoKind::BgRef3:
            io[offset] = value;
            bg_ref_reload[1] = true;
            return;
        case IoKind::Psg:
            // A change of the bank-select bit exchanges `wave_bank` with the wave RAM window in
            // the register file, so the bank now selected appears there. The test compares with
            // the old byte, so it must run before the store.
            if (offset == kIoSound3CntL && ((io[offset] ^ value) & kSound3BankSelect)) {
                std::swap_ranges(wave_bank.begin(), wave_bank.end(), io.begin() + kIoWaveRam);
            }
            io[offset] = value;
            // The tone unit sees the register file already holding the new byte.
            sound::psg_write(apu, io_regs(), offset, value);
            return;
        case IoKind::SoundCntH:
            io[offset] = value;
            // The FIFO reset bits live only in the high byte. A set bit empties that queue at
            // once; it is not a latched state.
            if (offset != kIoSoundCntH + 1) return;
            if (value & kFifoAReset) fifo[0].clear();
            if (value & kFifoBReset) fifo[1].clear();
            return;
        case IoKind::SoundCntX:
            io[offset] = value;
            return;
        case IoKind::FifoA:
            fifo_push(0, written);
            return;
        case IoKind::FifoB:
            fifo_push(1, written);
            return;
        case IoKind::Dma:
            io[offset] = value;
            write_dma_byte(*this, offset, value);
            return;
        case IoKind::Timer:
            io[offset] = value;
            write_timer_byte(*this, offset, value);
            return;
        case IoKind::KeyCnt:
            io[offset] = value;
            check_keypad_irq();
            return;
        case IoKind::Ie:
            irq_enable = with_byte(irq_enable, offset & 1, value);
            return;
        case IoKind::If:
            // Writing a 1 clears that flag and 0 leaves it alone. For example, 0x01 written to the
            // high byte clears bit 8 only.
            irq_flags = static_cast<u16>(irq_flags & ~(u16{value} << ((offset & 1) * 8)));
            return;
        case IoKind::Ime:
            if (offset == kIoIme) irq_master = value;
            return;
        case IoKind::HaltCnt:
            // Any value written halts the CPU.
            halted = true;
            return;
    }
}

}  // namespace zolvak::core
