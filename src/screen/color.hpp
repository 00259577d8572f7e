#pragma once
// Colour-space maths of the presentation: 3 x 3 matrices, linear RGB to XYZ
// from chromaticities, Bradford white adaptation and the conversion between
// two sets of primaries. Pure functions, callable from any thread; they run
// when the colour table is built, never per frame.
//
// A singular matrix is a broken invariant (every set of primaries that can
// reach these functions spans a real triangle) and stops the process.
#include <array>
#include <cmath>
#include <limits>

#include "common/types.hpp"

namespace zolvak::screen {

// Row-major 3 x 3 matrix and a colour vector.
using Mat3 = std::array<double, 9>;
using Vec3 = std::array<double, 3>;

// CIE 1931 xy chromaticities of a display's red, green and blue primaries and
// its white point.
struct Primaries {
    double red_x = 0, red_y = 0;
    double green_x = 0, green_y = 0;
    double blue_x = 0, blue_y = 0;
    double white_x = 0, white_y = 0;

    bool operator==(const Primaries&) const = default;
};

inline constexpr Primaries kSrgbPrimaries{0.64, 0.33, 0.30, 0.60, 0.15, 0.06, 0.3127, 0.329};
inline constexpr Primaries kDisplayP3Primaries{0.68, 0.32, 0.265, 0.69, 0.15, 0.06, 0.3127, 0.329};

inline constexpr Mat3 kIdentity3{1, 0, 0, 0, 1, 0, 0, 0, 1};

Mat3 mat3_mul(const Mat3& a, const Mat3& b);
Vec3 mat3_mul_vec(const Mat3& m, const Vec3& v);
// Adjugate over determinant; a determinant of magnitude 1e-12 or less stops
// the process ("singular colorspace matrix").
Mat3 mat3_inverse(const Mat3& m);

// Linear RGB in these primaries to XYZ, scaled so that white has Y = 1.
Mat3 rgb_to_xyz_matrix(const Primaries& primaries);
// XYZ-to-XYZ matrix that moves the source white onto the target white.
Mat3 bradford_adapt(double source_x, double source_y, double target_x, double target_y);
// Linear RGB in the source primaries to linear RGB in the target primaries,
// with white adaptation only when the two white points differ.
Mat3 conversion_matrix(const Primaries& source, const Primaries& target);

// Area of the red-green-blue triangle in the xy plane (sRGB: 0.11205).
double triangle_area(const Primaries& primaries);

// The one float-to-integer conversion of the presentation: truncation toward
// zero, saturating at the integer type's range, NaN to 0.
template <class Int>
inline Int saturate_trunc(double value) {
    if (std::isnan(value)) return 0;
    if (value <= static_cast<double>(std::numeric_limits<Int>::min()))
        return std::numeric_limits<Int>::min();
    if (value >= static_cast<double>(std::numeric_limits<Int>::max()))
        return std::numeric_limits<Int>::max();
    return static_cast<Int>(value);
}

}  // namespace zolvak::screen
