/*
 * Shows batch jobs as figures, a filterable table and a per-day chart, with the job named in the
 * route's query opened above them. A tap on a row puts the job id into the query; build() then
 * makes a JobDetail, or reuses it while the id stays the same. The detail reads its job, redraws,
 * and arms another read while the job is in progress. When a job it saw active comes to an end, it
 * calls back to the page, which invalidates the cached "jobs" list. Coroutines hold widgets
 * through QPointer, because a widget can go while a request is under way.
 */
#include <bq_console/jobs.h>

#include <algorithm>

#include <QDate>
#include <QDateTime>
#include <QHBoxLayout>
#include <QTimer>
#include <QVBoxLayout>

#include <bq_core/json_member.h>
#include <bq_api/format.h>
#include <bq_design_system/controls.h>
#include <bq_design_system/pages.h>
#include <bq_design_system/small_charts.h>
#include <bq_design_system/strips.h>
#include <bq_design_system/table.h>
#include <bq_design_system/ui_scale.h>

#include <bq_app/module_list.h>
#include <bq_app/app_controller.h>
#include <bq_console/certificates.h>
#include <bq_console/common.h>
#include <bq_app/screen_registry.h>

namespace bq::console {

using bq_api::Job;

namespace {

// The labels that keep the poll going. fetchTask() arms its timer and rebuild() shows the spinner
// on this same test, so the two agree. "created" and "uploaded" count as well, so polling begins
// before a job is running; a label that is not listed here ends it.
bool inProgress(const QString& w) {
    return w == QLatin1String("running") || w == QLatin1String("started") || w == QLatin1String("created") ||
           w == QLatin1String("uploaded");
}

// An absent value becomes JSON null, not an empty text or a zero, so the formatters can tell
// "unknown" from a real 0.
Json jtext(const std::optional<QString>& s) { return s ? Json(s->toStdString()) : Json(); }
Json jnum(const std::optional<double>& d) { return d ? Json(*d) : Json(); }

PollTimer defaultPollTimer() {
    // The timer is a child of owner, so deleting the owner deletes the timer too and a pending
    // fire is dropped. This is how the default timer keeps the promise of PollTimer.
    return [](QObject* owner, int delayMs, std::function<void()> fire) {
        auto* t = new QTimer(owner);
        t->setSingleShot(true);
        QObject::connect(t, &QTimer::timeout, owner, [t, fire = std::move(fire)] {
            // deleteLater() only queues the deletion, so the connection that stores fire still
            // exists while fire() runs. Each poll makes its own single-shot timer, and without
            // this line they would pile up on the owner until it goes.
            t->deleteLater();
            fire();
        });
        t->start(delayMs);
    };
}

// A free coroutine that takes the controller as a parameter: the pointer is copied into the
// coroutine frame. A coroutine lambda would instead reach its captures through the lambda object,
// which may be gone when it resumes.
QCoro::Task<bq_api::JobsPage> loadJobs(bq::app::AppController* c) { co_return co_await c->api().jobs(); }

}  // namespace

// Returned by reference so that a caller can assign another timer in its place. The one static is
// shared by every JobDetail, so a replacement stays in force until resetJobPollTimer() puts the
// default back.
PollTimer& jobPollTimer() {
    static PollTimer t = defaultPollTimer();
    return t;
}
void resetJobPollTimer() { jobPollTimer() = defaultPollTimer(); }

// ---- job detail --------------------------------------------------------------

JobDetail::JobDetail(bq::app::AppController& c, QString jobId, std::function<void()> onFinished, QWidget* parent)
    : QWidget(parent), c_(c), id_(std::move(jobId)), onFinished_(std::move(onFinished)) {
    auto* l = new QVBoxLayout(this);
    l->setContentsMargins(0, 0, 0, 0);
    // With neither a job nor an error yet, this first rebuild() shows the loading panel. It needs
    // the layout made above, since rebuild() adds its content to layout().
    rebuild();
    fetch();
}

// The coroutine is static and gets a guarded pointer and its own copy of the id, so nothing it
// holds across the wait depends on this widget still being there.
void JobDetail::fetch() { launch(fetchTask(QPointer<JobDetail>(this), &c_, id_)); }

// One read of the job, in this order: wait, check that the widget still exists, store the result,
// redraw, then either arm the next read or report the end. Each read arms at most one successor,
// so the polling is a chain of single shots and not a repeating timer; a slow answer delays the
// next read instead of overlapping it.
QCoro::Task<> JobDetail::fetchTask(QPointer<JobDetail> self, bq::app::AppController* c, QString id) {
    std::optional<Job> read;
    QString failure;
    try {
        read = co_await c->api().job(id);
    } catch (...) {
        // The text is made inside the handler because std::current_exception() is null once the
        // handler has been left.
        failure = failureText(std::current_exception());
    }
    // The detail may have been deleted during the wait, for instance when another job was opened.
    // No member may be touched before this check.
    if (!self) co_return;
    self->armed_ = false;
    // Failed reads are counted too, as the count goes up before the result is looked at.
    ++self->reads_;
    // A failed read replaces the view by its error text and arms no timer, so reading goes on only
    // with another call of fetch(). job_ keeps the last good answer, and a later success can still
    // tell that the job had been active.
    if (!read) {
        self->error_ = failure;
        self->rebuild();
        co_return;
    }
    // Taken before job_ is overwritten, as it compares the previous read with this one. On the
    // first read job_ is empty and this is false, so opening a job that ended long ago does not
    // reload the list; a job seen as running and then as done calls onFinished_ once.
    const bool wasActive = self->job_ && self->job_->active();
    self->job_ = *read;
    self->error_.reset();
    self->rebuild();
    if (inProgress(read->state().label)) {
        // Set whenever a further read is pending; polling() reports it and the next fetchTask()
        // clears it after its wait.
        self->armed_ = true;
        QPointer<JobDetail> again = self;
        // The 3000 ms must agree with the "Updating every 3 seconds" text in rebuild(). The guard
        // in the callback matters for a replaced PollTimer, which may call fire after the detail
        // has gone.
        jobPollTimer()(self.data(), 3000, [again] {
            if (again) again->fetch();
        });
    } else if (wasActive && self->onFinished_) {
        self->onFinished_();
    }
}

// Throws the whole content away and builds it anew from error_ and job_, the error taking
// precedence. On the first call content_ is null, which delete accepts; later the deleted widget
// also leaves the layout, so just one content is in it at a time.
void JobDetail::rebuild() {
    delete content_;
    // The button callbacks below hold this guarded pointer rather than c_, so a click that comes
    // after the controller has gone does nothing.
    QPointer<bq::app::AppController> ctl(&c_);
    if (error_) {
        content_ = new BqNote(*error_, BqTone::bad);
    } else if (!job_) {
        content_ = new BqPanel(new BqLoading(QStringLiteral("Loading job")), {});
    } else {
        // A reference into job_, which the next successful read overwrites. Callbacks that outlive
        // this method must therefore copy what they need from it, as the download buttons do.
        const Job& j = *job_;
        const bq_api::JobState st = j.state();
        std::vector<QWidget*> items;
        auto* headRow = new QWidget;
        auto* hl = new QHBoxLayout(headRow);
        hl->setContentsMargins(0, 0, 0, 0);
        hl->setSpacing(bqIntPx(8));
        hl->addWidget(new CText(QStringLiteral("Job"), [](const BqTokens& t) { return t.text(13, {.w = 600}); }));
        hl->addWidget(new IdCell(id_, std::nullopt, false, QStringLiteral("Copy")));
        hl->addWidget(new StatusChip(j));
        if (inProgress(st.label)) {
            hl->addWidget(new BqSpinner(12));
            hl->addWidget(smallMuted(QStringLiteral("Updating every 3 seconds\u2026")));
        }
        hl->addStretch(1);
        hl->addWidget(new BqButton(QStringLiteral("Close"), [ctl] {
            if (ctl) ctl->go(bq::app::ids::jobs);
        }, BqButton::Options{.kind = BqButtonKind::ghost, .small = true}));
        items.push_back(headRow);
        items.push_back(gap(12));
        const Json report = j.report();
        // The report may carry its counts under either of two names: "n" stands in when "rows" is
        // no number, and "iv_solved" when "solved" is none.
        Json rows = bq_core::member(report, "rows");
        if (!rows.is_number()) rows = bq_core::member(report, "n");
        Json solved = bq_core::member(report, "solved");
        if (!solved.is_number()) solved = bq_core::member(report, "iv_solved");
        QString compute;
        const Json timings = bq_core::member(report, "timings_s");
        // Compute is the sum of the numeric timings: 0.5 and 1.5 give 2 seconds, and an entry that
        // is no number is skipped. Without a timings object the text stays empty, which differs
        // from a sum of 0.
        if (timings.is_object()) {
            double sum = 0;
            for (const auto& [k, v] : timings.items())
                if (v.is_number()) sum += v.get<double>();
            compute = bq_api::bqDur(Json(sum));
        }
        items.push_back(new BqKpiStrip({{QStringLiteral("Rows"), bq_api::bqInt(rows)},
                                        {QStringLiteral("IV solved"), bq_api::bqInt(solved)},
                                        {QStringLiteral("Turnaround"), bq_api::bqDur(jnum(j.turnaround()))},
                                        {QStringLiteral("Compute"), compute},
                                        {QStringLiteral("Runner"), j.runner().value_or(QString())}}));
        // The job's own error text wins over the general explanation of its state. An expired job
        // gets the neutral tone, since expiry is not a failure of the run; whatever else has a
        // text here is shown as bad.
        if (!st.explanation.isEmpty() || j.error()) {
            items.push_back(gap(12));
            items.push_back(new BqNote(j.error().value_or(st.explanation),
                                       st.label == QLatin1String("expired") ? BqTone::neutral : BqTone::bad));
        }
        const auto downloads = j.downloads();
        if (!downloads.empty()) {
            items.push_back(gap(12));
            auto* flow = new QWidget;
            auto* fl = new BqFlowLayout(flow, bqPx(8), bqPx(8));
            QPointer<QWidget> self(this);
            for (const auto& [name, url] : downloads) {
                // The digest is worked out now and stored in the callback along with copies of the
                // name and url, because j may have been replaced by the time the button is
                // pressed.
                fl->addWidget(new BqButton(name, [ctl, self, url, name, digest = resultsDigestFor(j, name)] {
                    if (ctl) launch(saveDownloadFromButton(*ctl, self, url, name, digest));
                }, BqButton::Options{.icon = &BqIcons::dl, .kind = BqButtonKind::ghost, .small = true}));
            }
            // A local copy, so that the two callbacks carry the id themselves and need no pointer
            // to the detail.
            const QString id = id_;
            fl->addWidget(new BqButton(QStringLiteral("Open in Greeks Engine"), [ctl, id] {
                if (ctl) ctl->go(bq::app::ids::greeksModule, {{bq::app::ids::jobKey, id}});
            }, BqButton::Options{.kind = BqButtonKind::primary, .small = true}));
            fl->addWidget(new BqButton(QStringLiteral("Fit surface"), [ctl, id] {
                if (ctl) ctl->go(bq::app::ids::surfaceModule, {{bq::app::ids::jobKey, id}});
            }, BqButton::Options{.kind = BqButtonKind::ghost, .small = true}));
            items.push_back(flow);
        }
        // The certificate panel needs both a state of "done" and a certificate.json among the
        // downloads. Either one alone leaves it out.
        bool hasCert = false;
        for (const auto& d : downloads)
            if (d.first == QLatin1String("certificate.json")) hasCert = true;
        if (st.label == QLatin1String("done") && hasCert) {
            items.push_back(gap(16));
            items.push_back(rule());
            items.push_back(gap(16));
            items.push_back(new CertificatePanel(c_, id_));
        }
        content_ = new BqPanel(column(items), {});
    }
    layout()->addWidget(content_);
    // The new content can be taller or shorter than the old one, for example when the loading
    // panel gives way to a full report, so the page is asked to fit again.
    requestRefit(this);
}

// ---- figures -----------------------------------------------------------------

QString shortDayLabel(QDate day) {
    // Fixed English names, independent of the user's locale. The day must be valid: month() is 0
    // for an invalid QDate, which would index before the array.
    static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    return QString::fromLatin1(months[day.month() - 1]) + QLatin1Char(' ') + QString::number(day.day());
}

namespace {
std::optional<QDate> localDateOf(const std::optional<QString>& created) {
    if (!created) return std::nullopt;
    const auto t = bq_api::bqDate(Json(created->toStdString()));
    if (!t) return std::nullopt;
    // micros / 1000 gives the milliseconds Qt wants. For a stamp with a zone the local day can
    // differ from the UTC day: 23:30 UTC on March 6 is already March 7 two hours east, and the job
    // is counted there.
    const QDateTime utc = QDateTime::fromMSecsSinceEpoch(t->micros / 1000, Qt::UTC);
    // A time without a zone is a local wall-clock time already.
    return t->utc ? utc.toLocalTime().date() : utc.date();
}
}  // namespace

// Builds seven buckets from oldest to newest, so with today at March 7 index 0 is March 1 and
// index 6 is today. A job outside that window, or one whose creation time is missing or
// unreadable, is counted in no bucket. counts and labels always have the same length.
JobsPerDay jobsPerDay(const std::vector<Job>& jobs, QDate today) {
    JobsPerDay out;
    std::vector<QDate> days;
    for (int n = 6; n >= 0; --n) days.push_back(today.addDays(-n));
    out.counts.assign(days.size(), 0);
    for (const QDate& d : days) out.labels << shortDayLabel(d);
    for (const Job& j : jobs) {
        const auto d = localDateOf(j.created());
        if (!d) continue;
        for (std::size_t i = 0; i < days.size(); ++i)
            if (days[i] == *d) out.counts[i] += 1;
    }
    return out;
}

// "other" means neither done nor failed, so it gathers expired jobs as well as those in progress.
// Any other filter text is compared with the label itself, and the order of the input is kept.
std::vector<Job> filterJobs(const std::vector<Job>& jobs, const QString& filter) {
    std::vector<Job> out;
    for (const Job& j : jobs) {
        const QString w = j.state().label;
        const bool keep = filter == QLatin1String("all") ||
                          (filter == QLatin1String("other") ? (w != QLatin1String("done") && w != QLatin1String("failed"))
                                                            : w == filter);
        if (keep) out.push_back(j);
    }
    return out;
}

// Jobs without a turnaround are left out instead of counting as 0. With an even count no average
// is taken: for 2, 5, 9 and 20 the index is 4 / 2 = 2, which gives 9.
std::optional<double> medianTurnaround(const std::vector<Job>& jobs) {
    std::vector<double> v;
    for (const Job& j : jobs)
        if (const auto t = j.turnaround()) v.push_back(*t);
    if (v.empty()) return std::nullopt;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// ---- page ------------------------------------------------------------------

ConsoleJobsScreen::ConsoleJobsScreen(bq::app::AppController& c, QWidget* parent) : ConsolePage(c, parent) {}

// The filter only takes effect through the rebuild, when listView() hands it to filterJobs() and
// to the segmented control.
void ConsoleJobsScreen::setFilter(const QString& f) {
    filter_ = f;
    scheduleRebuild();
}

// The key must be the one pending() loads under, or the cached list would stay as it is.
void ConsoleJobsScreen::refresh() { controller().invalidate(QStringLiteral("jobs")); }

// The loader captures the controller and not the page, so a load that is still running does not
// depend on this page.
QCoro::Task<bq_api::JobsPage> ConsoleJobsScreen::pending() {
    bq::app::AppController* c = &controller();
    std::function<QCoro::Task<bq_api::JobsPage>()> loader = [c]() { return loadJobs(c); };
    return controller().load<bq_api::JobsPage>(QStringLiteral("jobs"), loader);
}

std::vector<QWidget*> ConsoleJobsScreen::build() {
    auto& c = controller();
    QPointer<bq::app::AppController> ctl(&c);
    std::vector<QWidget*> out;
    // The sandbox branch returns before pending() is called, so no job list is requested. A detail
    // left from before is deleted, which also ends its polling.
    if (c.sandbox()) {
        out.push_back(new BqPageHeader(QStringLiteral("Jobs"), QString(),
                                       QStringLiteral("Batch runs on your files, with downloads and signed reproducibility certificates.")));
        const QString pilot = QString::fromStdString(c.config().pilotPage);
        out.push_back(new BqNote(QStringLiteral("The sandbox runs on Brindle Quay's synthetic sample chain (186 contracts, 5 "
                                                "expiries). Uploads, S3 connections, batch jobs and Option History on your own "
                                                "data come with a pilot."),
                                 BqTone::warn,
                                 new BqButton(QStringLiteral("Start a pilot"), [pilot] { consolePlatform().link(pilot); },
                                              BqButton::Options{.kind = BqButtonKind::secondary, .small = true})));
        if (detail_) delete detail_.data();
        return out;
    }
    QPointer<ConsoleJobsScreen> self(this);
    out.push_back(new BqPageHeader(
        QStringLiteral("Jobs"), QString(),
        QStringLiteral("Every batch run for your firm, from the app and from your API keys. Results and certificates are kept "
                       "for 7 days; download links last 24 hours."),
        {new BqButton(QStringLiteral("Refresh"), [self] { if (self) self->refresh(); },
                      BqButton::Options{.icon = &BqIcons::refresh, .kind = BqButtonKind::ghost, .small = true}),
         new BqButton(QStringLiteral("New job"), [ctl] { if (ctl) ctl->go(bq::app::ids::data); },
                      BqButton::Options{.kind = BqButtonKind::primary, .small = true})}));
    const QString want = c.query().value(bq::app::ids::jobKey);
    if (!want.isEmpty()) {
        // While the id is unchanged the existing detail is put back into the page, with its last
        // read and its armed poll intact. For another id the old one is deleted first: its timer
        // goes with it, and an answer still on its way finds a null pointer. The QPointer is then
        // null by itself, also in the branch for an empty id.
        if (!detail_ || detail_->jobId() != want) {
            delete detail_.data();
            detail_ = new JobDetail(c, want, [self] { if (self) self->refresh(); });
            keep(detail_);
        }
        out.push_back(detail_);
        out.push_back(gap(8));
    } else if (detail_) {
        delete detail_.data();
    }
    std::function<QWidget*(const bq_api::JobsPage&)> view = [self](const bq_api::JobsPage& p) -> QWidget* {
        // The view can be asked for after the page has gone; it must return a widget even then,
        // hence the empty one.
        return self ? self->listView(p) : new QWidget;
    };
    out.push_back(loaded<bq_api::JobsPage>(pending(), view, QStringLiteral("Loading jobs")));
    return out;
}

QWidget* ConsoleJobsScreen::listView(const bq_api::JobsPage& page) {
    auto& c = controller();
    QPointer<bq::app::AppController> ctl(&c);
    QPointer<ConsoleJobsScreen> self(this);
    const BqTokens& t = BqTokens::of(this);
    const std::vector<Job>& jobs = page.jobs;
    // The figures cover the whole list, whatever the filter is; only the table below is filtered.
    // A job without a known input size adds 0 to the sum.
    int done = 0, failed = 0, expired = 0;
    double input = 0;
    for (const Job& j : jobs) {
        const QString w = j.state().label;
        done += w == QLatin1String("done");
        failed += w == QLatin1String("failed");
        expired += w == QLatin1String("expired");
        input += j.inputBytes().value_or(0);
    }
    const int n = static_cast<int>(jobs.size());
    const auto median = medianTurnaround(jobs);
    std::vector<BqMetric> metrics = {
        {QStringLiteral("Jobs \u00b7 7d"), QString::number(n)},
        {QStringLiteral("Done"), QString::number(done), std::nullopt, std::nullopt, t.ok},
        {QStringLiteral("Failed"), QString::number(failed), std::nullopt, std::nullopt,
         failed > 0 ? std::optional<QColor>(t.bad) : std::nullopt},
        {QStringLiteral("Expired"), QString::number(expired), std::nullopt, std::nullopt, t.muted},
        {QStringLiteral("Running"), QString::number(n - done - failed - expired), std::nullopt, std::nullopt, t.accent},
        {QStringLiteral("Median turnaround"), median ? bq_api::bqDur(Json(*median)) : QStringLiteral("\u2014")},
        {QStringLiteral("Input \u00b7 7d"), bq_api::bqBytes(Json(input))},
    };
    std::vector<QWidget*> items;
    items.push_back(new BqMetricStrip(metrics, 140));
    items.push_back(gap(8));

    auto* filter = new BqSegmented({{QStringLiteral("all"), QStringLiteral("All")},
                                    {QStringLiteral("done"), QStringLiteral("Done")},
                                    {QStringLiteral("failed"), QStringLiteral("Failed")},
                                    {QStringLiteral("other"), QStringLiteral("Other")}},
                                   filter_, [self](QVariant v) { if (self) self->setFilter(v.toString()); });
    QWidget* body = nullptr;
    // This asks whether there are jobs at all. When there are some but the filter drops each of
    // them, the table is still shown, with no rows.
    if (jobs.empty()) {
        body = emptyJobs(c, this, false);
    } else {
        const QString selectedId = c.query().value(bq::app::ids::jobKey);
        std::vector<BqColumn<Job>> cols = {
            {.label = QStringLiteral("Job"),
             .text = [](const Job& j) { return j.id(); },
             .id = [](const Job& j) { return std::optional(BqIdText{.full = j.id(), .accent = true}); },
             .flex = 4},
            {.label = QStringLiteral("Module"), .text = [](const Job& j) { return bq::app::jobModuleName(j.module()); }, .flex = 3},
            {.label = QStringLiteral("File"),
             .cell =
                 [](QPainter& p, const BqCellContext& cx, const Job& j) {
                     const BqTokens& tk = *cx.tokens;
                     const QString name = j.filename().value_or(QString());
                     bqDrawText(p, cx.rect, tk.tableText(), name, Qt::AlignLeft | Qt::AlignVCenter);
                     if (j.source() == QStringLiteral("sample")) {
                         // The suffix starts where the name ends: the left edge of the cell is
                         // moved right by the measured width of the name, so both must use the
                         // same text style.
                         const double w = bqTextWidth(tk.tableText(), name);
                         bqDrawText(p, cx.rect.adjusted(w, 0, 0, 0), tk.tableText().withColor(tk.muted),
                                    QStringLiteral(" \u00b7 sample"), Qt::AlignLeft | Qt::AlignVCenter);
                     }
                 },
             .flex = 4},
            {.label = QStringLiteral("Status"),
             .cell = [](QPainter& p, const BqCellContext& cx, const Job& j) { paintStatusChip(p, cx, j); },
             .sortKey = [](const Job& j) { return BqSortKey(j.state().label); },
             .flex = 3},
            {.label = QStringLiteral("Started"),
             .text = [](const Job& j) { return bq_api::bqShortWhen(jtext(j.created())); },
             .sortKey = [](const Job& j) { return BqSortKey(j.created().value_or(QString())); },
             .mono = true,
             .flex = 3},
            {.label = QStringLiteral("Turnaround"),
             .text = [](const Job& j) { return bq_api::bqDur(jnum(j.turnaround())); },
             .sortKey = [](const Job& j) { return BqSortKey(j.turnaround()); },
             .numeric = true,
             .flex = 2},
            {.label = QStringLiteral("Input"),
             .text = [](const Job& j) { return bq_api::bqBytes(jnum(j.inputBytes())); },
             .sortKey = [](const Job& j) { return BqSortKey(j.inputBytes()); },
             .numeric = true,
             .flex = 2},
            {.label = QStringLiteral("Key"),
             .text = [](const Job& j) { return j.keyName().value_or(QString()); },
             .flex = 3,
             .tooltip = QStringLiteral("The API key that started it")},
            {.label = QString(),
             .cell =
                 [](QPainter& p, const BqCellContext& cx, const Job&) {
                     const BqTokens& tk = *cx.tokens;
                     // This is only a picture of a button, 18 units high and centred in the row.
                     // It has no handler of its own; a tap anywhere on the row goes through onTap.
                     const QRectF b(cx.rect.left(), cx.rect.center().y() - bqPx(9), cx.rect.width(), bqPx(18));
                     // The painter is shared with the other cells, so the pen, brush and
                     // antialiasing set here are restored at the end.
                     p.save();
                     p.setRenderHint(QPainter::Antialiasing);
                     p.setPen(QPen(tk.border, 1));
                     p.setBrush(cx.hovered ? tk.hover : tk.input);
                     p.drawRoundedRect(b.adjusted(0.5, 0.5, -0.5, -0.5), bqPx(4), bqPx(4));
                     bqDrawText(p, b, tk.text(11.5, {.color = tk.ink}), QStringLiteral("Open"), Qt::AlignCenter);
                     p.restore();
                 },
             .width = 70},
        };
        BqTable<Job>::Options o;
        // Goes to this same route with the job id in the query. build() reads that id to open the
        // detail, and selectedId marks the row from it.
        o.onTap = [ctl](const Job& j) {
            if (ctl) ctl->go(bq::app::ids::jobs, {{bq::app::ids::jobKey, j.id()}});
        };
        o.minWidth = 980;
        o.rowHeight = 24;
        // Index 4 is the Started column, counted from 0, so adding or moving a column before it
        // means changing this number. Its sort key is the raw "created" text, not the short form
        // on show.
        o.sortColumn = 4;
        o.descending = true;
        o.selected = [selectedId](const Job& j) { return !selectedId.isEmpty() && j.id() == selectedId; };
        body = new BqTable<Job>(cols, filterJobs(jobs, filter_), o);
        body->setObjectName(QStringLiteral("jobsTable"));
    }
    items.push_back(new BqPanel(body, {.title = QStringLiteral("All jobs"),
                                       .subtitle = QString::number(n) + QStringLiteral(" in the last 7 days \u00b7 ") +
                                                   QString::number(done) + QStringLiteral(" finished"),
                                       .actions = {filter}}));
    if (!jobs.empty()) {
        // The local date fits the local dates that jobsPerDay() compares it with. Today is the
        // last of the seven bars, hence the highlight on index 6 below.
        const JobsPerDay perDay = jobsPerDay(jobs, QDate::currentDate());
        BqBarChart::Options bo;
        bo.height = 120;
        bo.highlight = 6;
        auto* chart = new BqBarChart(perDay.counts, perDay.labels, bo);
        items.push_back(gap(8));
        items.push_back(new BqPanel(chart, {.title = QStringLiteral("Jobs per day"),
                                            .subtitle = QStringLiteral("Last 7 days, all keys, today highlighted")}));
    }
    return column(items);
}

void registerConsoleJobsScreen(bq::app::ScreenRegistry& r) {
    // The id is the route that row taps and the Close button of the detail go to.
    r.add({.id = bq::app::ids::jobs,
           .title = QStringLiteral("Jobs"),
           .icon = &BqIcons::jobs,
           .area = bq::app::ScreenArea::console,
           .nav = {.group = bq::app::NavGroupKind::account, .section = QString(bq::app::ids::overview), .order = 3},
           .page = [](bq::app::AppController& c, QWidget* parent) -> QWidget* { return new ConsoleJobsScreen(c, parent); }});
}

}  // namespace bq::console
