#pragma once
// The console pricer ("pricer"): a single contract priced on the hosted
// engine, at a typed σ or at the σ solved from a market price, with the
// Greeks the service returns and an optional signed certificate; a batch of
// up to 5,000 pasted or loaded contracts priced in two requests (European and
// American rows, sent together) with a CSV export; and, in the sandbox, the
// service's priced American example of the synthetic sample.
#include <map>
#include <optional>
#include <vector>

#include <QPointer>
#include <QString>
#include <QWidget>

#include <QCoroTask>

#include <bq_api/catalogue.h>
#include <bq_core/json.h>
#include <bq_design_system/pages.h>

#include <bq_console/page_base.h>
#include <bq_console/pricer_model.h>

class BqButton;
class BqField;
class BqTextArea;

namespace bq::app {
class AppController;
}

namespace bq::console {

class DataTable2;

namespace pricer {

// The single-contract tab: the inputs, the three choices, "Calculate" and
// "Signed certificate" beside the "Result" panel (stacked below 1000 wide).
class One : public BqSplit {
    Q_OBJECT
public:
    explicit One(bq::app::AppController& c, QWidget* parent = nullptr);

    // The keys "S", "K", "T", "r", "q", "sigma", "mp".
    BqField* input(const QString& key) const;
    void setCall(bool call);
    void setAmerican(bool american);
    void setSolve(bool solve);
    void setCertificate(bool certificate);
    bool call() const { return call_; }
    bool american() const { return american_; }
    bool solve() const { return solve_; }
    bool certificate() const { return certificate_; }
    // The input's number, or "<key> must be a number".
    double n(const QString& key) const;
    // Prices (or solves, then prices) the contract; nothing while busy.
    void calc();

    bool busy() const { return busy_; }
    const std::optional<QString>& error() const { return error_; }
    const std::optional<Json>& answer() const { return answer_; }
    std::optional<double> sigma() const { return sigma_; }
    // The "Result" panel's subtitle.
    QString subtitle() const;
    QWidget* inputPanel() const { return inputPanel_; }
    QWidget* resultPanel() const { return resultPanel_; }
    // sideBySide(): the two panels side by side, equal widths (the split's).

private:
    static QCoro::Task<> calcTask(QPointer<One> self, bq::app::AppController* c, Json base, bool solve, bool american,
                                  bool call, bool certificate, double sigma, double price);
    void refresh();
    void buildInputPanel();
    void buildResultPanel();
    void sizeFields();

    bq::app::AppController& c_;
    std::map<QString, BqField*> inputs_;
    bool call_ = true;
    bool american_ = false;
    bool solve_ = false;
    bool certificate_ = false;
    bool busy_ = false;
    std::optional<QString> error_;
    std::optional<Json> answer_;
    std::optional<double> sigma_;
    QWidget* inputPanel_ = nullptr;
    QWidget* resultPanel_ = nullptr;
};

// The batch tab: the CSV text, "Load CSV", "Price batch", "Export CSV" and
// the priced table.
class Batch : public QWidget {
    Q_OBJECT
public:
    explicit Batch(bq::app::AppController& c, QWidget* parent = nullptr);

    BqTextArea* editor() const { return editor_; }
    void run();
    void loadCsv();
    void exportCsv();

    bool busy() const { return busy_; }
    const std::optional<QString>& error() const { return error_; }
    const std::optional<QString>& summary() const { return summary_; }
    const std::vector<std::string>& columns() const { return columns_; }
    const std::vector<Json>& rows() const { return rows_; }
    // The priced table, none before the first priced run.
    DataTable2* table() const { return table_; }
    QWidget* batchPanel() const { return batchPanel_; }
    QWidget* pricedPanel() const { return pricedPanel_; }

private:
    static QCoro::Task<> runTask(QPointer<Batch> self, bq::app::AppController* c, QString text);
    static QCoro::Task<> loadTask(QPointer<Batch> self);
    void refresh();
    void buildPriced();

    bq::app::AppController& c_;
    BqTextArea* editor_ = nullptr;
    bool busy_ = false;
    std::optional<QString> error_;
    std::optional<QString> summary_;
    std::vector<std::string> columns_;
    std::vector<Json> rows_;
    QWidget* batchPanel_ = nullptr;
    QWidget* pricedPanel_ = nullptr;
    DataTable2* table_ = nullptr;
};

// The sample pricer's panel over the sample answer: title, subtitle, the
// theoretical value and the Greek table in the answer's order.
QWidget* samplePricerPanel(const Json& answer);
// Its title: the answer's "sample", else "American example".
QString sampleTitle(const Json& answer);
// Its subtitle ("S 100.0000 · K … · American").
QString sampleSubtitle(const Json& answer);
// The sample answer, loaded once under "sample:american".
QCoro::Task<Json> cachedSampleAmerican(bq::app::AppController* c);

// What a sandbox user sees: the note and the loaded sample panel.
class SandboxPricer : public QWidget {
    Q_OBJECT
public:
    explicit SandboxPricer(bq::app::AppController& c, QWidget* parent = nullptr);
};

}  // namespace pricer

class ConsolePricerScreen : public ConsolePage {
    Q_OBJECT
public:
    explicit ConsolePricerScreen(bq::app::AppController& c, QWidget* parent = nullptr);

    // "one" or "batch".
    const QString& tab() const { return tab_; }
    void chooseTab(const QString& id);
    pricer::One* one() const { return one_; }
    pricer::Batch* batch() const { return batch_; }
    pricer::SandboxPricer* sandboxPricer() const { return sandbox_; }

protected:
    std::vector<QWidget*> build() override;

private:
    QString tab_ = QStringLiteral("one");
    QPointer<pricer::One> one_;
    QPointer<pricer::Batch> batch_;
    QPointer<pricer::SandboxPricer> sandbox_;
};

// The pricer's module page is registered from pricer.cpp
// (registerConsolePricerScreen, module_pages.h).

}  // namespace bq::console
