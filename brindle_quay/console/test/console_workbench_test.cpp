// The workbench against the seeded firm on the hosted stand-in: the body
// sent, the run figures, the failure texts, one run at a time, the exports,
// "Columns from CSV", the code view and the sandbox block.
#include "console_support.h"

#include <bq_design_system/transition.h>

#include <QPixmap>
#include <QPlainTextEdit>

#include <bq_api/csv_text.h>
#include <bq_api/sample_request.h>
#include <bq_design_system/controls.h>

#include <bq_console/workbench.h>

using namespace bq::console;
using namespace bq::console::test;
using bq_core::decodeJson;
using bq_core::Json;

namespace {

// Both test tabs render through this coroutine. The same table is stored twice: r.table, and again
// as a block after the "Rows" figure. The name holds slashes and dots on purpose: the export test
// expects it to come out as plain "rows" in the file name.
QCoro::Task<Result> tableOf(Json answer, Json, WorkbenchContext) {
    Result r;
    r.table = rowsOf(obj(answer)["rows"]);
    r.name = QStringLiteral("alpha/../rows");
    r.blocks = {StatsBlock{{{QStringLiteral("Rows"), QString::number(r.table.rows.size())}}}, r.table};
    co_return r;
}

// The two tabs differ where the tests need a contrast. Alpha has a nested rowsKey ("a.b") and the
// certificate flag; beta has a top-level key and no flag. Beta's route is one that
// bq_api::sampleRequest is asked about, while alpha's has no example and so starts from an empty
// object. Changing a route or key here changes what several tests expect.
WorkbenchPage testPage(bool sandbox = false) {
    return {QStringLiteral("Test module"),
            QStringLiteral("Two routes."),
            {BenchTab{.id = QStringLiteral("alpha"),
                      .label = QStringLiteral("Alpha"),
                      .route = QStringLiteral("v1/test/alpha"),
                      .help = QStringLiteral("Rows of numbers."),
                      .rowsKey = QStringLiteral("a.b"),
                      .certificate = true,
                      .render = tableOf},
             BenchTab{.id = QStringLiteral("beta"),
                      .label = QStringLiteral("Beta"),
                      .route = QStringLiteral("v1/iv/european"),
                      .help = QStringLiteral("Quotes."),
                      .rowsKey = QStringLiteral("quotes"),
                      .certificate = false,
                      .render = tableOf}},
            sandbox};
}

// Builds a column-oriented answer: n = 3 gives {"n": 3, "rows": {"K": [0, 1, 2]}}. "n" and the
// length of K agree, so the "3 inputs" in the status and the row counts can be checked against the
// same number.
Json rowsAnswer(int n) {
    Json k = Json::array();
    for (int i = 0; i < n; ++i) k.push_back(i);
    return Json{{"n", n}, {"rows", {{"K", k}}}};
}

// The order of the members matters. The firm is built first because the screen takes its
// controller, and the screen before Shown, which displays it. Destruction runs the other way, so
// Shown goes before the firm it depends on.
struct Bed {
    Firm f;
    WorkbenchScreen* page;
    Shown shown;
    explicit Bed(bool sandboxPage = false, bq::testing::StandFirm::Options o = {})
        : f(o), page(new WorkbenchScreen(*f.ctl, testPage(sandboxPage))), shown(page, {1400, 1000}) {}
    // Asks the page each time and caches nothing, because choosing another tab replaces the bench.
    // It is null while the page is blocked.
    Bench* bench() const { return page->bench(); }
    // True means that the run ended, not that it succeeded: a failed run also stops running.
    // Callers check error() or result() afterwards.
    bool runAndWait() {
        bench()->run();
        return waitFor([this] { return !bench()->running(); });
    }
};

}  // namespace

TEST(ConsoleWorkbench, RunsAndSendsTheRequestAsEdited) {
    Bed b;
    // The answer must be in place before the run starts. It carries a certificate digest but
    // neither a compute time nor a version, which the checks further down rely on.
    b.f.hosted.answer("POST", QStringLiteral("hosted/v1/test/alpha"), 200,
                      Json{{"n", 2}, {"rows", {{"K", {1, 2}}}}, {"certificate", {{"result_digest", "abcdef0123456789abcdef"}}}});
    Bench* bench = b.bench();
    ASSERT_TRUE(bench);
    EXPECT_EQ(bench->status(), QStringLiteral("Not run yet"));
    // The text says certificate false while the switch says true. The body received below has
    // true, so the switch wins over the typed value, and the other members pass through unchanged.
    bench->editor()->setText(QStringLiteral("{\"S\": 100, \"certificate\": false}"));
    bench->setCertificate(true);
    ASSERT_TRUE(b.runAndWait());
    const auto sent = b.f.hosted.requestsTo(QStringLiteral("hosted/v1/test/alpha"));
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(decodeJson(sent[0].body), decodeJson(R"({"S": 100, "certificate": true})"));
    // The id is that of the request as sent, with the switch applied, and not of the text as
    // typed.
    EXPECT_EQ(bench->requestId(), QString::fromStdString(bq_api::requestId(decodeJson(R"({"S":100,"certificate":true})"))));
    EXPECT_TRUE(bench->status().startsWith(QStringLiteral("2 inputs \u00B7 "))) << bench->status().toStdString();
    EXPECT_EQ(bench->digest(), QStringLiteral("abcdef0123456789abcdef"));
    // The answer gave neither figure, so both stay empty instead of turning into zero, and the
    // panel shows a dash.
    EXPECT_FALSE(bench->computeMs().has_value());
    EXPECT_FALSE(bench->version().has_value());
    QWidget* result = bench->resultPanel();
    EXPECT_TRUE(showsText(result, QStringLiteral("\u2014")));  // Compute
    EXPECT_TRUE(showsText(result, QStringLiteral("Signed")) || !visibleOf<BqBadge>(result).empty());
    // The digest has 22 characters. The cell shows the first 16 and an ellipsis but must keep the
    // full text as well.
    bool shortDigest = false;
    for (IdCell* c : visibleOf<IdCell>(result))
        if (c->shownText() == QStringLiteral("abcdef0123456789\u2026") && c->fullText() == QStringLiteral("abcdef0123456789abcdef"))
            shortDigest = true;
    EXPECT_TRUE(shortDigest);
}

TEST(ConsoleWorkbench, FailureTexts) {
    Bed b;
    Bench* bench = b.bench();
    // Not an object, and nothing at all.
    bench->editor()->setText(QStringLiteral("[1]"));
    // Waiting works here as for a sent request: a run stopped by the JSON check also ends as not
    // running, with the status "Failed".
    ASSERT_TRUE(b.runAndWait());
    EXPECT_EQ(bench->status(), QStringLiteral("Failed"));
    EXPECT_EQ(bench->error(), QStringLiteral("The request is not valid JSON: type must be object, but is array"));
    bench->editor()->setText(QString());
    ASSERT_TRUE(b.runAndWait());
    ASSERT_TRUE(bench->error());
    EXPECT_TRUE(bench->error()->startsWith(QStringLiteral("The request is not valid JSON: ")));
    // The fixed prefix is 31 characters long, so a size above 32 proves that a reason follows it.
    EXPECT_GT(bench->error()->size(), 32);
    // Checked before any answer is registered for the route: neither bad text may reach the
    // server.
    EXPECT_TRUE(b.f.hosted.requestsTo(QStringLiteral("hosted/v1/test/alpha")).isEmpty());
    EXPECT_TRUE(showsText(bench->resultPanel(), QStringLiteral("The request did not run")));
    // A bare 403.
    bq::testing::HttpResponse bare;
    bare.status = 403;
    b.f.hosted.answerRaw("POST", QStringLiteral("hosted/v1/test/alpha"), bare);
    // The editor is still empty from the step before. Without load() the run would stop at the
    // JSON check again and would not get as far as the 403.
    bench->load();
    ASSERT_TRUE(b.runAndWait());
    // The answer has no body to quote, so the sentence in brackets is built from the status code
    // alone, after the sandbox text.
    EXPECT_EQ(bench->error(), sandboxPilotText() + QStringLiteral(" (Request failed (403).)"));
    EXPECT_FALSE(bench->result());
}

TEST(ConsoleWorkbench, OneRequestWhileRunning) {
    Bed b;
    bq::testing::HttpResponse slow;
    slow.status = 200;
    slow.body = "{\"n\": 1, \"rows\": {\"K\": [1]}}";
    slow.headers.set("content-type", "application/json");
    // The delay keeps the first run in flight while run() is called twice more. With an instant
    // answer the test could pass without proving anything.
    slow.delayMs = 400;
    b.f.hosted.answerRaw("POST", QStringLiteral("hosted/v1/test/alpha"), slow);
    Bench* bench = b.bench();
    bench->run();
    EXPECT_TRUE(bench->running());
    // Further calls during a run are dropped, neither sent nor held back for later: the server
    // counts one request at the end.
    bench->run();
    bench->run();
    ASSERT_TRUE(waitFor([&] { return !bench->running(); }));
    EXPECT_EQ(b.f.hosted.requestsTo(QStringLiteral("hosted/v1/test/alpha")).size(), 1);
    EXPECT_TRUE(bench->result());
}

// An answer that trickles in would keep the bench running for the call's
// whole time limit: Cancel ends the request at once, the bench is idle with
// its sentence, and the next run is the one shown.
TEST(ConsoleWorkbench, CancelEndsARunThatWaits) {
    Bed b;
    bq::testing::HttpResponse trickle;
    trickle.status = 200;
    // The padding is white space, which JSON allows after a value, so the body stays valid while
    // the drip takes longer.
    trickle.body = "{\"n\": 1, \"rows\": {\"K\": [1]}}" + QByteArray(4096, ' ');
    trickle.headers.set("content-type", "application/json");
    trickle.dripBytes = 1;
    trickle.dripIntervalMs = 100;  // 40 s for the whole answer
    // The route's number is kept so that the trickle can be taken away before the next answer is
    // registered for the same path.
    const int route = b.f.hosted.answerRaw("POST", QStringLiteral("hosted/v1/test/alpha"), trickle);
    Bench* bench = b.bench();
    // The button is present during a run and at no other time; it is looked up again after the
    // cancel for the same reason.
    EXPECT_EQ(buttonOf(bench->requestPanel(), QStringLiteral("Cancel")), nullptr);
    const auto alpha = [&] { return b.f.hosted.requestsTo(QStringLiteral("hosted/v1/test/alpha")).size(); };
    const auto before = alpha();
    bench->run();
    // The run's own request, not one the page sent on showing: only then is
    // the trickle's connection among the open ones counted below.
    ASSERT_TRUE(waitFor([&] { return alpha() == before + 1; }));
    ASSERT_TRUE(bench->running());
    BqButton* cancel = buttonOf(bench->requestPanel(), QStringLiteral("Cancel"));
    ASSERT_NE(cancel, nullptr);
    // Must be read before the cancel, as the baseline for the check below. That check asks for
    // fewer connections than this and not for none, since idle ones may stay open.
    const int open = b.f.apiServer.openConnectionCount();  // the trickle's, and any idle kept-alive ones
    cancel->activate();
    // There is no wait between activate() and these checks: the bench must be idle as soon as the
    // call returns, whatever the network does afterwards.
    EXPECT_FALSE(bench->running());
    EXPECT_EQ(bench->status(), QStringLiteral("Cancelled"));
    // A cancel is neither a failure nor an answer, so error and result both stay empty and the
    // sentence goes into notice().
    EXPECT_FALSE(bench->error());
    EXPECT_FALSE(bench->result());
    ASSERT_TRUE(bench->notice());
    EXPECT_TRUE(showsNote(bench->requestPanel(), *bench->notice()));
    EXPECT_EQ(buttonOf(bench->requestPanel(), QStringLiteral("Cancel")), nullptr);
    // The request itself ended: the server sees its connection close.
    EXPECT_TRUE(waitFor([&] { return b.f.apiServer.openConnectionCount() < open; }));
    // A run after it shows its own answer, with no trace of the cancelled one.
    b.f.apiServer.removeRoute(route);
    b.f.hosted.answer("POST", QStringLiteral("hosted/v1/test/alpha"), 200, rowsAnswer(3));
    ASSERT_TRUE(b.runAndWait());
    ASSERT_TRUE(bench->result());
    EXPECT_FALSE(bench->notice());
    EXPECT_TRUE(bench->status().startsWith(QStringLiteral("3 inputs"))) << bench->status().toStdString();
    // Cancel with nothing running changes nothing.
    bench->cancel();
    // The finished result must survive a cancel that comes after the run.
    EXPECT_TRUE(bench->result());
}

TEST(ConsoleWorkbench, ExportsAllRowsThroughTheDialog) {
    Bed b;
    b.f.hosted.answer("POST", QStringLiteral("hosted/v1/test/alpha"), 200, rowsAnswer(1234));
    Bench* bench = b.bench();
    ASSERT_TRUE(b.runAndWait());
    ASSERT_TRUE(bench->result());
    auto tables = visibleOf<DataTable2>(bench->resultPanel());
    ASSERT_EQ(tables.size(), 1u);
    // 1,234 rows are well past the 500 the panel draws. The shown table is cut while the result
    // keeps every row, which the parsed CSV confirms below.
    EXPECT_EQ(tables[0]->table()->rows().size(), 500u);
    EXPECT_EQ(tables[0]->cutLine(), QStringLiteral("First 500 of 1,234 rows; the export holds all of them."));
    bench->exportCsv();
    // Waits for the toast as well as the file, because the two need not arrive in the same turn of
    // the event loop.
    ASSERT_TRUE(waitFor([&] { return b.f.rec.saved.size() == 1 && !b.f.rec.toasts.empty(); }));
    // The export name from the renderer passes through the file-name helper.
    EXPECT_EQ(b.f.rec.saved[0], QStringLiteral("brindle-quay-rows.csv"));
    const auto back = bq_api::parseCsvText(b.f.rec.savedBytes[0].toStdString());
    EXPECT_EQ(back.rows.size(), 1234u);
    EXPECT_EQ(b.f.rec.toasts.back().text, QStringLiteral("Exported 1,234 rows."));
    bench->exportJson();
    ASSERT_TRUE(waitFor([&] { return b.f.rec.saved.size() == 2; }));
    EXPECT_EQ(b.f.rec.saved[1], QStringLiteral("brindle-quay-alpha.json"));
    // The JSON export holds the answer as it came, not the table made from it.
    EXPECT_EQ(decodeJson(b.f.rec.savedBytes[1]), rowsAnswer(1234));
    // A cancelled dialog shows nothing.
    b.f.rec.cancelSave = true;
    const std::size_t toasts = b.f.rec.toasts.size();
    bench->exportCsv();
    // The recorder notes the dialog even when it is cancelled, so the third entry marks the moment
    // the export got that far. Events are then processed once more, to give an unwanted toast the
    // chance to appear before the count is compared.
    ASSERT_TRUE(waitFor([&] { return b.f.rec.saved.size() == 3; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(b.f.rec.toasts.size(), toasts);
}

TEST(ConsoleWorkbench, ColumnsFromCsv) {
    struct Case {
        const char* key;
        const char* before;
        const char* after;
    };
    // The first case starts from an empty object, so the path "a.b" has to be created level by
    // level. In the second, "r" is kept, "synthetic" is dropped and the columns appear under
    // "quotes". In both, numeric cells become numbers and the others stay text.
    const Case cases[] = {
        {"a.b", "{}", R"({"a": {"b": {"K": [90, 100], "type": ["C", "P"]}}})"},
        {"quotes", R"({"synthetic": true, "r": 0.01})", R"({"r": 0.01, "quotes": {"K": [90, 100], "type": ["C", "P"]}})"},
    };
    for (const Case& c : cases) {
        Json request = decodeJson(c.before);
        // The return value counts data rows without the header: two for this text.
        EXPECT_EQ(csvColumnsInto(request, QString::fromUtf8(c.key), "K,type\n90,C\n100,P\n"), 2u);
        EXPECT_EQ(request, decodeJson(c.after)) << c.key;
    }
    // A segment that is not an object, a short row, and a NaN cell fail and
    // leave the request as it was.
    for (const auto& [before, csv] : std::vector<std::pair<const char*, QByteArray>>{
             {R"({"a": 5})", "K\n1\n"}, {"{}", "K,T\n1\n"}, {"{}", "K\n1\nnan\n"}}) {
        Json request = decodeJson(before);
        // The copy is what makes the check strict: a failure halfway, such as the NaN in the
        // second row, must not leave part of the columns behind.
        const Json kept = request;
        EXPECT_ANY_THROW(csvColumnsInto(request, QStringLiteral("a.b"), csv));
        EXPECT_EQ(request, kept);
    }

    Bed b;
    Bench* bench = b.bench();
    bench->editor()->setText(QStringLiteral("{}"));
    // Stands in for the file dialog: the next pick returns this name and content.
    b.f.rec.nextPick = std::make_pair(QStringLiteral("q.csv"), QByteArray("K,type\n90,C\n100,P\n"));
    bench->csvColumns();
    ASSERT_TRUE(waitFor([&] { return !b.f.rec.toasts.empty(); }));
    EXPECT_EQ(b.f.rec.toasts.back().text, QStringLiteral("Loaded 2 rows into \"a.b\"."));
    EXPECT_EQ(decodeJson(bench->editor()->text()), decodeJson(cases[0].after));
    // NaN: the writer's sentence as a bad toast, the editor unchanged.
    const QString before = bench->editor()->text();
    b.f.rec.nextPick = std::make_pair(QStringLiteral("q.csv"), QByteArray("K\n1\nnan\n"));
    bench->csvColumns();
    // The first toast is still in the list, so the second one is awaited by count.
    ASSERT_TRUE(waitFor([&] { return b.f.rec.toasts.size() == 2; }));
    EXPECT_EQ(b.f.rec.toasts.back().tone, BqTone::bad);
    // The path in the message points at the bad cell: column K under a.b, index 1 counted from
    // zero, which is the second data row.
    EXPECT_TRUE(b.f.rec.toasts.back().text.contains(QStringLiteral("/a/b/K/1"))) << b.f.rec.toasts.back().text.toStdString();
    EXPECT_EQ(bench->editor()->text(), before);
}

TEST(ConsoleWorkbench, CodeView) {
    const QString base = QStringLiteral("https://api.example.test/v2");
    // n is the length of the compact form. The typed text has a space after the colon and is one
    // character longer, so the request for 1,200 is typed as 1,201 and still has to come out
    // inline: the limit applies after compacting.
    auto requestOfLength = [](int n) {
        // {"x":"…"} is 8 characters around the text.
        return QStringLiteral("{\"x\": \"") + QString(n - 8, QLatin1Char('a')) + QStringLiteral("\"}");
    };
    // 1,200 is the last length that stays in the command; one more byte, in the next case, moves
    // the body to request.json.
    const QString inline1200 = benchCode(requestOfLength(1200), base, QStringLiteral("v1/r"), true);
    EXPECT_TRUE(inline1200.startsWith(QStringLiteral("curl -s https://api.example.test/v2/v1/r \\\n")));
    EXPECT_TRUE(inline1200.contains(QStringLiteral("  -H \"x-api-key: $BQ_KEY\" -H \"content-type: application/json\" \\\n  -d '{\"x\":\"")));
    const QString file1201 = benchCode(requestOfLength(1201), base, QStringLiteral("v1/r"), true);
    EXPECT_TRUE(file1201.startsWith(QStringLiteral("# save the JSON tab as request.json (1,201 bytes), then\ncurl -s ")));
    EXPECT_TRUE(file1201.endsWith(QStringLiteral("\n  -d @request.json")));
    // A shell cannot escape a quote inside single quotes, so the string is closed, an escaped
    // quote is added and the string is opened again: it's becomes it'\''s.
    EXPECT_TRUE(benchCode(QStringLiteral("{\"t\": \"it's\"}"), base, QStringLiteral("v1/r"), true)
                    .endsWith(QStringLiteral("-d '{\"t\":\"it'\\''s\"}'")));
    EXPECT_EQ(benchCode(QStringLiteral("{\"a\":[1]}"), base, QStringLiteral("v1/r"), false), QStringLiteral("{\n  \"a\": [\n    1\n  ]\n}"));
    // Text that does not parse is passed through as typed in both views, so the code view has
    // something to show while the user is in the middle of an edit.
    EXPECT_EQ(benchCode(QStringLiteral("{oops"), base, QStringLiteral("v1/r"), false), QStringLiteral("{oops"));
    EXPECT_TRUE(benchCode(QStringLiteral("{oops"), base, QStringLiteral("v1/r"), true).endsWith(QStringLiteral("-d '{oops'")));

    // In the bench: nothing while closed; debounced while open; the keys
    // endpoint once loaded; a large text off the UI thread.
    Bed b;
    Bench* bench = b.bench();
    // The address is loaded in the background, and the check of the shown URL below needs it.
    ASSERT_TRUE(waitFor([&] { return !bench->keysEndpoint().isEmpty(); }));
    // A space leaves the JSON valid while still counting as an edit. With the code closed it must
    // cost no work.
    bench->editor()->editor()->insertPlainText(QStringLiteral(" "));
    EXPECT_EQ(bench->uiCodeWorks(), 0);
    bench->setCodeShown(true);
    EXPECT_EQ(bench->uiCodeWorks(), 1);
    EXPECT_TRUE(bench->shownCode().contains(bench->keysEndpoint() + QStringLiteral("/v1/test/alpha")));
    // Five quick edits leave the counter at 1 and then raise it by one, to 2: they are gathered
    // into a single rebuild.
    for (int i = 0; i < 5; ++i) bench->editor()->editor()->insertPlainText(QStringLiteral(" "));
    EXPECT_EQ(bench->uiCodeWorks(), 1);
    ASSERT_TRUE(waitFor([&] { return bench->uiCodeWorks() == 2; }));
    bench->editor()->setText(QStringLiteral("{\"big\": \"") + QString(200000, QLatin1Char('z')) + QStringLiteral("\"}"));
    bench->flushCode();
    // flushCode() skips the debounce, yet the counter of UI-thread work stays at 2, so this text
    // was handled elsewhere. The code therefore arrives later and has to be awaited, in the file
    // form because it is far over 1,200 bytes.
    EXPECT_EQ(bench->uiCodeWorks(), 2);
    ASSERT_TRUE(waitFor([&] { return bench->shownCode().startsWith(QStringLiteral("# save the JSON tab")); }));
}

// The code row's chevron turns a quarter turn over 120 ms, linearly, as the
// code opens, and back as it closes, though the row is built again each time.
TEST(ConsoleWorkbench, TheCodeRowsChevronTurns) {
    Bed b;
    Bench* bench = b.bench();
    EXPECT_EQ(bench->codeTurn(), 0);
    for (const bool open : {true, false}) {
        SCOPED_TRACE(open);
        bench->setCodeShown(open);
        // The row just built, once laid out: the one it replaced waits
        // hidden for its deletion.
        QWidget* toggle = nullptr;
        // The search starts afresh on each try, so a row that was replaced in the meantime is not
        // kept.
        ASSERT_TRUE(waitFor([&] {
            toggle = nullptr;
            for (QWidget* w : bench->findChildren<QWidget*>(QStringLiteral("codeToggle")))
                if (w->isVisible() && !w->size().isEmpty()) toggle = w;
            return toggle != nullptr;
        }));
        // Painted (the row may lie below the fold, where a repaint does nothing).
        QPixmap picture(toggle->size());
        toggle->render(&picture);
        auto* turn = toggle->findChild<BqTransition*>();
        ASSERT_NE(turn, nullptr);
        ASSERT_EQ(turn->state(), QAbstractAnimation::Running);
        EXPECT_EQ(turn->duration(), 120);
        // Paused first, so that real time cannot move the animation between setting the position
        // and reading the angle.
        turn->pause();
        turn->setCurrentTime(30);
        // 30 of 120 ms is a quarter of the way: 22.5 of 90 degrees when opening, and 90 - 22.5 =
        // 67.5 when closing.
        EXPECT_NEAR(bench->codeTurn(), open ? 22.5 : 67.5, 0.5);
        // Jumps to the end, so the closing pass starts from a full 90 degrees.
        turn->settle();
        EXPECT_EQ(bench->codeTurn(), open ? 90 : 0);
    }
}

TEST(ConsoleWorkbench, TheExtraInputIsKeptAndMayRewriteTheEditor) {
    Firm f;
    // Captured by reference in the tab's builder, so it is declared before the bench and outlives
    // it.
    int built = 0;
    BenchTab tab{.id = QStringLiteral("x"), .label = QStringLiteral("X"), .route = QStringLiteral("v1/test/alpha"),
                 .help = QStringLiteral("Help."), .certificate = true, .render = tableOf,
                 .extra = [&built](QWidget*, BqTextArea* editor) -> QWidget* {
                     ++built;
                     return new BqButton(QStringLiteral("Pick"), [editor] { editor->setText(QStringLiteral("{\"picked\": 1}")); });
                 }};
    Bench bench(*f.ctl, tab);
    bench.setCertificate(true);
    bench.setCodeShown(true);
    // Both setters above change the request panel, yet the builder ran once: the same widget is
    // kept, and so is whatever the user entered in it.
    EXPECT_EQ(built, 1);
    ASSERT_TRUE(bench.extraInput());
    // The bench is not shown in this test, so isVisible() would be false. isVisibleTo() asks
    // whether the widget would appear if the bench did.
    EXPECT_TRUE(bench.extraInput()->isVisibleTo(&bench));
    static_cast<BqButton*>(bench.extraInput())->activate();
    EXPECT_EQ(decodeJson(bench.editor()->text()), decodeJson(R"({"picked": 1})"));
}

TEST(ConsoleWorkbench, TabsAndSandbox) {
    {
        Bed b;
        Bench* first = b.bench();
        first->editor()->setText(QStringLiteral("{\"edited\": 1}"));
        b.page->chooseTab(QStringLiteral("beta"));
        b.page->chooseTab(QStringLiteral("alpha"));
        ASSERT_TRUE(b.bench());
        // Leaving a tab drops its edits and its result. The pointer taken before the switch is not
        // used again; the bench is fetched anew.
        EXPECT_EQ(decodeJson(b.bench()->editor()->text()), Json::object());  // the example again
        EXPECT_FALSE(b.bench()->result());
        b.page->chooseTab(QStringLiteral("beta"));
        EXPECT_EQ(decodeJson(b.bench()->editor()->text()), bq_api::sampleRequest("v1/iv/european"));
        // No certificate check on a tab without the flag.
        EXPECT_TRUE(visibleOf<BqCheck>(b.bench()).empty());
    }
    {
        bq::testing::StandFirm::Options o;
        o.tier = "sandbox";
        // The sandbox tier blocks a page whose flag is false: no bench, no tabs, just the note and
        // the pilot link. The last block uses the same tier with the flag set and gets its bench.
        Bed b(false, o);
        EXPECT_TRUE(b.page->blocked());
        EXPECT_FALSE(b.bench());
        EXPECT_TRUE(showsNote(b.page, sandboxPilotText()));
        BqButton* pilot = buttonOf(b.page, QStringLiteral("Start a pilot"));
        ASSERT_TRUE(pilot);
        pilot->activate();
        EXPECT_EQ(b.f.rec.links, (std::vector<QString>{QStringLiteral("https://maker.example.test/pilot")}));
        EXPECT_TRUE(visibleOf<BqTabs>(b.page).empty());
    }
    {
        bq::testing::StandFirm::Options o;
        o.tier = "sandbox";
        Bed b(true, o);
        EXPECT_FALSE(b.page->blocked());
        EXPECT_TRUE(b.bench());
    }
}

// Opening the request's code keeps the editor whole and shows the code block
// at its full height, also once the code has come off its worker and again
// after the text grew: the request panel follows what its content asks.
TEST(ConsoleWorkbench, OpeningTheCodeKeepsTheEditorAndTheCodeWhole) {
    Bed b;
    Bench* bench = b.bench();
    QCoreApplication::processEvents();
    BqTextArea* editor = bench->editor();
    const int whole = editor->height();
    ASSERT_GT(whole, 0);
    bench->setCodeShown(true);
    ASSERT_TRUE(waitFor([&] { return !bench->shownCode().isEmpty(); }));
    // One layout pass can post another, as when a label's new height resizes its parent, so
    // several rounds are run before heights are compared.
    auto settled = [&] {
        for (int i = 0; i < 5; ++i) {
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents();
        }
    };
    // Compares the visible block's height with what its text needs at its current width. With no
    // visible block the answer is false, so a missing block fails the test too.
    auto codeWhole = [&] {
        for (BqCode* code : bench->findChildren<BqCode*>())
            if (code->isVisible()) return code->height() >= code->heightForWidth(code->width());
        return false;
    };
    settled();
    EXPECT_EQ(editor->height(), whole);
    EXPECT_TRUE(codeWhole());
    // A longer request: the code grows, and the panel with it.
    bench->editor()->setText(QStringLiteral("{\n") + QStringLiteral("  \"k\": 1,\n").repeated(40) + QStringLiteral("  \"z\": 2\n}"));
    bench->flushCode();
    // Waits for the new text itself: the earlier code is still there, so a check for non-empty
    // code would pass at once.
    ASSERT_TRUE(waitFor([&] { return bench->shownCode().contains(QStringLiteral("\"z\"")); }));
    settled();
    EXPECT_EQ(editor->height(), whole);
    EXPECT_TRUE(codeWhole());
}
