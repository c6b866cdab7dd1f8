// The console data page: the upload with its relay, the S3 tab and the
// health strip, against the seeded firm.
#include "console_support.h"

#include <bq_testing/run_task.h>

#include <bq_console/data.h>

using namespace bq::console;
using namespace bq::console::test;
using bq_core::Json;

// The file name is matched in any case, the header only in its exact case: "chain.THETADATA.JSON"
// is recognised, but "TS_RECV,CONID" is not. For thetadata the extension decides between v2 (json)
// and v3 (csv), and that name wins over ibkr when both appear. No match gives an empty key.
TEST(ConsoleData, TheLayoutGuess) {
    const struct {
        const char* name;
        const char* head;
        const char* key;
    } cases[] = {
        {"Databento_cbbo.json", "", "databento"},
        {"chain.THETADATA.JSON", "", "thetadata-v2"},
        {"thetadata_eod.csv", "", "thetadata-v3"},
        {"ibkr_thetadata.csv", "", "thetadata-v3"},
        {"export.csv", "conId,symbol,strike\n", "ibkr-csv"},
        {"export.csv", "lastTradeDateOrContractMonth,right\n", "ibkr-csv"},
        {"quotes.csv", "ts_recv,symbol,bid_px_00\n", "databento"},
        {"quotes.csv", "TS_RECV,CONID\n", ""},
        {"my_ibkr.parquet", "", "ibkr-csv"},
        {"book.csv", "price,S,K,T,r,q,type,style\n", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(guessLayout(QString::fromUtf8(c.name), QString::fromUtf8(c.head)), QString::fromUtf8(c.key)) << c.name;
    // The head is the first 2,048 bytes, malformed sequences replaced.
    QByteArray big(3000, 'a');
    // Swaps seven bytes for seven, so the size stays 3,000 and the marker starts at 2,500, past
    // the 2,048 bytes that are read. The guess must therefore stay empty.
    big.replace(2500, 7, "ts_recv");
    EXPECT_EQ(fileHead(big).size(), 2048);
    EXPECT_EQ(guessLayout(QStringLiteral("x.csv"), fileHead(big)), QString());
    // The byte 0xFF is never valid in UTF-8. The column name before it must survive the
    // replacement, or one bad byte would spoil the guess.
    EXPECT_TRUE(fileHead(QByteArray("conId\xff,x")).contains(QStringLiteral("conId")));
}

// Tells apart three fates of a field. Steps that are empty or not whole fall back to 200; a rate
// that is not a number is sent as null, while an empty one is left out; broken JSON in yields or
// prices throws. Yields are parsed first, so with both broken the message names yields.
TEST(ConsoleData, TheOptionMembersOfTheBody) {
    const struct {
        const char* what;
        UploadFields fields;
        const char* body;  // the JSON, or the failure text
        bool fails;
    } cases[] = {
        {"defaults", {}, R"({"output":"csv","surfaces":true,"tree_steps":200})", false},
        {"all set",
         {.layout = "tradier", .format = "parquet", .treeSteps = "400", .rate = " 0.04 ", .yields = R"({"SPX": 0.013})", .prices = "[6000]", .surfaces = false},
         R"({"output":"parquet","surfaces":false,"tree_steps":400,"vendor":"tradier","rate":0.04,"yields":{"SPX":0.013},"underlying_prices":[6000]})",
         false},
        {"steps not whole", {.treeSteps = "2.5"}, R"({"output":"csv","surfaces":true,"tree_steps":200})", false},
        {"steps empty", {.treeSteps = ""}, R"({"output":"csv","surfaces":true,"tree_steps":200})", false},
        {"rate not a number", {.rate = "four"}, R"({"output":"csv","surfaces":true,"tree_steps":200,"rate":null})", false},
        {"blank yields", {.yields = "   "}, R"({"output":"csv","surfaces":true,"tree_steps":200})", false},
        {"bad yields before bad prices", {.yields = "{SPX", .prices = "nope"}, "yields: not valid JSON", true},
        {"bad prices", {.prices = "{\"SPX\": }"}, "underlying_prices: not valid JSON", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            // A case that should fail but returns is caught by the next check; one that throws
            // unexpectedly is caught by the first check in the handler.
            const Json o = uploadOptions(c.fields);
            EXPECT_FALSE(c.fails);
            // Comparing the dumped text pins the order of the members as well as their values.
            EXPECT_EQ(o.dump(), c.body);
        } catch (const std::exception& e) {
            EXPECT_TRUE(c.fails);
            EXPECT_STREQ(e.what(), c.body);
        }
    }
}

namespace {
// Opens the data page at a given query and returns once it has been built. It holds the firm by
// reference, so the firm must be declared first and thereby destroyed last.
struct DataPage {
    Firm& f;
    ConsoleDataScreen* page;
    std::unique_ptr<Shown> shown;
    explicit DataPage(Firm& firm, bq::app::Query q = {}) : f(firm) {
        // The route comes before the page is constructed, because the query decides which tab the
        // page opens with.
        f.ctl->go(QStringLiteral("data"), q);
        page = new ConsoleDataScreen(*f.ctl);
        shown = std::make_unique<Shown>(page);
        // Tests ask for the tabs straight after construction, and those exist only once the page
        // has been built.
        EXPECT_TRUE(waitFor([&] { return page->builds() > 0; }));
    }
};
}  // namespace

// Follows one file from the picker to the opened job: pick, create request, direct PUT, then the
// jobs route. What the firm received is checked at each stop.
TEST(ConsoleData, UploadSendsTheFileWithoutIdentityAndOpensTheJob) {
    Firm f;
    DataPage d(f);
    ASSERT_NE(d.page->upload(), nullptr);
    UploadTab* up = d.page->upload();
    // The answer the file picker will give. The header line is 27 bytes and the row 33, hence the
    // "bytes":60 in the body below.
    f.rec.nextPick = std::make_pair(QStringLiteral("spx.csv"), QByteArray("price,S,K,T,r,q,type,style\n12.5,6000,6000,0.1,0.04,0.01,C,E\n"));
    up->fields().layout = QStringLiteral("tradier");  // chosen by hand, then a pick resets it
    up->pick();
    ASSERT_TRUE(waitFor([&] { return up->pickedName().has_value(); }));
    // The pick replaces the hand-set layout with the guess for the new file, which is empty for
    // this header. That is also why the body below has no vendor.
    EXPECT_EQ(up->fields().layout, QString());
    up->fields().rate = QStringLiteral("0.04");  // typed while shown, kept when hidden
    up->go();
    ASSERT_TRUE(waitFor([&] { return f.ctl->route() == QStringLiteral("jobs"); }));
    const QString id = f.ctl->query().value(QStringLiteral("job"));
    ASSERT_FALSE(id.isEmpty());
    ASSERT_EQ(f.firm->putRequests.size(), 1);
    // The file request must not carry the user's authorization header.
    EXPECT_FALSE(f.firm->putRequests[0].headers.contains("authorization"));
    EXPECT_EQ(f.firm->putRequests[0].header("content-type"), QByteArray("application/octet-stream"));
    EXPECT_EQ(f.firm->put[id.toStdString()], QByteArray("price,S,K,T,r,q,type,style\n12.5,6000,6000,0.1,0.04,0.01,C,E\n"));
    const Json body = (*f.firm->job(id.toStdString()))["request"];
    // The file's name and size come first, followed by the members uploadOptions makes from the
    // fields.
    EXPECT_EQ(body.dump(), R"({"filename":"spx.csv","bytes":60,"output":"csv","surfaces":true,"tree_steps":200,"rate":0.04})");
    EXPECT_EQ(f.rec.toasts.front().text, QStringLiteral("Upload complete. The job is running."));
    // The direct PUT worked, so the relay must stay unused.
    EXPECT_TRUE(f.firm->relayed.empty());
}

// With the direct PUT blocked, the file goes through the relay if it is no larger than
// kRelayLimit. Exactly the limit still passes; one byte more ends in an error that tells the user
// what to do.
TEST(ConsoleData, ABlockedUploadIsRelayedUpToItsLimit) {
    Firm f;
    f.firm->blockPut = true;
    DataPage d(f);
    UploadTab* up = d.page->upload();
    QByteArray atLimit(kRelayLimit, 'x');
    up->setPicked(QStringLiteral("big.csv"), atLimit);
    up->go();
    // Given a longer wait than usual, since a file of the full relay size has to travel.
    ASSERT_TRUE(waitFor([&] { return f.ctl->route() == QStringLiteral("jobs"); }, 20000));
    const std::string id = f.ctl->query().value(QStringLiteral("job")).toStdString();
    ASSERT_EQ(f.firm->relayed.count(id), 1u);
    EXPECT_EQ(f.firm->relayed[id], atLimit);

    // A second page on the same firm also takes the route from "jobs" back to "data".
    DataPage again(f);
    UploadTab* up2 = again.page->upload();
    up2->setPicked(QStringLiteral("bigger.csv"), QByteArray(kRelayLimit + 1, 'x'));
    up2->go();
    ASSERT_TRUE(waitFor([&] { return !up2->busy(); }, 20000));
    ASSERT_TRUE(up2->error().has_value());
    EXPECT_EQ(*up2->error(), QStringLiteral("The direct upload was blocked by your network. Ask IT to allow *.uploads.example.test, or use the S3 connection."));
    // The progress line must be gone once the error is shown.
    EXPECT_FALSE(up2->status().has_value());
    // Still the one entry from the first upload, so the larger file never reached the relay.
    EXPECT_EQ(f.firm->relayed.size(), 1u);
    // A bad option field fails before any request.
    const auto creates = f.apiServer.requestsTo(f.hosted.fullPath(QStringLiteral("uploads"))).size();
    up2->fields().yields = QStringLiteral("{SPX");
    up2->go();
    ASSERT_TRUE(waitFor([&] { return !up2->busy(); }));
    EXPECT_EQ(*up2->error(), QStringLiteral("yields: not valid JSON"));
    EXPECT_EQ(f.apiServer.requestsTo(f.hosted.fullPath(QStringLiteral("uploads"))).size(), creates);
}

TEST(ConsoleData, TabsFromTheQueryAndTheSandbox) {
    Firm f;
    {
        DataPage d(f, {{QStringLiteral("tab"), QStringLiteral("s3")}});
        EXPECT_NE(d.page->s3(), nullptr);
    }
    {
        // An unrecognised tab name opens the S3 tab.
        DataPage d(f, {{QStringLiteral("tab"), QStringLiteral("anything")}});
        EXPECT_NE(d.page->s3(), nullptr);
        d.page->chooseTab(QStringLiteral("upload"));
        ASSERT_TRUE(waitFor([&] { return d.page->upload() != nullptr; }));
        // The api tab has no content here; choosing it leaves for the keys page.
        d.page->chooseTab(QStringLiteral("api"));
        EXPECT_EQ(f.ctl->route(), QStringLiteral("keys"));
    }
    Firm s({.tier = "sandbox"});
    DataPage d(s, {{QStringLiteral("tab"), QStringLiteral("s3")}});
    // In the sandbox even an explicit tab=s3 yields neither tab, just the offer of a pilot.
    EXPECT_EQ(d.page->s3(), nullptr);
    EXPECT_EQ(d.page->upload(), nullptr);
    EXPECT_TRUE(waitFor([&] { return buttonOf(d.page, QStringLiteral("Start a pilot")) != nullptr; }));
}

// Takes one connection through its life in order: create, a refused check, a successful check, an
// empty bucket, a run and a revoke. Later steps rely on earlier ones, such as the id from creation
// and the role given in the second check.
TEST(ConsoleData, S3ConnectionMadeVerifiedRunAndRevoked) {
    Firm f;
    DataPage d(f, {{QStringLiteral("tab"), QStringLiteral("s3")}});
    S3Tab* s3 = d.page->s3();
    ASSERT_NE(s3, nullptr);
    // The spaces around the name must be gone from the posted body.
    s3->bucket = QStringLiteral("  quay-new-bucket ");
    s3->make();
    ASSERT_TRUE(waitFor([&] { return s3->created().has_value(); }));
    EXPECT_EQ(s3->step(), 1);
    QByteArray posted;
    // Listing and creating share this path, so the body is taken from the POST alone.
    for (const auto& r : f.apiServer.requestsTo(f.hosted.fullPath(QStringLiteral("connections"))))
        if (r.method == "POST") posted = r.body;
    EXPECT_EQ(Json::parse(posted.toStdString()).dump(),
              R"({"bucket":"quay-new-bucket","input_prefix":"brindle-quay/in/","output_prefix":""})");
    const QString id = memberText(*s3->created(), "conn_id");
    // Verify with an empty role: an empty body, and the service's refusal.
    s3->doVerify(id, QString());
    // An outcome already exists while the check is running, so its presence alone does not mean an
    // answer has come.
    ASSERT_TRUE(waitFor([&] { return s3->outcome() && !s3->outcome()->loading; }));
    EXPECT_EQ(f.apiServer.requestsTo(f.hosted.fullPath(QStringLiteral("connections/") + id + QStringLiteral("/verify"))).back().body,
              QByteArray("{}"));
    EXPECT_FALSE(s3->outcome()->ok);
    s3->doVerify(id, QStringLiteral("arn:aws:iam::1:role/x"));
    // Also waits for ok, so that the refusal from the previous check cannot end the wait.
    ASSERT_TRUE(waitFor([&] { return s3->outcome() && !s3->outcome()->loading && s3->outcome()->ok; }));
    EXPECT_EQ(s3->outcome()->text, QStringLiteral("Connected. 2 file(s) visible under the input prefix."));
    EXPECT_EQ(s3->step(), 3);
    // No objects: zero files and the empty line under the connection.
    f.firm->bucketObjects.clear();
    // The empty role that was refused before is accepted now that a check with a role has
    // succeeded.
    s3->doVerify(id, QString());
    // The previous outcome was good too, so the emptied file list is what marks the new answer.
    ASSERT_TRUE(waitFor([&] { return s3->outcome() && !s3->outcome()->loading && s3->files().at(id).empty(); }));
    EXPECT_EQ(s3->outcome()->text, QStringLiteral("Connected. 0 file(s) visible under the input prefix."));
    ASSERT_TRUE(waitFor([&] { return showsText(s3, QStringLiteral("No files under the input prefix yet.")); }));
    // Run on a file of the seeded connection.
    s3->run(QStringLiteral("c-3b91"), QStringLiteral("brindle-quay/in/spx.csv"));
    ASSERT_TRUE(waitFor([&] { return f.ctl->route() == QStringLiteral("jobs"); }));
    EXPECT_EQ(f.ctl->query().value(QStringLiteral("job")).toStdString(), f.firm->jobs.front()["job_id"].get<std::string>());
    EXPECT_EQ(f.rec.lastToast()->text, QStringLiteral("Job started from your bucket."));
    // Revoke: confirmed, the service's next step toasted; declined: nothing sent.
    int asked = 0;
    bool answer = false;
    // Replaces the confirmation dialog, counting the questions and replying with the current value
    // of answer. Both variables are captured by reference, so changing answer later changes the
    // next reply.
    consolePlatform().confirm = [&](QWidget*, QString title, QString, QString label) -> QCoro::Task<bool> {
        ++asked;
        EXPECT_EQ(title, QStringLiteral("Revoke this connection?"));
        EXPECT_EQ(label, QStringLiteral("Revoke"));
        const bool a = answer;
        co_return a;
    };
    s3->revoke(id);
    ASSERT_TRUE(waitFor([&] { return asked == 1; }));
    // Lets the declined revoke run on, so that a request it wrongly sent could still show up.
    QCoreApplication::processEvents();
    // Zero although this connection was verified earlier: the match is on the whole path, and
    // those requests ended in /verify.
    EXPECT_EQ(f.apiServer.requestsTo(f.hosted.fullPath(QStringLiteral("connections/") + id)).size(), 0);
    answer = true;
    s3->revoke(id);
    ASSERT_TRUE(waitFor([&] { return f.rec.lastToast()->text == QStringLiteral("Delete the brindle-quay-access stack in your AWS account."); }));
    // An answer without a next step, for which the toast falls back to "Revoked."
    f.hosted.answer("DELETE", QStringLiteral("connections/c-3b91"), 200, Json::object());
    s3->revoke(QStringLiteral("c-3b91"));
    ASSERT_TRUE(waitFor([&] { return f.rec.lastToast()->text == QStringLiteral("Revoked."); }));
}

// An analyst can see the connections but not change them: creating is shown disabled, while Revoke
// and "Check again" are not there at all.
TEST(ConsoleData, AnAnalystsS3Tab) {
    Firm f({.role = "analyst"});
    DataPage d(f, {{QStringLiteral("tab"), QStringLiteral("s3")}});
    S3Tab* s3 = d.page->s3();
    // The seeded connection must be listed first, or the missing buttons below would prove
    // nothing.
    ASSERT_TRUE(waitFor([&] { return showsTextStarting(s3, QStringLiteral("s3://quay-options-data")); }));
    EXPECT_TRUE(showsNote(s3, QStringLiteral("Only firm admins can add connections.")));
    // The role field is recognised by its placeholder and left out of the check; the other visible
    // fields must be disabled.
    for (BqField* fld : visibleOf<BqField>(s3))
        if (fld->lineEdit()->placeholderText() != QStringLiteral("arn:aws:iam::123456789012:role/brindle-quay-access-...")) {
            EXPECT_FALSE(fld->lineEdit()->isEnabled());
        }
    EXPECT_FALSE(buttonOf(s3, QStringLiteral("Create connection"))->isActive());
    EXPECT_EQ(buttonOf(s3, QStringLiteral("Revoke")), nullptr);
    EXPECT_EQ(buttonOf(s3, QStringLiteral("Check again")), nullptr);
}

TEST(ConsoleData, TheHealthFigures) {
    const QColor bad(Qt::red);
    auto kpis = [&](Json h) { return healthKpis(bq_api::Health(h), bad); };
    // Latency is rounded, 41.6 to 42 ms. The expiry shown is the earliest, here the second key's,
    // and a key without one still counts. Only the status "connected" counts as connected, giving
    // 1 of 3, and a missing status reads as pending.
    auto up = kpis({{"api", {{"ok", true}, {"latency_ms", 41.6}}},
                    {"keys", {{{"expires", "2026-03-01T00:00:00Z"}}, {{"expires", "2025-12-31T12:00:00Z"}}, {{"name", "k"}}}},
                    {"connections", {{{"bucket", "a"}, {"status", "connected"}}, {{"bucket", "b"}}, {{"bucket", "c"}, {"status", "error"}}}}});
    EXPECT_EQ(up[0].value, QStringLiteral("Online"));
    EXPECT_EQ(up[0].detail, QStringLiteral("42 ms"));
    EXPECT_FALSE(up[0].color.has_value());
    EXPECT_EQ(up[1].value, QStringLiteral("3"));
    EXPECT_EQ(up[2].value, QStringLiteral("2025-12-31"));
    EXPECT_EQ(up[3].value, QStringLiteral("1 of 3"));
    EXPECT_EQ(up[3].detail, QStringLiteral("a: connected \u00b7 b: pending \u00b7 c: error"));
    // When the service is down its note takes the place of the latency. The missing lists give
    // "0", "No expiry" and "None".
    auto down = kpis({{"api", {{"ok", false}, {"note", "Maintenance until 18:00 UTC"}}}});
    EXPECT_EQ(down[0].value, QStringLiteral("Unavailable"));
    EXPECT_EQ(down[0].detail, QStringLiteral("Maintenance until 18:00 UTC"));
    EXPECT_EQ(down[0].color, bad);
    EXPECT_EQ(down[1].value, QStringLiteral("0"));
    EXPECT_EQ(down[2].value, QStringLiteral("No expiry"));
    EXPECT_EQ(down[3].value, QStringLiteral("None"));
    // With no api member the state is unknown, so a dash is shown and not "Unavailable".
    EXPECT_EQ(kpis(Json::object())[0].value, QStringLiteral("\u2014"));
    // A revoked key is not active: neither counted nor its expiry shown.
    auto revoked = kpis({{"keys",
                          {{{"status", "active"}, {"expires", "2027-03-01T00:00:00Z"}},
                           {{"status", "revoked"}, {"expires", "2026-01-01T00:00:00Z"}},
                           {{"status", "active"}}}}});
    // Two of the three keys are active. The revoked key's 2026 date is the earliest, yet
    // 2027-03-01 is the one shown.
    EXPECT_EQ(revoked[1].value, QStringLiteral("2"));
    EXPECT_EQ(revoked[2].value, QStringLiteral("2027-03-01"));
}

TEST(ConsoleData, TheSamplesPanelDownloads) {
    Firm f;
    DataPage d(f);
    // The samples arrive separately from the page's first build, so the button has to be waited
    // for.
    ASSERT_TRUE(waitFor([&] { return buttonOf(d.page, QStringLiteral("Download")) != nullptr; }));
    buttonOf(d.page, QStringLiteral("Download"))->activate();
    ASSERT_TRUE(waitFor([&] { return !f.rec.saved.empty(); }));
    EXPECT_EQ(f.rec.saved[0], QStringLiteral("canonical_book_10k.csv"));
    EXPECT_TRUE(showsText(d.page, QStringLiteral("Generated by the engine from a fixed seed.")));
}

TEST(ConsoleData, TheHealthStripSharesTheStatusBarsCachedAnswer) {
    Firm f;
    // The status bar caches "health" as an optional JSON answer.
    std::function<QCoro::Task<std::optional<Json>>()> statusBar = [&f]() -> QCoro::Task<std::optional<Json>> {
        bq_api::Health h = co_await f.ctl->api().health();
        co_return std::optional<Json>(h.json);
    };
    // Runs to completion before the page exists, so the strip finds the answer already cached.
    bq::testing::run(f.ctl->load<std::optional<Json>>(QStringLiteral("health"), statusBar));
    DataPage d(f);
    ASSERT_TRUE(waitFor([&] { return d.page->findChild<QWidget*>(QStringLiteral("healthStrip")) != nullptr; }));
    EXPECT_TRUE(noteTexts(d.page).empty());
    // A failed read cached by the status bar (none) shows a bad note.
    f.ctl->invalidate(QStringLiteral("health"));
    std::function<QCoro::Task<std::optional<Json>>()> failed = []() -> QCoro::Task<std::optional<Json>> { co_return std::nullopt; };
    bq::testing::run(f.ctl->load<std::optional<Json>>(QStringLiteral("health"), failed));
    // The page stays open throughout: the strip must follow the cache and change to the note by
    // itself.
    ASSERT_TRUE(waitFor([&] { return showsNote(d.page, QStringLiteral("The service's health could not be read.")); }));
}
