/*
 * Implements hex output, strict unsigned parsing and UTF-8 handling. The two option parsers both
 * pass their text to parse_unsigned, which checks each character with digit_value. decode_utf8
 * reads one sequence at the front of its text, and is_valid_utf8 and trim_unicode_space step
 * through the text by the length it returns. escape_for_message works on bytes, using the UTF-8
 * continuation pattern only to avoid splitting a sequence where it cuts.
 */
#include "common/text.hpp"

#include <limits>

namespace zolvak {

void append_hex_lower(std::span<const u8> bytes, std::string& out) {
    // Both nibbles are 0..15, so each one indexes one of the sixteen digits: 0xA7 gives 'a' then
    // '7'.
    static constexpr char kDigits[] = "0123456789abcdef";
    out.reserve(out.size() + bytes.size() * 2);
    for (const u8 byte : bytes) {
        out.push_back(kDigits[byte >> 4]);
        out.push_back(kDigits[byte & 0x0F]);
    }
}

namespace {

// Letters of either case count from 10, so 'f' and 'F' are both 15, and a digit at or above the
// base is refused: 'a' fails in base 10 and 'g' fails in base 16.
std::optional<unsigned> digit_value(char c, unsigned base) {
    unsigned value = 0;
    if (c >= '0' && c <= '9') {
        value = static_cast<unsigned>(c - '0');
    } else if (c >= 'a' && c <= 'z') {
        value = static_cast<unsigned>(c - 'a') + 10;
    } else if (c >= 'A' && c <= 'Z') {
        value = static_cast<unsigned>(c - 'A') + 10;
    } else {
        return std::nullopt;
    }
    if (value >= base) return std::nullopt;
    return value;
}

}  // namespace

Result<u64> parse_unsigned(std::string_view text, unsigned base, u64 max) {
    if (text.empty()) return Error{std::string(kNumberEmpty)};
    // Only one plus is stripped, so "++5" reaches the loop with '+' first and fails as a bad
    // digit.
    if (text.front() == '+') text.remove_prefix(1);
    // A lone sign is a bad digit, not an empty number.
    if (text.empty()) return Error{std::string(kNumberInvalidDigit)};
    u64 value = 0;
    bool overflow = false;
    for (const char c : text) {
        const auto digit = digit_value(c, base);
        if (!digit) return Error{std::string(kNumberInvalidDigit)};
        // Keep scanning after an overflow: a bad digit later in the text is
        // the more useful report.
        if (!overflow && value > (max - *digit) / base) overflow = true;
        if (!overflow) value = value * base + *digit;
    }
    if (overflow) return Error{std::string(kNumberTooLarge)};
    return value;
}

Result<u64> parse_count_u64(std::string_view text) {
    return parse_unsigned(text, 10, std::numeric_limits<u64>::max());
}

Result<u32> parse_hex_u32(std::string_view text) {
    while (text.starts_with("0x")) text.remove_prefix(2);
    while (text.starts_with("0X")) text.remove_prefix(2);
    // The text arrives here without its prefixes, so "0x" alone is reported as an empty number and
    // the message shows the stripped rest.
    auto value = parse_unsigned(text, 16, std::numeric_limits<u32>::max());
    if (!value) return fail("bad hex value {}: {}", text, value.error_text());
    // The limit passed was the u32 maximum, so the narrowing keeps every bit.
    return static_cast<u32>(*value);
}

namespace {

// Matched against decoded code points, so U+00A0 counts only in its two-byte form and never as a
// lone 0xA0 byte, which decode_utf8 refuses.
bool is_unicode_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

}  // namespace

std::optional<std::pair<char32_t, size_t>> decode_utf8(std::string_view text) {
    if (text.empty()) return std::nullopt;
    const auto byte = [&](size_t i) { return static_cast<u8>(text[i]); };
    const u8 lead = byte(0);
    if (lead < 0x80) return std::pair{static_cast<char32_t>(lead), size_t{1}};
    size_t length = 0;
    char32_t code = 0;
    char32_t minimum = 0;
    // The lead byte's high bits give the length and its low bits the top of the code point: 0xC3
    // matches 110xxxxx, so the length is 2 and the code starts at 3. Continuation bytes and
    // 0xF8..0xFF fall through to nothing.
    if ((lead & 0xE0) == 0xC0) {
        length = 2, code = lead & 0x1F, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, code = lead & 0x0F, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, code = lead & 0x07, minimum = 0x10000;
    } else {
        return std::nullopt;
    }
    // A sequence cut short by the end of the text is refused.
    if (text.size() < length) return std::nullopt;
    for (size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) return std::nullopt;
        // Each continuation byte adds six bits: C3 A9 gives (3 << 6) | 0x29 = 0xE9.
        code = (code << 6) | (byte(i) & 0x3F);
    }
    // The minimum refuses overlong forms: C0 80 decodes to 0, but a two-byte form must reach at
    // least 0x80.
    if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
        return std::nullopt;
    }
    return std::pair{code, length};
}

// Empty text is valid; one undecodable sequence anywhere makes the whole text invalid.
bool is_valid_utf8(std::string_view text) {
    while (!text.empty()) {
        const auto decoded = decode_utf8(text);
        if (!decoded) return false;
        text.remove_prefix(decoded->second);
    }
    return true;
}

std::string_view trim_unicode_space(std::string_view text) {
    // Leading: decode forward.
    while (!text.empty()) {
        const auto decoded = decode_utf8(text);
        // An undecodable sequence stops the trim the way a non-space would.
        if (!decoded || !is_unicode_space(decoded->first)) break;
        text.remove_prefix(decoded->second);
    }
    // Trailing: step back to the start of the last sequence (at most four
    // bytes back) and decode it.
    while (!text.empty()) {
        size_t start = text.size() - 1;
        // Steps back over at most three continuation bytes to the lead byte. For 'a' followed by
        // E3 80 80, start moves from the last index back two places to E3.
        while (start > 0 && text.size() - start < 4 &&
               (static_cast<u8>(text[start]) & 0xC0) == 0x80) {
            --start;
        }
        const auto decoded = decode_utf8(text.substr(start));
        // The decoded sequence must end exactly at the end of the text; otherwise the tail is
        // broken or stray and trimming stops.
        if (!decoded || decoded->second != text.size() - start ||
            !is_unicode_space(decoded->first)) {
            break;
        }
        text.remove_suffix(decoded->second);
    }
    return text;
}

std::string display_name(const std::filesystem::path& path) {
    std::string name = path.filename().string();
    if (name.empty() || !is_valid_utf8(name)) return "?";
    return name;
}

std::string escape_for_message(std::string_view text, std::size_t max_chars) {
    std::string out;
    // max_chars counts bytes, not characters.
    const bool cut = text.size() > max_chars;
    if (cut) {
        // Cut on a character boundary.
        std::size_t end = max_chars;
        while (end > 0 && (static_cast<u8>(text[end]) & 0xC0) == 0x80) --end;
        text = text.substr(0, end);
    }
    for (const char c : text) {
        const auto byte = static_cast<u8>(c);
        if (c == '\\') {
            out += "\\\\";
        } else if (byte < 0x20 || byte == 0x7F) {
            // A newline becomes \x0a. Bytes from 0x80 upward pass through unchanged, so UTF-8
            // stays readable.
            out += fmt::format("\\x{:02x}", byte);
        } else {
            out += c;
        }
    }
    // The marker is added after escaping, so the result can be longer than max_chars.
    if (cut) out += "...";
    return out;
}

}  // namespace zolvak
