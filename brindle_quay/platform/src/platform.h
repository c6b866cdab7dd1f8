#pragma once
// The operating system behind plain functions: start options, the save and
// open dialogs, link opening and the secure session store.
#include <memory>
#include <optional>
#include <utility>

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <bq_api/cognito.h>

class QWidget;

namespace bq::app {

// The environment variable name when it is set and not empty; else none.
std::optional<QString> startOption(const QString& name);

// The system's save dialog titled "Save " + name, proposing name; writes the
// bytes to the chosen file and gives its path. None when cancelled. Throws
// std::runtime_error when the file cannot be written.
QCoro::Task<std::optional<QString>> saveBytes(QString name, QByteArray bytes, QWidget* parent = nullptr);

// The system's open dialog for one file with one of the extensions (given
// without dot): the file's name without its folder and its bytes. None when
// cancelled. Throws std::runtime_error when the file cannot be read.
QCoro::Task<std::optional<std::pair<QString, QByteArray>>> pickFile(QStringList extensions, QWidget* parent = nullptr);

// Opens a web or "mailto" address with the system's handler. When nothing
// takes it, a toast in the context's window (else the active one) shows the
// address with a Copy action, and the answer is false.
bool openLink(const QString& url, QWidget* context = nullptr);

// The session kept in the secure storage under "brindle-quay-session".
class KeychainTokenStore : public bq_api::TokenStore {
public:
    static constexpr const char* kKey = "brindle-quay-session";
    static constexpr const char* kService = "Brindle Quay";

    // limitMs bounds every wait on the secure storage.
    explicit KeychainTokenStore(int limitMs = 4000) : limitMs_(limitMs) {}
    QCoro::Task<std::optional<std::string>> read() override;
    QCoro::Task<> write(std::optional<std::string> text) override;

    // Forgets the value kept for the process (tests).
    static void resetKept();

private:
    int limitMs_;
};

// A new secure session store.
std::unique_ptr<bq_api::TokenStore> sessionStore();

}  // namespace bq::app
