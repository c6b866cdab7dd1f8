/*
 * Answers engine questions by sending JSON requests to a service and turning the replies into
 * plain vectors and structs. Requests go through post, which checks the body first and picks up
 * the service's version from the reply. Replies are read leniently: a missing member or a
 * non-numeric entry becomes NaN or an empty list, while a few members of the wrong type throw.
 * computeBook solves volatilities before it asks for greeks, splitting both into chunks, and
 * reports failures in its result; the other methods let exceptions reach the awaiting caller. grid
 * computes European contracts locally and asks the service only about American ones.
 */
#include <bq_engine/hosted_engine.h>
#include <bq_engine/partials.h>

#include <bq_core/json.h>
#include <bq_engine/formulas.h>
#include <bq_engine/workers.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace bq_engine {

using bq::data::Quote;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Does not look for NaN or infinity; that check happens once on the finished body in post.
HostedJson doubles(const std::vector<double>& v) {
    HostedJson a = HostedJson::array();
    for (double x : v) a.push_back(x);
    return a;
}

template <typename T>
HostedJson ints(const std::vector<T>& v) {
    HostedJson a = HostedJson::array();
    for (T x : v) a.push_back(static_cast<int64_t>(x));
    return a;
}

// A status member: a number truncated toward zero, 0 when absent or null.
int64_t statusOf(const HostedJson& object, const char* name) {
    const auto it = object.find(name);
    if (it == object.end() || it->is_null()) return 0;
    if (it->is_number_integer()) return it->get<int64_t>();
    if (it->is_number()) return static_cast<int64_t>(std::trunc(it->get<double>()));
    throw std::runtime_error(std::string("The service's ") + name + " is not a number.");
}

// Gives a shared null for an absent member or a non-object, so lookups can be chained without
// tests. Otherwise the reference points into object, which must outlive its use.
const HostedJson& member(const HostedJson& object, const char* name) {
    static const HostedJson null;
    if (!object.is_object()) return null;
    const auto it = object.find(name);
    return it == object.end() ? null : *it;
}

// Finds or appends a list, keeping the order in which names first appeared. The next append may
// move the elements, so the reference must not be held across another call.
std::vector<double>& named(NamedLists& lists, const QString& name) {
    for (auto& [k, v] : lists)
        if (k == name) return v;
    lists.emplace_back(name, std::vector<double>{});
    return lists.back().second;
}

// A new column starts as n NaNs, so rows that are never written read as missing rather than as
// zero.
std::vector<double>& columnOf(Columns& columns, const QString& key, size_t n) {
    for (auto& [name, values] : columns)
        if (name == key) return values;
    columns.emplace_back(key, std::vector<double>(n, kNaN));
    return columns.back().second;
}

}  // namespace

HostedEngine::HostedEngine(HostedCall c) : call(std::move(c)) {}

double HostedEngine::number(const HostedJson& v) { return v.is_number() ? v.get<double>() : kNaN; }

const HostedJson& HostedEngine::list(const HostedJson& v) {
    static const HostedJson empty = HostedJson::array();
    return v.is_array() ? v : empty;
}

// A null or a string in the list becomes NaN instead of being dropped, so the later values keep
// their positions and still line up with the rows that were sent.
std::vector<double> HostedEngine::numbers(const HostedJson& v) {
    std::vector<double> out;
    for (const HostedJson& e : list(v)) out.push_back(number(e));
    return out;
}

// An absent or null greeks member gives no lists, which callers treat as missing values; any other
// non-object is an error.
NamedLists HostedEngine::greeksOf(const HostedJson& answer) {
    const HostedJson& g = member(answer, "greeks");
    NamedLists out;
    if (g.is_null()) return out;
    if (!g.is_object()) throw std::runtime_error("The service's greeks member is not an object.");
    for (auto it = g.begin(); it != g.end(); ++it)
        out.emplace_back(QString::fromStdString(it.key()), numbers(it.value()));
    return out;
}

// T decides how many expiries are sent. One without a matching k or iv slice goes out with an
// empty list.
HostedJson HostedEngine::expiries(const std::vector<std::vector<double>>& k, const std::vector<std::vector<double>>& iv,
                                  const std::vector<double>& T) {
    HostedJson list = HostedJson::array();
    for (size_t i = 0; i < T.size(); ++i) {
        HostedJson e = HostedJson::object();
        e["k"] = doubles(i < k.size() ? k[i] : std::vector<double>{});
        e["iv"] = doubles(i < iv.size() ? iv[i] : std::vector<double>{});
        e["T"] = T[i];
        list.push_back(std::move(e));
    }
    HostedJson body = HostedJson::object();
    body["expiries"] = std::move(list);
    return body;
}

QCoro::Task<HostedJson> HostedEngine::post(QString route, HostedJson body) {
    bq_core::requireFinite(body);  // JSON has no NaN: never sent as null
    HostedJson answer = co_await call(route, std::move(body));
    const HostedJson& v = member(answer, "version");
    // A reply without a non-empty version string leaves the last known version in place.
    if (v.is_string() && !v.get<std::string>().empty()) version_ = QString::fromStdString(v.get<std::string>());
    co_return answer;
}

// Runs fn over consecutive half-open windows, one after the other, and joins the partial lists by
// name into lists of length count. With count 10000 and a step of 4000 the windows are [0, 4000),
// [4000, 8000) and [8000, 10000). fn lives in this coroutine's frame, so what its lambda captured
// stays valid while each part is awaited. An exception from any part ends the whole run.
QCoro::Task<NamedLists> HostedEngine::chunked(int64_t count,
                                              std::function<QCoro::Task<NamedLists>(int64_t, int64_t)> fn) {
    NamedLists result;
    const int64_t step = chunk > 0 ? chunk : 4000;
    for (int64_t lo = 0; lo < count; lo += step) {
        const int64_t hi = std::min(lo + step, count);
        const NamedLists part = co_await fn(lo, hi);
        for (const auto& [name, values] : part) {
            std::vector<double>& all = named(result, name);
            // Fills a list with NaN when its name first turns up, even in a late window;
            // afterwards the size already fits and nothing changes. Gaps left by short replies
            // therefore stay NaN.
            all.resize(static_cast<size_t>(count), kNaN);
            // Stops at the window's end as well as at the reply's, so an overlong reply cannot
            // spill into the next window's values.
            for (int64_t i = 0; i < hi - lo && i < static_cast<int64_t>(values.size()); ++i)
                all[static_cast<size_t>(lo + i)] = values[static_cast<size_t>(i)];
        }
    }
    co_return result;
}

// Sends everything in one request, without chunking. The arguments are taken by value because the
// coroutine may suspend after the caller's own vectors are gone. A reply without sigma yields an
// empty vector, so the result can be shorter than price.
QCoro::Task<std::vector<double>> HostedEngine::impliedVol(std::vector<double> price, std::vector<double> S,
                                                          std::vector<double> K, std::vector<double> T,
                                                          std::vector<double> r, std::vector<double> q,
                                                          std::vector<int32_t> callFlags, bool american) {
    HostedJson body = HostedJson::object();
    body["price"] = doubles(price);
    body["S"] = doubles(S);
    body["K"] = doubles(K);
    body["T"] = doubles(T);
    body["r"] = doubles(r);
    body["q"] = doubles(q);
    body["is_call"] = ints(callFlags);
    body["greeks"] = false;
    // Named before the await: g++ 12 mishandles a ?: temporary inside co_await.
    const QString route = american ? QStringLiteral("v1/iv/american") : QStringLiteral("v1/iv/european/spot");
    const HostedJson answer = co_await post(route, body);
    co_return numbers(member(answer, "sigma"));
}

QCoro::Task<Columns> HostedEngine::greeks(std::vector<double> S, std::vector<double> K, std::vector<double> T,
                                          std::vector<double> r, std::vector<double> q, std::vector<double> sigma,
                                          std::vector<int32_t> callFlags, bool american) {
    std::vector<int64_t> kind;
    // The call code differs by style: an American call stays 1, while a European call is sent as 0
    // and a European put as 1.
    for (int32_t f : callFlags) kind.push_back(american ? f : (f == 1 ? 0 : 1));
    HostedJson body = HostedJson::object();
    body["S"] = doubles(S);
    body["K"] = doubles(K);
    body["T"] = doubles(T);
    body["r"] = doubles(r);
    body["q"] = doubles(q);
    body["sigma"] = doubles(sigma);
    body["kind"] = ints(kind);
    body["american"] = american;
    const HostedJson answer = co_await post(QStringLiteral("v1/greeks/named"), body);
    co_return greeksOf(answer);
}

QCoro::Task<Partials> HostedEngine::partials(std::vector<Quote> quotes, std::vector<double> vols) {
    // Each of the others starts as a copy of the empty array S; a default-constructed value would
    // be null, and an empty quote list would then send null instead of [].
    HostedJson S = HostedJson::array(), K = S, T = S, r = S, q = S, kind = S;
    for (const Quote& x : quotes) {
        S.push_back(x.spot);
        K.push_back(x.strike);
        T.push_back(x.T);
        r.push_back(x.r);
        q.push_back(x.q);
        kind.push_back(x.call ? 0 : 1);
    }
    HostedJson body = HostedJson::object();
    body["S"] = S;
    body["K"] = K;
    body["T"] = T;
    body["r"] = r;
    body["q"] = q;
    body["sigma"] = doubles(vols);
    body["kind"] = kind;
    body["nvars"] = 5;
    body["order"] = 3;
    const HostedJson answer = co_await post(QStringLiteral("v1/greeks/european"), body);
    Partials p;
    for (const HostedJson& m : list(member(answer, "monomials"))) {
        std::vector<int64_t> exps;
        for (const HostedJson& e : list(m)) {
            if (!e.is_number()) throw std::runtime_error("A monomial exponent of the service is not a number.");
            // Accepts an exponent written as a decimal, so 2.0 is read as 2.
            exps.push_back(e.is_number_integer() ? e.get<int64_t>() : static_cast<int64_t>(std::trunc(e.get<double>())));
        }
        // The service lists its variables in its own order; BqEngine::partials
        // answers in the engine library's, whichever engine computed.
        p.first.push_back(reordered(exps, kServiceOrder, kEngineOrder));
    }
    // Rows are kept in the order received. Only the exponents inside each monomial are rearranged
    // above, so the sequence of monomials is unchanged too.
    for (const HostedJson& row : list(member(answer, "derivatives"))) p.second.push_back(numbers(row));
    co_return p;
}

// Works in two passes over the book, each split by exercise style because the request differs
// between them. The first solves a volatility from each price; the second asks for greeks only
// where that volatility is usable. Results are written back by original row, so the columns line
// up with rows whatever the order of the requests.
QCoro::Task<BookResult> HostedEngine::computeBook(std::vector<Quote> rows, QString label) {
    const auto start = std::chrono::steady_clock::now();
    const size_t n = rows.size();
    BookResult result;
    std::vector<double> iv(n, kNaN);
    std::vector<HostedJson> certificates;
    // lo and hi are positions in idx, not row numbers. The price goes along only when solving for
    // volatility; the greeks pass sends sigma instead.
    auto pickInto = [&](const std::vector<size_t>& idx, int64_t lo, int64_t hi, HostedJson& body, bool withPrice) {
        HostedJson price = HostedJson::array(), S = price, K = price, T = price, r = price, q = price;
        for (int64_t j = lo; j < hi; ++j) {
            const Quote& x = rows[idx[static_cast<size_t>(j)]];
            if (withPrice) price.push_back(x.price);
            S.push_back(x.spot);
            K.push_back(x.strike);
            T.push_back(x.T);
            r.push_back(x.r);
            q.push_back(x.q);
        }
        if (withPrice) body["price"] = std::move(price);
        body["S"] = std::move(S);
        body["K"] = std::move(K);
        body["T"] = std::move(T);
        body["r"] = std::move(r);
        body["q"] = std::move(q);
    };
    try {
        for (int style = 0; style < 2; ++style) {
            const bool american = style == 1;
            // Maps positions in the request to rows. For a book of European, American, European
            // this holds 0 and 2 in the first round, so the second sigma returned belongs to row
            // 2.
            std::vector<size_t> idx;
            for (size_t i = 0; i < n; ++i)
                if (rows[i].american == american) idx.push_back(i);
            if (idx.empty()) continue;
            const NamedLists got = co_await chunked(
                static_cast<int64_t>(idx.size()), [&, american](int64_t lo, int64_t hi) -> QCoro::Task<NamedLists> {
                    HostedJson body = HostedJson::object();
                    pickInto(idx, lo, hi, body, true);
                    HostedJson flags = HostedJson::array();
                    for (int64_t j = lo; j < hi; ++j) flags.push_back(rows[idx[static_cast<size_t>(j)]].call ? 1 : 0);
                    body["is_call"] = std::move(flags);
                    body["greeks"] = false;
                    const QString route =
                        american ? QStringLiteral("v1/iv/american") : QStringLiteral("v1/iv/european/spot");
                    const HostedJson answer = co_await post(route, body);
                    co_return NamedLists{{QStringLiteral("sigma"), numbers(member(answer, "sigma"))}};
                });
            for (const auto& [name, values] : got)
                if (name == QLatin1String("sigma"))
                    for (size_t j = 0; j < idx.size() && j < values.size(); ++j) iv[idx[j]] = values[j];
        }
        // Stores a copy now, as iv is still needed to choose rows below. If the greeks pass then
        // fails, the solved volatilities remain in the result.
        result.columns.emplace_back(QStringLiteral("iv"), iv);
        for (int style = 0; style < 2; ++style) {
            const bool american = style == 1;
            std::vector<size_t> idx;
            // Rows whose volatility could not be solved are never sent, so their greeks stay NaN
            // instead of spoiling the request for the others.
            for (size_t i = 0; i < n; ++i)
                if (rows[i].american == american && usableVol(iv[i])) idx.push_back(i);
            if (idx.empty()) continue;
            const NamedLists got = co_await chunked(
                static_cast<int64_t>(idx.size()), [&, american](int64_t lo, int64_t hi) -> QCoro::Task<NamedLists> {
                    HostedJson body = HostedJson::object();
                    pickInto(idx, lo, hi, body, false);
                    HostedJson sigma = HostedJson::array(), kind = HostedJson::array();
                    for (int64_t j = lo; j < hi; ++j) {
                        const size_t i = idx[static_cast<size_t>(j)];
                        sigma.push_back(iv[i]);
                        // Must agree with the coding in greeks(): an American call is 1 and a put
                        // 0, a European call is 0 and a put 1.
                        kind.push_back(american ? (rows[i].call ? 1 : 0) : (rows[i].call ? 0 : 1));
                    }
                    body["sigma"] = std::move(sigma);
                    body["kind"] = std::move(kind);
                    body["american"] = american;
                    body["certificate"] = true;
                    const HostedJson answer = co_await post(QStringLiteral("v1/greeks/named"), body);
                    const HostedJson& cert = member(answer, "certificate");
                    // Copied because cert points into answer, which is gone once this chunk
                    // returns.
                    if (!cert.is_null()) certificates.push_back(cert);
                    co_return greeksOf(answer);
                });
            for (const auto& [name, values] : got) {
                // The service's own price goes under another name, to keep it apart from the
                // quoted price that the volatility was solved from. Both styles fill the same
                // column, each on its own rows.
                const QString key = name == QLatin1String("price") ? QStringLiteral("model_price") : name;
                std::vector<double>& col = columnOf(result.columns, key, n);
                for (size_t j = 0; j < idx.size() && j < values.size(); ++j) col[idx[j]] = values[j];
            }
        }
        // There is one certificate per greeks request that returned one. A single one is written
        // unchanged; several, as when 5000 European rows go out in steps of 4000, are wrapped in
        // one object with the label. With none the certificate stays unset.
        if (certificates.size() == 1) {
            result.certificate = QString::fromStdString(bq_core::writeJson(certificates.front()));
        } else if (!certificates.empty()) {
            HostedJson joined = HostedJson::object();
            joined["label"] = label.toStdString();
            joined["certificates"] = certificates;
            result.certificate = QString::fromStdString(bq_core::writeJson(joined));
        }
        for (double v : iv) result.solved += usableVol(v) ? 1 : 0;
    } catch (const std::exception& e) {
        // A failure is reported through error and not thrown. Columns finished before it are kept,
        // but the count and the certificate are cleared since they would describe an incomplete
        // run.
        result.certificate.reset();
        result.solved = 0;
        result.error = QString::fromUtf8(e.what());
    }
    result.millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    co_return result;
}

// Fits one SVI slice per expiry. A parameter missing from a fit becomes NaN and a missing status
// 0, so a status of 0 alone does not prove that the parameters are there.
QCoro::Task<std::pair<std::vector<SviFit>, int64_t>> HostedEngine::fitSvi(std::vector<std::vector<double>> k,
                                                                          std::vector<std::vector<double>> iv,
                                                                          std::vector<double> T) {
    const HostedJson answer = co_await post(QStringLiteral("v1/surface/svi"), expiries(k, iv, T));
    std::vector<SviFit> fits;
    for (const HostedJson& f : list(member(answer, "fits"))) {
        if (!f.is_object()) throw std::runtime_error("A fit of the service is not an object.");
        SviFit s;
        s.a = number(member(f, "a"));
        s.b = number(member(f, "b"));
        s.rho = number(member(f, "rho"));
        s.m = number(member(f, "m"));
        s.s = number(member(f, "s"));
        s.rmse = number(member(f, "rmse"));
        s.minG = number(member(f, "min_g"));
        s.status = statusOf(f, "status");
        fits.push_back(s);
    }
    // statusOf looks members up directly, so a reply that is not an object has to be caught here;
    // it counts as no violations.
    const int64_t violations = answer.is_object() ? statusOf(answer, "calendar_violations_on_grid") : 0;
    co_return std::pair<std::vector<SviFit>, int64_t>{std::move(fits), violations};
}

QCoro::Task<SsviFit> HostedEngine::fitSsvi(std::vector<std::vector<double>> k, std::vector<std::vector<double>> iv,
                                           std::vector<double> T) {
    const HostedJson answer = co_await post(QStringLiteral("v1/surface/ssvi"), expiries(k, iv, T));
    // A copy rather than a reference, so that an absent fit can be replaced by an empty object;
    // its parameters then read as NaN and its status as 0.
    HostedJson fit = member(answer, "fit");
    if (fit.is_null()) fit = HostedJson::object();
    if (!fit.is_object()) throw std::runtime_error("The service's fit is not an object.");
    SsviFit s;
    s.rho = number(member(fit, "rho"));
    s.eta = number(member(fit, "eta"));
    s.gamma = number(member(fit, "gamma"));
    s.rmse = number(member(fit, "rmse"));
    // theta is read from the top level of the reply, beside fit and not inside it.
    s.theta = numbers(member(answer, "theta"));
    s.status = statusOf(fit, "status");
    co_return s;
}

// Fills gex, dex and vex with one row per hour step and one value per spot, and leaves the rest of
// the grid to finishGrid. European contracts are added at once from closed formulas. American ones
// are gathered per hour step and priced in two requests, so the number of requests grows with the
// hour steps and not with the spots.
QCoro::Task<Grid> HostedEngine::grid(GridSpec spec) {
    const size_t nT = spec.hours.size(), nS = spec.spots.size();
    std::vector<std::vector<double>> gex(nT, std::vector<double>(nS, 0.0)), dex = gex, vex = gex;
    const std::vector<GridSelected> selected = gridSelection(spec);
    for (size_t t = 0; t < nT; ++t) {
        // Years between now and this step, where hours count downwards: nowHours 48 and a step at
        // 24 give 24 / 8760, about 0.00274, which is then taken off each contract's T.
        const double elapsed = (spec.nowHours - spec.hours[t]) / 8760.0;
        struct Am {
            double S, K, T, r, q, v;
            int call;
            size_t s;
            double position;
        };
        std::vector<Am> batch;
        for (size_t j = 0; j < nS; ++j)
            for (const GridSelected& sel : selected) {
                const Quote& x = spec.quotes[sel.quote];
                const double S = spec.spots[j];
                // Time and volatility are both clamped before use, as the formulas below divide by
                // v and by the root of Tp.
                const double Tp = clampScenarioT(x.T - elapsed);
                const double v = clampScenarioVol(spec.ivs[sel.quote] + spec.volShift);
                const double P = sel.position * 100.0;
                if (x.american) {
                    // Keeps the spot column j and the position with the contract, since the reply
                    // is a flat list and must find its way back to the right cell.
                    batch.push_back({S, x.strike, Tp, x.r, x.q, v, x.call ? 1 : 0, j, sel.position});
                    continue;
                }
                const double E = std::exp(-x.q * Tp);
                const double sq = std::sqrt(Tp);
                const double d1 = (std::log(S / x.strike) + (x.r - x.q + v * v / 2) * Tp) / (v * sq);
                const double d2 = d1 - v * sq;
                const double phi = 0.3989422804014327 * std::exp(-d1 * d1 / 2);
                const double delta = x.call ? normCdf(d1) : normCdf(d1) - 1;
                gex[t][j] += E * phi / (S * v * sq) * P * S * S / 100;
                dex[t][j] += delta * E * P * S;
                // The bracket is the closed-form vanna, the change of delta per unit of
                // volatility. American contracts get the same quantity from a difference of two
                // deltas.
                vex[t][j] += P * (-E * phi * d2 / v) * S / 100;
            }
        if (batch.empty()) continue;
        // Prices the whole batch with bump added to every volatility. The contracts keep their
        // order, so both replies can be matched entry by entry. The lambda and batch live in
        // grid's frame, which outlasts both awaits.
        auto am = [&](double bump) -> QCoro::Task<HostedJson> {
            HostedJson S = HostedJson::array(), K = S, T = S, r = S, q = S, sigma = S, isCall = S;
            for (const Am& a : batch) {
                S.push_back(a.S);
                K.push_back(a.K);
                T.push_back(a.T);
                r.push_back(a.r);
                q.push_back(a.q);
                sigma.push_back(a.v + bump);
                isCall.push_back(a.call);
            }
            HostedJson body = HostedJson::object();
            body["S"] = S;
            body["K"] = K;
            body["T"] = T;
            body["r"] = r;
            body["q"] = q;
            body["sigma"] = sigma;
            body["is_call"] = isCall;
            body["greeks"] = true;
            body["accuracy"] = "fast";
            co_return co_await post(QStringLiteral("v1/price/american"), body);
        };
        const HostedJson plain = co_await am(0.0);
        const HostedJson bumpedAnswer = co_await am(0.01);
        // Picks delta and gamma by name. If one is missing its vector stays empty, and the lookups
        // below then read NaN.
        auto lists = [](const HostedJson& answer) {
            std::vector<double> d, g;
            for (const auto& [name, values] : greeksOf(answer)) {
                if (name == QLatin1String("delta")) d = values;
                if (name == QLatin1String("gamma")) g = values;
            }
            return std::pair{d, g};
        };
        const auto [delta, gamma] = lists(plain);
        const std::vector<double> bumped = lists(bumpedAnswer).first;
        auto at = [](const std::vector<double>& v, size_t l) { return l < v.size() ? v[l] : kNaN; };
        for (size_t l = 0; l < batch.size(); ++l) {
            const double d = at(delta, l), g = at(gamma, l), b = at(bumped, l);
            // Without a finite delta and gamma the contract adds nothing to the cell. A missing
            // bumped delta costs only its vex share.
            if (!std::isfinite(d) || !std::isfinite(g)) continue;
            const Am& a = batch[l];
            const double P = a.position * 100.0;
            gex[t][a.s] += g * P * a.S * a.S / 100;
            dex[t][a.s] += P * d * a.S;
            // Vanna as a forward difference over 0.01 of volatility: a delta going from 0.50 to
            // 0.52 gives 2. With position 10 and spot 100 this adds 1000 * 2 * 100 / 100 = 2000.
            if (std::isfinite(b)) vex[t][a.s] += P * (b - d) / 0.01 * a.S / 100;
        }
    }
    co_return finishGrid(std::move(gex), std::move(dex), std::move(vex), spec.spots, spec.hours);
}

}  // namespace bq_engine
