#pragma once
// One-line text forms of the interface records (scene, nodes, anchors,
// dialogue style, host sprites) as the visual trace header prints them, so
// that recorded headers read the same as the program's own output and tools
// can parse them.
//
// Rules: integers in decimal; "true"/"false"; floats as the shortest text
// that reads back to the same value of the same width, in exponent form
// ("1e16", "1.5e-5") when |v| >= 1e16 or 0 < |v| < 1e-4, else with at least
// one digit after the point ("0.0", "-0.0", "1234.25"); "NaN", "inf",
// "-inf"; optionals "None" / "Some(v)"; pairs "(a, b)"; lists "[a, b]";
// records "Name { field: value, ... }". Pure functions, any thread.
#include <array>
#include <concepts>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "game/qorv_screen_classes.hpp"
#include "game/qorv_sprite_patch.hpp"
#include "game/scene.hpp"

namespace zolvak::session {

std::string float_text(float value);
std::string float_text(double value);

std::string to_text(game::UiRole role);
std::string to_text(const game::Anchor& anchor);
std::string to_text(const game::Node& node);
std::string to_text(const game::Scene& scene);
std::string to_text(const game::DialogueStyle& style);
std::string to_text(const ppu::HostSprite& sprite);

inline std::string to_text(bool value) {
    return value ? "true" : "false";
}
inline std::string to_text(float value) {
    return float_text(value);
}
inline std::string to_text(double value) {
    return float_text(value);
}
template <std::integral T>
requires(!std::same_as<T, bool>) std::string to_text(T value) {
    return std::to_string(value);
}

template <class T>
std::string to_text(const std::optional<T>& value);
template <class A, class B>
std::string to_text(const std::pair<A, B>& value);
template <class T, size_t N>
std::string to_text(const std::array<T, N>& items);
template <class T>
std::string to_text(const std::vector<T>& items);

template <class Range>
std::string list_text(const Range& items) {
    std::string out = "[";
    bool first = true;
    for (const auto& item : items) {
        if (!first) out += ", ";
        out.append(to_text(item));
        first = false;
    }
    out += "]";
    return out;
}

template <class T>
std::string to_text(const std::optional<T>& value) {
    if (!value) return "None";
    std::string out = "Some(";
    out.append(to_text(*value));
    out.push_back(')');
    return out;
}
template <class A, class B>
std::string to_text(const std::pair<A, B>& value) {
    std::string out = "(";
    out.append(to_text(value.first));
    out.append(", ");
    out.append(to_text(value.second));
    out.push_back(')');
    return out;
}
template <class T, size_t N>
std::string to_text(const std::array<T, N>& items) {
    return list_text(items);
}
template <class T>
std::string to_text(const std::vector<T>& items) {
    return list_text(items);
}

}  // namespace zolvak::session
