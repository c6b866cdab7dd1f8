#include "stand_vol_modules.h"
#include "stand_normal.h"
#include "stand_console_modules.h"
#include "stand_pricer.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <utility>

#include <QCryptographicHash>
#include <QDateTime>
#include <QElapsedTimer>
#include <QString>

#include <bq_api/sample_request.h>
#include <bq_engine/ffi/engine_ffi.h>
#include <bq_engine/gex.h>

namespace bq::testing {

namespace {

using Json = VolJson;
// Marks a value that is missing or has no solution. Checks are written as !(x > 0) so that NaN
// fails them, and results that may be NaN are mostly turned into null before they are sent.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr const char* kVersion = "2.4.1";


// ---- reading requests ----------------------------------------------------------

double num(const Json& v, double fallback = kNaN) { return v.is_number() ? v.get<double>() : fallback; }
// Member `name` of body at row i: element i of a list, or the scalar itself.
double rowAt(const Json& body, const char* name, std::size_t i, double fallback = kNaN) {
    // So "r": 0.04 serves every row, while "r": [0.04, 0.05] gives the fallback from row 2 on, as
    // does a null or a text inside the list.
    const auto it = body.find(name);
    if (it == body.end() || it->is_null()) return fallback;
    if (it->is_array()) return i < it->size() ? num((*it)[i], fallback) : fallback;
    return num(*it, fallback);
}
// An explicit null counts as absent, so a client may send optional members as null.
bool has(const Json& body, const char* name) { return body.contains(name) && !body[name].is_null(); }
// Rows of a request: the longest of its list members among names (1 when all are scalars).
std::size_t rowsOf(const Json& body, std::initializer_list<const char*> names) {
    // With "S" a scalar and "K" a list of three, this gives 3; with none of the names present it
    // gives 0, which callers treat as a missing input. An empty list counts as 0, not 1.
    std::size_t n = 0;
    bool any = false;
    for (const char* name : names) {
        if (!has(body, name)) continue;
        any = true;
        n = std::max(n, body[name].is_array() ? body[name].size() : std::size_t{1});
    }
    return any ? n : 0;
}
Json numbers(const std::vector<double>& v) {
    Json a = Json::array();
    for (double x : v) a.push_back(std::isfinite(x) ? Json(x) : Json());
    return a;
}
// An error is an ordinary JSON object. The "error" member is what answerVolModules looks for
// before it adds a certificate.
Json failure(const std::string& text) { return {{"error", text}}; }
// Adds the closing members to a finished answer. The time is really measured, so two answers to
// the same request can differ in "compute_ms".
Json withRun(Json body, std::size_t n, const QElapsedTimer& watch) {
    body["n"] = n;
    body["compute_ms"] = static_cast<double>(watch.nsecsElapsed()) / 1e6;
    body["version"] = kVersion;
    return body;
}

// ---- the engine ------------------------------------------------------------------

bq_engine::Engine* engine() {
    // Each thread opens its own engine and keeps it until the thread ends; callers borrow the
    // pointer and must not pass it to another thread or delete it.
    static thread_local std::unique_ptr<bq_engine::Engine> opened;
    static thread_local bool tried = false;
    // Opening is tried once per thread. After a failure each later call returns null at once, and
    // callers turn to their closed forms.
    if (!tried) {
        tried = true;
        try {
            opened = bq_engine::Engine::open(bq_engine::Engine::libraryPath());
        } catch (const std::exception&) {
            opened.reset();
        }
    }
    return opened.get();
}

// Four columns in step: element i of each belongs to input row i.
struct Greeks {
    std::vector<double> delta, gamma, vanna, charm;
};

// Black-Scholes on the spot with a continuous yield.
double bsPrice(bool call, double S, double K, double T, double r, double q, double s) {
    // This is a divisor, so T and s must be positive; the callers check T, and the bisection
    // starts s at 1e-4.
    const double v = s * std::sqrt(T);
    const double d1 = (std::log(S / K) + (r - q) * T + 0.5 * v * v) / v, d2 = d1 - v;
    return call ? S * std::exp(-q * T) * ncdf(d1) - K * std::exp(-r * T) * ncdf(d2)
                : K * std::exp(-r * T) * ncdf(-d2) - S * std::exp(-q * T) * ncdf(-d1);
}

// European delta, gamma, vanna and charm (per year) of each row.
Greeks europeanGreeks(const std::vector<double>& S, const std::vector<double>& K, const std::vector<double>& T,
                      const std::vector<double>& r, const std::vector<double>& q, const std::vector<double>& sigma,
                      const std::vector<int32_t>& calls) {
    // Asks the engine for the whole batch first. An exception, or a delta or gamma column of the
    // wrong length, sends all rows to the closed forms instead, so the two sources do not mix in
    // one result.
    Greeks g;
    if (bq_engine::Engine* e = engine()) {
        try {
            for (const auto& [name, column] : e->greeksNamed(S, K, T, r, q, sigma, calls, false)) {
                if (name == QLatin1String("delta")) g.delta = column;
                if (name == QLatin1String("gamma")) g.gamma = column;
                if (name == QLatin1String("vanna")) g.vanna = column;
                if (name == QLatin1String("charm")) g.charm = column;
            }
            if (g.delta.size() == S.size() && g.gamma.size() == S.size()) return g;
        } catch (const std::exception&) {
        }
        // The engine may have filled some columns before it failed. The loop below appends, so
        // without this reset the rows would be shifted.
        g = {};
    }
    for (std::size_t i = 0; i < S.size(); ++i) {
        const double sq = std::sqrt(T[i]), v = sigma[i];
        const double d1 = (std::log(S[i] / K[i]) + (r[i] - q[i] + 0.5 * v * v) * T[i]) / (v * sq), d2 = d1 - v * sq;
        const double dq = std::exp(-q[i] * T[i]), n1 = npdf(d1);
        const double common = dq * n1 * (2 * (r[i] - q[i]) * T[i] - d2 * v * sq) / (2 * T[i] * v * sq);
        g.delta.push_back(calls[i] ? dq * ncdf(d1) : -dq * ncdf(-d1));
        g.gamma.push_back(dq * n1 / (S[i] * v * sq));
        g.vanna.push_back(-dq * n1 * d2 / v);
        // Minus the derivative of delta by T, so it is the change as time passes, per year. The q
        // terms differ between call and put because their deltas differ by dq.
        g.charm.push_back(calls[i] ? q[i] * dq * ncdf(d1) - common : -q[i] * dq * ncdf(-d1) - common);
    }
    return g;
}

// The σ of a European price on the spot; NaN where none solves.
double europeanSigma(bool call, double S, double K, double T, double r, double q, double price) {
    // Whatever the engine returns first is taken as it is, NaN included. Only an empty answer or
    // an exception leads to the bisection.
    if (bq_engine::Engine* e = engine()) {
        try {
            const auto s = e->ivEuropeanSpot({price}, {S}, {K}, {T}, {r}, {q}, {call ? 1 : 0});
            if (!s.empty()) return s[0];
        } catch (const std::exception&) {
        }
    }
    double lo = 1e-4, hi = 5;
    // The price rises with sigma, so a target outside the two end prices has no solution in the
    // range. A NaN price fails the test too.
    if (!(price > bsPrice(call, S, K, T, r, q, lo) && price < bsPrice(call, S, K, T, r, q, hi))) return kNaN;
    for (int i = 0; i < 100; ++i) {
        const double mid = 0.5 * (lo + hi);
        (bsPrice(call, S, K, T, r, q, mid) < price ? lo : hi) = mid;
    }
    return 0.5 * (lo + hi);
}

// ---- the dividend lattice -----------------------------------------------------------

using Dividends = std::vector<std::pair<double, double>>;  // (years, cash)

// A Cox-Ross-Rubinstein lattice of an American option on the spot less the
// present value of the cash dividends still to come (escrowed); exercise,
// against the whole spot, only at nodes from noExerciseBefore on. Two
// neighbouring step counts averaged: the lattice's odd-even swing cancels.
double latticeOnce(bool call, double S, double K, double T, double r, double q, double s, int steps, const Dividends& divs,
                   double noExerciseBefore) {
    const double dt = T / steps, u = std::exp(s * std::sqrt(dt)), disc = std::exp(-r * dt);
    const double p = (std::exp((r - q) * dt) - 1 / u) / (u - 1 / u);
    // The value at time t of the dividends after t and up to expiry. One due exactly at t counts
    // as paid, so a dividend at time 0 changes nothing. With r = 0.04, a dividend of 1 at 0.25
    // years is worth about 0.990 at time 0.
    auto left = [&](double t) {
        double pv = 0;
        for (const auto& [td, d] : divs)
            if (td > t && td <= T) pv += d * std::exp(-r * (td - t));
        return pv;
    };
    // Only this part of the spot follows the tree, which lets the nodes recombine despite cash
    // dividends. A spot of 100 with that dividend starts the tree at about 99.01.
    const double base = S - left(0);
    const double sign = call ? 1 : -1;
    std::vector<double> v(static_cast<std::size_t>(steps) + 1);
    // No dividend is left at expiry, so the payoff needs nothing added back.
    for (int j = 0; j <= steps; ++j) v[static_cast<std::size_t>(j)] = std::max(0.0, sign * (base * std::pow(u, 2 * j - steps) - K));
    for (int i = steps - 1; i >= 0; --i) {
        // Whoever exercises at time t receives the stock with its coming dividends, so their value
        // is added back to the node below. It is the same for all nodes of a step and is worked
        // out once.
        const double t = i * dt, pv = left(t);
        // The small tolerance keeps a node that falls on the limit exercisable when i * dt is
        // rounded just below it.
        const bool exercisable = t >= noExerciseBefore - 1e-12;
        for (int j = 0; j <= i; ++j) {
            const std::size_t x = static_cast<std::size_t>(j);
            const double held = disc * (p * v[x + 1] + (1 - p) * v[x]);
            // j must rise, since v[x + 1] is still needed from the later step. With the limit at T
            // no earlier node is exercisable and the result is the European value.
            v[x] = exercisable ? std::max(held, sign * (base * std::pow(u, 2 * j - i) + pv - K)) : held;
        }
    }
    return v[0];
}
double lattice(bool call, double S, double K, double T, double r, double q, double s, int steps, const Dividends& divs,
               double noExerciseBefore = 0) {
    // Checked once for both trees: a sigma of 0 would make u equal to 1 and divide by zero in p.
    // NaN inputs are turned away here as well.
    if (!(S > 0 && K > 0 && T > 0 && s > 0)) return kNaN;
    return 0.5 * (latticeOnce(call, S, K, T, r, q, s, steps, divs, noExerciseBefore) +
                  latticeOnce(call, S, K, T, r, q, s, steps + 1, divs, noExerciseBefore));
}

// "divs": [[t, D], ...]; an error text for anything else.
std::optional<std::string> dividendsOf(const Json& body, Dividends& out) {
    // Returns an error text, or nothing on success. An absent or null "divs" is a success with no
    // dividends.
    if (!has(body, "divs")) return std::nullopt;
    const Json& d = body["divs"];
    if (!d.is_array()) return std::string("\"divs\" must be a list of [t, D] pairs.");
    for (const Json& pair : d) {
        if (!pair.is_array() || pair.size() != 2 || !pair[0].is_number() || !pair[1].is_number())
            return std::string("\"divs\" must be a list of [t, D] pairs.");
        const double t = pair[0].get<double>(), D = pair[1].get<double>();
        // The pairs need not be in order of time, because the lattice scans them all at each step;
        // those after expiry are accepted and have no effect there.
        if (!(t >= 0 && D >= 0 && std::isfinite(t) && std::isfinite(D))) return std::string("A dividend needs t >= 0 and D >= 0.");
        out.push_back({t, D});
    }
    return std::nullopt;
}

// Too few steps give a crude price, and the work grows with the square of the steps, so the number
// is held between 20 and 3000: 5 becomes 20 and 10000 becomes 3000. A missing or non-numeric value
// gives the fallback.
int stepsOf(const Json& body, int fallback) {
    const double s = num(body.value("steps", Json()), fallback);
    return std::clamp(std::isfinite(s) ? static_cast<int>(s) : fallback, 20, 3000);
}

// There is no yield field: the exercise routes pass q as 0 to the lattice and describe payouts by
// the cash dividends alone.
struct ExerciseContract {
    double S, K, sigma, r, T;
    bool call;
};
// The rows of an exercise request; an error text when one cannot be priced.
std::optional<std::string> contractsOf(const Json& body, bool needSigma, std::vector<ExerciseContract>& out) {
    // The longest list sets the number of contracts and scalars repeat. A shorter list reads as
    // NaN past its end, which the positivity test below reports as a faulty contract.
    const std::size_t n = rowsOf(body, {"S", "K", "sigma", "price", "T", "is_call"});
    if (n == 0 || !has(body, "S") || !has(body, "K") || !has(body, "T")) return std::string("S, K and T are required.");
    for (std::size_t i = 0; i < n; ++i) {
        const ExerciseContract c{rowAt(body, "S", i), rowAt(body, "K", i), rowAt(body, "sigma", i), rowAt(body, "r", i, 0.0), rowAt(body, "T", i),
                         rowAt(body, "is_call", i, 0) == 1};
        // needSigma is false for the implied volatility route, where sigma is the unknown and may
        // be NaN. One bad row rejects the whole request, and the message counts contracts from 1.
        if (!(c.S > 0 && c.K > 0 && c.T > 0 && std::isfinite(c.r)) || (needSigma && !(c.sigma > 0 && c.sigma < 10)))
            return "Contract " + std::to_string(i + 1) + " needs a positive S, K, T" + (needSigma ? " and sigma." : ".");
        out.push_back(c);
    }
    return std::nullopt;
}

// ---- event chains ----------------------------------------------------------------------

// One expiry's chain: strike -> (call mid, put mid) where both are quoted.
struct Chain {
    // Sorted by strike, so where two strikes tie in the searches below the lower one is taken.
    std::map<double, std::pair<double, double>> pairs;
};
// Nothing is returned only when the C and P maps themselves are missing or malformed. A chain
// without a usable pair comes back empty, which callers report differently.
std::optional<Chain> chainOf(const Json& c) {
    if (!c.is_object() || !c.contains("C") || !c.contains("P") || !c["C"].is_object() || !c["P"].is_object()) return std::nullopt;
    Chain out;
    for (auto it = c["C"].begin(); it != c["C"].end(); ++it) {
        bool ok = false;
        const double K = QString::fromStdString(it.key()).toDouble(&ok);
        // The put is looked up by the text of the strike, not its number, so "100" and "100.0" do
        // not form a pair.
        const auto put = c["P"].find(it.key());
        // One-sided or unreadable strikes are passed over, so a gap in the quotes does not reject
        // the chain.
        if (!ok || !(K > 0) || put == c["P"].end() || !it->is_number() || !put->is_number()) continue;
        out.pairs[K] = {it->get<double>(), put->get<double>()};
    }
    return out;
}

// ok speaks of iv alone. F, K and straddle can hold numbers while it is false, when the prices
// allowed no sigma.
struct AtTheMoney {
    double F = kNaN, K = kNaN, iv = kNaN, straddle = kNaN;
    bool ok = false;
};
// The forward by put-call parity at the strike where the call and put are
// closest, the strike nearest it, its straddle and the σ of its call and put
// (their mean) on the discounted forward.
AtTheMoney atTheMoney(const Chain& chain, double T, double r) {
    AtTheMoney a;
    if (chain.pairs.empty() || !(T > 0)) return a;
    const double D = std::exp(-r * T);
    auto closest = std::min_element(chain.pairs.begin(), chain.pairs.end(), [](const auto& x, const auto& y) {
        return std::fabs(x.second.first - x.second.second) < std::fabs(y.second.first - y.second.second);
    });
    // Parity solved for the forward: F = K + (C - P) / D. With a call at 5, a put at 4, a strike
    // of 100 and a rate of 0, F is 101. The strike with the smallest gap is used since it lies
    // closest to the forward.
    a.F = closest->first + (closest->second.first - closest->second.second) / D;
    // Searched again because parity can move the forward nearer to another strike than the one it
    // was read from.
    auto nearest = std::min_element(chain.pairs.begin(), chain.pairs.end(),
                                    [&](const auto& x, const auto& y) { return std::fabs(x.first - a.F) < std::fabs(y.first - a.F); });
    a.K = nearest->first;
    a.straddle = nearest->second.first + nearest->second.second;
    const double S = a.F * D;  // the spot whose forward at rate r is F
    const double c = europeanSigma(true, S, a.K, T, r, 0, nearest->second.first);
    const double p = europeanSigma(false, S, a.K, T, r, 0, nearest->second.second);
    // The mean when both sides solve, otherwise the one that does. If neither does, p is NaN and
    // passes on as the result.
    a.iv = std::isfinite(c) && std::isfinite(p) ? 0.5 * (c + p) : std::isfinite(c) ? c : p;
    a.ok = std::isfinite(a.iv);
    return a;
}

constexpr double kYearSeconds = 365.0 * 86400;

// ---- the variance strip --------------------------------------------------------------

struct Term {
    // Filled by termOf for one expiry. T in years enters the variance, while minutes places the
    // term on the time axis of the index; a request may set them apart from each other.
    double T = 0, minutes = 0, F = kNaN, sigma2 = kNaN;
    double K0 = kNaN;
    std::vector<double> strip;
};

// Replicates the variance of one expiry from its option quotes: the forward by parity, a strike K0
// beside it, out-of-the-money prices on both sides weighted by strike spacing, and a correction
// for K0 missing the forward. Returns an error text, or nothing once out is filled.
std::optional<std::string> termOf(const Json& t, std::size_t index, Term& out) {
    const std::string which = "Term " + std::to_string(index + 1);
    if (!t.is_object()) return which + " is not an object.";
    const std::size_t n = t.contains("K") && t["K"].is_array() ? t["K"].size() : 0;
    if (n < 3) return which + " needs at least three strikes in \"K\".";
    for (const char* name : {"call_bid", "call_ask", "put_bid", "put_ask"})
        if (!t.contains(name) || !t[name].is_array() || t[name].size() != n)
            return which + ": \"" + name + "\" must be a list as long as \"K\".";
    out.T = num(t.value("T", Json()));
    const double R = num(t.value("R", Json()), 0.0);
    if (!(out.T > 0) || !std::isfinite(R)) return which + " needs a positive T and a finite R.";
    // 525600 is 365 days of 1440 minutes, so a T of 30 / 365 gives 43200 when the request names no
    // minutes.
    out.minutes = num(t.value("minutes", Json()), out.T * 525600);
    if (!(out.minutes > 0)) return which + " needs positive minutes.";
    struct Row {
        double K, cb, ca, pb, pa;
    };
    std::vector<Row> rows;
    for (std::size_t i = 0; i < n; ++i) {
        const Row r{rowAt(t, "K", i), rowAt(t, "call_bid", i), rowAt(t, "call_ask", i), rowAt(t, "put_bid", i), rowAt(t, "put_ask", i)};
        // One test covers all four quotes, because a NaN or an infinity in any of them makes the
        // sum non-finite.
        if (!(r.K > 0) || !std::isfinite(r.cb + r.ca + r.pb + r.pa)) return which + ": quote " + std::to_string(i + 1) + " is not a number.";
        rows.push_back(r);
    }
    // The walks outward from K0 and the strike spacings rely on neighbours in order; the request
    // may list strikes in any order.
    std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.K < b.K; });
    const double growth = std::exp(R * out.T);
    // The forward from the strike whose call and put mids are closest.
    const auto closest = std::min_element(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
        // Compares sums of bid and ask instead of mids; the factor of a half is the same on both
        // sides and changes no ranking.
        return std::fabs((a.cb + a.ca) - (a.pb + a.pa)) < std::fabs((b.cb + b.ca) - (b.pb + b.pa));
    });
    out.F = closest->K + growth * 0.5 * ((closest->cb + closest->ca) - (closest->pb + closest->pa));
    // K0: the first strike at or below the forward.
    std::size_t k0 = 0;
    // The last match wins, so this ends on the highest strike not above the forward. If all
    // strikes lie above it, k0 stays at the lowest row.
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (rows[i].K <= out.F) k0 = i;
    out.K0 = rows[k0].K;
    // Out-of-the-money quotes with a bid, away from K0 until two zero bids in a row.
    std::vector<std::pair<double, double>> chosen;  // strike, price
    // At K0 both options count: a quarter of the four quotes is the mean of the call mid and the
    // put mid.
    chosen.push_back({rows[k0].K, 0.25 * (rows[k0].cb + rows[k0].ca + rows[k0].pb + rows[k0].pa)});
    int zeros = 0;
    // Walks down from the row below K0; testing before the decrement ends the loop at row 0
    // without the unsigned index wrapping round.
    for (std::size_t i = k0; i-- > 0;) {
        // A single zero bid is left out, and a second in a row ends the walk. Put bids of 1.2, 0,
        // 0.3, 0, 0, 0.1 going down keep only 1.2 and 0.3.
        if (rows[i].pb <= 0) {
            if (++zeros == 2) break;
            continue;
        }
        zeros = 0;
        chosen.push_back({rows[i].K, 0.5 * (rows[i].pb + rows[i].pa)});
    }
    // The count starts afresh for the calls, so a zero at the end of the put side does not shorten
    // this walk.
    zeros = 0;
    for (std::size_t i = k0 + 1; i < rows.size(); ++i) {
        if (rows[i].cb <= 0) {
            if (++zeros == 2) break;
            continue;
        }
        zeros = 0;
        chosen.push_back({rows[i].K, 0.5 * (rows[i].cb + rows[i].ca)});
    }
    // Puts were added downwards, so order has to be restored before the spacings are taken.
    std::sort(chosen.begin(), chosen.end());
    if (chosen.size() < 2) return which + " has fewer than two usable quotes.";
    double sum = 0;
    for (std::size_t i = 0; i < chosen.size(); ++i) {
        const double lower = i > 0 ? chosen[i - 1].first : chosen[i].first, upper = i + 1 < chosen.size() ? chosen[i + 1].first : chosen[i].first;
        // An inner strike covers half the distance between its neighbours, an end strike the whole
        // distance to its only one. Strikes 95, 100 and 110 get 5, 7.5 and 10. At least two
        // strikes are needed for this, hence the check above.
        const double dK = i > 0 && i + 1 < chosen.size() ? 0.5 * (upper - lower) : upper - lower;
        sum += dK / (chosen[i].first * chosen[i].first) * growth * chosen[i].second;
        out.strip.push_back(chosen[i].first);
    }
    // The last part takes off what K0 adds by lying away from the forward: with F = 101 and K0 =
    // 100 it is 0.0001 / T.
    out.sigma2 = 2 / out.T * sum - std::pow(out.F / out.K0 - 1, 2) / out.T;
    return std::nullopt;
}

// The index in vol points at mcm minutes from one or two terms (T, σ², minutes).
double indexOf(const std::vector<std::array<double, 3>>& terms, double mcm) {
    constexpr double kYear = 525600;
    // With a single term there is nothing to interpolate and mcm is not used. When minutes equals
    // T * 525600 this is simply 100 times sigma: a σ² of 0.04 gives 20.
    if (terms.size() == 1) return 100 * std::sqrt(terms[0][0] * terms[0][1] * kYear / terms[0][2]);
    const auto& a = terms[0];
    const auto& b = terms[1];
    // Interpolates total variance linearly in minutes; b must be later than a. Terms at 33120 and
    // 53280 with mcm at 43200 give w = 0.5. Outside the two, w leaves 0 to 1 and the line is
    // extended, which can make the root NaN; callers send that as null.
    const double w = (b[2] - mcm) / (b[2] - a[2]);
    return 100 * std::sqrt((a[0] * a[1] * w + b[0] * b[1] * (1 - w)) * kYear / mcm);
}

// ---- Heston and surrogates --------------------------------------------------------------

const char* kWeights = "3f7a9c2e81d4b6f05a1e9d3c7b2f8e4a6d0c5b9a1e7f3d2c8b4a6e0f9d1c3b5a";

}  // namespace

// Answers for the calling thread and, on its first use there, tries to open the library.
bool volModulesUseEngine() { return engine() != nullptr; }

// ---- events --------------------------------------------------------------------------------

Json eventImplied(const Json& body) {
    // Separates the variance an event adds from the ordinary variance. Expiries are priced at the
    // money, split by whether they close before the event, and the first one after it is compared
    // with a base rate of variance per year.
    QElapsedTimer watch;
    watch.start();
    const double spot = num(body.value("spot", Json()));
    const double rate = num(body.value("rate", Json()), 0.0);
    const QDateTime now = QDateTime::fromString(QString::fromStdString(body.value("now", std::string())), Qt::ISODate);
    const QDateTime event = QDateTime::fromString(QString::fromStdString(body.value("event_ts", std::string())), Qt::ISODate);
    if (!(spot > 0)) return failure("\"spot\" must be a positive number.");
    if (!now.isValid() || !event.isValid()) return failure("\"now\" and \"event_ts\" must be ISO times with a UTC offset.");
    // ISO times with an offset are compared as instants, so the two may be given in different
    // zones.
    if (event <= now) return failure("\"event_ts\" must be after \"now\".");
    if (!body.contains("expiries") || !body["expiries"].is_object() || body["expiries"].empty())
        return failure("\"expiries\" must map YYYY-MM-DD to {C: {strike: mid}, P: {strike: mid}}.");
    struct Expiry {
        std::string date;
        QDateTime close;
        double T;
        AtTheMoney atm;
    };
    std::vector<Expiry> list;
    for (auto it = body["expiries"].begin(); it != body["expiries"].end(); ++it) {
        const QDate day = QDate::fromString(QString::fromStdString(it.key()), Qt::ISODate);
        const auto chain = chainOf(*it);
        if (!day.isValid() || !chain) return failure("Expiry \"" + it.key() + "\" needs a YYYY-MM-DD date and C and P maps.");
        // Options stop trading at 21:00 UTC of their expiry date.
        const QDateTime close(day, QTime(21, 0), Qt::UTC);
        const double T = static_cast<double>(now.secsTo(close)) / kYearSeconds;
        // Expiries already closed at "now" are dropped and do not count in "n", while a malformed
        // one rejects the request even if it has passed.
        if (T <= 0) continue;
        list.push_back({it.key(), close, T, atTheMoney(*chain, T, rate)});
    }
    // Sorting by time makes the last match below the latest expiry before the event, and the first
    // in after the earliest one behind it.
    std::sort(list.begin(), list.end(), [](const Expiry& a, const Expiry& b) { return a.T < b.T; });
    // Points into list, which must not grow or be sorted again from here on.
    const Expiry* before = nullptr;
    std::vector<const Expiry*> after;
    for (const Expiry& e : list) {
        if (!e.atm.ok) continue;
        // An expiry that closes at the very moment of the event counts as before it, since its
        // options cannot carry the move.
        if (e.close <= event) before = &e;
        else after.push_back(&e);
    }
    auto side = [](const Expiry& e) {
        return Json{{"expiry", e.date}, {"iv", e.atm.iv}, {"T", e.T}, {"F", e.atm.F}, {"straddle", e.atm.straddle}};
    };
    Json out = Json::object();
    if (after.empty()) {
        // Too little data is not an error: the answer has a null result with a reason, and the
        // usual closing members.
        out["result"] = nullptr;
        out["reason"] = "No expiry with an at-the-money σ after the event.";
        return withRun(out, list.size(), watch);
    }
    const Expiry& a = *after.front();
    // The variance without the event: the last expiry before it, else the
    // slope of total variance between the first two after it.
    double base = kNaN;
    if (before) {
        // All of an earlier expiry's life is free of the event, so its squared volatility is the
        // base variance per year.
        base = before->atm.iv * before->atm.iv;
    } else if (after.size() > 1) {
        const Expiry& b = *after[1];
        // Both totals contain the event once, so it cancels in the difference. With volatilities
        // of 0.30 at T = 0.1 and 0.25 at T = 0.2, the totals are 0.009 and 0.0125 and the base is
        // 0.035 per year.
        base = (b.atm.iv * b.atm.iv * b.T - a.atm.iv * a.atm.iv * a.T) / (b.T - a.T);
    } else {
        out["result"] = nullptr;
        out["reason"] = "Needs an expiry before the event, or two after it.";
        return withRun(out, list.size(), watch);
    }
    // What remains of the total after ordinary variance over the whole T. In that example 0.009 -
    // 0.0035 = 0.0055, a move of about 0.074, or 7.4 %.
    const double eventVar = a.atm.iv * a.atm.iv * a.T - base * a.T;
    Json result = Json::object();
    // A base above the observed variance leaves a negative remainder. The move is then 0, and the
    // status and the raw event_var tell the client why.
    result["implied_move_abs"] = eventVar > 0 ? std::sqrt(eventVar) : 0.0;
    // A second measure as a fraction of the spot; it includes the ordinary movement up to expiry,
    // which the one above leaves out.
    result["straddle_move"] = a.atm.straddle / spot;
    result["event_var"] = eventVar;
    result["base_var"] = base;
    result["status"] = eventVar > 0 ? "ok" : "no_event_premium";
    if (before) result["before"] = side(*before);
    result["after"] = side(a);
    out["result"] = result;
    return withRun(out, list.size(), watch);
}

// Takes any number of chains with one T_cal and rate each, or a scalar for all. A malformed chain
// rejects the request, but one that merely lacks prices keeps its place with nulls, so the result
// lists stay in step with the input.
Json eventAtm(const Json& body) {
    QElapsedTimer watch;
    watch.start();
    if (!(num(body.value("spot", Json())) > 0)) return failure("\"spot\" must be a positive number.");
    if (!body.contains("chains") || !body["chains"].is_array() || body["chains"].empty())
        return failure("\"chains\" must be a list of {C: {strike: mid}, P: {strike: mid}}.");
    Json F = Json::array(), iv = Json::array(), straddle = Json::array(), status = Json::array();
    const Json& chains = body["chains"];
    for (std::size_t i = 0; i < chains.size(); ++i) {
        const double T = rowAt(body, "T_cal", i), r = rowAt(body, "r", i, 0.0);
        if (!(T > 0)) return failure("Chain " + std::to_string(i + 1) + " needs a positive T_cal.");
        const auto chain = chainOf(chains[i]);
        if (!chain) return failure("Chain " + std::to_string(i + 1) + " needs C and P maps.");
        const AtTheMoney a = atTheMoney(*chain, T, r);
        F.push_back(std::isfinite(a.F) ? Json(a.F) : Json());
        iv.push_back(a.ok ? Json(a.iv) : Json());
        straddle.push_back(std::isfinite(a.straddle) ? Json(a.straddle) : Json());
        // Tells an empty chain, "no_pair", from one with quotes for which neither the call nor the
        // put gave a sigma.
        status.push_back(a.ok ? "ok" : chain->pairs.empty() ? "no_pair" : "no_sigma");
    }
    return withRun(Json{{"F", F}, {"iv_atm", iv}, {"straddle", straddle}, {"status", status}}, chains.size(), watch);
}

// ---- early exercise ------------------------------------------------------------------------

Json exerciseDecision(const Json& body) {
    // For each contract compares exercising at once with holding through the horizon h, and
    // searches for the spot at which the two change places. The search dominates the cost, with up
    // to 41 lattice values per contract.
    QElapsedTimer watch;
    watch.start();
    std::vector<ExerciseContract> rows;
    Dividends divs;
    if (auto e = contractsOf(body, true, rows)) return failure(*e);
    if (auto e = dividendsOf(body, divs)) return failure(*e);
    // Defaults to one day. An h beyond expiry is cut to T by held, which leaves the European value
    // as the value of holding.
    const double h = num(body.value("h", Json()), 1.0 / 365);
    if (!(h >= 0)) return failure("\"h\" must be a number of years, at least 0.");
    const int steps = stepsOf(body, 400);
    Json exercise = Json::array(), hold = Json::array(), boundary = Json::array(), value = Json::array(), delta = Json::array(),
         should = Json::array();
    for (const ExerciseContract& c : rows) {
        const double sign = c.call ? 1 : -1;
        // Holding: no exercise before the decision horizon, then the American choice.
        auto held = [&](double S) { return lattice(c.call, S, c.K, c.T, c.r, 0, c.sigma, steps, divs, std::min(h, c.T)); };
        const double now = std::max(0.0, sign * (c.S - c.K)), keep = held(c.S);
        // The spot beyond which exercising now beats holding: above the strike
        // for a call, below it for a put; none inside the searched range.
        double lo = c.call ? c.K : 1e-6 * c.K, hi = c.call ? 4 * c.K : c.K;
        auto exercises = [&](double S) { return sign * (S - c.K) > held(S); };
        Json edge;
        // If exercise does not win even at the far end, no boundary is searched for and edge stays
        // null. A call without dividends at a positive rate is such a case.
        if (exercises(c.call ? hi : lo)) {
            // Assumes one crossing in the range. A call is exercised above the boundary, so a
            // winning mid becomes hi; for a put it becomes lo, which is what comparing with c.call
            // achieves. Forty halvings of 100 leave about 1e-10.
            for (int i = 0; i < 40; ++i) {
                const double mid = 0.5 * (lo + hi);
                (exercises(mid) == c.call ? hi : lo) = mid;
            }
            edge = 0.5 * (lo + hi);
        }
        // A tie means holding, so an out-of-the-money contract, whose exercise is worth 0, is not
        // exercised.
        const bool exerciseNow = now > keep;
        const double bump = 0.005 * c.S;
        exercise.push_back(now);
        hold.push_back(keep);
        boundary.push_back(edge);
        value.push_back(std::max(now, keep));
        // Once exercised the position moves one for one with the spot, so delta is 1 or -1.
        // Otherwise it is a central difference over half a percent: 99.5 and 100.5 for a spot of
        // 100.
        delta.push_back(exerciseNow ? sign : (held(c.S + bump) - held(c.S - bump)) / (2 * bump));
        should.push_back(exerciseNow);
    }
    return withRun(Json{{"exercise", exercise}, {"hold", hold}, {"boundary", boundary}, {"value", value}, {"delta", delta},
                        {"should", should}},
                   rows.size(), watch);
}

// The plain American value: exercise is allowed from time 0, unlike in exerciseDecision, where the
// first stretch is barred. Each row costs three lattice calls, one for the value and two for
// delta.
Json exerciseValue(const Json& body) {
    QElapsedTimer watch;
    watch.start();
    std::vector<ExerciseContract> rows;
    Dividends divs;
    if (auto e = contractsOf(body, true, rows)) return failure(*e);
    if (auto e = dividendsOf(body, divs)) return failure(*e);
    const int steps = stepsOf(body, 400);
    Json value = Json::array(), delta = Json::array();
    for (const ExerciseContract& c : rows) {
        const double bump = 0.005 * c.S;
        value.push_back(lattice(c.call, c.S, c.K, c.T, c.r, 0, c.sigma, steps, divs));
        delta.push_back((lattice(c.call, c.S + bump, c.K, c.T, c.r, 0, c.sigma, steps, divs) -
                         lattice(c.call, c.S - bump, c.K, c.T, c.r, 0, c.sigma, steps, divs)) /
                        (2 * bump));
    }
    return withRun(Json{{"value", value}, {"delta", delta}}, rows.size(), watch);
}

Json exerciseIv(const Json& body) {
    QElapsedTimer watch;
    watch.start();
    std::vector<ExerciseContract> rows;
    Dividends divs;
    // Checked here because contractsOf uses "price" only to count rows and does not insist on it.
    if (!has(body, "price")) return failure("\"price\" is required.");
    if (auto e = contractsOf(body, false, rows)) return failure(*e);
    if (auto e = dividendsOf(body, divs)) return failure(*e);
    const int steps = stepsOf(body, 300);
    Json sigma = Json::array();
    // Goes by index since the target price is not part of ExerciseContract and is read from the
    // body for the same row.
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const ExerciseContract& c = rows[i];
        const double target = rowAt(body, "price", i);
        auto price = [&](double s) { return lattice(c.call, c.S, c.K, c.T, c.r, 0, s, steps, divs); };
        double lo = 1e-3, hi = 5;
        // A target at or below the price at a sigma of 0.001, such as bare exercise value, fits no
        // single sigma and gets null. The row stays in the list, so positions still match the
        // request.
        if (!(std::isfinite(target) && target > price(lo) && target < price(hi))) {
            sigma.push_back(nullptr);
            continue;
        }
        // Fifty halvings of the range of about 5 leave some 4e-15, far finer than the lattice
        // itself.
        for (int k = 0; k < 50; ++k) {
            const double mid = 0.5 * (lo + hi);
            (price(mid) < target ? lo : hi) = mid;
        }
        sigma.push_back(0.5 * (lo + hi));
    }
    return withRun(Json{{"sigma", sigma}}, rows.size(), watch);
}

// ---- the vol index -----------------------------------------------------------------------

Json ivixStrip(const Json& body) {
    // Turns each expiry into a variance through termOf, then reads the index at the constant
    // maturity from one or two of them. All the terms are reported in the order sent, whichever
    // are picked for the index.
    QElapsedTimer watch;
    watch.start();
    if (!body.contains("terms") || !body["terms"].is_array() || body["terms"].empty())
        return failure("\"terms\" must be a list of one or more expiries.");
    std::vector<Term> terms;
    for (std::size_t i = 0; i < body["terms"].size(); ++i) {
        Term t;
        if (auto e = termOf(body["terms"][i], i, t)) return failure(*e);
        terms.push_back(std::move(t));
    }
    // 43200 minutes are 30 days.
    const double mcm = num(body.value("M_cm", Json()), 43200);
    if (!(mcm > 0)) return failure("\"M_cm\" must be a positive number of minutes.");
    const bool withStrip = body.value("strip", false);
    Json list = Json::array();
    for (const Term& t : terms) {
        Json j = {{"T", t.T}, {"minutes", t.minutes}, {"F", t.F}, {"K0", t.K0}, {"sigma2", t.sigma2}, {"n_strikes", t.strip.size()}};
        if (withStrip) j["strip"] = numbers(t.strip);
        list.push_back(j);
    }
    // The two terms around the constant maturity (the nearest two when it lies outside).
    std::vector<const Term*> order;
    // Sorts pointers, so the terms themselves stay as they are; they must not be moved while order
    // is in use.
    for (const Term& t : terms) order.push_back(&t);
    std::sort(order.begin(), order.end(), [](const Term* a, const Term* b) { return a->minutes < b->minutes; });
    std::vector<std::array<double, 3>> pick;
    if (order.size() == 1) {
        pick.push_back({order[0]->T, order[0]->sigma2, order[0]->minutes});
    } else {
        // Stops at the last pair or when the pair's second term reaches mcm. Minutes of 10000,
        // 40000 and 50000 with mcm at 43200 pick the last two; with mcm at 5000 the first two are
        // kept.
        std::size_t i = 0;
        while (i + 2 < order.size() && order[i + 1]->minutes < mcm) ++i;
        pick.push_back({order[i]->T, order[i]->sigma2, order[i]->minutes});
        pick.push_back({order[i + 1]->T, order[i + 1]->sigma2, order[i + 1]->minutes});
    }
    const double qvi = indexOf(pick, mcm);
    return withRun(Json{{"terms", list}, {"qvi", std::isfinite(qvi) ? Json(qvi) : Json()}}, terms.size(), watch);
}

// The same index from variances the client already has, as ivixStrip reports them, without any
// quotes.
Json ivixConstantMaturity(const Json& body) {
    QElapsedTimer watch;
    watch.start();
    const double T1 = num(body.value("T1", Json())), s1 = num(body.value("sigma2_1", Json())), M1 = num(body.value("M1", Json()));
    if (!(T1 > 0 && s1 >= 0 && M1 > 0)) return failure("T1, sigma2_1 and M1 are required: positive T1 and M1, sigma2_1 at least 0.");
    std::vector<std::array<double, 3>> terms = {{T1, s1, M1}};
    // Naming any one of the three asks for a second term; those left out read as NaN and fail the
    // check, so half a term is not silently ignored.
    if (has(body, "T2") || has(body, "sigma2_2") || has(body, "M2")) {
        const double T2 = num(body.value("T2", Json())), s2 = num(body.value("sigma2_2", Json())), M2 = num(body.value("M2", Json()));
        // M2 must be above M1 because indexOf divides by the difference and takes the first term
        // as the nearer one.
        if (!(T2 > 0 && s2 >= 0 && M2 > M1)) return failure("The second term needs T2 > 0, sigma2_2 at least 0 and M2 above M1.");
        terms.push_back({T2, s2, M2});
    }
    const double mcm = num(body.value("M_cm", Json()), 43200);
    if (!(mcm > 0)) return failure("\"M_cm\" must be a positive number of minutes.");
    const double qvi = indexOf(terms, mcm);
    return withRun(Json{{"qvi", std::isfinite(qvi) ? Json(qvi) : Json()}}, terms.size(), watch);
}

// ---- dealer exposure ---------------------------------------------------------------------

Json gexExposure(const Json& body) {
    // Turns option rows into dealer positions, values their Greeks, and has the exposure
    // calculator sum them by strike. The column vectors filled in the first loop run in step, so a
    // row must be added to all of them or to none.
    QElapsedTimer watch;
    watch.start();
    const double spot = num(body.value("spot", Json()));
    if (!(spot > 0)) return failure("\"spot\" must be a positive number.");
    const Json rows = body.contains("rows") && body["rows"].is_object() ? body["rows"] : Json::object();
    const std::size_t n = rows.contains("strike") && rows["strike"].is_array() ? rows["strike"].size() : 0;
    if (n == 0) return failure("\"rows\" must hold a non-empty \"strike\" list.");
    const std::string convention = body.value("convention", std::string("dealer_long_calls_short_puts"));
    static const char* known[] = {"dealer_long_calls_short_puts", "customer_long_calls_short_puts", "dealer_short_all",
                                  "dealer_long_all", "oi_signed"};
    // An unknown name is refused instead of falling back to a default, since the convention
    // decides the sign of every exposure that comes from open interest.
    if (std::find_if(std::begin(known), std::end(known), [&](const char* k) { return convention == k; }) == std::end(known))
        return failure("Unknown convention \"" + convention + "\".");
    std::vector<double> S, K, T, r, q, iv, oi, position;
    std::vector<int32_t> calls;
    std::size_t skipped = 0;
    for (std::size_t i = 0; i < n; ++i) {
        bool call = rowAt(rows, "is_call", i) == 1;
        // A text in "right" outranks "is_call". "C" and "call" mean a call and any other text a
        // put; a null or missing entry leaves the flag as it was.
        if (rows.contains("right")) {
            const Json& rt = rows["right"].is_array() ? (i < rows["right"].size() ? rows["right"][i] : Json()) : rows["right"];
            if (rt.is_string()) call = rt.get<std::string>() == "C" || rt.get<std::string>() == "call";
        }
        const double k = rowAt(rows, "strike", i), t = rowAt(rows, "T", i), v = rowAt(rows, "iv", i), open = rowAt(rows, "oi", i, 0.0);
        const double mult = rowAt(rows, "multiplier", i, 100.0), own = rowAt(rows, "dealer_pos", i);
        // Unusable rows are dropped and counted, not refused. Missing open interest reads as 0 and
        // keeps the row, so its strike still appears in the result.
        if (!(k > 0 && t > 0 && v > 0 && std::isfinite(open) && mult > 0)) {
            ++skipped;
            continue;
        }
        // The remaining names, "dealer_long_all" and "oi_signed", keep the factor of 1; with the
        // latter the sign comes from the open interest itself.
        double side = 1;
        if (convention == "dealer_long_calls_short_puts") side = call ? 1 : -1;
        else if (convention == "customer_long_calls_short_puts") side = call ? -1 : 1;
        else if (convention == "dealer_short_all") side = -1;
        // The dealer's own position, where the row gives it, needs no convention.
        const double held = std::isfinite(own) ? own : side * open;
        S.push_back(spot);
        K.push_back(k);
        T.push_back(t);
        r.push_back(rowAt(rows, "r", i, 0.0));
        q.push_back(rowAt(rows, "q", i, 0.0));
        iv.push_back(v);
        // The sign already lives in position, so open interest is passed on as a plain size.
        oi.push_back(std::fabs(open));
        // Ten contracts with a multiplier of 50 count as 5 positions of 100.
        position.push_back(held * mult / 100);  // the exposure arithmetic counts 100 per contract
        calls.push_back(call ? 1 : 0);
    }
    if (S.empty()) return failure("No row has a positive strike, T and iv.");
    std::vector<double> strikes = K;
    std::sort(strikes.begin(), strikes.end());
    // unique only removes neighbours that are equal, hence the sort before it. Calls and puts of
    // one strike then share an index.
    strikes.erase(std::unique(strikes.begin(), strikes.end()), strikes.end());
    const Greeks g = europeanGreeks(S, K, T, r, q, iv, calls);
    bq_engine::ExposureInput in;
    in.gamma = g.gamma;
    in.delta = g.delta;
    in.vanna = g.vanna;
    in.charm = g.charm;
    in.oi = oi;
    in.spot = spot;
    for (std::size_t i = 0; i < S.size(); ++i) {
        in.isCall.push_back(calls[i] == 1);
        // The strikes are copies of the same doubles, so the search finds an exact match.
        in.strikeIndex.push_back(std::lower_bound(strikes.begin(), strikes.end(), K[i]) - strikes.begin());
    }
    in.strikeCount = static_cast<int64_t>(strikes.size());
    in.positioning = bq_engine::Positioning::customerSupplied;
    // The convention has been applied above, so the calculator receives finished signed positions
    // whichever convention was asked for.
    in.own = std::vector<std::optional<double>>(position.begin(), position.end());
    // Without an engine the calculator is given a null one.
    const bq_engine::GexCalc calc(engine() ? bq_engine::GexEngine::open(engine()->library) : nullptr);
    const bq_engine::ExposureResult e = calc.exposure(in);
    Json strike = Json::array(), gc = Json::array(), gp = Json::array(), net = Json::array(), dex = Json::array(), vex = Json::array(),
         cex = Json::array(), oiC = Json::array(), oiP = Json::array();
    double GEX = 0, DEX = 0, VEX = 0, CEX = 0;
    std::size_t callWall = 0, putWall = 0;
    // In each cell positions 0 to 3 are read as the gamma, delta, vanna and charm exposures and
    // position 5 as open interest. The totals are summed from the same cells, so they agree with
    // the per-strike lists.
    for (std::size_t k = 0; k < strikes.size(); ++k) {
        const auto& c = e.calls[k];
        const auto& p = e.puts[k];
        strike.push_back(strikes[k]);
        gc.push_back(c[0]);
        gp.push_back(p[0]);
        net.push_back(c[0] + p[0]);
        dex.push_back(c[1] + p[1]);
        vex.push_back(c[2] + p[2]);
        cex.push_back(c[3] + p[3]);
        oiC.push_back(c[5]);
        oiP.push_back(p[5]);
        GEX += c[0] + p[0];
        DEX += c[1] + p[1];
        VEX += c[2] + p[2];
        CEX += c[3] + p[3];
        // The call wall is the strike with the largest call exposure, the put wall the one with
        // the smallest, usually the most negative. Strict comparisons keep the lower strike on a
        // tie, and with no exposure at all both stay at the first strike.
        if (c[0] > e.calls[callWall][0]) callWall = k;
        if (p[0] < e.puts[putWall][0]) putWall = k;
    }
    Json perStrike = {{"strike", strike}, {"GEX_C", gc}, {"GEX_P", gp}, {"GEX", net}, {"DEX", dex},
                      {"VEX", vex},       {"CEX", cex},  {"OI_C", oiC}, {"OI_P", oiP}};
    Json out = {{"per_strike", perStrike}, {"totals", {{"GEX", GEX}, {"DEX", DEX}, {"VEX", VEX}, {"CEX", CEX}}}};
    if (body.value("flip", false)) {
        // The zero-gamma level: every contract valued again across spot, the
        // sign change of the total nearest the spot, interpolated.
        constexpr int kGrid = 121;
        std::vector<double> level(kGrid), total(kGrid, 0.0);
        // All contracts at all levels are laid out as one batch, so one call to europeanGreeks
        // serves the whole grid.
        std::vector<double> gs, gk, gt, gr, gq, gv;
        std::vector<int32_t> gcall;
        for (int j = 0; j < kGrid; ++j) {
            // 121 points from 70 % to 130 % of the spot in steps of 0.5 %. For a spot of 100 they
            // are 70, 70.5 and so on to 130, with the spot itself at j = 60.
            level[static_cast<std::size_t>(j)] = spot * (0.7 + 0.6 * j / (kGrid - 1));
            for (std::size_t i = 0; i < S.size(); ++i) {
                gs.push_back(level[static_cast<std::size_t>(j)]);
                gk.push_back(K[i]);
                gt.push_back(T[i]);
                gr.push_back(r[i]);
                gq.push_back(q[i]);
                gv.push_back(iv[i]);
                gcall.push_back(calls[i]);
            }
        }
        const Greeks across = europeanGreeks(gs, gk, gt, gr, gq, gv, gcall);
        for (int j = 0; j < kGrid; ++j) {
            const double x = level[static_cast<std::size_t>(j)];
            for (std::size_t i = 0; i < S.size(); ++i) {
                // The batch was filled level by level, so contract i at level j sits at j *
                // S.size() + i. Changing the nesting above would break this.
                const double gamma = across.gamma[static_cast<std::size_t>(j) * S.size() + i];
                // Position times 100 units times gamma, scaled by x for money and by x / 100 for a
                // move of 1 %. A gamma that is not finite is left out, so it does not spoil the
                // level's total.
                if (std::isfinite(gamma)) total[static_cast<std::size_t>(j)] += position[i] * gamma * 100 * x * x / 100;
            }
        }
        double flip = kNaN;
        for (int j = 1; j < kGrid; ++j) {
            const double a = total[static_cast<std::size_t>(j - 1)], b = total[static_cast<std::size_t>(j)];
            // Zero counts as not negative, so totals that are 0 everywhere give no crossing. When
            // the signs do differ, a - b cannot be 0 and the division below is sound.
            if ((a < 0) == (b < 0)) continue;
            // Straight-line crossing between two levels: totals of -2 at 99.5 and 6 at 100 give
            // 99.5 + 0.5 * 2 / 8 = 99.625.
            const double x = level[static_cast<std::size_t>(j - 1)] +
                             (level[static_cast<std::size_t>(j)] - level[static_cast<std::size_t>(j - 1)]) * a / (a - b);
            // The total may cross zero several times; the crossing nearest the spot is kept, on
            // either side of it.
            if (!std::isfinite(flip) || std::fabs(x - spot) < std::fabs(flip - spot)) flip = x;
        }
        out["flip"] = std::isfinite(flip) ? Json{{"flip", flip}, {"method", "revalued across spot"}}
                                          : Json{{"flip", nullptr}, {"method", "no sign change within 30 % of spot"}};
    }
    out["walls"] = {{"call", {{"strike", strikes[callWall]}, {"gex", e.calls[callWall][0]}}},
                    {"put", {{"strike", strikes[putWall]}, {"gex", e.puts[putWall][0]}}}};
    out["convention"] = convention;
    out["skipped"] = skipped;
    return withRun(out, S.size(), watch);
}

Json gexMaxPain(const Json& body) {
    QElapsedTimer watch;
    watch.start();
    // The three lists must match in length, and a single bad strike rejects the request, because
    // each strike enters the sum for all the others.
    const std::size_t n = body.contains("K") && body["K"].is_array() ? body["K"].size() : 0;
    if (n == 0) return failure("\"K\" must be a non-empty list of strikes.");
    for (const char* name : {"oi_call", "oi_put"})
        if (!body.contains(name) || !body[name].is_array() || body[name].size() != n)
            return failure(std::string("\"") + name + "\" must be a list as long as \"K\".");
    const double mult = num(body.value("multiplier", Json()), 100);
    std::vector<double> K(n), calls(n), puts(n);
    for (std::size_t i = 0; i < n; ++i) {
        K[i] = rowAt(body, "K", i);
        calls[i] = rowAt(body, "oi_call", i);
        puts[i] = rowAt(body, "oi_put", i);
        if (!(K[i] > 0 && calls[i] >= 0 && puts[i] >= 0)) return failure("Strike " + std::to_string(i + 1) + " needs K > 0 and open interest >= 0.");
    }
    // The holders' intrinsic value at expiry if the underlying settles at each strike.
    std::vector<double> pain;
    // Trying only the listed strikes is enough: the total is linear between them, so its minimum
    // falls on one. For strikes 90, 100 and 110 with 10 calls at 90 and 20 puts at 110, the totals
    // are 400, 300 and 200 before the multiplier, and 110 is chosen.
    for (double settle : K) {
        double total = 0;
        for (std::size_t j = 0; j < n; ++j) total += std::max(0.0, settle - K[j]) * calls[j] + std::max(0.0, K[j] - settle) * puts[j];
        pain.push_back(total * mult);
    }
    // Where several strikes tie, the first in the order sent is returned, as K is not sorted here.
    const std::size_t best = static_cast<std::size_t>(std::min_element(pain.begin(), pain.end()) - pain.begin());
    return withRun(Json{{"K", numbers(K)}, {"pain", numbers(pain)}, {"max_pain", K[best]}}, n, watch);
}

// ---- surrogates ------------------------------------------------------------------------------

Json surrogatePrice(const Json& body) {
    // Prices come from the dividend lattice; the model name only selects a put or a call and is
    // repeated in the answer.
    QElapsedTimer watch;
    watch.start();
    const std::string model = body.value("model", std::string());
    if (model != "american_put" && model != "american_call") return failure("Unknown surrogate model \"" + model + "\".");
    const Json inputs = body.contains("inputs") && body["inputs"].is_object() ? body["inputs"] : Json::object();
    // Any of the six inputs may set the row count; r, d and t1 may be left out and then read as 0.
    const std::size_t n = rowsOf(inputs, {"m", "T", "sigma", "r", "d", "t1"});
    if (n == 0 || !has(inputs, "m") || !has(inputs, "T") || !has(inputs, "sigma"))
        return failure("\"inputs\" needs m, T and sigma (and r, d, t1).");
    const bool call = model == "american_call";
    const bool greeks = body.value("greeks", false);
    // Fixed here, as this route does not read "steps" from the body.
    constexpr int kSteps = 300;
    Json price = Json::array(), delta = Json::array(), gamma = Json::array(), vega = Json::array();
    for (std::size_t i = 0; i < n; ++i) {
        const double m = rowAt(inputs, "m", i), T = rowAt(inputs, "T", i), s = rowAt(inputs, "sigma", i), r = rowAt(inputs, "r", i, 0.0);
        const double d = rowAt(inputs, "d", i, 0.0), t1 = rowAt(inputs, "t1", i, 0.0);
        if (!(m > 0 && T > 0 && s > 0 && d >= 0 && t1 >= 0 && std::isfinite(r)))
            return failure("Option " + std::to_string(i + 1) + " needs positive m, T and sigma, and d and t1 at least 0.");
        // Per unit strike: the spot m against a strike of 1, the dividend d at t1.
        const Dividends divs = d > 0 ? Dividends{{t1, d}} : Dividends{};
        // Works for any strike because the price scales with spot, strike and dividend together: a
        // spot of 105 on a strike of 100 is m = 1.05, and the cash price is 100 times the result.
        auto value = [&](double x, double vol) { return lattice(call, x, 1, T, r, 0, vol, kSteps, divs); };
        const double v = value(m, s);
        price.push_back(v);
        if (greeks) {
            // The shifted prices are shared by delta and gamma, and gamma also reuses the
            // unshifted v, so the two cost only two more lattice calls.
            const double h = 0.005 * m, up = value(m + h, s), down = value(m - h, s);
            delta.push_back((up - down) / (2 * h));
            gamma.push_back((up - 2 * v + down) / (h * h));
            // Shifts the volatility by 0.005 each way, so the divisor is 0.01 and vega is per 1.00
            // of volatility, not per point.
            vega.push_back((value(m, s + 0.005) - value(m, s - 0.005)) / 0.01);
        }
    }
    Json out = {{"model", model}, {"price", price}};
    if (greeks) out["greeks"] = {{"delta", delta}, {"gamma", gamma}, {"vega", vega}};
    out["weights_sha256"] = kWeights;
    return withRun(out, n, watch);
}

// Only picks the model. The chosen function gets the whole body and does its own checking of it.
Json surrogateIv(const Json& body) {
    const std::string model = body.value("model", std::string());
    if (model == "rbergomi") return roughBergomiIv(body);
    if (model == "heston") return hestonIv(body);
    return failure("Unknown surrogate model \"" + model + "\".");
}

// Runs each handler on the sample request for its route, with no server in between, and pairs the
// answer with the route's name. An error object would be returned like any other answer.
std::vector<VolModuleAnswer> volModuleAnswers() {
    const std::pair<const char*, Json (*)(const Json&)> routes[] = {
        {"v1/iv/european/spot", [](const Json& b) { return PricerStandIn::impliedVol(b, false); }},
        {"v1/iv/european", PricerStandIn::forwardIv},
        {"v1/event/implied", eventImplied},
        {"v1/event/atm", eventAtm},
        {"v1/exercise/decision", exerciseDecision},
        {"v1/exercise/value", exerciseValue},
        {"v1/exercise/iv", exerciseIv},
        {"v1/ivix/strip", ivixStrip},
        {"v1/ivix/constant_maturity", ivixConstantMaturity},
        {"v1/gex/exposure", gexExposure},
        {"v1/gex/max_pain", gexMaxPain},
        {"v1/price/american", PricerStandIn::americanPrice},
        {"v1/iv/american", [](const Json& b) { return PricerStandIn::impliedVol(b, true); }},
        {"v1/surrogate/price", surrogatePrice},
        {"v1/surrogate/iv", surrogateIv},
    };
    std::vector<VolModuleAnswer> out;
    // The names carry no "hosted/" prefix here, because they also serve as the key to the sample
    // request.
    for (const auto& [route, answer] : routes) out.push_back({route, answer(bq_api::sampleRequest(route))});
    return out;
}

void answerVolModules(HostedStandIn& hosted) {
    // These routes are registered by their own modules, so the table below leaves them out; the
    // pricing handlers add their certificates themselves.
    PricerStandIn::answerPricingRoutes(hosted);
    answerConsoleModules(hosted);
    // Plain function pointers suffice because the handlers keep no state. A new route belongs here
    // and, to appear among the sample answers, in volModuleAnswers too.
    const std::pair<const char*, Json (*)(const Json&)> routes[] = {
        {"hosted/v1/event/implied", eventImplied},
        {"hosted/v1/event/atm", eventAtm},
        {"hosted/v1/exercise/decision", exerciseDecision},
        {"hosted/v1/exercise/value", exerciseValue},
        {"hosted/v1/exercise/iv", exerciseIv},
        {"hosted/v1/ivix/strip", ivixStrip},
        {"hosted/v1/ivix/constant_maturity", ivixConstantMaturity},
        {"hosted/v1/gex/exposure", gexExposure},
        {"hosted/v1/gex/max_pain", gexMaxPain},
        {"hosted/v1/surrogate/price", surrogatePrice},
        {"hosted/v1/surrogate/iv", surrogateIv},
    };
    for (const auto& [route, answer] : routes)
        hosted.compute("POST", QString::fromLatin1(route), [answer](const Json& body) {
            // The lambda copies the pointer, as the table is gone once this function returns.
            Json out = answer(body);
            // Asked for one, an answer carries a certificate of the request.
            if (body.value("certificate", false) && !out.contains("error")) {
                // The digest is taken over the request, not the answer, so it can be checked
                // against the body that was sent. Failures get no certificate.
                const QByteArray digest =
                    QCryptographicHash::hash(QByteArray::fromStdString(body.dump()), QCryptographicHash::Sha256).toHex();
                out["certificate"] = {{"result_digest", digest.toStdString()}, {"key_id", "LIC-QC-0007"}, {"alg", "ed25519"}};
            }
            return out;
        });
}

}  // namespace bq::testing
