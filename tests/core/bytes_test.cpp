// Little-endian readers: byte order, and the checked reader's refusal of
// values that run past the end of a short image.
#include "core/bytes.hpp"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>

namespace zolvak::core {
namespace {

// Eight distinct bytes, so every expected value shows which byte landed in which position; the
// checked cases read this same 8-byte image.
constexpr std::array<u8, 8> kBytes{0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};

TEST(Bytes, FixedWidthReadersTakeTheLowByteFirst) {
    // Offset 1 takes bytes 0x23 then 0x45, and putting the low byte first gives 0x4523.
    EXPECT_EQ(load_le16(kBytes, 1), 0x4523);
    EXPECT_EQ(load_le32(kBytes, 0), 0x67452301u);
    EXPECT_EQ(load_le64(kBytes, 0), 0xEFCDAB8967452301ull);
}

struct CheckedCase {
    const char* name;
    u64 offset;
    u32 width;
    // Empty means load_le must refuse the read; a zero width at the very end still yields 0.
    std::optional<u64> expected;
};

class CheckedLoad : public ::testing::TestWithParam<CheckedCase> {};

TEST_P(CheckedLoad, ReadsOrRefuses) {
    const CheckedCase& c = GetParam();
    EXPECT_EQ(load_le(kBytes, c.offset, c.width), c.expected);
}

// Offset ~0-1 plus width 4 wraps past zero in u64 arithmetic, yet must still be refused.
const CheckedCase kChecked[] = {
    {"HalfwordInside", 2, 2, 0x6745},
    {"WordEndingAtTheLastByte", 4, 4, 0xEFCDAB89},
    {"WholeImageAsDoubleword", 0, 8, 0xEFCDAB8967452301ull},
    {"WordOneBytePastTheEnd", 5, 4, std::nullopt},
    {"OffsetAtTheEndWithZeroWidth", 8, 0, 0},
    {"OffsetBeyondTheEnd", 9, 1, std::nullopt},
    {"OffsetNearWrapAround", ~u64{0} - 1, 4, std::nullopt},
    {"WiderThanEightBytes", 0, 9, std::nullopt},
};

// Each instance is named by its case's name, so names must stay unique and use only letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(Widths, CheckedLoad, ::testing::ValuesIn(kChecked),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zolvak::core
