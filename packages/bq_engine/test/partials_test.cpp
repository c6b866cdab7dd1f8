// The engine's partials as named columns, checked through the real engine
// library: every column against the engine's own named Greek where one
// exists and against central differences of the engine's price otherwise.
#include <bq_testing/run_task.h>

#include <bq_engine/ffi/engine_ffi.h>
#include <bq_engine/partials.h>
#include <bq_engine/workers.h>

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>
#include <string>

using namespace bq_engine;
using bq::data::GreekExponents;
using bq::data::Quote;
using bq::testing::run;

namespace {

const QString kLibrary = QStringLiteral(BQ_REAL_ENGINE);

// The engine's European named set by display exponents (spot, vol, rate,
// dividend, time); its time derivatives are already calendar-time decays.
const std::map<GreekExponents, std::string>& namedByExponents() {
    static const std::map<GreekExponents, std::string> m = {
        {{1, 0, 0, 0, 0}, "delta"}, {{2, 0, 0, 0, 0}, "gamma"},     {{0, 1, 0, 0, 0}, "vega"},
        {{0, 0, 0, 0, 1}, "theta"}, {{0, 0, 1, 0, 0}, "rho"},       {{0, 0, 0, 1, 0}, "phi"},
        {{1, 1, 0, 0, 0}, "vanna"}, {{1, 0, 0, 0, 1}, "charm"},     {{0, 2, 0, 0, 0}, "volga"},
        {{0, 1, 0, 0, 1}, "veta"},  {{0, 1, 1, 0, 0}, "vera"},      {{3, 0, 0, 0, 0}, "speed"},
        {{2, 0, 0, 0, 1}, "color"}, {{2, 1, 0, 0, 0}, "zomma"},     {{0, 3, 0, 0, 0}, "ultima"},
        {{1, 2, 0, 0, 0}, "vanna_vol"}, {{0, 0, 2, 0, 0}, "rho2"}, {{0, 0, 0, 2, 0}, "phi2"},
        {{1, 0, 1, 0, 0}, "delta_rho"},
    };
    return m;
}

struct Contract {
    const char* what;
    Quote quote;
    double sigma;
};

Quote contract(double S, double K, double T, double r, double q, bool call, bool american) {
    return Quote{.underlying = "X", .expiry = "", .strike = K, .call = call, .american = american, .price = 1,
                 .spot = S, .T = T, .r = r, .q = q};
}

const std::vector<Contract>& contracts() {
    static const std::vector<Contract> c = {
        {"index call, long, European", contract(398, 400, 1.2, 0.045, 0.018, true, false), 0.21},
        {"at-the-money call, short, European", contract(100, 100, 0.08, 0.04, 0.01, true, false), 0.25},
        {"out-of-the-money put, long, American", contract(100, 85, 2.0, 0.03, 0.02, false, true), 0.32},
        {"in-the-money put, short, American", contract(50, 55, 0.15, 0.05, 0.0, false, true), 0.4},
        {"in-the-money call, short, American", contract(120, 105, 0.3, 0.02, 0.035, true, true), 0.18},
    };
    return c;
}

// The engine's European price at display-order variables (spot, vol, rate,
// dividend, time), many points in one call.
std::vector<double> prices(Engine& e, const Quote& c, const std::vector<std::array<double, 5>>& at) {
    Column S, K, T, r, q, v;
    Flags calls;
    for (const auto& x : at) {
        S.push_back(x[0]);
        v.push_back(x[1]);
        r.push_back(x[2]);
        q.push_back(x[3]);
        T.push_back(x[4]);
        K.push_back(c.strike);
        calls.push_back(c.call ? 1 : 0);
    }
    const NamedColumns named = e.greeksNamed(S, K, T, r, q, v, calls, false);
    return named.front().second;  // "price"
}

// Central-difference weights of orders 0 to 3 on the points -2h..2h.
constexpr std::array<std::array<double, 5>, 4> kStencil = {
    {{0, 0, 1, 0, 0}, {0, -0.5, 0, 0.5, 0}, {0, 1, -2, 1, 0}, {-0.5, 1, 0, -1, 0.5}}};

// d^|e| V / dx^e by a tensor product of central differences (orders 1 to 3
// on the points -2h..2h), at steps h and h/2 combined by Richardson's rule.
double centralDifference(Engine& e, const Quote& c, double sigma, const GreekExponents& ex) {
    const std::array<double, 5> x = {c.spot, sigma, c.r, c.q, c.T};
    // Each variable's own scale: the move of the forward by one standard
    // deviation, in spot and in the rate or yield that carries it (the
    // discount's 1/T where that is smaller).
    const double carry = std::min(1 / c.T, sigma / std::sqrt(c.T));
    const std::array<double, 5> scale = {c.spot * sigma * std::sqrt(c.T), sigma, carry, carry, c.T};
    auto at = [&](double fraction) {
        std::array<double, 5> h;
        for (int i = 0; i < 5; ++i) h[i] = fraction * scale[i];
        std::vector<std::array<double, 5>> points;
        std::vector<double> weights;
        std::array<int, 5> k{};
        auto walk = [&](auto&& self, int var, double weight) -> void {
            if (var == 5) {
                std::array<double, 5> p = x;
                for (int i = 0; i < 5; ++i) p[i] += (k[i] - 2) * h[i];
                points.push_back(p);
                weights.push_back(weight);
                return;
            }
            for (k[var] = 0; k[var] < 5; ++k[var])
                if (kStencil[ex[var]][k[var]] != 0) self(self, var + 1, weight * kStencil[ex[var]][k[var]]);
        };
        walk(walk, 0, 1.0);
        const std::vector<double> v = prices(e, c, points);
        double sum = 0;
        for (std::size_t i = 0; i < v.size(); ++i) sum += weights[i] * v[i];
        for (int i = 0; i < 5; ++i) sum /= std::pow(h[i], ex[i]);
        return sum;
    };
    const double coarse = at(0.04), fine = at(0.02);
    return (4 * fine - coarse) / 3;
}

std::vector<std::array<int, 5>> asArrays(const std::vector<std::vector<int64_t>>& monomials) {
    std::vector<std::array<int, 5>> out;
    for (const auto& m : monomials) {
        EXPECT_EQ(m.size(), 5u);
        std::array<int, 5> a{};
        for (std::size_t i = 0; i < 5 && i < m.size(); ++i) a[i] = static_cast<int>(m[i]);
        out.push_back(a);
    }
    return out;
}

}  // namespace

TEST(PartialColumns, EveryColumnIsTheEnginesOwnGreekOrADifferenceOfItsPrice) {
    std::vector<Quote> quotes;
    std::vector<double> vols;
    for (const Contract& c : contracts()) {
        quotes.push_back(c.quote);
        vols.push_back(c.sigma);
    }
    // The local engine's own path: a worker with its own engine instance.
    const Partials p = run(runPartials(kLibrary, quotes, vols));
    ASSERT_EQ(p.second.size(), quotes.size());
    const std::vector<PartialColumn> columns = partialColumns(asArrays(p.first));
    ASSERT_EQ(columns.size(), 55u);
    std::set<std::string> keys;
    for (const PartialColumn& c : columns) keys.insert(c.key);
    EXPECT_EQ(keys.size(), 55u);

    auto engine = Engine::open(kLibrary);
    int named = 0, differenced = 0;
    for (std::size_t i = 0; i < quotes.size(); ++i) {
        const Quote& q = quotes[i];
        const NamedColumns greeks = engine->greeksNamed({q.spot}, {q.strike}, {q.T}, {q.r}, {q.q}, {vols[i]},
                                                        {q.call ? 1 : 0}, false);
        std::map<std::string, double> byName;
        for (const auto& [name, col] : greeks) byName[name.toStdString()] = col.front();
        for (const PartialColumn& c : columns) {
            SCOPED_TRACE(std::string(contracts()[i].what) + ", column " + c.key + " " + c.name);
            const double value = partialValue(c, p.second[i]);
            ASSERT_TRUE(std::isfinite(value));
            auto it = namedByExponents().find(c.exponents);
            if (it != namedByExponents().end()) {
                const double want = byName.at(it->second);
                EXPECT_NEAR(value, want, 1e-9 * std::max(1.0, std::fabs(want)));
                ++named;
            } else {
                // Central differences differentiate by time to expiry; the
                // column reads an odd time derivative as a decay.
                const double want = c.sign * centralDifference(*engine, q, vols[i], c.exponents);
                EXPECT_NEAR(value, want, 2e-4 * std::fabs(want) + 2e-6 * std::max(1.0, std::fabs(byName.at("vega"))));
                ++differenced;
            }
        }
    }
    EXPECT_EQ(named, 19 * static_cast<int>(quotes.size()));
    EXPECT_EQ(differenced, 36 * static_cast<int>(quotes.size()));
}

TEST(PartialColumns, FirstOrderNamesAndSigns) {
    // A source in the engine's order (spot, vol, rate, dividend, time) and the
    // same partials in the service's order (spot, vol, time, rate, dividend).
    struct Case {
        std::array<int, 5> engine, service;
        const char* key;
        const char* name;
        double sign;
    };
    const Case cases[] = {
        {{1, 0, 0, 0, 0}, {1, 0, 0, 0, 0}, "d_10000", "Delta", 1},
        {{0, 1, 0, 0, 0}, {0, 1, 0, 0, 0}, "d_01000", "Vega", 1},
        {{0, 0, 1, 0, 0}, {0, 0, 0, 1, 0}, "d_00100", "Rho", 1},
        {{0, 0, 0, 1, 0}, {0, 0, 0, 0, 1}, "d_00010", "Epsilon", 1},
        {{0, 0, 0, 0, 1}, {0, 0, 1, 0, 0}, "d_00001", "Theta", -1},
        {{0, 0, 0, 0, 2}, {0, 0, 2, 0, 0}, "d_00002", "Theta decay", 1},
        {{2, 0, 0, 0, 1}, {2, 0, 1, 0, 0}, "d_20001", "Color", -1},
        {{0, 1, 1, 0, 0}, {0, 1, 0, 1, 0}, "d_01100", "Vera", 1},
    };
    std::vector<std::array<int, 5>> engine = {{0, 0, 0, 0, 0}}, service = {{0, 0, 0, 0, 0}};
    for (const Case& c : cases) {
        engine.push_back(c.engine);
        service.push_back(c.service);
    }
    for (const auto& [list, order] : {std::pair{engine, kEngineOrder}, std::pair{service, kServiceOrder}}) {
        const std::vector<PartialColumn> cols = partialColumns(list, order);
        ASSERT_EQ(cols.size(), std::size(cases));
        std::map<std::string, const PartialColumn*> byKey;
        for (const PartialColumn& c : cols) byKey[c.key] = &c;
        for (std::size_t i = 0; i < std::size(cases); ++i) {
            const Case& c = cases[i];
            SCOPED_TRACE(c.key);
            ASSERT_TRUE(byKey.count(c.key));
            const PartialColumn& col = *byKey[c.key];
            EXPECT_EQ(col.name, c.name);
            EXPECT_EQ(col.sign, c.sign);
            EXPECT_EQ(col.monomial, i + 1);
            std::vector<double> values(list.size(), 0.0);
            values[i + 1] = 2.5;
            EXPECT_EQ(partialValue(col, values), c.sign * 2.5);
        }
        // Ordered by total order, the source's order within one.
        for (std::size_t i = 1; i < cols.size(); ++i) EXPECT_LE(cols[i - 1].order, cols[i].order);
        EXPECT_TRUE(std::isnan(partialValue(cols.front(), std::vector<double>{1.0})));
    }
    const std::vector<int64_t> fromService = reordered(std::vector<int64_t>{0, 1, 2, 0, 0}, kServiceOrder, kEngineOrder);
    EXPECT_EQ(fromService, (std::vector<int64_t>{0, 1, 0, 0, 2}));
}
