// The column calls on several threads: chunks, last errors, failures, and
// outputs and certificates that are the same bits as one thread's.
#include "brindlequay.h"
#include "cert_test_util.h"
#include "cert/canonical.h"
#include "core.h"
#include "parallel/rows.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <cmath>
#include <cstring>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Json = nlohmann::ordered_json;

// Sets the process's thread limit for a scope.
struct Threads {
    explicit Threads(int n) : previous(bq_set_threads(n)) {}
    ~Threads() { bq_set_threads(previous); }
    int previous;
};

struct Rows {
    std::vector<double> S, K, T, r, q, sigma, price;
    std::vector<int32_t> call, put, kinds;
};

// Chain-like rows over wide moneyness, time and volatility, both kinds, a few invalid.
Rows makeRows(size_t n, double maxT) {
    std::mt19937_64 g(17);
    std::uniform_real_distribution<double> m(0.6, 1.5), t(1.0 / 365, maxT), v(0.05, 1.2), rate(0.0, 0.08);
    Rows b;
    for (size_t i = 0; i < n; ++i) {
        b.S.push_back(100);
        b.K.push_back(100 * m(g));
        b.T.push_back(t(g));
        b.r.push_back(rate(g));
        b.q.push_back(rate(g) / 2);
        b.sigma.push_back(v(g));
        b.call.push_back(static_cast<int32_t>(i % 3 == 0));
        b.put.push_back(1 - b.call.back());
        b.kinds.push_back(b.put.back());
    }
    for (size_t i = 11; i < n; i += 97) b.sigma[i] = std::nan("");
    b.price.resize(n);
    bq_greeks_european(static_cast<int64_t>(n), b.S.data(), b.K.data(), b.T.data(), b.r.data(), b.q.data(),
                       b.sigma.data(), b.kinds.data(), 1, 0, b.price.data());
    return b;
}

bool sameBits(const std::vector<double>& a, const std::vector<double>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

// Every pricing export of a book, its outputs in order, inside one certificate run.
struct Priced {
    std::vector<std::vector<double>> outputs;
    Json calls, resultDigest;
};

Priced priceAll(const Rows& e, const Rows& a) {
    Priced p;
    p.outputs.reserve(16);  // references to the outputs stay valid
    EXPECT_EQ(bq_cert_begin("threads"), 0);
    const auto n = static_cast<int64_t>(e.S.size());
    const auto m = static_cast<int64_t>(a.S.size());
    auto out = [&](size_t size) -> std::vector<double>& { return p.outputs.emplace_back(size, -7.0); };
    {
        auto& iv = out(e.S.size());
        auto& vega = out(e.S.size());
        EXPECT_EQ(bq_iv_european_spot(n, e.price.data(), e.S.data(), e.K.data(), e.T.data(), e.r.data(), e.q.data(),
                                      e.call.data(), iv.data(), vega.data(), nullptr),
                  0);
    }
    EXPECT_EQ(bq_greeks_european_named(n, e.S.data(), e.K.data(), e.T.data(), e.r.data(), e.q.data(), e.sigma.data(),
                                       e.put.data(), out(20 * e.S.size()).data()),
              0);
    for (int order : {0, 1, 2, 3}) {
        const int64_t c = bq_greeks_ncoef(6, order);
        EXPECT_EQ(bq_greeks_european(n, e.S.data(), e.K.data(), e.T.data(), e.r.data(), e.q.data(), e.sigma.data(),
                                     e.kinds.data(), 6, order, out(static_cast<size_t>(c) * e.S.size()).data()),
                  0);
    }
    const bq_american_settings fast{sizeof(bq_american_settings), BQ_AMERICAN_FAST};
    std::vector<double> amPrice;
    {
        auto& price = out(a.S.size());
        auto& premium = out(a.S.size());
        EXPECT_EQ(bq_price_american(m, a.S.data(), a.K.data(), a.T.data(), a.r.data(), a.q.data(), a.sigma.data(),
                                    a.call.data(), price.data(), premium.data(), &fast),
                  0);
        amPrice = price;
    }
    EXPECT_EQ(bq_greeks_american_named(m, a.S.data(), a.K.data(), a.T.data(), a.r.data(), a.q.data(), a.sigma.data(),
                                       a.call.data(), out(11 * a.S.size()).data(), &fast),
              0);
    EXPECT_EQ(bq_greeks_american_alo(m, a.S.data(), a.K.data(), a.T.data(), a.r.data(), a.q.data(), a.sigma.data(),
                                     a.call.data(), BQ_AMERICAN_FAST, out(9 * a.S.size()).data()),
              0);
    {
        const int64_t k = m / 4;  // the search is the slowest call
        EXPECT_EQ(bq_iv_american(k, amPrice.data(), a.S.data(), a.K.data(), a.T.data(), a.r.data(), a.q.data(),
                                 a.call.data(), out(static_cast<size_t>(k)).data(), nullptr, &fast),
                  0);
    }
    const bq::cert::Check c = bq::cert::checkCertificate(endRun(), "");
    EXPECT_TRUE(c.wellFormed) << c.error;
    p.calls = c.document["calls"];
    p.resultDigest = c.document["result_digest"];
    return p;
}

}  // namespace

TEST(ParallelRows, ChunksCoverEveryRowOnceFromAlignedStarts) {
    const Threads threads(8);
    for (int64_t n : {int64_t{1}, int64_t{64}, int64_t{65}, int64_t{1000}, int64_t{100003}}) {
        std::vector<std::atomic<int>> seen(static_cast<size_t>(n));
        std::atomic<int> misaligned{0};
        bq::parallel::forRows(n, 1e4, [&](int64_t b, int64_t e) {
            if (b % bq::parallel::kAlign != 0 || e <= b || e > n) ++misaligned;
            for (int64_t i = b; i < e; ++i) ++seen[static_cast<size_t>(i)];
        });
        EXPECT_EQ(misaligned.load(), 0) << n;
        for (int64_t i = 0; i < n; ++i) ASSERT_EQ(seen[static_cast<size_t>(i)].load(), 1) << n << " row " << i;
    }
    EXPECT_EQ(bq::parallel::threadsFor(100003, 1e4), 8);
    // Little work stays on the calling thread.
    EXPECT_EQ(bq::parallel::threadsFor(500, 10), 1);
    EXPECT_EQ(bq::parallel::threadsFor(64, 1e6), 1);
}

TEST(ParallelRows, LastErrorIsTheOneOfTheLastRowInOrderThatSetOne) {
    const Threads threads(4);
    const int64_t n = 64 * 40;
    bq::setLastError("earlier");
    // Rows at multiples of 300 set an error naming themselves.
    bq::parallel::forRows(n, 1e5, [&](int64_t b, int64_t e) {
        for (int64_t i = b; i < e; ++i)
            if (i % 300 == 0) bq::setLastError("row " + std::to_string(i));
    });
    EXPECT_STREQ(bq_last_error(), ("row " + std::to_string((n - 1) / 300 * 300)).c_str());
    // Rows that set nothing leave no last error: the one from before the
    // call is not this call's.
    bq::setLastError("earlier");
    bq::parallel::forRows(n, 1e5, [](int64_t, int64_t) {});
    EXPECT_STREQ(bq_last_error(), "");
    // On one thread too, and for a call without rows.
    const Threads one(1);
    bq::setLastError("earlier");
    bq::parallel::forRows(n, 1e5, [](int64_t, int64_t) {});
    EXPECT_STREQ(bq_last_error(), "");
    bq::setLastError("earlier");
    bq::parallel::forRows(0, 1e5, [](int64_t, int64_t) {});
    EXPECT_STREQ(bq_last_error(), "");
}

TEST(ParallelRows, TheFirstFailureInRowOrderReachesTheCaller) {
    const Threads threads(4);
    const int64_t n = 64 * 40;
    try {
        bq::parallel::forRows(n, 1e5, [](int64_t b, int64_t e) {
            for (int64_t i = b; i < e; ++i)
                if (i == 700 || i == 2000) throw std::runtime_error("row " + std::to_string(i));
        });
        FAIL() << "no failure arrived";
    } catch (const std::runtime_error& x) {
        EXPECT_STREQ(x.what(), "row 700");
    }
}

TEST(ParallelRows, SetThreadsRefusesNegativeAndReturnsThePrevious) {
    const int before = bq_set_threads(3);
    EXPECT_EQ(bq_set_threads(0), 3);
    EXPECT_EQ(bq::parallel::threadLimit() >= 1, true);
    EXPECT_LT(bq_set_threads(-1), 0);
    EXPECT_STRNE(bq_last_error(), "");
    bq_set_threads(before);
}

TEST(ParallelRows, OutputsAndCertificatesMatchOneThread) {
    const Rows e = makeRows(20011, 3.0), a = makeRows(901, 2.0);
    Priced one, many;
    {
        const Threads threads(1);
        one = priceAll(e, a);
    }
    {
        const Threads threads(8);
        ASSERT_GT(bq::parallel::threadsFor(20011, 120), 1);
        many = priceAll(e, a);
    }
    ASSERT_EQ(one.outputs.size(), many.outputs.size());
    for (size_t k = 0; k < one.outputs.size(); ++k) {
        EXPECT_TRUE(sameBits(one.outputs[k], many.outputs[k])) << "output " << k;
        for (double v : many.outputs[k]) ASSERT_NE(v, -7.0) << "output " << k << " not written";
    }
    EXPECT_EQ(one.calls, many.calls);
    EXPECT_EQ(one.resultDigest, many.resultDigest);
    EXPECT_EQ(many.calls.size(), one.outputs.size() - 2);  // two outputs each for two calls
}
