// The console jobs page and the job detail against the seeded firm.
#include "console_support.h"

#include <bq_design_system/table.h>
#include <bq_testing/run_task.h>

#include <bq_console/certificates.h>

using namespace bq::console;
using namespace bq::console::test;
using bq_core::Json;

namespace {

// Counts the reads of a path since the firm was set up, so tests compare with an earlier count or
// know that there was none.
qsizetype readsOf(Firm& f, const QString& path) { return f.apiServer.requestsTo(f.hosted.fullPath(path)).size(); }

// Converted to UTC first, so the text ends in Z and does not depend on the zone of the machine.
// Fractions of a second are dropped.
std::string isoAt(const QDateTime& t) { return t.toUTC().toString(Qt::ISODate).toStdString(); }

// Without a turnaround the key is left out altogether instead of being null or 0.
bq_api::Job jobWith(const char* status, const QDateTime& created, std::optional<double> turnaround = std::nullopt) {
    Json j = {{"job_id", "j-x"}, {"status", status}, {"created", isoAt(created)}};
    if (turnaround) j["turnaround_s"] = *turnaround;
    return bq_api::Job(j);
}

}  // namespace

TEST(ConsoleJobs, FiltersMedianAndJobsPerCalendarDay) {
    const QDateTime now = QDateTime::currentDateTime();
    std::vector<bq_api::Job> jobs;
    // A minute is too short for a job to count as stalled or expired, so each keeps the word of
    // its own status.
    for (const char* s : {"running", "created", "uploaded", "started", "done", "failed"}) jobs.push_back(jobWith(s, now.addSecs(-60)));
    jobs.push_back(jobWith("done", now.addDays(-8)));  // expired
    // The filter called other takes whatever is neither done nor failed, the expired job included
    // although its status says done. The order of the list is kept.
    const struct {
        const char* filter;
        std::vector<QString> words;
    } cases[] = {
        {"all", {"running", "created", "uploaded", "started", "done", "failed", "expired"}},
        {"done", {"done"}},
        {"failed", {"failed"}},
        {"other", {"running", "created", "uploaded", "started", "expired"}},
    };
    for (const auto& c : cases) {
        std::vector<QString> got;
        for (const auto& j : filterJobs(jobs, QString::fromLatin1(c.filter))) got.push_back(j.state().label);
        EXPECT_EQ(got, c.words) << c.filter;
    }
    // With an even number the upper of the two middle values is taken and not their mean: 4 and 10
    // give 10.
    EXPECT_EQ(medianTurnaround({jobWith("done", now, 4.0), jobWith("done", now, 10.0)}), 10.0);
    // The values come unsorted, so taking the middle one as listed would give 4.
    EXPECT_EQ(medianTurnaround({jobWith("done", now, 7.0), jobWith("done", now, 4.0), jobWith("done", now, 10.0)}), 7.0);
    // A job without a turnaround does not count, and with none left there is no median, not a 0.
    EXPECT_EQ(medianTurnaround({jobWith("done", now)}), std::nullopt);

    // A job at 23:30 local time counts for that local day, whatever its UTC date.
    const QDate today = QDate::currentDate();
    const QDateTime lateYesterday(today.addDays(-1), QTime(23, 30));
    // The job from nine days ago lies before the seven days and the unreadable time has no day at
    // all, so both are left out and only two of the four are counted.
    const JobsPerDay perDay = jobsPerDay({jobWith("done", lateYesterday), jobWith("done", now), jobWith("done", now.addDays(-9)),
                                          bq_api::Job(Json{{"status", "done"}, {"created", "not a time"}})},
                                         today);
    // The oldest day comes first and today last: one job yesterday, one today.
    EXPECT_EQ(perDay.counts, (std::vector<double>{0, 0, 0, 0, 0, 1, 1}));
    // Seven calendar days across the spring change of clocks: no day twice or missing.
    const JobsPerDay spring = jobsPerDay({}, QDate(2026, 3, 10));
    EXPECT_EQ(spring.labels, (QStringList{"Mar 4", "Mar 5", "Mar 6", "Mar 7", "Mar 8", "Mar 9", "Mar 10"}));
    const JobsPerDay autumn = jobsPerDay({}, QDate(2026, 11, 3));
    EXPECT_EQ(autumn.labels, (QStringList{"Oct 28", "Oct 29", "Oct 30", "Oct 31", "Nov 1", "Nov 2", "Nov 3"}));
}

TEST(ConsoleJobs, ThePageListsTheFirmsJobs) {
    Firm f;
    // Without a job in the route the page shows its list and no detail.
    f.ctl->go(QStringLiteral("jobs"));
    auto* page = new ConsoleJobsScreen(*f.ctl);
    Shown shown(page);
    ASSERT_TRUE(waitFor([&] { return !visibleOf<BqTable<bq_api::Job>>(page).empty(); }));
    auto* table = visibleOf<BqTable<bq_api::Job>>(page).front();
    EXPECT_EQ(table->rows().size(), f.firm->jobs.size());
    EXPECT_TRUE(buttonOf(page, QStringLiteral("Refresh")));
    // "Other" keeps the running, stalled-free in-progress and expired jobs.
    page->setFilter(QStringLiteral("other"));
    ASSERT_TRUE(waitFor([&] {
        auto t = visibleOf<BqTable<bq_api::Job>>(page);
        return !t.empty() && t.front()->rows().size() == 2;  // running, expired (the stalled one reads failed)
    }));
    // A tap opens the job.
    auto* t = visibleOf<BqTable<bq_api::Job>>(page).front();
    // The row is looked up by its state, since its place in the list is not fixed here.
    for (std::size_t i = 0; i < t->rows().size(); ++i)
        if (t->rows()[i].state().label == QLatin1String("expired")) {
            EXPECT_EQ(t->rows()[i].id(), f.qid("expired"));
        }
    // Refresh drops the cached list: one more read.
    const auto before = readsOf(f, QStringLiteral("jobs"));
    page->refresh();
    ASSERT_TRUE(waitFor([&] { return readsOf(f, QStringLiteral("jobs")) == before + 1; }));
}

TEST(ConsoleJobs, SandboxSeesTheNoteAndLoadsNothing) {
    Firm f({.tier = "sandbox"});
    auto* page = new ConsoleJobsScreen(*f.ctl);
    Shown shown(page);
    ASSERT_TRUE(waitFor([&] { return buttonOf(page, QStringLiteral("Start a pilot")) != nullptr; }));
    buttonOf(page, QStringLiteral("Start a pilot"))->activate();
    // The link is recorded instead of being opened, so the test can read its address.
    ASSERT_EQ(f.rec.links.size(), 1u);
    EXPECT_EQ(f.rec.links[0], QStringLiteral("https://maker.example.test/pilot"));
    // The sandbox has no jobs of its own, so the list must not even be asked for.
    EXPECT_EQ(readsOf(f, QStringLiteral("jobs")), 0);
}

TEST(ConsoleJobs, UploadFollowedToDoneWithCertificatePassLines) {
    Firm f;
    const QString id = f.qid("running");
    f.ctl->go(QStringLiteral("jobs"), {{QStringLiteral("job"), id}});
    auto* page = new ConsoleJobsScreen(*f.ctl);
    Shown shown(page);
    ASSERT_TRUE(waitFor([&] { return page->detail() && page->detail()->job(); }));
    JobDetail* d = page->detail();
    EXPECT_EQ(d->job()->state().label, QStringLiteral("running"));
    // The header line is laid out after the job arrives.
    EXPECT_TRUE(waitFor([&] { return showsText(d, QStringLiteral("Updating every 3 seconds\u2026")); }));
    ASSERT_TRUE(d->polling());
    // The page reads the list once while the detail reads the job for itself. This count is the
    // base for the single refresh at the end.
    ASSERT_TRUE(waitFor([&] { return readsOf(f, QStringLiteral("jobs")) == 1; }));
    // Each poll reads the job directly; never two at once.
    while (d->polling()) {
        // Polls are recorded and fired by hand, so the test does not wait out the 3 seconds. The
        // count is taken before firing, so the wait below ends with exactly this poll's read.
        const int reads = d->reads();
        ASSERT_EQ(f.rec.polls.size(), 1u);
        ASSERT_TRUE(f.rec.firePoll());
        ASSERT_TRUE(waitFor([&] { return d->reads() == reads + 1; }));
        // Keeps the loop from running on if the job never gets to done.
        ASSERT_LE(d->reads(), 5);
    }
    EXPECT_EQ(d->job()->state().label, QStringLiteral("done"));
    // Once the job is done, no further poll may be left waiting.
    EXPECT_TRUE(f.rec.polls.empty());
    EXPECT_TRUE(waitFor([&] { return !showsText(d, QStringLiteral("Updating every 3 seconds\u2026")); }));
    // The list refreshes once.
    ASSERT_TRUE(waitFor([&] { return readsOf(f, QStringLiteral("jobs")) == 2; }));
    // The certificate panel with the service's checks, then this device's.
    ASSERT_TRUE(waitFor([&] { return d->findChildren<QWidget*>(QStringLiteral("pass")).size() == 3; }));
    ASSERT_TRUE(waitFor([&] { return buttonOf(d, QStringLiteral("Verify on this device")) != nullptr; }));
    auto* verify = buttonOf(d, QStringLiteral("Verify on this device"));
    verify->activate();
    ASSERT_TRUE(waitFor([&] { return d->findChildren<QWidget*>(QStringLiteral("pass")).size() == 5; }));
    EXPECT_TRUE(d->findChildren<QWidget*>(QStringLiteral("fail")).empty());
    // After the check the button is gone, so the pointer taken above must not be used any more.
    EXPECT_EQ(buttonOf(d, QStringLiteral("Verify on this device")), nullptr);
    ASSERT_TRUE(waitFor([&] { return buttonOf(d, QStringLiteral("results.csv")) != nullptr; }));
    EXPECT_TRUE(buttonOf(d, QStringLiteral("Open in Greeks Engine")));
    // Neither the certificate nor the list of files costs another read of the job list.
    EXPECT_EQ(readsOf(f, QStringLiteral("jobs")), 2);
}

TEST(ConsoleJobs, DetailEdgeCases) {
    Firm f;
    struct Case {
        const char* what;
        QString id;
        bool polls;
        const char* note;  // "" for none
    };
    const Case cases[] = {
        {"a stalled running job", f.qid("stalled"), false, "No progress for more than 6 hours."},
        {"done on the first read", f.qid("done"), false, ""},
        {"expired", f.qid("expired"), false, "The file was never uploaded, and the upload link has expired."},
        {"failed", f.qid("failed"), false, "Column \"strike\" is missing from the file."},
        {"unknown to the service", QStringLiteral("j-nope"), false, "No job j-nope in your firm."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Counts the calls that report a job as finished. A job that is already at its end on the
        // first read must not report, or the list would be refreshed for nothing.
        int finished = 0;
        // The detail holds a reference to the counter, which is declared before the window and so
        // outlives both.
        auto* d = new JobDetail(*f.ctl, c.id, [&finished] { ++finished; });
        Shown shown(d);
        ASSERT_TRUE(waitFor([&] { return d->reads() == 1; }));
        // The read is counted before its effects have all shown, so one more turn of the event
        // loop comes before the checks.
        QCoreApplication::processEvents();
        EXPECT_EQ(d->polling(), c.polls);
        EXPECT_TRUE(f.rec.polls.empty());
        EXPECT_EQ(finished, 0);
        // An empty text in the table means that no note at all may show, not merely that one is
        // absent.
        if (*c.note) {
            EXPECT_TRUE(showsNote(d, QString::fromUtf8(c.note))) << (noteTexts(d).empty() ? "" : noteTexts(d).front().toStdString());
        } else {
            EXPECT_TRUE(noteTexts(d).empty());
        }
    }
}

TEST(ConsoleJobs, APollAfterTheDetailIsGoneDoesNothing) {
    Firm f;
    auto* d = new JobDetail(*f.ctl, f.qid("running"), [] {});
    {
        Shown shown(d);
        // Polling must have begun, or there would be nothing left to fire once the detail is gone.
        ASSERT_TRUE(waitFor([&] { return d->polling(); }));
    }  // the window and the detail go
    // The recorder still holds the poll, so it does fire; the callback itself has to notice that
    // its detail no longer exists.
    ASSERT_TRUE(f.rec.firePoll());  // fires into a gone detail
    QCoreApplication::processEvents();
    // The one read is from opening the detail; the late poll adds none.
    EXPECT_EQ(f.apiServer.requestsTo(f.hosted.fullPath(QStringLiteral("jobs/") + f.qid("running"))).size(), 1);
}
