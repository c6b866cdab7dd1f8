// The console Greeks page: the column sets, the full set's partials written
// into the rows (signs, the sample's "_i", short answers), the chain, and the
// exports read back by our readers, against the seeded firm.
#include "console_support.h"

#include <cmath>

#include <bq_api/csv_text.h>
#include <bq_data/parquet.h>
#include <bq_testing/run_task.h>
#include <bq_testing/stand_firm_modules.h>

#include <bq_console/greeks.h>
#include <bq_console/results.h>

using namespace bq::console;
using namespace bq::console::test;
using bq_core::Json;

namespace {

// The code under test writes its partials through these pointers, so the vector must outlive them
// and must not grow meanwhile.
std::vector<Json*> ptrs(std::vector<Json>& rows) {
    std::vector<Json*> out;
    for (Json& r : rows) out.push_back(&r);
    return out;
}

// An answer for n contracts over the monomials: value 100 * contract + m.
Json answerFor(std::size_t contracts) {
    // Each value tells where it came from: contract 1 at monomial 7 holds 107. This stays
    // unambiguous as long as there are no more than 100 monomials.
    const Json mono = bq::testing::firmMonomials();
    Json d = Json::array();
    for (std::size_t c = 0; c < contracts; ++c) {
        Json v = Json::array();
        for (std::size_t m = 0; m < mono.size(); ++m) v.push_back(100.0 * static_cast<double>(c) + static_cast<double>(m));
        d.push_back(v);
    }
    return {{"monomials", mono}, {"derivatives", d}};
}

// Finds the position of an exponent list by comparing whole JSON arrays. A list that is not there
// gives 0, the same as the first entry.
std::size_t monomialIndex(const Json& mono, std::vector<int> e) {
    for (std::size_t m = 0; m < mono.size(); ++m)
        if (mono[m] == Json(e)) return m;
    return 0;
}

// The result points into cols and is null when no column has the key, so cols must stay alive
// while it is used.
const GreekCol* colOf(const std::vector<GreekCol>& cols, const char* key) {
    for (const GreekCol& c : cols)
        if (c.key == QLatin1String(key)) return &c;
    return nullptr;
}

// The route has to name the job before the constructor runs. The caller hands the returned page to
// a Shown, which puts it in a window.
ConsoleGreeksScreen* openPage(Firm& f, const QString& job) {
    f.ctl->go(QStringLiteral("greeks"), {{QStringLiteral("job"), job}});
    return new ConsoleGreeksScreen(*f.ctl);
}

bool showsChain(ConsoleGreeksScreen* p) { return p->chain() != nullptr; }

}  // namespace

TEST(ConsoleGreeks, NamedSetsShowOnlyTheFirstRowsColumns) {
    // Only the second row has a model price. If the columns were gathered from all rows, the core
    // set would have five of them.
    std::vector<Json> rows = {{{"iv", 0.2}, {"price", 1.5}, {"delta", 0.5}, {"theta", -3.0}}, {{"model_price", 1.4}}};
    const auto core = namedColumns(QStringLiteral("core"), ptrs(rows));
    ASSERT_EQ(core.size(), 4u);  // no "Model price": the first row lacks it
    EXPECT_EQ(core[0].label, QStringLiteral("Market price"));
    EXPECT_EQ(core[1].label, QStringLiteral("IV"));
    EXPECT_EQ(core[3].label, QStringLiteral("Theta"));
    // A label can differ from its key, as with volga, and a key without a label of its own is
    // shown as it is.
    EXPECT_EQ(greekLabel(QStringLiteral("volga")), QStringLiteral("Vomma"));
    EXPECT_EQ(greekLabel(QStringLiteral("d_x")), QStringLiteral("d_x"));
    // A set that finds nothing to show in these rows is an empty list, not a failure.
    EXPECT_TRUE(namedColumns(QStringLiteral("third"), ptrs(rows)).empty());
}

TEST(ConsoleGreeks, PartialsCarryTheTimeSignAndAreSortedByOrder) {
    std::vector<Json> rows = {{{"iv", 0.2}, {"K", 100}}, {{"iv", 0.3}, {"K", 105}}};
    const Json a = answerFor(2);
    const Json& mono = a["monomials"];
    // With false as the last argument the answer is read by position: the second row takes its
    // values from contract 1.
    const GreekColumns g = applyPartials(ptrs(rows), a, false);
    // Five variables give 5 partials of first order, 15 of second and 35 of third, 55 together.
    ASSERT_EQ(g.columns.size(), 55u);
    // Many columns share an order, so neighbours may be equal but must not fall.
    for (std::size_t i = 1; i < g.columns.size(); ++i) EXPECT_LE(g.columns[i - 1].order, g.columns[i].order);
    // The digits of a key and the exponents sent stand in different orders: a key runs spot, vol,
    // rate, dividend, time. So d_00001 is time although its exponent is sent in the third place.
    // The sign is minus for an odd time exponent and plus for an even one.
    const struct {
        const char* key;
        std::vector<int> sent;  // spot, vol, time, rate, dividend
        double sign;
    } cases[] = {
        {"d_10000", {1, 0, 0, 0, 0}, 1},   // Delta
        {"d_11000", {1, 1, 0, 0, 0}, 1},   // Vanna
        {"d_00001", {0, 0, 1, 0, 0}, -1},  // Theta: calendar decay
        {"d_10001", {1, 0, 1, 0, 0}, -1},  // Charm
        {"d_00002", {0, 0, 2, 0, 0}, 1},   // an even time exponent keeps the sign
        {"d_00100", {0, 0, 0, 1, 0}, 1},   // Rho: rate moves before time
        {"d_00010", {0, 0, 0, 0, 1}, 1},   // dividend
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        const std::size_t m = monomialIndex(mono, c.sent);
        ASSERT_NE(colOf(g.columns, c.key), nullptr);
        // The second row is checked because its values start at 100, which shows that it did not
        // read contract 0. For Theta the expected cell is -(100 + m).
        EXPECT_EQ(rows[1][c.key], c.sign * (100.0 + static_cast<double>(m)));
    }
    EXPECT_EQ(colOf(g.columns, "d_00001")->label, QStringLiteral("Theta"));
    EXPECT_EQ(colOf(g.columns, "d_10000")->order, 1);
    // The note counts the contracts computed, here both rows.
    ASSERT_TRUE(g.note.has_value());
    EXPECT_EQ(*g.note, QStringLiteral("Full set computed with the European model at each contract's \u03c3 (2 contracts)."));
}

TEST(ConsoleGreeks, ShortAnswersFailWithASentenceAndChangeNoRow) {
    std::vector<Json> rows = {{{"iv", 0.2}}, {{"iv", 0.3}}};
    // This copy is compared after all the failing cases. It holds only if an answer is checked as
    // a whole before the first cell is written.
    const std::vector<Json> before = rows;
    Json shortValues = answerFor(2);
    // Contract 0 stays complete and only contract 1 loses its last value. Code that checked each
    // contract just before writing it would already have changed the first row.
    shortValues["derivatives"][1].erase(shortValues["derivatives"][1].size() - 1);
    Json notAList = answerFor(2);
    notAList["derivatives"][0] = 3;
    const struct {
        const char* what;
        Json answer;
        bool sample;
    } cases[] = {
        {"fewer contracts than sent", answerFor(1), false},
        {"a contract with fewer values than monomials", shortValues, false},
        {"a contract that is not a list", notAList, false},
        {"a sample index beyond the answer", answerFor(1), true},
    };
    // The first row's index is within the one-contract answer and the second's, 5, is beyond it,
    // so the failure comes from the index and not from the number of rows.
    std::vector<Json> sampleRows = {{{"iv", 0.2}, {"_i", 0}}, {{"iv", 0.2}, {"_i", 5}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto& target = c.sample ? sampleRows : rows;
        try {
            applyPartials(ptrs(target), c.answer, c.sample);
            // Reached only when nothing was thrown. An exception of another type is not caught
            // here and fails the test as well.
            ADD_FAILURE() << "no failure";
        } catch (const std::out_of_range& e) {
            // The wording is left open; the length only tells a sentence from a bare word or an
            // empty text.
            EXPECT_GT(std::string(e.what()).size(), 20u);
        }
    }
    EXPECT_EQ(rows, before);
    // Non-numbers are NaN cells, not failures.
    Json nulls = answerFor(2);
    // The rows are still as they were before the failing cases, so this call starts from clean
    // input with the right number of contracts and values.
    nulls["derivatives"][0][1] = nullptr;
    applyPartials(ptrs(rows), nulls, false);
    // Both forms of a missing number pass, a NaN or a JSON null.
    EXPECT_TRUE(std::isnan(num0(rows[0], "d_10000")) || rows[0]["d_10000"].is_null());
}

TEST(ConsoleGreeks, TheSampleIsReadByItsIndex) {
    // The indexes run against the row order on purpose. The first row must read contract 3 and so
    // hold 300 + m, where reading by position would give m alone.
    std::vector<Json> rows = {{{"iv", 0.2}, {"_i", 3}}, {{"iv", 0.2}, {"_i", 0}}};
    const GreekColumns g = applyPartials(ptrs(rows), answerFor(4), true);
    ASSERT_FALSE(g.columns.empty());
    EXPECT_EQ(rows[0]["d_10000"], 300.0 + static_cast<double>(monomialIndex(answerFor(1)["monomials"], {1, 0, 0, 0, 0})));
    EXPECT_EQ(rows[1]["d_10000"], static_cast<double>(monomialIndex(answerFor(1)["monomials"], {1, 0, 0, 0, 0})));
}

TEST(ConsoleGreeks, ExportNamesColumnsAndCells) {
    // The slash and the run of two spaces each become a single dash, while the equals sign and the
    // point in the next case stay.
    EXPECT_EQ(greeksExportName(QStringLiteral("BRK/B  US"), QStringLiteral("2025-06-20"), QStringLiteral("full")),
              QStringLiteral("brindle-quay-greeks-BRK-B-US-2025-06-20-full"));
    EXPECT_EQ(greeksExportName(QStringLiteral("ALL"), QStringLiteral("T=0.2500"), QStringLiteral("core")),
              QStringLiteral("brindle-quay-greeks-ALL-T=0.2500-core"));
    const Json first = {{"delta", 0.5}, {"K", 100}, {"iv", 0.2}, {"underlying", "SPX"}, {"id", "a"}};
    const std::vector<GreekCol> cols = {{"iv", "IV", std::nullopt, 0}, {"delta", "Delta", std::nullopt, 0}};
    // The identifying columns lead as id, underlying, K, whatever their place in the row. The
    // set's columns follow in the set's own order, iv before delta.
    EXPECT_EQ(greeksExportColumns(first, cols), (std::vector<std::string>{"id", "underlying", "K", "iv", "delta"}));
    // One cell for each way of writing: iv as a percentage with two decimals, price with four
    // decimals, delta with five. Text that reads as a number is formatted like one, other text
    // stays as it is, and a null or a missing row gives an empty cell.
    const Json row = {{"iv", 0.1234}, {"price", 12.5}, {"delta", "0.25"}, {"gamma", "n/a"}, {"vega", nullptr}};
    EXPECT_EQ(chainCellText(&row, QStringLiteral("iv")), QStringLiteral("12.34%"));
    EXPECT_EQ(chainCellText(&row, QStringLiteral("price")), QStringLiteral("12.5000"));
    EXPECT_EQ(chainCellText(&row, QStringLiteral("delta")), QStringLiteral("0.25000"));
    EXPECT_EQ(chainCellText(&row, QStringLiteral("gamma")), QStringLiteral("n/a"));
    EXPECT_EQ(chainCellText(&row, QStringLiteral("vega")), QString());
    EXPECT_EQ(chainCellText(nullptr, QStringLiteral("iv")), QString());
}

TEST(ConsoleGreeks, TheChainPairsSidesByStrike) {
    // The strikes come unsorted, and 105 comes twice as a call and never as a put, so the chain
    // has to sort, merge and leave a gap.
    std::vector<Json> rows = {{{"K", 105}, {"S", 100}, {"is_call", 1}, {"delta", 0.3}},
                              {{"K", 95}, {"S", 100}, {"is_call", 1}, {"delta", 0.8}},
                              {{"K", 95}, {"S", 100}, {"is_call", 0}, {"delta", -0.2}},
                              {{"K", 105}, {"S", 100}, {"is_call", 1}, {"delta", 0.31}}};
    std::vector<const Json*> view;
    for (const Json& r : rows) view.push_back(&r);
    const std::vector<GreekCol> cols = {{"delta", "Delta", std::nullopt, 0}};
    GreeksChain both(view, cols, QStringLiteral("both"));
    EXPECT_EQ(both.strikes(), (std::vector<double>{95, 105}));
    // The addresses are compared, not the values: the chain hands back pointers to the caller's
    // rows, which therefore have to outlive it.
    EXPECT_EQ(both.rowAt(true, 105), &rows[3]);  // a later row replaces an earlier one
    EXPECT_EQ(both.rowAt(false, 105), nullptr);  // present only as a call
    // Each side adds 104 for its one column and 84 counts once: 292 for both sides, 188 for the
    // puts alone.
    EXPECT_EQ(both.sizeHint().width(), 2 * 104 + 84);
    GreeksChain puts(view, cols, QStringLiteral("puts"));
    EXPECT_FALSE(puts.showsCalls());
    EXPECT_EQ(puts.sizeHint().width(), 104 + 84);
}

TEST(ConsoleGreeks, FullSetOnAParquetResultsFileAndItsExports) {
    Firm f;
    auto* page = openPage(f, f.qid("done2"));
    Shown shown(page);
    ASSERT_TRUE(waitFor([&] { return showsChain(page); })) << noteTexts(page).size();
    EXPECT_EQ(*page->underlying(), QStringLiteral("NDX"));
    EXPECT_EQ(*page->expiry(), QStringLiteral("2026-12-18"));  // sorted as text
    // This is the set the page opens with, before another is chosen.
    EXPECT_EQ(page->shownColumns().size(), 7u);
    page->chooseSet(QStringLiteral("full"));
    // The chain alone would not do as a sign, since the one of the earlier set may still stand
    // when the wait begins. The column count tells the two apart.
    ASSERT_TRUE(waitFor([&] { return showsChain(page) && page->shownColumns().size() == 55; }));
    EXPECT_TRUE(page->picker()->isVisibleTo(page));  // kept across the builds, still shown
    const auto sent = f.hosted.requestsTo(QStringLiteral("hosted/v1/greeks/european"));
    ASSERT_EQ(sent.size(), 1);
    const Json body = Json::parse(sent[0].body.toStdString());
    // The request carries one entry for each row on show, not for the whole results file.
    EXPECT_EQ(body["S"].size(), page->shownRows().size());
    EXPECT_EQ(body["nvars"], 5);
    EXPECT_EQ(body["order"], 3);
    // Theta holds minus the engine's dV/dT: a decay for a long option.
    const Json* call = page->chain()->rowAt(true, page->chain()->strikes()[2]);
    ASSERT_NE(call, nullptr);
    EXPECT_LT(num0(*call, "d_00001"), 0);
    // The values stay with the cached result set.
    EXPECT_TRUE(page->results()->row(0)->contains("d_00001"));
    // Changing the side does not compute again.
    const int before = page->computations();
    // The new side needs a new chain, so the wait looks for one without calls; the counter taken
    // before it must not have moved.
    page->chooseSide(QStringLiteral("puts"));
    ASSERT_TRUE(waitFor([&] { return page->chain() && !page->chain()->showsCalls(); }));
    EXPECT_EQ(page->computations(), before);

    // True asks for Parquet and false, further down, for CSV.
    page->exportTable(true);
    ASSERT_TRUE(waitFor([&] { return f.rec.saved.size() == 1 && !f.rec.toasts.empty(); }));
    EXPECT_EQ(f.rec.saved[0], QStringLiteral("brindle-quay-greeks-NDX-2026-12-18-full.parquet"));
    const bq::data::PqTable pq = bq::data::readParquet(f.rec.savedBytes[0].toStdString());
    EXPECT_EQ(pq.rowCount(), page->shownRows().size());
    EXPECT_EQ(pq.columns.front(), "id");
    EXPECT_EQ(pq.data[1].kind, bq::data::PqColumn::Kind::Text);  // underlying
    // By now the partial is both a key of the rows and a shown column. It must still be exported
    // only once.
    EXPECT_EQ(std::count(pq.columns.begin(), pq.columns.end(), "d_00001"), 1);
    // is_call is one type in one column: BOOLEAN here, true or false in the CSV below
    const auto callAt = std::find(pq.columns.begin(), pq.columns.end(), "is_call");
    ASSERT_NE(callAt, pq.columns.end());
    // The same index is used on the CSV rows below, which relies on both exports listing their
    // columns in the same order.
    const std::size_t callColumn = static_cast<std::size_t>(callAt - pq.columns.begin());
    EXPECT_EQ(pq.data[callColumn].kind, bq::data::PqColumn::Kind::Bool);
    EXPECT_EQ(f.rec.lastToast()->text, QStringLiteral("Exported ") + QString::number(page->shownRows().size()) + QStringLiteral(" rows."));

    // A cancelled save writes nothing and says nothing.
    f.rec.cancelSave = true;
    // The recorder notes a save and its bytes even when it is cancelled. That is why the wait
    // below can count to 2 and the CSV can be read back.
    const std::size_t toasts = f.rec.toasts.size();
    page->exportTable(false);
    ASSERT_TRUE(waitFor([&] { return f.rec.saved.size() == 2; }));
    // A toast would come after the save, so the event loop gets a few turns before the count is
    // taken as final.
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    EXPECT_EQ(f.rec.toasts.size(), toasts);
    const bq_api::CsvText csv = bq_api::parseCsvText(f.rec.savedBytes[1].toStdString());
    EXPECT_EQ(csv.rows.size(), page->shownRows().size());
    EXPECT_EQ(csv.header.size(), pq.columns.size());
    for (const auto& row : csv.rows) {
        ASSERT_GT(row.size(), callColumn);
        // The reader may return the cell as a JSON boolean or as text, and both are accepted. A 0
        // or 1 fails, as does a mix of them with true and false.
        EXPECT_TRUE(row[callColumn] == Json(true) || row[callColumn] == Json(false) ||
                    row[callColumn] == Json("true") || row[callColumn] == Json("false"))
            << row[callColumn].dump();
    }
}

TEST(ConsoleGreeks, AShortDerivativesAnswerIsABadNote) {
    Firm f;
    Json shortAnswer = answerFor(1);
    // This answer takes the place of the firm's own for the path and holds one contract's values,
    // however many the page sends.
    f.hosted.answer("POST", QStringLiteral("hosted/v1/greeks/european"), 200, shortAnswer);
    auto* page = openPage(f, f.qid("done"));
    Shown shown(page);
    // The chain must stand first, so that the note awaited below comes from the full set and not
    // from loading the job.
    ASSERT_TRUE(waitFor([&] { return showsChain(page); }));
    page->chooseSet(QStringLiteral("full"));
    ASSERT_TRUE(waitFor([&] { return !noteTexts(page).empty(); }));
    EXPECT_TRUE(noteTexts(page).back().contains(QStringLiteral("no derivatives"))) << noteTexts(page).back().toStdString();
    // After the failure the earlier set is not left standing, so nobody takes it for the full one.
    EXPECT_EQ(page->chain(), nullptr);
    page->exportTable(false);  // nothing shown: nothing exported
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    EXPECT_TRUE(f.rec.saved.empty());
}

TEST(ConsoleGreeks, NoSolvedRowNoRequest) {
    Firm f;
    auto results = std::make_shared<Results>();
    // Three rows that do not count as solved: a volatility of zero, a null, and a number held as
    // text. Text is not converted here, although a chain cell with "0.25" is shown as a number.
    results->table = ResultTable::fromRows({{{"iv", 0.0}, {"K", 100}}, {{"iv", nullptr}, {"K", 105}}, {{"iv", "0.2"}, {"K", 110}}});
    std::vector<Json*> rows;
    // The pointers lead into the shared results, so they are collected only after the table has
    // been set.
    for (std::size_t i = 0; i < results->table.rowCount(); ++i) rows.push_back(results->row(i));
    // Runs the task to its end without a page, so the result can be checked directly.
    const GreekColumns g = bq::testing::run(columnsFor(f.ctl.get(), rows, results, QStringLiteral("full")));
    EXPECT_TRUE(g.columns.empty());
    EXPECT_FALSE(g.note.has_value());
    EXPECT_TRUE(f.hosted.requestsTo(QStringLiteral("hosted/v1/greeks/european")).isEmpty());
}

TEST(ConsoleGreeks, TheSandboxReadsTheSamplesFullSetByIndex) {
    Firm f({.tier = "sandbox"});
    auto* page = openPage(f, QString());
    Shown shown(page);
    ASSERT_TRUE(waitFor([&] { return showsChain(page); }));
    // The second expiry's rows carry "_i" 34 to 69 (after 17 strikes of the first).
    page->chooseExpiry(QStringLiteral("T=0.3500"));
    // The later expiry makes the index matter: its first row would read entry 0 if the sample were
    // taken by position.
    page->chooseSet(QStringLiteral("full"));
    ASSERT_TRUE(waitFor([&] { return showsChain(page) && page->shownColumns().size() == 55; }));
    // The partials come with the sample, so the service is not asked to compute them.
    EXPECT_TRUE(f.hosted.requestsTo(QStringLiteral("hosted/v1/greeks/european")).isEmpty());
    const Json full = bq::testing::firmSampleFull();
    const std::size_t delta = monomialIndex(full["monomials"], {1, 0, 0, 0, 0});
    for (const Json* r : page->shownRows()) {
        const auto i = r->at("_i").get<std::size_t>();
        EXPECT_GE(i, 34u);
        EXPECT_LE(i, 69u);
        // Delta has a time exponent of 0, so no sign is turned and the cell equals the sample's
        // raw value.
        EXPECT_DOUBLE_EQ(num0(*r, "d_10000"), full["derivatives"][i][delta].get<double>());
    }
}
