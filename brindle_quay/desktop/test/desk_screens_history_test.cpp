// The desktop Option History screen: the current-data table, the middle
// contract, chips and charts (dots below 40 rows), recordings through the
// reader hooks (200 contracts, a failing folder), and the empty states.
#include "desk_state_util.h"

#include <bq_desktop/app_state.h>
#include <bq_desktop/desk_charts.h>
#include <bq_shell/desk_theme.h>
#include <bq_desktop/history_screen.h>

#include <bq_design_system/tokens.h>
#include <bq_testing/render_check.h>

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <cmath>

using namespace bq::desktop;
using bq::data::Dataset;
using bq::data::Quote;

namespace {

// Each row is a contract of its own: strikes go up by one from 100, even rows are calls and odd
// rows puts, and the price is 1 + i. A test that picks one contract therefore gets one row.
DatasetPtr priced(int strikes, bool withTimes) {
    std::vector<Quote> q;
    for (int i = 0; i < strikes; ++i) {
        Quote x;
        x.underlying = "SPY";
        x.expiry = "2027-01-15";
        x.strike = 100 + i;
        x.call = i % 2 == 0;
        x.price = 1 + i;
        x.spot = 100;
        x.T = 0.1;
        // Microseconds since the epoch, starting at 2025-12-01T00:00:00Z and one microsecond
        // apart, so the times are distinct and in row order.
        if (withTimes) x.ts = bq::data::TimePoint(std::chrono::microseconds(1764547200000000LL + i));
        q.push_back(x);
    }
    auto ds = std::make_shared<Dataset>("cur.csv", q, "file");
    ds->computed["iv"] = std::vector<double>(q.size(), 0.2);
    ds->computed["delta"] = std::vector<double>(q.size(), 0.5);
    return ds;
}

// Widgets replaced by a rebuild wait for deferred deletion and can still be found by name.
// Handling those events first makes findChild see just the current ones.
void settle() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

// Copies the hooks when it is built and restores them when it goes out of scope, which also covers
// an ASSERT that returns early. It has to be declared before a test changes a hook.
struct Hooks {
    HistoryHooks saved = historyHooks();
    ~Hooks() { historyHooks() = saved; }
};

}  // namespace

TEST(DeskHistory, CurrentDataTable) {
    auto ds = priced(5, false);
    const auto t = currentDataTable(*ds);
    ASSERT_TRUE(t);
    // The fixed columns come first and the computed ones last, in name order: delta stands before
    // iv although iv was stored first.
    const std::vector<QString> want{"ts", "underlying", "expiry", "contract", "strike", "right", "style", "bid", "ask",
                                    "mid", "spot", "T", "r", "q", "source", "oi", "delta", "iv"};
    EXPECT_EQ(t->columns, want);
    ASSERT_EQ(t->rows.size(), 5u);
    // No quote times: every row has the load time.
    EXPECT_EQ(historyCellText(t->rows[0][0]), historyCellText(t->rows[4][0]));
    // Row 1 is odd, hence a put; column 5 is the right.
    EXPECT_EQ(historyCellText(t->rows[1][5]), QStringLiteral("P"));
    EXPECT_TRUE(bq::data::isAbsent(t->rows[0][7]));  // no bid
    EXPECT_EQ(historyCellText(t->rows[0][3]), QStringLiteral("SPY 2027-01-15 C 100.00"));
    // A dataset with no computed columns gives no table at all, not one that lacks its last
    // columns.
    ds->computed.clear();
    EXPECT_FALSE(currentDataTable(*ds));
}

TEST(DeskHistory, UseCurrentDataChipsAndCharts) {
    AppState state;
    DesktopHistoryScreen s(&state);
    auto* hint = s.findChild<TextLine*>(QStringLiteral("recordingHint"));
    ASSERT_TRUE(hint);
    // The hint and the empty text are checked before a dataset exists, so they describe a screen
    // with nothing to offer.
    EXPECT_EQ(hint->text(), QStringLiteral("No recordings yet"));
    EXPECT_EQ(s.findChild<TextLine*>(QStringLiteral("empty"))->text(),
              QStringLiteral("Choose a recording or use the current data."));
    auto ds = priced(7, true);
    state.addDataset(ds);
    state.select(ds);
    // Called without a path it takes the selected dataset, and recording() stays empty afterwards.
    s.openFile();
    settle();
    ASSERT_TRUE(s.table());
    EXPECT_FALSE(s.recording());
    // As text the calls sort before the puts: C 100, C 102, C 104, C 106, then P 101, P 103, P
    // 105. The middle of seven is index 7 / 2 = 3.
    EXPECT_EQ(s.contract().value_or(QString()), QStringLiteral("SPY 2027-01-15 C 106.00"));  // sorted, index 3
    ASSERT_EQ(s.contractRows().size(), 1u);
    // Shown by default: mid, iv, delta (gamma is no column here).
    EXPECT_TRUE(s.findChild<LineChart*>(QStringLiteral("chart_mid")));
    auto* iv = s.findChild<LineChart*>(QStringLiteral("chart_iv"));
    ASSERT_TRUE(iv);
    EXPECT_TRUE(iv->percent());
    // A single row makes no line, so the points have to be drawn.
    EXPECT_TRUE(iv->series()[0].dots);
    EXPECT_FALSE(s.findChild<LineChart*>(QStringLiteral("chart_gamma")));
    EXPECT_TRUE(s.findChild<QWidget*>(QStringLiteral("export")));
    // Each call flips one metric. That the set ends up empty shows gamma was switched on too,
    // although it had no column and so no chart.
    for (const QString k : {"mid", "iv", "delta", "gamma"}) s.toggleMetric(k);
    settle();
    EXPECT_TRUE(s.shown().empty());
    EXPECT_FALSE(s.findChild<LineChart*>());
    // The chips outlive the charts; without them a hidden metric could not be brought back.
    EXPECT_TRUE(s.findChild<FilterChip*>(QStringLiteral("chip_mid")));
    s.toggleMetric(QStringLiteral("mid"));
    for (bool dark : {true, false}) {
        // The palette is set before the rebuild, so that the new widgets are made and painted with
        // it.
        BqTokens::setScope(&s, dark ? &BqTokens::dark() : &BqTokens::light());
        s.rebuild();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        const QImage img = bq::testing::renderWidget(s, QSize(1200, 700));
        img.save(QStringLiteral(BQ_TEST_OUT_DIR "/desk_history_") + (dark ? "dark" : "light") + ".png");
    }
}

TEST(DeskHistory, RecordingsThroughTheReaders) {
    Hooks keep;
    // Three snapshots of 200 contracts, 39 or 40 rows per contract.
    auto table = [](int snapshots) {
        HistoryTable t;
        t.columns = {"ts", "contract", "mid", "iv"};
        // Snapshots are the outer loop, so the rows of one contract lie 200 apart, as in a
        // recording written over time. Numbers are padded to three digits (C007, C042, C100),
        // which makes text order equal number order.
        for (int f = 0; f < snapshots; ++f)
            for (int c = 0; c < 200; ++c)
                t.rows.push_back({std::string("2026-03-20T14:") + (f < 10 ? "0" : "") + std::to_string(f % 60) + ":00Z",
                                  std::string("C") + (c < 10 ? "00" : c < 100 ? "0" : "") + std::to_string(c),
                                  static_cast<double>(f), 0.2});
        return t;
    };
    historyHooks().recordings = [](const AppState&) {
        return std::vector<RecordingEntry>{{"/d/recordings/SPY_20260320T140000Z", 3},
                                           {"/d/recordings/QQQ_20260320T140000Z", 40}, {"/d/missing", 0}};
    };
    // The folder name picks the answer: an exception for the missing one, 40 snapshots for QQQ and
    // 3 otherwise. No file is read.
    historyHooks().readRecording = [&](const QString& folder) -> HistoryTable {
        if (folder.endsWith(QStringLiteral("missing"))) throw std::runtime_error("Parquet: not a Parquet file");
        return table(folder.contains(QStringLiteral("QQQ")) ? 40 : 3);
    };
    AppState state;
    DesktopHistoryScreen s(&state);
    EXPECT_EQ(s.findChild<TextLine*>(QStringLiteral("recordingHint"))->text(), QStringLiteral("Choose a recording"));
    auto* select = s.findChild<BqSelect*>(QStringLiteral("recordings"));
    ASSERT_TRUE(select);
    s.open(QStringLiteral("/d/recordings/SPY_20260320T140000Z"));
    settle();
    // The middle again: 200 / 2 = 100, and with padded names that is C100.
    EXPECT_EQ(s.contract().value_or(QString()), QStringLiteral("C100"));  // index 100 of 200
    EXPECT_EQ(s.contractRows().size(), 3u);
    // The label joins the last part of the path with the frame count the listing hook gave.
    EXPECT_EQ(s.findChild<BqSelect*>(QStringLiteral("recordings"))->shownLabel(),
              QString::fromUtf8("SPY_20260320T140000Z · 3 frames"));
    // A folder that cannot be read keeps the table and shows the reader's text.
    s.open(QStringLiteral("/d/missing"));
    settle();
    EXPECT_EQ(s.error().value_or(QString()), QStringLiteral("Parquet: not a Parquet file"));
    // The failed load left the earlier three rows in place, so the user still has something to
    // look at.
    EXPECT_EQ(s.contractRows().size(), 3u);
    // Forty rows: no dots; a successful load clears the error.
    s.open(QStringLiteral("/d/recordings/QQQ_20260320T140000Z"));
    settle();
    EXPECT_FALSE(s.error());
    auto* mid = s.findChild<LineChart*>(QStringLiteral("chart_mid"));
    ASSERT_TRUE(mid);
    // Forty is the first length drawn without dots.
    EXPECT_FALSE(mid->series()[0].dots);
    EXPECT_EQ(mid->series()[0].x.size(), 40u);
    // The time stamps are text in this table, so rising x values show that they were parsed and
    // not all mapped to one number.
    EXPECT_GT(mid->series()[0].x[1], mid->series()[0].x[0]);
    // An unknown contract is accepted and leads to a message, not to a fallback to another
    // contract.
    s.setContract(QStringLiteral("nothing"));
    settle();
    EXPECT_EQ(s.findChild<TextLine*>(QStringLiteral("empty"))->text(), QStringLiteral("No rows for this contract."));
}
