/*
 * Does the arithmetic BIOS services' floating-point work. Each service reads its fixed-point
 * inputs into doubles, computes with the standard math library, and converts back through
 * `truncate` or `truncate_unsigned`. Both conversions saturate instead of overflowing. The affine
 * helpers share `angle_radians` and return 8.8 entries that the templates in the header store to
 * guest memory.
 */
#include "core/hle_services.hpp"

#include <cmath>
#include <limits>
#include <numbers>

namespace zolvak::core::hle {

namespace {

constexpr double kPi = std::numbers::pi;
constexpr double kTurn = 2.0 * kPi;
// 8.8 fixed point.
constexpr double kFixed8 = 256.0;
constexpr double kAngleUnits = 65536.0;
// ArcTan takes its tangent in 1.14 fixed point and answers in units where
// a half turn is 0x8000.
constexpr double kFixed14 = 16384.0;
constexpr double kHalfTurnUnits = 32768.0;
// The arc tangents read only the low halfword of their registers, signed,
// and ArcTan2 answers in the low halfword.
constexpr u32 kHalfwordMask = 0xFFFF;

// A full turn is 65536 units, so 0x4000 gives 0x4000 / 65536 * 2pi = pi/2.
double angle_radians(u16 angle) {
    return static_cast<double>(angle) / kAngleUnits * kTurn;
}

}  // namespace

s32 truncate(double value) {
    if (std::isnan(value)) return 0;
    // The limits are tested before the cast because converting an out-of-range double to s32 is
    // undefined; -3e9 gives the s32 minimum.
    if (value <= static_cast<double>(std::numeric_limits<s32>::min())) {
        return std::numeric_limits<s32>::min();
    }
    if (value >= static_cast<double>(std::numeric_limits<s32>::max())) {
        return std::numeric_limits<s32>::max();
    }
    return static_cast<s32>(value);
}

u32 truncate_unsigned(double value) {
    if (std::isnan(value) || value <= 0.0) return 0;
    if (value >= static_cast<double>(std::numeric_limits<u32>::max())) {
        return std::numeric_limits<u32>::max();
    }
    return static_cast<u32>(value);
}

DivResult divide(s32 numerator, s32 denominator) {
    const u32 n = static_cast<u32>(numerator);
    // For a zero denominator, r0 answers -1 when the numerator is negative and 1 otherwise, r1
    // keeps the numerator and r3 is 1: -5 / 0 gives 0xFFFFFFFF, 0xFFFFFFFB, 1.
    if (denominator == 0) return {numerator < 0 ? 0xFFFFFFFFu : 1u, n, 1u};
    // In C++, -2^31 / -1 overflows, so its answer is fixed here before the division.
    if (numerator == std::numeric_limits<s32>::min() && denominator == -1) {
        return {0x80000000u, 0u, 0x80000000u};
    }
    // C++ truncates toward zero and gives the remainder the numerator's sign, so -7 / 2 gives -3,
    // -1 and an absolute quotient of 3.
    const s32 quotient = numerator / denominator;
    const s32 remainder = numerator % denominator;
    const u32 q = static_cast<u32>(quotient);
    // Negated in unsigned arithmetic: -2^31 / 1 has no positive s32 magnitude.
    return {q, static_cast<u32>(remainder), quotient < 0 ? 0u - q : q};
}

u32 square_root(u32 value) {
    return truncate_unsigned(std::sqrt(static_cast<double>(value)));
}

u32 arc_tangent(u32 r0) {
    const double x = static_cast<s16>(r0 & kHalfwordMask);
    // A tangent of 0x4000 (1.0) gives pi/4, and pi/4 / pi * 32768 = 0x2000.
    return static_cast<u32>(truncate(std::atan(x / kFixed14) / kPi * kHalfTurnUnits));
}

u32 arc_tangent2(u32 r0, u32 r1) {
    const double x = static_cast<s16>(r0 & kHalfwordMask);
    const double y = static_cast<s16>(r1 & kHalfwordMask);
    // atan2 can answer negative, and the mask wraps it into the turn: x = 0, y = -1 gives -16384,
    // returned as 0xC000.
    return static_cast<u32>(truncate(std::atan2(y, x) / kTurn * kAngleUnits)) & kHalfwordMask;
}

u32 midi_key_to_freq(u32 freq, u32 key, u32 fine) {
    // Key 180 with fine 0 gives exponent 0 and returns `freq` unchanged; each 12 keys lower halves
    // it.
    const double exponent =
        (180.0 - static_cast<double>(key) - static_cast<double>(fine) / 256.0) / 12.0;
    return truncate_unsigned(static_cast<double>(freq) / std::pow(2.0, exponent));
}

AffineMatrix obj_affine_matrix(s16 scale_x, s16 scale_y, u16 angle) {
    const double sx = scale_x / kFixed8;
    const double sy = scale_y / kFixed8;
    const double a = angle_radians(angle);
    const double c = std::cos(a);
    const double s = std::sin(a);
    // With scale 0x100 and angle 0, this gives the identity 256, 0, 0, 256.
    return {truncate(sx * c * kFixed8), truncate(-s * sx * kFixed8), truncate(s * sy * kFixed8),
            truncate(sy * c * kFixed8)};
}

BgAffineResult bg_affine(const BgAffineSource& source) {
    const double ox = source.origin_x / kFixed8;
    const double oy = source.origin_y / kFixed8;
    const double cx = source.center_x;
    const double cy = source.center_y;
    const double sx = source.scale_x / kFixed8;
    const double sy = source.scale_y / kFixed8;
    const double a = angle_radians(source.angle);
    const double c = std::cos(a);
    const double s = std::sin(a);
    const double pa = sx * c;
    const double pb = -sx * s;
    const double pc = sy * s;
    const double pd = sy * c;
    // The start point is the origin minus the matrix applied to the center, so the screen center
    // samples the texture origin.
    return {
        {truncate(pa * kFixed8), truncate(pb * kFixed8), truncate(pc * kFixed8),
         truncate(pd * kFixed8)},
        truncate((ox - (pa * cx + pb * cy)) * kFixed8),
        truncate((oy - (pc * cx + pd * cy)) * kFixed8),
    };
}

}  // namespace zolvak::core::hle
