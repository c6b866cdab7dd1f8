#pragma once
// The desktop Theoretical Option Pricer: one contract (value and the engine's
// named Greeks, or the implied volatility for a market price first), or a
// pasted CSV batch priced with one Greeks call per exercise style.
#include <bq_desktop/table_export.h>

#include <QPointer>
#include <QString>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <map>
#include <optional>
#include <utility>
#include <vector>

class QVBoxLayout;

namespace bq::app {
class ScreenRegistry;
}

namespace bq::desktop {

class AppState;

// The default batch text: three European calls and three American puts.
QString defaultPricerBatch();

class DesktopPricerScreen : public QWidget {
    Q_OBJECT
public:
    explicit DesktopPricerScreen(AppState* state, QWidget* parent = nullptr);

    // ---- State (the single-contract inputs are texts, parsed at each run)
    QString input(const QString& key) const;
    void setInput(const QString& key, const QString& text);
    bool call() const { return call_; }
    bool american() const { return american_; }
    bool solveVol() const { return solveVol_; }
    bool batchMode() const { return batch_; }
    void setCall(bool v);
    void setAmerican(bool v);
    void setSolveVol(bool v);
    void setBatchMode(bool v);
    QString batchText() const { return batchText_; }
    void setBatchText(const QString& text) { batchText_ = text; }

    const std::optional<std::vector<std::pair<QString, double>>>& result() const { return result_; }
    std::optional<double> volUsed() const { return volUsed_; }
    const std::optional<QString>& error() const { return error_; }
    long long elapsedUs() const { return elapsedUs_; }
    const std::vector<QString>& batchHeaders() const { return batchHeaders_; }
    const std::vector<std::vector<Cell>>& batchRows() const { return batchRows_; }

    // The "Result" card's note line.
    QString resultNote() const;

    // The runs ("Calculate" and "Price batch"). A run that ends after the
    // screen is gone changes nothing.
    QCoro::Task<void> price();
    QCoro::Task<void> priceBatch();
    QCoro::Task<void> exportBatch();

    void rebuild();

signals:
    void runEnded();

private:
    // The cards rebuild() lays out: the contract and its result, or the batch.
    QWidget* contractCard();
    QWidget* resultCard();
    QWidget* batchCard();

    QPointer<AppState> state_;
    std::map<QString, QString> inputs_;
    bool call_ = true, american_ = false, solveVol_ = false, batch_ = false;
    std::optional<std::vector<std::pair<QString, double>>> result_;
    std::optional<double> volUsed_;
    std::optional<QString> error_;
    long long elapsedUs_ = 0;
    QString batchText_;
    std::vector<QString> batchHeaders_;
    std::vector<std::vector<Cell>> batchRows_;
    QVBoxLayout* root_;
};

void registerPricerScreen(bq::app::ScreenRegistry& registry);

}  // namespace bq::desktop
