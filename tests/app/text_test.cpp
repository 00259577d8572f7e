// Number parsing, hexadecimal text, digests, UTF-8 trimming and the BIOS
// image reader.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/args.hpp"
#include "common/digest.hpp"
#include "common/text.hpp"
#include "run_binary.hpp"

namespace zolvak {
namespace {

// One row of the hex-parsing table: when `value` is set the parse must succeed with exactly that
// number, otherwise it must fail and `error` holds the whole expected message.
struct HexCase {
    const char* text;
    std::optional<u32> value;
    std::string error;  // when there is no value
};

// The table fixes the accepted forms case by case. A leading "+" or "0x"/"0X" prefix is allowed,
// "0x0x10" and "0x0X10" parse while "0X0x10" does not, and leading zeros don't count toward size
// ("000000000001" is 1). Failures quote the text left after the first prefix, so "0x123456789"
// reports "123456789".
TEST(Text, ParseHexU32) {
    // The expected texts reuse the library's reason constants, so only the "bad hex value <text>:
    // " framing around them is pinned here.
    const std::string empty(kNumberEmpty), invalid(kNumberInvalidDigit), large(kNumberTooLarge);
    const HexCase cases[] = {
        {"0x08000000", 0x08000000, ""},
        {"0X1f", 0x1F, ""},
        {"+10", 0x10, ""},
        {"0x0x10", 0x10, ""},
        {"0x0X10", 0x10, ""},
        {"ffffffff", 0xFFFFFFFF, ""},
        {"000000000001", 1, ""},
        {"", std::nullopt, "bad hex value : " + empty},
        {"0x", std::nullopt, "bad hex value : " + empty},
        {"0x123456789", std::nullopt, "bad hex value 123456789: " + large},
        {"0xg", std::nullopt, "bad hex value g: " + invalid},
        {"0X0x10", std::nullopt, "bad hex value 0x10: " + invalid},
        {"+", std::nullopt, "bad hex value +: " + invalid},
        {"-1", std::nullopt, "bad hex value -1: " + invalid},
        {" 1", std::nullopt, "bad hex value  1: " + invalid},
        {"0x+ffffffff1", std::nullopt, "bad hex value +ffffffff1: " + large},
    };
    for (const HexCase& c : cases) {
        SCOPED_TRACE(c.text);
        const auto parsed = parse_hex_u32(c.text);
        // Asserting success first keeps the `*parsed` below from touching a failed result.
        ASSERT_EQ(parsed.ok(), c.value.has_value());
        if (c.value) {
            EXPECT_EQ(*parsed, *c.value);
        } else {
            EXPECT_EQ(parsed.error_text(), c.error);
        }
    }
}

// Decimal counts take one optional "+" and leading zeros but no minus sign (not even "-0"), no hex
// prefix and no trailing space. 18446744073709551616 is one past UINT64_MAX and must report too
// large rather than wrap.
TEST(Text, ParseCountU64) {
    EXPECT_EQ(*parse_count_u64("0"), 0u);
    EXPECT_EQ(*parse_count_u64("+0016"), 16u);
    EXPECT_EQ(*parse_count_u64("18446744073709551615"), UINT64_MAX);
    const std::pair<const char*, std::string_view> bad[] = {
        {"", kNumberEmpty},
        {"+", kNumberInvalidDigit},
        {"-", kNumberInvalidDigit},
        {"-0", kNumberInvalidDigit},
        {"1 ", kNumberInvalidDigit},
        {"0x10", kNumberInvalidDigit},
        {"++1", kNumberInvalidDigit},
        {"18446744073709551616", kNumberTooLarge},
        {"99999999999999999999999", kNumberTooLarge},
    };
    for (const auto& [text, error] : bad) {
        const auto parsed = parse_count_u64(text);
        ASSERT_FALSE(parsed.ok()) << text;
        EXPECT_EQ(parsed.error_text(), error) << text;
    }
}

TEST(Text, Sha256HexKnownDigests) {
    // The empty span must hash as well as "abc"; the string bytes are passed without their
    // terminator.
    EXPECT_EQ(sha256_hex({}), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    const std::string abc = "abc";
    EXPECT_EQ(sha256_hex({reinterpret_cast<const u8*>(abc.data()), abc.size()}),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Text, Fnv1a64KnownDigests) {
    // For empty input FNV-1a returns its offset basis unchanged, so this value checks the starting
    // state on its own.
    EXPECT_EQ(fnv1a64({}), 0xcbf29ce484222325ull);
    const std::string a = "a";
    EXPECT_EQ(fnv1a64({reinterpret_cast<const u8*>(a.data()), a.size()}), 0xaf63dc4c8601ec8cull);
    const std::string foobar = "foobar";
    EXPECT_EQ(fnv1a64({reinterpret_cast<const u8*>(foobar.data()), foobar.size()}),
              0x85944171f73967e8ull);
}

TEST(Text, AppendHexLowerKeepsPrefixAndPadsNibbles) {
    // 0x00 and 0x0F check that every byte gives two digits, including a leading zero nibble, and
    // the "key=" prefix checks that the digits are appended rather than overwriting.
    const u8 bytes[] = {0x00, 0x0F, 0xA5, 0xFF};
    std::string text = "key=";
    append_hex_lower(bytes, text);
    EXPECT_EQ(text, "key=000fa5ff");
}

TEST(Text, Utf8ValidityAndTrim) {
    // The valid text mixes two-, three- and four-byte sequences.
    EXPECT_TRUE(is_valid_utf8("plain \xc2\xa0 \xe3\x80\x80 \xf0\x9f\x98\x80"));
    // The invalid cases are a byte that never occurs in UTF-8, two overlong encodings, a
    // surrogate, a code point above U+10FFFF, a truncated lead byte and a stray continuation byte
    // after ASCII.
    for (const char* bad : {"\xff", "\xc0\xaf", "\xe0\x80\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80",
                            "\xc3", "a\x80"}) {
        EXPECT_FALSE(is_valid_utf8(bad)) << bad;
    }
    // ASCII, no-break space, ideographic space and line separator are white
    // space; letters with multi-byte encodings at the ends are kept.
    EXPECT_EQ(trim_unicode_space(" \t\xc2\xa0"
                                 "12\xe3\x80\x80\xe2\x80\xa8\n"),
              "12");
    // The two-byte letter at each end is not white space, so nothing is removed and the inner
    // spaces stay.
    EXPECT_EQ(trim_unicode_space("\xc3\xa9 x \xc3\xa9"), "\xc3\xa9 x \xc3\xa9");
    EXPECT_EQ(trim_unicode_space(" \xe2\x80\x8b "), "\xe2\x80\x8b");  // zero-width space is not
    // Input made only of white space trims to the empty string.
    EXPECT_EQ(trim_unicode_space("   "), "");
}

// Only an image of exactly 16384 bytes is accepted. A file one byte short is refused with both
// sizes in the message, and a missing file reports the OS error text with its number.
TEST(BiosImage, SizeMustBeExact) {
    testing::TempDir dir;
    // The image is filled with 0x5a so that `at(100)` can tell real file contents from a
    // zero-filled buffer.
    const std::string exact = dir.write("exact.bin", std::string(16384, '\x5a'));
    const std::string short_file = dir.write("short.bin", std::string(16383, '\0'));
    const auto bios = session::read_bios_image(exact);
    ASSERT_TRUE(bios.ok());
    EXPECT_EQ(bios->size(), 16384u);
    EXPECT_EQ(bios->at(100), 0x5a);

    const auto refused = session::read_bios_image(short_file);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error_text(),
              short_file + ": expected a 16384-byte BIOS image, got 16383 bytes");

    const std::string missing = (dir.path() / "missing.bin").string();
    EXPECT_EQ(session::read_bios_image(missing).error_text(),
              missing + ": No such file or directory (os error 2)");
}

}  // namespace
}  // namespace zolvak
