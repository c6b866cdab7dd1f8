// The rule tables of the American settings (rules.h): Gauss-Legendre
// rules, the split points of the boundary and premium integrals, the
// Chebyshev interpolation weights, and the three settings' schemes.
#include "pricing/american/rules.h"

#include "pricing/american/basics.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

namespace bq::american {

namespace {

// ---- Quadrature rules on [0, 1]: points x, their complements 1 - x (kept
// exact near 1), weights w.
struct Rule {
    std::vector<double> x, xc, w;
};

Rule gaussLegendre(int n) {
    Rule r;
    for (int i = 0; i < n; ++i) {
        double z = std::cos(kPi * (i + 0.75) / (n + 0.5)), dp = 0.0;
        for (int it = 0; it < 100; ++it) {
            double p0 = 1.0, p1 = z;
            for (int k = 2; k <= n; ++k) {
                const double p2 = ((2.0 * k - 1.0) * z * p1 - (k - 1.0) * p0) / k;
                p0 = p1;
                p1 = p2;
            }
            dp = n * (z * p1 - p0) / (z * z - 1.0);
            const double dz = p1 / dp;
            z -= dz;
            if (std::fabs(dz) < 1e-17) break;
        }
        double p0 = 1.0, p1 = z;
        for (int k = 2; k <= n; ++k) {
            const double p2 = ((2.0 * k - 1.0) * z * p1 - (k - 1.0) * p0) / k;
            p0 = p1;
            p1 = p2;
        }
        dp = n * (z * p1 - p0) / (z * z - 1.0);
        r.x.push_back(0.5 * (1.0 - z));
        r.xc.push_back(0.5 * (1.0 + z));
        r.w.push_back(1.0 / ((1.0 - z * z) * dp * dp));
    }
    return r;
}

Points splitPoints(const Rule& A, const Rule& B, int map) {
    Points p;
    const double pw = map == 0 ? 4.0 : 2.0;
    const double ca = std::sqrt(0.5);
    for (size_t k = 0; k < A.x.size(); ++k) {
        const double y = ca * A.x[k];
        p.sN.push_back(y * y);
        p.rsN.push_back(y);
        p.uN.push_back(1.0 - y * y);
        p.w.push_back(2.0 * y * ca * A.w[k]);
        p.xi.push_back(std::pow(1.0 - y * y, 1.0 / pw));
    }
    const double cb = std::pow(0.5, 1.0 / pw);
    for (size_t k = 0; k < B.x.size(); ++k) {
        const double v = cb * B.x[k];
        const double uN = std::pow(v, pw);
        p.sN.push_back(1.0 - uN);
        p.rsN.push_back(std::sqrt(1.0 - uN));
        p.uN.push_back(uN);
        p.w.push_back(pw * std::pow(v, pw - 1.0) * cb * B.w[k]);
        p.xi.push_back(v);
    }
    for (double v : p.rsN) p.irsN.push_back(1.0 / v);
    return p;
}

// Weights c_j with H(z) = sum_j c_j H_j for the Chebyshev-Lobatto nodes
// zs[j] = z_j = cos(j pi / n), j = 0..n (barycentric form); the last node is
// dropped (H_n = 0).
void chebWeights(int n, const double* zs, double z, double* c) {
    double sum = 0.0;
    for (int j = 0; j <= n; ++j) {
        if (std::fabs(z - zs[j]) < 1e-15) {
            for (int i = 0; i < n; ++i) c[i] = i == j ? 1.0 : 0.0;
            return;
        }
    }
    double tmp[kMaxNodes + 1];
    for (int j = 0; j <= n; ++j) {
        const double lam = ((j & 1) ? -1.0 : 1.0) * ((j == 0 || j == n) ? 0.5 : 1.0);
        tmp[j] = lam / (z - zs[j]);
        sum += tmp[j];
    }
    for (int j = 0; j < n; ++j) c[j] = tmp[j] / sum;
}

Scheme buildScheme(int n, int iters, int warm, int vmSteps, double tol, double checkTol, int la, int lb, int pa,
                   int pb, int lca = 0, int lcb = 0) {
    Scheme s;
    s.n = n;
    s.iters = iters;
    s.warm = warm;
    s.vmSteps = vmSteps;
    s.tol = tol;
    s.checkTol = checkTol;
    for (int i = 0; i < n; ++i) s.Y.push_back(0.5 * (1.0 + std::cos(kPi * i / n)));
    for (int i = 0; i < n; ++i) s.Y.push_back(0.5 * (1.0 + std::cos(kPi * (i + 0.5) / n)));
    const int rows = 2 * n;
    double zs[kMaxNodes + 1];  // the nodes z_j = cos(j pi / n)
    for (int j = 0; j <= n; ++j) zs[j] = std::cos(kPi * j / n);
    // The interpolant through the Chebyshev-Lobatto nodes is sum_k a_k T_k(z)
    // with a_k = (2 / n) sum_j'' H_j cos(j k pi / n), halved at k = 0 and
    // k = n ('' halving the terms j = 0 and j = n; H_n = 0).
    for (int i = 0; i < rows; ++i) s.zrow.push_back(2.0 * s.Y[static_cast<size_t>(i)] - 1.0);
    s.kp = (n + 1 + 7) / 8 * 8;
    s.chebT.assign(static_cast<size_t>(n) * s.kp, 0.0);
    for (int j = 0; j < n; ++j)
        for (int k = 0; k <= n; ++k)
            s.chebT[static_cast<size_t>(j) * s.kp + k] =
                (2.0 / n) * (j == 0 ? 0.5 : 1.0) * (k == 0 || k == n ? 0.5 : 1.0) * std::cos(kPi * ((j * k) % (2 * n)) / n);
    s.cinterp.resize(static_cast<size_t>(n) * n);
    for (int c = 0; c < n; ++c) chebWeights(n, zs, 2.0 * s.Y[static_cast<size_t>(n + c)] - 1.0, &s.cinterp[static_cast<size_t>(c) * n]);
    // The Gauss-Legendre rules, each computed once (both maps use them).
    const Rule ra = gaussLegendre(la), rb = lb == la ? ra : gaussLegendre(lb);
    const Rule qa = gaussLegendre(pa), qb = pb == pa ? qa : gaussLegendre(pb);
    for (int map = 0; map < 2; ++map) {
        s.bp[map] = splitPoints(ra, rb, map);
        s.pp[map] = splitPoints(qa, qb, map);
        s.l = static_cast<int>(s.bp[map].sN.size());
        s.p = static_cast<int>(s.pp[map].sN.size());
        s.binterp[map].resize(static_cast<size_t>(n) * s.l * rows);
        s.binterpT[map].resize(static_cast<size_t>(n) * s.l * n);
        s.zp[map].resize(static_cast<size_t>(s.l) * rows);
        s.dz[map].resize(static_cast<size_t>(s.l) * rows);
        for (int i = 0; i < rows; ++i)
            for (int k = 0; k < s.l; ++k) {
                double c[kMaxNodes];
                const double z = 2.0 * s.Y[static_cast<size_t>(i)] * s.bp[map].xi[k] - 1.0;
                chebWeights(n, zs, z, c);
                for (int j = 0; j < n; ++j)
                    s.binterp[map][static_cast<size_t>(j) * rows * s.l + static_cast<size_t>(i) * s.l + k] = c[j];
                s.zp[map][static_cast<size_t>(i) * s.l + k] = z;
                s.dz[map][static_cast<size_t>(i) * s.l + k] = z - s.zrow[static_cast<size_t>(i)];
                if (i < n)
                    for (int j = 0; j < n; ++j)
                        s.binterpT[map][(static_cast<size_t>(i) * s.l + k) * n + j] = static_cast<float>(c[j]);
            }
        s.pinterp[map].resize(static_cast<size_t>(s.p) * n);
        for (int m = 0; m < s.p; ++m) {
            double c[kMaxNodes];
            chebWeights(n, zs, 2.0 * s.pp[map].xi[m] - 1.0, c);
            for (int j = 0; j < n; ++j) s.pinterp[map][static_cast<size_t>(j) * s.p + m] = c[j];
        }
        if (lca <= 0) continue;
        s.cp[map] = splitPoints(gaussLegendre(lca), gaussLegendre(lcb), map);
        const int lc = s.lc = static_cast<int>(s.cp[map].sN.size());
        s.cbinterp[map].assign(static_cast<size_t>(n) * lc * rows, 0.0);
        s.czp[map].assign(static_cast<size_t>(lc) * rows, 0.0);
        s.cdz[map].assign(static_cast<size_t>(lc) * rows, 0.0);
        for (int i = 0; i < rows; ++i)
            for (int k = 0; k < lc; ++k) {
                double c[kMaxNodes];
                const double z = 2.0 * s.Y[static_cast<size_t>(i)] * s.cp[map].xi[k] - 1.0;
                chebWeights(n, zs, z, c);
                for (int j = 0; j < n; ++j)
                    s.cbinterp[map][static_cast<size_t>(j) * rows * lc + static_cast<size_t>(i) * lc + k] = c[j];
                s.czp[map][static_cast<size_t>(i) * lc + k] = z;
                s.cdz[map][static_cast<size_t>(i) * lc + k] = z - s.zrow[static_cast<size_t>(i)];
            }
    }
    return s;
}

}  // namespace

// The settings, coarse to fine. tol bounds the residual of the value-matching
// equation (in ln B) at the nodes and the check points.
// The boundary integral's points per row (la + lb, a multiple of 8 for the
// vector kernels) are the fewest that leave the prices over the reference
// table where they were: 12 + 12 on the fast setting (8 + 8: worst 2.7e-6),
// 16 + 16 on the accurate one (12 + 12 or 8 + 16: 19 rows of 20 from 8.8e-10
// to 1.0e-9 and more; 16 + 8: worst 2.6e-6), 32 + 32 on the finest (24 + 24:
// the accurate setting's 19 rows of 20 from 2.9e-10 to 3.5e-10 of it). The
// premium's points: 64 + 64 on the fast setting (56 + 56 keeps the prices'
// worst row but moves vanna by 6e-4 of itself on a 4.4-year row; 32 + 32:
// worst 2.6e-6), 96 + 96 on the accurate one (its worst rows as with 128 +
// 128, 19 rows of 20 from 8.8e-10 to 9.2e-10 of the reference; 64 + 64:
// 4.2e-8 from the high setting at worst). The coarse rule (Scheme::lc) is 8 +
// 8 on both, taking the check rows and the first 4 (fast) or 6 (accurate) of
// a cold solve's smooth-pasting steps: instructions a row over the
// benchmark's rows 0.968 and 0.893 of those without the rule (the check rows
// alone: 1.01 and 0.98; fast 2 or 3 steps 0.980, 0.970; accurate 4, 5, 7, 8
// steps 0.898, 0.897, 0.913, 0.945), the prices' worst rows and 19-in-20
// figures over the reference table as before or better. As steps beyond the
// setting's own (not counted among them) they let a fast row of a total
// variance of 41 pass the smooth-pasting check 5.6e-8 off where it went to
// the finest setting before.
const Scheme& schemeFor(AmericanSetting st) {
    switch (st) {
        case AmericanSetting::fast: {
            static const Scheme s = [] {
                Scheme f = buildScheme(16, 5, 5, 60, 1e-7, 1e-3, 12, 12, 64, 64, 8, 8);
                f.driftReach = 0.4;
                f.coarseSteps = 4;
                return f;
            }();
            return s;
        }
        case AmericanSetting::accurate: {
            static const Scheme s = [] {
                Scheme a = buildScheme(24, 10, 9, 80, 1e-9, 1e-4, 16, 16, 96, 96, 8, 8);
                a.coarseSteps = 6;
                return a;
            }();
            return s;
        }
        case AmericanSetting::high:
        default: {
            static const Scheme s = [] {
                Scheme h = buildScheme(56, 28, 28, 224, 1e-12, 1e-5, 32, 32, 200, 200);
                h.lastResort = true;
                return h;
            }();
            return s;
        }
    }
}

int settingIndex(const Scheme* sc) {
    for (int k = 0; k < 3; ++k)
        if (sc == &schemeFor(static_cast<AmericanSetting>(k))) return k;
    return -1;
}

// sqrt(tau) at row i of the scheme (a node, or a check point from n on) for
// the expiry T: its xi is (tau / T)^(1/4) on map 0, sqrt(tau / T) on map 1.
double rowSqrtTau(const Scheme& sc, int map, double T, int i) {
    const double y = sc.Y[static_cast<size_t>(i)];
    return std::sqrt(T) * (map == 0 ? y * y : y);
}

// A boundary map over the scheme's own tables for one map (0: nodes in
// tau^(1/4), 1: in sqrt(tau)): its sizes, the points' z and the Chebyshev
// series, the Jacobian's weights. The caller adds the row's own arrays.
simd::BoundaryMap schemeMap(const Scheme& sc, int map) {
    simd::BoundaryMap bm;
    bm.n = sc.n;
    bm.l = sc.l;
    bm.zp = sc.zp[map].data();
    bm.chebT = sc.chebT.data();
    bm.kp = sc.kp;
    bm.zrow = sc.zrow.data();
    bm.dz = sc.dz[map].data();
    bm.binterpT = sc.binterpT[map].data();
    return bm;
}

}  // namespace bq::american
