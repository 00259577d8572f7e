// The flags a return hands back to its callers: only functions whose every
// way in is a call the translation sees, and whose return is traced to the
// link register they were entered with, return fewer than all four.
#include <algorithm>
#include <optional>
#include <ostream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "arm_encode.hpp"
#include "translator/discovery.hpp"
#include "translator/emit_insn.hpp"
#include "translator/flag_liveness.hpp"
#include "translator/units.hpp"

namespace zolvak::translator {
namespace {

namespace enc = testing::enc;

constexpr u32 kBase = 0x08000000;
constexpr u32 kFunction = 0x08000100;  // the function under test
constexpr u32 kHelper = 0x08000200;    // a function it may call
constexpr u32 kStop = 0xEAFFFFFE;      // b . : nothing runs on from it

// ARM words.
constexpr u32 kAdcR1 = enc::dp_imm(5, false, 1, 1, 0, 0);                       // adc r1, r1, #0
constexpr u32 kCmpR0 = enc::dp_imm(10, true, 0, 0, 0, 0);                       // cmp r0, #0
constexpr u32 kAddsR0 = enc::dp_imm(4, true, 0, 0, 0, 1);                       // adds r0, r0, #1
constexpr u32 kBxLr = enc::bx(14);                                              // bx lr
constexpr u32 kBxR3 = enc::bx(3);                                               // bx r3
constexpr u32 kMovR3Lr = enc::dp_reg(13, false, 3, 0, 14, 0, 0);                // mov r3, lr
constexpr u32 kMovR0Sp = enc::dp_reg(13, false, 0, 0, 13, 0, 0);                // mov r0, sp
constexpr u32 kPushLr = enc::bdt(true, false, false, true, false, 13, 0x4010);  // push {r4, lr}
constexpr u32 kPopPc = enc::bdt(false, true, false, true, true, 13, 0x8010);    // pop {r4, pc}
constexpr u32 kStrR1Sp = enc::sdt_imm(true, true, false, false, false, 13, 1, 0);  // str r1, [sp]
constexpr u32 kStrR1Sp4 =
    enc::sdt_imm(true, true, false, false, false, 13, 1, 4);  // str r1, [sp, #4]
constexpr u32 kMsrMode = enc::msr_reg(false, 1, 0);           // msr cpsr_c, r0

u32 call(u32 from, u32 to) {
    return enc::b(true, static_cast<s32>(to - from - 8) / 4);
}
u32 jump(u32 from, u32 to) {
    return enc::b(false, static_cast<s32>(to - from - 8) / 4);
}

struct ReturnCase {
    const char* name;
    // What the callers at kBase do after each call (one call per entry).
    std::vector<u32> after_calls;
    std::vector<u32> function;                 // at kFunction
    std::vector<u32> helper{kBxLr};            // at kHelper
    std::vector<std::pair<u32, u32>> extra{};  // (address, word) elsewhere in the image
    u32 return_block = kFunction;              // the block that ends in the return
    std::optional<u32> flags;                  // none: all four (unknown)
};

void PrintTo(const ReturnCase& c, std::ostream* os) {
    *os << c.name;
}

// main: for each caller, `bl function; <after>`, then b .; the function and
// the helper, each after a word that stops.
std::vector<u8> image_of(const ReturnCase& c) {
    std::vector<u32> words(0x100, kStop);
    u32 at = kBase;
    for (const u32 after : c.after_calls) {
        words[(at - kBase) / 4] = call(at, kFunction);
        words[(at + 4 - kBase) / 4] = after;
        at += 8;
    }
    std::copy(c.function.begin(), c.function.end(), words.begin() + (kFunction - kBase) / 4);
    std::copy(c.helper.begin(), c.helper.end(), words.begin() + (kHelper - kBase) / 4);
    for (const auto& [address, word] : c.extra) words[(address - kBase) / 4] = word;
    std::vector<u8> bytes;
    for (const u32 w : words) {
        for (int k = 0; k < 4; ++k) bytes.push_back(static_cast<u8>(w >> (8 * k)));
    }
    return bytes;
}

class ReturnFlags : public ::testing::TestWithParam<ReturnCase> {};

TEST_P(ReturnFlags, OnlyKnownReturnsHandBackFewerFlags) {
    const ReturnCase& c = GetParam();
    const std::vector<u8> rom = image_of(c);
    CodeImage image;
    image.rom = rom;
    const CodeMap blocks = discover_code(image, {});
    const FlagLiveness liveness = flag_liveness(blocks, image);
    const auto found = liveness.returns.find(c.return_block);
    if (!c.flags) {
        EXPECT_EQ(found, liveness.returns.end());
        return;
    }
    ASSERT_NE(found, liveness.returns.end());
    EXPECT_EQ(found->second, *c.flags);
    const KnownReturns known = known_returns(blocks, image);
    EXPECT_TRUE(std::binary_search(known.functions.begin(), known.functions.end(), kFunction));
}

const ReturnCase kReturnCases[] = {
    {"caller_overwrites_them", {kCmpR0}, {kAddsR0, kBxLr}, {}, {}, kFunction, 0u},
    {"caller_reads_the_carry", {kAdcR1}, {kAddsR0, kBxLr}, {}, {}, kFunction, kFlagC},
    {"one_of_two_callers_reads_the_carry",
     {kCmpR0, kAdcR1},
     {kAddsR0, kBxLr},
     {},
     {},
     kFunction,
     kFlagC},
    {"link_saved_on_the_stack", {kCmpR0}, {kPushLr, kAddsR0, kPopPc}, {}, {}, kFunction, 0u},
    {"link_copied_to_a_register", {kCmpR0}, {kMovR3Lr, kAddsR0, kBxR3}, {}, {}, kFunction, 0u},
    {"calls_a_function_that_returns",
     {kCmpR0},
     {kPushLr, call(kFunction + 4, kHelper), kAddsR0, kPopPc},
     {kBxLr},
     {},
     kFunction + 8,
     0u},
    // Every case below keeps all four flags.
    {"returns_through_another_register", {kCmpR0}, {kAddsR0, kBxR3}, {}, {}, kFunction, {}},
    {"a_word_of_the_image_points_at_it",
     {kCmpR0},
     {kAddsR0, kBxLr},
     {},
     {{0x08000080, kFunction}},
     kFunction,
     {}},
    {"a_branch_outside_the_translation_reaches_it",
     {kCmpR0},
     {kAddsR0, kBxLr},
     {},
     {{0x08000084, jump(0x08000084, kFunction)}},
     kFunction,
     {}},
    {"a_call_outside_the_translation_reaches_it",
     {kCmpR0},
     {kAddsR0, kBxLr},
     {},
     {{0x08000084, call(0x08000084, kFunction)}},
     kFunction,
     {}},
    {"code_outside_the_translation_runs_into_it",
     {kCmpR0},
     {kAddsR0, kBxLr},
     {},
     {{kFunction - 4, kAddsR0}},
     kFunction,
     {}},
    {"its_stack_address_leaves_it",
     {kCmpR0},
     {kPushLr, kMovR0Sp, call(kFunction + 8, kHelper), kAddsR0, kPopPc},
     {kBxLr},
     {},
     kFunction + 12,
     {}},
    {"the_saved_link_is_overwritten",
     {kCmpR0},
     {kPushLr, kStrR1Sp4, kAddsR0, kPopPc},
     {},
     {},
     kFunction,
     {}},
    {"it_writes_above_its_entry_stack",
     {kCmpR0},
     {kStrR1Sp, kAddsR0, kBxLr},
     {},
     {},
     kFunction,
     {}},
    {"it_may_change_the_mode", {kCmpR0}, {kMsrMode, kAddsR0, kBxLr}, {}, {}, kFunction, {}},
    {"a_callee_does_not_come_back_as_traced",
     {kCmpR0},
     {kPushLr, call(kFunction + 4, kHelper), kAddsR0, kPopPc},
     {kBxR3},
     {},
     kFunction + 8,
     {}},
    {"a_callee_writes_into_its_frame",
     {kCmpR0},
     {kPushLr, call(kFunction + 4, kHelper), kAddsR0, kPopPc},
     {kStrR1Sp, kBxLr},
     {},
     kFunction + 8,
     {}},
    // A cartridge holds up to 32 MiB: a word that points at the same offset
    // in its second 16 MiB (or in that half's mirror) names other code.
    {"a_word_points_into_the_second_16_mib",
     {kCmpR0},
     {kAddsR0, kBxLr},
     {},
     {{0x08000080, kFunction + 0x01000000}},
     kFunction,
     0u},
    {"a_word_points_into_the_second_16_mib_of_a_mirror",
     {kCmpR0},
     {kAddsR0, kBxLr},
     {},
     {{0x08000080, kFunction + 0x03000000}},
     kFunction,
     0u},
    // A mirror of the first 16 MiB reaches the function itself.
    {"a_word_points_at_it_through_a_mirror",
     {kCmpR0},
     {kAddsR0, kBxLr},
     {},
     {{0x08000080, kFunction + 0x02000000}},
     kFunction,
     {}},
};

INSTANTIATE_TEST_SUITE_P(FlagLiveness, ReturnFlags, ::testing::ValuesIn(kReturnCases),
                         [](const ::testing::TestParamInfo<ReturnCase>& info) {
                             return std::string(info.param.name);
                         });

// A Thumb function's way in from code outside the translation is found by
// the same scan whatever the image's size: a small image decodes its
// halfwords where they stand, a large one through a table of every value.
constexpr u32 kThumbCaller = 0x08000010;
constexpr u32 kOutside = 0x08000080;  // bytes the translation does not cover
constexpr u16 kThumbCmpR0 = 0x2800;   // cmp r0, #0
constexpr u16 kThumbAddsR0 = 0x3001;  // adds r0, #1
constexpr u16 kThumbStop = 0xE7FE;    // b .

struct ThumbCase {
    const char* name;
    std::vector<std::pair<u32, u16>> extra;  // (address, halfword) outside the translation
    std::optional<u32> flags;                // none: all four (unknown)
};

struct ImageSize {
    const char* name;
    std::size_t bytes;
};

// Below and above the 65,536 halfwords where the scan changes its way.
const ImageSize kImageSizes[] = {{"small_image", 0x400}, {"large_image", 0x20004}};

void PrintTo(const ThumbCase& c, std::ostream* os) {
    *os << c.name;
}

void PrintTo(const ImageSize& size, std::ostream* os) {
    *os << size.name;
}

// The halfwords of a Thumb BL pair at `from` that calls `to`.
std::pair<u16, u16> thumb_call(u32 from, u32 to) {
    const u32 offset = to - (from + 4);
    return {enc::t_bl_high(offset >> 12), enc::t_bl_low(offset >> 1)};
}

u16 thumb_jump(u32 from, u32 to) {
    return enc::t_b(static_cast<s32>(to - (from + 4)) / 2);
}

// Words that stop everywhere; at kThumbCaller, `bl function; cmp r0, #0;
// b .`; at kFunction, after a halfword that stops, `adds r0, #1; bx lr`.
std::vector<u8> thumb_image_of(const ThumbCase& c, std::size_t bytes) {
    std::vector<u8> image(bytes);
    for (std::size_t at = 0; at + 4 <= bytes; at += 4) {
        for (int k = 0; k < 4; ++k) image[at + k] = static_cast<u8>(kStop >> (8 * k));
    }
    const auto put = [&image](u32 address, u16 half) {
        image[address - kBase] = static_cast<u8>(half);
        image[address - kBase + 1] = static_cast<u8>(half >> 8);
    };
    const auto [high, low] = thumb_call(kThumbCaller, kFunction);
    put(kThumbCaller, high);
    put(kThumbCaller + 2, low);
    put(kThumbCaller + 4, kThumbCmpR0);
    put(kThumbCaller + 6, kThumbStop);
    put(kFunction - 2, kThumbStop);
    put(kFunction, kThumbAddsR0);
    put(kFunction + 2, enc::t_bx(14));
    for (const auto& [address, half] : c.extra) put(address, half);
    return image;
}

class ThumbReturnFlags : public ::testing::TestWithParam<std::tuple<ThumbCase, ImageSize>> {};

TEST_P(ThumbReturnFlags, BranchesOutsideTheTranslationAreFoundAtAnySize) {
    const auto& [c, size] = GetParam();
    const std::vector<u8> rom = thumb_image_of(c, size.bytes);
    CodeImage image;
    image.rom = rom;
    const u32 seeds[] = {kThumbCaller | 1u};
    const CodeMap blocks = discover_code(image, seeds);
    const FlagLiveness liveness = flag_liveness(blocks, image);
    const auto found = liveness.returns.find(kFunction | 1u);
    if (!c.flags) {
        EXPECT_EQ(found, liveness.returns.end());
        return;
    }
    ASSERT_NE(found, liveness.returns.end());
    EXPECT_EQ(found->second, *c.flags);
}

const ThumbCase kThumbCases[] = {
    {"only_the_translation_calls_it", {}, 0u},
    {"a_branch_outside_the_translation_reaches_it",
     {{kOutside, thumb_jump(kOutside, kFunction)}},
     {}},
    {"a_call_outside_the_translation_reaches_it",
     {{kOutside, thumb_call(kOutside, kFunction).first},
      {kOutside + 2, thumb_call(kOutside, kFunction).second}},
     {}},
};

INSTANTIATE_TEST_SUITE_P(
    FlagLiveness, ThumbReturnFlags,
    ::testing::Combine(::testing::ValuesIn(kThumbCases), ::testing::ValuesIn(kImageSizes)),
    [](const ::testing::TestParamInfo<std::tuple<ThumbCase, ImageSize>>& info) {
        return std::string(std::get<0>(info.param).name) + "_in_a_" + std::get<1>(info.param).name;
    });

// The function's text computes what its callers read after it returns and
// nothing more: no flag when they overwrite them, the carry alone when one
// adds it in.
struct TextCase {
    const char* name;
    std::size_t return_case;  // into kReturnCases
    bool computes_flags;
    std::string flags_text;  // what its flag update writes, if it computes any
};

void PrintTo(const TextCase& c, std::ostream* os) {
    *os << c.name;
}

class ReturnText : public ::testing::TestWithParam<TextCase> {};

TEST_P(ReturnText, TheReturnBlockComputesOnlyWhatItsCallersRead) {
    const TextCase& t = GetParam();
    const ReturnCase& c = kReturnCases[t.return_case];
    const std::vector<u8> rom = image_of(c);
    CodeImage image;
    image.rom = rom;
    std::string text;
    const Result<std::size_t> units =
        write_units(discover_code(image, {}), image, kFileUnitThreshold,
                    [&text](std::string& unit, std::size_t) {
                        text += unit;
                        return Status{};
                    });
    ASSERT_TRUE(units.ok());
    const std::size_t at = text.find("D_08000100_a:;\n");
    ASSERT_NE(at, std::string::npos) << text;
    const std::string section = text.substr(at, text.find("return", at) - at);
    if (t.computes_flags) {
        EXPECT_THAT(section, ::testing::HasSubstr(t.flags_text)) << section;
    } else {
        EXPECT_THAT(section, ::testing::Not(::testing::HasSubstr("r16"))) << section;
    }
}

INSTANTIATE_TEST_SUITE_P(
    FlagLiveness, ReturnText,
    ::testing::Values(TextCase{"callers_overwrite_them", 0, false, ""},
                      TextCase{"a_caller_reads_the_carry", 1, true, "r16 = (r16 & 0xDFFFFFFFu)"},
                      TextCase{"returns_through_another_register", 6, true, "op_adds(&r16"}),
    [](const ::testing::TestParamInfo<TextCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zolvak::translator
