/*
 * Builds colour-conversion matrices. xyz_of turns an xy chromaticity into XYZ at Y = 1.
 * rgb_to_xyz_matrix scales the primaries' XYZ columns so that equal RGB adds up to the white
 * point. conversion_matrix chains source RGB to XYZ, an optional Bradford white adaptation, and
 * XYZ back to target RGB through the inverse of the target's matrix. Each inverse goes through
 * mat3_inverse, which stops the process on a near-singular matrix.
 */
#include "screen/color.hpp"

#include "common/assert.hpp"

#include <cstdio>
#include <cstdlib>

namespace zolvak::screen {
namespace {

// The smallest determinant magnitude that mat3_inverse accepts.
constexpr double kSingularDeterminant = 1e-12;

// Published Bradford cone-response matrix.
constexpr Mat3 kBradford{0.8951, 0.2664, -0.1614, -0.7502, 1.7135, 0.0367, 0.0389, -0.0685, 1.0296};

// XYZ of a chromaticity at Y = 1.
Vec3 xyz_of(double x, double y) {
    // For sRGB white (0.3127, 0.329) this gives X ≈ 0.9505 and Z ≈ 0.3583 / 0.329 ≈ 1.0891.
    return {x / y, 1.0, (1.0 - x - y) / y};
}

}  // namespace

Mat3 mat3_mul(const Mat3& a, const Mat3& b) {
    Mat3 out{};
    for (int row = 0; row < 3; ++row) {
        for (int col = 0; col < 3; ++col) {
            // Row `row` of `a` times column `col` of `b`, with both matrices in row-major order.
            out[row * 3 + col] =
                a[row * 3] * b[col] + a[row * 3 + 1] * b[3 + col] + a[row * 3 + 2] * b[6 + col];
        }
    }
    return out;
}

Vec3 mat3_mul_vec(const Mat3& m, const Vec3& v) {
    return {m[0] * v[0] + m[1] * v[1] + m[2] * v[2], m[3] * v[0] + m[4] * v[1] + m[5] * v[2],
            m[6] * v[0] + m[7] * v[1] + m[8] * v[2]};
}

Mat3 mat3_inverse(const Mat3& m) {
    // Cofactors of the first row. The determinant expands along that row, and they reappear as the
    // first column of the adjugate, which is the transposed cofactor matrix.
    const double c00 = m[4] * m[8] - m[5] * m[7];
    const double c01 = m[5] * m[6] - m[3] * m[8];
    const double c02 = m[3] * m[7] - m[4] * m[6];
    const double det = m[0] * c00 + m[1] * c01 + m[2] * c02;
    // The negated form also catches a NaN determinant.
    ZOLVAK_ASSERT(std::fabs(det) > kSingularDeterminant, "singular colorspace matrix");
    const Mat3 adjugate{c00, m[2] * m[7] - m[1] * m[8], m[1] * m[5] - m[2] * m[4],
                        c01, m[0] * m[8] - m[2] * m[6], m[2] * m[3] - m[0] * m[5],
                        c02, m[1] * m[6] - m[0] * m[7], m[0] * m[4] - m[1] * m[3]};
    Mat3 out{};
    for (int i = 0; i < 9; ++i) out[i] = adjugate[i] / det;
    return out;
}

Mat3 rgb_to_xyz_matrix(const Primaries& p) {
    const Vec3 red = xyz_of(p.red_x, p.red_y);
    const Vec3 green = xyz_of(p.green_x, p.green_y);
    const Vec3 blue = xyz_of(p.blue_x, p.blue_y);
    // The primaries' XYZ vectors become the columns, so the matrix times an RGB vector sums the
    // primaries.
    const Mat3 columns{red[0],  green[0], blue[0],  red[1], green[1],
                       blue[1], red[2],   green[2], blue[2]};
    // Solves columns × scale = white, so RGB (1, 1, 1) maps onto the white point with Y = 1.
    const Vec3 scale = mat3_mul_vec(mat3_inverse(columns), xyz_of(p.white_x, p.white_y));
    Mat3 out = columns;
    for (int row = 0; row < 3; ++row) {
        for (int col = 0; col < 3; ++col) out[row * 3 + col] *= scale[col];
    }
    return out;
}

Mat3 bradford_adapt(double source_x, double source_y, double target_x, double target_y) {
    // Cone responses of both whites. The diagonal gain scales each cone from the source white to
    // the target white, and the result is Bradford⁻¹ · gain · Bradford.
    const Vec3 source = mat3_mul_vec(kBradford, xyz_of(source_x, source_y));
    const Vec3 target = mat3_mul_vec(kBradford, xyz_of(target_x, target_y));
    const Mat3 gain{target[0] / source[0], 0, 0, 0, target[1] / source[1], 0, 0, 0,
                    target[2] / source[2]};
    return mat3_mul(mat3_inverse(kBradford), mat3_mul(gain, kBradford));
}

Mat3 conversion_matrix(const Primaries& source, const Primaries& target) {
    const Mat3 to_xyz = rgb_to_xyz_matrix(source);
    const Mat3 from_xyz = mat3_inverse(rgb_to_xyz_matrix(target));
    // Exact comparison: only identical white points skip the adaptation step.
    if (source.white_x == target.white_x && source.white_y == target.white_y) {
        return mat3_mul(from_xyz, to_xyz);
    }
    const Mat3 adapt =
        bradford_adapt(source.white_x, source.white_y, target.white_x, target.white_y);
    return mat3_mul(from_xyz, mat3_mul(adapt, to_xyz));
}

// Half the absolute cross product of the two edges leaving red.
double triangle_area(const Primaries& p) {
    return 0.5 * std::fabs((p.green_x - p.red_x) * (p.blue_y - p.red_y) -
                           (p.green_y - p.red_y) * (p.blue_x - p.red_x));
}

}  // namespace zolvak::screen
