#pragma once
// The colour lookup table: every picture that reaches the window turns its
// 15-bit console colours into RGBA8 through one `ColorLut`, built from the
// screen profile (how the handheld's screen showed a colour), a darkness,
// the display's primaries and a brightness gain.
//
// The play session owns the table, builds it at start-up and replaces it
// whole when the video settings change; the frame blender and the interface
// layers only read it. A build runs the full model 32,768 times; a lookup is
// one indexed load.
#include <cstddef>
#include <limits>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "common/types.hpp"
#include "screen/color.hpp"

namespace zolvak::screen {

enum class LcdProfile : u8 { Raw = 0, Unlit = 1, Frontlit = 2, Backlit = 3, Classic = 4 };

// Exactly "raw", "unlit", "frontlit", "backlit" or "classic"; nothing for any
// other text (callers fall back to frontlit).
std::optional<LcdProfile> parse_lcd_profile(std::string_view word);
std::string_view lcd_profile_word(LcdProfile profile);

struct LutSpec {
    // NaN selects the profile's own darkness; other values clamp to 0..1.
    double darkness = std::numeric_limits<double>::quiet_NaN();
    Primaries target = kSrgbPrimaries;
    LcdProfile profile = LcdProfile::Frontlit;
};

// One table entry, bytes in memory order red, green, blue, alpha.
struct Rgba8 {
    u8 r = 0, g = 0, b = 0, a = 0;

    bool operator==(const Rgba8&) const = default;
};
static_assert(sizeof(Rgba8) == 4);

class ColorLut {
public:
    static constexpr std::size_t kEntries = 32768;
    static constexpr u16 kColorMask = 0x7FFF;

    // `gain` is the brightness setting: within 0.000001 of 1, or NaN, leaves
    // the table as modelled; otherwise it is clamped to 0..4.
    static ColorLut build(const LutSpec& spec, double gain);

    // Bit 15 of a console colour is ignored.
    Rgba8 lookup(u16 color) const { return entries_[color & kColorMask]; }

    std::span<const Rgba8> entries() const { return entries_; }
    // The 131,072 bytes in index order, for texture uploads.
    std::span<const u8> bytes() const {
        return {reinterpret_cast<const u8*>(entries_.data()), entries_.size() * sizeof(Rgba8)};
    }

private:
    explicit ColorLut(std::vector<Rgba8> entries) : entries_(std::move(entries)) {}

    std::vector<Rgba8> entries_;
};

}  // namespace zolvak::screen
