#pragma once
// The workspace's watchlist: one row per underlying of the open datasets with
// its last price, its change (or expected move), a spark line of its recent
// daily closes and its near-term at-the-money volatility. A click picks the
// row's symbol; a footer says where the selected dataset's prices come from.
#include <bq_design_system/widgets.h>

#include <QColor>
#include <QString>
#include <QWidget>

#include <functional>
#include <vector>

class QScrollArea;

namespace bq::desktop {

class AppState;

// One row as computed at a build.
struct WatchRow {
    QString symbol;
    double last = 0;          // spot of the symbol's first quote
    double sigma = 0;         // at-the-money volatility near 7 days out; NaN without one
    double t0 = 0;            // time to expiry of the nearest quote (years)
    double expectedMove = 0;  // last × σ × √T0
    std::vector<double> closes;
    double change = 0;        // of the last two closes; NaN with fewer than two
    bool up = true;
    bool selected = false;

    // "σ " and the volatility with one decimal (empty for NaN).
    QString sigmaText() const;
    QString lastText() const;
    // "±" and the expected move, or the signed change in percent.
    QString changeText() const;
    // "ok", "bad" or "" (muted) for the change line.
    QString changeTone() const;
};

// The rows in the order of AppState::symbols; U is marked.
std::vector<WatchRow> watchRows(const AppState& state, const QString& underlying);

// The footer text of the selected dataset ("" without one) and whether it is
// shown in the warn colour.
QString watchFooter(const AppState& state, bool* warn = nullptr);

// The spark-line painter: the area under the line filled with a fading
// gradient and the line 1.2 wide, over the given values.
class Spark : public QWidget {
    Q_OBJECT
public:
    Spark(std::vector<double> values, QColor color, QWidget* parent = nullptr);
    void set(std::vector<double> values, QColor color);
    const std::vector<double>& values() const { return values_; }
    QColor color() const { return color_; }
    // The points of the line in a size (none with fewer than two values).
    static std::vector<QPointF> points(const std::vector<double>& values, QSizeF size);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    std::vector<double> values_;
    QColor color_;
};

// The watchlist body: the header row, the rows (scrolling) and the footer.
class WatchlistPane : public QWidget {
    Q_OBJECT
public:
    WatchlistPane(AppState& state, QString underlying, std::function<void(const QString&)> onPick,
                  QWidget* parent = nullptr);
    const std::vector<WatchRow>& rows() const { return rows_; }
    // The row widgets (tests click them).
    std::vector<BqHover*> rowWidgets() const { return rowWidgets_; }
    QString footer() const { return footer_; }

private:
    std::vector<WatchRow> rows_;
    std::vector<BqHover*> rowWidgets_;
    QString footer_;
};

}  // namespace bq::desktop
