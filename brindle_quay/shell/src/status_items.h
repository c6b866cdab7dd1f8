#pragma once
// The status bar's items (engine, hosted service health, plan, open data,
// compute time, linked symbol, clock) and what they read of the desktop.
#include <QDateTime>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <bq_design_system/tokens.h>
#include <bq_core/json.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

class QTimer;
class QHBoxLayout;
class BqStatusItem;

namespace bq::data {
class Dataset;
}

namespace bq::app {
class AppController;
}

namespace bq::screens {

// --- what the top and status bars read of the desktop state --------------

// The desktop as the bars read it: the controller's DeskPort. A desk that
// gives data-set details (DeskPort::selectedDataset and the members after
// it) shows price, day change, open data and compute time; one that does not
// shows the items that need only the rest of the DeskPort.
bool deskHasEngine(const app::AppController& ctl);
bool deskOnThisMachine(const app::AppController& ctl);
QString deskVersion(const app::AppController& ctl);
QStringList deskSymbols(const app::AppController& ctl);
std::shared_ptr<const bq::data::Dataset> deskSelected(const app::AppController& ctl);
std::shared_ptr<const bq::data::Dataset> deskDatasetFor(const app::AppController& ctl, const QString& symbol);
// Recent daily closes of a symbol, oldest first.
std::vector<double> deskCloses(const app::AppController& ctl, const QString& symbol);
// The blue link group's symbol, else the first open symbol, else "".
QString linkedSymbol(const app::AppController& ctl);

// A price: two decimals from 1 up in magnitude, four below.
QString _px(double price);
// A non-negative whole number with "," between groups of three digits.
QString _int(std::uint64_t n);
// "09:05:03 UTC".
QString clockText(const QDateTime& utc);

// One status item as data (the view is a BqStatusItem of these values).
struct StatusItemSpec {
    QString value;
    std::optional<QString> label{};
    std::optional<QString> tooltip{};
    std::optional<BqTone> tone{};
    bool mono = false;
    bool live = false;
    bool operator==(const StatusItemSpec&) const = default;
};

// The items before the health items that depend on the desktop only
// (rows 1 to 3 of the bar), for a controller with or without a user.
std::vector<StatusItemSpec> engineItemSpecs(const app::AppController& ctl);
// The licence item (signed in only): env, " · " plan; label "Licence".
StatusItemSpec licenceItemSpec(const bq_core::Json& me);
// The open-data items: "Data" and, from 1 ms of compute, "Computed".
std::vector<StatusItemSpec> dataItemSpecs(const bq::data::Dataset& dataset);
// The health items for an answer (none while loading or after a failure).
std::vector<StatusItemSpec> healthItemSpecs(const app::AppController& ctl, const std::optional<bq_core::Json>& health);

BqStatusItem* makeStatusItem(const StatusItemSpec& spec, QWidget* parent = nullptr);

// The status bar's views, in order (spacer included).
std::vector<QWidget*> statusItems(app::AppController& ctl);

// The service health items: loaded once through the controller's cache under
// "health" (a failure counts as no answer).
class HealthItems : public QWidget {
    Q_OBJECT
public:
    explicit HealthItems(app::AppController& ctl, QWidget* parent = nullptr);
    // The items shown now, separators left out.
    std::vector<BqStatusItem*> items() const;
    bool answered() const { return answered_; }

private:
    void show(const std::optional<bq_core::Json>& health);
    app::AppController& ctl_;
    QHBoxLayout* row_;
    bool answered_ = false;
};

// The linked symbol: a blue square and the symbol.
class LinkItem : public QWidget {
    Q_OBJECT
public:
    explicit LinkItem(const QString& symbol, QWidget* parent = nullptr);
    QString symbol() const { return symbol_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString symbol_;
};

// The UTC clock, repainted every second while it exists.
class Clock : public QWidget {
    Q_OBJECT
public:
    explicit Clock(QWidget* parent = nullptr);
    BqStatusItem* item() const { return item_; }
    // Shows the time of a given instant (the timer shows the current one).
    void showTime(const QDateTime& utc);

private:
    BqStatusItem* item_;
    QTimer* timer_;
};

}  // namespace bq::screens
