// Speed of the engine library's column calls, side by side with QuantLib on the
// same inputs where QuantLib is installed. Rates are rows per second per core.
#include "brindlequay.h"

#include "cert/canonical.h"
#include "pricing/american.h"

#include <bq_engine/ffi/engine_ffi.h>
#include <bq_engine/gex.h>
#include <bq_engine/workers.h>

#include <QCoreApplication>
#include <QCoro/QCoroTask>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#ifdef BQ_WITH_QUANTLIB
#include <ql/exercise.hpp>
#include <ql/instruments/vanillaoption.hpp>
#include <ql/pricingengines/blackformula.hpp>
#include <ql/pricingengines/vanilla/qdfpamericanengine.hpp>
#include <ql/processes/blackscholesprocess.hpp>
#include <ql/quotes/simplequote.hpp>
#include <ql/termstructures/volatility/equityfx/blackconstantvol.hpp>
#include <ql/termstructures/yield/flatforward.hpp>
#include <ql/time/calendars/nullcalendar.hpp>
#include <ql/time/daycounters/actual365fixed.hpp>
#endif

namespace {

struct Book {
    std::vector<double> S, K, T, r, q, sigma, price;
    std::vector<int32_t> call, put;
};

// A chain-like book: moneyness 0.7..1.3, 1 day to 2 years, volatility 10..80 %.
Book makeBook(size_t n, bool american = false) {
    std::mt19937_64 g(42);
    std::uniform_real_distribution<double> m(0.7, 1.3), t(1.0 / 365, 2.0), v(0.1, 0.8);
    Book b;
    for (size_t i = 0; i < n; ++i) {
        b.S.push_back(100);
        b.K.push_back(100 * m(g));
        b.T.push_back(american ? 0.25 + t(g) / 2 : t(g));
        b.r.push_back(0.04);
        b.q.push_back(american ? 0.0 : 0.01);
        b.sigma.push_back(v(g));
        b.call.push_back(american ? 0 : static_cast<int32_t>(i & 1));
        b.put.push_back(1 - b.call.back());
    }
    b.price.resize(n);
    std::vector<int32_t> kinds(b.put);
    std::vector<double> out(n);
    for (size_t i = 0; i < n; ++i) kinds[i] = b.call[i] ? 0 : 1;
    if (american) {
        bq_price_american(static_cast<int64_t>(n), b.S.data(), b.K.data(), b.T.data(), b.r.data(), b.q.data(),
                          b.sigma.data(), b.call.data(), b.price.data(), nullptr, nullptr);
    } else {
        bq_greeks_european(static_cast<int64_t>(n), b.S.data(), b.K.data(), b.T.data(), b.r.data(), b.q.data(),
                           b.sigma.data(), kinds.data(), 1, 0, b.price.data());
    }
    return b;
}

void rows(benchmark::State& st, size_t n) {
    st.SetItemsProcessed(static_cast<int64_t>(st.iterations() * n));
}

// The column calls below measure one core: the linked copy of the library
// keeps every call on its caller (the books set the loaded library's count).
[[maybe_unused]] const int32_t kOneCore = bq_set_threads(1);

void BM_IvEuropean(benchmark::State& st) {
    const size_t n = static_cast<size_t>(st.range(0));
    const Book b = makeBook(n);
    std::vector<double> iv(n);
    for (auto _ : st) {
        bq_iv_european_spot(static_cast<int64_t>(n), b.price.data(), b.S.data(), b.K.data(), b.T.data(), b.r.data(),
                            b.q.data(), b.call.data(), iv.data(), nullptr, nullptr);
        benchmark::DoNotOptimize(iv.data());
    }
    rows(st, n);
    // Largest relative repricing error where vega is not negligible.
    std::vector<int32_t> kinds(n);
    for (size_t i = 0; i < n; ++i) kinds[i] = b.call[i] ? 0 : 1;
    std::vector<double> re(n), g(3 * n);
    bq_greeks_european(static_cast<int64_t>(n), b.S.data(), b.K.data(), b.T.data(), b.r.data(), b.q.data(), iv.data(),
                       kinds.data(), 1, 0, re.data());
    bq_greeks_european(static_cast<int64_t>(n), b.S.data(), b.K.data(), b.T.data(), b.r.data(), b.q.data(),
                       b.sigma.data(), kinds.data(), 2, 1, g.data());
    // Relative error where sigma * vega is at least 1e-6 of the price, and the error in
    // units of what rounding sigma to a double alone causes (eps * (price + sigma * vega)).
    // The last also where the price is not much more sensitive to sigma than to its own
    // rounding (sigma * vega at most 10 times the price), where 1e-14 relative is attainable.
    double worst = 0, worstUlps = 0, worstWell = 0;
    for (size_t i = 0; i < n; ++i) {
        const double vega = g[3 * i + 2];
        if (vega * b.sigma[i] < 1e-6 * b.price[i]) continue;
        const double err = std::fabs(re[i] - b.price[i]);
        worst = std::fmax(worst, err / b.price[i]);
        worstUlps = std::fmax(worstUlps, err / (2.220446049250313e-16 * (b.price[i] + b.sigma[i] * vega)));
        if (vega * b.sigma[i] <= 10 * b.price[i]) worstWell = std::fmax(worstWell, err / b.price[i]);
    }
    st.counters["max_reprice_rel_err"] = worst;
    st.counters["max_err_conditioned_ulps"] = worstUlps;
    st.counters["max_reprice_rel_err_cond10"] = worstWell;
}
BENCHMARK(BM_IvEuropean)->Arg(10000)->Arg(1000000)->Unit(benchmark::kMillisecond);

void BM_PriceFirstOrder(benchmark::State& st) {
    const size_t n = static_cast<size_t>(st.range(0));
    const Book b = makeBook(n);
    std::vector<int32_t> kinds(n);
    for (size_t i = 0; i < n; ++i) kinds[i] = b.call[i] ? 0 : 1;
    std::vector<double> out(6 * n);
    for (auto _ : st) {
        bq_greeks_european(static_cast<int64_t>(n), b.S.data(), b.K.data(), b.T.data(), b.r.data(), b.q.data(),
                           b.sigma.data(), kinds.data(), 5, 1, out.data());
        benchmark::DoNotOptimize(out.data());
    }
    rows(st, n);
}
BENCHMARK(BM_PriceFirstOrder)->Arg(10000)->Arg(1000000)->Unit(benchmark::kMillisecond);

// The value alone (order 0), for comparison with the value and five first partials above.
void BM_PriceOnly(benchmark::State& st) {
    const size_t n = static_cast<size_t>(st.range(0));
    const Book b = makeBook(n);
    std::vector<int32_t> kinds(n);
    for (size_t i = 0; i < n; ++i) kinds[i] = b.call[i] ? 0 : 1;
    std::vector<double> out(n);
    for (auto _ : st) {
        bq_greeks_european(static_cast<int64_t>(n), b.S.data(), b.K.data(), b.T.data(), b.r.data(), b.q.data(),
                           b.sigma.data(), kinds.data(), 1, 0, out.data());
        benchmark::DoNotOptimize(out.data());
    }
    rows(st, n);
}
BENCHMARK(BM_PriceOnly)->Arg(10000)->Arg(1000000)->Unit(benchmark::kMillisecond);

void BM_Partials3x5(benchmark::State& st) {
    const size_t n = static_cast<size_t>(st.range(0));
    const Book b = makeBook(n);
    std::vector<int32_t> kinds(n);
    for (size_t i = 0; i < n; ++i) kinds[i] = b.call[i] ? 0 : 1;
    std::vector<double> out(56 * n);
    for (auto _ : st) {
        bq_greeks_european(static_cast<int64_t>(n), b.S.data(), b.K.data(), b.T.data(), b.r.data(), b.q.data(),
                           b.sigma.data(), kinds.data(), 5, 3, out.data());
        benchmark::DoNotOptimize(out.data());
    }
    rows(st, n);
}
BENCHMARK(BM_Partials3x5)->Arg(10000)->Arg(1000000)->Unit(benchmark::kMillisecond);

void BM_NamedEuropean(benchmark::State& st) {
    const size_t n = static_cast<size_t>(st.range(0));
    const Book b = makeBook(n);
    std::vector<double> out(20 * n);
    for (auto _ : st) {
        bq_greeks_european_named(static_cast<int64_t>(n), b.S.data(), b.K.data(), b.T.data(), b.r.data(), b.q.data(),
                                 b.sigma.data(), b.put.data(), out.data());
        benchmark::DoNotOptimize(out.data());
    }
    rows(st, n);
}
BENCHMARK(BM_NamedEuropean)->Arg(10000)->Unit(benchmark::kMillisecond);

// The American book: n rows spread evenly over the engine's reference table
// (native/brindlequay/test/data/american_reference.csv: S/K 0.5..2, a day to 30
// years, volatility 2..200 %, rates and yields -2..12 %, calls and puts, about
// 40 % of it in the low-volatility long-dated pocket), priced there by an
// independent engine; price holds those reference prices.
Book americanBook(size_t n) {
    static const Book all = [] {
        Book b;
        // An absolute path from the build: __FILE__ is relative under ccache.
        const std::string path = BQ_AMERICAN_REFERENCE;
        std::ifstream in(path);
        std::string line;
        std::getline(in, line);
        while (std::getline(in, line)) {
            std::stringstream ss(line);
            std::string f[8];
            for (auto& x : f) std::getline(ss, x, ',');
            b.call.push_back(f[0] == "1");
            b.put.push_back(f[0] == "1" ? 0 : 1);
            b.S.push_back(std::stod(f[1]));
            b.K.push_back(std::stod(f[2]));
            b.T.push_back(std::stod(f[3]));
            b.r.push_back(std::stod(f[4]));
            b.q.push_back(std::stod(f[5]));
            b.sigma.push_back(std::stod(f[6]));
            b.price.push_back(std::stod(f[7]));
        }
        return b;
    }();
    Book b;
    const size_t m = all.S.size();
    for (size_t j = 0; j < n && m > 0; ++j) {
        const size_t i = j * m / n;
        b.S.push_back(all.S[i]);
        b.K.push_back(all.K[i]);
        b.T.push_back(all.T[i]);
        b.r.push_back(all.r[i]);
        b.q.push_back(all.q[i]);
        b.sigma.push_back(all.sigma[i]);
        b.price.push_back(all.price[i]);
        b.call.push_back(all.call[i]);
        b.put.push_back(all.put[i]);
    }
    return b;
}

// Largest error against the reference prices, relative to the price or to 1e-6
// of the strike for options worth less (the measure of the library's header).
double worstVsReference(const Book& b, const std::vector<double>& out) {
    double worst = 0;
    for (size_t i = 0; i < out.size(); ++i)
        worst = std::fmax(worst, std::isfinite(out[i]) ? std::fabs(out[i] - b.price[i]) / (b.price[i] + 1e-6 * b.K[i])
                                                       : INFINITY);
    return worst;
}

// The boundary maps a row took in a benchmark's loop, by kind (every thread's).
struct MapTally {
    bq::AmericanMapCounts start = bq::americanMapCounts();
    void report(benchmark::State& st, size_t n) const {
        const bq::AmericanMapCounts end = bq::americanMapCounts();
        const double per = 1.0 / (static_cast<double>(st.iterations()) * static_cast<double>(n));
        const long long sp = end.smooth - start.smooth, vm = end.valueMatching - start.valueMatching,
                        jac = end.jacobian - start.jacobian, check = end.check - start.check;
        st.counters["maps_per_row"] = static_cast<double>(sp + vm + jac + check) * per;
        st.counters["sp_maps"] = static_cast<double>(sp) * per;
        st.counters["vm_maps"] = static_cast<double>(vm) * per;
        st.counters["jac_maps"] = static_cast<double>(jac) * per;
        st.counters["solves"] = static_cast<double>(end.solves - start.solves) * per;
    }
};

void priceAmerican(benchmark::State& st, const Book& b, const char* errName) {
    const size_t n = b.S.size();
    bq_american_settings s{sizeof(bq_american_settings), static_cast<int32_t>(st.range(0))};
    std::vector<double> out(n);
    const MapTally tally;
    for (auto _ : st) {
        bq_price_american(static_cast<int64_t>(n), b.S.data(), b.K.data(), b.T.data(), b.r.data(), b.q.data(),
                          b.sigma.data(), b.call.data(), out.data(), nullptr, &s);
        benchmark::DoNotOptimize(out.data());
    }
    tally.report(st, n);
    rows(st, n);
    st.counters[errName] = worstVsReference(b, out);
}

void BM_PriceAmerican(benchmark::State& st) {
    priceAmerican(st, americanBook(200), "max_rel_err_vs_reference");
}
BENCHMARK(BM_PriceAmerican)
    ->Arg(BQ_AMERICAN_FAST)
    ->Arg(BQ_AMERICAN_ACCURATE)
    ->Arg(BQ_AMERICAN_HIGH)
    ->Unit(benchmark::kMillisecond);

// The rows of an ordinary chain, beside the reference table's (40 % of which
// lie in the hard low-volatility long-dated pocket): puts at S = 100, strikes
// 70..130, whole days from 91 to 456 to expiry, volatility 10..80 %, r 4 %,
// q 0 (the rows of the book benchmarks). Their reference is the finest
// setting's price (within 1.2e-8 of the table's reference prices at worst).
Book chainBook(size_t n) {
    std::mt19937_64 g(7);
    std::uniform_real_distribution<double> m(0.7, 1.3), v(0.1, 0.8);
    std::uniform_int_distribution<int> days(91, 456);
    Book b;
    for (size_t i = 0; i < n; ++i) {
        b.S.push_back(100);
        b.K.push_back(100 * m(g));
        b.T.push_back(days(g) / 365.0);
        b.r.push_back(0.04);
        b.q.push_back(0.0);
        b.sigma.push_back(v(g));
        b.call.push_back(0);
        b.put.push_back(1);
    }
    b.price.resize(n);
    bq_american_settings high{sizeof(bq_american_settings), BQ_AMERICAN_HIGH};
    bq_price_american(static_cast<int64_t>(n), b.S.data(), b.K.data(), b.T.data(), b.r.data(), b.q.data(),
                      b.sigma.data(), b.call.data(), b.price.data(), nullptr, &high);
    return b;
}

void BM_PriceAmericanChain(benchmark::State& st) {
    priceAmerican(st, chainBook(200), "max_rel_err_vs_high");
}
BENCHMARK(BM_PriceAmericanChain)->Arg(BQ_AMERICAN_FAST)->Arg(BQ_AMERICAN_ACCURATE)->Unit(benchmark::kMillisecond);

// The eleven named American Greeks of a row (the desktop book's American path).
void namedAmerican(benchmark::State& st, const Book& b) {
    const size_t n = b.S.size();
    bq_american_settings s{sizeof(bq_american_settings), static_cast<int32_t>(st.range(0))};
    std::vector<double> out(n * 11);
    const MapTally tally;
    for (auto _ : st) {
        bq_greeks_american_named(static_cast<int64_t>(n), b.S.data(), b.K.data(), b.T.data(), b.r.data(), b.q.data(),
                                 b.sigma.data(), b.call.data(), out.data(), &s);
        benchmark::DoNotOptimize(out.data());
    }
    tally.report(st, n);
    rows(st, n);
}
void BM_NamedAmerican(benchmark::State& st) {
    namedAmerican(st, americanBook(50));
}
BENCHMARK(BM_NamedAmerican)->Arg(BQ_AMERICAN_FAST)->Arg(BQ_AMERICAN_ACCURATE)->Unit(benchmark::kMillisecond);
void BM_NamedAmericanChain(benchmark::State& st) {
    namedAmerican(st, chainBook(50));
}
BENCHMARK(BM_NamedAmericanChain)->Arg(BQ_AMERICAN_FAST)->Arg(BQ_AMERICAN_ACCURATE)->Unit(benchmark::kMillisecond);

// Price, delta and gamma with the premium and the boundary (the book's ALO path).
void BM_AloAmerican(benchmark::State& st) {
    const size_t n = 200;
    const Book b = americanBook(n);
    std::vector<double> out(n * 9);
    for (auto _ : st) {
        bq_greeks_american_alo(static_cast<int64_t>(n), b.S.data(), b.K.data(), b.T.data(), b.r.data(), b.q.data(),
                               b.sigma.data(), b.call.data(), static_cast<int32_t>(st.range(0)), out.data());
        benchmark::DoNotOptimize(out.data());
    }
    rows(st, n);
}
BENCHMARK(BM_AloAmerican)->Arg(BQ_AMERICAN_FAST)->Arg(BQ_AMERICAN_ACCURATE)->Unit(benchmark::kMillisecond);

void ivAmerican(benchmark::State& st, const Book& b) {
    const size_t n = b.S.size();
    std::vector<double> out(n), vega(n);
    const MapTally tally;
    for (auto _ : st) {
        bq_iv_american(static_cast<int64_t>(n), b.price.data(), b.S.data(), b.K.data(), b.T.data(), b.r.data(),
                       b.q.data(), b.call.data(), out.data(), vega.data(), nullptr);
        benchmark::DoNotOptimize(out.data());
    }
    tally.report(st, n);
    rows(st, n);
    // The prices are the reference's: the row's volatility comes back, to what
    // the price's sensitivity allows (rows with little vega left out).
    double worst = 0;
    for (size_t i = 0; i < n; ++i) {
        const double intrinsic = std::fmax(b.call[i] ? b.S[i] - b.K[i] : b.K[i] - b.S[i], 0.0);
        if (b.price[i] - intrinsic < 1e-6 * b.K[i] || !(vega[i] * b.sigma[i] > 1e-4 * b.price[i])) continue;
        worst = std::fmax(worst, std::isfinite(out[i]) ? std::fabs(out[i] - b.sigma[i]) : INFINITY);
    }
    st.counters["max_abs_vol_err"] = worst;
}
void BM_IvAmerican(benchmark::State& st) {
    ivAmerican(st, americanBook(20));
}
BENCHMARK(BM_IvAmerican)->Unit(benchmark::kMillisecond);
void BM_IvAmericanChain(benchmark::State& st) {
    ivAmerican(st, chainBook(20));
}
BENCHMARK(BM_IvAmericanChain)->Unit(benchmark::kMillisecond);

#ifdef BQ_WITH_QUANTLIB
using namespace QuantLib;

void BM_QuantLibIvEuropean(benchmark::State& st) {
    const size_t n = static_cast<size_t>(st.range(0));
    const Book b = makeBook(n);
    std::vector<double> iv(n);
    for (auto _ : st) {
        for (size_t i = 0; i < n; ++i) {
            const double D = std::exp(-b.r[i] * b.T[i]);
            const double F = b.S[i] * std::exp((b.r[i] - b.q[i]) * b.T[i]);
            try {
                iv[i] = blackFormulaImpliedStdDev(b.call[i] ? Option::Call : Option::Put, b.K[i], F, b.price[i], D,
                                                  0.0, Null<Real>(), 1e-12, 100) /
                        std::sqrt(b.T[i]);
            } catch (...) {
                iv[i] = std::nan("");
            }
        }
        benchmark::DoNotOptimize(iv.data());
    }
    rows(st, n);
}
BENCHMARK(BM_QuantLibIvEuropean)->Arg(10000)->Unit(benchmark::kMillisecond);

struct QlAmerican {
    Date today{15, December, 2026};
    ext::shared_ptr<SimpleQuote> spot = ext::make_shared<SimpleQuote>(100.0);
    ext::shared_ptr<SimpleQuote> rate = ext::make_shared<SimpleQuote>(0.04);
    ext::shared_ptr<SimpleQuote> div = ext::make_shared<SimpleQuote>(0.0);
    ext::shared_ptr<SimpleQuote> vol = ext::make_shared<SimpleQuote>(0.2);
    ext::shared_ptr<GeneralizedBlackScholesProcess> process;
    QlAmerican() {
        Settings::instance().evaluationDate() = today;
        DayCounter dc = Actual365Fixed();
        process = ext::make_shared<BlackScholesMertonProcess>(
            Handle<Quote>(spot), Handle<YieldTermStructure>(ext::make_shared<FlatForward>(today, Handle<Quote>(div), dc)),
            Handle<YieldTermStructure>(ext::make_shared<FlatForward>(today, Handle<Quote>(rate), dc)),
            Handle<BlackVolTermStructure>(ext::make_shared<BlackConstantVol>(today, NullCalendar(), Handle<Quote>(vol), dc)));
    }
};

// QuantLib's engine with its fast (0), accurate (1) and high-precision (2)
// schemes on the American book (whole days to expiry, as the table's are),
// its error against the same reference prices.
void quantLibQdFp(benchmark::State& st, const Book& b, const char* errName) {
    const size_t n = b.S.size();
    QlAmerican ql;
    auto scheme = st.range(0) == 0   ? QdFpAmericanEngine::fastScheme()
                  : st.range(0) == 1 ? QdFpAmericanEngine::accurateScheme()
                                     : QdFpAmericanEngine::highPrecisionScheme();
    auto engine = ext::make_shared<QdFpAmericanEngine>(ql.process, scheme);
    std::vector<VanillaOption> opts;
    std::vector<double> out(n);
    for (size_t i = 0; i < n; ++i) {
        const Date mat = ql.today + static_cast<Integer>(std::lround(b.T[i] * 365));
        opts.emplace_back(ext::make_shared<PlainVanillaPayoff>(b.call[i] ? Option::Call : Option::Put, b.K[i]),
                          ext::make_shared<AmericanExercise>(ql.today, mat));
        opts.back().setPricingEngine(engine);
    }
    for (auto _ : st) {
        for (size_t i = 0; i < n; ++i) {
            ql.spot->setValue(b.S[i]);
            ql.rate->setValue(b.r[i]);
            ql.div->setValue(b.q[i]);
            ql.vol->setValue(b.sigma[i]);
            try {
                out[i] = opts[i].NPV();
            } catch (...) {
                out[i] = std::nan("");
            }
        }
        benchmark::DoNotOptimize(out.data());
    }
    rows(st, n);
    st.counters[errName] = worstVsReference(b, out);
}

void BM_QuantLibQdFp(benchmark::State& st) {
    quantLibQdFp(st, americanBook(200), "max_rel_err_vs_reference");
}
BENCHMARK(BM_QuantLibQdFp)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// The chain's rows, their error against our finest setting's prices.
void BM_QuantLibQdFpChain(benchmark::State& st) {
    quantLibQdFp(st, chainBook(200), "max_rel_err_vs_high");
}
BENCHMARK(BM_QuantLibQdFpChain)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void quantLibIvAmerican(benchmark::State& st, const Book& b) {
    const size_t n = b.S.size();
    QlAmerican ql;
    std::vector<double> out(n);
    for (auto _ : st) {
        for (size_t i = 0; i < n; ++i) {
            ql.spot->setValue(b.S[i]);
            ql.rate->setValue(b.r[i]);
            ql.div->setValue(b.q[i]);
            const Date mat = ql.today + static_cast<Integer>(std::lround(b.T[i] * 365));
            VanillaOption o(ext::make_shared<PlainVanillaPayoff>(b.call[i] ? Option::Call : Option::Put, b.K[i]),
                            ext::make_shared<AmericanExercise>(ql.today, mat));
            try {
                out[i] = o.impliedVolatility(b.price[i], ql.process, 1e-8, 100, 1e-4, 4.0);
            } catch (...) {
                out[i] = std::nan("");
            }
        }
        benchmark::DoNotOptimize(out.data());
    }
    rows(st, n);
}
void BM_QuantLibIvAmerican(benchmark::State& st) {
    quantLibIvAmerican(st, americanBook(5));
}
BENCHMARK(BM_QuantLibIvAmerican)->Unit(benchmark::kMillisecond);
void BM_QuantLibIvAmericanChain(benchmark::State& st) {
    quantLibIvAmerican(st, chainBook(5));
}
BENCHMARK(BM_QuantLibIvAmericanChain)->Unit(benchmark::kMillisecond);
#endif
// ---- Books, fits, exposure and exact indicators ---------------------------------

// Worker results are awaited on an event loop: one application for the run.
QCoreApplication& app() {
    static int argc = 1;
    static char name[] = "engine_bench";
    static char* argv[] = {name, nullptr};
    static QCoreApplication a(argc, argv);
    return a;
}

// A signing key endorsed by a root made for this run.
const QString& benchKey() {
    static const QString key = QString::fromStdString(
        bq::cert::issueKeyFile(bq::cert::makeKeyPair(), std::string("bench"), std::string("Bench Desk")));
    return key;
}

std::vector<bq::data::Quote> quotesOf(const Book& b, bool american) {
    std::vector<bq::data::Quote> rows(b.S.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        rows[i].strike = b.K[i];
        rows[i].call = b.call[i] == 1;
        rows[i].american = american;
        rows[i].price = b.price[i];
        rows[i].spot = b.S[i];
        rows[i].T = b.T[i];
        rows[i].r = b.r[i];
        rows[i].q = b.q[i];
    }
    return rows;
}

QCoro::Task<> awaitBook(bq_engine::RunInput in, bq_engine::BookResult* out) {
    *out = co_await bq_engine::runEngine(std::move(in));
}

// The whole book in a worker: open the library, load the key, implied
// volatility, every named Greek, the signed certificate; awaited on the loop.
void BM_BookWorker(benchmark::State& st, bool american, bool signed_) {
    app();
    const size_t n = static_cast<size_t>(st.range(0));
    const auto rowsIn = quotesOf(makeBook(n, american), american);
    for (auto _ : st) {
        st.PauseTiming();  // the caller's copy of the rows is not the worker's time
        bq_engine::RunInput in{QStringLiteral(BQ_ENGINE_LIB), QStringLiteral("bench book"),
                               signed_ ? std::optional<QString>(benchKey()) : std::nullopt, rowsIn};
        st.ResumeTiming();
        bq_engine::BookResult r;
        QCoro::waitFor(awaitBook(std::move(in), &r));
        if (r.error || !r.certificate) st.SkipWithError("the book failed");
        benchmark::DoNotOptimize(r.columns.data());
    }
    rows(st, n);
}
BENCHMARK_CAPTURE(BM_BookWorker, european_signed, false, true)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_BookWorker, european_unsigned, false, false)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_BookWorker, american_signed, true, true)->Arg(1000)->Unit(benchmark::kMillisecond);

// The loaded library's thread count for the calls of a book (0: the machine's).
void setLibraryThreads(int32_t threads) {
    static auto engine = bq_engine::Engine::open(QStringLiteral(BQ_ENGINE_LIB));
    using SetThreads = int32_t (*)(int32_t);
    static const auto set = reinterpret_cast<SetThreads>(engine->library->resolve("bq_set_threads"));
    if (set) set(threads);
}

// A signed book in a worker, the library's calls on 1, 2 or 8 threads (its
// rows are split among them inside each call). Real time: the wall clock of
// the book, which the caller waits for.
void BM_BookThreads(benchmark::State& st, bool american) {
    app();
    const size_t n = static_cast<size_t>(st.range(0));
    const auto rowsIn = quotesOf(makeBook(n, american), american);
    setLibraryThreads(static_cast<int32_t>(st.range(1)));
    for (auto _ : st) {
        st.PauseTiming();
        bq_engine::RunInput in{QStringLiteral(BQ_ENGINE_LIB), QStringLiteral("bench book"), benchKey(), rowsIn};
        st.ResumeTiming();
        bq_engine::BookResult r;
        QCoro::waitFor(awaitBook(std::move(in), &r));
        if (r.error || !r.certificate) st.SkipWithError("the book failed");
        benchmark::DoNotOptimize(r.columns.data());
    }
    setLibraryThreads(0);
    rows(st, n);
}
BENCHMARK_CAPTURE(BM_BookThreads, european, false)
    ->ArgsProduct({{100000}, {1, 2, 8}})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_BookThreads, american, true)
    ->ArgsProduct({{10000}, {1, 2, 8}})
    ->UseRealTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// The same worker body on the benchmark's own thread: its CPU time is the
// cost of the book on one core, apart from the wait for a pool thread.
void BM_BookOneCore(benchmark::State& st, bool american) {
    const size_t n = static_cast<size_t>(st.range(0));
    const bq_engine::RunInput in{QStringLiteral(BQ_ENGINE_LIB), QStringLiteral("bench book"), benchKey(),
                                 quotesOf(makeBook(n, american), american)};
    setLibraryThreads(1);
    for (auto _ : st) {
        const bq_engine::BookResult r = bq_engine::runBook(in);
        if (r.error || !r.certificate) st.SkipWithError("the book failed");
        benchmark::DoNotOptimize(r.columns.data());
    }
    setLibraryThreads(0);
    rows(st, n);
}
BENCHMARK_CAPTURE(BM_BookOneCore, european_signed, false)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_BookOneCore, american_signed, true)->Arg(1000)->Unit(benchmark::kMillisecond);

// 20 expiries x 50 points of raw SVI smiles with a little noise.
struct Surface {
    std::vector<int64_t> offsets;
    std::vector<double> k, iv, T;
};
Surface makeSurface(int m = 20, int points = 50) {
    std::mt19937_64 g(5);
    std::normal_distribution<double> noise(0.0, 0.0005);
    Surface s;
    s.offsets.push_back(0);
    for (int e = 0; e < m; ++e) {
        const double T = 0.05 + 0.1 * e;
        s.T.push_back(T);
        for (int i = 0; i < points; ++i) {
            const double x = -0.5 + i * (1.0 / (points - 1));
            const double w = 0.04 * T + 0.05 * std::sqrt(T) * (-0.4 * x + std::sqrt(x * x + 0.02));
            s.k.push_back(x);
            s.iv.push_back(std::sqrt(w / T) + noise(g));
        }
        s.offsets.push_back(static_cast<int64_t>(s.k.size()));
    }
    return s;
}

void BM_SviBatch(benchmark::State& st) {
    const Surface s = makeSurface();
    std::vector<bq_svi_record> rec(s.T.size());
    for (auto _ : st) {
        bq_surface_fit_svi_batch(static_cast<int32_t>(s.T.size()), s.offsets.data(), s.k.data(), s.iv.data(), nullptr,
                                 s.T.data(), rec.data());
        benchmark::DoNotOptimize(rec.data());
    }
}
BENCHMARK(BM_SviBatch)->Unit(benchmark::kMillisecond);

void BM_Ssvi(benchmark::State& st) {
    const Surface s = makeSurface();
    bq_ssvi_params p;
    std::vector<double> theta(s.T.size());
    for (auto _ : st) {
        bq_surface_fit_ssvi(static_cast<int32_t>(s.T.size()), s.offsets.data(), s.k.data(), s.iv.data(), nullptr,
                            s.T.data(), &p, theta.data());
        benchmark::DoNotOptimize(theta.data());
    }
}
BENCHMARK(BM_Ssvi)->Unit(benchmark::kMillisecond);

// SSVI over 1,000 quotes in 10 expiries.
void BM_Ssvi1000In10(benchmark::State& st) {
    const Surface s = makeSurface(10, 100);
    bq_ssvi_params p;
    std::vector<double> theta(s.T.size());
    for (auto _ : st) {
        bq_surface_fit_ssvi(static_cast<int32_t>(s.T.size()), s.offsets.data(), s.k.data(), s.iv.data(), nullptr,
                            s.T.data(), &p, theta.data());
        benchmark::DoNotOptimize(theta.data());
    }
    st.counters["quotes"] = static_cast<double>(s.k.size());
}
BENCHMARK(BM_Ssvi1000In10)->Unit(benchmark::kMillisecond);

// One raw SVI slice of 50 quotes (the batch of one expiry).
void BM_SviOneSlice(benchmark::State& st) {
    const Surface all = makeSurface(4, 50);
    const int e = static_cast<int>(st.range(0));
    const int64_t off[] = {0, all.offsets[e + 1] - all.offsets[e]};
    bq_svi_record rec;
    for (auto _ : st) {
        bq_surface_fit_svi_batch(1, off, all.k.data() + all.offsets[e], all.iv.data() + all.offsets[e], nullptr,
                                 &all.T[static_cast<size_t>(e)], &rec);
        benchmark::DoNotOptimize(&rec);
    }
}
BENCHMARK(BM_SviOneSlice)->Arg(0)->Arg(3)->Unit(benchmark::kMicrosecond);

bq_engine::ExposureInput exposureRows(size_t n) {
    std::mt19937_64 g(9);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    bq_engine::ExposureInput in;
    in.spot = 100;
    in.strikeCount = 200;
    for (size_t i = 0; i < n; ++i) {
        in.gamma.push_back(u(g) * 0.05);
        in.delta.push_back(u(g) * 2 - 1);
        in.vanna.push_back(u(g) - 0.5);
        in.charm.push_back(u(g) - 0.5);
        in.oi.push_back(std::floor(u(g) * 5000));
        in.isCall.push_back(i % 2 == 0);
        in.strikeIndex.push_back(static_cast<int64_t>(i % 200));
    }
    return in;
}

void BM_ExposureKernel(benchmark::State& st) {
    const size_t n = static_cast<size_t>(st.range(0));
    const auto in = exposureRows(n);
    std::vector<int32_t> calls(n), idx(n);
    for (size_t i = 0; i < n; ++i) {
        calls[i] = in.isCall[i] ? 1 : 0;
        idx[i] = static_cast<int32_t>(in.strikeIndex[i]);
    }
    std::vector<double> own(n, 0.0), out(200 * 12), totals(5);
    for (auto _ : st) {
        bq_gex_exposure(static_cast<int64_t>(n), in.spot, in.gamma.data(), in.delta.data(), in.vanna.data(),
                        in.charm.data(), in.oi.data(), own.data(), nullptr, calls.data(), 0, idx.data(), 200, nullptr,
                        out.data(), totals.data());
        benchmark::DoNotOptimize(out.data());
    }
    rows(st, n);
}
BENCHMARK(BM_ExposureKernel)->Arg(10000)->Unit(benchmark::kMicrosecond);

// The calculator as the exposure views call it: buffers, kernel, rows.
void BM_ExposureCalc(benchmark::State& st, bool native) {
    app();
    const size_t n = static_cast<size_t>(st.range(0));
    const auto in = exposureRows(n);
    auto lib = bq_engine::Engine::open(QStringLiteral(BQ_ENGINE_LIB));
    bq_engine::GexCalc calc(native ? bq_engine::GexEngine::open(lib->library) : nullptr);
    for (auto _ : st) {
        auto r = calc.exposure(in);
        benchmark::DoNotOptimize(r.calls.data());
    }
    rows(st, n);
}
BENCHMARK_CAPTURE(BM_ExposureCalc, native, true)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_ExposureCalc, formulas, false)->Arg(10000)->Unit(benchmark::kMicrosecond);

void BM_RollingVarianceExact(benchmark::State& st) {
    const size_t n = static_cast<size_t>(st.range(0));
    std::mt19937_64 g(11);
    std::vector<int64_t> ticks(n);
    int64_t p = 100000000;  // 1,000,000.00 in cents
    for (auto& t : ticks) t = (p += static_cast<int64_t>(g() % 201) - 100);
    bq_series_shape shape{};
    shape.version = 1;
    shape.n = static_cast<int64_t>(n);
    shape.scale = 100;
    std::vector<double> var(n);
    for (auto _ : st) {
        bq_indicators_rolling_var(&shape, ticks.data(), 20, 0, nullptr, var.data(), nullptr);
        benchmark::DoNotOptimize(var.data());
    }
    rows(st, n);
}
BENCHMARK(BM_RollingVarianceExact)->Arg(1000000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
