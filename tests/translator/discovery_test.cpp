// Code discovery over the tr_discover fixture and small synthetic images.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "named_case.hpp"
#include "support/fixtures.hpp"
#include "translator/discovery.hpp"

namespace zolvak::translator {
namespace {

using zolvak::testing::PrintTo;
using zolvak::testing::words_to_bytes;

std::vector<u8> load_fixture() {
    return zolvak::testing::read_rom("tr_discover");
}

// The fixture's Thumb routine that the program would copy to 0x03000000.
constexpr u32 kRamPayload = 0x400;
constexpr u32 kRamPayloadSize = 0x20;

std::vector<u32> keys(const CodeMap& map) {
    std::vector<u32> out;
    for (const CodeBlock& b : map) out.push_back(b.entry_key());
    return out;
}

const std::vector<u32> kRomBlocks = {
    0x08000000,  // b main
    0x080000c0,  // literal loads and BL
    0x080000d4,  // return address of the BL: cmp, beq
    0x080000dc,  // bx r0
    0x080000e0,  // beq target: mov pc, lr
    0x08000140,  // loop with a conditional backward branch
    0x0800014c,  // ldr pc, [sp], #4
    0x08000180,  // jump through a table: its entries are not followed
    0x08000201,  // Thumb entry from an ARM literal: push, ldr, BL pair
    0x08000209,  // return address of the BL pair
    0x0800020d,  // bx r0
    0x0800020f,  // pop {r4, pc}
    0x08000241,  // BL target
    0x08000243,  // branch into the middle of the block above
    0x08000247,  // b thumb_tail
    0x08000251,  // bx lr
    0x08000380,  // ARM code from a Thumb literal, ends at a conditional BX
    0x08000388,  // its fall-through
};

const std::vector<u32> kRamBlocks = {
    0x03000001,  // loop head (seeded, also named by a ROM literal)
    0x03000007,  // literal load (not followed) and a branch
    0x03000011,  // the branch target inside RAM
};

struct SeedCase {
    const char* name;
    std::vector<u32> seeds;
    bool with_iwram;
    std::vector<u32> expected;
};

std::vector<u32> concat(std::vector<u32> a, const std::vector<u32>& b) {
    a.insert(a.end(), b.begin(), b.end());
    std::sort(a.begin(), a.end());
    return a;
}

TEST(Discovery, FixtureBlocksBySeeds) {
    const std::vector<u8> rom = load_fixture();
    ASSERT_FALSE(rom.empty());
    std::vector<u8> iwram(0x8000, 0);
    std::copy_n(rom.begin() + kRamPayload, kRamPayloadSize, iwram.begin());

    const SeedCase cases[] = {
        {"no seeds", {}, false, kRomBlocks},
        {"entry and a repeated seed", {0x08000000, 0x08000201, 0x08000201}, false, kRomBlocks},
        {"RAM seed without RAM contents", {0x03000001}, false, kRomBlocks},
        {"RAM contents without a seed", {}, true, kRomBlocks},
        {"RAM seed with contents", {0x03000001}, true, concat(kRomBlocks, kRamBlocks)},
        {"EWRAM seed with no EWRAM", {0x02000001}, true, kRomBlocks},
    };
    for (const SeedCase& c : cases) {
        SCOPED_TRACE(c.name);
        CodeImage image{.rom = rom};
        if (c.with_iwram) image.iwram = iwram;
        const CodeMap map = discover_code(image, c.seeds);
        EXPECT_EQ(keys(map), c.expected);
    }
}

TEST(Discovery, FixtureBlockContents) {
    const std::vector<u8> rom = load_fixture();
    ASSERT_FALSE(rom.empty());
    const CodeMap map = discover_code(CodeImage{.rom = rom}, {});
    const auto find = [&](u32 key) -> const CodeBlock& {
        const auto it = std::find_if(map.begin(), map.end(),
                                     [&](const CodeBlock& b) { return b.entry_key() == key; });
        EXPECT_NE(it, map.end());
        return *it;
    };
    const struct {
        u32 key;
        std::size_t insns;
        u32 byte_length;
    } expected[] = {
        {0x080000c0, 5, 20},                      // ends at the BL
        {0x08000140, 3, 12},                      // ends at the conditional branch
        {0x08000201, 4, 8},                       // ends at the BL low half
        {0x08000241, 3, 6},  {0x08000243, 2, 4},  // overlaps the block above
        {0x08000380, 2, 8},
    };
    for (const auto& e : expected) {
        SCOPED_TRACE(e.key);
        const CodeBlock& b = find(e.key);
        EXPECT_EQ(b.insns.size(), e.insns);
        EXPECT_EQ(b.byte_length(), e.byte_length);
        EXPECT_EQ(b.thumb, (e.key & 1u) != 0);
    }
}

TEST(Discovery, SeedWithOtherStateDoesNotEnterRamFromRom) {
    const std::vector<u8> rom = load_fixture();
    ASSERT_FALSE(rom.empty());
    std::vector<u8> iwram(0x8000, 0);
    std::copy_n(rom.begin() + kRamPayload, kRamPayloadSize, iwram.begin());
    // The ARM seed is decoded as given, but the ROM literal 0x03000001 names
    // the Thumb entry, which is not a seed, so it stays out.
    const std::vector<u32> seeds{0x03000000};
    const std::vector<u32> found =
        keys(discover_code(CodeImage{.rom = rom, .iwram = iwram}, seeds));
    EXPECT_NE(std::find(found.begin(), found.end(), 0x03000000u), found.end());
    EXPECT_EQ(std::find(found.begin(), found.end(), 0x03000001u), found.end());
}

constexpr u32 kArmNop = 0xE1A00000;  // mov r0, r0

TEST(Discovery, InstructionLimitsSplitLongBlocks) {
    // ROM: 5000 straight-line instructions split at 4096.
    std::vector<u8> rom;
    for (int i = 0; i < 5000; ++i) {
        const auto w = words_to_bytes({kArmNop});
        rom.insert(rom.end(), w.begin(), w.end());
    }
    const auto tail = words_to_bytes({0xE12FFF1E});  // bx lr
    rom.insert(rom.end(), tail.begin(), tail.end());
    const CodeMap map = discover_code(CodeImage{.rom = rom}, {});
    ASSERT_EQ(map.size(), 2u);
    EXPECT_EQ(map[0].insns.size(), kRomBlockLimit);
    EXPECT_EQ(map[1].start, 0x08000000u + 4 * kRomBlockLimit);
    EXPECT_EQ(map[1].insns.size(), 5001u - kRomBlockLimit);  // ends at the BX

    // EWRAM: a seeded block stops at 512; RAM blocks follow their own
    // continuation without a seed for it.
    std::vector<u8> ewram(0x40000, 0);
    for (u32 i = 0; i < 600; ++i) {
        const auto w = words_to_bytes({kArmNop});
        std::copy(w.begin(), w.end(), ewram.begin() + 4 * i);
    }
    const auto stop = words_to_bytes({0xE12FFF1E});
    std::copy(stop.begin(), stop.end(), ewram.begin() + 4 * 600);
    const std::vector<u32> seeds{0x02000000};
    const CodeMap ram = discover_code(CodeImage{.rom = tail, .ewram = ewram}, seeds);
    ASSERT_EQ(ram.size(), 3u);  // two EWRAM blocks and the ROM entry
    EXPECT_EQ(ram[0].insns.size(), kRamBlockLimit);
    EXPECT_EQ(ram[1].start, 0x02000000u + 4 * kRamBlockLimit);
    EXPECT_EQ(ram[2].start, kCartridgeEntry);
}

TEST(Discovery, ReadabilityAtImageEdges) {
    // A Thumb seed in the last halfword is not decodable (its fourth byte is
    // past the end); the ROM mirror at 0x09000000 is never read.
    const std::vector<u8> rom = words_to_bytes({0xEAFFFFFE, 0x46C046C0});
    const std::vector<u32> seeds{0x08000007, 0x08000005, 0x09000001, 0x09000000};
    const std::vector<u32> found = keys(discover_code(CodeImage{.rom = rom}, seeds));
    EXPECT_EQ(found, (std::vector<u32>{0x08000000, 0x08000005}));
}

TEST(Discovery, ArmAndThumbAtOneAddressAreTwoBlocksArmFirst) {
    // 0x08000004 holds words that decode either way; the ARM block sorts first.
    const std::vector<u8> rom = words_to_bytes({0xEAFFFFFE, 0xE12FFF1E});  // b . ; bx lr
    const std::vector<u32> seeds{0x08000005, 0x08000004};
    const CodeMap map = discover_code(CodeImage{.rom = rom}, seeds);
    ASSERT_EQ(keys(map), (std::vector<u32>{0x08000000, 0x08000004, 0x08000005}));
    EXPECT_FALSE(map[1].thumb);
    EXPECT_TRUE(map[2].thumb);
}

TEST(Discovery, LiteralPoolWords) {
    // ldr r0, [pc, #4] at 0x08000000 reads the word at 0x0800000c; the B
    // after it branches to itself and nothing falls through.
    constexpr u32 kArmBxLr = 0xE12FFF1E;
    constexpr u32 kThumbBxLr2 = 0x47704770;
    struct Case {
        const char* name;
        u32 literal;
        u32 code;  // the word at 0x08000014
        std::vector<u32> expected;
    };
    const Case cases[] = {
        {"ARM pointer", 0x08000014, kArmBxLr, {0x08000000, 0x08000004, 0x08000014}},
        {"Thumb pointer", 0x08000015, kThumbBxLr2, {0x08000000, 0x08000004, 0x08000015}},
        {"bit 1 set", 0x08000016, kThumbBxLr2, {0x08000000, 0x08000004}},
        {"past the image", 0x08100000, kArmBxLr, {0x08000000, 0x08000004}},
        {"above the cartridge region", 0x0A000000, kArmBxLr, {0x08000000, 0x08000004}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<u8> rom =
            words_to_bytes({0xE59F0004, 0xEAFFFFFE, kArmNop, c.literal, kArmNop, c.code});
        EXPECT_EQ(keys(discover_code(CodeImage{.rom = rom}, {})), c.expected);
    }
}

// Work RAM repeats through its region: code entered at a mirror is read from
// the mirrored offset and keeps the mirror's address, a block runs on across
// the end of one copy into the next, and a RAM block follows a branch into a
// mirror like any other of its targets.
TEST(Discovery, WorkRamMirrorsReadTheirCopy) {
    constexpr u32 kArmBxLr = 0xE12FFF1E;
    std::vector<u8> iwram(0x8000, 0);
    const auto ret = words_to_bytes({kArmBxLr});
    std::copy(ret.begin(), ret.end(), iwram.begin());
    // mov r0, r0 in the last word of IWRAM: the block goes on at the next copy.
    const auto nop = words_to_bytes({kArmNop});
    std::copy(nop.begin(), nop.end(), iwram.end() - 4);
    // b 0x03008000 (the first mirror) at 0x03000100.
    const auto jump = words_to_bytes({0xEA001FBE});
    std::copy(jump.begin(), jump.end(), iwram.begin() + 0x100);
    const std::vector<u8> rom = words_to_bytes({0xEAFFFFFE});  // b .
    const std::vector<u32> seeds{0x03007FFC, 0x03000100, 0x03FF8100};
    const CodeMap map = discover_code(CodeImage{.rom = rom, .iwram = iwram}, seeds);
    EXPECT_EQ(keys(map),
              (std::vector<u32>{0x03000100, 0x03007FFC, 0x03008000, 0x03FF8100, 0x08000000}));
    EXPECT_EQ(map[0].insns.size(), 1u);  // the branch
    EXPECT_EQ(map[1].insns.size(), 2u);  // the last word, then the return in the next copy
    EXPECT_EQ(map[2].insns.size(), 1u);  // the branch's target, at the mirror
    EXPECT_EQ(map[3].start, 0x03FF8100u);
    EXPECT_EQ(map[3].insns.front().addr, 0x03FF8100u);
    // The last mirror's branch leaves the region (0x04000000): not followed.
    EXPECT_EQ(map[3].insns.size(), 1u);
    EXPECT_TRUE(CodeImage{.iwram = iwram}.readable(0x03FFFFFF));
    EXPECT_EQ(CodeImage{.iwram = iwram}.read32(0x03FF8000), kArmBxLr);
    EXPECT_TRUE(CodeImage{.ewram = std::vector<u8>(0x40000)}.readable(0x02FC0000));
    EXPECT_FALSE(CodeImage{.iwram = iwram}.readable(0x04000000));
}

// Entries at every address of data that decodes as long straight runs (zero
// bytes are "andeq r0, r0, r0") decode the same stretch once per entry.
struct OverlapCase {
    const char* name;
    std::size_t rom_words;  // `fill`, every `branch_every`th a conditional branch; then bx lr
    u32 fill;
    std::size_t branch_every;  // 0: none
    bool iwram_zeros;          // IWRAM present, all zero
    u32 seed_from;             // seeds every word over [from, to)
    u32 seed_to;
    bool stopped;
};

class Overlap : public ::testing::TestWithParam<OverlapCase> {};

TEST_P(Overlap, StopsOnlyWhenEntriesDecodeTheSameCodeOverAndOver) {
    constexpr u32 kBeqNext = 0x0AFFFFFF;  // beq to the next word: ends a block, falls through
    const OverlapCase& c = GetParam();
    std::vector<u8> rom;
    rom.reserve(4 * c.rom_words + 4);
    for (std::size_t i = 0; i < c.rom_words; ++i) {
        const bool branch = c.branch_every != 0 && i % c.branch_every == c.branch_every - 1;
        const auto w = words_to_bytes({branch ? kBeqNext : c.fill});
        rom.insert(rom.end(), w.begin(), w.end());
    }
    const auto ret = words_to_bytes({0xE12FFF1E});
    rom.insert(rom.end(), ret.begin(), ret.end());
    std::vector<u8> iwram;
    if (c.iwram_zeros) iwram.assign(0x8000, 0);
    std::vector<u32> seeds;
    for (u32 a = c.seed_from; a < c.seed_to; a += 4) seeds.push_back(a);

    DiscoveryStop stop;
    const CodeMap map = discover_code(CodeImage{.rom = rom, .iwram = iwram}, seeds, &stop);
    EXPECT_EQ(stop.decoded != 0, c.stopped);
    // What was found before the stop is kept: the cartridge entry first.
    ASSERT_FALSE(map.empty());
    if (c.stopped) {
        EXPECT_GT(stop.decoded, kOverlapLimit * stop.covered);
        EXPECT_LT(map.size(), seeds.size());
    }
}

constexpr u32 kZero = 0;  // andeq r0, r0, r0
const OverlapCase kOverlaps[] = {
    // An entry at every IWRAM word: 8192 blocks of up to 512 instructions.
    {"EveryIwramWordOfZeros", 1, kArmNop, 0, true, 0x03000000, 0x03008000, true},
    // An entry at every ROM word of 1 MiB of zeros: blocks of 4096.
    {"EveryRomWordOfZeros", 0x40000, kZero, 0, false, 0x08000000, 0x08100000, true},
    // One pass over 1.2 MiB of straight code is long but decoded once.
    {"LongCodeDecodedOnce", 300000, kArmNop, 0, false, 0, 0, false},
    // An entry at every word of code whose blocks end every 16 words (as
    // in-function seeding makes them): each slot is decoded about 8 times.
    {"EveryWordOfShortBlocks", 40000, kArmNop, 16, false, 0x08000000, 0x08027100, false},
};
INSTANTIATE_TEST_SUITE_P(Entries, Overlap, ::testing::ValuesIn(kOverlaps),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zolvak::translator
