// The desktop Greeks screen: the chain table, the sets, a full run that fails
// and is retried, full results kept per dataset, a screen gone before its run
// ends, and the real engine's partials in a worker.
#include "desk_screens_fake_engine.h"

#include <bq_desktop/app_state.h>
#include <bq_shell/desk_theme.h>
#include <bq_desktop/greeks_screen.h>
#include <bq_desktop/table_export.h>

#include <bq_testing/render_check.h>
#include <bq_testing/run_task.h>
#include <bq_testing/wait.h>

#include <QCoro/QCoroTask>
#include <QCoreApplication>
#include <QDir>

#include <gtest/gtest.h>

#include <cmath>

using namespace bq::desktop;
using bq::data::Dataset;
using bq::data::Quote;

namespace {

// The library is looked up relative to the test output folder: two levels up, then bin. Just the
// last test here loads it; the others replace the runner or need no engine.
QString realEngine() { return QDir(QStringLiteral(BQ_TEST_OUT_DIR "/../../bin")).filePath("libbrindlequay.so"); }

// A priced chain of one expiry; iv of the last put is missing.
DatasetPtr pricedChain(const std::string& name, double spot) {
    // Rows run in strike order with the call before the put, so row 2*i is the call and row 2*i+1
    // the put of strike i. For spot 100, rows 0 and 1 are strike 90, rows 2 and 3 strike 100, rows
    // 4 and 5 strike 110. Later checks by row index rest on this order.
    std::vector<Quote> q;
    for (double k : {spot - 10, spot, spot + 10})
        for (bool call : {true, false})
            q.push_back({.underlying = "SPY", .expiry = "2026-12-18", .strike = k, .call = call, .price = 5,
                         .spot = spot, .T = 0.05, .r = 0.04, .q = 0.0});
    auto ds = std::make_shared<Dataset>(name, q, "file");
    // Computed columns run parallel to the quotes, one value per row in the same order. The NAN at
    // index 5 is the put at spot + 10, which still has its delta and the other values.
    ds->computed["iv"] = {0.2, 0.21, 0.19, 0.2, 0.18, NAN};
    ds->computed["delta"] = {0.8, -0.2, 0.5, -0.5, 0.2, -0.8};
    ds->computed["gamma"] = {0.01, 0.01, 0.02, 0.02, 0.01, 0.01};
    ds->computed["vega"] = {0.3, 0.3, 0.4, 0.4, 0.3, 0.3};
    ds->computed["theta"] = {-0.1, -0.1, -0.2, -0.2, -0.1, -0.1};
    ds->elapsed = std::chrono::milliseconds(12);
    return ds;
}

// An answer whose values carry the strike, so a table shows whose results it holds.
PartialsAnswer answerFor(const std::vector<Quote>& quotes) {
    PartialsAnswer a;
    // Lists the exponent tuples of five variables with a total order of 0 to 3. The fifth exponent
    // is what the first four leave over, so each tuple sums to its order. That gives 1 + 5 + 15 +
    // 35 = 56 tuples, the first of them the plain value of order zero.
    for (int order = 0; order <= 3; ++order)
        for (int s = order; s >= 0; --s)
            for (int v = order - s; v >= 0; --v)
                for (int t = order - s - v; t >= 0; --t)
                    for (int r = order - s - v - t; r >= 0; --r) a.monomials.push_back({s, v, t, r, order - s - v - t - r});
    // One list per quote, in the order of the quotes, with the same number in every place: strike
    // 90 gives 0.09 for all 56 tuples.
    for (const Quote& q : quotes) a.values.push_back(std::vector<double>(a.monomials.size(), q.strike / 1000));
    return a;
}

// A screen without a table gives an empty list, so a comparison fails cleanly instead of
// dereferencing null.
QStringList headers(const DesktopGreeksScreen& s) {
    QStringList out;
    if (!s.table()) return out;
    for (const auto& h : s.table()->model().headers) out << h.text;
    return out;
}

// The runner is shared by the whole process and the tests assign to it, so the fixture keeps the
// one it found and puts it back. Without that, a lambda holding references to a finished test's
// locals would stay installed.
class DeskGreeks : public ::testing::Test {
protected:
    void SetUp() override {
        runner_ = partialsRunner();
        state_.datasets = {pricedChain("a.csv", 100)};
        // Set directly, without a notification, which is enough because each screen is built after
        // this.
        state_.selected = state_.datasets.front();
    }
    void TearDown() override { partialsRunner() = runner_; }
    PartialsRunner runner_;
    AppState state_;
};

}  // namespace

TEST_F(DeskGreeks, CoreTableAndSides) {
    DesktopGreeksScreen screen(&state_);
    screen.resize(1100, 700);
    // "model_price" is not a column of this dataset: six columns per side.
    EXPECT_EQ(headers(screen), (QStringList{"C MARKET", "C IV", "C DELTA", "C GAMMA", "C VEGA", "C THETA", "STRIKE",
                                            "P MARKET", "P IV", "P DELTA", "P GAMMA", "P VEGA", "P THETA"}));
    const auto& rows = screen.table()->model().rows;
    ASSERT_EQ(rows.size(), 3u);
    // Cells 0 to 5 are the call side, 6 is the strike and 7 to 12 are the put side. Row 1 is
    // strike 100, equal to the spot.
    EXPECT_EQ(rows[1][6].text, "100.00");
    EXPECT_TRUE(rows[1][6].atSpot);
    EXPECT_TRUE(rows[0][0].shaded);   // call below spot: in the money
    EXPECT_FALSE(rows[0][7].shaded);  // put below spot
    EXPECT_TRUE(rows[2][7].shaded);
    EXPECT_EQ(rows[0][1].text, "20.00%");
    EXPECT_EQ(rows[2][8].text, "");  // no implied volatility
    // The put columns go away, so the strike moves from the middle to the end.
    screen.setSide("calls");
    EXPECT_EQ(headers(screen).back(), "STRIKE");
    screen.setSet("third");
    EXPECT_EQ(headers(screen), QStringList{"STRIKE"});  // none of the third-order columns was computed
    const QImage img = bq::testing::renderWidget(screen, QSize(1100, 700));
    img.save(QStringLiteral(BQ_TEST_OUT_DIR "/desk_greeks_third.png"));
}

TEST_F(DeskGreeks, FailedFullRunShowsTheFailureAndRetries) {
    int calls = 0;
    // The replacement takes its vectors by value, so the coroutine frame owns them across a
    // suspension. The captures live in the stored closure, which therefore has to stay installed
    // while a run is under way.
    partialsRunner() = [&](std::shared_ptr<bq_engine::BqEngine>, std::vector<Quote> quotes,
                           std::vector<double> vols) -> QCoro::Task<PartialsAnswer> {
        ++calls;
        EXPECT_EQ(quotes.size(), 5u);  // the row without a volatility takes no part
        EXPECT_EQ(vols.size(), 5u);
        // Thrown inside a coroutine, so the error is kept in the task and reaches whoever awaits
        // it, not the code that calls the runner.
        if (calls == 1) throw std::runtime_error("engine worker stopped");
        co_return answerFor(quotes);
    };
    DesktopGreeksScreen screen(&state_);
    screen.resize(1100, 700);
    screen.show();
    bool ended = false;
    // Connected before the set is chosen, so the end of the run cannot be missed.
    QObject::connect(&screen, &DesktopGreeksScreen::fullRunEnded, [&] { ended = true; });
    screen.setSet("full");
    ASSERT_TRUE(bq::testing::waitFor([&] { return ended; }));
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(screen.fullFailed());
    EXPECT_EQ(screen.status(), "The partial derivatives could not be computed: engine worker stopped");
    // With no partials at hand neither side has a column, and the strike alone remains.
    EXPECT_EQ(headers(screen), QStringList{"STRIKE"});
    auto* retry = screen.findChild<BqButton*>("retry");
    ASSERT_NE(retry, nullptr);
    const QImage failed = bq::testing::renderWidget(screen, QSize(1100, 700));
    failed.save(QStringLiteral(BQ_TEST_OUT_DIR "/desk_greeks_failed.png"));
    // The failure does not start again by itself.
    screen.refresh();
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();  // a scheduled run would start here
    EXPECT_EQ(calls, 1);

    // Cleared before the retry; the true left from the first run would end the wait at once.
    ended = false;
    retry->activate();
    ASSERT_TRUE(bq::testing::waitFor([&] { return ended; }));
    EXPECT_EQ(calls, 2);
    EXPECT_FALSE(screen.fullFailed());
    EXPECT_EQ(screen.status(), "");
    // 55 columns per side plus the strike, 111 in all. The answer holds 56 tuples, and the one of
    // order zero is no derivative and gets no column.
    EXPECT_EQ(headers(screen).size(), 55 * 2 + 1);
    // The first tuple after order zero is {1, 0, 0, 0, 0}, which is delta, so the columns follow
    // the order of the answer.
    EXPECT_EQ(headers(screen)[0], "C DELTA");
    EXPECT_EQ(screen.findChild<BqButton*>("retry"), nullptr);
}

TEST_F(DeskGreeks, FullResultsBelongToTheirDataset) {
    int calls = 0;
    partialsRunner() = [&](std::shared_ptr<bq_engine::BqEngine>, std::vector<Quote> quotes,
                           std::vector<double>) -> QCoro::Task<PartialsAnswer> {
        ++calls;
        co_return answerFor(quotes);
    };
    DesktopGreeksScreen screen(&state_);
    bool ended = false;
    QObject::connect(&screen, &DesktopGreeksScreen::fullRunEnded, [&] { ended = true; });
    screen.setSet("full");
    ASSERT_TRUE(bq::testing::waitFor([&] { return ended; }));
    ASSERT_NE(screen.fullResults(), nullptr);
    EXPECT_EQ(screen.table()->model().rows[0][0].text, "0.09000");  // strike 90 / 1000

    // Another dataset with the same row indices: its own run, its own values.
    DatasetPtr other = pricedChain("b.csv", 200);
    // Put at the front, so that the first dataset is still the last entry when the test goes back
    // to it below.
    state_.datasets.insert(state_.datasets.begin(), other);
    ended = false;
    state_.select(other);
    // Checked before the event loop runs again: the old results must be gone at the moment of
    // selection, not just when the new run ends. Both chains use rows 0 to 5, so old values would
    // fit the new table unnoticed.
    EXPECT_EQ(screen.fullResults(), nullptr);
    ASSERT_TRUE(bq::testing::waitFor([&] { return ended; }));
    EXPECT_EQ(calls, 2);
    // The lowest strike is now 190, so the same cell reads 190 / 1000.
    EXPECT_EQ(screen.table()->model().rows[0][0].text, "0.19000");

    // Back to the first: its kept results, no new run.
    state_.select(state_.datasets.back());
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();  // a scheduled run would start here
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(screen.table()->model().rows[0][0].text, "0.09000");
}

TEST_F(DeskGreeks, AnswerAfterTheScreenIsGoneIsDropped) {
    desk_test::Gate gate;
    bool started = false, answered = false;
    partialsRunner() = [&](std::shared_ptr<bq_engine::BqEngine>, std::vector<Quote> quotes,
                           std::vector<double>) -> QCoro::Task<PartialsAnswer> {
        started = true;
        // The run stops here until the gate opens, which lets the test delete the screen in the
        // middle of it.
        co_await desk_test::NextTimeout(gate.timer);
        answered = true;
        co_return answerFor(quotes);
    };
    // Made with new so that it can go before the end of the test, while its run is suspended.
    auto* screen = new DesktopGreeksScreen(&state_);
    screen->setSet("full");
    ASSERT_TRUE(bq::testing::waitFor([&] { return started; }));
    delete screen;
    gate.open();
    // Waits for the coroutine to resume, since it writes to locals of this test and must not
    // outlive them.
    ASSERT_TRUE(bq::testing::waitFor([&] { return answered; }));
    state_.notify();  // nothing listens any more
}

TEST_F(DeskGreeks, GuardAndExport) {
    {
        AppState empty;
        DesktopGreeksScreen s(&empty);
        auto notes = s.findChildren<Note*>();
        ASSERT_EQ(notes.size(), 1);
        EXPECT_EQ(notes[0]->text(), "Open data first: a file, a sample or a live feed.");
        empty.datasets = {std::make_shared<Dataset>("x", std::vector<Quote>{}, "file")};
        empty.select(empty.datasets.front());
        // A replaced note stays a child until its deferred deletion is handled, and the search
        // below takes the first one it finds.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_EQ(s.findChildren<Note*>().value(0)->text(), QString::fromUtf8("Computing…"));
    }
    auto kept = exportDialogs();
    QString suggested;
    std::optional<QByteArray> written;
    exportDialogs().askFormat = [](QWidget*, const QString&) -> QCoro::Task<std::optional<QString>> { co_return QString("csv"); };
    // Keeps the name and the bytes and answers with a path as if they had been saved; nothing is
    // written to disk.
    exportDialogs().saveBytes = [&](QWidget*, const QString&, const QString& name, const QByteArray& b) {
        suggested = name;
        written = b;
        return std::optional<QString>("/tmp/x.csv");
    };
    DesktopGreeksScreen screen(&state_);
    screen.setSide("calls");
    bq::testing::run(screen.exportShown());
    exportDialogs() = kept;
    // The name is built from the underlying, the expiry and the set on show.
    EXPECT_EQ(suggested, "brindle-quay-greeks-SPY-2026-12-18-core.csv");
    ASSERT_TRUE(written);
    const auto lines = written->trimmed().split('\n');
    // One header and six quotes. The final newline is trimmed first, as it would count as an
    // eighth, empty line.
    EXPECT_EQ(lines.size(), 7);  // both sides, whatever the side control shows
    EXPECT_TRUE(lines[0].endsWith(",iv,delta,gamma,vega,theta")) << lines[0].toStdString();
}

TEST(DeskGreeksEngine, AllPartialsFromTheRealEngine) {
    // Set before the start, which is when the engine is looked for.
    qputenv("BRINDLE_QUAY_LIB", realEngine().toUtf8());
    AppState state;
    bq::testing::run(state.start());
    ASSERT_TRUE(state.engine);
    DatasetPtr ds = pricedChain("engine.csv", 100);
    // The invented columns go, so that the volatilities and the delta compared below come from the
    // engine's own run.
    ds->computed.clear();
    state.addDataset(ds);
    for (auto& q : ds->quotes) q.price = 0;  // priced from the model below
    // Prices at 20 % volatility, then the real book run.
    for (auto& q : ds->quotes) {
        auto N = [](double x) { return 0.5 * std::erfc(-x / std::sqrt(2.0)); };
        // Black-Scholes with no dividend term, as q is 0 here; 0.02 is half of 0.2 squared. At
        // strike 100 the logarithm is 0, so d1 = 0.06 * 0.05 / (0.2 * sqrt(0.05)), about 0.067,
        // and d2 is about 0.022.
        const double d1 = (std::log(q.spot / q.strike) + (q.r + 0.02) * q.T) / (0.2 * std::sqrt(q.T));
        const double d2 = d1 - 0.2 * std::sqrt(q.T);
        q.price = q.call ? q.spot * N(d1) - q.strike * std::exp(-q.r * q.T) * N(d2)
                         : q.strike * std::exp(-q.r * q.T) * N(-d2) - q.spot * N(-d1);
    }
    // The book run has to come first, since a full run takes the volatilities as input.
    const JobPtr job = bq::testing::run(state.run(ds));
    ASSERT_EQ(job->status, "done") << job->error.value_or("").toStdString();
    DesktopGreeksScreen screen(&state);
    bool ended = false;
    QObject::connect(&screen, &DesktopGreeksScreen::fullRunEnded, [&] { ended = true; });
    screen.setSet("full");
    ASSERT_TRUE(bq::testing::waitFor([&] { return ended; }, 20000));
    ASSERT_FALSE(screen.fullFailed()) << screen.status().toStdString();
    const FullPartials* f = screen.fullResults();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->columns.size(), 55u);
    // Delta of the partials agrees with the book's delta where both exist.
    ASSERT_TRUE(ds->computed.count("delta"));
    const auto& delta = ds->computed.at("delta");
    // The digits of the key are the exponents of the tuple, so d_10000 is the first derivative in
    // the first variable. Its values are keyed by quote row, which is why the row can index the
    // book's column directly.
    for (const auto& [row, v] : f->values.at("d_10000")) EXPECT_NEAR(v, delta[static_cast<std::size_t>(row)], 1e-6);
    // Theta reads as a calendar-time decay: negative for an at-the-money call.
    EXPECT_LT(f->values.at("d_00001").at(2), 0);
}
