// The desktop Data screen over the real engine library and a temporary data
// folder: files of every kind, the details dialog and its three attempts, the
// success notice, failures and a screen that is gone before its run ends.
#include "desk_screens_fake_engine.h"

#include <bq_desktop/app_state.h>
#include <bq_desktop/data_screen.h>
#include <bq_shell/desk_theme.h>

#include <bq_desktop/data_folder.h>

#include <bq_core/datetime.h>
#include <bq_data/csv.h>
#include <bq_data/parquet.h>
#include <bq_data/xlsx.h>
#include <bq_data/quote_table.h>
#include <bq_design_system/display.h>
#include <bq_design_system/overlay.h>
#include <bq_testing/render_check.h>
#include <bq_testing/run_task.h>
#include <bq_testing/wait.h>

#include <QCoro/QCoroTask>
#include <QDir>
#include <QLineEdit>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <zlib.h>

#include <cmath>
#include <memory>

using namespace bq::desktop;

namespace {

// The library is found relative to the test output folder, two levels up and then in `bin`.
QString realEngine() { return QDir(QStringLiteral(BQ_TEST_OUT_DIR "/../../bin")).filePath("libbrindlequay.so"); }

// Black-Scholes price of a European option without dividends, with T in years; T and sigma must be
// above zero because d1 divides by sigma * sqrt(T). N is the normal distribution function written
// through erfc. Quotes made from one volatility are consistent with each other, so the engine has
// an implied volatility to find.
double bs(bool call, double S, double K, double T, double r, double sigma) {
    auto N = [](double x) { return 0.5 * std::erfc(-x / std::sqrt(2.0)); };
    const double d1 = (std::log(S / K) + (r + sigma * sigma / 2) * T) / (sigma * std::sqrt(T)), d2 = d1 - sigma * std::sqrt(T);
    return call ? S * N(d1) - K * std::exp(-r * T) * N(d2) : K * std::exp(-r * T) * N(-d2) - S * N(-d1);
}

// A small chain of two underlyings; without the spot column the import asks
// for the underlying prices.
QByteArray chainCsv(bool withSpot = true) {
    // Two underlyings, seven strikes and both rights give 28 rows, a number the tests below rely
    // on. The strikes run from 30 below the spot to 30 above it in steps of 10.
    QByteArray out = withSpot ? "underlying,expiry,strike,right,bid,ask,spot,timestamp\n" : "underlying,expiry,strike,right,bid,ask,timestamp\n";
    // The 17 days from the quote date, 1 December, to the expiry, 18 December.
    const double T = 17.0 / 365;
    for (const char* u : {"SPY", "QQQ"}) {
        const double S = std::string(u) == "SPY" ? 600 : 500;
        for (int k = -3; k <= 3; ++k) {
            const double K = S + k * 10;
            for (bool call : {true, false}) {
                const double mid = bs(call, S, K, T, 0.04, 0.2);
                // Bid and ask lie 0.05 either side of the model price, so their middle gives back
                // the 0.2 volatility up to the rounding to four decimals.
                QByteArray line = QByteArray(u) + ",2026-12-18," + QByteArray::number(K) + (call ? ",C," : ",P,") +
                                  QByteArray::number(mid - 0.05, 'f', 4) + "," + QByteArray::number(mid + 0.05, 'f', 4);
                if (withSpot) line += "," + QByteArray::number(S);
                out += line + ",2026-12-01T20:45:00Z\n";
            }
        }
    }
    return out;
}

// Compresses in a single deflate call, which works because the output buffer is sized for the
// worst case up front. Window bits of 31 mean the largest window (15) plus 16, which asks zlib for
// a gzip header and trailer instead of its own; the extra 64 bytes leave room for that larger
// wrapper.
QByteArray gzip(const QByteArray& in) {
    z_stream z{};
    deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
    QByteArray out(static_cast<qsizetype>(compressBound(static_cast<uLong>(in.size())) + 64), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    // The buffer was allocated at its upper bound, so it is cut to the bytes really written.
    out.resize(static_cast<qsizetype>(z.total_out));
    deflateEnd(&z);
    return out;
}

// Turns the CSV into an object whose `data` array holds one object per row. Each value is written
// as a JSON string, numbers included, so the import has to read numbers from text. Cells are split
// at bare commas and not escaped: the input may hold no quoted fields, and each row needs as many
// cells as the header.
QByteArray jsonOf(const QByteArray& csv) {
    // Without trimming, the final newline would give an extra row with one empty cell, and the
    // lookup by header position would run past its end.
    const auto lines = csv.trimmed().split('\n');
    const auto header = lines[0].split(',');
    QByteArray out = "{\"data\":[";
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const auto cells = lines[i].split(',');
        out += i > 1 ? ",{" : "{";
        for (qsizetype c = 0; c < header.size(); ++c) {
            if (c) out += ",";
            out += "\"" + header[c] + "\":\"" + cells[c] + "\"";
        }
        out += "}";
    }
    return out + "]}";
}

// Stores each column as strings, so strikes, prices and dates reach the import as text, as they do
// from the CSV. It splits on bare commas too and so takes simple CSV only.
QByteArray parquetOf(const QByteArray& csv) {
    const auto lines = csv.trimmed().split('\n');
    std::vector<std::string> cols, kinds;
    for (const auto& h : lines[0].split(',')) {
        cols.push_back(h.toStdString());
        kinds.push_back("string");
    }
    std::vector<std::vector<bq::data::Value>> rows;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        std::vector<bq::data::Value> row;
        for (const auto& c : lines[i].split(',')) row.emplace_back(c.toStdString());
        rows.push_back(std::move(row));
    }
    const auto bytes = bq::data::writeParquet(cols, kinds, rows);
    // QByteArray copies the bytes here, so the result outlives the local buffer.
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
}

// Reads the notices through their accessible names. They are looked up on the top-level window, so
// a widget anywhere inside it will do.
QStringList noticesOf(QWidget* w) {
    QStringList out;
    for (QWidget* t : bqToasts(w->window())) out << t->accessibleName();
    return out;
}

// Runs the screen against a started AppState with the real engine. A test calls load(), which
// returns before the import is done, waits for the loadEnded signal and then reads the outcome
// from the screen and the state. The dialog is replaced through dataScreenHooks(), which is shared
// by the whole process; that is why the fixture saves the hooks first and puts them back at the
// end.
class DeskDataScreen : public ::testing::Test {
protected:
    void SetUp() override {
        // Has to be set before start() brings up the engine.
        qputenv("BRINDLE_QUAY_LIB", realEngine().toUtf8());
        hooks_ = dataScreenHooks();
        // A details dialog that a test did not expect ends the load at once.
        dataScreenHooks().askOptions = [](QWidget*, bq::data::LoadIssue,
                                          bq::data::LoadOptions) -> QCoro::Task<std::optional<bq::data::LoadOptions>> {
            co_return std::nullopt;
        };
        state_ = std::make_unique<AppState>();
        bq::testing::run(state_->start());
        // A failure here leaves `screen_` null; GoogleTest then skips the test body but still runs
        // TearDown, where deleting null does nothing.
        ASSERT_TRUE(state_->engine) << (state_->engineError ? state_->engineError->toStdString() : "");
        window_.resize(1280, 900);
        screen_ = new DesktopDataScreen(state_.get(), &window_);
        screen_->resize(window_.size());
        window_.show();
    }
    void TearDown() override {
        dataScreenHooks() = hooks_;
        // The window is the screen's parent and would delete it too. Deleting it first is fine,
        // since a QObject takes itself off its parent's list.
        delete screen_;
        screen_ = nullptr;
    }
    // A large file's load shows "Reading <name>… n of N" and `tail` before
    // it is done (N = `total` when given) while the window's thread stays
    // free, and its Cancel leaves the datasets and the selection as they were.
    void showsProgressThenCancels(const QString& name, const QByteArray& bytes, const QString& tail,
                                  std::optional<std::int64_t> total = std::nullopt) {
        // Copies taken before the load. The datasets are held through pointers, so the comparison
        // at the end asks for the same objects in the same order, not just equal contents.
        const auto datasets = state_->datasets;
        const auto selected = state_->selected;
        const QString reading = QStringLiteral("Reading ") + name + QString::fromUtf8("… ");
        bool ended = false;
        auto c = QObject::connect(screen_, &DesktopDataScreen::loadEnded, [&] { ended = true; });
        screen_->load(name, bytes);
        // Anchored at both ends, with the name and the tail escaped so that the dot in a file name
        // matches only a dot. The two groups catch the rows read so far and the total, both with
        // thousands separators.
        const QRegularExpression count(QStringLiteral("^") + QRegularExpression::escape(reading) +
                                       QStringLiteral("([0-9,]+) of ([0-9,]+)") + QRegularExpression::escape(tail) +
                                       QStringLiteral("$"));
        QRegularExpressionMatch m;
        // Also stops when the load ends, so an import too quick to be caught fails at the next
        // check instead of using up the 20 seconds. The match is kept in `m` for the checks that
        // follow.
        ASSERT_TRUE(bq::testing::waitFor([&] {
            m = count.match(screen_->busyText().value_or(QString()));
            return ended || m.hasMatch();
        }, 20000));
        ASSERT_FALSE(ended) << "the import ended before its progress was shown";
        // Different numbers show that the text was caught midway and not at "N of N".
        EXPECT_NE(m.captured(1), m.captured(2)) << m.captured(0).toStdString();
        if (total) {
            EXPECT_EQ(m.captured(2), fmtInt(*total));
        }
        // The page last built holds the Cancel button.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // Replaced pages wait for their deferred deletion; had it not been forced just before, the
        // search could return the button of an old page.
        auto* cancel = screen_->findChild<BqButton*>("cancelImport");
        ASSERT_NE(cancel, nullptr);
        cancel->activate();
        ASSERT_TRUE(bq::testing::waitFor([&] { return ended; }, 20000));
        // The slot writes to the local `ended`, so the connection must not outlive this call.
        QObject::disconnect(c);
        // A cancelled load is not a failure: the screen shows no error and is ready for the next
        // file.
        EXPECT_FALSE(screen_->errorText());
        EXPECT_FALSE(screen_->busy());
        EXPECT_EQ(state_->datasets, datasets);
        EXPECT_EQ(state_->selected, selected);
    }
    // Connects before loading, so an end signalled during the load() call itself is not missed. It
    // says nothing about success: callers check errorText() and the state.
    void loadAndWait(const QString& name, const QByteArray& bytes) {
        bool ended = false;
        auto c = QObject::connect(screen_, &DesktopDataScreen::loadEnded, [&] { ended = true; });
        screen_->load(name, bytes);
        ASSERT_TRUE(bq::testing::waitFor([&] { return ended; }, 20000));
        QObject::disconnect(c);
    }
    DataScreenHooks hooks_;
    // Declared before the window, so it is destroyed after it and outlives the widgets that use
    // it.
    std::unique_ptr<AppState> state_;
    QWidget window_;
    DesktopDataScreen* screen_ = nullptr;
};

}  // namespace

// The same 28 quotes go through each format, so the checks are the same for all four. The
// upper-case name shows that the extension is recognised whatever its case and that the dataset
// keeps the name as given.
TEST_F(DeskDataScreen, OpensEveryFileKindAndPricesIt) {
    const QByteArray csv = chainCsv();
    struct Case {
        QString name;
        QByteArray bytes;
    };
    for (const Case& c : {Case{"chain.csv", csv}, Case{"chain.csv.gz", gzip(csv)}, Case{"chain.json", jsonOf(csv)},
                          Case{"CHAIN.PARQUET", parquetOf(csv)}}) {
        SCOPED_TRACE(c.name.toStdString());
        loadAndWait(c.name, c.bytes);
        EXPECT_FALSE(screen_->errorText()) << screen_->errorText()->toStdString();
        EXPECT_FALSE(screen_->busy());
        ASSERT_TRUE(state_->selected);
        EXPECT_EQ(QString::fromStdString(state_->selected->name), c.name);
        EXPECT_EQ(state_->selected->quotes.size(), 28u);
        // Implied volatilities are there as soon as loadEnded arrives, so pricing is part of the
        // load and not a later step.
        EXPECT_TRUE(state_->selected->computed.count("iv"));
        // The newest job is at the front of the list.
        const JobPtr job = state_->jobs.front();
        EXPECT_EQ(job->status, "done");
        // The solved count and the time vary from run to run, so the expected notice is built from
        // the job itself.
        EXPECT_TRUE(noticesOf(screen_).contains(c.name + ": " + fmtInt(job->solved) + " of 28 solved in " +
                                                QString::number(job->millis) + " ms. Certificate recorded."))
            << noticesOf(screen_).join(" | ").toStdString();
    }
    // Opening the same file again replaces it.
    loadAndWait("chain.csv", csv);
    // chain.csv was the first of the four files loaded. Opened again, it must still be there once
    // and must move to the front.
    int named = 0;
    for (const auto& d : state_->datasets) named += d->name == "chain.csv";
    EXPECT_EQ(named, 1);
    EXPECT_EQ(state_->datasets.front()->name, "chain.csv");
}

TEST_F(DeskDataScreen, DetailsDialogGetsThreeAttempts) {
    int asked = 0;
    std::vector<std::string> missing;
    dataScreenHooks().askOptions = [&](QWidget*, bq::data::LoadIssue issue,
                                       bq::data::LoadOptions o) -> QCoro::Task<std::optional<bq::data::LoadOptions>> {
        // Returning the options unchanged leaves both prices missing, so each new attempt raises
        // the same issue. After the third answer the load gives up and shows the issue's text as
        // its error.
        ++asked;
        missing = issue.missingSpots;
        co_return o;  // a price left empty: the same issue again
    };
    const std::size_t before = state_->datasets.size();
    loadAndWait("nospot.csv", chainCsv(false));
    EXPECT_EQ(asked, 3);
    // Sorted by name, although SPY comes first in the file.
    EXPECT_EQ(missing, (std::vector<std::string>{"QQQ", "SPY"}));
    ASSERT_TRUE(screen_->errorText());
    EXPECT_TRUE(screen_->errorText()->startsWith("Enter the underlying price for ")) << screen_->errorText()->toStdString();
    EXPECT_FALSE(screen_->busy());
    EXPECT_EQ(state_->datasets.size(), before);
    // The page last built (the one it replaced waits for its deletion).
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    auto* open = screen_->findChild<BqButton*>("openFile");
    ASSERT_NE(open, nullptr);
    // A failed load must leave the screen ready to open another file.
    EXPECT_TRUE(open->isActive());

    // Prices given on the first ask: the second attempt loads the file.
    asked = 0;
    dataScreenHooks().askOptions = [&](QWidget*, bq::data::LoadIssue issue,
                                       bq::data::LoadOptions o) -> QCoro::Task<std::optional<bq::data::LoadOptions>> {
        ++asked;
        // The issue names each underlying without a price; filling them all in lets the next
        // attempt succeed, so the dialog is asked just once.
        for (const auto& u : issue.missingSpots) o.spots[u] = u == "SPY" ? 600 : 500;
        co_return o;
    };
    loadAndWait("nospot.csv", chainCsv(false));
    EXPECT_EQ(asked, 1);
    EXPECT_FALSE(screen_->errorText());
    EXPECT_EQ(state_->selected->name, "nospot.csv");

    // Cancelled: the issue is the error and nothing is added.
    dataScreenHooks().askOptions = [](QWidget*, bq::data::LoadIssue,
                                      bq::data::LoadOptions) -> QCoro::Task<std::optional<bq::data::LoadOptions>> {
        co_return std::nullopt;
    };
    // Counted again, because nospot.csv was added by the step before.
    const std::size_t count = state_->datasets.size();
    loadAndWait("other.csv", chainCsv(false));
    EXPECT_EQ(state_->datasets.size(), count);
    ASSERT_TRUE(screen_->errorText());
    EXPECT_TRUE(screen_->errorText()->startsWith("Enter the underlying price for "));
}

// The file has the Parquet name and its opening letters but no valid content. The reader's own
// message, with its "Parquet: " prefix, has to reach the note on the page unchanged, and no
// dataset may be added.
TEST_F(DeskDataScreen, UnreadableFilesShowTheirOwnText) {
    const std::size_t before = state_->datasets.size();
    loadAndWait("broken.parquet", QByteArray("PAR1 nothing here"));
    ASSERT_TRUE(screen_->errorText());
    EXPECT_TRUE(screen_->errorText()->startsWith("Parquet: ")) << screen_->errorText()->toStdString();
    EXPECT_EQ(state_->datasets.size(), before);
    auto* note = screen_->findChild<Note*>("error");
    ASSERT_NE(note, nullptr);
    EXPECT_EQ(note->text(), *screen_->errorText());
}

TEST_F(DeskDataScreen, DialogReadsPricesRateAndTime) {
    // An issue built by hand, with its message, the underlyings that lack a price and the file's
    // columns, so the dialog can be tested without an import.
    bq::data::LoadIssue issue("Enter the underlying price for QQQ, SPY (the file has none).", {"QQQ", "SPY"},
                              {"underlying", "strike", "px"});
    bq::data::LoadOptions old;
    old.valuationTime = sampleValuationTime();
    const LoadDetailsInput d = loadDetailsDefaults(issue, old);
    // 0.04 is the rate of untouched load options. The time is shown to the minute and without a
    // zone letter, and there is one price entry for each missing underlying.
    EXPECT_EQ(d.rate, "0.04");
    EXPECT_EQ(d.valuationTime, "2026-12-01T20:45");
    EXPECT_EQ(d.prices.size(), 2u);

    // The task starts running when called, so the dialog's fields can be found before anything
    // waits for the answer. Price fields are named after their underlying.
    auto task = askLoadOptions(&window_, issue, old);
    auto* spy = window_.findChild<BqField*>("price_SPY");
    auto* qqq = window_.findChild<BqField*>("price_QQQ");
    auto* rate = window_.findChild<BqField*>("rate");
    auto* when = window_.findChild<BqField*>("valuationTime");
    ASSERT_TRUE(spy && qqq && rate && when);
    EXPECT_EQ(when->text(), "2026-12-01T20:45");
    // Each mapping select shows its choice, "recognised automatically", and is
    // as wide as that text.
    auto* map = window_.findChild<BqSelect*>("map_price");
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(map->shownLabel(), QStringLiteral("recognised automatically"));
    EXPECT_GT(map->sizeHint().width(), 120);
    spy->setText("601.5");
    qqq->setText("abc");  // does not parse: QQQ stays without a price
    rate->setText("0.05");
    when->setText("2026-12-02T15:30Z");  // a second Z is appended: the old time stays
    // Pressing the button settles the answer, which run() then fetches from the task.
    window_.findChild<BqButton*>("continue")->activate();
    const auto got = bq::testing::run(std::move(task));
    ASSERT_TRUE(got);
    // Fields are read one by one: a bad entry is dropped while the good ones beside it are still
    // taken.
    EXPECT_DOUBLE_EQ(got->spots.at("SPY"), 601.5);
    EXPECT_EQ(got->spots.count("QQQ"), 0u);
    EXPECT_DOUBLE_EQ(got->rate, 0.05);
    EXPECT_EQ(got->valuationTime, old.valuationTime);

    LoadDetailsInput typed = d;
    // The same conversion without a dialog, this time with a time that parses. The typed text is
    // taken as UTC, so 15:30 comes back as 15:30Z.
    typed.valuationTime = "2026-12-02T15:30";
    const auto parsed = loadOptionsFromInput(old, typed);
    EXPECT_EQ(bq_core::isoUtcFromMicros(parsed.valuationTime->time_since_epoch().count()), "2026-12-02T15:30:00.000Z");

    auto cancelled = askLoadOptions(&window_, issue, old);
    window_.findChild<BqButton*>("cancel")->activate();
    // Cancel gives an empty result, which is not the same as options left unchanged.
    EXPECT_FALSE(bq::testing::run(std::move(cancelled)));
}

TEST_F(DeskDataScreen, ALargeImportShowsItsRowsAndCancelLeavesTheDatasets) {
    // A small file first, so there is a dataset and a selection that the cancelled load could
    // disturb.
    loadAndWait("chain.csv", chainCsv());
    ASSERT_FALSE(screen_->errorText());
    // 1,000,020 rows: the chain's 28 rows again and again
    const QByteArray chain = chainCsv();
    const qsizetype headerEnd = chain.indexOf('\n') + 1;
    const QByteArray body = chain.mid(headerEnd);
    QByteArray big = chain.left(headerEnd);
    // Reserving the full size avoids growing and copying the large buffer again and again.
    big.reserve(body.size() * 35'715 + headerEnd);
    for (int i = 0; i < 35'715; ++i) big += body;
    // The row total is known exactly for a CSV, so the shown total must be 35,715 * 28 =
    // 1,000,020.
    showsProgressThenCancels(QStringLiteral("big.csv"), big, QStringLiteral(" rows"), 35'715 * 28);
}

TEST_F(DeskDataScreen, AWorkbookShowsItsSheetsRowsAndCancelLeavesTheDatasets) {
    loadAndWait("chain.csv", chainCsv());
    ASSERT_FALSE(screen_->errorText());
    // 400,008 rows of the chain in a workbook (no dimension: the total is
    // estimated from the share of the sheet read)
    const QByteArray chain = chainCsv();
    const auto table = bq::data::parseCsv(chain.toStdString());
    std::vector<bq::data::Value> header(table.header.begin(), table.header.end());
    std::vector<std::vector<bq::data::Value>> rows;
    rows.reserve(400'008);
    // The size is checked between whole copies of the chain; 14,286 copies of 28 rows give exactly
    // 400,008.
    while (rows.size() < 400'008)
        for (const auto& r : table.rows) {
            std::vector<bq::data::Value> cells;
            for (std::string_view c : r) cells.emplace_back(std::string(c));
            rows.push_back(std::move(cells));
        }
    const auto z = bq::data::writeXlsx(header, rows, "");
    // No total is passed because the one shown is an estimate. The helper then only asks that the
    // two numbers differ.
    showsProgressThenCancels(QStringLiteral("big.xlsx"),
                             QByteArray(reinterpret_cast<const char*>(z.data()), static_cast<qsizetype>(z.size())),
                             QStringLiteral(" rows of the sheet"));
}

TEST_F(DeskDataScreen, TheChosenDateOrderReadsTheColumn) {
    // 05/04/2026 and 06/04/2026: no part over 12 decides the order
    const QByteArray csv = "underlying,expiry,strike,right,bid,ask,spot,timestamp\n"
                           "SPY,05/04/2026,600,C,10,10.2,600,2026-03-02T15:00:00Z\n"
                           "SPY,06/04/2026,600,P,9,9.2,600,2026-03-02T15:00:00Z\n";
    // The details dialog offers the order and answers it in the mapping.
    bq::data::LoadIssue asked("The dates in column expiry (such as 05/04/2026) read as day/month/year or as "
                              "month/day/year. Choose the date order.",
                              {}, {"underlying", "expiry"});
    // This flag makes the dialog offer the date order; no price is missing here.
    asked.asksDateOrder = true;
    auto task = askLoadOptions(&window_, asked, bq::data::LoadOptions{});
    auto* order = window_.findChild<BqSelect*>("map_date_order");
    ASSERT_NE(order, nullptr);
    order->open();
    ASSERT_NE(order->popup(), nullptr);
    // The popup has one entry for each order, with day first at the top.
    const auto items = order->popup()->findChildren<BqHover*>();
    ASSERT_EQ(items.size(), 2);
    items[0]->activate();  // day/month/year
    EXPECT_EQ(order->shownLabel(), QString::fromUtf8(bq::data::kDayFirst));
    window_.findChild<BqButton*>("continue")->activate();
    const auto answer = bq::testing::run(std::move(task));
    ASSERT_TRUE(answer);
    // The chosen order travels in the column mapping under a key of its own.
    EXPECT_EQ(answer->mapping.at(bq::data::kDateOrderKey), bq::data::kDayFirst);

    // Through the screen: the import asks, and reads the column as chosen.
    for (const char* chosen : {bq::data::kDayFirst, bq::data::kMonthFirst}) {
        SCOPED_TRACE(chosen);
        std::vector<std::string> messages;
        dataScreenHooks().askOptions = [&](QWidget*, bq::data::LoadIssue issue,
                                           bq::data::LoadOptions o) -> QCoro::Task<std::optional<bq::data::LoadOptions>> {
            messages.push_back(issue.message);
            EXPECT_TRUE(issue.asksDateOrder);
            o.mapping[bq::data::kDateOrderKey] = chosen;
            co_return o;
        };
        loadAndWait(QStringLiteral("gb.csv"), csv);
        ASSERT_FALSE(screen_->errorText()) << screen_->errorText()->toStdString();
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_TRUE(messages[0].ends_with("Choose the date order.")) << messages[0];
        ASSERT_TRUE(state_->selected);
        // Compared as std::string, because comparing two char pointers would compare addresses and
        // not text.
        const bool dayFirst = std::string(chosen) == bq::data::kDayFirst;
        // 05/04/2026 is 5 April with the day first and 4 May with the month first.
        EXPECT_EQ(state_->selected->quotes[0].expiry, dayFirst ? "2026-04-05" : "2026-05-04");
        EXPECT_EQ(state_->selected->quotes[1].expiry, dayFirst ? "2026-04-06" : "2026-06-04");
    }
}

TEST_F(DeskDataScreen, AWorkbookOpensThroughTheColumnMapping) {
    QFile f(QStringLiteral(BQ_TEST_DATA_DIR "/../../../../packages/bq_data/test/data/xlsx_quotes_1900.xlsx"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // the fixture has no spot for its second row: the import asks for the price
    dataScreenHooks().askOptions = [&](QWidget*, bq::data::LoadIssue issue,
                                       bq::data::LoadOptions o) -> QCoro::Task<std::optional<bq::data::LoadOptions>> {
        // The same price is given to each underlying the issue names.
        for (const auto& u : issue.missingSpots) o.spots[u] = 5790.25;
        co_return o;
    };
    loadAndWait(QStringLiteral("quotes.xlsx"), f.readAll());
    ASSERT_FALSE(screen_->errorText()) << screen_->errorText()->toStdString();
    ASSERT_TRUE(state_->selected);
    EXPECT_EQ(state_->selected->name, "quotes.xlsx");
    ASSERT_EQ(state_->selected->quotes.size(), 2u);
    EXPECT_EQ(state_->selected->quotes[0].expiry, "2026-03-20");
    EXPECT_EQ(state_->selected->quotes[1].strike, 5800);
    // an old binary workbook is named in one sentence
    loadAndWait(QStringLiteral("old.xls"), QByteArray("\xD0\xCF\x11\xE0", 4));
    // Checked as a whole sentence. A missing error becomes an empty string, so the test fails
    // cleanly instead of reading an empty optional.
    EXPECT_EQ(screen_->errorText().value_or(QString()),
              QStringLiteral("Excel 97-2003 workbooks (.xls) are not read here; save the sheet as .xlsx or as CSV (UTF-8)."));
}

TEST_F(DeskDataScreen, SamplesAndRowsRender) {
    // Three entries: one with options of its own, one that is left out of the list because of its
    // name, and one without options, which falls back to a rate of 0.04 and the sample valuation
    // time.
    const QByteArray manifest = R"({"files":[
        {"name":"a.csv","title":"Sample A","job_options":{"rate":0.05,"underlying_prices":{"SPY":600}}},
        {"name":"thetadata_v2_bulk_quote.json","title":"hidden"},
        {"name":"b.csv","title":"Sample B"}]})";
    const auto samples = samplesFromManifest(manifest);
    ASSERT_EQ(samples.size(), 2u);
    EXPECT_EQ(samples[0].title, "Sample A");
    EXPECT_DOUBLE_EQ(samples[0].options.rate, 0.05);
    EXPECT_DOUBLE_EQ(samples[0].options.spots.at("SPY"), 600);
    EXPECT_DOUBLE_EQ(samples[1].options.rate, 0.04);
    EXPECT_EQ(samples[1].options.valuationTime, sampleValuationTime());
    // A manifest that does not parse gives an empty list.
    EXPECT_TRUE(samplesFromManifest("not json").empty());

    // A dataset with no quotes but with a source and a delay; both end up at the end of its line.
    bq::data::Dataset live("live", {}, "alpaca", {.delay = "15 min delayed"});
    EXPECT_TRUE(datasetLine(live).endsWith(QString::fromUtf8(" · alpaca · 15 min delayed")));
}

TEST_F(DeskDataScreen, RendersThePricedBook) {
    // Gives the page a priced dataset whether or not the demo book can be opened.
    loadAndWait("chain.csv", chainCsv());
    // The demo book too, when the sample assets are there.
    if (readAsset("assets/samples/canonical_book_10k.csv")) bq::testing::run(state_->openDemo());
    screen_->refresh();
    // The state's changes rebuild the page on later turns: the row is read
    // from the page that stands once they are done and it is laid out.
    QPointer<BqHover> row;
    auto findRow = [&] {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        // Looked up by the selected name, so it finds the right row whichever dataset is selected
        // by now.
        row = screen_->findChild<BqHover*>(QStringLiteral("dataset_") + QString::fromStdString(state_->selected->name));
        return row && row->isVisibleTo(&window_) && row->height() > 0;
    };
    ASSERT_TRUE(bq::testing::waitFor(findRow));
    // Looks the row up once more, so the checks below use the one on the current page.
    ASSERT_TRUE(findRow());
    EXPECT_TRUE(row->property("selected").toBool());
    const QImage img = bq::testing::renderWidget(window_, QSize(1280, 900));
    img.save(QStringLiteral(BQ_TEST_OUT_DIR "/desk_data_screen.png"));
    ASSERT_TRUE(row);
    // The selected row is drawn on the accent tint.
    const QPoint at = row->mapTo(&window_, QPoint(3, row->height() / 2));
    const QColor tint = img.pixelColor(at);
    // Asks only that the row differs from the plain surface colour, not for an exact tint.
    EXPECT_NE(tint, BqTokens::dark().surface) << at.x() << "," << at.y() << " " << row->width() << "x" << row->height();
    QStringList texts;
    for (auto* t : screen_->findChildren<TextLine*>()) texts << t->text();
    EXPECT_TRUE(texts.contains("Bring your own data"));
    // The chain is listed even when the demo book was opened after it, with its underlyings in
    // name order.
    EXPECT_TRUE(texts.contains(QString::fromUtf8("28 contracts · QQQ, SPY · file"))) << texts.join("|").toStdString();
    // No dataset on the page may still be waiting for its results.
    for (auto* b : screen_->findChildren<Badge2*>()) EXPECT_NE(b->text(), "not computed");
}

// Holds the pricing back at a gate, deletes the screen meanwhile and then lets the run finish. The
// job belongs to the state, so it must still reach "done" without the screen. The file has spot
// prices, so no dialog is needed and the fixture's hooks are not used.
TEST(DeskDataScreenLife, ARunThatEndsAfterTheScreenIsGoneTouchesNothing) {
    qputenv("BRINDLE_QUAY_LIB", realEngine().toUtf8());
    AppState state;
    desk_test::Gate gate;
    // The original function is copied out before being replaced, so the wrapper can pass the call
    // on.
    auto real = state.access.computeBook;
    state.access.computeBook = [&](EnginePtr e, std::vector<bq::data::Quote> q,
                                   QString label) -> QCoro::Task<bq_engine::BookResult> {
        // Suspends here until the gate opens. The lambda uses `gate` and `real` by reference, so
        // both must live until the run is over, which the wait at the end sees to.
        if (!gate.openFlag) co_await desk_test::NextTimeout(gate.timer);
        co_return co_await real(std::move(e), std::move(q), std::move(label));
    };
    bq::testing::run(state.start());
    ASSERT_TRUE(state.engine);
    // Made without a parent, so the test owns the screen and can delete it at will.
    auto* screen = new DesktopDataScreen(&state);
    screen->show();
    screen->load("late.csv", chainCsv());
    // Proves that the load is still under way when the screen is deleted; otherwise the test would
    // show nothing.
    ASSERT_TRUE(screen->busy());
    delete screen;
    gate.open();
    // Waiting keeps the event loop turning, which the held run needs in order to resume and
    // finish.
    ASSERT_TRUE(bq::testing::waitFor([&] { return !state.jobs.empty() && state.jobs.front()->status != "running"; },
                                     20000));
    EXPECT_EQ(state.jobs.front()->status, "done");
}
