/*
 * Builds the console's landing page for a firm: key figures, recent jobs, certificates, an
 * activity chart, connections, API keys and the module list. The first build starts one combined
 * load and shows a placeholder; once the answer is in data_, a rebuild draws the page from it. The
 * first build that has data also asks for the details of the leading finished jobs, and each
 * detail stored in details_ schedules another rebuild that fills in row counts and digests. The
 * figures and chart values come from free functions that take the current time as an argument, in
 * microseconds since the epoch, so they need no widget.
 */
#include <bq_console/overview.h>

#include <algorithm>
#include <cmath>

#include <QDateTime>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

#include <bq_api/catalogue.h>
#include <bq_api/console_api.h>
#include <bq_api/format.h>
#include <bq_design_system/axis.h>
#include <bq_design_system/controls.h>
#include <bq_design_system/icons.h>
#include <bq_design_system/pages.h>
#include <bq_design_system/small_charts.h>
#include <bq_design_system/table.h>
#include <bq_design_system/ui_scale.h>
#include <bq_design_system/widgets.h>

#include <bq_app/module_list.h>
#include <bq_app/app_controller.h>
#include <bq_console/common.h>
#include <bq_console/jobs.h>
#include <bq_app/screen_registry.h>

namespace bq::console {

using bq_api::ApiKey;
using bq_api::Job;

namespace {

// One hour in microseconds, 3,600,000,000. That is beyond 32 bits, so the factors are 64-bit and
// products such as 7 * 24 * kHour are computed in 64 bits as well.
constexpr std::int64_t kHour = 3600LL * 1000000LL;

// The clock is read in milliseconds and scaled, so the last three digits are zero.
std::int64_t nowMicros() { return QDateTime::currentMSecsSinceEpoch() * 1000; }

// An absent text becomes a JSON null, because the formatting helpers take a Json rather than an
// optional.
Json jtext(const std::optional<QString>& s) { return s ? Json(s->toStdString()) : Json(); }

// Turns a task that may throw into one that yields an empty optional instead. loadNow wraps each
// request in it, so one failing endpoint blanks its own part of the page and leaves the others
// alone. The task is taken by value, which keeps it alive in this coroutine's frame while it is
// awaited.
template <class T>
QCoro::Task<std::optional<T>> soft(QCoro::Task<T> pending) {
    try {
        T v = co_await std::move(pending);
        co_return v;
    } catch (...) {
        co_return std::nullopt;
    }
}

// Gives the UTC calendar day as "yyyy-MM-dd". Callers rely on that shape: such texts sort in date
// order, and activityOf cuts the month and day out by position.
QString utcDay(std::int64_t micros) {
    return QDateTime::fromMSecsSinceEpoch(micros / 1000, Qt::UTC).date().toString(Qt::ISODate);
}

QString fixed(double v, int digits) { return QString::number(v, 'f', digits); }

// The calendar day on which a job was created, as the user sees it. A time marked as UTC is
// shifted to the local zone first; one without the mark keeps the date it was written with. For a
// viewer two hours ahead, 23:30 UTC on 4 May therefore counts as 5 May. Missing or unreadable
// input gives no date.
std::optional<QDate> localDate(const std::optional<QString>& created) {
    if (!created) return std::nullopt;
    const auto t = bq_api::bqDate(Json(created->toStdString()));
    if (!t) return std::nullopt;
    const QDateTime utc = QDateTime::fromMSecsSinceEpoch(t->micros / 1000, Qt::UTC);
    return t->utc ? utc.toLocalTime().date() : utc.date();
}

// Collects the four answers the page needs. A request that failed leaves its field empty, so the
// page treats a failed job list like a firm without jobs.
QCoro::Task<OverviewData> loadNow(bq::app::AppController* c) {
    // Started at once, awaited together.
    auto jobs = soft(c->api().jobs());
    auto usage = soft(c->api().usage());
    auto health = soft(c->api().health());
    auto keys = soft(c->api().keys());
    std::optional<bq_api::JobsPage> j = co_await std::move(jobs);
    std::optional<bq_api::Usage> u = co_await std::move(usage);
    std::optional<bq_api::Health> h = co_await std::move(health);
    std::optional<bq_api::KeysPage> k = co_await std::move(keys);
    OverviewData d;
    // Trimmed once here, so the figures, both tables and the getting started check all work on the
    // same week of jobs.
    if (j) d.jobs = withinWeek(j->jobs, nowMicros());
    d.usage = u;
    d.health = h;
    if (k) d.keys = k->keys;
    co_return d;
}

// Where the last press on a widget was (the column a table tap hit).
class PressPlace : public QObject {
public:
    // The watched widget is also the parent, so the filter is destroyed together with it and needs
    // no separate owner.
    explicit PressPlace(QWidget* w) : QObject(w) { w->installEventFilter(this); }
    double x = -1;

protected:
    // Returning false lets the press carry on to the widget. Swallowing it here would stop the
    // table from handling its own taps.
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::MouseButtonPress) x = static_cast<QMouseEvent*>(e)->position().x();
        return false;
    }
};

// A full-width clickable row around a content widget, with a hover fill and an optional line along
// its bottom edge. modules() asks for the line on each row but the last, so it separates rows and
// does not close the list.
class ClickRow : public BqHover {
public:
    ClickRow(QWidget* content, std::function<void()> onTap, bool rule)
        : BqHover(Options{.onTap = std::move(onTap)}), rule_(rule) {
        auto* l = new QHBoxLayout(this);
        l->setContentsMargins(bqIntPx(8), bqIntPx(6), bqIntPx(8), bqIntPx(6));
        l->addWidget(content);
        setMinimumHeight(bqIntPx(44));
    }

protected:
    void paintContent(QPainter& p, const QRect& r, bool hovered, bool) override {
        const BqTokens& t = BqTokens::of(this);
        if (hovered) p.fillRect(r, t.hover);
        if (rule_) p.fillRect(QRect(r.left(), r.bottom(), r.width(), 1), t.line);
    }

private:
    bool rule_;
};

}  // namespace

// Keeps the order of the input, which later code depends on when it takes the first six or eight
// jobs. A job with no creation time, or one that can't be parsed, is kept rather than dropped.
std::vector<Job> withinWeek(const std::vector<Job>& jobs, std::int64_t now) {
    std::vector<Job> out;
    for (const Job& j : jobs) {
        if (const auto c = j.created()) {
            if (const auto t = bq_api::bqDate(Json(c->toStdString()))) {
                // The division drops the fraction, so a job aged 168 hours and 59 minutes counts
                // as 168 and stays; it goes once 169 full hours have passed. A creation time ahead
                // of the clock gives a negative or zero age and stays too.
                if ((now - t->micros) / kHour > 168) continue;
            }
        }
        out.push_back(j);
    }
    return out;
}

// Runs loadNow through the controller's load under the key "overview". The loader is a local of
// this coroutine, so it outlives the await that uses it.
QCoro::Task<OverviewData> loadOverview(bq::app::AppController* c) {
    std::function<QCoro::Task<OverviewData>()> loader = [c]() { return loadNow(c); };
    co_return co_await c->load<OverviewData>(QStringLiteral("overview"), loader);
}

// Produces six tiles in a fixed order: jobs today, contracts, turnaround, certificates, quota and
// last upload. A tile whose source is missing still appears, with a dash or a zero, so the strip
// keeps its shape.
std::vector<BqKpi> overviewKpis(const OverviewData& d, std::int64_t now) {
    std::vector<BqKpi> out;
    // Jobs are counted by the viewer's local day, while the usage figures below go by UTC day.
    // Near midnight the two can mean different dates. A job without a readable date compares
    // unequal to today and is not counted.
    const QDate today = QDateTime::fromMSecsSinceEpoch(now / 1000).date();
    int todayJobs = 0;
    for (const Job& j : d.jobs)
        if (localDate(j.created()) == today) ++todayJobs;
    out.push_back({QStringLiteral("Jobs today"), bq_api::bqInt(Json(todayJobs)),
                   bq_api::bqInt(Json(static_cast<qint64>(d.jobs.size()))) + QStringLiteral(" in the last 7 days")});
    const QString weekStart = utcDay(now - 7 * 24 * kHour);
    const QString todayUtc = utcDay(now);
    qint64 quotes = 0, requests = 0, quotesToday = 0;
    if (d.usage)
        for (const auto& day : d.usage->days()) {
            // This compares text, which works because ISO dates sort in time order.
            if (day.day() >= weekStart) {
                quotes += day.quotes();
                requests += day.requests();
            }
            if (day.day() == todayUtc) quotesToday += day.quotes();
        }
    out.push_back({QStringLiteral("Contracts \u00b7 7d"), bq_api::bqInt(Json(quotes)),
                   bq_api::bqInt(Json(requests)) + QStringLiteral(" API requests")});
    // Jobs that are done but have no finite turnaround are left out of this list and still counted
    // in done. The number under the turnaround tile can therefore be smaller than the certificate
    // count.
    std::vector<double> turnarounds;
    int done = 0;
    for (const Job& j : d.jobs)
        if (j.status() == QLatin1String("done")) {
            ++done;
            if (const auto t = j.turnaround(); t && std::isfinite(*t)) turnarounds.push_back(*t);
        }
    if (turnarounds.empty()) {
        out.push_back({QStringLiteral("Turnaround p50/p95"), QStringLiteral("\u2014"), QStringLiteral("No finished jobs yet")});
    } else {
        // Both results are dereferenced without a check, which relies on the list being non-empty
        // in this branch.
        const double p50 = *bq_api::bqPercentile(turnarounds, 0.5), p95 = *bq_api::bqPercentile(turnarounds, 0.95);
        out.push_back({QStringLiteral("Turnaround p50/p95"), fixed(p50, 1) + QStringLiteral("s / ") + fixed(p95, 1) + QStringLiteral("s"),
                       QString::number(turnarounds.size()) + QStringLiteral(" finished job") +
                           (turnarounds.size() >= 2 ? QStringLiteral("s") : QString())});
    }
    out.push_back({QStringLiteral("Certificates \u00b7 7d"), bq_api::bqInt(Json(done)), QStringLiteral("Ed25519, root-endorsed")});
    // A cap of 0 or less counts as none: it would divide by zero.
    BqKpi quota{QStringLiteral("Usage vs quota"), QStringLiteral("\u2014"), QStringLiteral("No cap on this plan")};
    // A positive monthly cost cap takes precedence over the daily quote cap, and the quote cap is
    // looked at only when there is no usable cost cap. With neither, the tile keeps its "No cap"
    // text and carries no fraction.
    const std::optional<double> costCap = d.usage ? d.usage->costCap() : std::nullopt;
    std::optional<double> quoteCap;
    if (d.usage) {
        const Json limits = d.usage->limitValues();
        // The limits are free-form JSON, so the member is checked to be a number before it is
        // read. Anything else counts as no cap.
        if (const Json* cap = bq_core::findMember(limits, "daily_quote_cap"); cap && cap->is_number())
            quoteCap = cap->get<double>();
    }
    if (costCap && *costCap > 0) {
        // A missing month cost counts as zero. For example, a cost of 250 against a cap of 1000
        // gives f = 0.25, shown as "25.0%" with "$250.00 of $1000 this month".
        const double month = d.usage->monthCost().value_or(0);
        const double f = month / *costCap;
        quota = {QStringLiteral("Usage vs quota"), fixed(100 * f, 1) + QStringLiteral("%"),
                 QStringLiteral("$") + fixed(month, 2) + QStringLiteral(" of $") + fixed(*costCap, 0) + QStringLiteral(" this month"), f};
    } else if (quoteCap && *quoteCap > 0) {
        const double f = static_cast<double>(quotesToday) / *quoteCap;
        // Shares under one percent get three decimals so that light use doesn't round away. 500
        // quotes of 10,000,000 give f = 0.00005, shown as "0.005%", where one decimal would read
        // "0.0%".
        quota = {QStringLiteral("Usage vs quota"), fixed(100 * f, f >= 0.01 ? 1 : 3) + QStringLiteral("%"),
                 bq_api::bqInt(Json(quotesToday)) + QStringLiteral(" of ") + bq_api::bqCompactInt(*quoteCap) + QStringLiteral(" quotes today"),
                 f};
    }
    out.push_back(quota);
    // Finds the newest job by comparing creation times as text. The comparison is strict, so the
    // earlier entry wins a tie, and jobs without a creation time are passed over. The pointer
    // refers into d.jobs and is used only within this function.
    const Job* last = nullptr;
    for (const Job& j : d.jobs)
        if (j.created() && (!last || *j.created() > *last->created())) last = &j;
    if (last)
        out.push_back({QStringLiteral("Last data upload"), bq_api::detail::bqAgoAt(jtext(last->created()), now),
                       last->filename().value_or(last->id())});
    else
        out.push_back({QStringLiteral("Last data upload"), QStringLiteral("\u2014"), QStringLiteral("Nothing uploaded yet")});
    return out;
}

// Builds one value and one label for each of 31 UTC days, oldest first, with today at index 30.
// Days that the usage answer doesn't mention become zero, so the chart has no gaps. Missing usage
// gives 31 zeros and never clears the empty flag, which makes build() show a text in place of the
// chart.
Activity activityOf(const std::optional<bq_api::Usage>& usage, std::int64_t now) {
    static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::map<QString, double> byDay;
    if (usage)
        for (const auto& d : usage->days()) byDay[d.day()] = static_cast<double>(d.quotes());
    Activity a;
    for (int n = 30; n >= 0; --n) {
        const QString day = utcDay(now - n * 24 * kHour);
        auto it = byDay.find(day);
        const double v = it == byDay.end() ? 0 : it->second;
        a.values.push_back(v);
        if (v > 0) a.empty = false;
        // Takes the month from characters 5 and 6 and the day from 8 and 9. "2024-03-07" gives
        // month 3, hence months[2], and day 7, which makes the label "Mar 7" without the leading
        // zero. The clamp keeps the index inside the table even if the text didn't parse and toInt
        // returned 0.
        const int month = day.mid(5, 2).toInt();
        a.labels << QString::fromLatin1(months[std::clamp(month, 1, 12) - 1]) + QLatin1Char(' ') + QString::number(day.mid(8, 2).toInt());
    }
    return a;
}

// ---- page ------------------------------------------------------------------

OverviewScreen::OverviewScreen(bq::app::AppController& c, QWidget* parent) : ConsolePage(c, parent) {}

// Receives the screen as a QPointer because the page can be closed while the request is running;
// the pointer then reads as null.
QCoro::Task<> OverviewScreen::awaitData(QPointer<OverviewScreen> self, bq::app::AppController* c) {
    std::optional<OverviewData> d;
    try {
        d = co_await loadOverview(c);
    } catch (...) {
        // An empty answer still sets data_, which takes the page out of its loading state. Without
        // it a failed load would leave the placeholder up.
        d = OverviewData{};
    }
    // This has to come after the await and before any use of self, since the screen may have been
    // destroyed in between.
    if (!self) co_return;
    self->data_ = std::move(d);
    // A cached answer arrives inside the build that asked for it: that build
    // uses it; a later one is built on the next turn.
    self->scheduleRebuild();
}

// Fetches one job's full record and stores it for the tables. The id is taken by value because the
// coroutine can outlive the caller's string.
QCoro::Task<> OverviewScreen::awaitDetail(QPointer<OverviewScreen> self, bq::app::AppController* c, QString id) {
    std::optional<Job> j;
    try {
        std::function<QCoro::Task<Job>()> loader = [c, id]() -> QCoro::Task<Job> { return c->api().job(id); };
        // The job id is part of the load key, so different jobs are kept apart.
        j = co_await c->load<Job>(QStringLiteral("job:") + id, loader);
    } catch (...) {
        co_return;  // a failed detail keeps its "…"
    }
    if (!self) co_return;
    // The tables work on copies of details_, so storing the record doesn't change what is on
    // screen. The rebuild is what makes it visible.
    self->details_[id] = *j;
    self->scheduleRebuild();
}

// Requests the details of at most the first six finished jobs, the same six that certificates()
// looks at. Both limits need to change together, or that panel would wait for details nobody asked
// for.
void OverviewScreen::loadDetails(const std::vector<Job>& finished) {
    if (detailsRequested_) return;
    // Set before the launches because each arriving detail triggers a rebuild that calls this
    // again. Without the flag, every rebuild would request the same jobs anew.
    detailsRequested_ = true;
    QPointer<OverviewScreen> self(this);
    for (std::size_t i = 0; i < finished.size() && i < 6; ++i) launch(awaitDetail(self, &controller(), finished[i].id()));
}

// Runs again on each scheduled rebuild and returns a fresh set of widgets. What has to survive
// between runs is therefore held in members: the two request flags, data_ and details_.
std::vector<QWidget*> OverviewScreen::build() {
    auto& c = controller();
    QPointer<bq::app::AppController> ctl(&c);
    QPointer<OverviewScreen> self(this);
    if (!requested_) {
        // Set before the launch so that rebuilds don't start a second load. The launch comes
        // before the data_ check below, so an answer that is available at once is already used in
        // this build.
        requested_ = true;
        launch(awaitData(self, &c));
    }
    if (!data_) return {new BqPageHeader(QStringLiteral("Overview")), new BqLoading(QStringLiteral("Loading your firm"))};
    const OverviewData& d = *data_;
    std::vector<Job> finished;
    for (const Job& j : d.jobs)
        if (j.state().label == QLatin1String("done")) finished.push_back(j);
    // Called before the tables are built, so details that arrive at once are already in details_
    // when the tables copy it.
    loadDetails(finished);
    // While the account is not known, a default Firm stands in, so the texts below can be built
    // without further checks.
    const bq_api::Firm firm = c.me() ? bq_api::Me(*c.me()).firm() : bq_api::Firm();
    // The plan name comes from the usage answer; if that request failed, the firm's environment is
    // shown in its place.
    QString description = firm.name() + QStringLiteral(" \u00b7 ") + (d.usage ? d.usage->plan().name() : firm.env()) +
                          QStringLiteral(" \u00b7 data attestation ");
    const auto att = firm.attestation();
    description += att ? attestationLabel(*att) : QStringLiteral("not recorded");
    if (const auto at = firm.attestedAt()) description += QStringLiteral(" since ") + bq_api::bqDay(Json(at->toStdString()));
    std::vector<QWidget*> out;
    out.push_back(new BqPageHeader(
        QStringLiteral("Overview"), QString(), description,
        {new BqButton(QStringLiteral("Run a sample"), [ctl, self] { if (ctl) launch(runSample(*ctl, QPointer<QWidget>(self.data()))); },
                      BqButton::Options{.icon = &BqIcons::play, .kind = BqButtonKind::secondary, .small = true}),
         new BqButton(QStringLiteral("Upload data"), [ctl] { if (ctl) ctl->go(bq::app::ids::data); },
                      BqButton::Options{.icon = &BqIcons::upload, .kind = BqButtonKind::primary, .small = true})}));
    if (firm.demo()) out.push_back(new DemoBanner);
    auto* kpis = new BqKpiStrip(overviewKpis(d, nowMicros()));
    kpis->setObjectName(QStringLiteral("overviewKpis"));
    out.push_back(kpis);
    std::vector<QWidget*> main = {recentJobs(d), certificates(finished)};
    const Activity a = activityOf(d.usage, nowMicros());
    QWidget* activity = nullptr;
    if (a.empty) {
        activity = new BqEmpty(QStringLiteral("No metered usage in the last 31 days."));
    } else {
        BqBarChart::Options bo;
        bo.height = 150;
        // Marks today's bar: activityOf puts today last of its 31 values, at index 30.
        bo.highlight = 30;
        activity = new BqBarChart(a.values, a.labels, bo);
    }
    main.push_back(new BqPanel(activity, {.title = QStringLiteral("Activity"),
                                          .subtitle = QStringLiteral("Contracts computed per day, last 31 days, all keys"),
                                          .actions = {new BqButton(QStringLiteral("Usage"), [ctl] { if (ctl) ctl->go(bq::app::ids::usage); },
                                                                   BqButton::Options{.kind = BqButtonKind::secondary, .small = true})}}));
    // The guide disappears as soon as one job of the week has finished.
    if (finished.empty()) main.push_back(gettingStarted(d));
    std::vector<QWidget*> side = {connections(d), keysPanel(d.keys), modules()};
    out.push_back(new BqSplit(main, side, 340));
    return out;
}

// Shows the first eight jobs of the week. Row counts and digests are not read from the list
// entries but from details_, so those cells show an ellipsis until the job's detail has arrived.
QWidget* OverviewScreen::recentJobs(const OverviewData& d) {
    auto& c = controller();
    QPointer<bq::app::AppController> ctl(&c);
    QPointer<OverviewScreen> self(this);
    QWidget* body = nullptr;
    // An unknown account is treated as a sandbox one.
    const bool sandbox = c.me() ? bq_api::Me(*c.me()).firm().sandbox() : true;
    if (d.jobs.empty()) {
        body = emptyJobs(c, this, sandbox);
    } else {
        // The column functions run later, when the table paints, so they capture their own copy
        // instead of referring to the member. A detail that arrives afterwards appears through the
        // next rebuild, which makes a new copy.
        const std::map<QString, Job> details = details_;
        auto digestOf = [details](const Job& j) -> std::optional<QString> {
            auto it = details.find(j.id());
            return it == details.end() ? std::nullopt : it->second.digest();
        };
        // There are three cases: blank for a job that isn't done, an ellipsis while its detail or
        // row count is missing, and otherwise the formatted count.
        auto rowsOf = [details](const Job& j) -> QString {
            if (j.status() != QLatin1String("done")) return QString();
            auto it = details.find(j.id());
            if (it == details.end() || !it->second.rows()) return QStringLiteral("\u2026");
            return bq_api::bqInt(Json(*it->second.rows()));
        };
        std::vector<BqColumn<Job>> cols = {
            {.label = QStringLiteral("Job"),
             .id = [](const Job& j) { return std::optional(BqIdText{.full = j.id(), .shown = j.shortId(), .accent = true}); },
             .sortKey = [](const Job& j) { return BqSortKey(j.id()); },
             .flex = 3},
            {.label = QStringLiteral("Module"),
             .cell = [](QPainter& p, const BqCellContext& cx, const Job& j) {
                 const BqTokens& t = *cx.tokens;
                 const QString name = bq::app::jobModuleName(j.module());
                 bqDrawText(p, cx.rect, t.tableText(), name, Qt::AlignLeft | Qt::AlignVCenter);
                 // The suffix is drawn separately because it has a muted colour. The rectangle's
                 // left edge is moved by the width of the name, so the suffix starts right where
                 // the name ends.
                 if (j.source() == QStringLiteral("sample"))
                     bqDrawText(p, cx.rect.adjusted(bqTextWidth(t.tableText(), name), 0, 0, 0), t.tableText().withColor(t.muted),
                                QStringLiteral(" \u00b7 sample"), Qt::AlignLeft | Qt::AlignVCenter);
             },
             .flex = 4},
            {.label = QStringLiteral("Status"),
             .cell = [](QPainter& p, const BqCellContext& cx, const Job& j) { paintStatusChip(p, cx, j); },
             .sortKey = [](const Job& j) { return BqSortKey(j.state().label); },
             .flex = 3},
            {.label = QStringLiteral("Rows"), .text = rowsOf, .sortKey = [](const Job&) { return BqSortKey(); }, .numeric = true, .flex = 2},
            {.label = QStringLiteral("Duration"),
             .text = [](const Job& j) { return bq_api::bqDur(j.turnaround() ? Json(*j.turnaround()) : Json()); },
             .sortKey = [](const Job& j) { return BqSortKey(j.turnaround()); },
             .numeric = true,
             .flex = 2},
            {.label = QStringLiteral("Started"),
             .text = [](const Job& j) { return bq_api::bqShortWhen(jtext(j.created())); },
             .sortKey = [](const Job& j) { return BqSortKey(j.created().value_or(QString())); },
             .mono = true,
             .flex = 3},
            {.label = QStringLiteral("Certificate"),
             .cell = [digestOf](QPainter& p, const BqCellContext& cx, const Job& j) {
                 // This painter handles only the placeholders: a dash when the job isn't done and
                 // an ellipsis while the digest is missing. Once there is a digest it draws
                 // nothing and the id function below supplies the text. The two use the same
                 // conditions and must stay in step, or they would overlap or leave the cell
                 // blank.
                 if (j.status() != QLatin1String("done")) return paintMuted(p, cx, QStringLiteral("\u2014"));
                 const auto dg = digestOf(j);
                 if (!dg) return paintMuted(p, cx, QStringLiteral("\u2026"));
             },
             .id = [digestOf](const Job& j) -> std::optional<BqIdText> {
                 if (j.status() != QLatin1String("done")) return std::nullopt;
                 const auto dg = digestOf(j);
                 if (!dg) return std::nullopt;
                 return BqIdText{.full = *dg, .shown = shortened(*dg, 12)};
             },
             .flex = 4},
            {.label = QString(),
             .cell = [](QPainter& p, const BqCellContext& cx, const Job& j) {
                 // The icon appears only on finished jobs, matching the tap handler below, which
                 // starts a download under the same condition.
                 if (j.status() != QLatin1String("done")) return;
                 const BqTokens& t = *cx.tokens;
                 const QRectF box(cx.rect.center().x() - bqPx(7), cx.rect.center().y() - bqPx(7), bqPx(14), bqPx(14));
                 bqPaintIcon(p, BqIcons::dl, box, cx.hovered ? t.accent : t.ink2);
             },
             .width = 40},
        };
        BqTable<Job>::Options o;
        o.minWidth = 760;
        o.limit = 8;
        std::vector<Job> first(d.jobs.begin(), d.jobs.begin() + std::min<std::size_t>(8, d.jobs.size()));
        // Created with empty options because the tap handler needs a pointer to the table itself.
        // The real options follow through setOptions once the table and its press filter exist.
        auto* table = new BqTable<Job>(cols, first, {});
        table->setObjectName(QStringLiteral("recentJobs"));
        // The download icon of a finished job saves its results; a tap
        // elsewhere on the row opens the job.
        auto* press = new PressPlace(table);
        QPointer<BqTable<Job>> guard(table);
        o.onTap = [ctl, self, guard, press](const Job& j) {
            if (!ctl) return;
            if (guard && j.status() == QLatin1String("done")) {
                // The press is relative to the visible widget while the spans are in layout
                // coordinates, so the horizontal scroll is added first. If the last column starts
                // at 720, a press at 500 with the table scrolled by 230 lands at 730 and counts as
                // the download column. That column must stay last, since the test looks at the
                // last span.
                const auto spans = guard->columnSpans(guard->layoutWidth());
                const double x = press->x + guard->scrollX();
                if (!spans.empty() && x >= spans.back().first) {
                    launch(downloadResults(*ctl, QPointer<QWidget>(self.data()), j.id()));
                    return;
                }
            }
            ctl->go(bq::app::ids::jobs, {{bq::app::ids::jobKey, j.id()}});
        };
        table->setOptions(o);
        body = table;
    }
    return new BqPanel(body, {.title = QStringLiteral("Recent jobs"),
                              .subtitle = QStringLiteral("Results and certificates are kept 7 days"),
                              .actions = {new BqButton(QStringLiteral("All jobs"), [ctl] { if (ctl) ctl->go(bq::app::ids::jobs); },
                                                       BqButton::Options{.kind = BqButtonKind::secondary, .small = true})}});
}

// Lists the certificates among the first six finished jobs, using the fetched details rather than
// the list entries. The panel has three states: an explanation when nothing has finished, a table
// once a certificate is in or all details have arrived, and a loading text otherwise.
QWidget* OverviewScreen::certificates(const std::vector<Job>& finished) {
    QPointer<bq::app::AppController> ctl(&controller());
    QWidget* body = nullptr;
    std::vector<Job> six(finished.begin(), finished.begin() + std::min<std::size_t>(6, finished.size()));
    std::vector<Job> certified;
    // Stays true only if each of the six jobs has its detail. It separates "no certificates",
    // which shows the table's empty text, from "not known yet", which shows the loading text.
    bool all = true;
    for (const Job& j : six) {
        auto it = details_.find(j.id());
        if (it == details_.end()) {
            all = false;
            continue;
        }
        // A job whose detail has no digest is left out without changing the flag: its answer is
        // known, it just has nothing to list.
        if (it->second.digest()) certified.push_back(it->second);
    }
    if (finished.empty()) {
        body = new BqEmpty(QStringLiteral("Certificates appear here when a job finishes. Each one records the inputs, outputs and engine, hashed and signed."));
    } else if (!certified.empty() || all) {
        std::vector<BqColumn<Job>> cols = {
            {.label = QStringLiteral("Job"), .text = [](const Job& j) { return j.shortId(); }, .mono = true, .flex = 2},
            {.label = QStringLiteral("Issued"),
             .text = [](const Job& j) { return bq_api::bqShortWhen(jtext(j.finished())); },
             .sortKey = [](const Job& j) { return BqSortKey(j.finished().value_or(QString())); },
             .mono = true,
             .flex = 2},
            {.label = QStringLiteral("Result digest (SHA-256)"),
             .id = [](const Job& j) -> std::optional<BqIdText> {
                 if (!j.digest()) return std::nullopt;
                 return BqIdText{.full = *j.digest(), .shown = shortened(*j.digest(), 24)};
             },
             .flex = 5},
            {.label = QStringLiteral("Engine"), .text = [](const Job& j) { return j.engineVersion().value_or(QString()); }, .mono = true, .flex = 2},
            {.label = QStringLiteral("Rows"),
             .text = [](const Job& j) { return bq_api::bqInt(j.rows() ? Json(*j.rows()) : Json()); },
             .numeric = true,
             .flex = 2},
            {.label = QString(),
             .cell = [](QPainter& p, const BqCellContext& cx, const Job&) {
                 const BqTokens& t = *cx.tokens;
                 // The word is only painted and has no handler of its own. A tap on it is a tap on
                 // the row, which opens the job.
                 bqDrawText(p, cx.rect, t.text(11.5, {.color = t.accent}), QStringLiteral("Verify"), Qt::AlignCenter);
             },
             .width = 92},
        };
        BqTable<Job>::Options o;
        o.minWidth = 640;
        o.emptyText = QStringLiteral("No certificates in the last 7 days.");
        o.onTap = [ctl](const Job& j) {
            if (ctl) ctl->go(bq::app::ids::jobs, {{bq::app::ids::jobKey, j.id()}});
        };
        body = new BqTable<Job>(cols, certified, o);
        body->setObjectName(QStringLiteral("recentCertificates"));
    } else {
        body = new BqLoading(QStringLiteral("Loading certificates"));
    }
    return new BqPanel(body, {.title = QStringLiteral("Recent certificates"), .subtitle = QStringLiteral("Signed records of exactly what was computed")});
}

// Draws the numbered first steps, each a link to its page. A step counts as connected data if
// there is a job this week or if a bucket reports "connected".
QWidget* OverviewScreen::gettingStarted(const OverviewData& d) {
    QPointer<bq::app::AppController> ctl(&controller());
    bool connected = !d.jobs.empty();
    if (d.health)
        for (const auto& x : d.health->connections())
            if (x.status() == QLatin1String("connected")) connected = true;
    // Only the second step depends on the firm's data; the other marks are fixed. The last three
    // can be fixed as open because build() shows this panel only while no job has finished.
    const struct {
        const char* text;
        bool done;
        const char* route;
    } steps[] = {
        {"Firm created and data attested", true, "team"},
        {"Connect data: upload a file or link an S3 bucket", connected, "data"},
        {"Run the Greeks Engine on a file", false, "greeks"},
        {"Fit a volatility surface", false, "surface"},
        {"Open a certificate", false, "jobs"},
    };
    std::vector<QWidget*> rows;
    int n = 0;
    for (const auto& s : steps) {
        ++n;
        // The flag, the text and the route are copied into locals so the lambdas can capture them
        // by value. They run long after the steps array is gone.
        const bool done = s.done;
        const QString text = QString::fromUtf8(s.text);
        const QString route = QString::fromLatin1(s.route);
        auto* r = new BqHover(
            [done, n, text](QPainter& p, const BqHover& h, bool hovered, bool) {
                const BqTokens& t = BqTokens::of(&h);
                p.setRenderHint(QPainter::Antialiasing);
                // A circle 20 units wide, centred vertically in the row. It holds a check mark for
                // a finished step and the step's number otherwise; the text starts 12 units to its
                // right.
                const QRectF circle(bqPx(2), h.height() / 2.0 - bqPx(10), bqPx(20), bqPx(20));
                if (done) {
                    p.setPen(QPen(t.ok, 1));
                    p.setBrush(t.okSoft());
                    p.drawEllipse(circle);
                    bqPaintIcon(p, BqIcons::check, circle.adjusted(bqPx(5), bqPx(5), -bqPx(5), -bqPx(5)), t.ok);
                } else {
                    p.setPen(QPen(t.border, 1));
                    p.setBrush(Qt::NoBrush);
                    p.drawEllipse(circle);
                    bqDrawText(p, circle, t.mono(10.5, {.color = t.muted}), QString::number(n), Qt::AlignCenter);
                }
                bqDrawText(p, QRectF(circle.right() + bqPx(12), 0, h.width() - circle.right() - bqPx(12), h.height()),
                           t.text(12.5, {.color = hovered ? t.accent : t.ink}), text, Qt::AlignLeft | Qt::AlignVCenter);
            },
            BqHover::Options{.onTap = [ctl, route] { if (ctl) ctl->go(route); }});
        r->setPreferredSize(QSize(bqIntPx(400), bqIntPx(32)));
        r->setMinimumHeight(bqIntPx(32));
        r->setAccessibleName(text);
        r->setObjectName(done ? QStringLiteral("stepDone") : QStringLiteral("stepOpen"));
        rows.push_back(r);
    }
    return new BqPanel(column(rows, 2), {.title = QStringLiteral("Getting started"),
                                         .subtitle = QStringLiteral("From your data to certified results in a few minutes")});
}

// Lists the hosted engine, file uploads, the buckets and the data attestation, in that order. The
// rows are first created without dividers because the number of buckets, and so the last row, is
// not known until the end.
QWidget* OverviewScreen::connections(const OverviewData& d) {
    QPointer<bq::app::AppController> ctl(&controller());
    const bq_api::Firm firm = controller().me() ? bq_api::Me(*controller().me()).firm() : bq_api::Firm();
    const bool sandboxTier = firm.tier() == QLatin1String("sandbox");
    std::vector<StatusRow*> rows;
    {
        BqTone tone = BqTone::neutral;
        QString detail = sandboxTier ? QStringLiteral("Sandbox: not probed") : QStringLiteral("Status unknown");
        QString value;
        if (d.health) {
            // The answer has three cases: up, down, or not reported. When it isn't reported the
            // tone stays neutral instead of turning bad. A measured latency is shown in preference
            // to the plain "Online".
            const auto ok = d.health->apiOk();
            if (ok) tone = *ok ? BqTone::ok : BqTone::bad;
            if (const auto v = d.health->apiVersion()) detail = QStringLiteral("Version ") + *v;
            if (const auto l = d.health->latencyMs()) value = QString::number(std::llround(*l)) + QStringLiteral(" ms");
            else if (ok && *ok) value = QStringLiteral("Online");
        }
        rows.push_back(new StatusRow(tone, QStringLiteral("Hosted engine"), detail, value, {.monoValue = true}));
    }
    rows.push_back(new StatusRow(sandboxTier ? BqTone::warn : BqTone::ok, QStringLiteral("File uploads"),
                                 QStringLiteral("CSV, Parquet and 14 vendor layouts"),
                                 sandboxTier ? QStringLiteral("Pilot only") : QStringLiteral("Enabled"), {}));
    const auto conns = d.health ? d.health->connections() : std::vector<bq_api::Connection>{};
    if (conns.empty()) {
        rows.push_back(new StatusRow(BqTone::neutral, QStringLiteral("S3 buckets"), QStringLiteral("Read through a role in your AWS account"),
                                     QStringLiteral("None"), {}));
    } else {
        for (const auto& x : conns) {
            const QString s = x.status();
            // "connected" is shown as good and "error" as bad. Any other status is a warning, so a
            // status this code doesn't know still stands out.
            const BqTone tone = s == QLatin1String("connected") ? BqTone::ok : s == QLatin1String("error") ? BqTone::bad : BqTone::warn;
            const auto checked = x.lastChecked();
            rows.push_back(new StatusRow(tone, QStringLiteral("s3://") + x.bucket() + QStringLiteral("/") + x.inputPrefix(),
                                         checked ? QStringLiteral("Checked ") + bq_api::bqAgo(Json(checked->toStdString()))
                                                 : QStringLiteral("Not verified yet"),
                                         s, {.monoTitle = true}));
        }
    }
    {
        const auto att = firm.attestation();
        QString value = QStringLiteral("Missing");
        if (att) {
            value = attestationLabel(*att);
            // Drops a trailing remark in brackets so the value fits the narrow column. "Own data
            // (signed)" has " (" at index 8 and becomes "Own data"; a label without brackets stays
            // whole.
            const qsizetype cut = value.indexOf(QStringLiteral(" ("));
            if (cut >= 0) value = value.left(cut);
        }
        const auto by = firm.attestedBy();
        rows.push_back(new StatusRow(att ? BqTone::ok : BqTone::warn, QStringLiteral("Data attestation"),
                                     by ? QStringLiteral("By ") + *by : QString(), value, {}));
    }
    std::vector<QWidget*> items;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // Each row but the last is replaced by a copy with a divider, as the option is given on
        // construction. The fonts are not read from the old row but worked out again from its
        // title, so a new kind of row with a monospaced title or value needs its condition added
        // here too.
        if (i + 1 < rows.size()) {
            auto* old = rows[i];
            rows[i] = new StatusRow(old->tone(), old->title(), old->detail(), old->value(),
                                    {.divider = true, .monoTitle = old->title().startsWith(QStringLiteral("s3://")),
                                     .monoValue = old->title() == QStringLiteral("Hosted engine")});
            // The old row has no parent yet and was not handed to a layout, so it has to be
            // deleted here or it would leak.
            delete old;
        }
        items.push_back(rows[i]);
    }
    return new BqPanel(column(items), {.title = QStringLiteral("Data connections"),
                                       .actions = {new BqButton(QStringLiteral("Manage"), [ctl] { if (ctl) ctl->go(bq::app::ids::data); },
                                                                BqButton::Options{.kind = BqButtonKind::secondary, .small = true})}});
}

// Shows at most five keys, in the order they were delivered.
QWidget* OverviewScreen::keysPanel(const std::vector<ApiKey>& keys) {
    QPointer<bq::app::AppController> ctl(&controller());
    QWidget* body = nullptr;
    if (keys.empty()) {
        body = new BqEmpty(QStringLiteral("No API keys yet."));
    } else {
        std::vector<QWidget*> rows;
        const std::size_t n = std::min<std::size_t>(5, keys.size());
        for (std::size_t i = 0; i < n; ++i) {
            const ApiKey& k = keys[i];
            const bool active = k.active();
            BqTone tone = BqTone::neutral;
            // An active key turns from good to warning when fewer than 14 days are left: 14 still
            // counts as good, 13 does not. Inactive keys stay neutral whatever their remaining
            // days.
            if (active) tone = k.daysLeft() >= 14 ? BqTone::ok : BqTone::warn;
            const QString detail = memberText(k.json, "key_id") + QStringLiteral(" \u00b7\u00b7\u00b7\u00b7") + memberText(k.json, "last4") +
                                   QStringLiteral(" \u00b7 ") + memberText(k.json, "tier");
            QString value;
            // An inactive key shows its status, since its expiry no longer matters. For an active
            // one the first ten characters of the expiry are the date, so "2030-03-01T00:00:00Z"
            // reads "to 2030-03-01".
            if (!active) value = k.status();
            else if (const auto e = k.expires()) value = QStringLiteral("to ") + e->left(10);
            else value = QStringLiteral("No expiry");
            const QString name = memberText(k.json, "name");
            rows.push_back(new StatusRow(tone, name.isEmpty() ? k.id() : name, detail, value,
                                         {.divider = i + 1 < n, .monoDetail = true, .monoValue = active}));
        }
        body = column(rows);
    }
    return new BqPanel(body, {.title = QStringLiteral("API keys"),
                              .actions = {new BqButton(QStringLiteral("Manage"), [ctl] { if (ctl) ctl->go(bq::app::ids::keys); },
                                                       BqButton::Options{.kind = BqButtonKind::secondary, .small = true})}});
}

// Makes one row per entry of the module catalogue, so the list and the count in the title follow
// the catalogue without a change here.
QWidget* OverviewScreen::modules() {
    QPointer<bq::app::AppController> ctl(&controller());
    const auto& list = bq_api::bqModules();
    std::vector<QWidget*> rows;
    for (std::size_t i = 0; i < list.size(); ++i) {
        const bq_api::BqModule& m = list[i];
        // Worked out here and captured by value, so the tap handler doesn't depend on the loop's
        // reference.
        const QString route = bq::app::moduleRoute(m.slug);
        auto* content = new QWidget;
        auto* l = new QHBoxLayout(content);
        l->setContentsMargins(0, 0, 0, 0);
        l->setSpacing(bqIntPx(10));
        auto* icon = new BqIcon(bq::app::moduleIcon(m.slug), 15);
        l->addWidget(icon);
        l->addWidget(column({new CText(m.title, [](const BqTokens& t) { return t.text(12.5, {.w = 500}); }), smallMuted(m.blurb, true)}, 1), 1);
        l->addWidget(new BqIcon(BqIcons::chev, 12));
        // The attribute also covers the icon and texts inside, so the mouse passes through to the
        // ClickRow around them. Without it they could take the press and hover instead of the row.
        content->setAttribute(Qt::WA_TransparentForMouseEvents);
        rows.push_back(new ClickRow(content, [ctl, route] { if (ctl) ctl->go(route); }, i + 1 < list.size()));
    }
    return new BqPanel(column(rows), {.title = QStringLiteral("Modules  ") + QString::number(list.size()), .flush = true});
}

// Makes the page known to the application. The registry gets a function rather than a finished
// widget, so a screen is created when that function is called, with the caller's parent as its
// owner.
void registerOverviewScreen(bq::app::ScreenRegistry& r) {
    r.add({.id = bq::app::ids::overview,
           .title = QStringLiteral("Overview"),
           .icon = &BqIcons::home,
           .area = bq::app::ScreenArea::console,
           .nav = {.group = bq::app::NavGroupKind::account, .sectionTitle = QStringLiteral("Account and data"), .order = 1},
           .page = [](bq::app::AppController& c, QWidget* parent) -> QWidget* { return new OverviewScreen(c, parent); }});
}

}  // namespace bq::console
