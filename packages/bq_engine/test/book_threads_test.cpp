// A book priced with the library's calls spread over many threads gives the
// columns and the certificate that one thread gives.
#include <bq_testing/run_task.h>

#include <bq_engine/ffi/engine_ffi.h>
#include <bq_engine/formulas.h>
#include <bq_engine/workers.h>

#include <QLibrary>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstring>
#include <random>

using namespace bq_engine;
using bq::testing::run;

namespace {

const QString kLib = QStringLiteral(BQ_REAL_ENGINE);

// A chain of European and American rows, with a few prices that have no volatility.
std::vector<bq::data::Quote> chain(size_t european, size_t american) {
    std::mt19937_64 g(3);
    std::uniform_real_distribution<double> m(0.7, 1.3), t(0.02, 2.0), v(0.1, 0.7);
    std::vector<bq::data::Quote> rows;
    for (size_t i = 0; i < european + american; ++i) {
        bq::data::Quote q;
        q.american = i >= european;
        q.call = i % 2 == 0;
        q.strike = 100 * m(g);
        q.spot = 100;
        q.T = t(g);
        q.r = 0.03;
        q.q = q.american ? 0.0 : 0.01;
        const double sigma = v(g);
        q.price = Bsm(100, q.strike, q.T, q.r, q.q, sigma, q.call).value() * (q.american ? 1.02 : 1.0);
        if (i % 251 == 7) q.price = -1.0;
        rows.push_back(q);
    }
    return rows;
}

// Runs a book with the library's thread limit set, in a worker as the desktop does.
BookResult bookOn(int threads, const std::vector<bq::data::Quote>& rows) {
    auto engine = Engine::open(kLib);
    using SetThreads = int32_t (*)(int32_t);
    const auto set = reinterpret_cast<SetThreads>(engine->library->resolve("bq_set_threads"));
    EXPECT_NE(set, nullptr);
    const int32_t before = set ? set(threads) : 0;
    BookResult r = run(runEngine({kLib, QStringLiteral("Brindle Quay job 3: threads.csv"), std::nullopt, rows}));
    if (set) set(before);
    return r;
}

}  // namespace

TEST(BookThreads, ManyThreadsGiveTheColumnsAndCertificateOfOne) {
    const auto rows = chain(12000, 160);
    const BookResult one = bookOn(1, rows), many = bookOn(8, rows);
    ASSERT_FALSE(one.error) << one.error->toStdString();
    ASSERT_FALSE(many.error) << many.error->toStdString();
    ASSERT_TRUE(one.certificate && many.certificate);
    EXPECT_EQ(one.solved, many.solved);
    EXPECT_GT(many.solved, 11000);
    ASSERT_EQ(one.columns.size(), many.columns.size());
    for (size_t c = 0; c < one.columns.size(); ++c) {
        EXPECT_EQ(one.columns[c].first, many.columns[c].first);
        const auto& a = one.columns[c].second;
        const auto& b = many.columns[c].second;
        ASSERT_EQ(a.size(), b.size());
        EXPECT_EQ(std::memcmp(a.data(), b.data(), a.size() * sizeof(double)), 0)
            << one.columns[c].first.toStdString();
    }
    // The same calls with the same digests; only the times differ.
    const auto d1 = nlohmann::ordered_json::parse(one.certificate->toStdString());
    const auto d2 = nlohmann::ordered_json::parse(many.certificate->toStdString());
    EXPECT_EQ(d1["calls"], d2["calls"]);
    EXPECT_EQ(d1["calls"].size(), 4u);
    EXPECT_EQ(d1["result_digest"], d2["result_digest"]);
    EXPECT_EQ(d1["label"], d2["label"]);
}
