/*
 * Turns option quotes into priced books, partials, volatility surface fits and exposure grids. The
 * task functions move their input into a closure, inWorker runs it on a new thread, and the plain
 * functions do the work on whichever thread calls them. A book goes from rows to dense columns per
 * exercise style, through the engine, and back to the original row positions, so whatever was not
 * computed stays NaN. Its certificate has to be begun before pricing and is then ended or aborted
 * by bookAfterBegin. A grid selects its quotes first, sums their exposures per time and spot, and
 * ends in finishGrid, which derives the remaining measures.
 */
#include <bq_engine/workers.h>

#include <bq_engine/ffi/engine_ffi.h>

#include <QCoro/QCoroFuture>
#include <QFutureInterface>

#include <chrono>
#include <cmath>
#include <exception>
#include <memory>
#include <thread>
#include <utility>

namespace bq_engine {

using bq::data::Quote;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// What a worker hands back: its value, or the failure it caught.
template <typename T>
struct Outcome {
    // Stays empty when body throws; being optional, it also spares T a default constructor.
    std::optional<T> value;
    // Null on success. The awaiting side tests it before it dereferences value.
    std::exception_ptr error;
};

// Runs body on a thread of its own and awaits it without blocking the caller.
// A fresh thread per worker, never a pooled one: the library keeps its signing
// key and certificate run per thread, so a reused thread could sign a later
// unsigned book with an earlier book's key. The outcome is handed over
// through shared memory, moved, never copied.
template <typename T, typename F>
QCoro::Task<T> inWorker(F body) {
    // Shared ownership matters because the thread is detached: if the awaiting coroutine is
    // destroyed early, the thread still has a live object to write to.
    auto outcome = std::make_shared<Outcome<T>>();
    QFutureInterface<void> done;
    done.reportStarted();
    // Copies of a QFutureInterface share one state, so finishing the thread's copy completes the
    // future taken here.
    const QFuture<void> future = done.future();
    // The lambda is mutable because reportFinished is not const and acts on the captured copy.
    std::thread([outcome, done, body = std::move(body)]() mutable {
        try {
            outcome->value.emplace(body());
        } catch (...) {
            // An exception that left the thread function would end the process through
            // std::terminate, so it is stored and rethrown on the awaiting side.
            outcome->error = std::current_exception();
        }
        // Must come after the outcome is filled: the awaiting side reads it without a lock as soon
        // as the future finishes.
        done.reportFinished();
    }).detach();
    co_await future;
    if (outcome->error) std::rethrow_exception(outcome->error);
    co_return std::move(*outcome->value);
}

// Gathers one field for the rows listed in idx. Element j of the result belongs to rows[idx[j]],
// which is how callers put engine results back in place.
Column pick(const std::vector<Quote>& rows, const std::vector<size_t>& idx, double Quote::*field) {
    Column c;
    c.reserve(idx.size());
    for (size_t i : idx) c.push_back(rows[i].*field);
    return c;
}

// Same gathering as pick, with 1 for a call and 0 for a put.
Flags callsOf(const std::vector<Quote>& rows, const std::vector<size_t>& idx) {
    Flags f;
    f.reserve(idx.size());
    for (size_t i : idx) f.push_back(rows[i].call ? 1 : 0);
    return f;
}

// Finds the column by name or appends one filled with NaN, so the second exercise style fills the
// same columns as the first. The reference can dangle once another column is appended, so use it
// before the next call.
std::vector<double>& column(Columns& columns, const QString& key, size_t n) {
    for (auto& [name, values] : columns)
        if (name == key) return values;
    columns.emplace_back(key, std::vector<double>(n, kNaN));
    return columns.back().second;
}

// Rethrows to sort the failure by type. The engine's exception is tried first so that its text()
// is used, with the fallback for a code that has no message.
QString failureText(std::exception_ptr e) {
    try {
        std::rethrow_exception(e);
    } catch (const EngineException& x) {
        return x.text();
    } catch (const std::exception& x) {
        return QString::fromUtf8(x.what());
    } catch (...) {
        return QStringLiteral("The book run failed.");
    }
}

// Uses the steady clock, so a change of system time cannot distort it; fractions are cut off, and
// 1.9 ms counts as 1.
int64_t millisSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

// The book's pricing calls, writing into columns as they complete. One call
// per stage and exercise style: the library spreads each call's rows over the
// machine's threads itself (bq_set_threads) and records it in the certificate
// once, over the whole arrays, so a book on many threads carries the
// certificate and the columns that one thread gives.
void priceInto(Engine& engine, const std::vector<Quote>& rows, Columns& columns) {
    const size_t n = rows.size();
    std::vector<double> iv(n, kNaN);
    // Row numbers by style, European at 0 and American at 1. Rows European, American, European
    // give {0, 2} and {1}.
    std::vector<size_t> styles[2];
    for (size_t i = 0; i < n; ++i) styles[rows[i].american ? 1 : 0].push_back(i);
    for (int s = 0; s < 2; ++s) {
        const auto& idx = styles[s];
        // A style without rows makes no engine call and so adds none to the certificate. A book
        // with solved rows of both styles makes four calls: two for volatilities, two for Greeks.
        if (idx.empty()) continue;
        const Column price = pick(rows, idx, &Quote::price), S = pick(rows, idx, &Quote::spot),
                     K = pick(rows, idx, &Quote::strike), T = pick(rows, idx, &Quote::T),
                     r = pick(rows, idx, &Quote::r), q = pick(rows, idx, &Quote::q);
        const Column v = s == 0 ? engine.ivEuropeanSpot(price, S, K, T, r, q, callsOf(rows, idx))
                                : engine.ivAmerican(price, S, K, T, r, q, callsOf(rows, idx));
        // Scatters the results back to row order. The second bound leaves NaN in the remaining
        // rows if the engine returns fewer values than it was given.
        for (size_t j = 0; j < idx.size() && j < v.size(); ++j) iv[idx[j]] = v[j];
    }
    // Has to be the first column, because bookAfterBegin counts solved rows from the front one. It
    // is copied, as iv is still read below.
    columns.emplace_back(QStringLiteral("iv"), iv);
    for (int s = 0; s < 2; ++s) {
        std::vector<size_t> idx;
        // Rows whose volatility did not solve are kept out of the Greeks call, and their Greek
        // columns stay NaN.
        for (size_t i : styles[s])
            if (usableVol(iv[i])) idx.push_back(i);
        if (idx.empty()) continue;
        Column sigma;
        sigma.reserve(idx.size());
        for (size_t i : idx) sigma.push_back(iv[i]);
        const NamedColumns named =
            engine.greeksNamed(pick(rows, idx, &Quote::spot), pick(rows, idx, &Quote::strike),
                               pick(rows, idx, &Quote::T), pick(rows, idx, &Quote::r), pick(rows, idx, &Quote::q),
                               sigma, callsOf(rows, idx), s == 1);
        for (const auto& [name, values] : named) {
            const QString key = name == QLatin1String("price") ? QStringLiteral("model_price") : name;
            std::vector<double>& col = column(columns, key, n);
            for (size_t j = 0; j < idx.size() && j < values.size(); ++j) col[idx[j]] = values[j];
        }
    }
}

// Expects a certificate already begun on the engine, and closes it on both paths. Columns are
// filled in place, so if the Greeks call fails after the volatilities were stored, the result
// carries the "iv" column together with the error text.
BookResult bookAfterBegin(Engine& engine, const std::vector<Quote>& rows,
                          std::chrono::steady_clock::time_point start) {
    BookResult result;
    try {
        priceInto(engine, rows, result.columns);
        result.certificate = engine.certEnd();
        result.millis = millisSince(start);
        const auto& iv = result.columns.front().second;
        for (double v : iv) result.solved += usableVol(v) ? 1 : 0;
    } catch (...) {
        // The message is fixed before certAbort makes another call into the engine.
        const QString text = failureText(std::current_exception());
        engine.certAbort();
        result.certificate.reset();
        result.millis = millisSince(start);
        result.solved = 0;
        result.error = text;
    }
    return result;
}

}  // namespace

// The test is negated so that NaN, which fails every comparison, takes the upper bound. With the
// 8760-hour year used in gridOn the lower bound is five minutes, and an option already past
// expiry, with negative T, is priced there too.
double clampScenarioT(double T) {
    if (!(T <= 100.0)) return 100.0;  // NaN too
    return T < 9.512937595129377e-6 ? 9.512937595129377e-6 : T;
}

// Keeps shifted volatilities in 0.01 to 5: 0.05 with a shift of -0.10 gives -0.05, which becomes
// 0.01.
double clampScenarioVol(double v) {
    if (!(v <= 5.0)) return 5.0;
    return v < 0.01 ? 0.01 : v;
}

// Opening, keying and certBegin lie outside the try block of bookAfterBegin, so their failures are
// thrown to the caller, while later ones end up in result.error. The clock starts first, so the
// time includes loading the library.
BookResult runBook(const RunInput& input) {
    const auto start = std::chrono::steady_clock::now();
    std::unique_ptr<Engine> engine = Engine::open(input.libraryPath);
    if (input.certKey) engine->loadCertKey(*input.certKey);
    engine->certBegin(input.label);
    return bookAfterBegin(*engine, input.rows, start);
}

// The time here leaves out opening and keying the engine, which the caller has done before. A
// failing certBegin throws.
BookResult priceBook(Engine& engine, const QString& label, const std::vector<Quote>& rows) {
    const auto start = std::chrono::steady_clock::now();
    engine.certBegin(label);
    return bookAfterBegin(engine, rows, start);
}

QCoro::Task<BookResult> runEngine(RunInput input) {
    return inWorker<BookResult>([input = std::move(input)]() { return runBook(input); });
}

// Sends all quotes in one call whatever their exercise style. The volatilities are matched by
// position: with three quotes and two volatilities the third row gets NaN, and surplus
// volatilities are ignored.
Partials partialsOn(Engine& engine, const std::vector<Quote>& quotes, const std::vector<double>& vols) {
    std::vector<size_t> all(quotes.size());
    for (size_t i = 0; i < all.size(); ++i) all[i] = i;
    Column sigma(quotes.size(), kNaN);
    for (size_t i = 0; i < quotes.size() && i < vols.size(); ++i) sigma[i] = vols[i];
    auto [tuples, rows] = engine.partials(pick(quotes, all, &Quote::spot), pick(quotes, all, &Quote::strike),
                                          pick(quotes, all, &Quote::T), pick(quotes, all, &Quote::r),
                                          pick(quotes, all, &Quote::q), sigma, callsOf(quotes, all));
    Partials p;
    for (const Monomial& m : tuples) p.first.emplace_back(m.begin(), m.end());
    p.second = std::move(rows);
    return p;
}

QCoro::Task<Partials> runPartials(QString libraryPath, std::vector<Quote> quotes, std::vector<double> vols) {
    return inWorker<Partials>([path = std::move(libraryPath), quotes = std::move(quotes), vols = std::move(vols)]() {
        // The engine is local to the closure and is closed before the result is handed over, so a
        // result must own its data and not point into the library.
        std::unique_ptr<Engine> engine = Engine::open(path);
        return partialsOn(*engine, quotes, vols);
    });
}

// Expects gex and dex to have one row per entry of hours and one value per spot. Hours must fall
// from step to step, as they count down, and spots must rise; where a step is not positive, the
// measures derived from it stay 0.
Grid finishGrid(std::vector<std::vector<double>> gex, std::vector<std::vector<double>> dex,
                std::vector<std::vector<double>> vex, const std::vector<double>& spots,
                const std::vector<double>& hours) {
    const size_t nT = hours.size(), nS = spots.size();
    std::vector<std::vector<double>> cex(nT, std::vector<double>(nS, 0.0)), speed = cex, color = cex;
    for (size_t t = 0; t < nT; ++t) {
        // With three steps, t = 0 compares 0 with 1, t = 1 compares 1 with 2, and t = 2 compares 1
        // with 2 again. With a single step both indexes are 0 and dt is 0.
        const size_t later = t + 1 < nT ? t + 1 : t;
        const size_t earlier = t + 1 < nT ? t : (t >= 1 ? t - 1 : 0);
        // In days: hours 48 and then 24 give dt = 1, so "cex" and "color" are changes per day.
        const double dt = nT >= 2 ? (hours[earlier] - hours[later]) / 24.0 : 0.0;
        for (size_t s = 0; s < nS; ++s) {
            if (dt > 0) {
                cex[t][s] = (dex[later][s] - dex[earlier][s]) / dt;
                color[t][s] = (gex[later][s] - gex[earlier][s]) / dt;
            }
            const size_t up = s + 1 < nS ? s + 1 : s;
            const size_t down = s + 1 < nS ? s : (s >= 1 ? s - 1 : 0);
            // The spot step in percent of the lower spot: 100 to 102 gives 2, so "speed" is the
            // change of gex per one percent move. A single spot gives 0 and is skipped below.
            const double p = (spots[up] - spots[down]) / spots[down] * 100.0;
            if (p > 0) speed[t][s] = (gex[t][up] - gex[t][down]) / p;
        }
    }
    Grid g;
    g.emplace_back(QStringLiteral("gex"), std::move(gex));
    g.emplace_back(QStringLiteral("dex"), std::move(dex));
    g.emplace_back(QStringLiteral("vex"), std::move(vex));
    g.emplace_back(QStringLiteral("cex"), std::move(cex));
    g.emplace_back(QStringLiteral("speed"), std::move(speed));
    g.emplace_back(QStringLiteral("color"), std::move(color));
    return g;
}

std::vector<GridSelected> gridSelection(const GridSpec& spec) {
    std::vector<GridSelected> selected;
    for (size_t i = 0; i < spec.quotes.size(); ++i) {
        // A quote beyond the end of the volatility list gets NaN, which usableVol rejects.
        const double iv = i < spec.ivs.size() ? spec.ivs[i] : kNaN;
        const double position = gridPosition(spec.quotes[i], spec.mode);
        if (usableVol(iv) && position != 0.0) selected.push_back({i, position});
    }
    return selected;
}

// For each time step, puts every pair of spot and selected quote into one batch per exercise
// style, then adds each result to the cell of its spot.
Grid gridOn(Engine& engine, const GridSpec& spec) {
    const size_t nT = spec.hours.size(), nS = spec.spots.size();
    std::vector<std::vector<double>> gex(nT, std::vector<double>(nS, 0.0)), dex = gex, vex = gex;
    const std::vector<GridSelected> selected = gridSelection(spec);
    // With no quote selected the loop is skipped, and the result is still a full-sized grid of
    // zeros.
    for (size_t t = 0; t < nT && !selected.empty(); ++t) {
        // Years between now and this step: nowHours 48 and hours 24 give 24 / 8760, about 0.0027,
        // which is taken off each quote's T.
        const double elapsed = (spec.nowHours - spec.hours[t]) / 8760.0;
        struct Row {
            double S, K, T, r, q, v, vBumped;
            int32_t call;
            double position;
            size_t s;
        };
        std::vector<Row> rows[2];
        for (size_t s = 0; s < nS; ++s)
            for (const GridSelected& sel : selected) {
                const Quote& quote = spec.quotes[sel.quote];
                const double v = clampScenarioVol(spec.ivs[sel.quote] + spec.volShift);
                rows[quote.american ? 1 : 0].push_back({spec.spots[s], quote.strike, clampScenarioT(quote.T - elapsed),
                                                        quote.r, quote.q, v, v + 0.01, quote.call ? 1 : 0,
                                                        sel.position, s});
            }
        for (int style = 0; style < 2; ++style) {
            const auto& rs = rows[style];
            if (rs.empty()) continue;
            Column S, K, T, r, q, v, vb;
            Flags calls;
            for (const Row& row : rs) {
                S.push_back(row.S);
                K.push_back(row.K);
                T.push_back(row.T);
                r.push_back(row.r);
                q.push_back(row.q);
                v.push_back(row.v);
                vb.push_back(row.vBumped);
                calls.push_back(row.call);
            }
            Column delta, gamma, bumped;
            if (style == 0) {
                const NamedColumns named = engine.greeksNamed(S, K, T, r, q, v, calls, false);
                // These point into named, so the columns are copied out before it goes out of
                // scope.
                const Column *d = nullptr, *g = nullptr, *va = nullptr;
                for (const auto& [name, values] : named) {
                    if (name == QLatin1String("delta")) d = &values;
                    if (name == QLatin1String("gamma")) g = &values;
                    if (name == QLatin1String("vanna")) va = &values;
                }
                if (!d || !g || !va)
                    throw EngineException(-2, QStringLiteral("The engine's European Greeks lack delta, gamma or vanna."));
                delta = *d;
                gamma = *g;
                bumped.resize(delta.size());
                // European rows need no second engine call: the delta at a volatility 0.01 higher
                // is estimated from vanna. Delta 0.50 and vanna 0.8 give 0.508.
                for (size_t j = 0; j < delta.size(); ++j) bumped[j] = delta[j] + (*va)[j] * 0.01;
            } else {
                std::tie(delta, gamma) = engine.aloDeltaGamma(S, K, T, r, q, v, calls);
                // American rows are priced again at the raised volatility to get the second delta.
                bumped = engine.aloDeltaGamma(S, K, T, r, q, vb, calls).first;
            }
            for (size_t j = 0; j < rs.size(); ++j) {
                const double d = delta[j], g = gamma[j];
                // One row without a finite delta or gamma is left out; added in, it would spoil
                // the sum of its whole cell.
                if (!std::isfinite(d) || !std::isfinite(g)) continue;
                const Row& row = rs[j];
                const double P = row.position * 100.0;
                // With position 10, spot 100, gamma 0.02 and delta 0.5, P is 1000, so gex grows by
                // 2000 and dex by 50000. A raised delta of 0.508 adds 800 to vex.
                gex[t][row.s] += g * P * row.S * row.S / 100.0;
                dex[t][row.s] += d * P * row.S;
                if (std::isfinite(bumped[j])) vex[t][row.s] += P * (bumped[j] - d) / 0.01 * row.S / 100.0;
            }
        }
    }
    return finishGrid(std::move(gex), std::move(dex), std::move(vex), spec.spots, spec.hours);
}

QCoro::Task<std::pair<std::vector<SviFit>, int64_t>> runFitSvi(QString libraryPath, std::vector<std::vector<double>> k,
                                                               std::vector<std::vector<double>> iv,
                                                               std::vector<double> T) {
    // The result type is written out because it occurs only in inWorker's return type and cannot
    // be deduced from the closure.
    return inWorker<std::pair<std::vector<SviFit>, int64_t>>(
        [path = std::move(libraryPath), k = std::move(k), iv = std::move(iv), T = std::move(T)]() {
            std::unique_ptr<Engine> engine = Engine::open(path);
            return engine->fitSvi(k, iv, T);
        });
}

QCoro::Task<SsviFit> runFitSsvi(QString libraryPath, std::vector<std::vector<double>> k,
                                std::vector<std::vector<double>> iv, std::vector<double> T) {
    return inWorker<SsviFit>([path = std::move(libraryPath), k = std::move(k), iv = std::move(iv), T = std::move(T)]() {
        std::unique_ptr<Engine> engine = Engine::open(path);
        return engine->fitSsvi(k, iv, T);
    });
}

QCoro::Task<Grid> runGrid(QString libraryPath, GridSpec spec) {
    return inWorker<Grid>([path = std::move(libraryPath), spec = std::move(spec)]() {
        std::unique_ptr<Engine> engine = Engine::open(path);
        return gridOn(*engine, spec);
    });
}

}  // namespace bq_engine
