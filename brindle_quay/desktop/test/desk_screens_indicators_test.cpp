// The Bar indicators screen and its bars sources: the bars-file table of CSV
// and Parquet fixtures, the missing Alpaca keys, the default studies on the
// engine of this machine, the hosted engine's warn note, the export columns
// and the comparison card.
#include "desk_screens_fake_engine.h"
#include "desk_state_util.h"

#include <bq_desktop/app_state.h>
#include <bq_desktop/bars_source.h>
#include <bq_desktop/indicators_screen.h>

#include <bq_data/parquet.h>
#include <bq_engine/local_engine.h>
#include <bq_design_system/tokens.h>
#include <bq_design_system/controls.h>
#include <bq_testing/render_check.h>
#include <bq_testing/wait.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <cmath>

using namespace bq::desktop;
using desk_test::run;

namespace {

class DeskIndicators : public desk_test::DeskFolderTest {};

// The file is closed when f goes out of scope, so the bytes are on disk before the path is
// returned. The folder belongs to the caller and has to outlive each use of the path.
QString writeFile(const QTemporaryDir& dir, const QString& name, const std::string& bytes) {
    const QString path = dir.filePath(name);
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(bytes.data(), static_cast<qint64>(bytes.size()));
    return path;
}

// Builds the file in memory; the bytes go into a string because that is what barsFromFile takes
// for CSV and Parquet alike.
std::string parquet(const std::vector<std::string>& cols, const std::vector<std::string>& kinds,
                    const std::vector<std::vector<bq::data::Value>>& rows) {
    auto b = bq::data::writeParquet(cols, kinds, rows);
    return std::string(b.begin(), b.end());
}

}  // namespace

TEST(DeskBarsFiles, TableOfFixtures) {
    // an ISO date alone is its midnight at UTC-5; an integer date the close, 21:00 UTC
    const double dec1 = 1764547200000.0;  // 2025-12-01T00:00:00Z
    const double hour = 3'600'000.0;
    // A null error means that the read must succeed, and then the fields after it are compared
    // with the first bar. With an error text those fields are not looked at and hold zeros.
    struct Case {
        const char* name;
        std::string bytes;
        const char* error;  // none: success
        std::size_t n;
        double time0, open0, close0;
        bool volumeNaN;
    } cases[] = {
        {"a.csv", "Date,Open,High,Low,Close,Volume\n2025-12-01,1,3,0.5,2,100\n2025-12-02,2,4,1,3,200\n", nullptr, 2,
         dec1 + 5 * hour, 1, 2, false},
        {"b.csv", "date,price\n20251201,5\n20251202, 6 \n", nullptr, 2, dec1 + 21 * hour, 5, 5, true},
        {"c.csv", "time,Close,Adj Close\n2025-12-01T00:00:00Z,7,8\n", nullptr, 1, dec1, 7, 7, true},
        {"d.csv", "time,Adj Close,Close\n2025-12-01 000000Z,8,7\n", nullptr, 1, dec1, 8, 8, true},
        {"e.csv", "ts,close\n1764547200000,1\n", nullptr, 1, dec1, 1, 1, true},
        // a German file: decimal commas, "." groups, dotted dates day first
        {"de.csv", "Date;Open;High;Low;Close;Volume\n01.12.2025;5.800,50;5.850;5.790,25;5.812,75;1.234.567\n", nullptr, 1,
         dec1 + 21 * hour, 5800.5, 5812.75, false},
        {"f.csv", "time,open\n2025-12-01,1\n", "FormatException: no close column", 0, 0, 0, 0, true},
        {"g.csv", "time,close,volume\n2025-12-01,1\n", "Row 1 has no cell for the column \"volume\".", 0, 0, 0, 0, true},
        {"h.PARQUET", parquet({"date", "open", "close"}, {"string", "double", "double"},
                              {{std::string("2025-12-01"), 1.5, 2.5}}),
         nullptr, 1, dec1 + 5 * hour, 1.5, 2.5, true},
        {"i.parquet", parquet({"t", "c"}, {"double", "double"}, {{1764547200000.0, 3.0}}), nullptr, 1, dec1, 3, 3, true},
        {"j.parquet", "not parquet", "Parquet: ", 0, 0, 0, 0, true},
        {"k.csv", "Date,Close\nsoon,x\n", "Row 1: the time stamp soon is not a date or time.", 0, 0, 0, 0, true},
        {"l.csv", "Date,Close\n2025-12-01,1\n2025-12-02,1O\n", "Row 2: the close 1O is not a number.", 0, 0, 0, 0, true},
    };
    // Of two columns that can serve as the close, the first in file order wins: c.csv gives 7 from
    // Close, d.csv gives 8 from Adj Close. The extension is matched without regard to case, as
    // h.PARQUET shows.
    for (const Case& c : cases) {
        try {
            bq::data::Bars b = barsFromFile(QString::fromLatin1(c.name), c.bytes);
            // Reached just when the read did not throw, so a case that names an error fails here.
            ASSERT_FALSE(c.error) << c.name;
            ASSERT_EQ(b.size(), c.n) << c.name;
            // Exact comparison works because times are whole milliseconds and the prices, such as
            // 5800.5, have exact binary forms.
            EXPECT_EQ(b.time[0], c.time0) << c.name;
            EXPECT_EQ(b.open[0], c.open0) << c.name;
            EXPECT_EQ(b.close[0], c.close0) << c.name;
            // A file without a volume column gives NaN, which keeps an unknown volume apart from a
            // volume of zero.
            EXPECT_EQ(std::isnan(b.volume[0]), c.volumeNaN) << c.name;
        } catch (const std::exception& e) {
            ASSERT_TRUE(c.error) << c.name << ": " << e.what();
            // For broken Parquet bytes the prefix alone is compared; the other messages have to
            // match to the letter.
            if (std::string(c.error) == "Parquet: ") EXPECT_TRUE(std::string(e.what()).starts_with(c.error)) << c.name;
            else EXPECT_EQ(std::string(e.what()), c.error) << c.name;
        }
    }
    // Price only: open = high = low = close.
    const bq::data::Bars p = barsFromFile(QStringLiteral("p.csv"), "date,price\n2025-12-01,9\n");
    EXPECT_EQ(p.high[0], 9);
    EXPECT_EQ(p.low[0], 9);
}

TEST_F(DeskIndicators, FileLoadReplacesBarsAndFailuresKeepThem) {
    AppState state;
    IndicatorsScreen s(&state);
    // The search for a backend ends asynchronously; waiting for it keeps a late finish from mixing
    // with the load counts below.
    ASSERT_TRUE(bq::testing::waitFor([&] { return s.backendDone(); }));
    EXPECT_EQ(s.bars().size(), 260u);
    EXPECT_EQ(s.sourceLabel(), QStringLiteral("Synthetic series (not market data)"));
    const int loads = s.loads();
    s.rebuild();
    EXPECT_EQ(s.loads(), loads);  // no new object, no reload
    QTemporaryDir dir;
    const QString good = writeFile(dir, "spy.csv", "Date,Close\n2025-12-01,1\n2025-12-02,2\n2025-12-03,3\n");
    const QString bad = writeFile(dir, "bad.csv", "Date,Open\n2025-12-01,1\n");
    auto saved = barsSourceHooks();
    QString next = good;
    // The hook reads next by reference, so each later assignment decides what the following
    // openFile() call receives.
    barsSourceHooks().openFile = [&](QWidget*) -> std::optional<QString> { return next; };
    run(s.openFile());
    EXPECT_EQ(s.bars().size(), 3u);
    EXPECT_EQ(s.sourceLabel(), QStringLiteral("spy.csv"));
    // One successful file is one load, counted from the value taken before the rebuild.
    EXPECT_EQ(s.loads(), loads + 1);
    EXPECT_EQ(s.chartBars().length(), 3);
    next = bad;
    run(s.openFile());
    EXPECT_EQ(s.error().value_or(QString()), QStringLiteral("FormatException: no close column"));
    // The file had no close column, and the three bars of the good file are still there.
    EXPECT_EQ(s.bars().size(), 3u);
    // A German file reads as dates and numbers, not as empty bars at 1970.
    next = writeFile(dir, "dax.csv", "Date;Open;High;Low;Close\n17.04.2026;22.100,5;22.300;22.050,25;22.280,75\n"
                                      "20.04.2026;22.280,75;22.400;22.200;22.350\n");
    run(s.openFile());
    EXPECT_FALSE(s.error().has_value());
    ASSERT_EQ(s.bars().size(), 2u);
    // With "." as the group mark and "," as the decimal mark, 22.280,75 is 22280.75; read the
    // other way it would be no number or a far smaller one.
    EXPECT_EQ(s.bars().close[0], 22280.75);
    // A dotted date counts as the close of that day, 21:00 UTC, as integer dates do.
    EXPECT_EQ(s.bars().time[1], 1776718800000.0);  // 2026-04-20T21:00:00Z
    EXPECT_EQ(s.sourceLabel(), QStringLiteral("dax.csv"));
    // The first row that does not read is named; the bars stay.
    next = writeFile(dir, "late.csv", "Date,Close\n2026-04-17,1\n2026-04-31,2\n");
    run(s.openFile());
    EXPECT_EQ(s.error().value_or(QString()),
              QStringLiteral("Row 2: the time stamp 2026-04-31 is not a calendar date and time."));
    EXPECT_EQ(s.bars().size(), 2u);
    // The hook now returns an optional that holds an empty string, and the screen takes this as a
    // cancelled dialog.
    next = QString();
    run(s.openFile());  // cancelled: nothing happens
    EXPECT_EQ(s.bars().size(), 2u);
    // Without stored keys.
    run(s.fromAlpaca());
    EXPECT_EQ(s.error().value_or(QString()), QStringLiteral("FormatException: Connect Alpaca on the Data screen first."));
    EXPECT_EQ(s.bars().size(), 2u);
    // With keys and a client: the label and the symbol as typed.
    barsSourceHooks().readSecret = [](QString k) -> QCoro::Task<std::optional<QString>> { co_return k + "-v"; };
    QString asked;
    barsSourceHooks().alpacaBars = [&](QString, QString, QString symbol, int days) -> QCoro::Task<bq::data::Bars> {
        asked = symbol + QString::number(days);
        // Two bars with times 0 and 1; the last list is the volume.
        co_return bq::data::Bars{{0, 1}, {1, 2}, {1, 2}, {1, 2}, {1, 2}, {5, 6}};
    };
    s.setSymbol(QStringLiteral(" qqq"));
    run(s.fromAlpaca());
    // The request gets the symbol trimmed and in capitals, with 400 days. The label checked next
    // has the capitals but keeps the leading space.
    EXPECT_EQ(asked, QStringLiteral("QQQ400"));
    EXPECT_EQ(s.sourceLabel(), QString::fromUtf8(" QQQ · Alpaca IEX daily bars"));
    EXPECT_FALSE(s.error());
    barsSourceHooks() = saved;
}

TEST_F(DeskIndicators, ALargeBarsFileShowsItsRowsAndCancelKeepsTheBars) {
    AppState state;
    IndicatorsScreen s(&state);
    ASSERT_TRUE(bq::testing::waitFor([&] { return s.backendDone(); }));
    const std::size_t before = s.bars().size();
    const QString label = s.sourceLabel();
    // 1,000,000 rows, read on a worker
    std::string big = "Date,Open,High,Low,Close,Volume\n";
    // A row has 25 characters, so 32 per line is more than enough and the string does not grow
    // again while it is filled.
    big.reserve(32 * 1'000'001);
    for (int i = 0; i < 1'000'000; ++i) big += "2025-12-01,1,3,0.5,2,100\n";
    QTemporaryDir dir;
    const QString path = writeFile(dir, "big.csv", big);
    auto saved = barsSourceHooks();
    barsSourceHooks().openFile = [&](QWidget*) -> std::optional<QString> { return path; };
    // Not awaited on purpose: the read has to be still going while the test looks at the progress
    // and cancels. The waits below keep the event loop turning for it.
    s.openFile();
    const QRegularExpression count(QString::fromUtf8("^Reading big\\.csv… ([0-9,]+) of 1,000,000 rows$"));
    QRegularExpressionMatch m;
    ASSERT_TRUE(bq::testing::waitFor([&] {
        m = count.match(s.busyText().value_or(QString()));
        // Also ends when the read is over, so a machine that is too quick fails at the next check
        // with its own message and not after a timeout.
        return !s.reading() || m.hasMatch();
    }, 20000));
    ASSERT_TRUE(s.reading()) << "the file was read before its progress was shown";
    // A count below the total shows that the cancel comes in the middle of the read.
    EXPECT_NE(m.captured(1), QStringLiteral("1,000,000"));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    bq::testing::renderWidget(s, QSize(1200, 900)).save(QStringLiteral(BQ_TEST_OUT_DIR "/desk_indicators_reading.png"));
    auto* cancel = s.findChild<BqButton*>("cancelBars");
    ASSERT_NE(cancel, nullptr);
    cancel->activate();
    // Cancelling is a request to the worker, so the end of the read has to be waited for.
    ASSERT_TRUE(bq::testing::waitFor([&] { return !s.reading(); }, 20000));
    EXPECT_FALSE(s.busyText());
    // A cancel by the user is no failure and leaves no error text.
    EXPECT_FALSE(s.error());
    EXPECT_EQ(s.bars().size(), before);
    EXPECT_EQ(s.sourceLabel(), label);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(s.findChild<BqButton*>("cancelBars"), nullptr);
    barsSourceHooks() = saved;
}

TEST_F(DeskIndicators, DefaultStudiesExportAndComparisonOnThisMachine) {
    AppState state;
    run(state.start());
    ASSERT_TRUE(state.engine);
    IndicatorsScreen s(&state);
    ASSERT_TRUE(bq::testing::waitFor([&] { return s.backendDone(); }));
    ASSERT_TRUE(s.backend());
    ASSERT_EQ(s.studies().size(), 4u);
    EXPECT_EQ(s.studies()[0]->label(), QStringLiteral("SMA 20"));
    EXPECT_TRUE(s.warnText().isEmpty());
    auto [headers, rows] = s.exportTableData();
    ASSERT_EQ(rows.size(), 260u);
    EXPECT_EQ(headers[0], QStringLiteral("time"));
    // Indices 0 to 5 are the time and the bar values; the columns of the studies start at 6.
    EXPECT_EQ(headers[6], QStringLiteral("SMA 20"));
    int bb = 0;
    for (const QString& h : headers) bb += h.startsWith(QStringLiteral("BBANDS")) ? 1 : 0;
    // One study can fill several columns: the bands have three lines and each gets its own.
    EXPECT_EQ(bb, 3);
    // An average over 20 closes has no value at the first bar. The gap is kept as NaN so that the
    // rows stay in line with the bars.
    EXPECT_TRUE(std::isnan(rows[0][6]));
    EXPECT_TRUE(std::isfinite(rows[259][6]));
    // Removing every study leaves six columns.
    while (!s.studies().empty()) s.removeStudy(s.studies().front());
    EXPECT_EQ(s.exportTableData().first.size(), 6u);
    // Not every engine build has the exact variant, so this part runs just where it exists.
    if (s.hasExact()) {
        s.setCompare(true);
        EXPECT_TRUE(s.findChild<QWidget*>(QStringLiteral("compareChart")));
        bq::testing::renderWidget(s, QSize(1200, 900)).save(QStringLiteral(BQ_TEST_OUT_DIR "/desk_indicators_compare.png"));
        // Closes that are no whole number of ticks fail inside the card.
        bq::data::Bars b = bq::data::syntheticBars();
        // An infinite close cannot be turned into ticks. The comparison card shows the error
        // itself, and the screen can still be rebuilt and painted below.
        b.close[5] = INFINITY;
        s.replaceBars(b, QStringLiteral("x.csv"));
        EXPECT_TRUE(s.findChild<QWidget*>(QStringLiteral("compareError")));
    }
    for (bool dark : {true, false}) {
        BqTokens::setScope(&s, dark ? &BqTokens::dark() : &BqTokens::light());
        s.rebuild();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        const QImage img = bq::testing::renderWidget(s, QSize(1200, 900));
        img.save(QStringLiteral(BQ_TEST_OUT_DIR "/desk_indicators_") + (dark ? "dark" : "light") + ".png");
        EXPECT_FALSE(img.isNull());
    }
}

TEST(DeskIndicatorsCompare, FewerThanTwentyBars) {
    // Two decimals and an exponent without a leading zero, where C formatting would give e+00.
    // Zero has to be handled too, as it has no logarithm to take an exponent from.
    EXPECT_EQ(exponentTwo(0), QStringLiteral("0.00e+0"));
    EXPECT_EQ(exponentTwo(4.66e-10), QStringLiteral("4.66e-10"));
}

TEST_F(DeskIndicators, HostedEngineHasNoBackend) {
    AppState state;
    auto engine = std::make_shared<desk_test::FakeEngine>();
    // The kind is set before the screen is built, since the screen looks for its backend from the
    // start.
    engine->engineKind = bq_engine::EngineKind::hosted;
    state.engine = engine;
    IndicatorsScreen s(&state);
    // Done means that the search is over, not that it found something; the next line shows that
    // there is no backend.
    ASSERT_TRUE(bq::testing::waitFor([&] { return s.backendDone(); }));
    EXPECT_FALSE(s.backend());
    EXPECT_TRUE(s.studies().empty());
    EXPECT_FALSE(s.hasExact());
    EXPECT_FALSE(s.findChild<QWidget*>(QStringLiteral("compareChip")));
    EXPECT_TRUE(s.warnText().startsWith(QStringLiteral("This engine build ("))) << s.warnText().toStdString();
}

TEST_F(DeskIndicators, UnbindableLibraryCountsAsNoBackend) {
    // The stand-in library has the engine's exports but no technical-analysis
    // table: indicatorsFor fails, and the screen shows the bars and the warn note.
    AppState state;
    const QString path = QStringLiteral(BQ_FAKE_ENGINE);
    // A real library is opened here, so the failure comes from binding the table and not from a
    // missing file.
    state.engine = std::make_shared<bq_engine::FfiEngine>(bq_engine::Engine::open(path), path, std::nullopt);
    IndicatorsScreen s(&state);
    ASSERT_TRUE(bq::testing::waitFor([&] { return s.backendDone(); }));
    EXPECT_FALSE(s.backend());
    EXPECT_TRUE(s.studies().empty());
    // The bars do not depend on the backend, so the synthetic series is still charted in full.
    EXPECT_EQ(s.chartBars().length(), 260);
    EXPECT_FALSE(s.warnText().isEmpty());
}
