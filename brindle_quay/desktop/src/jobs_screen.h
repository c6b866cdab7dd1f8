#pragma once
// The desktop Jobs screen: every pricing run with its figures, its error, its
// signed certificate and what the signature check on this device found.
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

class QVBoxLayout;
class QHBoxLayout;

namespace bq::app {
class ScreenRegistry;
}

namespace bq::desktop {

class AppState;
struct DesktopJob;

// What the detail shows of a certificate text (an empty object when the text
// is not a JSON object).
struct CertificateFacts {
    QString digest;         // "result_digest"
    QString engineVersion;  // "engine"."version", else the state's version
    int calls = 0;          // length of "calls"
    QString signerKey;      // "signer"."key"; empty when unsigned
    bool isSigned() const { return !signerKey.isEmpty(); }
};
CertificateFacts certificateFacts(const QString& text, const QString& stateVersion);

// What the signature check on this device found. Only the local engine
// checks; with another engine nothing is checked.
struct CertificateCheck {
    bool checked = false;
    bool signatureValid = false;
    bool endorsed = false;
    // Whether the engine had a root key to check the endorsement against
    // (without one it endorses nothing, which says nothing of the key).
    bool rootChecked = true;
};
// The check through the engine's own verification (details "signature_valid"
// and "endorsed"); replaceable in tests.
using CertificateVerifier = std::function<CertificateCheck(AppState& state, const QString& certificate)>;
CertificateVerifier& certificateVerifier();

// The badges of the certificate card: (text, tone word), in order.
std::vector<std::pair<QString, QString>> certificateBadges(const CertificateFacts& facts,
                                                           const CertificateCheck& check);

// "ok" for "done", "bad" for "failed", "acc" for anything else.
QString jobToneWord(const QString& status);

class DesktopJobsScreen : public QWidget {
    Q_OBJECT
public:
    explicit DesktopJobsScreen(AppState* state = nullptr, QWidget* parent = nullptr);

    void refresh();
    // The selected job's id (empty with no jobs).
    QString selectedId() const { return selected_; }
    void selectJob(const QString& id);

protected:
    void showEvent(QShowEvent*) override;

private:
    void buildList();
    void buildDetail();

    QPointer<AppState> state_;
    QString selected_;
    QString detailFor_;
    QVBoxLayout* list_;
    QVBoxLayout* detail_;
};

// Registers the screen's record (the desktop area calls it).
void registerJobsScreen(bq::app::ScreenRegistry& registry);

}  // namespace bq::desktop
