/*
 * Prices European options with the closed Black-Scholes formula and builds from it the sample
 * chains, partial-derivative tables, price histories and results files that the firm serves. The
 * sensitivities come from finite differences of that one price function, so they agree with the
 * prices beside them up to the step error. Requests with a body are checked first: on bad input
 * the function fills the error string and returns no value, otherwise it hands columns of equal
 * length to the pricing helpers. No state is kept between calls, and the random walk draws from a
 * seed held by its caller, so the same request gives the same data.
 */
#include "stand_firm_modules.h"
#include "stand_normal.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <set>

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <bq_data/parquet.h>

namespace bq::testing {

namespace {

using Json = FirmJson;
using Vars = std::array<double, 5>;  // spot, volatility, time, rate, dividend


// At or past expiry, or without volatility, the value is the undiscounted payoff, which also keeps
// the division by sd away from zero: a call with S 100 and K 95 gives 5, the put 0.
double bsPrice(const Vars& v, double K, bool call) {
    const double S = v[0], s = v[1], T = v[2], r = v[3], q = v[4];
    if (T <= 0 || s <= 0) return std::max(0.0, call ? S - K : K - S);
    const double sd = s * std::sqrt(T);
    const double d1 = (std::log(S / K) + (r - q + 0.5 * s * s) * T) / sd;
    const double d2 = d1 - sd;
    const double dq = std::exp(-q * T), dr = std::exp(-r * T);
    return call ? S * dq * ncdf(d1) - K * dr * ncdf(d2) : K * dr * ncdf(-d2) - S * dq * ncdf(-d1);
}

// Central-difference weights of a derivative of order n (0 to 3) on the
// points -2h..2h.
const std::array<double, 5>& stencil(int n) {
    // The weights are for a spacing of one; partial() divides by the powers of the real step
    // afterwards. Entry k belongs to the point k - 2, so order 2 reads f(-h) - 2 f(0) + f(h).
    // Order 0 uses the centre alone, and n is an unchecked index, so it must stay within 0 to 3.
    static const std::array<std::array<double, 5>, 4> w = {{{0, 0, 1, 0, 0},
                                                           {0, -0.5, 0, 0.5, 0},
                                                           {0, 1, -2, 1, 0},
                                                           {-0.5, 1, 0, -1, 0.5}}};
    return w[static_cast<std::size_t>(n)];
}

// The partial derivative of the price with the exponents e (spot,
// volatility, time, rate, dividend).
double partial(const Vars& x, double K, bool call, const std::array<int, 5>& e) {
    // The spot step is relative, one percent of spot, and the others are absolute. The time step
    // is at most an eighth of T, so even the outermost point, two steps down, keeps three quarters
    // of the time: T = 0.08 gives a step of 0.01 and a lowest time of 0.06.
    const Vars h = {0.01 * x[0], 0.01, std::min(0.02, x[2] / 8), 0.01, 0.01};
    double sum = 0;
    // Offsets of the point being visited, in steps from -2 to 2 for each variable; the recursion
    // fills one entry per level.
    std::array<int, 5> at{};
    // Walk the tensor product of the five stencils.
    auto walk = [&](auto&& self, int var, double weight) -> void {
        // All five offsets are chosen: price the shifted point and add it with the product of the
        // five weights.
        if (var == 5) {
            Vars p = x;
            for (int i = 0; i < 5; ++i) p[static_cast<std::size_t>(i)] += at[static_cast<std::size_t>(i)] * h[static_cast<std::size_t>(i)];
            sum += weight * bsPrice(p, K, call);
            return;
        }
        const auto& w = stencil(e[static_cast<std::size_t>(var)]);
        for (int k = 0; k < 5; ++k) {
            // Skipping zero weights keeps the walk short. Delta needs 2 prices, gamma 3 and color
            // 3 x 2 = 6, where the full grid has 5^5 = 3125 points.
            if (w[static_cast<std::size_t>(k)] == 0) continue;
            at[static_cast<std::size_t>(var)] = k - 2;
            self(self, var + 1, weight * w[static_cast<std::size_t>(k)]);
        }
        at[static_cast<std::size_t>(var)] = 0;
    };
    walk(walk, 0, 1.0);
    // Each step is raised to the order taken in its variable, so untouched variables divide by 1.
    // For delta at spot 100 the step is 1 and the result is (P(101) - P(99)) / 2.
    for (int i = 0; i < 5; ++i) sum /= std::pow(h[static_cast<std::size_t>(i)], e[static_cast<std::size_t>(i)]);
    return sum;
}

// Lists every set of five exponents with a total of 0 to 3, lowest total first and, within a
// total, the earlier variables' higher powers first: 1 + 5 + 15 + 35 = 56 entries, beginning with
// the price itself, then the spot derivative. This order is the column order of every derivatives
// table, and the limit of 3 matches what stencil() can serve.
std::vector<std::array<int, 5>> monomialList() {
    std::vector<std::array<int, 5>> out;
    for (int order = 0; order <= 3; ++order)
        for (int a = order; a >= 0; --a)
            for (int b = order - a; b >= 0; --b)
                for (int c = order - a - b; c >= 0; --c)
                    for (int d = order - a - b - c; d >= 0; --d) out.push_back({a, b, c, d, order - a - b - c - d});
    return out;
}

// Reads entry i of a list, or the same number for every i when the value is a single number. A
// missing or non-numeric entry becomes NaN instead of throwing.
double at(const Json& v, std::size_t i) {
    if (v.is_array()) return i < v.size() && v[i].is_number() ? v[i].get<double>() : std::nan("");
    return v.is_number() ? v.get<double>() : std::nan("");
}

// Makes one row per contract with one value per monomial. The values are plain derivatives: no
// factorials are divided out, and time derivatives are with respect to time to expiry, without the
// sign flip that named() applies. All seven input keys must be present, because indexing a const
// object with a missing key is undefined; the callers see to that.
Json partialsOf(const Json& in, std::size_t n) {
    const auto mono = monomialList();
    Json derivatives = Json::array();
    for (std::size_t i = 0; i < n; ++i) {
        const Vars x = {at(in["S"], i), at(in["sigma"], i), at(in["T"], i), at(in["r"], i), at(in["q"], i)};
        // Only kind 0 is a call; any other value is priced as a put.
        const bool call = at(in["kind"], i) == 0;
        Json values = Json::array();
        for (const auto& e : mono) values.push_back(partial(x, at(in["K"], i), call, e));
        derivatives.push_back(std::move(values));
    }
    return {{"monomials", firmMonomials()}, {"derivatives", derivatives}};
}

// One step of a linear congruential generator, wrapping modulo 2^64. The state advances in place,
// so the order of the calls decides the sequence.
std::uint64_t mix(std::uint64_t& s) {
    s = s * 6364136223846793005ull + 1442695040888963407ull;
    // The upper 53 bits are kept: the low bits of such a generator have short cycles, and 53 bits
    // fit a double exactly, so uniform() stays in [0, 1).
    return s >> 11;
}
double uniform(std::uint64_t& s) { return static_cast<double>(mix(s)) / static_cast<double>(1ull << 53); }
// Box-Muller transform, using two draws per result. The floor on u1 keeps the logarithm finite and
// limits the result to about 7.4 in size.
double normal(std::uint64_t& s) {
    const double u1 = std::max(1e-12, uniform(s)), u2 = uniform(s);
    return std::sqrt(-2 * std::log(u1)) * std::cos(6.283185307179586 * u2);
}

// Named sensitivities by their exponents (spot, volatility, time, rate,
// dividend); time derivatives as calendar decay (minus d/dT).
double named(const std::string& f, const Vars& x, double K, bool call) {
    struct N {
        const char* name;
        std::array<int, 5> e;
        double sign;
    };
    // Sensitivities are per whole unit: vega per 1.00 of volatility, theta per year. Every
    // exponent total must stay at 3 or less, and each single exponent within the range of
    // stencil().
    static const N table[] = {{"delta", {1, 0, 0, 0, 0}, 1},  {"gamma", {2, 0, 0, 0, 0}, 1}, {"vega", {0, 1, 0, 0, 0}, 1},
                              {"theta", {0, 0, 1, 0, 0}, -1}, {"charm", {1, 0, 1, 0, 0}, -1}, {"vanna", {1, 1, 0, 0, 0}, 1},
                              {"vomma", {0, 2, 0, 0, 0}, 1},  {"speed", {3, 0, 0, 0, 0}, 1}, {"zomma", {2, 1, 0, 0, 0}, 1},
                              {"color", {2, 0, 1, 0, 0}, -1}, {"ultima", {0, 3, 0, 0, 0}, 1}};
    for (const N& n : table)
        if (f == n.name) return n.sign * partial(x, K, call, n.e);
    // A name outside the table gives NaN, not an error, so a caller can pass on field names from a
    // request unchecked.
    return std::nan("");
}

// Finds the volatility by bisection between 0.0001 and 5, relying on the price rising with
// volatility. The vector is taken by value, so overwriting its volatility leaves the caller's copy
// alone.
double impliedVol(double price, Vars x, double K, bool call) {
    double lo = 1e-4, hi = 5;
    x[1] = hi;
    // Written as a negation so that a NaN price is refused together with zero and negative ones. A
    // price above the one at volatility 5 has no root in the bracket.
    if (!(price > 0) || bsPrice(x, K, call) < price) return std::nan("");
    // A hundred halvings shrink the bracket far below the precision of a double, so no tolerance
    // test is needed.
    for (int i = 0; i < 100; ++i) {
        x[1] = 0.5 * (lo + hi);
        (bsPrice(x, K, call) > price ? hi : lo) = x[1];
    }
    return 0.5 * (lo + hi);
}

// Builds 20 rows per underlying: two expiries, five strikes from 98% to 102% of spot, a call and a
// put each. The optional unsolved quote is a 21st row and comes last, which firmResultsParquet()
// depends on.
Json chainRows(const std::string& underlying, double spot, bool withUnsolved) {
    Json rows = Json::array();
    int id = 1;
    const std::pair<const char*, double> expiries[] = {{"2026-12-18", 0.01}, {"2027-01-15", 0.085}};
    for (const auto& [expiry, T] : expiries)
        for (int k = -2; k <= 2; ++k)
            for (bool call : {true, false}) {
                const double K = spot * (1 + 0.01 * k);
                // A skewed smile by strike step: k = -2 gives 0.16 + 0.048 + 0.012 = 0.22 and k =
                // 2 gives 0.196.
                const double sigma = 0.16 + 0.012 * k * k - 0.006 * k;
                const Vars x = {spot, sigma, T, 0.04, 0.012};
                const double model = bsPrice(x, K, call);
                // Only "price" is rounded to cents, so it can differ from "model_price" by half a
                // cent. "iv" is the volatility the row was priced with, not one solved back from
                // the rounded price.
                Json r = {{"id", underlying + "-" + std::to_string(id++)},
                          {"underlying", underlying},
                          {"expiry", expiry},
                          {"K", K},
                          {"S", spot},
                          {"T", T},
                          {"r", 0.04},
                          {"q", 0.012},
                          {"is_call", call ? 1 : 0},
                          {"style", "european"},
                          {"price", std::round(model * 100) / 100},
                          {"iv", sigma},
                          {"model_price", model},
                          {"delta", named("delta", x, K, call)},
                          {"gamma", named("gamma", x, K, call)},
                          {"vega", named("vega", x, K, call)},
                          {"theta", named("theta", x, K, call)},
                          {"rho", partial(x, K, call, {0, 0, 0, 1, 0})}};
                rows.push_back(std::move(r));
            }
    if (withUnsolved) {
        // A quote below intrinsic value: no σ solves it.
        Json r = rows.back();
        // The copied row is the last put, and id already points past it, so this becomes number
        // 21. With spot 6000 the strike is 6300, worth 300 at exercise against a quote of 0.01.
        r["id"] = underlying + "-" + std::to_string(id);
        r["price"] = 0.01;
        r["K"] = spot * 1.05;
        r["iv"] = nullptr;
        // Without a volatility nothing derived from it has a value; the nulls become empty cells
        // in the CSV file and NaN in the Parquet file.
        for (const char* g : {"model_price", "delta", "gamma", "vega", "theta", "rho"}) r[g] = nullptr;
        rows.push_back(std::move(r));
    }
    return rows;
}

// Column order of both results files. Each name must be a key of the rows made by chainRows(),
// since the writers look cells up by it.
const char* const kResultColumns[] = {"id", "underlying", "expiry", "K", "S", "T", "r", "q", "is_call", "style",
                                      "price", "iv", "model_price", "delta", "gamma", "vega", "theta", "rho"};

}  // namespace

Json firmSampleInputs() {
    Json in = {{"S", Json::array()}, {"K", Json::array()}, {"T", Json::array()}, {"r", Json::array()},
               {"q", Json::array()}, {"sigma", Json::array()}, {"kind", Json::array()}};
    // The sample chain the console's texts describe: 186 contracts on five
    // expiries (17, 18, 19, 19 and 20 strikes from 80 up in steps of 2.5, a
    // call and a put each) on a skewed smile.
    const std::pair<double, int> expiries[] = {{0.1, 17}, {0.35, 18}, {0.6, 19}, {0.85, 19}, {1.1, 20}};
    for (const auto& [T, strikes] : expiries)
        for (int k = 0; k < strikes; ++k)
            for (int kind : {0, 1}) {
                // m is the log of strike over the fixed spot of 100, negative for strikes below
                // it.
                const double K = 80.0 + 2.5 * k, m = std::log(K / 100.0);
                in["S"].push_back(100.0);
                in["K"].push_back(K);
                in["T"].push_back(T);
                in["r"].push_back(0.04);
                in["q"].push_back(0.01);
                // Rounded to four decimals. Strike 100 gives exactly 0.2; strike 80 has m =
                // -0.2231, so 0.2 + 0.0223 + 0.0149 rounds to 0.2373.
                in["sigma"].push_back(std::round((0.2 - 0.1 * m + 0.3 * m * m) * 1e4) / 1e4);
                in["kind"].push_back(kind);
            }
    return in;
}

// Entry i of every greeks list belongs to entry i of the inputs. Theta comes from named() and is
// calendar decay, the opposite sign of the time derivative in firmSampleFull().
Json firmSampleChain() {
    const Json in = firmSampleInputs();
    Json g = {{"price", Json::array()}, {"delta", Json::array()}, {"gamma", Json::array()}, {"vega", Json::array()},
              {"theta", Json::array()}};
    for (std::size_t i = 0; i < in["S"].size(); ++i) {
        const Vars x = {at(in["S"], i), at(in["sigma"], i), at(in["T"], i), at(in["r"], i), at(in["q"], i)};
        const bool call = at(in["kind"], i) == 0;
        const double K = at(in["K"], i);
        g["price"].push_back(bsPrice(x, K, call));
        for (const char* n : {"delta", "gamma", "vega", "theta"}) g[n].push_back(named(n, x, K, call));
    }
    return {{"inputs", in}, {"greeks", g}};
}

// Uses the same list as partialsOf(), so entry j here labels value j of each derivatives row.
Json firmMonomials() {
    Json out = Json::array();
    for (const auto& e : monomialList()) out.push_back(Json(std::vector<int>(e.begin(), e.end())));
    return out;
}

Json firmSampleFull() {
    const Json in = firmSampleInputs();
    return partialsOf(in, in["S"].size());
}

// These checks supply what partialsOf() takes for granted: all seven keys present as lists of one
// length. Empty lists pass and give an empty derivatives table. Entries are not checked one by
// one; a non-numeric one turns into NaN. The error string is written only on failure and must not
// be null.
std::optional<Json> firmEuropeanPartials(const Json& body, std::string* error) {
    if (!body.is_object() || !body.contains("S") || !body["S"].is_array()) {
        *error = "\"S\" must be a list.";
        return std::nullopt;
    }
    const std::size_t n = body["S"].size();
    for (const char* name : {"K", "T", "r", "q", "sigma", "kind"})
        if (!body.contains(name) || !body[name].is_array() || body[name].size() != n) {
            *error = std::string("\"") + name + "\" must be a list as long as \"S\".";
            return std::nullopt;
        }
    return partialsOf(body, n);
}

std::optional<Json> firmSyntheticHistory(const Json& body, std::string* error) {
    // Missing values default to 0, which the range check then refuses. The body has to be an
    // object, since value() throws on other types.
    const int days = body.value("days", 0), steps = body.value("steps", 0);
    // The allowed steps split the 6.5-hour session of 23,400,000 ms evenly: 13 makes half-hour
    // bars and 78 five-minute bars.
    if (days < 1 || days > 730 || (steps != 1 && steps != 13 && steps != 78)) {
        *error = "\"days\" must be 1 to 730 and \"steps\" 1, 13 or 78.";
        return std::nullopt;
    }
    const bool call = body.value("call", true), chain = body.value("chain", false);
    // The walk depends on the seed, days and steps alone, so changing the strikes or fields of a
    // request leaves the spot path as it was.
    std::uint64_t seed = static_cast<std::uint64_t>(body.value("seed", 7)) * 2654435761ull + 17;
    std::vector<double> strikes;
    const double s0 = 150;
    // A chain has ten fixed strikes, 125 to 170 in steps of 5; they do not follow the spot as it
    // moves.
    if (chain)
        for (int k = -5; k <= 4; ++k) strikes.push_back(s0 + 5 * k);
    else
        strikes.push_back(body.contains("K") && body["K"].is_number() ? body["K"].get<double>() : 150.0);
    std::vector<std::string> fields;
    if (body.contains("fields") && body["fields"].is_array())
        for (const Json& f : body["fields"])
            if (f.is_string()) fields.push_back(f.get<std::string>());
    Json columns = Json::array({"ts", "strike"});
    if (chain) columns.push_back("contract");
    for (const auto& f : fields) columns.push_back(f);
    Json data = Json::object();
    // The lists are made before any row, so each column exists before the loop appends to it.
    for (const Json& c : columns) data[c.get<std::string>()] = Json::array();
    // The market starts at an arbitrary day; the page moves the times.
    const std::int64_t start = QDateTime(QDate(2024, 1, 2), QTime(14, 30), Qt::UTC).toMSecsSinceEpoch();
    // One expiry serves the whole series, 30 days beyond its end, so the remaining days stay above
    // 30 even on the last bar.
    const double expiryDays = days + 30.0;
    double spot = s0;
    std::size_t n = 0;
    const std::string sym = body.value("sym", std::string("XYZ"));
    for (int d = 0; d < days; ++d)
        for (int st = 0; st < steps; ++st) {
            const double dt = 1.0 / (365.0 * steps);
            // A lognormal step with volatility 0.2; the term -0.5 * 0.04 is minus half of 0.2
            // squared and keeps the expected spot level. A daily step moves about 1%. It runs
            // before the first row, so that row is already off 150.
            spot *= std::exp(-0.5 * 0.04 * dt + 0.2 * std::sqrt(dt) * normal(seed));
            // A single daily bar is stamped at the session's end, 21:00 UTC, while intraday bars
            // carry their start, from 14:30. Days are calendar days, so weekends get rows too.
            const std::int64_t ms = start + d * 86400000ll + (steps == 1 ? 23400000ll : st * (23400000ll / steps));
            const double dte = expiryDays - d - static_cast<double>(st) / steps;
            for (double K : strikes) {
                const double T = std::max(dte, 0.5) / 365.0;
                // The smile is centred on the current spot: at spot 150, strike 125 gets about
                // 0.21 and strike 150 exactly 0.2.
                const double sigma = 0.2 + 0.3 * std::pow(std::log(K / spot), 2);
                const Vars x = {spot, sigma, T, 0.04, 0.0};
                const double mid = bsPrice(x, K, call);
                for (const Json& c : columns) {
                    const std::string name = c.get<std::string>();
                    // Each cell is chosen by its column name. The quote is the model price plus
                    // and minus 0.05, with the bid held at zero, and a name not listed here goes
                    // to named().
                    Json v;
                    if (name == "ts") v = QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString(Qt::ISODateWithMs).toStdString();
                    else if (name == "strike") v = K;
                    else if (name == "contract") v = sym + " " + QString::number(K, 'f', 1).toStdString() + (call ? "C" : "P");
                    else if (name == "spot") v = spot;
                    else if (name == "T") v = T;
                    else if (name == "mid") v = mid;
                    else if (name == "iv") v = sigma;
                    else if (name == "bid") v = std::max(0.0, mid - 0.05);
                    else if (name == "ask") v = mid + 0.05;
                    else if (name == "dte_days") v = dte;
                    else v = named(name, x, K, call);
                    data[name].push_back(v);
                }
                // Counts one row per bar and strike: 2 days of 13 bars on a chain make 260.
                ++n;
            }
        }
    return Json{{"columns", columns}, {"rows", n}, {"data", data}};
}

std::optional<Json> firmComputedHistory(const Json& body, std::string* error) {
    // Anything but an object counts as having no columns, so the caller gets the missing-column
    // message rather than an exception.
    const Json rows = body.is_object() && body.contains("rows") && body["rows"].is_object() ? body["rows"] : Json::object();
    std::size_t n = 0;
    // The longest list sets the row count. Single values are repeated for each row and do not
    // count.
    for (auto it = rows.begin(); it != rows.end(); ++it)
        if (it->is_array()) n = std::max(n, it->size());
    for (const char* need : {"ts", "contract", "S", "K", "T", "price"})
        if (!rows.contains(need)) {
            *error = std::string("Column \"") + need + "\" is missing from \"rows\".";
            return std::nullopt;
        }
    if (!rows.contains("is_call") && !rows.contains("right")) {
        *error = "Column \"is_call\" or \"right\" is missing from \"rows\".";
        return std::nullopt;
    }
    QStringList fields = QString::fromStdString(body.value("fields", std::string("iv,delta,gamma,vega,theta"))).split(QLatin1Char(','));
    // Reads a cell with the same repetition rule: a single value holds for all rows, while an
    // absent column or a list that is too short gives null.
    auto cell = [&](const char* name, std::size_t i) -> Json {
        if (!rows.contains(name)) return Json();
        const Json& v = rows[name];
        if (!v.is_array()) return v;
        return i < v.size() ? v[i] : Json();
    };
    Json columns = Json::array({"ts", "contract", "price"});
    for (const QString& f : fields) columns.push_back(f.trimmed().toStdString());
    Json data = Json::object();
    for (const Json& c : columns) data[c.get<std::string>()] = Json::array();
    for (std::size_t i = 0; i < n; ++i) {
        const Json right = cell("right", i);
        const Json isCall = cell("is_call", i);
        // A text in "right" takes precedence over "is_call"; any text but "C" or "call" means a
        // put. Otherwise 1 or true marks a call.
        const bool call = right.is_string() ? (right.get<std::string>() == "C" || right.get<std::string>() == "call")
                                            : (isCall.is_number() ? isCall.get<double>() == 1 : isCall == Json(true));
        // The volatility starts at 0 as a placeholder until impliedVol() fills it below. The index
        // is 0 because cell() has already picked the row.
        Vars x = {at(cell("S", i), 0), 0, at(cell("T", i), 0), at(cell("r", i), 0), at(cell("q", i), 0)};
        // Rate and dividend are optional columns, so a missing value counts as 0.
        if (std::isnan(x[3])) x[3] = 0;
        if (std::isnan(x[4])) x[4] = 0;
        const double K = at(cell("K", i), 0), price = at(cell("price", i), 0);
        x[1] = impliedVol(price, x, K, call);
        data["ts"].push_back(cell("ts", i));
        data["contract"].push_back(cell("contract", i));
        data["price"].push_back(price);
        for (const QString& f : fields) {
            const std::string name = f.trimmed().toStdString();
            // When no volatility solves the price, the sensitivities are not computed at all.
            const double v = name == "iv" ? x[1] : std::isnan(x[1]) ? std::nan("") : named(name, x, K, call);
            // NaN and infinity are stored as null, which the CSV branch writes as an empty cell.
            data[name].push_back(std::isfinite(v) ? Json(v) : Json());
        }
    }
    if (body.value("format", std::string()) == "csv") {
        std::string csv;
        for (std::size_t c = 0; c < columns.size(); ++c) csv += (c ? "," : "") + columns[c].get<std::string>();
        csv += "\n";
        for (std::size_t i = 0; i < n; ++i) {
            for (std::size_t c = 0; c < columns.size(); ++c) {
                const Json& v = data[columns[c].get<std::string>()][i];
                csv += (c ? "," : "") + (v.is_string() ? v.get<std::string>() : v.is_null() ? std::string() : v.dump());
            }
            csv += "\n";
        }
        return Json{{"csv", csv}};
    }
    // The compute time is made up from the row count, 2.5 ms for 100 rows, so that equal requests
    // give equal answers.
    return Json{{"columns", columns}, {"rows", n}, {"data", data}, {"compute_ms", 1.5 + 0.01 * static_cast<double>(n)}};
}

// Writes a header and 21 rows; the last row has empty cells where its volatility and sensitivities
// would be.
QByteArray firmResultsCsv() {
    const Json rows = chainRows("SPX", 6000, true);
    std::string out;
    for (std::size_t c = 0; c < std::size(kResultColumns); ++c) out += std::string(c ? "," : "") + kResultColumns[c];
    out += "\n";
    for (const Json& r : rows) {
        for (std::size_t c = 0; c < std::size(kResultColumns); ++c) {
            const Json& v = r[kResultColumns[c]];
            out += c ? "," : "";
            if (v.is_string()) out += v.get<std::string>();
            else if (!v.is_null()) out += v.dump();
        }
        out += "\n";
    }
    return QByteArray::fromStdString(out);
}

QByteArray firmResultsParquet() {
    const Json rows = chainRows("NDX", 21000, true);
    std::vector<std::string> cols(std::begin(kResultColumns), std::end(kResultColumns));
    std::vector<std::string> kinds;
    // Column types are read off the first row, which is a solved one and has no nulls. Were the
    // unsolved row first, its null columns would still be typed as double, but only because every
    // non-text value is.
    for (const auto& c : cols) kinds.push_back(rows[0][c].is_string() ? "string" : "double");
    std::vector<std::vector<bq::data::Value>> out;
    for (const Json& r : rows) {
        std::vector<bq::data::Value> line;
        for (const auto& c : cols) {
            const Json& v = r[c];
            if (v.is_string()) line.emplace_back(v.get<std::string>());
            else if (v.is_number()) line.emplace_back(v.get<double>());
            else line.emplace_back(std::nan(""));
        }
        out.push_back(std::move(line));
    }
    const auto bytes = bq::data::writeParquet(cols, kinds, out, {.createdBy = "Brindle Quay seeded firm"});
    // QByteArray copies the bytes, so the result outlives the local buffer.
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
}

}  // namespace bq::testing
