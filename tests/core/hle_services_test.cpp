// The BIOS service algorithms on a small sparse memory that logs every write,
// so each case can check both the bytes and the width of the writes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <initializer_list>
#include <limits>
#include <unordered_map>
#include <vector>

#include "core/hle_services.hpp"

namespace zolvak::core::hle {
namespace {

// One logged store. size is in bytes, so it prints as w8, w16 or w32.
struct Write {
    u32 size;
    u32 address;
    u32 value;
    bool operator==(const Write&) const = default;
};

// Lets gtest print a Write in failure messages, with address and value in hex, and restores
// decimal afterward.
std::ostream& operator<<(std::ostream& os, const Write& w) {
    return os << "w" << w.size * 8 << "(0x" << std::hex << w.address << ", 0x" << w.value << ")"
              << std::dec;
}

// Unmapped bytes read as zero.
struct FakeMem {
    // A sparse byte map: only loaded or written addresses exist, and byte() reads all the others
    // as zero.
    std::unordered_map<u32, u8> bytes;
    // Every store, in order and with its width, for comparison against the expected sequences.
    std::vector<Write> writes;
    // Counts read8/16/32 calls, not bytes. peek and byte do not count, so the tests can inspect
    // memory freely.
    u32 reads = 0;

    void load(u32 address, std::initializer_list<u8> data) {
        for (u8 b : data) bytes[address++] = b;
    }
    void load32(u32 address, u32 value) {
        for (u32 i = 0; i < 4; ++i) bytes[address + i] = static_cast<u8>(value >> (8 * i));
    }
    void load16(u32 address, u16 value) {
        bytes[address] = static_cast<u8>(value);
        bytes[address + 1] = static_cast<u8>(value >> 8);
    }
    u8 byte(u32 address) const {
        auto it = bytes.find(address);
        return it == bytes.end() ? 0 : it->second;
    }
    // Assembles the value little-endian: byte i lands in bits 8i to 8i + 7.
    u32 peek(u32 address, u32 size) const {
        u32 value = 0;
        for (u32 i = 0; i < size; ++i) value |= u32{byte(address + i)} << (8 * i);
        return value;
    }
    // Updates the bytes and logs one Write, so a write16 is one entry of size 2, not two byte
    // writes.
    void poke(u32 address, u32 size, u32 value) {
        for (u32 i = 0; i < size; ++i) bytes[address + i] = static_cast<u8>(value >> (8 * i));
        writes.push_back({size, address, value});
    }

    // The comma expression counts the read, then returns the value.
    u8 read8(u32 a) { return ++reads, static_cast<u8>(peek(a, 1)); }
    u16 read16(u32 a) { return ++reads, static_cast<u16>(peek(a, 2)); }
    u32 read32(u32 a) { return ++reads, peek(a, 4); }
    void write8(u32 a, u8 v) { poke(a, 1, v); }
    void write16(u32 a, u16 v) { poke(a, 2, v); }
    void write32(u32 a, u32 v) { poke(a, 4, v); }
};

// Expected halfword writes at consecutive addresses, each 2 bytes after the previous one.
std::vector<Write> halves(u32 address, std::initializer_list<u16> values) {
    std::vector<Write> out;
    for (u16 v : values) {
        out.push_back({2, address, v});
        address += 2;
    }
    return out;
}

// ---------------------------------------------------------------------------
// Arithmetic.

constexpr s32 kMin = std::numeric_limits<s32>::min();

TEST(HleDivide, SignsZeroAndOverflow) {
    struct Case {
        s32 n, d;
        u32 r0, r1, r3;
    };
    // The quotient truncates toward zero and the remainder takes the dividend's sign, so 7 / -2
    // gives -3 rem 1; r3 is the quotient's magnitude. Dividing by zero gives 1 or -1 by the
    // dividend's sign (1 for 0), with the dividend as remainder and 1 as magnitude. kMin / -1
    // wraps to 0x80000000.
    const Case cases[] = {
        {7, -2, static_cast<u32>(-3), 1, 3},
        {-7, 2, static_cast<u32>(-3), static_cast<u32>(-1), 3},
        {-7, -2, 3, static_cast<u32>(-1), 3},
        {100, 7, 14, 2, 14},
        {-1, kMin, 0, static_cast<u32>(-1), 0},
        {-5, 0, 0xFFFFFFFF, static_cast<u32>(-5), 1},
        {5, 0, 1, 5, 1},
        {0, 0, 1, 0, 1},
        {kMin, 0, 0xFFFFFFFF, 0x80000000, 1},
        {kMin, -1, 0x80000000, 0, 0x80000000},
        // The quotient -2^31 has no positive 32-bit magnitude.
        {kMin, 1, 0x80000000, 0, 0x80000000},
        {kMin, 2, 0xC0000000, 0, 0x40000000},
        {kMin, 3, static_cast<u32>(kMin / 3), static_cast<u32>(-2), 715827882},
    };
    for (const Case& c : cases) {
        const DivResult r = divide(c.n, c.d);
        EXPECT_EQ(r.quotient, c.r0) << c.n << " / " << c.d;
        EXPECT_EQ(r.remainder, c.r1) << c.n << " / " << c.d;
        EXPECT_EQ(r.abs_quotient, c.r3) << c.n << " / " << c.d;
    }
}

TEST(HleTruncate, SaturatesAndMapsNanToZero) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double in;
        s32 sig;
        u32 uns;
    };
    // Truncation goes toward zero and saturates at the s32 limits. The unsigned form clamps
    // negatives to 0 and large values to 0xFFFFFFFF, and NaN gives 0 in both. 4294967294.5
    // truncates to 0xFFFFFFFE, which is still in range.
    const Case cases[] = {
        {2.9, 2, 2},
        {-2.9, -2, 0},
        {-0.5, 0, 0},
        {1e20, std::numeric_limits<s32>::max(), 0xFFFFFFFF},
        {-1e20, kMin, 0},
        {inf, std::numeric_limits<s32>::max(), 0xFFFFFFFF},
        {-inf, kMin, 0},
        {nan, 0, 0},
        {2147483647.7, 2147483647, 2147483647},
        {-2147483648.7, kMin, 0},
        {4294967295.5, std::numeric_limits<s32>::max(), 0xFFFFFFFF},
        {4294967294.5, std::numeric_limits<s32>::max(), 0xFFFFFFFE},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(truncate(c.in), c.sig) << c.in;
        EXPECT_EQ(truncate_unsigned(c.in), c.uns) << c.in;
    }
}

TEST(HleSquareRoot, ExactAtEveryPerfectSquareBoundary) {
    EXPECT_EQ(square_root(0), 0u);
    EXPECT_EQ(square_root(0xFFFFFFFF), 65535u);
    // 65535 squared is 0xFFFE0001, still a u32, so k * k never overflows. The k * k - 1 check
    // makes sure the root floors to just below each square.
    for (u32 k = 1; k <= 65535; ++k) {
        ASSERT_EQ(square_root(k * k), k);
        ASSERT_EQ(square_root(k * k - 1), k - 1);
    }
}

TEST(HleArcTangent, SignedInputFullResult) {
    struct Case {
        u32 r0, out;
    };
    // The input is the low halfword, signed, with 14 fraction bits, so 0x4000 is 1.0. The result
    // counts 65536 units per turn. atan(-2) = -1.1071 rad is -11547.98 units, which truncates to
    // -11547 and is sign-extended to 32 bits.
    const Case cases[] = {
        {0, 0},
        {0x4000, 8192},        // atan(1) = pi / 4
        {0xC000, 0xFFFFE000},  // -pi / 4, sign-extended
        {0x12344000, 8192},    // upper half ignored
        {0x8000, 0xFFFFD2E5},  // atan(-2) = -11547.98, toward zero
        {0x7FFF, 11547},
    };
    for (const Case& c : cases) EXPECT_EQ(arc_tangent(c.r0), c.out) << std::hex << c.r0;
}

TEST(HleArcTangent2, AllQuadrantsAndAxes) {
    struct Case {
        s16 x, y;
        u32 out;
    };
    // The result is the angle of (x, y) at 65536 units per turn, rising counterclockwise from 0 at
    // the positive x axis. (0, 0) gives 0, and every point on the negative x axis gives 0x8000
    // whatever its distance.
    const Case cases[] = {
        {1, 0, 0x0000},  {1, 1, 0x2000},  {0, 1, 0x4000},           {-1, 1, 0x6000},
        {-1, 0, 0x8000}, {-5, 0, 0x8000}, {-1, -1, 0xA000},         {0, -1, 0xC000},
        {1, -1, 0xE000}, {0, 0, 0x0000},  {-32768, -32768, 0xA000},
    };
    for (const Case& c : cases) {
        // The casts pass each coordinate's 16-bit pattern with the upper bits zero.
        EXPECT_EQ(arc_tangent2(static_cast<u16>(c.x), static_cast<u16>(c.y)), c.out)
            << c.x << "," << c.y;
    }
    // Only the low halves take part.
    EXPECT_EQ(arc_tangent2(0xABCD0001, 0x12340001), 0x2000u);
}

TEST(HleMidiKey, OctavesAndExtremes) {
    struct Case {
        u32 freq, key, fine, out;
    };
    // Key 180 leaves the frequency unchanged, and each 12 keys double or halve it. fine counts
    // 1/256 of a key, so 256 * 12 adds an octave. Results truncate toward zero (0x7FFF at key 0 is
    // just under 1), and infinity clamps to 0xFFFFFFFF.
    const Case cases[] = {
        {0x1000, 180, 0, 0x1000},
        {0x1000, 168, 0, 0x800},
        {0x1000, 192, 0, 0x2000},
        {0x1000, 168, 256 * 12, 0x1000},  // a full octave of fine tune
        {1, 0xFFFFFFFF, 0, 0xFFFFFFFF},   // overflows to +inf, clamped
        {0, 0xFFFFFFFF, 0, 0},            // 0 / 0 is NaN
        {0x8000, 0, 0, 1},                // the largest exponent, 15
        {0x7FFF, 0, 0, 0},
        {5, 0, 0xFFFFFFFF, 0xFFFFFFFF},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(midi_key_to_freq(c.freq, c.key, c.fine), c.out) << c.key << " " << c.fine;
    }
}

// ---------------------------------------------------------------------------
// RAM reset.

TEST(HleRamReset, ClearsSelectedRegionsWithWordWrites) {
    struct Case {
        u32 flag, first, last;
    };
    // Expects one zero word write per word of the region, first to last. Work RAM's 0x40000 bytes
    // take 0x10000 writes.
    const Case cases[] = {
        {kResetEwram, 0x02000000, 0x0203FFFC},   {kResetIwram, 0x03000000, 0x03007DFC},
        {kResetPalette, 0x05000000, 0x050003FC}, {kResetVram, 0x06000000, 0x06017FFC},
        {kResetOam, 0x07000000, 0x070003FC},
    };
    for (const Case& c : cases) {
        FakeMem mem;
        ram_reset(mem, c.flag);
        // Both ends are included, hence the + 1.
        ASSERT_EQ(mem.writes.size(), (c.last - c.first) / 4 + 1) << std::hex << c.flag;
        EXPECT_EQ(mem.writes.front(), (Write{4, c.first, 0}));
        EXPECT_EQ(mem.writes.back(), (Write{4, c.last, 0}));
    }
}

TEST(HleRamReset, KeepsTopOfIwramAndBlanksDisplay) {
    FakeMem mem;
    mem.load32(0x03007DFC, 0x11111111);
    mem.load32(0x03007E00, 0x22222222);
    mem.load32(0x03007FFC, 0x33333333);
    // Internal RAM clearing stops below 0x03007E00 and leaves the top intact. The forced-blank
    // flag adds a final halfword store of 0x0080 to 0x04000000.
    ram_reset(mem, kResetIwram | kResetForcedBlank | (1u << 5) | (1u << 6));
    EXPECT_EQ(mem.peek(0x03007DFC, 4), 0u);
    EXPECT_EQ(mem.peek(0x03007E00, 4), 0x22222222u);
    EXPECT_EQ(mem.peek(0x03007FFC, 4), 0x33333333u);
    EXPECT_EQ(mem.writes.back(), (Write{2, 0x04000000, 0x0080}));

    FakeMem untouched;
    // Bits 5 and 6 and the upper 24 bits select nothing, so no write happens at all.
    ram_reset(untouched, (1u << 5) | (1u << 6) | 0xFFFFFF00);
    EXPECT_TRUE(untouched.writes.empty());
}

// ---------------------------------------------------------------------------
// Copy and fill.

TEST(HleCpuSet, CopyAndFillInBothWidths) {
    struct Case {
        const char* name;
        u32 src, dst, control;
        std::vector<Write> expected;
    };
    // The count is the low bits of control. Halfword copies align source and destination down to 2
    // (0x1001 to 0x1000, 0x2003 to 0x2002), and word copies align them to 4. Fill repeats the
    // first unit, and a count of zero writes nothing. Bit 21 is outside the count, so 0x00200001
    // moves one halfword.
    const Case cases[] = {
        {"copy16 aligns down", 0x1001, 0x2003, 3, halves(0x2002, {0x2211, 0x4433, 0x6655})},
        {"fill16", 0x1000, 0x2000, kSetFill | 3, halves(0x2000, {0x2211, 0x2211, 0x2211})},
        {"copy32 aligns down",
         0x1003,
         0x2002,
         kSetWord | 2,
         {{4, 0x2000, 0x44332211}, {4, 0x2004, 0x88776655}}},
        {"fill32",
         0x1000,
         0x2000,
         kSetWord | kSetFill | 2,
         {{4, 0x2000, 0x44332211}, {4, 0x2004, 0x44332211}}},
        {"count zero", 0x1000, 0x2000, kSetWord, {}},
        {"bits above the count ignored", 0x1000, 0x2000, 0x00200001, halves(0x2000, {0x2211})},
    };
    for (const Case& c : cases) {
        FakeMem mem;
        mem.load(0x1000, {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88});
        cpu_set(mem, c.src, c.dst, c.control);
        EXPECT_EQ(mem.writes, c.expected) << c.name;
    }
}

TEST(HleCpuSet, FillReadsSourceOnceAndCopyRunsUnitByUnit) {
    FakeMem fill;
    cpu_set(fill, 0x1000, 0x2000, kSetFill | kSetWord | 100);
    // Filling 100 words reads the source only once.
    EXPECT_EQ(fill.reads, 1u);

    // An overlapping forward copy re-reads what it has just written.
    FakeMem copy;
    copy.load(0x1000, {0xA0, 0xA1, 0xB0, 0xB1, 0xC0, 0xC1, 0xD0, 0xD1});
    // Source 0x1000 and destination 0x1002 overlap by one halfword. Each read picks up the
    // halfword just written, so 0xA1A0 spreads over all four.
    cpu_set(copy, 0x1000, 0x1002, 3);
    for (u32 i = 0; i < 4; ++i) EXPECT_EQ(copy.peek(0x1000 + 2 * i, 2), 0xA1A0u) << i;
}

TEST(HleCpuFastSet, CountRoundsUpToBlocksOfEight) {
    struct Case {
        u32 control, words;
    };
    // The count is a 21-bit field rounded up to a multiple of 8 words: 9 gives 16, and 0x1FFFFF
    // gives 0x200000. 0x00E00000 has no count bits set, so it gives 0. The fill bit leaves the
    // count alone.
    const Case cases[] = {
        {0, 0},
        {1, 8},
        {8, 8},
        {9, 16},
        {16, 16},
        {kSetFill | 9, 16},
        {0x1FFFFF, 0x200000},
        {0x00E00000, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(fast_set_count(c.control), c.words) << c.control;
}

TEST(HleCpuFastSet, CopiesAndFillsWholeWords) {
    FakeMem copy;
    for (u32 i = 0; i < 16; ++i) copy.load32(0x1000 + 4 * i, 0x100 + i);
    // Both addresses align down to words (0x1002 to 0x1000, 0x2003 to 0x2000), and 9 rounds up to
    // 16 words.
    cpu_fast_set(copy, 0x1002, 0x2003, 9);
    ASSERT_EQ(copy.writes.size(), 16u);
    for (u32 i = 0; i < 16; ++i) EXPECT_EQ(copy.writes[i], (Write{4, 0x2000 + 4 * i, 0x100 + i}));

    FakeMem fill;
    fill.load32(0x1000, 0xCAFEF00D);
    fill.load32(0x1004, 0x12345678);
    // Count 3 rounds up to 8 words, all equal to the first source word. The second word is never
    // read.
    cpu_fast_set(fill, 0x1000, 0x2000, kSetFill | 3);
    ASSERT_EQ(fill.writes.size(), 8u);
    for (const Write& w : fill.writes) EXPECT_EQ(w.value, 0xCAFEF00Du);
    EXPECT_EQ(fill.reads, 1u);
}

// ---------------------------------------------------------------------------
// Affine set-up.

TEST(HleBgAffineSet, MatrixAndReferencePointPerEntry) {
    // Each source entry takes 20 bytes, so entry 1 is at 0x1014. Each entry produces 16 bytes of
    // output: four halfwords, then two words.
    FakeMem mem;
    // Entry 0: origin (16, 8), centre (120, 80), scale (2, 0.5), no rotation.
    mem.load32(0x1000, 16 * 256);
    mem.load32(0x1004, 8 * 256);
    mem.load16(0x1008, 120);
    mem.load16(0x100A, 80);
    mem.load16(0x100C, 0x200);
    mem.load16(0x100E, 0x080);
    mem.load16(0x1010, 0);
    // Entry 1: unit scale, a quarter turn, centred on the origin.
    mem.load16(0x1014 + 12, 0x100);
    mem.load16(0x1014 + 14, 0x100);
    mem.load16(0x1014 + 16, 0x4000);
    bg_affine_set(mem, 0x1000, 0x2000, 2);
    // Entry 0 has pa = 2.0 and pd = 0.5 in 8.8 fixed point. The reference point is the origin
    // minus the scaled centre, so x = (16 - 2 * 120) * 256. Entry 1's quarter turn makes pa and pd
    // 0, pb = -1.0 (0xFF00) and pc = 1.0. Its origin and centre are zero, so its reference point
    // is 0.
    const std::vector<Write> expected = {
        {2, 0x2000, 0x0200},
        {2, 0x2002, 0x0000},
        {2, 0x2004, 0x0000},
        {2, 0x2006, 0x0080},
        {4, 0x2008, static_cast<u32>((16 - 2 * 120) * 256)},
        {4, 0x200C, static_cast<u32>((8 - 80 / 2) * 256)},
        {2, 0x2010, 0x0000},
        {2, 0x2012, 0xFF00},
        {2, 0x2014, 0x0100},
        {2, 0x2016, 0x0000},
        {4, 0x2018, 0},
        {4, 0x201C, 0},
    };
    EXPECT_EQ(mem.writes, expected);

    FakeMem none;
    bg_affine_set(none, 0x1000, 0x2000, 0);
    EXPECT_TRUE(none.writes.empty());
}

// Only the low halfword of the count register counts entries, so no count
// the guest can hold keeps one call running for long.
struct AffineCountCase {
    const char* name;
    u32 count;
    u32 entries;
};

class HleAffineCountTest : public ::testing::TestWithParam<AffineCountCase> {};

TEST_P(HleAffineCountTest, CountIsAHalfword) {
    const AffineCountCase& c = GetParam();
    FakeMem bg;
    bg_affine_set(bg, 0x1000, 0x2000, c.count);
    // A bg entry makes six writes and an obj entry four, so the write counts measure entries.
    EXPECT_EQ(bg.writes.size(), std::size_t{6} * c.entries);
    FakeMem obj;
    obj_affine_set(obj, 0x1000, 0x2000, c.count, 2);
    EXPECT_EQ(obj.writes.size(), std::size_t{4} * c.entries);
}

// 0x10000 has a zero low half, so it does nothing. All ones runs 0xFFFF entries.
INSTANTIATE_TEST_SUITE_P(Hle, HleAffineCountTest,
                         ::testing::Values(AffineCountCase{"Three", 3, 3},
                                           AffineCountCase{"HighBitsOnly", 0x10000, 0},
                                           AffineCountCase{"LargestHalfword", 0xFFFF, 0xFFFF},
                                           AffineCountCase{"HugeCountKeepsItsLowHalfword",
                                                           3'015'470'152u, 3'015'470'152u & 0xFFFF},
                                           AffineCountCase{"AllOnes", 0xFFFFFFFF, 0xFFFF}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(HleObjAffineSet, StrideSpreadsTheFourParameters) {
    for (u32 stride : {2u, 8u}) {
        FakeMem mem;
        mem.load16(0x1000, 0x100);
        mem.load16(0x1002, 0x100);
        mem.load16(0x1004, 0);
        mem.load16(0x1008, static_cast<u16>(-0x200));  // mirrored, doubled
        mem.load16(0x100A, 0x100);
        mem.load16(0x100C, 0x4000);
        // The first parameter goes to 0x7000006, and each later one goes stride bytes after the
        // previous.
        obj_affine_set(mem, 0x1000, 0x7000006, 2, stride);
        const u32 d = 0x7000006;
        // Source entries are 8 bytes apart, so entry 1 starts at 0x1008. Its quarter turn gives pa
        // = cos * sx = 0, pb = -sin * sx = 0x200, pc = sin * sy = 0x100 and pd = 0.
        const std::vector<Write> expected = {
            {2, d, 0x0100},
            {2, d + stride, 0x0000},
            {2, d + 2 * stride, 0x0000},
            {2, d + 3 * stride, 0x0100},
            {2, d + 4 * stride, 0x0000},
            {2, d + 5 * stride, 0x0200},
            {2, d + 6 * stride, 0x0100},
            {2, d + 7 * stride, 0x0000},
        };
        EXPECT_EQ(mem.writes, expected) << "stride " << stride;
    }
}

// ---------------------------------------------------------------------------
// Bit unpack.

TEST(HleBitUnpack, WidthsOffsetsAndPartialWord) {
    struct Case {
        const char* name;
        std::vector<u8> src;
        u8 src_width, dst_width;
        u32 offset;
        std::vector<u32> words;
    };
    // Units are taken from bit 0 upward and packed from bit 0 of each output word. 0xB1 as 1-bit
    // units 1,0,0,0,1,1,0,1 becomes 0x10110001. The offset is added only to non-zero units unless
    // bit 31 is set: 0xC9 as 2-bit units 1,2,0,3 gives bytes 6,7,0,8, or 6,7,5,8 with the flag. A
    // partial last word is still written.
    const Case cases[] = {
        {"1 to 4", {0xB1, 0xFF}, 1, 4, 0, {0x10110001, 0x11111111}},
        {"2 to 8, zeros stay zero", {0xC9}, 2, 8, 5, {0x08000706}},
        {"2 to 8, zero data flag", {0xC9}, 2, 8, 0x80000005, {0x08050706}},
        {"4 to 16 fills one word", {0x21}, 4, 16, 0, {0x00020001}},
        {"8 to 16 leaves a partial word", {0x12, 0x34, 0x56}, 8, 16, 0, {0x00340012, 0x56}},
        {"8 to 32", {0x12, 0x34}, 8, 32, 0, {0x12, 0x34}},
        // Units 7, 7, 3 per byte (the third has only two bits left); the unit
        // at bit 30 loses its top bit.
        {"3 to 3", {0xFF, 0xFF, 0xFF, 0xFF}, 3, 3, 0, {0xFBFDFEFF, 0x3}},
        {"offset wraps", {0x01}, 8, 32, 0x7FFFFFFF, {0x80000000}},
    };
    for (const Case& c : cases) {
        FakeMem mem;
        u32 address = 0x1000;
        // Source bytes sit at 0x1000 and the info record at 0x3000. The record holds a 16-bit byte
        // length, the source and destination widths, then the 32-bit offset.
        for (u8 b : c.src) mem.load(address++, {b});
        mem.load16(0x3000, static_cast<u16>(c.src.size()));
        mem.load(0x3002, {c.src_width, c.dst_width});
        mem.load32(0x3004, c.offset);
        bit_unpack(mem, 0x1000, 0x2000, 0x3000);
        std::vector<Write> expected;
        for (std::size_t i = 0; i < c.words.size(); ++i) {
            expected.push_back({4, 0x2000 + 4 * static_cast<u32>(i), c.words[i]});
        }
        EXPECT_EQ(mem.writes, expected) << c.name;
    }
}

TEST(HleBitUnpack, RejectsUnusableRecords) {
    struct Case {
        u16 length;
        u8 src_width, dst_width;
    };
    // A zero length, a zero width, or a destination width above 32 is refused before any write.
    const Case cases[] = {{0, 1, 4}, {4, 0, 4}, {4, 1, 0}, {4, 1, 33}, {4, 1, 255}};
    for (const Case& c : cases) {
        FakeMem mem;
        mem.load(0x1000, {0xFF, 0xFF, 0xFF, 0xFF});
        mem.load16(0x3000, c.length);
        mem.load(0x3002, {c.src_width, c.dst_width});
        bit_unpack(mem, 0x1000, 0x2000, 0x3000);
        EXPECT_TRUE(mem.writes.empty()) << c.length << " " << +c.src_width << " " << +c.dst_width;
    }
}

// ---------------------------------------------------------------------------
// Decompression.

// In work RAM: a destination's room bounds the decoded size.
constexpr u32 kSrc = 0x02001000;
constexpr u32 kDst = 0x02002000;

// Puts the type in the low byte and the decoded size in the upper 24 bits.
u32 header(u32 type, u32 size) {
    return type | (size << 8);
}

struct StreamCase {
    const char* name;
    Codec codec;
    u32 header;
    std::vector<u8> body;  // bytes after the header word
    std::vector<u16> out;  // expected 16-bit writes from kDst on
};

// gtest prints a failing case by its name instead of dumping its bytes.
void PrintTo(const StreamCase& c, std::ostream* os) {
    *os << c.name;
}

class HleDecompress : public ::testing::TestWithParam<StreamCase> {};

TEST_P(HleDecompress, WritesExactlyTheDecodedHalves) {
    const StreamCase& c = GetParam();
    FakeMem mem;
    // The header word sits at kSrc and the body starts right after it. Every expected write is a
    // halfword.
    mem.load32(kSrc, c.header);
    u32 address = kSrc + 4;
    for (u8 b : c.body) mem.load(address++, {b});
    decompress(mem, c.codec, kSrc, kDst);
    std::vector<Write> expected;
    for (std::size_t i = 0; i < c.out.size(); ++i) {
        expected.push_back({2, kDst + 2 * static_cast<u32>(i), c.out[i]});
    }
    EXPECT_EQ(mem.writes, expected);
}

// Huffman tree used below: root at +5 with a leaf on 0 and a node on 1; that
// node has two leaves. Codes: 0 -> 'a', 10 -> 'b', 11 -> 'c'. Tree size byte
// 3, so the bit stream starts at +12.
std::vector<u8> three_leaf_stream(u8 a, u8 b, u8 c, std::initializer_list<u32> words) {
    std::vector<u8> body = {3, 0x80, a, 0xC0, b, c, 0, 0};
    for (u32 w : words) {
        for (u32 i = 0; i < 4; ++i) body.push_back(static_cast<u8>(w >> (8 * i)));
    }
    return body;
}

// Decoded bytes are paired into little-endian halfwords. An odd size writes its last byte with a
// zero high half, so size 5 gives three writes ending in 0x005A. Runs and references are cut at
// the header's size, and a zero size writes nothing. For LZ77 the type byte in the header is not
// checked.
const StreamCase kStreams[] = {
    {"lz77 literals and a repeat",
     Codec::Lz77,
     header(0x10, 10),
     {0x10, 'A', 'B', 'C', 0x30, 0x02, 'X'},
     {0x4241, 0x4143, 0x4342, 0x4241, 0x5843}},
    {"lz77 overlapping run",
     Codec::Lz77,
     header(0x10, 6),
     {0x40, 'A', 0x20, 0x00},
     {0x4141, 0x4141, 0x4141}},
    {"lz77 reference before the start reads zero",
     Codec::Lz77,
     header(0x10, 4),
     {0x80, 0x10, 0x05},
     {0x0000, 0x0000}},
    {"lz77 clips a long reference",
     Codec::Lz77,
     header(0x10, 5),
     {0x40, 'Z', 0xF0, 0x00},
     {0x5A5A, 0x5A5A, 0x005A}},
    {"lz77 size zero writes nothing", Codec::Lz77, 0x00000010, {0x00, 1, 2, 3}, {}},
    {"lz77 type byte ignored", Codec::Lz77, header(0xFF, 2), {0x00, 7, 8}, {0x0807}},
    {"lz77 runs on into empty memory",
     Codec::Lz77,
     header(0x10, 6),
     {0x00, 'Q'},
     {0x0051, 0x0000, 0x0000}},
    {"rle run then literals, odd tail",
     Codec::RunLength,
     header(0x30, 5),
     {0x80, 'x', 0x01, 'a', 'b'},
     {0x7878, 0x6178, 0x0062}},
    {"rle clips a long run", Codec::RunLength, header(0x30, 4), {0xFF, 0x11}, {0x1111, 0x1111}},
    {"rle clips long literals",
     Codec::RunLength,
     header(0x30, 3),
     {0x7F, 1, 2, 3, 4},
     {0x0201, 0x0003}},
    {"rle size zero writes nothing", Codec::RunLength, 0x00000030, {0x80, 1}, {}},
    // A B C, 26 A, then a C whose code straddles the two words, A B, 4 A.
    {"huffman 8-bit, code across words",
     Codec::Huffman,
     header(0x28, 36),
     three_leaf_stream('A', 'B', 'C', {0x58000001, 0xA0000000}),
     {0x4241, 0x4143, 0x4141, 0x4141, 0x4141, 0x4141, 0x4141, 0x4141, 0x4141, 0x4141, 0x4141,
      0x4141, 0x4141, 0x4141, 0x4341, 0x4241, 0x4141, 0x4141}},
    {"huffman 4-bit",
     Codec::Huffman,
     header(0x24, 2),
     three_leaf_stream(1, 2, 3, {0xD4000000}),
     {0x2213}},
    // 1 then seven 0: units fill the byte from bit 0 upward.
    {"huffman width 0 means 1 bit",
     Codec::Huffman,
     header(0x20, 1),
     three_leaf_stream(0, 1, 1, {0x80000000}),
     {0x0001}},
    // 0x31 | 0x31 << 4 keeps 0x31; masked leaves would give 0x11.
    {"huffman leaf bits are not masked to the width",
     Codec::Huffman,
     header(0x24, 1),
     three_leaf_stream(0x31, 2, 3, {0x00000000}),
     {0x0031}},
    {"huffman tree without leaves stops", Codec::Huffman, header(0x28, 4), {}, {0, 0}},
    {"huffman size zero writes nothing", Codec::Huffman, 0x00000028, {}, {}},
};

// gtest test names allow only letters, digits and underscores, so every other character of a case
// name becomes '_'.
INSTANTIATE_TEST_SUITE_P(Streams, HleDecompress, ::testing::ValuesIn(kStreams),
                         [](const auto& info) {
                             std::string name;
                             for (const char* p = info.param.name; *p != 0; ++p) {
                                 name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             }
                             return name;
                         });

TEST(HleDecompressFrame, DecodesBeforeWritingOverItsOwnStream) {
    // The run's output overtakes the stream, so writing while decoding would
    // overwrite the literal before it is read.
    FakeMem mem;
    mem.load32(kSrc, header(0x30, 8));
    mem.load(kSrc + 4, {0x83, 0xEE, 0x00, 0x11});
    // The destination is kSrc + 4, the first body byte, so the output covers the whole stream. The
    // checks show that all bytes come out as if the stream had been read before any store.
    decompress(mem, Codec::RunLength, kSrc, kSrc + 4);
    for (u32 i = 0; i < 6; ++i) EXPECT_EQ(mem.byte(kSrc + 4 + i), 0xEE) << i;
    EXPECT_EQ(mem.byte(kSrc + 10), 0x11);
    EXPECT_EQ(mem.byte(kSrc + 11), 0x00);  // from the zero memory after the stream
}

TEST(HleDecompressFrame, StreamWrapsAroundTheAddressSpace) {
    FakeMem mem;
    // The header fills the last word of the address space, so the body read wraps to address 0.
    mem.load32(0xFFFFFFFC, header(0x10, 3));
    mem.load(0x00000000, {0x00, 'a', 'b', 'c'});
    decompress(mem, Codec::Lz77, 0xFFFFFFFC, kDst);
    const std::vector<Write> expected = {{2, kDst, 0x6261}, {2, kDst + 2, 0x0063}};
    EXPECT_EQ(mem.writes, expected);
}

// A header's 24-bit size is held to the memory the destination lies in: the
// data stops at the end of that memory (its mirror included), and nothing is
// decoded where nothing can be stored.
struct RoomCase {
    const char* name;
    u32 dst;
    u32 room;
};

class HleDecompressRoom : public ::testing::TestWithParam<RoomCase> {};

TEST_P(HleDecompressRoom, DecodesNoMoreThanTheDestinationHolds) {
    const RoomCase& c = GetParam();
    // Room counts the bytes from dst to the end of its memory or mirror. 0x0207FFF0 has 0x10 bytes
    // left and 0x0E00FFFE has 2, while ROM and BIOS have none.
    EXPECT_EQ(destination_room(c.dst), c.room);
    FakeMem mem;
    // A run of 16 MiB - 1 bytes of 0x5A: one flag byte and its value.
    mem.load32(kSrc, header(0x30, 0xFFFFFF));
    mem.load(kSrc + 4, {0xFF, 0x5A});
    decompress(mem, Codec::RunLength, kSrc, c.dst);
    // Writes are halfwords: a room of 0x10 gives 8 writes, the last at dst + 0xE.
    ASSERT_EQ(mem.writes.size(), (c.room + 1) / 2);
    if (c.room == 0) return;
    EXPECT_EQ(mem.writes.back().address, c.dst + ((c.room - 1) & ~1u));
}

INSTANTIATE_TEST_SUITE_P(Rooms, HleDecompressRoom,
                         ::testing::Values(RoomCase{"WorkRamStart", 0x02000000, 0x40000},
                                           RoomCase{"WorkRamMirrorNearItsEnd", 0x0207FFF0, 0x10},
                                           RoomCase{"InternalRam", 0x03007F00, 0x100},
                                           RoomCase{"VideoRam", 0x06010000, 0x8000},
                                           RoomCase{"VideoRamObjectMirror", 0x0601C000, 0x4000},
                                           RoomCase{"Palette", 0x05000300, 0x100},
                                           RoomCase{"Oam", 0x07000000, 0x400},
                                           RoomCase{"IoRegisters", 0x04000100, 0x300},
                                           RoomCase{"PastTheIoRegisters", 0x04000800, 0},
                                           RoomCase{"Sram", 0x0E00FFFE, 2},
                                           RoomCase{"CartridgeRom", 0x08000000, 0},
                                           RoomCase{"Bios", 0x00000100, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// A Huffman tree that is a chain: every node's 0 child is a leaf, its 1
// child the next node, so a unit's code is as long as the ones before its 0.
std::vector<u8> chain_tree(u8 tree_size) {
    std::vector<u8> table = {tree_size};
    // The table is the size byte plus 2 * tree_size + 1 node bytes of 0x80, which makes 2 *
    // (tree_size + 1) bytes in all.
    for (u32 n = 0; n < 2u * tree_size + 1; ++n) table.push_back(0x80);
    return table;
}

TEST(HleHuffmanTime, ChargesEveryTreeStep) {
    FakeMem mem;
    mem.load32(kSrc, header(0x28, 2));
    u32 address = kSrc + 4;
    for (u8 b : chain_tree(4)) mem.load(address++, {b});
    // 110 then 0: the first unit takes three steps, the second one.
    mem.load32(kSrc + 6 + 2 * 4, 0xC0000000);
    // Type 0x28 means 8-bit units and the size is 2, so exactly these two codes are decoded.
    EXPECT_EQ(decompress(mem, Codec::Huffman, kSrc, kDst), 4 * kHuffmanBitCycles);
}

// The call of a hostile stream: 16 MiB of 1-bit units asked for, a chain as
// deep as a tree table allows, and codes of 254 ones and a zero, so every
// unit walks 255 steps. Memory is computed, not stored: the stream is
// endless.
class DeepStreamMem {
public:
    static constexpr u32 kBase = 0x08000000;
    static constexpr u32 kTreeSize = 255;
    // The tree table runs from kBase + 4 for 2 * (255 + 1) bytes, so the stream begins at kBase +
    // 516.
    static constexpr u32 kStream = kBase + 6 + 2 * kTreeSize;
    static constexpr u32 kCodeBits = 255;
    u64 writes = 0;

    // Computes each byte from its address: the tree size at kBase + 4, 0x80 for every node byte
    // and zero elsewhere.
    u8 read8(u32 a) const {
        if (a == kBase + 4) return kTreeSize;
        return a > kBase + 4 && a < kStream ? 0x80 : 0;
    }
    u16 read16(u32) const { return 0; }
    u32 read32(u32 a) const {
        // Type 0x21 asks for 1-bit units, 0xFFFFFF bytes of them.
        if (a == kBase) return header(0x21, 0xFFFFFF);
        if (a < kStream) return 0;
        u32 word = 0;
        // The stream index of the word's first bit. Every kCodeBits-th bit is 0 and all others are
        // 1, placed from bit 31 downward.
        const u64 first = u64{a - kStream} * 8;
        for (u32 i = 0; i < 32; ++i) {
            const bool one = (first + i) % kCodeBits != kCodeBits - 1;
            word |= u32{one} << (31 - i);
        }
        return word;
    }
    void write8(u32, u8) { ++writes; }
    void write16(u32, u16) { ++writes; }
    void write32(u32, u32) { ++writes; }
};

TEST(HleHuffmanTime, AHostileCallEndsAfterItsStepBudget) {
    DeepStreamMem mem;
    // The destination is the start of work RAM, so its room, not the header's size, bounds the
    // writes.
    const u64 cycles = decompress(mem, Codec::Huffman, DeepStreamMem::kBase, kEwramBase);
    // Decoding stops once kHuffmanMaxSteps steps have been charged, each costing
    // kHuffmanBitCycles.
    EXPECT_EQ(cycles, kHuffmanMaxSteps * kHuffmanBitCycles);
    // The whole of work RAM is still written: decoded units, then zeros.
    EXPECT_EQ(mem.writes, kEwramSize / 2);
}

TEST(HleHuffmanWidth, ZeroMeansOneAndBitThreeMeansByte) {
    const u32 expected[16] = {1, 1, 2, 3, 4, 5, 6, 7, 8, 8, 8, 8, 8, 8, 8, 8};
    // Only the low nibble counts. 0 reads as 1, 1 to 8 as themselves, and 9 to 15 as 8. The
    // 0xABCD00 bits must not change the result.
    for (u32 w = 0; w < 16; ++w) EXPECT_EQ(huffman_width(0x20 | w | 0xABCD00), expected[w]) << w;
}

}  // namespace
}  // namespace zolvak::core::hle
