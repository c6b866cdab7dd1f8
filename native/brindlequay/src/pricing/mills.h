// The moments M_k(m) = integral over u > 0 of u^k exp(-m u - u^2 / 2) of the
// normalised Black series (M_0 is the Mills ratio N(-m) / phi(m); M_(k+1) =
// k M_(k-1) - m M_k). M_1 and M_2 come from a table of M_0..M_12 on the grid
// m = i / 16 and a Taylor sum in m; the sums have terms of one sign or quickly
// falling, so both are accurate to about an ulp where 1 - m M_0 would lose up to
// 1.3 digits. Scalar code with internal linkage; the vector paths call it lane by
// lane, so every path computes the same bits.
#pragma once

namespace bq::black {
namespace {

inline constexpr int kMillsRows = 513;  // m up to 32
inline constexpr double kMillsGrid[kMillsRows][13] = {
#include "pricing/mills_table.inc"
};

// M_1(m) and M_2(m) for 0 <= m <= 32.
inline void millsPair(double m, double& M1, double& M2) {
    double g = m * 16.0 + 0.5;
    g = g > kMillsRows - 1 ? kMillsRows - 1 : g;
    const int i = g >= 0.0 ? static_cast<int>(g) : 0;  // NaN too
    const double* c = kMillsGrid[i];
    const double nd = static_cast<double>(i) / 16.0 - m;  // -(m - m0), |nd| <= 1/32
    // M_j(m0 + d) = sum_k M_(j+k)(m0) (-d)^k / k!, ten terms: the last is below 1e-19 relative.
    double p1 = c[11], p2 = c[12];
    for (int k = 9; k >= 0; --k) {
        const double f = nd / (k + 1);
        p1 = c[1 + k] + f * p1;
        p2 = c[2 + k] + f * p2;
    }
    M1 = p1;
    M2 = p2;
}

}  // namespace
}  // namespace bq::black
