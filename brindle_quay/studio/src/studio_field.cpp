/*
 * Samples a fitted SSVI surface on a grid of expiry rows and moneyness columns and derives what is
 * drawn from it. surfaceField builds the grid in a fixed order: row positions, expiry times, √θ,
 * volatilities, then labels, ticks and the colour range, each step reading the ones before. Greek
 * values, scale divisors and contour levels are worked out on first request and kept in a mutable
 * map behind const methods. The grid must therefore not change after the first request, and calls
 * from several threads need a lock. The remaining functions are plain numerics without state.
 */
#include "studio_field.h"
#include "studio_numbers.h"

#include <bq_core/number_text.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <tuple>

namespace bq::studio {

namespace {

// "-3", "-2", "-1", "ATM", "+1", "+2" at their places on the moneyness axis.
std::vector<Tick> zTicksOf() {
    std::vector<Tick> ticks;
    for (int z = -3; z <= 2; ++z) {
        QString label = z == 0 ? QStringLiteral("ATM") : z > 0 ? QStringLiteral("+%1").arg(z) : QString::number(z);
        // The columns run from z = −3.5 to 2.5, six units in all, so ATM sits at 3.5 / 6 ≈ 0.583
        // and not in the middle.
        ticks.push_back({(z + 3.5) / 6, label});
    }
    return ticks;
}

}  // namespace

QString fixed(double x, int decimals) { return QString::fromStdString(bq_core::fixedText(x, decimals)); }

QString pct(double x, int digits) { return fixed(100 * x, digits) + QLatin1Char('%'); }

// Picks the unit by length: 7 days gives "7d", 90 gives 90 / 30.4 ≈ 2.96 and so "3m", 365 gives
// "12m" and 730 "2.0y". Anything under 1.5 days, zero included, reads "1d". A NaN fails all three
// comparisons and reaches the year text.
QString daysLabel(double T) {
    const double d = 365 * T;
    if (d < 1.5) return QStringLiteral("1d");
    if (d < 60) return fixed(std::round(d), 0) + QLatin1Char('d');
    if (d < 540) return fixed(std::round(d / 30.4), 0) + QLatin1Char('m');
    return fixed(d / 365, 1) + QLatin1Char('y');
}

// Evaluates the fit itself and does not interpolate the grid, so k may lie between the columns or
// beyond them.
double Field::rowIv(int row, double k) const { return ssvi.iv(k, rowT[static_cast<std::size_t>(row)]); }

double Field::xPos(int column) { return column / double(kCols - 1); }

double Field::zOf(double iv) const {
    const double z = (iv - ivLo) / (ivHi - ivLo);
    // std::clamp needs values that can be ordered, so a NaN is handed back before it and stays
    // visible to the caller.
    if (std::isnan(z)) return z;
    return std::clamp(z, 0.0, 1.0);
}

// Undoes k = z·√θ for this row, then places z between the first and last column. k = 0 lands at
// 0.583 on every row, while the same non-zero k lands further out where θ is small.
double Field::xOfK(int row, double k) const {
    return (k / sqrtTheta[static_cast<std::size_t>(row)] - zs.front()) / (zs.back() - zs.front());
}

int Field::nearestRow(double u) const {
    int best = 0;
    // Row 0 is read without a check, so rowPos must be filled first; surfaceField does that before
    // it places the slices.
    double bestD = std::abs(rowPos[0] - u);
    for (int j = 1; j < static_cast<int>(rowPos.size()); ++j) {
        const double d = std::abs(rowPos[static_cast<std::size_t>(j)] - u);
        if (lessNaNLast(d, bestD)) {
            best = j;
            bestD = d;
        }
    }
    return best;
}

// Finds or creates the cache entry of a Greek. For iv the values stay empty, because the grid
// already holds them in ivs, and the entry serves only its levels. std::map does not move its
// nodes, so returned references stay valid when other Greeks are added.
Field::Derived& Field::derived(Greek greek) const {
    auto it = greekValues_.find(greek);
    if (it != greekValues_.end()) return it->second;
    Derived d;
    if (greek != Greek::iv) {
        d.values.resize(kPoints);
        for (int r = 0; r < kRows; ++r)
            for (int i = 0; i < kCols; ++i) {
                const std::size_t at = static_cast<std::size_t>(r * kCols + i);
                d.values[at] = greekAt(greek, zs[static_cast<std::size_t>(i)] * sqrtTheta[static_cast<std::size_t>(r)],
                                       rowT[static_cast<std::size_t>(r)], ivs[at]);
            }
    }
    return greekValues_.emplace(greek, std::move(d)).first->second;
}

const std::vector<double>& Field::values(Greek greek) const {
    if (greek == Greek::iv) return ivs;
    return derived(greek).values;
}

// Takes the 98 % rank of the absolute values, so that a few extreme points near short expiries
// cannot flatten the rest of the scale. With all 1353 points finite the rank is floor(1325.94) =
// 1325, and the 27 values ranked above it may map beyond ±1.
double Field::scaleDivisor(Greek greek) const {
    if (greek == Greek::iv || greek == Greek::delta) return 1;
    Derived& d = derived(greek);
    if (!d.divisor) {
        std::vector<double> mags;
        mags.reserve(d.values.size());
        for (double v : d.values)
            if (std::isfinite(v)) mags.push_back(std::abs(v));
        if (mags.empty()) {
            d.divisor = 1.0;
        } else {
            std::sort(mags.begin(), mags.end());
            const auto at = static_cast<std::size_t>(std::floor(0.98 * static_cast<double>(mags.size())));
            // The lower limit keeps a grid of zeros from causing a division by zero.
            d.divisor = std::max(mags[std::min(at, mags.size() - 1)], 1e-12);
        }
    }
    return *d.divisor;
}

// The returned functions capture plain numbers, not the Field, so they may outlive it. Unlike zOf
// they do not clamp: values outside the range map outside 0 … 1.
std::function<double(double)> Field::scale(Greek greek) const {
    if (greek == Greek::iv) {
        const double lo = ivLo, hi = ivHi;
        return [lo, hi](double v) { return (v - lo) / (hi - lo); };
    }
    if (greek == Greek::delta) return [](double v) { return v; };
    const double m = scaleDivisor(greek);
    return [m](double v) { return v / m; };
}

// Aims at about eight intervals and rounds the step up to 1, 2, 2.5, 5 or 10 times a power of ten.
// For 0.13 to 0.47 the raw step is 0.0425, the power 0.01 and the step 0.05, which gives the
// levels 0.15, 0.20 … 0.45.
std::vector<double> contourLevels(double lo, double hi) {
    std::vector<double> out;
    const double raw = (hi - lo) / 8;
    // Written as a negation so that a NaN is turned away together with an empty or reversed range.
    if (!(raw > 0) || !std::isfinite(raw)) return out;
    const double mag = std::pow(10.0, std::floor(std::log10(raw)));
    double step = 10 * mag;
    for (double m : {1.0, 2.0, 2.5, 5.0, 10.0})
        if (m * mag >= raw) {
            step = m * mag;
            break;
        }
    // The step is at least an eighth of the range, so this stops after about
    // nine levels; the bound only guards against rounding surprises.
    for (double level = std::ceil(lo / step) * step; level <= hi && out.size() < 64; level += step) out.push_back(level);
    return out;
}

const std::vector<double>& Field::levels(Greek greek) const {
    Derived& d = derived(greek);
    if (!d.levels) {
        double lo = ivLo, hi = ivHi;
        if (greek != Greek::iv) {
            std::vector<double> sorted;
            for (double v : d.values)
                if (std::isfinite(v)) sorted.push_back(v);
            if (sorted.empty()) {
                // Stores an empty list instead of leaving the optional unset, so the grid is not
                // scanned again on the next call.
                d.levels.emplace();
                return *d.levels;
            }
            std::sort(sorted.begin(), sorted.end());
            const auto n = static_cast<double>(sorted.size());
            // The 2 % and 98 % ranks keep outliers from stretching the step until the bulk of the
            // grid has hardly any contours.
            lo = sorted[static_cast<std::size_t>(std::floor(0.02 * n))];
            hi = sorted[std::min(static_cast<std::size_t>(std::floor(0.98 * n)), sorted.size() - 1)];
        }
        d.levels = contourLevels(lo, hi);
    }
    return *d.levels;
}

// Sorts its own copy, with NaNs last. Ranks of 0.137 and 0.463 become 0.12 and 0.48. A flat
// surface at 0.20 would give equal ends, so the top is raised to 0.22. If the NaNs reach down to
// the upper rank, the upper end is NaN too.
std::pair<double, double> colourRange(std::vector<double> ivs) {
    if (ivs.empty()) return {kNaN, kNaN};
    std::stable_sort(ivs.begin(), ivs.end(), lessNaNLast);
    const auto n = static_cast<double>(ivs.size());
    const double lo = ivs[static_cast<std::size_t>(std::floor(0.01 * n))];
    const double hi = ivs[std::min(static_cast<std::size_t>(std::floor(0.985 * n)), ivs.size() - 1)];
    const double ivLo = std::floor(50 * lo) / 50;
    const double top = std::ceil(50 * hi) / 50;
    const double ivHi = std::isnan(top) || std::isnan(ivLo) ? kNaN : std::max(top, ivLo + 0.02);
    return {ivLo, ivHi};
}

Field surfaceField(const Market& market, const Ssvi& ssvi) {
    Field f;
    f.ssvi = ssvi;
    f.zs.resize(kCols);
    for (int i = 0; i < kCols; ++i) f.zs[static_cast<std::size_t>(i)] = i * 6.0 / 40 - 3.5;
    const std::vector<Slice>& slices = market.slices;
    // Without slices every row is not a number (outside what callers pass).
    const double s0 = slices.empty() ? kNaN : std::sqrt(slices.front().T);
    const double span = slices.empty() ? kNaN : std::sqrt(slices.back().T) - s0;
    f.rowPos.resize(kRows);
    for (int j = 0; j < kRows; ++j) f.rowPos[static_cast<std::size_t>(j)] = j / 32.0;
    f.rowSlices.assign(kRows, std::nullopt);
    for (const Slice& s : slices) {
        // Each slice pulls its nearest row onto its exact position, so quoted expiries are sampled
        // without interpolation. Rows start 1/32 apart: a slice at 0.26 moves row 8 from 0.25. If
        // a later slice finds the same row nearest, the earlier one keeps it.
        const double h = (std::sqrt(s.T) - s0) / span;
        const int c = f.nearestRow(h);
        if (!f.rowSlices[static_cast<std::size_t>(c)]) {
            f.rowPos[static_cast<std::size_t>(c)] = h;
            f.rowSlices[static_cast<std::size_t>(c)] = s;
        }
    }
    f.rowT.resize(kRows);
    f.sqrtTheta.resize(kRows);
    for (int j = 0; j < kRows; ++j) {
        const auto uj = static_cast<std::size_t>(j);
        // Positions are linear in √T, which gives short expiries more rows. Between T = 0.04 and T
        // = 1 the middle row has √T = 0.6, so T = 0.36 and not 0.52.
        const double r = f.rowPos[uj] * span + s0;
        f.rowT[uj] = r * r;
        f.sqrtTheta[uj] = std::sqrt(ssvi.theta(f.rowT[uj]));
    }
    f.ivs.resize(kPoints);
    for (int j = 0; j < kRows; ++j)
        for (int i = 0; i < kCols; ++i)
            f.ivs[static_cast<std::size_t>(j * kCols + i)] =
                ssvi.iv(f.zs[static_cast<std::size_t>(i)] * f.sqrtTheta[static_cast<std::size_t>(j)],
                        f.rowT[static_cast<std::size_t>(j)]);
    f.labels.resize(kRows);
    for (int j = 0; j < kRows; ++j) {
        const auto& s = f.rowSlices[static_cast<std::size_t>(j)];
        f.labels[static_cast<std::size_t>(j)] = s && s->label ? *s->label : daysLabel(f.rowT[static_cast<std::size_t>(j)]);
    }
    if (!slices.empty()) {
        const double tFirst = slices.front().T, tLast = slices.back().T;
        for (int days : {1, 7, 30, 90, 180, 365, 730}) {
            const double t = days / 365.0;
            // The 0.1 % tolerance keeps a tick whose day count equals the first or last expiry up
            // to rounding; its position may then fall a hair outside 0 … 1.
            if (t >= 0.999 * tFirst && t <= 1.001 * tLast) f.termTicks.push_back({(std::sqrt(t) - s0) / span, daysLabel(t)});
        }
    }
    f.zTicks = zTicksOf();
    f.rowAxis = QStringLiteral("Expiry");
    std::tie(f.ivLo, f.ivHi) = colourRange(f.ivs);
    return f;
}

// Approximates erfc(|x| / √2) and halves it to get the tail, then mirrors it for positive x. At x
// = 0, t is 1 and the exponent almost cancels, which gives 0.5.
double normCdf(double x) {
    const double z = std::abs(x) / 1.4142135623730951;
    const double t = 1 / (1 + 0.5 * z);
    const double e = std::exp(
        -z * z - 1.26551223 +
        t * (1.00002368 +
             t * (0.37409196 +
                  t * (0.09678418 +
                       t * (-0.18628806 +
                            t * (0.27886807 + t * (-1.13520398 + t * (1.48851587 + t * (-0.82215223 + t * 0.17087277)))))))));
    return x >= 0 ? 1 - t * e / 2 : t * e / 2;
}

double greekAt(Greek greek, double k, double T, double iv) {
    if (greek == Greek::iv) return iv;
    const double rootT = std::sqrt(T);
    const double s = iv * rootT;
    const double d1 = (-k + s * s / 2) / s;
    const double n = std::exp(-d1 * d1 / 2) / 2.5066282746310002;
    switch (greek) {
    // Switching from call to put makes delta jump by −1 just below k = 0.
    case Greek::delta: return k >= 0 ? normCdf(d1) : normCdf(d1) - 1;
    case Greek::gamma: return n / (100 * s) * 100 * 0.01;
    case Greek::vega: return n * 100 * rootT * 0.01;
    case Greek::theta: return n * -100 * iv / (2 * rootT) / 365;
    case Greek::iv: break;
    }
    return iv;
}

CellContour cellContour(double a, double b, double c, double d, double level) {
    CellContour out;
    int found = 0;
    std::array<double, 10> p{};
    auto edge = [&](double v0, double x0, double y0, double v1, double x1, double y1) {
        // A corner exactly on the level counts as not below it. An edge that passes this test has
        // two different end values, so the division below cannot be by zero.
        if ((v0 < level) == (v1 < level)) return;
        const double t = (level - v0) / (v1 - v0);
        if (found < 5) {
            p[static_cast<std::size_t>(2 * found)] = x0 + t * (x1 - x0);
            p[static_cast<std::size_t>(2 * found + 1)] = y0 + t * (y1 - y0);
        }
        ++found;
    };
    edge(a, 0, 0, b, 1, 0);
    edge(b, 1, 0, c, 1, 1);
    edge(c, 1, 1, d, 0, 1);
    edge(d, 0, 1, a, 0, 0);
    if (found == 2) {
        out.count = 4;
        std::copy(p.begin(), p.begin() + 4, out.xy.begin());
    } else if (found == 4) {
        out.count = 8;
        // In a saddle all four edges are crossed and the mean decides the pairing. With a = c = 1,
        // b = d = 0 and level 0.4, the mean 0.5 is on a's side, so the segments cut off b and d.
        // At level 0.6 they cut off a and c.
        const bool meanBelow = (a + b + c + d) / 4 < level;
        if (meanBelow == (a < level)) {
            std::copy(p.begin(), p.begin() + 8, out.xy.begin());
        } else {
            // p0, p3, p1, p2
            const int order[4] = {0, 3, 1, 2};
            for (int i = 0; i < 4; ++i) {
                out.xy[static_cast<std::size_t>(2 * i)] = p[static_cast<std::size_t>(2 * order[i])];
                out.xy[static_cast<std::size_t>(2 * i + 1)] = p[static_cast<std::size_t>(2 * order[i] + 1)];
            }
        }
    }
    return out;
}

}  // namespace bq::studio
