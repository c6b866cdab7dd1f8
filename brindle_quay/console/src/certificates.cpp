/*
 * Shows signed certificates in two places: a panel for one job's certificate, and a page that
 * lists recent ones and checks a file the user picks. The panel loads its answer once, keeps it in
 * answer_, and redraws from it through rebuild whenever a local check or the raw toggle changes
 * its state. The page follows the same pattern with result_: a check stores its outcome, and a
 * rebuild reads it through resultView. Both run the device's own check through verifyHere and
 * share the line helpers. Work that finishes later holds its widget through a QPointer and tests
 * it first.
 */
#include <bq_console/certificates.h>

#include <QHBoxLayout>

#include <QVBoxLayout>

#include <bq_api/format.h>
#include <bq_core/json_member.h>
#include <bq_core/utf8.h>
#include <bq_design_system/controls.h>
#include <bq_design_system/pages.h>
#include <bq_design_system/ui_scale.h>
#include <bq_design_system/icons.h>

#include <bq_app/app_controller.h>
#include <bq_console/common.h>
#include <bq_console/module_pages.h>
#include <bq_app/screen_registry.h>

namespace bq::console {

using bq_api::Job;

namespace {

using bq_core::getObject;

// The path brings its own leading slash, so docsSite has to come without one at its end.
QString docsCertificatesPage(const bq::app::AppController& c) {
    return QString::fromStdString(c.config().docsSite) + QStringLiteral("/docs/certificates");
}

// The loaders in this file are plain lambdas that call these coroutines. Parameters taken by value
// are copied into the coroutine frame, so the id outlives a suspension even if the lambda that
// passed it is gone. A capturing lambda that was itself a coroutine would read its captures
// through the lambda object, which must then still exist.
QCoro::Task<bq_api::JobsPage> jobsOf(bq::app::AppController* c) { co_return co_await c->api().jobs(); }
QCoro::Task<Job> jobOf(bq::app::AppController* c, QString id) { co_return co_await c->api().job(id); }
QCoro::Task<Json> certOf(bq::app::AppController* c, QString id) { co_return co_await c->api().certificate(id); }

// Turns a failed read of one job into none, so that recentNow loses one row and not the whole
// list. The catch takes in every exception, whatever its type.
QCoro::Task<std::optional<Job>> softDetail(bq::app::AppController* c, QString id) {
    try {
        std::function<QCoro::Task<Job>()> loader = [c, id]() { return jobOf(c, id); };
        Job j = co_await c->load<Job>(QStringLiteral("job:") + id, loader);
        co_return j;
    } catch (...) {
        co_return std::nullopt;
    }
}

// Picks the first 20 recent, finished jobs in the order of the jobs page, then reads each one's
// detail for its digest. Jobs whose read failed or that carry no digest drop out afterwards, so 20
// picked with 3 such jobs give 17 rows; later jobs do not fill the gaps. A failure of the jobs
// list itself does reach the caller.
QCoro::Task<std::vector<Job>> recentNow(bq::app::AppController* c) {
    std::function<QCoro::Task<bq_api::JobsPage>()> loader = [c]() { return jobsOf(c); };
    const bq_api::JobsPage page = co_await c->load<bq_api::JobsPage>(QStringLiteral("jobs"), loader);
    std::vector<Job> picked;
    for (const Job& j : page.jobs)
        if (j.recent() && j.state().label == QLatin1String("done") && picked.size() < 20) picked.push_back(j);
    // Started together, awaited together.
    std::vector<QCoro::Task<std::optional<Job>>> reads;
    // A QCoro task starts running when it is called, so this loop sets all the reads going before
    // the first one is awaited. Calling and awaiting in one loop would make each read wait for the
    // one before.
    for (const Job& j : picked) reads.push_back(softDetail(c, j.id()));
    std::vector<Job> out;
    for (auto& r : reads) {
        // Awaiting in the order of picked keeps the list in that order, whichever read finishes
        // first.
        std::optional<Job> d = co_await std::move(r);
        if (d && d->digest()) out.push_back(*d);
    }
    co_return out;
}

QWidget* labelValue(const QString& label, QWidget* value) {
    auto* w = new QWidget;
    auto* l = new QHBoxLayout(w);
    l->setContentsMargins(0, bqIntPx(3), 0, bqIntPx(3));
    auto* k = smallMuted(label);
    // The fixed label width makes the values of stacked lines start at the same place; the stretch
    // of 1 below gives the rest of the width to the value.
    k->setFixedWidth(bqIntPx(110));
    k->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    l->addWidget(k);
    l->addWidget(value, 1);
    return w;
}
QWidget* labelText(const QString& label, const QString& value) {
    return labelValue(label, new CText(value, [](const BqTokens& t) { return t.tableText(); }));
}

}  // namespace

QWidget* checkLine(bool pass, const QString& text) {
    auto* w = new QWidget;
    auto* l = new QHBoxLayout(w);
    l->setContentsMargins(0, bqIntPx(2), 0, bqIntPx(2));
    l->setSpacing(bqIntPx(8));
    auto* badge = new BqBadge(pass ? QStringLiteral("Pass") : QStringLiteral("Fail"), pass ? BqTone::ok : BqTone::bad);
    badge->setObjectName(QStringLiteral("checkBadge"));
    l->addWidget(badge);
    l->addWidget(new CText(text, [](const BqTokens& t) { return t.text(12.5); }), 1);
    // The object name carries the outcome, so a widget lookup can tell a passed line from a failed
    // one without reading the badge.
    w->setObjectName(pass ? QStringLiteral("pass") : QStringLiteral("fail"));
    w->setAccessibleName(text);
    return w;
}

QWidget* endorsementLine(const bq_api::CertificateCheck& check, const QString& text) {
    // An endorsement has three outcomes, not two. When rootChecked is false, endorsed says nothing
    // about the key, so the line must not go to checkLine, which would show a false value as
    // "Fail".
    if (check.rootChecked) return checkLine(check.endorsed, text);
    auto* w = new QWidget;
    auto* l = new QHBoxLayout(w);
    l->setContentsMargins(0, bqIntPx(2), 0, bqIntPx(2));
    l->setSpacing(bqIntPx(8));
    auto* badge = new BqBadge(QStringLiteral("Not checked"), BqTone::warn);
    badge->setObjectName(QStringLiteral("checkBadge"));
    l->addWidget(badge);
    // The reason is part of the text and of the accessible name, so it is not left to the badge's
    // colour alone.
    const QString said = text + QStringLiteral(": not checked, because this build pins no root key to check it against");
    l->addWidget(new CText(said, [](const BqTokens& t) { return t.text(12.5); }), 1);
    w->setObjectName(QStringLiteral("unchecked"));
    w->setAccessibleName(said);
    return w;
}

bool passed(const Json& check, const char* name) { return bq_core::getBool(check, name); }

qint64 recordedCalls(const Json& certificate) {
    // Counts the entries of the "calls" list itself and does not rely on a total stated in the
    // certificate.
    return static_cast<qint64>(bq_core::getArray(certificate, "calls").size());
}

// Wraps recentNow in a load of its own under "certificates". Inside it, the jobs list loads under
// "jobs" and each detail under "job:" and its id, so the three levels have separate keys.
QCoro::Task<std::vector<Job>> recentCertificates(bq::app::AppController* c) {
    std::function<QCoro::Task<std::vector<Job>>()> loader = [c]() { return recentNow(c); };
    co_return co_await c->load<std::vector<Job>>(QStringLiteral("certificates"), loader);
}

// ---- panel -------------------------------------------------------------------

CertificatePanel::CertificatePanel(bq::app::AppController& c, QString jobId, QWidget* parent)
    : QWidget(parent), c_(c), id_(std::move(jobId)) {
    // The layout must exist before rebuild runs, because rebuild adds the content through
    // layout().
    auto* l = new QVBoxLayout(this);
    l->setContentsMargins(0, 0, 0, 0);
    rebuild();
}

// Runs the check on this device and keeps either its result or its error text. Both outcomes end
// in a rebuild, where view shows them in place of the button. It does nothing until the answer has
// arrived.
void CertificatePanel::verifyLocally() {
    if (!answer_) return;
    try {
        // The check gets the certificate as text from the answer, not the parsed "certificate" map
        // that view reads its labels from.
        local_ = verifyHere(memberText(*answer_, "certificate_text").toStdString());
    } catch (const std::exception& e) {
        localError_ = QString::fromUtf8(e.what());
    }
    rebuild();
}

// Replaces the content with a fresh view of the current state. Until answer_ is set it goes
// through a load; from then on it draws from the stored answer, so a toggle or a local check costs
// no new request.
void CertificatePanel::rebuild() {
    delete content_;
    if (answer_) {
        content_ = view(*answer_);
    } else {
        bq::app::AppController* c = &c_;
        const QString id = id_;
        std::function<QCoro::Task<Json>()> loader = [c, id]() { return certOf(c, id); };
        QPointer<CertificatePanel> self(this);
        std::function<QWidget*(const Json&)> v = [self](const Json& a) -> QWidget* {
            // The callback has to return a widget even when the panel is gone, so it gives an
            // empty one.
            if (!self) return new QWidget;
            // The answer is stored before view runs, so the buttons that view creates find it when
            // they call rebuild or verifyLocally.
            self->answer_ = a;
            return self->view(a);
        };
        content_ = loaded<Json>(c_.load<Json>(QStringLiteral("cert:") + id_, loader), v,
                                QStringLiteral("Checking the certificate"));
    }
    layout()->addWidget(content_);
    requestRefit(this);
}

QWidget* CertificatePanel::view(const Json& a) {
    const Json& cert = getObject(a, "certificate");
    const Json& signer = getObject(cert, "signer");
    const Json& engine = getObject(cert, "engine");
    QString issuedText;
    // The first key present wins, in this order: a certificate with both "time" and "issued" shows
    // "time". With none of the three, the line stays empty.
    for (const char* k : {"created", "time", "issued"})
        if (cert.is_object() && cert.contains(k)) {
            issuedText = bq_api::bqWhen(cert[k]);
            break;
        }
    const QString key = memberText(signer, "key");
    // An empty root means that none is pinned, and the line below then says so in words instead of
    // showing an empty cell.
    const QString root = QString::fromStdString(certificateRoot());
    auto* left = column({
        heading(QStringLiteral("Certificate")),
        bodyText(QStringLiteral("A signed record of exactly what was computed: the inputs, the outputs and the engine, hashed and signed.")),
        gap(6),
        labelValue(QStringLiteral("Result digest"), new IdCell(memberText(cert, "result_digest"))),
        labelText(QStringLiteral("Engine"), memberText(engine, "version")),
        labelText(QStringLiteral("Recorded calls"), QString::number(recordedCalls(cert))),
        labelText(QStringLiteral("Signed by"), memberText(signer, "licensee") + QStringLiteral(" \u00b7 ") + memberText(signer, "licence_id")),
        labelValue(QStringLiteral("Signing key"), new IdCell(key, shortened(key, 24))),
        root.isEmpty() ? labelText(QStringLiteral("Root key"), QStringLiteral("None pinned in this build"))
                       : labelValue(QStringLiteral("Root key"), new IdCell(root, root.left(24) + QStringLiteral("\u2026"))),
        labelText(QStringLiteral("Issued"), issuedText),
    }, 2);
    std::vector<QWidget*> checks = {heading(QStringLiteral("Checks")),
                                    bodyText(QStringLiteral("Run by the Brindle Quay backend, and again on this device.")),
                                    gap(6)};
    const Json& check = bq_core::member(a, "check");
    // An error from the backend takes the place of all three verdicts, so a check that gave no
    // result reads as a note and not as a row of failures.
    if (bq_core::findMember(check, "error")) {
        checks.push_back(new BqNote(memberText(check, "error"), BqTone::warn));
    } else {
        checks.push_back(checkLine(passed(check, "signature_valid"), QStringLiteral("Signature matches the certificate body")));
        checks.push_back(checkLine(passed(check, "key_endorsed_by_root"), QStringLiteral("Signing key endorsed by the Brindle Quay root")));
        checks.push_back(checkLine(passed(check, "root_pinned"), QStringLiteral("Root key is the published one")));
    }
    QPointer<CertificatePanel> self(this);
    // The local check is in one of three states here: done, failed with a message, or not yet run.
    // Just the last one offers the button, which is why it disappears after a click.
    if (local_) {
        checks.push_back(checkLine(local_->signatureValid, QStringLiteral("Signature (this device)")));
        checks.push_back(endorsementLine(*local_, QStringLiteral("Endorsement by the root (this device)")));
    } else if (localError_) {
        checks.push_back(new BqNote(*localError_, BqTone::warn));
    } else {
        checks.push_back(row({new BqButton(QStringLiteral("Verify on this device"), [self] { if (self) self->verifyLocally(); },
                                           BqButton::Options{.kind = BqButtonKind::ghost, .small = true})}));
    }
    checks.push_back(gap(8));
    checks.push_back(new CText(QStringLiteral("Verify it yourself"), [](const BqTokens& t) { return t.panelTitle(); }));
    checks.push_back(smallMuted(QStringLiteral("1. Download certificate.json and the results file."), true));
    checks.push_back(smallMuted(QStringLiteral("2. python bq_verify_lite.py certificate.json results.csv (from your onboarding kit; "
                                               "needs only numpy, pyarrow and cryptography) prints VERIFIED when the signature, "
                                               "the endorsement and every recorded input and output hash match the file."), true));
    checks.push_back(smallMuted(QStringLiteral("3. python -m brindlequay.verify certificate.json recomputes every recorded call."), true));
    checks.push_back(smallMuted(QStringLiteral("4. Compare the root key with ") + docsCertificatesPage(c_) + QStringLiteral("."), true));
    auto* right = column(checks, 2);
    auto* blocks = new BqGrid({left, right}, 450);
    std::vector<QWidget*> items = {blocks, gap(8)};
    // The label is fixed when the view is built. The click flips raw_ and rebuilds, so the label
    // and the code block below change together.
    auto* toggle = new BqButton(raw_ ? QStringLiteral("Hide the raw certificate") : QStringLiteral("Raw certificate"), [self] {
        if (!self) return;
        self->raw_ = !self->raw_;
        self->rebuild();
    }, BqButton::Options{.kind = BqButtonKind::ghost, .small = true});
    items.push_back(row({toggle}));
    if (raw_) items.push_back(new BqCode(memberText(a, "certificate_text"), 320));
    return column(items, 4);
}

// ---- page ------------------------------------------------------------------

CertificatesScreen::CertificatesScreen(bq::app::AppController& c, QWidget* parent) : ConsolePage(c, parent) {}

void CertificatesScreen::check() { launch(checkTask(QPointer<CertificatesScreen>(this))); }

// Takes a QPointer because the page can be closed while the file picker is open. After the
// co_await, self has to be tested before it is used.
QCoro::Task<> CertificatesScreen::checkTask(QPointer<CertificatesScreen> self) {
    std::optional<std::pair<QString, QByteArray>> picked;
    QStringList extensions;
    extensions << QStringLiteral("json");
    QWidget* parent = self.data();
    picked = co_await pickFile(extensions, parent);
    // A cancelled pick ends here too, with the earlier result still on the page.
    if (!self || !picked) co_return;
    CheckResult checking;
    checking.checking = true;
    self->result_ = checking;
    self->rebuildNow();
    // Nothing is awaited between the test of self and this call, so the one test covers all these
    // steps.
    self->showCheckOf(picked->second);
}

// Checks the picked bytes and stores one complete result. A fresh CheckResult replaces the old one
// whole, so no digest or error from an earlier file stays behind.
void CertificatesScreen::showCheckOf(const QByteArray& bytes) {
    CheckResult r;
    try {
        const std::string text = bytes.toStdString();
        // The tests run from the bytes upwards: valid UTF-8, then JSON, then an object, and
        // verifyHere last. Each failure throws into the catch below, which puts one prefix before
        // it, as in "Not a valid certificate: the file is not a JSON object."
        if (!bq_core::isValidUtf8(text)) throw std::runtime_error("the file is not UTF-8 text.");
        const Json doc = bq_core::decodeJson(text);
        if (!doc.is_object()) throw std::runtime_error("the file is not a JSON object.");
        // A signature that does not match is a result and not an error here when verifyHere
        // returns it in signatureValid; resultView then shows it as a failed line beside the other
        // fields.
        r.check = verifyHere(text);
        const Json& signer = getObject(doc, "signer");
        r.digest = memberText(doc, "result_digest");
        r.engine = memberText(getObject(doc, "engine"), "version");
        r.calls = recordedCalls(doc);
        r.signedBy = memberText(signer, "licensee");
    } catch (const std::exception& e) {
        r.error = QStringLiteral("Not a valid certificate: ") + QString::fromUtf8(e.what());
    }
    result_ = r;
    rebuildNow();
}

// The order of the tests matters: a running check and an error come first, since the other fields
// of the result hold nothing worth showing in those states. Without a result it returns null,
// which build passes on to column as it is.
QWidget* CertificatesScreen::resultView() const {
    if (!result_) return nullptr;
    if (result_->checking) return new BqLoading(QStringLiteral("Checking"));
    if (result_->error) return new BqNote(*result_->error, BqTone::bad);
    const CheckResult& r = *result_;
    return column({checkLine(r.check.signatureValid, QStringLiteral("Signature matches the certificate body")),
                   endorsementLine(r.check, QStringLiteral("Signing key endorsed by the Brindle Quay root")),
                   labelValue(QStringLiteral("Result digest"), new IdCell(r.digest, shortened(r.digest, 20))),
                   labelText(QStringLiteral("Engine"), r.engine),
                   labelText(QStringLiteral("Recorded calls"), bq_api::bqInt(Json(r.calls))),
                   labelText(QStringLiteral("Signed by"), r.signedBy)},
                  2);
}

std::vector<QWidget*> CertificatesScreen::build() {
    auto& c = controller();
    // The table's tap handler can run long after build has returned, so it holds the controller
    // weakly and tests it before use.
    QPointer<bq::app::AppController> ctl(&c);
    QPointer<CertificatesScreen> self(this);
    std::vector<QWidget*> out;
    out.push_back(new BqPageHeader(
        QStringLiteral("Reproducibility Certificates"), QStringLiteral("Module"),
        QStringLiteral("A signed record of exactly what was computed: SHA-256 of the dataset and of the output, the engine "
                       "version and build hash, and every recorded call, signed with Ed25519 by a key the Brindle Quay root "
                       "endorses. Ask for one with certificate: true on any POST route; batch jobs always carry one.")));
    QWidget* recent = nullptr;
    // The sandbox shows a fixed text and starts no load of jobs.
    if (c.sandbox()) {
        recent = new BqEmpty(QStringLiteral("Certificates on your files come with a pilot. The sandbox runs on the synthetic sample chain."));
    } else {
        std::function<QWidget*(const std::vector<Job>&)> view = [ctl](const std::vector<Job>& rows) -> QWidget* {
            std::vector<BqColumn<Job>> cols = {
                {.label = QStringLiteral("Job"), .text = [](const Job& j) { return j.shortId(); }, .mono = true, .flex = 2},
                {.label = QStringLiteral("Issued"),
                 .text = [](const Job& j) { return bq_api::bqShortWhen(j.finished() ? Json(j.finished()->toStdString()) : Json()); },
                 .sortKey = [](const Job& j) { return BqSortKey(j.finished().value_or(QString())); },
                 .mono = true,
                 .flex = 2},
                {.label = QStringLiteral("Result digest (SHA-256)"),
                 .id = [](const Job& j) -> std::optional<BqIdText> {
                     if (!j.digest()) return std::nullopt;
                     return BqIdText{.full = *j.digest(), .shown = shortened(*j.digest(), 24)};
                 },
                 .flex = 5},
                {.label = QStringLiteral("Engine"), .text = [](const Job& j) { return j.engineVersion().value_or(QString()); }, .flex = 2},
                {.label = QStringLiteral("Rows"),
                 .text = [](const Job& j) { return j.rows() ? bq_api::bqInt(Json(*j.rows())) : QString(); },
                 .numeric = true,
                 .flex = 2},
                {.label = QString(),
                 .cell = [](QPainter& p, const BqCellContext& cx, const Job&) {
                     const BqTokens& tk = *cx.tokens;
                     bqDrawText(p, cx.rect, tk.text(11.5, {.color = tk.accent}), QStringLiteral("Open"), Qt::AlignCenter);
                 },
                 .width = 86},
            };
            BqTable<Job>::Options o;
            o.onTap = [ctl](const Job& j) {
                if (ctl) ctl->go(bq::app::ids::jobs, {{bq::app::ids::jobKey, j.id()}});
            };
            o.minWidth = 620;
            o.emptyText = QStringLiteral("No certificates in the last 7 days. Run a batch job, or add certificate: true to a module request.");
            return new BqTable<Job>(cols, rows, o);
        };
        recent = loaded<std::vector<Job>>(recentCertificates(&c), view, QStringLiteral("Loading certificates"));
    }
    auto* main = new BqPanel(recent, {.title = QStringLiteral("Recent certificates"), .subtitle = QStringLiteral("From your batch jobs, kept 7 days")});
    auto* verify = new BqPanel(
        column({bodyText(QStringLiteral("Choose a certificate.json. The signature and the root endorsement are checked here, on this "
                                        "device; nothing is uploaded.")),
                gap(8),
                row({new BqButton(QStringLiteral("Choose certificate.json"), [self] { if (self) self->check(); },
                                  BqButton::Options{.icon = &BqIcons::upload, .kind = BqButtonKind::secondary})}),
                result_ ? gap(8) : nullptr, resultView()}),
        {.title = QStringLiteral("Verify a certificate")});
    const QString page = docsCertificatesPage(c);
    QString bare = page;
    bare.remove(QStringLiteral("https://")).remove(QStringLiteral("http://"));
    const QString root = QString::fromStdString(certificateRoot());
    auto* rootPanel = new BqPanel(
        column({bodyText(QStringLiteral("Ed25519, pinned in this app and in bq_verify_lite.py. Compare it with ") + page + QStringLiteral(".")),
                gap(6),
                root.isEmpty() ? static_cast<QWidget*>(smallMuted(QStringLiteral("None pinned in this build.")))
                               : static_cast<QWidget*>(new IdCell(root, root.left(32) + QStringLiteral("\u2026"))),
                gap(6),
                row({new BqButton(bare, [page] { consolePlatform().link(page); },
                                  BqButton::Options{.icon = &BqIcons::ext, .kind = BqButtonKind::ghost, .small = true})})}),
        {.title = QStringLiteral("Root key")});
    auto* offline = new BqPanel(new BqCode(QStringLiteral("python bq_verify_lite.py certificate.json results.csv\n"
                                                          "# recompute every recorded call:\n"
                                                          "python -m brindlequay.verify certificate.json"),
                                           320),
                                {.title = QStringLiteral("Verify offline")});
    out.push_back(new BqSplit({main}, {verify, rootPanel, offline}, 380));
    return out;
}

void registerCertificatesScreen(bq::app::ScreenRegistry& r) {
    r.add({.id = bq::app::ids::certificatesModule,
           .title = QStringLiteral("Reproducibility Certificates"),
           .icon = &BqIcons::cert,
           .area = bq::app::ScreenArea::console,
           .module = QStringLiteral("reproducibility"),
           .page = [](bq::app::AppController& c, QWidget* parent) -> QWidget* { return new CertificatesScreen(c, parent); }});
}

}  // namespace bq::console
