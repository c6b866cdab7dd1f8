#!/usr/bin/env python3
"""Reference prices of American options for the engine's tests.

Development-only: needs QuantLib's Python bindings (Debian: quantlib-python),
used as a black box. Writes test/data/american_reference.csv:

  call,S,K,T,r,q,sigma,price,ref_err,fd

price    QuantLib's QdFp engine on a fine tanh-sinh scheme (48 fixed-point
         iterations, 48 Chebyshev nodes, tanh-sinh to 1e-12);
ref_err  |price - the same engine on a coarser scheme (32, 40, 1e-11)|, a bound
         on the reference's own error;
fd       on the disputed rows (the two schemes differ by more than 1e-9 of the
         strike, or the row lies in the low-volatility long-dated pocket), a
         Crank-Nicolson grid (QuantLib's finite-difference engine) at 2000 and
         4000 steps in time and space, extrapolated in its step; else empty.

The rows: about 1,200 spread over S/K 0.5..2, T 1 day..30 years, sigma 2 %..200 %,
r and q -2 %..12 %, calls and puts; about 800 in the pocket (sigma 4..15 %,
T >= 3 years, r - q >= 3 % for puts, q - r >= 5 % for calls). T is a whole
number of days over 365, as QuantLib's Actual/365 (Fixed) reads a date.
Rows with two exercise boundaries (put with q < r < 0, call with r < q < 0)
are left out. Run: python3 tools/american_reference.py [out.csv]
"""
import math
import multiprocessing
import os
import random
import sys

import QuantLib as ql

TODAY = ql.Date(15, 12, 2026)
DC = ql.Actual365Fixed()
K = 100.0


def price(call, S, Kx, days, r, q, sigma, make):
    ql.Settings.instance().evaluationDate = TODAY
    proc = ql.BlackScholesMertonProcess(
        ql.QuoteHandle(ql.SimpleQuote(S)),
        ql.YieldTermStructureHandle(ql.FlatForward(TODAY, q, DC)),
        ql.YieldTermStructureHandle(ql.FlatForward(TODAY, r, DC)),
        ql.BlackVolTermStructureHandle(ql.BlackConstantVol(TODAY, ql.NullCalendar(), sigma, DC)))
    opt = ql.VanillaOption(ql.PlainVanillaPayoff(ql.Option.Call if call else ql.Option.Put, Kx),
                           ql.AmericanExercise(TODAY, TODAY + days))
    opt.setPricingEngine(make(proc))
    return opt.NPV()


def qd_fine(p):
    return ql.QdFpAmericanEngine(p, ql.QdFpTanhSinhIterationScheme(48, 48, 1e-12), ql.QdFpAmericanEngine.FP_B)


def qd_coarse(p):
    return ql.QdFpAmericanEngine(p, ql.QdFpTanhSinhIterationScheme(32, 40, 1e-11), ql.QdFpAmericanEngine.FP_B)


def fd(n):
    return lambda p: ql.FdBlackScholesVanillaEngine(p, n, n, 0, ql.FdmSchemeDesc.CrankNicolson())


def in_pocket(call, days, r, q, sigma):
    T = days / 365.0
    drift = (q - r) if call else (r - q)
    return 0.04 <= sigma <= 0.15 and T >= 3.0 and drift >= (0.05 if call else 0.03)


def two_boundaries(call, r, q):
    return (q < r < 0.0) if not call else (r < q < 0.0)


def rows():
    rnd = random.Random(20261215)
    out = []
    # The rows quoted when the pocket was found.
    for S, Kx, y, r, q, s in [(100, 100, 3, 0.10, 0.03, 0.08), (100, 100, 7, 0.05, 0.0, 0.06),
                              (100, 105, 10, 0.05, 0.0, 0.08), (100, 90, 5, 0.08, 0.0, 0.06),
                              (100, 100, 10, 0.10, 0.03, 0.04)]:
        out.append((0, S * K / Kx, K, y * 365, r, q, s))
    while len(out) < 1205:
        call = rnd.random() < 0.5
        m = math.exp(rnd.uniform(math.log(0.5), math.log(2.0)))
        days = max(1, round(365 * math.exp(rnd.uniform(math.log(1 / 365), math.log(30.0)))))
        sigma = math.exp(rnd.uniform(math.log(0.02), math.log(2.0)))
        r, q = rnd.uniform(-0.02, 0.12), rnd.uniform(-0.02, 0.12)
        if two_boundaries(call, r, q):
            continue
        out.append((int(call), round(K * m, 4), K, days, round(r, 5), round(q, 5), round(sigma, 5)))
    while len(out) < 2005:
        call = rnd.random() < 0.35
        m = math.exp(rnd.uniform(math.log(0.7), math.log(1.4)))
        days = round(365 * math.exp(rnd.uniform(math.log(3.0), math.log(30.0))))
        sigma = rnd.uniform(0.04, 0.15)
        if call:
            r = rnd.uniform(-0.02, 0.07)
            q = rnd.uniform(r + 0.05, 0.12)
        else:
            q = rnd.uniform(-0.02, 0.09)
            r = rnd.uniform(q + 0.03, 0.12)
        if two_boundaries(call, r, q):
            continue
        out.append((int(call), round(K * m, 4), K, days, round(r, 5), round(q, 5), round(sigma, 5)))
    return out


def solve(row):
    call, S, Kx, days, r, q, sigma = row
    try:
        fine = price(call, S, Kx, days, r, q, sigma, qd_fine)
        coarse = price(call, S, Kx, days, r, q, sigma, qd_coarse)
    except RuntimeError:
        return None
    err = abs(fine - coarse)
    fdv = ""
    if err > 1e-9 * Kx or in_pocket(call, days, r, q, sigma):
        a = price(call, S, Kx, days, r, q, sigma, fd(2000))
        b = price(call, S, Kx, days, r, q, sigma, fd(4000))
        fdv = repr(2.0 * b - a)  # the grid's error is first order in its step near the boundary
    return (call, S, Kx, days, r, q, sigma, fine, err, fdv)


def main():
    path = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "test", "data",
                                                             "american_reference.csv")
    with multiprocessing.Pool(int(os.environ.get("JOBS", "2"))) as pool:
        results = pool.map(solve, rows(), chunksize=8)
    kept = [x for x in results if x is not None]
    worst = 0.0
    with open(path, "w") as f:
        f.write("call,S,K,T,r,q,sigma,price,ref_err,fd\n")
        for call, S, Kx, days, r, q, sigma, p, err, fdv in kept:
            if fdv:
                worst = max(worst, abs(float(fdv) - p) / Kx)
            f.write(f"{call},{S!r},{Kx!r},{days / 365.0!r},{r!r},{q!r},{sigma!r},{p!r},{err:.3e},{fdv}\n")
    print(f"{len(kept)} rows ({len(results) - len(kept)} refused by the engine); "
          f"largest |QdFp - grid| / K on the disputed rows {worst:.2e}", file=sys.stderr)


if __name__ == "__main__":
    main()
