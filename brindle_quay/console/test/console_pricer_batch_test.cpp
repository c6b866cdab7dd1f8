// The pricer's batch tab and the sandbox's sample pricer: the text's rules
// (types, styles, required numbers, counts), the two requests sent together
// (bodies as bytes), the merged table, its export, the answers that cannot be
// merged, "Load CSV", the editor's fixed height, and the sample pricer.
#include "console_pricer_support.h"

#include <QPlainTextEdit>
#include <QScrollBar>

#include <bq_api/csv_text.h>
#include <bq_design_system/theme.h>

#include <bq_console/result_blocks.h>

using namespace bq::console;
using namespace bq::console::test;
using bq_core::decodeJson;
using bq_core::Json;

namespace {

// Makes a header and n rows with strikes from 80 to 119 and calls and puts in turn, starting with
// a call. A null style mixes the two: each row whose index divides by 3 is American, the others
// are European. Nine rows thus give 3 American and 6 European ones.
std::string rowsText(int n, const char* style = "european") {
    std::string t = "S,K,T,r,q,sigma,type,style\n";
    for (int i = 0; i < n; ++i)
        t += "100," + std::to_string(80 + i % 40) + ",0.5,0.04,0.01,0.2," + (i % 2 ? "P" : "C") + "," +
             (style ? style : (i % 3 ? "european" : "american")) + "\n";
    return t;
}

// Turns the outcome into a text, so that accepted and refused inputs can stand in one table of
// cases. The plan itself is thrown away.
std::string failureOf(std::string_view text) {
    try {
        pricer::planBatch(text);
    } catch (const std::exception& e) {
        return e.what();
    }
    return "<accepted>";
}

}  // namespace

TEST(ConsolePricerBatchModel, TypeAndStyleRules) {
    const pricer::BatchPlan p = pricer::planBatch(
        "S,K,T,r,q,sigma,type,style\n"
        "100,100,0.25,0.04,0.01,0.2,put,American\n"
        "100,100,0.25,0.04,0.01,0.2,call,AMER\n"
        "100,100,0.25,0.04,0.01,0.2,c,a\n"
        "100,100,0.25,0.04,0.01,0.2,P,euro\n"
        "100,100,0.25,0.04,0.01,0.2,x,bermudan\n"
        "100,100,0.25,0.04,0.01,0.2\n");
    // Upper and lower case and the short forms "AMER" and "a" all count as American. The indices
    // are those of the input rows, which is what lets the answers be put back in place later.
    EXPECT_EQ(p.american, (std::vector<std::size_t>{0, 1, 2}));
    // A style that is not known, such as "bermudan", falls back to European, and so does a row
    // that ends before its style.
    EXPECT_EQ(p.european, (std::vector<std::size_t>{3, 4, 5}));
    // American: 1 a call, 0 a put; European: 0 a call, 1 a put (a short row is a call).
    EXPECT_EQ(pricer::batchBody(p, true)["kind"], Json::array({0, 1, 1}));
    // Rows 3, 4 and 5 in order: P is a put, the unknown type "x" counts as a put too, and the
    // missing type is a call. So an unknown text and no text give different kinds.
    EXPECT_EQ(pricer::batchBody(p, false)["kind"], Json::array({1, 1, 0}));
    // No type or style column: European calls.
    const pricer::BatchPlan plain = pricer::planBatch("sigma,q,r,T,K,S\n0.2,0.01,0.04,0.25,100,100\n0.3,0.01,0.04,0.25,90,100\n");
    // The columns come in another order here, so cells must be found by their header's name and
    // not by position. K reads 100 and 90 although it is the fifth column.
    EXPECT_TRUE(plain.american.empty());
    const Json body = pricer::batchBody(plain, false);
    EXPECT_EQ(body["kind"], Json::array({0, 0}));
    EXPECT_EQ(body["K"], Json::array({100, 90}));
    EXPECT_FALSE(body.contains("certificate"));
    // The text is compared as a whole, so the order of the keys and the way numbers are written
    // count too: 100 must not become 100.0. The fixtures further down are compared as bytes in the
    // same way.
    EXPECT_EQ(bq_core::writeJson(body), R"({"S":[100,100],"K":[100,90],"T":[0.25,0.25],"r":[0.04,0.04],"q":[0.01,0.01],"sigma":[0.2,0.3],"kind":[0,0],"american":false})");
}

TEST(ConsolePricerBatchModel, RequiredNumbersAndCounts) {
    struct Case {
        std::string text;
        std::string failure;
    };
    const std::string head = "S,K,T,r,q,sigma,type\n";
    // The header is row 1, so the first contract is row 2. Blank lines are not counted: in the
    // fifth case the bad cell is on the fourth line but is reported as row 3. A row that stops
    // after T fails at r, the first number missing. 1e999 is too large for a double and is refused
    // like NaN and infinity. A missing S column fails like an empty S cell. The limit of 5,000 is
    // inclusive.
    for (const Case& c : std::vector<Case>{
             {"", "No rows."},
             {"S,K,T,r,q,sigma\n", "No rows."},
             {head + ",100,0.25,0.04,0.01,0.2,C\n", "Row 2: S must be a number"},
             {head + "100,100,0.25\n", "Row 2: r must be a number"},
             {head + "100,100,0.25,0.04,0.01,0.2,C\n\n100,100,0.25,0.04,0.01,abc,C\n", "Row 3: sigma must be a number"},
             // Not numbers a request can carry.
             {head + "100,100,nan,0.04,0.01,0.2,C\n", "Row 2: T must be a number"},
             {head + "100,NaN,0.25,0.04,0.01,0.2,C\n", "Row 2: K must be a number"},
             {head + "100,100,0.25,0.04,1e999,0.2,C\n", "Row 2: q must be a number"},
             {head + "-Infinity,100,0.25,0.04,0.01,0.2,C\n", "Row 2: S must be a number"},
             {"K,T,r,q,sigma\n100,0.25,0.04,0.01,0.2\n", "Row 2: S must be a number"},
             {rowsText(5000), "<accepted>"},
             {rowsText(5001), "At most 5,000 rows here."},
         })
        EXPECT_EQ(failureOf(c.text), c.failure) << c.text.substr(0, 120);
    // Surrounding blanks and a missing last line end are fine; surplus cells are dropped.
    const pricer::BatchPlan p = pricer::planBatch("\n  S,K,T,r,q,sigma\n100,100,0.25,0.04,0.01,0.2,extra,cells  ");
    ASSERT_EQ(p.rows.size(), 1u);
    // The header names six columns, so the two surplus cells have no name to be stored under.
    EXPECT_EQ(p.rows[0].size(), 6u);
}

TEST(ConsolePricerBatchModel, AnswerGreeksThatCannotBeMergedFailWithOneSentence) {
    pricer::BatchPlan p = pricer::planBatch(rowsText(3));
    // The rows are copied before the merges, so that any change in any field shows up in the
    // comparison.
    const Json original = Json(p.rows);
    struct Case {
        Json answer;
        std::string failure;
    };
    // In the first case the price list is complete and only delta is too short. The price must
    // still not be written, so each list has to be checked before the first value is stored. A
    // single number and an empty list fail in the same way.
    for (const Case& c : std::vector<Case>{
             {{{"greeks", {{"price", {1.0, 2.0, 3.0}}, {"delta", {0.5, 0.4}}}}},
              "The answer's \"delta\" does not hold a value for each of the 3 rows sent."},
             {{{"greeks", {{"gamma", 0.02}}}}, "The answer's \"gamma\" does not hold a value for each of the 3 rows sent."},
             {{{"greeks", {{"vega", Json::array()}}}}, "The answer's \"vega\" does not hold a value for each of the 3 rows sent."},
         }) {
        try {
            pricer::mergeGreeks(p, false, c.answer);
            // This line is reached only when mergeGreeks() did not throw, which fails the case.
            ADD_FAILURE() << c.answer.dump();
        } catch (const std::exception& e) {
            EXPECT_EQ(std::string(e.what()), c.failure);
        }
        // Nothing was merged.
        EXPECT_EQ(Json(p.rows), original);
    }
    // A longer list is read up to the rows sent; a "greeks" that is not an object adds nothing.
    pricer::mergeGreeks(p, false, {{"greeks", {{"delta", {0.1, 0.2, 0.3, 0.4}}, {"lambda", {1, 2, 3}}}}});
    // Four values came for three rows: row 2 takes the third, 0.3, and the fourth is not used.
    EXPECT_EQ(p.rows[2]["delta"], 0.3);
    // The input columns keep their order and the Greeks follow. "lambda" also came with three
    // values but gets no column here.
    EXPECT_EQ(pricer::batchColumns(p.rows),
              (std::vector<std::string>{"S", "K", "T", "r", "q", "sigma", "type", "style", "delta"}));
    pricer::mergeGreeks(p, false, {{"greeks", "none"}});
    // The time has two decimals, and 0.125 becomes 0.13. The count is written without a thousands
    // separator, unlike the line under a cut table.
    EXPECT_EQ(pricer::batchSummary(1200, 0.125, 800, 400), "1200 options priced in 0.13 s round trip (800 European, 400 American).");
}

TEST(ConsolePricerBatch, TheExampleGoesInTwoRequestsInFlightTogether) {
    PricerBed b;
    // The tab is chosen before the batch pane is asked for.
    b.page->chooseTab(QStringLiteral("batch"));
    pricer::Batch* batch = b.batch();
    ASSERT_TRUE(batch);
    EXPECT_EQ(batch->editor()->text(), QString::fromUtf8(pricer::kBatchExample));
    EXPECT_TRUE(batch->editor()->text().endsWith(QStringLiteral("100,110,0.25,0.04,0.01,0.21,P,american\n")));
    // "Export CSV" does nothing before a priced run.
    EXPECT_FALSE(buttonOf(batch, QStringLiteral("Export CSV"))->isActive());
    // Each answer is held back for 250 ms. Otherwise the first could be finished before the second
    // request arrives, and the overlap checked below would depend on luck.
    b.pricer.delayGreeksMs = 250;
    // runBatch() is true for a run that ends in an error as well, as later tests show, so the
    // error is checked separately.
    ASSERT_TRUE(b.runBatch());
    ASSERT_FALSE(batch->error()) << batch->error()->toStdString();
    const auto sent = b.greeksRequests();
    ASSERT_EQ(sent.size(), 2);
    QByteArray european, american;
    // The two requests may arrive in either order, so they are told apart by the flag in their
    // body.
    for (const auto& r : sent) (decodeJson(r.body)["american"] == true ? american : european) = r.body;
    // The raw bytes are compared, not the parsed values, so a change in key order or number format
    // fails here.
    EXPECT_EQ(european, pricerFixture("batch_european.json"));
    EXPECT_EQ(american, pricerFixture("batch_american.json"));
    // The lambda is called on the spot to build the failure message: the arrival and answer times
    // of each flight, then the connections. It runs only when the check fails.
    EXPECT_TRUE(b.pricer.overlapped()) << [&] {
        std::string out;
        for (const auto& f : b.pricer.flights())
            out += (f.american ? "A " : "E ") + std::to_string(f.arrivedUs) + "-" + std::to_string(f.answeredUs) + "; ";
        for (const auto& r : sent) out += std::to_string(r.connectionId) + "@" + std::to_string(r.receivedMs) + " ";
        return out;
    }();
    // The rows in input order with the answer's Greeks; columns S to style, then greekOrder.
    ASSERT_EQ(batch->rows().size(), 6u);
    const Json eu = bq::testing::PricerStandIn::greeks(decodeJson(european));
    const Json am = bq::testing::PricerStandIn::greeks(decodeJson(american));
    EXPECT_EQ(batch->rows()[1]["price"], eu["greeks"]["price"][1]);
    // An answer counts only the rows of its own request. Row 4 of the table is the second American
    // row, so its values are at index 1 of the American answer. Using the table's index there
    // would give wrong values.
    EXPECT_EQ(batch->rows()[4]["delta"], am["greeks"]["delta"][1]);
    EXPECT_EQ(batch->rows()[4]["style"], "american");
    EXPECT_EQ(batch->columns(), (std::vector<std::string>{"S", "K", "T", "r", "q", "sigma", "type", "style", "price", "delta", "gamma",
                                                          "vega", "theta", "rho", "phi", "vanna", "charm", "volga"}));
    ASSERT_TRUE(batch->summary());
    // The elapsed time differs from run to run, so a pattern checks its form with two decimals,
    // while the counts must match exactly.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^6 options priced in \\d+\\.\\d\\d s round trip \\(3 European, 3 American\\)\\.$"))
                    .match(*batch->summary())
                    .hasMatch())
        << batch->summary()->toStdString();
    ASSERT_TRUE(batch->pricedPanel());
    EXPECT_TRUE(batch->pricedPanel()->isVisibleTo(batch));
    EXPECT_EQ(batch->table()->table()->rows().size(), 6u);
    EXPECT_TRUE(buttonOf(batch, QStringLiteral("Export CSV"))->isActive());
}

TEST(ConsolePricerBatch, OnlyAmericanRowsSendOneRequest) {
    PricerBed b;
    b.page->chooseTab(QStringLiteral("batch"));
    b.batch()->editor()->setText(QString::fromStdString(rowsText(4, "american")));
    ASSERT_TRUE(b.runBatch());
    const auto sent = b.greeksRequests();
    // There are no European rows, so no empty request is sent for them.
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(decodeJson(sent[0].body)["american"], true);
    // Calls and puts take turns, starting with a call, and an American call is 1: hence 1, 0, 1,
    // 0. A European batch would have the codes the other way round.
    EXPECT_EQ(decodeJson(sent[0].body)["kind"], Json::array({1, 0, 1, 0}));
    EXPECT_TRUE(b.batch()->summary()->endsWith(QStringLiteral("(0 European, 4 American).")));
}

TEST(ConsolePricerBatch, AThousandRowsShownEveryRowExported) {
    PricerBed b;
    b.page->chooseTab(QStringLiteral("batch"));
    pricer::Batch* batch = b.batch();
    // The mixed styles give 400 American and 800 European rows, so both requests are needed.
    batch->editor()->setText(QString::fromStdString(rowsText(1200, nullptr)));
    ASSERT_TRUE(b.runBatch());
    ASSERT_FALSE(batch->error());
    EXPECT_EQ(b.greeksRequests().size(), 2);
    EXPECT_EQ(batch->rows().size(), 1200u);
    // The table stops at 1,000 rows, while rows() keeps all 1,200, and the export has to be made
    // from the latter.
    EXPECT_EQ(batch->table()->table()->rows().size(), 1000u);
    EXPECT_EQ(batch->table()->cutLine(), QStringLiteral("First 1000 of 1,200 rows; the export holds all of them."));
    batch->exportCsv();
    // The toast is waited for along with the file, because the two need not come in the same step.
    ASSERT_TRUE(waitFor([&] { return !b.f.rec.saved.empty() && b.f.rec.lastToast(); }));
    EXPECT_EQ(b.f.rec.saved.back(), QStringLiteral("brindle-quay-pricer-batch.csv"));
    EXPECT_EQ(b.f.rec.lastToast()->text, QStringLiteral("Exported."));
    const QByteArray csv = b.f.rec.savedBytes.back();
    // 1,200 rows and the header make 1,201 lines, each with its line end.
    EXPECT_EQ(csv.count('\n'), 1201);
    EXPECT_TRUE(csv.startsWith("S,K,T,r,q,sigma,type,style,price,delta,"));
    // The export reads back to the same rows.
    const bq_api::CsvText back = bq_api::parseCsvText(csv.toStdString());
    ASSERT_EQ(back.rows.size(), 1200u);
    // The last row is compared, since it lies past the table's cut. Column 1 is K, here 80 + 1199
    // % 40 = 119, and column 8 is the price. The prices must be equal, so the export has to write
    // enough digits to read back the same number.
    EXPECT_EQ(back.rows[1199][1], batch->rows()[1199]["K"]);
    EXPECT_EQ(back.rows[1199][8], batch->rows()[1199]["price"]);
    // A cancelled dialog shows nothing.
    b.f.rec.cancelSave = true;
    const std::size_t toasts = b.f.rec.toasts.size();
    batch->exportCsv();
    // The recorder notes the cancelled dialog too, which gives the test something to wait for. The
    // events processed next leave time for a toast that should not come.
    ASSERT_TRUE(waitFor([&] { return b.f.rec.saved.size() == 2; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(b.f.rec.toasts.size(), toasts);
}

TEST(ConsolePricerBatch, FiveThousandRowsPriceInTwoRequests) {
    PricerBed b;
    b.page->chooseTab(QStringLiteral("batch"));
    // Of the 5,000 rows 1,667 are American and 3,333 European. The limit applies to the whole text
    // and not to each request.
    b.batch()->editor()->setText(QString::fromStdString(rowsText(5000, nullptr)));
    ASSERT_TRUE(b.runBatch());
    ASSERT_FALSE(b.batch()->error()) << b.batch()->error()->toStdString();
    const auto sent = b.greeksRequests();
    ASSERT_EQ(sent.size(), 2);
    std::size_t total = 0;
    // The length of S is the number of contracts in a request, so the sum shows that no row was
    // lost or sent twice.
    for (const auto& r : sent) total += decodeJson(r.body)["S"].size();
    EXPECT_EQ(total, 5000u);
    EXPECT_EQ(b.batch()->rows().size(), 5000u);
    // One more row is refused before any request.
    b.batch()->editor()->setText(QString::fromStdString(rowsText(5001, nullptr)));
    ASSERT_TRUE(b.runBatch());
    EXPECT_EQ(b.batch()->error(), QStringLiteral("At most 5,000 rows here."));
    // The list also holds the two requests of the first run, so 2 means that nothing was added.
    // The earlier rows stay in place as well.
    EXPECT_EQ(b.greeksRequests().size(), 2);
    EXPECT_EQ(b.batch()->rows().size(), 5000u);
}

TEST(ConsolePricerBatch, FailuresShowNoHalfTableAndKeepThePreviousOne) {
    PricerBed b;
    b.page->chooseTab(QStringLiteral("batch"));
    pricer::Batch* batch = b.batch();
    // A short Greek before any table: the sentence and no table.
    const int shortRoute = b.f.hosted.answer("POST", QStringLiteral("hosted/v1/greeks/named"), 200,
                                             Json{{"greeks", {{"price", {1.0, 2.0, 3.0}}, {"delta", {0.5, 0.5}}}}});
    // The route set above gives the same body to both requests: three prices, but two deltas for
    // three rows.
    ASSERT_TRUE(b.runBatch());
    EXPECT_EQ(batch->error(), QStringLiteral("The answer's \"delta\" does not hold a value for each of the 3 rows sent."));
    EXPECT_TRUE(showsNote(batch, *batch->error()));
    EXPECT_TRUE(batch->rows().empty());
    EXPECT_FALSE(batch->pricedPanel());
    // A priced run, then a failing one: the earlier table and summary stay.
    b.f.apiServer.removeRoute(shortRoute);
    ASSERT_TRUE(b.runBatch());
    ASSERT_FALSE(batch->error());
    // The rows and the summary are copied, not referenced, because they are compared after another
    // run has had the chance to change them.
    const std::vector<Json> priced = batch->rows();
    const QString summary = *batch->summary();
    // The American request fails, the European one answers: neither is shown.
    b.f.apiServer.routeIf(
        [&](const bq::testing::HttpRequest& r) {
            // The path is the same for both requests, so the flag in the body decides. The
            // European request does not match and is answered as usual.
            return r.path == b.f.hosted.fullPath(QStringLiteral("hosted/v1/greeks/named")) && decodeJson(r.body)["american"] == true;
        },
        [](const bq::testing::HttpRequest&) { return bq::testing::HttpResponse::json(500, R"({"error":"Exception: The lattice is busy."})"); });
    // Nine mixed rows make both requests necessary: 3 American and 6 European. With a single style
    // there would be no half answer to test.
    batch->editor()->setText(QString::fromStdString(rowsText(9, nullptr)));
    ASSERT_TRUE(b.runBatch());
    // The "Exception: " at the front of the server's text is not shown to the user.
    EXPECT_EQ(batch->error(), QStringLiteral("The lattice is busy."));
    EXPECT_EQ(batch->rows(), priced);
    EXPECT_EQ(batch->summary(), summary);
    EXPECT_EQ(batch->table()->table()->rows().size(), 6u);
    // A bad cell: its row's sentence, before any request.
    const auto before = b.greeksRequests().size();
    // The header is row 1 and the good contract row 2, so the NaN is in row 3. The whole text is
    // checked before anything is sent.
    batch->editor()->setText(QStringLiteral("S,K,T,r,q,sigma\n100,100,0.25,0.04,0.01,0.2\n100,100,0.25,0.04,0.01,NaN\n"));
    ASSERT_TRUE(b.runBatch());
    EXPECT_EQ(batch->error(), QStringLiteral("Row 3: sigma must be a number"));
    EXPECT_EQ(b.greeksRequests().size(), before);
}

TEST(ConsolePricerBatch, LoadCsvReplacesTheTextOnly) {
    PricerBed b;
    b.page->chooseTab(QStringLiteral("batch"));
    pricer::Batch* batch = b.batch();
    // The byte ff cannot occur in UTF-8. It must become the replacement character instead of
    // making the whole file fail to load.
    b.f.rec.nextPick = std::make_pair(QStringLiteral("book.csv"), QByteArray("S,K,T,r,q,sigma\n100,100,0.25,0.04,0.01,0.2\n# caf\xff\n"));
    batch->loadCsv();
    // The example already in the editor has type and style columns in its header, so this start
    // cannot match before the file has been read.
    ASSERT_TRUE(waitFor([&] { return batch->editor()->text().startsWith(QStringLiteral("S,K,T,r,q,sigma\n100,")); }));
    EXPECT_TRUE(batch->editor()->text().endsWith(QStringLiteral("# caf\uFFFD\n")));
    // Loading a file fills the editor and does no pricing.
    EXPECT_TRUE(b.greeksRequests().isEmpty());
    // A cancelled dialog leaves the text.
    b.f.rec.nextPick.reset();
    const QString text = batch->editor()->text();
    batch->loadCsv();
    // Nothing is expected to happen, so there is no condition to wait for. The events are
    // processed once so that a late change would show.
    QCoreApplication::processEvents();
    EXPECT_EQ(batch->editor()->text(), text);
}

TEST(ConsolePricerBatch, TheEditorIsEightLinesThatScroll) {
    // The theme is set before the page is built, so the editor is made and styled under it.
    bqApplyTheme(BqTokens::dark());
    PricerBed b;
    b.page->chooseTab(QStringLiteral("batch"));
    QPlainTextEdit* edit = b.batch()->editor()->editor();
    QCoreApplication::processEvents();
    // This height, measured with the example in the editor, is the reference for a one-line text
    // and for 5,001 lines below.
    const int height = edit->height();
    EXPECT_GT(height, 0);
    b.batch()->editor()->setText(QStringLiteral("S\n"));
    EXPECT_EQ(edit->height(), height);
    b.batch()->editor()->setText(QString::fromStdString(rowsText(5000)));
    QCoreApplication::processEvents();
    EXPECT_EQ(edit->height(), height);
    // A maximum above zero means that the text is longer than the view and can be scrolled.
    EXPECT_GT(edit->verticalScrollBar()->maximum(), 0);
    // Monospaced, under the application's sheet too.
    EXPECT_EQ(edit->font().family(), BqTokens::read(edit).mono(11.5).font().family());
    // Eight lines of the editor's font, plus its padding.
    const double line = QFontMetricsF(edit->font()).lineSpacing();
    // The line spacing can be a fraction, so the product is cut to whole pixels before the
    // comparison. The upper limit leaves 40 pixels beyond nine lines for padding and frame.
    EXPECT_GE(height, static_cast<int>(8 * line));
    EXPECT_LT(height, static_cast<int>(9 * line) + 40);
}

TEST(ConsolePricerSample, TheSandboxShowsTheSampleAmericanExample) {
    PricerBed b({.tier = "sandbox"});
    ASSERT_TRUE(b.page->sandboxPricer());
    EXPECT_FALSE(b.one());
    EXPECT_TRUE(showsNote(b.page, QStringLiteral("The sandbox runs on Brindle Quay's synthetic sample chain (186 contracts, 5 expiries). "
                                                 "Uploads, S3 connections, batch jobs and Option History on your own data come with a "
                                                 "pilot. In the sandbox the pricer runs the sample's American example; price your own "
                                                 "contracts in a pilot.")));
    // The sandbox has the sample alone, with no tabs to choose from.
    EXPECT_TRUE(b.page->findChildren<BqTabs*>().isEmpty());
    LoadedBox* box = b.page->sandboxPricer()->findChild<LoadedBox*>();
    ASSERT_TRUE(box);
    // The box first exists without its answer. Its table must not be looked for until the load has
    // ended.
    ASSERT_TRUE(waitFor([&] { return !box->pending(); }));
    auto* table = box->findChild<DataTable2*>();
    ASSERT_TRUE(table);
    const auto& rows = table->table()->rows();
    const Json sample = bq::testing::PricerStandIn::sampleAmerican();
    // The table has one row for each Greek of the answer, and the check must stop the test on a
    // mismatch because rows are read by index next.
    ASSERT_EQ(rows.size(), sample["greeks"].size());
    // The answer's order, "price" listed.
    EXPECT_EQ(rows[0]["Greek"], "Price");
    // Each Greek holds a list with one entry per contract. The sample has one contract, so entry 0
    // is shown, formatted with bqNum() and 8 digits.
    EXPECT_EQ(rows[0]["Value"], bq_api::bqNum(sample["greeks"]["price"][0], 8).toStdString());
    EXPECT_EQ(rows[6]["Greek"], "Epsilon");
    EXPECT_TRUE(box->findChild<BqPanel*>());
    EXPECT_EQ(pricer::sampleTitle(sample), QStringLiteral("American put on the synthetic chain"));
    // Price, strike and time have four decimals. The rates and the volatility are fractions in the
    // answer and percentages here, so 0.24 reads 24.00%.
    EXPECT_EQ(pricer::sampleSubtitle(sample), QStringLiteral("S 100.0000 \u00B7 K 105.0000 \u00B7 T 0.5000 years \u00B7 r 4.00% \u00B7 "
                                                             "q 1.00% \u00B7 \u03C3 24.00% \u00B7 put \u00B7 American"));
    // Loaded once: a later visit reads the cache.
    auto* again = new ConsolePricerScreen(*b.f.ctl);
    Shown shown(again);
    LoadedBox* box2 = again->sandboxPricer()->findChild<LoadedBox*>();
    // The second screen has its own box and must finish loading too before the requests are
    // counted.
    ASSERT_TRUE(waitFor([&] { return !box2->pending(); }));
    EXPECT_EQ(b.pricer.requestsTo(QStringLiteral("v1/greeks/named")).size(), 0);
    // One request for two visits: the second box was filled from the cache. The count before it
    // shows that the sample sends nothing to the pricing route.
    EXPECT_EQ(b.f.hosted.requestsTo(QStringLiteral("sample/american")).size(), 1);
}

TEST(ConsolePricerSample, SubtitleTitleAndAFailedLoad) {
    // 0.08333 is rounded to 0.0833 years and 0.0425 reads 4.25%. An is_call of 1 reads "call";
    // without it, as in the next check, the text says "put".
    Json a = {{"inputs", {{"S", {6000}}, {"K", {6100.5}}, {"T", {0.08333}}, {"r", {0.0425}}, {"q", {0.013}}, {"sigma", {0.1575}},
                          {"is_call", {1}}}}};
    EXPECT_EQ(pricer::sampleSubtitle(a), QStringLiteral("S 6000.0000 \u00B7 K 6100.5000 \u00B7 T 0.0833 years \u00B7 r 4.25% \u00B7 q 1.30% "
                                                        "\u00B7 \u03C3 15.75% \u00B7 call \u00B7 American"));
    // Missing inputs read as empty texts.
    EXPECT_EQ(pricer::sampleSubtitle(Json::object()),
              QStringLiteral("S  \u00B7 K  \u00B7 T  years \u00B7 r  \u00B7 q  \u00B7 \u03C3  \u00B7 put \u00B7 American"));
    // The sample's name is expected to be a text. A number in its place gives the general title
    // instead of an error.
    EXPECT_EQ(pricer::sampleTitle(Json{{"sample", 3}}), QStringLiteral("American example"));
    // "lambda" has no display name, so the key itself stands in the table, where "price" would
    // read "Price".
    std::unique_ptr<QWidget> untitled(pricer::samplePricerPanel(Json{{"greeks", {{"lambda", {2.5}}}}}));
    EXPECT_EQ(untitled->findChild<DataTable2*>()->table()->rows().at(0)["Greek"], "lambda");

    Firm f({.tier = "sandbox"});
    // The failing answer is set before the screen is made, since the screen starts its load by
    // itself.
    f.hosted.answer("GET", QStringLiteral("sample/american"), 503, Json{{"error", "The sample is being rebuilt."}});
    auto* page = new ConsolePricerScreen(*f.ctl);
    Shown shown(page);
    LoadedBox* box = page->sandboxPricer()->findChild<LoadedBox*>();
    // A failed load ends the waiting too, so this says nothing about success.
    ASSERT_TRUE(waitFor([&] { return !box->pending(); }));
    // The failure's note comes with the box's next build, which may lag the
    // load's end under load.
    EXPECT_TRUE(waitFor([&] { return showsNote(box, QStringLiteral("The sample is being rebuilt.")); }));
    // After a failure the box holds the note and no empty table beside it.
    EXPECT_FALSE(box->findChild<DataTable2*>());
}
