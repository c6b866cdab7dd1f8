/*
 * Puts environment options, file dialogs, link opening and the session token behind plain calls.
 * The two dialog coroutines await nothing, so they finish within the caller's turn, and their
 * exceptions surface when the task is awaited. The token store places a process-wide value in
 * front of the system keychain: writing sets that value first and reading prefers it, so a session
 * stays usable for the run even when the keychain is slow or refuses. Keychain jobs all go through
 * one helper that limits the wait.
 */
#include <bq_platform/platform.h>

#include <stdexcept>

#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QPointer>
#include <QSaveFile>
#include <QUrl>

#include <qt6keychain/keychain.h>

#include <bq_design_system/toast_action.h>

#include <bq_platform/shared_result.h>

namespace bq::app {

std::optional<QString> startOption(const QString& name) {
    const QByteArray value = qgetenv(name.toLocal8Bit().constData());
    if (value.isEmpty()) return std::nullopt;
    return QString::fromLocal8Bit(value);
}

QCoro::Task<std::optional<QString>> saveBytes(QString name, QByteArray bytes, QWidget* parent) {
    const QString path = QFileDialog::getSaveFileName(parent, QStringLiteral("Save ") + name, name);
    if (path.isEmpty()) co_return std::nullopt;
    QSaveFile file(path);
    // QSaveFile writes to a temporary file and replaces the target in commit(), so a failure in
    // any of the three steps, a short write included, leaves an existing file as it was.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        throw std::runtime_error("Could not write " + path.toStdString() + ": " + file.errorString().toStdString());
    }
    co_return path;
}

QCoro::Task<std::optional<std::pair<QString, QByteArray>>> pickFile(QStringList extensions, QWidget* parent) {
    QStringList patterns;
    for (const QString& e : extensions) patterns << QStringLiteral("*.") + e;
    // The extensions csv and json give "(*.csv *.json)"; an empty list gives an empty filter,
    // which does not restrict the choice.
    const QString filter = patterns.isEmpty() ? QString() : QStringLiteral("(%1)").arg(patterns.join(u' '));
    const QString path = QFileDialog::getOpenFileName(parent, QString(), QString(), filter);
    if (path.isEmpty()) co_return std::nullopt;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw std::runtime_error("Could not read " + path.toStdString() + ": " + file.errorString().toStdString());
    }
    co_return std::make_pair(QFileInfo(path).fileName(), file.readAll());
}

bool openLink(const QString& url, QWidget* context) {
    if (QDesktopServices::openUrl(QUrl(url))) return true;
    // No browser or mail program took it: the address itself, to copy.
    if (!context) context = QApplication::activeWindow();
    // The window is chosen in order: the caller's, the active one, then the first visible
    // top-level widget.
    if (!context) {
        const auto tops = QApplication::topLevelWidgets();
        for (QWidget* w : tops)
            if (w->isVisible()) {
                context = w;
                break;
            }
    }
    QString shown = url;
    // Seven is the length of "mailto:", and the query is cut off too: "mailto:NAME?subject=Hi" is
    // shown and copied as "NAME".
    if (shown.startsWith(QStringLiteral("mailto:"))) shown = shown.mid(7).section(u'?', 0, 0);
    bqToast(context, QStringLiteral("Could not open %1 on this machine.").arg(shown), BqTone::neutral,
            BqToastAction{QStringLiteral("Copy"), [shown] {
                              if (auto* clipboard = QApplication::clipboard()) clipboard->setText(shown);
                          }});
    return false;
}

namespace {

// The last text written through any store in this run.
struct Kept {
    // Kept apart from value because a written "none" means the session was removed in this run,
    // which must not fall through to the keychain.
    bool written = false;
    std::optional<std::string> value;
};
Kept& kept() {
    static Kept k;
    return k;
}

// Runs a keychain job and waits for it for at most limitMs; true when it
// finished without error. The job deletes itself when it finishes.
QCoro::Task<bool> runJob(QKeychain::Job* job, int limitMs) {
    // Shared with the finished handler, so a job that ends after the time limit still has a live
    // object to settle.
    auto result = std::make_shared<SharedResult>();
    job->setAutoDelete(true);
    // With the fallback off, QtKeychain reports an error where no secure storage exists instead of
    // keeping the text unprotected.
    job->setInsecureFallback(false);
    QObject::connect(job, &QKeychain::Job::finished, result.get(), [result](QKeychain::Job* j) {
        result->settle(std::any(j->error() == QKeychain::NoError));
    });
    job->start();
    if (!co_await result->waitFor(limitMs)) co_return false;
    co_return std::any_cast<bool>(result->value());
}

}  // namespace

void KeychainTokenStore::resetKept() { kept() = {}; }

QCoro::Task<std::optional<std::string>> KeychainTokenStore::read() {
    if (kept().written) co_return kept().value;
    auto* job = new QKeychain::ReadPasswordJob(QString::fromLatin1(kService));
    job->setKey(QString::fromLatin1(kKey));
    QPointer<QKeychain::ReadPasswordJob> guard(job);
    // The text is taken inside the finished handler's turn: read it before
    // the job deletes itself.
    auto text = std::make_shared<std::optional<std::string>>();
    // Connected before runJob adds its own handler: slots run in connection order, so the text is
    // in place before the waiting coroutine is woken.
    QObject::connect(job, &QKeychain::Job::finished, job, [text](QKeychain::Job* j) {
        if (j->error() == QKeychain::NoError) {
            *text = static_cast<QKeychain::ReadPasswordJob*>(j)->textData().toStdString();
        }
    });
    const bool ok = co_await runJob(job, limitMs_);
    // The kept value is checked again because a write may have happened during the wait; it is
    // newer than what the keychain returned, and it also wins over a failure.
    if (!ok || kept().written) co_return kept().written ? kept().value : std::nullopt;
    co_return *text;
}

QCoro::Task<> KeychainTokenStore::write(std::optional<std::string> text) {
    // Set before the first await, so a read that starts while the keychain is still working
    // already gets the new value.
    kept().written = true;
    kept().value = text;
    if (text) {
        auto* job = new QKeychain::WritePasswordJob(QString::fromLatin1(kService));
        job->setKey(QString::fromLatin1(kKey));
        job->setTextData(QString::fromStdString(*text));
        co_await runJob(job, limitMs_);
    } else {
        auto* job = new QKeychain::DeletePasswordJob(QString::fromLatin1(kService));
        job->setKey(QString::fromLatin1(kKey));
        co_await runJob(job, limitMs_);
    }
}

std::unique_ptr<bq_api::TokenStore> sessionStore() { return std::make_unique<KeychainTokenStore>(); }

}  // namespace bq::app
