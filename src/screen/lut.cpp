/*
 * Fills the 32,768-entry table that turns a 15-bit console colour into an opaque RGBA8 pixel.
 * ColorLut::build picks a filler by profile: a bit expansion for raw, a fixed channel mix for
 * classic, or a screen model for unlit, frontlit and backlit. The screen model runs each channel
 * through a response curve, converts to the target primaries, lifts black and applies the sRGB
 * transfer curve. A brightness gain is then applied to every entry.
 */
#include "screen/lut.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "screen/options.hpp"

namespace zolvak::screen {
namespace {

constexpr std::array<OptionWord<LcdProfile>, 5> kProfileWords{{
    {"raw", LcdProfile::Raw},
    {"unlit", LcdProfile::Unlit},
    {"frontlit", LcdProfile::Frontlit},
    {"backlit", LcdProfile::Backlit},
    {"classic", LcdProfile::Classic},
}};

// Largest 5-bit channel value; channels are divided by it so 31 maps to 1.0.
constexpr int kChannelMax = 31;
constexpr double kGainTolerance = 0.000001;
constexpr double kMaxGain = 4.0;

// How a screen model behaves: its primaries, how steeply its response curve
// falls with darkness, its peak luminance and the light it leaks at black.
struct ScreenModel {
    Primaries source;
    double default_darkness;
    double base_exponent;
    double darkness_exponent;  // added to the exponent per unit of darkness
    double luminance;
    double black_level;
};

constexpr Primaries kReflectivePrimaries{0.4925, 0.31,   0.315,  0.4825,
                                         0.1625, 0.1925, 0.3127, 0.329};
constexpr Primaries kBacklitPrimaries{0.6191, 0.3454, 0.3269, 0.6003,
                                      0.1436, 0.0893, 0.3127, 0.329};

constexpr ScreenModel kUnlit{kReflectivePrimaries, 0.7, 2.2, 1.6, 0.91, 0.055};
constexpr ScreenModel kFrontlit{kReflectivePrimaries, 0.15, 2.2, 1.6, 0.91, 0.03};
constexpr ScreenModel kBacklit{kBacklitPrimaries, 0.0, 2.2, 0.0, 0.935, 0.002};

// Clamps, scales and rounds half up: 0.5 gives 127.5 + 0.5 = 128.
u8 to_byte(double unit) {
    return saturate_trunc<u8>(std::clamp(unit, 0.0, 1.0) * 255.0 + 0.5);
}

Rgba8 opaque(u8 r, u8 g, u8 b) {
    return Rgba8{r, g, b, 255};
}

// Index bits 0-4 are red, 5-9 green, 10-14 blue; for example 0x7C1F gives red 31, green 0, blue
// 31.
int red_of(std::size_t index) {
    return static_cast<int>(index & 31);
}
int green_of(std::size_t index) {
    return static_cast<int>((index >> 5) & 31);
}
int blue_of(std::size_t index) {
    return static_cast<int>((index >> 10) & 31);
}

void fill_raw(std::vector<Rgba8>& table) {
    // Repeats the top bits of the 5-bit value in the low three bits so the ends reach 0 and 255:
    // 31 gives 248 | 7 = 255, and 16 gives 128 | 4 = 132.
    const auto expand = [](int c) { return static_cast<u8>((c << 3) | (c >> 2)); };
    for (std::size_t i = 0; i < table.size(); ++i) {
        table[i] = opaque(expand(red_of(i)), expand(green_of(i)), expand(blue_of(i)));
    }
}

// A fixed colour-mixing model of the original screen, kept for players used
// to it; darkness and the display's primaries do not apply.
void fill_classic(std::vector<Rgba8>& table) {
    constexpr double kGamma = 0.45454545454545453;  // 1 / 2.2
    constexpr double kScale = 0.9107142857142857;   // 51 / 56
    const auto encode = [](double v) {
        return to_byte(std::clamp(std::pow(v, kGamma) * kScale, 0.0, 1.0));
    };
    for (std::size_t i = 0; i < table.size(); ++i) {
        // A fourth power makes the channel linear before mixing: 31 gives 1.0, 16 about 0.071.
        const double r = std::pow(red_of(i) / double{kChannelMax}, 4.0);
        const double g = std::pow(green_of(i) / double{kChannelMax}, 4.0);
        const double b = std::pow(blue_of(i) / double{kChannelMax}, 4.0);
        // The mix rows sum past 255 (red 305, green 270, blue 280), so white overshoots 1.0 and
        // the clamp in encode caps it.
        const double red = (255.0 * r + 50.0 * g + 0.0 * b) / 255.0;
        const double green = (10.0 * r + 230.0 * g + 30.0 * b) / 255.0;
        const double blue = (50.0 * r + 10.0 * g + 220.0 * b) / 255.0;
        table[i] = opaque(encode(red), encode(green), encode(blue));
    }
}

double srgb_encode(double v) {
    constexpr double kInverseGamma = 0.4166666666666667;  // 1 / 2.4
    if (v <= 0.0031308) return 12.92 * v;
    return 1.055 * std::pow(v, kInverseGamma) - 0.055;
}

void fill_screen_model(std::vector<Rgba8>& table, const ScreenModel& model, const LutSpec& spec) {
    const double darkness =
        std::isnan(spec.darkness) ? model.default_darkness : std::clamp(spec.darkness, 0.0, 1.0);
    // Darkness steepens the curve: unlit at its default darkness 0.7 uses 2.2 + 1.6 * 0.7 = 3.32,
    // while backlit adds nothing per unit of darkness.
    const double exponent = model.base_exponent + model.darkness_exponent * darkness;
    const Mat3 convert = conversion_matrix(model.source, spec.target);

    // The response curve depends on the channel value alone.
    std::array<double, kChannelMax + 1> linear{};
    // All 32 channel levels are computed once, so the curve's pow runs 32 times rather than once
    // per entry and channel.
    for (int c = 0; c <= kChannelMax; ++c) {
        linear[c] =
            std::clamp(model.luminance * std::pow(c / double{kChannelMax}, exponent), 0.0, 1.0);
    }
    const auto encode = [&](double v) {
        // The screen's black floor: with frontlit's 0.03, an input of 0 becomes 0.03 and an input
        // of 1 stays 1.
        const double lifted =
            std::clamp(v, 0.0, 1.0) * (1.0 - model.black_level) + model.black_level;
        return to_byte(srgb_encode(lifted));
    };
    for (std::size_t i = 0; i < table.size(); ++i) {
        const Vec3 out =
            mat3_mul_vec(convert, {linear[red_of(i)], linear[green_of(i)], linear[blue_of(i)]});
        table[i] = opaque(encode(out[0]), encode(out[1]), encode(out[2]));
    }
}

void apply_gain(std::vector<Rgba8>& table, double gain) {
    // NaN or a gain within the tolerance of 1 leaves the table untouched; alpha is not scaled.
    if (std::isnan(gain) || std::fabs(gain - 1.0) <= kGainTolerance) return;
    const double g = std::clamp(gain, 0.0, kMaxGain);
    // Rounds and saturates: at gain 1.5, 200 becomes 300.5 and is held at 255.
    const auto scale = [g](u8 c) { return saturate_trunc<u8>(c * g + 0.5); };
    for (Rgba8& entry : table) {
        entry.r = scale(entry.r);
        entry.g = scale(entry.g);
        entry.b = scale(entry.b);
    }
}

}  // namespace

std::optional<LcdProfile> parse_lcd_profile(std::string_view word) {
    return parse_option_word(kProfileWords, word);
}

std::string_view lcd_profile_word(LcdProfile profile) {
    return option_word(kProfileWords, profile);
}

ColorLut ColorLut::build(const LutSpec& spec, double gain) {
    std::vector<Rgba8> table(kEntries);
    // Every enumerator has a case; a profile value outside them leaves all entries zero, alpha
    // included.
    switch (spec.profile) {
        case LcdProfile::Raw:
            fill_raw(table);
            break;
        case LcdProfile::Classic:
            fill_classic(table);
            break;
        case LcdProfile::Unlit:
            fill_screen_model(table, kUnlit, spec);
            break;
        case LcdProfile::Frontlit:
            fill_screen_model(table, kFrontlit, spec);
            break;
        case LcdProfile::Backlit:
            fill_screen_model(table, kBacklit, spec);
            break;
    }
    apply_gain(table, gain);
    return ColorLut(std::move(table));
}

}  // namespace zolvak::screen
