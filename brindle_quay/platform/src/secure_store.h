#pragma once
// Named texts in the operating system's secure storage (the keychain through
// qtkeychain, never its insecure file fallback), and an in-memory store for
// tests. Every wait on the keychain is bounded; every failure is raised as
// one sentence that names the entry, never its value.
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>

#include <QString>

#include <QCoroTask>

namespace bq::app {

// A secure-storage operation that failed; what() is the sentence to show.
class SecureStoreError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class SecureStore {
public:
    virtual ~SecureStore() = default;
    // The text stored under name, or none when there is no such entry.
    virtual QCoro::Task<std::optional<QString>> read(QString name) = 0;
    // Stores text under name, replacing an earlier one.
    virtual QCoro::Task<> write(QString name, QString text) = 0;
    // Removes the entry; removing a missing entry is no failure.
    virtual QCoro::Task<> remove(QString name) = 0;
};

// The keychain: entries of the service "Brindle Quay".
class KeychainStore : public SecureStore {
public:
    static constexpr const char* kService = "Brindle Quay";
    // The largest text one entry takes (UTF-8 bytes): the Windows credential
    // blob holds 2,560 bytes, and a longer text is refused, never cut.
    static constexpr qsizetype kMaxBytes = 2560;

    // limitMs bounds every wait on the keychain.
    explicit KeychainStore(int limitMs = 4000, QString service = QString::fromLatin1(kService))
        : limitMs_(limitMs), service_(std::move(service)) {}
    QCoro::Task<std::optional<QString>> read(QString name) override;
    QCoro::Task<> write(QString name, QString text) override;
    QCoro::Task<> remove(QString name) override;

private:
    int limitMs_;
    QString service_;
};

// Entries in memory (tests). A failing operation throws SecureStoreError
// like the keychain does.
class MemoryStore : public SecureStore {
public:
    std::map<QString, QString> entries;
    bool failReads = false;
    bool failWrites = false;
    bool failRemoves = false;
    int writes = 0;

    QCoro::Task<std::optional<QString>> read(QString name) override;
    QCoro::Task<> write(QString name, QString text) override;
    QCoro::Task<> remove(QString name) override;
};

// The application's secure store (the keychain).
std::shared_ptr<SecureStore> secureStore();

}  // namespace bq::app
