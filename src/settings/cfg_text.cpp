#include "settings/cfg_text.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <system_error>

#include <fmt/format.h>

#include "common/file.hpp"
#include "common/text.hpp"

namespace zolvak::settings {
namespace fs = std::filesystem;

namespace {

char lower_ascii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::optional<CfgLine> split_line(std::string_view line) {
    if (const std::size_t comment = line.find('#'); comment != std::string_view::npos) {
        line = line.substr(0, comment);
    }
    line = trim_unicode_space(line);
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) return std::nullopt;
    return CfgLine{trim_unicode_space(line.substr(0, equals)),
                   trim_unicode_space(line.substr(equals + 1))};
}

}  // namespace

std::vector<CfgLine> cfg_lines(std::string_view text) {
    std::vector<CfgLine> lines;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (end != std::string_view::npos && !line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        if (std::optional<CfgLine> split = split_line(line)) lines.push_back(*split);
    }
    return lines;
}

// A settings file is a few hundred lines; a larger one is not ours.
constexpr u64 kSettingsMaxBytes = u64{1} << 20;

std::optional<std::string> read_settings_text(const fs::path& path) {
    // A pipe or a device under the file's name would block the start-up or
    // never end; only a regular file (through symbolic links) is read.
    std::error_code error;
    if (!fs::is_regular_file(path, error)) return std::nullopt;
    Result<std::string> text = read_text_file(path, kSettingsMaxBytes);
    if (!text || !is_valid_utf8(*text)) return std::nullopt;
    return std::move(text).value();
}

Status write_settings_file(const fs::path& path, std::string_view text) {
    if (path.has_parent_path()) {
        std::error_code error;
        fs::create_directories(path.parent_path(), error);
        if (error) return Error{os_error_text(error)};
    }
    return write_text_atomic(path, text);
}

void append_setting(std::string& out, std::string_view key, std::string_view value) {
    out.append(key);
    out.append(" = ");
    for (const char c : value) out.push_back(c == '\n' || c == '\r' ? ' ' : c);
    out.push_back('\n');
}

std::optional<float> parse_finite_f32(std::string_view text) {
    // from_chars takes a leading "-" but not a "+".
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (!text.empty() && (text.front() == '+' || text.front() == '-')) return std::nullopt;
    }
    if (text.empty()) return std::nullopt;
    const char* first = text.data();
    const char* last = first + text.size();
    float value = 0;
    auto [end, error] = std::from_chars(first, last, value, std::chars_format::general);
    if (error == std::errc::result_out_of_range) {
        // Too large is an infinity and refused below; too small is zero.
        double wide = 0;
        auto [wide_end, wide_error] =
            std::from_chars(first, last, wide, std::chars_format::general);
        if (wide_error != std::errc() || wide_end != last) return std::nullopt;
        value = static_cast<float>(wide);
        end = wide_end;
        error = std::errc();
    }
    if (error != std::errc() || end != last || !std::isfinite(value)) return std::nullopt;
    return value;
}

std::string format_shortest_f32(float value) {
    // Fixed notation without a precision is the shortest text that reads
    // back as the same float: at most 39 digits before the point, or 45
    // zeros and nine digits after it, so 128 characters always suffice.
    char buffer[128];
    const auto [end, error] =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    if (error != std::errc()) return fmt::format("{}", value);
    return std::string(buffer, end);
}

bool equals_ascii_ignore_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return lower_ascii(x) == lower_ascii(y);
           });
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), lower_ascii);
    return out;
}

}  // namespace zolvak::settings
