// American rows from their puts (row.h), and the public row functions
// (americanRow, americanRowSpots, americanRowNear, americanRowKeep).
#include "pricing/american/row.h"

#include "core.h"
#include "pricing/american/rules.h"
#include "pricing/american/solver.h"
#include "pricing/bsm.h"
#include "pricing/normal.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>
#include <cstdio>

namespace bq::american {

void euroGreeks(bool call, double S, double K, double T, double r, double q, double sigma, double& price,
                double& delta, double& gamma, const double* knownPrice) {
    const double sT = sigma * std::sqrt(T);
    const double d1 = (std::log(S / K) + (r - q) * T) / sT + 0.5 * sT;
    const double eq = std::exp(-q * T);
    price = knownPrice ? *knownPrice : bsmPrice(call, S, K, T, r, q, sigma);
    delta = call ? eq * normCdf(d1) : -eq * normCdf(-d1);
    gamma = eq * normPdf(d1) / (S * sT);
}

AmericanResult nanResult() { return {kNaN, kNaN, kNaN, kNaN, kNaN, kNaN, kNaN, kNaN}; }

bool validRow(double S, double K, double T, double r, double q, double sigma) {
    return std::isfinite(S) && std::isfinite(K) && std::isfinite(T) && std::isfinite(r) && std::isfinite(q) &&
           std::isfinite(sigma) && S > 0.0 && K > 0.0 && T > 0.0 && sigma > 0.0;
}

// A put at spot S over a solved boundary (bd null: never exercised early, or
// two boundaries when q < r <= 0, which the caller has turned into NaN).
AmericanResult putOver(const Boundary* bd, const PremiumTable* t, double S, double K, double T, double r, double q,
                       double sigma) {
    AmericanResult res{};
    const bool kept = t && t->kept && t->keptSpot == S;
    euroGreeks(false, S, K, T, r, q, sigma, res.euro, res.euroDelta, res.euroGamma, kept ? &t->keptEuro : nullptr);
    if (!bd) {
        res.price = res.euro;
        res.delta = res.euroDelta;
        res.gamma = res.euroGamma;
        res.premium = 0.0;
        res.boundary = kNaN;
        return res;
    }
    const double bT = boundaryAtT(*bd);
    res.boundary = bT;
    if (S <= bT) {
        res.price = K - S;
        res.delta = -1.0;
        res.gamma = 0.0;
        res.premium = res.price - res.euro;
        return res;
    }
    const Premium o = kept ? t->keptPremium : premiumAt(*bd, *t, S);
    res.premium = o.v;
    res.price = std::max(res.euro + o.v, K - S);
    res.delta = res.euroDelta + o.d;
    res.gamma = res.euroGamma + o.g;
    return res;
}

// A call from the put of the symmetric row: C(S, K, r, q) = P(K, S, q, r).
AmericanResult callFromPut(const AmericanResult& p, double S, double K) {
    AmericanResult c{};
    c.price = p.price;
    c.premium = p.premium;
    c.euro = p.euro;
    c.delta = (p.price - K * p.delta) / S;
    c.gamma = p.gamma * K * K / (S * S);
    c.euroDelta = (p.euro - K * p.euroDelta) / S;
    c.euroGamma = p.euroGamma * K * K / (S * S);
    c.boundary = std::isfinite(p.boundary) ? K * S / p.boundary : kNaN;
    return c;
}

Reduced reduce(bool call, double S, double K, double T, double r, double q, double sigma) {
    Reduced rd;
    if (!validRow(S, K, T, r, q, sigma)) return rd;
    const double pr = call ? q : r, pq = call ? r : q;
    rd.put = {call ? S : K, T, pr, pq, sigma};
    if (pr <= 0.0) {
        rd.ok = !(pq < pr);  // q < r <= 0: two exercise boundaries
        return rd;
    }
    rd.ok = true;
    rd.american = true;
    return rd;
}

// A row at spot s over the reduced put's boundary (solved for spot S).
AmericanResult rowAt(bool call, const Reduced& rd, const Boundary* bd, const PremiumTable* t, double S, double s,
                     double K, double T, double r, double q, double sigma) {
    if (!rd.american) {
        // Never exercised early: the European row itself.
        AmericanResult e{};
        euroGreeks(call, s, K, T, r, q, sigma, e.euro, e.euroDelta, e.euroGamma);
        e.price = e.euro;
        e.delta = e.euroDelta;
        e.gamma = e.euroGamma;
        e.premium = 0.0;
        e.boundary = kNaN;
        return e;
    }
    if (!call) return putOver(bd, t, s, K, T, r, q, sigma);
    // The call at spot s is c P(K / c, S) with c = s / S, by homogeneity.
    const double c = s / S;
    AmericanResult pr = putOver(bd, t, K / c, S, T, q, r, sigma);
    pr.price *= c;
    pr.premium *= c;
    pr.euro *= c;
    pr.gamma /= c;
    pr.euroGamma /= c;
    pr.boundary *= c;
    return callFromPut(pr, s, K);
}

// Why the last row of this thread came back NaN although its inputs were valid.
void unsolved(const Put& p, double residual) {
    char text[320];
    std::snprintf(text, sizeof text,
                  "An American row could not be priced: its exercise boundary (strike %.6g, expiry %.6g years, "
                  "rate %.6g, yield %.6g, volatility %.6g as a put) does not satisfy its equation on any setting "
                  "(residual %.3g); the value is NaN.",
                  p.K, p.T, p.r, p.q, p.sigma, residual);
    setLastError(text);
}

void rejectedRow(bool call, double S, double K, double T, double r, double q, double sigma) {
    char text[400];
    if (!validRow(S, K, T, r, q, sigma)) {
        std::snprintf(text, sizeof text,
                      "An American row could not be priced: its inputs (spot %.6g, strike %.6g, expiry %.6g years, "
                      "rate %.6g, yield %.6g, volatility %.6g) are not all finite with a positive spot, strike, "
                      "expiry and volatility; the value is NaN.",
                      S, K, T, r, q, sigma);
    } else {
        const double pr = call ? q : r, pq = call ? r : q;
        std::snprintf(text, sizeof text,
                      "An American row could not be priced: as a put (strike %.6g, expiry %.6g years, rate %.6g, "
                      "yield %.6g) its rate is not positive and its yield is below it, so it has two exercise "
                      "boundaries, which this method does not cover; the value is NaN.",
                      call ? S : K, T, pr, pq);
    }
    setLastError(text);
}

// The boundary of a reduced put on the setting asked for, checked: solved from
// near when that boundary has the same nodes, else cold; a boundary that fails
// its equation, or that prices the row (spot S of the put) below its exercise
// or European value, is solved again on the next finer setting, up to finest.
// False, with the thread's last error set, when even that setting fails.
bool solveChecked(Boundary& bd, PremiumTable& t, const Put& put, double S, AmericanSetting setting,
                  const Boundary* near, bool settle, int finest) {
    const int map = put.q > put.r ? 1 : 0;
    double worst = 0.0;
    for (int k = static_cast<int>(setting); k <= finest; ++k) {
        const Scheme& sc = schemeFor(static_cast<AmericanSetting>(k));
        const bool warm = near && near->sc == &sc && near->map == map;
        // The finest setting reached because the coarser ones failed takes
        // no Newton steps: such rows (trial volatilities of the implied-
        // volatility search far above the answer, clamps switching near
        // expiry) are where they fail, every time on the benchmark's rows,
        // and its maps are the costliest (56 nodes, 112 points a row).
        const bool newtonSteps = !sc.lastResort || k == static_cast<int>(setting);
        bool ok = solveBoundary(bd, put, sc, warm ? near->H.data() : nullptr, warm ? sc.warm : sc.iters,
                                warm && near->valueMatching, settle, newtonSteps);
        if (!ok && warm) ok = solveBoundary(bd, put, sc, nullptr, sc.iters, false, false, newtonSteps);
        worst = std::max(worst, std::max(bd.residual, bd.checkResidual));
        if (!ok) continue;
        premiumTable(bd, t);
        if (!std::isfinite(S) || !(S > boundaryAtT(bd))) return true;
        // Held at S: the premium is not negative and the value is not below the
        // exercise value (both hold for the true boundary).
        const Premium o = premiumAt(bd, t, S);
        const double euro = bsmPrice(false, S, put.K, put.T, put.r, put.q, put.sigma);
        const double slack = 1e3 * sc.tol * put.K;
        if (o.v >= -slack && euro + o.v >= put.K - S - slack) {
            t.kept = true;
            t.keptSpot = S;
            t.keptEuro = euro;
            t.keptPremium = o;
            return true;
        }
    }
    unsolved(put, worst);
    return false;
}

// One row with an optional warm start (a nearby boundary of the same setting).
AmericanResult solvedRow(bool call, double S, double K, double T, double r, double q, double sigma,
                         AmericanSetting setting, const Boundary* near, Boundary* keep, bool settle, int finest) {
    const Reduced rd = reduce(call, S, K, T, r, q, sigma);
    if (!rd.ok) {
        rejectedRow(call, S, K, T, r, q, sigma);
        return nanResult();
    }
    if (!rd.american) return rowAt(call, rd, nullptr, nullptr, S, S, K, T, r, q, sigma);
    Boundary local;
    Boundary& bd = keep ? *keep : local;
    PremiumTable t;
    // The put's spot: S itself, or for a call the strike (put-call symmetry).
    if (!solveChecked(bd, t, rd.put, call ? K : S, setting, near, settle, finest)) {
        bd.sc = nullptr;
        return nanResult();
    }
    return rowAt(call, rd, &bd, &t, S, S, K, T, r, q, sigma);
}

}  // namespace bq::american

namespace bq {

using namespace american;

AmericanResult americanRow(bool call, double S, double K, double T, double r, double q, double sigma,
                           AmericanSetting setting) {
    return solvedRow(call, S, K, T, r, q, sigma, setting, nullptr, nullptr);
}

void americanRowSpots(bool call, double S, double K, double T, double r, double q, double sigma,
                      AmericanSetting setting, const double* spots, int count, AmericanResult* out) {
    const Reduced rd = reduce(call, S, K, T, r, q, sigma);
    Boundary bd;
    PremiumTable t;
    bool solved = true;
    if (rd.ok && rd.american) solved = solveChecked(bd, t, rd.put, call ? K : S, setting, nullptr);
    for (int j = 0; j < count; ++j) {
        const double s = spots[j];
        if (!solved) {
            out[j] = nanResult();
            continue;
        }
        if (!rd.ok || !validRow(s, K, T, r, q, sigma)) {
            out[j] = americanRow(call, s, K, T, r, q, sigma, setting);
            continue;
        }
        out[j] = rowAt(call, rd, &bd, &t, S, s, K, T, r, q, sigma);
    }
}

AmericanResult americanRowNear(bool call, double S, double K, double T, double r, double q, double sigma,
                               AmericanSetting setting, const AmericanBoundary& near) {
    Boundary nb;
    const Boundary* from = nullptr;
    if (near.valid && near.setting >= 0 && near.setting <= 2) {
        nb.sc = &schemeFor(static_cast<AmericanSetting>(near.setting));
        nb.map = near.map;
        for (int i = 0; i < kMaxNodes; ++i) nb.H[static_cast<size_t>(i)] = near.H[static_cast<size_t>(i)];
        from = &nb;
    }
    return solvedRow(call, S, K, T, r, q, sigma, setting, from, nullptr);
}

AmericanResult americanRowKeep(bool call, double S, double K, double T, double r, double q, double sigma,
                               AmericanSetting setting, AmericanBoundary& keep) {
    Boundary bd;
    const AmericanResult a = solvedRow(call, S, K, T, r, q, sigma, setting, nullptr, &bd);
    keep.valid = bd.sc != nullptr;
    keep.setting = settingIndex(bd.sc);
    keep.map = bd.map;
    for (int i = 0; i < kMaxNodes; ++i) keep.H[static_cast<size_t>(i)] = bd.H[static_cast<size_t>(i)];
    return a;
}

}  // namespace bq
