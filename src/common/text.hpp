#pragma once
// Text helpers shared by the command line, the digest and the switches:
// lower-case hexadecimal, the strict unsigned number parsers whose error texts
// the commands wrap in their own messages, and UTF-8 checks.
//
// Every function here is pure and may be called from any thread.
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "common/result.hpp"
#include "common/types.hpp"

namespace zolvak {

// Appends each byte as two lower-case hexadecimal digits, high nibble first.
void append_hex_lower(std::span<const u8> bytes, std::string& out);

// The three ways a strict unsigned number can be refused. Commands show the
// text inside their own message ("bad count: {}").
inline constexpr std::string_view kNumberEmpty = "cannot parse a number from empty text";
inline constexpr std::string_view kNumberInvalidDigit = "invalid digit found in text";
inline constexpr std::string_view kNumberTooLarge = "number too large to fit in target type";

// Whether `text` is one or more decimal digits and nothing else.
inline bool all_decimal_digits(std::string_view text) {
    if (text.empty()) return false;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

// Strict unsigned parse in base 10 or 16: an optional single leading "+",
// then one or more digits of the base and nothing else (no white space, no
// sign "-"); the value must not exceed `max`. Errors are the texts above.
Result<u64> parse_unsigned(std::string_view text, unsigned base, u64 max);

// Decimal count for command options (--count, --max-steps, --frames).
Result<u64> parse_count_u64(std::string_view text);

// Hexadecimal address or mask: leading "0x" repetitions, then leading "0X"
// repetitions are removed; the rest is parsed by `parse_unsigned` in base 16.
// Error: "bad hex value {rest}: {reason}".
Result<u32> parse_hex_u32(std::string_view text);

// Decodes one UTF-8 sequence at the front of `text`: the code point and its
// length in bytes; nothing when the text is empty or the sequence is
// malformed, overlong, a surrogate or beyond U+10FFFF.
std::optional<std::pair<char32_t, size_t>> decode_utf8(std::string_view text);

bool is_valid_utf8(std::string_view text);

// Removes Unicode white space (the White_Space property) from both ends of
// valid UTF-8 text.
std::string_view trim_unicode_space(std::string_view text);

// Outside text as it may appear inside one of our messages: control
// characters (a newline, an escape sequence) and backslashes become "\xNN"
// and "\\", so the message stays on one line and cannot drive a terminal;
// past `max_chars` bytes the text is cut and ends with "...".
std::string escape_for_message(std::string_view text, std::size_t max_chars = 80);

// The name a listing line shows for a file: its last path component, "?"
// when there is none or it is not UTF-8.
std::string display_name(const std::filesystem::path& path);

}  // namespace zolvak
