#pragma once
// Certificates: the page of the module route "certificates" (recent signed
// certificates, the on-device check of a chosen file, the pinned root key),
// the certificate panel of one job, and the check lines.
#include <optional>
#include <vector>

#include <QPointer>
#include <QString>
#include <QWidget>

#include <QCoroTask>

#include <bq_api/certificate.h>
#include <bq_api/models.h>
#include <bq_core/json.h>

#include <bq_console/page_base.h>

namespace bq::app {
class ScreenRegistry;
}

namespace bq::console {

// A "Pass" (ok) or "Fail" (bad) badge, then the text.
QWidget* checkLine(bool pass, const QString& text);
// The endorsement line of a check made on this device: checkLine of the
// endorsement when a root key was there to check it against; otherwise a
// "Not checked" badge (warn) and the text with the reason.
QWidget* endorsementLine(const bq_api::CertificateCheck& check, const QString& text);
// A flag that counts as passed: exactly true.
bool passed(const bq_core::Json& check, const char* name);
// The number of recorded calls (0 when "calls" is no list).
qint64 recordedCalls(const bq_core::Json& certificate);

// The recent done jobs of the week that carry a certificate (at most 20
// examined), loaded through the cache.
QCoro::Task<std::vector<bq_api::Job>> recentCertificates(bq::app::AppController* c);

class CertificatePanel : public QWidget {
    Q_OBJECT
public:
    CertificatePanel(bq::app::AppController& c, QString jobId, QWidget* parent = nullptr);
    QString jobId() const { return id_; }
    bool rawShown() const { return raw_; }
    // Runs the check on this device on the loaded text.
    void verifyLocally();

private:
    void rebuild();
    QWidget* view(const bq_core::Json& answer);

    bq::app::AppController& c_;
    QString id_;
    std::optional<bq_api::CertificateCheck> local_;
    std::optional<QString> localError_;
    bool raw_ = false;
    std::optional<bq_core::Json> answer_;
    QWidget* content_ = nullptr;
};

class CertificatesScreen : public ConsolePage {
    Q_OBJECT
public:
    explicit CertificatesScreen(bq::app::AppController& c, QWidget* parent = nullptr);
    // The on-device check of a chosen file.
    void check();
    // The check of bytes as the page shows it.
    void showCheckOf(const QByteArray& bytes);
    // What the result area shows.
    struct CheckResult {
        bool checking = false;
        std::optional<QString> error;
        bq_api::CertificateCheck check;
        QString digest, engine, signedBy;
        qint64 calls = 0;
    };
    const std::optional<CheckResult>& checkResult() const { return result_; }

protected:
    std::vector<QWidget*> build() override;

private:
    static QCoro::Task<> checkTask(QPointer<CertificatesScreen> self);
    QWidget* resultView() const;
    std::optional<CheckResult> result_;
};

}  // namespace bq::console
