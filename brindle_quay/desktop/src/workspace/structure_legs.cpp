/*
 * Builds and edits lists of option legs, each leg an index into a dataset's quotes plus a
 * quantity. A quick structure is a short list of picks, which build turns into legs: it lists the
 * calls and, if wanted, the puts of one expiry, reads the spot from the first call and takes the
 * strike nearest to factor times spot. The indices hold only for the dataset they came from.
 */
#include <bq_desktop/workspace/structure_legs.h>

#include <algorithm>
#include <cmath>

namespace bq::desktop {

std::vector<std::int64_t> expiryStrikes(const bq::data::Dataset& ds, const QString& und, const QString& expiry,
                                        bool call) {
    const std::string u = und.toStdString();
    const std::string e = expiry.toStdString();
    std::vector<std::int64_t> out;
    for (std::size_t i = 0; i < ds.quotes.size(); ++i) {
        const auto& q = ds.quotes[i];
        if (q.call == call && q.underlying.view() == u && bq::data::Dataset::expiryKey(q) == e)
            out.push_back(static_cast<std::int64_t>(i));
    }
    std::stable_sort(out.begin(), out.end(), [&](std::int64_t a, std::int64_t b) {
        return ds.quotes[static_cast<std::size_t>(a)].strike < ds.quotes[static_cast<std::size_t>(b)].strike;
    });
    return out;
}

// On an ascending list with strikes 100 and 105, a target of 102.5 is a tie and gives 105.
std::optional<std::int64_t> nearestStrike(const bq::data::Dataset& ds, const std::vector<std::int64_t>& list,
                                          double target) {
    std::optional<std::int64_t> best;
    double bestD = 0;
    for (std::int64_t i : list) {
        const double d = std::abs(ds.quotes[static_cast<std::size_t>(i)].strike - target);
        // A later entry wins ties; a NaN distance (either side) loses to the entry after it.
        if (!best || !(bestD < d)) {
            best = i;
            bestD = d;
        }
    }
    return best;
}

namespace {

struct Pick {
    std::int64_t qty;
    bool call;
    double factor;
};

// Calls are required whatever the picks, because the spot is read from the first one. An empty
// side that is needed gives no legs at all rather than part of a structure.
std::optional<std::vector<Leg>> build(const bq::data::Dataset& ds, const QString& und, const QString& expiry,
                                      std::initializer_list<Pick> picks) {
    const auto calls = expiryStrikes(ds, und, expiry, true);
    if (calls.empty()) return std::nullopt;
    bool needPuts = false;
    for (const Pick& p : picks) needPuts |= !p.call;
    const auto puts = needPuts ? expiryStrikes(ds, und, expiry, false) : std::vector<std::int64_t>{};
    if (needPuts && puts.empty()) return std::nullopt;
    const double S = ds.quotes[static_cast<std::size_t>(calls.front())].spot;
    std::vector<Leg> legs;
    // Neither list used here can be empty, so the dereference is valid. With a spot of 200 and
    // strikes 200, 205 and 210, a factor of 1.03 aims at 206 and takes 205.
    for (const Pick& p : picks) legs.push_back({*nearestStrike(ds, p.call ? calls : puts, p.factor * S), p.qty});
    return legs;
}

}  // namespace

std::optional<std::vector<Leg>> verticalLegs(const bq::data::Dataset& ds, const QString& und, const QString& expiry) {
    return build(ds, und, expiry, {{1, true, 1.0}, {-1, true, 1.03}});
}

std::optional<std::vector<Leg>> condorLegs(const bq::data::Dataset& ds, const QString& und, const QString& expiry) {
    return build(ds, und, expiry, {{1, false, 0.94}, {-1, false, 0.97}, {-1, true, 1.03}, {1, true, 1.06}});
}

std::optional<std::vector<Leg>> flyLegs(const bq::data::Dataset& ds, const QString& und, const QString& expiry) {
    return build(ds, und, expiry, {{1, true, 0.97}, {-2, true, 1.0}, {1, true, 1.03}});
}

std::optional<std::vector<Leg>> quickStructureLegs(const bq::data::Dataset& ds, const QString& und,
                                                   const QString& expiry, const QString& kind) {
    if (kind == QStringLiteral("vertical")) return verticalLegs(ds, und, expiry);
    if (kind == QStringLiteral("fly")) return flyLegs(ds, und, expiry);
    return condorLegs(ds, und, expiry);
}

// Erasing a leg moves the later ones down by one, so a position taken before the call may mean
// another leg afterwards.
void stepLeg(std::vector<Leg>& legs, std::size_t pos, int delta) {
    if (pos >= legs.size()) return;
    legs[pos].qty += delta;
    if (legs[pos].qty == 0) legs.erase(legs.begin() + static_cast<std::ptrdiff_t>(pos));
}

}  // namespace bq::desktop
