#pragma once
// Option words of the presentation settings ("raw", "smart", "display-p3",
// ...): one table per enumeration, read both ways. The settings file and the
// menu parse and print them through these tables only.
#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace zolvak::screen {

template <class Enum>
struct OptionWord {
    std::string_view word;
    Enum value;
};

// Exact match only: no case folding, no trimming.
template <class Enum, std::size_t N>
constexpr std::optional<Enum> parse_option_word(const std::array<OptionWord<Enum>, N>& table,
                                                std::string_view word) {
    for (const auto& entry : table) {
        if (entry.word == word) return entry.value;
    }
    return std::nullopt;
}

template <class Enum, std::size_t N>
constexpr std::string_view option_word(const std::array<OptionWord<Enum>, N>& table, Enum value) {
    for (const auto& entry : table) {
        if (entry.value == value) return entry.word;
    }
    return {};
}

}  // namespace zolvak::screen
