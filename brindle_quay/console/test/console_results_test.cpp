// The result rows of a job and of the sample chain, their grouping and the
// call test.
#include "console_support.h"

#include <cmath>

#include <bq_data/parquet.h>

#include <bq_console/results.h>

using namespace bq::console;
using namespace bq::console::test;
using bq_core::Json;

TEST(ConsoleResults, GroupingKeys) {
    const struct {
        const char* what;
        Json row;
        const char* underlying;
        const char* expiry;
    } cases[] = {
        {"underlying null falls to symbol", {{"underlying", nullptr}, {"symbol", "SPX"}, {"expiry", "2025-06-20"}}, "SPX", "2025-06-20"},
        {"neither groups under ALL", {{"T", 0.25}}, "ALL", "T=0.2500"},
        {"a full time gives its date", {{"underlying", "SPY"}, {"expiry", "2025-06-20T16:00:00Z"}}, "SPY", "2025-06-20"},
        {"a numeric expiry groups under its digits", {{"underlying", 7}, {"expiry", 20250620}}, "7", "20250620"},
        {"no number T is NaN", {{"T", "soon"}}, "ALL", "T=NaN"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(underlyingKey(c.row), QString::fromUtf8(c.underlying));
        EXPECT_EQ(expiryKey(c.row), QString::fromUtf8(c.expiry));
    }
    const std::vector<Json> rows = {{{"underlying", "B"}, {"T", 1}}, {{"underlying", "A"}, {"T", 1}}, {{"underlying", "B"}, {"T", 2}},
                                    {{"underlying", "B"}, {"T", 1}}};
    const ChainGroups g = groupChain(rows);
    ASSERT_EQ(g.size(), 2u);
    EXPECT_EQ(g[0].first, QStringLiteral("B"));  // first seen
    ASSERT_EQ(g[0].second.size(), 2u);
    EXPECT_EQ(g[0].second[0].second.size(), 2u);
    EXPECT_EQ(g[0].second[0].second[1], &rows[3]);
}

TEST(ConsoleResults, CallTestAndNumbers) {
    const struct {
        Json row;
        bool call;
    } cases[] = {
        {{{"is_call", 1}}, true},        {{{"is_call", 1.0}}, true},       {{{"is_call", true}}, true},
        {{{"is_call", "1"}}, true},      {{{"is_call", "true"}}, true},    {{{"type", "C"}}, true},
        {{{"is_call", 0}}, false},       {{{"is_call", "false"}}, false},  {{{"is_call", "no"}}, false},
        {{{"is_call", "TRUE"}}, false},  {{{"type", "c"}}, false},         {Json::object(), false},
    };
    for (const auto& c : cases) EXPECT_EQ(isCall(c.row), c.call) << c.row.dump();
    EXPECT_EQ(num0(Json{{"K", 100}}, "K"), 100.0);
    EXPECT_TRUE(std::isnan(num0(Json{{"K", "100"}}, "K")));  // text is not parsed
    EXPECT_TRUE(std::isnan(num0(Json{{"K", nullptr}}, "K")));
    EXPECT_TRUE(std::isnan(num0(Json::object(), "K")));
}

TEST(ConsoleResults, FileRowsKeepTheShorterOfHeaderAndRow) {
    const auto rows = csvResultRows(QByteArray("K,S,type,extra\n100,101.5,C\n105,101.5,P,x,y\n"));
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0], (Json{{"K", 100}, {"S", 101.5}, {"type", "C"}}));
    EXPECT_EQ(rows[1], (Json{{"K", 105}, {"S", 101.5}, {"type", "P"}, {"extra", "x"}}));
    const auto bytes = bq::data::writeParquet({"K", "is_call", "underlying"}, {"double", "double", "string"},
                                              {{100.0, 1.0, std::string("SPX")}, {105.0, 0.0, std::string("SPX")}});
    const auto pq = parquetResultRows(QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size())));
    ASSERT_EQ(pq.size(), 2u);
    EXPECT_TRUE(isCall(pq[0]));
    EXPECT_FALSE(isCall(pq[1]));
    EXPECT_EQ(pq[1]["K"], 105.0);
    EXPECT_THROW(parquetResultRows(QByteArray("not parquet")), std::exception);
}

TEST(ConsoleResults, SampleRowsAreCheckedAgainstS) {
    Json a = {{"inputs", {{"S", {100, 100}}, {"K", {95, 105}}, {"T", {0.1, 0.2}}, {"r", {0.04, 0.04}}, {"q", {0, 0}},
                          {"sigma", {0.2, 0.25}}, {"kind", {0, 1}}}},
              {"greeks", {{"price", {6.1, 2.2}}, {"delta", {0.7, -0.4}}}}};
    const auto rows = sampleRows(a);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1]["_i"], 1);
    EXPECT_EQ(rows[0]["is_call"], 1);
    EXPECT_EQ(rows[1]["is_call"], 0);
    EXPECT_EQ(rows[1]["model_price"], 2.2);
    EXPECT_EQ(rows[1]["iv"], 0.25);
    EXPECT_FALSE(rows[0].contains("price"));
    Json shortK = a;
    shortK["inputs"]["K"] = {95};
    EXPECT_THROW(sampleRows(shortK), std::out_of_range);
    Json shortGreek = a;
    shortGreek["greeks"]["delta"] = {0.7};
    EXPECT_THROW(sampleRows(shortGreek), std::out_of_range);
    EXPECT_TRUE(sampleRows(Json::object()).empty());
}

TEST(ConsoleResults, AJobsResultsFileThroughTheCache) {
    Firm f;
    auto first = [](bq::app::AppController* c, QString id, ResultsPtr* out, QString* err) -> QCoro::Task<> {
        try {
            *out = co_await cachedJobResults(c, id);
        } catch (const std::exception& e) {
            *err = QString::fromUtf8(e.what());
        }
    };
    ResultsPtr a, b;
    QString err;
    first(f.ctl.get(), f.qid("done"), &a, &err);
    ASSERT_TRUE(waitFor([&] { return a || !err.isEmpty(); })) ;
    ASSERT_TRUE(a) << err.toStdString();
    EXPECT_FALSE(a->sample);
    ASSERT_FALSE(a->rows.empty());
    first(f.ctl.get(), f.qid("done"), &b, &err);
    ASSERT_TRUE(waitFor([&] { return b != nullptr; }));
    EXPECT_EQ(a.get(), b.get());  // one shared object
    // A job without results.
    ResultsPtr none;
    QString noneErr;
    first(f.ctl.get(), f.qid("failed"), &none, &noneErr);
    ASSERT_TRUE(waitFor([&] { return !noneErr.isEmpty(); }));
    EXPECT_EQ(noneErr, QStringLiteral("This job has no results to show (it may have expired: results are kept 7 days)."));
}

TEST(ConsoleResults, ThePickerSkipsAnUnfinishedInitialJob) {
    Firm f;
    std::vector<QCoro::Task<ResultsPtr>> handed;
    auto* picker = new JobPicker(*f.ctl, [&](QCoro::Task<ResultsPtr> t) { handed.push_back(std::move(t)); }, f.qid("running"));
    Shown shown(picker);
    ASSERT_TRUE(waitFor([&] { return !handed.empty(); }));
    ASSERT_TRUE(picker->selected().has_value());
    EXPECT_EQ(*picker->selected(), picker->finished().front().id());
    for (const auto& j : picker->finished()) EXPECT_EQ(j.state().label, QStringLiteral("done"));
}

TEST(ConsoleResults, TheSandboxPickerHandsTheSampleChainOnly) {
    Firm f({.tier = "sandbox"});
    std::vector<QCoro::Task<ResultsPtr>> handed;
    ResultsPtr got;
    auto* picker = new JobPicker(*f.ctl, [&](QCoro::Task<ResultsPtr> t) {
        [](QCoro::Task<ResultsPtr> t, ResultsPtr* out) -> QCoro::Task<> { *out = co_await std::move(t); }(std::move(t), &got);
    }, std::nullopt);
    Shown shown(picker);
    ASSERT_TRUE(waitFor([&] { return got != nullptr; }));
    EXPECT_TRUE(got->sample);
    // The sample chain of the texts: 186 contracts on five expiries.
    ASSERT_EQ(got->rows.size(), 186u);
    EXPECT_EQ(got->rows[3]["_i"], 3);
    EXPECT_EQ(got->rows[1]["is_call"], 0);
    EXPECT_TRUE(got->rows[0].contains("model_price"));
    for (const auto& r : f.apiServer.requests()) EXPECT_FALSE(r.path.endsWith(QStringLiteral("/jobs"))) << r.path.toStdString();
    const ChainGroups g = groupChain(got->rows);
    ASSERT_EQ(g.size(), 1u);
    EXPECT_EQ(g[0].first, QStringLiteral("SAMPLE"));
    EXPECT_EQ(g[0].second.size(), 5u);
}
