/*
 * Generates sample market data and a reference variance series. completeSyntheticChain groups
 * quotes by contract terms, fills in a missing call or put and passes each side through
 * withSpread, which takes its width from syntheticHalfSpread. syntheticBars runs its own seeded
 * generator, so equal options give equal bars. Nothing is shared between calls.
 */
#include <bq_data/synthetic.h>

#include <bq_core/datetime.h>
#include <bq_core/number_text.h>

#include <cmath>
#include <map>
#include <unordered_map>

namespace bq::data {

namespace detail {
double roundTo(double value, double step) { return std::round(value / step) * step; }
}  // namespace detail

double syntheticHalfSpread(const Quote& q, double p) {
    // The floor of half a day keeps 1 / sqrt(days) finite at expiry.
    const double days = std::max(q.T * 365, 0.5);
    const double intrinsic = q.call ? std::max(q.spot - q.strike, 0.0) : std::max(q.strike - q.spot, 0.0);
    const double extrinsic = std::max(p - intrinsic, 0.0);
    const double tick = p < 3 ? 0.05 : 0.10;
    // Time value costs more spread near expiry. With p = 10, all of it extrinsic, and 9 days left:
    // 0.05 + 0.006 * 10 * 1.5 + 0.002 = 0.142.
    return std::max(tick, 0.5 * tick + 0.006 * extrinsic * (1 + 1.5 / std::sqrt(days)) + 0.0002 * p);
}

Quote withSpread(const Quote& quote, double p, bool call) {
    Quote out = quote;
    out.call = call;
    out.price = p;
    // The side and price must be set on the copy first, because the half spread reads the side for
    // its intrinsic value.
    const double half = syntheticHalfSpread(out, p);
    const double tick = p < 3 ? 0.05 : 0.10;
    const double bid = std::max(detail::roundTo(p - half, tick), 0.0);
    // At least one tick above the computed bid, so rounding cannot make the two meet. For p = 10
    // and half 0.142 they are 9.9 and 10.1.
    const double ask = std::max(detail::roundTo(p + half, tick), bid + tick);
    // A bid or ask already present is kept, each on its own.
    out.bid = quote.bid ? *quote.bid : bid;
    out.ask = quote.ask ? *quote.ask : ask;
    return out;
}

std::vector<Quote> completeSyntheticChain(const std::vector<Quote>& quotes) {
    // T is cut to six decimals, about 32 seconds of a year, so tiny differences in time do not
    // split a call from its put.
    auto strikeKey = [](const Quote& q) {
        return q.underlying + "|" + q.expiry + "|" + bq_core::fixedText(q.T, 6) + "|" + bq_core::doubleText(q.strike);
    };
    // The pointers refer to elements of the input vector, which outlives the groups.
    struct Group {
        const Quote* rep = nullptr;
        const Quote* call = nullptr;
        const Quote* put = nullptr;
    };
    std::vector<Group> groups;
    std::unordered_map<std::string, std::size_t> index;
    for (const auto& q : quotes) {
        const std::string key = strikeKey(q);
        // The map stores positions and not pointers, since groups may reallocate as it grows.
        // Output thus follows the first appearance of each strike.
        auto [it, fresh] = index.try_emplace(key, groups.size());
        if (fresh) groups.push_back(Group{&q, nullptr, nullptr});
        Group& g = groups[it->second];
        const Quote*& side = q.call ? g.call : g.put;
        if (!side) side = &q;  // the first quote of each side wins
    }
    std::vector<Quote> out;
    out.reserve(groups.size() * 2);
    for (const Group& g : groups) {
        const Quote& rep = *g.rep;
        for (bool call : {true, false}) {
            const Quote* have = call ? g.call : g.put;
            if (have) {
                out.push_back(withSpread(*have, have->price, call));
                continue;
            }
            // Never null here: a group starts from a quote, which fills one side. With one side
            // missing, rep and other are the same quote.
            const Quote* other = call ? g.put : g.call;
            const double S = rep.spot, K = rep.strike;
            // Parity: call minus put equals D. With S = 100, K = 95 and zero rates D is 5, so a
            // put at 2 gives a call at 7.
            const double D = S * std::exp(-rep.q * rep.T) - K * std::exp(-rep.r * rep.T);
            double price = call ? other->price + D : other->price - D;
            const double intrinsic = call ? std::max(S - K, 0.0) : std::max(K - S, 0.0);
            // Keeps the derived price at least a cent above its exercise value, which parity alone
            // does not ensure.
            price = std::max(price, intrinsic + 0.01);
            Quote q{.underlying = rep.underlying,
                    .expiry = rep.expiry,
                    .strike = rep.strike,
                    .call = call,
                    .american = rep.american,
                    .price = price,
                    .spot = rep.spot,
                    .T = rep.T,
                    .r = rep.r,
                    .q = rep.q};
            out.push_back(withSpread(q, price, call));
        }
    }
    return out;
}

Bars syntheticBars(SyntheticBarsOptions o) {
    Bars b;
    const int n = std::max(o.n, 0);
    for (auto* v : {&b.time, &b.open, &b.high, &b.low, &b.close, &b.volume}) v->reserve(n);
    std::uint64_t state = static_cast<std::uint64_t>(o.seed) & 0x7FFFFFFF;
    auto draw = [&] {
        state = (1103515245ull * state + 12345ull) & 0x7FFFFFFFull;
        // Strictly between 0 and 1 even for state 0 or 2^31 - 1, so the logarithm below stays
        // finite.
        return (static_cast<double>(state) + 1) / 2147483649.0;
    };
    const double start = static_cast<double>(bq_core::daysFromCivil(2025, 12, 1)) * 86'400'000.0;
    double prev = o.s0;
    for (int i = 0; i < n; ++i) {
        // Each bar takes five draws in a fixed order: two for the close, then high, low and
        // volume. Reordering them changes every series for a given seed.
        const double u1 = draw(), u2 = draw();
        const double z = std::sqrt(-2 * std::log(u1)) * std::cos(2 * M_PI * u2);
        const double close = std::round(std::exp(0.012 * z + 0.0003) * prev * 100) / 100;
        // Each bar opens at the previous rounded close, the first at s0.
        const double open = prev;
        const double u3 = draw();
        const double high = std::round(std::max(open, close) * (1 + 0.004 * u3) * 100) / 100;
        const double u4 = draw();
        const double low = std::round(std::min(open, close) * (1 - 0.004 * u4) * 100) / 100;
        const double u5 = draw();
        const double volume = std::round((u5 + 0.6) * 1'000'000);
        b.time.push_back(start + i * 86'400'000.0);
        b.open.push_back(open);
        b.high.push_back(high);
        b.low.push_back(low);
        b.close.push_back(close);
        b.volume.push_back(volume);
        prev = close;
    }
    return b;
}

std::vector<double> float64RollingVariance(const std::vector<double>& x) {
    std::vector<double> out(x.size(), std::numeric_limits<double>::quiet_NaN());
    double s = 0, s2 = 0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        s += x[i];
        s2 += x[i] * x[i];
        // From index 20 on, the value leaving the window is subtracted. The sums are never
        // rebuilt, so one NaN input makes all later results NaN.
        if (i >= 20) {
            s -= x[i - 20];
            s2 -= x[i - 20] * x[i - 20];
        }
        if (i >= 19) {
            // Mean of squares minus squared mean, first at index 19, when the window is full.
            const double m = s / 20;
            out[i] = s2 / 20 - m * m;
        }
    }
    return out;
}

}  // namespace bq::data
