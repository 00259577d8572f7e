#pragma once
// The console BIOS's services as plain algorithms, apart from the SWI
// dispatch in hle.cpp, so that each one can be exercised on a small memory
// model without building a whole machine.
//
// Contract: every memory routine is a template over `Mem`, any type with the
// guest access functions of the bus:
//     u8 read8(u32)  u16 read16(u32)  u32 read32(u32)
//     void write8(u32, u8)  void write16(u32, u16)  void write32(u32, u32)
// All guest memory goes through them, so the I/O side effects of a real write
// happen. Addresses wrap at 32 bits. No routine can fail on guest input:
// every loop is bounded by a count taken from the guest's registers or
// headers, and decompressed data never leaves its own buffer. Emulation
// thread only.
#include <algorithm>
#include <cstddef>
#include <vector>

#include "common/types.hpp"
#include "core/io_regs.hpp"
#include "core/memory_map.hpp"

namespace zolvak::core::hle {

// ---------------------------------------------------------------------------
// Arithmetic services.

// Float to integer as the services need it: toward zero, saturating at the
// 32-bit limits, NaN giving 0.
s32 truncate(double value);
// The same, clamped to 0 ... 0xFFFFFFFF.
u32 truncate_unsigned(double value);

struct DivResult {
    u32 quotient;      // r0
    u32 remainder;     // r1
    u32 abs_quotient;  // r3
};
// Signed division with the BIOS's answers for the two cases the hardware
// divide loop never sees: a zero denominator and -2^31 / -1.
DivResult divide(s32 numerator, s32 denominator);

u32 square_root(u32 value);
// Arc tangent of the signed 16-bit r0 as 1.14 fixed point; the full 32-bit
// result, sign included.
u32 arc_tangent(u32 r0);
// Angle of (x = r0, y = r1), both signed 16-bit, as a 16-bit turn fraction.
u32 arc_tangent2(u32 r0, u32 r1);
// MIDI key to frequency: `freq` scaled by 2^-((180 - key - fine / 256) / 12).
u32 midi_key_to_freq(u32 freq, u32 key, u32 fine);

inline constexpr u32 kBiosChecksum = 0xBAAE187F;

// ---------------------------------------------------------------------------
// RAM reset.

inline constexpr u32 kResetEwram = 1u << 0;
inline constexpr u32 kResetIwram = 1u << 1;
inline constexpr u32 kResetPalette = 1u << 2;
inline constexpr u32 kResetVram = 1u << 3;
inline constexpr u32 kResetOam = 1u << 4;
inline constexpr u32 kResetForcedBlank = 1u << 7;

struct ResetRange {
    u32 flag;
    u32 start;
    u32 size;
};
// The top 0x200 bytes of IWRAM hold the BIOS's own stacks and interrupt
// vector, so a reset leaves them alone.
inline constexpr u32 kBiosIwramBytes = 0x200;
inline constexpr ResetRange kResetRanges[] = {
    {kResetEwram, kEwramBase, kEwramSize},
    {kResetIwram, kIwramBase, kIwramSize - kBiosIwramBytes},
    {kResetPalette, kPaletteBase, kPaletteSize},
    {kResetVram, kVramBase, kVramSize},
    {kResetOam, kOamBase, kOamSize},
};
inline constexpr u32 kDisplayControl = kIoBase + kIoDispCnt;
inline constexpr u16 kDisplayForcedBlank = 0x0080;

// Guest time of one word cleared: the console's routine clears with the
// block stores of the fast fill, so all five areas together (about 90,000
// words) last about a frame. The SWI entry charges it (hle.cpp).
inline constexpr u64 kRamResetWordCycles = 3;

// Answers the number of words it cleared.
template <class Mem>
u32 ram_reset(Mem& mem, u32 flags) {
    u32 words = 0;
    for (const ResetRange& range : kResetRanges) {
        if ((flags & range.flag) == 0) continue;
        for (u32 offset = 0; offset < range.size; offset += 4) {
            mem.write32(range.start + offset, 0);
        }
        words += range.size / 4;
    }
    if ((flags & kResetForcedBlank) != 0) mem.write16(kDisplayControl, kDisplayForcedBlank);
    return words;
}

// ---------------------------------------------------------------------------
// Memory copy and fill.

inline constexpr u32 kSetCountMask = 0x1FFFFF;
inline constexpr u32 kSetFill = 1u << 24;
inline constexpr u32 kSetWord = 1u << 26;
inline constexpr u32 kFastSetCountMask = 0x1FFFF8;
inline constexpr u32 kFastSetBlock = 8;

// Guest time of one unit moved. The console's routine moves a unit per pass
// of a short ARM loop (a load, a store, the end test and the branch back);
// the fast one moves eight words per pass with two block transfers. A call
// of the largest count (2 Mi units) thus lasts about a second of the
// console's time, during which lines, timers and sound go on. The SWI
// entry charges it (hle.cpp).
inline constexpr u64 kCpuSetUnitCycles = 9;
inline constexpr u64 kCpuFastSetWordCycles = 3;

namespace detail {
// Copies or fills `count` units of `T` (u16 or u32) at aligned addresses.
template <class T, class Mem>
void set_units(Mem& mem, u32 src, u32 dst, u32 count, bool fill) {
    constexpr u32 kSize = sizeof(T);
    src &= ~(kSize - 1);
    dst &= ~(kSize - 1);
    auto read = [&](u32 address) -> T {
        if constexpr (kSize == 4) {
            return mem.read32(address);
        } else {
            return mem.read16(address);
        }
    };
    auto write = [&](u32 address, T value) {
        if constexpr (kSize == 4) {
            mem.write32(address, value);
        } else {
            mem.write16(address, value);
        }
    };
    const T fill_value = fill ? read(src) : T{0};
    for (u32 i = 0; i < count; ++i) {
        write(dst + i * kSize, fill ? fill_value : read(src + i * kSize));
    }
}
}  // namespace detail

// Both answer the number of units they moved.
template <class Mem>
u32 cpu_set(Mem& mem, u32 src, u32 dst, u32 control) {
    const u32 count = control & kSetCountMask;
    const bool fill = (control & kSetFill) != 0;
    if ((control & kSetWord) != 0) {
        detail::set_units<u32>(mem, src, dst, count, fill);
    } else {
        detail::set_units<u16>(mem, src, dst, count, fill);
    }
    return count;
}

// The fast variant moves whole blocks of eight words, so a count that is not
// a multiple of eight is rounded up.
constexpr u32 fast_set_count(u32 control) {
    return (control & kFastSetCountMask) +
           ((control & (kFastSetBlock - 1)) != 0 ? kFastSetBlock : 0);
}

template <class Mem>
u32 cpu_fast_set(Mem& mem, u32 src, u32 dst, u32 control) {
    const u32 count = fast_set_count(control);
    detail::set_units<u32>(mem, src, dst, count, (control & kSetFill) != 0);
    return count;
}

// ---------------------------------------------------------------------------
// Affine set-up.

inline constexpr u32 kBgAffineSourceSize = 20;
inline constexpr u32 kBgAffineDestSize = 16;
inline constexpr u32 kObjAffineSourceSize = 8;
// The entry count is a halfword: only the low 16 bits of r2 count, so one
// call computes at most 65,535 entries and always ends soon, whatever the
// register holds (a full 32-bit count would run for tens of minutes inside
// one instruction).
inline constexpr u32 kAffineCountMask = 0xFFFF;

// Guest time of one entry. The console's routine runs an ARM loop per entry
// (the parameter loads, a sine table look-up, the multiplies and the halfword
// stores; twice the multiplies and more stores for a background), so a
// call's time grows with its count: timers, lines and sound move on during a
// long call as on the console, and no call holds the clock still however
// many entries it computes. The SWI entry charges it (hle.cpp).
inline constexpr u64 kBgAffineEntryCycles = 100;
inline constexpr u64 kObjAffineEntryCycles = 50;

struct AffineMatrix {
    s32 pa, pb, pc, pd;
};
// Scales are 8.8 fixed point, the angle a 16-bit turn fraction.
AffineMatrix obj_affine_matrix(s16 scale_x, s16 scale_y, u16 angle);

struct BgAffineSource {
    s32 origin_x, origin_y;  // 24.8 texture coordinates
    s16 center_x, center_y;  // screen coordinates
    s16 scale_x, scale_y;    // 8.8
    u16 angle;
};
struct BgAffineResult {
    AffineMatrix matrix;
    s32 start_x, start_y;  // 24.8 reference point
};
BgAffineResult bg_affine(const BgAffineSource& source);

// Both set-ups answer the number of entries they computed, which the
// console's routine spends its time on.
template <class Mem>
u32 bg_affine_set(Mem& mem, u32 src, u32 dst, u32 count) {
    count &= kAffineCountMask;
    for (u32 i = 0; i < count; ++i) {
        const BgAffineSource source{
            static_cast<s32>(mem.read32(src)),
            static_cast<s32>(mem.read32(src + 4)),
            static_cast<s16>(mem.read16(src + 8)),
            static_cast<s16>(mem.read16(src + 10)),
            static_cast<s16>(mem.read16(src + 12)),
            static_cast<s16>(mem.read16(src + 14)),
            mem.read16(src + 16),
        };
        const BgAffineResult r = bg_affine(source);
        mem.write16(dst, static_cast<u16>(r.matrix.pa));
        mem.write16(dst + 2, static_cast<u16>(r.matrix.pb));
        mem.write16(dst + 4, static_cast<u16>(r.matrix.pc));
        mem.write16(dst + 6, static_cast<u16>(r.matrix.pd));
        mem.write32(dst + 8, static_cast<u32>(r.start_x));
        mem.write32(dst + 12, static_cast<u32>(r.start_y));
        src += kBgAffineSourceSize;
        dst += kBgAffineDestSize;
    }
    return count;
}

// `stride` is the distance between the four parameters at the destination:
// 2 for a packed matrix, 8 when writing straight into OAM.
template <class Mem>
u32 obj_affine_set(Mem& mem, u32 src, u32 dst, u32 count, u32 stride) {
    count &= kAffineCountMask;
    for (u32 i = 0; i < count; ++i) {
        const AffineMatrix m =
            obj_affine_matrix(static_cast<s16>(mem.read16(src)),
                              static_cast<s16>(mem.read16(src + 2)), mem.read16(src + 4));
        mem.write16(dst, static_cast<u16>(m.pa));
        mem.write16(dst + stride, static_cast<u16>(m.pb));
        mem.write16(dst + 2 * stride, static_cast<u16>(m.pc));
        mem.write16(dst + 3 * stride, static_cast<u16>(m.pd));
        dst += 4 * stride;
        src += kObjAffineSourceSize;
    }
    return count;
}

// ---------------------------------------------------------------------------
// Bit unpack.

inline constexpr u32 kUnpackZeroData = 1u << 31;
// Guest time of one source unit: the console's routine cuts it out,
// offsets it and ORs it into place in a loop of about a dozen
// instructions. The SWI entry charges it (hle.cpp).
inline constexpr u64 kBitUnpackUnitCycles = 12;

// Answers the number of source units it unpacked.
template <class Mem>
u64 bit_unpack(Mem& mem, u32 src, u32 dst, u32 info) {
    const u32 length = mem.read16(info);
    const u32 src_width = mem.read8(info + 2);
    const u32 dst_width = mem.read8(info + 3);
    const u32 offset_word = mem.read32(info + 4);
    if (dst_width == 0 || dst_width > 32 || src_width == 0 || length == 0) return 0;

    const u32 offset = offset_word & ~kUnpackZeroData;
    const bool zero_data = (offset_word & kUnpackZeroData) != 0;
    // A unit is cut out of one source byte, so widths of 8 and above take the
    // whole remaining byte.
    const u32 unit_mask = src_width >= 8 ? 0xFFu : (1u << src_width) - 1;
    u32 acc = 0;
    u32 position = 0;
    u64 units = 0;
    for (u32 i = 0; i < length; ++i) {
        const u32 byte = mem.read8(src + i);
        for (u32 bit = 0; bit < 8; bit += src_width) {
            ++units;
            const u32 unit = (byte >> bit) & unit_mask;
            if (unit != 0 || zero_data) acc |= (unit + offset) << position;
            position += dst_width;
            if (position > 31) {
                mem.write32(dst, acc);
                dst += 4;
                acc = 0;
                position = 0;
            }
        }
    }
    if (position != 0) mem.write32(dst, acc);
    return units;
}

// ---------------------------------------------------------------------------
// Decompression. Each stream starts with a word whose top 24 bits give the
// decoded size. The data is decoded into a buffer of exactly that size and
// written out only afterwards, with 16-bit writes, so a stream may overlap
// its destination and the video-RAM variants need no special case.

inline constexpr u32 kHeaderSizeShift = 8;
// LZ77: a reference is two bytes, the length (minus 3) in the top nibble and
// the distance (minus 1) in the remaining twelve bits.
inline constexpr std::size_t kLz77MinLength = 3;
inline constexpr u32 kLz77DistanceHighMask = 0x0F;
// Run length: a flag byte with bit 7 set repeats one byte (count - 3 in the
// low bits); otherwise (count - 1) literal bytes follow.
inline constexpr u32 kRunFlag = 0x80;
inline constexpr u32 kRunCountMask = 0x7F;
inline constexpr u32 kRunMinLength = 3;
// Huffman tree node: offset to the children in bits 0-5, and a flag per
// child telling that it is a leaf (bit 7 for the left, bit 6 for the right).
inline constexpr u32 kHuffmanOffsetMask = 0x3F;
inline constexpr u32 kHuffmanLeftLeaf = 0x80;
inline constexpr u32 kHuffmanRightLeaf = 0x40;
inline constexpr u32 kHuffmanWidthMask = 0x0F;
inline constexpr u32 kHuffmanWidthByte = 0x08;
// A tree table is at most 512 bytes and every step moves to a higher
// address, so a walk that has not found a leaf after this many steps has
// left the tree; the stream is then treated as malformed and decoding stops
// (the buffer is still written, zero past what was decoded).
inline constexpr u32 kHuffmanMaxWalk = 512;
// A Huffman call's work is its tree steps, one stream bit each, not its
// output: a deep tree and a 1-bit width make a few bytes of output cost
// thousands of steps. The console's routine spends about this long per bit,
// which the SWI entry charges (hle.cpp), so lines, timers and sound move on
// during a long call as they do on the console.
inline constexpr u64 kHuffmanBitCycles = 8;
// At most this many steps in one call: what filling the largest
// destination (all of work RAM) with 8-bit data takes at 32 steps a byte,
// far beyond any real stream, and about four seconds of the console's time.
// A stream still undecoded then is malformed and ends as a lost walk does.
inline constexpr u64 kHuffmanMaxSteps = u64{1} << 23;
// Guest time of one decoded byte of the other two: the console's routines
// spend a few instructions per byte, a little more for an LZ77 reference's
// copy than for a run. The SWI entry charges it (hle.cpp); a call's size is
// held to its destination's room, so the longest (256 KiB) lasts about ten
// frames of the console's time.
inline constexpr u64 kLz77ByteCycles = 10;
inline constexpr u64 kRunLengthByteCycles = 8;

constexpr u32 decoded_size(u32 header) {
    return header >> kHeaderSizeShift;
}

// The bytes from `dst` to the end of the memory it lies in (a work RAM, the
// I/O registers, palette, video RAM, OAM, cartridge SRAM, each through its
// mirrors), and 0 where nothing can be written (BIOS, cartridge ROM, unmapped
// space). A header's size is 24 bits: up to 16 MiB decoded for memory of at
// most 256 KiB, so the decoded size is held to this room and no call decodes
// what it could never store.
constexpr u32 destination_room(u32 dst) {
    constexpr u32 kRegionShift = 24;
    constexpr u32 kRegionOffsetMask = (1u << kRegionShift) - 1;
    // Video RAM repeats every 128 KiB; the top 32 KiB of each window mirror
    // the object tiles.
    constexpr u32 kVramWindow = kVramWindowMask + 1;
    constexpr u32 kSramBase = kBackupBase;
    constexpr u32 kSramWindow = 0x10000;
    const auto room_in = [dst](std::size_t size) {
        const u32 span = static_cast<u32>(size);
        return span - (dst & (span - 1));
    };
    switch (dst >> kRegionShift) {
        case kEwramBase >> kRegionShift:
            return room_in(kEwramSize);
        case kIwramBase >> kRegionShift:
            return room_in(kIwramSize);
        case kIoBase >> kRegionShift:
            return (dst & kRegionOffsetMask) < kIoSize ? room_in(kIoSize) : 0;
        case kPaletteBase >> kRegionShift:
            return room_in(kPaletteSize);
        case kOamBase >> kRegionShift:
            return room_in(kOamSize);
        case kVramBase >> kRegionShift: {
            const u32 offset = dst & (kVramWindow - 1);
            return (offset < kVramSize ? static_cast<u32>(kVramSize) : kVramWindow) - offset;
        }
        case kSramBase >> kRegionShift:
        case (kSramBase >> kRegionShift) + 1:
            return room_in(kSramWindow);
        default:
            return 0;
    }
}

template <class Mem>
void write_halves(Mem& mem, u32 dst, const std::vector<u8>& data) {
    const std::size_t size = data.size();
    for (std::size_t i = 0; i < size; i += 2) {
        const u16 high = i + 1 < size ? data[i + 1] : 0;
        mem.write16(dst + static_cast<u32>(i), static_cast<u16>(data[i] | (high << 8)));
    }
}

// Decodes into `out` (already sized); the stream begins at `src`.
template <class Mem>
void lz77_decode(Mem& mem, u32 src, std::vector<u8>& out) {
    const std::size_t size = out.size();
    std::size_t pos = 0;
    while (pos < size) {
        const u8 flags = mem.read8(src++);
        for (int block = 7; block >= 0 && pos < size; --block) {
            if (((flags >> block) & 1) == 0) {
                out[pos++] = mem.read8(src++);
                continue;
            }
            const u32 b1 = mem.read8(src++);
            const u32 b2 = mem.read8(src++);
            const std::size_t length = (b1 >> 4) + kLz77MinLength;
            const std::size_t distance = (((b1 & kLz77DistanceHighMask) << 8) | b2) + 1;
            for (std::size_t n = 0; n < length && pos < size; ++n, ++pos) {
                out[pos] = pos >= distance ? out[pos - distance] : 0;
            }
        }
    }
}

template <class Mem>
void run_length_decode(Mem& mem, u32 src, std::vector<u8>& out) {
    const std::size_t size = out.size();
    std::size_t pos = 0;
    while (pos < size) {
        const u32 flag = mem.read8(src++);
        if ((flag & kRunFlag) != 0) {
            const u8 value = mem.read8(src++);
            for (u32 n = (flag & kRunCountMask) + kRunMinLength; n > 0 && pos < size; --n) {
                out[pos++] = value;
            }
        } else {
            for (u32 n = flag + 1; n > 0 && pos < size; --n) out[pos++] = mem.read8(src++);
        }
    }
}

constexpr u32 huffman_width(u32 header) {
    const u32 width = header & kHuffmanWidthMask;
    if (width == 0) return 1;
    return (width & kHuffmanWidthByte) != 0 ? 8 : width;
}

// `base` is the address of the header word. Answers the tree steps taken.
template <class Mem>
u64 huffman_decode(Mem& mem, u32 base, u32 header, std::vector<u8>& out) {
    const std::size_t size = out.size();
    const u32 width = huffman_width(header);
    const u32 tree_size = mem.read8(base + 4);
    const u32 root = base + 5;
    u32 stream = base + 6 + 2 * tree_size;
    u32 word = 0;
    u32 bits_left = 0;
    u32 acc = 0;
    u32 position = 0;
    std::size_t pos = 0;
    u64 steps = 0;
    while (pos < size) {
        u32 node = root;
        u32 value = mem.read8(node);
        u32 leaf = 0;
        bool found = false;
        for (u32 step = 0; step < kHuffmanMaxWalk; ++step) {
            if (steps == kHuffmanMaxSteps) return steps;
            ++steps;
            if (bits_left == 0) {
                word = mem.read32(stream);
                stream += 4;
                bits_left = 32;
            }
            --bits_left;
            const u32 bit = (word >> bits_left) & 1;
            const u32 child = ((node & ~1u) | bit) + 2 * (value & kHuffmanOffsetMask) + 2;
            const u32 leaf_flag = bit == 0 ? kHuffmanLeftLeaf : kHuffmanRightLeaf;
            if ((value & leaf_flag) != 0) {
                leaf = mem.read8(child);
                found = true;
                break;
            }
            node = child;
            value = mem.read8(node);
        }
        if (!found) return steps;
        acc |= leaf << position;
        position += width;
        if (position >= 8) {
            out[pos++] = static_cast<u8>(acc);
            acc = 0;
            position = 0;
        }
    }
    return steps;
}

enum class Codec { Lz77, Huffman, RunLength };

// Answers the guest cycles the call spends: a Huffman call's tree steps,
// the others' decoded bytes.
template <class Mem>
u64 decompress(Mem& mem, Codec codec, u32 src, u32 dst) {
    const u32 header = mem.read32(src);
    const u32 size = std::min(decoded_size(header), destination_room(dst));
    if (size == 0) return 0;
    std::vector<u8> out(size);
    u64 cycles = 0;
    switch (codec) {
        case Codec::Lz77:
            lz77_decode(mem, src + 4, out);
            cycles = u64{size} * kLz77ByteCycles;
            break;
        case Codec::Huffman:
            cycles = huffman_decode(mem, src, header, out) * kHuffmanBitCycles;
            break;
        case Codec::RunLength:
            run_length_decode(mem, src + 4, out);
            cycles = u64{size} * kRunLengthByteCycles;
            break;
    }
    write_halves(mem, dst, out);
    return cycles;
}

}  // namespace zolvak::core::hle
