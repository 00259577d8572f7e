// Guest reads of the game hooks: a value wherever all its bytes lie in one
// memory array, "none" for anything else, never a fault.
#include <gtest/gtest.h>

#include <optional>

#include "game/game_fixture.hpp"
#include "game/guest_mem.hpp"
#include "named_case.hpp"

namespace zolvak::game {
namespace {

using zolvak::testing::PrintTo;

// One guest read: the address, its width in bytes, and the value expected, or nullopt where the
// read must be refused.
struct ReadCase {
    const char* name;
    u32 address;
    u32 width;
    std::optional<u64> want;
};

class GuestReads : public ::testing::TestWithParam<ReadCase> {};

// Picks the accessor by width; every width other than 1, 2 or 4 falls to the 64-bit read, which is
// how the cases with width 8 reach u64_at.
std::optional<u64> read(const GuestMem& mem, u32 address, u32 width) {
    switch (width) {
        case 1:
            return mem.u8_at(address);
        case 2:
            return mem.u16_at(address);
        case 4:
            return mem.u32_at(address);
        default:
            return mem.u64_at(address);
    }
}

TEST_P(GuestReads, AnswerNoneOutsideTheArrays) {
    // Static, so one machine serves every case of the suite; each run writes the same bytes again
    // before reading, so the order the cases run in does not change what they see.
    static testing::ReleaseMachine m(core::ImageRelease::Unsupported);
    core::Bus& bus = m.bus();
    // The bytes sit at each array's first or last places so that a read ending exactly at an end
    // can be told from one that crosses it: 0x0203FFFE with width 2 takes ewram[0x3FFFE] = 0x22
    // and ewram[0x3FFFF] = 0x33 and gives 0x3322 little-endian, while width 4 there needs two
    // bytes past the array and gives none.
    bus.ewram[0] = 0x11;
    bus.ewram[0x3FFFE] = 0x22;
    bus.ewram[0x3FFFF] = 0x33;
    // Only the low byte of the last IWRAM word is set; the case expects 0x44, so the other three
    // bytes must stay as the machine starts.
    bus.iwram[0x7FFC] = 0x44;
    bus.oam[0x3FF] = 0x55;
    const GuestMem mem(bus);
    const ReadCase& c = GetParam();
    EXPECT_EQ(read(mem, c.address, c.width), c.want);
}

// The top byte of each address picks the area; 0x02040000 and 0x03008000 are the first addresses
// past EWRAM and IWRAM and must be refused, not wrapped back into the array.
const ReadCase kReads[] = {
    {"ewram_first_byte", 0x02000000, 1, 0x11},
    {"ewram_last_halfword", 0x0203FFFE, 2, 0x3322},
    {"word_past_ewram_end", 0x0203FFFE, 4, std::nullopt},
    {"ewram_mirror_is_a_stray_pointer", 0x02040000, 1, std::nullopt},
    {"iwram_word_at_end", 0x03007FFC, 4, 0x44},
    {"iwram_mirror", 0x03008000, 1, std::nullopt},
    {"oam_last_byte", 0x070003FF, 1, 0x55},
    {"halfword_across_oam_end", 0x070003FF, 2, std::nullopt},
    {"bios_area", 0x00000000, 4, std::nullopt},
    {"unmapped_area", 0x01000000, 1, std::nullopt},
    {"rom_past_image_end", 0x08400000, 1, std::nullopt},
    {"rom_doubleword_across_end", 0x083FFFFC, 8, std::nullopt},
    {"save_area", 0x0E000000, 1, std::nullopt},
    {"top_of_address_space", 0xFFFFFFFF, 1, std::nullopt},
};

INSTANTIATE_TEST_SUITE_P(Areas, GuestReads, ::testing::ValuesIn(kReads),
                         [](const auto& info) { return std::string(info.param.name); });

struct PointerCase {
    const char* name;
    u32 pointer;
    u64 length;
    bool present;
};

class EwramPointers : public ::testing::TestWithParam<PointerCase> {};

TEST_P(EwramPointers, MustLeadToWholeObjects) {
    static testing::ReleaseMachine m(core::ImageRelease::Unsupported);
    const PointerCase& c = GetParam();
    core::Bus& bus = m.bus();
    for (u32 i = 0; i < 4; ++i) bus.ewram[0x100 + i] = static_cast<u8>(c.pointer >> (8 * i));
    const std::optional<u32> got = GuestMem(bus).ewram_pointer_at(0x02000100, c.length);
    EXPECT_EQ(got.has_value(), c.present);
    if (got) {
        EXPECT_EQ(*got, c.pointer);
    }
}

const PointerCase kPointers[] = {
    {"object_inside", 0x02010000, 0x1C0, true},
    {"object_ending_at_ewram_end", 0x0203FE40, 0x1C0, true},
    {"object_one_byte_past_end", 0x0203FE41, 0x1C0, false},
    {"null_pointer", 0, 1, false},
    {"into_iwram", 0x03000000, 1, false},
    {"beyond_ewram", 0x02040000, 1, false},
};

INSTANTIATE_TEST_SUITE_P(Targets, EwramPointers, ::testing::ValuesIn(kPointers),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(GuestCodeWords, ComparedLittleEndianAndFalsePastTheImage) {
    testing::ReleaseMachine m(core::ImageRelease::B);
    const GuestMem mem(m.bus());
    EXPECT_TRUE(mem.rom_u64_is(0x125D04, 0x8001210130961C20));
    EXPECT_TRUE(mem.rom_u32_is(0x96298, 0x080987F6));
    EXPECT_TRUE(mem.rom_u16_is(0x96298, 0x87F6));
    EXPECT_FALSE(mem.rom_u32_is(0x96298, 0xF6870908));  // byte-swapped
    EXPECT_FALSE(mem.rom_u32_is(testing::kReleaseImageSize - 2, 0));
    EXPECT_FALSE(mem.rom_u64_is(~u64{0} - 3, 0));
}

}  // namespace
}  // namespace zolvak::game
