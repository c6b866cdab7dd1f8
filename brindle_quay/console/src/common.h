#pragma once
// The console's shared page elements: the status chip of a hosted job, the
// identifier cell, the module cell, the status row, the dash, the demo
// banner, the empty-jobs box and the pending-value view Loaded; the actions
// that several pages run (save a job's results, save one signed download,
// start the sample job); the attestation labels; and the seams tests replace
// (save, open and link functions, the certificate root key).
#include <bq_shell/desk_theme.h>

#include <functional>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <QByteArray>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <QCoroTask>

#include <bq_api/certificate.h>
#include <bq_api/models.h>
#include <bq_core/json.h>
#include <bq_design_system/display.h>
#include <bq_design_system/table.h>
#include <bq_design_system/tokens.h>

namespace bq::app {
class AppController;
}

namespace bq::console {

using bq::app::AppController;
using bq_core::Json;

// ---- seams -------------------------------------------------------------------

// The platform functions the console pages call; tests replace them.
struct ConsolePlatform {
    // The save dialog: the chosen path, none when cancelled.
    std::function<QCoro::Task<std::optional<QString>>(QString name, QByteArray bytes, QWidget* parent)> save;
    // The open dialog: file name and bytes, none when cancelled.
    std::function<QCoro::Task<std::optional<std::pair<QString, QByteArray>>>(QStringList extensions, QWidget* parent)> pick;
    // Opens an address in the system browser.
    std::function<void(const QString& url)> link;
    // Asks for a confirmation (title, text, confirm label): true when confirmed.
    std::function<QCoro::Task<bool>(QWidget* context, QString title, QString text, QString confirmLabel)> confirm;
    // Shows a toast over the context's window.
    std::function<void(QWidget* context, const QString& text, BqTone tone)> toast;
};
ConsolePlatform& consolePlatform();
// Puts back the system's functions.
void resetConsolePlatform();

// The root key the certificate views pin and show: the override when one is
// set, else the build's (certificateRootKey; empty when it pins none).
std::string certificateRoot();
void setCertificateRootOverride(std::optional<std::string> hex);
// verifyCertificate against certificateRoot().
bq_api::CertificateCheck verifyHere(std::string_view text);

// ---- helpers ---------------------------------------------------------------

// A UTF-8 text of the service or the engine as a QString.
inline QString q(const std::string& s) { return QString::fromStdString(s); }

// A file name suggested from a hosted answer made safe for the save dialog:
// the last path component, every character but letters, digits, ".", "_"
// and "-" as "_"; "download" when nothing usable is left.
QString safeFileName(const QString& name);
// The text without one leading "Exception: ".
QString withoutExceptionPrefix(const QString& text);
// The text of a failure.
QString failureText(const std::exception_ptr& e);
// The attestation category labels, in order; the label of a code (the code
// itself when the table lacks it).
const std::vector<std::pair<QString, QString>>& attestationLabels();
QString attestationLabel(const QString& code);
// The tone of a job's state word.
BqTone jobTone(const QString& word);
// The text of a member, "" when absent; a number as its JSON form.
QString memberText(const Json& object, const char* name);
// Lets a task run on by itself (its failures must be caught inside).
inline void launch(QCoro::Task<> task) { (void)task; }

// ---- elements --------------------------------------------------------------

// A line of text drawn in a style of the current tokens; one line cut with an
// ellipsis (centred in its fixed-height box), or wrapping (height for width).
class CText : public bq::desktop::TextLine {
    Q_OBJECT
public:
    using Style = std::function<BqTextStyle(const BqTokens&)>;
    CText(const QString& text, Style style, bool wrap = false, QWidget* parent = nullptr);
};

// Common styles.
CText* smallMuted(const QString& text, bool wrap = false);
CText* bodyText(const QString& text, bool wrap = true);
CText* monoText(const QString& text, double size = 11.5);
CText* heading(const QString& text);

// A column (or row) of widgets with a gap; null entries are skipped.
QWidget* column(const std::vector<QWidget*>& items, double gap = 0);
QWidget* row(const std::vector<QWidget*>& items, double gap = 8, bool stretchEnd = true);
// A fixed gap.
QWidget* gap(double px);
// A 1 px rule in the line colour.
QWidget* rule();

class StatusChip : public QWidget {
    Q_OBJECT
public:
    explicit StatusChip(const bq_api::Job& job, QWidget* parent = nullptr);
    QString word() const { return state_.label; }
    BqTone tone() const { return jobTone(state_.label); }
    QString reason() const { return state_.reason; }

private:
    bq_api::JobState state_;
};

class IdCell : public QWidget {
    Q_OBJECT
public:
    IdCell(const QString& full, const std::optional<QString>& shortText = std::nullopt, bool accent = false,
           const QString& copyTooltip = QStringLiteral("Copy"), QWidget* parent = nullptr);
    QString shownText() const { return shown_; }
    QString fullText() const { return full_; }

private:
    QString full_, shown_;
};

// The full value shortened to n characters and "…" when longer.
QString shortened(const QString& full, int n);

class ModuleCell : public CText {
    Q_OBJECT
public:
    explicit ModuleCell(const bq_api::Job& job, QWidget* parent = nullptr);
};
// "Greeks Engine" for a missing module; " · sample" for a sample job.
QString moduleText(const bq_api::Job& job);

class StatusRow : public QWidget {
    Q_OBJECT
public:
    struct Options {
        bool divider = false;
        bool monoTitle = false;
        bool monoDetail = false;
        bool monoValue = false;
    };
    StatusRow(BqTone tone, const QString& title, const QString& detail, const QString& value, Options options,
              QWidget* parent = nullptr);
    BqTone tone() const { return tone_; }
    QString title() const { return title_; }
    QString detail() const { return detail_; }
    QString value() const { return value_; }
    // Lines in the middle column (1 without a detail).
    int lines() const { return detail_.isEmpty() ? 1 : 2; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    BqTone tone_;
    QString title_, detail_, value_;
    bool divider_;
};

CText* dash(const QString& text = QStringLiteral("\u2014"));

class DemoBanner : public QWidget {
    Q_OBJECT
public:
    explicit DemoBanner(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent*) override;
};

QWidget* emptyJobs(AppController& c, QWidget* context, bool sandbox);

// Loaded: the loading label until the pending value is there; a bad note
// with the error's full text on a failure; else what the view makes of it.
class LoadedBox : public QWidget {
    Q_OBJECT
public:
    explicit LoadedBox(const QString& label, QWidget* parent = nullptr);
    void setContent(QWidget* content);
    QWidget* content() const { return content_; }
    // Neither a value nor a failure yet.
    bool pending() const { return pending_; }

private:
    QWidget* content_ = nullptr;
    bool pending_ = true;
};

namespace detail {
template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <class T>
QCoro::Task<> settleLoaded(QPointer<LoadedBox> box, QCoro::Task<T> pending, std::function<QWidget*(const T&)> view) {
    std::optional<T> value;
    QString failure;
    bool failed = false;
    try {
        value.emplace(co_await std::move(pending));
    } catch (...) {
        failed = true;
        failure = failureText(std::current_exception());
    }
    if (!box) co_return;
    if (failed) {
        box->setContent(new BqNote(failure, BqTone::bad));
        co_return;
    }
    if constexpr (IsOptional<T>::value) {
        if (!*value) co_return;  // no value: the loading label stays
    }
    box->setContent(view(*value));
}
}  // namespace detail

template <class T>
LoadedBox* loaded(QCoro::Task<T> pending, std::function<QWidget*(const T&)> view, const QString& label) {
    auto* box = new LoadedBox(label);
    launch(detail::settleLoaded<T>(QPointer<LoadedBox>(box), std::move(pending), std::move(view)));
    return box;
}

// Painters of the same elements inside table cells.
void paintStatusChip(QPainter& p, const BqCellContext& cx, const bq_api::Job& job);
void paintMuted(QPainter& p, const BqCellContext& cx, const QString& text);

// ---- actions -----------------------------------------------------------------

// Saves a job's results file; failures become a bad toast (no "Exception: ").
QCoro::Task<> downloadResults(AppController& c, QPointer<QWidget> context, QString jobId);
// Fetches a signed download and offers it in the save dialog; "Saved …" when
// saved. With a result digest, the bytes must match it first
// (checkResultsDigest). Failures reach the caller.
QCoro::Task<> saveDownload(AppController& c, QPointer<QWidget> context, QString url, QString name,
                           std::optional<QString> digest = std::nullopt);
// saveDownload for a button: a failure is a bad toast without a leading
// "Exception: " (a failure left to a detached task would be lost).
QCoro::Task<> saveDownloadFromButton(AppController& c, QPointer<QWidget> context, QString url, QString name,
                                     std::optional<QString> digest = std::nullopt);
// A job's results file against the result digest its certificate carries
// (the SHA-256 of the file, 64 hexadecimal characters, either case): a
// mismatch fails with a sentence, since a connection the storage closed early
// can end without an error and with a shorter body. Without a digest of that
// shape there is nothing to check against and the bytes pass.
void checkResultsDigest(const QByteArray& bytes, const std::optional<QString>& digest);
// The digest to check a download against: the job's, for its "results." file.
std::optional<QString> resultsDigestFor(const bq_api::Job& job, const QString& fileName);
// Starts the sample job and opens it (the Greeks page in the sandbox).
QCoro::Task<> runSample(AppController& c, QPointer<QWidget> context);

// The toast a page shows, only while it is shown.
void pageToast(const QPointer<QWidget>& context, const QString& text, BqTone tone = BqTone::neutral);
template <class W>
void pageToast(const QPointer<W>& context, const QString& text, BqTone tone = BqTone::neutral) {
    pageToast(QPointer<QWidget>(context.data()), text, tone);
}

// The open dialog for the extensions: the chosen file's name and bytes; none
// when cancelled, and none when the dialog fails.
QCoro::Task<std::optional<std::pair<QString, QByteArray>>> pickFile(QStringList extensions, QWidget* parent);
// Offers the bytes to the save dialog under the name. A chosen path toasts
// `done` (none: no toast) while the context is shown; a cancelled dialog
// wrote nothing and toasts nothing; a failure is a bad toast without a
// leading "Exception: ".
QCoro::Task<> saveExport(QPointer<QWidget> context, QString name, QByteArray bytes, std::optional<QString> done);

}  // namespace bq::console
