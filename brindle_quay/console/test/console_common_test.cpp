// The console's shared elements and actions against the seeded firm.
#include "console_support.h"

#include <bq_testing/run_task.h>

using namespace bq::console;
using namespace bq::console::test;
using bq::testing::run;
using bq_core::Json;

// Pairs each raw name with the name offered for saving. Both slash kinds separate components and
// only the last is kept, so C:\Users\ann\out.parquet gives out.parquet. Leading dots are then
// dropped, and if nothing remains, as with "..", "dir/" or the empty name, the fallback is
// "download".
TEST(ConsoleCommon, SuggestedFileNamesKeepTheLastComponentAndSafeCharacters) {
    // Each disallowed character becomes one underscore of its own, with no merging: in "a b?*.csv"
    // the space gives the first underscore, and ? and * give the two after b. The count is per
    // character, not per byte, since é takes two bytes in UTF-8 but leaves a single underscore.
    const std::pair<const char*, const char*> cases[] = {
        {"results.csv", "results.csv"},
        {"../../etc/passwd", "passwd"},
        {"C:\\Users\\ann\\out.parquet", "out.parquet"},
        {"j-1/results.csv", "results.csv"},
        {"a b?*.csv", "a_b__.csv"},
        {"brindle-quay-access-c 1;rm.json", "brindle-quay-access-c_1_rm.json"},
        {"caf\u00e9.csv", "caf_.csv"},
        {"..", "download"},
        {".bashrc", "bashrc"},
        {"j-1/..profile.csv", "profile.csv"},
        {"...", "download"},
        {"dir/", "download"},
        {"", "download"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(safeFileName(QString::fromUtf8(in)), QString::fromUtf8(out)) << in;
    EXPECT_EQ(withoutExceptionPrefix(QStringLiteral("Exception: Download failed (404).")), QStringLiteral("Download failed (404)."));
    // The prefix is removed only at the very start; the same words further in are part of the
    // message.
    EXPECT_EQ(withoutExceptionPrefix(QStringLiteral("An Exception: here")), QStringLiteral("An Exception: here"));
}

TEST(ConsoleCommon, ChipsIdsRowsAndLabels) {
    // Read once, so that all the ages below are measured from the same instant.
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    // Turns an age in seconds into an ISO UTC creation time. Fixed dates would grow older with
    // each run and tip the fresh jobs into the expired or stalled cases.
    auto at = [now](qint64 ago) { return QDateTime::fromSecsSinceEpoch(now - ago, Qt::UTC).toString(Qt::ISODate).toStdString(); };
    struct Case {
        Json job;
        const char* word;
        BqTone tone;
        const char* reason;
    };
    // The chip's word depends on age as well as on status. A done job 8 days old (691,200 s) reads
    // "expired", and one still running after 7 hours (25,200 s) reads "failed" with the reason
    // "stalled". An unknown status is shown as it came, in the neutral tone.
    const Case cases[] = {
        {{{"status", "done"}, {"created", at(3600)}}, "done", BqTone::ok, ""},
        {{{"status", "done"}, {"created", at(8 * 86400)}}, "expired", BqTone::neutral, "results deleted"},
        {{{"status", "running"}, {"created", at(60)}}, "running", BqTone::accent, ""},
        {{{"status", "running"}, {"created", at(7 * 3600)}}, "failed", BqTone::bad, "stalled"},
        {{{"status", "uploaded"}, {"created", at(60)}}, "uploaded", BqTone::warn, ""},
        {{{"status", "queued-elsewhere"}, {"created", at(60)}}, "queued-elsewhere", BqTone::neutral, ""},
    };
    for (const Case& c : cases) {
        StatusChip chip{bq_api::Job(c.job)};
        EXPECT_EQ(chip.word(), QString::fromUtf8(c.word));
        EXPECT_EQ(chip.tone(), c.tone) << c.word;
        EXPECT_EQ(chip.reason(), QString::fromUtf8(c.reason));
        // The tooltip exists exactly when there is a reason to explain.
        EXPECT_EQ(chip.toolTip().isEmpty(), std::string(c.reason).empty()) << c.word;
    }
    IdCell whole(QStringLiteral("j-20261215-abc"));
    EXPECT_EQ(whole.shownText(), QStringLiteral("j-20261215-abc"));
    // Sixteen characters cut to 12 gain an ellipsis. The full id must stay reachable, so it moves
    // to the text's tooltip.
    IdCell cut(QStringLiteral("0123456789abcdef"), shortened(QStringLiteral("0123456789abcdef"), 12), true);
    EXPECT_EQ(cut.shownText(), QStringLiteral("0123456789ab\u2026"));
    EXPECT_EQ(cut.findChild<BqCopyButton*>()->toolTip(), QStringLiteral("Copy"));
    EXPECT_EQ(cut.findChild<CText*>()->toolTip(), QStringLiteral("0123456789abcdef"));
    StatusRow oneLine(BqTone::ok, QStringLiteral("File uploads"), QString(), QStringLiteral("Enabled"), {});
    EXPECT_EQ(oneLine.lines(), 1);
    // Two texts are the title and the value. An empty detail must add no blank label; the row with
    // a version below has the third.
    EXPECT_EQ(oneLine.findChildren<CText*>().size(), 2u);
    StatusRow twoLines(BqTone::ok, QStringLiteral("Hosted engine"), QStringLiteral("Version 2.4.1"), QStringLiteral("42 ms"), {});
    EXPECT_EQ(twoLines.findChildren<CText*>().size(), 3u);
    EXPECT_EQ(attestationLabel(QStringLiteral("delayed")), QStringLiteral("Delayed (15 minutes or more)"));
    // A key without a label of its own falls back to the key itself.
    EXPECT_EQ(attestationLabel(QStringLiteral("weekly")), QStringLiteral("weekly"));
    EXPECT_EQ(moduleText(bq_api::Job(Json{{"source", "sample"}})), QStringLiteral("Greeks Engine \u00b7 sample"));
}

TEST(ConsoleCommon, LoadedShowsLoadingFailureOrView) {
    Recorded rec;
    // The task finishes at once, but with an empty optional, which the box treats as "no answer
    // yet" and not as a value for the view.
    auto never = []() -> QCoro::Task<std::optional<int>> { co_return std::nullopt; };
    std::function<QWidget*(const std::optional<int>&)> view = [](const std::optional<int>&) { return new QWidget; };
    std::unique_ptr<LoadedBox> empty(loaded<std::optional<int>>(never(), view, QStringLiteral("Loading")));
    // Gives the finished task its chance to reach the box; without this, pending() could be true
    // merely because nothing had run.
    QCoreApplication::processEvents();
    EXPECT_TRUE(empty->pending());
    EXPECT_NE(qobject_cast<BqLoading*>(empty->content()), nullptr);
    // The co_return after the throw is never reached, but it makes the lambda a coroutine. The
    // exception therefore travels inside the task to whoever awaits it, and is not thrown at the
    // call to failing().
    auto failing = []() -> QCoro::Task<int> {
        throw bq_api::ApiException(500, "Exception: the service failed.");
        co_return 0;
    };
    std::function<QWidget*(const int&)> intView = [](const int&) { return new QWidget; };
    std::unique_ptr<LoadedBox> bad(loaded<int>(failing(), intView, QStringLiteral("Loading")));
    ASSERT_TRUE(waitFor([&] { return !bad->pending(); }));
    ASSERT_NE(qobject_cast<BqNote*>(bad->content()), nullptr);
    EXPECT_EQ(bad->content()->findChild<QLabel*>()->text(), QStringLiteral("Exception: the service failed."));  // unchanged
}

TEST(ConsoleCommon, DownloadsSaveTheRightFileUnderASafeName) {
    Firm f;
    QWidget context;
    // A QPointer turns null when its widget is destroyed, which is how the actions can tell that
    // the page has gone.
    QPointer<QWidget> ctx(&context);
    // A done job: its results file under "<id>-results.csv".
    run(downloadResults(*f.ctl, ctx, f.qid("done")));
    // Fatal on purpose: the lines below index into the saved files.
    ASSERT_EQ(f.rec.saved.size(), 1u);
    EXPECT_EQ(f.rec.saved[0], f.qid("done") + QStringLiteral("-results.csv"));
    EXPECT_TRUE(f.rec.savedBytes[0].startsWith("id,underlying,"));
    EXPECT_EQ(f.rec.lastToast()->text, QStringLiteral("Saved /home/ann/") + f.rec.saved[0] + QStringLiteral("."));
    // Only a certificate: the bad toast; both formats: the first listed.
    auto script = [&](const char* id, Json downloads) {
        // Scripts the answer for one job id, so that the cases differ only in their downloads.
        f.hosted.answer("GET", QStringLiteral("jobs/") + QString::fromUtf8(id), 200,
                        {{"job_id", id}, {"status", "done"}, {"downloads", downloads}});
    };
    const std::string u = f.firm->url(QStringLiteral("/signed/get/x/results.parquet"));
    script("j-cert", {{"certificate.json", u}});
    // Parquet is listed before csv, against alphabetical order, so the expected .parquet name also
    // depends on Json keeping its members in the order given.
    script("j-both", {{"results.parquet", u}, {"results.csv", u}});
    script("j-evil", {{"results.csv", u}});
    run(downloadResults(*f.ctl, ctx, QStringLiteral("j-cert")));
    EXPECT_EQ(f.rec.lastToast()->text, QStringLiteral("This job has no results file (results are kept 7 days)."));
    EXPECT_EQ(f.rec.lastToast()->tone, BqTone::bad);
    run(downloadResults(*f.ctl, ctx, QStringLiteral("j-both")));
    EXPECT_EQ(f.rec.saved.back(), QStringLiteral("j-both-results.parquet"));
    // Cancelling the dialog shows nothing.
    const std::size_t toasts = f.rec.toasts.size();
    f.rec.cancelSave = true;
    run(downloadResults(*f.ctl, ctx, QStringLiteral("j-both")));
    EXPECT_EQ(f.rec.toasts.size(), toasts);
    // Must be reset, or the saves below would be cancelled too.
    f.rec.cancelSave = false;
    // A name from the answer with path parts reaches the dialog as its last part, without its leading dot.
    run(saveDownloadFromButton(*f.ctl, ctx, QString::fromStdString(u), QStringLiteral("../../.bashrc")));
    EXPECT_EQ(f.rec.saved.back(), QStringLiteral("bashrc"));
    // A failed fetch from a button: a bad toast, not a lost failure.
    run(saveDownloadFromButton(*f.ctl, ctx, QString::fromStdString(f.firm->url(QStringLiteral("/nowhere"))), QStringLiteral("x.csv")));
    EXPECT_EQ(f.rec.lastToast()->text, QStringLiteral("Download failed (404)."));
    EXPECT_EQ(f.rec.lastToast()->tone, BqTone::bad);
    // After the page is gone nothing is shown.
    auto* gone = new QWidget;
    QPointer<QWidget> goneCtx(gone);
    delete gone;
    const std::size_t before = f.rec.toasts.size();
    // This job raised the bad toast while the page lived, so silence now can only come from the
    // missing page.
    run(downloadResults(*f.ctl, goneCtx, QStringLiteral("j-cert")));
    EXPECT_EQ(f.rec.toasts.size(), before);
}

// Covers success, a refused start and a page closed early. The route is first set to "data", so
// that arriving at "jobs" has to be the work of runSample.
TEST(ConsoleCommon, RunSampleStartsAJobAndOpensIt) {
    Firm f;
    QWidget context;
    f.ctl->go(QStringLiteral("data"));
    run(runSample(*f.ctl, QPointer<QWidget>(&context)));
    EXPECT_EQ(f.ctl->route(), QStringLiteral("jobs"));
    const QString id = f.ctl->query().value(QStringLiteral("job"));
    // The new job is at the front of the firm's list, and the route must carry that same id.
    EXPECT_EQ(id.toStdString(), f.firm->jobs.front()["job_id"].get<std::string>());
    EXPECT_EQ(f.rec.lastToast()->text, QStringLiteral("Sample job started on 10,000 synthetic options. It takes about a minute."));
    // A failure is a bad toast with the full text.
    f.hosted.answer("POST", QStringLiteral("samples/run"), 429, {{"error", "Exception: too many sample runs today."}});
    run(runSample(*f.ctl, QPointer<QWidget>(&context)));
    EXPECT_EQ(f.rec.lastToast()->text, QStringLiteral("Exception: too many sample runs today."));
    // The page gone: the cache is cleared and the route changes all the same.
    f.hosted.answer("POST", QStringLiteral("samples/run"), 200, {{"job_id", "j-late"}});
    auto* gone = new QWidget;
    QPointer<QWidget> goneCtx(gone);
    delete gone;
    const std::size_t before = f.rec.toasts.size();
    run(runSample(*f.ctl, goneCtx));
    EXPECT_EQ(f.ctl->query().value(QStringLiteral("job")), QStringLiteral("j-late"));
    EXPECT_EQ(f.rec.toasts.size(), before);
}

TEST(ConsoleCommon, RunSampleInTheSandboxOnlyOpensGreeks) {
    Firm f({.tier = "sandbox"});
    QWidget context;
    // The sandbox must send no start request, so the count is compared before and after.
    const auto posts = f.apiServer.requestsTo(f.hosted.fullPath(QStringLiteral("samples/run"))).size();
    run(runSample(*f.ctl, QPointer<QWidget>(&context)));
    EXPECT_EQ(f.ctl->route(), QStringLiteral("greeks"));
    EXPECT_EQ(f.apiServer.requestsTo(f.hosted.fullPath(QStringLiteral("samples/run"))).size(), posts);
}
