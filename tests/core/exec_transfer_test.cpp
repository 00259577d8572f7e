// Single transfers of every width and alignment, addressing and writeback,
// swaps, and block transfers in every mode.
#include <array>
#include <bit>

#include "exec_fixture.hpp"

namespace zolvak::core::test {
namespace {

// LDR/STR/LDRB/STRB with an immediate offset.
constexpr u32 xfer(bool p, bool u, bool b, bool w, bool l, u32 rn, u32 rd, u32 off) {
    // Each flag goes into its own bit, from p at bit 24 down to l at bit 20. The base register
    // goes to bits 16-19, the destination to bits 12-15, and off is ORed into the low bits as
    // given.
    return 0xE4000000 | u32{p} << 24 | u32{u} << 23 | u32{b} << 22 | u32{w} << 21 | u32{l} << 20 |
           rn << 16 | rd << 12 | off;
}
// The same with a register offset shifted by an immediate amount.
constexpr u32 xfer_reg(bool p, bool u, bool w, bool l, u32 rn, u32 rd, u32 rm, u32 type,
                       u32 amount) {
    // Uses the same flag bits as xfer but has no byte bit. The shift amount goes to bits 7-11, the
    // type (kLsl..kRor) to bits 5-6 and rm to the low four. An amount of 0 with kLsr, kAsr or kRor
    // selects the 32-bit shift or RRX forms that the addressing cases test.
    return 0xE6000000 | u32{p} << 24 | u32{u} << 23 | u32{w} << 21 | u32{l} << 20 | rn << 16 |
           rd << 12 | amount << 7 | type << 5 | rm;
}
// LDRH/STRH/LDRSB/LDRSH (sh = 1, 2, 3) with an immediate offset.
constexpr u32 half(bool l, u32 sh, u32 rn, u32 rd, u32 off) {
    // The result is always pre-indexed and adding. The offset is split into a high nibble at bits
    // 8-11 and a low nibble at bits 0-3, so off must stay below 256. sh goes to bits 5-6 and picks
    // the kind of transfer.
    return 0xE1C00090 | 1u << 24 | 1u << 23 | u32{l} << 20 | rn << 16 | rd << 12 | (off >> 4) << 8 |
           sh << 5 | (off & 0xF);
}
// Each helper below loads r0 from [r1 + off], pre-indexed and without writeback, so only the
// offset varies between load cases.
constexpr u32 ldr(u32 off) {
    return xfer(true, true, false, false, true, 1, 0, off);
}
constexpr u32 ldrb(u32 off) {
    return xfer(true, true, true, false, true, 1, 0, off);
}
constexpr u32 ldrh(u32 off) {
    return half(true, 1, 1, 0, off);
}
constexpr u32 ldrsb(u32 off) {
    return half(true, 2, 1, 0, off);
}
constexpr u32 ldrsh(u32 off) {
    return half(true, 3, 1, 0, off);
}

// These bytes are copied to kData before each load case. Read as a little-endian word, bytes 0-3
// give 0xF4338211. The set top bits of 0x82 and 0xF4 are what make the sign-extending results
// differ from the plain ones.
constexpr std::array<u8, 8> kBytes = {0x11, 0x82, 0x33, 0xF4, 0x55, 0x66, 0x77, 0x88};

struct LoadCase {
    const char* what;
    u32 word;  // loads r0 from [r1 + offset], r1 = kData
    u32 expect;
};

// An unaligned word load reads the aligned word and rotates it right by 8 per low address bit, so
// at +1, 0xF4338211 becomes 0x11F43382. An odd LDRH rotates its aligned halfword by 8, so at +5,
// 0x6655 becomes 0x55000066. An odd LDRSH instead loads the single byte there, sign-extended.
constexpr std::array<LoadCase, 17> kLoadCases = {{
    {"ldr +0", ldr(0), 0xF4338211},
    {"ldr +1 rotates by 8", ldr(1), 0x11F43382},
    {"ldr +2 rotates by 16", ldr(2), 0x8211F433},
    {"ldr +3 rotates by 24", ldr(3), 0x338211F4},
    {"ldrb +1", ldrb(1), 0x82},
    {"ldrb +3", ldrb(3), 0xF4},
    {"ldrsb +1", ldrsb(1), 0xFFFFFF82},
    {"ldrsb +2", ldrsb(2), 0x33},
    {"ldrh +0", ldrh(0), 0x8211},
    {"ldrh +1 rotates by 8", ldrh(1), 0x11000082},
    {"ldrh +2", ldrh(2), 0xF433},
    {"ldrh +5", ldrh(5), 0x55000066},
    {"ldrsh +0", ldrsh(0), 0xFFFF8211},
    {"ldrsh +1 is a signed byte", ldrsh(1), 0xFFFFFF82},
    {"ldrsh +2", ldrsh(2), 0xFFFFF433},
    {"ldrsh +3 is a signed byte", ldrsh(3), 0xFFFFFFF4},
    {"ldrsh +5 is a signed byte", ldrsh(5), 0x66},
}};

TEST(ExecTransfer, LoadWidthsAndAlignment) {
    for (const LoadCase& c : kLoadCases) {
        SCOPED_TRACE(c.what);
        // A fresh fixture for each case keeps the memory and registers of one case out of the
        // next.
        ExecFixture f;
        for (u32 i = 0; i < kBytes.size(); ++i) f.bus().write8(kData + i, kBytes[i]);
        f.arm({c.word});
        f.r(1) = kData;
        f.step();
        EXPECT_EQ(f.r(0), c.expect);
    }
}

struct StoreCase {
    const char* what;
    u32 word;  // stores r0 = 0x44332211 at [r1 + offset], r1 = kData
    std::array<u8, 8> memory;
};

constexpr u8 kFill = 0xAA;
// Stores drop the low address bits of their width: a word at +6 lands at +4, and a halfword at +3
// lands at +2. STRB stores only the low byte 0x11, at the exact address. Bytes still holding kFill
// show where nothing was written.
constexpr std::array<StoreCase, 6> kStoreCases = {{
    {"str +0",
     xfer(true, true, false, false, false, 1, 0, 0),
     {0x11, 0x22, 0x33, 0x44, kFill, kFill, kFill, kFill}},
    {"str +6 aligns down",
     xfer(true, true, false, false, false, 1, 0, 6),
     {kFill, kFill, kFill, kFill, 0x11, 0x22, 0x33, 0x44}},
    {"strb +3",
     xfer(true, true, true, false, false, 1, 0, 3),
     {kFill, kFill, kFill, 0x11, kFill, kFill, kFill, kFill}},
    {"strh +2", half(false, 1, 1, 0, 2), {kFill, kFill, 0x11, 0x22, kFill, kFill, kFill, kFill}},
    {"strh +3 aligns down",
     half(false, 1, 1, 0, 3),
     {kFill, kFill, 0x11, 0x22, kFill, kFill, kFill, kFill}},
    {"strh +5 aligns down",
     half(false, 1, 1, 0, 5),
     {kFill, kFill, kFill, kFill, 0x11, 0x22, kFill, kFill}},
}};

TEST(ExecTransfer, StoreWidthsAndAlignment) {
    for (const StoreCase& c : kStoreCases) {
        SCOPED_TRACE(c.what);
        ExecFixture f;
        for (u32 i = 0; i < 8; ++i) f.bus().write8(kData + i, kFill);
        f.arm({c.word});
        f.r(0) = 0x44332211;
        f.r(1) = kData;
        f.step();
        for (u32 i = 0; i < 8; ++i) EXPECT_EQ(f.bus().read8(kData + i), c.memory[i]) << i;
    }
}

// Memory around kData holds, at each word address a, the value a ^ kMark, so
// a loaded value names the address it came from.
constexpr u32 kMark = 0xFF000000;

struct AddressingCase {
    const char* what;
    u32 word;
    u32 r0, r1, r2;          // before
    u32 carry;               // C before (RRX)
    u32 r0_after, r1_after;  // loaded values given as addresses are marked
};

constexpr u32 kLsl = 0, kLsr = 1, kAsr = 2, kRor = 3;
constexpr u32 loaded(u32 address) {
    return address ^ kMark;
}

// Worked offsets. lsr #32 of 0x80000000 is 0, so the address stays kData. asr #32 of it is all
// ones, and subtracting that gives kData + 1: an unaligned load rotated by 8, with writeback to
// kData + 1. RRX of 8 is 4 with C in bit 31, so adding 0x80000004 to kData + 0x80000000 wraps to
// kData + 4.
const std::array<AddressingCase, 12> kAddressingCases = {{
    {"pre +4", xfer(true, true, false, false, true, 1, 0, 4), 0, kData, 0, 0, loaded(kData + 4),
     kData},
    {"pre -4", xfer(true, false, false, false, true, 1, 0, 4), 0, kData, 0, 0, loaded(kData - 4),
     kData},
    {"pre +4 writeback", xfer(true, true, false, true, true, 1, 0, 4), 0, kData, 0, 0,
     loaded(kData + 4), kData + 4},
    {"post +4", xfer(false, true, false, false, true, 1, 0, 4), 0, kData, 0, 0, loaded(kData),
     kData + 4},
    {"post -4", xfer(false, false, false, false, true, 1, 0, 4), 0, kData, 0, 0, loaded(kData),
     kData - 4},
    {"post into the base keeps the loaded value", xfer(false, true, false, false, true, 0, 0, 4),
     kData, 0, 0, 0, loaded(kData), 0},
    {"register lsl #2", xfer_reg(true, true, false, true, 1, 0, 2, kLsl, 2), 0, kData, 3, 0,
     loaded(kData + 12), kData},
    {"register lsr #32 is zero", xfer_reg(true, false, false, true, 1, 0, 2, kLsr, 0), 0, kData,
     0x80000000, 0, loaded(kData), kData},
    {"register asr #32 is all sign bits", xfer_reg(true, false, true, true, 1, 0, 2, kAsr, 0), 0,
     kData, 0x80000000, 0, std::rotr(loaded(kData), 8), kData + 1},
    {"register rrx takes C", xfer_reg(true, true, false, true, 1, 0, 2, kRor, 0), 0,
     kData + 0x80000000, 8, 1, loaded(kData + 4), kData + 0x80000000},
    {"register rrx without C", xfer_reg(true, true, false, true, 1, 0, 2, kRor, 0), 0, kData, 8, 0,
     loaded(kData + 4), kData},
    {"store writes back after storing the old base", xfer(true, true, false, true, false, 1, 1, 8),
     0, kData, 0, 0, 0, kData + 8},
}};

TEST(ExecTransfer, AddressingAndWriteback) {
    for (const AddressingCase& c : kAddressingCases) {
        SCOPED_TRACE(c.what);
        ExecFixture f;
        // Marks 32 words on both sides of kData, so every address the cases reach, from kData - 4
        // to kData + 12, holds its own marked value.
        for (u32 a = kData - 0x40; a < kData + 0x40; a += 4) f.bus().write32(a, loaded(a));
        f.arm({c.word});
        f.r(0) = c.r0;
        f.r(1) = c.r1;
        f.r(2) = c.r2;
        // Shifting the carry left by 29 puts it in the C flag's bit, which RRX moves into bit 31
        // of the offset.
        f.set_flags(c.carry << 29);
        f.step();
        EXPECT_EQ(f.r(0), c.r0_after);
        EXPECT_EQ(f.r(1), c.r1_after);
    }
    // The last case stored r1 (the old base) at the new address.
    ExecFixture f;
    // Repeats the last case on a fresh fixture, because the loop checks only registers and never
    // the memory the store wrote.
    f.arm({kAddressingCases.back().word});
    f.r(1) = kData;
    f.step();
    EXPECT_EQ(f.bus().read32(kData + 8), kData);
}

TEST(ExecTransfer, ProgramCounterAsBaseAndAsStoredValue) {
    ExecFixture f;
    // The PC reads as the instruction's address + 8, so the LDR at kCode loads 0x12345678 from
    // kCode + 8. The zero at kCode + 4 only pads the program.
    f.arm({xfer(true, true, false, false, true, 15, 0, 0),                    // LDR r0, [pc]
           0, 0x12345678, xfer(true, true, false, false, false, 1, 15, 0)});  // STR pc, [r1]
    f.step();
    EXPECT_EQ(f.r(0), 0x12345678u);  // addr + 8
    // Pointing the PC at the STR skips the data words. The value it stores is its own address +
    // 12, one word more than the + 8 seen when the PC is a base.
    f.r(15) = kCode + 12;
    f.r(1) = kData;
    f.step();
    EXPECT_EQ(f.bus().read32(kData), kCode + 12 + 12);

    // Thumb LDR r0, [pc, #4] at an address that is not word-aligned reads
    // from the word-aligned pipeline value.
    ExecFixture t;
    // The Thumb LDR sits at kCode + 2 and sees the PC as kCode + 6. Clearing bit 1 gives kCode +
    // 4, and adding 4 reaches kCode + 8, where this word is planted.
    t.bus().write32(kCode + 8, 0xCAFEF00D);
    t.thumb({0x46C0, 0x4801});  // nop; ldr r0, [pc, #4]
    t.steps(2);
    EXPECT_EQ(t.r(0), 0xCAFEF00Du);
}

TEST(ExecTransfer, SwapReadsBeforeWriting) {
    struct Case {
        u32 word;
        u32 address;
        u32 r0_after;
        u32 word_after;
    };
    constexpr u32 kSwp = 0xE1020091;      // SWP r0, r1, [r2]
    constexpr u32 kSwpb = 0xE1420091;     // SWPB r0, r1, [r2]
    constexpr u32 kSwpSame = 0xE1020090;  // SWP r0, r0, [r2]
    // At kData + 2 the swap reads the word rotated by 16 but stores to the aligned word. SWPB
    // reads 0x22 from kData + 1 and replaces only that byte. When r0 is both source and
    // destination, the read must come first, so memory gets the old r0 (0x0F) and r0 gets the old
    // word.
    for (Case c :
         {Case{kSwp, kData, 0x44332211, 0xBBBBBBBB}, Case{kSwp, kData + 2, 0x22114433, 0xBBBBBBBB},
          Case{kSwpb, kData + 1, 0x22, 0x4433BB11},
          Case{kSwpSame, kData, 0x44332211, 0x0000000F}}) {
        ExecFixture f;
        f.bus().write32(kData, 0x44332211);
        f.arm({c.word});
        f.r(0) = 0x0000000F;
        f.r(1) = 0xBBBBBBBB;
        f.r(2) = c.address;
        f.step();
        EXPECT_EQ(f.r(0), c.r0_after) << std::hex << c.word;
        EXPECT_EQ(f.bus().read32(kData), c.word_after) << std::hex << c.word;
    }
}

struct BlockModeCase {
    const char* what;
    bool p, u, w;
    s32 first;       // address of the lowest register, relative to the base
    s32 base_after;  // relative to the base
};

// Worked for three registers (12 bytes). ia starts at the base and ib at base + 4. da ends at the
// base, so it starts at base - 8. db ends at base - 4, so it starts at base - 12. Writeback moves
// the base by 12 in the direction of the transfer.
constexpr std::array<BlockModeCase, 8> kBlockModes = {{
    {"ia", false, true, false, 0, 0},
    {"ia!", false, true, true, 0, 12},
    {"ib", true, true, false, 4, 0},
    {"ib!", true, true, true, 4, 12},
    {"da", false, false, false, -8, 0},
    {"da!", false, false, true, -8, -12},
    {"db", true, false, false, -12, 0},
    {"db!", true, false, true, -12, -12},
}};

// The registers 3, 5 and 7 are not adjacent. The lowest-numbered still takes the lowest address,
// and the others follow in consecutive words with no gaps.
constexpr u32 kList = (1u << 3) | (1u << 5) | (1u << 7);

TEST(ExecTransfer, BlockStoreAndLoadInEveryMode) {
    for (const BlockModeCase& c : kBlockModes) {
        SCOPED_TRACE(c.what);
        // The cast turns a negative offset into a wrapping u32 subtraction from kData.
        const u32 first = kData + static_cast<u32>(c.first);
        {
            ExecFixture f;
            // The 0xAAAAAAAA fill lets the checks at first - 4 and first + 12 show that nothing
            // was stored outside the three words.
            for (u32 a = kData - 0x20; a < kData + 0x20; a += 4) f.bus().write32(a, 0xAAAAAAAA);
            f.arm({enc::block(c.p, c.u, false, c.w, false, 1, kList)});
            f.r(1) = kData;
            f.r(3) = 0x33;
            f.r(5) = 0x55;
            f.r(7) = 0x77;
            f.step();
            EXPECT_EQ(f.bus().read32(first - 4), 0xAAAAAAAAu);
            EXPECT_EQ(f.bus().read32(first), 0x33u);
            EXPECT_EQ(f.bus().read32(first + 4), 0x55u);
            EXPECT_EQ(f.bus().read32(first + 8), 0x77u);
            EXPECT_EQ(f.bus().read32(first + 12), 0xAAAAAAAAu);
            EXPECT_EQ(f.r(1), kData + static_cast<u32>(c.base_after));
        }
        {
            ExecFixture f;
            // Each word holds its own address, so every loaded register names the address it came
            // from.
            for (u32 a = kData - 0x20; a < kData + 0x20; a += 4) f.bus().write32(a, a);
            f.arm({enc::block(c.p, c.u, false, c.w, true, 1, kList)});
            f.r(1) = kData;
            f.step();
            EXPECT_EQ(f.r(3), first);
            EXPECT_EQ(f.r(5), first + 4);
            EXPECT_EQ(f.r(7), first + 8);
            EXPECT_EQ(f.r(1), kData + static_cast<u32>(c.base_after));
        }
    }
}

TEST(ExecTransfer, BlockTransferWithTheBaseInTheList) {
    struct Case {
        const char* what;
        u32 word;
        u32 stored_base;  // store: the value written for the base register
        u32 base_after;
    };
    const u32 r0r1 = 0x3;
    // The base is stored with its old value only when it is the lowest listed register. Otherwise
    // the written-back value is what goes out.
    for (Case c : {
             Case{"stmia r0!, {r0, r1}: first, old base",
                  enc::block(false, true, false, true, false, 0, r0r1), kData, kData + 8},
             Case{"stmia r1!, {r0, r1}: new base",
                  enc::block(false, true, false, true, false, 1, r0r1), kData + 8, kData + 8},
             // Without writeback the base never changes, so its value is stored.
             Case{"stmia r1, {r0, r1}: unchanged base",
                  enc::block(false, true, false, false, false, 1, r0r1), kData, kData},
             Case{"stmdb r1!, {r0, r1}: new base",
                  enc::block(true, false, false, true, false, 1, r0r1), kData - 8, kData - 8},
         }) {
        SCOPED_TRACE(c.what);
        ExecFixture f;
        f.arm({c.word});
        // The base register number sits in bits 16-19 of the word. It also picks which slot of
        // {r0, r1} holds the stored base.
        const u32 rn = (c.word >> 16) & 0xF;
        f.r(0) = 0x1000;
        f.r(1) = 0x1001;
        f.r(rn) = kData;
        f.step();
        // Bit 23 is the up bit. Increasing stores start at kData, the decreasing stmdb starts at
        // kData - 8, and register n lands n words above that start.
        const u32 lowest = (c.word & (1u << 23)) ? kData : kData - 8;
        EXPECT_EQ(f.bus().read32(lowest + 4 * rn), c.stored_base);
        EXPECT_EQ(f.r(rn), c.base_after);
    }

    // Loads: a listed base takes the loaded word and is not written back.
    ExecFixture f;
    for (u32 a = kData - 0x20; a < kData + 0x20; a += 4) f.bus().write32(a, a ^ kMark);
    f.arm({enc::block(false, true, false, true, true, 0, 0x3),    // ldmia r0!, {r0, r1}
           enc::block(false, true, false, true, true, 2, 0x3),    // ldmia r2!, {r0, r1}
           enc::block(true, false, false, true, true, 1, 0x3)});  // ldmdb r1!, {r0, r1}
    f.r(0) = kData;
    f.step();
    EXPECT_EQ(f.r(0), kData ^ kMark);
    EXPECT_EQ(f.r(1), (kData + 4) ^ kMark);
    // r2 is not in the list, so unlike the other two loads it is written back, to kData + 8.
    f.r(2) = kData;
    f.step();
    EXPECT_EQ(f.r(2), kData + 8);
    // Decrementing before from kData, the pair is read from kData - 8 and kData - 4, and r1 keeps
    // the word it loaded.
    f.r(1) = kData;
    f.step();
    EXPECT_EQ(f.r(0), (kData - 8) ^ kMark);
    EXPECT_EQ(f.r(1), (kData - 4) ^ kMark);
}

TEST(ExecTransfer, EmptyListMovesProgramCounterAndSixteenWords) {
    {
        ExecFixture f;
        f.arm({enc::block(false, true, false, true, false, 1, 0)});  // stmia r1!, {}
        f.r(1) = kData;
        f.step();
        // An empty list transfers r15 alone, stored as the ARM address + 12. The base still moves
        // by 0x40, as if all sixteen registers were listed.
        EXPECT_EQ(f.bus().read32(kData), kCode + 12);
        EXPECT_EQ(f.r(1), kData + 0x40);
    }
    {
        ExecFixture f;
        f.arm({enc::block(true, false, false, true, false, 1, 0)});  // stmdb r1!, {}
        f.r(1) = kData;
        f.step();
        // Decrementing before, the single word goes to the lowest of the sixteen slots, kData -
        // 0x40.
        EXPECT_EQ(f.bus().read32(kData - 0x40), kCode + 12);
        EXPECT_EQ(f.r(1), kData - 0x40);
    }
    {
        // Thumb STMIA r1!, {} at kCode + 2 stores the address + 6.
        ExecFixture f;
        f.thumb({0x46C0, 0xC100});
        f.r(1) = kData;
        f.steps(2);
        EXPECT_EQ(f.bus().read32(kData), kCode + 2 + 6);
        EXPECT_EQ(f.r(1), kData + 0x40);
    }
    {
        ExecFixture f;
        f.bus().write32(kData, kCode + 0x23);
        f.arm({enc::block(false, true, false, true, true, 1, 0)});  // ldmia r1!, {}
        f.r(1) = kData;
        f.step();
        // The loaded value kCode + 0x23 loses its low two bits in ARM state, which gives kCode +
        // 0x20.
        EXPECT_EQ(f.r(15), kCode + 0x20);
        EXPECT_EQ(f.r(1), kData + 0x40);
    }
}

TEST(ExecTransfer, UserBankTransfers) {
    // STM^ stores the User registers whatever the mode.
    struct Case {
        u32 mode;
        u32 r8, r13;  // expected stored values
    };
    for (Case c : {Case{kModeIrq, 0xF8, 0x1313}, Case{kModeFiq, 0x808, 0x1313},
                   Case{kModeSystem, 0x808, 0x1313}}) {
        SCOPED_TRACE(c.mode);
        ExecFixture f;
        // These writes go to the fixture's starting registers, which the expectations treat as the
        // User r8 and r13.
        f.r(8) = 0x808;
        f.r(13) = 0x1313;
        f.cpu().set_cpsr(c.mode);
        f.r(8) = 0xF8;  // FIQ's own r8; IRQ and System share the User one
        f.r(13) = 0xF13;
        // System mode shares both r8 and r13 with User, so the values just written are the ones
        // expected in memory.
        if (c.mode == kModeSystem) c = {c.mode, 0xF8, 0xF13};
        // The third argument is set only in the ^ forms. This is a store without writeback of {r8,
        // r13}, going upward from r0 = kData.
        f.arm({enc::block(false, true, true, false, false, 0, (1u << 8) | (1u << 13))});
        f.r(0) = kData;
        f.step();
        EXPECT_EQ(f.bus().read32(kData), c.r8);
        EXPECT_EQ(f.bus().read32(kData + 4), c.r13);
    }

    // LDM^ without r15 loads into the User registers, leaving FIQ's own.
    ExecFixture f;
    f.bus().write32(kData, 0xA8);
    f.bus().write32(kData + 4, 0xA13);
    f.cpu().set_cpsr(kModeFiq);
    f.r(8) = 0xF8;
    f.r(13) = 0xF13;
    f.arm({enc::block(false, true, true, false, true, 0, (1u << 8) | (1u << 13))});
    f.r(0) = kData;
    f.step();
    // FIQ's own r8 and r13 keep their values. Switching to User below shows that the loads went to
    // the User bank.
    EXPECT_EQ(f.r(8), 0xF8u);
    EXPECT_EQ(f.r(13), 0xF13u);
    f.cpu().set_cpsr(kModeUser);
    EXPECT_EQ(f.r(8), 0xA8u);
    EXPECT_EQ(f.r(13), 0xA13u);
}

TEST(ExecTransfer, LoadMultipleWithPcAndPsrReturnsFromException) {
    ExecFixture f;
    f.cpu().spsr[kBankSupervisor] = 0x3F | (1u << 30);  // System, Thumb, Z
    f.cpu().set_cpsr(kModeSupervisor);
    // Read after the switch to Supervisor, so this is Supervisor's banked stack pointer.
    const u32 sp = f.r(13);
    f.bus().write32(sp, 0x77);
    f.bus().write32(sp + 4, 0x03000123);
    f.arm({enc::block(false, true, true, true, true, 13,
                      (1u << 0) | (1u << 15))});  // ldmfd sp!, {r0, pc}^
    // With r15 in the list, ^ copies the SPSR into the CPSR. The loaded PC is then aligned for
    // Thumb, so 0x03000123 becomes 0x03000122.
    f.step();
    EXPECT_EQ(f.r(0), 0x77u);
    EXPECT_EQ(f.cpu().cpsr, 0x3Fu | (1u << 30));
    EXPECT_EQ(f.r(15), 0x03000122u);  // aligned for Thumb
    // Writeback lands in Supervisor's banked r13, not in the System r13 that the restored CPSR
    // selects.
    EXPECT_EQ(f.cpu().banked_sp[kBankSupervisor], sp + 8);
}

}  // namespace
}  // namespace zolvak::core::test
