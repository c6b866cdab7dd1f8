/*
 * Shows the recorded jobs of the app state in a list, and the chosen job's figures, exports and
 * certificate beside it. State changes and clicks both lead to refresh(), which settles the
 * selected id and then rebuilds the two columns that read it. A certificate's text is taken apart
 * by certificateFacts() and, when signed, goes to the replaceable verifier; certificateBadges()
 * turns both results into the words on the page. Controls are recreated on each refresh, so their
 * callbacks carry copies and weak references instead of relying on the job still being listed.
 */
#include <bq_desktop/jobs_screen.h>
#include <bq_app/screen_registry.h>

#include <bq_desktop/app_state.h>
#include <bq_desktop/desk_screen.h>
#include <bq_shell/desk_theme.h>
#include <bq_desktop/table_export.h>

#include <bq_engine/ffi/engine_ffi.h>
#include <bq_engine/local_engine.h>
#include <bq_design_system/controls.h>
#include <bq_design_system/icons.h>
#include <bq_design_system/pages.h>
#include <bq_design_system/ui_scale.h>

#include <nlohmann/json.hpp>

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QVBoxLayout>

#include <cmath>
#include <memory>
#include <mutex>

#ifndef BQ_CERT_DOCS_PAGE
// A build can define its own page. The value must be a plain string literal, because it is placed
// inside QStringLiteral in the last of the steps below.
#define BQ_CERT_DOCS_PAGE "https://brindlequay.example/docs/certificates"
#endif

namespace bq::desktop {

namespace {

// The colour is passed as a function of the theme, so the line can work it out from whichever
// theme it is given. The label ignores the mouse, so a click on the text of a list row reaches the
// row underneath.
TextLine* textOf(const QString& text, double size, std::function<QColor(const T&)> colour, bool mono = false,
                 int weight = 400, bool wrap = true) {
    auto* l = new TextLine(
        text, [=](const T& t) { return t.text(size, {.color = colour(t), .mono = mono, .w = weight}); }, wrap);
    l->setAttribute(Qt::WA_TransparentForMouseEvents);
    return l;
}
QColor inkOf(const T& t) { return t.k().ink; }
QColor ink2Of(const T& t) { return t.ink2(); }
QColor mutedOf(const T& t) { return t.k().muted; }

// The library's own check: through the engine in use when it is the local
// engine of the binding, else through one library instance of the UI thread
// (a local engine of another kind); with the hosted engine or none nothing
// checks the signature.
CertificateCheck engineCheck(AppState& state, const QString& certificate) {
    CertificateCheck out;
    if (!state.engine || state.engine->kind() != bq_engine::EngineKind::embedded) return out;
    std::pair<bool, nlohmann::ordered_json> answer;
    try {
        if (auto* ffi = dynamic_cast<bq_engine::FfiEngine*>(state.engine.get())) {
            answer = ffi->verifyCertificate(certificate);
        } else {
            static std::unique_ptr<bq_engine::Engine> own;
            // Being static, the instance is opened once and reused by later checks. If opening
            // throws, it stays null and the next check tries again.
            if (!own) own = bq_engine::Engine::open(bq_engine::Engine::libraryPath());
            answer = own->verifyCertificate(certificate);
        }
    } catch (const std::exception&) {
        return out;  // nothing could check it
    }
    out.checked = true;
    const nlohmann::ordered_json& d = answer.second;
    auto flag = [&](const char* key) -> std::optional<bool> {
        // The key is looked up before it is indexed, since nlohmann's operator[] on a const object
        // requires the key to exist. A value that is no boolean counts as absent.
        if (d.is_object() && d.contains(key) && d[key].is_boolean()) return d[key].get<bool>();
        return std::nullopt;
    };
    // The engine's own findings; where its details are silent, its answer.
    out.signatureValid = flag("signature_valid").value_or(answer.first);
    // With details that lack this key, the overall answer stands in for it: an answer of true and
    // an empty object give a valid signature and an endorsed key.
    out.endorsed = flag("endorsed").value_or(answer.first);
    // Only an explicit false leads to the "Endorsement not checked" badge. Where the engine does
    // not mention the root, the badge reports the endorsement itself.
    out.rootChecked = flag("root_checked").value_or(true);
    return out;
}

}  // namespace

// Returns a reference to the one function object in use, so assigning to it changes how the screen
// checks certificates from its next refresh on. engineCheck is what it starts with.
CertificateVerifier& certificateVerifier() {
    static CertificateVerifier v = engineCheck;
    return v;
}

// Reads the fields the page shows and tolerates any text: a field that is missing or of the wrong
// type keeps its default, and nothing is thrown for malformed JSON.
CertificateFacts certificateFacts(const QString& text, const QString& stateVersion) {
    CertificateFacts f;
    // The last argument turns parse exceptions off. Broken text then gives a discarded value,
    // which is no object, so the next line replaces it with an empty one and the lookups below
    // find nothing.
    auto j = nlohmann::ordered_json::parse(text.toStdString(), nullptr, false);
    if (!j.is_object()) j = nlohmann::ordered_json::object();
    if (j.contains("result_digest") && j["result_digest"].is_string())
        f.digest = QString::fromStdString(j["result_digest"].get<std::string>());
    // Set first as a fallback and overwritten when the certificate names its own engine. A
    // certificate from version 2.1 viewed under 2.3 shows 2.1, the version that did the
    // computation.
    f.engineVersion = stateVersion;
    if (j.contains("engine") && j["engine"].is_object() && j["engine"].contains("version") &&
        j["engine"]["version"].is_string())
        f.engineVersion = QString::fromStdString(j["engine"]["version"].get<std::string>());
    if (j.contains("calls") && j["calls"].is_array()) f.calls = static_cast<int>(j["calls"].size());
    if (j.contains("signer") && j["signer"].is_object() && j["signer"].contains("key") &&
        j["signer"]["key"].is_string())
        f.signerKey = QString::fromStdString(j["signer"]["key"].get<std::string>());
    return f;
}

// Pairs of text and tone, decided in order: no signature, then not checked, and only after that
// the findings. A checked certificate gives exactly two badges, one for the signature and one for
// the endorsement.
std::vector<std::pair<QString, QString>> certificateBadges(const CertificateFacts& facts,
                                                           const CertificateCheck& check) {
    if (!facts.isSigned()) return {{QStringLiteral("No signature"), QStringLiteral("warn")}};
    if (!check.checked) return {{QStringLiteral("Not checked"), QStringLiteral("neutral")}};
    std::vector<std::pair<QString, QString>> out;
    if (check.signatureValid) out.emplace_back(QStringLiteral("Signature valid"), QStringLiteral("ok"));
    else out.emplace_back(QStringLiteral("Signature invalid"), QStringLiteral("bad"));
    // Tested before endorsed, which is not looked at when no root was checked. A valid signature
    // in such a build gives "Signature valid" and the warning about the missing root key.
    if (!check.rootChecked)
        out.emplace_back(QStringLiteral("Endorsement not checked: this build pins no root key"), QStringLiteral("warn"));
    else if (check.endorsed)
        out.emplace_back(QStringLiteral("Key endorsed by the Brindle Quay root"), QStringLiteral("ok"));
    else
        out.emplace_back(QStringLiteral("Key not endorsed by the Brindle Quay root"), QStringLiteral("warn"));
    return out;
}

// Any status other than "done" and "failed" gets the accent tone, including one added later.
QString jobToneWord(const QString& status) {
    if (status == QLatin1String("done")) return QStringLiteral("ok");
    if (status == QLatin1String("failed")) return QStringLiteral("bad");
    return QStringLiteral("acc");
}

// Builds the fixed frame: a list column of set width, a one-pixel rule and a detail column that
// takes the remaining width. Later refreshes replace only what is inside list_ and detail_, so
// both scroll areas live as long as the screen.
DesktopJobsScreen::DesktopJobsScreen(AppState* state, QWidget* parent) : QWidget(parent), state_(state) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    auto* listScroll = new QScrollArea;
    listScroll->setFrameShape(QFrame::NoFrame);
    listScroll->setWidgetResizable(true);
    listScroll->setFixedWidth(bqIntPx(380));
    // Both columns paint the background of their scheme.
    auto paintBg = [this](QWidget* w) {
        // A plain child widget does not fill its own background in Qt; without this the palette
        // colour set below would not be painted.
        w->setAutoFillBackground(true);
        QPalette pal = w->palette();
        pal.setColor(QPalette::Window, BqTokens::read(this).bg);
        w->setPalette(pal);
    };
    auto* listBody = new QWidget;
    paintBg(listBody);
    list_ = new QVBoxLayout(listBody);
    list_->setContentsMargins(bqIntPx(10), bqIntPx(10), bqIntPx(10), bqIntPx(10));
    list_->setSpacing(bqIntPx(2));
    listScroll->setWidget(listBody);
    listScroll->setObjectName(QStringLiteral("jobList"));
    row->addWidget(listScroll);
    auto* rule = new QWidget;
    rule->setFixedWidth(1);
    rule->setObjectName(QStringLiteral("rule"));
    rule->setAutoFillBackground(true);
    QPalette pal = rule->palette();
    pal.setColor(QPalette::Window, BqTokens::read(this).line);
    rule->setPalette(pal);
    row->addWidget(rule);
    auto* detailScroll = new QScrollArea;
    detailScroll->setFrameShape(QFrame::NoFrame);
    detailScroll->setWidgetResizable(true);
    auto* detailBody = new QWidget;
    paintBg(detailBody);
    detail_ = new QVBoxLayout(detailBody);
    detail_->setContentsMargins(bqIntPx(18), bqIntPx(16), bqIntPx(18), bqIntPx(24));
    detail_->setSpacing(bqIntPx(12));
    detailScroll->setWidget(detailBody);
    row->addWidget(detailScroll, 1);
    if (state_) connect(state_, &AppState::changed, this, &DesktopJobsScreen::refresh);
    refresh();
}

void DesktopJobsScreen::showEvent(QShowEvent* e) { QWidget::showEvent(e); }

// An id that is not among the jobs is not kept: refresh() replaces it with the first job's.
void DesktopJobsScreen::selectJob(const QString& id) {
    selected_ = id;
    refresh();
}

// Keeps the selection while its job exists, so a state change does not throw the user back to the
// top. Otherwise the first job is chosen, or an empty id when there are none. The null check here
// also covers buildList() and buildDetail(), which use state_ without one.
void DesktopJobsScreen::refresh() {
    if (!state_) return;
    bool found = false;
    for (const JobPtr& j : state_->jobs) found |= j->id == selected_;
    if (!found) selected_ = state_->jobs.empty() ? QString() : state_->jobs.front()->id;
    buildList();
    buildDetail();
}

// Called from refresh() only after the selection is settled, because each row compares its id with
// selected_ to decide how it is painted.
void DesktopJobsScreen::buildList() {
    clearDeskLayout(list_);
    if (state_->jobs.empty()) {
        auto* empty = textOf(
            QStringLiteral("No jobs yet. Every computation of your data is recorded here with its certificate."), 12.5,
            mutedOf);
        empty->setObjectName(QStringLiteral("noJobs"));
        list_->addWidget(empty);
        list_->addStretch(1);
        return;
    }
    QPointer<DesktopJobsScreen> self(this);
    for (const JobPtr& job : state_->jobs) {
        const bool sel = job->id == selected_;
        // The tap callback outlives this loop, so it takes a copy of the id and not a reference
        // into the job.
        const QString id = job->id;
        auto* entry = new BqHover(
            deskListRowPainter(sel),
            BqHover::Options{.onTap = [self, id] {
                if (self) self->selectJob(id);
            }});
        entry->setObjectName(QStringLiteral("job_") + id);
        entry->setProperty("selected", sel);
        auto* h = new QHBoxLayout(entry);
        h->setContentsMargins(bqIntPx(10), bqIntPx(7), bqIntPx(10), bqIntPx(7));
        h->setSpacing(bqIntPx(8));
        auto* texts = new QWidget;
        // This container lies over the clickable row. Without the attribute it would take the
        // clicks, and only the row's edges would react.
        texts->setAttribute(Qt::WA_TransparentForMouseEvents);
        auto* col = new QVBoxLayout(texts);
        col->setContentsMargins(0, 0, 0, 0);
        col->setSpacing(bqIntPx(2));
        col->addWidget(textOf(job->dataset, 13, inkOf, false, 500, false));
        // For a job "j7" with 250 rows and 35 ms, the line reads "j7 · 250 rows · 35 ms".
        col->addWidget(textOf(job->id + QString::fromUtf8(" · ") + fmtInt(job->rows) + QString::fromUtf8(" rows · ") +
                                  QString::number(job->millis) + QStringLiteral(" ms"),
                              11, mutedOf, true, 400, false));
        h->addWidget(texts, 1);
        auto* badge = new Badge2(job->status, jobToneWord(job->status));
        badge->setAttribute(Qt::WA_TransparentForMouseEvents);
        h->addWidget(badge, 0, Qt::AlignVCenter);
        list_->addWidget(entry);
    }
    // Takes up the spare height, so that a few rows stay together at the top instead of spreading
    // out.
    list_->addStretch(1);
}

namespace {

// The label column has a fixed width, so the values of successive rows line up. The value is
// selectable text, which lets the user copy a digest or a key. Its object name is made from the
// label, so changing a label changes that name too.
QWidget* certRow(const QString& label, const QString& value) {
    auto* w = new QWidget;
    auto* h = new QHBoxLayout(w);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(bqIntPx(8));
    auto* l = textOf(label, 12.5, mutedOf, false, 400, false);
    l->setFixedWidth(bqIntPx(150));
    h->addWidget(l, 0, Qt::AlignTop);
    const T& t = T::dark();
    Q_UNUSED(t);
    auto* v = selectableText(value, BqTokens::read(w).mono(12.5 * 0.92, {.color = BqTokens::read(w).ink}));
    v->setObjectName(QStringLiteral("value_") + label);
    h->addWidget(v, 1);
    return w;
}

// A section that opens and closes under its title.
class Collapsible : public QWidget {
public:
    // The body is handed over to this section's layout and so becomes its child. The section
    // starts closed, and the header both draws the state and toggles it; the body's own visibility
    // is the only record of open or closed.
    Collapsible(const QString& title, QWidget* body, QWidget* parent = nullptr) : QWidget(parent), body_(body) {
        auto* col = new QVBoxLayout(this);
        col->setContentsMargins(0, 0, 0, 0);
        col->setSpacing(bqIntPx(6));
        head_ = new BqHover(
            [this, title](QPainter& p, const BqHover& self, bool hovered, bool) {
                const BqTokens& k = BqTokens::of(&self);
                const double s = bqPx(14);
                const QRectF icon(0, (self.height() - s) / 2, s, s);
                p.save();
                // isVisibleTo() tells whether the body would show if the section did. isVisible()
                // would also be false while the page itself is hidden, and the section would then
                // pass for closed.
                if (!body_->isVisibleTo(this)) {
                    // Turns the icon about its own centre: the origin moves there, rotates, and
                    // moves back. The downward chevron of an open section thus points right when
                    // it is closed.
                    p.translate(icon.center());
                    p.rotate(-90);
                    p.translate(-icon.center());
                }
                bqPaintIcon(p, BqIcons::chevd, icon, hovered ? k.ink : k.ink2);
                p.restore();
                bqDrawText(p, QRectF(s + bqPx(6), 0, self.width() - s - bqPx(6), self.height()),
                           k.text(12.5, {.color = hovered ? k.ink : k.ink2, .w = 600}), title);
            },
            BqHover::Options{.onTap = [this] {
                body_->setVisible(!body_->isVisibleTo(this));
                // The chevron is painted by hand from the body's state, so the header has to be
                // repainted after each change.
                head_->update();
            }});
        head_->setFixedHeight(bqIntPx(24));
        head_->setObjectName(QStringLiteral("toggle"));
        col->addWidget(head_);
        col->addWidget(body_);
        body_->setVisible(false);
    }
    bool open() const { return body_->isVisibleTo(this); }

private:
    QWidget* body_;
    BqHover* head_;
};

}  // namespace

// Builds the detail column for selected_, from top to bottom: heading, figures, error, buttons
// and, where there is one, the certificate with its steps and raw text. Parts the job lacks are
// left out, and without a job the column stays blank.
void DesktopJobsScreen::buildDetail() {
    clearDeskLayout(detail_);
    JobPtr job;
    for (const JobPtr& j : state_->jobs)
        if (j->id == selected_) job = j;
    if (!job) {
        detail_->addStretch(1);
        return;
    }
    // These two guards are captured by the button callbacks, which may run after the screen or the
    // state has gone.
    QPointer<DesktopJobsScreen> self(this);
    QPointer<AppState> st = state_;

    auto* head = new QWidget;
    head->setObjectName(QStringLiteral("detailHead"));
    auto* hh = new QHBoxLayout(head);
    hh->setContentsMargins(0, 0, 0, 0);
    hh->setSpacing(bqIntPx(8));
    hh->addWidget(textOf(QStringLiteral("Job"), 16, inkOf, false, 600, false));
    hh->addWidget(textOf(job->id, 15, inkOf, true, 500, false));
    hh->addWidget(new Badge2(job->status, jobToneWord(job->status)), 0, Qt::AlignVCenter);
    hh->addStretch(1);
    detail_->addWidget(head);

    auto* stats = new QWidget;
    auto* flow = new BqFlowLayout(stats, bqPx(8), bqPx(8));
    flow->addWidget(new Stat(QStringLiteral("Rows"), fmtInt(job->rows)));
    flow->addWidget(new Stat(QStringLiteral("IV solved"), fmtInt(job->solved)));
    flow->addWidget(new Stat(QStringLiteral("Compute"), QString::number(job->millis) + QStringLiteral(" ms")));
    flow->addWidget(new Stat(QStringLiteral("Started"), job->started().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))));
    flow->addWidget(new Stat(QStringLiteral("Source"), job->source));
    detail_->addWidget(stats);
    if (job->error) {
        auto* n = new Note(*job->error, QStringLiteral("bad"));
        n->setObjectName(QStringLiteral("jobError"));
        detail_->addWidget(n);
    }

    auto* buttons = new QWidget;
    auto* bl = new QHBoxLayout(buttons);
    bl->setContentsMargins(0, 0, 0, 0);
    bl->setSpacing(bqIntPx(8));
    if (job->book) {
        // The buttons hold the dataset only weakly, so an open page does not keep its memory in
        // use. A click after the dataset is gone does nothing.
        std::weak_ptr<bq::data::Dataset> weak = job->book;
        const QString id = job->id;
        auto* ex = new Btn(QString::fromUtf8("Export results…"), [self, weak, id] {
            auto d = weak.lock();
            if (!self || !d) return;
            // The export takes a list of row indexes; this one names every quote, so 3 quotes give
            // 0, 1 and 2.
            std::vector<int> all(d->quotes.size());
            for (std::size_t i = 0; i < all.size(); ++i) all[i] = static_cast<int>(i);
            std::vector<QString> cols;
            // Passes on the names of the computed columns in the dataset's own order, except "iv".
            for (const auto& c : d->computed)
                if (c.first != "iv") cols.push_back(QString::fromStdString(c.first));
            exportRows(self, QStringLiteral("brindle-quay-job-") + id, *d, std::move(all), std::move(cols));
        }, {.primary = true, .icon = &BqIcons::dl});
        ex->setObjectName(QStringLiteral("exportResults"));
        bl->addWidget(ex);
        auto* open = new Btn(QStringLiteral("Open in Greeks Engine"), [st, weak] {
            auto d = weak.lock();
            if (!st || !d) return;
            // The dataset is selected before the page changes, so the Greeks Engine screen opens
            // on this job's data and not on the previous selection.
            st->select(d);
            Shell::go(QStringLiteral("Greeks Engine"));
        }, {.icon = &BqIcons::greeks});
        open->setObjectName(QStringLiteral("openGreeks"));
        bl->addWidget(open);
    }
    if (job->certificate) {
        const QString id = job->id;
        // The certificate's text is saved as it stands, not parsed and written again. Reformatted
        // JSON would have different bytes, which matters for something that is hashed and signed.
        const QByteArray bytes = job->certificate->toUtf8();
        auto* save = new Btn(QString::fromUtf8("Save certificate…"), [self, id, bytes] {
            if (!self) return;
            exportDialogs().saveBytes(self, QStringLiteral("Save certificate"),
                                      QStringLiteral("certificate-") + id + QStringLiteral(".json"), bytes);
        }, {.icon = &BqIcons::cert});
        save->setObjectName(QStringLiteral("saveCertificate"));
        bl->addWidget(save);
    }
    bl->addStretch(1);
    // The stretch counts as an item, so a count of 1 means that no button was added. A lone Save
    // button gives 2. The unused row was never put in a layout and has no parent, so it must be
    // deleted here.
    if (bl->count() > 1) detail_->addWidget(buttons);
    else buttons->deleteLater();

    if (job->certificate) {
        const CertificateFacts facts = certificateFacts(*job->certificate, state_->version());
        // An unsigned certificate does not reach the verifier; certificateBadges() settles that
        // case from the facts alone. The check runs synchronously on each refresh while the job is
        // selected, so a replacement verifier should be quick.
        const CertificateCheck check =
            facts.isSigned() ? certificateVerifier()(*state_, *job->certificate) : CertificateCheck{};
        auto* body = new QWidget;
        auto* col = new QVBoxLayout(body);
        col->setContentsMargins(0, 0, 0, 0);
        col->setSpacing(bqIntPx(6));
        col->addWidget(certRow(QStringLiteral("Result digest"), facts.digest));
        col->addWidget(certRow(QStringLiteral("Engine"), facts.engineVersion));
        col->addWidget(certRow(QStringLiteral("Recorded calls"), QString::number(facts.calls)));
        if (facts.isSigned()) col->addWidget(certRow(QStringLiteral("Signing key"), facts.signerKey));
        auto* badges = new QWidget;
        badges->setObjectName(QStringLiteral("certBadges"));
        auto* bh = new QHBoxLayout(badges);
        bh->setContentsMargins(0, bqIntPx(4), 0, 0);
        bh->setSpacing(bqIntPx(6));
        for (const auto& [text, tone] : certificateBadges(facts, check)) bh->addWidget(new Badge2(text, tone));
        bh->addStretch(1);
        col->addWidget(badges);
        auto* card = new CardBox(body, {.title = QStringLiteral("Certificate"),
                                        .note = QStringLiteral("A signed record of exactly what was computed: every "
                                                               "input and output array hashed, the engine and the "
                                                               "machine recorded.")});
        card->setObjectName(QStringLiteral("certificateCard"));
        detail_->addWidget(card);

        auto* steps = new QWidget;
        auto* sc = new QVBoxLayout(steps);
        sc->setContentsMargins(0, 0, 0, 0);
        sc->setSpacing(bqIntPx(6));
        for (const QString& s : {
                 QStringLiteral("1. Save the certificate and export the results."),
                 QStringLiteral("2. Run python bq_verify_lite.py certificate.json results.csv (from the onboarding "
                                "kit; needs numpy, pyarrow and cryptography). It checks the signature, the endorsement "
                                "by the Brindle Quay root and that every recorded input and output hash matches the "
                                "file, bit for bit."),
                 QStringLiteral("3. Every recorded call can be recomputed on another machine: python -m "
                                "brindlequay.verify certificate.json"),
                 QStringLiteral("4. Compare the root key with the one published on the certificate documentation "
                                "page: ") +
                     QStringLiteral(BQ_CERT_DOCS_PAGE),
             })
            sc->addWidget(textOf(s, 12.5, ink2Of));
        detail_->addWidget(new CardBox(steps, {.title = QStringLiteral("Verify it yourself")}));

        auto* raw = new QPlainTextEdit(*job->certificate);
        raw->setObjectName(QStringLiteral("rawCertificate"));
        raw->setReadOnly(true);
        // Certificates contain long runs without spaces, such as hashes and keys. Breaking at any
        // character keeps them within the width, where word wrapping would find no place to break.
        raw->setWordWrapMode(QTextOption::WrapAnywhere);
        raw->setFrameShape(QFrame::NoFrame);
        raw->setFont(BqTokens::read(this).mono(11.5 * 0.92).font());
        {
            const BqTokens& k = BqTokens::read(this);
            QPalette pal = raw->palette();
            pal.setColor(QPalette::Base, k.hover);
            pal.setColor(QPalette::Text, k.ink);
            raw->setPalette(pal);
        }
        raw->setFixedHeight(bqIntPx(220));
        auto* section = new Collapsible(QStringLiteral("Raw certificate"), raw);
        section->setObjectName(QStringLiteral("rawSection"));
        detail_->addWidget(section);
    }
    detail_->addStretch(1);
}

// Adds the page to the registry with its place in the navigation. The factory makes a new screen
// for the given state and hands it to the parent, which then owns it.
void registerJobsScreen(bq::app::ScreenRegistry& registry) {
    registry.add({.id = bq::app::ids::deskJobs,
                  .title = QStringLiteral("Desk jobs"),
                  .label = QStringLiteral("Jobs and certificates"),
                  .icon = &BqIcons::jobs,
                  .area = bq::app::ScreenArea::desktop,
                  .nav = {.group = bq::app::NavGroupKind::deskData,
                          .section = QString(bq::app::ids::deskData),
                          .order = 12},
                  .desktop = [](AppState& s, const QString&, QWidget* p) -> QWidget* {
                      return new DesktopJobsScreen(&s, p);
                  }});
}

}  // namespace bq::desktop
