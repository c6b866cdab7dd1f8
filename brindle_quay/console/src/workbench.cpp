/*
 * Sends a JSON request from an editor to the hosted engine and shows the answer as run figures and
 * rendered blocks, with exports and a cURL or JSON view of the request. Pressing Run takes the
 * editor text through decoding, the API call and the tab's render function into the bench's
 * fields, and a refresh then rebuilds both panels from those fields, so state is set before the
 * refresh. The longer work runs in coroutines that hold the bench by QPointer and test it after
 * waiting. Generation counters for runs and for code views let a late answer be recognised and
 * dropped. The page around it owns one bench at a time and replaces it when another tab is chosen.
 */
#include <bq_console/workbench.h>

#include <algorithm>
#include <cmath>

#include <QDateTime>
#include <QElapsedTimer>
#include <QPainter>
#include <QPlainTextEdit>
#include <QTimer>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoroFuture>

#include <bq_api/console_api.h>
#include <bq_api/csv_text.h>
#include <bq_api/format.h>
#include <bq_api/sample_request.h>
#include <bq_core/utf8.h>
#include <bq_design_system/controls.h>
#include <bq_design_system/display.h>
#include <bq_design_system/icons.h>
#include <bq_design_system/pages.h>
#include <bq_design_system/transition.h>
#include <bq_design_system/ui_scale.h>
#include <bq_design_system/widgets.h>

#include <bq_app/app_controller.h>
#include <bq_console/common.h>

namespace bq::console {

namespace {

// Texts up to this size get their code view on the UI thread; larger ones on
// a worker, the latest text winning.
constexpr qsizetype kInlineCode = 64 * 1024;
// Each change restarts the single-shot timer, so changes at 0, 100 and 200 ms lead to one code
// view at 350 ms.
constexpr int kCodeDebounceMs = 150;


// Wraps a plain function as a task, so that runTask can await it like a renderer that does
// suspend. An exception from render is kept in the task and comes out at that await, where runTask
// turns it into the error note.
QCoro::Task<Result> runPure(Result (*render)(const Json&, const Json&), Json answer, Json request) {
    co_return render(answer, request);
}

// The decoded editor text, or the decoder's sentence.
Json decodeEditor(const QString& text, std::string* error) {
    // The string view does not own its bytes, so utf8 has to stay alive until the decoder returns.
    const QByteArray utf8 = text.toUtf8();
    return bq_core::tryDecodeJson(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())), error);
}

// The request object of the editor; throws "The request is not valid JSON: …".
Json requestOf(const QString& text) {
    // An empty error is the sign of success here, not the value of v. The object check comes
    // second because the callers go on to set members by name, which an array or a number does not
    // allow: the text "[1]" decodes well but ends in "type must be object, but is array".
    std::string error;
    Json v = decodeEditor(text, &error);
    if (!error.empty()) throw std::runtime_error("The request is not valid JSON: " + error);
    if (!v.is_object()) throw std::runtime_error(std::string("The request is not valid JSON: type must be object, but is ") + v.type_name());
    return v;
}

// The form of text the editor gets, both from the sample request and after a CSV was merged in.
QString indentedOne(const Json& v) { return q(bq_core::writeJsonIndented(v, 1)); }

CText* label(const QString& text) {
    return new CText(text, [](const BqTokens& t) { return t.text(11, {.color = t.muted}); });
}
CText* figure(const QString& text) {
    return new CText(text, [](const BqTokens& t) { return t.mono(11.5, {.w = 500}); });
}

// The strip of run figures.
QWidget* runMeta(std::optional<double> computeMs, std::optional<double> seconds, const std::optional<QString>& version,
                 const std::optional<QString>& requestId, const std::optional<QString>& digest) {
    // Compute, round trip and engine have a fixed place, with a dash for a missing time. Request
    // and certificate are left out when there is nothing to show for them.
    auto* box = new BqBox();
    auto* flow = new BqFlowLayout(box, bqPx(18), bqPx(8), BqFlowLayout::Align::center);
    flow->setContentsMargins(bqIntPx(10), bqIntPx(8), bqIntPx(10), bqIntPx(8));
    // The optional widget goes in front of the name. Only the certificate item passes one, its
    // badge; for the others row gets a null first entry.
    auto item = [&](const QString& name, QWidget* value, QWidget* before = nullptr) {
        flow->addWidget(row({before, label(name), value}, 4, false));
    };
    item(QStringLiteral("Compute"), figure(computeMs ? bq_api::bqNum(Json(*computeMs), 1) + QStringLiteral(" ms") : QStringLiteral("\u2014")));
    item(QStringLiteral("Round trip"),
         figure(seconds ? QString::number(*seconds, 'f', 2) + QStringLiteral(" s") : QStringLiteral("\u2014")));
    item(QStringLiteral("Engine"), figure(version.value_or(QString())));
    if (requestId) item(QStringLiteral("Request"), new IdCell(*requestId, std::nullopt, false, QStringLiteral("Copy")));
    // The digest can be present and yet empty: runTask stores an empty one when the answer has a
    // certificate without either digest field.
    if (digest && !digest->isEmpty())
        item(QStringLiteral("Certificate"),
             new IdCell(*digest, q(shortText(Json(digest->toStdString()), 16)), false, QStringLiteral("Copy")),
             new BqBadge(QStringLiteral("Signed"), BqTone::ok));
    return box;
}

QWidget* centred(const QString& line, const QString& detail) {
    auto* w = new QWidget();
    auto* l = new QVBoxLayout(w);
    l->setContentsMargins(0, bqIntPx(36), 0, bqIntPx(36));
    l->setSpacing(bqIntPx(4));
    auto* a = new CText(line, [](const BqTokens& t) { return t.text(13, {.w = 500}); });
    auto* b = new CText(detail, [](const BqTokens& t) { return t.text(12, {.color = t.muted}); });
    a->setOneLine(Qt::AlignHCenter | Qt::AlignVCenter);
    b->setOneLine(Qt::AlignHCenter | Qt::AlignVCenter);
    l->addWidget(a);
    l->addWidget(b);
    return w;
}

// The number of text characters (not UTF-16 units) of s.
qsizetype charCount(const QString& s) {
    // A surrogate pair counts once, through its high half: a letter followed by an emoji is three
    // units and gives 2.
    qsizetype n = 0;
    for (qsizetype i = 0; i < s.size(); ++i)
        if (!s[i].isLowSurrogate()) ++n;
    return n;
}

}  // namespace

BenchRender pureRender(Result (*render)(const Json&, const Json&)) {
    // The context is accepted and ignored, since a pure renderer needs only the answer and the
    // request. Both are moved on, which spares a copy of a large answer.
    return [render](Json answer, Json request, WorkbenchContext) { return runPure(render, std::move(answer), std::move(request)); };
}

BenchTab certifiedTab(const char* id, const QString& label, const char* route, const QString& help,
                      Result (*render)(const Json&, const Json&), std::optional<QString> rowsKey) {
    // The certificate flag has two effects: the panel offers the check box, and run lets the box's
    // state through to the request.
    return BenchTab{.id = QLatin1String(id),
                    .label = label,
                    .route = QLatin1String(route),
                    .help = help,
                    .rowsKey = std::move(rowsKey),
                    .certificate = true,
                    .render = pureRender(render)};
}

QString sandboxPilotText() {
    // Used for a page the sandbox does not cover, and in front of a run's failure text that
    // mentions 403 or a pilot.
    return QStringLiteral(
        "This module runs on your own data in a pilot or a licence. The sandbox covers the Greeks Engine, the pricer and "
        "the surface builder on our synthetic sample chain.");
}

QString benchCode(const QString& editorText, const QString& baseUrl, const QString& route, bool curl) {
    std::string error;
    // Works from its arguments alone, because flushCode calls it on the UI thread for small texts
    // and on a worker for large ones. Text that does not decode is passed through as typed, so the
    // view still follows a half-finished edit.
    const Json v = decodeEditor(editorText, &error);
    const bool decoded = error.empty();
    if (!curl) return decoded ? q(bq_core::writeJsonIndented(v, 2)) : editorText;
    const QString payload = decoded ? q(bq_core::writeJson(v)) : editorText;
    const QString url = baseUrl + QLatin1Char('/') + route;
    // The key stays a shell variable: the double quotes let the shell fill it in when the command
    // runs, and the shown text holds just its name.
    const QString headers =
        QStringLiteral("  -H \"x-api-key: $BQ_KEY\" -H \"content-type: application/json\" \\\n");
    // The limit is measured on the compact payload before quoting. With 1200 characters the body
    // is still inline; with 1201 the command reads it from request.json instead.
    const qsizetype n = charCount(payload);
    if (n <= 1200) {
        QString quoted = payload;
        // A single quote cannot be escaped inside a single-quoted shell string. Each one therefore
        // closes the string, adds an escaped quote and opens it again: it's becomes it'\''s, which
        // the shell joins back to it's.
        quoted.replace(QLatin1String("'"), QLatin1String("'\\''"));
        return QStringLiteral("curl -s ") + url + QStringLiteral(" \\\n") + headers + QStringLiteral("  -d '") + quoted +
               QLatin1Char('\'');
    }
    return QStringLiteral("# save the JSON tab as request.json (") + bq_api::bqInt(Json(static_cast<std::int64_t>(n))) +
           QStringLiteral(" bytes), then\ncurl -s ") + url + QStringLiteral(" \\\n") + headers + QStringLiteral("  -d @request.json");
}

std::size_t csvColumnsInto(Json& request, const QString& rowsKey, const QByteArray& csvBytes) {
    // A picked file can hold bytes that are not valid UTF-8. They are dealt with before parsing,
    // because header names and cells end up as JSON strings.
    const std::string text = bq_core::sanitizeUtf8(std::string_view(csvBytes.constData(), static_cast<std::size_t>(csvBytes.size())));
    const bq_api::CsvText csv = bq_api::parseCsvText(text);
    Json columns = Json::object();
    // All rows are checked before a column is built, since the loop below reads row[c] for each
    // header cell without a bound check. Cells beyond the header are ignored. The message counts
    // data rows from 1, without the header line.
    for (std::size_t r = 0; r < csv.rows.size(); ++r)
        if (csv.rows[r].size() < csv.header.size())
            throw std::runtime_error("Row " + std::to_string(r + 1) + " of the CSV has fewer cells than its header.");
    // Turns rows into columns: a header of strike,iv over the rows 100,0.2 and 110,0.3 gives
    // {"strike":[100,110],"iv":[0.2,0.3]}. If a header name occurs twice, the later column
    // replaces the earlier one. A header without rows gives empty lists.
    for (std::size_t c = 0; c < csv.header.size(); ++c) {
        Json list = Json::array();
        for (const auto& row : csv.rows) list.push_back(row[c]);
        columns[csv.header[c]] = std::move(list);
    }
    // All changes go to a copy, so an exception further down leaves the caller's request as it
    // was.
    Json out = request;
    const QStringList segments = rowsKey.split(QLatin1Char('.'));
    Json* at = &out;
    // Walks all segments but the last and creates missing or null objects on the way. For "a.b" it
    // steps into a, and the columns then replace whatever b held; a key without a dot skips the
    // loop and lands at the top level.
    for (qsizetype i = 0; i + 1 < segments.size(); ++i) {
        const std::string s = segments[i].toStdString();
        Json& next = (*at)[s];
        if (next.is_null()) next = Json::object();
        if (!next.is_object()) throw std::runtime_error("\"" + s + "\" in the request is not an object.");
        at = &next;
    }
    (*at)[segments.back().toStdString()] = std::move(columns);
    // Applies to the key "quotes" alone; erasing a member that is not there does nothing.
    if (rowsKey == QLatin1String("quotes")) out.erase("synthetic");
    // A cell read as NaN cannot go into a request: the writer names its place.
    bq_core::requireFinite(out);
    // Reached only after the finite check passed, so the caller gets either the complete new
    // request or an exception.
    request = std::move(out);
    return csv.rows.size();
}

// ---- Bench -------------------------------------------------------------------

// The request panel at the left, a third of the width within 340 to 420,
// beside the result from 1000 wide; else above it.
Bench::Bench(bq::app::AppController& c, BenchTab tab, QWidget* parent)
    : BqSplit({}, {}, BqSplit::Options{.sideWidth = 420, .sideShare = 0.34, .sideMin = 340, .sideFirst = true}, parent),
      c_(c), tab_(std::make_shared<const BenchTab>(std::move(tab))) {
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Twelve lines that scroll inside (a maximum below the minimum has no layout).
    editor_ = new BqTextArea(QStringLiteral("Request (JSON)"), 12, 12);
    // One timer serves all edits. flushCode also stops it, so a direct call does not leave a
    // second rendering pending.
    codeTimer_ = new QTimer(this);
    codeTimer_->setSingleShot(true);
    codeTimer_->setInterval(kCodeDebounceMs);
    connect(codeTimer_, &QTimer::timeout, this, &Bench::flushCode);
    connect(editor_->editor(), &QPlainTextEdit::textChanged, this, [this] {
        // The code view works only while open, after the typing pauses.
        if (codeShown_) codeTimer_->start();
    });
    // Needs the editor made above, and comes before refresh so that the first panels already hold
    // the sample request.
    load();
    // The extra input is built once and kept across rebuilds, like the editor.
    if (tab_->extra) {
        // The factory is given the editor, so it can run only once that exists. It may return
        // null, which is why the other uses test extra_.
        extra_ = tab_->extra(this, editor_);
        if (extra_) extra_->setParent(this);
    }
    refresh();
    // Started last, when the panels stand. Until the keys page arrives, and for good if it fails,
    // the address comes from the configuration.
    launch(keysTask(QPointer<Bench>(this), &c_));
}

// Tasks still waiting are not stopped here; their QPointer turns null and they return at their
// next check.
Bench::~Bench() = default;

void Bench::load() {
    // Replaces whatever was typed. The last result is not touched and stays in its panel until the
    // next run.
    editor_->setText(indentedOne(bq_api::sampleRequest(tab_->route.toStdString())));
}

QString Bench::baseUrl() const {
    // The endpoint from the keys page wins over the configured one; an empty one counts as not
    // given.
    if (endpoint_ && !endpoint_->isEmpty()) return *endpoint_;
    return q(c_.config().keysEndpoint);
}

QString Bench::code() const { return benchCode(editor_->text(), baseUrl(), tab_->route, curl_); }

// Empty while the code is closed, although shownCode_ still holds the last text.
QString Bench::shownCode() const { return codeView_ ? shownCode_ : QString(); }

void Bench::showCode(const QString& code) {
    // Stored apart from the widget, because refresh discards the view and buildRequestPanel fills
    // the new one from this text.
    shownCode_ = code;
    if (codeView_) codeView_->setCode(code);
}

void Bench::flushCode() {
    codeTimer_->stop();
    if (!codeShown_ || !codeView_) return;
    // Raised for inline work too, so that it also outdates a worker still running. If a worker has
    // a large text as generation 5 and the text is then cut short, the inline view becomes
    // generation 6 and the worker's code is dropped on arrival.
    const int generation = ++codeGeneration_;
    const QString text = editor_->text();
    // Measured in UTF-16 units: 65536 are still handled here, 65537 go to the worker.
    if (text.size() <= kInlineCode) {
        ++uiCodeWorks_;
        showCode(code());
        return;
    }
    launch(codeTask(QPointer<Bench>(this), generation, text, baseUrl(), tab_->route, curl_));
}

QCoro::Task<> Bench::codeTask(QPointer<Bench> self, int generation, QString text, QString base, QString route, bool curl) {
    // The worker gets its own copies of the texts and touches no widget. The coroutine resumes on
    // the thread that awaited it, where the bench may be used again once it has been checked.
    QFuture<QString> future = QtConcurrent::run([text, base, route, curl] { return benchCode(text, base, route, curl); });
    const QString c = co_await future;
    if (!self || generation != self->codeGeneration_) co_return;
    self->showCode(c);
}

QCoro::Task<> Bench::keysTask(QPointer<Bench> self, bq::app::AppController* c) {
    // The loader is a coroutine itself, and its captures live in the lambda object. Holding that
    // object in a local keeps it alive while this task is suspended.
    std::function<QCoro::Task<bq_api::KeysPage>()> loader = [c]() -> QCoro::Task<bq_api::KeysPage> {
        co_return co_await c->api().keys();
    };
    const QString key = QStringLiteral("keys");
    try {
        bq_api::KeysPage page = co_await c->load<bq_api::KeysPage>(key, loader);
        if (!self) co_return;
        self->endpoint_ = q(page.endpoint);
        // The address is part of the cURL text, so an open view has to be rendered again.
        if (self->codeShown_) self->flushCode();
    } catch (...) {
        // The code view keeps the public address.
    }
}

void Bench::setCertificate(bool on) {
    // Counts from the next run on; a run under way was given its own copy of the flag.
    certificate_ = on;
    refresh();
}
double Bench::codeTurn() const {
    // The angle the chevron shows at this moment, also in mid-turn. Without a transition it is the
    // resting angle, 90 for open and 0 for closed.
    return turn_ ? turn_->shown().toDouble() : (codeShown_ ? 90.0 : 0.0);
}

void Bench::setCodeShown(bool shown) {
    codeShown_ = shown;
    // Must come before flushCode: the refresh creates the code view, and flushCode returns at once
    // when there is none.
    refresh();
    if (shown) flushCode();
}
void Bench::setCurlMode(bool curl) {
    // The new mode also reaches flushCode, whose higher generation discards a worker's text still
    // being made in the old mode.
    curl_ = curl;
    refresh();
    flushCode();
}

void Bench::run() {
    // One run at a time; this also covers a second press before the busy button has replaced the
    // old one.
    if (running_) return;
    running_ = true;
    error_.reset();
    notice_.reset();
    status_ = QStringLiteral("Running");
    // Each run has its own cancel handle, shared with its task, so cancelling cannot reach a later
    // request.
    stop_ = std::make_shared<bq_api::HttpCancel>();
    refresh();
    // The text, the tab and the certificate flag are fixed at this point. Editing during the run
    // changes the next request, not this one. The raised generation marks this task as the current
    // one.
    launch(runTask(QPointer<Bench>(this), &c_, tab_, editor_->text(), certificate_ && tab_->certificate, ++runGeneration_, stop_));
}

void Bench::cancel() {
    if (!running_) return;
    // Raised before the request is stopped, so that the task, whenever it resumes with an error,
    // finds itself outdated and does not overwrite the cancelled state with a failure.
    ++runGeneration_;
    running_ = false;
    if (stop_) stop_->cancel();
    stop_.reset();
    result_.reset();
    status_ = QStringLiteral("Cancelled");
    notice_ = QStringLiteral("The run was cancelled before its answer arrived; nothing was shown from it.");
    refresh();
}

QCoro::Task<> Bench::runTask(QPointer<Bench> self, bq::app::AppController* c, std::shared_ptr<const BenchTab> tab,
                             QString text, bool certificate, int generation, std::shared_ptr<bq_api::HttpCancel> stop) {
    // A run cancelled (or followed by another) leaves the bench to the
    // latest: its continuation stops at the first check.
    auto current = [&self, generation] { return self && self->runGeneration_ == generation; };
    // The catch block only records the failure. It is shown further down, after the check that
    // drops outdated runs, so the error of a cancelled request never reaches the panel.
    QString failure;
    bool failed = false;
    try {
        // Text that is not a JSON object throws here, before anything is sent, and ends like any
        // other failed run.
        Json request = requestOf(text);
        // Set on the decoded copy, so the editor text does not change.
        if (certificate) request["certificate"] = true;
        QElapsedTimer clock;
        clock.start();
        const QString route = tab->route;
        std::optional<Json> body = request;
        Json answer = co_await c->api().hosted(route, body, stop);
        if (!current()) co_return;
        self->seconds_ = static_cast<double>(clock.elapsed()) / 1000.0;
        // Kept before the renderer runs: if that throws, the result is cleared but the raw answer
        // can still be exported as JSON.
        self->answer_ = answer;
        self->requestId_ = q(bq_api::requestId(request));
        // member returns a reference, so a missing name needs a null value that outlives the call.
        static const Json none;
        auto member = [&answer](const char* name) -> const Json& {
            const Json* v = bq_core::findMember(answer, name);
            return v ? *v : none;
        };
        const Json& cert = obj(member("certificate"));
        if (!cert.empty()) {
            QString d = bq_core::getQString(cert, "result_digest");
            // The second name is tried when the first is missing or empty.
            if (d.isEmpty()) d = bq_core::getQString(cert, "result_sha256");
            self->digest_ = d;
        } else {
            self->digest_.reset();
        }
        self->computeMs_ = dbl(member("compute_ms"));
        const Json* version = bq_core::findMember(answer, "version");
        // Only a string counts as a version; anything else leaves the engine figure blank.
        self->version_ = version && version->is_string() ? std::optional<QString>(q(version->get<std::string>())) : std::nullopt;
        Result result;
        if (tab->render) {
            WorkbenchContext context(*c, self.data());
            result = co_await tab->render(answer, request, context);
        }
        // Checked a second time because the renderer may suspend as well, and the run can be
        // cancelled or the bench closed meanwhile.
        if (!current()) co_return;
        const Json* n = bq_core::findMember(answer, "n");
        self->result_ = std::move(result);
        self->status_ = (n ? bq_api::bqInt(*n) : QString()) + QStringLiteral(" inputs \u00B7 ") +
                        QTime::currentTime().toString(QStringLiteral("HH:mm:ss"));
    } catch (...) {
        failed = true;
        failure = withoutExceptionPrefix(failureText(std::current_exception()));
    }
    // Must stand before running_ and stop_ are reset: an outdated run that went on would mark a
    // newer one as finished and drop its cancel handle.
    if (!current()) co_return;
    if (failed) {
        self->result_.reset();
        self->status_ = QStringLiteral("Failed");
        // Matches on the message text. The original failure stays readable in brackets behind the
        // explanation.
        if (failure.contains(QLatin1String("403")) || failure.contains(QLatin1String("pilot")))
            self->error_ = sandboxPilotText() + QStringLiteral(" (") + failure + QLatin1Char(')');
        else
            self->error_ = failure;
    }
    // Cleared before the refresh, because both panels choose their running look from it.
    self->running_ = false;
    self->stop_.reset();
    self->refresh();
}

void Bench::exportJson() {
    if (!answer_) return;
    // Written anew from the decoded answer, so the layout is this writer's and not that of the
    // bytes received.
    const std::string text = bq_core::writeJsonIndented(*answer_, 1);
    const QString name = QStringLiteral("brindle-quay-") + safeFileName(tab_->id) + QStringLiteral(".json");
    launch(saveExport(QPointer<QWidget>(this), name, QByteArray::fromStdString(text), std::nullopt));
}

void Bench::exportCsv() {
    if (!result_) return;
    // The text and the row count are taken before the save starts, so a later run cannot change
    // what is written or reported.
    const std::string text = bq_api::toCsvText(result_->table.columns, result_->table.rows);
    const QString name = QStringLiteral("brindle-quay-") + safeFileName(result_->name) + QStringLiteral(".csv");
    const QString done = QStringLiteral("Exported ") + bq_api::bqInt(Json(static_cast<qint64>(result_->table.rows.size()))) +
                         QStringLiteral(" rows.");
    launch(saveExport(QPointer<QWidget>(this), name, QByteArray::fromStdString(text), done));
}

void Bench::csvColumns() { launch(csvTask(QPointer<Bench>(this))); }

QCoro::Task<> Bench::csvTask(QPointer<Bench> self) {
    if (!self || !self->tab_->rowsKey) co_return;
    QWidget* parent = self.data();
    const QStringList extensions{QStringLiteral("csv")};
    const std::optional<std::pair<QString, QByteArray>> picked = co_await pickFile(extensions, parent);
    // Stops when the bench was closed while the file picker was open, or when no file was picked.
    if (!self || !picked) co_return;
    try {
        // The editor is read after the picker closes, so edits made until then are included. Any
        // failure from here to the merge leaves the editor text alone and shows a message instead.
        Json request = requestOf(self->editor_->text());
        const QString key = *self->tab_->rowsKey;
        const std::size_t rows = csvColumnsInto(request, key, picked->second);
        self->editor_->setText(indentedOne(request));
        pageToast(self, QStringLiteral("Loaded ") + bq_api::bqInt(Json(static_cast<std::int64_t>(rows))) +
                            QStringLiteral(" rows into \"") + key + QStringLiteral("\"."));
    } catch (...) {
        pageToast(self, withoutExceptionPrefix(failureText(std::current_exception())), BqTone::bad);
    }
}

// ---- layout --------------------------------------------------------------------

void Bench::refresh() {
    // Keep the editor and the code block across rebuilds of the panels.
    // A button of the old panels may be the one being pressed: they go later.
    editor_->hide();
    // Qt deletes a widget's children with it. The editor sits inside the old request panel, so it
    // has to move out before that panel goes, or its text, cursor and undo history would be lost.
    editor_->setParent(this);
    if (extra_) {
        extra_->hide();
        extra_->setParent(this);
    }
    // The view belongs to the old panel. Cleared now so that showCode does not write to it;
    // buildRequestPanel sets it again if the code is open.
    codeView_ = nullptr;
    for (QWidget* old : {requestPanel_, resultPanel_})
        if (old) {
            // Hidden at once because the deletion waits for the event loop, and the old panel
            // would otherwise show beside the new one.
            old->hide();
            old->deleteLater();
        }
    requestPanel_ = nullptr;
    resultPanel_ = nullptr;
    buildRequestPanel();
    buildResultPanel();
    requestPanel_->setParent(this);
    resultPanel_->setParent(this);
    // Changing a widget's parent hides it in Qt, so the panels, and the editor and extra input
    // after them, are shown explicitly.
    requestPanel_->show();
    resultPanel_->show();
    editor_->show();
    if (extra_) extra_->show();
    // The result is the main part and the request the side part, which the constructor's options
    // place first.
    setParts({resultPanel_}, {requestPanel_});
    requestRefit(this);
}

void Bench::buildRequestPanel() {
    const BenchTab& t = *tab_;
    auto* runB = new BqButton(QStringLiteral("Run"), [this] { run(); },
                              {.icon = &BqIcons::play, .kind = BqButtonKind::primary, .busy = running_});
    runButton_ = runB;
    std::vector<QWidget*> buttons{runB};
    if (running_) {
        // The button exists only during a run. Its click rebuilds this panel, which is why refresh
        // does not delete old panels on the spot.
        auto* cancelB = new BqButton(QStringLiteral("Cancel"), [this] { cancel(); });
        cancelB->setObjectName(QStringLiteral("cancelRun"));
        buttons.push_back(cancelB);
    }
    buttons.push_back(new BqButton(QStringLiteral("Load example"), [this] { load(); }));
    if (t.rowsKey) buttons.push_back(new BqButton(QStringLiteral("Columns from CSV"), [this] { csvColumns(); }));
    if (t.certificate)
        buttons.push_back(new BqCheck(certificate_, [this](bool v) { setCertificate(v); }, QStringLiteral("Signed certificate")));
    auto* buttonRow = new QWidget();
    auto* flow = new BqFlowLayout(buttonRow, bqPx(8), bqPx(8), BqFlowLayout::Align::center);
    flow->setContentsMargins(0, 0, 0, 0);
    for (QWidget* b : buttons) flow->addWidget(b);

    std::vector<QWidget*> items{bodyText(t.help)};
    // Placing the extra input and the editor in the new column takes them back from the bench,
    // where refresh had parked them.
    if (extra_) items.push_back(extra_);
    items.push_back(editor_);
    items.push_back(buttonRow);
    items.push_back(smallMuted(QStringLiteral("Synthetic example data. Your own data stays yours: requests and answers are not stored."), true));
    if (error_) items.push_back(new BqNote(*error_, BqTone::bad));
    if (notice_) items.push_back(new BqNote(*notice_, BqTone::neutral));
    // The chevron turns a quarter turn over 120 ms as the code opens or
    // closes: the row is built again (also for other reasons while it turns),
    // so its turn starts from the angle the row before it showed.
    struct Turn {
        QPointer<BqTransition> t;
        double from = 0;
        bool painted = false;
    };
    // Made before the toggle because the painter captures it, and filled after it because the
    // transition needs the toggle. Both sides share the one object.
    auto turn = std::make_shared<Turn>();
    auto* toggle = new BqHover(
        [this, turn](QPainter& p, const BqHover& self, bool hovered, bool) {
            const QRect r = self.rect();
            const BqTokens& tk = BqTokens::read(&self);
            const double s = bqPx(12);
            p.save();
            // Moves the origin to the centre of the icon, so the rotation turns the chevron on the
            // spot and not around the row's corner.
            p.translate(r.left() + s / 2, r.center().y());
            const double target = codeShown_ ? 90.0 : 0.0;
            if (turn->t && !turn->painted) {
                // The row's move into its panel restyled it: the first picture
                // starts at the angle of the row before, and turns from there.
                turn->painted = true;
                turn->t->follow(turn->from);
            }
            p.rotate(turn->t ? turn->t->follow(target) : target);
            bqPaintIcon(p, BqIcons::chev, QRectF(-s / 2, -s / 2, s, s), hovered ? tk.ink : tk.muted);
            p.restore();
            p.setPen(hovered ? tk.ink : tk.ink2);
            p.setFont(tk.text(12).font());
            p.drawText(QRectF(r.left() + s + bqPx(6), r.top(), r.width(), r.height()), Qt::AlignVCenter,
                       QStringLiteral("Request as cURL or JSON"));
        },
        BqHover::Options{.onTap = [this] { setCodeShown(!codeShown_); }, .focusable = true});
    toggle->setFixedHeight(bqIntPx(24));
    toggle->setObjectName(QStringLiteral("codeToggle"));
    // turn_ is still the transition of the row before, whose deletion is pending, so it must be
    // read before it is replaced below. If that row was rebuilt at 40 degrees while opening, the
    // new one starts at 40 and goes on to 90.
    turn->from = turn_ ? turn_->shown().toDouble() : (codeShown_ ? 90.0 : 0.0);
    turn->t = new BqTransition(toggle, BqTransition::kChoiceMs);
    turn->t->follow(turn->from);  // taken at once: the row is not shown yet
    turn_ = turn->t;
    items.push_back(toggle);
    if (codeShown_) {
        items.push_back(new BqSegmented({{true, QStringLiteral("cURL")}, {false, QStringLiteral("JSON")}}, curl_,
                                        [this](QVariant v) { setCurlMode(v.toBool()); }));
        // Starts with the last known text, so a rebuild does not blank the view; flushCode brings
        // newer text when there is some.
        codeView_ = new BqCode(shownCode_, 260);
        items.push_back(codeView_);
    }
    auto* panel = new BqPanel(column(items, 10),
                              {.title = t.label, .actions = {monoText(QStringLiteral("POST /") + t.route, 11)}});
    requestPanel_ = panel;
}

void Bench::buildResultPanel() {
    std::vector<QWidget*> items;
    // Running is tested first, so an earlier result stays out of sight during a new run even
    // though result_ still holds it.
    if (running_) {
        items.push_back(new BqLoading(QStringLiteral("Running on the hosted engine")));
    } else if (!result_) {
        items.push_back(error_ ? centred(QStringLiteral("The request did not run"), QStringLiteral("See the message with the request."))
                               : centred(QStringLiteral("No result yet"),
                                         QStringLiteral("Edit the request, or keep the synthetic example, and press Run. "
                                                        "Results open here as figures, a chart and a sortable table.")));
    } else {
        items.push_back(runMeta(computeMs_, seconds_, version_, requestId_, digest_));
        items.push_back(gap(12));
        for (QWidget* w : renderBlocks(result_->blocks)) items.push_back(w);
    }
    // Left empty when there is nothing to export. The two are decided separately, since an answer
    // can exist without a result, for instance after its renderer failed.
    std::function<void()> csv, json;
    if (result_) csv = [this] { exportCsv(); };
    if (answer_) json = [this] { exportJson(); };
    auto* csvB = new BqButton(QStringLiteral("CSV"), csv, {.icon = &BqIcons::dl, .small = true});
    auto* jsonB = new BqButton(QStringLiteral("JSON"), json, {.icon = &BqIcons::dl, .small = true});
    resultPanel_ = new BqPanel(column(items, 0), {.title = QStringLiteral("Result"), .subtitle = status(), .actions = {csvB, jsonB}});
}


// ---- page ------------------------------------------------------------------------

WorkbenchScreen::WorkbenchScreen(bq::app::AppController& c, WorkbenchPage page, QWidget* parent)
    : ConsolePage(c, parent), page_(std::move(page)) {
    // The tabs and texts are read during the build, so page_ has to be set by now, as the
    // initialiser list ensures.
    rebuildNow();
}

// Holds only when both are true: the console runs in the sandbox and this page is not open to it.
bool WorkbenchScreen::blocked() const { return controller().sandbox() && !page_.sandbox; }

void WorkbenchScreen::chooseTab(const QString& id) {
    // An unknown id, or the tab already chosen, changes nothing, so a second click on the current
    // tab keeps the bench and its edits.
    for (std::size_t i = 0; i < page_.tabs.size(); ++i)
        if (page_.tabs[i].id == id && static_cast<int>(i) != tab_) {
            tab_ = static_cast<int>(i);
            // A fresh bench for the tab: the old one goes with all its state.
            if (bench_) bench_->deleteLater();
            // The null pointer makes build create a new bench for the tab chosen above.
            bench_ = nullptr;
            rebuildNow();
            return;
        }
}

std::vector<QWidget*> WorkbenchScreen::build() {
    std::vector<QWidget*> out{new BqPageHeader(page_.title, QStringLiteral("Module"), page_.text)};
    if (blocked()) {
        // A bench from before the page was blocked is dropped, so nothing can be run from it here.
        if (bench_) bench_->deleteLater();
        bench_ = nullptr;
        auto& c = controller();
        // Copied into the button's handler, which runs long after this function has returned.
        const QString pilot = QString::fromStdString(c.config().pilotPage);
        auto* start = new BqButton(QStringLiteral("Start a pilot"), [pilot] { consolePlatform().link(pilot); });
        out.push_back(new BqNote(sandboxPilotText(), BqTone::warn, start));
        return out;
    }
    if (page_.tabs.empty()) return out;
    // A single tab needs no choice, so the bench then stands directly under the header.
    if (page_.tabs.size() >= 2) {
        std::vector<BqChoice> tabs;
        for (const BenchTab& t : page_.tabs) tabs.push_back({t.id, t.label});
        out.push_back(new BqTabs(std::move(tabs), selected().id, [this](QVariant v) { chooseTab(v.toString()); }));
    }
    // Created once and reused by later builds, so that the typed request, the last result and a
    // run under way survive a rebuild of the page.
    if (!bench_) bench_ = new Bench(controller(), selected());
    keep(bench_);
    out.push_back(bench_);
    return out;
}

}  // namespace bq::console
