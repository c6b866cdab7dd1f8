/*
 * Values a set of option legs as one position. legBatch flattens legs and spots into rows, the
 * injected pricer answers them, and sumLegs folds the answers into one P/L per spot; plAt joins
 * these steps for the curves and the heat grid. The order inside analyseStructure matters: the
 * expiry curve needs the net premium, the breakevens need that curve, and the probability needs
 * the breakevens. It turns engine failures into text in its result, while plAt and plGrid let them
 * through as exceptions.
 */
#include <bq_desktop/workspace/structure_analysis.h>

#include <bq_core/number_text.h>

#include <bq_desktop/workspace/chain_ladder_model.h>

#include <algorithm>
#include <cmath>
#include <set>

namespace bq::desktop {

namespace {

const bq::data::Quote& quoteOf(const bq::data::Dataset& ds, const Leg& l) {
    if (l.index < 0 || static_cast<std::size_t>(l.index) >= ds.quotes.size())
        throw std::out_of_range("A leg refers to a quote outside the dataset.");
    return ds.quotes[static_cast<std::size_t>(l.index)];
}

// A missing column, a short column and a negative index all give NaN, which the callers replace
// with 0.2.
double ivAt(const bq::data::Dataset& ds, std::int64_t i) {
    const auto it = ds.computed.find("iv");
    if (it == ds.computed.end() || i < 0 || static_cast<std::size_t>(i) >= it->second.size())
        return std::numeric_limits<double>::quiet_NaN();
    return it->second[static_cast<std::size_t>(i)];
}

// The floor comes after the shift: a volatility of 0.15 shifted by -0.2 would be -0.05 and is
// priced at 0.01 instead.
double legSigma(const bq::data::Dataset& ds, const Leg& l, double volShift) {
    const double v = ivAt(ds, l.index);
    return std::max((std::isfinite(v) ? v : 0.2) + volShift, 0.01);
}

double intrinsic(const bq::data::Quote& q, double x) {
    return q.call ? std::max(x - q.strike, 0.0) : std::max(q.strike - x, 0.0);
}

int sgn(double v) { return v > 0 ? 1 : (v < 0 ? -1 : 0); }

// Rows: the legs in order, within each the spots in order.
PricingBatch legBatch(const bq::data::Dataset& ds, const std::vector<Leg>& legs, const std::vector<double>& spots,
                      double h, double volShift) {
    PricingBatch b;
    b.reserve(legs.size() * spots.size());
    for (const Leg& l : legs) {
        const auto& q = quoteOf(ds, l);
        const double sigma = legSigma(ds, l, volShift);
        // A horizon at or past this leg's expiry leaves a millionth of a year instead of zero or
        // negative time.
        const double t = std::max(q.T - h, 1e-6);
        for (double x : spots) {
            b.S.push_back(x);
            b.K.push_back(q.strike);
            b.T.push_back(t);
            b.r.push_back(q.r);
            b.q.push_back(q.q);
            b.sigma.push_back(sigma);
            b.flags.push_back(q.call ? 1 : 0);
            b.american.push_back(q.american);
        }
    }
    return b;
}

// Value i of leg j sits at j * n + i, the row order of legBatch: with 121 spots, spot 3 of the
// second leg is value 124. Two contracts sold at 2.5 add -500. Starting at -net charges the
// premium once for the whole structure, not per leg.
std::vector<double> sumLegs(const std::vector<Leg>& legs, const std::vector<double>& v, std::size_t n, double net) {
    std::vector<double> out(n, -net);
    if (v.size() < legs.size() * n) throw std::runtime_error("The engine returned fewer values than rows.");
    for (std::size_t j = 0; j < legs.size(); ++j)
        for (std::size_t i = 0; i < n; ++i) out[i] += static_cast<double>(legs[j].qty) * v[j * n + i] * 100;
    return out;
}

QString failureText(const std::exception& e) {
    return QStringLiteral("The engine could not price this structure: ") + QString::fromUtf8(e.what());
}

}  // namespace

QString daysLabel(double days) {
    return QStringLiteral("T+") + QString::number(static_cast<long long>(std::round(days))) + QStringLiteral("d");
}

QString plMoney(double v) {
    // The sign follows the rounded figure: -0.3 reads "0", never "-0".
    if (std::abs(v) >= 1000) return QString::fromStdString(bq_core::fixedText(v / 1000, 1)) + QStringLiteral("k");
    return QString::fromStdString(bq_core::fixedText(v, 0));
}

std::vector<double> plAt(const bq::data::Dataset& ds, const std::vector<Leg>& legs, const std::vector<double>& spots,
                         double h, double volShift, double net, const StructurePricer& pricer) {
    const PricingBatch b = legBatch(ds, legs, spots, h, volShift);
    return sumLegs(legs, pricer.values(b), spots.size(), net);
}

std::vector<double> plDays(double Tmin) {
    // With 30 days to expiry the first row is 29.5 days and the fifth 14.75. The floor of 1 keeps
    // the rows apart when expiry is hours away.
    const double a = std::max(Tmin * 365 - 0.5, 1.0);
    std::vector<double> d;
    for (int k = 0; k <= 8; ++k) d.push_back((1 - k / 8.0) * a);
    return d;
}

std::vector<double> heatSpots(const std::vector<double>& spots) {
    std::vector<double> out;
    for (std::size_t i = 0; i < spots.size(); i += 4) out.push_back(spots[i]);
    return out;
}

std::vector<std::vector<double>> plGrid(const bq::data::Dataset& ds, const std::vector<Leg>& legs,
                                        const std::vector<double>& spots31, double net, double Tmin,
                                        double volShift, const StructurePricer& pricer) {
    std::vector<std::vector<double>> rows;
    for (double d : plDays(Tmin)) {
        // Days left become days forward: 30 days to expiry and a row of 29.5 give half a day.
        // Under a day from expiry a row can exceed the time left, and the clamp then prices it as
        // of now.
        const double e = std::max(Tmin * 365 - d, 0.0);
        rows.push_back(plAt(ds, legs, spots31, e / 365, volShift, net, pricer));
    }
    return rows;
}

std::vector<double> breakevensOf(const std::vector<double>& x, const std::vector<double>& v) {
    std::vector<double> out;
    for (std::size_t i = 1; i < v.size() && i < x.size(); ++i) {
        const double a = v[i - 1], b = v[i];
        // Values -50 and 150 at spots 100 and 101 cross at 100.25. Skipping b == 0 counts an exact
        // zero once, on the step that leaves it, where the formula returns that grid point.
        if (sgn(a) != sgn(b) && b != 0) out.push_back(x[i - 1] + (x[i] - x[i - 1]) * (0 - a) / (b - a));
    }
    return out;
}

StructureAnalysis analyseStructure(const bq::data::Dataset& ds, const std::vector<Leg>& legs,
                                   const StructureInputs& in, const StructurePricer& pricer) {
    StructureAnalysis a;
    if (legs.empty()) return a;
    // A refreshed dataset may have fewer quotes than the legs point at.
    for (const Leg& l : legs)
        if (l.index < 0 || static_cast<std::size_t>(l.index) >= ds.quotes.size()) {
            a.error = QStringLiteral("A leg refers to a quote that is no longer in the dataset.");
            return a;
        }
    const auto& q0 = quoteOf(ds, legs.front());
    a.S = q0.spot;
    a.Tmin = q0.T;
    for (const Leg& l : legs) a.Tmin = std::min(a.Tmin, quoteOf(ds, l).T);
    // The horizon stops just short of the front expiry, so 45 days forward on a 30-day structure
    // is valued at about 30.
    a.H = std::min(in.daysForward / 365, a.Tmin - 1e-6);
    for (const Leg& l : legs) {
        const auto& q = quoteOf(ds, l);
        // Buying one at an ask of 5.20 and selling one at a bid of 3.10 costs 2.10 per share, a
        // net of 210.
        const auto& side = l.qty < 1 ? q.bid : q.ask;
        const double fill = side ? *side : q.price;
        a.fills.push_back(fill);
        a.cost += static_cast<double>(l.qty) * fill;
        if (std::find(a.strikes.begin(), a.strikes.end(), q.strike) == a.strikes.end()) a.strikes.push_back(q.strike);
    }
    a.net = 100 * a.cost;
    const double v0 = ivAt(ds, legs.front().index);
    a.iv0 = std::isfinite(v0) ? v0 : 0.2;
    // A volatility of 0.2 with a quarter of a year left gives 0.2 * 3.5 * 0.5 = 0.35, a grid from
    // 0.65 to 1.35 times the spot. The cap of 0.4 keeps the lowest spot well above zero; the
    // floors stop the grid collapsing near expiry.
    a.w = std::clamp(a.iv0 * 3.5 * std::sqrt(std::max(a.Tmin, 2.0 / 365)), 0.03, 0.4);
    // The spot shift moves this marker and not the grid, so the marker can fall outside the grid.
    a.marker = (1 + in.spotShift) * a.S;
    for (int i = 0; i <= 120; ++i) a.spots.push_back((1 - a.w) * a.S + 2 * a.w * a.S * i / 120.0);
    a.nowLabel = in.daysForward == 0 ? QStringLiteral("Today") : daysLabel(in.daysForward);

    // The summed Greeks: the dataset's current values, per 100-share contract.
    for (const char* name : {"delta", "gamma", "vega", "theta"}) {
        double sum = 0;
        const auto it = ds.computed.find(name);
        for (const Leg& l : legs) {
            // A missing column still yields an entry with sum 0, so sums keeps its four names in
            // this order.
            if (it == ds.computed.end() || static_cast<std::size_t>(l.index) >= it->second.size()) continue;
            const auto u = greekUnit(QString::fromLatin1(name), it->second[static_cast<std::size_t>(l.index)]);
            if (u && std::isfinite(*u)) sum += static_cast<double>(l.qty) * 100 * *u;
        }
        a.sums.emplace_back(QString::fromLatin1(name), sum);
    }

    // At the front expiry: the legs that expire there at intrinsic value; a
    // leg of a later expiry keeps its time value, priced by the model with its
    // own remaining time and volatility (a same-expiry structure is all intrinsic).
    const std::size_t n = a.spots.size();
    a.expiry.assign(n, -a.net);
    std::vector<Leg> alive;
    for (const Leg& l : legs) {
        const auto& q = quoteOf(ds, l);
        // The tolerance treats expiries that differ only by rounding as the same front expiry.
        if (q.T - a.Tmin > 1e-9) {
            alive.push_back(l);
            continue;
        }
        for (std::size_t i = 0; i < n; ++i) a.expiry[i] += static_cast<double>(l.qty) * intrinsic(q, a.spots[i]) * 100;
    }
    try {
        if (!alive.empty()) {
            // The premium is passed as 0 because expiry already started at -net; passing it here
            // would charge it twice.
            const auto later = plAt(ds, alive, a.spots, a.Tmin, in.volShift, 0, pricer);
            for (std::size_t i = 0; i < n; ++i) a.expiry[i] += later[i];
        }
        a.now = plAt(ds, legs, a.spots, a.H, in.volShift, a.net, pricer);
    } catch (const std::exception& e) {
        a.error = failureText(e);
        return a;
    }
    a.maxP = *std::max_element(a.expiry.begin(), a.expiry.end());
    a.minP = *std::min_element(a.expiry.begin(), a.expiry.end());
    a.breakevens = breakevensOf(a.spots, a.expiry);

    // The probability of profit from the digital prices at the breakevens.
    double P = a.expiry[0] > 0 ? 1 : 0;
    if (!a.breakevens.empty()) {
        PricingBatch b;
        for (double k : a.breakevens) {
            b.S.push_back(a.S);
            b.K.push_back(k);
            b.T.push_back(a.Tmin);
            b.r.push_back(q0.r);
            b.q.push_back(q0.q);
            b.sigma.push_back(a.iv0);
            b.flags.push_back(1);
            b.american.push_back(false);
        }
        std::vector<double> p;
        try {
            p = pricer.probItm(b);
            if (p.size() < a.breakevens.size()) throw std::runtime_error("The engine returned fewer values than rows.");
        } catch (const std::exception& e) {
            a.error = failureText(e);
            return a;
        }
        // The breakevens cut the spot axis into regions, with p[k] taken as the chance of ending
        // above breakeven k. A profitable region between two of them adds p[k] - p[k + 1], the one
        // above the last adds p[k], and the one below the first adds 1 - p[0]. With p of 0.7 and
        // 0.35 and profit only in between, P is 0.35.
        for (std::size_t k = 0; k < a.breakevens.size(); ++k) {
            if (k == 0) P = a.expiry[0] > 0 ? 1 - p[0] : 0;
            std::size_t g = 0;
            while (g < n && !(a.spots[g] > a.breakevens[k])) ++g;
            // The cap keeps the index valid when no grid point lies above the breakeven.
            g = std::min<std::size_t>(g, 120);
            if (a.expiry[g] > 0) P += p[k] - (k + 1 < p.size() && k + 1 < a.breakevens.size() ? p[k + 1] : 0);
        }
    }
    a.pProfit = std::clamp(P, 0.0, 1.0);

    if (in.datesBetween) {
        try {
            const double left = a.Tmin * 365 - in.daysForward;
            // With 30 days to expiry and 6 forward, 24 are left and the extra curves fall on days
            // 14 and 22.
            if (left > 3)
                for (double f : {1.0 / 3, 2.0 / 3}) {
                    const double d = in.daysForward + left * f;
                    a.between.push_back({daysLabel(d), plAt(ds, legs, a.spots, d / 365, in.volShift, a.net, pricer)});
                }
        } catch (const std::exception& e) {
            a.error = failureText(e);
        }
    }
    return a;
}

}  // namespace bq::desktop
