#pragma once
// The workbench: the generic page of a hosted compute module. A page is a
// title, a description and tabs, each bound to one hosted route; under the
// selected tab a bench edits the route's example request, runs it on the
// hosted engine and shows the answer as the blocks its renderer makes, with
// the run's figures, a cURL view and JSON and CSV exports.
//
// Module pages supply data only (a WorkbenchPage and its BenchTabs);
// everything interactive lives here.
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <QPointer>
#include <QString>
#include <QWidget>

#include <QCoroTask>

#include <bq_api/http.h>
#include <bq_core/json.h>
#include <bq_design_system/pages.h>

#include <bq_console/page_base.h>
#include <bq_console/result_blocks.h>

class BqButton;
class BqCode;
class BqTextArea;
class BqTransition;
class QTimer;

namespace bq::app {
class AppController;
}

namespace bq::console {

// Made for each run; a renderer may read further data through it.
class WorkbenchContext {
public:
    explicit WorkbenchContext(bq::app::AppController& c, QObject* bench = nullptr)
        : controller(&c), bench_(bench), bound_(bench != nullptr) {}
    bq::app::AppController* controller;
    // False once the bench that made the run is gone (closed, or its tab
    // switched): a renderer stops its own further calls then.
    bool live() const { return !bound_ || bench_; }

private:
    QPointer<QObject> bench_;
    bool bound_;
};

// The answer object, the request exactly as sent, the run's context.
using BenchRender = std::function<QCoro::Task<Result>(Json answer, Json request, WorkbenchContext context)>;
// The BenchRender of a pure renderer of the answer and the request as sent.
BenchRender pureRender(Result (*render)(const Json& answer, const Json& request));
// An extra input above the editor; it may read and rewrite the editor's text.
using BenchExtra = std::function<QWidget*(QWidget* context, BqTextArea* editor)>;

struct BenchTab {
    QString id;     // the bench's key and the JSON export's name
    QString label;  // tab label and request panel title
    QString route;  // without "hosted/", e.g. "v1/iv/european/spot"
    QString help;
    std::optional<QString> rowsKey = std::nullopt;  // dotted path for "Columns from CSV"
    bool certificate = false;                       // offers "Signed certificate"
    BenchRender render = {};
    BenchExtra extra = {};
};

// A tab of a pure renderer that offers "Signed certificate".
BenchTab certifiedTab(const char* id, const QString& label, const char* route, const QString& help,
                      Result (*render)(const Json& answer, const Json& request), std::optional<QString> rowsKey = std::nullopt);

struct WorkbenchPage {
    QString title;
    QString text;
    std::vector<BenchTab> tabs;  // not empty
    bool sandbox = false;        // a sandbox user may use it
};

// The note shown to a sandbox user on a page that needs a pilot.
QString sandboxPilotText();

// The text of the code view of an editor text (see Bench::code).
QString benchCode(const QString& editorText, const QString& baseUrl, const QString& route, bool curl);

// Puts the CSV's columns into the request at rowsKey; throws with the
// sentence of the failure (the request unchanged). Returns the data rows.
std::size_t csvColumnsInto(Json& request, const QString& rowsKey, const QByteArray& csvBytes);

class Bench : public BqSplit {
    Q_OBJECT
public:
    Bench(bq::app::AppController& c, BenchTab tab, QWidget* parent = nullptr);
    ~Bench() override;

    const BenchTab& tab() const { return *tab_; }
    bq::app::AppController& controller() const { return c_; }
    BqTextArea* editor() const { return editor_; }
    QWidget* extraInput() const { return extra_; }
    void load();
    void run();
    // Ends a run that waits: its request is aborted, the bench is idle again
    // with the sentence notice() and a late answer is ignored.
    void cancel();
    const std::optional<QString>& notice() const { return notice_; }
    QString code() const;
    void exportCsv();
    void exportJson();
    void csvColumns();

    void setCertificate(bool on);
    void setCodeShown(bool shown);
    void setCurlMode(bool curl);

    bool running() const { return running_; }
    bool certificate() const { return certificate_; }
    bool codeShown() const { return codeShown_; }
    // The chevron's turn of the code row (0 closed, 90 open; between while
    // it turns).
    double codeTurn() const;
    const std::optional<QString>& error() const { return error_; }
    QString status() const { return status_.value_or(QStringLiteral("Not run yet")); }
    const std::optional<Json>& answer() const { return answer_; }
    const std::optional<Result>& result() const { return result_; }
    const std::optional<QString>& requestId() const { return requestId_; }
    const std::optional<QString>& digest() const { return digest_; }
    std::optional<double> computeMs() const { return computeMs_; }
    std::optional<QString> version() const { return version_; }
    QString keysEndpoint() const { return endpoint_.value_or(QString()); }
    // The text the code block shows now, and the code-view computations made
    // on this (the UI) thread so far.
    QString shownCode() const;
    int uiCodeWorks() const { return uiCodeWorks_; }
    // Runs the pending code view update now (tests).
    void flushCode();
    QWidget* resultPanel() const { return resultPanel_; }
    QWidget* requestPanel() const { return requestPanel_; }
    // sideBySide(): the request panel beside the result (the split's).

private:
    static QCoro::Task<> runTask(QPointer<Bench> self, bq::app::AppController* c, std::shared_ptr<const BenchTab> tab,
                                 QString text, bool certificate, int generation, std::shared_ptr<bq_api::HttpCancel> stop);
    static QCoro::Task<> keysTask(QPointer<Bench> self, bq::app::AppController* c);
    static QCoro::Task<> codeTask(QPointer<Bench> self, int generation, QString text, QString base, QString route, bool curl);
    static QCoro::Task<> csvTask(QPointer<Bench> self);
    void refresh();
    void showCode(const QString& code);
    void buildRequestPanel();
    void buildResultPanel();
    void buildDynamic();
    QString baseUrl() const;

    bq::app::AppController& c_;
    std::shared_ptr<const BenchTab> tab_;
    BqTextArea* editor_ = nullptr;
    QPointer<QWidget> extra_;
    BqButton* runButton_ = nullptr;
    BqCode* codeView_ = nullptr;
    QWidget* dynamic_ = nullptr;
    QWidget* requestPanel_ = nullptr;
    QWidget* resultPanel_ = nullptr;
    QTimer* codeTimer_ = nullptr;
    QString shownCode_;
    int codeGeneration_ = 0;
    int runGeneration_ = 0;  // a run's continuation applies only while it is the latest
    std::shared_ptr<bq_api::HttpCancel> stop_;  // the running run's
    std::optional<QString> notice_;
    int uiCodeWorks_ = 0;
    bool certificate_ = false;
    bool running_ = false;
    bool codeShown_ = false;
    QPointer<BqTransition> turn_;  // the code row's chevron turn, of the row last built
    bool curl_ = true;
    std::optional<QString> error_, status_, endpoint_;
    std::optional<Json> answer_;
    std::optional<Result> result_;
    std::optional<QString> requestId_, digest_, version_;
    std::optional<double> computeMs_, seconds_;
};

class WorkbenchScreen : public ConsolePage {
    Q_OBJECT
public:
    WorkbenchScreen(bq::app::AppController& c, WorkbenchPage page, QWidget* parent = nullptr);
    const WorkbenchPage& workbench() const { return page_; }
    const BenchTab& selected() const { return page_.tabs[static_cast<std::size_t>(tab_)]; }
    void chooseTab(const QString& id);
    Bench* bench() const { return bench_; }
    // True when the user's tier keeps this page closed.
    bool blocked() const;

protected:
    std::vector<QWidget*> build() override;

private:
    WorkbenchPage page_;
    int tab_ = 0;
    QPointer<Bench> bench_;
};

}  // namespace bq::console
