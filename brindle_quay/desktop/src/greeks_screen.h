#pragma once
// The desktop Greeks screen: one expiry of one underlying of the selected
// dataset as a call | strike | put chain table, with four fixed Greek sets
// from the dataset's computed columns and all 55 partials computed on demand
// in a background worker.
#include <bq_data/quote.h>

#include <QColor>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace bq::app {
class ScreenRegistry;
}

namespace bq_engine {
class BqEngine;
}

namespace bq::desktop {

class AppState;

// ---- The chain table

struct GreeksTableCell {
    QString text;
    bool shaded = false;  // in the money
    bool strike = false;  // the strike column: semi-bold
    bool atSpot = false;  // a strike at the underlying price: accent
};

struct GreeksTableModel {
    struct Header {
        QString text;
        int side = 0;  // -1 call, 0 strike, 1 put
    };
    std::vector<Header> headers;
    // Each header's tooltip, by column (the column's Greek and its unit);
    // missing or empty for none.
    std::vector<QString> tips;
    std::vector<std::vector<GreeksTableCell>> rows;
};

class GreeksTable : public QWidget {
    Q_OBJECT
public:
    explicit GreeksTable(QWidget* parent = nullptr);
    void setModel(GreeksTableModel model);
    const GreeksTableModel& model() const { return model_; }
    QSize sizeHint() const override;
    // Column widths follow the widest text of each column.
    std::vector<int> columnWidths() const;
    // The widths as painted: the natural widths, with the width the table has
    // beyond them shared out over the columns (the table fills its box and
    // scrolls sideways only below its natural width).
    std::vector<int> shownColumnWidths() const;
    QSize minimumSizeHint() const override { return sizeHint(); }
    int rowHeight() const;

    // The header tip at a point of the table, empty outside the header row.
    QString tipAt(QPoint at) const;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;

private:
    GreeksTableModel model_;
    mutable std::vector<int> widths_;
};

// ---- Sets, labels and the full partials

struct GreekSet {
    QString key;
    QString label;
    std::vector<QString> columns;  // empty for "full"
};
const std::vector<GreekSet>& greekSets();
// The Greek labels, shared with the pricer: column key to display label.
const std::map<QString, QString>& greekLabels();
// The label of a key, or the key itself.
QString greekLabel(const QString& key);
// A column's header tip: a named Greek's symbol and unit (as this screen
// shows it: per 1.00 of each variable, per year of time) from the shared
// table; a partial's symbol and the same units; empty for the other columns.
QString greekColumnTip(const QString& key);

// One run of all partials, for one dataset: columns (key, label) in total
// order and values by dataset row index.
struct FullPartials {
    std::vector<std::pair<QString, QString>> columns;
    std::map<QString, std::map<int, double>> values;
};
// From the engine's monomials (exponents in the engine library's order,
// bq_engine::kEngineOrder) and one value list per kept row, through
// bq_engine::partialColumns: the order-0 term left out, time derivatives of
// odd order negated (calendar-time decays).
FullPartials fullFromPartials(const std::vector<std::array<int, 5>>& monomials,
                              const std::vector<std::vector<double>>& values, const std::vector<int>& keptRows);

// The engine's answer to a partials request.
struct PartialsAnswer {
    std::vector<std::array<int, 5>> monomials;
    std::vector<std::vector<double>> values;  // one list per quote
};
// How the screen asks for partials; tests replace it. The default asks the
// engine in use (a fresh background worker for the local engine).
using PartialsRunner = std::function<QCoro::Task<PartialsAnswer>(std::shared_ptr<bq_engine::BqEngine> engine,
                                                                 std::vector<bq::data::Quote> quotes,
                                                                 std::vector<double> vols)>;
PartialsRunner& partialsRunner();

// The rows of one underlying and expiry key, in dataset order, with the
// strikes (ascending), the side lookup (the later row wins) and the first
// row's spot and time to expiry.
struct ChainRows {
    std::vector<int> rows;
    std::vector<double> strikes;
    std::map<std::pair<bool, double>, int> lookup;  // (call, strike) -> row
    std::optional<double> spot;
    std::optional<double> T;
};
ChainRows chainRows(const bq::data::Dataset& ds, const QString& underlying, const QString& expiry);

// The text of a value cell; empty without a row.
QString greekCellText(const bq::data::Dataset& ds, const QString& key, std::optional<int> row,
                      const FullPartials* full);

// ---- The screen

class DesktopGreeksScreen : public QWidget {
    Q_OBJECT
public:
    explicit DesktopGreeksScreen(AppState* state, QWidget* parent = nullptr);

    void refresh();

    // The screen state.
    QString underlying() const { return underlying_; }
    QString expiry() const { return expiry_; }
    QString set() const { return set_; }
    QString side() const { return side_; }
    void setUnderlying(const QString& u);
    void setExpiry(const QString& e);
    void setSet(const QString& s);
    void setSide(const QString& s);
    // The progress or failure line under the controls; empty when none.
    QString status() const;
    bool fullFailed() const;
    // The full results of the selected dataset, when its run has finished.
    const FullPartials* fullResults() const;
    // The shown table.
    GreeksTable* table() const { return table_; }
    // Asks for the partials of the selected dataset again after a failure.
    void retryFull();
    // The export of the shown rows (the "Export" button).
    QCoro::Task<void> exportShown();

signals:
    // A full run ended (succeeded or failed).
    void fullRunEnded();

private:
    // One full run, kept for the dataset it was computed from: a different
    // dataset never shows it, even when it sits at the same row indices.
    struct FullEntry {
        std::weak_ptr<const bq::data::Dataset> dataset;
        enum class Phase { running, done, failed } phase = Phase::running;
        FullPartials result;
        QString error;
    };
    FullEntry* entryFor(const std::shared_ptr<bq::data::Dataset>& ds);
    const FullEntry* entryFor(const std::shared_ptr<bq::data::Dataset>& ds) const;
    QCoro::Task<void> loadFull(std::shared_ptr<bq::data::Dataset> ds, std::vector<int> rows);
    std::vector<std::pair<QString, QString>> columns(const bq::data::Dataset& ds) const;
    // The parts of the page refresh() builds, top to bottom.
    void showGuard(const std::shared_ptr<bq::data::Dataset>& ds);
    void scheduleFull();
    QWidget* metricStrip(const bq::data::Dataset& ds, const ChainRows& chain);
    QWidget* controlsRow(const std::vector<QString>& unders, const std::vector<QString>& expiries);
    GreeksTableModel tableModel(const bq::data::Dataset& ds, const ChainRows& chain,
                                const std::vector<std::pair<QString, QString>>& cols, const FullPartials* fullValues) const;
    QWidget* tableBox(GreeksTableModel model);
    QWidget* footnote(bool full);

    QPointer<AppState> state_;
    QString underlying_, expiry_;
    QString set_ = QStringLiteral("core");
    QString side_ = QStringLiteral("both");
    std::vector<FullEntry> full_;
    bool scheduled_ = false;
    QVBoxLayout* root_;
    GreeksTable* table_ = nullptr;
};

// Registers the screen's record (the desktop area calls it).
void registerGreeksScreen(bq::app::ScreenRegistry& registry);

}  // namespace bq::desktop
