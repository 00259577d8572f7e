#pragma once
// The "key = value" text shared by the two settings files: how a file is
// read, split into lines and written back. Used only inside src/settings.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace zolvak::settings {

struct CfgLine {
    std::string_view key;
    std::string_view value;
};

// The key-value lines of a settings text, in file order. A line ends at a
// line feed (one carriage return before it is dropped; a last line without
// a line feed counts); everything from the first "#" on is a comment; the
// rest is trimmed of Unicode white space; a line without "=" is skipped; the
// line splits at its first "=" and both sides are trimmed again.
std::vector<CfgLine> cfg_lines(std::string_view text);

// The whole file as text; none when it is missing, not a regular file,
// unreadable or not UTF-8.
std::optional<std::string> read_settings_text(const std::filesystem::path& path);

// Creates the file's folder (and every missing one above it) and replaces the
// file as a whole through a temporary name, so that a failed write leaves
// the previous file as it was. Errors: "{reason} (os error {number})" for the
// folder, the file writer's own text for the file.
Status write_settings_file(const std::filesystem::path& path, std::string_view text);

// Appends "key = value\n". A line break inside the value would split it into
// lines of its own on reading, so each one is written as a blank.
void append_setting(std::string& out, std::string_view key, std::string_view value);

// A decimal 32-bit float (optional sign, digits, optional fraction and
// exponent); none when the text is anything else or the value is not finite.
std::optional<float> parse_finite_f32(std::string_view text);
// The shortest decimal that reads back as the same float, never with an
// exponent: 1 -> "1", 1.5 -> "1.5", 0.8 -> "0.8".
std::string format_shortest_f32(float value);

bool equals_ascii_ignore_case(std::string_view a, std::string_view b);
std::string ascii_lower(std::string_view text);

}  // namespace zolvak::settings
