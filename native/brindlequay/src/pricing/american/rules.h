// The rule tables of the American settings: per setting (fast, accurate,
// high) the Chebyshev nodes of the exercise boundary, the Gauss-Legendre
// points of the boundary integrals and of the premium on either node map,
// and the interpolation weights that carry the node values of H to every
// point, with the iteration's step counts and tolerances.
//
//   const Scheme& sc = schemeFor(AmericanSetting::fast);
//   simd::BoundaryMap bm = schemeMap(sc, map);   // the scheme's part of a map
//
// Each setting's scheme is built once a process, on its first use (the
// finest only when a row needs it), and is read-only after: any thread may
// read it. Building it the same way every time gives the same bits.
#pragma once

#include "pricing/american.h"
#include "pricing/american/basics.h"
#include "simd/paths.h"

#include <vector>

namespace bq::american {

// ---- Per setting: Chebyshev nodes of the boundary, the points of the boundary
// integrals and of the premium, and the interpolation weights that carry the
// node values of H to every point. Built once, read-only after.
//
// The nodes are Chebyshev-Lobatto points in xi = (tau / T)^(1/4) (map 0, q <= r,
// where ln(B / K)^2 behaves like tau ln(1/tau) near expiry) or xi = sqrt(tau / T)
// (map 1, q > r, where it is smooth in sqrt(tau)).
//
// Integration points over [0, tau], normalised by tau: s = tau sN is the time
// from the node, u = tau uN the time to expiry, du = tau w, and xi = uN^(1/4) or
// uN^(1/2). The split rule integrates s in [0, tau / 2] in sqrt(s) (where the
// integrands go like 1 / sqrt(s)) and u in [0, tau / 2] in xi (where the boundary
// is a polynomial in xi): both pieces are smooth, so Gauss-Legendre converges fast.
struct Points {
    std::vector<double> sN, rsN, irsN, uN, w, xi;  // irsN = 1 / rsN
};

struct Scheme {
    bool lastResort = false;  // the finest setting, tried when the others fail
    int n = 0;      // nodes 0..n-1 in use; node n is tau = 0, where H = 0
    int iters = 0;  // fixed-point steps of a cold solve
    int warm = 0;   // steps from a nearby boundary (bumped rows)
    int vmSteps = 0;  // most steps of the value-matching form
    double tol = 0.0;  // largest residual of the boundary equation accepted at the nodes
    double checkTol = 0.0;  // and at the check points between them
    // A cold solve with (r - q) sqrt(T) / sigma at least this takes the
    // value-matching form first (solveBoundary).
    double driftReach = 0.65;
    int l = 0;      // boundary integral points per node
    int p = 0;      // premium points
    // xi of the rows of the boundary equation: the n nodes, then n check points
    // halfway between them (in the angle of the Chebyshev nodes), where the
    // converged boundary is tested against its equation.
    std::vector<double> Y;
    Points bp[2], pp[2];    // boundary and premium points per map
    std::vector<double> binterp[2];  // [j (2n l) + i l + k]: node j's weight at point k of row i
    // [(i l + k) n + j]: the same for the node rows i < n, transposed and
    // rounded to single precision (the vector kernels' Jacobian).
    std::vector<float> binterpT[2];
    // For the vector kernels (simd::BoundaryMap), which sum the interpolant
    // by its Chebyshev series instead of the weights: z = 2 Y_i xi_k - 1 at
    // point k of row i, and the coefficients of the series from the node
    // values, a_k = sum_j chebT[j kp + k] H_j (kp = n + 1 rounded up to 8).
    std::vector<double> zp[2];
    std::vector<double> chebT;
    int kp = 0;
    // z_i = 2 Y_i - 1 of each row, and z - z_i at every point of each row.
    std::vector<double> zrow, dz[2];
    std::vector<double> pinterp[2];  // [j p + m]: node j's weight at premium point m
    std::vector<double> cinterp;     // [c n + j]: node j's weight at check point c
    // A coarse rule of lc points a row (0: none), laid out as binterp, zp and
    // dz over all 2n rows. The check rows take it: the check's tolerance is
    // far above the error of either rule (the coarse one moves the check's
    // residuals by at most 2 % of it over the reference table on the fast
    // setting, 21 % on the accurate one, whose worst check stays at 0.27 of
    // it). So do the first coarseSteps smooth-pasting steps of a cold solve:
    // far from the fixed point a step on either rule shrinks the change
    // alike (about tenfold), and the steps after them on the setting's rule
    // settle where they did.
    int lc = 0, coarseSteps = 0;
    Points cp[2];
    std::vector<double> cbinterp[2], czp[2], cdz[2];
};


// The scheme of a setting (built on first use).
const Scheme& schemeFor(AmericanSetting st);

// The setting whose scheme sc is (0 fast, 1 accurate, 2 high), -1 for none.
int settingIndex(const Scheme* sc);

// sqrt(tau) at row i of the scheme (a node, or a check point from n on) for
// the expiry T: its xi is (tau / T)^(1/4) on map 0, sqrt(tau / T) on map 1.
double rowSqrtTau(const Scheme& sc, int map, double T, int i);

// A boundary map over the scheme's own tables for one map (0: nodes in
// tau^(1/4), 1: in sqrt(tau)): its sizes, the points' z and the Chebyshev
// series, the Jacobian's weights. The caller adds the row's own arrays.
simd::BoundaryMap schemeMap(const Scheme& sc, int map);

}  // namespace bq::american
