/*
 * Builds the console page on which a firm brings its own data, by uploading a file or by linking
 * an S3 bucket, under a strip of service health figures. ConsoleDataScreen::build() holds one of
 * the two tabs at a time. Each tab keeps its state in members and redraws by deleting and
 * rebuilding its whole content. A button calls a plain method, which launches a static coroutine
 * holding a QPointer to the tab, because the tab can go away during an await. A finished upload or
 * bucket run leads on to the jobs page, while connection changes drop the cached "connections" and
 * "health" answers.
 */
#include <bq_console/data.h>

#include <cmath>

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QStringDecoder>
#include <QTimer>
#include <QVBoxLayout>

#include <bq_api/console_api.h>
#include <bq_api/format.h>
#include <bq_core/json_member.h>
#include <bq_core/utf8.h>
#include <bq_design_system/controls.h>
#include <bq_design_system/icons.h>
#include <bq_design_system/pages.h>
#include <bq_design_system/strips.h>
#include <bq_design_system/ui_scale.h>
#include <bq_design_system/widgets.h>

#include <bq_app/app_controller.h>
#include <bq_console/common.h>
#include <bq_app/screen_registry.h>

namespace bq::console {

namespace {

QString sandboxText() {
    return QStringLiteral("The sandbox runs on Brindle Quay's synthetic sample chain (186 contracts, 5 expiries). Uploads, S3 "
                          "connections, batch jobs and Option History on your own data come with a pilot. Meanwhile the Greeks "
                          "Engine and the Surface Builder show the sample chain.");
}

// The pointer is copied into the coroutine's own frame, so the loader lambda that returns this
// task may be destroyed before the answer arrives.
QCoro::Task<Json> samplesOf(bq::app::AppController* c) { co_return co_await c->api().samples(); }
// "health" is shared with the status bar, which caches the answer as an
// optional JSON value (none when the read failed).
QCoro::Task<std::optional<Json>> healthAnswer(bq::app::AppController* c) {
    // Stays empty if the request throws. The failure is thereby stored as a value, which
    // healthOf() turns back into an exception for its own caller.
    std::optional<Json> out;
    try {
        bq_api::Health h = co_await c->api().health();
        out = h.json;
    } catch (...) {
        out.reset();
    }
    co_return out;
}
// Reads the shared "health" entry and wraps its JSON in a Health. The type given to load() has to
// match what the other user of that key stores, which is why the optional JSON is cached and not
// the Health object.
QCoro::Task<bq_api::Health> healthOf(bq::app::AppController* c) {
    std::function<QCoro::Task<std::optional<Json>>()> loader = [c]() { return healthAnswer(c); };
    const std::optional<Json> answer = co_await c->load<std::optional<Json>>(QStringLiteral("health"), loader);
    // An empty answer is a read that failed. Throwing here makes it reach the health strip as a
    // failed load and not as a Health with no figures.
    if (!answer) throw std::runtime_error("The service's health could not be read.");
    co_return bq_api::Health(*answer);
}
// Reduces each connection to its raw JSON, since listView() looks members up by name and treats
// several of them as optional.
QCoro::Task<std::vector<Json>> connectionsOf(bq::app::AppController* c) {
    const std::vector<bq_api::Connection> list = co_await c->api().connections();
    std::vector<Json> out;
    for (const auto& x : list) out.push_back(x.json);
    co_return out;
}

// Maps a connection's status to its badge tone. Any status not named here, including the "pending"
// that connStatus() fills in, falls through to the warning tone.
BqTone connectionTone(const QString& s) {
    if (s == QLatin1String("connected")) return BqTone::ok;
    if (s == QLatin1String("error")) return BqTone::bad;
    if (s == QLatin1String("revoked")) return BqTone::neutral;
    return BqTone::warn;
}

// Takes "conn_id" first and falls back to "id" when that is empty. The result is used in the
// request paths and is also the key of files_, so both uses have to go through this function to
// agree.
QString connId(const Json& c) {
    const QString id = memberText(c, "conn_id");
    return id.isEmpty() ? memberText(c, "id") : id;
}
// An absent or empty status reads as "pending", so the badge is never blank and the row still
// counts as not revoked when listView() decides on its buttons.
QString connStatus(const Json& c) {
    const QString s = memberText(c, "status");
    return s.isEmpty() ? QStringLiteral("pending") : s;
}

// Makes a text field that reports each edit to onText. The callers' callbacks just store the text
// in a member and do not rebuild, so typing does not destroy the field being typed in.
BqField* field(const QString& label, const QString& text, std::function<void(QString)> onText, BqField::Options o) {
    auto* f = new BqField(label, o);
    // Set before the signal is connected, so filling in the stored text does not call onText.
    f->setText(text);
    // The field itself is the context object, so the connection ends with it when a rebuild
    // deletes the content.
    QObject::connect(f->lineEdit(), &QLineEdit::textChanged, f, [onText = std::move(onText)](const QString& t) { onText(t); });
    return f;
}

}  // namespace

// ---- layout guess and options ----------------------------------------------------

const std::vector<std::pair<QString, QString>>& uploadLayouts() {
    // Built once, on the first call. The first string is the key kept in UploadFields::layout and
    // sent as "vendor", the second is what the list shows. An empty key stands for the canonical
    // columns and sends no "vendor". The strings guessLayout() returns must appear here as keys,
    // or the list would have no entry for the guess.
    static const std::vector<std::pair<QString, QString>> t = {
        {QString(), QStringLiteral("Brindle Quay canonical columns (price, S, K, T, r, q, type, style)")},
        {QStringLiteral("csv"), QStringLiteral("Any CSV with a column mapping")},
        {QStringLiteral("parquet"), QStringLiteral("Parquet with a column mapping")},
        {QStringLiteral("databento"), QStringLiteral("Databento OPRA (CBBO, BBO, MBP-1) CSV or JSON")},
        {QStringLiteral("thetadata-v3"), QStringLiteral("ThetaData v3 CSV")},
        {QStringLiteral("thetadata-v2"), QStringLiteral("ThetaData v2 JSON")},
        {QStringLiteral("massive-snapshot"), QStringLiteral("Massive / Polygon chain snapshot JSON")},
        {QStringLiteral("massive-quotes"), QStringLiteral("Massive / Polygon flat-file quotes")},
        {QStringLiteral("cboe-eod"), QStringLiteral("Cboe DataShop Option EOD Summary")},
        {QStringLiteral("cboe-quotes"), QStringLiteral("Cboe DataShop Option Quotes")},
        {QStringLiteral("optionmetrics"), QStringLiteral("OptionMetrics IvyDB US OPPRCD")},
        {QStringLiteral("ibkr-csv"), QStringLiteral("IBKR TWS ticker export CSV")},
        {QStringLiteral("alpaca"), QStringLiteral("Alpaca options snapshots JSON")},
        {QStringLiteral("tradier"), QStringLiteral("Tradier option chains JSON")},
        {QStringLiteral("schwab"), QStringLiteral("Schwab Trader API option chains JSON")},
        {QStringLiteral("cme-settle"), QStringLiteral("CME daily settlement file")},
    };
    return t;
}

// Guesses the layout from the file name, compared in lower case, and from column names in the
// first bytes, compared with their case. The first match wins. For example "ThetaData_chain.json"
// gives "thetadata-v2", and "export.csv" whose head holds "bid_px_00" gives "databento". With no
// match the empty key selects the canonical columns.
QString guessLayout(const QString& fileName, const QString& head) {
    const QString n = fileName.toLower();
    if (n.contains(QLatin1String("databento"))) return QStringLiteral("databento");
    if (head.contains(QLatin1String("ts_recv")) || head.contains(QLatin1String("bid_px_00"))) return QStringLiteral("databento");
    // The JSON test has to come before the plain name test below, which would otherwise claim
    // these files for v3.
    if (n.contains(QLatin1String("thetadata")) && n.endsWith(QLatin1String(".json"))) return QStringLiteral("thetadata-v2");
    if (n.contains(QLatin1String("thetadata"))) return QStringLiteral("thetadata-v3");
    if (n.contains(QLatin1String("ibkr")) || head.contains(QLatin1String("conId")) ||
        head.contains(QLatin1String("lastTradeDateOrContractMonth")))
        return QStringLiteral("ibkr-csv");
    return QString();
}

// Takes at most the first 2048 bytes, fewer for a shorter file. They are sanitized because the cut
// can fall inside a multi-byte character and because a Parquet or gzip file is not text at all.
QString fileHead(const QByteArray& bytes) {
    return QString::fromStdString(bq_core::sanitizeUtf8(std::string_view(bytes.constData(), std::min<qsizetype>(bytes.size(), 2048))));
}

// Turns the form's text into the members of the upload request. Blank optional fields add no
// member. It throws when a JSON field does not parse, and goTask() relies on this happening before
// it asks the service for a job.
Json uploadOptions(const UploadFields& f) {
    Json o = Json::object();
    o["output"] = f.format.toStdString();
    o["surfaces"] = f.surfaces;
    bool whole = false;
    const qlonglong steps = f.treeSteps.trimmed().toLongLong(&whole);
    // Text that is not a whole number gives 200: "500" sends 500, while "", "abc" and "12.5" all
    // send 200.
    o["tree_steps"] = whole ? steps : 200;
    if (!f.layout.isEmpty()) o["vendor"] = f.layout.toStdString();
    const QString rate = f.rate.trimmed();
    // A blank rate is left out, and a rate that is not a finite number is sent as null. So "0.04"
    // sends 0.04 and "4%" sends null, and the request can tell a missing rate from an unreadable
    // one.
    if (!rate.isEmpty()) {
        bool number = false;
        const double r = rate.toDouble(&number);
        o["rate"] = number && std::isfinite(r) ? Json(r) : Json();
    }
    // Adds one JSON field under the given name, skipping blank text. The name also starts the
    // error message, as in "yields: not valid JSON", so the user can tell which of the two fields
    // to correct.
    auto jsonMember = [&o](const QString& text, const char* name) {
        const QString t = text.trimmed();
        if (t.isEmpty()) return;
        std::string error;
        Json v = bq_core::tryDecodeJson(t.toStdString(), &error);
        if (!error.empty()) throw std::runtime_error(std::string(name) + ": not valid JSON");
        o[name] = std::move(v);
    };
    // Parsed in this order, so if both fields are malformed the message is about the yields.
    jsonMember(f.yields, "yields");
    jsonMember(f.prices, "underlying_prices");
    return o;
}

// ---- upload tab ------------------------------------------------------------------

UploadTab::UploadTab(bq::app::AppController& c, QWidget* parent) : QWidget(parent), c_(c) {
    // The layout has to exist before rebuild() runs, because rebuild() adds its content to
    // layout().
    auto* l = new QVBoxLayout(this);
    l->setContentsMargins(0, 0, 0, 0);
    rebuild();
}

// Takes over a picked file and guesses its layout. The guess replaces a format the user chose for
// an earlier file, even when the guess is empty. The other options keep their values.
void UploadTab::setPicked(const QString& name, const QByteArray& bytes) {
    name_ = name;
    bytes_ = bytes;
    fields_.layout = guessLayout(name, fileHead(bytes));
    rebuild();
}

// Shows or hides the optional rate fields. The text in them survives the rebuild because it lives
// in fields_ and not in the widgets.
void UploadTab::setOptionsShown(bool shown) {
    optionsShown_ = shown;
    rebuild();
}

void UploadTab::pick() { launch(pickTask(QPointer<UploadTab>(this))); }

// Static, and handed a QPointer, because the tab can be deleted while the file dialog is open.
// Nothing may touch self after the await until it has been checked.
QCoro::Task<> UploadTab::pickTask(QPointer<UploadTab> self) {
    QStringList extensions;
    extensions << QStringLiteral("csv") << QStringLiteral("parquet") << QStringLiteral("pq") << QStringLiteral("gz")
               << QStringLiteral("json");
    QWidget* parent = self.data();
    std::optional<std::pair<QString, QByteArray>> picked;
    QString failure;
    try {
        picked = co_await consolePlatform().pick(extensions, parent);
    } catch (...) {
        // The error is kept as text so that the check on self below comes before anything is
        // shown.
        failure = failureText(std::current_exception());
    }
    if (!self) co_return;
    if (!failure.isEmpty()) {
        self->error_ = withoutExceptionPrefix(failure);
        self->rebuild();
        co_return;
    }
    // An empty result means there is no file to take, so the tab stays as it was, with any earlier
    // file still in place.
    if (picked) self->setPicked(picked->first, picked->second);
}

// Starts the upload, and does nothing without a file or while one is already running. The name,
// bytes and options are passed by value, so picking another file or editing a field afterwards
// does not change the upload under way.
void UploadTab::go() {
    if (!name_ || busy_) return;
    busy_ = true;
    error_.reset();
    status_ = QStringLiteral("Creating the job\u2026");
    rebuild();
    launch(goTask(QPointer<UploadTab>(this), &c_, *name_, bytes_, fields_));
}

// Creates the job, sends the bytes, then opens the jobs page on it. The bytes go straight to the
// upload URL first and through the service if that fails. The coroutine owns its copies of the
// data, so the transfer does not depend on the tab staying open. Every error raised on the way
// ends in the catch block and is shown on the tab if it still exists.
QCoro::Task<> UploadTab::goTask(QPointer<UploadTab> self, bq::app::AppController* c, QString name, QByteArray bytes,
                                UploadFields fields) {
    QPointer<bq::app::AppController> ctl(c);
    QString failure;
    try {
        Json body = Json::object();
        body["filename"] = name.toStdString();
        body["bytes"] = static_cast<qint64>(bytes.size());
        // Built before createUpload(), so a malformed JSON field stops here and no job is created
        // for it.
        const Json options = uploadOptions(fields);
        // The options are merged in at the top level, next to "filename" and "bytes", and not
        // nested under a member of their own.
        for (auto it = options.begin(); it != options.end(); ++it) body[it.key()] = it.value();
        const Json answer = co_await c->api().createUpload(body);
        const Json& upload = bq_core::getObject(answer, "upload");
        const QString url = memberText(upload, "url");
        const QString jobId = memberText(answer, "job_id");
        // The tab may have closed during the request. That skips the status text but not the
        // upload.
        if (self) {
            self->status_ = QStringLiteral("Uploading ") + bq_api::bqBytes(Json(static_cast<qint64>(bytes.size()))) + QStringLiteral("\u2026");
            self->rebuild();
        }
        // A flag is needed because C++ does not allow co_await inside a catch handler: the
        // fallback has to run after the handler has ended.
        bool direct = true;
        try {
            co_await c->api().putUpload(url, bytes);
        } catch (...) {
            direct = false;
        }
        if (!direct) {
            // The relay carries the file as base64 inside a JSON body, which grows it by a third:
            // 3,000,000 bytes become 4,000,000 characters. Larger files than kRelayLimit therefore
            // stop with advice to the user, while a file of exactly that size still goes through.
            if (bytes.size() > kRelayLimit)
                throw std::runtime_error("The direct upload was blocked by your network. Ask IT to allow *." +
                                         c->config().uploadDomain + ", or use the S3 connection.");
            Json relay = Json::object();
            relay["url"] = url.toStdString();
            relay["content_b64"] = bytes.toBase64().toStdString();
            bq_api::CallOptions options;
            options.body = std::move(relay);
            // The job's id goes in the path and the original upload URL in the body, so the
            // relayed bytes belong to the job created above.
            const QString path = QStringLiteral("uploads/") + jobId + QStringLiteral("/content");
            co_await c->api().call(path, std::move(options));
        }
        pageToast(self, QStringLiteral("Upload complete. The job is running."));
        // Cached answers are dropped before the jobs page opens, since they were read before this
        // job existed.
        if (ctl) {
            ctl->invalidate();
            ctl->go(bq::app::ids::jobs, {{bq::app::ids::jobKey, jobId}});
        }
    } catch (...) {
        failure = failureText(std::current_exception());
    }
    // Checked again because both the awaits and the change of page can have removed the tab.
    if (!self) co_return;
    if (!failure.isEmpty()) {
        self->error_ = withoutExceptionPrefix(failure);
        self->status_.reset();
    }
    // Cleared on success and on failure alike. Left set, it would make go() return at once for as
    // long as the tab lives.
    self->busy_ = false;
    self->rebuild();
}

namespace {

// The large dashed box that opens the file picker. Before a pick it shows a prompt, afterwards the
// file's name and size. It keeps no state about the file: rebuild() makes a new box with new
// texts.
class FileBox : public BqHover {
public:
    FileBox(QString title, QString detail, std::function<void()> onTap)
        : BqHover(Options{.onTap = std::move(onTap)}), title_(std::move(title)), detail_(std::move(detail)) {
        setMinimumHeight(bqIntPx(84));
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    QSize sizeHint() const override { return {bqIntPx(400), bqIntPx(84)}; }

protected:
    void paintContent(QPainter& p, const QRect& r, bool hovered, bool) override {
        const BqTokens& t = BqTokens::of(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPen pen(hovered ? t.accent : t.border, 1, Qt::DashLine);
        p.setPen(pen);
        p.setBrush(hovered ? t.accentSoft() : t.input);
        // The half-pixel inset centres the 1-pixel pen on whole pixels and keeps the border inside
        // the widget, where it is not cut off.
        p.drawRoundedRect(QRectF(r).adjusted(0.5, 0.5, -0.5, -0.5), bqPx(6), bqPx(6));
        const QRectF icon(r.left() + bqPx(18), r.center().y() - bqPx(10), bqPx(20), bqPx(20));
        bqPaintIcon(p, BqIcons::upload, icon, hovered ? t.accent : t.ink2);
        // icon.right() is used here as a distance from the left edge, so r is expected to start at
        // x = 0. At a scale of 1 and a width of 400 the icon ends at 38, the text starts at 52 and
        // is 400 - 38 - 24 = 338 wide, so it ends at 390 and leaves a margin of 10.
        const QRectF text(icon.right() + bqPx(14), r.top(), r.width() - icon.right() - bqPx(24), r.height());
        const BqTextStyle a = t.text(13, {.w = 500});
        const BqTextStyle b = t.small();
        // The title's box ends at the vertical centre and the detail's box starts just below it,
        // so the pair stays centred if the text sizes change.
        bqDrawText(p, QRectF(text.left(), r.center().y() - a.lineBox(), text.width(), a.lineBox()), a, title_, Qt::AlignLeft | Qt::AlignVCenter);
        bqDrawText(p, QRectF(text.left(), r.center().y() + bqPx(2), text.width(), b.lineBox()), b, detail_, Qt::AlignLeft | Qt::AlignVCenter);
    }

private:
    QString title_, detail_;
};

}  // namespace

// Recreates the whole tab from its members. Anything that must outlive a redraw has to be a
// member, since the old widgets are deleted first. The callbacks capture QPointers and test them,
// as they may run after the tab or the controller has gone.
void UploadTab::rebuild() {
    delete content_;
    QPointer<UploadTab> self(this);
    QPointer<bq::app::AppController> ctl(&c_);
    // The index of the current step: 0 with no file, 1 with a file chosen, 2 while the upload
    // runs.
    const int current = !name_ ? 0 : busy_ ? 2 : 1;
    std::vector<QWidget*> main;
    main.push_back(new BqSteps({QStringLiteral("Choose a file"), QStringLiteral("Format and options"), QStringLiteral("Upload and run")}, current));
    main.push_back(gap(12));
    main.push_back(new FileBox(name_ ? *name_ : QStringLiteral("Choose a CSV, Parquet or vendor export"),
                               name_ ? bq_api::bqBytes(Json(static_cast<qint64>(bytes_.size()))) : QStringLiteral("Files of any size."),
                               [self] { if (self) self->pick(); }));
    main.push_back(gap(12));
    std::vector<BqChoice> layouts;
    for (const auto& [k, v] : uploadLayouts()) layouts.push_back({k, v});
    // Stores the chosen key without a rebuild, as nothing else on the tab depends on it until go()
    // copies the fields.
    main.push_back(new BqSelect(layouts, fields_.layout, [self](QVariant v) { if (self) self->fields_.layout = v.toString(); },
                                BqSelect::Options{.label = QStringLiteral("Format")}));
    main.push_back(gap(10));
    auto* formatRow = new QWidget;
    auto* fr = new BqFlowLayout(formatRow, bqPx(12), bqPx(8));
    fr->addWidget(new BqSelect({{QStringLiteral("csv"), QStringLiteral("CSV")}, {QStringLiteral("parquet"), QStringLiteral("Parquet")}},
                               fields_.format, [self](QVariant v) { if (self) self->fields_.format = v.toString(); },
                               BqSelect::Options{.label = QStringLiteral("Results format"), .width = 180}));
    auto* steps = field(QStringLiteral("American tree steps"), fields_.treeSteps, [self](QString t) { if (self) self->fields_.treeSteps = t; },
                        BqField::Options{.mono = true});
    steps->setFixedWidth(bqIntPx(180));
    fr->addWidget(steps);
    main.push_back(formatRow);
    main.push_back(gap(10));
    // A copy of the present state for the link's callback. Each toggle rebuilds the link, so the
    // copy it holds always matches what is on screen.
    const bool shown = optionsShown_;
    auto* link = new BqHover(
        [](QPainter& p, const BqHover& h, bool hovered, bool) {
            const BqTokens& t = BqTokens::of(&h);
            bqDrawText(p, QRectF(h.rect()), t.text(12.5, {.color = hovered ? t.ink : t.accent}),
                       QStringLiteral("Rates, yields and underlying prices (vendor files without them)"), Qt::AlignLeft | Qt::AlignVCenter);
        },
        BqHover::Options{.onTap = [self, shown] { if (self) self->setOptionsShown(!shown); }});
    link->setPreferredSize(QSize(bqIntPx(420), bqIntPx(20)));
    link->setObjectName(QStringLiteral("optionsLink"));
    main.push_back(link);
    // Hiding these fields does not clear them: uploadOptions() reads fields_ whether or not the
    // section is open, so a rate typed earlier is still sent.
    if (optionsShown_) {
        main.push_back(gap(6));
        main.push_back(field(QStringLiteral("Risk-free rate (continuous)"), fields_.rate, [self](QString t) { if (self) self->fields_.rate = t; },
                             BqField::Options{.hint = QStringLiteral("0.04"), .mono = true}));
        main.push_back(field(QStringLiteral("Dividend yields by underlying (JSON)"), fields_.yields,
                             [self](QString t) { if (self) self->fields_.yields = t; },
                             BqField::Options{.hint = QStringLiteral("{\"SPX\": 0.013}"), .mono = true}));
        main.push_back(field(QStringLiteral("Underlying prices (JSON)"), fields_.prices, [self](QString t) { if (self) self->fields_.prices = t; },
                             BqField::Options{.hint = QStringLiteral("{\"SPX\": 6000}"), .mono = true}));
    }
    main.push_back(gap(10));
    main.push_back(new BqCheck(fields_.surfaces, [self](bool v) { if (self) self->fields_.surfaces = v; },
                               QStringLiteral("Also fit an SSVI surface per underlying")));
    main.push_back(gap(8));
    QString attestation;
    if (c_.me()) {
        const auto a = bq_api::Me(*c_.me()).firm().attestation();
        if (a) attestation = attestationLabel(*a);
    }
    main.push_back(smallMuted(QStringLiteral("By uploading you confirm the file matches your firm's attestation: ") + attestation +
                                  QStringLiteral("."),
                              true));
    if (error_) {
        main.push_back(gap(8));
        main.push_back(new BqNote(*error_, BqTone::bad));
    }
    if (status_) {
        main.push_back(gap(8));
        main.push_back(new CText(*status_, [](const BqTokens& t) { return t.text(11.5, {.color = t.ink2}); }));
    }
    main.push_back(gap(12));
    // Without a file, or during an upload, the button gets no callback. go() makes the same test
    // itself, so it stays correct for other callers.
    const bool canGo = name_ && !busy_;
    auto* goButton = new BqButton(QStringLiteral("Upload and run"), canGo ? std::function<void()>([self] { if (self) self->go(); }) : nullptr,
                                  BqButton::Options{.kind = BqButtonKind::primary, .busy = busy_});
    // Needs no chosen file, so it is held back just while an upload is running.
    auto* sample = new BqButton(QStringLiteral("Use the synthetic sample"),
                                busy_ ? nullptr : std::function<void()>([ctl, self] { if (ctl) launch(runSample(*ctl, QPointer<QWidget>(self.data()))); }),
                                BqButton::Options{.kind = BqButtonKind::ghost});
    main.push_back(row({goButton, sample}));
    auto* mainPanel = new BqPanel(column(main), {});

    bq::app::AppController* c = &c_;
    // The load goes through the controller's "samples" key because this tab rebuilds often, on a
    // toggle or a status change, and the list does not depend on any of that.
    std::function<QCoro::Task<Json>()> loader = [c]() { return samplesOf(c); };
    // Builds the list of sample files once the answer is there. It refers to the tab and the
    // controller through QPointers, because its buttons can be pressed much later.
    std::function<QWidget*(const Json&)> view = [ctl, self](const Json& a) -> QWidget* {
        std::vector<QWidget*> rows;
        const Json& files = bq_core::getArray(a, "files");
        for (std::size_t i = 0; i < files.size(); ++i) {
            const Json& f = files[i];
            const QString name = memberText(f, "name");
            const QString url = memberText(f, "url");
            auto* r = new QWidget;
            auto* rl = new QHBoxLayout(r);
            rl->setContentsMargins(0, bqIntPx(8), 0, bqIntPx(8));
            rl->addWidget(column({monoText(name, 11.5),
                                  smallMuted(memberText(f, "title") + QStringLiteral(" \u00b7 ") +
                                             bq_api::bqBytes(bq_core::member(f, "bytes")))}, 2),
                          1);
            // The URL and name are captured by value, since f refers into an answer that may not
            // outlive this call.
            rl->addWidget(new BqButton(QStringLiteral("Download"), [ctl, self, url, name] {
                if (ctl) launch(saveDownloadFromButton(*ctl, QPointer<QWidget>(self.data()), url, name));
            }, BqButton::Options{.kind = BqButtonKind::ghost, .small = true}));
            rows.push_back(r);
            // A line goes between files but not after the last: three files get two lines.
            if (i + 1 < files.size()) rows.push_back(rule());
        }
        if (bq_core::findMember(a, "note")) rows.push_back(smallMuted(memberText(a, "note"), true));
        return column(rows);
    };
    auto* samples = new BqPanel(loaded<Json>(c_.load<Json>(QStringLiteral("samples"), loader), view, QStringLiteral("Loading")),
                                {.title = QStringLiteral("Samples"),
                                 .subtitle = QStringLiteral("Synthetic files in vendor layouts, generated by the engine: safe to share, not market data.")});
    // The content has to be in the layout before the refit is requested, so that the new size is
    // the one measured.
    content_ = new BqSplit({mainPanel}, {samples}, 420);
    layout()->addWidget(content_);
    requestRefit(this);
}

// ---- S3 tab ------------------------------------------------------------------

S3Tab::S3Tab(bq::app::AppController& c, QWidget* parent) : QWidget(parent), c_(c) {
    auto* l = new QVBoxLayout(this);
    l->setContentsMargins(0, 0, 0, 0);
    // Redraws when the controller changes, for example in its admin flag or its cached answers.
    // Several signals in one turn of the event loop set scheduled_ once and cause one rebuild. The
    // zero timer moves the rebuild out of the signal's emission, and with this as the context
    // neither the slot nor the timer fires after the tab is destroyed.
    connect(&c_, &bq::app::AppController::changed, this, [this] {
        if (scheduled_) return;
        scheduled_ = true;
        QTimer::singleShot(0, this, [this] { rebuild(); });
    });
    rebuild();
}

// For use after a connection has changed. "health" is dropped along with "connections" because the
// health strip counts connections too and would otherwise show the old figures.
void S3Tab::reload() {
    c_.invalidate(QStringLiteral("connections"));
    c_.invalidate(QStringLiteral("health"));
    rebuild();
}

// Asks the service for a new connection with the typed bucket and prefixes, trimmed of surrounding
// spaces. busy_ blocks a second press, which would create a second connection.
void S3Tab::make() {
    if (busy_) return;
    busy_ = true;
    error_.reset();
    Json body = Json::object();
    body["bucket"] = bucket.trimmed().toStdString();
    body["input_prefix"] = inputPrefix.trimmed().toStdString();
    body["output_prefix"] = resultsPrefix.trimmed().toStdString();
    rebuild();
    launch(makeTask(QPointer<S3Tab>(this), &c_, body));
}

// Keeps the service's whole answer in created_, from which rebuild() takes the template, the
// external ID and the connection's id for the next step. After a failure created_ and step_ stay
// as they were, so an earlier connection remains on screen beside the error.
QCoro::Task<> S3Tab::makeTask(QPointer<S3Tab> self, bq::app::AppController* c, Json body) {
    QString failure;
    try {
        const Json answer = co_await c->api().createConnection(body);
        if (self) {
            self->created_ = answer;
            self->step_ = 1;
            self->reload();
        }
    } catch (...) {
        failure = failureText(std::current_exception());
    }
    if (!self) co_return;
    if (!failure.isEmpty()) self->error_ = failure;
    self->busy_ = false;
    // Needed even after reload() has already redrawn, because busy_ was still set at that time and
    // the button was drawn as busy.
    self->rebuild();
}

// Checks access for one connection. roleText is the role just pasted, or empty for a connection
// whose role the service already knows. The loading outcome replaces the last result at once, so
// an old success is not shown during a new check.
void S3Tab::doVerify(QString id, QString roleText) {
    outcome_ = Outcome{.loading = true, .ok = false, .text = QStringLiteral("Assuming the role and listing the prefix")};
    rebuild();
    launch(verifyTask(QPointer<S3Tab>(this), &c_, std::move(id), std::move(roleText)));
}

// Sends the check and records the outcome together with the files found. It has two kinds of
// failure: an answer whose "ok" is false, with the reason in "error", and a thrown error such as a
// failed request.
QCoro::Task<> S3Tab::verifyTask(QPointer<S3Tab> self, bq::app::AppController* c, QString id, QString roleText) {
    QString failure;
    try {
        Json body = Json::object();
        // Left out when empty, so a repeat check does not send a blank role.
        if (!roleText.isEmpty()) body["role_arn"] = roleText.toStdString();
        bq_api::CallOptions options;
        options.body = std::move(body);
        const QString path = QStringLiteral("connections/") + id + QStringLiteral("/verify");
        const Json answer = co_await c->api().call(path, std::move(options));
        std::vector<QString> objects;
        // An entry that is not a string is shown as its JSON text, so it is still listed and
        // counted.
        for (const Json& o : bq_core::getArray(answer, "objects")) objects.push_back(o.is_string() ? QString::fromStdString(o.get<std::string>()) : QString::fromStdString(o.dump()));
        if (self) {
            const bool ok = bq_core::getBool(answer, "ok");
            if (ok) {
                self->outcome_ = Outcome{.loading = false, .ok = true,
                                         .text = QStringLiteral("Connected. ") + QString::number(objects.size()) +
                                                 QStringLiteral(" file(s) visible under the input prefix.")};
                // Moves to the last of the four steps, index 3, "Run on a file".
                self->step_ = 3;
                // Replaces the connection's earlier list. An empty list is stored too, as
                // listView() tells "checked, no files" from "not checked". A failed check leaves
                // the earlier list alone.
                self->files_[id] = objects;
            } else {
                QString e = memberText(answer, "error");
                if (e.isEmpty()) e = QStringLiteral("The service could not reach the bucket through the role.");
                self->outcome_ = Outcome{.loading = false, .ok = false, .text = e};
            }
            // Done for a refusal as well as for a success, since the row also shows the status,
            // the time of the last check and the last error.
            self->reload();
        }
    } catch (...) {
        failure = failureText(std::current_exception());
    }
    if (self && !failure.isEmpty()) {
        self->outcome_ = Outcome{.loading = false, .ok = false, .text = failure};
        self->rebuild();
    }
}

void S3Tab::run(QString id, QString key) { launch(runTask(QPointer<S3Tab>(this), &c_, std::move(id), std::move(key))); }

// Starts a job on one file of the bucket and opens it on the jobs page. The output is CSV with
// surfaces, fixed here: the choices on the upload tab do not apply. Errors appear as a toast, as
// the tab has no lasting place for them.
QCoro::Task<> S3Tab::runTask(QPointer<S3Tab> self, bq::app::AppController* c, QString id, QString key) {
    QPointer<bq::app::AppController> ctl(c);
    QString failure;
    try {
        Json body = Json::object();
        body["key"] = key.toStdString();
        body["output"] = "csv";
        body["surfaces"] = true;
        const Json answer = co_await c->api().runConnection(id, body);
        pageToast(self, QStringLiteral("Job started from your bucket."));
        if (ctl) {
            ctl->invalidate();
            ctl->go(bq::app::ids::jobs, {{bq::app::ids::jobKey, memberText(answer, "job_id")}});
        }
    } catch (...) {
        failure = failureText(std::current_exception());
    }
    if (!failure.isEmpty()) pageToast(self, failure, BqTone::bad);
}

void S3Tab::revoke(QString id) { launch(revokeTask(QPointer<S3Tab>(this), &c_, std::move(id))); }

// Asks for confirmation, then revokes. The service's "next" text, if it sends one, is shown in
// place of the plain "Revoked.", and the reload brings the new status into the list.
QCoro::Task<> S3Tab::revokeTask(QPointer<S3Tab> self, bq::app::AppController* c, QString id) {
    const QString title = QStringLiteral("Revoke this connection?");
    const QString text = QStringLiteral("We discard the external ID at once, so the role can no longer be used. Then delete the stack in your account.");
    const QString label = QStringLiteral("Revoke");
    QWidget* context = self.data();
    bool confirmed = false;
    try {
        confirmed = co_await consolePlatform().confirm(context, title, text, label);
    } catch (...) {
        // A dialog that fails counts as a refusal: nothing is revoked without a clear yes.
        confirmed = false;
    }
    if (!confirmed) co_return;
    QString failure;
    try {
        const Json answer = co_await c->api().revokeConnection(id);
        const QString next = memberText(answer, "next");
        pageToast(self, next.isEmpty() ? QStringLiteral("Revoked.") : next);
        if (self) self->reload();
    } catch (...) {
        failure = failureText(std::current_exception());
    }
    if (!failure.isEmpty()) pageToast(self, failure, BqTone::bad);
}

// Recreates the tab from its members, like the upload tab, but also runs on controller signals.
// The typed bucket, prefixes and role must therefore be stored on each edit, or a signal would
// wipe them.
void S3Tab::rebuild() {
    // Reset first, so a signal that arrives from here on can queue another rebuild.
    scheduled_ = false;
    delete content_;
    QPointer<S3Tab> self(this);
    // Read anew on each rebuild. Without admin rights the fields are disabled and the create
    // button has no callback, while the list of connections stays visible.
    const bool admin = c_.admin();
    std::vector<QWidget*> left;
    left.push_back(new BqSteps({QStringLiteral("Bucket and prefix"), QStringLiteral("Create the role in your account"),
                                QStringLiteral("Verify access"), QStringLiteral("Run on a file")},
                               step_));
    left.push_back(gap(10));
    left.push_back(bodyText(QStringLiteral("Brindle Quay reads one prefix of your bucket through a role you create in your AWS account, "
                                           "limited by an external ID unique to your firm. You can revoke it at any time by deleting the stack.")));
    if (!admin) {
        left.push_back(gap(8));
        left.push_back(new BqNote(QStringLiteral("Only firm admins can add connections."), BqTone::warn));
    }
    left.push_back(gap(10));
    left.push_back(field(QStringLiteral("Bucket name"), bucket, [self](QString t) { if (self) self->bucket = t; },
                         BqField::Options{.hint = QStringLiteral("my-firm-options-data"), .enabled = admin}));
    left.push_back(field(QStringLiteral("Input prefix"), inputPrefix, [self](QString t) { if (self) self->inputPrefix = t; },
                         BqField::Options{.mono = true, .enabled = admin}));
    left.push_back(field(QStringLiteral("Results prefix"), resultsPrefix, [self](QString t) { if (self) self->resultsPrefix = t; },
                         BqField::Options{.hint = QStringLiteral("brindle-quay/out/"),
                                          .note = QStringLiteral("Optional: results, certificates and reports are written here"),
                                          .mono = true,
                                          .enabled = admin}));
    if (error_) left.push_back(new BqNote(*error_, BqTone::bad));
    left.push_back(gap(8));
    left.push_back(row({new BqButton(QStringLiteral("Create connection"),
                                     admin && !busy_ ? std::function<void()>([self] { if (self) self->make(); }) : nullptr,
                                     BqButton::Options{.kind = BqButtonKind::primary, .busy = busy_})}));
    // The second half of the form appears once a connection has been created in this tab. Its id,
    // template and external ID come from that one answer, so the steps below belong together.
    if (created_) {
        const QString id = memberText(*created_, "conn_id");
        const QString templ = memberText(*created_, "template");
        left.push_back(gap(12));
        left.push_back(rule());
        left.push_back(gap(12));
        left.push_back(heading(QStringLiteral("Create the role in your AWS account")));
        left.push_back(bodyText(QStringLiteral("1. Download the CloudFormation template (it already holds your bucket, prefixes and external ID).")));
        auto* dl = new BqButton(QStringLiteral("Download template"), [self, id, templ] {
            // The same name is written into the deploy command below. If one changes the other has
            // to follow, or the command will not find the downloaded file.
            const QString name = safeFileName(QStringLiteral("brindle-quay-access-") + id + QStringLiteral(".json"));
            // The lambda captures nothing and takes its data as parameters on purpose. Parameters
            // are copied into the coroutine's frame, whereas captures would be destroyed with the
            // temporary lambda at the end of this statement, while the save is still waiting.
            launch([](QPointer<S3Tab> s, QString n, QByteArray b) -> QCoro::Task<> {
                try {
                    co_await consolePlatform().save(n, b, s.data());
                } catch (...) {
                    pageToast(s, QStringLiteral("The template could not be saved."), BqTone::bad);
                }
            }(self, name, templ.toUtf8()));
        }, BqButton::Options{.icon = &BqIcons::dl, .kind = BqButtonKind::ghost, .small = true});
        left.push_back(row({dl, smallMuted(QStringLiteral("External ID: ")), new IdCell(memberText(*created_, "external_id"))}));
        left.push_back(bodyText(QStringLiteral("2. Deploy it in the account that owns the bucket (CloudFormation, Create stack, Upload a template) or with the CLI:")));
        // CAPABILITY_IAM is required by CloudFormation for a stack that creates IAM roles. The
        // second command prints the RoleArn output that step 3 asks for.
        left.push_back(new BqCode(QStringLiteral("aws cloudformation deploy --stack-name brindle-quay-access \\\n"
                                                 "  --template-file brindle-quay-access-") + id +
                                      QStringLiteral(".json --capabilities CAPABILITY_IAM\n"
                                                     "aws cloudformation describe-stacks --stack-name brindle-quay-access \\\n"
                                                     "  --query \"Stacks[0].Outputs[?OutputKey=='RoleArn'].OutputValue\" --output text"),
                                  320));
        left.push_back(bodyText(QStringLiteral("3. Paste the RoleArn output and verify.")));
        auto* roleField = field(QStringLiteral("Role ARN"), role, [self](QString t) { if (self) self->role = t; },
                                BqField::Options{.hint = QStringLiteral("arn:aws:iam::123456789012:role/brindle-quay-access-..."), .mono = true});
        // Reads the role when pressed and not when built: typing does not rebuild the tab, so a
        // captured copy would still hold the text from before the edit.
        auto* verify = new BqButton(QStringLiteral("Verify access"), [self, id] {
            if (self) self->doVerify(id, self->role.trimmed());
        }, BqButton::Options{.kind = BqButtonKind::primary, .small = true});
        auto* roleRow = new QWidget;
        auto* rr = new QHBoxLayout(roleRow);
        rr->setContentsMargins(0, 0, 0, 0);
        rr->addWidget(roleField, 1);
        rr->addWidget(verify, 0, Qt::AlignBottom);
        left.push_back(roleRow);
        // Nothing is shown before the first check. After that it is a loading line, or a note
        // whose tone follows the result.
        if (outcome_) {
            if (outcome_->loading)
                left.push_back(new BqLoading(outcome_->text));
            else
                left.push_back(new BqNote(outcome_->text, outcome_->ok ? BqTone::ok : BqTone::bad));
        }
    }
    auto* newPanel = new BqPanel(column(left, 4), {.title = QStringLiteral("New S3 connection")});

    bq::app::AppController* c = &c_;
    std::function<QCoro::Task<std::vector<Json>>()> loader = [c]() { return connectionsOf(c); };
    // Must return a widget even if the tab has gone by the time the answer comes, hence the empty
    // one.
    std::function<QWidget*(const std::vector<Json>&)> view = [self](const std::vector<Json>& list) -> QWidget* {
        return self ? self->listView(list) : new QWidget;
    };
    auto* list = new BqPanel(loaded<std::vector<Json>>(c_.load<std::vector<Json>>(QStringLiteral("connections"), loader), view,
                                                       QStringLiteral("Loading connections")),
                             {.title = QStringLiteral("Your connections")});
    content_ = new BqSplit({newPanel}, {list}, 460);
    layout()->addWidget(content_);
    requestRefit(this);
}

// Draws one block per connection: address and status, a line of details, the buttons, and the
// files if a check has listed them.
QWidget* S3Tab::listView(const std::vector<Json>& connections) {
    if (connections.empty()) return new BqEmpty(QStringLiteral("None yet."));
    QPointer<S3Tab> self(this);
    const bool admin = c_.admin();
    std::vector<QWidget*> blocks;
    for (const Json& x : connections) {
        const QString id = connId(x);
        const QString status = connStatus(x);
        std::vector<QWidget*> b;
        auto* badge = new BqBadge(status, connectionTone(status));
        badge->setObjectName(QStringLiteral("connectionStatus"));
        b.push_back(row({monoText(QStringLiteral("s3://") + memberText(x, "bucket") + QStringLiteral("/") + memberText(x, "input_prefix")), badge}));
        // Puts the details together from what the record has. The role, or a note that none is
        // linked, and the creation time are there in each case. The last check and the last error
        // are added when present.
        QString line = memberText(x, "role_arn");
        if (line.isEmpty()) line = QStringLiteral("Role not linked yet");
        line += QStringLiteral(" \u00b7 created ") + bq_api::bqWhen(bq_core::member(x, "created"));
        if (const Json* checked = bq_core::findMember(x, "last_checked"))
            line += QStringLiteral(" \u00b7 last check ") + bq_api::bqWhen(*checked);
        if (bq_core::findMember(x, "last_error")) line += QStringLiteral(" \u00b7 ") + memberText(x, "last_error");
        b.push_back(smallMuted(line, true));
        // A revoked connection keeps its row for the record but offers no actions, and neither
        // does the list of a user who is not an admin.
        if (admin && status != QLatin1String("revoked")) {
            auto* buttons = new QWidget;
            auto* fl = new BqFlowLayout(buttons, bqPx(8), bqPx(6));
            // The button sends no role of its own, so it is offered for a connection that already
            // has one.
            if (bq_core::findMember(x, "role_arn"))
                fl->addWidget(new BqButton(QStringLiteral("Check again"), [self, id] { if (self) self->doVerify(id, QString()); },
                                           BqButton::Options{.kind = BqButtonKind::ghost, .small = true}));
            // Fetches the file list first. The job itself starts from the Run button beside a file
            // in that list.
            if (status == QLatin1String("connected"))
                fl->addWidget(new BqButton(QStringLiteral("Run on a file"), [self, id] { if (self) self->doVerify(id, QString()); },
                                           BqButton::Options{.kind = BqButtonKind::ghost, .small = true}));
            fl->addWidget(new BqButton(QStringLiteral("Revoke"), [self, id] { if (self) self->revoke(id); },
                                       BqButton::Options{.kind = BqButtonKind::danger, .small = true}));
            b.push_back(buttons);
        }
        // An entry exists after a successful check in this tab, so no entry means not checked yet
        // and nothing is drawn. An entry with an empty list gets the "No files" line.
        auto it = files_.find(id);
        if (it != files_.end()) {
            if (it->second.empty()) {
                b.push_back(smallMuted(QStringLiteral("No files under the input prefix yet.")));
            } else {
                for (const QString& key : it->second) {
                    auto* r = new QWidget;
                    auto* rl = new QHBoxLayout(r);
                    rl->setContentsMargins(0, 0, 0, 0);
                    rl->addWidget(monoText(key, 11), 1);
                    rl->addWidget(new BqButton(QStringLiteral("Run"), [self, id, key] { if (self) self->run(id, key); },
                                               BqButton::Options{.kind = BqButtonKind::primary, .small = true}));
                    b.push_back(r);
                }
            }
        }
        blocks.push_back(column(b, 6));
        blocks.push_back(gap(8));
        blocks.push_back(rule());
        blocks.push_back(gap(8));
    }
    return column(blocks);
}

// ---- health strip -------------------------------------------------------------

std::vector<BqKpi> healthKpis(const bq_api::Health& h, const QColor& bad) {
    // May be unknown as well as true or false. Unknown shows a dash and keeps the normal colour,
    // and just a definite false turns the figure to the bad colour.
    const auto ok = h.apiOk();
    QString detail;
    // A measured latency takes precedence over the note and is rounded to whole milliseconds: 12.6
    // shows as "13 ms".
    if (const auto l = h.latencyMs()) detail = QString::number(std::llround(*l)) + QStringLiteral(" ms");
    else if (const auto n = h.apiNote()) detail = *n;
    BqKpi api{QStringLiteral("Hosted API"), ok ? (*ok ? QStringLiteral("Online") : QStringLiteral("Unavailable")) : QStringLiteral("\u2014")};
    if (!detail.isEmpty()) api.detail = detail;
    if (ok && !*ok) api.color = bad;
    // A revoked key is no longer active: it counts for neither figure.
    std::vector<Json> keys = h.keys();
    // Works on a copy of the list, and does so before the expiries are gathered, so a revoked key
    // cannot supply the "Key valid to" date.
    std::erase_if(keys, [](const Json& k) {
        return bq_core::getString(k, "status") == "revoked";
    });
    QStringList expiries;
    for (const Json& k : keys)
        if (const Json* e = bq_core::findMember(k, "expires"); e && e->is_string())
            expiries << QString::fromStdString(e->get<std::string>());
    // The expiries are sorted as text, which puts the earliest first as long as they are written
    // year first. The first ten characters are then the length of a YYYY-MM-DD date. Keys without
    // an expiry are passed over, so "No expiry" appears when no remaining key has one.
    expiries.sort();
    const QString validTo = expiries.isEmpty() ? QStringLiteral("No expiry") : expiries.front().left(10);
    const auto conns = h.connections();
    int connected = 0;
    QStringList parts;
    // Unlike the keys, the connections are not filtered: the total includes revoked ones. One
    // connected and one pending bucket give "1 of 2", with each bucket's status in the detail
    // line.
    for (const auto& x : conns) {
        if (x.status() == QLatin1String("connected")) ++connected;
        parts << x.bucket() + QStringLiteral(": ") + x.status();
    }
    BqKpi s3{QStringLiteral("S3 connections"),
             conns.empty() ? QStringLiteral("None") : QString::number(connected) + QStringLiteral(" of ") + QString::number(conns.size())};
    if (!parts.isEmpty()) s3.detail = parts.join(QStringLiteral(" \u00b7 "));
    return {api, {QStringLiteral("Active API keys"), QString::number(keys.size())}, {QStringLiteral("Key valid to"), validTo}, s3};
}

// The strip takes its data from the shared "health" entry, so S3Tab::reload() renews it by
// dropping that key.
QWidget* healthStrip(bq::app::AppController& c) {
    std::function<QWidget*(const bq_api::Health&)> view = [](const bq_api::Health& h) -> QWidget* {
        // Created empty and filled afterwards, because the theme's colours are looked up through a
        // widget and the strip is the one at hand.
        auto* strip = new BqKpiStrip({});
        strip->setKpis(healthKpis(h, BqTokens::of(strip).bad));
        strip->setObjectName(QStringLiteral("healthStrip"));
        return strip;
    };
    return loaded<bq_api::Health>(healthOf(&c), view, QStringLiteral("Loading"));
}

// ---- page ------------------------------------------------------------------

ConsoleDataScreen::ConsoleDataScreen(bq::app::AppController& c, QWidget* parent) : ConsolePage(c, parent) {}

// "API keys" looks like a tab but leads to the keys page. tab_ is left unchanged, so it never
// holds a value from here that has no content on this page.
void ConsoleDataScreen::chooseTab(const QString& tab) {
    if (tab == QLatin1String("api")) {
        controller().go(bq::app::ids::keys);
        return;
    }
    tab_ = tab;
    scheduleRebuild();
}

// Puts the page together and is run again for each rebuild. The header, health strip and tab bar
// are made anew, while the current tab's widget is reused.
std::vector<QWidget*> ConsoleDataScreen::build() {
    auto& c = controller();
    // The "tab" query value is read on the first build alone. Reading it each time would undo the
    // user's own choice of tab at the next rebuild. Any value other than "upload" shows the S3
    // tab.
    if (!tabSet_) {
        tabSet_ = c.query().value(QStringLiteral("tab"), QStringLiteral("upload"));
        tab_ = *tabSet_;
    }
    QPointer<ConsoleDataScreen> self(this);
    std::vector<QWidget*> out;
    out.push_back(new BqPageHeader(QStringLiteral("Data connections"), QString(),
                                   QStringLiteral("Bring your own licensed data three ways. Inputs are deleted once results are "
                                                  "written; results are kept 7 days. We keep usage metering only, never your quotes.")));
    out.push_back(healthStrip(c));
    out.push_back(new BqTabs({{QStringLiteral("upload"), QStringLiteral("Upload a file")},
                              {QStringLiteral("s3"), QStringLiteral("Connect an S3 bucket")},
                              {QStringLiteral("api"), QStringLiteral("API keys")}},
                             tab_ == QLatin1String("upload") ? QStringLiteral("upload") : QStringLiteral("s3"),
                             [self](QVariant v) { if (self) self->chooseTab(v.toString()); }));
    // In the sandbox a note takes the place of the tab's content. Tabs left from an earlier build
    // are deleted, as they no longer belong to the returned widgets.
    if (c.sandbox()) {
        const QString pilot = QString::fromStdString(c.config().pilotPage);
        out.push_back(new BqNote(sandboxText(), BqTone::warn,
                                 new BqButton(QStringLiteral("Start a pilot"), [pilot] { consolePlatform().link(pilot); },
                                              BqButton::Options{.kind = BqButtonKind::secondary, .small = true})));
        delete upload_.data();
        delete s3_.data();
        return out;
    }
    if (tab_ == QLatin1String("upload")) {
        // Just one tab widget exists at a time, so switching discards what was typed in the other.
        // An upload already running goes on, because its coroutine has its own copies.
        delete s3_.data();
        // Made when there is none yet, which relies on upload_ reading as null after the delete in
        // the other branch. keep() goes with the creation, and later builds return the same widget
        // with its file, options and progress.
        if (!upload_) {
            upload_ = new UploadTab(c);
            keep(upload_);
        }
        out.push_back(upload_);
    } else {
        delete upload_.data();
        if (!s3_) {
            s3_ = new S3Tab(c);
            keep(s3_);
        }
        out.push_back(s3_);
    }
    return out;
}

// Adds the page's record to the registry. The factory makes a new screen on each call, so the tab
// choice and the typed values last as long as that one screen.
void registerConsoleDataScreen(bq::app::ScreenRegistry& r) {
    r.add({.id = bq::app::ids::data,
           .title = QStringLiteral("Data connections"),
           .icon = &BqIcons::data,
           .area = bq::app::ScreenArea::console,
           .nav = {.group = bq::app::NavGroupKind::account, .section = QString(bq::app::ids::overview), .order = 2},
           .page = [](bq::app::AppController& c, QWidget* parent) -> QWidget* { return new ConsoleDataScreen(c, parent); }});
}

}  // namespace bq::console
