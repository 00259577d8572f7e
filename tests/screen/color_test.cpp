#include "screen/color.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace zolvak::screen {
namespace {

void expect_near(const Mat3& actual, const Mat3& expected, double tolerance) {
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(actual[i], expected[i], tolerance) << "element " << i;
}

TEST(ColorMaths, InverseOfAnIntegerMatrix) {
    // Determinant 1, so the inverse is exact integers.
    const Mat3 m{1, 2, 3, 0, 1, 4, 5, 6, 0};
    expect_near(mat3_inverse(m), {-24, 18, 5, 20, -15, -4, -5, 4, 1}, 1e-12);
    expect_near(mat3_mul(m, mat3_inverse(m)), kIdentity3, 1e-12);
}

TEST(ColorMaths, ProductOfMatrixAndVector) {
    const Mat3 m{1, 2, 3, 4, 5, 6, 7, 8, 9};
    const Vec3 v = mat3_mul_vec(m, {1, 0, -1});
    EXPECT_EQ(v, (Vec3{-2, -2, -2}));
}

TEST(ColorMathsDeathTest, SingularMatrixStopsTheProcess) {
    const Mat3 rank_two{1, 2, 3, 2, 4, 6, 0, 0, 1};
    EXPECT_DEATH(mat3_inverse(rank_two), "singular colorspace matrix");
    const Mat3 tiny{1e-5, 0, 0, 0, 1e-5, 0, 0, 0, 1e-5};  // determinant 1e-15
    EXPECT_DEATH(mat3_inverse(tiny), "singular colorspace matrix");
    // Three primaries on one line span no triangle.
    const Primaries flat{0.2, 0.2, 0.3, 0.3, 0.4, 0.4, 0.3127, 0.329};
    EXPECT_DEATH(rgb_to_xyz_matrix(flat), "singular colorspace matrix");
}

TEST(ColorMaths, SrgbToXyzMatchesThePublishedMatrix) {
    expect_near(rgb_to_xyz_matrix(kSrgbPrimaries),
                {0.4124, 0.3576, 0.1805, 0.2126, 0.7152, 0.0722, 0.0193, 0.1192, 0.9505}, 1e-4);
}

TEST(ColorMaths, SrgbToDisplayP3) {
    const Mat3 m = conversion_matrix(kSrgbPrimaries, kDisplayP3Primaries);
    expect_near(m, {0.822462, 0.177538, 0, 0.033194, 0.966806, 0, 0.017083, 0.072397, 0.910520},
                1e-6);
    // Same white: white stays white and the corners map inside the wider gamut.
    const Vec3 white = mat3_mul_vec(m, {1, 1, 1});
    for (double c : white) EXPECT_NEAR(c, 1.0, 1e-12);
    expect_near(conversion_matrix(kDisplayP3Primaries, kDisplayP3Primaries), kIdentity3, 1e-12);
}

TEST(ColorMaths, BradfordMovesD65ToD50) {
    // Published D65-to-D50 Bradford matrix (its whites differ from the xy
    // forms in the fourth decimal, hence the tolerance).
    expect_near(bradford_adapt(0.3127, 0.329, 0.3457, 0.3585),
                {1.0478, 0.0229, -0.0501, 0.0295, 0.9905, -0.0170, -0.0092, 0.0150, 0.7521}, 5e-4);
    expect_near(bradford_adapt(0.3127, 0.329, 0.3127, 0.329), kIdentity3, 1e-12);
}

TEST(ColorMaths, DifferentWhitesAreAdapted) {
    // A measured panel white close to D65: adapted, source white lands on the
    // target's white exactly; converted without adaptation it would not.
    Primaries measured = kSrgbPrimaries;
    measured.white_x = 0.3125;
    measured.white_y = 0.3291;
    const Mat3 m = conversion_matrix(kSrgbPrimaries, measured);
    const Vec3 white = mat3_mul_vec(m, {1, 1, 1});
    for (double c : white) EXPECT_NEAR(c, 1.0, 1e-12);

    const Mat3 unadapted =
        mat3_mul(mat3_inverse(rgb_to_xyz_matrix(measured)), rgb_to_xyz_matrix(kSrgbPrimaries));
    const Vec3 drifted = mat3_mul_vec(unadapted, {1, 1, 1});
    EXPECT_GT(std::fabs(drifted[2] - 1.0), 1e-5);
}

TEST(ColorMaths, TriangleAreas) {
    EXPECT_NEAR(triangle_area(kSrgbPrimaries), 0.11205, 1e-12);
    EXPECT_NEAR(triangle_area(kDisplayP3Primaries), 0.152, 1e-12);
}

TEST(ColorMaths, SaturatingTruncation) {
    constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
    constexpr double kInf = std::numeric_limits<double>::infinity();
    struct Case {
        double in;
        u8 out;
    };
    for (const Case c :
         {Case{kNan, 0}, Case{-kInf, 0}, Case{-0.9, 0}, Case{-300, 0}, Case{254.999, 254},
          Case{255.0, 255}, Case{1e300, 255}, Case{kInf, 255}, Case{7.9, 7}}) {
        EXPECT_EQ(saturate_trunc<u8>(c.in), c.out) << c.in;
    }
    EXPECT_EQ(saturate_trunc<s32>(-1e20), std::numeric_limits<s32>::min());
    EXPECT_EQ(saturate_trunc<s32>(-2.7), -2);
}

}  // namespace
}  // namespace zolvak::screen
