/*
 * Builds the console's common widgets and table-cell drawing, and runs the coroutine actions
 * behind its buttons: picking, saving, downloading and starting a sample job. File dialogs,
 * confirmations, links and toasts are reached through one replaceable table of functions, which
 * together with the optional root key override is the only mutable state shared across calls. A
 * download goes from fetch to digest check to file name cleaning to save dialog, so bytes that
 * fail the check are never offered for saving. Actions hold their page through a QPointer because
 * it may be destroyed while they are suspended; toasts for a page that is gone are dropped.
 * Failures are turned into text and end as a bad toast, except in saveDownload and the digest
 * check, which throw to their caller.
 */
#include <bq_console/common.h>

#include <cmath>
#include <stdexcept>

#include <QCryptographicHash>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QRegularExpression>
#include <QVBoxLayout>

#include <bq_core/json_member.h>
#include <bq_api/console_api.h>
#include <bq_design_system/controls.h>
#include <bq_design_system/icons.h>
#include <bq_design_system/overlay.h>
#include <bq_design_system/ui_scale.h>

#include <bq_app/module_list.h>
#include <bq_app/app_controller.h>
#include <bq_platform/platform.h>
#include <bq_console/page_base.h>
#include <bq_app/screen_ids.h>

namespace bq::console {

// ---- seams -------------------------------------------------------------------

namespace {
// Each entry is a thin forwarder, so replacing one function leaves the others working on the real
// system.
ConsolePlatform systemPlatform() {
    ConsolePlatform p;
    p.save = [](QString name, QByteArray bytes, QWidget* parent) {
        return bq::app::saveBytes(std::move(name), std::move(bytes), parent);
    };
    p.pick = [](QStringList extensions, QWidget* parent) { return bq::app::pickFile(std::move(extensions), parent); };
    p.link = [](const QString& url) { bq::app::openLink(url); };
    p.confirm = [](QWidget* context, QString title, QString text, QString label) {
        return bqConfirm(context, std::move(title), std::move(text), std::move(label));
    };
    p.toast = [](QWidget* context, const QString& text, BqTone tone) { bqToast(context, text, tone); };
    return p;
}
// A function-local static is built on first use, so it does not depend on the initialisation order
// of other globals. An unset optional means "use the build's key", which differs from a set but
// empty string.
std::optional<std::string>& rootOverride() {
    static std::optional<std::string> v;
    return v;
}
}  // namespace

// Hands out the single shared table by reference: assigning to one of its members changes what
// every later call in this process uses, until resetConsolePlatform runs.
ConsolePlatform& consolePlatform() {
    static ConsolePlatform p = systemPlatform();
    return p;
}

// Assigns into the existing object rather than replacing it, so references obtained earlier from
// consolePlatform() stay valid and see the restored functions.
void resetConsolePlatform() { consolePlatform() = systemPlatform(); }

// An override wins as soon as it is set, even when its text is empty; in that case verifyHere
// takes its branch without a root. Passing std::nullopt to the setter brings back the build's key.
std::string certificateRoot() { return rootOverride() ? *rootOverride() : bq_api::certificateRootKey(); }
void setCertificateRootOverride(std::optional<std::string> hex) { rootOverride() = std::move(hex); }

bq_api::CertificateCheck verifyHere(std::string_view text) {
    const std::string root = certificateRoot();
    // With no key to pin, the overload without a root is called instead of passing an empty string
    // as if it were a key.
    if (root.empty()) return bq_api::verifyCertificate(text);
    return bq_api::verifyCertificate(text, root);
}

// ---- helpers ---------------------------------------------------------------

QString safeFileName(const QString& name) {
    QString last = name;
    // lastIndexOf returns -1 for a separator that is absent, so the maximum is the later of the
    // two, or -1 when there is neither. Both kinds count on every platform: "a/b\c.csv" is cut at
    // the backslash and gives "c.csv".
    const qsizetype cut = std::max(last.lastIndexOf(QLatin1Char('/')), last.lastIndexOf(QLatin1Char('\\')));
    if (cut >= 0) last = last.mid(cut + 1);
    QString out;
    out.reserve(last.size());
    for (const QChar ch : last) {
        const char16_t u = ch.unicode();
        // Only ASCII is kept, tested per UTF-16 unit, so an accented letter becomes one "_" and a
        // character stored as a surrogate pair becomes two. Each unit is replaced and none
        // dropped, so the length stays the same up to here.
        const bool keep = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '.' ||
                          u == '_' || u == '-';
        out.append(keep ? ch : QLatin1Char('_'));
    }
    // A leading dot would suggest a hidden file (".bashrc" beside the user's own).
    while (out.startsWith(QLatin1Char('.'))) out.remove(0, 1);
    if (out.isEmpty()) return QStringLiteral("download");
    return out;
}

// Strips the prefix once and only at the very start, with case respected: "Exception: Exception:
// x" becomes "Exception: x".
QString withoutExceptionPrefix(const QString& text) {
    static const QString prefix = QStringLiteral("Exception: ");
    return text.startsWith(prefix) ? text.mid(prefix.size()) : text;
}

// The type of a stored exception can only be learned by throwing it again, hence the rethrow
// inside a local try. The pointer must not be null, since rethrowing a null one is undefined;
// callers here pass std::current_exception() from inside a catch block.
QString failureText(const std::exception_ptr& e) {
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& x) {
        // Decoding as UTF-8 keeps non-ASCII characters in messages, such as the ellipsis
        // checkResultsDigest puts into its own.
        return QString::fromUtf8(x.what());
    } catch (...) {
        return QStringLiteral("Something went wrong.");
    }
}

const std::vector<std::pair<QString, QString>>& attestationLabels() {
    // A vector of pairs rather than a map, because the order of the entries is part of the result;
    // attestationLabel searches it from the front.
    static const std::vector<std::pair<QString, QString>> t = {
        {QStringLiteral("synthetic"), QStringLiteral("Synthetic")},
        {QStringLiteral("delayed"), QStringLiteral("Delayed (15 minutes or more)")},
        {QStringLiteral("eod"), QStringLiteral("End of day / historical")},
        {QStringLiteral("realtime-opra-approved"), QStringLiteral("Real-time, OPRA approved")},
    };
    return t;
}

QString attestationLabel(const QString& code) {
    for (const auto& [k, v] : attestationLabels())
        if (k == code) return v;
    return code;
}

// Words are compared exactly, case included. A word that is not listed gets the neutral tone, so a
// new state still displays, just without a colour of its own.
BqTone jobTone(const QString& w) {
    if (w == QLatin1String("done")) return BqTone::ok;
    if (w == QLatin1String("failed")) return BqTone::bad;
    if (w == QLatin1String("running") || w == QLatin1String("started")) return BqTone::accent;
    if (w == QLatin1String("created") || w == QLatin1String("uploaded")) return BqTone::warn;
    return BqTone::neutral;
}

QString memberText(const Json& object, const char* name) {
    const Json& v = bq_core::member(object, name);
    if (v.is_null()) return {};
    // Strings are taken directly because dump() would wrap them in quotes: the string "abc" gives
    // abc, while the number 5 goes through dump() and gives 5.
    if (v.is_string()) return QString::fromStdString(v.get<std::string>());
    return QString::fromStdString(v.dump());
}

// ---- CText -----------------------------------------------------------------

CText::CText(const QString& text, Style style, bool wrap, QWidget* parent)
    : TextLine(text, [style = std::move(style)](const bq::desktop::T& t) { return style(t.k()); }, wrap, parent) {
    // The vertical policy is Fixed, so spare height in a layout goes elsewhere. Height-for-width
    // is turned on only for wrapping text, whose height depends on the width it is given.
    QSizePolicy sp(QSizePolicy::Preferred, QSizePolicy::Fixed);
    sp.setHeightForWidth(wrap);
    setSizePolicy(sp);
    setOneLine(Qt::AlignLeft | Qt::AlignVCenter, 1);
}

CText* smallMuted(const QString& text, bool wrap) {
    return new CText(text, [](const BqTokens& t) { return t.small(); }, wrap);
}
CText* bodyText(const QString& text, bool wrap) {
    return new CText(text, [](const BqTokens& t) { return t.text(12.5, {.color = t.ink2}); }, wrap);
}
CText* monoText(const QString& text, double size) {
    return new CText(text, [size](const BqTokens& t) { return t.mono(size); });
}
CText* heading(const QString& text) {
    return new CText(text, [](const BqTokens& t) { return t.h2(); });
}

// Adding an item to the layout makes the new container its parent, so deleting the container
// deletes the items. The container itself has no parent yet: the caller must put it in a layout or
// give it one. The gap falls between items, not around them.
QWidget* column(const std::vector<QWidget*>& items, double gapPx) {
    auto* w = new QWidget;
    auto* l = new QVBoxLayout(w);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(bqIntPx(gapPx));
    for (QWidget* i : items)
        if (i) l->addWidget(i);
    return w;
}

QWidget* row(const std::vector<QWidget*>& items, double gapPx, bool stretchEnd) {
    auto* w = new QWidget;
    auto* l = new QHBoxLayout(w);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(bqIntPx(gapPx));
    for (QWidget* i : items)
        if (i) l->addWidget(i);
    // The trailing stretch takes up the spare width, which keeps the items packed at the start;
    // without it the layout would share that width among them.
    if (stretchEnd) l->addStretch(1);
    return w;
}

QWidget* gap(double px) {
    auto* w = new QWidget;
    // Square, so the same spacer works in a row as well as in a column.
    w->setFixedSize(bqIntPx(px), bqIntPx(px));
    return w;
}

namespace {
// The colour is looked up from the tokens on each paint instead of being stored, so a repaint
// after a theme change picks up the new one. The height is a literal 1, not scaled like the other
// sizes here.
class Rule : public QWidget {
public:
    Rule() { setFixedHeight(1); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), BqTokens::of(this).line);
    }
};
}  // namespace

QWidget* rule() { return new Rule; }

// ---- elements --------------------------------------------------------------

StatusChip::StatusChip(const bq_api::Job& job, QWidget* parent) : QWidget(parent), state_(job.state()) {
    // state_ is a copy taken from the job at construction; showing a later state needs a new chip.
    auto* l = new QHBoxLayout(this);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(bqIntPx(6));
    l->addWidget(new BqBadge(state_.label, jobTone(state_.label), true));
    if (!state_.reason.isEmpty()) {
        auto* reason = smallMuted(state_.reason);
        // An explicit minimum replaces the one from the size hint, so a long reason can shrink
        // with a narrow cell instead of forcing it wide. The tooltip set below carries the longer
        // explanation.
        reason->setMinimumWidth(bqIntPx(40));
        l->addWidget(reason, 1);
        setToolTip(state_.explanation);
    } else {
        l->addStretch(1);
    }
}

// The ellipsis comes on top of n: with n = 12, a 64-character digest becomes 13 characters, while
// a text of exactly 12 is returned unchanged.
QString shortened(const QString& full, int n) { return full.size() > n ? full.left(n) + QStringLiteral("\u2026") : full; }

IdCell::IdCell(const QString& full, const std::optional<QString>& shortText, bool accent, const QString& copyTooltip,
               QWidget* parent)
    : QWidget(parent), full_(full), shown_(shortText.value_or(full)) {
    auto* l = new QHBoxLayout(this);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(bqIntPx(2));
    auto* text = new CText(shown_, [accent](const BqTokens& t) { return t.mono(11.5, {.color = accent ? t.accent : t.ink}); });
    text->setToolTip(full_);
    text->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    l->addWidget(text, 0);
    // The button and the tooltip get the full value and not shown_, so copying a shortened
    // identifier still yields the whole one.
    auto* copy = new BqCopyButton(full_, copyTooltip);
    copy->setFixedSize(bqIntPx(22), bqIntPx(22));
    l->addWidget(copy);
    l->addStretch(1);
}

QString moduleText(const bq_api::Job& job) {
    const QString name = bq::app::jobModuleName(job.module());
    return job.source() == QStringLiteral("sample") ? name + QStringLiteral(" \u00b7 sample") : name;
}

ModuleCell::ModuleCell(const bq_api::Job& job, QWidget* parent)
    : CText(moduleText(job), [](const BqTokens& t) { return t.tableText(); }, false, parent) {}

StatusRow::StatusRow(BqTone tone, const QString& title, const QString& detail, const QString& value, Options o,
                     QWidget* parent)
    : QWidget(parent), tone_(tone), title_(title), detail_(detail), value_(value), divider_(o.divider) {
    auto* l = new QHBoxLayout(this);
    l->setContentsMargins(0, bqIntPx(8), 0, bqIntPx(8));
    l->setSpacing(0);
    l->addWidget(new BqStatusDot(tone), 0, Qt::AlignVCenter);
    l->addSpacing(bqIntPx(12));
    auto* mid = new QVBoxLayout;
    mid->setSpacing(0);
    // The style lambdas are called after this constructor has returned, when the parameter o is
    // gone, so they capture these copies by value.
    const bool mt = o.monoTitle, md = o.monoDetail, mv = o.monoValue;
    // Title and detail wrap in a narrow panel rather than lose their ends.
    mid->addWidget(new CText(title, [mt](const BqTokens& t) { return mt ? t.mono(11.5) : t.text(12.5); }, true));
    // No label is added for an empty detail, which keeps the widget in step with lines().
    if (!detail.isEmpty())
        mid->addWidget(new CText(detail, [md](const BqTokens& t) {
            return md ? t.mono(10.5, {.color = t.muted}) : t.small();
        }, true));
    l->addLayout(mid, 1);
    l->addSpacing(bqIntPx(8));
    auto* v = new CText(value, [mv](const BqTokens& t) { return mv ? t.mono(11.5, {.color = t.ink2}) : t.text(12, {.color = t.ink2}); });
    v->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    l->addWidget(v, 0, Qt::AlignVCenter);
}

void StatusRow::paintEvent(QPaintEvent*) {
    if (!divider_) return;
    QPainter p(this);
    // The divider is the widget's last pixel row: at a height of 40 it is drawn at y = 39.
    p.fillRect(QRect(0, height() - 1, width(), 1), BqTokens::of(this).line);
}

CText* dash(const QString& text) {
    return new CText(text, [](const BqTokens& t) { return t.tableText().withColor(t.muted); });
}

DemoBanner::DemoBanner(QWidget* parent) : QWidget(parent) {
    setMinimumHeight(bqIntPx(32));
    auto* l = new QHBoxLayout(this);
    l->setContentsMargins(bqIntPx(12), bqIntPx(6), bqIntPx(12), bqIntPx(6));
    l->setSpacing(bqIntPx(8));
    l->addWidget(new BqStatusDot(BqTone::warn));
    l->addWidget(new CText(QStringLiteral("Demo firm. "), [](const BqTokens& t) { return t.text(12, {.w = 600}); }));
    auto* rest = new CText(QStringLiteral("Every number on this page comes from synthetic data. No market data is shown or stored."),
                           [](const BqTokens& t) { return t.text(12, {.color = t.ink2}); });
    l->addWidget(rest, 1);
}

void DemoBanner::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const BqTokens& t = BqTokens::of(this);
    p.setPen(QPen(t.border, 1));
    p.setBrush(t.warnSoft());
    // A 1 px pen is centred on the path, so insetting by half a pixel puts the border on whole
    // pixels and keeps it from being cut off at the widget's edge.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), bqPx(6), bqPx(6));
}

QWidget* emptyJobs(AppController& c, QWidget* context, bool sandbox) {
    // The button handlers run long after this function returns, so they hold the controller weakly
    // and do nothing once it is gone.
    QPointer<AppController> ctl(&c);
    auto* box = new QWidget;
    auto* l = new QVBoxLayout(box);
    l->setContentsMargins(bqIntPx(16), bqIntPx(24), bqIntPx(16), bqIntPx(24));
    l->setSpacing(bqIntPx(6));
    auto* title = new CText(QStringLiteral("No jobs in the last 7 days"), [](const BqTokens& t) { return t.panelTitle(); });
    auto* text = new CText(sandbox ? QStringLiteral("The sandbox runs every module on the synthetic sample chain. Batch jobs on "
                                                    "your own files come with a pilot.")
                                   : QStringLiteral("Upload a file, connect an S3 bucket, or run the synthetic sample (10,000 "
                                                    "options) to see a job here."),
                           [](const BqTokens& t) { return t.small(); }, true);
    l->addWidget(title, 0, Qt::AlignHCenter);
    l->addWidget(text, 0, Qt::AlignHCenter);
    QPointer<QWidget> ctx(context ? context : box);
    QPointer<QWidget> self(box);
    // The sample's toasts are tied to this box: if it is destroyed while the request runs, they
    // are dropped.
    auto* sample = new BqButton(QStringLiteral("Run a sample"), [ctl, self] {
        if (ctl) launch(runSample(*ctl, self));
    }, BqButton::Options{.icon = &BqIcons::play, .kind = BqButtonKind::secondary, .small = true});
    auto* connect = new BqButton(QStringLiteral("Connect data"), [ctl] {
        if (ctl) ctl->go(bq::app::ids::data);
    }, BqButton::Options{.kind = BqButtonKind::ghost, .small = true});
    auto* buttons = row({sample, connect}, 8, false);
    l->addSpacing(bqIntPx(6));
    l->addWidget(buttons, 0, Qt::AlignHCenter);
    return box;
}

LoadedBox::LoadedBox(const QString& label, QWidget* parent) : QWidget(parent) {
    auto* l = new QVBoxLayout(this);
    l->setContentsMargins(0, 0, 0, 0);
    content_ = new BqLoading(label);
    l->addWidget(content_);
}

// Takes the place of the loading label, or of earlier content when called again. The old widget is
// deleted at once, so the argument must not be the current content, and the call must not come
// from a handler still running inside it. A null argument becomes an empty widget, so content_ is
// never left null.
void LoadedBox::setContent(QWidget* content) {
    pending_ = false;
    delete content_;
    content_ = content ? content : new QWidget;
    layout()->addWidget(content_);
    requestRefit(this);
}

// ---- table painters ------------------------------------------------------------

namespace {
QColor toneColor(const BqTokens& t, BqTone tone) {
    switch (tone) {
        case BqTone::ok: return t.ok;
        case BqTone::bad: return t.bad;
        case BqTone::warn: return t.warn;
        case BqTone::accent: return t.accent;
        default: return t.ink2;
    }
}
}  // namespace

void paintStatusChip(QPainter& p, const BqCellContext& cx, const bq_api::Job& job) {
    const BqTokens& t = *cx.tokens;
    const bq_api::JobState s = job.state();
    const QColor c = toneColor(t, jobTone(s.label));
    const BqTextStyle st = t.text(11, {.color = c, .w = 500});
    // The extra 20 px are 13 before the label, where the dot sits, and 7 after it. Unscaled, the
    // dot is centred at 7 with radius 2.5 and so spans 4.5 to 9.5; a label 40 px wide gives a
    // badge of 60, and a reason then starts at 66.
    const double w = bqTextWidth(st, s.label) + bqPx(20);
    const double h = bqPx(17);
    const QRectF badge(cx.rect.left(), cx.rect.center().y() - h / 2, w, h);
    // The painter belongs to the caller, so the render hint, pen and brush changed below are
    // undone by the matching restore().
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    // The fill is the tone's own colour at low opacity, a little stronger on dark themes; the dot
    // and label use it at full strength.
    QColor fill = c;
    fill.setAlphaF(t.isDark ? 0.14 : 0.10);
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(badge, bqPx(4), bqPx(4));
    p.setBrush(c);
    p.drawEllipse(QPointF(badge.left() + bqPx(7), badge.center().y()), bqPx(2.5), bqPx(2.5));
    bqDrawText(p, badge.adjusted(bqPx(13), 0, 0, 0), st, s.label, Qt::AlignLeft | Qt::AlignVCenter);
    if (!s.reason.isEmpty())
        bqDrawText(p, QRectF(badge.right() + bqPx(6), cx.rect.top(), cx.rect.right() - badge.right() - bqPx(6), cx.rect.height()),
                   t.small(), s.reason, Qt::AlignLeft | Qt::AlignVCenter);
    p.restore();
}

void paintMuted(QPainter& p, const BqCellContext& cx, const QString& text) {
    const BqTokens& t = *cx.tokens;
    bqDrawText(p, cx.rect, t.tableText().withColor(t.muted), text, Qt::AlignLeft | Qt::AlignVCenter);
}

// ---- actions -----------------------------------------------------------------

void pageToast(const QPointer<QWidget>& context, const QString& text, BqTone tone) {
    // The one place where a vanished page is tested for toasts, which is why actions can call this
    // after a suspension without checking first.
    if (context) consolePlatform().toast(context, text, tone);
}

QCoro::Task<std::optional<std::pair<QString, QByteArray>>> pickFile(QStringList extensions, QWidget* parent) {
    std::optional<std::pair<QString, QByteArray>> picked;
    try {
        picked = co_await consolePlatform().pick(extensions, parent);
    } catch (...) {
        // A failing dialog is reported exactly like a cancelled one, so callers have a single
        // "nothing chosen" case to handle.
        picked.reset();
    }
    co_return picked;
}

QCoro::Task<> saveExport(QPointer<QWidget> context, QString name, QByteArray bytes, std::optional<QString> done) {
    try {
        QWidget* parent = context.data();
        // The page may be destroyed while the dialog is open, so the context is looked at again
        // after this line and the raw parent pointer is not used past it.
        const std::optional<QString> path = co_await consolePlatform().save(name, bytes, parent);
        // A cancelled dialog wrote nothing: no toast.
        if (!context || !path) co_return;
        if (done) pageToast(context, *done);
    } catch (...) {
        const QString failure = withoutExceptionPrefix(failureText(std::current_exception()));
        if (context) pageToast(context, failure, BqTone::bad);
    }
}

void checkResultsDigest(const QByteArray& bytes, const std::optional<QString>& digest) {
    if (!digest) return;
    static const QRegularExpression sha256(QStringLiteral("^[0-9a-fA-F]{64}$"));
    // A digest of any other shape, for example one with an algorithm prefix, cannot be compared
    // with a SHA-256, so it is treated like a missing one.
    if (!sha256.match(*digest).hasMatch()) return;
    const QByteArray got = QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
    // toHex() yields lower case while the pattern accepts both, so the comparison ignores case.
    if (QString::fromLatin1(got).compare(*digest, Qt::CaseInsensitive) == 0) return;
    // Only the first 12 characters of each digest are quoted, both in lower case, so the two can
    // be compared by eye in a toast.
    throw std::runtime_error("The download was cut short or changed on the way: its SHA-256 (" + got.left(12).toStdString() +
                             "\u2026) is not the result digest of the job's certificate (" +
                             digest->left(12).toLower().toStdString() + "\u2026). Try again.");
}

std::optional<QString> resultsDigestFor(const bq_api::Job& job, const QString& fileName) {
    // The dot is part of the test: "results.csv" gets the digest, "results_old.csv" and other
    // downloads of the job do not, because the digest covers the results file alone.
    if (!fileName.startsWith(QStringLiteral("results."))) return std::nullopt;
    return job.digest();
}

QCoro::Task<> saveDownload(AppController& c, QPointer<QWidget> context, QString url, QString name, std::optional<QString> digest) {
    const QByteArray bytes = co_await c.api().fetchBytes(url);
    // Must come before the save dialog: it throws on a mismatch, so the user is never asked where
    // to put damaged bytes.
    checkResultsDigest(bytes, digest);
    const QString safe = safeFileName(name);
    // context.data() is read only after the fetch, so a page closed in the meantime gives a null
    // parent rather than a dangling one.
    const std::optional<QString> path = co_await consolePlatform().save(safe, bytes, context.data());
    if (path) pageToast(context, QStringLiteral("Saved ") + *path + QStringLiteral("."));
}

QCoro::Task<> saveDownloadFromButton(AppController& c, QPointer<QWidget> context, QString url, QString name,
                                     std::optional<QString> digest) {
    QString failure;
    try {
        // Everything saveDownload throws is caught here, since a button starts this task detached
        // and nobody would be left to receive the exception.
        co_await saveDownload(c, context, url, name, std::move(digest));
    } catch (...) {
        failure = failureText(std::current_exception());
    }
    if (!failure.isEmpty()) pageToast(context, withoutExceptionPrefix(failure), BqTone::bad);
}

namespace {
// A free coroutine with parameters passed by value: they are copied into its frame and live as
// long as the task. Captures of a coroutine lambda would live in the lambda object instead, which
// may be gone before the task resumes.
QCoro::Task<bq_api::Job> readJob(AppController* c, QString id) { co_return co_await c->api().job(id); }
}  // namespace

QCoro::Task<> downloadResults(AppController& c, QPointer<QWidget> context, QString jobId) {
    QString failure;
    try {
        AppController* ctl = &c;
        const QString key = QStringLiteral("job:") + jobId;
        // A plain function that only starts readJob and returns its task, so the running task does
        // not depend on this std::function staying alive.
        std::function<QCoro::Task<bq_api::Job>()> loader = [ctl, jobId]() { return readJob(ctl, jobId); };
        const bq_api::Job job = co_await c.load<bq_api::Job>(key, loader);
        std::optional<std::pair<QString, QString>> pick;
        // The first download whose name starts with "results." wins, in the order the job lists
        // them.
        for (const auto& d : job.downloads())
            if (d.first.startsWith(QStringLiteral("results."))) {
                pick = d;
                break;
            }
        if (!pick) throw std::runtime_error("This job has no results file (results are kept 7 days).");
        // The job id keeps files of different jobs apart: "results.csv" of job 42 is offered as
        // "42-results.csv". With that prefix resultsDigestFor would no longer recognise the name,
        // so the digest is passed directly.
        const QString name = jobId + QLatin1Char('-') + pick->first;
        co_await saveDownload(c, context, pick->second, name, job.digest());
    } catch (...) {
        failure = failureText(std::current_exception());
    }
    if (!failure.isEmpty()) pageToast(context, withoutExceptionPrefix(failure), BqTone::bad);
}

QCoro::Task<> runSample(AppController& c, QPointer<QWidget> context) {
    // The controller may be destroyed while the request is pending, so it is reached through this
    // pointer afterwards and not through c.
    QPointer<AppController> ctl(&c);
    // The sandbox only navigates: no request is sent and no job is created.
    if (c.sandbox()) {
        c.go(bq::app::ids::greeksModule);
        co_return;
    }
    QString failure;
    try {
        const Json answer = co_await c.api().runSample();
        pageToast(context, QStringLiteral("Sample job started on 10,000 synthetic options. It takes about a minute."));
        if (ctl) {
            // Invalidation comes before navigation, so the jobs page is opened only once it has
            // been done.
            ctl->invalidate();
            ctl->go(bq::app::ids::jobs, {{bq::app::ids::jobKey, memberText(answer, "job_id")}});
        }
    } catch (...) {
        failure = failureText(std::current_exception());
    }
    if (!failure.isEmpty()) pageToast(context, failure, BqTone::bad);
}

}  // namespace bq::console
