/*
 * Stores named texts in the system keychain, with an in-memory counterpart whose failures can be
 * switched on. Each keychain operation builds a job, hands it to one helper that waits for a
 * limited time, and sorts the answer: no outcome means the time ran out, an outcome with an error
 * means the keychain refused. Both reach the caller as a SecureStoreError with a readable message,
 * while a missing entry is a normal result for reading and removing.
 */
#include <bq_platform/secure_store.h>

#include <qt6keychain/keychain.h>

#include <bq_platform/shared_result.h>

namespace bq::app {

namespace {

// Copied out of the job inside its finished handler, because the job deletes itself afterwards.
struct JobOutcome {
    QKeychain::Error error = QKeychain::NoError;
    QString errorText;
    QString text;  // read jobs: the stored text
};

// Runs a keychain job with the insecure fallback off and waits for it for at
// most limitMs; none when it did not finish in time. The job deletes itself
// when it finishes (a late one included).
QCoro::Task<std::optional<JobOutcome>> runKeychainJob(QKeychain::Job* job, int limitMs) {
    auto result = std::make_shared<SharedResult>();
    job->setAutoDelete(true);
    job->setInsecureFallback(false);
    QObject::connect(job, &QKeychain::Job::finished, result.get(), [result](QKeychain::Job* j) {
        JobOutcome out{.error = j->error(), .errorText = j->errorString(), .text = {}};
        // The cast gives null for write and delete jobs, so their text stays empty.
        if (auto* r = qobject_cast<QKeychain::ReadPasswordJob*>(j); r && j->error() == QKeychain::NoError)
            out.text = r->textData();
        result->settle(std::any(out));
    });
    job->start();
    // None stands for a timeout alone; a failed job still gives an outcome. The job is not
    // cancelled, so a write reported as unanswered may still take effect later.
    if (!co_await result->waitFor(limitMs)) co_return std::nullopt;
    co_return std::any_cast<JobOutcome>(result->value());
}

SecureStoreError failure(const QString& verb, const QString& name, const QString& why) {
    return SecureStoreError(
        QStringLiteral("The system keychain could not %1 \"%2\": %3").arg(verb, name, why).toStdString());
}

SecureStoreError silent(int limitMs) {
    // Dividing by 1000.0 keeps the fraction: 2500 ms reads "2.5 s" and 4000 ms reads "4 s".
    return SecureStoreError(QStringLiteral("The system keychain did not answer within %1 s.")
                                .arg(QString::number(limitMs / 1000.0))
                                .toStdString());
}

QString reason(const JobOutcome& o) {
    QString t = o.errorText.trimmed();
    // An error without text still yields a sentence: code 3 becomes "error 3.".
    if (t.isEmpty()) t = QStringLiteral("error %1").arg(int(o.error));
    if (!t.endsWith(u'.')) t += u'.';
    return t;
}

}  // namespace

QCoro::Task<std::optional<QString>> KeychainStore::read(QString name) {
    auto* job = new QKeychain::ReadPasswordJob(service_);
    job->setKey(name);
    const std::optional<JobOutcome> out = co_await runKeychainJob(job, limitMs_);
    if (!out) throw silent(limitMs_);
    // Tested before the general error check, so an absent entry gives none instead of an
    // exception.
    if (out->error == QKeychain::EntryNotFound) co_return std::nullopt;
    if (out->error != QKeychain::NoError) throw failure(QStringLiteral("read"), name, reason(*out));
    co_return out->text;
}

QCoro::Task<> KeychainStore::write(QString name, QString text) {
    // The limit counts UTF-8 bytes, not QString units: "é" is one unit but two bytes. A text of
    // exactly kMaxBytes passes, and a larger one is refused before any job exists.
    const qsizetype bytes = text.toUtf8().size();
    if (bytes > kMaxBytes)
        throw SecureStoreError(QStringLiteral("\"%1\" is too large for the system keychain (%2 bytes; at most %3).")
                                   .arg(name)
                                   .arg(bytes)
                                   .arg(kMaxBytes)
                                   .toStdString());
    auto* job = new QKeychain::WritePasswordJob(service_);
    job->setKey(name);
    job->setTextData(text);
    const std::optional<JobOutcome> out = co_await runKeychainJob(job, limitMs_);
    if (!out) throw silent(limitMs_);
    if (out->error != QKeychain::NoError) throw failure(QStringLiteral("store"), name, reason(*out));
}

QCoro::Task<> KeychainStore::remove(QString name) {
    auto* job = new QKeychain::DeletePasswordJob(service_);
    job->setKey(name);
    const std::optional<JobOutcome> out = co_await runKeychainJob(job, limitMs_);
    if (!out) throw silent(limitMs_);
    // Removing an entry that is not there counts as success, so the call can be repeated.
    if (out->error != QKeychain::NoError && out->error != QKeychain::EntryNotFound)
        throw failure(QStringLiteral("remove"), name, reason(*out));
}

QCoro::Task<std::optional<QString>> MemoryStore::read(QString name) {
    if (failReads) throw SecureStoreError("The system keychain could not read \"" + name.toStdString() + "\".");
    const auto it = entries.find(name);
    if (it == entries.end()) co_return std::nullopt;
    // A copy: QCoro's return_value moves from an lvalue it is given.
    const std::optional<QString> copy = it->second;
    co_return copy;
}

QCoro::Task<> MemoryStore::write(QString name, QString text) {
    // Thrown before the counter and the map are touched, so a refused write leaves the old entry
    // and is not counted.
    if (failWrites) throw SecureStoreError("The system keychain could not store \"" + name.toStdString() + "\".");
    ++writes;
    entries[name] = std::move(text);
    co_return;
}

QCoro::Task<> MemoryStore::remove(QString name) {
    if (failRemoves) throw SecureStoreError("The system keychain could not remove \"" + name.toStdString() + "\".");
    entries.erase(name);
    co_return;
}

std::shared_ptr<SecureStore> secureStore() { return std::make_shared<KeychainStore>(); }

}  // namespace bq::app
