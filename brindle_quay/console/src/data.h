#pragma once
// The console data page (route "data"): the health strip, the tab strip, the
// upload tab with its samples panel, and the S3 tab.
#include <map>
#include <optional>
#include <vector>

#include <QByteArray>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <QCoroTask>

#include <bq_api/models.h>
#include <bq_core/json.h>
#include <bq_design_system/strips.h>

#include <bq_console/page_base.h>

namespace bq::app {
class ScreenRegistry;
}

namespace bq::console {

using bq_core::Json;

// The layouts of the "Format" selection: key and label, in order.
const std::vector<std::pair<QString, QString>>& uploadLayouts();
// The layout key guessed from a file name and the file's head text.
QString guessLayout(const QString& fileName, const QString& head);
// The head of a file: its first 2,048 bytes as UTF-8, malformed sequences replaced.
QString fileHead(const QByteArray& bytes);

// The option fields of an upload.
struct UploadFields {
    QString layout{};
    QString format = QStringLiteral("csv");
    QString treeSteps = QStringLiteral("200");
    QString rate{};
    QString yields{};
    QString prices{};
    bool surfaces = true;
};
// The option members of the upload body; throws std::runtime_error
// "<member>: not valid JSON" for a yields or prices text that is not JSON.
Json uploadOptions(const UploadFields& fields);
// The largest file the relay carries.
inline constexpr qint64 kRelayLimit = 4500000;

class UploadTab : public QWidget {
    Q_OBJECT
public:
    UploadTab(bq::app::AppController& c, QWidget* parent = nullptr);
    void pick();
    void go();
    // Picks this file as the dialog would.
    void setPicked(const QString& name, const QByteArray& bytes);
    UploadFields& fields() { return fields_; }
    bool busy() const { return busy_; }
    const std::optional<QString>& error() const { return error_; }
    const std::optional<QString>& status() const { return status_; }
    const std::optional<QString>& pickedName() const { return name_; }
    void setOptionsShown(bool shown);
    void rebuild();

private:
    static QCoro::Task<> pickTask(QPointer<UploadTab> self);
    static QCoro::Task<> goTask(QPointer<UploadTab> self, bq::app::AppController* c, QString name, QByteArray bytes,
                                UploadFields fields);

    bq::app::AppController& c_;
    std::optional<QString> name_;
    QByteArray bytes_;
    UploadFields fields_;
    bool busy_ = false;
    bool optionsShown_ = false;
    std::optional<QString> error_, status_;
    QWidget* content_ = nullptr;
};

class S3Tab : public QWidget {
    Q_OBJECT
public:
    S3Tab(bq::app::AppController& c, QWidget* parent = nullptr);
    QString bucket, inputPrefix = QStringLiteral("brindle-quay/in/"), resultsPrefix, role;
    void make();
    void doVerify(QString connId, QString roleText);
    void run(QString connId, QString key);
    void revoke(QString connId);
    void reload();
    int step() const { return step_; }
    const std::optional<Json>& created() const { return created_; }
    const std::optional<QString>& error() const { return error_; }
    // The verification outcome: tone and text (none while verifying or before).
    struct Outcome {
        bool loading = false;
        bool ok = false;
        QString text;
    };
    const std::optional<Outcome>& outcome() const { return outcome_; }
    const std::map<QString, std::vector<QString>>& files() const { return files_; }
    void rebuild();

private:
    static QCoro::Task<> makeTask(QPointer<S3Tab> self, bq::app::AppController* c, Json body);
    static QCoro::Task<> verifyTask(QPointer<S3Tab> self, bq::app::AppController* c, QString id, QString roleText);
    static QCoro::Task<> runTask(QPointer<S3Tab> self, bq::app::AppController* c, QString id, QString key);
    static QCoro::Task<> revokeTask(QPointer<S3Tab> self, bq::app::AppController* c, QString id);
    QWidget* listView(const std::vector<Json>& connections);

    bq::app::AppController& c_;
    std::optional<Json> created_;
    std::optional<QString> error_;
    bool busy_ = false;
    std::optional<Outcome> outcome_;
    std::map<QString, std::vector<QString>> files_;
    int step_ = 0;
    QWidget* content_ = nullptr;
    bool scheduled_ = false;
};

// The health strip, and its four figures (the bad colour given for a down API).
QWidget* healthStrip(bq::app::AppController& c);
std::vector<BqKpi> healthKpis(const bq_api::Health& health, const QColor& bad);

class ConsoleDataScreen : public ConsolePage {
    Q_OBJECT
public:
    explicit ConsoleDataScreen(bq::app::AppController& c, QWidget* parent = nullptr);
    QString tab() const { return tab_; }
    void chooseTab(const QString& tab);
    UploadTab* upload() const { return upload_; }
    S3Tab* s3() const { return s3_; }

protected:
    std::vector<QWidget*> build() override;

private:
    std::optional<QString> tabSet_;
    QString tab_ = QStringLiteral("upload");
    QPointer<UploadTab> upload_;
    QPointer<S3Tab> s3_;
};

void registerConsoleDataScreen(bq::app::ScreenRegistry& r);

}  // namespace bq::console
