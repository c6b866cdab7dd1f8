// The console home: its figures, its sections and the page over the seeded firm.
#include "console_support.h"

#include <bq_design_system/table.h>

#include <QMouseEvent>

#include <bq_console/overview.h>

using namespace bq::console;
using namespace bq::console::test;
using bq_core::Json;

namespace {
// One minute in microseconds. The type is 64 bits wide because the spans below need it: 169 hours
// are 608,400,000,000 microseconds, far beyond a 32-bit int.
constexpr std::int64_t kMin = 60LL * 1000000LL;
// The clock is read in milliseconds and scaled up, so the last three digits are zero.
std::int64_t now() { return QDateTime::currentMSecsSinceEpoch() * 1000; }
// The text holds whole seconds, so the fraction is dropped and a time read back can be up to a
// second earlier than the one passed in. Tests near a limit must leave room for that.
std::string isoAt(std::int64_t micros) {
    return QDateTime::fromMSecsSinceEpoch(micros / 1000, Qt::UTC).toString(Qt::ISODate).toStdString();
}
// The day is taken in UTC, like the days of the activity chart. A local date would be off by one
// for some hours around midnight.
std::string utcDay(std::int64_t micros) { return QDateTime::fromMSecsSinceEpoch(micros / 1000, Qt::UTC).date().toString(Qt::ISODate).toStdString(); }
// Finds a figure by its label, so the tests do not depend on the order of the figures. A missing
// label throws with the label as its message, which fails the test instead of comparing an empty
// figure.
BqKpi kpi(const std::vector<BqKpi>& k, const char* label) {
    for (const auto& x : k)
        if (x.label == QString::fromUtf8(label)) return x;
    throw std::runtime_error(label);
}
}  // namespace

TEST(ConsoleOverview, TheWeekKeepsWholeHours) {
    // The time is read once and used both to make the jobs and to judge them, so a slow run cannot
    // move a job over the limit.
    const std::int64_t t = now();
    // Age counts in whole hours, and 168 is still within the week. Job a is 168 h 59 min old,
    // which makes 168 and is kept, even with the second that isoAt() may add. Job b is 169 hours
    // old and is dropped. Job c has no creation time and is kept.
    std::vector<bq_api::Job> jobs = {bq_api::Job(Json{{"job_id", "a"}, {"created", isoAt(t - (168 * 60 + 59) * kMin)}}),
                                     bq_api::Job(Json{{"job_id", "b"}, {"created", isoAt(t - 169 * 60 * kMin)}}),
                                     bq_api::Job(Json{{"job_id", "c"}})};
    std::vector<QString> kept;
    for (const auto& j : withinWeek(jobs, t)) kept.push_back(j.id());
    EXPECT_EQ(kept, (std::vector<QString>{"a", "c"}));
}

TEST(ConsoleOverview, QuotaTurnaroundAndActivity) {
    const std::int64_t t = now();
    // Makes an answer with one day, today, and the given limits. The quote cap sits in a second
    // "limits" object inside the first, while the cost cap sits directly in the outer one, as the
    // cases below spell out.
    auto usage = [&](Json limits, int quotesToday) {
        return bq_api::Usage(Json{{"limits", limits}, {"days", {{{"day", utcDay(t)}, {"quotes", quotesToday}, {"requests", 3}}}}});
    };
    // The meter is the share as a fraction, the value the same share as a percentage. 30 of 10,000
    // quotes is 0.003 and reads "0.300%", with three decimals so that a small share does not round
    // away; 300 is 0.03 and reads "3.0%". Without a usable cap there is no meter at all, rather
    // than one at zero.
    const struct {
        const char* what;
        std::optional<bq_api::Usage> usage;
        const char* value;
        const char* detail;
        std::optional<double> meter;
    } cases[] = {
        {"a cost cap", usage({{"cost_cap_usd", 100}, {"month_cost_usd", 12.5}}, 0), "12.5%", "$12.50 of $100 this month", 0.125},
        {"a small share of the quote cap", usage({{"limits", {{"daily_quote_cap", 10000}}}}, 30), "0.300%", "30 of 10k quotes today", 0.003},
        {"a larger share", usage({{"limits", {{"daily_quote_cap", 10000}}}}, 300), "3.0%", "300 of 10k quotes today", 0.03},
        {"no cap at all", usage(Json::object(), 30), "\u2014", "No cap on this plan", std::nullopt},
        {"no usage answer", std::nullopt, "\u2014", "No cap on this plan", std::nullopt},
        {"caps of 0 count as none", usage({{"cost_cap_usd", 0}, {"limits", {{"daily_quote_cap", 0}}}}, 30), "\u2014", "No cap on this plan", std::nullopt},
        {"a cost cap of 0 leaves the quote cap", usage({{"cost_cap_usd", 0}, {"limits", {{"daily_quote_cap", 10000}}}}, 300), "3.0%", "300 of 10k quotes today", 0.03},
    };
    for (const auto& c : cases) {
        // Adds the case's name to any failure below, since all cases share the same lines.
        SCOPED_TRACE(c.what);
        OverviewData d;
        d.usage = c.usage;
        const BqKpi q = kpi(overviewKpis(d, t), "Usage vs quota");
        EXPECT_EQ(q.value, QString::fromUtf8(c.value));
        EXPECT_EQ(q.detail, QString::fromUtf8(c.detail));
        // This must be an ASSERT: the comparison below dereferences the figure's meter whenever
        // the case expects one.
        ASSERT_EQ(q.meter.has_value(), c.meter.has_value());
        if (c.meter) {
            EXPECT_NEAR(*q.meter, *c.meter, 1e-9);
        }
    }
    OverviewData d;
    // The four jobs with a time are the ones the turnaround counts. The fifth, added next, is done
    // but has no time, so the detail says 4 while the certificate figure says 5. None has a
    // creation time, so all pass the week's filter.
    for (double s : {4.0, 6.0, 8.0, 10.0}) d.jobs.push_back(bq_api::Job(Json{{"status", "done"}, {"turnaround_s", s}}));
    d.jobs.push_back(bq_api::Job(Json{{"status", "done"}}));
    EXPECT_EQ(kpi(overviewKpis(d, t), "Turnaround p50/p95").detail, QStringLiteral("4 finished jobs"));
    EXPECT_EQ(kpi(overviewKpis(d, t), "Certificates \u00b7 7d").value, QStringLiteral("5"));
    OverviewData one;
    // With a single job both percentiles are its own time. 12.25 lies exactly between two tenths
    // and is shown as 12.3, so a tie rounds up. The detail also switches to the singular.
    one.jobs.push_back(bq_api::Job(Json{{"status", "done"}, {"turnaround_s", 12.25}}));
    EXPECT_EQ(kpi(overviewKpis(one, t), "Turnaround p50/p95").value, QStringLiteral("12.3s / 12.3s"));
    EXPECT_EQ(kpi(overviewKpis(one, t), "Turnaround p50/p95").detail, QStringLiteral("1 finished job"));
    EXPECT_EQ(kpi(overviewKpis(OverviewData{}, t), "Last data upload").detail, QStringLiteral("Nothing uploaded yet"));
    // Activity: 31 UTC days; days beyond them do not count.
    const bq_api::Usage old(Json{{"days", {{{"day", utcDay(t - 40LL * 24 * 60 * kMin)}, {"quotes", 500}}}}});
    // The only day is 40 days back, so its 500 quotes are ignored and the chart counts as empty.
    EXPECT_TRUE(activityOf(old, t).empty);
    const Activity a = activityOf(usage(Json::object(), 7), t);
    EXPECT_FALSE(a.empty);
    ASSERT_EQ(a.values.size(), 31u);
    // The values run from the oldest day to the newest, so today's 7 quotes come last.
    EXPECT_EQ(a.values.back(), 7);
}

TEST(ConsoleOverview, ThePageOverTheSeededFirm) {
    Firm f;
    auto* page = new OverviewScreen(*f.ctl);
    Shown shown(page);
    // The answers arrive through the event loop, so the test waits for them.
    ASSERT_TRUE(waitFor([&] { return page->data().has_value(); }));
    // Three finished jobs in the week, so their details are read and no checklist shows.
    ASSERT_TRUE(waitFor([&] { return page->details().size() == 5; }));
    // The page is rebuilt as each detail lands; the last build lists all five
    // (three batch jobs and two module runs with certificates).
    auto certRows = [&] {
        // -1 stands for no such table, which keeps that apart from a table with no rows. The
        // search runs again on each call because a rebuild replaces the table and an old pointer
        // would dangle.
        int rows = -1;
        for (auto* t : visibleOf<BqTable<bq_api::Job>>(page))
            if (t->objectName() == QStringLiteral("recentCertificates")) rows = static_cast<int>(t->rows().size());
        return rows;
    };
    EXPECT_TRUE(waitFor([&] { return certRows() == 5; })) << certRows();
    EXPECT_TRUE(page->findChildren<QWidget*>(QStringLiteral("stepOpen")).empty());
    // The data connections and the keys.
    std::vector<QString> values;
    // Title and value are joined into one text, so a check covers both and does not depend on the
    // order of the rows.
    for (StatusRow* r : visibleOf<StatusRow>(page)) values.push_back(r->title() + QStringLiteral("=") + r->value());
    auto has = [&](const QString& v) { return std::find(values.begin(), values.end(), v) != values.end(); };
    EXPECT_TRUE(has(QStringLiteral("Hosted engine=42 ms")));
    EXPECT_TRUE(has(QStringLiteral("File uploads=Enabled")));
    EXPECT_TRUE(has(QStringLiteral("s3://quay-options-data/brindle-quay/in/=connected")));
    EXPECT_TRUE(has(QStringLiteral("Data attestation=Delayed")));
    EXPECT_TRUE(has(QStringLiteral("old-laptop=revoked")));
    for (StatusRow* r : visibleOf<StatusRow>(page)) {
        if (r->title() == QStringLiteral("research")) {
            EXPECT_EQ(r->tone(), BqTone::warn);  // 10 days left
        }
        if (r->title() == QStringLiteral("desk-prod")) {
            EXPECT_EQ(r->tone(), BqTone::ok);
        }
        if (r->title() == QStringLiteral("old-laptop")) {
            EXPECT_EQ(r->tone(), BqTone::neutral);
        }
    }
    // Coming back: the same figures without new requests.
    const auto reads = f.apiServer.requestCount();
    auto* again = new OverviewScreen(*f.ctl);
    Shown shown2(again);
    ASSERT_TRUE(waitFor([&] { return again->data().has_value() && again->details().size() == 5; }));
    // An unchanged count shows that the second screen got its figures and all five details without
    // asking the server.
    EXPECT_EQ(f.apiServer.requestCount(), reads);
    // The cached answer came inside the first build: the page shows it, not the loading line.
    ASSERT_TRUE(waitFor([&] {
        // The table may not exist yet, so the pointer is tested first. isVisibleTo() asks about
        // visibility within the page, whatever the state of the window.
        auto* t = again->findChild<QWidget*>(QStringLiteral("recentJobs"));
        return t && t->isVisibleTo(again);
    }));
    EXPECT_TRUE(visibleOf<BqLoading>(again).empty());
}

TEST(ConsoleOverview, ASandboxFirmWithoutJobs) {
    Firm f({.tier = "sandbox"});
    // These answers are set before the page is made, because it asks for them when it loads. An
    // empty job list is what brings up the checklist.
    f.hosted.answer("GET", QStringLiteral("jobs"), 200, {{"jobs", Json::array()}});
    f.hosted.answer("GET", QStringLiteral("health"), 200, {{"api", {{"ok", true}}}});
    // One failed answer must not hold back the rest: the page still gets its data below.
    f.hosted.answer("GET", QStringLiteral("usage"), 500, {{"error", "usage is down"}});
    auto* page = new OverviewScreen(*f.ctl);
    Shown shown(page);
    ASSERT_TRUE(waitFor([&] { return page->data().has_value(); }));
    // Lets the page build itself from the data that has just arrived before its rows are read.
    QCoreApplication::processEvents();
    std::vector<QString> values;
    for (StatusRow* r : visibleOf<StatusRow>(page)) values.push_back(r->title() + QStringLiteral("=") + r->detail() + QStringLiteral("=") + r->value());
    EXPECT_NE(std::find(values.begin(), values.end(), QStringLiteral("File uploads=CSV, Parquet and 14 vendor layouts=Pilot only")), values.end());
    EXPECT_NE(std::find(values.begin(), values.end(), QStringLiteral("Hosted engine=Sandbox: not probed=Online")), values.end());
    // The checklist has five steps here, and one of them is already done for a firm without jobs.
    EXPECT_EQ(page->findChildren<QWidget*>(QStringLiteral("stepOpen")).size(), 4u);
    EXPECT_EQ(page->findChildren<QWidget*>(QStringLiteral("stepDone")).size(), 1u);
    EXPECT_TRUE(showsText(page, QStringLiteral("The sandbox runs every module on the synthetic sample chain. Batch jobs on your own files come with a pilot.")));
}

TEST(ConsoleOverview, TheDownloadIconSavesResultsAndARowOpensTheJob) {
    Firm f;
    auto* page = new OverviewScreen(*f.ctl);
    Shown shown(page);
    BqTable<bq_api::Job>* table = nullptr;
    ASSERT_TRUE(waitFor([&] {
        for (auto* t : visibleOf<BqTable<bq_api::Job>>(page))
            if (t->objectName() == QStringLiteral("recentJobs")) table = t;
        // A table without a width has not been laid out, and the taps below are worked out from
        // its columns.
        return table != nullptr && table->width() > 0;
    }));
    int doneRow = -1;
    // The index is looked up among the shown rows, because it is passed to lineRect() to find
    // where to tap.
    for (int i = 0; i < static_cast<int>(table->shownRows().size()); ++i)
        if (table->shownRow(i).id() == f.qid("done")) doneRow = i;
    ASSERT_GE(doneRow, 0);
    // Presses and releases the left button at x in the middle of the row. The table is captured by
    // reference, so after it is looked up again below the same lambda taps the new one. The
    // release carries no held buttons, as a real one would.
    auto tap = [&](double x) {
        const QPointF at(x, table->lineRect(doneRow).center().y());
        QMouseEvent press(QEvent::MouseButtonPress, at, table->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QMouseEvent release(QEvent::MouseButtonRelease, at, table->mapToGlobal(at), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(table, &press);
        QCoreApplication::sendEvent(table, &release);
    };
    // Each span is a left edge and a width, so the edge plus half the width is the middle of the
    // last column, where the download icon is.
    const auto spans = table->columnSpans(table->layoutWidth());
    tap(spans.back().first + spans.back().second / 2);
    ASSERT_TRUE(waitFor([&] { return !f.rec.saved.empty(); }));
    EXPECT_EQ(f.rec.saved[0], f.qid("done") + QStringLiteral("-results.csv"));
    // The tap on the icon must not count as a tap on the row as well, so the route is still empty.
    EXPECT_EQ(f.ctl->route(), QString());
    // The page may have been built again meanwhile: the table of now.
    table = nullptr;
    for (auto* t : visibleOf<BqTable<bq_api::Job>>(page))
        if (t->objectName() == QStringLiteral("recentJobs")) table = t;
    ASSERT_NE(table, nullptr);
    // Ten pixels into the first column is an ordinary part of the row. doneRow was found in the
    // earlier table and holds as long as a rebuild keeps the order of the jobs.
    tap(spans.front().first + 10);
    EXPECT_EQ(f.ctl->route(), QStringLiteral("jobs"));
    EXPECT_EQ(f.ctl->query().value(QStringLiteral("job")), f.qid("done"));
}
