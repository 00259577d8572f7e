/*
 * Produces the text forms used by the visual trace header. Floats go through std::to_chars
 * shortest round-trip output and are reshaped into the fixed or exponent form the header uses. The
 * interface records become "Name { field: value }" strings built from the generic to_text
 * overloads. Enumerations print by name where a table has one and fall back to a number or a
 * default otherwise.
 */
#include "session/text_forms.hpp"

#include <charconv>
#include <cmath>
#include <string_view>

#include <fmt/format.h>

namespace zolvak::session {
namespace {

// Shortest round-trip digits of `value` in the given notation.
template <class T>
std::string shortest(T value, std::chars_format format) {
    char buffer[64];
    // With no precision given, to_chars writes the fewest digits that read back to the same value
    // of type T.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, format);
    return std::string(buffer, result.ptr);
}

template <class T>
std::string float_text_of(T value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    const T magnitude = std::fabs(value);
    // Zero stays in fixed form. Every other value below 1e-4, or at 1e16 and up, takes the
    // exponent, so fixed text has at most 16 digits before the point.
    const bool exponent_form =
        magnitude >= static_cast<T>(1e16) || (value != 0 && magnitude < static_cast<T>(1e-4));
    if (!exponent_form) {
        std::string text = shortest(value, std::chars_format::fixed);
        // Whole values get a point: 1234 gives "1234.0", and negative zero, "-0", gives "-0.0".
        if (text.find('.') == std::string::npos) text += ".0";
        return text;
    }
    // to_chars writes "1.5e-05" / "1e+16"; the form here has neither the
    // "+" nor leading zeros in the exponent.
    const std::string text = shortest(value, std::chars_format::scientific);
    const size_t e = text.find('e');
    std::string_view exponent = std::string_view(text).substr(e + 1);
    const bool negative = exponent.front() == '-';
    if (exponent.front() == '-' || exponent.front() == '+') exponent.remove_prefix(1);
    while (exponent.size() > 1 && exponent.front() == '0') exponent.remove_prefix(1);
    // E.g. "1.5e-05": the mantissa "1.5" is kept, the sign is kept, and zeros are stripped down to
    // one digit, giving "1.5e-5"; "1e+16" gives "1e16".
    return fmt::format("{}e{}{}", text.substr(0, e), negative ? "-" : "", exponent);
}

// Indexed by the UiRole value, so the order must follow the enumeration.
constexpr std::array<std::string_view, 10> kRoleNames = {
    "Dialogue",    "ActionInfo",     "ActionMenu", "Stats",      "Notice",
    "ServiceMenu", "ServiceContent", "Funds",      "AttackName", "NameEntry",
};

}  // namespace

std::string float_text(float value) {
    return float_text_of(value);
}
std::string float_text(double value) {
    return float_text_of(value);
}

std::string to_text(game::UiRole role) {
    const auto index = static_cast<size_t>(role);
    // A value past the table prints as its number, e.g. role 12 gives "12".
    return index < kRoleNames.size() ? std::string(kRoleNames[index]) : std::to_string(index);
}

std::string to_text(const game::Anchor& anchor) {
    switch (anchor.kind) {
        case game::AnchorKind::Edge:
            return fmt::format("Edge {{ right: {}, vertical: {} }}", to_text(anchor.right),
                               float_text(anchor.vertical));
        case game::AnchorKind::Corner:
            return fmt::format("Corner {{ right: {}, bottom: {} }}", to_text(anchor.right),
                               to_text(anchor.bottom));
        case game::AnchorKind::Center:
            return "Center";
        case game::AnchorKind::Modal:
            return "Modal";
        case game::AnchorKind::PanelCenter:
            return "PanelCenter";
        case game::AnchorKind::TopCenter:
            return "TopCenter";
    }
    // Reached only for a kind outside the listed cases, which prints as Center.
    return "Center";
}

std::string to_text(const game::Node& node) {
    // Bounds may lie off screen to the left or top: they print signed.
    std::array<s32, 4> bounds{};
    for (size_t i = 0; i < bounds.size(); ++i) bounds[i] = static_cast<s32>(node.bounds[i]);
    return fmt::format("Node {{ slot: {}, role: {}, anchor: {}, bounds: {}, length: {} }}",
                       node.slot, to_text(node.role), to_text(node.anchor), to_text(bounds),
                       to_text(node.length));
}

std::string to_text(const game::Scene& scene) {
    return fmt::format("Scene {{ nodes: {} }}", to_text(scene.nodes));
}

std::string to_text(const game::DialogueStyle& style) {
    return fmt::format("DialogueStyle {{ scale: {}, length: {}, offset_x: {}, offset_y: {} }}",
                       float_text(style.scale), float_text(style.length),
                       float_text(style.offset_x), float_text(style.offset_y));
}

// The two stats fields are compared with zero so they print as true or false rather than as
// numbers.
std::string to_text(const ppu::HostSprite& sprite) {
    return fmt::format(
        "HostSprite {{ owner: {}, group: {}, x: {}, y: {}, attrs: {}, stats_background: {}, "
        "stats_inner_padding: {}, slot: {}, replaces: {} }}",
        sprite.owner, sprite.group, sprite.x, sprite.y, to_text(sprite.attrs),
        to_text(sprite.stats_background != 0), to_text(sprite.stats_inner_padding != 0),
        sprite.slot, to_text(sprite.replaces));
}

}  // namespace zolvak::session
