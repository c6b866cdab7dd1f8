// The console Option History page and the history of own quotes: the query
// body, the checked reading of column answers, the shift of the times, the
// charted groups, the exports, and the CSV load, against the seeded firm.
#include "console_support.h"

#include <ctime>

#include <QPlainTextEdit>

#include <bq_api/csv_text.h>
#include <bq_api/sample_request.h>
#include <bq_core/datetime.h>
#include <bq_core/json.h>
#include <bq_data/parquet.h>
#include <bq_design_system/controls.h>
#include <bq_design_system/small_charts.h>

#include <bq_console/history.h>

using namespace bq::console;
using namespace bq::console::test;
using bq_core::Json;

namespace {

// Sets the two dates and leaves every other field at its default, so a test shows only what it
// changes.
HistoryForm form(const char* from, const char* to) {
    HistoryForm f;
    f.fromText = QString::fromLatin1(from);
    f.toText = QString::fromLatin1(to);
    return f;
}

// An empty result means the form was accepted. A case that should be refused but passes then fails
// the comparison with its sentence.
std::string failureOf(const HistoryForm& f) {
    try {
        historyBody(f);
    } catch (const std::exception& e) {
        return e.what();
    }
    return {};
}

}  // namespace

TEST(ConsoleHistory, TheQueryBody) {
    // The seed and the strike are not numbers, so the body falls back to 7 and 150. The symbol is
    // trimmed and put in capitals. The added spot field leads the list, so the fields follow a
    // fixed order and not the order of insertion.
    HistoryForm one = form("2026-12-15", "2026-12-15");
    one.seedText = QStringLiteral(" x ");
    one.strikeText = QStringLiteral("abc");
    one.symbolText = QStringLiteral(" xyz ");
    one.fieldSet.insert(QStringLiteral("spot"));
    const Json b = historyBody(one);
    // The text is compared whole, so the order of the keys counts too.
    EXPECT_EQ(b.dump(), R"({"sym":"XYZ","call":true,"days":1,"steps":13,"seed":7,"chain":false,)"
                        R"("fields":["spot","T","mid","iv","delta","gamma","vega","theta"],"K":150})");
    EXPECT_EQ(historyStem(b, one), QStringLiteral("brindle-quay-synthetic-history-XYZ-150C-2026-12-15-2026-12-15"));
    HistoryForm read = form("2025-01-01", "2026-12-31");
    read.callRight = false;
    read.strikeText = QStringLiteral("150");
    read.seedText = QStringLiteral("42");
    // The form is filled by position, so this line depends on the order of the members in
    // HistoryForm and must follow any change to it.
    const Json r = historyBody(HistoryForm{read.chainMode, false, read.symbolText, read.strikeText, read.seedText,
                                           QStringLiteral("2025-01-01"), QStringLiteral("2026-12-31"), 78, read.fieldSet});
    // Both end dates count: two years of 365 days give 730, the longest range allowed.
    EXPECT_EQ(r["days"], 730);
    EXPECT_EQ(r["seed"], 42);
    // A typed strike is a floating number and the fallback an integer. The file names show it:
    // 150.0P below, 150C above.
    EXPECT_TRUE(r["K"].is_number_float());
    EXPECT_EQ(historyStem(r, read), QStringLiteral("brindle-quay-synthetic-history-XYZ-150.0P-2025-01-01-2026-12-31"));
    HistoryForm chain = form("2026-12-01", "2026-12-15");
    chain.chainMode = true;
    const Json c = historyBody(chain);
    // A chain query covers many strikes, so it sends none, and the file name says chain in the
    // place of strike and right.
    EXPECT_FALSE(c.contains("K"));
    EXPECT_EQ(c["chain"], true);
    EXPECT_EQ(historyStem(c, chain), QStringLiteral("brindle-quay-synthetic-history-XYZ-chain-2026-12-01-2026-12-15"));

    // The dates of this form are valid, so only the empty field set can be the reason for the
    // refusal.
    HistoryForm none = form("2026-12-15", "2026-12-15");
    none.fieldSet.clear();
    // The ranges sit just outside the limits: an end one day before the start counts 0 days, and
    // 2025-01-01 to 2027-01-01 counts 731.
    const struct {
        HistoryForm f;
        const char* sentence;
    } refused[] = {
        {none, "Pick at least one field."},
        {form("2026-12-15", "2026-12-14"), "The date range must be 1 to 730 days."},
        {form("2025-01-01", "2027-01-01"), "The date range must be 1 to 730 days."},
        {form("15/12/2026", "2026-12-15"), "Dates are YYYY-MM-DD."},
        {form("2026-12-15", ""), "Dates are YYYY-MM-DD."},
    };
    for (const auto& x : refused) EXPECT_EQ(failureOf(x.f), x.sentence);
}

TEST(ConsoleHistory, DaysAreCalendarDaysAcrossDaylightSaving) {
    // In a zone with daylight saving, a count in 24-hour steps of local
    // times would come out one short across the change.
    const QByteArray oldTz = qgetenv("TZ");
    // The value alone cannot tell an unset variable from an empty one, so this is kept to restore
    // the right state at the end.
    const bool hadTz = qEnvironmentVariableIsSet("TZ");
    qputenv("TZ", "America/New_York");
    // The C library takes up the changed variable only with this call, so the restore at the end
    // needs it too.
    tzset();
    // Both ends count. March 7 to 9 is only 47 hours in local time, which cut to whole days is 1
    // and would give 2 instead of 3. Where times are given the span counts: 12 hours across
    // midnight gives 1, though the two dates alone would give 2.
    const struct {
        const char* from;
        const char* to;
        int days;
    } cases[] = {
        {"2026-03-07", "2026-03-09", 3},  // the spring change (US) in between
        {"2026-10-24", "2026-10-26", 3},  // the autumn change (EU)
        {"2026-11-01", "2026-11-02", 2},
        {"2026-12-15", "2026-12-15", 1},
        {"2024-12-31", "2026-12-30", 730},
        {"2026-03-08T18:00", "2026-03-09T06:00", 1},  // half a day
    };
    for (const auto& c : cases) EXPECT_EQ(historyDays(QString::fromLatin1(c.from), QString::fromLatin1(c.to)), c.days) << c.from;
    if (hadTz)
        qputenv("TZ", oldTz);
    else
        qunsetenv("TZ");
    tzset();
}

TEST(ConsoleHistory, ColumnAnswersAreReadChecked) {
    // The loose parts are deliberate: a column named by the number 7 is read as the text "7", 2.9
    // rows become 2, and the third value of ts is left over without harm.
    const Json ok = {{"columns", {"ts", 7}}, {"rows", 2.9}, {"data", {{"ts", {"a", "b", "c"}}, {"7", {1, 2}}}}};
    const ColumnRows r = readColumnRows(ok);
    EXPECT_EQ(r.columns, (std::vector<std::string>{"ts", "7"}));
    ASSERT_EQ(r.rows.size(), 2u);  // the fraction is cut
    EXPECT_EQ(r.rows[1], (Json{{"ts", "b"}, {"7", 2}}));
    // An answer without a row count or data is an empty table, not a failure.
    EXPECT_TRUE(readColumnRows(Json{{"columns", {"a"}}}).rows.empty());
    // Surplus values are ignored, but a column with fewer values than rows is refused: iv has one
    // value for three rows.
    const Json shortData = {{"columns", {"ts", "iv"}}, {"rows", 3}, {"data", {{"ts", {"a", "b", "c"}}, {"iv", {0.2}}}}};
    EXPECT_THROW(readColumnRows(shortData), std::out_of_range);
    const Json notList = {{"columns", {"iv"}}, {"rows", 1}, {"data", {{"iv", 0.2}}}};
    EXPECT_THROW(readColumnRows(notList), std::out_of_range);
}

TEST(ConsoleHistory, TheLastRowMovesToTheCloseOfTheToDate) {
    // The last row is set to 21:00 UTC on the given date and the others move by the same amount.
    // The second row lies 23.5 hours before the last, so it lands on the 14th at 21:30; the first
    // lies 24 hours before and lands at 21:00.
    std::vector<Json> rows = {{{"ts", "2024-01-02T14:30:00Z"}}, {{"ts", "2024-01-02T15:00:00.000250Z"}}, {{"ts", "2024-01-03T14:30:00Z"}}};
    shiftToClose(rows, QStringLiteral(" 2026-12-15 "));
    EXPECT_EQ(rows[2]["ts"], "2026-12-15T21:00:00.000Z");
    // The microseconds survive the shift, and a time that has them is written with six digits
    // instead of three.
    EXPECT_EQ(rows[1]["ts"], "2026-12-14T21:30:00.000250Z");
    EXPECT_EQ(rows[0]["ts"], "2026-12-14T21:00:00.000Z");
    // The last row can be read, so the shift itself is known. One unreadable time before it still
    // fails the whole call.
    std::vector<Json> bad = {{{"ts", "yesterday"}}, {{"ts", "2024-01-03T14:30:00Z"}}};
    EXPECT_THROW(shiftToClose(bad, QStringLiteral("2026-12-15")), std::runtime_error);
}

TEST(ConsoleHistory, ChartedGroups) {
    // A range is the first group and the one past the last. A chain is cut to its middle four:
    // with 10 groups (10 - 4) / 2 = 3, so 3 up to 7. Four groups or fewer are charted in full, and
    // so is anything that is not a chain.
    const struct {
        int n;
        bool chain;
        std::pair<int, int> range;
    } cases[] = {{10, true, {3, 7}}, {3, true, {0, 3}}, {1, true, {0, 1}}, {0, true, {0, 0}}, {10, false, {0, 10}}, {4, true, {0, 4}}};
    for (const auto& c : cases) EXPECT_EQ(chartedGroups(c.n, c.chain), c.range) << c.n << c.chain;
}

TEST(ConsoleHistory, AQueryAgainstTheSeededFirmAndItsExports) {
    Firm f;
    auto* page = new ConsoleHistoryScreen(*f.ctl);
    Shown shown(page, {1400, 2400});
    page->form().fromText = QStringLiteral("2026-12-01");
    page->form().toText = QStringLiteral("2026-12-15");
    page->form().chainMode = true;
    page->query();
    ASSERT_TRUE(waitFor([&] { return !page->busy(); }));
    ASSERT_FALSE(page->error().has_value()) << page->error()->toStdString();
    const auto sent = f.hosted.requestsTo(QStringLiteral("hosted/v1/history/synthetic"));
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(Json::parse(sent[0].body.toStdString())["days"], 15);
    // 15 days of 13 steps for 10 contracts, 1950 rows.
    ASSERT_EQ(page->rows().size(), 15u * 13u * 10u);
    EXPECT_EQ(page->rows().back()["ts"], "2026-12-15T21:00:00.000Z");
    const std::vector<QString> groups = page->groups();
    ASSERT_EQ(groups.size(), 10u);
    // The same middle range as for ten groups in ChartedGroups; the end iterator is not part of
    // it.
    EXPECT_EQ(page->chartedGroupTexts(), (std::vector<QString>(groups.begin() + 3, groups.begin() + 7)));
    // The time to expiry T is among the default fields of a query but gets no chart.
    EXPECT_EQ(page->chartFields(), (std::vector<QString>{"mid", "iv", "delta", "gamma", "vega", "theta"}));
    page->setChainMode(false);  // all groups charted, no new query
    EXPECT_EQ(page->chartedGroupTexts().size(), 10u);
    EXPECT_EQ(f.hosted.requestsTo(QStringLiteral("hosted/v1/history/synthetic")).size(), 1);

    page->exportRows(true);
    ASSERT_TRUE(waitFor([&] { return !f.rec.toasts.empty(); }));
    // The name still says chain although chain mode was switched off above: it follows the query
    // that gave the rows, not the present state of the form.
    EXPECT_EQ(f.rec.saved[0], QStringLiteral("brindle-quay-synthetic-history-XYZ-chain-2026-12-01-2026-12-15.parquet"));
    const bq::data::PqTable pq = bq::data::readParquet(f.rec.savedBytes[0].toStdString());
    EXPECT_EQ(pq.rowCount(), page->rows().size());
    // ts is a time stamp, not text
    ASSERT_EQ(pq.columns[0], "ts");
    EXPECT_EQ(pq.data[0].kind, bq::data::PqColumn::Kind::Time);
    // The last time is compared in microseconds, which also shows that the shift to the close
    // reached the export.
    EXPECT_EQ(pq.data[0].times.back(), *bq_core::parseIsoMicros("2026-12-15T21:00:00.000Z"));
    EXPECT_EQ(f.rec.lastToast()->text, QStringLiteral("Exported 1950 rows."));
    f.rec.cancelSave = true;
    page->exportRows(false);
    ASSERT_TRUE(waitFor([&] { return f.rec.saved.size() == 2; }));
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    EXPECT_EQ(f.rec.toasts.size(), 1u);  // nothing written, nothing said
    // The bytes of the cancelled save are still recorded, so the CSV can be checked without
    // another export.
    EXPECT_EQ(bq_api::parseCsvText(f.rec.savedBytes[1].toStdString()).rows.size(), page->rows().size());

    // A failed query keeps the results and shows the sentence.
    page->form().toText = QStringLiteral("soon");
    // The date is refused before anything is computed, so the page goes idle again with an error
    // in place of new rows.
    page->query();
    ASSERT_TRUE(waitFor([&] { return !page->busy(); }));
    EXPECT_EQ(*page->error(), QStringLiteral("Dates are YYYY-MM-DD."));
    EXPECT_EQ(page->rows().size(), 1950u);
}

TEST(ConsoleHistory, OwnQuotesComputeChartAndLoadCsv) {
    Firm f;
    auto* page = new ConsoleHistoryScreen(*f.ctl);
    Shown shown(page, {1400, 2400});
    OwnQuotes* own = page->ownQuotes();
    ASSERT_NE(own, nullptr);
    // Nothing is typed first: the editor already holds a request that can be computed.
    own->run();
    ASSERT_TRUE(waitFor([&] { return !own->busy(); }));
    ASSERT_FALSE(own->error().has_value()) << own->error()->toStdString();
    ASSERT_EQ(own->rows().size(), 8u);
    // Only the start of the summary is fixed here; what follows the second dot is left open.
    EXPECT_TRUE(own->summary()->startsWith(QStringLiteral("8 rows \u00b7 2 contracts \u00b7 ")));
    EXPECT_EQ(own->chartedColumns(), (std::vector<std::string>{"iv", "delta", "gamma", "vega"}));  // 4 of 5
    EXPECT_EQ(own->drawnGroups(), (std::vector<QString>{"X1", "X2"}));
    // Numbers in "ts": a plain number axis.
    ASSERT_FALSE(own->findChildren<BqXYChart*>().isEmpty());
    EXPECT_FALSE(own->findChildren<BqXYChart*>().front()->fx(3).contains(QLatin1Char(',')));

    // Each load starts again from this text, which also serves to show that a refused file leaves
    // the editor alone.
    const QString before = own->editor()->text();
    const struct {
        const char* what;
        QByteArray csv;
        bool loads;
    } loads[] = {
        {"a row shorter than its header", "ts,contract,price\n0,X1\n", false},
        {"a cell that is not a number JSON can hold", "ts,price\n0,nan\n", false},
        {"a header without rows", "ts,contract,S,K,T,r,q,is_call,price\n", true},
    };
    for (const auto& l : loads) {
        SCOPED_TRACE(l.what);
        own->editor()->setText(before);
        // Stands for the file the user picks: its name and its content.
        f.rec.nextPick = std::make_pair(QStringLiteral("q.csv"), l.csv);
        // Toasts pile up over the cases, so each one compares with the count at its own start.
        const std::size_t toasts = f.rec.toasts.size();
        own->loadCsv();
        if (l.loads) {
            ASSERT_TRUE(waitFor([&] { return f.rec.toasts.size() > toasts; }));
            EXPECT_EQ(f.rec.lastToast()->text, QStringLiteral("Loaded 0 rows."));
            const Json r = bq_core::decodeJson(own->editor()->text());
            // A header without rows still names its columns, so each of the nine is there as an
            // empty array.
            EXPECT_EQ(r["rows"]["price"], Json::array());
            EXPECT_EQ(r["rows"].size(), 9u);
            // The refused files ran before this one, so a load that succeeds must also clear their
            // error.
            EXPECT_FALSE(own->error().has_value());
        } else {
            ASSERT_TRUE(waitFor([&] { return own->error().has_value(); }));
            EXPECT_EQ(own->editor()->text(), before);
            EXPECT_EQ(f.rec.toasts.size(), toasts);
            EXPECT_TRUE(showsNote(own, *own->error()));
        }
    }
    // A request the service refuses: its sentence as the note; results stay.
    own->editor()->setText(QStringLiteral("{\"rows\": {\"ts\": [0]}}"));
    own->run();
    ASSERT_TRUE(waitFor([&] { return !own->busy(); }));
    ASSERT_TRUE(own->error().has_value());
    EXPECT_TRUE(own->error()->contains(QStringLiteral("contract"))) << own->error()->toStdString();
    EXPECT_EQ(own->rows().size(), 8u);
    // A file answer is saved, the results stay.
    Json asCsv = bq_api::sampleRequest("v1/history/compute");
    // With this format the answer is a file and not rows, so it goes to the save dialog and has
    // nothing to put in the table.
    asCsv["format"] = "csv";
    own->editor()->setText(QString::fromStdString(asCsv.dump()));
    own->run();
    ASSERT_TRUE(waitFor([&] { return !own->busy() && !f.rec.saved.empty(); }));
    EXPECT_EQ(f.rec.saved.back(), QStringLiteral("brindle-quay-history.csv"));
    EXPECT_TRUE(f.rec.savedBytes.back().startsWith("ts,contract,price,"));
    EXPECT_EQ(own->rows().size(), 8u);
    // The results' export: written quietly; a write that fails says why.
    const std::size_t toasts = f.rec.toasts.size();
    own->exportCsv();
    ASSERT_TRUE(waitFor([&] { return f.rec.saved.back() == QStringLiteral("brindle-quay-history-own-quotes.csv"); }));
    // Eight rows and the header, each closed by a line break.
    EXPECT_EQ(f.rec.savedBytes.back().count('\n'), 9);
    QCoreApplication::processEvents();
    EXPECT_EQ(f.rec.toasts.size(), toasts);
    f.rec.failSave = QStringLiteral("Could not write /home/ann/q.csv: No space left on device");
    own->exportCsv();
    ASSERT_TRUE(waitFor([&] { return f.rec.toasts.size() > toasts; }));
    // The sentence from the failed write reaches the user unchanged.
    EXPECT_EQ(f.rec.lastToast()->text, *f.rec.failSave);
    EXPECT_EQ(f.rec.lastToast()->tone, BqTone::bad);
}
